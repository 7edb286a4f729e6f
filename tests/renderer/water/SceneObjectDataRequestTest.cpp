// The scene object data request (kind 40): its payload, its job's render records in source order
// with their bounded water surfaces, and the run through the asset queue.

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "renderer/water/SceneObjectDataRequest.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace hvn {
namespace {

// Fills source records with the few values the tests need and follows a data request from
// construction to its finished output. A test puts such records in a source list, gives the list
// to a request and passes that to RunToTheEnd; once this returns without a fatal failure, the
// request is finished and its Failure and Result can be read. Other tests skip the queue and look
// at the payload, a fresh render record or the job itself.
SceneObjectSourceRecord SceneObjectDataRequestSource(int32_t sizeX, int32_t sizeY, int32_t sizeZ, float height, float marker)
{
    SceneObjectSourceRecord record;
    record.values[0] = float(sizeX);
    record.values[1] = float(sizeY);
    record.values[2] = float(sizeZ);
    record.values[6] = 1.0f;
    record.values[7] = height;
    // A tag the test looks for at the same index in the output, which shows that the record there
    // came from this source.
    record.values[54] = marker;
    return record;
}

// Runs the request through a queue without workers, the main thread doing the job.
void RunToTheEnd(const SharedPtr<SceneObjectDataRequest>& request)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
    ASSERT_NE(queue, nullptr);
    queue->Push(StaticRefCast<AssetRequest>(request));
    // With zero workers the job depends on the main thread, so Update needs a step to run it in.
    queue->SetMainThreadSteps(1);
    // The limit of eight updates turns a request that never finishes into a failed assertion below
    // instead of an endless loop.
    for (int tick = 0; tick < 8 && request->State() != AssetRequestState::Finished; ++tick)
        queue->Update();
    ASSERT_EQ(request->State(), AssetRequestState::Finished);
}

TEST(SceneObjectDataRequest, ThePayloadCarriesTheFiveValues)
{
    auto source = MakeHeapShared<SceneObjectSourceList>();
    auto request = MakeHeapShared<SceneObjectDataRequest>(SceneObjectDataRequest::kVisiblePriority, 7, -9, uint8_t(3),
                                                          source);
    EXPECT_EQ(request->Kind(), 40);
    EXPECT_EQ(request->Priority(), 32780);
    const SceneObjectDataInput& input = *request->Input();
    EXPECT_EQ(request->GetPayload(), &input);
    EXPECT_EQ(input.first, 7);
    EXPECT_EQ(input.second, -9);
    EXPECT_EQ(input.flag, 3);
    EXPECT_EQ(input.source.Get(), source.Get());
    // Not passed to the constructor above, so this is a value the request supplies itself.
    EXPECT_EQ(input.last, 64);
}

TEST(SceneObjectDataRequest, NoSourceRecordsGiveAnEmptyListAndNoFailure)
{
    auto request = MakeHeapShared<SceneObjectDataRequest>(SceneObjectDataRequest::kHiddenPriority, 0, 0, uint8_t(0),
                                                          MakeHeapShared<SceneObjectSourceList>());
    ASSERT_NO_FATAL_FAILURE(RunToTheEnd(request));
    EXPECT_EQ(request->Failure(), AssetFailure::None);
    ASSERT_TRUE(request->Result());
    EXPECT_TRUE(static_cast<SceneObjectDataOutput*>(request->Result().Get())->records.empty());
}

TEST(SceneObjectDataRequest, ThreeRecordsKeepTheirOrderAndEachGetsABoundedSurface)
{
    auto source = MakeHeapShared<SceneObjectSourceList>();
    source->records = {SceneObjectDataRequestSource(100, 10, 40, 300.0f, 1.0f), SceneObjectDataRequestSource(20, 2, 20, -50.0f, 2.0f),
                       SceneObjectDataRequestSource(512, 0, 256, 960.0f, 3.0f)};
    auto request = MakeHeapShared<SceneObjectDataRequest>(SceneObjectDataRequest::kVisiblePriority, 1, 2, uint8_t(0),
                                                          source);
    ASSERT_NO_FATAL_FAILURE(RunToTheEnd(request));
    EXPECT_EQ(request->Failure(), AssetFailure::None);
    ASSERT_TRUE(request->Result());
    const auto& records = static_cast<SceneObjectDataOutput*>(request->Result().Get())->records;
    ASSERT_EQ(records.size(), 3u);
    const float heights[3] {300.0f, -50.0f, 960.0f};
    // Half of each record's first size, as the surface is centred on x = 0: 100 gives -50 to 50,
    // 20 gives -10 to 10 and 512 gives -256 to 256.
    const float halfX[3] {50.0f, 10.0f, 256.0f};
    for (size_t i = 0; i < 3; ++i) {
        const SceneObjectRenderRecord& record = records[i];
        EXPECT_EQ(record.values[54], float(i + 1)) << i;
        ASSERT_NE(record.surface, nullptr) << i;
        EXPECT_TRUE(record.surface->ready) << i;
        EXPECT_FLOAT_EQ(record.boundsMin[0], -halfX[i]) << i;
        EXPECT_FLOAT_EQ(record.boundsMax[0], halfX[i]) << i;
        // The height is the middle of the y bounds, not their top or bottom. The second record
        // checks a negative height, the third a y size of 0.
        EXPECT_FLOAT_EQ((record.boundsMin[1] + record.boundsMax[1]) * 0.5f, heights[i]) << i;
        EXPECT_EQ(record.scale, 1.0f);
        EXPECT_EQ(record.secondScale, 1.0f);
        EXPECT_EQ(record.ids, (std::array<int32_t, 4> {-1, -1, -1, -1}));
    }
}

TEST(SceneObjectDataRequest, ANewRenderRecordStartsEmpty)
{
    SceneObjectRenderRecord record;
    // A minimum above the maximum marks an empty box: the first point merged in by min and max
    // replaces both ends.
    EXPECT_EQ(record.boundsMin, (std::array<float, 4> {FLT_MAX, FLT_MAX, FLT_MAX, -1.0f}));
    EXPECT_EQ(record.boundsMax, (std::array<float, 4> {-FLT_MAX, -FLT_MAX, -FLT_MAX, -1.0f}));
    EXPECT_EQ(record.surface, nullptr);
}

TEST(SceneObjectDataRequest, AJobWithoutInputAnswersReadyWithNoOutput)
{
    SceneObjectDataJob job;
    EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(job.Output());
}

} // namespace
} // namespace hvn

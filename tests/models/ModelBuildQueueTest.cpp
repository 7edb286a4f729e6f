// Model build jobs on the asset queue's six workers: a cancel before and during a run (a barrier
// inside the job holds it mid-build), and six builds at once sharing the pools.

#include "ModelBuildCases.h"
#include "WorldModels.h"
#include "assets/AssetRequest.h"
#include "assets/AssetRequestQueue.h"
#include "assets/LockedPayload.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "models/build/ModelBuildJob.h"
#include "models/requests/ModelRequest.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// A count of threads that waits, with a time-out, until `expected` have arrived and the test opens it.
class Gate {
public:
    explicit Gate(int32_t expected) : m_expected(expected) {}
    // A job arrives and waits for the gate to open (at most ten seconds).
    void ArriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait_for(lock, 10s, [&] { return m_open; });
    }
    [[nodiscard]] bool WaitForAll()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_arrived >= m_expected; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int32_t m_expected;
    int32_t m_arrived = 0;
    bool m_open = false;
};

// A build job that stops at the gate after its first component.
class GatedBuildJob final : public ModelBuildJob {
public:
    explicit GatedBuildJob(Gate* gate) : m_gate(gate) {}

protected:
    void OnComponentMerged(size_t i) override
    {
        if (i == 0 && m_gate != nullptr)
            m_gate->ArriveAndWait();
    }

private:
    Gate* m_gate;
};

// A request of kind 50 over a build input, with the cancel of a locked payload.
class BuildRequest final : public AssetRequest {
public:
    BuildRequest(SharedPtr<ModelBuildInput> input, Gate* gate)
        : AssetRequest(AssetKind::kModel, 0), m_input(std::move(input)), m_gate(gate)
    {
    }

    void Cancel() override
    {
        (void)ReleaseLockedPayload(m_input, [](ModelBuildInput& input) { input.target.Reset(); });
        AssetRequest::Cancel();
    }
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        if (!m_input)
            return ArchiveStatus::NotFound;
        m_jobInput = m_input;
        return ArchiveStatus::Ready;
    }
    SharedPtr<AssetJob> CreateJob() override
    {
        job = MakeHeapShared<GatedBuildJob>(m_gate);
        return job;
    }
    AssetObject* GetPayload() const override { return m_input.Get(); }

    SharedPtr<AssetJob> job; // main thread: read once the request is over

private:
    SharedPtr<ModelBuildInput> m_input;
    Gate* m_gate;
};

SharedPtr<ModelBuildInput> CubeAndArm(SharedPtr<Model> target)
{
    ByteBufferList files;
    for (const char* name : {"cube.bin", "arm.bin"}) {
        const std::vector<uint8_t> bytes = ReadModelFile(name);
        files.Append(bytes.data(), bytes.size());
    }
    return MakeModelBuildInput(std::move(files), 0, 2, std::move(target));
}

bool UpdateUntil(AssetRequestQueue& queue, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        queue.Update();
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(ModelBuildQueue, CancelDuringTheRunStillBuildsButTheRequestIsNotFinished)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    Gate gate(1);
    SharedPtr<Model> target = MakePooledModel();
    SharedPtr<ModelBuildInput> input = CubeAndArm(target);
    auto request = MakeHeapShared<BuildRequest>(input, &gate);
    queue->Push(request);
    queue->Update();
    ASSERT_TRUE(gate.WaitForAll());
    // The job holds the input's mutex: the cancel only marks the request.
    request->Cancel();
    EXPECT_TRUE(request->IsCancelled());
    EXPECT_TRUE(input->target);
    gate.Open();
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return request->State() == AssetRequestState::JobDone || queue->Count() == 0; }));
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
    queue.reset();
    // The job built and published the model, but the cancelled request took nothing from it.
    ASSERT_TRUE(request->job->Output());
    EXPECT_EQ(target->meshParts.Size(), 2u);
    EXPECT_FALSE(request->Result());
}

TEST(ModelBuildQueue, CancelBeforeTheRunLeavesTheTargetEmpty)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    SharedPtr<Model> target = MakePooledModel();
    SharedPtr<ModelBuildInput> input = CubeAndArm(target);
    auto request = MakeHeapShared<BuildRequest>(input, nullptr);
    queue->Push(request);
    request->Cancel();
    EXPECT_FALSE(input->target);
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
    queue.reset();
    EXPECT_TRUE(target->meshParts.IsEmpty());
    EXPECT_FALSE(request->Result());
    // A job that starts after the cancel finds no target and publishes nothing.
    ModelBuildJob late(input);
    EXPECT_EQ(late.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(late.Output());
}

TEST(ModelBuildQueue, SixBuildsAtOnceShareThePools)
{
    constexpr int32_t kBuilds = AssetRequestQueue::kDefaultWorkerCount;
    const int32_t meshBefore = MeshPartPool::Count();
    const int32_t resultsBefore = ModelBuildResultPool::Count();
    {
        auto queue = AssetRequestQueue::Create(nullptr, nullptr, kBuilds);
        ASSERT_TRUE(queue);
        Gate gate(kBuilds);
        std::vector<SharedPtr<BuildRequest>> requests;
        std::vector<SharedPtr<Model>> targets;
        for (int32_t i = 0; i < kBuilds; ++i) {
            targets.push_back(MakePooledModel());
            SharedPtr<ModelBuildInput> input = CubeAndArm(targets.back());
            input->modelId = 100 + i;
            requests.push_back(MakeHeapShared<BuildRequest>(input, &gate));
            queue->Push(requests.back());
        }
        queue->Update();
        // All six are inside their builds at the same moment.
        ASSERT_TRUE(gate.WaitForAll());
        gate.Open();
        ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
        queue.reset();
        for (int32_t i = 0; i < kBuilds; ++i) {
            ASSERT_EQ(requests[size_t(i)]->Failure(), AssetFailure::None);
            auto* result = static_cast<ModelBuildResult*>(requests[size_t(i)]->Result().Get());
            ASSERT_NE(result, nullptr);
            const Model& model = *result->model;
            EXPECT_EQ(&model, targets[size_t(i)].Get());
            ASSERT_EQ(model.meshParts.Size(), 2u);
            EXPECT_EQ(model.meshParts[1]->geometry->positions.Size(), 52u);
            for (const MeshPartRef& meshPart : model.meshParts)
                EXPECT_EQ(meshPart->drawRanges[0].modelId, 100 + i);
        }
    }
    EXPECT_EQ(MeshPartPool::Count(), meshBefore);
    EXPECT_EQ(ModelBuildResultPool::Count(), resultsBefore);
}


// A model request whose second component file is cut short fails with NotFound on the workers:
// the requester's handle gets no model and the target holds no part of the first component.
TEST(ModelBuildQueue, CutComponentFailsTheRequestWithNotFound)
{
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    MaterialTable materials;
    ModelRenderContext renderer;
    renderer.materials = &materials;
    ByteBufferList files;
    const std::vector<uint8_t> cube = ReadModelFile("cube.bin");
    const std::vector<uint8_t> arm = ReadModelFile("arm.bin");
    files.Append(cube.data(), cube.size());
    files.Append(arm.data(), arm.size() - 1);
    SharedPtr<Model> target = MakePooledModel();
    SharedPtr<ModelRequest> request = ModelRequestPool::MakeShared(0, 2, 0, &renderer, files, target);
    AssetHandle handle;
    handle.Hold(target, request);
    queue->Push(request);
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return request->State() == AssetRequestState::Finished; }));
    queue.reset();
    EXPECT_EQ(request->Failure(), AssetFailure::NotFound);
    EXPECT_FALSE(handle.IsReady());
    EXPECT_FALSE(handle.GetModel());
    EXPECT_TRUE(target->meshParts.IsEmpty());
    EXPECT_EQ(target->state, ModelState::Empty);
}


// ----------------------------------------------------------------------------------------------
// The cube and the arm halves composed on the six workers, and both halves as the two parts of a
// single component (which is not welded), compared with the independent model of the build job
// (tools/world/model_build.py) value by value.

TEST(ModelBuildWorld, CubeAndArmHalvesEqualTheIndependentModel)
{
    // The table the finishing step reads, made once before the workers start.
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    ASSERT_TRUE(queue);
    const Json::Value& cases = ModelBuildCases()["cases"];
    ASSERT_EQ(cases.size(), 3u);
    std::vector<SharedPtr<BuildRequest>> requests;
    std::vector<SharedPtr<ModelBuildInput>> inputs;
    for (const Json::Value& c : cases) {
        inputs.push_back(BuildInputOfCase(c));
        requests.push_back(MakeHeapShared<BuildRequest>(inputs.back(), nullptr));
        queue->Push(requests.back());
    }
    ASSERT_TRUE(UpdateUntil(*queue, [&] { return queue->Count() == 0; }));
    queue.reset();
    for (size_t i = 0; i < requests.size(); ++i) {
        const Json::Value& c = cases[Json::ArrayIndex(i)];
        ASSERT_EQ(requests[i]->Failure(), AssetFailure::None) << c["name"].asString();
        ExpectBuiltModel(*inputs[i]->target, c);
    }
}

} // namespace
} // namespace hvn::test

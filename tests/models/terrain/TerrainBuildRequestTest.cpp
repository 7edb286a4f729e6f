/*
 * Checks how a terrain build request gathers one square and hands it to a build job. SquareFile
 * encodes a small two-level square, RequestWithFile puts it straight into the request's input, and
 * most tests call Process until it stops returning Pending. On the way tile ids become
 * definitions, definitions give material ids, and those give texture records and slot maps.
 * CreateJob, ConnectInput, Execute and Finish then turn that input into level meshes. The ids of
 * the registry and the square recur in the expected values, so a change to either shifts several
 * tests. The last test goes through a queue instead.
 */
#include "TerrainFileWriter.h"
#include "TerrainRegistry.h"
#include "archive/DataBlock.h"
#include "assets/AssetRequestQueue.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

// Layers 3 and 5 name materials 7 and 8, base 4 material 9.
struct Registry : TerrainRegistry {
    // The records go in before Make, but the registry is not ready until a test calls
    // BuildToReady. That gap lets one test run a request against an unready registry and another
    // delay a source file first.
    Registry()
    {
        PutLayer(3, 7);
        PutLayer(5, 8);
        PutBase(4, 9);
        Make();
    }
};

// Level 0: layer 3 over base 4 at (1, 1); level 1: layer 3 and the missing layer 99 elsewhere.
std::vector<uint8_t> SquareFile()
{
    std::vector<uint8_t> file;
    // Tiles other than (1, 1) carry height 2 and neither base nor layer, so level 1 has the same
    // ground under it everywhere.
    PutBlock(file, 0, [](int32_t x, int32_t z) {
        return x == 1 && z == 1 ? TileEntry { kPlain, 2, 0, 4, 0x0101, 3, -1, 0 } : TileEntry { kPlain, 2 };
    });
    // Entries other than these two are empty and take two bytes each, so the file ends with the
    // flag and height bytes of (65, 65). The tests that drop the last byte depend on this.
    PutBlock(file, 1, [](int32_t x, int32_t z) {
        if (x == 2 && z == 2)
            return TileEntry { kPlain, 1, 0, -1, 0, 3, -1, 0 };
        if (x == 3 && z == 3)
            return TileEntry { kPlain, 1, 0, -1, 0, 99, -1, 0 };
        return TileEntry {};
    });
    return file;
}

// The request keeps using the material table through the raw pointer, and its textureInfo points
// into the table's records, so the table has to outlive the request. The file itself is taken by
// value.
std::unique_ptr<TerrainBuildRequest> RequestWithFile(std::vector<uint8_t> file, const MaterialTable* materials,
                                                     SharedPtr<TerrainChunkMap> map = {})
{
    auto request = std::make_unique<TerrainBuildRequest>(0, 3, 4, std::move(map), SharedPtr<std::vector<FlowArea>>(), 1,
                                                         materials, nullptr);
    // Files already in the input are not fetched again.
    request->Input()->files.push_back(MakeSharedBlock(file));
    return request;
}

MaterialTable MaterialsWithRecord7()
{
    MaterialTable table;
    // Ten records make ids 7 and 9 both valid indices. Only record 7 is filled in, so material 9
    // exercises the fallback to the default record.
    table.Records().Resize(10);
    // Runs before record 7 is filled in, as it works on the whole array, record 7 included.
    MaterialRecord::InitArray(table.Records().Data(), 10);
    MaterialRecord& record = table.Records()[7];
    record.valid = 1;
    record.id = 7;
    record.attributeA = 3;
    record.attributeB = 4;
    record.attributeValue = 12;
    return table;
}

TEST(TerrainBuildRequestTest, WithoutAReadyRegistryItScansAndWaits)
{
    Registry r;
    std::unique_ptr<TerrainBuildRequest> request = RequestWithFile(SquareFile(), nullptr);
    // Pending does not mean nothing happened: the scan ran in this call, and the id sets below
    // already hold its result.
    EXPECT_EQ(request->Process(nullptr, r.registry.get()), ArchiveStatus::Pending);
    EXPECT_EQ(request->LayerIds()[0], (std::set<int32_t> { 3 }));
    // The scan collects ids as the file names them, before it is known whether a definition
    // exists, so 99 is listed. The -1 of a tile without a layer is not.
    EXPECT_EQ(request->LayerIds()[1], (std::set<int32_t> { 3, 99 }));
    EXPECT_EQ(request->BaseIds()[0], (std::set<int32_t> { 4 }));
    EXPECT_TRUE(request->Input()->layerDefinitions.empty());
    EXPECT_TRUE(request->Input()->baseDefinitions.empty());
    // A null registry is accepted too and leaves the request waiting rather than failing it.
    EXPECT_EQ(request->Process(nullptr, nullptr), ArchiveStatus::Pending);
}

TEST(TerrainBuildRequestTest, DefinitionsAreStoredOnceAndAMissingOneDoesNotHoldTheBuild)
{
    Registry r;
    ASSERT_TRUE(r.BuildToReady());
    MaterialTable materials = MaterialsWithRecord7();
    std::unique_ptr<TerrainBuildRequest> request = RequestWithFile(SquareFile(), &materials);
    ArchiveStatus status = ArchiveStatus::Pending;
    // The bound of 20 calls turns a request that never gets ready into a failed assertion instead
    // of an endless loop.
    for (int i = 0; i < 20 && status == ArchiveStatus::Pending; ++i)
        status = request->Process(nullptr, r.registry.get());
    ASSERT_EQ(status, ArchiveStatus::Ready);
    const TerrainBuildInput& input = *request->Input();
    // Layer 3 is named on both levels but stored once, and layer 99 adds no entry, not even a null
    // one.
    ASSERT_EQ(input.layerDefinitions.size(), 1u);
    EXPECT_EQ(input.layerDefinitions[0]->Id(), 3);
    ASSERT_EQ(input.baseDefinitions.size(), 1u);
    EXPECT_EQ(input.baseDefinitions[0]->id2, 9);
    // Level 0 gets 7 through layer 3 and 9 through base 4. Level 1 gets only 7, as layer 99 has no
    // definition to take a material from, and level 2 has no block in the file.
    EXPECT_EQ(request->MaterialIds()[0], (std::set<int32_t> { 7, 9 }));
    EXPECT_EQ(request->MaterialIds()[1], (std::set<int32_t> { 7 }));
    EXPECT_TRUE(request->MaterialIds()[2].empty());

    // Every material has its record; the slot maps hold the present ones.
    ASSERT_EQ(input.textureInfo.size(), 2u);
    EXPECT_EQ(input.textureInfo.at(7), &materials.Records()[7]);
    // Material 9 has no valid record of its own, so its entry points at the table's default
    // record.
    EXPECT_EQ(input.textureInfo.at(9), &materials.DefaultRecord());
    ASSERT_TRUE(input.textureSlotMaps[0]);
    ASSERT_EQ(input.textureSlotMaps[0]->count(7), 1u);
    const TextureSlotEntry& entry = input.textureSlotMaps[0]->at(7);
    EXPECT_EQ(entry.settingsSlot, 0);
    EXPECT_EQ(entry.attributeA, 3);
    EXPECT_EQ(entry.attributeB, 4);
    EXPECT_EQ(entry.attributeValue, 12);
    // A slot is given only for a valid record. The expected count follows the default record's own
    // flag, so the test holds whichever way that flag is set.
    EXPECT_EQ(input.textureSlotMaps[0]->count(9), materials.DefaultRecord().valid != 0 ? 1u : 0u);
    // A level without materials still has a map, an empty one, so code reading it needs no null
    // check.
    EXPECT_TRUE(input.textureSlotMaps[3]->empty());

    // The job builds from the input; the tile naming the missing layer stays undressed.
    SharedPtr<AssetJob> job = request->CreateJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->Kind(), AssetKind::kTerrainBuild);
    // The job has to be given its input before Execute, and Finish then takes the job's output.
    // The returned pointer must stay in scope while the raw result pointer is used.
    job->ConnectInput(StaticRefCast<AssetObject>(request->Input()));
    ASSERT_EQ(job->Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<AssetObject> finished = request->Finish(job->Output());
    auto* result = static_cast<TerrainBuildResult*>(finished.Get());
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->levels[0]);
    ASSERT_TRUE(result->levels[1]);
    // The 12 is record 7's attributeValue, carried from the material table through the slot map
    // into the finished level.
    EXPECT_EQ(result->levels[0]->firstSlotValue, 12);
    auto* terrainJob = static_cast<TerrainBuildJob*>(job.Get());
    // Layer 3 leads to material 7 at (2, 2), while (3, 3) names layer 99 and keeps textureId -1.
    EXPECT_EQ((*terrainJob->levels[1]->cells)[2][2].header.textureId, 7);
    EXPECT_EQ((*terrainJob->levels[1]->cells)[3][3].header.textureId, -1);
}

TEST(TerrainBuildRequestTest, WithAChunkMapMaterialsServeEveryLevel)
{
    Registry r;
    ASSERT_TRUE(r.BuildToReady());
    auto map = MakeHeapShared<TerrainChunkMap>();
    // The source square is the one RequestWithFile asks for, (3, 4).
    map->sourceSquares = { { 3, 4 } };
    // The null material table does not hold this request, unlike the empty table in the next test,
    // which keeps its request Pending.
    std::unique_ptr<TerrainBuildRequest> request = RequestWithFile(SquareFile(), nullptr, map);
    ArchiveStatus status = ArchiveStatus::Pending;
    for (int i = 0; i < 20 && status == ArchiveStatus::Pending; ++i)
        status = request->Process(nullptr, r.registry.get());
    ASSERT_EQ(status, ArchiveStatus::Ready);
    // Without a map these sets would be {7, 9}, {7} and two empty ones. With it the union of the
    // levels' materials appears on all four.
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(request->MaterialIds()[size_t(level)], (std::set<int32_t> { 7, 9 })) << level;
}

TEST(TerrainBuildRequestTest, StagesWaitForDefinitionsAndMaterialsAndRejectMalformedFiles)
{
    Registry r;
    // Set before BuildToReady, which still succeeds: the registry can be ready while a single
    // definition is loading.
    r.source.files[{ kTileLayerType, 3 }].pendingLeft = 3;
    ASSERT_TRUE(r.BuildToReady());
    MaterialTable noRecords;
    std::unique_ptr<TerrainBuildRequest> request = RequestWithFile(SquareFile(), &noRecords);
    // A record still loading holds the request, then an empty material table does.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(request->Process(nullptr, r.registry.get()), ArchiveStatus::Pending) << i;
    // The request is still Pending, yet layer 3 has arrived. So the definition stage is over and
    // the empty material table is what holds it now.
    EXPECT_EQ(request->Input()->layerDefinitions.size(), 1u);

    std::vector<uint8_t> broken = SquareFile();
    // The first byte is the level of the first block, and 7 is outside the range 0 to 3.
    broken[0] = 7;
    std::unique_ptr<TerrainBuildRequest> malformed = RequestWithFile(broken, nullptr);
    EXPECT_EQ(malformed->Process(nullptr, r.registry.get()), ArchiveStatus::NotFound);

    // No file is placed in the input and Process gets null for its first argument, so the request
    // ends with NotFound instead of waiting.
    TerrainBuildRequest withoutArchive(0, 1, 2, {}, {}, 0, nullptr, nullptr);
    EXPECT_EQ(withoutArchive.Process(nullptr, r.registry.get()), ArchiveStatus::NotFound);
}

// Asked for slices, the request scans at most a slice of entries a call, then resolves the
// definitions, then binds the materials: each Pending has a slice left, and the square it gathers
// builds the same terrain as the one gathered in one call. A malformed file still ends the
// request, in the slice that reads the fault.
TEST(TerrainBuildRequestTest, InSlicesTheRequestGathersTheSameSquareOverSeveralCalls)
{
    Registry r;
    ASSERT_TRUE(r.BuildToReady());
    MaterialTable materials = MaterialsWithRecord7();
    std::unique_ptr<TerrainBuildRequest> whole = RequestWithFile(SquareFile(), &materials);
    // Without slices one call is enough here, since the file, the definitions and the records are
    // all at hand.
    ASSERT_EQ(whole->Process(nullptr, r.registry.get()), ArchiveStatus::Ready);
    EXPECT_FALSE(whole->SliceLeft());

    std::unique_ptr<TerrainBuildRequest> sliced = RequestWithFile(SquareFile(), &materials);
    sliced->SetProcessInSlices(true);
    int32_t calls = 0;
    ArchiveStatus status = ArchiveStatus::Pending;
    while (status == ArchiveStatus::Pending && calls < 100) {
        status = sliced->Process(nullptr, r.registry.get());
        ++calls;
        if (status == ArchiveStatus::Pending) {
            // Nothing is left to load, so a Pending can only mean more work to do. SliceLeft is
            // how a caller tells this apart from waiting for data.
            EXPECT_TRUE(sliced->SliceLeft()) << "call " << calls;
        }
    }
    ASSERT_EQ(status, ArchiveStatus::Ready);
    // Two blocks of entries in slices, the last of them ending with the scan; then one call for
    // the definitions and one for the materials.
    constexpr size_t kEntries = 2 * 66 * 66;
    // Division rounded up, so a partly filled last slice counts. The two blocks hold 2 * 66 * 66 =
    // 8712 entries; slices of 1000, say, would give (8712 + 999) / 1000 = 9.
    constexpr size_t kScanSlices
        = (kEntries + TerrainBuildRequest::kScanEntriesPerSlice - 1) / TerrainBuildRequest::kScanEntriesPerSlice;
    EXPECT_EQ(calls, int32_t(kScanSlices) + 2);

    EXPECT_EQ(sliced->LayerIds(), whole->LayerIds());
    EXPECT_EQ(sliced->BaseIds(), whole->BaseIds());
    EXPECT_EQ(sliced->MaterialIds(), whole->MaterialIds());
    const TerrainBuildInput& a = *whole->Input();
    const TerrainBuildInput& b = *sliced->Input();
    ASSERT_EQ(b.layerDefinitions.size(), a.layerDefinitions.size());
    ASSERT_EQ(b.baseDefinitions.size(), a.baseDefinitions.size());
    // The maps hold pointers to records, so they are equal only because both requests use the same
    // material table.
    EXPECT_EQ(b.textureInfo, a.textureInfo);
    for (size_t level = 0; level < 4; ++level) {
        ASSERT_TRUE(b.textureSlotMaps[level]);
        EXPECT_EQ(b.textureSlotMaps[level]->size(), a.textureSlotMaps[level]->size());
    }

    // The lambda returns a value, so it uses EXPECT_EQ: the ASSERT macros return without a value
    // and would not compile here. The job is released on return, and the output has to outlive it.
    auto build = [](TerrainBuildRequest& request) {
        SharedPtr<AssetJob> job = request.CreateJob();
        job->ConnectInput(StaticRefCast<AssetObject>(request.Input()));
        EXPECT_EQ(job->Execute(nullptr), ArchiveStatus::Ready);
        return request.Finish(job->Output());
    };
    SharedPtr<AssetObject> wholeOutput = build(*whole);
    SharedPtr<AssetObject> slicedOutput = build(*sliced);
    auto* wholeResult = static_cast<TerrainBuildResult*>(wholeOutput.Get());
    auto* slicedResult = static_cast<TerrainBuildResult*>(slicedOutput.Get());
    ASSERT_NE(wholeResult, nullptr);
    ASSERT_NE(slicedResult, nullptr);
    for (size_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        // A level missing from one result must be missing from the other; such levels are then
        // skipped before the pointers are followed.
        ASSERT_EQ(bool(slicedResult->levels[level]), bool(wholeResult->levels[level]));
        if (!wholeResult->levels[level])
            continue;
        const TerrainLevelMeshData& x = *wholeResult->levels[level];
        const TerrainLevelMeshData& y = *slicedResult->levels[level];
        EXPECT_EQ(*y.heights, *x.heights);
        EXPECT_EQ(*y.tileFlags, *x.tileFlags);
        EXPECT_EQ(y.firstSlotValue, x.firstSlotValue);
        // Must hold before the loop, which indexes both vectors by the first one's size.
        ASSERT_EQ(y.packedVertices.size(), x.packedVertices.size());
        for (size_t i = 0; i < x.packedVertices.size(); ++i) {
            const PackedTerrainVertex& p = x.packedVertices[i];
            const PackedTerrainVertex& q = y.packedVertices[i];
            ASSERT_TRUE(std::equal(p.position, p.position + 3, q.position)) << "vertex " << i;
            ASSERT_TRUE(std::equal(p.materialSlotsAB, p.materialSlotsAB + 2, q.materialSlotsAB)) << "vertex " << i;
        }
    }
    // What was compared is the square: level 1 stands on level 0 and layer 3's material is there.
    EXPECT_EQ((*slicedResult->levels[1]->heights)[2][2], 2 * 32);
    EXPECT_EQ(slicedResult->levels[0]->firstSlotValue, 12);

    // A file cut inside its last entry: every slice but the one that reaches the cut has more.
    std::vector<uint8_t> cut = SquareFile();
    // Removes the height byte of the last empty entry, leaving its flag byte. All the entries
    // before it are whole, so the fault lies in the last slice.
    cut.pop_back();
    std::unique_ptr<TerrainBuildRequest> broken = RequestWithFile(cut, &materials);
    broken->SetProcessInSlices(true);
    for (size_t slice = 1; slice < kScanSlices; ++slice)
        EXPECT_EQ(broken->Process(nullptr, r.registry.get()), ArchiveStatus::Pending) << "slice " << slice;
    EXPECT_EQ(broken->Process(nullptr, r.registry.get()), ArchiveStatus::NotFound);
}

// Drives the queue until the requests are finished, whether they succeeded or failed, and returns
// false after 10000 passes, which is at least ten seconds of sleeping. An empty list settles on
// the first pass.
bool TerrainRequestsSettle(AssetRequestQueue& queue, const std::vector<SharedPtr<TerrainBuildRequest>>& requests)
{
    for (int i = 0; i < 10000; ++i) {
        queue.Update();
        bool finished = true;
        for (const SharedPtr<TerrainBuildRequest>& request : requests)
            finished = finished && request->State() == AssetRequestState::Finished;
        if (finished)
            return true;
        // Gives the worker threads time to run between updates.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Through the queue and its workers: a square naming a layer without definition is built; a file
// with a level byte above 3 or cut short inside an entry or a smart value fails with NotFound.
TEST(TerrainBuildRequestTest, TheQueueBuildsASquareWithAMissingDefinitionAndFailsMalformedFiles)
{
    Registry r;
    ASSERT_TRUE(r.BuildToReady());
    MaterialTable materials = MaterialsWithRecord7();
    std::unique_ptr<AssetRequestQueue> queue = AssetRequestQueue::Create(nullptr, r.registry.get(), 2);
    ASSERT_TRUE(queue);

    std::vector<uint8_t> levelByte = SquareFile();
    // 4 is the smallest level byte out of range.
    levelByte[0] = 4;
    std::vector<uint8_t> cutEntry = SquareFile();
    cutEntry.pop_back();
    // One level-0 block whose last entry names base 200: a two-byte smart value, cut after its
    // first byte.
    std::vector<uint8_t> cutSmart;
    PutBlock(cutSmart, 0, [](int32_t x, int32_t z) {
        return x == 65 && z == 65 ? TileEntry { kPlain, 2, 0, 200, 0 } : TileEntry { kPlain, 2 };
    });
    // The last entry is seven bytes: flags, height, base 200 stored as 201 in the two bytes 0x80
    // 0xC9, two colour bytes and one layer byte. Dropping four leaves flags, height and 0x80.
    cutSmart.resize(cutSmart.size() - 4);
    const std::vector<uint8_t>* files[] = { &levelByte, &cutEntry, &cutSmart };

    const std::vector<uint8_t> whole = SquareFile();
    std::vector<SharedPtr<TerrainBuildRequest>> requests;
    // The whole file comes last, so indices 0 to 2 are the failing requests and index 3 the one
    // that builds.
    for (const std::vector<uint8_t>* file : { files[0], files[1], files[2], &whole }) {
        requests.push_back(MakeHeapShared<TerrainBuildRequest>(0, 3, 4, SharedPtr<TerrainChunkMap>(),
                                                               SharedPtr<std::vector<FlowArea>>(), 1, &materials, nullptr));
        // Files already in the input are not fetched again.
        requests.back()->Input()->files.push_back(MakeSharedBlock(*file));
    }
    for (const SharedPtr<TerrainBuildRequest>& request : requests)
        queue->Push(StaticRefCast<AssetRequest>(request));
    ASSERT_TRUE(TerrainRequestsSettle(*queue, requests));
    // The queue goes away before the results are read, so failures and results have to live in the
    // requests themselves.
    queue.reset();

    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i]->Failure(), AssetFailure::NotFound);
        EXPECT_FALSE(requests[i]->Result());
    }
    EXPECT_EQ(requests[3]->Failure(), AssetFailure::None);
    auto* result = static_cast<TerrainBuildResult*>(requests[3]->Result().Get());
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->levels[0]);
    ASSERT_TRUE(result->levels[1]);
    // Its layer's material reached the level, and level 1 stands on level 0.
    EXPECT_EQ(result->levels[0]->firstSlotValue, 12);
    EXPECT_EQ((*result->levels[1]->heights)[2][2], 2 * 32);
    EXPECT_TRUE(result->water);
}

} // namespace
} // namespace hvn::test

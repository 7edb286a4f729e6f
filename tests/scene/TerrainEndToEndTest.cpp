// The test world's 2 x 2 terrain area served by tools/archive_server.py: each square's terrain
// entity issues its request to the real asset queue, the kind-30 job builds it on a worker, and
// the entity takes the level grids, which equal the reference grids of tools/terrain_reference.py.
// A second terrain of the same square then replaces the first while the first stays in the square
// until the second is built, so that the square never lacks its level grids.
#ifdef KILN_TERRAIN_GRIDS

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "support/ArchiveTreeHarness.h"
#include "models/terrain/TerrainArea.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "models/terrain/TerrainMesh.h"
#include "models/terrain/TerrainRegistry.h"
#include "scene/MapSquare.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/ZoneSourceMap.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace hvn::test {
namespace {

// Returning a count gives one failure line for a grid of 66 * 66 = 4356 values instead of one for
// each value. Cells missing from the JSON read as 0, so an absent reference grid is compared as
// all zeros.
int CountDifferences(const TerrainHeightGrid& ours, const Json::Value& expected)
{
    int count = 0;
    for (Json::ArrayIndex x = 0; x < 66; ++x)
        for (Json::ArrayIndex z = 0; z < 66; ++z)
            count += ours[x][z] != expected[x][z].asInt() ? 1 : 0;
    return count;
}

// The square's zone source map for the chunk map area.json gives: chunk (x, z) of level l comes
// from chunk (cx, cz) of source square `file`, so its zone is that square's corner zone plus (cx, cz).
SharedPtr<ZoneSourceMap> AreaZoneMap(const Json::Value& v)
{
    // A square without a chunk map gets an empty pointer, which the terrain parameters and
    // ChunkMapOf accept as "not assembled from other squares".
    if (v.isNull())
        return {};
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    map->fromRegion = uint8_t(v["coversBorder"].asUInt());
    // The source squares have to be in place before the levels are read, since each chunk finds
    // its square by its index in this list.
    for (const Json::Value& square : v["sourceSquares"])
        map->sourceSquares.push_back({square[0].asInt(), square[1].asInt()});
    for (Json::ArrayIndex level = 0; level < 4; ++level) {
        // The cells of a level that is null keep their defaults, just as single chunks without a
        // source do.
        if (v["levels"][level].isNull())
            continue;
        for (Json::ArrayIndex x = 0; x < 10; ++x)
            for (Json::ArrayIndex z = 0; z < 10; ++z) {
                const Json::Value& c = v["levels"][level][x][z];
                // A negative level marks a chunk that has no source. It must be skipped before its
                // `file` is used as an index.
                if (c["level"].asInt() < 0)
                    continue;
                const ZoneSourceMap::SourceSquare& from = map->sourceSquares[c["file"].asUInt()];
                // With source square (50, 51) and chunk (3, 2) the zone is (50 * 8 + 3, 51 * 8 +
                // 2) = (403, 410). ChunkMapOf has to undo this and arrive at chunk (3, 2) again.
                map->levels[level][x][z] = {c["level"].asInt(), from.x * 8 + c["x"].asInt(),
                                            from.z * 8 + c["z"].asInt(), uint8_t(c["rotation"].asUInt()),
                                            c["file"].asInt()};
            }
    }
    return map;
}

TEST(TerrainEndToEnd, AZoneMapReachesTheJobAsTheChunksOfItsSourceSquares)
{
    Json::Value area = ReadJsonFile(AreaPath("area.json"));
    // Counts the squares that were really compared. Without it the test would pass on an area
    // where no square has a chunk map.
    int mapped = 0;
    for (const Json::Value& square : area["squares"]) {
        if (square["chunkMap"].isNull())
            continue;
        ++mapped;
        // The same JSON takes two ways: straight into a chunk map, and through a zone map that
        // ChunkMapOf turns back. The results must agree in their sources and in each chunk.
        SharedPtr<TerrainChunkMap> expected = AreaChunkMap(square["chunkMap"]);
        SharedPtr<TerrainChunkMap> chunks = TerrainEntity::ChunkMapOf(AreaZoneMap(square["chunkMap"]).Get());
        ASSERT_TRUE(chunks);
        EXPECT_EQ(chunks->coversBorder, expected->coversBorder);
        EXPECT_EQ(chunks->sourceSquares, expected->sourceSquares);
        for (int32_t level = 0; level < 4; ++level)
            for (int32_t x = 0; x < 10; ++x)
                for (int32_t z = 0; z < 10; ++z) {
                    SCOPED_TRACE(testing::Message() << level << " " << x << "," << z);
                    const ChunkSource* want = expected->Find(level, x, z);
                    const ChunkSource* got = chunks->Find(level, x, z);
                    ASSERT_NE(got, nullptr);
                    // The direct map may lack an entry or hold one with a negative level, and both
                    // mean "no source". The converted map must have an entry for each position and
                    // state the lack as -1, which is why `got` is asserted first.
                    if (want == nullptr || want->sourceLevel < 0) {
                        EXPECT_EQ(got->sourceLevel, -1);
                        continue;
                    }
                    EXPECT_EQ(got->sourceLevel, want->sourceLevel);
                    EXPECT_EQ(got->sourceChunkX, want->sourceChunkX);
                    EXPECT_EQ(got->sourceChunkZ, want->sourceChunkZ);
                    EXPECT_EQ(got->chunkRotation, want->chunkRotation);
                    EXPECT_EQ(got->sourceFile, want->sourceFile);
                }
    }
    EXPECT_GT(mapped, 0) << "the area has an assembled square";
    // No zone map must give no chunk map, not an empty one.
    EXPECT_FALSE(TerrainEntity::ChunkMapOf(nullptr));
}

TEST(TerrainEndToEnd, SquaresBuildTheirTerrainThroughTheQueueAndReplaceItWithoutAGap)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    Json::Value area = ReadJsonFile(AreaPath("area.json"));
    ASSERT_EQ(area["squares"].size(), 4u);
    TerrainRegistry definitions;
    // The ids are JSON member names and so arrive as text; std::stoi throws on a name that is not
    // a number.
    for (const std::string& id : area["layers"].getMemberNames())
        definitions.PutLayer(uint32_t(std::stoi(id)), area["layers"][id].asInt());
    for (const std::string& id : area["bases"].getMemberNames())
        definitions.PutBase(uint32_t(std::stoi(id)), area["bases"][id].asInt());
    // The queue receives this registry as a plain pointer, so it is made ready beforehand and is
    // declared outside the block in which the queue lives.
    ASSERT_TRUE(definitions.BuildToReady());

    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-square-terrain-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", AreaPath("terrain"), "--lifetime", "120"}));
    // Nodes are collected here and released after the block, when the terrains and map squares
    // that stand on them are gone.
    std::vector<SceneNode*> nodes;
    auto node = [&nodes] {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    };
    {
        ArchiveTreeHarness h(home, server.Port(), AreaPath("key.txt"), "terrain", {TerrainBuildRequest::kTerrainArchive});
        ASSERT_TRUE(h.store);
        // Declared after the harness, the queue is destroyed before the store it reads from.
        std::unique_ptr<AssetRequestQueue> queue = AssetRequestQueue::Create(h.store.get(), definitions.registry.get(), 2);
        ASSERT_TRUE(queue);
        auto makeTerrain = [&](const Json::Value& square) {
            TerrainEntity::BuildParameters parameters;
            parameters.squareX = square["x"].asInt();
            parameters.squareZ = square["z"].asInt();
            parameters.zoneMap = AreaZoneMap(square["chunkMap"]);
            parameters.flowAreas = MakeHeapShared<std::vector<FlowArea>>();
            SharedPtr<TerrainEntity> terrain = MakeTerrainEntity(node(), SceneRef(), std::move(parameters));
            // The node's owner is a plain pointer that is set by hand here and does not keep the
            // terrain alive.
            terrain->Node()->owner = terrain.Get();
            // This field and the next are set before the first Build call, because that call
            // already issues the request.
            terrain->uploadMeshes = false;
            terrain->targetDetailBand = 0;
            return terrain;
        };
        for (const Json::Value& square : area["squares"]) {
            SCOPED_TRACE("square " + square["x"].asString() + "," + square["z"].asString());
            SharedPtr<MapSquare> mapSquare = MakeMapSquare(node(), SceneRef(), square["x"].asInt(), square["z"].asInt(), {});
            mapSquare->Node()->owner = mapSquare.Get();

            // Round 0 builds into an empty square; round 1 replaces a built terrain, and only
            // there can a gap be noticed.
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                // The new terrain goes in; the one built before stays until it is replaced.
                mapSquare->ReleasePreviousTerrain();
                // The built terrain has to move to `previousTerrain` before `terrain` is
                // overwritten, or the square would drop it while its successor has nothing to
                // show. In round 0 both are empty.
                mapSquare->previousTerrain = mapSquare->terrain;
                mapSquare->terrain = makeTerrain(square);
                mapSquare->Node()->AddChild(*mapSquare->terrain->Node());
                TerrainEntity& terrain = *mapSquare->terrain;
                int requests = 0;
                bool gap = false;
                ASSERT_TRUE(h.TickUntil([&] {
                    queue->Update();
                    // Read before Build, so that a request appearing during the call can be told
                    // from one already under way. Later ticks add nothing, and a total of 1 means
                    // that the build asked once.
                    const bool hadRequest = bool(terrain.buildRequest);
                    const bool built = terrain.Build(*queue, 0, true, 1000);
                    requests += !hadRequest && terrain.buildRequest ? 1 : 0;
                    // Until Build succeeds, the previous terrain is what the square has to show. A
                    // tick on which neither offers a level 0 grid sets `gap`, and `|=` keeps it
                    // set for the check after the loop.
                    const TerrainEntity* shown = built ? &terrain : mapSquare->previousTerrain.Get();
                    gap |= round > 0 && (shown == nullptr || shown->heightGrids.empty() || !shown->heightGrids[0]);
                    return built;
                }));
                EXPECT_EQ(requests, 1);
                EXPECT_FALSE(gap);
                // The new terrain has its grids now, so the old one can be let go without leaving
                // the square bare.
                mapSquare->ReleasePreviousTerrain();
                EXPECT_FALSE(mapSquare->previousTerrain);

                EXPECT_EQ(terrain.empty, 0);
                EXPECT_EQ(terrain.fading, 1);
                ASSERT_EQ(terrain.heightGrids.size(), 4u);
                for (Json::ArrayIndex level = 0; level < 4; ++level) {
                    SCOPED_TRACE(level);
                    const Json::Value& expected = square["levels"][level];
                    // This branch looks at `level - 1`, so level 0 must have a reference grid in
                    // area.json. The rule carries upwards: if levels 1 and 2 are both null above a
                    // grid at level 0, level 1 must have a grid and therefore level 2 too.
                    if (expected.isNull()) {
                        // Above a level with a grid the level stands one level height higher.
                        EXPECT_EQ(bool(terrain.heightGrids[level]), bool(terrain.heightGrids[level - 1]));
                        continue;
                    }
                    ASSERT_TRUE(terrain.heightGrids[level]);
                    EXPECT_EQ(CountDifferences(*terrain.heightGrids[level], expected["heights"]), 0);
                    ASSERT_TRUE(terrain.tileFlagGrids[level]);
                }
                ASSERT_TRUE(terrain.alternateGroundGrid);
                // The alternate ground has its own reference, the `surface` grid of level 0,
                // separate from the heights compared above.
                EXPECT_EQ(CountDifferences(*terrain.alternateGroundGrid, square["levels"][0]["surface"]), 0);
                ASSERT_TRUE(terrain.levelMeshes[0]);
                EXPECT_GT(terrain.levelMeshes[0]->triangleCount, 0);
            }
            // The square is disposed of while the queue and the node pools are still alive.
            mapSquare->Dispose();
        }
        // Further updates give the queue a chance to deal with what the disposed squares let go,
        // before it is destroyed itself.
        for (int i = 0; i < 20; ++i)
            queue->Update();
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
    // This has to come before the pools are released, since the nodes were allocated from them.
    for (SceneNode* n : nodes)
        SceneNode::Release(n);
    SceneNodePools::Release();
}

// A build that finishes while the definition registry is still being built waits: the finished
// request stays with the terrain, which shows nothing yet and asks the queue for nothing more;
// once the registry is ready the same output is applied, but only by an update with an apply
// left.
TEST(TerrainEndToEnd, AFinishedBuildWaitsForTheRegistryWithoutAskingAgain)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    Json::Value area = ReadJsonFile(AreaPath("area.json"));
    ASSERT_FALSE(area["squares"].empty());
    // The list is asserted not to be empty first, because indexing a non-const Json::Value past
    // its end adds a null element instead of failing.
    const Json::Value& square = area["squares"][0];
    TerrainRegistry definitions;
    for (const std::string& id : area["layers"].getMemberNames())
        definitions.PutLayer(uint32_t(std::stoi(id)), area["layers"][id].asInt());
    for (const std::string& id : area["bases"].getMemberNames())
        definitions.PutBase(uint32_t(std::stoi(id)), area["bases"][id].asInt());
    ASSERT_TRUE(definitions.BuildToReady());
    // Two registries separate the two halves of the work. The queue gets the ready one, so the job
    // can finish; the terrain gets this one, which is made but not yet built, so it cannot apply
    // the result.
    TerrainRegistry waiting;
    waiting.Make();
    ASSERT_FALSE(waiting.registry->IsReady());

    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-terrain-wait-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", AreaPath("terrain"), "--lifetime", "120"}));
    SceneNode* node = AllocateSceneNode();
    {
        ArchiveTreeHarness h(home, server.Port(), AreaPath("key.txt"), "terrain", {TerrainBuildRequest::kTerrainArchive});
        ASSERT_TRUE(h.store);
        std::unique_ptr<AssetRequestQueue> queue = AssetRequestQueue::Create(h.store.get(), definitions.registry.get(), 2);
        ASSERT_TRUE(queue);
        TerrainEntity::BuildParameters parameters;
        parameters.squareX = square["x"].asInt();
        parameters.squareZ = square["z"].asInt();
        parameters.zoneMap = AreaZoneMap(square["chunkMap"]);
        parameters.flowAreas = MakeHeapShared<std::vector<FlowArea>>();
        parameters.definitions = waiting.registry.get();
        SharedPtr<TerrainEntity> terrain = MakeTerrainEntity(node, SceneRef(), std::move(parameters));
        terrain->Node()->owner = terrain.Get();
        terrain->uploadMeshes = false;
        terrain->targetDetailBand = 0;

        // The first call cannot succeed: it issues the request that the following lines watch.
        EXPECT_FALSE(terrain->Build(*queue, 0, true, 1000));
        ASSERT_TRUE(terrain->buildRequest);
        // Kept for comparing addresses: the terrain must still hold this very request after the
        // waiting calls.
        const TerrainBuildRequest* issued = terrain->buildRequest.Get();
        // Build is left out of this loop, so the request reaches Finished through the queue alone
        // and the terrain has had no chance to take it.
        ASSERT_TRUE(h.TickUntil([&] {
            queue->Update();
            return terrain->buildRequest->State() == AssetRequestState::Finished;
        }));
        // Rules out a failed load as the reason for the refusals below, which leaves the registry.
        ASSERT_EQ(terrain->buildRequest->Failure(), AssetFailure::None);
        // Several calls are made because the fault to catch is one of repetition: a terrain that
        // drops the finished request and asks again on the next update.
        for (int call = 0; call < 5; ++call) {
            queue->Update();
            EXPECT_FALSE(terrain->Build(*queue, 0, true, 1000)) << call;
        }
        EXPECT_EQ(terrain->buildRequest.Get(), issued) << "the finished request is kept, none is issued";
        EXPECT_TRUE(terrain->heightGrids.empty());
        EXPECT_TRUE(terrain->levelMeshes.empty());
        EXPECT_EQ(terrain->fading, 0);

        // This registry was given no layers or bases, yet once it is ready the heights must match,
        // since the finished output was built with the other one.
        ASSERT_TRUE(waiting.BuildToReady());
        // With no applies left in this update, the finished build waits for a later one.
        int32_t appliesLeft = 0;
        // The counter is passed by pointer so that Build can use it up. At 0 the call must refuse,
        // keep the request and leave the counter at 0 instead of taking it below.
        EXPECT_FALSE(terrain->Build(*queue, 0, true, 1500, &appliesLeft));
        EXPECT_EQ(terrain->buildRequest.Get(), issued);
        EXPECT_TRUE(terrain->heightGrids.empty());
        EXPECT_EQ(appliesLeft, 0);
        appliesLeft = 1;
        // One apply is left, so this call takes the output: the counter goes from 1 to 0, the
        // request is let go and the grids appear.
        EXPECT_TRUE(terrain->Build(*queue, 0, true, 2000, &appliesLeft));
        EXPECT_EQ(appliesLeft, 0);
        EXPECT_FALSE(terrain->buildRequest);
        ASSERT_EQ(terrain->heightGrids.size(), 4u);
        ASSERT_TRUE(terrain->heightGrids[0]);
        EXPECT_EQ(CountDifferences(*terrain->heightGrids[0], square["levels"][0]["heights"]), 0);
        EXPECT_EQ(terrain->fading, 1);
        // The fade starts at the time of the call that applied the build, 2000, not at 1500, when
        // the registry was ready but the call was refused.
        EXPECT_EQ(terrain->fadeStart, 2000u);
        // The terrain is disposed of and its handle cleared inside the block, so the last queue
        // updates run without it, and its node is released after the block.
        terrain->Dispose();
        terrain = SharedPtr<TerrainEntity>();
        for (int i = 0; i < 20; ++i)
            queue->Update();
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
    SceneNode::Release(node);
    SceneNodePools::Release();
}

} // namespace
} // namespace hvn::test

#endif

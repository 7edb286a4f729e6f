// The test world's terrain area served by tools/archive_server.py from archive 5 and built
// through the real archive store: every square's request fetches its files (square (1, 1) the
// files of the two squares its chunks come from), takes its definitions from the registry, and
// its job builds level grids equal to those of the reference model in tools/terrain_reference.py.
#include "TerrainArea.h"
#include "TerrainGridFixtures.h"
#include "TerrainRegistry.h"
#include "support/ArchiveTreeHarness.h"
#include "archive/ArchiveStore.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace hvn::test {
namespace {

// Drives terrain requests from a local file server through the store to finished level meshes, and
// compares their grids with reference JSON. Each request is processed repeatedly while the harness
// ticks the store, until its status is no longer Pending; its input then goes to a job, whose
// output the request turns into the result. CountDifferences compares the full 66 x 66 grid and
// returns one number, so a bad grid gives one failure instead of up to 4,356.
template <typename T>
int CountDifferences(const std::vector<std::vector<T>>& ours, const Json::Value& expected)
{
    int count = 0;
    for (Json::ArrayIndex x = 0; x < 66; ++x)
        for (Json::ArrayIndex z = 0; z < 66; ++z)
            count += int32_t(ours[x][z]) != expected[x][z].asInt() ? 1 : 0;
    return count;
}

TEST(TerrainArchiveEndToEnd, TheAreaBuildsFromServedFilesLikeTheReference)
{
    Json::Value area = ReadJsonFile(AreaPath("area.json"));
    ASSERT_EQ(area["squares"].size(), 4u);
    TerrainRegistry definitions;
    // JSON object keys are text, so the definition ids are parsed back into numbers.
    for (const std::string& id : area["layers"].getMemberNames())
        definitions.PutLayer(uint32_t(std::stoi(id)), area["layers"][id].asInt());
    for (const std::string& id : area["bases"].getMemberNames())
        definitions.PutBase(uint32_t(std::stoi(id)), area["bases"][id].asInt());
    ASSERT_TRUE(definitions.BuildToReady());

    // The process id keeps test runs going on at the same time out of each other's directories.
    const std::string home = std::filesystem::temp_directory_path().string() + "/kiln-terrain-" + std::to_string(getpid());
    std::error_code ignored;
    // The error code overload reports failure through its argument instead of throwing, so a
    // directory that cannot be removed does not abort the test here.
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", AreaPath("terrain"), "--lifetime", "120" }));
    {
        // The harness lives in an inner scope, so it is destroyed before the server is stopped and
        // its home directory removed.
        ArchiveTreeHarness h(home, server.Port(), AreaPath("key.txt"), "terrain", { TerrainBuildRequest::kTerrainArchive });
        ASSERT_TRUE(h.store);
        {
            // Three source squares of which only (1, 0) is already at hand: while the other two
            // are still on their way no file is kept.
            ArchiveHandle* terrain = h.store->Handles().Find(TerrainBuildRequest::kTerrainArchive);
            ASSERT_NE(terrain, nullptr);
            DataBlockRef atHand;
            const uint32_t group = TerrainBuildRequest::TerrainGroup(1, 0);
            // A first fetch may find the file still on its way, so the store is ticked until this
            // one file is ready. The other two source squares are not asked for yet.
            ASSERT_TRUE(h.TickUntil([&] {
                return h.store->FetchFile(atHand, *terrain, group, TerrainBuildRequest::kTerrainFile, 1, FetchUrgent)
                    == ArchiveStatus::Ready;
            }));
            auto map = MakeHeapShared<TerrainChunkMap>();
            // Square (1, 1) is assembled from these three squares, so the request needs three
            // files rather than one of its own.
            map->sourceSquares = { { 0, 0 }, { 1, 0 }, { 0, 1 } };
            TerrainBuildRequest request(0, 1, 1, map, {}, 0, nullptr, nullptr);
            // Fetched once more with no tick in between, to establish that this file is ready at
            // the moment Process is first called.
            ASSERT_EQ(h.store->FetchFile(atHand, *terrain, group, TerrainBuildRequest::kTerrainFile, 1, FetchUrgent),
                      ArchiveStatus::Ready);
            // One file of three is ready, so the request as a whole is pending, and its input must
            // not hold a partial list.
            EXPECT_EQ(request.Process(h.store.get(), definitions.registry.get()), ArchiveStatus::Pending);
            EXPECT_TRUE(request.Input()->files.empty());
            ArchiveStatus status = ArchiveStatus::Pending;
            ASSERT_TRUE(h.TickUntil([&] {
                status = request.Process(h.store.get(), definitions.registry.get());
                return status != ArchiveStatus::Pending;
            }));
            EXPECT_EQ(status, ArchiveStatus::Ready);
            EXPECT_EQ(request.Input()->files.size(), 3u);
        }
        for (const Json::Value& square : area["squares"]) {
            SCOPED_TRACE("square " + square["x"].asString() + "," + square["z"].asString());
            // The chunk map is empty for a square that has its own file; otherwise it names the
            // squares to fetch from.
            TerrainBuildRequest request(0, square["x"].asInt(), square["z"].asInt(), AreaChunkMap(square["chunkMap"]),
                                        MakeHeapShared<std::vector<FlowArea>>(), 1, nullptr, nullptr);
            ArchiveStatus status = ArchiveStatus::Pending;
            ASSERT_TRUE(h.TickUntil([&] {
                status = request.Process(h.store.get(), definitions.registry.get());
                return status != ArchiveStatus::Pending;
            }));
            ASSERT_EQ(status, ArchiveStatus::Ready);
            EXPECT_EQ(request.Input()->files.size(), square["files"].size());

            SharedPtr<AssetJob> job = request.CreateJob();
            // The job is run directly on this thread: it gets the request's input, executes, and
            // hands its output back through Finish.
            job->ConnectInput(StaticRefCast<AssetObject>(request.Input()));
            ASSERT_EQ(job->Execute(nullptr), ArchiveStatus::Ready);
            SharedPtr<AssetObject> finished = request.Finish(job->Output());
            auto* result = static_cast<TerrainBuildResult*>(finished.Get());
            ASSERT_NE(result, nullptr);
            for (Json::ArrayIndex level = 0; level < 4; ++level) {
                SCOPED_TRACE(level);
                const Json::Value& expected = square["levels"][level];
                // A null level in the reference means the square has no tiles there, so the result
                // must have no mesh for it either.
                ASSERT_EQ(bool(result->levels[level]), !expected.isNull());
                if (expected.isNull())
                    continue;
                const TerrainLevelMeshData& mesh = *result->levels[level];
                // The registry's layer records carry no colour: only the bases' ground is drawn.
                if (level == 0) {
                    EXPECT_FALSE(mesh.packedVertices.empty());
                }
                EXPECT_EQ(CountDifferences(*mesh.heights, expected["heights"]), 0);
                EXPECT_EQ(CountDifferences(*mesh.tileFlags, expected["flags"]), 0);
                // The surface heights and second height flags are compared on level 0 only.
                if (level == 0) {
                    EXPECT_EQ(CountDifferences(*mesh.surfaceHeights, expected["surface"]), 0);
                    EXPECT_EQ(CountDifferences(*mesh.secondHeightFlags, expected["secondFlags"]), 0);
                }
            }
            EXPECT_TRUE(result->water);
        }

        // A square whose file the archive does not have ends the request.
        TerrainBuildRequest missing(0, 7, 7, {}, {}, 0, nullptr, nullptr);
        // Ticked like the others, because the answer that the file does not exist may also take
        // time; the wait ends on any status other than Pending.
        ArchiveStatus status = ArchiveStatus::Pending;
        ASSERT_TRUE(h.TickUntil([&] {
            status = missing.Process(h.store.get(), definitions.registry.get());
            return status != ArchiveStatus::Pending;
        }));
        EXPECT_EQ(status, ArchiveStatus::NotFound);
    }
    // Reached only when no fatal assertion returned from the test earlier.
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

} // namespace
} // namespace hvn::test

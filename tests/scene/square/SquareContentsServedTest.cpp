// A square's placements, lights and features through the real archive store, served by
// tools/archive_server.py from the tree that tools/world/square_contents.py writes.
#include "scene/square/SquareContentsHarness.h"

#include "core/HslToRgbTable.h"
#include "scene/square/SquareFeatureRecords.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

using namespace hvn;
using namespace kiln_test;

namespace {

// Each build is repeated through h.TickUntil until it answers true, since a build answers false
// while the server has yet to deliver its group. The expected records and the definitions and tile
// flags fed to the builds come from the same JSON document, so both sides start from equal input.
// One harness and one file source serve the scenery, light and feature reads in turn, and the
// temporary home directory is removed only after both are gone.
TEST(SquareContentsServed, PendingThenReadyWithTheBuildersRecords)
{
    const std::string dir = KILN_SQUARE_CONTENTS;
    Json::Value doc;
    ASSERT_TRUE(LoadJson(dir + "/square-contents.json", doc));
    MemoryDefinitions definitions;
    for (const std::string& id : doc["definitions"].getMemberNames()) {
        const Json::Value& d = doc["definitions"][id];
        definitions.Add(std::stoi(id), d["sx"].asInt(), d["sz"].asInt(), int16_t(d["decoration"].asInt()));
    }
    MemoryTileFlags tiles;
    // A flag key reads "level,x,z": "1,30,31" sets the flags of level 1, tile (30, 31).
    for (const std::string& key : doc["flags"].getMemberNames()) {
        int level = 0, x = 0, z = 0;
        std::sscanf(key.c_str(), "%d,%d,%d", &level, &x, &z);
        tiles.flags[{ level, x, z }] = doc["flags"][key].asInt();
    }

    // The process id keeps test processes that run at the same time out of each other's cache.
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-square-contents-" + std::to_string(getpid());
    std::error_code ignored;
    // Anything left here under the same process id would let the archive start with a filled
    // cache, and the check for a pending first attempt could then fail. The error_code form does
    // not throw when the removal fails.
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    // The server has to be up before the harness is made, because the harness is given its port.
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", dir + "/squares", "--lifetime", "120" }));
    {
        // The inner scope ends the harness, and the file source built from its store, before their
        // directory is deleted below.
        hvn::test::ArchiveTreeHarness h(home, server.Port(), dir + "/key.txt", "squares", { SquareFileSource::kMapArchive });
        ASSERT_TRUE(h.store);
        ArchiveSquareFiles files(*h.store, *h.handles.Find(SquareFileSource::kMapArchive));

        int attempts = 0;
        SceneryList scenery;
        // The context is new for each attempt but the list is shared, so an attempt that answered
        // false after adding records would show up as a wrong count.
        ASSERT_TRUE(h.TickUntil([&] {
            ++attempts;
            SceneryBuildContext context;
            context.squareX = 3;
            context.squareZ = 4;
            return SceneryPlacement::Build(context, scenery, files, definitions, tiles);
        }));
        EXPECT_GT(attempts, 1);  // the first attempts find the group pending
        const Json::Value& want = doc["plain"]["records"];
        ASSERT_EQ(scenery.size(), want.size());
        for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
            EXPECT_EQ(scenery[i]->definitionId, want[i]["id"].asInt()) << i;
            EXPECT_EQ(scenery[i]->shape, want[i]["shape"].asInt()) << i;
            EXPECT_EQ(scenery[i]->level, want[i]["level"].asInt()) << i;
            EXPECT_EQ(scenery[i]->decorationOffset, want[i]["decoration"].asInt()) << i;
        }

        // A group without file 1: the records of file 0 alone, and the build is done.
        const Json::Value& alone = doc["fileZeroOnly"];
        SceneryList fileZero;
        ASSERT_TRUE(h.TickUntil([&] {
            SceneryBuildContext context;
            context.squareX = alone["square"][0].asInt();
            context.squareZ = alone["square"][1].asInt();
            return SceneryPlacement::Build(context, fileZero, files, definitions, tiles);
        }));
        ASSERT_EQ(fileZero.size(), alone["records"].size());
        // Having fewer records than the plain square shows that the missing file really left
        // something out.
        ASSERT_LT(fileZero.size(), want.size());
        for (Json::ArrayIndex i = 0; i < alone["records"].size(); ++i) {
            const Json::Value& w = alone["records"][i];
            EXPECT_EQ(fileZero[i]->definitionId, w["id"].asInt()) << i;
            EXPECT_EQ(fileZero[i]->shape, w["shape"].asInt()) << i;
            EXPECT_EQ(fileZero[i]->level, w["level"].asInt()) << i;
            EXPECT_EQ(fileZero[i]->useAlternateSurface, 1) << i;
            EXPECT_EQ(fileZero[i]->decorationOffset, w["decoration"].asInt()) << i;
            EXPECT_EQ(fileZero[i]->footprintLevel, w["footprint"].asInt()) << i;
        }

        CornerGround ground;
        SquareLightsContext lights;
        lights.squareX = 3;
        lights.squareZ = 4;
        // Here one context goes through all attempts, so lights added by an unfinished attempt
        // would be counted too.
        ASSERT_TRUE(h.TickUntil([&] { return SquareLights::Build(lights, files, ground); }));
        EXPECT_EQ(lights.output.size(), doc["lights"]["records"].size());

        std::vector<SquareFeatureRecord> features;
        std::vector<uint16_t> ids;
        ASSERT_TRUE(h.TickUntil([&] { return SquareFeatureRecords::Read(features, ids, files, 3, 4, { 0.0f, 0.0f, 1.0f }); }));
        EXPECT_EQ(features.size(), doc["features"]["records"].size());

        // A square the archive does not list: no records, and the build is done.
        SceneryList none;
        // An empty list alone could also mean that the group is still pending; the true answer is
        // what tells the two apart.
        ASSERT_TRUE(h.TickUntil([&] {
            SceneryBuildContext context;
            context.squareX = 40;
            context.squareZ = 41;
            return SceneryPlacement::Build(context, none, files, definitions, tiles);
        }));
        EXPECT_TRUE(none.empty());
    }
    std::filesystem::remove_all(home, ignored);
}

} // namespace

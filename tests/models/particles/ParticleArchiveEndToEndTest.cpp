// The particle definitions of tools/world/particles.py served by tools/archive_server.py and
// loaded through the real archive store: the load stays false until both groups have arrived,
// then every decoded and runtime field equals the builder's value; a second store reads the
// same from the disk cache the first one filled.

#include "ParticleFixtures.h"
#include "support/ArchiveTreeHarness.h"

#include "archive/StaticTableSource.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace hvn {
namespace {

using namespace particle_fixtures;

// Loads the set frame by frame and checks it against the builder; answers the frames on which
// Load answered false.
int LoadAndCheck(test::ArchiveTreeHarness& h, uint32_t archive)
{
    StoreTableSource source(*h.store);
    ParticleDefinitionSet set(&source, h.handles.Find(archive), Settings());
    int pendingFrames = 0;
    bool loaded = false;
    EXPECT_TRUE(h.TickUntil([&] {
        loaded = set.Load();
        pendingFrames += loaded ? 0 : 1;
        return loaded;
    }));
    if (loaded)
        ExpectLoadedAndBuilt(set);
    return pendingFrames;
}

TEST(ParticleArchiveEndToEnd, DefinitionsLoadThroughTheStoreColdAndWarm)
{
    const uint32_t archive = Expected()["archive"].asUInt();
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-particles-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", FixturePath("particles"), "--lifetime", "120"}));
    {
        test::ArchiveTreeHarness cold(home, server.Port(), FixturePath("key.txt"), "particles", {archive});
        ASSERT_TRUE(cold.store);
        // The groups come over the connection: Load answers false until they are there.
        EXPECT_GT(LoadAndCheck(cold, archive), 0);
    }
    {
        test::ArchiveTreeHarness warm(home, server.Port(), FixturePath("key.txt"), "particles", {archive});
        ASSERT_TRUE(warm.store);
        LoadAndCheck(warm, archive);
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

} // namespace
} // namespace hvn

// The running client measuring the GPU: with the test setting the hardware probe starts at
// start-up, the frame steps run the five benchmark scenes on llvmpipe one pass per frame, and
// the run ends with the frame caps and the swap interval given back.
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

const std::string kClient = std::string(KILN_BINARY_DIR) + "/src/app/kiln";
const std::string kStandin = std::string(KILN_SOURCE_DIR) + "/tools/launcher_standin.py";
const std::string kVideoLeakSuppressions =
    "LSAN_OPTIONS=suppressions=" + std::string(KILN_SOURCE_DIR) + "/tests/app/sdl-video.supp";

// Run by CTest under a private X server; elsewhere skipped. Frames are drawn once the login
// screen is in, so the client runs against the archive stand-in serving the login tree.
TEST(AutoConfigurationUnderX, TheFiveScenesRunAndTheRunFinishes)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-autoconfig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    {
        // The tree's master index key, as a deployment gives it: in the "init" settings.
        std::ifstream keyFile(std::string(KILN_LOGIN_TREE) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        hvn::SettingsStore init;
        init.Open(hvn::GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.c_str(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.c_str(), modulus.size()));
        init.Close();
    }
    const std::string errors = (home / "client-stderr.txt").string();
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_LOGIN_TREE) + "/defs"}));
    const std::string port = std::to_string(server.Port());
    // The close after 200 s only ends a run that never finishes; a finished run closes itself.
    std::ostringstream command;
    command << "timeout 280 /usr/bin/python3 " << kStandin << " --kiln " << kClient << " --log "
            << (home / "launcher.log").string() << " --timeout 250 --confirm-close"
            << " --env SDL_VIDEODRIVER=x11 --env SDL_VIDEO_X11_FORCE_EGL=1 --env SDL_AUDIODRIVER=dummy"
            << " --env " << kVideoLeakSuppressions << " --env KILN_TEST_AUTO_CONFIGURE=1"
            << " --env KILN_TEST_CLOSE_AFTER_MS=200000"
            << " -- 27 1 35 http://127.0.0.1:9 37 127.0.0.1 41 " << port << " 42 " << port << " > /dev/null 2> "
            << errors;
    const int status = std::system(command.str().c_str());
    server.Stop();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << command.str();

    std::ifstream in(errors);
    std::string finished;
    std::map<int, std::pair<int, int>> tests; // id -> status, score
    for (std::string line; std::getline(in, line);) {
        int id = 0;
        int testStatus = 0;
        int score = 0;
        if (line.rfind("kiln: auto-configuration finished:", 0) == 0)
            finished = line;
        else if (std::sscanf(line.c_str(), "kiln: auto-configuration test %d: status %d, score %d", &id, &testStatus,
                             &score) == 3)
            tests[id] = {testStatus, score};
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    ASSERT_FALSE(finished.empty()) << "the run did not finish";

    int count = 0;
    int caps[2] = {};
    int settings[2] = {};
    int before = 0;
    char intervals[32] = {};
    int message = 0;
    ASSERT_EQ(std::sscanf(finished.c_str(),
                          "kiln: auto-configuration finished: %d tests, frame caps %d/%d (settings %d/%d), swap "
                          "interval %d set to %31[-0-9,]; status message %d",
                          &count, &caps[0], &caps[1], &settings[0], &settings[1], &before, intervals, &message),
              8)
        << finished;
    EXPECT_EQ(count, 5);
    // The run is unpaced; at its end the caps follow the settings again (300 and up: uncapped).
    for (int side : {0, 1}) {
        EXPECT_EQ(caps[side], settings[side] >= 300 ? 0 : settings[side]) << "side " << side;
        EXPECT_GT(settings[side], 0);
    }
    // The run sets the swap interval to 0 once and, at its end, back to what it was before.
    EXPECT_EQ(std::string(intervals), "0," + std::to_string(before));
    // The auto-configuration text still has the status box's slot in the frame the run ends.
    EXPECT_EQ(message, 6);

    ASSERT_EQ(tests.size(), 5u);
    for (int id : {256, 258, 259, 260, 261}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(tests.count(id), 1u);
        // Finished means the scene counted its two seconds of frames. The score (frames per
        // counted second) is left alone: on llvmpipe under the sanitizers it can be below 1.
        EXPECT_EQ(tests[id].first, 2) << "every scene ran its duration";
        EXPECT_GE(tests[id].second, 0);
    }
}

} // namespace

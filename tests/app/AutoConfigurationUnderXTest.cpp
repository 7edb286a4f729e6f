// The running client measuring the GPU: with the test setting the hardware probe starts at
// start-up, the frame steps run the five benchmark scenes on llvmpipe one pass per frame, and
// the run ends with the frame caps and the swap interval given back; with the device's next frame
// notice the recommendations reach the saved settings. The inventory icons the last run saved come
// back at start-up and are saved again at exit.
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsTestSupport.h"
#include "storage/FileSystemSqlStore.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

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

const std::string kAutoConfigurationClient = hvn::test::BinaryDir() + "/src/app/kiln";
const std::string kAutoConfigurationStandin = hvn::test::SourceDir() + "/tools/launcher_standin.py";
const std::string kIconTool = hvn::test::SourceDir() + "/tools/icon_preload_list.py";
const std::string kAutoConfigurationVideoLeakSuppressions =
    "LSAN_OPTIONS=suppressions=" + hvn::test::SourceDir() + "/tests/app/sdl-video.supp";

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Run by CTest under a private X server; elsewhere skipped. Frames are drawn once the login
// screen is in, so the client runs against the archive stand-in serving the login tree.
TEST(AutoConfigurationUnderX, TheFiveScenesRunAndTheRunFinishes)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-autoconfig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // The home goes with the test, whichever check ends it.
    struct RemoveHome {
        std::filesystem::path path;
        ~RemoveHome()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removeHome {home};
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
        // Frame caps other than the ones a finished run recommends.
        hvn::SettingsStore config;
        config.Open(hvn::GameById(0).displayName, 1, "Config");
        config.WaitLoaded();
        ASSERT_TRUE(config.SetInt("MaxForegroundFps", 120));
        ASSERT_TRUE(config.SetInt("MaxBackgroundFps", 30));
        config.Close();
    }
    // The icon list of an earlier run, in the object cache the client opens. Its count claims more
    // keys than it holds (a write cut short), so only the client's own save corrects it.
    std::string iconCache;
    {
        std::shared_ptr<hvn::FileSystemSqlStore> store = hvn::FileSystemSqlStore::Acquire(
            "ObjCache", hvn::FileSystemSqlStore::kCacheFolder, hvn::GameById(0).displayName, false);
        bool settled = false;
        store->QueueRead(
            "settle", [&](const std::string&, const std::string&) { settled = true; },
            [&](const std::string&, int, const std::string&) { settled = true; });
        ASSERT_TRUE(hvn::test::PumpUntil([] { hvn::FileSystemSqlStore::PumpAll(); }, [&] { return settled; }));
        iconCache = store->FilePath();
    }
    const char* savedIcons[] = {"00000000f8b00123", "0000000000000007", "0000001fffe1ffff"};
    {
        std::string command = "python3 " + kIconTool + " write '" + iconCache + "' --count 5";
        for (const char* key : savedIcons)
            command += std::string(" ") + key;
        ASSERT_EQ(hvn::test::RunCommand(command + " 2>&1"), "");
    }
    const std::string errors = (home / "client-stderr.txt").string();
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_LOGIN_TREE) + "/defs"}));
    const std::string port = std::to_string(server.Port());
    // The close after 400 s only ends a run that never finishes (a sanitizer build on two busy
    // cores takes minutes); a finished run closes itself.
    std::ostringstream command;
    command << "timeout 480 /usr/bin/python3 " << kAutoConfigurationStandin << " --kiln " << kAutoConfigurationClient << " --log "
            << (home / "launcher.log").string() << " --timeout 450 --confirm-close"
            << " --env SDL_VIDEODRIVER=x11 --env SDL_VIDEO_X11_FORCE_EGL=1 --env SDL_AUDIODRIVER=dummy"
            << " --env " << kAutoConfigurationVideoLeakSuppressions << " --env KILN_TEST_AUTO_CONFIGURE=1"
            << " --env KILN_TEST_CLOSE_AFTER_MS=400000"
            << " -- 27 1 35 http://127.0.0.1:9 37 127.0.0.1 41 " << port << " 42 " << port << " > /dev/null 2> "
            << errors;
    const int status = std::system(command.str().c_str());
    server.Stop();
    // The home and the client's error output go with the test: a client that did not end
    // cleanly leaves its output (a sanitizer's or the driver's stack) in the failure message.
    const bool cleanExit = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(cleanExit) << command.str() << "\nclient error output:\n"
                           << (cleanExit ? std::string() : ReadWholeFile(errors))
                           << "launcher log:\n"
                           << (cleanExit ? std::string() : ReadWholeFile((home / "launcher.log").string()));

    // The launcher stand-in ends well whatever the client did; its log has the client's own end.
    EXPECT_NE(ReadWholeFile((home / "launcher.log").string()).find("{\"code\": 0, \"event\": \"exit\"}"),
              std::string::npos)
        << "the client did not exit 0:\n"
        << ReadWholeFile(errors);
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

    // The next frame notice applied the recommendations; the settings were saved at exit. A client
    // that is not the first instance of its user keeps its settings in a numbered copy, so the
    // file the exit wrote (the one with the record version) is looked for.
    {
        std::string saved;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("Settings", 0) != 0 || entry.path().extension() != ".qcache")
                continue;
            const std::string rows = hvn::test::SqliteQuery(
                entry.path().string(), "SELECT KEY, DATA FROM Config WHERE KEY IN ('Version', 'MaxForegroundFps', "
                                       "'MaxBackgroundFps', 'AutoSetup') ORDER BY KEY;");
            if (rows.find("Version|") != std::string::npos)
                saved = rows;
        }
        EXPECT_EQ(settings[0], 120) << "the run ends on the stored caps";
        EXPECT_EQ(settings[1], 30);
        EXPECT_EQ(saved, "AutoSetup|0\nMaxBackgroundFps|15\nMaxForegroundFps|70\nVersion|8");
    }
    // The served models archive gives the warm-up its icon component, so each restored key's
    // item is looked up: none of the three items is in the served item definitions, so every key
    // is dropped and the record the client saves at exit holds no key, with its count corrected.
    const std::string expectedIcons = "header 3 4 0\n";
    EXPECT_EQ(hvn::test::RunCommand("python3 " + kIconTool + " decode '" + iconCache + "' 2>&1"), expectedIcons);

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

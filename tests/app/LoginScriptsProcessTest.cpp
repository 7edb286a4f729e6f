// The whole client, started by the launcher stand-in against the archive stand-in serving the
// scripted login tree and the lobby stand-in: the login screen's own script runs from the script
// archive. Opening the screen runs the button's load hook once, which logs in to the lobby with
// the user name of its arguments after checking the component id it was given.

#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kClient = std::string(KILN_BINARY_DIR) + "/src/app/kiln";
const std::string kStandin = std::string(KILN_SOURCE_DIR) + "/tools/launcher_standin.py";
const std::string kVideoLeakSuppressions =
    "LSAN_OPTIONS=suppressions=" + std::string(KILN_SOURCE_DIR) + "/tests/app/sdl-video.supp";

std::vector<std::string> Lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LoginScriptsProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-login-scripts-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        std::ifstream keyFile(std::string(KILN_LOGIN_SCRIPTS_TREE) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        hvn::SettingsStore init;
        init.Open(hvn::GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.c_str(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.c_str(), modulus.size()));
        init.Close();
    }
    void TearDown() override
    {
        lobby.Stop();
        archives.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    std::filesystem::path home;
    kiln_test::StandIn archives;
    kiln_test::StandIn lobby;
};

} // namespace

TEST_F(LoginScriptsProcess, TheLoadHookOfTheLoginScreenLogsInOnceWithItsArguments)
{
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_LOGIN_SCRIPTS_TREE) + "/defs" }));
    const std::filesystem::path record = home / "lobby.txt";
    // The lobby checks the password and answers the block with reply code 5.
    std::ofstream(home / "lobby.json")
        << R"({"login": {"status": 0, "session": 99, "password": "hunter2", "reply": "05"}, "steps": []})";
    ASSERT_TRUE(lobby.Start("game_server.py",
                            { "--script", (home / "lobby.json").string(), "--record", record.string() }));
    const std::string archivePort = std::to_string(archives.Port());
    const std::string lobbyPort = std::to_string(lobby.Port());
    const std::filesystem::path errors = home / "stderr.txt";
    std::ostringstream command;
    // The close after 60 s leaves the start-up and the login time to end.
    command << "timeout 150 /usr/bin/python3 " << kStandin << " --kiln " << kClient << " --log "
            << (home / "launcher.log").string() << " --timeout 120 --confirm-close"
            << " --env SDL_VIDEODRIVER=offscreen --env SDL_AUDIODRIVER=dummy --env " << kVideoLeakSuppressions
            << " --env KILN_TEST_CLOSE_AFTER_MS=60000"
            << " -- 27 1 35 http://127.0.0.1:9 37 127.0.0.1 41 " << archivePort << " 42 " << archivePort
            << " 2 1 3 127.0.0.1 45 " << lobbyPort << " 46 " << lobbyPort << " 47 " << lobbyPort << " 48 "
            << lobbyPort << " > /dev/null 2> " << errors.string();
    const int status = std::system(command.str().c_str());
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << command.str();
    lobby.Stop();

    // One login, with the user name the load hook was given and the password of its script.
    const std::vector<std::string> logins = Lines(record);
    EXPECT_EQ(std::count(logins.begin(), logins.end(), "user alice"), 1) << ::testing::PrintToString(logins);
    EXPECT_EQ(std::count(logins.begin(), logins.end(), "password ok"), 1) << ::testing::PrintToString(logins);
    EXPECT_EQ(std::count(logins.begin(), logins.end(), "user wrong-component"), 0);

    // The script ran to its end: nothing was reported about it.
    std::string text;
    for (const std::string& line : Lines(errors))
        text += line + "\n";
    EXPECT_EQ(text.find("client script failed"), std::string::npos) << text;
}

// The whole client under X, started by the launcher stand-in against the archive stand-in serving
// the scripted login tree and the lobby stand-in: the login screen's own scripts run from the
// script archive. Opening the screen runs the button's load hook once, which logs in to the lobby
// with the user name of its arguments after checking the component id it was given; the root's
// per-tick hook waits for the lobby's reply, reports it once and stops the client. (The per-tick
// hooks need a window the interfaces are laid out in: the offscreen driver gives none.)

#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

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

const std::string kLoginScriptsClient = hvn::test::BinaryDir() + "/src/app/kiln";
const std::string kLoginScriptsStandin = hvn::test::SourceDir() + "/tools/launcher_standin.py";
const std::string kLoginScriptsVideoLeakSuppressions =
    "LSAN_OPTIONS=suppressions=" + hvn::test::SourceDir() + "/tests/app/sdl-video.supp";
// The per-tick script's report: "S", its script id, the reporting opcode.
const std::string kTickReport = "S 41 128";

std::vector<std::string> Lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LoginScriptsUnderX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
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

TEST_F(LoginScriptsUnderX, TheLoadHookLogsInAndTheTickHookReadsTheLobbysReply)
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
    // Nothing but the tick hook stops the client: a run that never gets there is killed by the
    // launcher stand-in after 120 s, which logs no exit code then.
    command << "timeout 150 /usr/bin/python3 " << kLoginScriptsStandin << " --kiln " << kLoginScriptsClient << " --log "
            << (home / "launcher.log").string() << " --timeout 120 --confirm-close"
            << " --env SDL_VIDEODRIVER=x11 --env SDL_VIDEO_X11_FORCE_EGL=1 --env SDL_AUDIODRIVER=dummy --env " << kLoginScriptsVideoLeakSuppressions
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

    // The tick hook saw reply 5 once: it set the codes back to idle before it reported. Nothing
    // else was reported about the scripts.
    int reports = 0;
    int scriptReports = 0;
    std::string text;
    for (const std::string& line : Lines(errors)) {
        text += line + "\n";
        reports += line.find(kTickReport) != std::string::npos ? 1 : 0;
        scriptReports += line.find("client script failed") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reports, 1) << text;
    EXPECT_EQ(scriptReports, 1) << text;

    // The tick hook stopped the client, which ended by itself.
    bool cleanExit = false;
    for (const std::string& line : Lines(home / "launcher.log"))
        cleanExit = cleanExit || (line.find("\"event\": \"exit\"") != std::string::npos &&
                                  line.find("\"code\": 0") != std::string::npos);
    EXPECT_TRUE(cleanExit);
}

// The whole client under X, started in the two ways it is started: by the launcher stand-in with
// the archive stand-in's address on its command line, and as ./scripts/run.sh starts it, from a
// launch URL whose configuration page the stand-ins of tools/standins.py serve (the local
// environment, the archives over TCP and over HTTP, the lobby, single-sign-on tokens). Either way
// it reaches the login screen, and the back buffer of a frame drawn with the root interface
// matches the builder's reference image. A second start with the same home folder draws the same
// screen from its disk cache, asking the archive server for nothing but the master index.

#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "support/ReferenceImage.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kLoginScreenClient = hvn::test::BinaryDir() + "/src/app/kiln";
const std::string kLoginScreenStandin = hvn::test::SourceDir() + "/tools/launcher_standin.py";
const std::string kLoginScreenVideoLeakSuppressions =
    "LSAN_OPTIONS=suppressions=" + hvn::test::SourceDir() + "/tests/app/sdl-video.supp";
// The master index's archive and group in the stand-in's log.
const std::string kMasterIndex = "255 255";

class LoginScreenUnderX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        home = std::filesystem::temp_directory_path() / ("kiln-login-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        GiveTreeKey();
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // The tree's master index key, as a deployment gives it: in the "init" settings.
    void GiveTreeKey()
    {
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


    // One client run, capturing the 120th frame drawn with the root interface (by then the
    // emblem sprite, asked for at the first, has long arrived), after which the client closes
    // itself (a start that never gets there is closed after 90 s); answers the archive
    // stand-in's log lines. The window is the default 1280x720 unless the launcher's hello
    // answer names a size (`launcherOptions`).
    std::vector<std::string> RunClient(const std::filesystem::path& capture, const std::string& launcherOptions = "")
    {
        const std::string log = (home / "archive.log").string();
        std::filesystem::remove(log);
        kiln_test::StandIn server;
        EXPECT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_LOGIN_TREE) + "/defs", "--log", log}));
        const std::string port = std::to_string(server.Port());
        std::ostringstream command;
        command << "timeout 150 /usr/bin/python3 " << kLoginScreenStandin << " --kiln " << kLoginScreenClient << " --log "
                << (home / "launcher.log").string() << " --timeout 120 --confirm-close" << launcherOptions
                << " --env SDL_VIDEODRIVER=x11 --env SDL_VIDEO_X11_FORCE_EGL=1 --env SDL_AUDIODRIVER=dummy"
                << " --env " << kLoginScreenVideoLeakSuppressions << " --env KILN_TEST_CAPTURE_FRAME=120"
                << " --env KILN_TEST_CAPTURE_PATH=" << capture.string() << " --env KILN_TEST_CLOSE_AFTER_MS=90000"
                << " -- 27 1 35 http://127.0.0.1:9 37 127.0.0.1 41 " << port << " 42 " << port << " > /dev/null";
        const int status = std::system(command.str().c_str());
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << command.str();
        server.Stop();
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // One client run as ./scripts/run.sh makes it: the stand-ins of tools/standins.py over the
    // login tree, the client started with their launch URL and the launcher's single-sign-on
    // tokens. The client closes once it has captured the login screen and reached the lobby. Answers the archive stand-in's log lines; the
    // client's standard error is left in `errors`.
    std::vector<std::string> RunAsRunScript(const std::filesystem::path& capture, const std::filesystem::path& errors)
    {
        const std::filesystem::path logs = home / "standins";
        std::filesystem::remove_all(logs);
        kiln_test::StandIn standins;
        EXPECT_TRUE(standins.Start("standins.py", {"--tree", KILN_LOGIN_TREE, "--log-dir", logs.string(),
                                                   "--lifetime", "300"},
                                   30000));
        // The lobby login follows the login screen at once; the account service answers the token
        // check and the play session 8 s late each (within the client's 10 s time-out), so that
        // the login screen is drawn long enough to be captured first.
        for (const char* endpoint : {"check_token", "play"}) {
            const std::string delay = "/usr/bin/python3 -c \"import urllib.request; urllib.request.urlopen("
                                      "'http://127.0.0.1:" + std::to_string(standins.Port()) + "/_control/account/" +
                                      endpoint + "?delay=8').read()\"";
            EXPECT_EQ(std::system(delay.c_str()), 0) << delay;
        }
        std::ostringstream command;
        command << "env SDL_VIDEODRIVER=x11 SDL_VIDEO_X11_FORCE_EGL=1 SDL_AUDIODRIVER=dummy " << kLoginScreenVideoLeakSuppressions
                << " HV_ACCESS_TOKEN=standin-access-1 HV_REFRESH_TOKEN=standin-refresh-1"
                << " KILN_WEB_ALLOW_LOOPBACK_HTTP=1 KILN_TEST_CAPTURE_FRAME=30 KILN_TEST_CLOSE_IN_LOBBY=1"
                << " KILN_TEST_CAPTURE_PATH=" << capture.string() << " KILN_TEST_CLOSE_AFTER_MS=150000"
                << " timeout 200 " << kLoginScreenClient << " vl-launch://127.0.0.1:" << standins.Port()
                << "/l=0/client_config.ws > /dev/null 2> " << errors.string();
        const int status = std::system(command.str().c_str());
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << command.str();
        standins.Stop();
        std::vector<std::string> lines;
        std::ifstream in(logs / "archive.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path home;
};

// The requests of a run's log: "archive group" of every request event.
std::vector<std::string> LoginScreenRequests(const std::vector<std::string>& lines)
{
    std::vector<std::string> requests;
    for (const std::string& line : lines) {
        if (line.find("\"event\": \"request\"") == std::string::npos)
            continue;
        const size_t archive = line.find("\"archive\": ");
        const size_t group = line.find("\"group\": ");
        if (archive == std::string::npos || group == std::string::npos)
            continue;
        requests.push_back(std::to_string(std::atoi(line.c_str() + archive + 11)) + " " +
                           std::to_string(std::atoi(line.c_str() + group + 9)));
    }
    return requests;
}

// How many messages of the type the launcher stand-in received in the last run.
size_t LauncherMessagesOfType(const std::filesystem::path& log, int type)
{
    const std::string kind = "\"type\": " + std::to_string(type) + "}";
    size_t count = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        count += line.find("\"event\": \"message\"") != std::string::npos && line.find(kind) != std::string::npos;
    return count;
}

std::string LoginScreenReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The master index over HTTP, from the web stand-in's log.
size_t HttpMasterIndexRequests(const std::filesystem::path& log)
{
    std::ifstream in(log);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find("/ms?m=0&a=255&k=921&g=255") != std::string::npos;
    return count;
}

TEST_F(LoginScreenUnderX, TheLoginScreenMatchesItsReferenceAndTheSecondStartUsesTheCache)
{
    hvn::test::RgbaImage expected;
    ASSERT_TRUE(hvn::test::ReadPng(std::string(KILN_LOGIN_TREE) + "/login-1280x720.png", expected));

    enum class Launch { LauncherCommandLine, RunScriptPage };
    for (Launch launch : {Launch::LauncherCommandLine, Launch::RunScriptPage}) {
        const bool page = launch == Launch::RunScriptPage;
        SCOPED_TRACE(page ? "configuration page as run.sh serves it" : "launcher command line");
        // Each launch starts with an empty archive cache (the settings with the tree's key stay).
        std::error_code ec;
        std::vector<std::filesystem::path> cacheFiles;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Halvern", ec)) {
            if (entry.is_regular_file() && entry.path().filename().string().find("quill-") != std::string::npos)
                cacheFiles.push_back(entry.path());
        }
        for (const auto& file : cacheFiles)
            std::filesystem::remove(file, ec);
        std::vector<std::string> requests[2];
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first start" : "cached start");
            const std::filesystem::path capture = home / ("capture-" + std::to_string(int(launch)) + "-" +
                                                          std::to_string(run) + ".png");
            const std::filesystem::path errors = home / "client-errors.txt";
            const std::vector<std::string> log = page ? RunAsRunScript(capture, errors) : RunClient(capture);
            requests[run] = LoginScreenRequests(log);
            if (page) {
                const std::string said = LoginScreenReadText(errors);
                EXPECT_NE(said.find("kiln: definitions: registry state 4"), std::string::npos) << said;
                EXPECT_NE(said.find("kiln: login: reached the lobby"), std::string::npos) << said;
                EXPECT_EQ(said.find("no master index over HTTP"), std::string::npos) << said;
                EXPECT_GE(HttpMasterIndexRequests(home / "standins" / "web.log"), 1u);
            } else {
                // The root interface loaded, the window was shown and the launcher told so once.
                EXPECT_EQ(LauncherMessagesOfType(home / "launcher.log", 3), 1u);
            }
            hvn::test::RgbaImage actual;
            ASSERT_TRUE(hvn::test::ReadPng(capture, actual)) << "no capture at " << capture;
            EXPECT_TRUE(hvn::test::ImagesMatch(expected, actual, 2));
        }
        // The first start asked for groups, not only for the master index.
        EXPECT_TRUE(std::any_of(requests[0].begin(), requests[0].end(),
                                [](const std::string& r) { return r.rfind("255 ", 0) != 0; }))
            << ::testing::PrintToString(requests[0]);
        EXPECT_EQ(requests[1], std::vector<std::string> {kMasterIndex}) << "group requests on a cached start";
    }
}

// One run in a window that the launcher's hello answer sizes, with the "InterfaceScale" option
// set before it, against the builder's reference of that window.
void ExpectLoginScreenInWindow(const std::filesystem::path& home, int width, int height, int interfaceScale,
                               const std::function<std::vector<std::string>(const std::filesystem::path&,
                                                                            const std::string&)>& run)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    hvn::test::RgbaImage expected;
    ASSERT_TRUE(hvn::test::ReadPng(std::string(KILN_LOGIN_TREE) + "/login-" + size + ".png", expected));
    hvn::SettingsStore config;
    config.Open(hvn::GameById(0).displayName, 1, "Config");
    config.WaitLoaded();
    ASSERT_TRUE(config.SetInt("InterfaceScale", interfaceScale));
    config.Close();
    const std::filesystem::path capture = home / ("login-" + size + ".png");
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    (void)run(capture, " --geometry 0 0 " + w + " " + h + " " + w + " " + h);
    hvn::test::RgbaImage actual;
    ASSERT_TRUE(hvn::test::ReadPng(capture, actual)) << "no capture at " << capture;
    EXPECT_EQ(actual.width, width);
    EXPECT_EQ(actual.height, height);
    EXPECT_TRUE(hvn::test::ImagesMatch(expected, actual, 2));
}

// At 800x600 the canvas is the window.
TEST_F(LoginScreenUnderX, AnEightHundredBySixHundredWindowFromTheLauncherShowsTheScreenUnscaled)
{
    ExpectLoginScreenInWindow(home, 800, 600, 100, [this](const auto& capture, const auto& options) {
        return RunClient(capture, options);
    });
}

// At 640x480 with an interface scale below 125 % (any scaling factor up to 1.25 asks for less
// than the smallest canvas) the canvas stays 800x600: it is drawn offscreen at render scale 1.25
// and composited flipped and scaled down onto the window.
TEST_F(LoginScreenUnderX, ASixHundredFortyByFourHundredEightyWindowShowsTheSmallestCanvasScaledDown)
{
    ExpectLoginScreenInWindow(home, 640, 480, 90, [this](const auto& capture, const auto& options) {
        return RunClient(capture, options);
    });
}

} // namespace

// The application's own connections and login machines against the stand-in servers: a start
// builds them from the client parameters, the tick pumps them, and a lobby login started the way
// the login screen starts it takes the application to the lobby.

#include "app/ClientIdentity.h"
#include "app/AppWindow.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "console/SystemInfo.h"
#include "gl/DeviceCapabilities.h"
#include "renderer/Renderer.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "settings/ClientSettingsBlock.h"
#include "settings/ClientUid.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "support/LoginReplies.h"
#include "support/ScopedEnv.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace hvn;

namespace {


class KilnAppLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-applogin-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        // The archive tree is signed with a key of this build tree, given as a deployment would.
        std::ifstream keyFile(std::string(KILN_APP_STORE_TREES) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.data(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.data(), modulus.size()));
        init.Close();
    }
    void TearDown() override
    {
        game.Stop();
        archives.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // Starts the application with its archive endpoint on the archive stand-in and its lobby
    // and game endpoints on the lobby/game stand-in; a window, when one opens, of the given size
    // (0 x 0: none asked for).
    void StartApp(KilnApp& app, const std::vector<std::string>& extra = {}, int32_t width = 0, int32_t height = 0)
    {
        std::string archivePort = std::to_string(archives.Port());
        std::string serverPort = std::to_string(game.Port());
        StartOptions options;
        options.width = width;
        options.height = height;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1", "41",
                                  archivePort.c_str(), "42", archivePort.c_str(), "2", "1", "3", "127.0.0.1", "45",
                                  serverPort.c_str(), "46", serverPort.c_str(), "47", serverPort.c_str(), "48",
                                  serverPort.c_str() })
            options.arguments.emplace_back(word);
        for (const std::string& word : extra)
            options.arguments.emplace_back(word.c_str());
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
    }

    // Starts the application with the launcher's access and refresh tokens in its environment and
    // its account service at `accountUrl` (plain http on loopback allowed), then takes the tokens
    // and the allowance away again, as a launcher hands them to one process only.
    void StartWithLauncherTokens(KilnApp& app, const std::string& accountUrl)
    {
        setenv("HV_ACCESS_TOKEN", "launcher-access", 1);
        setenv("HV_REFRESH_TOKEN", "launcher-refresh", 1);
        setenv("KILN_WEB_ALLOW_LOOPBACK_HTTP", "1", 1);
        StartApp(app, { "53", accountUrl });
        unsetenv("HV_ACCESS_TOKEN");
        unsetenv("HV_REFRESH_TOKEN");
        unsetenv("KILN_WEB_ALLOW_LOOPBACK_HTTP");
    }

    // Starts the application and logs "alice" in to the lobby from the login screen.
    void StartInTheLobby(KilnApp& app)
    {
        StartApp(app);
        app.SetMode(AppMode::LoginScreen);
        LoginManager* login = app.GetLogin();
        ASSERT_NE(login, nullptr);
        login->BeginLogin(LoginManager::LobbyLogin, app.GetConnections()->Lobby(), "alice", "hunter2", "", false, false);
        ASSERT_TRUE(TickUntil(app, [&] { return app.Mode() == AppMode::Lobby; }, 20000))
            << "login state " << login->State() << ", result " << login->LobbyResult();
    }

    // Logs "alice" in to the lobby from the login screen, waits for the login to end and answers
    // the body line the stand-in wrote to `record` ("body ...", a space added at its end so
    // that every field can be found as " name=value "); empty when none came.
    std::string LobbyBodyOfALogin(KilnApp& app, const std::string& record)
    {
        app.SetMode(AppMode::LoginScreen);
        LoginManager* login = app.GetLogin();
        EXPECT_NE(login, nullptr);
        if (login == nullptr)
            return {};
        login->BeginLogin(LoginManager::LobbyLogin, app.GetConnections()->Lobby(), "alice", "hunter2", "", false,
                          false);
        EXPECT_TRUE(TickUntil(app, [&] { return login->State() == 0; }, 20000)) << "login state " << login->State();
        std::string lines;
        for (int i = 0; i < 500 && lines.find("body ") == std::string::npos; ++i) {
            std::ifstream in(record);
            lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const size_t at = lines.find("body ");
        EXPECT_NE(at, std::string::npos) << lines;
        if (at == std::string::npos)
            return {};
        return lines.substr(at, lines.find('\n', at) - at) + " ";
    }

    template <typename Pred>
    bool TickUntil(KilnApp& app, Pred pred, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred())
                return true;
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }

    std::filesystem::path home;
    kiln_test::StandIn archives;
    kiln_test::StandIn game;
};

} // namespace

TEST_F(KilnAppLoginTest, StartBuildsTheEndpointsFromTheClientParameters)
{
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/base" }));
    std::ofstream(home / "script.json") << "{\"steps\": []}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string() }));
    KilnApp app;
    StartApp(app);
    ASSERT_NE(app.GetWorldEndpoints(), nullptr);
    const WorldEndpoint* gameEndpoint = app.GetWorldEndpoints()->Game().Get();
    const WorldEndpoint* lobbyEndpoint = app.GetWorldEndpoints()->Lobby().Get();
    ASSERT_NE(gameEndpoint, nullptr);
    ASSERT_NE(lobbyEndpoint, nullptr);
    EXPECT_STREQ(gameEndpoint->Host().CStr(), "127.0.0.1") << "the host of parameter 35";
    EXPECT_EQ(gameEndpoint->WorldId(), 1);
    EXPECT_EQ(gameEndpoint->Port(), game.Port());
    EXPECT_STREQ(lobbyEndpoint->Host().CStr(), "127.0.0.1");
    EXPECT_EQ(lobbyEndpoint->Port(), game.Port());
    ASSERT_NE(app.GetConnections(), nullptr);
    ASSERT_NE(app.GetLogin(), nullptr);
    app.Shutdown();
    EXPECT_EQ(app.GetConnections(), nullptr);
    EXPECT_EQ(app.GetLogin(), nullptr);
    EXPECT_EQ(app.GetWorldEndpoints(), nullptr);
}

TEST_F(KilnAppLoginTest, LobbyLoginThroughTheTickReachesTheLobby)
{
    // A tree in which every listed archive has an index: the login block waits for all of them.
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed" }));
    std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"login\": {\"status\": 0, \"session\": 99, \"password\": \"hunter2\", "
                                           "\"body\": true, \"reply\": \""
                                        << kiln_test::LobbySuccessReply() << "\"}, \"steps\": []}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));
    KilnApp app;
    // The machine as the process entry describes it.
    SystemInfo machine;
    machine.Fill();
    machine.CountProcessors();
    app.SetSystemInfo(&machine);
    StartApp(app);
    app.SetMode(AppMode::LoginScreen);
    LoginManager* login = app.GetLogin();
    ASSERT_NE(login, nullptr);
    login->BeginLogin(LoginManager::LobbyLogin, app.GetConnections()->Lobby(), "alice", "hunter2", "", false, false);
    EXPECT_TRUE(TickUntil(app, [&] { return app.Mode() == AppMode::Lobby; }, 20000))
        << "login state " << login->State() << ", result " << login->LobbyResult();
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    EXPECT_TRUE(app.GetConnections()->Lobby()->IsConnected());
    // The assigned world of the reply became the game endpoint.
    EXPECT_EQ(app.GetWorldEndpoints()->Game()->WorldId(), 12);

    std::string lines;
    for (int i = 0; i < 200 && lines.find("password") == std::string::npos; ++i) {
        std::ifstream in(record);
        lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(lines.find("user alice"), std::string::npos) << lines;
    EXPECT_NE(lines.find("password ok"), std::string::npos) << lines;

    // What the block says of the client, as the stand-in decodes it: the window as it is (no
    // native window here: display mode 2), the stored identifier (a fresh profile's
    // placeholder), the settings block of the current settings and the machine's figures.
    size_t at = lines.find("body ");
    ASSERT_NE(at, std::string::npos) << lines;
    std::string body = lines.substr(at, lines.find('\n', at) - at) + " ";
    ASSERT_NE(app.GetGraphicsSettings(), nullptr);
    std::string settings;
    for (uint8_t byte : MakeClientSettingsBlock(*app.GetGraphicsSettings())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        settings += hex;
    }
    const std::string expected[] = {
        "display=2",
        "window=" + std::to_string(app.GetWindowSettings().width) + "x" + std::to_string(app.GetWindowSettings().height),
        "install=" + std::string(48, 'F'),
        "settings=58:" + settings,
        "memory=" + std::to_string(machine.memorySize),
        "vendor=" + std::string(machine.vendorName.CStr()),
        "processors=" + std::to_string(machine.physicalProcessors) + "/" + std::to_string(machine.logicalProcessors),
        "signature=" + std::to_string(machine.signature),
    };
    for (const std::string& field : expected)
        EXPECT_NE(body.find(" " + field + " "), std::string::npos) << field << " in " << body;
    EXPECT_GT(machine.memorySize, 0u);
    EXPECT_EQ(machine.logicalProcessors, uint32_t(::sysconf(_SC_NPROCESSORS_ONLN)));
    app.Shutdown();
}

// With a real render device the lobby block says what the client really runs on, as the
// stand-in decodes it: the GL renderer and version strings of the device, and the window as SDL
// reports it. Headless (SDL's offscreen driver over EGL) the device may draw into a pbuffer
// without a native window: then the display mode is 2 and the size the one the start asked for. Under
// X (ctest LoginBlockWindowUnderXvfb) the client has a native window, and the block carries its
// size and display mode.
TEST_F(KilnAppLoginTest, WithADeviceTheLobbyBlockCarriesTheWindowAndTheDevicesGlStrings)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool underX = std::getenv("DISPLAY") != nullptr && driver != nullptr && std::strcmp(driver, "x11") == 0;
    const kiln_test::ScopedEnv video("SDL_VIDEODRIVER", underX ? "x11" : "offscreen");
    const kiln_test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed" }));
    const std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"login\": {\"status\": 0, \"session\": 99, \"password\": \"hunter2\", "
                                           "\"body\": true, \"reply\": \"03\"}, \"steps\": []}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));
    KilnApp app;
    SystemInfo machine;
    machine.Fill();
    machine.CountProcessors();
    app.SetSystemInfo(&machine);
    StartApp(app, {}, 640, 480);
    ASSERT_NE(app.SubsystemObjects().renderer, nullptr);
    const DeviceCapabilities& device = app.SubsystemObjects().renderer->Capabilities();
    ASSERT_GT(device.rendererText.Length(), 0u);
    ASSERT_GT(device.versionText.Length(), 0u);
    SDL_Window* window = nullptr;
    if (app.GetWindow() != nullptr && app.GetWindow()->HasNativeWindow())
        window = app.GetWindow()->Window();
    if (underX) {
        ASSERT_NE(window, nullptr) << "no native window under X";
    }

    const std::string body = LobbyBodyOfALogin(app, record);
    ASSERT_FALSE(body.empty());

    int width = app.GetWindowSettings().width;
    int height = app.GetWindowSettings().height;
    int display = 2;
    if (window != nullptr) {
        SDL_GetWindowSize(window, &width, &height);
        const uint32_t flags = SDL_GetWindowFlags(window);
        display = (flags & SDL_WINDOW_FULLSCREEN) != 0 ? 3 : (flags & SDL_WINDOW_RESIZABLE) != 0 ? 2 : 1;
    }
    if (window == nullptr) {
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
    }
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    const std::string expected[] = {
        "display=" + std::to_string(display),
        "window=" + std::to_string(width) + "x" + std::to_string(height),
        "renderer=" + std::string(device.rendererText.CStr()),
        "version=" + std::string(device.versionText.CStr()),
        "processors=" + std::to_string(machine.physicalProcessors) + "/" + std::to_string(machine.logicalProcessors),
        "memory=" + std::to_string(machine.memorySize),
    };
    for (const std::string& field : expected)
        EXPECT_NE(body.find(" " + field + " "), std::string::npos) << field << " in " << body;
    app.Shutdown();
}

// The install id is made once and kept: a fresh profile stores the placeholder at its first
// start; an identifier the server then assigns is stored, and the next start's login carries it,
// as the stand-in decodes the body.
TEST_F(KilnAppLoginTest, TheIdentifierAssignedInOneRunIsTheOneTheNextRunsLoginCarries)
{
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed" }));
    std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"login\": {\"status\": 0, \"session\": 99, \"password\": \"hunter2\", "
                                           "\"body\": true, \"reply\": \"03\"}, \"steps\": []}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));
    ClientUid assigned;
    for (size_t i = 0; i < assigned.size(); ++i)
        assigned[i] = uint8_t(0x3C + 7 * i);
    std::string assignedHex;
    for (uint8_t byte : assigned) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        assignedHex += hex;
    }
    {
        KilnApp first;
        StartApp(first);
        ClientIdentity* identity = first.SubsystemObjects().clientIdentity.get();
        SettingsStore* player = first.SubsystemObjects().playerSettings.get();
        ASSERT_NE(identity, nullptr);
        ASSERT_NE(player, nullptr);
        player->WaitLoaded();
        EXPECT_EQ(identity->uid, PlayerSettings::PlaceholderUid());
        // What the session's identifier message does with a value that passed its check.
        PlayerSettings::StoreUid(identity->uid, assigned, *player);
        first.Shutdown();
    }

    KilnApp second;
    StartApp(second);
    ClientIdentity* identity = second.SubsystemObjects().clientIdentity.get();
    ASSERT_NE(identity, nullptr);
    ASSERT_TRUE(TickUntil(second, [&] { return identity->uid == assigned; }, 20000));
    const std::string body = LobbyBodyOfALogin(second, record);
    EXPECT_NE(body.find(" install=" + assignedHex + " "), std::string::npos) << body;
    second.Shutdown();
}

// The identifier the lobby assigns (message 127, its CRC-32 written by python's zlib) is kept,
// one whose check does not match is dropped, and the next run's login block carries the kept one.
TEST_F(KilnAppLoginTest, AnIdentifierTheLobbyAssignsSurvivesARestartIntoTheNextLoginBlock)
{
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed" }));
    ClientUid assigned;
    ClientUid damaged;
    std::string assignedList;
    std::string damagedList;
    std::string assignedHex;
    for (size_t i = 0; i < assigned.size(); ++i) {
        assigned[i] = uint8_t(0xA7 ^ (37 * i + 11));
        damaged[i] = uint8_t(i + 1);
        assignedList += (i != 0 ? "," : "") + std::to_string(assigned[i]);
        damagedList += (i != 0 ? "," : "") + std::to_string(damaged[i]);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", assigned[i]);
        assignedHex += hex;
    }
    const std::string record = (home / "record.txt").string();
    // The probe after the damaged identifier tells when the client has read past it.
    std::ofstream(home / "script.json") << R"({"login": {"status": 0, "session": 99, "password": "hunter2", )"
                                        << R"("body": true, "reply": ")" << kiln_test::LobbySuccessReply()
                                        << R"("}, "steps": [{"message": "client_uid", "args": [[)" << assignedList
                                        << R"(]]}, {"message": "client_uid", "args": [[)" << damagedList
                                        << R"(], 0]}, {"message": "probe", "args": [1, 2]}]})";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));
    auto recorded = [&] {
        std::ifstream in(record);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    auto logIn = [&](KilnApp& app) {
        app.SetMode(AppMode::LoginScreen);
        LoginManager* login = app.GetLogin();
        ASSERT_NE(login, nullptr);
        login->BeginLogin(LoginManager::LobbyLogin, app.GetConnections()->Lobby(), "alice", "hunter2", "", false,
                          false);
        ASSERT_TRUE(TickUntil(app, [&] { return app.Mode() == AppMode::Lobby; }, 20000))
            << "login state " << login->State() << ", result " << login->LobbyResult();
    };
    {
        KilnApp first;
        StartApp(first);
        ClientIdentity* identity = first.SubsystemObjects().clientIdentity.get();
        ASSERT_NE(identity, nullptr);
        ASSERT_NO_FATAL_FAILURE(logIn(first));
        ASSERT_TRUE(TickUntil(first, [&] { return count(recorded(), "\n24 0000000100000002") == 1; }, 20000))
            << recorded();
        EXPECT_EQ(identity->uid, assigned);
        first.Shutdown();
    }

    KilnApp second;
    StartApp(second);
    ClientIdentity* identity = second.SubsystemObjects().clientIdentity.get();
    ASSERT_NE(identity, nullptr);
    ASSERT_TRUE(TickUntil(second, [&] { return identity->uid == assigned; }, 20000));
    ASSERT_NO_FATAL_FAILURE(logIn(second));
    ASSERT_TRUE(TickUntil(second, [&] { return count(recorded(), "body ") == 2; }, 20000)) << recorded();
    const std::string text = recorded();
    EXPECT_NE(text.find(" install=" + assignedHex + " ", text.rfind("body ")), std::string::npos) << text;
    second.Shutdown();
}

// Every failed login ends in one line on standard error with its result and what that means,
// and the result stays where the login screen's scripts read it. One application meets the
// lobby stand-in again for each case, on the same port with the case's script.
TEST_F(KilnAppLoginTest, EveryFailedLoginIsToldInOneLineWithItsResultAndMeaning)
{
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed" }));
    const std::string script = (home / "script.json").string();
    std::ofstream(script) << "{\"steps\": []}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", script }));
    const std::string port = std::to_string(game.Port());
    KilnApp app;
    StartApp(app);
    app.SetMode(AppMode::LoginScreen);
    LoginManager* login = app.GetLogin();
    ASSERT_NE(login, nullptr);

    struct Case {
        const char* name;
        const char* loginScript; // null: no server is reached
        const char* password;
        int32_t result;
    };
    const Case cases[] = {
        // name                  stand-in's login exchange                                  password   result
        {"refused at connect",   "{\"status\": 7, \"session\": 1, \"password\": \"pw\"}",                      "pw", 7},
        {"plain refusal",        "{\"status\": 0, \"session\": 1, \"password\": \"pw\", \"reply\": \"03\"}",  "pw", 3},
        {"restricted",           "{\"status\": 0, \"session\": 1, \"password\": \"pw\", \"reply\": \"35000001f4\"}",
                                                                                                         "pw", LoginManager::kResultRestricted},
        {"malformed reply",      "{\"status\": 0, \"session\": 1, \"password\": \"pw\", \"reply\": \"020a0102030405060708090a\"}",
                                                                                                         "pw", LoginManager::kResultMalformedReply},
        {"missing password",     nullptr,                                                               "",   LoginManager::kResultMissingCredentials},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loginScript != nullptr) {
            game.Stop();
            std::ofstream(script, std::ios::trunc) << "{\"login\": " << c.loginScript << ", \"steps\": []}";
            ASSERT_TRUE(game.Start("game_server.py", { "--script", script, "--port", port }));
        }
        testing::internal::CaptureStderr();
        login->BeginLogin(LoginManager::LobbyLogin, app.GetConnections()->Lobby(), "alice", c.password, "", false, false);
        const bool ended = TickUntil(app, [&] { return login->State() == 0; }, 20000);
        // A few more ticks: a second report of the same end would come in them.
        for (int i = 0; i < 5; ++i)
            app.Tick();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended) << "login state " << login->State();
        EXPECT_EQ(login->LobbyResult(), c.result) << "the result the scripts read";
        std::vector<std::string> told;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("login ended") != std::string::npos)
                told.push_back(line);
        const std::string expected = "kiln: login: lobby login ended with result " + std::to_string(c.result) + " ("
            + LoginManager::ResultMeaning(c.result) + ")";
        EXPECT_EQ(told, std::vector<std::string> { expected }) << err;
        EXPECT_NE(app.Mode(), AppMode::Lobby);
    }
    app.Shutdown();
}

// A launcher hands over single-sign-on tokens through the environment: the application checks
// them at the account service, trades them for a play session and logs in to the lobby with it,
// without anyone typing.
TEST_F(KilnAppLoginTest, LauncherTokensLogInToTheLobbyWithoutInput)
{
    // A tree with every definition type, so that start-up reaches the login screen, where the
    // token login starts.
    {
        std::ifstream keyFile(std::string(KILN_APP_DEFINITION_TREE) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.data(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.data(), modulus.size()));
        init.Close();
    }
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    kiln_test::StandIn web;
    ASSERT_TRUE(web.Start("web_standin.py", { "--lifetime", "120", "--play-session", "play-xyz" }));
    std::string record = (home / "record.txt").string();
    std::ofstream(home / "script.json") << "{\"login\": {\"status\": 0, \"session\": 99, \"token\": \"play-xyz\", "
                                           "\"reply\": \""
                                        << kiln_test::LobbySuccessReply() << "\"}, \"steps\": []}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record }));
    KilnApp app;
    StartWithLauncherTokens(app, web.Url("/account/"));
    LoginManager* login = app.GetLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->EnvironmentTokens());
    EXPECT_TRUE(TickUntil(app, [&] { return app.Mode() == AppMode::Lobby; }, 20000))
        << "login state " << login->State() << ", result " << login->LobbyResult();
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);

    std::string lines;
    for (int i = 0; i < 200 && lines.find("token") == std::string::npos; ++i) {
        std::ifstream in(record);
        lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(lines.find("token ok"), std::string::npos) << lines;
    app.Shutdown();
}

// The game server moves the session to another world: hops naming a malformed host (control
// bytes; the longest host the message's one-byte length can carry, one 246-character label) are
// refused and change nothing, the connection stays and reads on; a hop to a second stand-in's
// port makes the client log in to the game there.
TEST_F(KilnAppLoginTest, AWorldHopLogsInToTheNamedWorldAndAMalformedHostIsRefused)
{
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed" }));
    kiln_test::StandIn world;
    const std::string worldRecord = (home / "world-record.txt").string();
    std::ofstream(home / "world.json")
        << R"({"login": {"status": 0, "session": 99, "password": "hunter2", "reply": "020000", )"
        << R"("continue": ")" << kiln_test::GameSuccessReply(5) << R"("}, "steps": []})";
    ASSERT_TRUE(world.Start("game_server.py", { "--script", (home / "world.json").string(), "--record", worldRecord }));
    const std::string port = std::to_string(world.Port());
    // The good hop follows the client's world list request, so that the refused ones have been
    // read by then on the same connection.
    std::ofstream(home / "script.json")
        << R"({"login": {"status": 0, "session": 99, "password": "hunter2", "reply": ")"
        << kiln_test::LobbySuccessReply() << R"("}, "steps": [)"
        << R"({"message": "world_hop", "args": [9, "w\u0001\u0002.example", )" << port << ", " << port << R"(, 0]}, )"
        << R"({"message": "world_hop", "args": [9, ")" << std::string(246, 'a') << R"(", )" << port << ", " << port
        << R"(, 0]}, )"
        << R"({"expect_bytes": 10, "body": "00000000", "timeout": 60000}, )"
        << R"({"message": "world_hop", "args": [7, "127.0.0.1", )" << port << ", " << port << R"(, 0]}]})";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string() }));

    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartInTheLobby(app));
    LoginManager* login = app.GetLogin();
    WorldEndpointList& endpoints = *app.GetWorldEndpoints();
    endpoints.RequestWorldList(*app.GetConnections(), 0);

    // The good hop came after the refused ones on the same connection: the connection read on,
    // and the world it left is still the lobby's assigned one, not the refused world 9.
    EXPECT_TRUE(TickUntil(app, [&] { return endpoints.Game()->WorldId() == 7; }, 20000));
    EXPECT_EQ(endpoints.Game()->Port(), world.Port());
    ASSERT_TRUE(endpoints.Previous());
    EXPECT_EQ(endpoints.Previous()->WorldId(), 12);
    EXPECT_TRUE(TickUntil(app, [&] { return app.Mode() == AppMode::Game; }, 20000))
        << "mode " << int(app.Mode()) << ", game result " << login->GameResult();
    EXPECT_TRUE(app.GetConnections()->Game()->IsConnected());

    std::string lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines.find("password") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(worldRecord);
        lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(lines.find("user alice"), std::string::npos) << lines;
    EXPECT_NE(lines.find("password ok"), std::string::npos) << lines;
    app.Shutdown();
}

// The server's archive diagnostics in the running client: command 6 reaches the archive stand-in
// as its six probe bytes over the archive connection, and command 25 closes that connection;
// both travel to the archive worker's thread, and the lobby connection stays up.
TEST_F(KilnAppLoginTest, TheServersArchiveDiagnosticsProbeAndThenCloseTheArchiveConnection)
{
    const std::string archiveLog = (home / "archive.jsonl").string();
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/indexed", "--log",
                                                      archiveLog }));
    // The commands follow the client's world list request, sent once the archive is answering.
    std::ofstream(home / "script.json")
        << R"({"login": {"status": 0, "session": 99, "password": "hunter2", "reply": ")"
        << kiln_test::LobbySuccessReply() << R"("}, "steps": [)"
        << R"({"expect_bytes": 10, "body": "00000000", "timeout": 60000}, )"
        << R"({"message": "debug_command", "args": [6]}, {"message": "debug_command", "args": [25]}]})";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string() }));

    KilnApp app;
    ASSERT_NO_FATAL_FAILURE(StartInTheLobby(app));
    auto log = [&] {
        std::ifstream in(archiveLog);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(TickUntil(app, [&] { return log().find(R"("event": "reply")") != std::string::npos; }, 30000));
    app.GetWorldEndpoints()->RequestWorldList(*app.GetConnections(), 0);

    ASSERT_TRUE(TickUntil(app, [&] { return log().find(R"("event": "probe")") != std::string::npos; }, 30000)) << log();
    EXPECT_NE(log().find(R"("event": "probe", "bytes": "070000000000")"), std::string::npos) << log();
    EXPECT_TRUE(TickUntil(app,
                          [&] {
                              const std::string text = log();
                              return text.find(R"("event": "closed")", text.find(R"("event": "probe")"))
                                  != std::string::npos;
                          },
                          30000))
        << log();
    EXPECT_TRUE(app.GetConnections()->Lobby()->IsConnected());
    app.Shutdown();
}

// The server's logout with revocation: the saved sign-in's keys are emptied in the settings
// store, the refresh token is revoked at the account service (the web stand-in logs it), and the
// client goes back to the login screen.
TEST_F(KilnAppLoginTest, ALogoutWithRevocationEmptiesTheSavedKeysAndRevokesAtTheService)
{
    {
        std::ifstream keyFile(std::string(KILN_APP_DEFINITION_TREE) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.data(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.data(), modulus.size()));
        init.Close();
        SettingsStore saved;
        saved.Open(GameById(0).displayName, 0, "login");
        saved.WaitLoaded();
        ASSERT_TRUE(saved.SetBytes("dn", "Zed", 3));
        ASSERT_TRUE(saved.SetInt("atotp", 1234));
        saved.Close();
    }
    ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs" }));
    kiln_test::StandIn web;
    const std::string webLog = (home / "web.jsonl").string();
    ASSERT_TRUE(web.Start("web_standin.py", { "--lifetime", "120", "--play-session", "play-xyz", "--log", webLog }));
    std::ofstream(home / "script.json") << "{\"login\": {\"status\": 0, \"session\": 99, \"token\": \"play-xyz\", "
                                           "\"reply\": \""
                                        << kiln_test::LobbySuccessReply()
                                        << "\"}, \"steps\": [{\"message\": \"logout_revoke\", \"args\": [3]}]}";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string() }));
    KilnApp app;
    StartWithLauncherTokens(app, web.Url("/account/"));
    LoginManager* login = app.GetLogin();
    ASSERT_NE(login, nullptr);

    auto revoked = [&] {
        std::ifstream in(webLog);
        const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return lines.find("oauth/revoke") != std::string::npos;
    };
    ASSERT_TRUE(TickUntil(app, revoked, 30000)) << "mode " << int(app.Mode()) << ", result " << login->LobbyResult();
    EXPECT_EQ(app.GetConnections()->DisconnectReason(), 3);
    EXPECT_TRUE(login->ReadSavedDisplayName(true).IsEmpty());
    app.Shutdown();

    SettingsStore saved;
    saved.Open(GameById(0).displayName, 0, "login");
    saved.WaitLoaded();
    EXPECT_EQ(saved.GetValueSize("dn"), 0u);
    EXPECT_EQ(saved.GetValueSize("atotp"), 0u);
    saved.Close();

    // The file itself, as the sqlite3 tool reads it: both keys are there with empty values.
    std::string file;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (entry.path().filename() == "GlobalSettings.qcache"
            && entry.path().parent_path().filename() == GameById(0).displayName)
            file = entry.path().string();
    ASSERT_FALSE(file.empty());
    const std::string command = "sqlite3 '" + file
                                + "' \"SELECT KEY || '=' || length(DATA) FROM login WHERE KEY IN ('dn', 'atotp') "
                                  "ORDER BY KEY\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string rows;
    char line[128];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        rows += line;
    ::pclose(pipe);
    EXPECT_EQ(rows, "atotp=0\ndn=0\n");
}

// The server's full reset in the game: the archive connection is closed and opened again (a new
// handshake), the master index is fetched anew, start-up runs its modes again and a new game
// login reaches the same world.
TEST_F(KilnAppLoginTest, AFullResetFetchesTheMasterIndexAgainAndLogsInToTheGameAnew)
{
    {
        std::ifstream keyFile(std::string(KILN_APP_DEFINITION_TREE) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.data(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.data(), modulus.size()));
        init.Close();
    }
    const std::string archiveLog = (home / "archive.jsonl").string();
    ASSERT_TRUE(archives.Start("archive_server.py",
                               { "--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs", "--log", archiveLog }));
    kiln_test::StandIn web;
    ASSERT_TRUE(web.Start("web_standin.py", { "--lifetime", "120", "--play-session", "play-xyz" }));
    kiln_test::StandIn world;
    const std::string worldRecord = (home / "world-record.txt").string();
    // Every game connection is reset once it is logged in.
    std::ofstream(home / "world-reset.json")
        << R"({"login": {"status": 0, "session": 99, "token": "play-xyz", "reply": "020000", "continue": ")"
        << kiln_test::GameSuccessReply(5) << R"("}, "steps": [{"message": "full_reset"}]})";
    ASSERT_TRUE(world.Start("game_server.py", { "--script", (home / "world-reset.json").string(), "--record",
                                                worldRecord }));
    const std::string port = std::to_string(world.Port());
    std::ofstream(home / "script.json") << R"({"login": {"status": 0, "session": 99, "token": "play-xyz", "reply": ")"
                                        << kiln_test::LobbySuccessReply() << R"("}, "steps": [)"
                                        << R"({"message": "world_hop", "args": [7, "127.0.0.1", )" << port << ", "
                                        << port << R"(, 0]}]})";
    ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string() }));
    KilnApp app;
    StartWithLauncherTokens(app, web.Url("/account/"));
    LoginManager* login = app.GetLogin();
    ASSERT_NE(login, nullptr);

    auto count = [](const std::string& path, const std::string& what) {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::string masterIndex = R"("event": "request", "archive": 255, "group": 255)";
    // The first game login, then the reset's own game login on a second connection.
    ASSERT_TRUE(TickUntil(app, [&] { return count(worldRecord, "token ok") >= 1; }, 30000))
        << "mode " << int(app.Mode()) << ", game result " << login->GameResult();
    const size_t fetchesBefore = count(archiveLog, masterIndex);
    EXPECT_GE(fetchesBefore, 1u);
    EXPECT_TRUE(TickUntil(app, [&] { return count(worldRecord, "token ok") >= 2; }, 30000))
        << "mode " << int(app.Mode()) << ", game result " << login->GameResult();
    EXPECT_TRUE(TickUntil(app, [&] { return count(archiveLog, masterIndex) > fetchesBefore; }, 30000))
        << "the master index is fetched anew";
    EXPECT_GE(count(archiveLog, R"("event": "handshake")"), 2u);
    app.Shutdown();
}

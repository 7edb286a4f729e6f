// The application's own connections and login machines against the stand-in servers: a start
// builds them from the client parameters, the tick pumps them, and a lobby login started the way
// the login screen starts it takes the application to the lobby.

#include "app/KilnApp.h"
#include "console/SystemInfo.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "settings/ClientSettingsBlock.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "support/LoginReplies.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    // and game endpoints on the lobby/game stand-in.
    void StartApp(KilnApp& app, const std::vector<std::string>& extra = {})
    {
        std::string archivePort = std::to_string(archives.Port());
        std::string serverPort = std::to_string(game.Port());
        StartOptions options;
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
    setenv("HV_ACCESS_TOKEN", "launcher-access", 1);
    setenv("HV_REFRESH_TOKEN", "launcher-refresh", 1);
    setenv("KILN_WEB_ALLOW_LOOPBACK_HTTP", "1", 1);
    KilnApp app;
    StartApp(app, { "53", web.Url("/account/") });
    unsetenv("HV_ACCESS_TOKEN");
    unsetenv("HV_REFRESH_TOKEN");
    unsetenv("KILN_WEB_ALLOW_LOOPBACK_HTTP");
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

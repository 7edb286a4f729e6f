#pragma once

// The client started against the archive stand-in serving a built tree: a home of the test's
// own, the tree's signing key given through the "init" settings as a deployment does, and the
// game stand-in for tests that go in game.

#include "app/KilnApp.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kiln_test {

class AppServedTreeTest : public ::testing::Test {
protected:
    explicit AppServedTreeTest(std::string homeName) : m_homeName(std::move(homeName)) {}

    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / (m_homeName + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        game.Stop();
        server.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    void GiveTreeKey(const std::string& tree)
    {
        std::ifstream keyFile(tree + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        hvn::SettingsStore init;
        init.Open(hvn::GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.c_str(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.c_str(), modulus.size()));
        init.Close();
    }

    // Starts the client with the archive stand-in on `port` for both archive servers.
    void StartApp(hvn::KilnApp& app, int port)
    {
        const std::string p = std::to_string(port);
        hvn::StartOptions options;
        for (const char* word : {"kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1"})
            options.arguments.emplace_back(word);
        for (const char* id : {"41", "42"}) {
            options.arguments.emplace_back(id);
            options.arguments.emplace_back(p.c_str());
        }
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
    }

    // Starts tools/game_server.py playing `script` and connects the client's game connection to
    // it; the caller then names the local player and enters the game.
    void ConnectGameServer(hvn::KilnApp& app, const std::filesystem::path& script)
    {
        ASSERT_TRUE(game.Start("game_server.py", {"--script", script.string()}));
        ASSERT_NE(app.GetConnections(), nullptr);
        hvn::ServerConnection& connection = *app.GetConnections()->Game();
        connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
        for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
            connection.PollConnect(0, 10);
        ASSERT_TRUE(connection.IsConnected());
    }

    std::filesystem::path home;
    StandIn server;
    StandIn game;

private:
    std::string m_homeName;
};

} // namespace kiln_test

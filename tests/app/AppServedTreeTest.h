#pragma once

// The client started against the archive stand-in serving a built tree: a home of the test's
// own, the tree's signing key given through the "init" settings as a deployment does, and the
// game stand-in for tests that go in game.

#include "app/KilnApp.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "world/WorldRenderHost.h"

#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace kiln_test {

// The JSON a python3 command prints (for the stand-ins' scripts and the builders' figures);
// null when it prints none.
inline Json::Value PythonJson(const std::string& command)
{
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
    }
    Json::Value value;
    std::istringstream in(text);
    in >> value;
    return value;
}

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

    // The builder's description of a served tree (its world.json).
    static Json::Value ServedWorld(const std::string& tree)
    {
        std::ifstream in(tree + "/world.json");
        Json::Value value;
        in >> value;
        return value;
    }

    // Whole frames until `done` holds or the time is up: the tick runs the world's step and the
    // world is drawn into the main context (which has no window here, so the application's own
    // frame does not draw it). Answers `done` at the end.
    static bool RunFramesUntil(hvn::KilnApp& app, const std::function<bool()>& done, std::chrono::seconds limit)
    {
        hvn::RenderContext* context =
            hvn::RenderDevice::Get() != nullptr ? hvn::RenderDevice::Get()->MainContext() : nullptr;
        if (context == nullptr)
            return false;
        const hvn::WorldRenderRect output {0, 0, context->Width(), context->Height()};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            app.Frame(0.02f);
            (void)app.FrameStepsOfApp().CharacterLoads();
            app.RenderWorldInto(output);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    std::filesystem::path home;
    StandIn server;
    StandIn game;

private:
    std::string m_homeName;
};

} // namespace kiln_test

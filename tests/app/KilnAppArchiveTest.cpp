// The archive steps of the application tick against the stand-in archive server: the store built
// at start-up asks for the master index, and the archive connection's failures reach the loading
// screen.

#include "app/KilnApp.h"
#include "archive/ArchiveStore.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "support/LoopbackListener.h"

using namespace hvn;

namespace {

class KilnAppArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::filesystem::temp_directory_path() / ("kiln-apparchive-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_ / "tree");
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        server_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Starts the application with its archive endpoint at the port, through start-up.
    void StartApp(KilnApp& app, int port)
    {
        std::string p = std::to_string(port);
        StartOptions options;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1" })
            options.arguments.emplace_back(word);
        for (const char* id : { "41", "42" }) {
            options.arguments.emplace_back(id);
            options.arguments.emplace_back(p.c_str());
        }
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
        ASSERT_NE(app.GetArchiveStore(), nullptr);
    }

    template <typename Pred>
    bool TickUntil(KilnApp& app, Pred pred, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred())
                return true;
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

    std::filesystem::path home_;
    kiln_test::StandIn server_;
};

} // namespace

TEST_F(KilnAppArchiveTest, TickConnectsAndAsksForTheMasterIndex)
{
    std::string log = (home_ / "server.log").string();
    ASSERT_TRUE(server_.Start("archive_server.py", { "--root", (home_ / "tree").string(), "--log", log }));
    KilnApp app;
    StartApp(app, server_.Port());
    auto logged = [&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("\"event\": \"request\", \"archive\": 255, \"group\": 255") != std::string::npos;
    };
    ASSERT_TRUE(TickUntil(app, logged, 10000));
    EXPECT_TRUE(app.GetArchiveStore()->MasterIndexRequested());
    EXPECT_EQ(app.GetLoadingScreen()->errorCode, 0);
    app.Shutdown();
}

TEST_F(KilnAppArchiveTest, FailuresReachTheLoadingScreen)
{
    struct Case {
        const char* name;
        std::vector<std::string> serverArgs; // empty: nothing listens
        int32_t errorCode;
        bool outOfDate;
    };
    const Case cases[] = {
        { "dead server", {}, 2, false },
        { "out of date", { "--handshake-code", "6" }, 3, true },
        { "server full", { "--handshake-code", "7" }, 4, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Stop();
        int port = kiln_test::ClosedPort();
        if (!c.serverArgs.empty()) {
            std::vector<std::string> args = { "--root", (home_ / "tree").string() };
            args.insert(args.end(), c.serverArgs.begin(), c.serverArgs.end());
            ASSERT_TRUE(server_.Start("archive_server.py", args));
            port = server_.Port();
        }
        KilnApp app;
        StartApp(app, port);
        ASSERT_TRUE(TickUntil(app, [&] { return app.GetLoadingScreen()->errorCode != 0; }, 15000));
        EXPECT_EQ(app.GetLoadingScreen()->errorCode, c.errorCode);
        EXPECT_EQ(app.GetLoadingScreen()->Kind(), 2);
        EXPECT_EQ(app.IsOutOfDate(), c.outOfDate);
        app.Shutdown();
    }
}

// The master index is checked with the key of the settings when a deployment has set one; a
// key that does not parse stops the start instead of falling back to the built-in key.
TEST_F(KilnAppArchiveTest, MasterIndexKeyComesFromTheSettings)
{
    std::ifstream keyFile(std::string(KILN_APP_STORE_TREES) + "/key.txt");
    std::string treeExponent, treeModulus;
    ASSERT_TRUE(keyFile >> treeExponent >> treeModulus);

    struct Case {
        const char* name;
        const char* exponent; // null: not set
        const char* modulus;
        bool starts;
        bool accepted;
    };
    const Case cases[] = {
        { "the tree's key in the settings", treeExponent.c_str(), treeModulus.c_str(), true, true },
        { "only the modulus set", nullptr, treeModulus.c_str(), true, true },
        { "nothing set: the built-in key", nullptr, nullptr, true, false },
        { "a modulus that is not a number", treeExponent.c_str(), "not hexadecimal", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home_ / "Halvern", ec);
        {
            SettingsStore init;
            init.Open(GameById(0).displayName, 1, "init");
            init.WaitLoaded();
            if (c.exponent) {
                ASSERT_TRUE(init.SetBytes("MasterIndexExponent", c.exponent, std::strlen(c.exponent)));
            }
            if (c.modulus) {
                ASSERT_TRUE(init.SetBytes("MasterIndexModulus", c.modulus, std::strlen(c.modulus)));
            }
            init.Close();
        }
        std::string log = (home_ / (std::string("key-") + std::to_string(&c - cases) + ".log")).string();
        ASSERT_TRUE(server_.Start("archive_server.py",
                                  { "--root", std::string(KILN_APP_STORE_TREES) + "/base", "--log", log }));
        KilnApp app;
        if (!c.starts) {
            std::string p = std::to_string(server_.Port());
            StartOptions options;
            for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1", "41",
                                      p.c_str(), "42", p.c_str() })
                options.arguments.emplace_back(word);
            ASSERT_TRUE(app.Init(options));
            app.SetRunning(true);
            app.Tick();
            EXPECT_FALSE(app.IsStartupComplete());
            EXPECT_FALSE(app.IsRunning());
            EXPECT_EQ(app.ExitCode(), kExitStartFailed);
            EXPECT_EQ(app.GetArchiveStore(), nullptr);
            app.Shutdown();
            continue;
        }
        StartApp(app, server_.Port());
        // Wait until the master index has been served, then give the store time to install it.
        auto served = [&] {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("\"event\": \"reply\", \"archive\": 255, \"group\": 255") != std::string::npos;
        };
        ASSERT_TRUE(TickUntil(app, served, 10000));
        TickUntil(app, [&] { return app.GetArchiveStore()->HasMasterIndex(); }, 2000);
        EXPECT_EQ(app.GetArchiveStore()->HasMasterIndex(), c.accepted);
        app.Shutdown();
    }
}

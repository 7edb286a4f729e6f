// The archive steps of the application tick against the stand-in archive server: the store built
// at start-up asks for the master index, and the archive connection's failures reach the loading
// screen.

#include "app/AppGraphicsTargets.h"
#include "app/KilnApp.h"
#include "archive/ArchiveStore.h"
#include "archive/SqlCacheManager.h"
#include "console/DiskCacheOverlay.h"
#include "core/InputDispatcher.h"
#include "console/OverlayManager.h"
#include "archive/PrefetchTracker.h"
#include "audio/AudioManager.h"
#include "audio/VolumeOptionSource.h"
#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "storage/FileMoveReporter.h"
#include "storage/UserPaths.h"
#include "vars/VarStore.h"

#include "support/ScopedEnv.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "support/LoopbackListener.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

using namespace hvn;

namespace {

class KilnAppArchiveTest : public kiln_test::AppServedTreeTest {
protected:
    KilnAppArchiveTest() : AppServedTreeTest("kiln-apparchive") {}

    void SetUp() override
    {
        AppServedTreeTest::SetUp();
        std::filesystem::create_directories(home / "tree");
    }

    // Starts the application with its archive endpoint at the port, through start-up.
    void StartApp(KilnApp& app, int port)
    {
        AppServedTreeTest::StartApp(app, port);
        if (HasFatalFailure())
            return;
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
};

} // namespace

TEST_F(KilnAppArchiveTest, TickConnectsAndAsksForTheMasterIndex)
{
    std::string log = (home / "server.log").string();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", (home / "tree").string(), "--log", log }));
    KilnApp app;
    StartApp(app, server.Port());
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
    // A dead or full server is shown once its fourth attempt has failed; the test is about
    // what is shown, not the waits between the attempts: a quarter of the client's second.
    const kiln_test::ScopedEnv reconnect("KILN_TEST_ARCHIVE_RECONNECT_MS", "250");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Stop();
        int port = kiln_test::ClosedPort();
        if (!c.serverArgs.empty()) {
            std::vector<std::string> args = { "--root", (home / "tree").string() };
            args.insert(args.end(), c.serverArgs.begin(), c.serverArgs.end());
            ASSERT_TRUE(server.Start("archive_server.py", args));
            port = server.Port();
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

// A server whose master index keeps failing its signature check is shown as a connection
// failure after three refusals (the store asks again ever more slowly), and once the server
// sends a table that checks, the failure goes and loading goes on.
TEST_F(KilnAppArchiveTest, RefusedMasterIndexShowsTheConnectionFailureUntilTheServerIsMended)
{
    GiveTreeKey(KILN_APP_STORE_TREES);
    // The refusals and the mended server's reply are what is checked, not the waits between
    // the requests: they start at a quarter of the client's second.
    const kiln_test::ScopedEnv retry("KILN_TEST_ARCHIVE_RETRY_MS", "250");
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/badsig" }));
    const int port = server.Port();
    KilnApp app;
    StartApp(app, port);
    ASSERT_TRUE(TickUntil(app, [&] { return app.GetLoadingScreen()->errorCode != 0; }, 20000));
    EXPECT_EQ(app.GetLoadingScreen()->errorCode, 2);
    EXPECT_EQ(app.GetLoadingScreen()->Kind(), 2);
    EXPECT_FALSE(app.GetArchiveStore()->HasMasterIndex());
    EXPECT_TRUE(app.GetArchiveStore()->DataRefused());

    server.Stop();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/base", "--port",
                                                    std::to_string(port) }));
    ASSERT_TRUE(TickUntil(app, [&] { return app.GetArchiveStore()->HasMasterIndex(); }, 60000));
    EXPECT_TRUE(TickUntil(app, [&] { return app.GetLoadingScreen()->errorCode == 0; }, 5000));
    EXPECT_FALSE(app.GetArchiveStore()->DataRefused());
    app.Shutdown();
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
        server.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home / "Halvern", ec);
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
        std::string log = (home / (std::string("key-") + std::to_string(&c - cases) + ".log")).string();
        ASSERT_TRUE(server.Start("archive_server.py",
                                  { "--root", std::string(KILN_APP_STORE_TREES) + "/base", "--log", log }));
        KilnApp app;
        if (!c.starts) {
            std::string p = std::to_string(server.Port());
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
        StartApp(app, server.Port());
        // Wait until the master index has been served, then until the store has decided on it:
        // installed, or refused by its signature check. A fixed wait after the reply would be too
        // short on a loaded machine and take an accepted index for a refused one.
        auto served = [&] {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("\"event\": \"reply\", \"archive\": 255, \"group\": 255") != std::string::npos;
        };
        ASSERT_TRUE(TickUntil(app, served, 30000));
        ArchiveStore& store = *app.GetArchiveStore();
        ASSERT_TRUE(TickUntil(app, [&] { return store.HasMasterIndex() || store.MasterIndexRetry().Refusals() > 0; },
                              30000));
        EXPECT_EQ(store.HasMasterIndex(), c.accepted);
        EXPECT_EQ(store.MasterIndexRetry().Refusals() > 0, !c.accepted);
        app.Shutdown();
    }
}

namespace {

// Stands in for the launcher's move reports and holds the archive cache's move at its first
// file until the test lets it go.
class HeldMoveReporter final : public FileMoveReporter {
public:
    HeldMoveReporter() { Publish(this); }
    ~HeldMoveReporter()
    {
        Release();
        Publish(nullptr);
    }

    void SendFileMoveStarted(const String& source, const String&) override
    {
        // Only the archive cache's files are held; the key/value stores kept in the cache folder
        // (the login's "totp" and "login" sections among them) move too, and pass.
        if (std::string(source.CStr()).find("quill-") == std::string::npos)
            return;
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        // Held until the test lets go (the destructor does at the latest). The bound only keeps
        // a main thread that waits for the move itself from hanging; the test checks it was not
        // reached. The hold may begin while the main thread is still waiting for the other
        // stores of the cache folder to move their files, which a loaded machine takes seconds
        // over.
        if (!m_changed.wait_for(lock, std::chrono::seconds(120), [this] { return m_released; }))
            m_holdExpired = true;
    }
    void SendFileMoveFinished(uint16_t, const String&, const String&) override {}
    void Send(const LauncherMessage&) override {}
    LauncherConnection& MessageTarget() override
    {
        ADD_FAILURE() << "the archive cache's move sends nothing else";
        std::abort();
    }
    void ResetMoveCounters() override {}
    uint32_t MoveCount() const override { return 0; }
    uint32_t SecondMoveCount() const override { return 0; }
    bool MovesPending() const override { return false; }

    bool WaitEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_entered; });
    }
    bool HoldExpired()
    {
        std::lock_guard lock(m_mutex);
        return m_holdExpired;
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    bool m_holdExpired = false;
};

} // namespace

// The launcher's new cache folder reaches the per-user paths, so the running archive cache
// moves its files there; an exit asked for during the move waits for it and then goes through.
TEST_F(KilnAppArchiveTest, LauncherCacheFolderMovesTheArchiveCacheAndExitWaitsForTheMove)
{
    GiveTreeKey(KILN_APP_STORE_TREES);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/base" }));
    KilnApp app;
    StartApp(app, server.Port());
    // The bounds below only keep a fault from hanging the test; a loaded machine may need much
    // of them.
    ASSERT_TRUE(TickUntil(app, [&] { return app.GetArchiveStore()->CacheManager() != nullptr; }, 60000));
    SqlCacheManager& cache = *app.GetArchiveStore()->CacheManager();
    const std::string userFolder = UserPaths::GetUserFolder();
    const std::string moved = (home / "moved-cache").string();

    HeldMoveReporter reporter;
    app.ApplyLauncherFolders(String(moved.c_str()), String());
    EXPECT_EQ(UserPaths::GetCacheFolder(), moved);
    EXPECT_EQ(UserPaths::GetUserFolder(), userFolder) << "an empty folder keeps the current one";
    ASSERT_TRUE(reporter.WaitEntered()) << "the archive cache did not start moving";

    app.SetRunning(false);
    EXPECT_TRUE(app.IsRunning()) << "the exit must wait for the move";
    EXPECT_TRUE(app.IsExitRequested());
    app.Tick();
    EXPECT_TRUE(app.IsRunning()) << "the move is still held";

    EXPECT_FALSE(reporter.HoldExpired()) << "the move was let go before the test released it";
    reporter.Release();
    EXPECT_TRUE(TickUntil(app, [&] { return !app.IsRunning(); }, 60000)) << "the tick repeats the exit";
    EXPECT_FALSE(cache.MoveInProgress());
    EXPECT_EQ(std::string(cache.CacheDirectory().CStr()).rfind(moved, 0), 0u) << cache.CacheDirectory().CStr();
    app.Shutdown();
}

namespace {

// page_count x page_size of one store or cache file, as the sqlite3 tool reads it; 0 when the
// tool cannot read it.
uint64_t KilnAppArchiveFileBytes(const std::filesystem::path& file)
{
    const std::string command = "sqlite3 '" + file.string()
        + "' 'SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size();' 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output.empty() || output[0] < '0' || output[0] > '9' ? 0 : std::stoull(output);
}

// The sum over the .qcache files below the folder whose names start with the prefix.
uint64_t KilnAppArchiveFolderBytes(const std::filesystem::path& folder, const std::string& prefix = {})
{
    uint64_t sum = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".qcache"
            && entry.path().filename().string().rfind(prefix, 0) == 0)
            sum += KilnAppArchiveFileBytes(entry.path());
    return sum;
}

} // namespace

// The launcher's storage query: the archive cache with the cache-folder stores, then the other
// stores. Together they are every .qcache file's pages times its page size, as the sqlite3 tool
// reads them, and the first figure holds the whole archive cache.
TEST_F(KilnAppArchiveTest, StorageUsageIsThePagesOfEveryStoreAndCacheFile)
{
    // A folder of this test's own: files that earlier tests left behind belong to no live store.
    const std::string previousCache = UserPaths::GetCacheFolder();
    const std::string previousUser = UserPaths::GetUserFolder();
    const std::string folder = (home / "usage").string();
    std::filesystem::create_directories(folder);
    UserPaths::SetFolders(folder, folder);
    GiveTreeKey(KILN_APP_STORE_TREES);
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/base" }));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_TRUE(TickUntil(app, [&] { return app.GetArchiveStore()->CacheManager() != nullptr; }, 10000));
    SqlCacheManager& cache = *app.GetArchiveStore()->CacheManager();
    const std::filesystem::path cacheFolder(cache.CacheDirectory().CStr());
    // The master index lands in the archive cache; then the totals settle once the stores and the
    // cache thread have summed their files after their last write.
    uint64_t archiveBytes = 0;
    uint64_t allBytes = 0;
    StorageTotals usage;
    const bool settled = TickUntil(app, [&] {
        // The archive cache's own files; the stores may share its folder.
        archiveBytes = KilnAppArchiveFolderBytes(cacheFolder, "quill-");
        allBytes = KilnAppArchiveFolderBytes(folder);
        usage = app.LauncherStorageUsage();
        return archiveBytes > 0 && usage.first + usage.second == allBytes && usage.first >= archiveBytes;
    }, 60000);
    EXPECT_TRUE(settled) << "first " << usage.first << ", second " << usage.second << ", files " << allBytes
                         << ", archive cache " << archiveBytes;
    EXPECT_GT(usage.second, 0u) << "the settings stores' files";
    app.Shutdown();
    UserPaths::SetFolders(previousCache, previousUser);
}

TEST_F(KilnAppArchiveTest, ModeChangesSetThePrefetchInFlightLimit)
{
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", (home / "tree").string() }));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.GetPrefetch(), nullptr);
    EXPECT_EQ(app.GetPrefetch()->InFlightLimit(), 0) << "no prefetch before the login screen";
    const struct {
        AppMode mode;
        int32_t limit;
    } cases[] = {{AppMode::LoginScreen, 500}, {AppMode::Game, 0}, {AppMode::Lobby, 500}, {AppMode::ConnectionLost, 500}};
    for (const auto& c : cases) {
        app.SetMode(c.mode);
        EXPECT_EQ(app.GetPrefetch()->InFlightLimit(), c.limit) << int(c.mode);
    }
    // A connection lost outside the game ends the session: the login manager asks for the login
    // screen while the change to 35 is told, and that change follows it.
    EXPECT_EQ(app.Mode(), AppMode::LoginScreen);
    app.Shutdown();
}

// A client started where no sound device opens stays silent; the window system's notice of a
// device that came reaches the audio manager, which opens it.
TEST_F(KilnAppArchiveTest, AnAudioDeviceNoticeOpensTheOutputTheStartCouldNotOpen)
{
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", (home / "tree").string() }));
    KilnApp app;
    {
        const kiln_test::ScopedEnv missing("SDL_AUDIODRIVER", "kiln-no-such-driver");
        StartApp(app, server.Port());
    }
    AudioManager* audio = app.GetAudio();
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->IsConfigured());
    {
        const kiln_test::ScopedEnv dummy("SDL_AUDIODRIVER", "dummy");
        app.GetInputDispatcher()->AudioDeviceNotice();
        EXPECT_TRUE(audio->IsConfigured());
        app.GetInputDispatcher()->AudioDeviceNotice();
        EXPECT_TRUE(audio->IsConfigured()) << "a second notice leaves the running output alone";
    }
    app.Shutdown();
}

TEST_F(KilnAppArchiveTest, ShutdownLeavesEverySubsystemEmpty)
{
    std::string log = (home / "server.log").string();
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", (home / "tree").string(), "--log", log }));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.GetVarStore(), nullptr);
    ASSERT_NE(app.GetPrefetch(), nullptr);
    ASSERT_NE(app.GetAssetQueue(), nullptr);
    ASSERT_NE(app.GetArchiveHandles(), nullptr);
    ASSERT_NE(app.GetLoadingScreen(), nullptr);
    ASSERT_NE(app.GetGraphicsSettings(), nullptr);
    ASSERT_NE(app.GetAudio(), nullptr);
    app.Shutdown();
    EXPECT_EQ(app.GetGraphicsSettings(), nullptr);
    EXPECT_EQ(app.GetAudio(), nullptr);
    EXPECT_EQ(app.GetVarStore(), nullptr);
    EXPECT_EQ(app.GetPrefetch(), nullptr);
    EXPECT_EQ(app.GetAssetQueue(), nullptr);
    EXPECT_EQ(app.GetArchiveStore(), nullptr);
    EXPECT_EQ(app.GetArchiveHandles(), nullptr);
    EXPECT_EQ(app.GetLoadingScreen(), nullptr);
    EXPECT_EQ(app.GetInputDispatcher()->DefaultSignals(), nullptr);
}

// The start builds the overlays over the archive store's cache, and the "Diagnostics" option
// switches them whenever it changes: 1 shows the connection status without hover, 0 hides the
// column.
TEST_F(KilnAppArchiveTest, TheDiagnosticsOptionSwitchesTheOverlaysBuiltAtStart)
{
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", (home / "tree").string() }));
    KilnApp app;
    StartApp(app, server.Port());
    OverlayManager* overlays = app.GetOverlays();
    ASSERT_NE(overlays, nullptr);
    ASSERT_EQ(overlays->Overlays().size(), 5u);
    EXPECT_FALSE(overlays->IsEnabled()) << "the live environment with Diagnostics 0";
    ASSERT_NE(dynamic_cast<DiskCacheOverlay*>(overlays->Overlays()[3].get()), nullptr);

    GraphicsSettings* settings = app.GetGraphicsSettings();
    AppGraphicsTargets* targets = app.GetGraphicsTargets();
    ASSERT_TRUE(settings && targets);
    settings->Diagnostics().SetValue(1, targets->renderer, targets->effects);
    EXPECT_TRUE(overlays->IsEnabled());
    EXPECT_FALSE(overlays->IsInteractive());
    EXPECT_TRUE(overlays->Overlays()[4]->IsVisible()) << "the connection status is shown";
    settings->Diagnostics().SetValue(0, targets->renderer, targets->effects);
    EXPECT_FALSE(overlays->IsEnabled());

    app.Shutdown();
    EXPECT_EQ(app.GetOverlays(), nullptr);
}

// The graphics settings load from the game's "Config" store, drive the frame caps each tick
// and are written back when the client shuts down.
TEST_F(KilnAppArchiveTest, GraphicsSettingsLoadDriveTheFrameCapsAndAreSavedAtShutdown)
{
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", (home / "tree").string() }));
    {
        // What an earlier run left: a background cap, and a foreground value that means uncapped.
        SettingsStore config;
        config.Open(GameById(0).displayName, 1, "Config");
        config.WaitLoaded();
        ASSERT_TRUE(config.SetInt("Version", GraphicsSettings::kRecordVersion));
        ASSERT_TRUE(config.SetInt("MaxForegroundFps", 500));
        ASSERT_TRUE(config.SetInt("MaxBackgroundFps", 24));
        config.Close();
    }
    KilnApp app;
    StartApp(app, server.Port());
    GraphicsSettings* settings = app.GetGraphicsSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(TickUntil(app, [&] { return settings->MaxBackgroundFps().GetValue() == 24; }, 5000))
        << "the stored values arrive through the tick";
    app.Tick();
    EXPECT_EQ(app.ForegroundFrameCap(), 0) << "300 frames per second or more is uncapped";
    EXPECT_EQ(app.BackgroundFrameCap(), 24);

    ASSERT_TRUE(app.ConsoleKeyPressSetting().has_value());
    EXPECT_EQ(*app.ConsoleKeyPressSetting(), settings->ConsoleKeyPress().GetValue());

    AppGraphicsTargets* targets = app.GetGraphicsTargets();
    ASSERT_NE(targets, nullptr);
    settings->MaxBackgroundFps().Set(30, targets->renderer, targets->effects);
    settings->VolumeMainMusic().Set(200, targets->renderer, targets->effects);
    app.Tick();
    EXPECT_EQ(app.BackgroundFrameCap(), 30);
    // The mixer reads the volumes through copies the tick refreshes.
    ASSERT_NE(app.GetVolumeSource(), nullptr);
    EXPECT_EQ(app.GetVolumeSource()->GetVolumeOption("VolumeMainMusic"), 200);
    EXPECT_EQ(app.GetVolumeSource()->GetVolumeOption("VolumeSpeech"), settings->VolumeSpeech().GetValue());
    app.Shutdown();

    SettingsStore config;
    config.Open(GameById(0).displayName, 1, "Config");
    int32_t value = 0;
    EXPECT_TRUE(config.GetInt("MaxBackgroundFps", value));
    EXPECT_EQ(value, 30) << "the change made while running is saved at shutdown";
    EXPECT_TRUE(config.GetInt("Version", value));
    EXPECT_EQ(value, GraphicsSettings::kRecordVersion);
    config.Close();
}

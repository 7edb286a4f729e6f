// The background prefetch and the named coordinate tables against a live archive store, fetching
// from the stand-in archive server into a disk cache under a temporary home folder.

#include "QuillHarness.h"

#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "archive/NamedCoordinateTable.h"
#include "archive/PrefetchTracker.h"
#include "archive/StorePrefetchSource.h"
#include "core/ThreadRegistry.h"
#include "net/NetStats.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace hvn {
namespace {

using Steady = std::chrono::steady_clock;

std::string TreeFile(const std::string& name)
{
    std::ifstream in(std::string(KILN_PREFETCH_TREE) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of the stand-in's log, reduced to the fields the tests read.
struct LogEntry {
    std::string event;
    int64_t archive = -1;
    int64_t group = -1;
    int64_t inFlight = -1;
    int64_t bytes = 0;
    double time = 0;
};

// The log is one flat JSON object per line; a number field is found by its quoted name.
double NumberField(const std::string& line, const std::string& name, double otherwise)
{
    const std::string key = "\"" + name + "\": ";
    size_t at = line.find(key);
    return at == std::string::npos ? otherwise : std::strtod(line.c_str() + at + key.size(), nullptr);
}

std::vector<LogEntry> ReadLog(const std::string& path)
{
    std::vector<LogEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        LogEntry entry;
        const std::string key = "\"event\": \"";
        size_t at = line.find(key);
        if (at == std::string::npos)
            continue;
        at += key.size();
        entry.event = line.substr(at, line.find('"', at) - at);
        entry.archive = int64_t(NumberField(line, "archive", -1));
        entry.group = int64_t(NumberField(line, "group", -1));
        entry.inFlight = int64_t(NumberField(line, "in_flight", -1));
        entry.bytes = int64_t(NumberField(line, "bytes", 0));
        entry.time = NumberField(line, "time", 0);
        entries.push_back(entry);
    }
    return entries;
}

class PrefetchEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        home_ = std::filesystem::temp_directory_path().string() + "/kiln-prefetch-" + name + "-"
            + std::to_string(::getpid());
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        std::filesystem::create_directories(home_);
        if (const char* old = std::getenv("HOME"))
            oldHome_ = old;
        ::setenv("HOME", home_.c_str(), 1);
        log_ = home_ + "/server.log";
    }

    void TearDown() override
    {
        tracker_.reset();
        source_.reset();
        if (store_)
            store_->Destroy();
        store_.reset();
        // The worker's thread is joined when the registry retires it, after it has finished.
        const auto deadline = Steady::now() + std::chrono::seconds(10);
        while (ThreadRegistry::Instance().RunningCount() != 0 && Steady::now() < deadline) {
            ThreadRegistry::Instance().DeliverMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(ThreadRegistry::Instance().RunningCount(), 0u);
        server_.Stop();
        if (oldHome_.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", oldHome_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    void StartServer(std::vector<std::string> extra)
    {
        std::vector<std::string> args = { "--root", KILN_PREFETCH_TREE, "--log", log_, "--lifetime", "300" };
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server_.Start("archive_server.py", args));
    }

    // Archives 2 and 3 are prefetched (3 first: class 1), archive 5 is listed but the master index
    // gives it no size, archive 42 is for definition loading only (class 3).
    void MakeStore()
    {
        handles_.Register(2).requestClass = 2;
        handles_.Register(3).requestClass = 1;
        handles_.Register(5).requestClass = 2;
        handles_.Register(42).requestClass = 3;

        std::istringstream keyText(TreeFile("master-key.txt"));
        std::string exponent, modulus;
        keyText >> exponent >> modulus;
        const std::string address = "127.0.0.1:" + std::to_string(server_.Port());
        const test::QBytes handshake = test::HandshakeBytes();

        ArchiveStoreSetup setup;
        setup.cacheFolder = String((home_ + "/cache").c_str());
        setup.cacheName = "velmora";
        setup.handles = &handles_;
        setup.key = MasterIndexKey::FromHex(exponent, modulus);
        ASSERT_TRUE(setup.key);
        setup.configureMessage = ArchiveStore::BuildConfigureMessage(String(address.c_str()), String(),
                                                                     String(address.c_str()), 0, handshake);
        setup.registry = &ThreadRegistry::Instance();
        store_ = ArchiveStore::Create(std::move(setup));
        ASSERT_TRUE(store_);
        source_ = std::make_unique<StorePrefetchSource>(*store_);
        tracker_ = std::make_unique<PrefetchTracker>(*source_, handles_);
        tracker_->SetInFlightLimit(PrefetchTracker::DefaultInFlightLimit);
    }

    // One application tick: worker results, the store's pump, then the prefetch.
    void Tick()
    {
        ThreadRegistry::Instance().DeliverMessages();
        store_->Pump();
        tracker_->Update();
    }

    // Ticks every 2 ms until the condition holds; false after `seconds`.
    bool TickUntil(const std::function<bool()>& condition, int seconds = 90)
    {
        const auto deadline = Steady::now() + std::chrono::seconds(seconds);
        while (Steady::now() < deadline) {
            Tick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::string home_;
    std::string oldHome_;
    std::string log_;
    kiln_test::StandIn server_;
    ArchiveHandleTable handles_;
    std::unique_ptr<ArchiveStore> store_;
    std::unique_ptr<StorePrefetchSource> source_;
    std::unique_ptr<PrefetchTracker> tracker_;
};

TEST_F(PrefetchEndToEnd, PrefetchFillsTheCacheWithinTheCapAndReportsTheRate)
{
    // Throttled to 512 KiB/s, the 6 MB of groups take at least eleven seconds, however the
    // machine runs the ticks: at least four whole rate windows of 2.5 s end while they arrive.
    constexpr double ServedBytesPerSecond = 524288;
    StartServer({ "--rate", std::to_string(int(ServedBytesPerSecond)) });
    MakeStore();
    const uint64_t receivedAtStart = NetStats::Instance().bytesReceived.load();
    // The walk starts once the archive connection is up. A rate window that begins without a
    // connection takes no byte count, so the first one with a rate would otherwise end two
    // windows (5 s) into the walk, however long connecting took.
    tracker_->SetInFlightLimit(0);
    ASSERT_TRUE(TickUntil([&] { return source_->HasConnection(); }, 30));
    tracker_->SetInFlightLimit(PrefetchTracker::DefaultInFlightLimit);

    // At the end of each rate window the test notes when, how many bytes the process had received
    // by then, and the rate shown. A window is told by its start, not by a change of the rate,
    // which two windows with the same byte count and length would not show.
    struct Sample {
        Steady::time_point time;
        uint64_t received;
        float rate;
    };
    std::vector<float> progress;
    std::vector<Sample> windowEnds;
    uint64_t windowStart = tracker_->RateWindowStartMs();
    ASSERT_TRUE(TickUntil([&] {
        progress.push_back(tracker_->Progress());
        if (tracker_->RateWindowStartMs() != windowStart) {
            windowStart = tracker_->RateWindowStartMs();
            windowEnds.push_back({ Steady::now(), NetStats::Instance().bytesReceived.load(), tracker_->Rate() });
        }
        return tracker_->State() == 5;
    })) << "state " << tracker_->State() << ", progress " << tracker_->Progress();
    const uint64_t receivedAtEnd = NetStats::Instance().bytesReceived.load();

    // Progress: 0 while the indexes load, 10 once the archives are counted, then up to 100.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 100.0f);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 10.0f), progress.end());
    size_t walkSteps = 0;
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]) << "tick " << i;
        if (progress[i] != progress[i - 1] && progress[i] > 10.0f && progress[i] < 100.0f)
            ++walkSteps;
    }
    EXPECT_GT(walkSteps, 20u);
    EXPECT_EQ(tracker_->CompletedGroups(), tracker_->TotalGroups());

    // Server side: every group of archives 2 and 3 was asked for exactly once, never one of
    // archive 5, and never more than 500 were waiting for their replies.
    const std::vector<LogEntry> log = ReadLog(log_);
    std::map<std::pair<int64_t, int64_t>, int> asked;
    int64_t maxInFlight = 0;
    for (const LogEntry& entry : log) {
        if (entry.event != "request")
            continue;
        maxInFlight = std::max(maxInFlight, entry.inFlight);
        if (entry.archive != 255)
            ++asked[{ entry.archive, entry.group }];
    }
    EXPECT_LE(maxInFlight, 500);
    EXPECT_GE(maxInFlight, 250); // the walk did press against the cap
    std::istringstream layout(TreeFile("layout.txt"));
    int64_t archive = 0, group = 0, size = 0;
    size_t walked = 0;
    while (layout >> archive >> group >> size) {
        if (archive != 2 && archive != 3)
            continue;
        ++walked;
        EXPECT_EQ((asked[{ archive, group }]), 1) << archive << "/" << group;
    }
    EXPECT_EQ(walked, 750u);
    for (const auto& [key, count] : asked)
        EXPECT_TRUE(key.first == 2 || key.first == 3) << key.first << "/" << key.second;

    // The byte count behind the rate is what the stand-in put on the wire: its replies, and the
    // status byte and 31 key words of the handshake.
    double servedBytes = 0, firstReply = 0, lastReply = 0;
    for (const LogEntry& entry : log) {
        if (entry.event != "reply")
            continue;
        servedBytes += double(entry.bytes);
        if (entry.archive != 255 && firstReply == 0)
            firstReply = entry.time;
        lastReply = entry.time;
    }
    EXPECT_EQ(double(receivedAtEnd - receivedAtStart), servedBytes + 1 + 31 * 4);
    // The throttle spread the groups over several rate windows.
    EXPECT_GT(lastReply - firstReply, 5.0);

    // Every window's rate is the bytes received in it over its length, within 10 %. The length
    // is measured here on the test's own clock, the bytes from the count the stand-in agrees with.
    // The first window noted is the one that took the first byte count (its rate is 0).
    size_t compared = 0;
    for (size_t i = 1; i < windowEnds.size(); ++i) {
        const double seconds = std::chrono::duration<double>(windowEnds[i].time - windowEnds[i - 1].time).count();
        const double measured = double(windowEnds[i].received - windowEnds[i - 1].received) / seconds / double(1 << 20);
        if (windowEnds[i].rate == 0.0f || measured == 0.0)
            continue;
        EXPECT_NEAR(windowEnds[i].rate, measured, measured * 0.10) << "window " << i << " of " << seconds << " s";
        ++compared;
    }
    // Four windows end within the throttled transfer; one may begin before its first group.
    EXPECT_GE(compared, 3u);
    // Throttled, the rate never exceeds what the stand-in may send.
    for (const Sample& sample : windowEnds)
        EXPECT_LE(sample.rate, ServedBytesPerSecond / double(1 << 20) * 1.10);

    // Started over on a full cache, the walk finishes without asking the network for anything.
    const size_t requestsBefore = asked.size();
    tracker_->Restart();
    ASSERT_TRUE(TickUntil([&] { return tracker_->State() == 5; }, 30));
    EXPECT_EQ(tracker_->Progress(), 100.0f);
    size_t requestsAfter = 0;
    for (const LogEntry& entry : ReadLog(log_))
        if (entry.event == "request" && entry.archive != 255)
            ++requestsAfter;
    EXPECT_EQ(requestsAfter, requestsBefore);
}

TEST_F(PrefetchEndToEnd, InterruptedPrefetchResumesWithOnlyTheMissingGroups)
{
    StartServer({ "--rate", "4194304" });
    MakeStore();
    // The first run is stopped early, as entering the game does; what is in flight still lands.
    ASSERT_TRUE(TickUntil([&] { return tracker_->CompletedGroups() >= 40 && tracker_->State() >= 2; }));
    tracker_->SetInFlightLimit(0);
    ASSERT_TRUE(TickUntil([&] { return store_->InFlight(false) == 0; }));
    std::map<std::pair<int64_t, int64_t>, int> firstRun;
    for (const LogEntry& entry : ReadLog(log_))
        if (entry.event == "request" && entry.archive != 255)
            ++firstRun[{ entry.archive, entry.group }];
    ASSERT_GT(firstRun.size(), 0u);
    ASSERT_LT(firstRun.size(), 750u);
    // Everything that arrived is on disk before the store goes.
    SqlCacheManager* cache = store_->CacheManager();
    ASSERT_TRUE(TickUntil([&] {
        for (const auto& [key, count] : firstRun)
            if (cache->StateOf(uint32_t(key.first), int32_t(key.second)) != GroupCacheState::Current)
                return false;
        return true;
    }));
    tracker_.reset();
    source_.reset();
    store_->Destroy();
    store_.reset();

    // A new run over the same home folder counts the groups on disk as done and asks only for
    // the others.
    handles_ = ArchiveHandleTable {};
    MakeStore();
    ASSERT_TRUE(TickUntil([&] { return tracker_->State() >= 2; }));
    uint32_t missing = 0;
    for (const PrefetchRecord& record : tracker_->Records())
        missing += record.missingGroups;
    EXPECT_EQ(missing, 750u - firstRun.size());
    ASSERT_TRUE(TickUntil([&] { return tracker_->State() == 5; }));
    EXPECT_EQ(tracker_->Progress(), 100.0f);

    std::map<std::pair<int64_t, int64_t>, int> bothRuns;
    for (const LogEntry& entry : ReadLog(log_))
        if (entry.event == "request" && entry.archive != 255)
            ++bothRuns[{ entry.archive, entry.group }];
    EXPECT_EQ(bothRuns.size(), 750u);
    for (const auto& [key, count] : bothRuns)
        EXPECT_EQ(count, 1) << key.first << "/" << key.second;
}

TEST_F(PrefetchEndToEnd, NamedCoordinateTablesLoadByName)
{
    StartServer({});
    MakeStore();
    NamedCoordinateTable harbour(*store_, "harbour");
    NamedCoordinateTable nowhere(*store_, "nowhere");
    NamedCoordinateTable empty(*store_, "empty");

    // Before the index is there, and while the group is on its way, nothing changes.
    EXPECT_FALSE(harbour.Load());
    EXPECT_FALSE(harbour.IsLoaded());
    EXPECT_TRUE(harbour.Entries().empty());

    ASSERT_TRUE(TickUntil([&] { return nowhere.Load(); }, 30));
    EXPECT_TRUE(nowhere.IsLoaded());
    EXPECT_TRUE(nowhere.Entries().empty());

    bool sawPending = false;
    ASSERT_TRUE(TickUntil([&] {
        if (harbour.Load())
            return true;
        sawPending = true;
        EXPECT_FALSE(harbour.IsLoaded());
        EXPECT_TRUE(harbour.Entries().empty());
        return false;
    }, 30));
    EXPECT_TRUE(sawPending);
    const std::vector<CoordinateEntry> expected = {
        {  1,  1, 5, 0x1234, true  },
        { -1,  0, 0, 65535,  false },
        {  2, 50, 7, 9,      false },
    };
    EXPECT_EQ(std::vector<CoordinateEntry>(harbour.Entries().begin(), harbour.Entries().end()), expected);
    EXPECT_TRUE(harbour.Load()); // loaded once, answered at once afterwards

    ASSERT_TRUE(TickUntil([&] { return empty.Load(); }, 30));
    EXPECT_TRUE(empty.Entries().empty());
}

} // namespace
} // namespace hvn

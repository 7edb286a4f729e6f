// The archive store against the stand-in archive server: cold and warm starts, a changed master
// index entry, and the failures the application turns into error pages.

#include "StoreHarness.h"
#include "SqlCacheTestSupport.h"

#include "archive/GroupCache.h"
#include "archive/MasterIndex.h"
#include "net/HttpRequest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "support/LoopbackListener.h"
#include "support/TreePaths.h"

using namespace hvn;
using namespace hvn::test;

namespace {

using Request = std::pair<int, int>;
constexpr Request MasterIndexRequest { 255, 255 };

std::set<Request> Distinct(const std::vector<Request>& requests)
{
    return std::set<Request>(requests.begin(), requests.end());
}

size_t CountOf(const std::vector<Request>& requests, Request wanted)
{
    return size_t(std::count(requests.begin(), requests.end(), wanted));
}

// Files of the listed archives only (the harness registers archives 0, 1 and 2 of the trees).
std::vector<TreeFile> FetchableFiles(const std::string& tree)
{
    std::vector<TreeFile> files = ReadTreeFiles(tree);
    std::erase_if(files, [](const TreeFile& f) { return f.archive > 2; });
    return files;
}

TEST(ArchiveStoreEndToEnd, ColdStartFetchesAndCachesThenWarmStartNeedsNoRequests)
{
    StoreHarness h("coldwarm");
    std::vector<TreeFile> files = FetchableFiles("base");
    ASSERT_FALSE(files.empty());

    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    DataBlockRef out;
    EXPECT_EQ(h.store->FetchFile(out, *h.handles.Find(0), 0, 0, 1, FetchUrgent), ArchiveStatus::Pending);

    // Urgent fetches go through the group cache; normal ones only to the disk cache, from which
    // the next fetch reads them back.
    for (uint8_t flags : { uint8_t(FetchUrgent), uint8_t(FetchNone) }) {
        std::vector<std::string> got;
        ASSERT_TRUE(h.FetchAll(files, flags, got)) << "flags " << int(flags);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(got[i], files[i].bytes) << files[i].archive << "/" << files[i].group << "/" << files[i].file;
    }
    std::set<Request> cold = Distinct(LoggedRequests(h.LogPath(1)));
    EXPECT_TRUE(cold.contains(Request(255, 0)));
    EXPECT_TRUE(cold.contains(Request(0, 1)));
    // Each group was fetched once: the second round was served from memory or disk.
    std::vector<Request> coldList = LoggedRequests(h.LogPath(1));
    EXPECT_EQ(CountOf(coldList, Request(0, 1)), 1u);
    EXPECT_EQ(CountOf(coldList, Request(1, 2)), 1u);

    // The disk writes are finished once the store (and its cache thread) is gone.
    h.DropStore();
    EXPECT_EQ(SqliteTool(h.CacheFile(0), "SELECT KEY FROM cache ORDER BY KEY;"), "0\n1\n4");
    EXPECT_EQ(SqliteTool(h.CacheFile(0), "SELECT COUNT(*) FROM cache_index;"), "1");
    EXPECT_EQ(SqliteTool(h.CacheFile(1), "SELECT KEY FROM cache ORDER BY KEY;"), "0\n2");
    EXPECT_EQ(SqliteTool(h.CacheFile(2), "SELECT KEY FROM cache ORDER BY KEY;"), "5");

    // Warm start: a new store over the same folder asks the server for the master index only.
    ASSERT_TRUE(h.StartServer("base", 2));
    h.MakeStoreOnServer();
    std::vector<std::string> got;
    ASSERT_TRUE(h.FetchAll(files, FetchUrgent, got));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(got[i], files[i].bytes);
    std::vector<Request> warm = LoggedRequests(h.LogPath(2));
    EXPECT_EQ(Distinct(warm), std::set<Request>({ MasterIndexRequest }));
}

TEST(ArchiveStoreEndToEnd, WarmStartServesWaitingFetchesAndWholeArchiveLoads)
{
    StoreHarness h("wholearchive");
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    std::vector<std::string> got;
    ASSERT_TRUE(h.FetchAll(FetchableFiles("base"), FetchNone, got));

    ASSERT_TRUE(h.StartServer("base", 2));
    h.MakeStoreOnServer();
    ArchiveHandle& archive = *h.handles.Find(0);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->RequireIndex(archive) == ArchiveStatus::Ready; }));
    // A waiting fetch answers from the disk cache within the call.
    DataBlockRef out;
    ASSERT_EQ(h.store->FetchFile(out, archive, 1, 2, 1, FetchUrgent | FetchWait), ArchiveStatus::Ready);
    EXPECT_EQ(BlockText(out), ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-1-2"));

    // A whole-archive load puts every current group into memory without counting disk reads.
    ASSERT_TRUE(h.TickUntil([&] { return h.store->RequestWholeArchive(archive); }));
    EXPECT_TRUE(h.store->RequestWholeArchive(archive));
    for (uint32_t group : { 0u, 1u, 4u })
        EXPECT_TRUE(h.store->Groups()->Contains(0, group)) << group;
    for (uint8_t c = 0; c < RequestClassCount; ++c)
        EXPECT_EQ(h.store->PendingDiskReads(c), 0) << int(c);
    EXPECT_EQ(Distinct(LoggedRequests(h.LogPath(2))), std::set<Request>({ MasterIndexRequest }));
}

TEST(ArchiveStoreEndToEnd, StoredIndexThatDoesNotDecodeIsFetchedAgain)
{
    StoreHarness h("badindexrow");
    std::vector<TreeFile> files = FetchableFiles("base");
    std::erase_if(files, [](const TreeFile& f) { return f.archive != 0; });
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    std::vector<std::string> got;
    ASSERT_TRUE(h.FetchAll(files, FetchUrgent, got));
    h.DropStore();

    // The stored row keeps its version and CRC but now holds an index file with the right format
    // and version whose sections end at once.
    std::string rewrite = "python3 -c \"import sqlite3, struct, zlib, sys\n"
                          "db = sqlite3.connect(sys.argv[1])\n"
                          "row = db.execute('SELECT DATA FROM cache_index').fetchone()[0]\n"
                          "bad = b'\\x07' + struct.pack('>I', 3) + b'\\x00\\x7f'\n"
                          "db.execute('UPDATE cache_index SET DATA=?', (row[:4] + struct.pack('>I', len(bad)) + zlib.compress(bad),))\n"
                          "db.commit()\" '" + h.CacheFile(0) + "'";
    ASSERT_EQ(std::system(rewrite.c_str()), 0);

    ASSERT_TRUE(h.StartServer("base", 2));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.FetchAll(files, FetchUrgent, got));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(got[i], files[i].bytes);
    EXPECT_EQ(Distinct(LoggedRequests(h.LogPath(2))), std::set<Request>({ MasterIndexRequest, Request(255, 0) }));
}

TEST(ArchiveStoreEndToEnd, ChangedMasterIndexEntryRefetchesOnlyThatArchive)
{
    StoreHarness h("changed");
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    std::vector<std::string> got;
    ASSERT_TRUE(h.FetchAll(FetchableFiles("base"), FetchUrgent, got));

    ASSERT_TRUE(h.StartServer("changed", 2));
    h.MakeStoreOnServer();
    std::vector<TreeFile> files = FetchableFiles("changed");
    ASSERT_TRUE(h.FetchAll(files, FetchUrgent, got));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(got[i], files[i].bytes) << files[i].archive << "/" << files[i].group;
    // Archive 1's index and its one changed group; its unchanged group 2 stays current on disk.
    EXPECT_EQ(Distinct(LoggedRequests(h.LogPath(2))),
              std::set<Request>({ MasterIndexRequest, Request(255, 1), Request(1, 0) }));
}

TEST(ArchiveStoreEndToEnd, ArchiveTheMasterIndexDoesNotListIsNotFound)
{
    StoreHarness h("unlisted");
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.TickUntil([&] { return h.store->HasMasterIndex(); }));
    DataBlockRef out;
    EXPECT_EQ(h.store->RequireIndex(*h.handles.Find(5)), ArchiveStatus::NotFound);
    EXPECT_EQ(h.store->FetchFile(out, *h.handles.Find(5), 0, 0, 1, FetchUrgent), ArchiveStatus::NotFound);
    // A file the index does not list is final too, and asks nothing of the server.
    ASSERT_TRUE(h.TickUntil([&] { return h.store->RequireIndex(*h.handles.Find(0)) == ArchiveStatus::Ready; }));
    EXPECT_EQ(h.store->FetchFile(out, *h.handles.Find(0), 0, 9, 1, FetchUrgent), ArchiveStatus::NotFound);
    EXPECT_EQ(h.store->FetchFile(out, *h.handles.Find(0), 3, 0, 1, FetchUrgent), ArchiveStatus::NotFound);
    EXPECT_EQ(h.store->QueuedCount(1), 0);
}

// An archive whose index lists no groups is there and empty: its index is Ready (not asked for
// again and again), and its files are NotFound.
TEST(ArchiveStoreEndToEnd, ArchiveWithAnEmptyIndexIsReadyAndHoldsNothing)
{
    StoreHarness h("emptyindex");
    h.handles.Register(3);
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    ArchiveHandle& empty = *h.handles.Find(3);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->RequireIndex(empty) == ArchiveStatus::Ready; }));
    DataBlockRef out;
    EXPECT_EQ(h.store->FetchFile(out, empty, 0, 0, 1, FetchUrgent), ArchiveStatus::NotFound);
}

TEST(ArchiveStoreEndToEnd, DeadServerReportsFailedAttempts)
{
    StoreHarness h("dead");
    h.MakeStore(kiln_test::ClosedPort());
    ASSERT_TRUE(h.TickUntil([&] { return h.store->LastAttempt() >= 4; }));
    EXPECT_EQ(h.store->LastStatusCode(), -1);
    EXPECT_FALSE(h.store->HasMasterIndex());
    DataBlockRef out;
    EXPECT_EQ(h.store->FetchFile(out, *h.handles.Find(0), 0, 0, 1, FetchUrgent), ArchiveStatus::Pending);
}

TEST(ArchiveStoreEndToEnd, RefusedHandshakeReportsItsCode)
{
    StoreHarness h("outofdate");
    ASSERT_TRUE(h.StartServer("base", 1, { "--handshake-code", "6" }));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.TickUntil([&] { return h.store->LastStatusCode() == 6; }));
    EXPECT_GE(h.store->LastAttempt(), 1);
}

TEST(ArchiveStoreEndToEnd, BadMasterIndexSignatureIsNeverInstalledAndAskedAgain)
{
    StoreHarness h("badsig");
    ASSERT_TRUE(h.StartServer("badsig", 1));
    h.MakeStoreOnServer();
    ASSERT_TRUE(h.TickUntil([&] { return CountOf(LoggedRequests(h.LogPath(1)), MasterIndexRequest) >= 3; }));
    EXPECT_FALSE(h.store->HasMasterIndex());
    EXPECT_EQ(h.store->RequireIndex(*h.handles.Find(0)), ArchiveStatus::Pending);
    EXPECT_EQ(h.store->CacheManager(), nullptr);
}

// The store's clock only moves when the test moves it, so each request for the master index the
// stand-in logs is one the back-off allowed.
TEST(ArchiveStoreEndToEnd, RefusedMasterIndexBacksOffSurfacesAndRecoversWhenTheServerIsMended)
{
    StoreHarness h("badsig-backoff");
    ASSERT_TRUE(h.StartServer("badsig", 1));
    const int port = h.server.Port();
    uint64_t nowMs = 1000000;
    h.clock = [&nowMs] { return nowMs; };
    h.MakeStoreOnServer();
    for (uint32_t refusal = 1; refusal <= 3; ++refusal) {
        SCOPED_TRACE(refusal);
        ASSERT_TRUE(h.TickUntil([&] { return h.store->MasterIndexRetry().Refusals() == refusal; }));
        EXPECT_EQ(CountOf(LoggedRequests(h.LogPath(1)), MasterIndexRequest), size_t(refusal));
        EXPECT_EQ(h.store->DataRefused(), refusal >= 3);
        // Ticks before the wait is over ask nothing.
        for (int i = 0; i < 20; ++i)
            h.Tick();
        EXPECT_FALSE(h.store->MasterIndexRequested());
        nowMs += h.store->MasterIndexRetry().DelayMs();
    }
    EXPECT_FALSE(h.store->HasMasterIndex());

    // The server is mended on the same address: the next request takes the new table.
    h.server.Stop();
    ASSERT_TRUE(h.StartServer("base", 2, { "--port", std::to_string(port) }));
    nowMs += RetryBackoff::MaxDelayMs;
    ASSERT_TRUE(h.TickUntil([&] {
        nowMs += RetryBackoff::MaxDelayMs;
        return h.store->HasMasterIndex();
    }));
    EXPECT_FALSE(h.store->DataRefused());
    ArchiveHandle& archive = *h.handles.Find(0);
    EXPECT_TRUE(h.TickUntil([&] { return h.store->RequireIndex(archive) == ArchiveStatus::Ready; }));
}

// The archives' HTTP endpoint is missing at first, then fails, then works: the store asks for
// the master index over HTTP once per back-off step (every attempt ends in exactly one failure,
// and none goes out while a wait runs), says what it is stalled on, and takes the table once the
// endpoint serves it.
TEST(ArchiveStoreEndToEnd, HttpMasterIndexWhereNothingListensBacksOffAndRecoversWhenTheEndpointAppears)
{
    StoreHarness h("http-master-backoff");
    ASSERT_TRUE(h.StartServer("base", 1));
    const int webPort = kiln_test::ClosedPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(webPort);
    uint64_t nowMs = 1000000;
    h.clock = [&nowMs] { return nowMs; };
    h.MakeStore(h.server.Port(), -1, base);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->HasMasterIndex(); }));
    const uint64_t start = nowMs;

    // Each attempt is one refusal; ticks during the wait ask nothing.
    auto attempt = [&](uint32_t refusal) {
        SCOPED_TRACE(refusal);
        ASSERT_TRUE(h.TickUntil([&] { return h.store->HttpMasterIndexRetry().Refusals() == refusal; }));
        for (int i = 0; i < 20; ++i)
            h.Tick();
        EXPECT_FALSE(h.store->HttpMasterIndexRequested());
        EXPECT_EQ(h.store->HttpMasterIndexRetry().Refusals(), refusal);
        nowMs += h.store->HttpMasterIndexRetry().DelayMs();
    };
    for (uint32_t refusal = 1; refusal <= 5; ++refusal)
        attempt(refusal);
    EXPECT_TRUE(h.store->DataRefused());
    const std::string stalled = h.store->StalledOn(30000).CStr();
    EXPECT_GE(nowMs - start, 30000u);
    EXPECT_NE(stalled.find(base + "/ms?m=0&a=255"), std::string::npos) << stalled;

    // The endpoint appears but fails: one request per step reaches it.
    const std::string webLog = h.LogPath(2) + ".web";
    kiln_test::StandIn web;
    ASSERT_TRUE(web.Start("web_standin.py", { "--port", std::to_string(webPort), "--archive-root",
                                              StoreTreePath("base"), "--ms-fault", "error", "--log", webLog,
                                              "--lifetime", "120" }));
    auto masterRequests = [&webLog] {
        std::ifstream in(webLog);
        size_t count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find("/ms?m=0&a=255&k=921&g=255") != std::string::npos;
        return count;
    };
    attempt(6);
    attempt(7);
    EXPECT_EQ(masterRequests(), 2u);

    // Mended: the next request takes the table and groups are asked for again.
    HttpRequest mend;
    mend.url = String(web.Url("/_control/ms/none").c_str());
    mend.state.store(int32_t(HttpState::Running));
    HttpRunner::Perform(mend);
    ASSERT_EQ(mend.httpStatus, 200);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->GetHttpMasterIndex() != nullptr; }));
    EXPECT_EQ(masterRequests(), 3u);
    EXPECT_FALSE(h.store->DataRefused());
    EXPECT_TRUE(h.store->StalledOn(0).IsEmpty());
    ArchiveHandle& archive = *h.handles.Find(0);
    EXPECT_TRUE(h.TickUntil([&] { return h.store->RequireIndex(archive) == ArchiveStatus::Ready; }));
}

TEST(ArchiveStoreEndToEnd, IndexCrcMismatchKeepsOnlyThatArchivePendingAndAsksAgain)
{
    StoreHarness h("crcbad");
    ASSERT_TRUE(h.StartServer("crcbad", 1));
    h.MakeStoreOnServer();
    ArchiveHandle& bad = *h.handles.Find(0);
    ArchiveHandle& good = *h.handles.Find(1);
    ASSERT_TRUE(h.TickUntil([&] {
        (void)h.store->RequireIndex(bad);
        return h.store->RequireIndex(good) == ArchiveStatus::Ready
            && CountOf(LoggedRequests(h.LogPath(1)), Request(255, 0)) >= 2;
    }));
    EXPECT_EQ(h.store->RequireIndex(bad), ArchiveStatus::Pending);
    EXPECT_TRUE(h.store->Index(0) == nullptr || !h.store->Index(0)->HasVersions());
}

// The primary server sends half a reply and then neither writes nor reads for longer than the
// test runs. The worker must notice the silence after its idle time-out (shortened here), not
// after the server gives up, and fetch the group from the alternate address.
TEST(ArchiveStoreEndToEnd, ServerThatStallsMidReplyIsLeftForTheAlternateAfterTheIdleTimeOut)
{
    StoreHarness h("stall-mid-reply");
    ASSERT_TRUE(h.StartServer("base", 1, { "--fault", "stall_mid_reply", "--stall", "120" }));
    kiln_test::StandIn alternate;
    const std::string alternateLog = h.LogPath(2);
    ASSERT_TRUE(alternate.Start("archive_server.py", { "--root", StoreTreePath("base"), "--log", alternateLog,
                                                         "--lifetime", "120" }));
    h.MakeStore(h.server.Port(), alternate.Port());
    h.store->Worker()->SetIdleTimeout(1000);

    std::vector<TreeFile> files = FetchableFiles("base");
    ASSERT_FALSE(files.empty());
    const TreeFile& wanted = files.front();
    ArchiveHandle& handle = *h.handles.Find(wanted.archive);
    DataBlockRef out;
    ASSERT_TRUE(h.TickUntil([&] {
        return h.store->FetchFile(out, handle, wanted.group, wanted.file, 1, FetchUrgent) == ArchiveStatus::Ready;
    }, 60));
    EXPECT_EQ(BlockText(out), wanted.bytes);
    EXPECT_EQ(CountOf(LoggedRequests(alternateLog), Request(int(wanted.archive), int(wanted.group))), 1u);
    EXPECT_TRUE(h.store->Worker()->IsRunning());
    alternate.Stop();
}

// The primary server stops reading at the first group request, with its receive buffer shrunk,
// and answers nothing more: every further frame the worker sends piles up unread. The worker
// must keep running its connection, give up on it after the idle time-out and fetch the group
// from the alternate address. Every file arrives: a worker that later finds the alternate silent
// too (a loaded machine) turns back to the primary, whose fault played only once, so a file may
// come from either; the group that stopped the primary must have been asked of the alternate.
TEST(ArchiveStoreEndToEnd, ServerThatStopsReadingIsLeftForTheAlternateAfterTheIdleTimeOut)
{
    StoreHarness h("stop-reading");
    ASSERT_TRUE(h.StartServer("base", 1, { "--fault", "stop_reading", "--stall", "120" }));
    kiln_test::StandIn alternate;
    const std::string alternateLog = h.LogPath(2);
    ASSERT_TRUE(alternate.Start("archive_server.py", { "--root", StoreTreePath("base"), "--log", alternateLog,
                                                         "--lifetime", "120" }));
    h.MakeStore(h.server.Port(), alternate.Port());
    h.store->Worker()->SetIdleTimeout(1000);

    std::vector<TreeFile> files = FetchableFiles("base");
    ASSERT_FALSE(files.empty());
    std::vector<std::string> got;
    ASSERT_TRUE(h.FetchAll(files, FetchUrgent, got));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(got[i], files[i].bytes) << "archive " << files[i].archive << " group " << files[i].group;
    std::string primaryLog = ReadWholeFile(h.LogPath(1));
    size_t stopped = primaryLog.find("\"event\": \"stopped_reading\"");
    ASSERT_NE(stopped, std::string::npos);
    auto field = [&](const char* name) {
        size_t at = primaryLog.find(name, primaryLog.rfind('{', stopped));
        return at == std::string::npos ? -1 : std::stoi(primaryLog.substr(at + std::strlen(name)));
    };
    const Request stoppedGroup(field("\"archive\": "), field("\"group\": "));
    std::vector<Request> served = LoggedRequests(alternateLog);
    EXPECT_GE(CountOf(served, stoppedGroup), 1u)
        << "archive " << stoppedGroup.first << " group " << stoppedGroup.second << " not asked of the alternate";
    EXPECT_TRUE(h.store->Worker()->IsRunning());
    alternate.Stop();
}

TEST(ArchiveStoreEndToEnd, UnansweredRequestDoesNotHoldBackDispatch)
{
    StoreHarness h("stall");
    // The first group request is never answered while the test runs (and the stand-in answers
    // nothing else on that connection either, so only the dispatch itself can be seen).
    ASSERT_TRUE(h.StartServer("base", 1, { "--fault", "stall", "--stall", "30" }));
    h.MakeStoreOnServer();
    ArchiveHandle& archive = *h.handles.Find(0);
    DataBlockRef out;
    ASSERT_TRUE(h.TickUntil([&] {
        (void)h.store->FetchFile(out, archive, 0, 0, 1, FetchUrgent);
        return h.store->InFlight(true) == 1;
    }));
    ASSERT_TRUE(h.TickUntil([&] {
        (void)h.store->FetchFile(out, archive, 4, 0, 1, FetchUrgent);
        return h.store->TotalSent(true) == 2;
    }));
    EXPECT_EQ(h.store->InFlight(true), 2);
    EXPECT_EQ(h.store->QueuedCount(1), 2);
}

} // namespace

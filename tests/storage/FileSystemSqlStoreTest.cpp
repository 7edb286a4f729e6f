#include "storage/FileSystemSqlStore.h"
#include "core/String.h"
#include "storage/FileMoveReporter.h"

#include <mutex>

#include "../settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace hvn {
namespace {

using test::PumpUntil;
using test::SqliteQuery;

// What the callbacks of the requests of one test saw, in delivery order.
struct Log {
    std::vector<std::string> events;

    FileSystemSqlRequest Make(int32_t kind, std::string key, std::string data = {})
    {
        FileSystemSqlRequest request;
        request.kind = kind;
        request.key = std::move(key);
        request.data = std::move(data);
        request.onStored = [this](const std::string& k) { events.push_back("stored " + k); };
        request.onData = [this](const std::string& k, const std::string& bytes) { events.push_back("data " + k + "=" + bytes); };
        request.onError = [this](const std::string& k, int code, const std::string& text) {
            events.push_back("error " + k + " " + std::to_string(code) + " " + text);
        };
        request.onCleared = [this] { events.push_back("cleared"); };
        request.onTableEnd = [this] { events.push_back("end"); };
        return request;
    }

    void Queue(FileSystemSqlStore& store, int32_t kind, std::string key, std::string data = {})
    {
        FileSystemSqlRequest request = Make(kind, std::move(key), std::move(data));
        store.QueueRequest(request);
        EXPECT_EQ(request.kind, FileSystemSqlRequest::Moved);
    }

    // Pumps until the given number of callbacks ran.
    bool WaitFor(size_t count)
    {
        return PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return events.size() >= count; });
    }
};

class FileSystemSqlStoreTest : public ::testing::Test {
protected:
    void SetUp() override { (void)test::TestHome(); }

    static std::shared_ptr<FileSystemSqlStore> Named(const std::string& subfolder, const char* name = "Settings", uint32_t kind = 1)
    {
        return FileSystemSqlStore::Acquire(name, kind, subfolder, true);
    }
    static std::shared_ptr<FileSystemSqlStore> Cache(const std::string& subfolder, const char* name = "ObjCache")
    {
        return FileSystemSqlStore::Acquire(name, 0, subfolder, false);
    }
};

TEST_F(FileSystemSqlStoreTest, NamedTableRoundTripSeenFromTheSqliteTool)
{
    std::string sub = test::UniqueName("named");
    auto store = Named(sub);
    Log log;
    // A table name with quotes and SQL in it must name a table, not change the statement.
    const std::string hostile = "we\"ird'); DROP TABLE Config; --";
    log.Queue(*store, FileSystemSqlRequest::Write, "Config/Language", "3");
    log.Queue(*store, FileSystemSqlRequest::Write, "Config/Name", "it's \"quoted\"");
    log.Queue(*store, FileSystemSqlRequest::Write, hostile + "/row", "v");
    log.Queue(*store, FileSystemSqlRequest::Write, "a/b/c", "deep");
    log.Queue(*store, FileSystemSqlRequest::Read, "Config/*");
    ASSERT_TRUE(log.WaitFor(7));
    EXPECT_EQ(log.events, (std::vector<std::string> {
        "stored Config/Language", "stored Config/Name", "stored " + hostile + "/row", "stored a/b/c",
        "data Language=3", "data Name=it's \"quoted\"", "end" }));

    std::string path = store->FilePath();
    EXPECT_EQ(path, test::TestHome() + "/Halvern/" + sub + "/Settings.qcache");
    store.reset();
    EXPECT_EQ(SqliteQuery(path, "PRAGMA application_id;"), "1852989780");
    EXPECT_EQ(SqliteQuery(path, "PRAGMA user_version;"), "2");
    EXPECT_EQ(SqliteQuery(path, "SELECT KEY||'='||DATA FROM Config ORDER BY KEY;"), "Language=3\nName=it's \"quoted\"");
    EXPECT_EQ(SqliteQuery(path, "SELECT DATA FROM [we\"ird'); DROP TABLE Config; --];"), "v");
    EXPECT_EQ(SqliteQuery(path, "SELECT KEY||'='||DATA FROM [a/b];"), "c=deep");
    EXPECT_EQ(test::ModeOf(path), 0600u);
    EXPECT_EQ(test::ModeOf(test::TestHome() + "/Halvern/" + sub), 0700u);
}

TEST_F(FileSystemSqlStoreTest, NamedReadsOfMissingTablesAndOfSingleRows)
{
    auto store = Named(test::UniqueName("named"));
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Read, "Never/*");
    // Only whole-table reads exist here; a single-row read is dropped without an answer. The
    // write behind it proves the read was served: results come back in queue order.
    log.Queue(*store, FileSystemSqlRequest::Write, "T/k", std::string("be\0fore", 7));
    log.Queue(*store, FileSystemSqlRequest::Read, "T/k");
    log.Queue(*store, FileSystemSqlRequest::Write, "T/done", "1");
    log.Queue(*store, FileSystemSqlRequest::Read, "T/*");
    ASSERT_TRUE(log.WaitFor(6));
    EXPECT_EQ(log.events, (std::vector<std::string> {
        "error Never/* 2 No such file or directory", "stored T/k", "stored T/done",
        // A value is text in this layout: it reads back cut at its first NUL byte.
        "data k=be", "data done=1", "end" }));
}

// The store thread takes its own set of bucket pools at its start (thirteen pools, 256-byte
// buckets first); without them its pooled objects would fall through to the heap.
TEST_F(FileSystemSqlStoreTest, TheStoreThreadRegistersItsOwnBucketPools)
{
    auto store = Cache(test::UniqueName("pools"));
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Write, "k", "v");
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.events, (std::vector<std::string> { "stored k" }));
    EXPECT_EQ(store->ThreadPools(), 13u);
}

TEST_F(FileSystemSqlStoreTest, CacheLayoutKeepsBinaryValuesAndReportsMissingOnes)
{
    auto store = Cache(test::UniqueName("cache"));
    const std::string binary("\x00\x01\xff'\"\x00z", 7);
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Write, "PreloadList", binary);
    log.Queue(*store, FileSystemSqlRequest::Write, "Empty", "");
    log.Queue(*store, FileSystemSqlRequest::Read, "PreloadList");
    log.Queue(*store, FileSystemSqlRequest::Read, "Empty");
    log.Queue(*store, FileSystemSqlRequest::Read, "Missing");
    log.Queue(*store, FileSystemSqlRequest::Delete, "PreloadList");
    log.Queue(*store, FileSystemSqlRequest::Read, "PreloadList");
    ASSERT_TRUE(log.WaitFor(7));
    EXPECT_EQ(log.events, (std::vector<std::string> {
        "stored PreloadList", "stored Empty", "data PreloadList=" + binary,
        "error Empty 2 No such file or directory", "error Missing 2 No such file or directory",
        "stored PreloadList", "error PreloadList 2 No such file or directory" }));

    Log again;
    again.Queue(*store, FileSystemSqlRequest::Write, "Blob", binary);
    ASSERT_TRUE(again.WaitFor(1));
    std::string path = store->FilePath();
    store.reset();
    EXPECT_EQ(SqliteQuery(path, "PRAGMA application_id; PRAGMA user_version;"), "1852989780\n2");
    EXPECT_EQ(SqliteQuery(path, "SELECT KEY||':'||hex(DATA)||':'||typeof(DATA) FROM cache ORDER BY KEY;"),
              "Blob:0001FF2722007A:blob\nEmpty::blob");
    EXPECT_EQ(test::ModeOf(path), 0600u);
}

TEST_F(FileSystemSqlStoreTest, OlderVersionFileIsMigratedOnOpen)
{
    std::string sub = test::UniqueName("migrate");
    std::string folder = test::TestHome() + "/Halvern/" + sub;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string path = folder + "/Settings.qcache";
    ASSERT_EQ(SqliteQuery(path, "PRAGMA application_id=1852989780; PRAGMA user_version=1;"
                                "CREATE TABLE 'Config'(KEY STRING PRIMARY KEY UNIQUE, DATA BLOB);"
                                "INSERT INTO Config VALUES('Language','2'),('Volume','40');"
                                "CREATE TABLE [it's] (KEY STRING PRIMARY KEY UNIQUE, DATA BLOB);"
                                "INSERT INTO [it's] VALUES('k','v');"),
              "");

    auto store = Named(sub);
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Read, "Config/*");
    log.Queue(*store, FileSystemSqlRequest::Read, "it's/*");
    ASSERT_TRUE(log.WaitFor(5));
    EXPECT_EQ(log.events, (std::vector<std::string> {
        "data Language=2", "data Volume=40", "end", "data k=v", "end" }));
    store.reset();
    EXPECT_EQ(SqliteQuery(path, "PRAGMA user_version;"), "2");
    EXPECT_NE(SqliteQuery(path, "SELECT sql FROM sqlite_master WHERE name='Config';").find("DATA     TEXT"), std::string::npos);
    EXPECT_EQ(SqliteQuery(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'OLD_%';"), "0");
}

// A file of the current version is used as it is: its tables are not rebuilt and it is not
// vacuumed, so its free pages and its own table text stay. Opening it once read the version as
// 0 and migrated every existing file on every open.
TEST_F(FileSystemSqlStoreTest, CurrentVersionFileIsOpenedWithoutAMigration)
{
    std::string sub = test::UniqueName("current");
    std::string folder = test::TestHome() + "/Halvern/" + sub;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string path = folder + "/Settings.qcache";
    const std::string table = "CREATE TABLE 'Config'(KEY STRING PRIMARY KEY UNIQUE, DATA BLOB)";
    ASSERT_EQ(SqliteQuery(path, "PRAGMA application_id=1852989780; PRAGMA user_version=2;" + table + ";"
                                "INSERT INTO Config VALUES('Language','2'),('Big',zeroblob(200000));"
                                "DELETE FROM Config WHERE KEY='Big';"),
              "");
    const std::string freePages = SqliteQuery(path, "PRAGMA freelist_count;");
    ASSERT_NE(freePages, "0");

    auto store = Named(sub);
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Read, "Config/*");
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.events, (std::vector<std::string> { "data Language=2", "end" }));
    store.reset();
    EXPECT_EQ(SqliteQuery(path, "PRAGMA freelist_count;"), freePages);
    EXPECT_EQ(SqliteQuery(path, "SELECT sql FROM sqlite_master WHERE name='Config';"), table);
}

// Cache trimming weighs stores by their size; a store past 4 GiB once read as its size modulo
// 4 GiB. The file is made sparse: 81920 pages of 64 KiB (5 GiB) that take no disk space.
TEST_F(FileSystemSqlStoreTest, StoreLargerThanFourGibibytesReportsItsWholeSize)
{
    constexpr uint64_t kPageSize = 65536;
    constexpr uint32_t kPages = 81920;
    std::string sub = test::UniqueName("large");
    std::string folder = test::TestHome() + "/Halvern/" + sub;
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string path = folder + "/Settings.qcache";
    ASSERT_EQ(SqliteQuery(path, "PRAGMA page_size=65536; PRAGMA application_id=1852989780; PRAGMA user_version=2;"
                                "CREATE TABLE 'Config'(KEY STRING PRIMARY KEY UNIQUE, DATA TEXT);"
                                "INSERT INTO Config VALUES('Language','2');"),
              "");
    ASSERT_EQ(truncate(path.c_str(), off_t(kPages * kPageSize)), 0);
    {
        // The header's own page count (offset 28, big-endian) agrees with the grown file.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const char pages[4] = { char(kPages >> 24), char(kPages >> 16), char(kPages >> 8), char(kPages) };
        file.seekp(28);
        file.write(pages, 4);
        ASSERT_TRUE(file.good());
    }

    auto store = Named(sub);
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Read, "Config/*");
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.events, (std::vector<std::string> { "data Language=2", "end" }));
    EXPECT_EQ(store->GetSizeBytes(), kPages * kPageSize);
}

TEST_F(FileSystemSqlStoreTest, FileThatIsNotSqliteIsMovedAsideForSettingsAndDeletedForCaches)
{
    struct Case {
        bool namedTables;
        const char* name;
        bool keptAside;
    } cases[] = {
        { true,  "Settings", true },
        { false, "ObjCache", false },
    };
    for (const Case& c : cases) {
        std::string sub = test::UniqueName("damaged");
        std::string folder = test::TestHome() + "/Halvern/" + sub;
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::string path = folder + "/" + c.name + ".qcache";
        std::string garbage(4096, 'x');
        std::ofstream(path) << garbage;

        auto store = FileSystemSqlStore::Acquire(c.name, c.namedTables ? 1 : 0, sub, c.namedTables);
        Log log;
        log.Queue(*store, FileSystemSqlRequest::Write, "T/k", "fresh");
        log.Queue(*store, FileSystemSqlRequest::Read, c.namedTables ? "T/*" : "T/k");
        ASSERT_TRUE(log.WaitFor(c.namedTables ? 3 : 2)) << c.name;
        EXPECT_EQ(log.events[1], c.namedTables ? "data k=fresh" : "data T/k=fresh") << c.name;
        store.reset();

        std::string aside = test::RunCommand("ls '" + folder + "' | grep -c '" + c.name + ".qcache.damaged-'");
        EXPECT_EQ(aside, c.keptAside ? "1\n" : "0\n") << c.name;
        if (c.keptAside) {
            std::string kept = test::RunCommand("cat '" + folder + "/'" + c.name + ".qcache.damaged-*");
            EXPECT_EQ(kept, garbage);
        }
    }
}

TEST_F(FileSystemSqlStoreTest, ResultsAreDeliveredNinetyNinePerPump)
{
    auto store = Cache(test::UniqueName("batch"));
    Log log;
    for (int i = 0; i < 150; ++i)
        log.Queue(*store, FileSystemSqlRequest::Write, "k" + std::to_string(i), "v");
    ASSERT_TRUE(PumpUntil([] {}, [&] { return store->ResultsWaiting() == 150; }));
    FileSystemSqlStore::PumpAll();
    EXPECT_EQ(log.events.size(), 99u);
    FileSystemSqlStore::PumpAll();
    ASSERT_EQ(log.events.size(), 150u);
    EXPECT_EQ(log.events.front(), "stored k0");
    EXPECT_EQ(log.events.back(), "stored k149");
}

TEST_F(FileSystemSqlStoreTest, AcquireSharesAStoreOnlyWithinOneSubfolder)
{
    std::string first = test::UniqueName("acquire");
    std::string second = test::UniqueName("acquire");
    auto a = Named(first);
    auto b = Named(first);
    auto c = Named(second);
    auto d = FileSystemSqlStore::Acquire("Settings", 1, first, false);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_EQ(c->FilePath(), test::TestHome() + "/Halvern/" + second + "/Settings.qcache");
}

// The cache and user folders are one folder here, so these two stores open one file. SQLite shares
// what it knows of an open file between connections; that memory must outlive the thread of the
// store that opened the file first, or closing the other store frees memory that is gone.
TEST_F(FileSystemSqlStoreTest, TwoStoresOnOneFileOutliveEachOthersThreads)
{
    std::string sub = test::UniqueName("twice");
    auto first = FileSystemSqlStore::Acquire("Shared", 0, sub, false);
    Log log;
    log.Queue(*first, FileSystemSqlRequest::Write, "a", "1");
    ASSERT_TRUE(log.WaitFor(1));
    auto second = FileSystemSqlStore::Acquire("Shared", 1, sub, false);
    ASSERT_NE(first, second);
    ASSERT_EQ(first->FilePath(), second->FilePath());
    log.Queue(*second, FileSystemSqlRequest::Write, "b", "2");
    ASSERT_TRUE(log.WaitFor(2));
    first.reset(); // its thread ends here
    log.Queue(*second, FileSystemSqlRequest::Read, "a");
    ASSERT_TRUE(log.WaitFor(3));
    std::string path = second->FilePath();
    second.reset();
    EXPECT_EQ(log.events, (std::vector<std::string> { "stored a", "stored b", "data a=1" }));
    EXPECT_EQ(SqliteQuery(path, "SELECT COUNT(*) FROM cache;"), "2");
}

TEST_F(FileSystemSqlStoreTest, ClearRemovesOnlyTheStoresOwnFile)
{
    std::string sub = test::UniqueName("clear");
    auto objects = Cache(sub, "ObjCache");
    auto shaders = Cache(sub, "ShaderManager");
    std::string other = test::TestHome() + "/Halvern/" + sub + "/keep.txt";
    std::ofstream(other) << "keep";
    Log log;
    log.Queue(*objects, FileSystemSqlRequest::Write, "PreloadList", "objects");
    log.Queue(*shaders, FileSystemSqlRequest::Write, "PreloadList", "shaders");
    ASSERT_TRUE(log.WaitFor(2));
    // Each store has its own thread, so only the order within one store is fixed.
    log.Queue(*objects, FileSystemSqlRequest::Clear, "");
    log.Queue(*objects, FileSystemSqlRequest::Read, "PreloadList");
    ASSERT_TRUE(log.WaitFor(4));
    log.Queue(*shaders, FileSystemSqlRequest::Read, "PreloadList");
    ASSERT_TRUE(log.WaitFor(5));
    EXPECT_EQ(log.events[2], "cleared");
    EXPECT_EQ(log.events[3], "error PreloadList 2 No such file or directory");
    EXPECT_EQ(log.events[4], "data PreloadList=shaders");
    EXPECT_TRUE(test::Exists(other));
}

TEST_F(FileSystemSqlStoreTest, DestroyingAStoreFinishesWritesAndRunsNoCallbacks)
{
    auto store = Cache(test::UniqueName("destroy"));
    std::string path = store->FilePath();
    Log log;
    for (int i = 0; i < 300; ++i) {
        log.Queue(*store, FileSystemSqlRequest::Write, "k" + std::to_string(i), "v");
        log.Queue(*store, FileSystemSqlRequest::Read, "k0");
    }
    store.reset();
    FileSystemSqlStore::PumpAll();
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(SqliteQuery(path, "SELECT count(*) FROM cache;"), "300");
}

namespace {

// Stands in for the launcher connection and records the move notices.
class RecordingMoveReporter final : public FileMoveReporter {
public:
    RecordingMoveReporter() { Publish(this); }
    ~RecordingMoveReporter() { Publish(nullptr); }
    void SendFileMoveStarted(const String& source, const String& target) override
    {
        std::lock_guard lock(mutex);
        notices.push_back(std::string("started ") + source.CStr() + " " + target.CStr());
    }
    void SendFileMoveFinished(uint16_t status, const String& source, const String& target) override
    {
        std::lock_guard lock(mutex);
        notices.push_back("finished " + std::to_string(status) + " " + source.CStr() + " " + target.CStr());
    }
    void Send(const LauncherMessage&) override {}
    LauncherConnection& MessageTarget() override { std::abort(); }
    void ResetMoveCounters() override {}
    [[nodiscard]] uint32_t MoveCount() const override { return 0; }
    [[nodiscard]] uint32_t SecondMoveCount() const override { return 0; }
    [[nodiscard]] bool MovesPending() const override { return false; }

    std::mutex mutex;
    std::vector<std::string> notices;
};

} // namespace

TEST_F(FileSystemSqlStoreTest, FolderChangeMovesTheUserStore)
{
    RecordingMoveReporter launcher;
    std::string sub = test::UniqueName("move");
    auto store = Named(sub);
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Write, "Config/k", "moved");
    ASSERT_TRUE(log.WaitFor(1));
    std::string oldPath = store->FilePath();
    std::string oldUser = UserPaths::GetUserFolder();
    std::string newUser = test::MakeTempDir() + "/elsewhere";
    UserPaths::SetFolders(UserPaths::GetCacheFolder(), newUser);
    log.Queue(*store, FileSystemSqlRequest::Read, "Config/*");
    ASSERT_TRUE(log.WaitFor(3));
    EXPECT_EQ(log.events[1], "data k=moved");
    EXPECT_EQ(store->FilePath(), newUser + "/" + sub + "/Settings.qcache");
    EXPECT_FALSE(test::Exists(oldPath));
    EXPECT_EQ(test::ModeOf(store->FilePath()), 0600u);
    {
        // Read before the folders are restored: the store's thread may move the file back at once.
        std::lock_guard lock(launcher.mutex);
        std::string newPath = newUser + "/" + sub + "/Settings.qcache";
        EXPECT_EQ(launcher.notices.size(), 2u);
        if (launcher.notices.size() >= 2) {
            EXPECT_EQ(launcher.notices[0], "started " + oldPath + " " + newPath);
            EXPECT_EQ(launcher.notices[1], "finished 0 " + oldPath + " " + newPath);
        }
    }
    UserPaths::SetFolders(UserPaths::GetCacheFolder(), oldUser);
}

// A move report runs on the store's thread while the main thread may destroy the launcher
// connection. Once the reporter's withdrawal has returned, no report may reach it any more.
TEST_F(FileSystemSqlStoreTest, NoMoveReportReachesAReporterAfterItsWithdrawal)
{
    struct Reporter final : public FileMoveReporter {
        std::atomic<bool> withdrawn {false};
        std::atomic<int>* late = nullptr;
        std::atomic<int>* seen = nullptr;
        explicit Reporter(std::atomic<int>& lateReports, std::atomic<int>& reports)
            : late(&lateReports), seen(&reports)
        {
            Publish(this);
        }
        ~Reporter()
        {
            Publish(nullptr);
            withdrawn.store(true);
        }
        void Note()
        {
            // A pause widens the window in which a report and the withdrawal overlap.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (withdrawn.load())
                late->fetch_add(1);
            seen->fetch_add(1);
        }
        void SendFileMoveStarted(const String&, const String&) override { Note(); }
        void SendFileMoveFinished(uint16_t, const String&, const String&) override { Note(); }
        void Send(const LauncherMessage&) override {}
        LauncherConnection& MessageTarget() override { std::abort(); }
        void ResetMoveCounters() override {}
        [[nodiscard]] uint32_t MoveCount() const override { return 0; }
        [[nodiscard]] uint32_t SecondMoveCount() const override { return 0; }
        [[nodiscard]] bool MovesPending() const override { return false; }
    };

    std::atomic<int> late {0};
    std::atomic<int> reports {0};
    std::atomic<bool> stop {false};
    String source("/a/Settings.qcache");
    String target("/b/Settings.qcache");
    std::thread mover([&] {
        while (!stop.load()) {
            FileMoveReporter::ReportMoveStarted(source, target);
            FileMoveReporter::ReportMoveFinished(0, source, target);
        }
    });
    // Each round waits for a report to reach the published reporter, within a deadline: a
    // reporter that no report reaches ends the rounds instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int rounds = 0;
    for (; rounds < 200; ++rounds) {
        auto reporter = std::make_unique<Reporter>(late, reports);
        int before = reports.load();
        while (reports.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const bool reached = reports.load() != before;
        reporter.reset();
        if (!reached)
            break;
    }
    stop.store(true);
    mover.join();
    EXPECT_EQ(rounds, 200) << "a published reporter heard no report";
    EXPECT_EQ(FileMoveReporter::Current(), nullptr);
    EXPECT_GE(reports.load(), 200);
    EXPECT_EQ(late.load(), 0);
}

// The totals the launcher is told: after a pump, the cache-folder stores in one figure and the
// others in the second, each the sum of page_count x page_size of the stores' files as the
// sqlite3 tool reads them.
TEST_F(FileSystemSqlStoreTest, PumpTotalsAreTheFilesPagesTimesPageSizeByFolderKind)
{
    auto cacheA = Cache(test::UniqueName("totals"), "ObjCache");
    auto cacheB = Cache(test::UniqueName("totals"), "ShaderCache");
    auto user = Named(test::UniqueName("totals"));
    Log log;
    log.Queue(*cacheA, FileSystemSqlRequest::Write, "a", std::string(20000, 'a'));
    log.Queue(*cacheB, FileSystemSqlRequest::Write, "b", std::string(300, 'b'));
    log.Queue(*user, FileSystemSqlRequest::Write, "Config/k", std::string(9000, 'k'));
    ASSERT_TRUE(log.WaitFor(3));
    auto bytesOf = [](const std::string& path) {
        return std::stoull(SqliteQuery(path, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size();"));
    };
    const uint64_t cacheBytes = bytesOf(cacheA->FilePath()) + bytesOf(cacheB->FilePath());
    const uint64_t userBytes = bytesOf(user->FilePath());
    FileSystemSqlStore::PumpAll();
    EXPECT_GT(cacheBytes, 20000u);
    EXPECT_EQ(FileSystemSqlStore::CacheFolderStoreBytes(), cacheBytes);
    EXPECT_EQ(FileSystemSqlStore::UserFolderStoreBytes(), userBytes);
    // A store that is gone no longer counts.
    cacheB.reset();
    FileSystemSqlStore::PumpAll();
    EXPECT_EQ(FileSystemSqlStore::CacheFolderStoreBytes(), bytesOf(cacheA->FilePath()));
}

// A new cache file gets its table when the store opens it: the pages that table takes count
// from then on, before anything is written, as the sqlite3 tool reads them.
TEST_F(FileSystemSqlStoreTest, AStoreOpenedWithoutWritesCountsThePagesItsOpenMade)
{
    auto cache = Cache(test::UniqueName("fresh"), "ShaderManager");
    Log log;
    log.Queue(*cache, FileSystemSqlRequest::Read, "missing");
    ASSERT_TRUE(log.WaitFor(1));
    const uint64_t fileBytes = std::stoull(
        SqliteQuery(cache->FilePath(), "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size();"));
    FileSystemSqlStore::PumpAll();
    EXPECT_GT(fileBytes, 0u);
    EXPECT_EQ(cache->GetSizeBytes(), fileBytes);
}

// The size the launcher is told is pages times page size in 64 bits.
TEST(FileSystemSqlDatabaseSize, PagesTimesPageSizeKeepsEveryBit)
{
    const struct {
        uint32_t pages;
        uint32_t pageSize;
        uint64_t bytes;
    } cases[] = {
        {0, 4096, 0},
        {10, 4096, 40960},
        {1048576, 4096, 4294967296ull},
        {0xFFFFFFFFu, 65536, 0xFFFFFFFFull * 65536},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystemSqlDatabase::SizeFromPages(c.pages, c.pageSize), c.bytes) << c.pages << " x " << c.pageSize;
}

// Runs in a child without root rights, so a read-only folder really is read-only.
TEST_F(FileSystemSqlStoreTest, ReadOnlyFolderFailsTheStoreAndADamagedFileThereEndsTheRetries)
{
    std::string folder = test::MakeTempDir();
    std::string empty = folder + "/empty";
    std::string damaged = folder + "/damaged";
    ASSERT_EQ(system(("mkdir '" + empty + "' '" + damaged + "' && head -c 4096 /dev/urandom > '" + damaged
                      + "/Ro.qcache' && chmod 0444 '" + damaged + "/Ro.qcache' && chown -R 65534 '" + folder
                      + "' 2>/dev/null; chmod 0555 '" + empty + "' '" + damaged + "'").c_str()),
              0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(10);
        int result = 0;
        for (const std::string& where : { empty, damaged }) {
            // Folder kind 2 keeps the file in the given folder itself.
            auto store = FileSystemSqlStore::Acquire("Ro", 2, where, true);
            if (!PumpUntil([] {}, [&] { return store->HasFailed(); }))
                result |= 1;
            if (test::Exists(where + "/Ro.qcache") != (where == damaged))
                result |= 2;
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST_F(FileSystemSqlStoreTest, FileDamagedWhileOpenFailsOneRequestAndStartsAfresh)
{
    struct Case {
        bool namedTables;
        const char* name;
        const char* key;
        bool keptAside;
    } cases[] = {
        { true,  "Settings", "Config/k", true },
        { false, "ObjCache", "k",        false },
    };
    for (const Case& c : cases) {
        std::string sub = test::UniqueName("damage");
        auto store = FileSystemSqlStore::Acquire(c.name, c.namedTables ? 1 : 0, sub, c.namedTables);
        Log log;
        log.Queue(*store, FileSystemSqlRequest::Write, c.key, "before");
        ASSERT_TRUE(log.WaitFor(1)) << c.name;
        std::string path = store->FilePath();
        // Overwritten from outside while the store keeps it open.
        ASSERT_EQ(system(("head -c 8192 /dev/urandom > '" + path + "'").c_str()), 0);
        log.Queue(*store, FileSystemSqlRequest::Write, c.key, "during");
        log.Queue(*store, FileSystemSqlRequest::Write, c.key, "after");
        log.Queue(*store, FileSystemSqlRequest::Read, c.namedTables ? "Config/*" : c.key);
        ASSERT_TRUE(log.WaitFor(c.namedTables ? 5 : 4)) << c.name;
        EXPECT_EQ(log.events[1], std::string("error ") + c.key + " 5 Input/output error") << c.name;
        EXPECT_EQ(log.events[2], std::string("stored ") + c.key) << c.name;
        EXPECT_EQ(log.events[3], "data k=after") << c.name;
        std::string folder = test::StoreFolderOf(path);
        std::string aside = test::RunCommand("ls '" + folder + "' | grep -c 'qcache.damaged-'");
        EXPECT_EQ(aside, c.keptAside ? "1\n" : "0\n") << c.name;
    }
}

TEST_F(FileSystemSqlStoreTest, TransactionsCommitTheirWritesAndAnswerNothingThemselves)
{
    auto store = Cache(test::UniqueName("transaction"));
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Begin, "");
    log.Queue(*store, FileSystemSqlRequest::Write, "a", "1");
    log.Queue(*store, FileSystemSqlRequest::Nop, "");
    log.Queue(*store, FileSystemSqlRequest::Write, "b", "2");
    log.Queue(*store, FileSystemSqlRequest::End, "");
    log.Queue(*store, FileSystemSqlRequest::Read, "b");
    ASSERT_TRUE(log.WaitFor(3));
    EXPECT_EQ(log.events, (std::vector<std::string> { "stored a", "stored b", "data b=2" }));
    std::string path = store->FilePath();
    EXPECT_EQ(SqliteQuery(path, "SELECT group_concat(KEY||'='||DATA) FROM cache;"), "a=1,b=2");
}

// A reader in another process holds a shared lock for a moment; the commit that ends the batch
// used to fail busy at once and leave the rows in an open transaction, invisible outside, until
// some later request came along.
TEST_F(FileSystemSqlStoreTest, ACommitMetByAnotherReadersLockWaitsForItInsteadOfLeavingTheRowsUncommitted)
{
    auto store = Cache(test::UniqueName("busy"));
    Log log;
    log.Queue(*store, FileSystemSqlRequest::Write, "seed", "0");
    ASSERT_TRUE(log.WaitFor(1));
    const std::string path = store->FilePath();

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM cache;", nullptr, nullptr, nullptr), SQLITE_OK);
    log.Queue(*store, FileSystemSqlRequest::Begin, "");
    log.Queue(*store, FileSystemSqlRequest::Write, "a", "1");
    log.Queue(*store, FileSystemSqlRequest::End, "");
    ASSERT_TRUE(log.WaitFor(2));
    // The end of the batch is now waiting for the reader's lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);

    // No further request: the rows must land on their own.
    std::string rows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((rows = SqliteQuery(path, "SELECT group_concat(KEY||'='||DATA) FROM cache;")) != "seed=0,a=1" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rows, "seed=0,a=1");
}

} // namespace
} // namespace hvn

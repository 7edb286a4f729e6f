/*
 * Checks what a SqlCacheManager does to its cache files as files: clearing out leftovers at start,
 * deleting, recreating, placing by language and moving to another folder, with the whole-archive
 * load as a last case. The tests share a fixture that gives each one its own scratch folder and a
 * manager. They seed files by hand or queue writes, wait until the cache thread has stored them,
 * run one maintenance call, then judge by file existence, by reads through the manager and by
 * SQLite's own view of the file. A RecordingReporter catches the notices that a move sends. Order
 * matters throughout: seeding comes before the start or move under test, and a stop usually comes
 * before the SQLite tool looks inside a file.
 */
#include "archive/SqlCacheManager.h"

#include "Fixtures.h"
#include "SqlCacheTestSupport.h"
#include "core/PacketBuffer.h"
#include "storage/FileMoveReporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sqlite3.h>

namespace hvn {
namespace {

using test::BlockOf;
using test::SqliteTool;
using test::TextOf;
using test::WaitForResults;
using test::WaitForState;

// Stands in for the launcher: records the move notices it is given.
class RecordingReporter : public FileMoveReporter {
public:
    // One recorded call. A start notice has no status of its own, so its error is stored as 0; a
    // finish notice keeps the status it was given, 0 for success or an errno value such as ENOENT.
    struct Notice {
        int type; // 17 move started, 18 move finished
        uint16_t error;
        std::string source;
        std::string target;
    };
    // Publishing happens for the lifetime of the object, so a test only has to declare a reporter
    // before it moves anything. A reporter local to a test body dies before TearDown destroys the
    // manager, which is why the destructor withdraws the pointer.
    RecordingReporter() { Publish(this); }
    ~RecordingReporter() { Publish(nullptr); }
    void SendFileMoveStarted(const String& source, const String& target) override
    {
        std::lock_guard lock(mutex);
        notices.push_back({ 17, 0, source.CStr(), target.CStr() });
    }
    void SendFileMoveFinished(uint16_t status, const String& source, const String& target) override
    {
        std::lock_guard lock(mutex);
        notices.push_back({ 18, status, source.CStr(), target.CStr() });
    }
    void Send(const LauncherMessage&) override {}
    // There is no connection to return a reference to, so a call that gets here ends the test
    // program at once.
    LauncherConnection& MessageTarget() override { std::abort(); }
    void ResetMoveCounters() override {}
    uint32_t MoveCount() const override { return 0; }
    uint32_t SecondMoveCount() const override { return 0; }
    bool MovesPending() const override { return false; }

    // Held while a notice is appended. The tests read the list without it, and do so after
    // MoveCacheFiles has returned.
    std::mutex mutex;
    std::vector<Notice> notices;
};

// Creates or truncates the file. The parent folder must exist already, because ofstream does not
// create it and a failed open goes unreported here. The temporary stream closes at the end of the
// statement, so the text is in the file on return.
void Touch(const std::string& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

// Fixture with a scratch folder named after the running test. The cache folder inside it is made
// in SetUp, so a test can place files there before any manager exists.
class SqlCacheMaintenanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = test::ScratchFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder + "/cache");
    }
    void TearDown() override
    {
        // The manager goes first, so that it is not still working on files in the folder being
        // removed.
        manager.reset();
        std::filesystem::remove_all(folder);
    }
    // Registers archives 2 and 4 with ten groups each, leaving 0, 1 and 3 as unregistered ids
    // below the highest one. Nothing runs until the test calls Start, so files can be seeded or
    // reads queued in between.
    void Make(const std::string& cacheFolder)
    {
        manager = std::make_unique<SqlCacheManager>(String(cacheFolder.c_str()), String("cache"), true);
        manager->RegisterArchive(2, 10, RowFormZlib, false);
        manager->RegisterArchive(4, 10, RowFormZlib, false);
    }
    std::string File(const std::string& name) const { return folder + "/cache/" + name; }

    std::string folder;
    std::unique_ptr<SqlCacheManager> manager;
};

TEST_F(SqlCacheMaintenanceTest, StartRemovesFilesOfUnregisteredArchivesOnly)
{
    // One byte of text is no database, but this test looks at names and existence and never at
    // content.
    for (const char* name : { "quill-0.qcache", "quill-1.qcache", "quill-2.qcache", "quill-3.qcache",
                              "quill-4.qcache", "quill-9.qcache", "core-quill-1.qcache" })
        Touch(File(name));
    Make(folder);
    manager->Start();
    manager->Stop();
    struct Case {
        const char* name;
        bool kept;
    };
    // With 4 as the highest registered id, 0, 1 and 3 are removed, while 9 stays although nobody
    // registered it. The core file of archive 1 stays too, even though the main file with the same
    // id goes.
    const Case cases[] = {
        { "quill-0.qcache", false }, { "quill-1.qcache", false }, { "quill-3.qcache", false },
        { "quill-2.qcache", true },   { "quill-4.qcache", true },  // registered
        { "quill-9.qcache", true },   // above the highest registered id
        { "core-quill-1.qcache", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(File(c.name)), c.kept) << c.name;
}

TEST_F(SqlCacheMaintenanceTest, AMarkerBesideTheCoreFileRecreatesTheMainFile)
{
    Make(folder);
    manager->Start();
    manager->QueueWrite(2, 1, BlockOf("old"), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, 2, 1, GroupCacheState::Current));
    // Destroyed explicitly, because Make constructs the new manager before its assignment would
    // destroy the old one, and two managers would then share the folder.
    manager.reset();
    // An empty file is a valid empty database to SQLite. The marker is the same name with "_dummy"
    // added; here it is a folder with nested content, so removing it has to be recursive.
    Touch(File("core-quill-2.qcache"), "");
    std::filesystem::create_directories(File("core-quill-2.qcache_dummy/inner"));
    Touch(File("core-quill-2.qcache_dummy/inner/file"));

    Make(folder);
    // Asks with the same numbers the row was written with, so Missing means that the row is gone
    // and not that it is outdated.
    manager->QueueRead(2, 1, 1, 1, RowFormZlib, 0, true, false);
    manager->Start();
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, SqlCacheStatus::Missing);
    EXPECT_FALSE(std::filesystem::exists(File("core-quill-2.qcache_dummy")));
    EXPECT_TRUE(std::filesystem::exists(File("core-quill-2.qcache")));
    manager->Stop();
    // A count of 0, and not an error, shows that the main file was made again with its table in
    // place.
    EXPECT_EQ(SqliteTool(File("quill-2.qcache"), "SELECT count(*) FROM cache;"), "0");
}

TEST_F(SqlCacheMaintenanceTest, DeletingTheCachesKeepsCoreFiles)
{
    Make(folder);
    manager->Start();
    manager->QueueWrite(2, 1, BlockOf("main"), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, 2, 1, GroupCacheState::Current));
    // The tool creates this core file itself, since nothing was written to archive 4 through the
    // manager.
    SqliteTool(File("core-quill-4.qcache"), "CREATE TABLE cache(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);");
    manager->DeleteCacheFiles();
    EXPECT_TRUE(manager->IsRunning());
    // Checked before the read below is queued, as serving a read may bring a new, empty file into
    // being.
    EXPECT_FALSE(std::filesystem::exists(File("quill-2.qcache")));
    EXPECT_TRUE(std::filesystem::exists(File("core-quill-4.qcache")));
    manager->QueueRead(2, 1, 1, 1, RowFormZlib, 0, true, false);
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, SqlCacheStatus::Missing);
}

TEST_F(SqlCacheMaintenanceTest, TranslatedArchivesLiveInTheirLanguageFolder)
{
    manager = std::make_unique<SqlCacheManager>(String(folder.c_str()), String("cache"), true);
    // The last argument is what separates the two archives: 3 follows the language, 5 keeps its
    // path whatever the language is.
    manager->RegisterArchive(3, 10, RowFormZlib, true);
    manager->RegisterArchive(5, 10, RowFormZlib, false);
    manager->SetLanguage("de");
    EXPECT_EQ(std::string(manager->CacheFilePath(3, false).CStr()), folder + "/cache/translate/de/quill-3.qcache");
    EXPECT_EQ(std::string(manager->CacheFilePath(3, true).CStr()), folder + "/cache/translate/de/core-quill-3.qcache");
    EXPECT_EQ(std::string(manager->CacheFilePath(5, false).CStr()), folder + "/cache/quill-5.qcache");
    // Start was not called, so the folder exists without any work by the cache thread.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/cache/translate/de"));
    // English has no folder of its own: the path of archive 3 falls back to the plain cache
    // folder.
    manager->SetLanguage("en");
    EXPECT_EQ(std::string(manager->CacheFilePath(3, false).CStr()), folder + "/cache/quill-3.qcache");
}

TEST_F(SqlCacheMaintenanceTest, MovingTheCacheFolderMovesEveryMainFileAndTellsTheLauncher)
{
    RecordingReporter reporter;
    Make(folder);
    manager->Start();
    manager->QueueWrite(2, 1, BlockOf("moved row"), 1, 1, RowFormZlib);
    manager->QueueWrite(4, 1, BlockOf("other"), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, 2, 1, GroupCacheState::Current));
    ASSERT_TRUE(WaitForState(*manager, 4, 1, GroupCacheState::Current));
    std::string target = folder + "/elsewhere";
    std::filesystem::create_directories(target + "/cache");
    // A file already at the destination has to give way to the moved one. Had it survived, the
    // read of archive 4 and the row count at the end would fail, as its text is no database.
    Touch(target + "/cache/quill-4.qcache", "stale file at the destination");

    // Called while the cache thread is running. Both arguments are the parent folders; the "cache"
    // part is added by the manager, as the expected targets below show.
    manager->MoveCacheFiles(String(folder.c_str()), String(target.c_str()));
    EXPECT_FALSE(manager->MoveInProgress());
    EXPECT_FALSE(std::filesystem::exists(File("quill-2.qcache")));
    EXPECT_FALSE(std::filesystem::exists(folder + "/cache")); // emptied, so removed
    std::vector<RecordingReporter::Notice> notices = reporter.notices;
    // Two archives with a start and a finish notice each. Both starts come before the first
    // finish, so the list is grouped by type and not by archive.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].type, 17);
    EXPECT_EQ(notices[0].source, File("quill-2.qcache"));
    EXPECT_EQ(notices[0].target, target + "/cache/quill-2.qcache");
    EXPECT_EQ(notices[1].type, 17);
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(notices[i].type, 18);
        EXPECT_EQ(notices[i].error, 0);
    }
    // No restart in between: the same running manager must already read from the new folder.
    manager->QueueRead(2, 1, 1, 1, RowFormZlib, 0, true, false);
    manager->QueueRead(4, 1, 1, 1, RowFormZlib, 0, true, false);
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(TextOf(results[0].data), "moved row");
    EXPECT_EQ(TextOf(results[1].data), "other");
    manager->Stop();
    EXPECT_EQ(SqliteTool(target + "/cache/quill-4.qcache", "SELECT count(*) FROM cache;"), "1");
}

// With the cache thread stopped: archive 2 has no file, archive 4 a file nobody has opened in
// this run. The launcher hears at once that there was nothing to move for 2 (never "moved"),
// and the mover opens neither database: the thread's own first opening, at the new place,
// verifies the file that was there and checks the one that was not.
TEST_F(SqlCacheMaintenanceTest, AMissingFileIsReportedAsMissingAndUnopenedDatabasesStayClosed)
{
    RecordingReporter reporter;
    Make(folder);
    // This run ends before archive 4 has a file, so it had no database to open and the count
    // checked after the move can be 0.
    manager->Start();
    manager->Stop();
    SqliteTool(File("quill-4.qcache"), "CREATE TABLE cache(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);");
    std::string target = folder + "/elsewhere";
    // Only the outer folder is made; the cache folder inside the target has to come from the move.
    std::filesystem::create_directories(target);

    manager->MoveCacheFiles(String(folder.c_str()), String(target.c_str()));
    EXPECT_EQ(manager->OpenCount(), 0);
    std::vector<RecordingReporter::Notice> notices = reporter.notices;
    ASSERT_EQ(notices.size(), 4u);
    struct Expected {
        int type;
        uint16_t error;
        const char* name;
    };
    // Starts for both archives in id order, then the results in the same order. Archive 2 gets its
    // start notice although it has no file, and learns of that through ENOENT in the result.
    const Expected expected[] = {
        { 17, 0, "quill-2.qcache" },
        { 17, 0, "quill-4.qcache" },
        { 18, ENOENT, "quill-2.qcache" },
        { 18, 0, "quill-4.qcache" },
    };
    // Indexing expected by this counter is in range because the assertion above fixed the size at
    // four, the length of the table.
    for (size_t i = 0; i < notices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notices[i].type, expected[i].type);
        EXPECT_EQ(notices[i].error, expected[i].error);
        EXPECT_EQ(notices[i].source, File(expected[i].name));
        EXPECT_EQ(notices[i].target, target + "/cache/" + expected[i].name);
    }
    EXPECT_TRUE(std::filesystem::exists(target + "/cache/quill-4.qcache"));
    EXPECT_FALSE(std::filesystem::exists(File("quill-4.qcache")));

    // The archive without a file gets its first one in the new folder.
    manager->Start();
    // Archive 2 had nothing to move, yet its path must have switched as well: the row has to land
    // in the target and leave no file in the old folder.
    manager->QueueWrite(2, 1, BlockOf("after the move"), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, 2, 1, GroupCacheState::Current));
    manager->Stop();
    EXPECT_EQ(SqliteTool(target + "/cache/quill-2.qcache", "SELECT count(*) FROM cache;"), "1");
    EXPECT_FALSE(std::filesystem::exists(File("quill-2.qcache")));
}

// What the row of group 1 holds in LeaveAKilledBatch: the start says which write it was, the rest
// hardly compresses, so that the row overflows its leaf page.
std::string KilledBatchRow(const char* start)
{
    std::string row = start;
    // The seed is fixed, so equal starts give equal rows and a test can rebuild the expected text.
    // "committed row" and "not committed" are both 13 characters long, so each gets the same
    // 19,987 bytes appended and the two rows differ in their start alone.
    for (uint32_t state = 7; row.size() < 20000;) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods
        // and would compress well.
        row += char(state >> 24);
    }
    return row;
}

// Leaves at `path` what a process killed within a write batch leaves: the file with some of the
// batch's pages written (group 1 rewritten in place, rows 100 to 139 added) and the journal that
// undoes them. Before the batch group 1 held KilledBatchRow("committed row") (version 1, CRC 1).
void LeaveAKilledBatch(const std::string& path)
{
    // The batch runs on a scratch database, so that closing it later rolls back the scratch file
    // and not the copies. A failed assertion leaves only this function; the calling test goes on,
    // which is why it checks for the journal itself.
    const std::string scratch = path + ".scratch";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
    // A page cache of a few pages spills the batch's pages into the file long before it ends.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; PRAGMA cache_size=8;"
                               "CREATE TABLE cache(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);"
                               "CREATE TABLE cache_index(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Stores one row under the key, replacing a row that has it. Outside a transaction each call
    // commits by itself; after BEGIN it joins the open batch.
    auto put = [&](int key, const std::string& text) {
        DataBlock row;
        ASSERT_TRUE(SqlCache::BuildZlibRow({ reinterpret_cast<const uint8_t*>(text.data()), text.size() }, row));
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cache VALUES(?,?,1,2)", -1, &insert, nullptr), SQLITE_OK);
        sqlite3_bind_int(insert, 1, key);
        sqlite3_bind_blob(insert, 2, row.Data(), int(row.Size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
    };
    // Committed on its own, as no transaction is open yet. This is the state the journal must
    // bring back.
    put(1, KilledBatchRow("committed row"));
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    put(1, KilledBatchRow("not committed"));
    // Forty rows of 20,000 bytes that hardly compress are roughly 800,000 bytes against a cache of
    // eight pages. SQLite has to write changed pages to the file early, and it saves the old pages
    // to the journal first.
    for (int key = 100; key < 140; ++key)
        put(key, KilledBatchRow("filler"));
    // Copied while the batch is open: the copies are the files as the kill left them.
    std::filesystem::copy_file(scratch, path, std::filesystem::copy_options::overwrite_existing);
    // SQLite finds a journal by name, the database path plus "-journal", so the copy must be named
    // after the new path.
    std::filesystem::copy_file(scratch + "-journal", path + "-journal", std::filesystem::copy_options::overwrite_existing);
    // Closing rolls back the open transaction in the scratch file, which normally deletes its
    // journal as well. The remove of that journal below is harmless then, as removing an absent
    // file is no error.
    sqlite3_close_v2(db);
    std::filesystem::remove(scratch);
    std::filesystem::remove(scratch + "-journal");
}

// A journal left by a killed process travels with its file, so the file's first opening at the
// new place still undoes the batch; without it the file there held the batch's pages.
TEST_F(SqlCacheMaintenanceTest, AMoveCarriesTheJournalOfABatchAProcessDiedIn)
{
    RecordingReporter reporter;
    LeaveAKilledBatch(File("quill-2.qcache"));
    ASSERT_TRUE(std::filesystem::exists(File("quill-2.qcache-journal")));
    Make(folder);
    manager->Start();
    manager->Stop();
    std::string target = folder + "/elsewhere";
    std::filesystem::create_directories(target + "/cache");
    // The target already has a journal under the same name. The move has to replace it with the
    // one that belongs to the moved file, or the batch could not be undone there.
    Touch(target + "/cache/quill-2.qcache-journal", "a journal of a file that is replaced");
    manager->MoveCacheFiles(String(folder.c_str()), String(target.c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder + "/cache")); // emptied, so removed
    manager->QueueRead(2, 1, 1, 1, RowFormZlib, 0, true, false);
    manager->QueueRead(2, 100, 1, 1, RowFormZlib, 0, true, false);
    manager->Start();
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 2);
    ASSERT_EQ(results.size(), 2u);
    // Sorted by group so that the checks below do not depend on the order in which the results
    // arrive.
    std::sort(results.begin(), results.end(), [](const SqlCacheResult& a, const SqlCacheResult& b) { return a.group < b.group; });
    EXPECT_EQ(results[0].group, 1);
    EXPECT_EQ(results[0].status, SqlCacheStatus::Found);
    // Compared as a flag: the row's 20,000 bytes would flood the report.
    EXPECT_TRUE(TextOf(results[0].data) == KilledBatchRow("committed row"));
    EXPECT_EQ(results[1].group, 100);
    EXPECT_EQ(results[1].status, SqlCacheStatus::Missing);
    manager->Stop();
    // The second line of output counts the rows: the one committed row remains, and the forty
    // added by the batch are gone.
    EXPECT_EQ(SqliteTool(target + "/cache/quill-2.qcache", "PRAGMA integrity_check; SELECT count(*) FROM cache;"), "ok\n1");
    EXPECT_FALSE(std::filesystem::exists(target + "/cache/quill-2.qcache-journal"));
}

// The cache thread takes its own set of bucket pools at its start (nine pools, 256-byte
// buckets first).
TEST_F(SqlCacheMaintenanceTest, TheCacheThreadRegistersItsOwnBucketPools)
{
    Make(folder);
    manager->Start();
    // Waiting for a stored row proves that the thread has passed its start, so the pool count is
    // not read too early.
    manager->QueueWrite(2, 1, BlockOf("row"), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, 2, 1, GroupCacheState::Current));
    EXPECT_EQ(manager->ThreadPools(), 9u);
}

TEST_F(SqlCacheMaintenanceTest, MovesFromAnotherFolderOrToTheSameFolderMoveNothing)
{
    RecordingReporter reporter;
    Make(folder);
    manager->Start();
    manager->QueueWrite(2, 1, BlockOf("stays"), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, 2, 1, GroupCacheState::Current));

    // The source is not this manager's folder, so the request is ignored as a whole: no notices
    // and no file touched.
    manager->MoveCacheFiles(String((folder + "/not-ours").c_str()), String((folder + "/new").c_str()));
    EXPECT_TRUE(reporter.notices.empty());
    EXPECT_TRUE(std::filesystem::exists(File("quill-2.qcache")));

    manager->MoveCacheFiles(String(folder.c_str()), String(folder.c_str()));
    ASSERT_EQ(reporter.notices.size(), 2u); // a start notice per registered archive, no result
    for (const RecordingReporter::Notice& notice : reporter.notices) {
        EXPECT_EQ(notice.type, 17);
        EXPECT_EQ(notice.source, notice.target);
    }
    EXPECT_TRUE(std::filesystem::exists(File("quill-2.qcache")));
}

// The whole-archive load decodes rows with the archive's own row form and reports a row that
// does not decode as missing.
TEST_F(SqlCacheMaintenanceTest, WholeArchiveLoadDecodesContainerRowsAndReportsBadOnes)
{
    auto index = std::make_shared<ArchiveIndex>();
    test::Bytes file = test::ReadFixture("index-full.idx");
    PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
    ASSERT_EQ(DecodeArchiveIndexFile(*index, buffer), IndexResult::Ok);
    // Chosen from the fixture's index instead of fixed ids. Two are needed, one for a row that
    // decodes and one for a row that does not.
    std::vector<uint32_t> single;
    for (uint32_t g : index->GroupIds())
        if (index->FileCountOf(g) <= 1)
            single.push_back(g);
    ASSERT_GE(single.size(), 2u);

    manager = std::make_unique<SqlCacheManager>(String(folder.c_str()), String("cache"), true);
    // The second argument is a number of groups, so the highest id needs one more than itself to
    // be in range.
    manager->RegisterArchive(7, uint32_t(index->MaxGroupId()) + 1, RowFormContainer, false);
    manager->SetArchiveIndex(7, index);
    manager->Start();
    // Builds an uncompressed container: a zero byte, the length as four bytes with the highest
    // first, then the text. For "good group", ten characters, the header is 00 00 00 00 0A.
    auto stored = [](const std::string& text) {
        std::string bytes(1, '\0');
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(char(uint32_t(text.size()) >> shift));
        return bytes + text;
    };
    uint32_t good = single[0];
    uint32_t bad = single[1];
    manager->QueueWrite(7, int32_t(good), BlockOf(stored("good group")), uint32_t(index->CrcOf(good)),
                        uint32_t(index->VersionOf(good)), RowFormContainer);
    // The first byte is 9 where the good row has 0. The escape ends before "n" because that is no
    // hex digit; a text starting with a to f would be read as part of it. Both rows carry the
    // index's own CRC and version, so a mismatch there cannot be what makes this one Missing.
    manager->QueueWrite(7, int32_t(bad), BlockOf("\x09not a container"), uint32_t(index->CrcOf(bad)),
                        uint32_t(index->VersionOf(bad)), RowFormContainer);
    // The row becomes Current although it cannot be decoded, so storing it does not check its
    // content. Only the load below finds out.
    ASSERT_TRUE(WaitForState(*manager, 7, int32_t(bad), GroupCacheState::Current));

    ASSERT_TRUE(manager->RequestScan(7, ScanState::LoadRequested));
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 2);
    ASSERT_EQ(results.size(), 2u);
    for (const SqlCacheResult& result : results) {
        EXPECT_EQ(result.wholeArchive, 1);
        if (uint32_t(result.group) == good) {
            EXPECT_EQ(result.status, SqlCacheStatus::Found);
            EXPECT_EQ(TextOf(result.data), "good group");
        } else {
            EXPECT_EQ(uint32_t(result.group), bad);
            EXPECT_EQ(result.status, SqlCacheStatus::Missing);
        }
    }
    // Both results can be here before the scan state changes, so the state is polled. On a timeout
    // the loop just ends and the check after it reports the failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->ScanStateOf(7) != ScanState::LoadDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(manager->ScanStateOf(7), ScanState::LoadDone);
    EXPECT_EQ(manager->StateOf(7, int32_t(good)), GroupCacheState::Current);
    // The failed decode also takes the group back from Current to Missing, while the good group
    // keeps its state.
    ASSERT_TRUE(WaitForState(*manager, 7, int32_t(bad), GroupCacheState::Missing));
    // LoadDone stays until the caller acknowledges it; this call moves the archive on to
    // CheckDone.
    manager->FinishLoad(7);
    EXPECT_EQ(manager->ScanStateOf(7), ScanState::CheckDone);
}

} // namespace
} // namespace hvn

#include "archive/Container.h"
#include "archive/DataBlock.h"
#include "archive/MessageBuffer.h"
#include "archive/SqlCacheManager.h"
#include "core/PacketBuffer.h"
#include "storage/SqliteProcessSetup.h"

#include "SqlCacheTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <span>
#include <sqlite3.h>
#include <string_view>

namespace hvn {
namespace {

using test::BlockOf;
using test::SqliteTool;
using test::TextOf;
using test::WaitForResults;
using test::WaitForState;

constexpr uint32_t kZlibArchive = 5;
constexpr uint32_t kContainerArchive = 7;

// A stored (uncompressed) container holding `text`.
std::string StoredContainer(const std::string& text)
{
    std::string bytes(1, '\0');
    uint32_t size = uint32_t(text.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(char(size >> shift));
    return bytes + text;
}

class SqlCacheManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = test::ScratchFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
        Make();
    }
    void TearDown() override
    {
        manager.reset();
        std::filesystem::remove_all(folder);
    }
    void Make()
    {
        manager = std::make_unique<SqlCacheManager>(String(folder.c_str()), String("cache"), true);
        manager->RegisterArchive(kZlibArchive, 6000, RowFormZlib, false);
        manager->RegisterArchive(kContainerArchive, 100, RowFormContainer, false);
        // Container rows are unpacked by the archive's index; a single-file descriptor keeps them whole.
        manager->SetArchiveIndex(kContainerArchive, std::make_shared<ArchiveIndex>(ArchiveIndex::SingleFile(1, 1)));
    }
    std::string MainFile(uint32_t archive) const
    {
        return folder + "/cache/quill-" + std::to_string(archive) + ".qcache";
    }
    SqlCacheResult ReadOne(uint32_t archive, int32_t group, uint32_t version, uint32_t crc, int32_t form)
    {
        manager->QueueRead(archive, group, version, crc, form, 0, true, false);
        std::vector<SqlCacheResult> results = WaitForResults(*manager, 1);
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? SqlCacheResult{} : std::move(results.front());
    }
    void WriteAndSettle(uint32_t archive, int32_t group, const std::string& data, uint32_t crc, uint32_t version,
                        int32_t form)
    {
        manager->QueueWrite(archive, group, BlockOf(data), crc, version, form);
        ASSERT_TRUE(WaitForState(*manager, archive, group, GroupCacheState::Current));
    }

    // The end of a delayed queue: the read of group 0 ("before") is answered and groups 1 to 50,
    // written meanwhile, are all in the file beside it.
    void ExpectTheReadAndFiftyWritesLanded()
    {
        std::vector<SqlCacheResult> results = WaitForResults(*manager, 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, SqlCacheStatus::Found);
        EXPECT_EQ(TextOf(results[0].data), "before");
        for (int32_t g = 1; g <= 50; ++g)
            ASSERT_TRUE(WaitForState(*manager, kZlibArchive, g, GroupCacheState::Current)) << g;
        manager->Stop();
        EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache;"), "51");
    }

    std::string folder;
    std::unique_ptr<SqlCacheManager> manager;
};

TEST_F(SqlCacheManagerTest, RowsOfBothFormsReadBackAndShowTheirFormOutside)
{
    manager->Start();
    std::string plain(3000, 'p');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = char('a' + i % 23);
    std::string container = StoredContainer("container payload");
    WriteAndSettle(kZlibArchive, IndexRowGroup, "index bytes", 900, 4, RowFormZlib);
    WriteAndSettle(kZlibArchive, 3, plain, 100, 10, RowFormZlib);
    WriteAndSettle(kContainerArchive, 4, container, 200, 11, RowFormContainer);

    SqlCacheResult index = ReadOne(kZlibArchive, IndexRowGroup, 4, 900, RowFormZlib);
    EXPECT_EQ(index.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(index.data), "index bytes");
    SqlCacheResult zlibRow = ReadOne(kZlibArchive, 3, 10, 100, RowFormZlib);
    EXPECT_EQ(zlibRow.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(zlibRow.data), plain);
    SqlCacheResult containerRow = ReadOne(kContainerArchive, 4, 11, 200, RowFormContainer);
    EXPECT_EQ(containerRow.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(containerRow.data), "container payload");
    EXPECT_EQ(manager->StateOf(kContainerArchive, 4), GroupCacheState::Current);
    manager->Stop();

    std::string zlibFile = MainFile(kZlibArchive);
    EXPECT_EQ(SqliteTool(zlibFile, "PRAGMA application_id;"), "1852989780");
    EXPECT_EQ(SqliteTool(zlibFile, "PRAGMA user_version;"), "2");
    // The CRC column holds the CRC plus the row form; the index row is always row form 1.
    EXPECT_EQ(SqliteTool(zlibFile, "SELECT KEY,VERSION,CRC,hex(substr(DATA,1,8)) FROM cache_index;"),
              "1|4|901|5A4C42010000000B");
    EXPECT_EQ(SqliteTool(zlibFile, "SELECT KEY,VERSION,CRC,hex(substr(DATA,1,8)),length(DATA)<3000 FROM cache;"),
              "3|10|101|5A4C420100000BB8|1");
    std::string containerFile = MainFile(kContainerArchive);
    EXPECT_EQ(SqliteTool(containerFile, "SELECT KEY,VERSION,CRC,length(DATA),hex(substr(DATA,1,5)) FROM cache;"),
              "4|11|202|" + std::to_string(container.size()) + "|0000000011");
}

// Polls `condition` for up to a minute.
bool WaitUntil(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(SqlCacheManagerTest, FileIsOpenAndVerifiedOnceItsStatesAreSettled)
{
    manager->Start();
    EXPECT_FALSE(manager->IsOpenAndVerified(kContainerArchive)); // never opened
    // The first read opens the fresh file, which asks for a check of its groups.
    ASSERT_EQ(ReadOne(kContainerArchive, 2, 1, 1, RowFormContainer).status, SqlCacheStatus::Missing);
    ASSERT_TRUE(WaitUntil([&] { return manager->ScanStateOf(kContainerArchive) == ScanState::CheckDone; }));
    EXPECT_TRUE(manager->IsOpenAndVerified(kContainerArchive));

    // A new index makes the file due for verification, which the idle thread then runs.
    manager->SetIdleAllowed(false);
    manager->QueueWrite(kContainerArchive, IndexRowGroup, BlockOf("index"), 1, 1, RowFormZlib);
    EXPECT_FALSE(manager->IsOpenAndVerified(kContainerArchive));
    ASSERT_TRUE(WaitForState(*manager, kContainerArchive, IndexRowGroup, GroupCacheState::Current));
    // Idle closing shuts the file without undoing it; only the verification is still due.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(manager->IsOpenAndVerified(kContainerArchive));
    manager->SetIdleAllowed(true);
    ASSERT_TRUE(WaitUntil([&] { return manager->IsOpenAndVerified(kContainerArchive); }));

    // A restarted thread has opened nothing yet.
    manager->Stop();
    manager->Start();
    EXPECT_FALSE(manager->IsOpenAndVerified(kContainerArchive));
    EXPECT_FALSE(manager->IsOpenAndVerified(kZlibArchive));
    EXPECT_FALSE(manager->IsOpenAndVerified(ArchiveCount));
}

// An index of groups 1, 2 and 3, each with one file, CRC 100 and version 10.
std::shared_ptr<const ArchiveIndex> ThreeGroupIndex()
{
    std::vector<uint8_t> bytes = { 7, 0, 0, 0, 1, 0, 0, 3 };  // format, version 1, no flags, 3 groups
    auto u32 = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s)); };
    auto smart = [&](uint32_t v) { bytes.push_back(uint8_t(v >> 8)); bytes.push_back(uint8_t(v)); };
    for (int i = 0; i < 3; ++i)
        smart(1);       // group id deltas: 1, 2, 3
    for (int i = 0; i < 3; ++i)
        u32(100);       // CRCs
    for (int i = 0; i < 3; ++i)
        u32(10);        // versions
    for (int i = 0; i < 3; ++i)
        smart(1);       // one file each
    for (int i = 0; i < 3; ++i)
        smart(0);       // file id 0
    auto index = std::make_shared<ArchiveIndex>();
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    EXPECT_EQ(DecodeArchiveIndexFile(*index, buffer), IndexResult::Ok);
    return index;
}

TEST_F(SqlCacheManagerTest, ExistingFileIsVerifiedOnceItsIndexArrives)
{
    manager->Start();
    WriteAndSettle(kZlibArchive, 1, "one", 100, 10, RowFormZlib);
    WriteAndSettle(kZlibArchive, 3, "three", 100, 10, RowFormZlib);
    manager.reset();

    // A new run opens the file before the archive's index is known: its groups are unknown.
    Make();
    manager->Start();
    ASSERT_EQ(ReadOne(kZlibArchive, 1, 10, 100, RowFormZlib).status, SqlCacheStatus::Found);
    EXPECT_FALSE(manager->IsOpenAndVerified(kZlibArchive));
    EXPECT_EQ(manager->StateOf(kZlibArchive, 2), GroupCacheState::Unknown);
    EXPECT_EQ(manager->StateOf(kZlibArchive, 3), GroupCacheState::Unknown);

    manager->SetArchiveIndex(kZlibArchive, ThreeGroupIndex());
    ASSERT_TRUE(WaitUntil([&] { return manager->IsOpenAndVerified(kZlibArchive); }));
    EXPECT_EQ(manager->StateOf(kZlibArchive, 2), GroupCacheState::Missing);
    EXPECT_EQ(manager->StateOf(kZlibArchive, 3), GroupCacheState::Current);
    EXPECT_EQ(manager->MissingCount(kZlibArchive), 1);

    // A new master index forgets the states; the file is verified again.
    manager->ResizeGroupStates(kZlibArchive, 6000);
    EXPECT_FALSE(manager->IsOpenAndVerified(kZlibArchive));
    EXPECT_EQ(manager->StateOf(kZlibArchive, 3), GroupCacheState::Unknown);
    ASSERT_TRUE(WaitUntil([&] { return manager->IsOpenAndVerified(kZlibArchive); }));
    EXPECT_EQ(manager->StateOf(kZlibArchive, 2), GroupCacheState::Missing);
    EXPECT_EQ(manager->StateOf(kZlibArchive, 3), GroupCacheState::Current);
}

TEST_F(SqlCacheManagerTest, AFileMadeInThisRunShowsEveryOtherGroupMissingWithoutAnIndex)
{
    manager->Start();
    // The first read makes the file. No index is known, so no check can settle the groups: only
    // the file being new says that nothing else is in it.
    ASSERT_EQ(ReadOne(kZlibArchive, 4, 10, 100, RowFormZlib).status, SqlCacheStatus::Missing);
    for (int32_t group : { 0, 2, 5999 })
        EXPECT_EQ(manager->StateOf(kZlibArchive, group), GroupCacheState::Missing) << group;
    // The index row is not a group: only its own read settles it.
    EXPECT_EQ(manager->StateOf(kZlibArchive, IndexRowGroup), GroupCacheState::Unknown);
    // An archive whose file was not opened knows nothing yet.
    EXPECT_EQ(manager->StateOf(kContainerArchive, 2), GroupCacheState::Unknown);
    WriteAndSettle(kZlibArchive, 2, "two", 100, 10, RowFormZlib);
    EXPECT_EQ(manager->StateOf(kZlibArchive, 3), GroupCacheState::Missing);
}

TEST_F(SqlCacheManagerTest, StaleRowsAreMissesAndLeaveTheMainFile)
{
    manager->Start();
    WriteAndSettle(kZlibArchive, 1, "one", 100, 10, RowFormZlib);
    WriteAndSettle(kZlibArchive, 2, "two", 100, 10, RowFormZlib);
    WriteAndSettle(kZlibArchive, 3, "three", 100, 10, RowFormZlib);
    WriteAndSettle(kZlibArchive, IndexRowGroup, "index", 900, 4, RowFormZlib);
    struct Case {
        int32_t group;
        uint32_t version;
        uint32_t crc;
        int32_t form;
        const char* why;
    };
    const Case cases[] = {
        { 1, 11, 100, RowFormZlib, "another version" },
        { 2, 10, 101, RowFormZlib, "another CRC" },
        { 3, 10, 100, RowFormContainer, "written under another row form" },
        { IndexRowGroup, 4, 901, RowFormZlib, "index CRC not one below the stored one" },
        { 40, 10, 100, RowFormZlib, "never written" },
    };
    for (const Case& c : cases) {
        SqlCacheResult result = ReadOne(kZlibArchive, c.group, c.version, c.crc, c.form);
        EXPECT_EQ(result.status, SqlCacheStatus::Missing) << c.why;
        EXPECT_TRUE(result.data.IsEmpty()) << c.why;
        EXPECT_EQ(manager->StateOf(kZlibArchive, c.group), GroupCacheState::Missing) << c.why;
    }
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache; SELECT count(*) FROM cache_index;"),
              "0\n0");
}

TEST_F(SqlCacheManagerTest, AFileThatIsNotSqliteIsRecreated)
{
    std::filesystem::create_directories(folder + "/cache");
    {
        std::ofstream junk(MainFile(kZlibArchive), std::ios::binary);
        junk << std::string(8192, 'x');
    }
    manager->Start();
    WriteAndSettle(kZlibArchive, 9, "fresh", 55, 2, RowFormZlib);
    SqlCacheResult result = ReadOne(kZlibArchive, 9, 2, 55, RowFormZlib);
    EXPECT_EQ(result.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(result.data), "fresh");
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "PRAGMA application_id; SELECT KEY,CRC FROM cache;"),
              "1852989780\n9|56");
}

// The process's default SQLite file layer, wrapped to count the syncs of the files opened through
// it while installed (the cache thread opens its files through the default layer), and the
// rollback journals among them.
struct SqlCacheSyncCountingLayer {
    static inline sqlite3_vfs* inner = nullptr;
    static inline std::atomic<int> syncs { 0 };
    static inline std::atomic<int> journals { 0 };
    // Each file of the layer is this header, then the file of the inner layer.
    struct File {
        sqlite3_file base;
        sqlite3_file* Inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static sqlite3_file* InnerOf(sqlite3_file* file) { return reinterpret_cast<File*>(file)->Inner(); }
    static const sqlite3_io_methods* MethodsOf(sqlite3_file* file) { return InnerOf(file)->pMethods; }
    static int Close(sqlite3_file* f) { return MethodsOf(f)->xClose(InnerOf(f)); }
    static int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return MethodsOf(f)->xRead(InnerOf(f), b, n, o); }
    static int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return MethodsOf(f)->xWrite(InnerOf(f), b, n, o); }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) { return MethodsOf(f)->xTruncate(InnerOf(f), size); }
    static int Sync(sqlite3_file* f, int flags)
    {
        syncs.fetch_add(1, std::memory_order_relaxed);
        return MethodsOf(f)->xSync(InnerOf(f), flags);
    }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return MethodsOf(f)->xFileSize(InnerOf(f), size); }
    static int Lock(sqlite3_file* f, int level) { return MethodsOf(f)->xLock(InnerOf(f), level); }
    static int Unlock(sqlite3_file* f, int level) { return MethodsOf(f)->xUnlock(InnerOf(f), level); }
    static int CheckReservedLock(sqlite3_file* f, int* out) { return MethodsOf(f)->xCheckReservedLock(InnerOf(f), out); }
    static int FileControl(sqlite3_file* f, int op, void* arg) { return MethodsOf(f)->xFileControl(InnerOf(f), op, arg); }
    static int SectorSize(sqlite3_file* f) { return MethodsOf(f)->xSectorSize(InnerOf(f)); }
    static int DeviceCharacteristics(sqlite3_file* f) { return MethodsOf(f)->xDeviceCharacteristics(InnerOf(f)); }
    // Version 1 of the file methods: no shared memory and no memory mapping, which the files of
    // a rollback journal do not need.
    static inline const sqlite3_io_methods methods = { 1, &Close, &Read, &Write, &Truncate, &Sync, &FileSize, &Lock,
                                                       &Unlock, &CheckReservedLock, &FileControl, &SectorSize,
                                                       &DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr };
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0)
            journals.fetch_add(1, std::memory_order_relaxed);
        auto* own = reinterpret_cast<File*>(file);
        own->base.pMethods = nullptr;
        int code = inner->xOpen(inner, name, own->Inner(), flags, outFlags);
        if (own->Inner()->pMethods)
            own->base.pMethods = &methods;
        return code;
    }
    sqlite3_vfs layer {};
    bool installed = false;
    SqlCacheSyncCountingLayer()
    {
        inner = sqlite3_vfs_find(nullptr);
        if (!inner)
            return;
        layer = *inner;
        layer.zName = "kiln-sync-count";
        layer.pNext = nullptr;
        layer.szOsFile = int(sizeof(File)) + inner->szOsFile;
        layer.xOpen = &Open;
        installed = sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
    }
    ~SqlCacheSyncCountingLayer()
    {
        if (installed)
            (void)sqlite3_vfs_unregister(&layer);
    }
};

TEST_F(SqlCacheManagerTest, ANewFileIsMadeAndWrittenWithoutSyncs)
{
    // Made under SQLite's default synchronous level, the two tables of a new file each cost four
    // syncs: a first fetch waited for them before its first request. The writes still go through
    // a rollback journal, which is what keeps a batch whole when the process dies within it.
    ASSERT_TRUE(SqliteProcessSetup::EnsureInitialised());
    SqlCacheSyncCountingLayer counting;
    ASSERT_TRUE(counting.installed);
    SqlCacheSyncCountingLayer::syncs = 0;
    SqlCacheSyncCountingLayer::journals = 0;
    manager->Start();
    WriteAndSettle(kZlibArchive, 4, "first row", 40, 3, RowFormZlib);
    WriteAndSettle(kZlibArchive, 5, "second row", 41, 3, RowFormZlib);
    SqlCacheResult result = ReadOne(kZlibArchive, 4, 3, 40, RowFormZlib);
    EXPECT_EQ(result.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(result.data), "first row");
    manager->Stop();
    EXPECT_EQ(SqlCacheSyncCountingLayer::syncs.load(), 0);
    EXPECT_GT(SqlCacheSyncCountingLayer::journals.load(), 0);
    // The file is what every open makes: both tables, the application id and user version 2,
    // in pages of 32 KiB; no journal is left beside it after a clean stop.
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT name FROM sqlite_master ORDER BY name; PRAGMA application_id; "
                                                 "PRAGMA user_version; PRAGMA page_size; SELECT KEY,VERSION,CRC FROM cache;"),
              "cache\ncache_index\n1852989780\n2\n32768\n4|3|41\n5|3|42");
    EXPECT_FALSE(std::filesystem::exists(MainFile(kZlibArchive) + "-journal"));
}

TEST_F(SqlCacheManagerTest, AnExistingFileKeepsItsOwnApplicationIdAndOpens)
{
    std::filesystem::create_directories(folder + "/cache");
    SqliteTool(MainFile(kZlibArchive), "PRAGMA application_id=7; PRAGMA user_version=9;"
               "CREATE TABLE cache(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);");
    manager->Start();
    WriteAndSettle(kZlibArchive, 1, "kept", 5, 6, RowFormZlib);
    EXPECT_EQ(ReadOne(kZlibArchive, 1, 6, 5, RowFormZlib).status, SqlCacheStatus::Found);
    manager->Stop();
    // A file made before, in pages of 4 KiB, keeps them.
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "PRAGMA application_id; PRAGMA user_version; PRAGMA page_size;"),
              "7\n9\n4096");
}

TEST_F(SqlCacheManagerTest, RequestsAreServedByClassWithIndexRowsLast)
{
    // Queued before the thread starts, so the whole list is ordered at once.
    manager->QueueRead(kZlibArchive, IndexRowGroup, 1, 1, RowFormZlib, 0, false, false);
    manager->QueueRead(kZlibArchive, 11, 1, 1, RowFormZlib, 3, false, false);
    manager->QueueRead(kZlibArchive, 12, 1, 1, RowFormZlib, 1, false, false);
    manager->QueueRead(kZlibArchive, 13, 1, 1, RowFormZlib, 0, false, false);
    manager->QueueRead(kZlibArchive, 14, 1, 1, RowFormZlib, 1, false, false);
    manager->Start();
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 5);
    ASSERT_EQ(results.size(), 5u);
    const int32_t expected[] = { 13, 12, 14, 11, IndexRowGroup };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(results[i].group, expected[i]) << "position " << i;
        EXPECT_EQ(results[i].status, SqlCacheStatus::Missing);
    }
}

// The disk-cache overlay reads the two queue lengths: requests wait in the incoming list until
// the thread takes them, and both lists are empty once every request has been answered.
TEST_F(SqlCacheManagerTest, QueueLengthsFollowTheRequestsThroughBothLists)
{
    for (int32_t group = 1; group <= 3; ++group)
        manager->QueueRead(kZlibArchive, group, 1, 1, RowFormZlib, 0, false, false);
    int32_t incoming = -1;
    int32_t work = -1;
    manager->QueueLengths(incoming, work);
    EXPECT_EQ(incoming, 3);
    EXPECT_EQ(work, 0);
    manager->Start();
    ASSERT_EQ(WaitForResults(*manager, 3).size(), 3u);
    manager->QueueLengths(incoming, work);
    EXPECT_EQ(incoming, 0);
    EXPECT_EQ(work, 0);
}

// Two hundred reads of one archive queued at once are served in runs by the thread; each row is
// inflated into its own bytes, and a row whose stream does not fit its declared length, or is cut
// short, is a miss that leaves the rows after it intact.
TEST_F(SqlCacheManagerTest, ARunOfReadsOfOneArchiveAnswersEachRowWithItsOwnBytes)
{
    constexpr int32_t kRows = 200;
    auto rowText = [](int32_t group) {
        std::string text(2000 + size_t(group) * 7, ' ');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + (i * 31 + size_t(group)) % 26);
        return text;
    };
    manager->Start();
    for (int32_t group = 0; group < kRows; ++group)
        manager->QueueWrite(kZlibArchive, group, BlockOf(rowText(group)), 500 + uint32_t(group), 3, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, kZlibArchive, kRows - 1, GroupCacheState::Current));
    manager->Stop();
    manager.reset();
    // Row 50 claims 5 bytes; row 51 lost the end of its stream.
    ASSERT_EQ(SqliteTool(MainFile(kZlibArchive),
                         "UPDATE cache SET DATA = X'5A4C420100000005' || substr(DATA, 9) WHERE KEY = 50;"
                         "UPDATE cache SET DATA = substr(DATA, 1, length(DATA) - 40) WHERE KEY = 51;"
                         "SELECT count(*) FROM cache;"),
              "200");
    Make();
    manager->Start();
    for (int32_t group = 0; group < kRows; ++group)
        manager->QueueRead(kZlibArchive, group, 3, 500 + uint32_t(group), RowFormZlib, 2, true, false);
    std::vector<SqlCacheResult> results = WaitForResults(*manager, kRows);
    ASSERT_EQ(results.size(), size_t(kRows));
    std::vector<bool> seen(kRows, false);
    for (const SqlCacheResult& result : results) {
        ASSERT_GE(result.group, 0);
        ASSERT_LT(result.group, kRows);
        EXPECT_FALSE(seen[size_t(result.group)]) << "group " << result.group << " answered twice";
        seen[size_t(result.group)] = true;
        if (result.group == 50 || result.group == 51) {
            EXPECT_EQ(result.status, SqlCacheStatus::Missing) << "group " << result.group;
            continue;
        }
        EXPECT_EQ(result.status, SqlCacheStatus::Found) << "group " << result.group;
        EXPECT_EQ(TextOf(result.data), rowText(result.group)) << "group " << result.group;
    }
}

// Rows large enough to be compressed on the helpers when written and decoded on them when read:
// each comes back with its own bytes, and the damaged ones in the middle of a batch are misses
// that leave the file while the rows around them are served.
TEST_F(SqlCacheManagerTest, LargeRowsWrittenAndReadInBatchesKeepTheirOwnBytes)
{
    constexpr int32_t kRows = 40;
    auto rowText = [](int32_t group) {
        std::string text(60000 + size_t(group) * 101, ' ');
        uint32_t state = 2166136261u ^ uint32_t(group);
        for (size_t i = 0; i < text.size(); ++i) {
            // Half noise, half pattern, so that the rows compress to different lengths.
            state = state * 1664525u + 1013904223u;
            text[i] = i % 2 ? char(state >> 24) : char('a' + (i / 64 + size_t(group)) % 26);
        }
        return text;
    };
    // Queued before the thread starts, so that the thread finds them as one batch.
    for (int32_t group = 0; group < kRows; ++group)
        manager->QueueWrite(kZlibArchive, group, BlockOf(rowText(group)), 700 + uint32_t(group), 2, RowFormZlib);
    manager->Start();
    for (int32_t group = 0; group < kRows; ++group)
        ASSERT_TRUE(WaitForState(*manager, kZlibArchive, group, GroupCacheState::Current)) << "group " << group;
    manager->Stop();
    manager.reset();
    ASSERT_EQ(SqliteTool(MainFile(kZlibArchive),
                         "UPDATE cache SET DATA = substr(DATA, 1, length(DATA) - 40) WHERE KEY = 17;"
                         "UPDATE cache SET DATA = X'5A4C42010000000A' || substr(DATA, 9) WHERE KEY = 18;"
                         "SELECT count(*) FROM cache;"),
              "40");
    Make();
    for (int32_t group = 0; group < kRows; ++group)
        manager->QueueRead(kZlibArchive, group, 2, 700 + uint32_t(group), RowFormZlib, 1, true, false);
    manager->Start();
    std::vector<SqlCacheResult> results = WaitForResults(*manager, kRows);
    ASSERT_EQ(results.size(), size_t(kRows));
    std::vector<bool> seen(kRows, false);
    for (const SqlCacheResult& result : results) {
        ASSERT_GE(result.group, 0);
        ASSERT_LT(result.group, kRows);
        EXPECT_FALSE(seen[size_t(result.group)]) << "group " << result.group << " answered twice";
        seen[size_t(result.group)] = true;
        if (result.group == 17 || result.group == 18) {
            EXPECT_EQ(result.status, SqlCacheStatus::Missing) << "group " << result.group;
            EXPECT_TRUE(result.data.IsEmpty()) << "group " << result.group;
            EXPECT_EQ(manager->StateOf(kZlibArchive, result.group), GroupCacheState::Missing);
            continue;
        }
        EXPECT_EQ(result.status, SqlCacheStatus::Found) << "group " << result.group;
        EXPECT_EQ(TextOf(result.data), rowText(result.group)) << "group " << result.group;
        EXPECT_EQ(manager->StateOf(kZlibArchive, result.group), GroupCacheState::Current);
    }
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache WHERE KEY IN (17, 18);"
                                                 "SELECT count(*) FROM cache;"),
              "0\n38");
}

// Writes whose bytes lie in a buffer the queuing thread handed over (a worker's message): the
// queuer drops its reference at once, the rows of both sizes (written one by one and compressed
// on the helpers as a batch) still hold their own bytes, and each buffer is let go once its row
// is written, so that no message is kept for good.
TEST_F(SqlCacheManagerTest, WritesFromAHandedOverBufferKeepItUntilWrittenThenLetItGo)
{
    constexpr int32_t kRows = 24;
    auto rowText = [](int32_t group) {
        std::string text(group == 0 ? 300 : 70000 + size_t(group) * 37, ' ');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char(i % 3 ? 'a' + (i / 50 + size_t(group)) % 26 : (i * 2654435761u + size_t(group)) >> 13);
        return text;
    };
    std::vector<std::weak_ptr<const std::string>> buffers;
    for (int32_t group = 0; group < kRows; ++group) {
        // The bytes sit behind a header, as a reply's bytes sit inside its message.
        auto buffer = std::make_shared<const std::string>("header:" + rowText(group));
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(buffer->data()) + 7, buffer->size() - 7);
        manager->QueueWrite(kZlibArchive, group, std::shared_ptr<const void>(buffer), bytes, 300 + uint32_t(group), 3,
                            RowFormZlib);
        buffers.push_back(buffer);
    }
    manager->QueueWrite(kZlibArchive, kRows, std::shared_ptr<const void>(), {}, 1, 1, RowFormZlib);
    EXPECT_FALSE(buffers.front().expired()) << "the queue keeps the buffer until the row is written";
    manager->Start();
    for (int32_t group = 0; group < kRows; ++group)
        ASSERT_TRUE(WaitForState(*manager, kZlibArchive, group, GroupCacheState::Current)) << "group " << group;
    EXPECT_TRUE(WaitUntil([&] {
        return std::all_of(buffers.begin(), buffers.end(), [](const auto& buffer) { return buffer.expired(); });
    })) << "a written row lets its buffer go";
    for (int32_t group = 0; group < kRows; ++group) {
        SqlCacheResult row = ReadOne(kZlibArchive, group, 3, 300 + uint32_t(group), RowFormZlib);
        EXPECT_EQ(row.status, SqlCacheStatus::Found) << "group " << group;
        EXPECT_EQ(TextOf(row.data), rowText(group)) << "group " << group;
    }
    manager->Stop();
    // A write without an owner has no bytes to keep alive and is refused.
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache;"), std::to_string(kRows));
}

// A row the worker finished is stored byte for byte (not wrapped a second time) and reads back as
// its plain bytes; under the container form, where it would pass for data, it is refused.
TEST_F(SqlCacheManagerTest, AFinishedRowIsStoredAsItCameAndRefusedUnderOtherForms)
{
    std::string plain(20000, ' ');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = char(i % 5 ? 'a' + i % 17 : i >> 7);
    DataBlock row;
    ASSERT_TRUE(SqlCache::BuildZlibRow({ reinterpret_cast<const uint8_t*>(plain.data()), plain.size() }, row));
    std::string rowText(reinterpret_cast<const char*>(row.Data()), row.Size());
    auto owner = std::make_shared<const std::string>(rowText);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(owner->data()), owner->size());
    manager->Start();
    manager->QueueWrite(kZlibArchive, 9, owner, bytes, 40, 2, RowFormZlib, true);
    manager->QueueWrite(kContainerArchive, 9, owner, bytes, 40, 2, RowFormContainer, true);
    ASSERT_TRUE(WaitForState(*manager, kZlibArchive, 9, GroupCacheState::Current));
    SqlCacheResult read = ReadOne(kZlibArchive, 9, 2, 40, RowFormZlib);
    EXPECT_EQ(read.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(read.data), plain);
    EXPECT_EQ(manager->StateOf(kContainerArchive, 9), GroupCacheState::Unknown) << "never queued";
    manager->Stop();
    std::string hex;
    for (unsigned char c : rowText) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT hex(DATA) FROM cache WHERE KEY = 9;"), hex);
}

// A whole-archive load of large rows decodes them on the helpers in runs: every current row comes
// back once with its own bytes, and a damaged one is a miss that leaves the file.
TEST_F(SqlCacheManagerTest, WholeArchiveLoadOfLargeRowsAnswersEachRowOnceAndDropsTheDamagedOne)
{
    constexpr int32_t kRows = 24;
    constexpr int32_t kDamaged = 9;
    auto rowText = [](int32_t group) {
        std::string text(50000 + size_t(group) * 13, ' ');
        uint32_t state = 0x9E3779B9u * uint32_t(group + 1);
        for (size_t i = 0; i < text.size(); ++i) {
            state = state * 1103515245u + 12345u;
            text[i] = i % 3 ? char(state >> 23) : char('A' + (i / 128 + size_t(group)) % 26);
        }
        return text;
    };
    manager->Start();
    for (int32_t group = 0; group < kRows; ++group)
        manager->QueueWrite(kZlibArchive, group, BlockOf(rowText(group)), 1, 1, RowFormZlib);
    for (int32_t group = 0; group < kRows; ++group)
        ASSERT_TRUE(WaitForState(*manager, kZlibArchive, group, GroupCacheState::Current)) << "group " << group;
    manager->Stop();
    manager.reset();
    ASSERT_EQ(SqliteTool(MainFile(kZlibArchive), "UPDATE cache SET DATA = substr(DATA, 1, 200) WHERE KEY = 9;"
                                                 "SELECT count(*) FROM cache;"),
              "24");
    Make();
    manager->SetArchiveIndex(kZlibArchive, std::make_shared<ArchiveIndex>(ArchiveIndex::SingleFile(1, 1)));
    manager->Start();
    ASSERT_TRUE(manager->RequestScan(kZlibArchive, ScanState::LoadRequested));
    std::vector<SqlCacheResult> results = WaitForResults(*manager, kRows);
    ASSERT_EQ(results.size(), size_t(kRows));
    std::vector<bool> seen(kRows, false);
    for (const SqlCacheResult& result : results) {
        ASSERT_GE(result.group, 0);
        ASSERT_LT(result.group, kRows);
        EXPECT_FALSE(seen[size_t(result.group)]) << "group " << result.group << " answered twice";
        seen[size_t(result.group)] = true;
        EXPECT_EQ(result.wholeArchive, 1);
        if (result.group == kDamaged) {
            EXPECT_EQ(result.status, SqlCacheStatus::Missing);
            EXPECT_TRUE(result.data.IsEmpty());
            continue;
        }
        EXPECT_EQ(result.status, SqlCacheStatus::Found) << "group " << result.group;
        EXPECT_EQ(TextOf(result.data), rowText(result.group)) << "group " << result.group;
    }
    ASSERT_TRUE(WaitForState(*manager, kZlibArchive, kDamaged, GroupCacheState::Missing));
    EXPECT_EQ(manager->StateOf(kZlibArchive, kDamaged - 1), GroupCacheState::Current);
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache WHERE KEY = 9; SELECT count(*) FROM cache;"),
              "0\n23");
}

// A flush waits until the work list is empty and then stops the thread: every write queued
// before it is in the file afterwards, also those a running batch had already taken.
TEST_F(SqlCacheManagerTest, WritesQueuedBeforeAFlushAreAllStored)
{
    manager->Start();
    std::string row(20000, 'w');
    for (int32_t group = 0; group < 300; ++group)
        manager->QueueWrite(kZlibArchive, group, BlockOf(row + std::to_string(group)), 7, 1, RowFormZlib);
    ASSERT_TRUE(manager->WaitUntilIdle(60000));
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache;"), "300");
}

// Once the thread has worked through a burst of rows and sat idle until it closes its files, it
// lets the blocks the message pool and the recycled blocks kept for further traffic go (and the C
// library heap's free pages with them), so a whole-archive fetch does not leave its memory resident.
TEST_F(SqlCacheManagerTest, AfterABurstOfWritesTheIdleThreadLetsTheMessagePoolsKeptBlocksGo)
{
    for (int i = 0; i < 4; ++i)
        (void)MessageBuffer::Create(size_t(256) << 10);
    ASSERT_GE(MessageBuffer::KeptBytes(), size_t(256) << 10);
    {
        DataBlock recycled;
        ASSERT_TRUE(recycled.Allocate(size_t(256) << 10, BlockMemory::Recycled));
    }
    ASSERT_GE(RecycledBlocks::KeptBytes(), size_t(256) << 10);
    manager->Start();
    std::string row(20000, 'b');
    for (int32_t group = 0; group < 50; ++group)
        manager->QueueWrite(kZlibArchive, group, BlockOf(row + std::to_string(group)), 7, 1, RowFormZlib);
    ASSERT_TRUE(manager->WaitUntilIdle(60000));
    // The idle close comes within about 1.25 s of the last row; the deadline only bounds a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((MessageBuffer::KeptBytes() != 0 || RecycledBlocks::KeptBytes() != 0)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(MessageBuffer::KeptBytes(), 0u);
    EXPECT_EQ(RecycledBlocks::KeptBytes(), 0u);
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache;"), "50");
}

// The size the launcher is told for the archive cache: the sum of page_count x page_size over
// every cache file, as the sqlite3 tool reads them, once the writes have settled.
TEST_F(SqlCacheManagerTest, TotalSizeIsThePagesOfEveryCacheFileTimesTheirPageSize)
{
    manager->Start();
    std::string noise(30000, ' ');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    for (int32_t group = 0; group < 40; ++group)
        manager->QueueWrite(kZlibArchive, group, BlockOf(std::to_string(group) + noise), 7, 1, RowFormZlib);
    manager->QueueWrite(kContainerArchive, 4, BlockOf(StoredContainer(noise)), 200, 11, RowFormContainer);
    ASSERT_TRUE(manager->WaitUntilIdle(60000));

    auto pagesTimesSize = [](const std::string& file) {
        return std::stoull(SqliteTool(file, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size();"));
    };
    auto everyFile = [&] {
        uint64_t sum = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() == ".qcache")
                sum += pagesTimesSize(entry.path().string());
        return sum;
    };
    // The cache thread sums the sizes when it finds its work list empty: wait for that sum.
    uint64_t expected = everyFile();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->TotalSize() != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        expected = everyFile();
    }
    EXPECT_EQ(manager->TotalSize(), expected);
    const uint64_t zlibBytes = pagesTimesSize(MainFile(kZlibArchive));
    EXPECT_GT(zlibBytes, 40u * 30000u);
    EXPECT_GT(expected, zlibBytes) << "the container archive's file counts too";
    manager->Stop();
}

TEST_F(SqlCacheManagerTest, APriorityReadOvertakesFiveThousandQueuedWrites)
{
    for (int32_t g = 0; g < 5000; ++g)
        manager->QueueWrite(kZlibArchive, g, BlockOf("value " + std::to_string(g)), 7, 1, RowFormZlib);
    // The last write's group: read first, it cannot have been written yet.
    manager->QueueRead(kZlibArchive, 4999, 1, 7, RowFormZlib, 0, true, false);
    manager->Start();
    std::vector<SqlCacheResult> results = WaitForResults(*manager, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, SqlCacheStatus::Missing);
    // Every write still lands.
    ASSERT_TRUE(WaitForState(*manager, kZlibArchive, 4999, GroupCacheState::Current));
    for (int32_t g = 0; g < 5000; g += 499)
        EXPECT_TRUE(WaitForState(*manager, kZlibArchive, g, GroupCacheState::Current)) << g;
    manager->Stop();
    EXPECT_EQ(SqliteTool(MainFile(kZlibArchive), "SELECT count(*) FROM cache;"), "5000");
}

TEST_F(SqlCacheManagerTest, ALockHeldByAnotherProcessDelaysButLosesNothing)
{
    manager->Start();
    WriteAndSettle(kZlibArchive, 0, "before", 1, 1, RowFormZlib);
    std::string locked = folder + "/locked";
    std::string release = folder + "/release";
    std::string script = "BEGIN EXCLUSIVE;\nINSERT INTO cache_index(KEY,DATA,VERSION,CRC) VALUES(7,x'00',0,0);\n"
                         ".shell touch '" + locked + "'\n"
                         ".shell for i in $(seq 1 1200); do [ -f '" + release + "' ] && break; sleep 0.05; done\n"
                         "COMMIT;\n";
    FILE* tool = ::popen(("sqlite3 '" + MainFile(kZlibArchive) + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(tool, nullptr);
    std::fputs(script.c_str(), tool);
    std::fflush(tool);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(locked) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(locked));

    for (int32_t g = 1; g <= 50; ++g)
        manager->QueueWrite(kZlibArchive, g, BlockOf("row " + std::to_string(g)), 3, 1, RowFormZlib);
    manager->QueueRead(kZlibArchive, 0, 1, 1, RowFormZlib, 0, true, false);
    // While the other process holds the file, the read cannot be answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(manager->TakeResults().empty());
    EXPECT_EQ(manager->StateOf(kZlibArchive, 50), GroupCacheState::Busy);

    std::ofstream(release).put('x');
    ::pclose(tool);
    ExpectTheReadAndFiftyWritesLanded();
}

} // namespace

// The cache thread's view of its own lists, for a test that plays the thread inside a long step.
struct SqlCacheManagerProbe {
    static std::mutex& WorkMutex(SqlCacheManager& manager) { return manager.workMutex_; }
};

namespace {

// The frame thread queues the writes of what arrived from the network while the cache thread sits
// in a long step under its work mutex (a whole-archive scan, a sort of a long list): queueing must
// return without waiting for that step, and nothing queued meanwhile is lost.
TEST_F(SqlCacheManagerTest, QueueingReturnsWhileTheCacheThreadHoldsItsWorkMutex)
{
    manager->Start();
    WriteAndSettle(kZlibArchive, 0, "before", 1, 1, RowFormZlib);
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread step([&] {
        std::lock_guard lock(SqlCacheManagerProbe::WorkMutex(*manager));
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 10000 && !inside; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inside);
    auto queued = std::async(std::launch::async, [&] {
        for (int32_t g = 1; g <= 50; ++g)
            manager->QueueWrite(kZlibArchive, g, BlockOf("row " + std::to_string(g)), 3, 1, RowFormZlib);
        manager->QueueRead(kZlibArchive, 0, 1, 1, RowFormZlib, 0, true, false);
    });
    bool returned = queued.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release = true;
    step.join();
    queued.wait();
    EXPECT_TRUE(returned) << "queueing waited for the cache thread's step";

    ExpectTheReadAndFiftyWritesLanded();
}

TEST_F(SqlCacheManagerTest, FragmentedFileIsVacuumedWhenIdle)
{
    manager->Start();
    std::string big(6000, 'v');
    uint32_t seed = 12345;
    for (char& c : big) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24); // random bytes do not compress, so each row takes pages of its own
    }
    for (int32_t g = 0; g < 200; ++g)
        manager->QueueWrite(kZlibArchive, g, BlockOf(big), 1, 1, RowFormZlib);
    ASSERT_TRUE(WaitForState(*manager, kZlibArchive, 199, GroupCacheState::Current));
    // Stale reads delete the rows of every group but the first few.
    for (int32_t g = 10; g < 200; ++g)
        manager->QueueRead(kZlibArchive, g, 2, 1, RowFormZlib, 1, false, false);
    ASSERT_EQ(WaitForResults(*manager, 190).size(), 190u);
    manager.reset();
    int pagesFull = std::stoi(SqliteTool(MainFile(kZlibArchive), "PRAGMA page_count;"));
    ASSERT_GT(std::stoi(SqliteTool(MainFile(kZlibArchive), "PRAGMA freelist_count;")) * 2, pagesFull);

    // The next session finds the free pages when it opens the file, and vacuums once idle.
    Make();
    manager->SetVacuumDelayMs(100);
    manager->QueueRead(kZlibArchive, 5, 1, 1, RowFormZlib, 0, false, false);
    manager->Start();
    ASSERT_EQ(WaitForResults(*manager, 1).size(), 1u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string freelist;
    while (std::chrono::steady_clock::now() < deadline) {
        freelist = SqliteTool(MainFile(kZlibArchive), "PRAGMA freelist_count;");
        if (freelist == "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(freelist, "0");
    int pagesAfter = std::stoi(SqliteTool(MainFile(kZlibArchive), "PRAGMA page_count;"));
    EXPECT_LT(pagesAfter * 4, pagesFull);
    SqlCacheResult kept = ReadOne(kZlibArchive, 5, 1, 1, RowFormZlib);
    EXPECT_EQ(kept.status, SqlCacheStatus::Found);
    EXPECT_EQ(TextOf(kept.data), big);
}

// A request of a kind, class and group; the group names it in the expectations.
SqlCacheRequest Queued(SqlCacheKind kind, uint32_t requestClass, int32_t group)
{
    SqlCacheRequest request;
    request.kind = kind;
    request.requestClass = requestClass;
    request.group = group;
    return request;
}

std::vector<int32_t> Groups(const std::list<SqlCacheRequest>& list)
{
    std::vector<int32_t> groups;
    for (const SqlCacheRequest& request : list)
        groups.push_back(request.group);
    return groups;
}

// Arrivals join the work list in serving order: commits first, then by class, index rows last,
// equals in the order they came (the list's own before arrivals). A list with a request put back
// out of order is sorted whole.
TEST(SqlCacheWorkOrder, ArrivalsJoinTheListInServingOrder)
{
    using K = SqlCacheKind;
    struct Case {
        const char* name;
        std::vector<SqlCacheRequest> work;
        bool sorted;
        std::vector<SqlCacheRequest> arrivals;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"all behind", {Queued(K::Read, 1, 1), Queued(K::Read, 1, 2)}, true,
         {Queued(K::Read, 1, 3), Queued(K::Read, 2, 4)}, {1, 2, 3, 4}},
        {"urgent ahead of equals", {Queued(K::Read, 1, 1), Queued(K::Write, 2, 2)}, true,
         {Queued(K::Read, 2, 3), Queued(K::Read, 0, 4), Queued(K::Read, 1, 5)}, {4, 1, 5, 2, 3}},
        {"commit first, index last", {Queued(K::Read, 0, IndexRowGroup), }, true,
         {Queued(K::Read, 3, 6), Queued(K::Commit, 2, 7), Queued(K::Read, 0, 8)}, {7, 8, 6, IndexRowGroup}},
        {"empty list", {}, true, {Queued(K::Read, 2, 1), Queued(K::Read, 0, 2)}, {2, 1}},
        {"put back out of order", {Queued(K::Read, 2, 1), Queued(K::Read, 0, 2)}, false,
         {Queued(K::Read, 1, 3)}, {2, 3, 1}},
        {"no arrivals, out of order", {Queued(K::Read, 2, 1), Queued(K::Read, 0, 2)}, false, {}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<SqlCacheRequest> work(c.work.begin(), c.work.end());
        std::list<SqlCacheRequest> arrivals(c.arrivals.begin(), c.arrivals.end());
        bool sorted = c.sorted;
        SqlCacheManager::SortInArrivals(work, arrivals, sorted);
        EXPECT_EQ(Groups(work), c.expected);
        EXPECT_TRUE(arrivals.empty());
        EXPECT_TRUE(sorted);
    }
}

// What a row decodes to decides whether its run goes to the decoding helpers: a well-compressed
// row names far more bytes than it stores, and a forged or missing length must not count as more
// than a container may hold or less than the row itself.
TEST(SqlCacheRowSize, DecodedSizeComesFromTheRowHeaderWithinBounds)
{
    std::string plain(20000, 'q');
    DataBlock zlibRow;
    ASSERT_TRUE(SqlCache::BuildZlibRow({ reinterpret_cast<const uint8_t*>(plain.data()), plain.size() }, zlibRow));
    ASSERT_LT(zlibRow.Size(), 1000u);
    auto bytes = [](std::initializer_list<uint8_t> list) { return std::vector<uint8_t>(list); };
    std::vector<uint8_t> forged = bytes({ 0x5A, 0x4C, 0x42, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x01 });
    std::vector<uint8_t> emptyRow = bytes({ 0x5A, 0x4C, 0x42, 0x01, 0, 0, 0, 0 });
    std::vector<uint8_t> gzipContainer = bytes({ 2, 0, 0, 0, 3, 0, 0, 0x13, 0x88, 1, 2, 3 });
    std::vector<uint8_t> storedContainer(300, 7);
    storedContainer[0] = 0;
    std::vector<uint8_t> shortBytes = bytes({ 2, 0, 0 });
    struct Case {
        const char* name;
        std::span<const uint8_t> stored;
        size_t expected;
    };
    const Case cases[] = {
        { "zlib row", zlibRow.Bytes(), plain.size() },
        { "zlib row with a forged length", forged, MaxContainerBytes },
        { "empty zlib row", emptyRow, emptyRow.size() },
        { "gzip container", gzipContainer, 5000 },
        { "stored container", storedContainer, storedContainer.size() },
        { "too short for any header", shortBytes, shortBytes.size() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SqlCache::DecodedSizeOf(c.stored), c.expected) << c.name;
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// A decoded row goes into memory an earlier row left, which still holds that row's bytes: a row
// that inflates to fewer bytes than its header names must be refused, not handed out with the
// earlier row's bytes behind its own, and a sound row holds exactly its own bytes.
TEST(SqlCacheRowDecode, ARowShortOfItsLengthIsRefusedInMemoryAnEarlierRowLeft)
{
    auto plainOf = [](size_t size, uint8_t salt) {
        std::vector<uint8_t> bytes(size);
        uint32_t state = 0x9E3779B9u ^ salt;
        for (size_t i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = i % 2 ? uint8_t(state >> 24) : uint8_t(i / 512 + salt);
        }
        return bytes;
    };
    const std::vector<uint8_t> earlier = plainOf(256 * 1024, 1);
    const std::vector<uint8_t> later = plainOf(240 * 1024, 2);
    DataBlock earlierRow;
    DataBlock laterRow;
    ASSERT_TRUE(SqlCache::BuildZlibRow(earlier, earlierRow));
    ASSERT_TRUE(SqlCache::BuildZlibRow(later, laterRow));
    // The later row's header names the earlier row's length: its stream ends 16 KiB short.
    std::vector<uint8_t> shortRow(laterRow.Bytes().begin(), laterRow.Bytes().end());
    const uint32_t named = uint32_t(earlier.size());
    for (int i = 0; i < 4; ++i)
        shortRow[size_t(4 + i)] = uint8_t(named >> (24 - 8 * i));

    struct Case {
        const char* what;
        std::span<const uint8_t> row;
        bool decodes;
    };
    const Case cases[] = {
        { "the later row", laterRow.Bytes(), true },
        { "the later row naming the earlier length", shortRow, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)RecycledBlocks::Release();
        {
            SqlCacheResult first;
            first.form = RowFormZlib;
            ASSERT_TRUE(SqlCache::DecodeRow(nullptr, earlierRow.Bytes(), first));
            ASSERT_EQ(first.data.Memory(), BlockMemory::Recycled);
            ASSERT_TRUE(std::equal(first.data.Bytes().begin(), first.data.Bytes().end(), earlier.begin(), earlier.end()));
        }
        ASSERT_EQ(RecycledBlocks::KeptCount(), 1u);
        SqlCacheResult second;
        second.form = RowFormZlib;
        EXPECT_EQ(SqlCache::DecodeRow(nullptr, c.row, second), c.decodes);
        if (c.decodes) {
            // Decoded into the earlier row's memory, with nothing of that row showing.
            EXPECT_EQ(RecycledBlocks::KeptCount(), 0u);
            EXPECT_TRUE(std::equal(second.data.Bytes().begin(), second.data.Bytes().end(), later.begin(), later.end()));
        } else {
            EXPECT_TRUE(second.data.IsEmpty());
        }
    }
    (void)RecycledBlocks::Release();
}

} // namespace
} // namespace hvn

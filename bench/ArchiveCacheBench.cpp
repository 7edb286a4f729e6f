// The archive cache thread against SQLite used directly with the same settings and statements:
// rows written and read through the thread (queued, worked on "SQLCache-1", results drained)
// versus the same inserts and selects on one connection; a priority read behind 5,000 queued
// writes; and a whole-archive load of 30,000 rows versus a plain SELECT of the same rows.
// Each pair prints kiln time / reference time.

#include "BenchRatio.h"
#include "archive/ArchiveCacheDatabase.h"
#include "archive/SqlCacheManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace hvn;

// Times rows going through the archive cache's worker thread against the same rows written and
// read with SQLite directly. The thread side starts a manager on an emptied folder, queues work,
// and polls until group states or drained results show that it is done. The direct side uses one
// connection but shares the row building and decoding helpers, which leaves the queues and the
// thread as the main difference. Each benchmark has its own folder or file under one temporary
// folder, and main registers them in pairs.
constexpr uint32_t kArchive = 5;
constexpr int kRows = 5000;
constexpr int kLoadRows = 30000;

std::string Folder()
{
    static const std::string folder = [] {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array. The static makes all callers share one folder.
        char pattern[] = "/tmp/kiln-archivecache-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

const std::string& Payload()
{
    static const std::string payload = [] {
        std::string text(1500, ' ');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + (i * 7) % 26);
        return text;
    }();
    return payload;
}

DataBlockRef PayloadBlock()
{
    return MakeSharedBlock({ reinterpret_cast<const uint8_t*>(Payload().data()), Payload().size() });
}

std::unique_ptr<SqlCacheManager> FreshManager(const char* name)
{
    std::string folder = Folder() + "/" + name;
    // A benchmark function may run more than once in a process, and rows left by an earlier run
    // would otherwise still be on disk.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto manager = std::make_unique<SqlCacheManager>(String(folder.c_str()), String("cache"), true);
    // One more than kLoadRows makes room for group 30,000, which PriorityReadBehindWrites uses as
    // its own row.
    manager->RegisterArchive(kArchive, kLoadRows + 1, RowFormZlib, false);
    return manager;
}

// Polls with no time limit, so it returns only once the group is Current; call it after Start and
// after the write is queued.
void WaitCurrent(SqlCacheManager& manager, int32_t group)
{
    while (manager.StateOf(kArchive, group) != GroupCacheState::Current)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

size_t Drain(SqlCacheManager& manager, size_t count)
{
    size_t got = 0;
    while (got < count) {
        // A call can bring several results or none, so they are added up until enough have come,
        // and the return value may exceed count.
        got += manager.TakeResults().size();
        if (got < count)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return got;
}

// The cache's connection settings and statements, used directly on one thread.
struct Direct {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    explicit Direct(const char* name)
    {
        std::string path = Folder() + "/" + name;
        unlink(path.c_str());
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS cache(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);"
                     "PRAGMA temp_store=MEMORY;PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;PRAGMA auto_vacuum=NONE;",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cache(KEY,DATA,VERSION,CRC) VALUES(?,?,?,?);", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT DATA,VERSION,CRC FROM cache WHERE KEY = ?", -1, &select, nullptr);
    }
    ~Direct()
    {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    void Write(int rows)
    {
        // One transaction spans all the rows; without it SQLite would commit after each insert.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int g = 0; g < rows; ++g) {
            // The same work per row as the cache: wrap in zlib, bind, step.
            DataBlock wrapped;
            (void)SqlCache::BuildZlibRow({ reinterpret_cast<const uint8_t*>(Payload().data()), Payload().size() }, wrapped);
            sqlite3_bind_int(insert, 1, g);
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so wrapped must live
            // until the step is done. The next round binds a new block before it steps again.
            sqlite3_bind_blob(insert, 2, wrapped.Data(), int(wrapped.Size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, 1);
            sqlite3_bind_int(insert, 4, 2);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "END", nullptr, nullptr, nullptr);
    }
};

void WriteThroughThread(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<SqlCacheManager> manager = FreshManager("write");
        manager->Start();
        state.ResumeTiming();
        for (int g = 0; g < kRows; ++g)
            manager->QueueWrite(kArchive, g, PayloadBlock(), 1, 1, RowFormZlib);
        // Every group is waited for, so the time covers the rows becoming Current and not just the
        // queueing of 5,000 writes.
        for (int g = 0; g < kRows; ++g)
            WaitCurrent(*manager, g);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
    // kIsRate divides the total by the elapsed time: 3 iterations of 5,000 rows in 0.5 seconds
    // show as 30,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void WriteDirect(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto direct = std::make_unique<Direct>("write-direct.qcache");
        state.ResumeTiming();
        direct->Write(kRows);
    }
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void ReadThroughThread(benchmark::State& state)
{
    std::unique_ptr<SqlCacheManager> manager = FreshManager("read");
    manager->Start();
    for (int g = 0; g < kRows; ++g)
        manager->QueueWrite(kArchive, g, PayloadBlock(), 1, 1, RowFormZlib);
    WaitCurrent(*manager, kRows - 1);
    for (auto _ : state) {
        for (int g = 0; g < kRows; ++g)
            manager->QueueRead(kArchive, g, 1, 1, RowFormZlib, 1, true, false);
        benchmark::DoNotOptimize(Drain(*manager, kRows));
    }
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void ReadDirect(benchmark::State& state)
{
    Direct direct("read-direct.qcache");
    direct.Write(kRows);
    for (auto _ : state) {
        for (int g = 0; g < kRows; ++g) {
            sqlite3_bind_int(direct.select, 1, g);
            if (sqlite3_step(direct.select) == SQLITE_ROW) {
                SqlCacheResult result;
                result.form = RowFormZlib;
                // The blob pointer belongs to the statement and ends with its next step or reset,
                // so the row is decoded before sqlite3_reset.
                const void* blob = sqlite3_column_blob(direct.select, 0);
                int size = sqlite3_column_bytes(direct.select, 0);
                // The same decoding the cache does, so only the thread and queues differ.
                benchmark::DoNotOptimize(SqlCache::DecodeRow(nullptr, { static_cast<const uint8_t*>(blob), size_t(size) }, result));
            }
            sqlite3_reset(direct.select);
        }
    }
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

// The time from queueing a class-0 read behind 5,000 queued class-2 writes to its answer.
void PriorityReadBehindWrites(benchmark::State& state)
{
    std::unique_ptr<SqlCacheManager> manager = FreshManager("priority");
    manager->Start();
    // The row to be read lies outside groups 0 to 4,999, so the queued writes never touch it, and
    // it is in place before the loop begins.
    manager->QueueWrite(kArchive, kLoadRows, PayloadBlock(), 1, 1, RowFormZlib);
    WaitCurrent(*manager, kLoadRows);
    std::vector<double> latencies;
    for (auto _ : state) {
        for (int g = 0; g < kRows; ++g)
            manager->QueueWrite(kArchive, g, PayloadBlock(), 1, 1, RowFormZlib);
        // Taken after the writes are queued, so a sample holds only the read's wait. Drain sleeps
        // 50 microseconds between polls, which limits how finely that wait can be measured.
        auto start = std::chrono::steady_clock::now();
        manager->QueueRead(kArchive, kLoadRows, 1, 1, RowFormZlib, 0, true, false);
        Drain(*manager, 1);
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        WaitCurrent(*manager, kRows - 1);
        state.ResumeTiming();
    }
    std::sort(latencies.begin(), latencies.end());
    // Needs the sorted order from above. Five samples give position 5 * 99 / 100 = 4, the slowest
    // one; 200 samples would give position 198.
    if (!latencies.empty())
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

void WholeArchiveLoad(benchmark::State& state)
{
    std::unique_ptr<SqlCacheManager> manager = FreshManager("load");
    auto index = std::make_shared<ArchiveIndex>(ArchiveIndex::SingleFile(1, 1));
    manager->Start();
    for (int g = 0; g < kLoadRows; ++g)
        manager->QueueWrite(kArchive, g, PayloadBlock(), 1, 1, RowFormZlib);
    WaitCurrent(*manager, kLoadRows - 1);
    manager->SetArchiveIndex(kArchive, index);
    // The fresh file's first open asked for a check of the archive; let it finish first.
    while (manager->ScanStateOf(kArchive) != ScanState::CheckDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        if (!manager->RequestScan(kArchive, ScanState::LoadRequested)) {
            state.SkipWithError("load refused");
            break;
        }
        benchmark::DoNotOptimize(Drain(*manager, kLoadRows));
        // Having all the rows does not show that the scan state has moved on, so that is awaited
        // separately before FinishLoad ends the round.
        while (manager->ScanStateOf(kArchive) != ScanState::LoadDone)
            std::this_thread::yield();
        manager->FinishLoad(kArchive);
    }
}

void PlainSelect(benchmark::State& state)
{
    Direct direct("load-direct.qcache");
    direct.Write(kLoadRows);
    sqlite3_stmt* all = nullptr;
    // Without a WHERE clause one statement walks the whole table, and the reset below rewinds it
    // for the next iteration.
    sqlite3_prepare_v2(direct.db, "SELECT DATA,VERSION,CRC,KEY FROM cache", -1, &all, nullptr);
    for (auto _ : state) {
        size_t rows = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            SqlCacheResult result;
            result.form = RowFormZlib;
            const void* blob = sqlite3_column_blob(all, 0);
            int size = sqlite3_column_bytes(all, 0);
            rows += SqlCache::DecodeRow(nullptr, { static_cast<const uint8_t*>(blob), size_t(size) }, result);
        }
        sqlite3_reset(all);
        benchmark::DoNotOptimize(rows);
    }
    // Finalized by hand before direct's destructor closes the connection, since Direct finalizes
    // only its own two statements.
    sqlite3_finalize(all);
}

} // namespace

int main(int argc, char** argv)
{
    using hvn::bench::RegisterPair;
    // The cache side is passed first and the direct side second, matching the printed order of
    // kiln time over reference time.
    RegisterPair("write_5000_rows", WriteThroughThread, WriteDirect);
    RegisterPair("read_5000_rows", ReadThroughThread, ReadDirect);
    RegisterPair("load_30000_rows", WholeArchiveLoad, PlainSelect);
    // Registered alone, as it has no direct counterpart; five iterations give five latency
    // samples.
    benchmark::RegisterBenchmark("priority_read_behind_5000_writes", PriorityReadBehindWrites)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(5);
    int result = hvn::bench::RunPairs(argc, argv);
    std::filesystem::remove_all(Folder());
    return result;
}

// Draining 10,000 writes through the key/value file store (queued, written on the store thread,
// results pumped back) against the same statements issued directly through SQLite on one thread
// with the same pragmas. The "vs_direct" counter is the store's time over the direct time.

#include "storage/FileSystemSqlStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWrites = 10000;
const std::string kValue(64, 'v');

std::string BenchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/kiln-filestore-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp";
        setenv("HOME", path.c_str(), 1);
        return path;
    }();
    return folder;
}

// The store's statements for one write, run directly: the insert and the page count that
// follows every successful write.
double DirectSeconds()
{
    std::string path = BenchFolder() + "/direct.qcache";
    unlink(path.c_str());
    auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA temp_store=MEMORY;PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;PRAGMA auto_vacuum=NONE;"
                 "PRAGMA page_size;PRAGMA page_count;PRAGMA application_id=1852989780;PRAGMA user_version=2;"
                 "CREATE TABLE IF NOT EXISTS cache(KEY      STRING PRIMARY KEY UNIQUE,DATA     BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cache(KEY,DATA) VALUES(?,?)", -1, &insert, nullptr);
    for (int i = 0; i < kWrites; ++i) {
        std::string key = "key" + std::to_string(i);
        sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, kValue.data(), static_cast<int>(kValue.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        sqlite3_exec(db, "PRAGMA page_count;", [](void*, int, char**, char**) { return 0; }, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StoreDrainsWrites(benchmark::State& state)
{
    BenchFolder();
    double storeSeconds = 0;
    double directSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // A fresh store per round, so the file starts empty as the direct run's does.
        auto store = hvn::FileSystemSqlStore::Acquire("Bench" + std::to_string(round++), 0, "bench", false);
        int stored = 0;
        for (int i = 0; i < kWrites; ++i) {
            hvn::FileSystemSqlRequest request;
            request.kind = hvn::FileSystemSqlRequest::Write;
            request.key = "key" + std::to_string(i);
            request.data = kValue;
            request.onStored = [&stored](const std::string&) { ++stored; };
            store->QueueRequest(request);
        }
        while (stored < kWrites)
            hvn::FileSystemSqlStore::PumpAll();
        store.reset();
        storeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        directSeconds += DirectSeconds();
        state.ResumeTiming();
    }
    state.counters["writes_per_s"] = benchmark::Counter(double(kWrites) * double(state.iterations()) / storeSeconds);
    state.counters["direct_writes_per_s"] = benchmark::Counter(double(kWrites) * double(state.iterations()) / directSeconds);
    state.counters["vs_direct"] = storeSeconds / directSeconds;
}
BENCHMARK(BM_StoreDrainsWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

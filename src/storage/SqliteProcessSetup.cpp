#include "storage/SqliteProcessSetup.h"

#include "core/BucketAllocator.h"

#include <cstring>

#include <cstdlib>
#include <mutex>
#include <sqlite3.h>

namespace hvn {

namespace {

std::mutex g_setupMutex;
bool g_setupDone = false; // guarded by g_setupMutex
bool g_setupOk = false;   // guarded by g_setupMutex

void ShutdownAtExit()
{
    sqlite3_shutdown();
}

void* SqliteMalloc(int size)
{
    if (size <= 0)
        return nullptr;
    // The shared pools, not the calling thread's: SQLite hands memory between connections (what
    // it knows of an open file is shared by every connection on that file), and a thread's pools
    // are released when the thread ends while another store may still hold such a block.
    return BucketAllocatorForSize(uint64_t(size), 1).allocation.pointer;
}

void SqliteFree(void* block)
{
    BucketFree(block);
}

int SqliteSize(void* block)
{
    return int(BucketUsableSize(block));
}

void* SqliteRealloc(void* block, int size)
{
    if (size <= 0)
        return nullptr;
    uint64_t have = BucketUsableSize(block);
    if (have >= uint64_t(size))
        return block;
    void* grown = SqliteMalloc(size);
    if (!grown)
        return nullptr;
    std::memcpy(grown, block, size_t(have));
    BucketFree(block);
    return grown;
}

int SqliteRoundup(int size)
{
    return (size + 7) & ~7;
}

int SqliteInit(void*)
{
    return SQLITE_OK;
}

void SqliteShutdown(void*) {}

} // namespace

bool SqliteProcessSetup::EnsureInitialised()
{
    std::lock_guard lock(g_setupMutex);
    if (g_setupDone)
        return g_setupOk;
    // The flag is set before configuring so that a failure below is not retried.
    g_setupDone = true;
    // SQLite's memory comes from the shared bucket pools, which live as long as the process.
    static sqlite3_mem_methods methods = {
        &SqliteMalloc, &SqliteFree, &SqliteRealloc, &SqliteSize, &SqliteRoundup, &SqliteInit, &SqliteShutdown, nullptr,
    };
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr);
    if (sqlite3_initialize() != SQLITE_OK)
        return false;
    std::atexit(ShutdownAtExit);
    g_setupOk = true;
    return true;
}

} // namespace hvn

#include "archive/SqliteProcessSetup.h"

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

} // namespace

bool SqliteProcessSetup::EnsureInitialised()
{
    std::lock_guard lock(g_setupMutex);
    if (g_setupDone)
        return g_setupOk;
    // The flag is set before configuring so that a failure below is not retried.
    g_setupDone = true;
    // FIXME: route SQLite's memory through the per-thread bucket pools once the core allocator
    // is in the tree (SQLITE_CONFIG_MALLOC); until then SQLite uses the process heap.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr);
    if (sqlite3_initialize() != SQLITE_OK)
        return false;
    std::atexit(ShutdownAtExit);
    g_setupOk = true;
    return true;
}

} // namespace hvn

#include "app/ExitRoutines.h"

#include "core/ThreadPool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace hvn {

namespace {

std::atomic<bool> g_ran {false};
std::atomic<void (*)(size_t)> g_afterHook {nullptr};

// The process-wide "TPSingleton" pool: stopped and joined here when the application did not
// shut it down (its start failed, or it never reached its loop).
void DestroyThreadPoolSingleton()
{
    ThreadPool::DestroySingleton();
}

constexpr ExitRoutine kRoutines[] = {
    {"DestroyThreadPoolSingleton", &DestroyThreadPoolSingleton},
};

} // namespace

std::span<const ExitRoutine> ExitRoutineTable()
{
    return kRoutines;
}

void InstallExitRoutines()
{
    static std::once_flag installed;
    std::call_once(installed, [] { (void)std::atexit(&RunExitRoutines); });
}

void RunExitRoutines()
{
    if (g_ran.exchange(true))
        return;
    const std::span<const ExitRoutine> routines = ExitRoutineTable();
    for (size_t i = routines.size(); i-- > 0;)
        routines[i].run();
    if (void (*hook)(size_t) = g_afterHook.load())
        hook(routines.size());
}

void SetAfterExitRoutinesHook(void (*hook)(size_t routinesRun))
{
    g_afterHook.store(hook);
}

} // namespace hvn

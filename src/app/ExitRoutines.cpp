#include "app/ExitRoutines.h"

#include "core/ProcessStatics.h"
#include "core/ThreadPool.h"
#include "script/ScriptLookupRecord.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace hvn {

namespace {

std::atomic<bool> g_ran {false};
std::atomic<void (*)(size_t)> g_afterHook {nullptr};

// The process-wide pools "TPSingleton" and "TPBackground": stopped and joined here when the
// application did not shut them down (its start failed, or it never reached its loop).
void DestroyThreadPoolSingleton()
{
    ThreadPool::DestroySingleton();
}

// The default script look-up record's payload, released through the record's own routine.
void AtExitRunCleanup()
{
    DefaultScriptLookupRecord().RunCleanup();
}

constexpr ExitRoutine kRoutines[] = {
    {"DestroyThreadPoolSingleton", &DestroyThreadPoolSingleton},
    {"AtExitRunCleanup", &AtExitRunCleanup},
};

// The fixed statics that the process builds before its entry point, each once: the random
// sources, the shared clock record and the default script look-up record. The objects the
// table above releases are made later, by their owners.
[[maybe_unused]] const bool kProcessStaticsBuilt = [] {
    (void)ProcessTwister();
    (void)ProcessRandomDevice();
    (void)SharedClock();
    (void)DefaultScriptLookupRecord();
    return true;
}();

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

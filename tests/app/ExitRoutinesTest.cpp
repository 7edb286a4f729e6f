#include "app/ExitRoutines.h"

#include "app/ClientMain.h"
#include "core/ThreadPool.h"
#include "script/ScriptLookupRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace hvn {
namespace {

size_t g_hookCalls = 0;
size_t g_threadsAtHook = 0;
size_t g_routinesRun = 0;

void CountAfterRoutines(size_t routinesRun)
{
    ++g_hookCalls;
    g_threadsAtHook = CountProcessThreads();
    g_routinesRun = routinesRun;
}

// Runs the routines twice and answers 0 when they ran once and left the main thread alone.
int RunRoutinesTwice(bool makePool)
{
    if (makePool) {
        (void)ThreadPool::Instance();
        (void)ThreadPool::Background();
        if (CountProcessThreads() < 2)
            return 10;
    }
    SetAfterExitRoutinesHook(&CountAfterRoutines);
    RunExitRoutines();
    RunExitRoutines();
    if (g_hookCalls != 1)
        return 11;
    if (g_threadsAtHook != 1)
        return 12;
    if (g_routinesRun != ExitRoutineTable().size())
        return 13;
    return 0;
}

int g_exitLookupCleanups = 0;
void* g_exitLookupPayloadSeen = nullptr;

void CountExitLookupCleanup(void* payload)
{
    ++g_exitLookupCleanups;
    g_exitLookupPayloadSeen = payload;
}

// Gives the default script look-up record a payload, runs the routines twice and answers 0 when
// the payload went to its routine exactly once.
int RunRoutinesWithALookupPayload()
{
    static int payload = 7;
    ScriptLookupRecord& record = DefaultScriptLookupRecord();
    record.payload = &payload;
    record.cleanup = &CountExitLookupCleanup;
    RunExitRoutines();
    RunExitRoutines();
    if (g_exitLookupCleanups != 1)
        return 20 + g_exitLookupCleanups;
    if (g_exitLookupPayloadSeen != &payload)
        return 30;
    if (record.payload != nullptr || record.cleanup != nullptr)
        return 31;
    return 0;
}

// The pools that the application's shutdown would have stopped (a start that failed) are
// stopped and joined by the routines; a pool never made is skipped. Each case runs in a fresh
// process: the routines run once per process.
TEST(ExitRoutines, StopThePoolWhenItWasMadeAndRunOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunRoutinesTwice(true)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(RunRoutinesTwice(false)), ::testing::ExitedWithCode(0), "");
}

TEST(ExitRoutines, ReleaseTheScriptLookupRecordsPayloadOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunRoutinesWithALookupPayload()), ::testing::ExitedWithCode(0), "");
}

TEST(ExitRoutines, TheTableNamesEachRoutineOnce)
{
    const std::span<const ExitRoutine> table = ExitRoutineTable();
    ASSERT_FALSE(table.empty());
    EXPECT_STREQ(table[0].name, "DestroyThreadPoolSingleton");
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const ExitRoutine& r) { return std::string(r.name) == "AtExitRunCleanup"; }));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_NE(table[i].run, nullptr) << table[i].name;
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_NE(std::string(table[i].name), table[j].name);
    }
}

} // namespace
} // namespace hvn

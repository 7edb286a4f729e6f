/*
 * These tests check the shared default lookup record and the rule that a record's cleanup routine
 * runs at most once, with its own payload.
 */
#include "script/ScriptLookupRecord.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// The routine is a plain function that receives nothing but the payload, so it reports through
// these globals, which each case resets.
int g_lookupRecordCleanups = 0;
void* g_lookupRecordPayloadSeen = nullptr;

void CountLookupRecordCleanup(void* payload)
{
    ++g_lookupRecordCleanups;
    g_lookupRecordPayloadSeen = payload;
}

TEST(ScriptLookupRecord, TheDefaultRecordHolds1000AndAnEmptyTextAndIsOneRecord)
{
    const ScriptLookupRecord& record = DefaultScriptLookupRecord();
    EXPECT_EQ(record.value, 1000);
    EXPECT_EQ(record.text.Length(), 0u);
    EXPECT_EQ(&record, &DefaultScriptLookupRecord());
}

TEST(ScriptLookupRecord, CleanupRunsOnceAndOnlyWithBothPayloadAndRoutine)
{
    int payload = 0;
    struct Case {
        const char* name;
        bool withPayload;
        bool withRoutine;
        int calls;
    };
    const Case cases[] = {
        {"payload and routine", true, true, 1},
        {"payload without routine", true, false, 0},
        {"routine without payload", false, true, 0},
        {"neither", false, false, 0},
    };
    for (const Case& c : cases) {
        g_lookupRecordCleanups = 0;
        g_lookupRecordPayloadSeen = nullptr;
        ScriptLookupRecord record;
        record.payload = c.withPayload ? &payload : nullptr;
        record.cleanup = c.withRoutine ? &CountLookupRecordCleanup : nullptr;
        record.RunCleanup();
        // The second call must do nothing: the first one has already cleared the payload.
        record.RunCleanup();
        EXPECT_EQ(g_lookupRecordCleanups, c.calls) << c.name;
        EXPECT_EQ(g_lookupRecordPayloadSeen, c.calls == 1 ? &payload : nullptr) << c.name;
        // The payload is cleared even when there was no routine to run on it.
        EXPECT_EQ(record.payload, nullptr) << c.name;
    }
}

} // namespace
} // namespace hvn

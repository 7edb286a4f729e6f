// The application's keyed records: found by a key and a second key, living with the game mode
// (emptied when it is entered or left, switched on only inside it), handed the mode changes by
// the variable store's link, and read by the model components' sources as the record (id, 0).

#include "app/AppModelSources.h"
#include "app/KeyedRecordTable.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "app/VarStoreModeLink.h"
#include "core/InputSignals.h"
#include "vars/VarStore.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(AppKeyedRecordTable, RecordsAreFoundByBothKeysAndAddedOnce)
{
    KeyedRecordTable table;
    EXPECT_TRUE(table.Add(55, 0));
    EXPECT_TRUE(table.Add(55, 1));
    EXPECT_TRUE(table.Add(-3, 0));
    EXPECT_FALSE(table.Add(55, 0)) << "already there";
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_TRUE(table.Has(55, 0));
    EXPECT_TRUE(table.Has(55, 1));
    EXPECT_TRUE(table.Has(-3, 0));
    EXPECT_FALSE(table.Has(55, 2));
    EXPECT_FALSE(table.Has(0, 55)) << "the keys are not interchangeable";
    EXPECT_FALSE(table.Has(-3, 1));
}

TEST(AppKeyedRecordTable, TheTableLivesWithTheGameMode)
{
    struct Case {
        const char* name;
        int32_t current;
        int32_t next;
        bool emptied;
        bool enabledAfter;
    };
    // The table starts on here, with one record, before each change.
    const Case cases[] = {
        {"entering the game",          20, 30, true,  true},
        {"leaving the game",           30, 20, true,  false},
        {"the game again",             30, 30, true,  true},
        {"between other modes",        10, 20, false, true},
        {"into the login screen",      30, 10, true,  false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedRecordTable table;
        table.Clear(true);
        ASSERT_TRUE(table.Add(7, 0));
        table.OnModeChanged(c.current, c.next);
        EXPECT_EQ(table.Has(7, 0), !c.emptied);
        EXPECT_EQ(table.Enabled(), c.enabledAfter);
    }
}

TEST(AppKeyedRecordTable, TheVariableStoresLinkHandsItTheModeChanges)
{
    KilnApp app;
    InputSignals signals;
    VarStore store(signals);
    KeyedRecordTable table;
    VarStoreModeLink link(app, store, &table);
    link.OnModeChanged(AppMode::Lobby, AppMode::Game);
    EXPECT_TRUE(table.Enabled());
    ASSERT_TRUE(table.Add(9, 0));
    link.OnModeChanged(AppMode::Game, AppMode::Lobby);
    EXPECT_FALSE(table.Enabled());
    EXPECT_FALSE(table.Has(9, 0));
}

TEST(AppKeyedRecordTable, ModelComponentsLookForTheirIdWithSecondKeyZero)
{
    KilnApp app;
    Subsystems subsystems(app);
    AppModelSources sources(subsystems);
    EXPECT_FALSE(sources.HasKeyedRecord(55));
    ASSERT_TRUE(subsystems.keyedRecords.Add(55, 0));
    ASSERT_TRUE(subsystems.keyedRecords.Add(56, 1));
    EXPECT_TRUE(sources.HasKeyedRecord(55));
    EXPECT_FALSE(sources.HasKeyedRecord(56)) << "only (56, 1) is there";
}

} // namespace
} // namespace hvn

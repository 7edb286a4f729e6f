// Key slots as scripts set them: the record's flags, and the interface tick firing the slots.

#include "ManagerTestSupport.h"

#include "ui/ComponentHooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

Vector<int32_t> Of(std::initializer_list<int32_t> values)
{
    Vector<int32_t> out;
    for (int32_t v : values)
        out.PushBack(v);
    return out;
}

TEST(KeyTriggerSlots, FlagsFollowEverySlot)
{
    KeyTriggerTable table;
    table.SetSlotKeys(3, Of({ 30 }), Of({ 0 }));
    table.SetSlotKeys(10, Of({ 31, 32 }), Of({ 1, 2 }));
    EXPECT_EQ(table.hasTriggers, 1);
    table.SetSlotKeys(3, Of({}), Of({}));
    EXPECT_EQ(table.hasTriggers, 1);  // slot 10 still has keys
    table.SetSlotKeys(10, Of({}), Of({}));
    EXPECT_EQ(table.hasTriggers, 0);

    table.SetSlotCharacter(2, 65);
    table.SetSlotCharacter(10, 66);
    EXPECT_EQ(table.hasCharacters, 1);
    table.SetSlotCharacter(2, -1);
    EXPECT_EQ(table.hasCharacters, 1);
    table.SetSlotCharacter(10, -1);
    EXPECT_EQ(table.hasCharacters, 0);
    // A character of 0 is still a value other than -1.
    table.SetSlotCharacter(4, 0);
    EXPECT_EQ(table.hasCharacters, 1);
}

struct Ticker : kiln_test::ManagerFixture {
    Ticker()
    {
        kiln_test::BuildInterface(store, 1, { { 0, -1, 0, 0, 400, 300 }, { 3, 0, 10, 10, 50, 50 } });
        button = At(1, 1);
        manager.SetRootInterface(1);
        manager.Tick(0);
        runner.runs.clear();
    }
    // Whether slot 0 fired at this tick.
    bool FiresAt(int32_t tick)
    {
        runner.runs.clear();
        host.tick = tick;
        manager.Tick(0);
        mouse.buttonRing.Skip();
        return !runner.runs.empty();
    }
    ComponentPtr button;
};

TEST(KeyTriggerSlots, ScriptSetKeysFireAndAClearedTimerNeverRepeats)
{
    Ticker t;
    kiln_test::GiveHook(t.button, 38);
    t.button->keyTriggers = std::make_unique<KeyTriggerTable>();
    t.button->keyTriggers->SetSlotKeys(0, Of({ 30 }), Of({ 0 }));
    // Value A 5 (repeat interval), value B 0.
    t.button->keyTriggers->interval[0] = 5;
    t.keyboard.tick[30] = 1;
    EXPECT_TRUE(t.FiresAt(100));
    EXPECT_FALSE(t.FiresAt(104));
    EXPECT_TRUE(t.FiresAt(105));
    t.button->keyTriggers->nextFire[0] = KeyTriggerTable::kCleared;
    for (int32_t tick = 106; tick < 140; ++tick)
        EXPECT_FALSE(t.FiresAt(tick)) << tick;
    // Released, then held again: the slot fires afresh.
    t.keyboard.tick[30] = 0;
    EXPECT_FALSE(t.FiresAt(140));
    t.keyboard.tick[30] = 1;
    EXPECT_TRUE(t.FiresAt(141));
}

} // namespace
} // namespace hvn

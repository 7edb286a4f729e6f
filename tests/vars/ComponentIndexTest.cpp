#include "vars/ComponentIndex.h"

#include "vars/ComponentIndexStandIns.h" // tests/vars

#include "core/String.h"
#include "net/MessageTables.h"
#include "vars/ChangeableComponent.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::IndexHost;
using kiln_test::StandInComponent;

// Gives each test a fresh host and index with one text component of type 4 registered at kUid. The
// host is declared before the index because members are built in declaration order and the index
// is constructed from it.
class ComponentIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host hands out type 0 from this registry, so it has to be built before a variable is
        // looked up.
        VarTypeRegistry::Build();
        host.components[kUid] = &text;
    }

    // A server message's change of (kind, id) with one integer value.
    void ServerSets(int32_t kind, int32_t id, int32_t value)
    {
        // FindById creates the record when there is none, so this works for new and existing keys
        // alike. Unschedule marks it as carrying a server value; the value can be filled in
        // afterwards because it is not read until ApplyDue.
        ComponentChange& change = index.FindById(kind, id);
        index.Unschedule(change);
        change.value1 = MakeIntValue(value);
    }

    // Two halves in one number: 12 in the upper 16 bits and 3 in the lower, so kUid + 1 differs in
    // the lower half alone.
    static constexpr int32_t kUid = (12 << 16) | 3;
    IndexHost host;
    ComponentIndex index {host};
    StandInComponent text {4};
};

// The touch at 10000 sets the expiry to 10500. The server value arrives at 10100 without extending
// it, nothing happens at 10499, and the font is set at 10500.
TEST_F(ComponentIndexTest, ServerValueOnATouchedChangeWaitsForTheTouchToExpire)
{
    index.Touch(index.FindById(15, kUid)); // the script changes the font itself
    host.now += 100;
    ServerSets(15, kUid, 495);
    // The server value does not move a touched record to the apply set; it waits where it is.
    EXPECT_EQ(index.ApplySetSize(), 0u);
    EXPECT_EQ(index.TouchSetSize(), 1u);
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    host.now += 399; // 1 ms before the expiry
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    host.now += 1; // expiry equal to the clock is due
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"font 495"}));
    EXPECT_EQ(index.Size(), 0u);
}

// A touch on its own carries no value to apply, so when it expires the record just disappears.
TEST_F(ComponentIndexTest, TouchWithoutServerValueIsRemovedWithoutEffect)
{
    index.Touch(index.FindById(6, kUid));
    host.now += 500;
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    EXPECT_EQ(index.Size(), 0u);
}

// Marking order is third, then first, yet first is applied before third because creation order
// decides. The references are held while more records are made, so a record must keep its address
// as the index grows.
TEST_F(ComponentIndexTest, LaterServerValueReplacesEarlierAndKeepsCreationOrder)
{
    StandInComponent other(4);
    host.components[kUid + 1] = &other;
    ComponentChange& first = index.FindById(6, kUid);     // made first
    ComponentChange& second = index.FindById(6, kUid + 1); // made second
    ComponentChange& third = index.FindById(15, kUid);     // made third
    index.Unschedule(third);
    index.Unschedule(first);
    third.value1 = MakeIntValue(9);
    first.value1 = MakeIntValue(1);
    ServerSets(6, kUid, 2); // same (kind, id): replaces the values, keeps its place
    ASSERT_EQ(index.ApplyOrder(), (std::vector<const ComponentChange*> {&first, &third}));
    EXPECT_FALSE(second.inApplySet);
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"colour 2", "font 9"}));
    EXPECT_TRUE(other.log.empty());
    // The untouched, unmarked change stays until something marks or touches it.
    EXPECT_EQ(index.Size(), 1u);
}

// The reverse order of the first test: the server value comes first and the touch second. The
// touch must still win the hold, but the value has to survive it, or the server's change would be
// lost at expiry.
TEST_F(ComponentIndexTest, TouchMovesAMarkedChangeIntoTheTouchSet)
{
    ServerSets(13, kUid, 77);
    ComponentChange& change = index.FindById(13, kUid);
    index.Touch(change);
    EXPECT_FALSE(change.inApplySet);
    EXPECT_TRUE(change.inTouchSet);
    EXPECT_TRUE(change.hasServerValue);
    EXPECT_EQ(change.expiry, host.now + 500);
}

// A variable without a definition cannot be stored yet, so its record outlives any number of
// syncs. A missing component is treated differently and drops its change.
TEST_F(ComponentIndexTest, VariableChangeWaitsForItsDefinition)
{
    host.definitionsLoaded = false;
    ServerSets(2, 4000, 12);
    index.ApplyDue();
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 1u);
    EXPECT_TRUE(host.notified.empty());
    host.definitionsLoaded = true;
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 0u);
    VarRef variable;
    ASSERT_TRUE(host.FindVariable(4000, variable));
    EXPECT_EQ(IntOf(host.vars.GetValue(variable)), 12);
    // The notification goes out once, with the successful write, and not for the two earlier
    // attempts.
    EXPECT_EQ(host.notified, (std::vector<std::pair<int32_t, int32_t>> {{1, 4000}}));
}

// Bits 2..3 hold 0 to 3. Writing 2 into 0b110001 gives 0b111001; 4 and -1 do not fit and leave
// that pending value alone; 0 clears the field and 3 gives 0b111101. No sync runs in between, so
// the cases build on the pending change and not on the stored variable.
TEST_F(ComponentIndexTest, VarBitsReplaceOnlyAFittingValue)
{
    VarRef base;
    ASSERT_TRUE(host.FindVariable(50, base));
    host.vars.SetValue(base, MakeIntValue(0b110001));
    VarBitRef bits {base, 2, 3};
    struct Case {
        int32_t value;
        int32_t expected;
    };
    const Case cases[] = {{2, 0b111001}, {4, 0b111001}, {-1, 0b111001}, {0, 0b110001}, {3, 0b111101}};
    for (const Case& c : cases) {
        index.SetVarBits(bits, c.value);
        const ComponentChange* change = index.Find(1, 50);
        ASSERT_NE(change, nullptr);
        EXPECT_TRUE(change->inApplySet) << c.value;
        EXPECT_EQ(IntOf(change->value1), c.expected) << c.value;
    }
}

// A change aimed at a component type it does not suit is consumed without a call, which is why the
// index must be empty after each row, even those with an empty log.
TEST_F(ComponentIndexTest, ComponentKindsActOnTheirTypesOnly)
{
    struct Case {
        uint8_t type;
        int32_t kind;
        int32_t v1, v2, v3;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {5, 3, 0, 0, 0, {}}, // text on a graphic: no effect
        {4, 13, 8, 0, 0, {}},
        {5, 13, 8, 0, 0, {"graphic 8"}},
        {0, 12, 500, 0, 0, {"scroll 200"}}, // beyond the range: the end
        {0, 12, -5, 0, 0, {"scroll 0"}},
        {0, 12, 50, 0, 0, {}}, // already there
        {6, 17, 16, 1, 2, {}}, // slot 16 changes nothing
        {6, 17, 15, 1, 2, {"slot 15 1 2"}},
        {6, 5, 5, 0, 0, {}}, // same animation
        {6, 5, 9, 0, 0, {"animation 9"}},
        {6, 8, 1, 2, 100, {"view 1 2 50"}}, // scale x 32 / width 64
        {4, 8, 1, 2, 100, {}},
        {6, 10, 1, 2, 3, {"offsets 1 2 3"}},
        {12, 7, 1, 0, 0, {"child 1"}},
        {10, 9, 4, 5, 0, {"first 4", "second 5"}},
        {13, 21, 1, 0, 0, {"second flag 1"}},
        {13, 20, 0, 0, 0, {"graphic flag 0"}},
        {10, 19, 1, 0, 0, {"text flag 1"}},
        {3, 6, 1, 0, 0, {}}, // a type the queue does not know
        {6, 18, 1, 2, 3, {"triple 1 2 3"}},
    };
    for (const Case& c : cases) {
        StandInComponent component(c.type);
        host.components[kUid] = &component;
        // Kind 17 uses its first value as the slot as well, so the key has to carry it; other
        // kinds use slot 0.
        ComponentChange& change = index.FindById(c.kind, kUid, c.kind == 17 ? c.v1 : 0);
        index.Unschedule(change);
        change.value1 = MakeIntValue(c.v1);
        change.value2 = MakeIntValue(c.v2);
        change.value3 = MakeIntValue(c.v3);
        index.ApplyDue();
        EXPECT_EQ(component.log, c.log) << "kind " << c.kind << " type " << int(c.type);
        EXPECT_EQ(index.Size(), 0u);
    }
}

// Compares new values with those the component already has, so that resending the same state costs
// nothing. Two of the three model values differ here, giving two releases but a single clear.
TEST_F(ComponentIndexTest, ModelChangeReleasesOncePerChangedValueAndPositionNotifiesOnChange)
{
    StandInComponent model(6);
    host.components[kUid] = &model;
    index.SetModel(kUid, 1, 8, 4); // id 7 -> 8 and third 0 -> 4 change; type 1 stays
    index.ApplyDue();
    EXPECT_EQ(model.releases, 2);
    EXPECT_EQ(model.model.id, 8);
    EXPECT_EQ(model.model.third, 4);
    EXPECT_EQ(model.log, (std::vector<std::string> {"clear model"}));

    // Already at 10, 20, so the first position change below must stay silent, while the second, to
    // 11, 20, notifies.
    text.placement = {10, 20, 0, 0, 10, 20};
    host.components[kUid] = &text;
    ComponentChange& same = index.FindById(11, kUid);
    index.Unschedule(same);
    same.value1 = MakeIntValue(10);
    same.value2 = MakeIntValue(20);
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    ComponentChange& moved = index.FindById(11, kUid);
    index.Unschedule(moved);
    moved.value1 = MakeIntValue(11);
    moved.value2 = MakeIntValue(20);
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"changed"}));
    EXPECT_EQ(text.placement.currentX, 11);
}

// No component is registered at this uid. The change is removed at once and does not wait for one
// to appear.
TEST_F(ComponentIndexTest, MissingComponentDropsTheChange)
{
    ServerSets(15, kUid + 5, 3);
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 0u);
}

// The slot is part of the key. Without it the second change would overwrite the first and slot 1
// would never be set.
TEST_F(ComponentIndexTest, SlotsOfOneComponentStayApart)
{
    StandInComponent model(6);
    host.components[kUid] = &model;
    for (int32_t slot : {1, 2}) {
        ComponentChange& change = index.FindById(17, kUid, slot);
        index.Unschedule(change);
        change.value1 = MakeIntValue(slot);
        change.value2 = MakeIntValue(10 * slot);
        change.value3 = MakeIntValue(20 * slot);
    }
    index.ApplyDue();
    EXPECT_EQ(model.log, (std::vector<std::string> {"slot 1 10 20", "slot 2 20 40"}));
}

// The leading bool picks the path: true schedules a server value, false touches the record as a
// local change would, leaving it held without a value.
TEST_F(ComponentIndexTest, KeyedStringAndMarker)
{
    index.SetKeyedString(true, kUid, String("hello"));
    index.SetMarker(true, 512, 1024, 7, 1, 3, 4, 2);
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"text hello"}));
    ASSERT_EQ(host.worldTargets.size(), 1u);
    // The selector carries 1 in its upper 32 bits and 7 in its lower; the cast matches the one the
    // host makes when recording.
    EXPECT_EQ(host.worldTargets[0], (std::vector<float> {512.0f, float((1ull << 32) | 7), 3.0f}));
    index.SetKeyedString(false, kUid, String("ignored"));
    EXPECT_TRUE(index.Find(3, kUid)->inTouchSet);
    EXPECT_FALSE(index.Find(3, kUid)->hasServerValue);
}

// Going 30 to 35 to 36 keeps the count of 2 and the pending change. Coming back from 36 to 30
// clears both, along with the flag that an acknowledgement is owed.
TEST_F(ComponentIndexTest, ModeChangesResetEverythingExceptTheConnectionLostDetour)
{
    ServerSets(6, kUid, 1);
    index.NoteInterfaceMessage();
    index.NoteInterfaceMessage();
    index.OnAppModeChange(30, 35);
    index.OnAppModeChange(35, 36);
    EXPECT_EQ(index.Counter(), 2u);
    EXPECT_EQ(index.Size(), 1u);
    index.OnAppModeChange(36, 30);
    EXPECT_EQ(index.Counter(), 0u);
    EXPECT_FALSE(index.CounterChanged());
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.ApplySetSize(), 0u);
}

// The acknowledgement holds a running total and not the number of messages since the last one. One
// message before the connection and two after it give a first payload of 3; one more gives 4.
TEST_F(ComponentIndexTest, AcknowledgementCarriesTheRunningCountAtTheStandInServer)
{
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    // Without a connection the acknowledgement waits and the count keeps growing.
    index.NoteInterfaceMessage();
    index.ApplyDue();
    EXPECT_TRUE(index.CounterChanged());
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    // The connection exists once the server is being served, so this must follow the Serve call.
    host.connection = server.Manager().Game();
    index.NoteInterfaceMessage();
    index.NoteInterfaceMessage();
    index.ApplyDue();
    EXPECT_FALSE(index.CounterChanged());
    index.ApplyDue(); // nothing new: nothing sent
    index.NoteInterfaceMessage();
    index.ApplyDue();
    // Messages reach the server asynchronously, so the test waits for two of them before
    // comparing. The idle sync between them must not have added a third.
    ASSERT_TRUE(server.AwaitRecorded(82, 2));
    EXPECT_EQ(server.Recorded(82), (std::vector<kiln_test::RecordedMessage> {{82, "00000003"}, {82, "00000004"}}));
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Erasing records: each key removes its own change only, once, and a removed change no longer
// acts at the next sync even when it was waiting in the apply or touch set.
TEST_F(ComponentIndexTest, EraseRecordsRemovesExactKeysOnceAndLeavesTheSets)
{
    // Sets up five records: four in the apply set and the touched one in the touch set.
    ServerSets(6, kUid, 0x123456);
    ServerSets(15, kUid, 495);
    ServerSets(6, kUid + 1, 7);
    ComponentChange& held = index.FindById(13, kUid);
    index.Touch(held);
    ComponentChange& slot = index.FindById(17, kUid, 3);
    index.Unschedule(slot);
    slot.value1 = MakeIntValue(3);

    struct Case {
        const char* name;
        std::vector<ComponentIndex::RecordKey> keys;
        size_t sizeAfter;
        size_t applyAfter;
        size_t touchAfter;
    };
    // Rows build on one another. The repeated key takes the totals from 5, 4, 1 to 4, 3, 1 and not
    // further, the touched change brings 3, 3, 0, and the last row removes two more, leaving 1, 1,
    // 0.
    const Case cases[] = {
        {"nothing",             {},                                5, 4, 1},
        {"another id",          {{6, kUid + 2}},                   5, 4, 1},
        {"another slot",        {{17, kUid, 2}},                   5, 4, 1},
        {"a key twice",         {{6, kUid}, {6, kUid}},            4, 3, 1},
        {"the touched change",  {{13, kUid}},                      3, 3, 0},
        {"the slot's change",   {{17, kUid, 3}, {15, kUid}},       1, 1, 0},
    };
    for (const Case& c : cases) {
        index.EraseRecords(c.keys);
        EXPECT_EQ(index.Size(), c.sizeAfter) << c.name;
        EXPECT_EQ(index.ApplySetSize(), c.applyAfter) << c.name;
        EXPECT_EQ(index.TouchSetSize(), c.touchAfter) << c.name;
    }
    EXPECT_EQ(index.Find(6, kUid), nullptr);
    ASSERT_NE(index.Find(6, kUid + 1), nullptr);

    // Only the change left acts; the erased ones were dropped from the sets, not just the map.
    StandInComponent other {4};
    // Registered before the sync, since a change whose component cannot be found is dropped.
    host.components[kUid + 1] = &other;
    // Moves past the erased touch's expiry, so a leftover entry in the touch set would be due now
    // and be noticed.
    host.now += ComponentIndex::kHoldMilliseconds;
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    EXPECT_EQ(other.log, std::vector<std::string>({"colour 7"}));

    // The index works on after erasing everything: a new change goes through.
    index.EraseRecords({{6, kUid + 1}});
    EXPECT_EQ(index.Size(), 0u);
    ServerSets(15, kUid, 12);
    index.ApplyDue();
    EXPECT_EQ(text.log, std::vector<std::string>({"font 12"}));
}

} // namespace
} // namespace hvn

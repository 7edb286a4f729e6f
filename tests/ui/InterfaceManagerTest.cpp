// The interface manager's open sub-interfaces, setting overrides, modes and self-nested interfaces.

#include "ManagerTestSupport.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;
using kiln_test::Node;
using kiln_test::ScriptOf;

namespace {

// Root interface 1: a panel (0) with two containers (1, 2) that sub-interfaces open in.
// Interfaces 5 and 6: a container (0) holding a rectangle (1). Interface 7: one rectangle.
struct Tree : ManagerFixture {
    Tree()
    {
        kiln_test::BuildInterface(store, 1, { { 0, -1, 0, 0, 800, 600 }, { 0, 0, 10, 10, 200, 100 }, { 0, 0, 300, 10, 200, 100 } });
        for (int32_t id : { 5, 6 })
            kiln_test::BuildInterface(store, id, { { 0, -1, 0, 0, 50, 40 }, { 3, 0, 0, 0, 10, 10 } });
        kiln_test::BuildInterface(store, 7, { { 3, -1, 0, 0, 10, 10 } });
        manager.SetRootInterface(1);
        manager.Tick(0);
        kiln_test::GiveHook(At(1, 0), 41);
        runner.runs.clear();
        runner.loadHooks.clear();
    }
    // Adopted interfaces are not reloaded after an unload; tests that unload rebuild them.
    bool Loaded(int32_t id)
    {
        return At(id, 0) != nullptr;
    }
};

TEST(InterfaceManager, ServerOpenLaysOutRunsLoadHooksAndBroadcastsOpenChange)
{
    Tree t;
    t.host.updates = 9;
    auto link = t.Link(5, 1, 1, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(link, false));
    EXPECT_EQ(link->state, InterfaceLink::Open);
    EXPECT_EQ(t.manager.FindLink(1 << 16 | 1), link);
    EXPECT_EQ(t.runner.loadHooks, std::vector<int32_t>({ 5 }));
    EXPECT_EQ(t.runner.Scripts(), std::vector<int32_t>({ ScriptOf(41, 0) }));
    // Laid out in the parent's 200 x 100: a width-mode-1 root fills it less its base.
    t.At(5, 0)->widthMode = 1;
    t.At(5, 0)->width = 20;
    auto again = t.Link(5, 1, 1, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(again, false));
    EXPECT_EQ(t.At(5, 0)->computedWidth, 180);
    // Reopening the same interface closed the old link without unloading it.
    EXPECT_EQ(link->state, InterfaceLink::Closed);
    EXPECT_TRUE(t.Loaded(5));
}

TEST(InterfaceManager, ScriptOpenRunsNoHooksAndQueuesResizeHooks)
{
    Tree t;
    kiln_test::GiveHook(t.At(6, 1), 43);
    t.At(6, 1)->computedWidth = 0;
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(6, 1, 2, InterfaceLink::kByScript), true));
    EXPECT_TRUE(t.runner.loadHooks.empty());
    EXPECT_TRUE(t.runner.runs.empty());
    ASSERT_EQ(t.manager.MainList().Size(), 1u);
    EXPECT_EQ(t.manager.MainList().Requests()[0].scriptId, ScriptOf(43, 1));
}

TEST(InterfaceManager, OpeningAnotherInterfaceUnloadsTheOldAndItsScriptLinksOnly)
{
    Tree t;
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(5, 1, 1, 1), false));
    // Inside 5: a script-opened 7 in component 0, and a server-opened 6 in component 1... which is
    // a rectangle, so put it in a container of 5: 5's component 0.
    auto scripted = t.Link(7, 5, 0, InterfaceLink::kByScript);
    ASSERT_TRUE(t.manager.OpenSubInterface(scripted, true));
    EXPECT_EQ(t.manager.OpenLinkCount(), 2u);
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(6, 1, 1, 1), false));
    EXPECT_EQ(scripted->state, InterfaceLink::Closed);
    EXPECT_EQ(t.manager.OpenLinkCount(), 1u);
    EXPECT_FALSE(t.Loaded(5));
    EXPECT_FALSE(t.Loaded(7));
    EXPECT_EQ(t.host.menuRemoved, std::vector<int32_t>({ 5, 7 }));
}

TEST(InterfaceManager, ServerLinkNestedInAClosedInterfaceStaysOpen)
{
    Tree t;
    auto outer = t.Link(5, 1, 1, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(outer, false));
    auto inner = t.Link(6, 5, 0, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(inner, false));
    t.manager.CloseSubInterface(outer, true, false);
    EXPECT_EQ(inner->state, InterfaceLink::Open);
    EXPECT_EQ(t.manager.FindLink(5 << 16), inner);
}

TEST(InterfaceManager, OpenInAComponentThatDoesNotExistIsRefused)
{
    Tree t;
    kiln_test::CountingReportHook reports;
    for (uint32_t parent : { uint32_t(1) << 16 | 40u, uint32_t(99) << 16, 0xffffffffu }) {
        auto link = MakeHeapShared<InterfaceLink>(5, parent, 1, false);
        EXPECT_FALSE(t.manager.OpenSubInterface(link, false)) << parent;
        EXPECT_EQ(link->state, InterfaceLink::Opening);
    }
    EXPECT_EQ(t.manager.OpenLinkCount(), 0u);
    EXPECT_EQ(reports.reports, 3);
    EXPECT_TRUE(t.runner.loadHooks.empty());
}

TEST(InterfaceManager, MoveRekeysWithoutClosingAndCloseAllEmptiesEverything)
{
    Tree t;
    auto link = t.Link(5, 1, 1, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(link, false));
    t.runner.runs.clear();
    t.manager.MoveSubInterface(link, 1 << 16 | 2);
    EXPECT_FALSE(t.manager.FindLink(1 << 16 | 1));
    EXPECT_EQ(t.manager.FindLink(1 << 16 | 2), link);
    EXPECT_EQ(link->parentUid, uint32_t(1 << 16 | 2));
    EXPECT_EQ(link->state, InterfaceLink::Open);
    EXPECT_EQ(t.runner.Scripts(), std::vector<int32_t>({ ScriptOf(41, 0) }));

    t.runner.runs.clear();
    t.manager.CloseAll();
    EXPECT_EQ(t.manager.OpenLinkCount(), 0u);
    EXPECT_EQ(t.manager.RootInterfaceId(), -1);
    EXPECT_FALSE(t.manager.RootInterface());
    // The root id is -1 before the links close: no hook 41.
    EXPECT_TRUE(t.runner.runs.empty());
}

TEST(InterfaceManager, CloseModalClosesOnlyTypeZeroQuietlyAndSendsMessage77)
{
    Tree t;
    t.host.connection = MakeHeapShared<ServerConnection>();
    t.manager.CloseModalInterfaces();
    EXPECT_EQ(t.host.connection->QueuedMessages(), 1u);

    auto modal = t.Link(5, 1, 1, InterfaceLink::kModal);
    auto other = t.Link(6, 1, 2, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(modal, false));
    ASSERT_TRUE(t.manager.OpenSubInterface(other, false));
    t.runner.runs.clear();
    t.manager.CloseModalInterfaces();
    EXPECT_EQ(modal->state, InterfaceLink::Closed);
    EXPECT_EQ(other->state, InterfaceLink::Open);
    EXPECT_TRUE(t.runner.runs.empty());
    EXPECT_EQ(t.host.connection->QueuedMessages(), 2u);
}

TEST(InterfaceManager, ModeChangesCloseEverythingAndSetTheModeRoot)
{
    Tree t;
    t.manager.SetModeRoots(1, 7);
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(5, 1, 1, 1), false));
    t.manager.OnAppModeChange(10, 20);
    EXPECT_EQ(t.manager.RootInterfaceId(), 7);
    EXPECT_EQ(t.manager.OpenLinkCount(), 0u);

    // Game entered from the lost connection keeps what is open.
    kiln_test::BuildInterface(t.store, 1, { { 0, -1, 0, 0, 800, 600 }, { 0, 0, 10, 10, 200, 100 } });
    t.manager.SetRootInterface(1);
    t.manager.Tick(0);
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(7, 1, 1, 1), false));
    t.manager.OnAppModeChange(35, 30);
    EXPECT_EQ(t.manager.OpenLinkCount(), 1u);
    t.manager.OnAppModeChange(20, 30);
    EXPECT_EQ(t.manager.OpenLinkCount(), 0u);
}

TEST(InterfaceManager, OverridesApplyPerChildAndDropWithTheirInterface)
{
    Tree t;
    ComponentPtr c = t.At(5, 1);
    c->settings = 0x10;
    c->targetParameter = 4;
    const int32_t uid = c->Uid();
    t.manager.SetSettingsOverride(uid, 3, 0x20);
    EXPECT_EQ(t.manager.GetComponentSettings(*c).settings, 0x10u);
    c->dynamicChildId = 3;
    EXPECT_EQ(t.manager.GetComponentSettings(*c).settings, 0x20u);
    // A new entry for child 3 takes -1 as its target parameter; one for the component keeps its own.
    EXPECT_EQ(t.manager.GetComponentSettings(*c).targetParameter, -1);
    c->dynamicChildId = 4;
    EXPECT_EQ(t.manager.GetComponentSettings(*c).settings, 0x10u);
    c->dynamicChildId = Component::kUnset;
    t.manager.SetSettingsOverride(uid, -1, 0x40);
    EXPECT_EQ(t.manager.GetComponentSettings(*c).settings, 0x40u);
    EXPECT_EQ(t.manager.GetComponentSettings(*c).targetParameter, 4);
    t.manager.SetTargetParameterOverride(uid, -1, 9);
    EXPECT_EQ(t.manager.GetComponentSettings(*c).settings, 0x40u);
    EXPECT_EQ(t.manager.GetComponentSettings(*c).targetParameter, 9);

    ComponentPtr keep = t.At(6, 1);
    t.manager.SetSettingsOverride(keep->Uid(), -1, 0x80);
    t.manager.SetSettingsOverride(int32_t(4 << 16 | 0xffff), -1, 0x80);
    t.manager.DropSettingOverrides(5);
    EXPECT_EQ(t.manager.GetComponentSettings(*c).settings, 0x10u);
    EXPECT_EQ(t.manager.GetComponentSettings(*keep).settings, 0x80u);
}

// Interface 5 open inside its own container: every walk over the open tree must end.
TEST(InterfaceManager, InterfaceOpenInsideItselfEndsEveryWalk)
{
    Tree t;
    kiln_test::CountingReportHook reports;
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(5, 1, 1, 1), false));
    ASSERT_TRUE(t.manager.OpenSubInterface(t.Link(5, 5, 0, InterfaceLink::kByScript), true));
    ComponentPtr inner = t.At(5, 0);
    inner->opaque = 1;
    kiln_test::GiveHook(inner, 41);
    kiln_test::GiveHook(inner, 37);
    t.runner.runs.clear();

    // Layout, hit test, broadcast, the component pass and drawing each visit 5 once more at most.
    t.manager.RequestRelayout();
    t.PointAt(15, 15);
    t.manager.Tick(0);
    EXPECT_EQ(t.manager.Hovered(), inner);
    EXPECT_TRUE(t.manager.BroadcastHookToInterface(1, 41));
    int hook41 = 0;
    for (int32_t id : t.runner.Scripts())
        hook41 += id == ScriptOf(41, 0) ? 1 : 0;
    EXPECT_GE(hook41, 1);
    EXPECT_GT(reports.reports, 0);
}

} // namespace

// The reset must really let go of the held component (a component only the press keeps dies),
// and every record and byte must be back at its empty value, whatever was there.
TEST(InterfaceManager, ResetPressStateReleasesTheHeldComponentAndEmptiesEveryRecord)
{
    Tree t;
    WeakPtr<Component> onlyHeldByThePress;
    {
        ComponentPtr c = MakeRecordComponent(&t.store, 3, 0);
        onlyHeldByThePress = WeakPtr<Component>(c);
        t.manager.Press().held = c;
    }
    ASSERT_TRUE(onlyHeldByThePress.Lock());
    auto& press = t.manager.Press();
    for (size_t i = 0; i < InterfaceManager::PressState::kRecords; ++i)
        press.records[i] = InterfaceManager::PressRecord {int32_t(i * 7), uint64_t(1000 + i)};
    press.bytes = {1, 0xFF};
    const int32_t root = t.manager.RootInterfaceId();

    t.manager.ResetPressState();

    EXPECT_FALSE(onlyHeldByThePress.Lock());
    EXPECT_FALSE(t.manager.Press().held);
    for (const auto& record : t.manager.Press().records) {
        EXPECT_EQ(record.id, -1);
        EXPECT_EQ(record.time, 0u);
    }
    EXPECT_EQ(t.manager.Press().bytes[0], 0);
    EXPECT_EQ(t.manager.Press().bytes[1], 0);
    EXPECT_EQ(t.manager.RootInterfaceId(), root) << "only the press is forgotten";
}


namespace {

// Hook 38 of a key trigger runs at once during the walk and closes, unloading, the interface being
// walked: nothing else holds it or its components, yet the walk goes on over every component of
// its snapshot.
TEST(InterfaceManager, InterfaceUnloadedDuringTheWalkIsWalkedSafely)
{
    Tree t;
    kiln_test::BuildInterface(t.store, 8,
                              { { 0, -1, 0, 0, 50, 40 }, { 3, 0, 0, 0, 10, 10 }, { 3, 0, 10, 0, 10, 10 },
                                { 3, 0, 20, 0, 10, 10 } });
    auto link = t.Link(8, 1, 1, 1);
    ASSERT_TRUE(t.manager.OpenSubInterface(link, false));
    for (int index : { 1, 2, 3 }) {
        ComponentPtr child = t.At(8, index);
        kiln_test::GiveHook(child, 38);
        auto table = std::make_unique<KeyTriggerTable>();
        table->keyCodes[0].PushBack(30);
        table->modifierMasks[0].PushBack(0);
        child->keyTriggers = std::move(table);
    }
    t.keyboard.tick[30] = 1;
    int closes = 0;
    t.runner.onRun = [&](const HookRequest& r) {
        if (r.scriptId / 1000 == 38 && link->state == InterfaceLink::Open) {
            ++closes;
            t.manager.CloseSubInterface(link, true, false);
        }
    };
    t.runner.runs.clear();
    t.manager.Tick(0);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(t.Loaded(8));
    std::vector<int32_t> triggered;
    for (const kiln_test::RunRecord& run : t.runner.runs) {
        if (run.scriptId / 1000 == 38)
            triggered.push_back(run.scriptId % 1000);
    }
    EXPECT_EQ(triggered, std::vector<int32_t>({ 1, 2, 3 }));
}

} // namespace

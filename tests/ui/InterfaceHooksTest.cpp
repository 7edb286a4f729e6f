// Hook request lists, component operations with deferral, and broadcasts.

#include "ManagerTestSupport.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;
using kiln_test::ScriptOf;

namespace {

// Within one tick hook 37 runs first, without being queued here, then the release list, then the
// main list. The main list is filled before the release list, so the result shows the manager's
// order and not the order of the Add calls.
TEST(InterfaceHooks, ListsRunInTheirOrderAndQueuedRequestsRunInTheSameTick)
{
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 1, { { 3, -1, 0, 0, 10, 10 } });
    ComponentPtr c = f.At(1, 0);
    for (int kind : { 2, 9, 37, 40 })
        kiln_test::GiveHook(c, kind);
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    // The first tick may run hooks of its own; clearing the log leaves just the second tick to
    // compare.
    f.runner.runs.clear();
    f.manager.MainList().Add(*c->Hooks()->Find(9), EventKeyOf(*c), c);
    f.manager.ReleaseList().Add(*c->Hooks()->Find(2), EventKeyOf(*c), c);
    // Hook 9 queues hook 40 once: it runs in the same tick, after hook 9.
    bool queued = false;
    f.runner.onRun = [&](const HookRequest& r) {
        if (r.scriptId == ScriptOf(9, 0) && !queued) {
            queued = true;
            f.manager.MainList().Add(*c->Hooks()->Find(40), EventKeyOf(*c), c);
        }
    };
    f.manager.Tick(0);
    EXPECT_EQ(f.runner.Scripts(),
              std::vector<int32_t>({ ScriptOf(37, 0), ScriptOf(2, 0), ScriptOf(9, 0), ScriptOf(40, 0) }));
    // Queued requests and the hook the tick raises itself are all run with the same limit.
    for (uint32_t limit : f.runner.limits)
        EXPECT_EQ(limit, 500000u);
}

// Each pass over the list runs one request, which adds the next, so the list never empties by
// itself. The tick gives up after kMaxListPasses passes, reports once and leaves the last added
// request on the list.
TEST(InterfaceHooks, AHookThatRequeuesItselfForeverLetsTheTickEnd)
{
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 1, { { 3, -1, 0, 0, 10, 10 } });
    ComponentPtr c = f.At(1, 0);
    kiln_test::GiveHook(c, 9);
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    f.runner.onRun = [&](const HookRequest&) { f.manager.MainList().Add(*c->Hooks()->Find(9), EventKeyOf(*c), c); };
    f.manager.MainList().Add(*c->Hooks()->Find(9), EventKeyOf(*c), c);
    // Created right before the tick under test, so that reports from the setup are not counted.
    kiln_test::CountingReportHook reports;
    f.manager.Tick(0);
    EXPECT_EQ(f.runner.runs.size(), size_t(InterfaceManager::kMaxListPasses));
    EXPECT_EQ(f.manager.MainList().Size(), 1u);
    EXPECT_EQ(reports.reports, 1);
}

// Both requests are on the list before either runs. The local pointer keeps the child alive after
// its removal, so the second request is dropped because the child is no longer in its container,
// not because the component is gone.
TEST(InterfaceHooks, RequestsOfARemovedDynamicChildAreSkipped)
{
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 1, { { 0, -1, 0, 0, 100, 100 } });
    ComponentPtr parent = f.At(1, 0);
    auto* container = ComponentRef::IsContainer(parent);
    ComponentPtr child = MakeRecordComponent(&f.store, 3, 0);
    Component::SetDynamicParent(*child, parent, 7);
    ASSERT_TRUE(container->AddDynamicChild(child));
    kiln_test::GiveHook(child, 9);
    kiln_test::GiveHook(child, 10);
    // The high half is the child index plus one, so index 7 gives 8; the low half is the id of the
    // parent, component 0 of interface 1.
    EXPECT_EQ(EventKeyOf(*child), uint64_t(8) << 32 | uint32_t(1 << 16));
    f.manager.MainList().Add(*child->Hooks()->Find(9), EventKeyOf(*child), child);
    f.manager.MainList().Add(*child->Hooks()->Find(10), EventKeyOf(*child), child);
    // The first hook removes the child: the second request is dropped.
    f.runner.onRun = [&](const HookRequest&) { container->RemoveDynamicChild(7); };
    // Runs this one list directly, so nothing else a tick would do can add to the log.
    f.manager.RunHookList(f.manager.MainList());
    EXPECT_EQ(f.runner.Scripts(), std::vector<int32_t>({ ScriptOf(9, 0) }));
}

// A type-12 component whose state change takes a while: operations wait for it.
class SlowToggle : public CheckboxComponent {
public:
    explicit SlowToggle(InterfaceStore* s) : CheckboxComponent(s, 0) {}
    // True lets an operation go ahead; false makes the manager hold it back until a later tick.
    bool RequestStateChange() override
    {
        if (settled)
            return true;
        running = true;
        return false;
    }
    bool IsBusy() const override { return busy; }
    bool running = false;
    // Set by the test to end the state change, after which requests are granted.
    bool settled = false;
    // While set, a newly chosen operation is discarded instead of joining the waiting ones.
    bool busy = false;
};

// Takes two operations through the whole deferral: held while the change is pending, replayed in
// order as hook 38, followed by hook 50, and removed a tick later.
TEST(InterfaceHooks, OperationsWaitForAStateChangeAndRunBeforeItsStateHook)
{
    ManagerFixture f;
    auto tree = kiln_test::BuildInterface(f.store, 1, { { 0, -1, 0, 0, 100, 100 } });
    // BuildInterface makes just the container; the toggle is a test class, so it is placed by hand
    // as component 1.
    auto toggle = MakeHeapShared<SlowToggle>(&f.store);
    ComponentPtr c(toggle);
    c->interfaceId = 1;
    c->componentIndex = 1;
    c->parentIndex = 0;
    c->width = 10;
    c->height = 10;
    c->settings = 1u << 2;
    kiln_test::GiveHook(c, 38);
    kiln_test::GiveHook(c, 50);
    // The component has to be entered twice, in the interface's component list under its own index
    // and among its container's children, as a decoded interface would have it.
    tree->components.PushBack(ChildEntry { 0, c });
    ComponentRef::IsContainer(f.At(1, 0))->AppendStaticChild(ChildEntry { 0, c });
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    f.runner.runs.clear();

    // The 0xffff is the child index of a component that is not a dynamic child.
    f.manager.ExecuteComponentOp(c, c->Uid(), 0xffff, 2, String("first"));
    f.manager.ExecuteComponentOp(c, c->Uid(), 0xffff, 3, String("second"));
    EXPECT_TRUE(f.runner.runs.empty());
    EXPECT_EQ(f.manager.DeferredOpCount(), 2u);
    // Chosen while the transition runs: dropped.
    toggle->busy = true;
    f.manager.ExecuteComponentOp(c, c->Uid(), 0xffff, 4, String());
    EXPECT_EQ(f.manager.DeferredOpCount(), 2u);
    toggle->busy = false;

    // The state change ends: the waiting operations run in the order chosen, then hook 50.
    toggle->settled = true;
    // The pending click is set by hand instead of through input; it is what makes the tick deliver
    // hook 50.
    toggle->clickPending = 1;
    toggle->ticked = 1;
    f.manager.Tick(0);
    // Two replayed operations and hook 50. Operation 4, chosen while busy, is not among them.
    ASSERT_EQ(f.runner.runs.size(), 3u);
    EXPECT_EQ(f.runner.runs[0].scriptId, ScriptOf(38, 1));
    EXPECT_EQ(f.runner.runs[0].opIndex, 2);
    EXPECT_EQ(f.runner.runs[1].opIndex, 3);
    EXPECT_EQ(f.runner.runs[2].scriptId, ScriptOf(50, 1));
    // For hook 50 the mouse fields carry state and not a position: mouseX is 1 because ticked was
    // set.
    EXPECT_EQ(f.runner.runs[2].mouseX, 1);
    EXPECT_EQ(f.runner.runs[2].mouseY, 0);
    // Replayed entries are spent; the next tick drops them.
    f.manager.Tick(0);
    EXPECT_EQ(f.manager.DeferredOpCount(), 0u);
}

// A button placed in interface 1 with hooks 38 and 50.
SharedPtr<ButtonComponent> PlaceButton(ManagerFixture& f, int32_t mode, bool toggles)
{
    // Component 0 is the container; the button is added by hand as component 1 so that the caller
    // gets its concrete type.
    auto tree = kiln_test::BuildInterface(f.store, 1, { { 0, -1, 0, 0, 100, 100 } });
    auto button = MakeHeapShared<ButtonComponent>(&f.store, 0);
    ComponentPtr c(button);
    c->interfaceId = 1;
    c->componentIndex = 1;
    c->parentIndex = 0;
    c->width = 10;
    c->height = 10;
    c->settings = 1u << 2;
    // With mode 1 a single Input call is enough for a click; with mode 2 the press stays open and
    // operations wait for it.
    button->mode = mode;
    button->toggles = toggles;
    kiln_test::GiveHook(c, 38);
    kiln_test::GiveHook(c, 50);
    tree->components.PushBack(ChildEntry { 0, c });
    ComponentRef::IsContainer(f.At(1, 0))->AppendStaticChild(ChildEntry { 0, c });
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    // Callers see only the runs that follow their own input.
    f.runner.runs.clear();
    return button;
}

// The click is recorded by Input and delivered by the next tick. Delivery moves the button to
// kDelivered, and the second tick shows that this state is not delivered again.
TEST(InterfaceHooks, ToggleButtonClickIsDeliveredOnceAsHook50WithItsState)
{
    ManagerFixture f;
    SharedPtr<ButtonComponent> button = PlaceButton(f, 1, true);
    button->Input(true, false, true);
    f.manager.Tick(0);
    ASSERT_EQ(f.runner.runs.size(), 1u);
    EXPECT_EQ(f.runner.runs[0].scriptId, ScriptOf(50, 1));
    EXPECT_EQ(f.runner.runs[0].mouseX, 1) << "the new selected state";
    EXPECT_EQ(f.runner.runs[0].mouseY, 0);
    EXPECT_EQ(button->state, ButtonComponent::kDelivered);
    f.manager.Tick(0);
    EXPECT_EQ(f.runner.runs.size(), 1u) << "delivered once";
}

// An operation chosen during a press shares the fate of that press: when the click is cancelled it
// is discarded and hook 50 does not run either.
TEST(InterfaceHooks, PressReleasedOffTheButtonDropsTheOperationsWaitingForIt)
{
    ManagerFixture f;
    SharedPtr<ButtonComponent> button = PlaceButton(f, 2, true);
    ComponentPtr c(button);
    button->Input(true, true, true);
    f.manager.ExecuteComponentOp(c, c->Uid(), 0xffff, 2, String("waiting"));
    EXPECT_EQ(f.manager.DeferredOpCount(), 1u);
    // The release takes two rounds of time and input before the button counts the click as
    // cancelled.
    button->AdvanceTimers(0.3f);
    button->Input(false, false, false);
    button->AdvanceTimers(0.3f);
    button->Input(false, false, false);
    ASSERT_EQ(button->clickCancelled, 1);
    f.manager.Tick(0);
    f.manager.Tick(0);
    EXPECT_EQ(f.manager.DeferredOpCount(), 0u);
    EXPECT_TRUE(f.runner.runs.empty()) << "neither the operation nor hook 50 ran";
    EXPECT_EQ(button->typeFlag, 0);
}

// This component has no state change to wait for, so hook 38 runs inside ExecuteComponentOp,
// without a tick.
TEST(InterfaceHooks, OperationRunsHook38AtOnceWithItsOpValues)
{
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 1, { { 3, -1, 0, 0, 10, 10 } });
    ComponentPtr c = f.At(1, 0);
    kiln_test::GiveHook(c, 38);
    f.manager.ExecuteComponentOp(c, c->Uid(), 0xffff, 4, String("Take"));
    ASSERT_EQ(f.runner.runs.size(), 1u);
    EXPECT_EQ(f.runner.runs[0].scriptId, ScriptOf(38, 0));
    EXPECT_EQ(f.runner.runs[0].opIndex, 4);
}

// One broadcast to interface 1 has to reach a dynamic child, a plain component and another
// interface opened inside it.
TEST(InterfaceHooks, BroadcastReachesDynamicChildrenAndOpenInterfaces)
{
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 1, { { 0, -1, 0, 0, 100, 100 }, { 0, 0, 0, 0, 50, 50 } });
    kiln_test::BuildInterface(f.store, 5, { { 3, -1, 0, 0, 10, 10 } });
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    // Interface 5 is opened in component 1, which has no hook 40 itself; the broadcast must still
    // pass through it.
    ASSERT_TRUE(f.manager.OpenSubInterface(f.Link(5, 1, 1, 1), false));
    ComponentPtr parent = f.At(1, 0);
    ComponentPtr child = MakeRecordComponent(&f.store, 3, 0);
    Component::SetDynamicParent(*child, parent, 2);
    ASSERT_TRUE(ComponentRef::IsContainer(parent)->AddDynamicChild(child));
    kiln_test::GiveHook(child, 40);
    kiln_test::GiveHook(parent, 40);
    kiln_test::GiveHook(f.At(5, 0), 40);
    f.runner.runs.clear();
    EXPECT_TRUE(f.manager.BroadcastHookToInterface(1, 40));
    // Dynamic children before their container; the interface open in component 1 when it is reached.
    EXPECT_EQ(f.runner.Scripts(), std::vector<int32_t>({ ScriptOf(40, 0), ScriptOf(40, 0), ScriptOf(40, 0) }));
    // The three script ids are equal, since hook kind and component index are the same for each,
    // so the event keys are what proves the order.
    EXPECT_EQ(f.runner.runs[0].eventKey, EventKeyOf(*child));
    EXPECT_EQ(f.runner.runs[1].eventKey, EventKeyOf(*parent));
    EXPECT_EQ(f.runner.runs[2].eventKey, EventKeyOf(*f.At(5, 0)));
    // Interface 77 was not built, and the broadcast reports that by returning false.
    EXPECT_FALSE(f.manager.BroadcastHookToInterface(77, 40));
}

} // namespace

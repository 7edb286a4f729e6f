// The interface tick: the root interface, pointer hooks in their order, key triggers, change
// hooks, the drag, and a tree changed while it is walked.

#include "ManagerTestSupport.h"

#include "ui/ChangeLog.h"
#include "vars/MouseState.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;
using kiln_test::ScriptOf;

namespace {

// Root 1: a panel (0) with a button (1) at (10, 10) sized 50 x 50.
struct Button : ManagerFixture {
    Button()
    {
        kiln_test::BuildInterface(store, 1, { { 0, -1, 0, 0, 400, 300 }, { 3, 0, 10, 10, 50, 50 } });
        button = At(1, 1);
        manager.SetRootInterface(1);
        manager.SetChangeLog(&log);
        manager.Tick(0);
        runner.runs.clear();
    }
    // One application tick: the interface tick, then the press ring's entry is consumed.
    void Tick()
    {
        manager.Tick(0);
        mouse.buttonRing.Skip();
        runner.runs.clear();
    }
    void TickKeep()
    {
        runner.runs.clear();
        manager.Tick(0);
        mouse.buttonRing.Skip();
    }
    ComponentPtr button;
    ChangeLog log;
};

std::vector<int32_t> Kinds(const kiln_test::RecordingRunner& runner)
{
    std::vector<int32_t> kinds;
    for (const kiln_test::RunRecord& run : runner.runs)
        kinds.push_back(run.scriptId / 1000);
    return kinds;
}

TEST(InterfaceTick, RootThatCannotBeFoundShowsTheWindowAndResetsTheId)
{
    ManagerFixture f;
    f.host.ready = false;
    f.manager.SetRootInterface(3);
    f.manager.Tick(0);
    EXPECT_EQ(f.host.leftStartup, 0);
    f.host.ready = true;
    f.manager.Tick(0);
    EXPECT_EQ(f.host.leftStartup, 1);
    EXPECT_EQ(f.manager.RootInterfaceId(), -1);
    f.manager.Tick(0);
    EXPECT_EQ(f.host.leftStartup, 1);
}

TEST(InterfaceTick, RootLoadsShowsTheWindowLaysOutAndRunsItsLoadHooks)
{
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 1, { { 0, -1, 0, 0, 0, 0 } });
    f.At(1, 0)->widthMode = 1;
    f.At(1, 0)->heightMode = 1;
    kiln_test::GiveHook(f.At(1, 0), 43);
    f.keyboard.keyRing.Write(KeyEvent { 4, 0, 0, 0, 1 });
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    EXPECT_EQ(f.host.leftStartup, 1);
    EXPECT_EQ(f.runner.loadHooks, std::vector<int32_t>({ 1 }));
    EXPECT_EQ(f.At(1, 0)->computedWidth, 800);
    EXPECT_EQ(Kinds(f.runner), std::vector<int32_t>({ 43 }));
    EXPECT_TRUE(f.keyboard.keyRing.Empty());
    // A resize lays the root out again and queues its resize hook.
    f.runner.runs.clear();
    f.host.width = 640;
    f.manager.Tick(0);
    EXPECT_EQ(f.At(1, 0)->computedWidth, 640);
    EXPECT_EQ(Kinds(f.runner), std::vector<int32_t>({ 43 }));
}

TEST(InterfaceTick, PressHoldAndReleaseRaisePointerHooksInOrder)
{
    Button t;
    for (int kind : { 0, 1, 2, 3, 4, 5, 6, 37 })
        kiln_test::GiveHook(t.button, kind);
    t.Press(20, 25);
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 37, 0, 1, 3, 4, 5 }));
    // Positions are relative to the component.
    EXPECT_EQ(t.runner.runs[1].mouseX, 10);
    EXPECT_EQ(t.runner.runs[1].mouseY, 15);
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 37, 1, 3, 5 }));
    t.mouse.buttonHeld[0] = 0;
    t.PointAt(300, 200);
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 37, 2, 6 }));
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 37 }));

    // Pressing elsewhere and moving over with the button down: only 3 (and the hover hooks).
    t.manager.hoverEvents = false;
    t.Press(300, 200);
    t.TickKeep();
    t.PointAt(20, 20);
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 37, 3 }));
}

// The button covers x and y from 10 up to, but not including, 60: its left and top edges are
// inside, its right and bottom edges are not.
TEST(InterfaceTick, PointerIsInsideUpToButNotOnTheRightAndBottomEdges)
{
    struct Case {
        float x;
        float y;
        bool inside;
    };
    const Case cases[] = {
        { 10.0f, 10.0f, true },  { 9.9f, 30.0f, false }, { 30.0f, 9.9f, false }, { 59.9f, 59.9f, true },
        { 60.0f, 30.0f, false }, { 30.0f, 60.0f, false }, { 59.0f, 10.0f, true }, { 60.0f, 60.0f, false },
    };
    Button t;
    // Without hooks the pass writes what it found straight into `hovered`.
    t.button->interactive = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pointer at " << c.x << ", " << c.y);
        t.PointAt(c.x, c.y);
        t.Tick();
        EXPECT_EQ(t.button->hovered, c.inside ? 1 : 0);
    }
}

TEST(InterfaceTick, ModeFortyDrainsInputButRunsNoPass)
{
    Button t;
    kiln_test::GiveHook(t.button, 37);
    t.host.mode = 40;
    t.keyboard.keyRing.Write(KeyEvent { 4, 0, 0, 0, 1 });
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
    EXPECT_TRUE(t.keyboard.keyRing.Empty());
}

TEST(InterfaceTick, KeyTriggersRepeatAfterTheirDelayAndHonourTheirMask)
{
    Button t;
    kiln_test::GiveHook(t.button, 38);
    auto table = std::make_unique<KeyTriggerTable>();
    table->hasTriggers = 1;
    table->keyCodes[0].PushBack(30);
    table->modifierMasks[0].PushBack(0);
    table->interval[0] = 5;
    table->extraDelay[0] = 20;
    table->keyCodes[1].PushBack(31);
    table->modifierMasks[1].PushBack(1);
    table->interval[1] = 0;
    t.button->keyTriggers = std::move(table);

    std::vector<int32_t> fired;
    t.keyboard.tick[30] = 1;
    for (int32_t tick = 100; tick < 140; ++tick) {
        t.host.tick = tick;
        t.TickKeep();
        if (!t.runner.runs.empty())
            fired.push_back(tick);
    }
    EXPECT_EQ(fired, std::vector<int32_t>({ 100, 125, 130, 135 }));
    for (const kiln_test::RunRecord& run : t.runner.runs)
        EXPECT_EQ(run.opIndex, 1);

    // Ctrl-masked: not with Shift alone; with Ctrl once per hold.
    t.keyboard.tick[30] = 0;
    t.keyboard.tick[31] = 1;
    t.keyboard.tickModifiers = KeyboardState::Shift;
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
    t.keyboard.tickModifiers = KeyboardState::Ctrl;
    t.TickKeep();
    ASSERT_EQ(t.runner.runs.size(), 1u);
    EXPECT_EQ(t.runner.runs[0].opIndex, 2);
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
    // The console being open stops triggers.
    t.keyboard.tick[31] = 0;
    t.TickKeep();
    t.keyboard.tick[31] = 1;
    t.host.consoleOpen = true;
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
}

TEST(InterfaceTick, ChangeHooksFollowTheLogAndTheirWatchLists)
{
    Button t;
    kiln_test::GiveHook(t.button, 18);
    kiln_test::GiveHook(t.button, 24);
    t.button->MutableHooks().IdList(0).PushBack(77);
    // The application stores the tick counter as the serial before each interface tick. First
    // visit: every serial-kind hook once.
    t.log.serial = 1;
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 24 }));
    t.log.serial = 5;
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
    // Client variable 3 changes: not watched. Then 77: watched.
    t.log.LogId(ChangeLog::kClientVarRing, 3);
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
    // A server message stamps its kind before the tick stores the new serial: one run, this tick.
    t.log.LogId(ChangeLog::kClientVarRing, 77);
    t.log.StampSerial(0);
    t.log.serial = 6;
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 18, 24 }));
    // 65 changes since the last visit: the hook fires without looking at the ids.
    for (int i = 0; i < 65; ++i)
        t.log.LogId(ChangeLog::kClientVarRing, 1);
    t.log.serial = 7;
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 18 }));
}

TEST(InterfaceTick, DragStartsAfterDelayAndDeadZoneAndDropsOnATarget)
{
    Button t;
    t.host.connection = MakeHeapShared<ServerConnection>();
    t.host.mode = 30;
    // The button drags inside its parent (depth 1); a drop target sits at (200, 200).
    kiln_test::BuildInterface(t.store, 1, { { 0, -1, 0, 0, 400, 300 }, { 3, 0, 10, 10, 50, 50 }, { 3, 0, 200, 200, 50, 50 } });
    t.manager.SetRootInterface(1);
    t.button = t.At(1, 1);
    ComponentPtr target = t.At(1, 2);
    target->interactive = 1;
    target->settings = 0x200000;
    t.button->settings = 1u << 18;
    t.button->dragDelay = 3;
    t.button->dragDeadZone = 5;
    kiln_test::GiveHook(t.button, 7);
    kiln_test::GiveHook(t.button, 8);

    t.Press(20, 20);
    t.TickKeep(); // tick 1: the press
    ASSERT_TRUE(t.manager.DragSource());
    t.PointAt(30, 20);
    t.TickKeep(); // tick 2: moved 10, before the delay
    EXPECT_FALSE(t.manager.DragStarted());
    t.TickKeep(); // tick 3
    EXPECT_FALSE(t.manager.DragStarted());
    t.TickKeep(); // tick 4: the drag starts and hook 7 runs
    EXPECT_TRUE(t.manager.DragStarted());
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 7 }));
    EXPECT_EQ(t.runner.runs[0].mouseX, 20);

    t.PointAt(210, 210);
    t.TickKeep();
    t.mouse.buttonHeld[0] = 0;
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 8 }));
    EXPECT_FALSE(t.manager.DragSource());
    EXPECT_EQ(t.host.connection->QueuedMessages(), 1u);
}

TEST(InterfaceTick, ReleasingBeforeTheDragStartsRunsThePendingClick)
{
    Button t;
    t.button->settings = 1u << 23;
    kiln_test::GiveHook(t.button, 8);
    t.Press(20, 25);
    t.TickKeep();
    t.mouse.buttonHeld[0] = 0;
    t.TickKeep();
    EXPECT_TRUE(t.runner.runs.empty());
    ASSERT_EQ(t.host.pendingClicks.size(), 1u);
    EXPECT_EQ(t.host.pendingClicks[0], std::make_pair(20.0f, 25.0f));
}

// Hook 38 of a key trigger runs at once during the walk; it empties the container being walked.
TEST(InterfaceTick, ATreeChangedDuringTheWalkIsWalkedSafely)
{
    Button t;
    ComponentPtr panel = t.At(1, 0);
    auto* container = ComponentRef::IsContainer(panel);
    for (int id = 0; id < 4; ++id) {
        ComponentPtr child = MakeRecordComponent(&t.store, 3, 0);
        child->width = 10;
        child->height = 10;
        Component::SetDynamicParent(*child, panel, id);
        ASSERT_TRUE(container->AddDynamicChild(child));
        kiln_test::GiveHook(child, 37);
        kiln_test::GiveHook(child, 38);
        auto table = std::make_unique<KeyTriggerTable>();
        table->keyCodes[0].PushBack(30);
        table->modifierMasks[0].PushBack(0);
        child->keyTriggers = std::move(table);
    }
    t.manager.RequestRelayout();
    t.keyboard.tick[30] = 1;
    t.runner.onRun = [&](const HookRequest& r) {
        if (r.scriptId / 1000 == 38) {
            for (int id = 0; id < 4; ++id)
                container->RemoveDynamicChild(id);
        }
    };
    t.TickKeep();
    // The first child's trigger removed all four; the walk went on over its copy, and the
    // queued hook-37 requests of removed children were dropped.
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 38, 38, 38, 38 }));
}

} // namespace

namespace {

TEST(InterfaceTick, SpreadStepsAtMostTenATickAndEndWithHook49)
{
    Button t;
    for (int kind : { 47, 48, 49 })
        kiln_test::GiveHook(t.button, kind);
    t.button->gestureAxes = 1;
    t.button->gestureStep = 10;
    // Two contacts on the button; the press there makes it the gesture target.
    t.manager.OnContactPair(ContactPoint { 1, 20, 20 }, ContactPoint { 2, 40, 20 });
    t.Press(30, 20);
    t.TickKeep();
    ASSERT_EQ(t.manager.GestureTarget(), t.button);
    EXPECT_TRUE(t.runner.runs.empty());
    // Spread by 35: three steps of 10; the rest waits for more spread.
    t.manager.OnContactPair(ContactPoint { 1, 20, 20 }, ContactPoint { 2, 75, 20 });
    t.TickKeep();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 48, 48, 48 }));
    EXPECT_EQ(t.runner.runs[0].mouseX, 1);
    // A pinch of about 50 steps of 1 in one tick: only ten steps run.
    t.button->gestureStep = 1;
    t.manager.OnContactPair(ContactPoint { 1, 20, 20 }, ContactPoint { 2, 21, 20 });
    t.TickKeep();
    EXPECT_EQ(t.runner.runs.size(), 10u);
    EXPECT_EQ(t.runner.runs[0].mouseX, -1);
    // Lifting a contact ends the gesture with hook 49 once.
    t.runner.runs.clear();
    t.manager.OnContactPair(ContactPoint { 1, 20, 20 }, ContactPoint { -1, 0, 0 });
    t.manager.OnContactPair(ContactPoint { 1, 20, 20 }, ContactPoint { -1, 0, 0 });
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 49 }));
    EXPECT_FALSE(t.manager.GestureTarget());
}

// Scroll-drags: ticks 20 ms apart unless a test says otherwise.
struct Scroll : Button {
    static constexpr uint64_t kTick = 20000000;
    Scroll()
    {
        for (int kind : { 44, 45, 46 })
            kiln_test::GiveHook(button, kind);
        host.now = 1000000;
    }
    void Step(float x, float y, uint64_t interval = kTick)
    {
        PointAt(x, y);
        host.now += interval;
        TickKeep();
    }
    void Release(uint64_t interval = kTick)
    {
        mouse.buttonHeld[0] = 0;
        host.now += interval;
        TickKeep();
    }
};

TEST(InterfaceTick, AScrollDragReportsAllowedMovementPastItsThreshold)
{
    Scroll t;
    t.button->scrollAxes = 4; // downward only
    t.button->scrollThresholdY = 5;
    t.button->scrollDecay = 100; // no momentum
    t.Press(20, 20);
    t.TickKeep();
    ASSERT_EQ(t.manager.ScrollComponent(), t.button);
    struct Case {
        float x, y;
        std::vector<int32_t> kinds;
        int32_t mouseY;
    };
    const Case cases[] = {
        { 20, 24, {}, 0 },       // 4 down: below the threshold
        { 20, 22, {}, 0 },       // up is not allowed: the gathered 4 are gone
        { 20, 28, { 44 }, 6 },   // 6 down passes 5 again: the tick's own movement is reported
        { 25, 30, { 44 }, 2 },   // rightward is not allowed; 2 down on a started axis
    };
    for (const Case& c : cases) {
        t.Step(c.x, c.y);
        EXPECT_EQ(Kinds(t.runner), c.kinds) << c.x << "," << c.y;
        if (!c.kinds.empty()) {
            EXPECT_EQ(t.runner.runs[0].mouseY, c.mouseY);
            EXPECT_EQ(t.runner.runs[0].mouseX, 0);
        }
    }
    t.Release();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 46 })) << "decay 100: no momentum, the end hook at release";
    EXPECT_FALSE(t.manager.ScrollComponent());
    EXPECT_EQ(t.manager.ScrollMoved().reportedY, 8);
    EXPECT_TRUE(t.host.pendingClicks.empty());
}

TEST(InterfaceTick, AReleasedScrollDragCoastsUntilItsSpeedFallsBelowTheStopSpeed)
{
    Scroll t;
    t.button->scrollAxes = 1; // rightward
    t.button->scrollDecay = 10;
    t.button->scrollStopExponent = 7; // 1e-7 pixels per nanosecond
    t.Press(20, 20);
    t.TickKeep();
    for (float x : { 30.0f, 40.0f, 50.0f }) {
        t.Step(x, 20);
        EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 45 }));
        EXPECT_EQ(t.runner.runs[0].mouseX, 10);
    }
    // 30 pixels over four samples of 0, 20, 20 and 20 ms: 5e-7 pixels per nanosecond.
    t.Release();
    EXPECT_EQ(Kinds(t.runner), std::vector<int32_t>({ 46 }));
    ASSERT_TRUE(t.manager.ScrollMomentum());
    // 30 ms ticks: 4.5e-7 x 3e7 = 13.5 pixels (13 reported, the half carried), then 12.15 + 0.5.
    t.Release(30000000);
    ASSERT_EQ(Kinds(t.runner), std::vector<int32_t>({ 45 }));
    EXPECT_EQ(t.runner.runs[0].mouseX, 13);
    t.Release(30000000);
    ASSERT_EQ(Kinds(t.runner), std::vector<int32_t>({ 45 }));
    EXPECT_EQ(t.runner.runs[0].mouseX, 12);
    // 5e-7 x 0.9^n falls below 1e-7 at n = 16: that tick ends the fling without a hook.
    int ticks = 2;
    while (t.manager.ScrollComponent() && ticks < 100) {
        t.Release(30000000);
        ++ticks;
    }
    EXPECT_EQ(ticks, 16);
    EXPECT_TRUE(t.runner.runs.empty());
}

TEST(InterfaceTick, ATouchStopsAFlingAndAStillReleaseRunsThePendingClick)
{
    Scroll t;
    t.button->scrollAxes = 1;
    t.button->scrollDecay = 10;
    t.Press(20, 20);
    t.TickKeep();
    t.Step(40, 20);
    t.Release();
    ASSERT_TRUE(t.manager.ScrollMomentum());
    t.host.heldPointers = 1;
    t.host.now += Scroll::kTick;
    t.TickKeep();
    EXPECT_FALSE(t.manager.ScrollComponent());
    t.host.heldPointers = 0;
    t.TickKeep();

    // A press that never moves: no hooks, the option menu's click at the press inside the button.
    t.runner.runs.clear();
    t.host.pendingClicks.clear();
    t.Press(20, 25);
    t.host.now += Scroll::kTick;
    t.TickKeep();
    t.Release();
    EXPECT_TRUE(t.runner.runs.empty());
    ASSERT_EQ(t.host.pendingClicks.size(), 1u);
    EXPECT_EQ(t.host.pendingClicks[0], std::make_pair(10.0f, 15.0f));
}

} // namespace

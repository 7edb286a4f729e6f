/*
 * Checks the store that gathers input and stats and hands application events to a host. Input
 * signals fill its keyboard, mouse and controller records, whose rings the tests read back. Key
 * and interface events become tasks for the main thread, so a test first checks that the host's
 * log is empty, then runs the tasks and reads the log. The event tables reach the store's handlers
 * after it subscribes and until it is destroyed, and recognised swipes travel through the same
 * tables as key events.
 */
#include "vars/VarStore.h"
#include "vars/VarStoreEventHost.h"

#include "core/DisplayScale.h"
#include "core/FrameClock.h"
#include "core/InputDispatcher.h"

#include <SDL_keycode.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

TEST(VarStoreInput, KeyAndTextListenersLetOtherListenersSeeTheEvent)
{
    InputSignals signals;
    VarStore store(signals);
    int othersSaw = 0;
    // Answers false itself, so a false result from Emit below shows that the store's listener did
    // not consume the event either. The count of 3 is one key down, one text and one key up.
    InputSignal<int32_t>::Listener other = [&](const int32_t&) {
        ++othersSaw;
        return false;
    };
    signals.keyDown.Connect(&other);
    signals.keyUp.Connect(&other);
    signals.text.Connect(&other);

    EXPECT_FALSE(signals.keyDown.Emit(SDLK_a));
    EXPECT_FALSE(signals.text.Emit(0x20AC));
    // The store records the SDL key under its own index, 48 for the A key, and uses that index
    // both for the held flag and for the ring entry.
    EXPECT_EQ(store.keyboard.held[48], 1);
    EXPECT_FALSE(signals.keyUp.Emit(SDLK_a));
    EXPECT_EQ(othersSaw, 3);
    EXPECT_EQ(store.keyboard.held[48], 0);

    KeyEvent key;
    ASSERT_TRUE(store.keyboard.keyRing.Read(key));
    EXPECT_EQ(key.key, 48);
    // Exact equality works because the entry takes its time from the frame clock, which is
    // expected to give the same reading here.
    EXPECT_EQ(key.time, FrameClock::Global().NowMilliseconds());
    KeyEvent character;
    ASSERT_TRUE(store.keyboard.characterRing.Read(character));
    // Text entries go to a ring of their own, with -1 as the key because they carry a character
    // and no key.
    EXPECT_EQ(character.key, -1);
    EXPECT_EQ(character.character, 0x20AC);
}

TEST(VarStoreInput, TwoButtonsHeldRecordTwoClicksMappedToTheCanvas)
{
    InputSignals signals;
    InputDispatcher dispatcher;
    dispatcher.SetDefaultSignals(&signals);
    VarStore store(signals);
    DisplayScale scale;
    // The 800 by 600 canvas is fitted into a 1600 by 900 window at 1.5 times its size. It is then
    // 1200 by 900 and centred, with 200 free pixels on each side. Window point 1400,900 therefore
    // maps to 800,600, and 200,0 maps to 0,0.
    scale.SetFixedCanvas({0, 0, 800, 600});
    store.SetDisplayScale(&scale, [](int32_t& width, int32_t& height) {
        width = 1600;
        height = 900;
    });

    dispatcher.MouseMove(1400, 900);
    dispatcher.ButtonDown(MouseButton::Left, 200, 0);
    dispatcher.ButtonDown(MouseButton::Right, 1400, 900);
    dispatcher.MouseWheel(0, -1);
    dispatcher.MouseWheel(0, -1);

    MouseState& mouse = store.mouse;
    EXPECT_EQ(mouse.buttonHeld[0], 1);
    EXPECT_EQ(mouse.buttonHeld[2], 1);
    // The click position is that of the latest press, here the right button; both earlier
    // positions survive in the ring.
    EXPECT_EQ(mouse.clickX, 1400.0f);
    EXPECT_EQ(mouse.wheelTotal, -2.0f);
    EXPECT_FLOAT_EQ(mouse.scaledX, 800.0f);
    EXPECT_FLOAT_EQ(mouse.scaledY, 600.0f);

    // Pressing the right button while the left is still held must add a second entry. Kind matches
    // the index in buttonHeld, 0 for left and 2 for right.
    ASSERT_EQ(mouse.buttonRing.UnreadCount(), 2u);
    MouseEvent first;
    MouseEvent second;
    ASSERT_TRUE(mouse.buttonRing.Read(first));
    ASSERT_TRUE(mouse.buttonRing.Read(second));
    EXPECT_EQ(first.kind, 0);
    EXPECT_EQ(first.rawX, 200.0f);
    EXPECT_FLOAT_EQ(first.scaledX, 0.0f);
    EXPECT_FLOAT_EQ(first.scaledY, 0.0f);
    EXPECT_EQ(second.kind, 2);
    EXPECT_FLOAT_EQ(second.scaledX, 800.0f);
    EXPECT_FLOAT_EQ(second.scaledY, 600.0f);
    // Just the explicit move is in the move ring; the two presses carried positions but added no
    // move. Moves are marked with kind -1.
    ASSERT_EQ(mouse.moveRing.UnreadCount(), 1u);
    EXPECT_EQ(mouse.moveRing.Oldest()->kind, -1);

    // Releasing one button must clear its own flag and leave the other held.
    dispatcher.ButtonUp(MouseButton::Left, 0, 0);
    EXPECT_EQ(mouse.buttonHeld[0], 0);
    EXPECT_EQ(mouse.buttonHeld[2], 1);
}

TEST(VarStoreInput, RingsFedThroughTheSignalsDropTheirOldestEntry)
{
    InputSignals signals;
    VarStore store(signals);
    for (int32_t i = 0; i < 200; ++i)
        (void)signals.mouseMove.Emit(float(i), 0.0f);
    // Of 200 moves the ring keeps 199. The first, at x 0, was dropped, so the oldest left is at x
    // 1.
    EXPECT_EQ(store.mouse.moveRing.UnreadCount(), 199u);
    EXPECT_EQ(store.mouse.moveRing.Oldest()->rawX, 1.0f);

    // The buttons cycle through 0 to 3, so the oldest entry left after one drop is event 1 with
    // button 1. Fifteen were kept, and reading one leaves 14.
    for (int32_t i = 0; i < 16; ++i)
        (void)signals.joystickButton.Emit(0, i % 4, i % 2 == 0);
    ControllerButtonEvent oldest {};
    ASSERT_TRUE(store.controller.buttonRing.Read(oldest));
    EXPECT_EQ(oldest.button, 1) << "the 16th event drops the first";
    EXPECT_EQ(store.controller.buttonRing.UnreadCount(), 14u);
}

TEST(VarStoreInput, JoystickAxesAndTriggersReachTheControllerRecord)
{
    InputSignals signals;
    VarStore store(signals);
    // Unlike the key and text listeners, the store's joystick listeners consume their events, so
    // Emit answers true.
    EXPECT_TRUE(signals.joystickAxis.Emit(2, 3, -1234));
    EXPECT_TRUE(signals.joystickTrigger.Emit(2, true, 200));
    // The flag picks the slot: true writes the value to hats[1] and false writes it to hats[0].
    EXPECT_TRUE(signals.joystickTrigger.Emit(2, false, 7));
    EXPECT_EQ(store.controller.axes[3], -1234);
    EXPECT_EQ(store.controller.hats[1], 200);
    EXPECT_EQ(store.controller.hats[0], 7);
}

TEST(VarStoreInput, DestroyedStoreLeavesNoListenerBehind)
{
    InputSignals signals;
    {
        // The inner scope ends the store's life while the signals live on, so the counts can be
        // read before and after its destruction.
        VarStore store(signals);
        EXPECT_EQ(signals.keyDown.ListenerCount(), 1u);
        EXPECT_EQ(signals.rightUp.ListenerCount(), 1u);
        // The touch translator, the two-finger feed and the swipe recogniser.
        EXPECT_EQ(signals.TouchHandlerCount(), 3u);
    }
    EXPECT_EQ(signals.TouchHandlerCount(), 0u);
    EXPECT_EQ(signals.keyDown.ListenerCount(), 0u);
    EXPECT_EQ(signals.rightUp.ListenerCount(), 0u);
    EXPECT_EQ(signals.joystickTrigger.ListenerCount(), 0u);
    // With the listeners gone nobody consumes the move, so the signal answers false.
    EXPECT_FALSE(signals.mouseMove.Emit(1.0f, 2.0f));
}

TEST(VarStoreStats, StatTableHasOneFreshEntryPerTypeAndIsReplacedWhole)
{
    InputSignals signals;
    VarStore store(signals);
    StatType a;
    StatType b;
    store.BuildStatTable({&a, &b});
    ASSERT_EQ(store.stats.Count(), 2u);
    // Marks slot 1, which belongs to type b at this point. After the rebuild slot 1 belongs to a
    // and must be fresh, so values do not stay behind in a slot.
    store.stats[1].experience = 500;
    store.stats[1].tenths = true;
    store.BuildStatTable({&b, &a});
    // Entries follow the order of the list passed in, so swapping the two types swaps their slots.
    // A fresh entry starts with no experience and base level 1.
    ASSERT_EQ(store.stats.Count(), 2u);
    EXPECT_EQ(store.stats[0].type, &b);
    EXPECT_EQ(store.stats[1].type, &a);
    EXPECT_EQ(store.stats[1].experience, 0u);
    EXPECT_FALSE(store.stats[1].tenths);
    EXPECT_EQ(store.stats[1].baseLevel, 1);
    store.BuildStatTable({});
    EXPECT_EQ(store.stats.Count(), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Records what the key handler asks for; main-thread tasks wait until the test runs them.
class KeyEventHost final : public VarStoreEventHost {
public:
    void RunOnMainThread(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void ToggleConsole() override { log.push_back('T'); }
    int32_t CurrentMode() const override { return mode; }
    bool IsLiveEnvironment() const override { return live; }
    void DirectLogin() override { log.push_back('D'); }
    void ProcessComponentEvent(const InterfaceEvent& event) override
    {
        log.push_back('C');
        events.push_back(event);
    }
    void ResetPressState() override { log.push_back('R'); }

    int32_t mode = 10;
    bool live = false;
    std::vector<std::function<void()>> tasks;
    std::vector<InterfaceEvent> events;
    std::string log;
};

TEST(VarStoreKeyEvent, CodePairsActOnTheMainThreadByModeAndEnvironment)
{
    const struct {
        int32_t first;
        int32_t second;
        int32_t mode;
        bool live;
        const char* log;
    } cases[] = {
        {2, 4, 10, false, "T"},
        {2, 4, 30, true, "T"},
        {3, 4, 10, false, "DT"},
        {3, 4, 10, true, ""},
        {3, 4, 20, false, ""},
        {3, 4, 30, false, ""},
        {2, 3, 10, false, ""},
        {4, 2, 10, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.first << ", " << c.second << ") mode " << c.mode
                                        << (c.live ? " live" : ""));
        InputSignals signals;
        VarStore store(signals);
        KeyEventHost host;
        host.mode = c.mode;
        host.live = c.live;
        store.SetEventHost(&host);
        // The handler answers 1 for each row, even where the task later does nothing: the mode and
        // environment do not affect the answer.
        EXPECT_EQ(store.OnKeyEvent(c.first, c.second), 1);
        EXPECT_EQ(host.log, "") << "nothing happens before the main thread runs the task";
        for (auto& task : host.tasks)
            task();
        EXPECT_EQ(host.log, c.log);
    }
}

// Only an event with both ids set names a component; either id at -1 means the press ended
// somewhere else, and the manager forgets it. The handler keeps its own copy: the caller's record
// is overwritten before the main thread runs the task.
TEST(VarStoreInterfaceEvent, ComponentEventsGoToTheManagerOthersResetItsPress)
{
    const struct {
        int32_t uid;
        int32_t component;
        const char* log;
    } cases[] = {
        {5, 3, "C"},
        {0, 0, "C"},
        {-1, 3, "R"},
        {5, -1, "R"},
        {-1, -1, "R"},
        {-2, 7, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ids (" << c.uid << ", " << c.component << ")");
        InputSignals signals;
        VarStore store(signals);
        KeyEventHost host;
        store.SetEventHost(&host);
        InterfaceEvent event {c.uid, c.component, 4, 120, -8};
        store.OnInterfaceEvent(event);
        event = InterfaceEvent {9, 9, 1, 0, 0};
        EXPECT_EQ(host.log, "") << "nothing happens before the main thread runs the task";
        // One event must queue one task, and the test relies on this when it runs tasks[0].
        ASSERT_EQ(host.tasks.size(), 1u);
        host.tasks[0]();
        EXPECT_EQ(host.log, c.log);
        // A reset passes no event to the host, so there is nothing more to compare for those rows.
        if (host.events.empty())
            continue;
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0].interfaceUid, c.uid);
        EXPECT_EQ(host.events[0].componentId, c.component);
        EXPECT_EQ(host.events[0].kind, 4);
        EXPECT_EQ(host.events[0].x, 120);
        EXPECT_EQ(host.events[0].y, -8);
    }
}

// The store's handlers reach it through the application's event tables, and only while the
// store exists; a second subscription moves them rather than adding another pair.
TEST(VarStoreEventTables, HandlersAreInTheTablesWhileTheStoreLives)
{
    // Tables and host are declared outside the inner scope, so both outlive the store and can be
    // used after its destruction.
    AppEventTables tables;
    KeyEventHost host;
    {
        InputSignals signals;
        VarStore store(signals);
        store.SetEventHost(&host);
        store.SubscribeToEvents(tables);
        store.SubscribeToEvents(tables);
        EXPECT_EQ(tables.KeyCount(), 1u);
        EXPECT_EQ(tables.CallbackKeyCount(), 1u);
        // True means that a handler took the event, here the store's, which answers 1.
        EXPECT_TRUE(tables.DeliverKeyEvent(2, 4));
        tables.DeliverInterfaceEvent(InterfaceEvent {1, 2, 0, 0, 0});
        for (auto& task : host.tasks)
            task();
        // One T and one C show that subscribing twice did not deliver either event twice, and that
        // the tasks were queued in order of delivery.
        EXPECT_EQ(host.log, "TC");
    }
    EXPECT_EQ(tables.KeyCount(), 0u);
    EXPECT_EQ(tables.CallbackKeyCount(), 0u);
    // Removes the tasks already run, so the emptiness check below sees just what the delivery
    // after the store's end would add.
    host.tasks.clear();
    EXPECT_FALSE(tables.DeliverKeyEvent(2, 4));
    EXPECT_TRUE(host.tasks.empty());
}

// A swipe the store recognises is the application's key event {direction, finger count}: it
// reaches the key-event handlers of the tables the store subscribed to, this store's own among
// them, and nothing happens before the store has subscribed.
TEST(VarStoreEventTables, RecognisedSwipesAreDeliveredAsKeyEvents)
{
    // A downward swipe has direction 2 and a leftward one 3, so with four fingers they reach the
    // handler as the pairs 2, 4 and 3, 4. The host's mode then decides as it does for other key
    // events, which is why the same left swipe logs in on mode 10 and does nothing on mode 20.
    const struct {
        const char* name;
        float dx;
        float dy;
        int32_t fingers;
        int32_t mode;
        const char* log;
    } cases[] = {
        {"four fingers down", 0.0f, 300.0f, 4, 30, "T"},
        {"four fingers left on the login screen", -300.0f, 0.0f, 4, 10, "DT"},
        {"four fingers left in the lobby", -300.0f, 0.0f, 4, 20, ""},
        {"three fingers down", 0.0f, 300.0f, 3, 30, ""},
        {"four fingers up", 0.0f, -300.0f, 4, 30, ""},
        {"four fingers right", 300.0f, 0.0f, 4, 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppEventTables tables;
        InputSignals signals;
        VarStore store(signals);
        KeyEventHost host;
        host.mode = c.mode;
        store.SetEventHost(&host);
        // Puts the fingers down 40 pixels apart, moves each by the same offset and then lifts them
        // all. All are down before the first one moves, so the swipe counts every finger. The
        // lifts report 0,0, so the direction has to come from the moves and not from where a
        // finger was lifted.
        auto swipe = [&] {
            for (int32_t finger = 0; finger < c.fingers; ++finger)
                (void)store.swipeRecognizer.TouchDown(finger, 100.0f + 40.0f * float(finger), 400.0f);
            for (int32_t finger = 0; finger < c.fingers; ++finger)
                (void)store.swipeRecognizer.TouchMove(finger, 100.0f + 40.0f * float(finger) + c.dx, 400.0f + c.dy);
            for (int32_t finger = 0; finger < c.fingers; ++finger)
                (void)store.swipeRecognizer.TouchUp(finger, 0.0f, 0.0f);
        };
        // The first swipe has no tables to go to and must leave no task. It also runs to its last
        // lift, so the second one starts with no finger down.
        swipe();
        EXPECT_TRUE(host.tasks.empty()) << "no tables yet";
        store.SubscribeToEvents(tables);
        swipe();
        for (auto& task : host.tasks)
            task();
        EXPECT_EQ(host.log, c.log);
    }
}

// Another key-event handler in the tables is offered the same swipe unless the store's took it
// first; the store's always takes it, so exactly one of the two sees it.
TEST(VarStoreEventTables, ASwipeGoesToOneKeyHandlerOnly)
{
    AppEventTables tables;
    InputSignals signals;
    VarStore store(signals);
    KeyEventHost host;
    store.SetEventHost(&host);
    store.SubscribeToEvents(tables);
    std::vector<std::pair<int32_t, int32_t>> seen;
    // A rival handler in the same tables that also answers 1, so whichever of the two is offered
    // the swipe first ends the delivery.
    AppEventSubscription other(
        tables,
        [&](int32_t first, int32_t second) {
            seen.emplace_back(first, second);
            return 1;
        },
        [](const InterfaceEvent&) {});
    // Four fingers move from y 100 to y 400 with x unchanged, a downward swipe.
    for (int32_t finger = 0; finger < 4; ++finger)
        (void)store.swipeRecognizer.TouchDown(finger, 100.0f + 40.0f * float(finger), 100.0f);
    for (int32_t finger = 0; finger < 4; ++finger)
        (void)store.swipeRecognizer.TouchMove(finger, 100.0f + 40.0f * float(finger), 400.0f);
    for (int32_t finger = 0; finger < 4; ++finger)
        (void)store.swipeRecognizer.TouchUp(finger, 0.0f, 0.0f);
    // The store's handler leaves a queued task as its trace and the rival leaves an entry in seen.
    // The sum is checked so that the test does not depend on which of them the tables ask first.
    EXPECT_EQ(seen.size() + host.tasks.size(), 1u);
    if (!seen.empty()) {
        EXPECT_EQ(seen[0], std::make_pair(2, 4));
    }
}

} // namespace
} // namespace hvn

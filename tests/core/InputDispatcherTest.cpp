/*
 * Checks the path of input events from the dispatcher through named layers to the default signals,
 * and what the global InputState records on the way. Receivers write each event to a shared log,
 * so the order of delivery and the point where it stops can be compared as text. The rules differ
 * by event: a consumed key press is not recorded as held, a consumed left button press is, and a
 * touch press goes to everyone. The other tests cover joystick tables, trigger values, resetting a
 * set of signals and the emission of a single signal.
 */
#include "core/InputDispatcher.h"
#include "core/InputSignals.h"
#include "core/InputState.h"
#include "core/TouchListener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// A receiver of input (a layer or the default signals) that logs what reached it under its name
// and consumes what it is told to.
struct Receiver {
    // The lambdas capture this, and the signals are given the addresses of the member listeners,
    // so a Receiver must stay where it was built. The consume flags are read when an event
    // arrives, which lets a test change them between events.
    Receiver(std::string name, std::vector<std::string>& log)
        : name(std::move(name))
        , log(log)
    {
        onKeyDown = [this](const int32_t& key) { return Note("keydown " + std::to_string(key), consumeKeys); };
        onKeyUp = [this](const int32_t& key) { return Note("keyup " + std::to_string(key), consumeKeys); };
        onText = [this](const int32_t& code) { return Note("text " + std::to_string(code), consumeKeys); };
        onMove = [this](const float& x, const float& y) { return Note("move " + Pair(x, y), consumeMouse); };
        onWheel = [this](const float& x, const float& y, const float& dx, const float& dy) {
            return Note("wheel " + Pair(x, y) + " " + Pair(dx, dy), consumeMouse);
        };
        onLeftDown = [this](const float& x, const float& y) { return Note("leftdown " + Pair(x, y), consumeMouse); };
        onLeftUp = [this](const float& x, const float& y) { return Note("leftup " + Pair(x, y), consumeMouse); };
        onMiddleDown = [this](const float& x, const float& y) { return Note("middledown " + Pair(x, y), consumeMouse); };
        onRightUp = [this](const float& x, const float& y) { return Note("rightup " + Pair(x, y), consumeMouse); };
        // Touch is consumed whatever the flags say, to show that a consumed touch still travels
        // on.
        onTouch = [this](const int64_t& id, const float&, const float&) { return Note("touch " + std::to_string(id), true); };
        signals.keyDown.Connect(&onKeyDown);
        signals.keyUp.Connect(&onKeyUp);
        signals.text.Connect(&onText);
        signals.mouseMove.Connect(&onMove);
        signals.wheel.Connect(&onWheel);
        signals.leftDown.Connect(&onLeftDown);
        signals.leftUp.Connect(&onLeftUp);
        signals.middleDown.Connect(&onMiddleDown);
        signals.rightUp.Connect(&onRightUp);
        signals.touchDown.Connect(&onTouch);
    }

    static std::string Pair(float a, float b) { return std::to_string(int(a)) + "," + std::to_string(int(b)); }
    bool Note(const std::string& what, bool consume)
    {
        // Logged before the answer is given, so the receiver that consumes an event is still in
        // the log, as its last entry.
        log.push_back(name + " " + what);
        return consume;
    }

    std::string name;
    std::vector<std::string>& log;
    bool consumeKeys = false;
    bool consumeMouse = false;
    InputSignals signals;
    InputSignal<int32_t>::Listener onKeyDown, onKeyUp, onText;
    InputSignal<float, float>::Listener onMove, onLeftDown, onLeftUp, onMiddleDown, onRightUp;
    InputSignal<float, float, float, float>::Listener onWheel;
    InputSignal<int64_t, float, float>::Listener onTouch;
};

class InputDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InputState is shared by the whole process, so keys or buttons left held by an earlier
        // test would otherwise show up in this one.
        InputState::Global().Clear();
        dispatcher.SetDefaultSignals(&base.signals);
        // Added out of order: the walk goes by name.
        dispatcher.SetLayer(String("zeta"), &zeta.signals);
        dispatcher.SetLayer(String("alpha"), &alpha.signals);
    }
    void TearDown() override { InputState::Global().Clear(); }

    // Declared before the receivers, which keep a reference to it. The dispatcher comes last, so
    // it is destroyed before the signals it points to.
    std::vector<std::string> log;
    Receiver base {"base", log};
    Receiver alpha {"alpha", log};
    Receiver zeta {"zeta", log};
    InputDispatcher dispatcher;
};

TEST_F(InputDispatcherTest, KeyConsumedByALayerIsNotHeldButItsReleaseIsRecorded)
{
    dispatcher.KeyDown(97);
    EXPECT_EQ(log, (std::vector<std::string> {"alpha keydown 97", "zeta keydown 97", "base keydown 97"}));
    EXPECT_TRUE(IsKeyDown(97));

    log.clear();
    alpha.consumeKeys = true;
    // alpha stops 98 before zeta and the default signals, and the key is not marked as held, so
    // code that polls IsKeyDown does not react to a key a layer has used.
    dispatcher.KeyDown(98);
    EXPECT_EQ(log, (std::vector<std::string> {"alpha keydown 98"}));
    EXPECT_FALSE(IsKeyDown(98));

    // A release consumed by a layer still releases the key.
    dispatcher.KeyUp(97);
    EXPECT_FALSE(IsKeyDown(97));
    EXPECT_FALSE(IsKeyDown(12345)) << "a key never seen is not down";

    log.clear();
    alpha.consumeKeys = false;
    zeta.consumeKeys = true;
    dispatcher.TextInput(233);
    EXPECT_EQ(log, (std::vector<std::string> {"alpha text 233", "zeta text 233"}));
}

// A typed character goes to the layers by ascending name until one consumes it, then to the
// default signals; a dispatcher with neither drops it.
TEST_F(InputDispatcherTest, TextReachesTheLayersInNameOrderUntilOneConsumesItThenTheDefault)
{
    struct Case {
        bool alphaConsumes;
        bool zetaConsumes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, false, {"alpha text 97", "zeta text 97", "base text 97"}},
        {true,  true,  {"alpha text 97"}},
        {false, true,  {"alpha text 97", "zeta text 97"}},
    };
    for (const Case& c : cases) {
        log.clear();
        alpha.consumeKeys = c.alphaConsumes;
        zeta.consumeKeys = c.zetaConsumes;
        dispatcher.TextInput('a');
        EXPECT_EQ(log, c.expected);
    }
    log.clear();
    // With no layer and no default signals there is nothing to call, and the event must be dropped
    // without following a null pointer.
    InputDispatcher bare;
    bare.TextInput('a');
    EXPECT_TRUE(log.empty());
}

TEST_F(InputDispatcherTest, ConsumedMoveKeepsTheLastPositionWhileTheWheelUsesTheDispatchersOwn)
{
    dispatcher.MouseMove(10, 20);
    EXPECT_EQ(InputState::Global().mouseX, 10.0f);
    EXPECT_EQ(InputState::Global().mouseY, 20.0f);

    // zeta takes the move, so the shared position stays at 10,20 while the dispatcher's own goes
    // on to 30,40.
    zeta.consumeMouse = true;
    dispatcher.MouseMove(30, 40);
    EXPECT_EQ(InputState::Global().mouseX, 10.0f);
    EXPECT_EQ(InputState::Global().mouseY, 20.0f);
    EXPECT_EQ(dispatcher.MouseX(), 30.0f);
    EXPECT_EQ(dispatcher.MouseY(), 40.0f);

    log.clear();
    zeta.consumeMouse = false;
    // The caller passes only the two deltas, so the dispatcher adds a position: its own 30,40 and
    // not the 10,20 still held in InputState.
    dispatcher.MouseWheel(0, -1);
    EXPECT_EQ(log, (std::vector<std::string> {"alpha wheel 30,40 0,-1", "zeta wheel 30,40 0,-1", "base wheel 30,40 0,-1"}));
}

TEST_F(InputDispatcherTest, ButtonsRecordTheirStateAndOnlyTheLeftGoesThroughTheLayers)
{
    struct Case {
        MouseButton button;
        bool down;
        std::vector<std::string> expected;
    };
    // The cases run in order and build up one state, checked after the loop: left goes down and
    // up, middle only goes down, right only goes up.
    const Case cases[] = {
        {MouseButton::Left,   true,  {"alpha leftdown 5,6", "zeta leftdown 5,6", "base leftdown 5,6"}},
        {MouseButton::Left,   false, {"alpha leftup 5,6", "zeta leftup 5,6", "base leftup 5,6"}},
        {MouseButton::Middle, true,  {"base middledown 5,6"}},
        {MouseButton::Right,  false, {"base rightup 5,6"}},
    };
    for (const Case& c : cases) {
        log.clear();
        // Reset so that the 5 found afterwards must have been written by this button event.
        InputState::Global().mouseX = 0;
        c.down ? dispatcher.ButtonDown(c.button, 5, 6) : dispatcher.ButtonUp(c.button, 5, 6);
        EXPECT_EQ(log, c.expected) << int(c.button) << " down " << c.down;
        EXPECT_EQ(InputState::Global().mouseX, 5.0f);
    }
    InputState& state = InputState::Global();
    EXPECT_FALSE(state.leftHeld);
    EXPECT_TRUE(state.middleHeld);
    EXPECT_FALSE(state.rightHeld);

    // A press consumed by a layer is still a held button.
    alpha.consumeMouse = true;
    log.clear();
    dispatcher.LeftButtonDown(7, 8);
    EXPECT_EQ(log, (std::vector<std::string> {"alpha leftdown 7,8"}));
    // This differs from keys, where a press consumed by a layer leaves the key unheld.
    EXPECT_TRUE(state.leftHeld);
}

TEST_F(InputDispatcherTest, TouchDownReachesEveryLayerAndTheDefaultWhateverTheyAnswer)
{
    // Every receiver answers true to a touch, which would end a key or text event at alpha.
    dispatcher.TouchDown(3, 1, 1);
    EXPECT_EQ(log, (std::vector<std::string> {"alpha touch 3", "zeta touch 3", "base touch 3"}));
}

TEST_F(InputDispatcherTest, RemovedLayerNoLongerSeesEvents)
{
    dispatcher.RemoveLayer(String("alpha"));
    dispatcher.KeyDown(5);
    EXPECT_EQ(log, (std::vector<std::string> {"zeta keydown 5", "base keydown 5"}));
}

TEST(InputDispatcherJoystick, AxesButtonsAndTriggersFillTheTablesOfKnownJoysticksOnly)
{
    InputState::Global().Clear();
    InputSignals signals;
    InputDispatcher dispatcher;
    dispatcher.SetDefaultSignals(&signals);
    std::vector<std::string> seen;
    InputSignal<int32_t, int32_t, int16_t>::Listener onAxis = [&](const int32_t& j, const int32_t& a, const int16_t& v) {
        seen.push_back("axis " + std::to_string(j) + " " + std::to_string(a) + " " + std::to_string(v));
        // Returning true consumes the axis event, yet the trigger event still has to follow it in
        // the cases below.
        return true;
    };
    InputSignal<int32_t, bool, uint8_t>::Listener onTrigger = [&](const int32_t& j, const bool& second, const uint8_t& v) {
        seen.push_back("trigger " + std::to_string(j) + " " + std::to_string(second) + " " + std::to_string(v));
        return true;
    };
    signals.joystickAxis.Connect(&onAxis);
    signals.joystickTrigger.Connect(&onTrigger);

    struct Case {
        int32_t joystick;
        int32_t axis;
        int16_t value;
        std::vector<std::string> expected;
    };
    // Axes 5 and 6 double as triggers, and the flag is true for 5 and false for 6. The trigger
    // value is the axis value over 128, so 256 gives 2 and 32767 gives 255. Joysticks 4, -1 and 91
    // are not known ones and produce no signal, not even for a trigger axis.
    const Case cases[] = {
        {1,  2, -300,  {"axis 1 2 -300"}},
        {1,  4, 100,   {"axis 1 4 100"}},
        {1,  5, 32767, {"axis 1 5 32767", "trigger 1 1 255"}},
        {1,  6, 256,   {"axis 1 6 256", "trigger 1 0 2"}},
        {4,  5, 32767, {}},
        {-1, 0, 5,     {}},
        {91, 1, 5,     {}},
    };
    for (const Case& c : cases) {
        seen.clear();
        dispatcher.JoystickAxis(c.joystick, c.axis, c.value);
        EXPECT_EQ(seen, c.expected) << c.joystick << " " << c.axis;
    }
    const InputState::Joystick* pad = InputState::Global().GetJoystick(1);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->axes[2], -300);
    // The flag also matches the index: axis 6 fills entry 0 and axis 5 fills entry 1.
    EXPECT_EQ(pad->triggers[0], 2);
    EXPECT_EQ(pad->triggers[1], 255);
    EXPECT_EQ(InputState::Global().GetJoystick(91), nullptr);

    // Joystick 7 is not a known one either, so its button 0 must not show up on any of the
    // joysticks checked below.
    dispatcher.JoystickButton(3, 15, true);
    dispatcher.JoystickButton(3, 16, true);
    dispatcher.JoystickButton(7, 0, true);
    EXPECT_EQ(InputState::Global().GetJoystick(3)->buttons[15], 1);
    for (int32_t j = 0; j < InputState::kJoystickCount; ++j)
        EXPECT_EQ(InputState::Global().GetJoystick(j)->buttons[0], 0) << j;
    InputState::Global().Clear();
}

TEST(InputDispatcherJoystick, TriggerValueIsMonotonicOverTheAxisRange)
{
    struct Case {
        int16_t axis;
        uint8_t trigger;
    };
    // Negative values give 0 and the others are divided by 128 with the fraction dropped. So 127
    // still gives 0, 128 gives 1, and the top of the range just fits a byte.
    const Case cases[] = {
        {-32768, 0}, {-1, 0}, {0, 0}, {127, 0}, {128, 1}, {16384, 128}, {32767, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InputDispatcher::TriggerValue(c.axis), c.trigger) << c.axis;
}

// Declines each touch and counts Update calls, which lets a test tell whether a handler is still
// registered.
class CountingTouchListener final : public TouchListener {
public:
    bool TouchDown(int64_t, float, float) override { return false; }
    bool TouchUp(int64_t, float, float) override { return false; }
    bool TouchMove(int64_t, float, float) override { return false; }
    bool Update() override
    {
        ++updates;
        return true;
    }
    int updates = 0;
};

TEST(InputSignals, ResetKeepsTouchDownListenersAndTheSlotTable)
{
    InputSignals signals;
    int touches = 0;
    int notices = 0;
    int keys = 0;
    InputSignal<int64_t, float, float>::Listener onTouch = [&](const int64_t&, const float&, const float&) {
        ++touches;
        return false;
    };
    InputSignal<>::Listener onNotice = [&] {
        ++notices;
        // If this listener survived Reset, Emit would return true, so the false expected below
        // shows that it is gone.
        return true;
    };
    InputSignal<int32_t>::Listener onKey = [&](const int32_t&) {
        ++keys;
        return false;
    };
    signals.touchDown.Connect(&onTouch);
    signals.audioDeviceNotice.Connect(&onNotice);
    signals.keyDown.Connect(&onKey);
    signals.keyDown.Connect(&onKey);
    EXPECT_EQ(signals.keyDown.ListenerCount(), 1u) << "a callable connected twice is one listener";
    CountingTouchListener handler;
    signals.AddTouchHandler(&handler);
    signals.UpdateTouchHandlers();
    EXPECT_EQ(handler.updates, 1);
    // Kept to show that Reset clears the slots in place: same storage, same size, and an id of -1
    // in each entry.
    const InputSlot* storage = signals.Slots().data();

    signals.Reset();

    // Of the three signals emitted here, only touchDown keeps its listener. That listener runs, as
    // touches shows, but declines the event, so this false has another cause than the next two.
    EXPECT_FALSE(signals.touchDown.Emit(1, 0, 0));
    EXPECT_FALSE(signals.audioDeviceNotice.Emit());
    EXPECT_FALSE(signals.keyDown.Emit(4));
    EXPECT_EQ(touches, 1);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(signals.TouchHandlerCount(), 0u);
    signals.UpdateTouchHandlers();
    EXPECT_EQ(handler.updates, 1);
    ASSERT_EQ(signals.Slots().size(), InputSignals::kSlotCount);
    EXPECT_EQ(signals.Slots().data(), storage);
    EXPECT_EQ(signals.SlotsInUse(), 0);
    for (const InputSlot& slot : signals.Slots())
        ASSERT_EQ(slot.id, -1);

    // The cleared signals take listeners again.
    signals.keyDown.Connect(&onKey);
    EXPECT_FALSE(signals.keyDown.Emit(4));
    EXPECT_EQ(keys, 1);
}

TEST(InputSignal, EmissionStopsAtTheFirstConsumer)
{
    InputSignal<int32_t> signal;
    int calls = 0;
    InputSignal<int32_t>::Listener first = [&](const int32_t&) {
        ++calls;
        return true;
    };
    InputSignal<int32_t>::Listener second = [&](const int32_t&) {
        ++calls;
        return true;
    };
    // Both listeners consume, so exactly one of them runs whichever comes first, and the test does
    // not depend on their order.
    signal.Connect(&first);
    signal.Connect(&second);
    EXPECT_TRUE(signal.Emit(1));
    EXPECT_EQ(calls, 1);
    signal.Disconnect(&first);
    signal.Disconnect(&second);
    // With no listener left there is nobody to consume the event, so Emit returns false and the
    // count stays at 1.
    EXPECT_FALSE(signal.Emit(1));
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace hvn

/*
 * Checks how SDL events become input calls, at two depths. The table test hands single events to
 * DispatchEvent and compares the signals that a logging listener hears, and a further test does
 * the same without a dispatcher. The fixture test pushes events through SDL's queue, lets
 * PumpEvents drain it, and reads the results from the app's variable store and from
 * InputState::Global(). That state is process-wide, so the table test and the fixture clear it
 * before and after use.
 */
#include "app/EventPump.h"
#include "app/KilnApp.h"
#include "core/InputSignals.h"
#include "core/InputState.h"
#include "vars/VarStore.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Scancode and keycode are separate arguments so that a case can pair them as a different keyboard
// layout would. The pressed state follows from the type.
SDL_Event Key(uint32_t type, SDL_Scancode scancode, SDL_Keycode sym)
{
    SDL_Event event {};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    return event;
}

// Copies at most one byte less than the buffer holds; the event starts zeroed, so the text stays
// terminated. Longer text is cut, possibly inside a UTF-8 sequence.
SDL_Event Text(const char* text)
{
    SDL_Event event {};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, text, sizeof event.text.text - 1);
    return event;
}

// A type other than SDL_MOUSEBUTTONDOWN gives the released state.
SDL_Event Button(uint32_t type, uint8_t button, int32_t x, int32_t y)
{
    SDL_Event event {};
    event.type = type;
    event.button.button = button;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    return event;
}

SDL_Event Motion(int32_t x, int32_t y)
{
    SDL_Event event {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event Wheel(int32_t x, int32_t y)
{
    SDL_Event event {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.x = x;
    event.wheel.y = y;
    return event;
}

SDL_Event JoyAxis(int32_t which, uint8_t axis, int16_t value)
{
    SDL_Event event {};
    event.type = SDL_JOYAXISMOTION;
    event.jaxis.which = which;
    event.jaxis.axis = axis;
    event.jaxis.value = value;
    return event;
}

SDL_Event JoyButton(uint32_t type, int32_t which, uint8_t button)
{
    SDL_Event event {};
    event.type = type;
    event.jbutton.which = which;
    event.jbutton.button = button;
    event.jbutton.state = type == SDL_JOYBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Logs the dispatcher calls that one event turns into, through a layer that consumes nothing.
class EventLog {
public:
    // Signals receive the addresses of the listener members, and the listeners capture `this`, so
    // an EventLog must stay where it was built: copying or moving it would leave pointers to the
    // old object.
    EventLog()
    {
        m_dispatcher.SetDefaultSignals(&m_signals);
        m_key = [this](const char* what) {
            // Keeps the bare pointer `what`, which is fine for the string literals used below but
            // not for a temporary string.
            return [this, what](const int32_t& code) { return Note(std::string(what) + " " + std::to_string(code)); };
        };
        m_keyDown = m_key("down");
        m_keyUp = m_key("up");
        m_text = m_key("text");
        // Only the two scroll amounts are logged, cut to whole numbers; the first two arguments
        // are ignored.
        m_wheel = [this](const float&, const float&, const float& dx, const float& dy) {
            return Note("wheel " + std::to_string(int(dx)) + "," + std::to_string(int(dy)));
        };
        // One listener serves the left, middle and right signals, so the log shows where a press
        // happened but not which button made it.
        m_press = [this](const float& x, const float& y) {
            return Note("press " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        };
        m_notice = [this] { return Note("audio"); };
        m_signals.keyDown.Connect(&m_keyDown);
        m_signals.keyUp.Connect(&m_keyUp);
        m_signals.text.Connect(&m_text);
        m_signals.wheel.Connect(&m_wheel);
        m_signals.leftDown.Connect(&m_press);
        m_signals.middleDown.Connect(&m_press);
        m_signals.rightDown.Connect(&m_press);
        m_signals.audioDeviceNotice.Connect(&m_notice);
    }

    // Clears the log first, so the result holds the calls of this event alone, in the order they
    // were made.
    std::vector<std::string> Of(const SDL_Event& event)
    {
        m_log.clear();
        DispatchEvent(&m_dispatcher, event);
        return m_log;
    }

private:
    bool Note(std::string what)
    {
        m_log.push_back(std::move(what));
        return false;
    }

    InputDispatcher m_dispatcher;
    InputSignals m_signals;
    std::vector<std::string> m_log;
    std::function<InputSignal<int32_t>::Listener(const char*)> m_key;
    InputSignal<int32_t>::Listener m_keyDown, m_keyUp, m_text;
    InputSignal<float, float, float, float>::Listener m_wheel;
    InputSignal<float, float>::Listener m_press;
    InputSignal<>::Listener m_notice;
};

TEST(EventPump, EachEventBecomesItsDispatcherCalls)
{
    InputState::Global().Clear();
    struct Case {
        const char* what;
        SDL_Event event;
        std::vector<std::string> calls;
    };
    // Grave is reported twice, first as 7331 and then as its keycode. Text is decoded from UTF-8
    // with one call per code point: C3 A9 gives 3 * 64 + 41 = 233, and E2 82 AC gives 2 * 4096 + 2
    // * 64 + 44 = 8364. Buttons 4 and 5 become one wheel step up or down when pressed and nothing
    // when released.
    const Case cases[] = {
        {"grave down",     Key(SDL_KEYDOWN, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE), {"down 7331", "down 96"}},
        {"grave up",       Key(SDL_KEYUP, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE),   {"up 7331", "up 96"}},
        // The layout decides the keycode; the scancode alone marks the console key.
        {"grave as ^",     Key(SDL_KEYDOWN, SDL_SCANCODE_GRAVE, SDLK_CARET),     {"down 7331", "down 94"}},
        {"other key",      Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a),             {"down 97"}},
        {"text",           Text("a\xC3\xA9\xE2\x82\xAC"),                       {"text 97", "text 233", "text 8364"}},
        {"button 4",       Button(SDL_MOUSEBUTTONDOWN, 4, 1, 2),                 {"wheel 0,1"}},
        {"button 5",       Button(SDL_MOUSEBUTTONDOWN, 5, 1, 2),                 {"wheel 0,-1"}},
        {"button 5 up",    Button(SDL_MOUSEBUTTONUP, 5, 1, 2),                   {}},
        {"button 6",       Button(SDL_MOUSEBUTTONDOWN, 6, 1, 2),                 {}},
        {"middle",         Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 8, 9), {"press 8,9"}},
        {"wheel",          Wheel(2, -3),                                         {"wheel 2,-3"}},
        {"audio device",   [] { SDL_Event e {}; e.type = SDL_AUDIODEVICEADDED; return e; }(), {"audio"}},
        {"window event",   [] { SDL_Event e {}; e.type = SDL_WINDOWEVENT; return e; }(),      {}},
    };
    EventLog log;
    for (const Case& c : cases)
        EXPECT_EQ(log.Of(c.event), c.calls) << c.what;
    InputState::Global().Clear();
}

TEST(EventPump, EventsWithoutADispatcherAreDropped)
{
    SDL_Event event = Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
    // The drop is complete: without a dispatcher the process-wide key state stays untouched too.
    DispatchEvent(nullptr, event);
    EXPECT_FALSE(IsKeyDown(SDLK_a));
}

// Events go through SDL's own queue and the pump that the main loop runs each turn.
class EventPumpQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InputState::Global().Clear();
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_TRUE(app.InitInput());
        app.CreateVarStore();
        app.SetRunning(true);
    }
    // The app is a member of the fixture, so it is destroyed after this function, when SDL has
    // already quit.
    void TearDown() override
    {
        InputState::Global().Clear();
        SDL_Quit();
    }

    // SDL copies the event into its queue, so the address of the parameter is enough. A result of
    // 1 means queued; 0 would mean that a filter dropped it.
    static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    KilnApp app;
};

TEST_F(EventPumpQueueTest, PushedEventsReachTheSignalsTheRingsAndTheProcessWideState)
{
    Push(Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a));
    Push(Text("a\xC3\xA9"));
    Push(Motion(30, 40));
    Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6));
    Push(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 7, 8));
    Push(Button(SDL_MOUSEBUTTONDOWN, 4, 7, 8));
    Push(Wheel(0, -3));
    Push(JoyAxis(0, 5, 32767));
    Push(JoyAxis(0, 1, -20));
    Push(JoyButton(SDL_JOYBUTTONDOWN, 0, 3));
    // An id from a later reconnection lies outside the tables.
    Push(JoyButton(SDL_JOYBUTTONDOWN, 9, 2));
    Push(Key(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a));
    PumpEvents(app);
    UpdateInputDevices(app);

    EXPECT_TRUE(app.IsRunning());
    VarStore& store = *app.GetVarStore();
    // The press leaves one record and the release adds none. The ring stores 48 for this key, not
    // SDL's keycode 97, and `held` is already 0 because press and release were handled in the same
    // pump.
    EXPECT_EQ(store.keyboard.keyRing.UnreadCount(), 1u);
    EXPECT_EQ(store.keyboard.keyRing.Oldest()->key, 48);
    EXPECT_EQ(store.keyboard.held[48], 0);
    EXPECT_FALSE(IsKeyDown(SDLK_a));
    // Characters come from the text event and have their own ring: C3 A9 arrives as the single
    // character 0xE9.
    ASSERT_EQ(store.keyboard.characterRing.UnreadCount(), 2u);
    KeyEvent character;
    ASSERT_TRUE(store.keyboard.characterRing.Read(character));
    EXPECT_EQ(character.character, 'a');
    ASSERT_TRUE(store.keyboard.characterRing.Read(character));
    EXPECT_EQ(character.character, 0xE9);

    // Only the motion event sets rawX; the presses at 5 and 7 leave it at 30. The process-wide
    // mouseX checked below does follow the presses and ends at 7.
    EXPECT_EQ(store.mouse.rawX, 30.0f);
    EXPECT_EQ(store.mouse.moveRing.UnreadCount(), 1u);
    // Left and right are the two entries; button 4 counts as a wheel step instead.
    EXPECT_EQ(store.mouse.buttonRing.UnreadCount(), 2u);
    EXPECT_EQ(store.mouse.buttonHeld[0], 1);
    EXPECT_EQ(store.mouse.buttonHeld[2], 1);
    // Button 4 adds 1 and the wheel event adds -3, which makes -2.
    EXPECT_EQ(store.mouse.wheelTotal, -2.0f);
    EXPECT_TRUE(InputState::Global().leftHeld);
    EXPECT_TRUE(InputState::Global().rightHeld);
    EXPECT_EQ(InputState::Global().mouseX, 7.0f);

    // Full deflection of axis 5, 32767, is scaled to 255 and shows up here and in triggers[1],
    // while axis 1 keeps its raw -20. Button 2 stays 0 because its event came from joystick 9.
    EXPECT_EQ(store.controller.hats[1], 255);
    EXPECT_EQ(store.controller.axes[1], -20);
    EXPECT_EQ(store.controller.buttons[3], 1);
    EXPECT_EQ(store.controller.buttons[2], 0);
    EXPECT_EQ(store.controller.buttonsHeld, 1);
    EXPECT_EQ(InputState::Global().GetJoystick(0)->triggers[1], 255);

    SDL_Event quit {};
    quit.type = SDL_QUIT;
    Push(quit);
    PumpEvents(app);
    EXPECT_FALSE(app.IsRunning());
}

} // namespace
} // namespace hvn

/*
 * Translates SDL events into calls on the input dispatcher. PumpEvents empties the queue through
 * DispatchEvent, which sends text and mouse buttons through helpers of their own and drops event
 * types it does not list. UpdateInputDevices does the per-turn work that is not driven by an
 * event.
 */
#include "app/EventPump.h"

#include "app/AppBase.h"
#include "core/InputDispatcher.h"
#include "core/InputSignals.h"
#include "core/TextEncoding.h"
#include "vars/KeyTranslationTable.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace hvn {

namespace {

void DispatchText(InputDispatcher& dispatcher, const char* text)
{
    // The length is bounded by SDL's fixed text array, so the scan stays inside it even without a
    // terminator.
    size_t length = ::strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    size_t position = 0;
    while (position < length) {
        // Utf8DecodeNext advances position past what it decoded; the loop relies on that to end.
        uint32_t code = Utf8DecodeNext(text, position, length);
        // A sequence cut off by the end of the text decodes to 0; it is no character.
        if (code != 0)
            dispatcher.TextInput(int32_t(code));
    }
}

void DispatchButton(InputDispatcher& dispatcher, const SDL_MouseButtonEvent& button, bool down)
{
    float x = float(button.x);
    float y = float(button.y);
    switch (button.button) {
    case SDL_BUTTON_LEFT:
        down ? dispatcher.ButtonDown(MouseButton::Left, x, y) : dispatcher.ButtonUp(MouseButton::Left, x, y);
        break;
    case SDL_BUTTON_MIDDLE:
        down ? dispatcher.ButtonDown(MouseButton::Middle, x, y) : dispatcher.ButtonUp(MouseButton::Middle, x, y);
        break;
    case SDL_BUTTON_RIGHT:
        down ? dispatcher.ButtonDown(MouseButton::Right, x, y) : dispatcher.ButtonUp(MouseButton::Right, x, y);
        break;
    // Buttons 4 and 5 are the wheel of some mice: one step up or down on press.
    case 4:
        // Only the press scrolls; acting on the release as well would count each notch twice.
        if (down)
            dispatcher.MouseWheel(0.0f, 1.0f);
        break;
    case 5:
        if (down)
            dispatcher.MouseWheel(0.0f, -1.0f);
        break;
    default:
        break;
    }
}

} // namespace

void DispatchEvent(InputDispatcher* dispatcher, const SDL_Event& event)
{
    if (!dispatcher)
        return;
    constexpr int32_t kConsoleKeycode = KeyTranslationTable::kConsoleKeycode;
    switch (event.type) {
    case SDL_KEYDOWN:
        // The scancode names the physical key, so the console opens from the same place on every
        // keyboard layout. The key's ordinary keycode still follows, so one press makes two
        // KeyDown calls.
        if (event.key.keysym.scancode == SDL_SCANCODE_GRAVE)
            dispatcher->KeyDown(kConsoleKeycode);
        dispatcher->KeyDown(event.key.keysym.sym);
        break;
    case SDL_KEYUP:
        // Mirrors the press, so that both announced keys are released.
        if (event.key.keysym.scancode == SDL_SCANCODE_GRAVE)
            dispatcher->KeyUp(kConsoleKeycode);
        dispatcher->KeyUp(event.key.keysym.sym);
        break;
    case SDL_TEXTINPUT:
        DispatchText(*dispatcher, event.text.text);
        break;
    case SDL_MOUSEMOTION:
        dispatcher->MouseMove(float(event.motion.x), float(event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
        DispatchButton(*dispatcher, event.button, true);
        break;
    case SDL_MOUSEBUTTONUP:
        DispatchButton(*dispatcher, event.button, false);
        break;
    case SDL_MOUSEWHEEL:
        dispatcher->MouseWheel(float(event.wheel.x), float(event.wheel.y));
        break;
    case SDL_JOYAXISMOTION:
        dispatcher->JoystickAxis(event.jaxis.which, event.jaxis.axis, event.jaxis.value);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        // Press and release share this case; the event's state tells them apart.
        dispatcher->JoystickButton(event.jbutton.which, event.jbutton.button, event.jbutton.state == SDL_PRESSED);
        break;
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
        dispatcher->AudioDeviceNotice();
        break;
    default:
        break;
    }
}

void PumpEvents(AppBase& app)
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // The dispatcher is fetched anew for each event, so a change made while handling one
        // applies to the next.
        DispatchEvent(app.GetInputDispatcher(), event);
        // Quit only clears the running flag; events still queued behind it are delivered before
        // the loop ends.
        if (event.type == SDL_QUIT)
            app.SetRunning(false);
    }
}

void UpdateInputDevices(AppBase& app)
{
    InputDispatcher* dispatcher = app.GetInputDispatcher();
    // Without a dispatcher or its default signals the touch update is skipped, but joysticks are
    // still opened.
    if (InputSignals* signals = dispatcher ? dispatcher->DefaultSignals() : nullptr)
        signals->UpdateTouchHandlers();
    // Joysticks attached while running start delivering events once opened; SDL keeps the
    // handles.
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        (void)SDL_JoystickOpen(index);
}

} // namespace hvn

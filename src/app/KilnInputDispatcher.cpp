#include "app/KilnInputDispatcher.h"

#include "app/KilnApp.h"
#include "core/InputState.h"

#include <SDL2/SDL_keycode.h>

namespace hvn {

bool ConsoleKeyMayToggle(bool liveEnvironment, std::optional<int32_t> consoleKeyPress, bool altHeld)
{
    if (!liveEnvironment && consoleKeyPress && *consoleKeyPress != 1)
        return true;
    return altHeld;
}

void KilnInputDispatcher::KeyDown(int32_t keycode)
{
    if (keycode != kConsoleKeycode) {
        InputDispatcher::KeyDown(keycode);
        return;
    }
    // The console key never reaches the layers or the held keys.
    bool altHeld = IsKeyDown(SDLK_LALT) || IsKeyDown(SDLK_RALT);
    if (!ConsoleKeyMayToggle(m_app.IsLiveEnvironment(), m_app.ConsoleKeyPressSetting(), altHeld))
        return;
    m_consoleKeyHeld = true;
    m_app.PostConsoleToggle();
}

void KilnInputDispatcher::KeyUp(int32_t keycode)
{
    InputDispatcher::KeyUp(keycode);
    if (keycode == kConsoleKeycode)
        m_consoleKeyHeld = false;
}

void KilnInputDispatcher::TextInput(int32_t code)
{
    // SDL delivers the character of the console key after its key-down; it belongs to the
    // toggle, not to whatever has the focus.
    if (m_consoleKeyHeld)
        return;
    InputDispatcher::TextInput(code);
}

} // namespace hvn

#pragma once

#include "core/InputDispatcher.h"
#include "vars/KeyTranslationTable.h"

#include <cstdint>
#include <optional>

namespace hvn {

class KilnApp;

// Whether the console key may toggle the console. Outside the live environment a graphics
// setting "ConsoleKeyPress" other than 1 lets the key alone do it; otherwise (live environment,
// no graphics settings, or the setting at 1) an Alt key must be held as well.
[[nodiscard]] bool ConsoleKeyMayToggle(bool liveEnvironment, std::optional<int32_t> consoleKeyPress, bool altHeld);

// The application's dispatcher: the console key toggles the console instead of reaching the
// layers, and the character typed with it is dropped while it is held.
//
// Main thread only.
class KilnInputDispatcher final : public InputDispatcher {
public:
    // The code the event pump sends ahead of the key left of 1.
    static constexpr int32_t kConsoleKeycode = KeyTranslationTable::kConsoleKeycode;

    explicit KilnInputDispatcher(KilnApp& app)
        : m_app(app)
    {
    }

    void KeyDown(int32_t keycode) override;
    void KeyUp(int32_t keycode) override;
    void TextInput(int32_t code) override;

    [[nodiscard]] bool IsConsoleKeyHeld() const { return m_consoleKeyHeld; }

private:
    KilnApp& m_app;
    bool m_consoleKeyHeld = false;
};

} // namespace hvn

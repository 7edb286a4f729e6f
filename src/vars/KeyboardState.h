#pragma once

#include "vars/EventRing.h"
#include "vars/KeyEvent.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace hvn {

// The keyboard as interfaces and client scripts see it: keys held, their per-tick copy, the
// modifiers and the rings of key events and typed characters. Keys are kept under client key
// codes. Main thread only (fed by the SDL event pump).
class KeyboardState {
public:
    static constexpr int32_t kKeyCount = 512;

    enum Modifier : uint32_t {
        Shift = 1u << 0,
        Alt = 1u << 1,
        Ctrl = 1u << 2,
        System = 1u << 3,
    };

    KeyboardState();

    // Listeners, given an SDL keycode (or a typed character) and the frame clock in ms.
    void OnKeyDown(int32_t sdlKeycode, uint64_t nowMs);
    void OnKeyUp(int32_t sdlKeycode);
    void OnCharacter(int32_t codePoint, uint64_t nowMs);
    // Delivers every character of a typed UTF-8 text, in order; malformed bytes arrive as
    // U+FFFD each.
    void OnText(std::string_view utf8, uint64_t nowMs);

    // The application tick's copy of the held keys and modifiers.
    void CopyForTick();

    // When set (the default), SDL keycodes go through the key translation table.
    bool translate = true;
    int32_t keysHeld = 0;
    int32_t tickKeysHeld = 0;
    int32_t lastKeyDown = 0;
    std::array<uint8_t, kKeyCount> held {};
    std::array<uint8_t, kKeyCount> tick {};
    uint32_t modifiers = 0;
    uint32_t tickModifiers = 0;
    EventRing<KeyEvent, 255> keyRing;
    EventRing<KeyEvent, 255> characterRing;

private:
    uint32_t m_lastKeyDownModifiers = 0;
};

// The modifier bit of a shift, alt, ctrl or system keycode (left or right), else 0.
[[nodiscard]] uint32_t ModifierBitOfKeycode(int32_t sdlKeycode);

}

#pragma once

#include <cstdint>

namespace hvn {

// One entry of a keyboard ring: a key press or a typed character.
struct KeyEvent {
    // The client key code, or -1 for a typed character.
    int32_t key = 0;
    // 0 for key events, the typed character's code point otherwise.
    int32_t character = 0;
    // 1 when a held key is reported again as the last key down with unchanged modifiers.
    uint8_t repeat = 0;
    // Bit 0 shift, bit 1 alt, bit 2 ctrl, bit 3 system key; typed characters keep bits 0 to 2.
    uint32_t modifiers = 0;
    // Frame clock in milliseconds.
    uint64_t time = 0;
};

}

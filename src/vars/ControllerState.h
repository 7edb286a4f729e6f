#pragma once

#include "vars/EventRing.h"

#include <array>
#include <cstdint>

namespace hvn {

struct ControllerButtonEvent {
    int32_t button = 0;
    uint8_t state = 0;
};

// The game controller as interfaces and client scripts see it. Indices outside the tables
// (controllers report whatever their hardware has) are ignored. Main thread only.
class ControllerState {
public:
    static constexpr int32_t kButtonCount = 16;
    static constexpr int32_t kAxisCount = 4;
    static constexpr int32_t kHatCount = 2;

    void OnButton(int32_t button, uint8_t state);
    void OnAxis(int32_t axis, int16_t value);
    void OnHat(int32_t hat, uint8_t value);
    // The input dispatch reports analogue triggers; they share the two hat bytes, the first
    // trigger in byte 0 and the second in byte 1.
    void OnTrigger(bool second, uint8_t value) { OnHat(second ? 1 : 0, value); }

    int32_t buttonsHeld = 0;
    std::array<uint8_t, kButtonCount> buttons {};
    EventRing<ControllerButtonEvent, 16> buttonRing;
    std::array<int16_t, kAxisCount> axes {};
    std::array<uint8_t, kHatCount> hats {};
};

}

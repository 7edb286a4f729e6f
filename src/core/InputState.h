#pragma once

#include "core/RBTreeMap.h"

#include <array>
#include <cstdint>

namespace hvn {

// The process-wide input state for code that polls instead of listening: keys held (by SDL
// keycode), mouse buttons held, the last mouse position and the values of up to four joysticks.
// Joysticks are indexed by the SDL instance id, which grows with every reconnection; ids, axes
// and buttons outside the tables are ignored.
//
// Written and read on the main thread only.
class InputState {
public:
    static constexpr int32_t kJoystickCount = 4;
    static constexpr int32_t kAxisCount = 4;
    static constexpr int32_t kTriggerCount = 2;
    static constexpr int32_t kButtonCount = 16;

    struct Joystick {
        std::array<int16_t, kAxisCount> axes {};
        std::array<uint8_t, kTriggerCount> triggers {};
        std::array<uint8_t, kButtonCount> buttons {};
    };

    // The one state of the process.
    [[nodiscard]] static InputState& Global();

    // False for a key never seen.
    [[nodiscard]] bool IsKeyDown(int32_t keycode);
    void SetKeyDown(int32_t keycode, bool down);

    [[nodiscard]] static bool IsJoystickId(int32_t joystick) { return joystick >= 0 && joystick < kJoystickCount; }
    // Each answers false, writing nothing, when an index lies outside the tables.
    bool SetAxis(int32_t joystick, int32_t axis, int16_t value);
    bool SetTrigger(int32_t joystick, int32_t trigger, uint8_t value);
    bool SetButton(int32_t joystick, int32_t button, bool pressed);
    // Null outside the table.
    [[nodiscard]] const Joystick* GetJoystick(int32_t joystick) const;

    // Forgets every key and button and zeroes the tables and the position.
    void Clear();

    bool leftHeld = false;
    bool middleHeld = false;
    bool rightHeld = false;
    float mouseX = 0.0f;
    float mouseY = 0.0f;

private:
    RBTreeMap<int32_t, bool> m_keysHeld;
    std::array<Joystick, kJoystickCount> m_joysticks {};
};

// The held state of a key of the process-wide state. Main thread only.
[[nodiscard]] bool IsKeyDown(int32_t keycode);

} // namespace hvn

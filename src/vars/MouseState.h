#pragma once

#include "vars/EventRing.h"

#include <array>
#include <cstdint>
#include <functional>

namespace hvn {

// One entry of a mouse ring.
struct MouseEvent {
    // Button 0, 1 or 2; -1 for a move.
    int32_t kind = 0;
    float rawX = 0.0f;
    float rawY = 0.0f;
    float scaledX = 0.0f;
    float scaledY = 0.0f;
    // Frame clock in milliseconds.
    uint64_t time = 0;
    int32_t count = 1;
    // For a press: how many pointer moves the mouse had reported before it, which orders the
    // press among the moves of the same frame.
    uint64_t movesBefore = 0;
};

// The mouse as interfaces and client scripts see it. Main thread only.
class MouseState {
public:
    static constexpr int32_t kButtonCount = 3;

    // Maps a raw window position to the interface's coordinates; identity until the window sets it.
    std::function<void(float& x, float& y)> coordinateTransform;

    void OnMove(float x, float y, uint64_t nowMs);
    // Buttons other than 0, 1 and 2 are ignored. Without a position the press is recorded at the
    // last move position.
    void OnButtonDown(int32_t button, uint64_t nowMs);
    // Records the press at (x, y) in window pixels, which becomes the last click position.
    void OnButtonDown(int32_t button, float x, float y, uint64_t nowMs);
    void OnButtonUp(int32_t button);
    void OnWheel(float delta);
    // Empties both rings (the application's input reset).
    void ClearRings();
    // The tick's step past the oldest unread press: it is kept as the tick's press, so that what
    // runs later in the tick (the click report) still finds it. False when none was unread.
    bool TakeTickPress();

    float rawX = -1.0f;
    float rawY = -1.0f;
    float scaledX = 0.0f;
    float scaledY = 0.0f;
    float clickX = 0.0f;
    float clickY = 0.0f;
    std::array<uint8_t, kButtonCount> buttonHeld {};
    float wheelTotal = 0.0f;
    EventRing<MouseEvent, 50> buttonRing;
    EventRing<MouseEvent, 200> moveRing;
    // The press the tick took last, and how many the ticks have taken (0: the tick never steps
    // the ring, and the ring itself holds the press of interest).
    MouseEvent tickPress {};
    uint32_t tickPressCount = 0;
};

}

#pragma once

#include "core/HashTable.h"
#include "core/TouchListener.h"

#include <cstdint>
#include <functional>

namespace hvn {

class InputSignals;

// Turns one finger into the mouse: a tap is a left click where the finger went down, a finger
// moved more than 10 pixels presses the left button at its start and drags, and a finger held
// still longer than the long-press time is a right click at its start. With several fingers down
// the gesture belongs to others and no click is made. Events go through the dispatcher that the
// signals link back to; without one nothing is sent.
//
// Main thread only (the long-press time may be changed from any thread).
class TouchTranslator final : public TouchListener {
public:
    // Steady-clock milliseconds.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kNoFinger = -1;
    static constexpr int64_t kDefaultLongPressMs = 600;

    explicit TouchTranslator(InputSignals& signals, Clock clock = {});

    bool TouchDown(int64_t fingerId, float x, float y) override;
    bool TouchUp(int64_t fingerId, float x, float y) override;
    bool TouchMove(int64_t fingerId, float x, float y) override;
    // Fires the long press once it is due.
    bool Update() override;

    // Forgets every finger and the gesture in progress.
    void Release();

    [[nodiscard]] size_t FingersDown() const { return size_t(m_fingers.Size()); }
    [[nodiscard]] int64_t PrimaryFinger() const { return m_primary; }

    // The process-wide long-press time in milliseconds.
    static void SetLongPressMs(int64_t milliseconds);
    [[nodiscard]] static int64_t LongPressMs();

private:
    struct Finger {
        float startX = 0.0f;
        float startY = 0.0f;
        float x = 0.0f;
        float y = 0.0f;
    };

    // Presses the left button where the finger started.
    void PressAt(float x, float y);

    InputSignals& m_signals;
    Clock m_clock;
    HashTable<int64_t, Finger> m_fingers;
    int64_t m_primary = kNoFinger;
    int64_t m_downTimeMs = 0;
    bool m_armed = false;
    bool m_pressed = false;
    bool m_done = false;
};

} // namespace hvn

#pragma once

#include <cstdint>

namespace hvn {

// A switch driven by a percentage with two thresholds: it goes on when a value falls below `low`
// while the caller allows it, and off again once a value reaches `high`. In between it keeps its
// state, so a load percentage hovering around one threshold does not make it flicker. `counter`
// is the owner's to count with while the switch is on; switching off clears it.
// Main thread only.
struct HysteresisFlag {
    int32_t low = 0;
    int32_t high = 0;
    int32_t lastValue = 0;
    int32_t minimum = 0;
    int32_t counter = 0;
    bool on = false;

    // Stores the value as the last one, lowers the minimum to it, switches on (off, value below
    // low and allowed) or off (on, value at least high; the counter cleared). Answers the minimum.
    int32_t Update(int32_t value, bool allowed);
    // New thresholds. A switch that is on stays on only while the minimum is still below the new
    // `high`; otherwise it goes off (the counter cleared) as an update reaching `high` would.
    void SetThresholds(int32_t newLow, int32_t newHigh);
    // The lower of the minimum and the last value.
    [[nodiscard]] int32_t Level() const { return minimum < lastValue ? minimum : lastValue; }
};

} // namespace hvn

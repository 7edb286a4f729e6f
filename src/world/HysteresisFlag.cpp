/*
 * Runs a two-threshold switch: with low 30 and high 70, an allowed 25 turns it on, 50 leaves it on
 * and 70 turns it off.
 */
#include "world/HysteresisFlag.h"

#include <algorithm>

namespace hvn {

int32_t HysteresisFlag::Update(int32_t value, bool allowed)
{
    lastValue = value;
    minimum = std::min(minimum, value);
    if (on) {
        if (value >= high) {
            on = false;
            counter = 0;
        }
    } else if (value < low && allowed) {
        on = true;
    }
    return minimum;
}

void HysteresisFlag::SetThresholds(int32_t newLow, int32_t newHigh)
{
    low = newLow;
    high = newHigh;
    if (on && minimum >= newHigh) {
        on = false;
        counter = 0;
    }
}

} // namespace hvn

/*
 * Formats a world position as text, first truncating its coordinates to integers, then splitting
 * them with shifts and remainders.
 */
#include "scene/FocusPosition.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace hvn {

namespace {

// Truncation toward zero that stays defined for NaN (0) and values past the int range.
int32_t TruncateHeld(float value)
{
    if (std::isnan(value))
        return 0;
    // Both bounds are powers of two, so float holds them exactly; 2147483647 would round up.
    constexpr float kLow = -2147483648.0f;
    constexpr float kHigh = 2147483648.0f;
    if (value <= kLow)
        return std::numeric_limits<int32_t>::min();
    if (value >= kHigh)
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

} // namespace

const std::string& FocusPosition::Describe(const FocusPosition& position)
{
    static std::string text;
    const int32_t x = TruncateHeld(position.x);
    const int32_t y = TruncateHeld(position.y);
    const int32_t z = TruncateHeld(position.z);
    char buffer[128];
    // An x of 40000 gives square 1, tile 14 and remainder 64; -1 gives square -1, tile 63 and
    // remainder -1.
    const int written = std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d (+%d,+%d,Y=%d)", position.level, x >> 15,
                                      z >> 15, (x >> 9) & 63, (z >> 9) & 63, x % 512, z % 512, y);
    text.assign(buffer, written > 0 ? size_t(written) : 0);
    return text;
}

} // namespace hvn

/*
 * Maps a number's place within a range to a packed RGBA colour in integer arithmetic, mirroring a
 * reversed range by one recursive call.
 */
#include "console/ColourRamp.h"

#include <algorithm>

namespace hvn {

namespace {

uint32_t Rgb(int64_t red, int64_t green, int64_t blue)
{
    return uint32_t(red & 0xff) << 24 | uint32_t(green & 0xff) << 16 | uint32_t(blue & 0xff) << 8 | 0xffu;
}

} // namespace

uint32_t ColourRamp(int64_t value, int64_t low, int64_t high, uint32_t unchanged)
{
    if (low >= high) {
        // Mirroring an empty range would give the same empty range again, without end.
        if (low == high)
            return unchanged;
        // Value 200 over 1000..0 becomes value 800 over 0..1000.
        return ColourRamp(low + high - value, high, low, unchanged);
    }
    const int64_t span = high - low;
    if (value > high) {
        const int64_t a = (value - high) * 255 / span;
        return Rgb(std::min<int64_t>(a, 128), std::max<int64_t>(255 - 2 * a, 128), std::min<int64_t>(3 * a + 64, 255));
    }
    const int64_t a = (value - low) * 255 / span;
    if (a <= 0)
        return Rgb(255, 0, 64);
    if (a < 128)
        return Rgb(255, 2 * a, 64);
    // Red falls as a rises: a = 128 gives 256 ^ 254 = 510, masked to 254, and a = 255 gives 256,
    // masked to 0.
    return Rgb((2 * a) ^ 254, 255, 64);
}

} // namespace hvn

#pragma once

#include <cstdint>

namespace hvn {

// The colour of a value over [low, high] (RGBA, alpha 255): red at the low end through yellow to
// green at the high end, turning pale blue far above it. A reversed range (low above high)
// mirrors the value, so large values are red. An empty range leaves unchanged as it is.
[[nodiscard]] uint32_t ColourRamp(int64_t value, int64_t low, int64_t high, uint32_t unchanged = 0x000000ffu);

// Markup embeds the colour with "<colour=%X>": bit 24 (red's lowest) is set so that the text
// always has eight digits.
[[nodiscard]] inline uint32_t MarkupColour(uint32_t colour)
{
    return colour | 0x01000000u;
}

// The colour with its alpha byte replaced.
[[nodiscard]] inline uint32_t WithAlpha(uint32_t colour, int32_t alpha)
{
    return (colour & 0xffffff00u) | (uint32_t(alpha) & 0xffu);
}

} // namespace hvn

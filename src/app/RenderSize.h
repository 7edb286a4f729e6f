#pragma once

#include <cstdint>

namespace hvn {

// The render size in canvas units for a window size in pixels.
struct RenderSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Divides by the scale in float32 and rounds half away from zero, so that a 1 x 1 window at
// scale 2 still renders 1 x 1. False, leaving `size` alone, when either quotient is not above 0
// or does not fit an int32 (a scale of 0 or below included).
[[nodiscard]] bool ScaleToRenderSize(int32_t width, int32_t height, float scale, RenderSize& size);

} // namespace hvn

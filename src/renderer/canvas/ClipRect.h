#pragma once

#include <cstdint>

namespace hvn {

class Canvas2D;

// The 2D clip rectangle shared by all flat drawing. A left edge of -1 switches clipping off for
// rectangles; a right edge of -1 does the same for lines and free quads. Main thread.
struct ClipRect {
    int32_t left = -1;
    int32_t top = -1;
    int32_t right = -1;
    int32_t bottom = -1;
    int32_t width = 0;
    int32_t height = 0;

    [[nodiscard]] bool IsOff() const { return left == -1; }
    // Puts this rectangle, saved earlier, back as the canvas's clip rectangle (width and height
    // derived again from the edges).
    void Apply(Canvas2D& canvas) const;
};

} // namespace hvn

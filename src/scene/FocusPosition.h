#pragma once

#include <cstdint>
#include <string>

namespace hvn {

// Where the world view is looking: a level and a point in world units (y up).
struct FocusPosition {
    int32_t level = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    // "level,squareX,squareZ,tileX,tileZ (+remX,+remZ,Y=y)" of the point truncated toward zero:
    // map square (>> 15), tile in the square ((>> 9) & 63) and the remainder of the tile size
    // with the sign of the coordinate. Coordinates beyond the int range are held at its ends.
    // The text lives in one string that the next call overwrites. Main thread only.
    [[nodiscard]] static const std::string& Describe(const FocusPosition& position);
};

} // namespace hvn

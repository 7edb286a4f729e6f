#pragma once

#include <algorithm>
#include <cstdint>

namespace hvn {

// A rectangle of tiles: corner (x, z) and size; a width of 0 is the empty rectangle.
struct TileRect {
    int32_t x { 0 };
    int32_t z { 0 };
    int32_t width { 0 };
    int32_t height { 0 };

    [[nodiscard]] bool IsEmpty() const { return width == 0; }

    // Grows `rect` to also cover `other`: the lower corners' minimum, the upper corners' maximum.
    static void Extend(TileRect& rect, const TileRect& other)
    {
        const int32_t endX = std::max(rect.x + rect.width, other.x + other.width);
        const int32_t endZ = std::max(rect.z + rect.height, other.z + other.height);
        rect.x = std::min(rect.x, other.x);
        rect.z = std::min(rect.z, other.z);
        rect.width = endX - rect.x;
        rect.height = endZ - rect.z;
    }

    constexpr bool operator==(const TileRect&) const = default;
};

} // namespace hvn

#pragma once

#include <cstdint>

namespace hvn {

struct DecorationOffset {
    // Yaw in radians.
    float angle = 0.0f;
    int32_t dx = 0;
    int32_t dz = 0;
};

// The yaw and horizontal displacement of a scenery piece placed on a wall or across a tile
// diagonal, from its location type, rotation (quarter turns, 0 to 3), offset distance, flag and
// model scale. Pure; any thread.
[[nodiscard]] DecorationOffset ComputeDecorationOffset(uint8_t locationType, uint8_t rotation, int32_t offset,
                                                       uint8_t flag, float scaleX, float scaleY, float scaleZ);

} // namespace hvn

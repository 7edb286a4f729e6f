#pragma once

#include <cstdint>

namespace hvn {

// How a placed object turns about the vertical axis and how far it moves along the ground before
// it does: the angle in radians and whole-unit offsets along x and z.
struct PlacementAngle {
    float angle = 0.0f;
    int32_t offsetX = 0;
    int32_t offsetZ = 0;
};

// The turn and offsets of an object of the given shape and quarter turns (only the low two bits
// count). Wall decorations (shapes 4 to 8 and 24) stand off their wall by decorOffset units
// (a default when 0), forced for shapes other than 6 by decorOffsetFlag; diagonal shapes (6, 7, 8,
// 24 and 11) turn by a further eighth of a circle. Offsets follow the object's x and z scale and
// are truncated toward zero. Any thread.
[[nodiscard]] PlacementAngle ComputePlacementAngle(uint8_t shape, uint8_t rotation, int32_t decorOffset,
                                                   bool decorOffsetFlag, float scaleX, float scaleZ);

} // namespace hvn

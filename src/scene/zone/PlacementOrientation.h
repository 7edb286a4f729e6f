#pragma once

#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

// The turn about the up axis (radians) and the offset in world units along x and z that a
// placement's type and rotation add to the object's tile position.
struct PlacementOrientation {
    float yaw { 0.0f };
    int32_t offsetX { 0 };
    int32_t offsetZ { 0 };

    constexpr bool operator==(const PlacementOrientation&) const = default;
};

// Wall decorations (types 4 to 8 and 24) sit off the tile centre: type 5 by the offset distance
// along the wall's normal, types 6 (and the others when the offset flag is set) half that
// distance towards the corner, types 6, 7, 8 and 24 a further diagonal step of 256 scaled units
// with an eighth turn; type 11 is turned by an eighth. An offset distance of 0 stands for the
// default (64 for type 5, 32 for the half distance).
//
// The rotation comes from map data: only its low two bits count, so every byte is a quarter
// turn. Offsets that do not fit 32 bits saturate; a NaN offset is 0. Any thread.
[[nodiscard]] PlacementOrientation ComputePlacementOrientation(uint8_t type, uint8_t rotation, int32_t offsetDistance,
                                                               bool offsetFlag, const Vector3f& scale);

} // namespace hvn

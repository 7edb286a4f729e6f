#pragma once

#include "core/Vector3f.h"

namespace hvn {

// A 4-component single-precision vector, 16-byte aligned so that whole rows load into one SIMD
// register. Boxes keep their corners in it; the fourth component's meaning is the owner's.
struct alignas(16) Vector4f {
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    float w { 0.0f };

    constexpr Vector3f Xyz() const { return { x, y, z }; }
    constexpr bool operator==(const Vector4f&) const = default;
};
static_assert(sizeof(Vector4f) == 16);

} // namespace hvn

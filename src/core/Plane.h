#pragma once

#include "core/Vector3f.h"

namespace hvn {

// A plane a·x + b·y + c·z + d = 0; a point is on its inner side when the left-hand side is at
// least 0.
struct Plane {
    float a { 0.0f };
    float b { 0.0f };
    float c { 0.0f };
    float d { 0.0f };

    constexpr float Distance(const Vector3f& p) const { return a * p.x + b * p.y + c * p.z + d; }
    constexpr Vector3f Normal() const { return { a, b, c }; }

    // The plane through three points with normal (p1 - p0) x (p2 - p0), normalised; a
    // degenerate triangle gives the normal (0, 0, 0).
    static void FromTriangle(Plane& out, const Vector3f& p0, const Vector3f& p1, const Vector3f& p2);

    // Scales a, b, c and d to a unit normal with the reciprocal-square-root estimate and one
    // Newton step. A zero normal gives non-finite values; callers pass frustum planes.
    static void Normalize(Plane& plane);

    // The point on all three planes, by Cramer's rule. Parallel planes give non-finite values.
    static Vector3f IntersectThree(const Plane& p1, const Plane& p2, const Plane& p3);
};
// The frustum's SIMD box test loads the six planes as consecutive groups of four floats.
static_assert(sizeof(Plane) == 16);

} // namespace hvn

/*
 * Builds row-vector rotation matrices from angles in radians, or from sines and cosines already at
 * hand, and returns each by value.
 */
#include "core/Matrix33.h"

#include "core/Vector3f.h"

#include <cmath>

namespace hvn {

Matrix33 Matrix33::RotationX(float angle)
{
    const float s = std::sin(angle), c = std::cos(angle);
    return { { 1.0f, 0.0f, 0.0f, 0.0f, c, s, 0.0f, -s, c } };
}

Matrix33 Matrix33::RotationY(float angle)
{
    const float s = std::sin(angle), c = std::cos(angle);
    return { { c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c } };
}

Matrix33 Matrix33::RotationZ(float angle)
{
    const float s = std::sin(angle), c = std::cos(angle);
    return { { c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f } };
}

// Equals RotationZ x RotationX x RotationY multiplied out, so a row vector turns about z first,
// then x, then y.
Matrix33 Matrix33::FromEulerSinCos(const Vector3f& s, const Vector3f& c)
{
    return { {
        s.y * s.x * s.z + c.y * c.z, c.x * s.z, s.x * s.z * c.y - s.y * c.z,
        s.y * s.x * c.z - c.y * s.z, c.z * c.x, s.x * c.z * c.y + s.z * s.y,
        s.y * c.x, -s.x, c.x * c.y,
    } };
}

} // namespace hvn

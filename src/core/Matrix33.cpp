#include "core/Matrix33.h"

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

} // namespace hvn

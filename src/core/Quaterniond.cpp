#include "core/Quaterniond.h"

#include <cmath>

namespace hvn {

void Quaterniond::FromAxisAngle(Quaterniond& out, const Vector3d& axis, double angle)
{
    const double s = std::sin(angle * 0.5);
    out = { axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5) };
}

} // namespace hvn

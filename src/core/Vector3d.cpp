#include "core/Vector3d.h"

#include "core/Quaterniond.h"

#include <cmath>

namespace hvn {

double Vector3d::Length(const Vector3d& v)
{
    return std::sqrt(Dot(v, v));
}

Vector3d Vector3d::Normalized(const Vector3d& v)
{
    const double length = Length(v);
    if (!(length > 0.0) || !std::isfinite(length))
        return v;
    return v * (1.0 / length);
}

void Vector3d::RotateByQuaternion(Vector3d& out, const Vector3d& v, const Quaterniond& q)
{
    const double tx = q.y * v.z - q.z * v.y;
    const double ty = q.z * v.x - q.x * v.z;
    const double tz = q.x * v.y - q.y * v.x;
    const double ux = q.y * tz - q.z * ty;
    const double uy = q.z * tx - q.x * tz;
    const double uz = q.x * ty - q.y * tx;
    out = { v.x + 2.0 * (q.w * tx + ux), v.y + 2.0 * (q.w * ty + uy), v.z + 2.0 * (q.w * tz + uz) };
}

} // namespace hvn

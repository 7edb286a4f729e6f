#include "core/Vector3d.h"

#include "core/Quaterniond.h"

namespace hvn {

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

/*
 * Rotates by forwarding to Quaterniond::Rotate and assigning its result to out.
 */
#include "core/Vector3d.h"

#include "core/Quaterniond.h"

namespace hvn {

void Vector3d::RotateByQuaternion(Vector3d& out, const Vector3d& v, const Quaterniond& q)
{
    out = Quaterniond::Rotate(q, v);
}

} // namespace hvn

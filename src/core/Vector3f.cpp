#include "core/Vector3f.h"

#include "core/Quaternion.h"
#include "core/ReciprocalSqrt.h"

namespace hvn {

float Vector3f::InverseLength(const Vector3f& v)
{
    // The summation order is part of the result's last bits: z² + (x² + y²).
    const float s = v.z * v.z + (v.x * v.x + v.y * v.y);
    return ReciprocalSqrtChecked(s);
}

void Vector3f::RotateByQuaternion(Vector3f& v, const Quaternion& q)
{
    const Vector3f u { q.x, q.y, q.z };
    const Vector3f t = Cross(u, v);
    const Vector3f tt = Cross(u, t);
    v = v + t * (2.0f * q.w) + tt * 2.0f;
}

} // namespace hvn

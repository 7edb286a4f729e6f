/*
 * Builds and combines rotation quaternions in double precision. View angles in 16384-unit form
 * pass through AngleUnitsToRadians, become one yaw and one pitch quaternion, and are multiplied
 * and rescaled to unit length.
 */
#include "core/Quaterniond.h"

#include <cmath>

namespace hvn {

void Quaterniond::FromAxisAngle(Quaterniond& out, const Vector3d& axis, double angle)
{
    const double s = std::sin(angle * 0.5);
    out = { axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5) };
}

Quaterniond Quaterniond::Multiply(const Quaterniond& p, const Quaterniond& o)
{
    return {
        p.w * o.x + p.x * o.w + p.y * o.z - p.z * o.y,
        p.w * o.y - p.x * o.z + p.y * o.w + p.z * o.x,
        p.w * o.z + p.x * o.y - p.y * o.x + p.z * o.w,
        p.w * o.w - p.x * o.x - p.y * o.y - p.z * o.z,
    };
}

Quaterniond Quaterniond::Normalized(const Quaterniond& q)
{
    const double length = std::sqrt(Dot(q, q));
    // The negated test catches NaN as well as zero.
    if (!(length > 0.0) || !std::isfinite(length))
        return {};
    const double s = 1.0 / length;
    return { q.x * s, q.y * s, q.z * s, q.w * s };
}

double AngleUnitsToRadians(int32_t units)
{
    // The remainder keeps the sign of units, so negatives are lifted first; the result lies in
    // -8191 to 8192. 12288 becomes -4096, about -pi/2.
    int32_t a = units % 16384;
    if (a < 0)
        a += 16384;
    if (a > 8192)
        a -= 16384;
    return double(a) * 0.0003834952;
}

Quaterniond QuaternionFromPitchYawRadians(double pitch, double yaw)
{
    Quaterniond turn;
    Quaterniond::FromAxisAngle(turn, { 0.0, 1.0, 0.0 }, yaw);
    Quaterniond tilt;
    // Negated because a positive turn about x moves z toward -y, while a positive pitch has to
    // raise it.
    Quaterniond::FromAxisAngle(tilt, { 1.0, 0.0, 0.0 }, -pitch);
    // turn x tilt: the tilt about x, then the turn, is the tilt about the turned x after the turn.
    return Quaterniond::Normalized(Quaterniond::Multiply(turn, tilt));
}

Quaterniond QuaternionFromPitchYaw(int32_t pitch, int32_t yaw)
{
    return QuaternionFromPitchYawRadians(AngleUnitsToRadians(pitch), AngleUnitsToRadians(yaw));
}

} // namespace hvn

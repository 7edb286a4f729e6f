#pragma once

#include "core/Vector3d.h"

#include <cstdint>

namespace hvn {

// A double-precision rotation quaternion {x, y, z, w}, w the scalar part.
struct Quaterniond {
    double x { 0.0 };
    double y { 0.0 };
    double z { 0.0 };
    double w { 1.0 };

    constexpr bool operator==(const Quaterniond&) const = default;

    static constexpr double Dot(const Quaterniond& a, const Quaterniond& b)
    {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }
    static constexpr Quaterniond Conjugate(const Quaterniond& q) { return { -q.x, -q.y, -q.z, q.w }; }

    // out = (axis * sin(angle / 2), cos(angle / 2)). The axis is used as given: a unit axis
    // gives a unit quaternion.
    static void FromAxisAngle(Quaterniond& out, const Vector3d& axis, double angle);

    // p ⊗ o (Hamilton product): rotating by the result rotates by o first, then by p.
    static Quaterniond Multiply(const Quaterniond& p, const Quaterniond& o);

    // q scaled to unit length; a zero, infinite or NaN length gives the identity.
    static Quaterniond Normalized(const Quaterniond& q);

    // v rotated by the unit quaternion q: v + 2w(q x v) + 2 q x (q x v). Inline: the camera
    // turns several points every frame.
    static Vector3d Rotate(const Quaterniond& q, const Vector3d& v)
    {
        const double tx = q.y * v.z - q.z * v.y;
        const double ty = q.z * v.x - q.x * v.z;
        const double tz = q.x * v.y - q.y * v.x;
        const double ux = q.y * tz - q.z * ty;
        const double uy = q.z * tx - q.x * tz;
        const double uz = q.x * ty - q.y * tx;
        return { v.x + 2.0 * (q.w * tx + ux), v.y + 2.0 * (q.w * ty + uy), v.z + 2.0 * (q.w * tz + uz) };
    }
};

// The orientation of a view pitched by `pitch` and turned by `yaw`: first a rotation about the
// world y axis by the yaw, then a tilt by the pitch about the world x axis turned by that yaw,
// with the sense that a positive pitch raises the rotated z axis (z turns toward +y). So the
// rotated z axis f has f.y = sin(pitch) and atan2(f.x, f.z) = yaw.
Quaterniond QuaternionFromPitchYawRadians(double pitch, double yaw);
// The same with both angles in 16384-unit angles.
Quaterniond QuaternionFromPitchYaw(int32_t pitch, int32_t yaw);

// A 16384-unit angle in radians: taken modulo 16384, less 16384 above 8192, times 2 pi / 16384.
double AngleUnitsToRadians(int32_t units);

} // namespace hvn

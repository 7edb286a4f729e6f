#pragma once

#include <cmath>

namespace hvn {

struct Quaterniond;

// A double-precision 3-vector, for the few computations that need more than float precision.
struct Vector3d {
    double x { 0.0 };
    double y { 0.0 };
    double z { 0.0 };

    constexpr Vector3d operator+(const Vector3d& o) const { return { x + o.x, y + o.y, z + o.z }; }
    constexpr Vector3d operator-(const Vector3d& o) const { return { x - o.x, y - o.y, z - o.z }; }
    constexpr Vector3d operator*(double s) const { return { x * s, y * s, z * s }; }
    constexpr bool operator==(const Vector3d&) const = default;

    static constexpr double Dot(const Vector3d& a, const Vector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr Vector3d Cross(const Vector3d& a, const Vector3d& b)
    {
        return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
    }
    // Inline, like the rotation below: the camera asks for several of each every frame.
    static double Length(const Vector3d& v) { return std::sqrt(Dot(v, v)); }
    // v scaled to unit length; the zero vector (or a NaN one) stays as it is.
    static Vector3d Normalized(const Vector3d& v)
    {
        const double length = Length(v);
        if (!(length > 0.0) || !std::isfinite(length))
            return v;
        return v * (1.0 / length);
    }

    // out = v rotated by the unit quaternion q (v + 2w(q x v) + 2 q x (q x v)). out may be v.
    static void RotateByQuaternion(Vector3d& out, const Vector3d& v, const Quaterniond& q);
};

} // namespace hvn

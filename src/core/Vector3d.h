#pragma once

namespace hvn {

struct Quaterniond;

// A double-precision 3-vector, for the few computations that need more than float precision.
struct Vector3d {
    double x { 0.0 };
    double y { 0.0 };
    double z { 0.0 };

    // out = v rotated by the unit quaternion q (v + 2w(q x v) + 2 q x (q x v)). out may be v.
    static void RotateByQuaternion(Vector3d& out, const Vector3d& v, const Quaterniond& q);
};

} // namespace hvn

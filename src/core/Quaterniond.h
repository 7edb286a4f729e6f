#pragma once

#include "core/Vector3d.h"

namespace hvn {

// A double-precision rotation quaternion {x, y, z, w}, w the scalar part.
struct Quaterniond {
    double x { 0.0 };
    double y { 0.0 };
    double z { 0.0 };
    double w { 1.0 };

    // out = (axis * sin(angle / 2), cos(angle / 2)). The axis is used as given: a unit axis
    // gives a unit quaternion.
    static void FromAxisAngle(Quaterniond& out, const Vector3d& axis, double angle);
};

} // namespace hvn

#pragma once

#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "core/Vector4f.h"

namespace hvn {

// A box with its own frame: a centre, half extents along its three axes, and the axes (which
// may carry scale). The fourth component of the half extents must stay 0 because the SIMD
// plane test multiplies it in.
struct alignas(16) OrientedBox {
    Vector4f centre;
    Vector4f halfExtents;
    Vector3f axisX { 1.0f, 0.0f, 0.0f };
    Vector3f axisY { 0.0f, 1.0f, 0.0f };
    Vector3f axisZ { 0.0f, 0.0f, 1.0f };

    // Moves the box by m: its frame (axes as rows, the centre as translation) is multiplied
    // by m, box first. The half extents stay; scale in m ends up in the axes.
    static void Transform(OrientedBox& box, const Matrix44& m);
};

} // namespace hvn

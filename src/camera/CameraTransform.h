#pragma once

#include "core/Quaternion.h"
#include "core/Vector3f.h"

namespace hvn {

// A free camera transform: an orientation with the three angles it is built from, and a
// position in world units. The world view's free camera holds one; the debug fly camera and the
// debug-camera command move it. A plain value: main thread only in practice, no shared state.
struct CameraTransform {
    Quaternion orientation;
    Vector3f position;
    // Radians; RebuildOrientation turns them into `orientation`.
    float angles[3] { 0.0f, 0.0f, 0.0f };

    // Moves the position by offset = (right, up, forward) along the orientation's own axes. An
    // axis of zero length (a zero quaternion) contributes nothing.
    static void MoveLocal(CameraTransform& transform, const Vector3f& offset);

    // orientation = EulerToQuaternion(angles[0], angles[1], angles[2]).
    static void RebuildOrientation(CameraTransform& transform);

    // Identity orientation, zero angles, position at the origin.
    static void Reset(CameraTransform& transform);
};

} // namespace hvn

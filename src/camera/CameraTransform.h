#pragma once

#include "core/Quaternion.h"
#include "core/Vector3f.h"

namespace hvn {

struct Matrix44;

// A free camera transform: an orientation with the three angles it is built from, and a
// position in world units. It is the pose of every free camera: the world view's fixed pose that
// the debug fly camera and the debug-camera command move, and the free-flight look of the
// scripted camera (FreeFlightTargetController::Pose). A plain value: main thread only in
// practice, no shared state.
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

    // The view matrix of the pose (row vectors): the inverse of its world transform, whose rows
    // are the orientation's three rotation rows and then the position. The pose's position maps
    // to the origin and its own x, y and z axes to the view's. False (out the identity) when the
    // world transform cannot be inverted.
    static bool ToViewMatrix(const CameraTransform& transform, Matrix44& out);
};

} // namespace hvn

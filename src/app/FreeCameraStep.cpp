/*
 * Applies one frame of free-camera input to the target: read the velocities, move, turn, then
 * clear them.
 */
#include "app/FreeCameraStep.h"

#include "camera/CameraTransform.h"

#include <cmath>

namespace hvn {

void StepFreeCamera(FreeCameraControl& control, bool consoleOpen, float dt)
{
    if (!control.enabled || consoleOpen)
        return;
    // Read before the target check, so input is taken even with nothing to move.
    if (control.readInput)
        control.readInput(control.velocity, control.angularVelocity);
    CameraTransform* target = control.target;
    if (!target)
        return;
    // The move precedes the turn, so it does not use this frame's new angles.
    CameraTransform::MoveLocal(*target, control.velocity * dt);
    constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;
    // At 90 degrees per second and dt 0.5 this adds 45 degrees, about 0.785 radians.
    const Vector3f turn = control.angularVelocity * (dt * kRadiansPerDegree);
    target->angles[0] += turn.x;
    target->angles[1] += turn.y;
    target->angles[2] += turn.z;
    CameraTransform::RebuildOrientation(*target);
    Quaternion& q = target->orientation;
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion is left alone to avoid dividing by zero.
    if (length > 0.0f) {
        q.x /= length;
        q.y /= length;
        q.z /= length;
        q.w /= length;
    }
    control.velocity = {};
    control.angularVelocity = {};
}

} // namespace hvn

#pragma once

#include "core/Vector3f.h"

#include <functional>

namespace hvn {

struct CameraTransform;

// The developer's free camera: while switched on, its input sets a velocity (units per second
// along the target's right, up and forward axes) and an angular velocity (degrees per second
// added to the target's three angles).
struct FreeCameraControl {
    bool enabled = false;
    std::function<void(Vector3f& velocity, Vector3f& angularVelocity)> readInput;
    Vector3f velocity;
    Vector3f angularVelocity;
    // Not owned; null while there is nothing to move.
    CameraTransform* target = nullptr;
};

// One frame of the free camera: nothing while it is off or the console is open (the keys are
// the console's then). With a target the velocities, scaled by dt, move and turn it and are then
// reset; without one they stay as the input set them. Main thread only.
void StepFreeCamera(FreeCameraControl& control, bool consoleOpen, float dt);

} // namespace hvn

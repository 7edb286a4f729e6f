#pragma once

#include "core/Quaternion.h"

#include <cstdint>

namespace hvn {

// Turns an orientation to a new heading about the world up axis in equal steps, one per Step
// call, taking the shorter way round. Headings are radians in (-pi, pi], 0 facing the world
// forward axis. The owner sets `start` and `stepAngle` before Start. Main thread only, like the
// entities that own it.
struct HeadingTurn {
    uint8_t active { 0 };
    Quaternion current;
    Quaternion start;
    Quaternion target;
    float totalSteps { 0.0f };
    int32_t stepsTaken { 0 };
    float stepAngle { 0.0f };
    uint8_t negative { 0 };

    // The heading of an orientation: the angle of its rotated forward axis about the world up
    // axis; 0 when that axis has no horizontal part.
    static float HeadingOf(const Quaternion& orientation);

    // Aims at `heading`. A non-finite heading, or a step angle that would give a non-finite
    // step count, completes the turn on the next Step instead of never finishing.
    void Start(float heading);

    // Advances one step and answers the orientation to use now.
    Quaternion Step();

    float TargetHeading() const { return HeadingOf(target); }
};

} // namespace hvn

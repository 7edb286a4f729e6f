#pragma once

#include "core/Quaternion.h"
#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

// What a view is seen through: the projection's parameters, the camera's orientation and its
// position. Angles in radians, distances in world units. The world view fills one from its
// world camera each frame; environment captures, cube-map faces and model previews make their
// own. The renderer turns it into matrices (ViewTransforms::FromCamera). A plain value.
struct CameraDescription {
    // Non-zero selects the orthographic projection.
    int32_t orthographic = 0;
    // Perspective: vertical field of view and width / height.
    float fieldOfView = 1.5707964f;
    float aspect = 1.0f;
    // Orthographic extent.
    float left = -1.0f;
    float right = 1.0f;
    float bottom = -1.0f;
    float top = 1.0f;
    // Depth range of both projections.
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    Quaternion orientation;
    Vector3f position;

    // The description of a fresh world view: perspective, 60 degrees, 4:3, zero orthographic
    // extent, depth 0.1 .. 10000, identity orientation at the origin. (The member defaults above
    // are the renderer's neutral unit view, which its own users rely on.)
    static void InitDefaults(CameraDescription& camera);
};

} // namespace hvn

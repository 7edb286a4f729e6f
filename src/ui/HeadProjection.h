#pragma once

#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "world/SeeThrough.h" // ViewRect: the world view's rectangle on screen

#include <cstdint>

namespace hvn {

// The camera of a character's scene as the overlays project with it: the view-projection and
// the view matrix (row-vector convention, view z growing away from the eye).
struct ViewCamera {
    Matrix44 viewProjection;
    Matrix44 view;
};


// Projects a world point to normalised view coordinates with ny growing downward. False when the
// point is behind the camera (clip w < 0 or behind the eye) or outside [-1, 1] in x or y; the
// edges count as inside. Without a camera the point lands on (-1, -1).
[[nodiscard]] inline bool ProjectNormalised(const ViewCamera* camera, const Vector3f& point, float& nx, float& ny)
{
    if (camera == nullptr) {
        nx = -1.0f;
        ny = -1.0f;
        return true;
    }
    const Vector4f clip = Matrix44::Transform({ point.x, point.y, point.z, 1.0f }, camera->viewProjection);
    if (clip.w < 0.0f)
        return false;
    nx = clip.x / clip.w;
    ny = -(clip.y / clip.w);
    const float* v = camera->view.m;
    const float depth = -(point.x * v[2] + point.y * v[6] + point.z * v[10] + v[14]);
    // Written so that a NaN from w = 0 fails every test.
    return nx >= -1.0f && nx <= 1.0f && ny >= -1.0f && ny <= 1.0f && depth <= 0.0f;
}

} // namespace hvn

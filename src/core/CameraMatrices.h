#pragma once

#include "core/Matrix44.h"
#include "core/Vector4f.h"

namespace hvn {

// A camera's matrix set in the layout of the "ViewTransforms" uniform block: the eye position
// (its fourth component is padding and is not written), the view matrix, the projection matrix
// and view x projection.
struct alignas(16) CameraMatrices {
    Vector4f eye;
    Matrix44 view;
    Matrix44 projection;
    Matrix44 viewProjection;

    // Stores view, projection and their product, and recovers the eye from the view: the view's
    // translation taken back through the inverse of its 3x3 part. When that part is singular it
    // is used as it is, which keeps the eye finite.
    static void Set(CameraMatrices& out, const Matrix44& view, const Matrix44& projection);
    // The view-space depths that the projection maps to clip depth -1 (near) and +1 (far). A
    // singular projection is used without inversion.
    static void NearFar(const CameraMatrices& block, float& nearDepth, float& farDepth);
};
static_assert(sizeof(CameraMatrices) == 208);

} // namespace hvn

#pragma once

#include "camera/CameraDescription.h"

#include <cstdint>

namespace hvn {

struct CameraMatrices;

// The "ViewTransforms" block of every view and shadow cascade, filled from a camera: eye, view,
// projection and view x projection (CameraMatrices). View space looks along +z, and both
// projections map depth to -1 .. +1. Plain functions over the caller's block: any thread.
struct ViewTransforms {
    // Fills the whole block. The view's axes come from the rows of the orientation's rotation,
    // re-orthonormalised (a zero or NaN axis length yields a zero axis instead of NaN).
    static void FromCamera(CameraMatrices& block, const CameraDescription& camera);

    // The eye's three coordinates and the three matrices of `source`; the eye's padding float
    // of `block` keeps its value.
    static void Copy(CameraMatrices& block, const CameraMatrices& source);

    // Eye at the origin; view, projection and view x projection the identity.
    static void SetIdentity(CameraMatrices& block);

    // The view-space depths that the projection maps to clip depth -1 (near) and +1 (far). A
    // singular projection is used without inversion.
    static void GetNearFar(const CameraMatrices& block, float& nearDepth, float& farDepth);
};

} // namespace hvn

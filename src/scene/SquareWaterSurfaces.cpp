/*
 * Computes a water surface's world box and the upward part of its turned normal afresh on each
 * call.
 */
#include "scene/SquareWaterSurfaces.h"

namespace hvn {

BoundingBox SquareWaterSurface::WorldBox() const
{
    BoundingBox box = localBox;
    BoundingBox::Transform(box, worldTransform);
    return box;
}

float SquareWaterSurface::UpY() const
{
    // The y of q (0, 1, 0) q*.
    const float x = rotation[0];
    const float z = rotation[2];
    // Holds for a unit quaternion: no rotation gives 1, a half turn about x (x = 1) gives -1.
    return 1.0f - 2.0f * (x * x + z * z);
}

} // namespace hvn

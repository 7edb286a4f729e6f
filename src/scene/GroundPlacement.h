#pragma once

#include <cstdint>

namespace hvn {

struct BoundingBox;
struct Vector3f;
class Model;
class SceneEntity;

// What placing an entity on the ground needs of the entity's models: the model resource's box
// and the height of its reference point, the drawn instance that takes the placed matrix, the
// footprint scale, and the entity's fitted flag (set by a placement, never cleared by one).
class GroundPlacementModel {
public:
    virtual ~GroundPlacementModel() = default;
    // The model resource's box and its reference point's height; false without a resource.
    [[nodiscard]] virtual bool ResourceBounds(BoundingBox& box, float& referenceY) const = 0;
    // The drawn instance, or null.
    [[nodiscard]] virtual Model* Instance() = 0;
    // Brings the entity's footprint scale up to date and answers it.
    [[nodiscard]] virtual float UpdateFootprintScale() = 0;

    uint8_t fitted = 0;
};

// Puts the entity on the ground under `point` (world units): the node stands 25 units above the
// ground height there, or on its model resource's reference point when that lies higher, or on
// top of the resource when the ground reaches above the resource's middle; a drawn instance
// then follows the node (fitted) or is tilted to the ground under its box at its footprint
// scale. Without a scene, outside the scene's square grid (a point whose x or z is not a
// number or lies beyond the 32-bit range included), over a square with no ground or with
// ground still loading, the node takes the point as given. `model` may be null (no models).
// Main thread.
void PlaceOnGround(SceneEntity& entity, const Vector3f& point, GroundPlacementModel* model);

} // namespace hvn

#include "scene/GroundPlacement.h"

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"

#include <cmath>

namespace hvn {

namespace {

// Entities stand this far above the ground they are placed on.
constexpr float kGroundClearance = 25.0f;

// A coordinate as the square grid reads it: false for a value no 32-bit integer holds, which
// the grid cannot index (converting it would be undefined).
bool ToGridCoordinate(double value, int32_t& out)
{
    if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0)
        return false;
    out = int32_t(value);
    return true;
}

// Whether the square under (x, z) has its ground complete.
bool HasSettledGround(const Scene& scene, int32_t x, int32_t z)
{
    const MapSquare* square = MapSquare::FromCell(scene, x >> 15, z >> 15);
    return square != nullptr && square->terrain && square->terrain->IsSettled();
}

} // namespace

void PlaceOnGround(SceneEntity& entity, const Vector3f& point, GroundPlacementModel* model)
{
    SceneNode* node = entity.Node();
    const Scene* scene = entity.GetScene().Get();
    int32_t x = 0;
    int32_t z = 0;
    if (scene == nullptr || !ToGridCoordinate(point.x, x) || !ToGridCoordinate(point.z, z) ||
        !HasSettledGround(*scene, x, z)) {
        entity.SetPosition(point);
        return;
    }

    // The offsets from the node, truncated as the ground query takes them; a node far outside
    // the 32-bit range gives up the placement like a point outside the grid.
    const Vector3f& at = node->localPosition;
    int32_t dx = 0;
    int32_t dz = 0;
    if (!ToGridCoordinate(double(point.x) - double(at.x), dx) || !ToGridCoordinate(double(point.z) - double(at.z), dz)) {
        entity.SetPosition(point);
        return;
    }
    float height = entity.GetHeightAtOffset(float(dx), float(dz), 0);

    BoundingBox box;
    float reference = 0.0f;
    if (model != nullptr && model->ResourceBounds(box, reference)) {
        if (reference <= height) {
            if (height > (box.min.y + box.max.y) * 0.5f + reference) {
                height = box.max.y + reference;
                model->fitted = 1;
            }
        } else {
            height = reference;
            model->fitted = 1;
        }
    }
    entity.SetPosition(Vector3f {point.x, height + kGroundClearance, point.z});

    Model* instance = model != nullptr ? model->Instance() : nullptr;
    if (instance == nullptr)
        return;
    if (model->fitted != 0) {
        RenderInstance::SetWorldMatrix(*instance, node->UpdateWorldMatrix());
        return;
    }
    const float s = model->UpdateFootprintScale();
    Matrix44 matrix;
    Matrix44::FromRotationTranslation(matrix, Vector3f {s, 0.0f, 0.0f}, Vector3f {0.0f, s, 0.0f},
                                      Vector3f {0.0f, 0.0f, s}, node->localPosition);
    // The fit answers unit axes; while a corner's ground is still loading it leaves the matrix
    // as made, already at the footprint scale, which must not be scaled a second time.
    if (scene->FitBoxToGround(entity.GetRenderLevel(), instance->bounds, matrix, 1)) {
        for (int i = 0; i < 12; ++i)
            matrix.m[i] *= s;
    }
    RenderInstance::SetWorldMatrix(*instance, matrix);
}

} // namespace hvn

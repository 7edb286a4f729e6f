// Whether a marked light piece of the squares around an entity is near it: objects take part in
// one kind of shadow view only then.
#include "core/BoundingBox.h"
#include "scene/EnvironmentEntity.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// 10,240 world units (20 tiles), squared.
constexpr float kNearSquared = 104857600.0f;
constexpr float kInverseSquareSize = 1.0f / 32768.0f;

// The gap between two boxes along one axis as the test measures it: the smallest of three of the
// four differences of their ends; a gap that is not positive counts as 0.
float AxisGap(float aMin, float aMax, float bMin, float bMax)
{
    const float gap = std::min({std::fabs(aMax - bMax), std::fabs(aMin - bMin), std::fabs(aMin - bMax)});
    return gap > 0.0f ? gap : 0.0f;
}

} // namespace

bool Scene::IsNearMarkedLight(SceneEntity& entity) const
{
    SceneNode* node = entity.Node();
    if (node == nullptr)
        return false;
    node->UpdateWorldBounds();
    const BoundingBox a = node->GetWorldBounds();
    // Square numbers are clamped to just outside the grid before they become integers: a node
    // without bounds has a box at the float limits.
    auto square = [](float at, int32_t low, int32_t high) {
        return int32_t(std::clamp(at * kInverseSquareSize, float(low - 1), float(high + 1)));
    };
    const int32_t firstX = square(a.min.x, MinSquareX(), MaxSquareX()) - 1;
    const int32_t lastX = square(a.max.x, MinSquareX(), MaxSquareX()) + 1;
    const int32_t firstZ = square(a.min.z, MinSquareZ(), MaxSquareZ()) - 1;
    const int32_t lastZ = square(a.max.z, MinSquareZ(), MaxSquareZ()) + 1;
    bool undecided = false;
    for (int32_t x = firstX; x <= lastX; ++x) {
        for (int32_t z = firstZ; z <= lastZ; ++z) {
            const MapSquare* cell = MapSquare::FromCell(*this, x, z);
            if (cell == nullptr || !cell->environmentEntity ||
                cell->environmentEntity->Kind() != int32_t(EntityKind::Environment))
                continue;
            const auto* set = static_cast<const EnvironmentEntity*>(cell->environmentEntity.Get());
            if (set->built == 0 || set->piecesReady == 0) {
                undecided = true;
                continue;
            }
            for (const SharedPtr<EnvironmentPiece>& lightPiece : set->pieces) {
                if (!lightPiece || !lightPiece->overlay || lightPiece->overlay->marked == 0 || lightPiece->Node() == nullptr)
                    continue;
                lightPiece->Node()->UpdateWorldBounds();
                const BoundingBox& b = lightPiece->Node()->GetWorldBounds();
                const float dx = AxisGap(a.min.x, a.max.x, b.min.x, b.max.x);
                const float dz = AxisGap(a.min.z, a.max.z, b.min.z, b.max.z);
                if (dx * dx + dz * dz <= kNearSquared) {
                    // Once one light is near, nothing later changes the answer.
                    entity.nearLightFlag = 1;
                    return true;
                }
            }
        }
    }
    if (undecided)
        return false;
    entity.nearLightFlag = 0;
    return true;
}

} // namespace hvn

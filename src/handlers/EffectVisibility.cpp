/*
 * Decides whether a loaded entity is shown on the level being viewed, using the scene's hidden
 * tiles or its visible level.
 */
#include "handlers/EffectVisibility.h"

#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <climits>
#include <cmath>

namespace hvn {

int32_t TileOfWorld(float world)
{
    const float tile = world * (1.0f / 512.0f);
    // Converting NaN or an out-of-range float to int is undefined, so those cases are answered
    // first. In range, 1300 gives 2 and -300 gives 0.
    if (std::isnan(tile))
        return 0;
    if (tile <= -2147483648.0f)
        return INT32_MIN;
    if (tile >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(tile);
}

bool IsShownOnSceneLevel(const SceneEntity& entity)
{
    if (!entity.GetScene())
        return true;
    const Scene& scene = *entity.GetScene();
    if (scene.upperLevelsHidden != 0) {
        if (scene.hiddenTiles.count <= 0 || entity.Node() == nullptr)
            return true;
        const Vector3f position = entity.Node()->GetWorldPosition();
        return !scene.hiddenTiles.IsHidden(scene, entity.Level(), TileOfWorld(position.x), TileOfWorld(position.z));
    }
    if (entity.upperLevel == -1)
        return true;
    // Level 1 with upperLevel 2 is hidden at visible level 0 and shown from 1 up.
    return scene.visibleLevel >= entity.Level() || scene.visibleLevel > entity.upperLevel;
}

} // namespace hvn

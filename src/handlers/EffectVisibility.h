#pragma once

#include "scene/SceneEntity.h"

namespace hvn {

// The level rule spot effects and projectiles share, for an entity that is loaded and shown: with
// no scene it is visible; when the scene cuts upper levels away tile by tile, it is hidden only
// on a hidden tile under its node (world / 512 truncated toward zero); otherwise it hides when the
// view shows a level below its own that is not above its maximum level (-1: never hides).
// Main thread only.
[[nodiscard]] bool IsShownOnSceneLevel(const SceneEntity& entity);

// World units to a tile, truncated toward zero and held inside the int range.
[[nodiscard]] int32_t TileOfWorld(float world);

} // namespace hvn

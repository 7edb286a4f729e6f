#pragma once

#include "core/SharedPtr.h"
#include "scene/SceneMapSource.h"

#include <cstdint>

namespace hvn {

// The world as the server places the client in it: the origin of the loaded map area (the scene
// base, set by the scene messages) and the value the per-frame world update hands to its
// per-character processing. The world cameras join it once they exist. Main thread only.
// The world camera's request to load the map area around a tile before the world is entered:
// active while x and y are not -1 and `enable` is set, idle while the level is -1. The tick
// resolves the tile's area into `reference`, makes the scene for it and stores each update's
// loading answer (0..100) in `progress` until the area is loaded.
struct WorldAreaRequest {
    int32_t level = -1;
    int32_t x = 0;
    int32_t y = 0;
    bool enable = false;
    SharedPtr<SceneMapSource> reference;
    int32_t progress = 0;

    [[nodiscard]] bool IsActive() const { return x != -1 && y != -1 && enable && level != -1; }
    // Back to idle: level -1, x and y 0, the reference released.
    void Clear()
    {
        level = -1;
        x = 0;
        y = 0;
        reference.Reset();
    }
};

struct WorldState {
    int32_t sceneBaseX = 0;
    int32_t sceneBaseZ = 0;
    int32_t worldUpdateValue = 0;
    // The world view's region kind, set by the scene messages (6 and 7 keep what lies outside
    // the map region).
    int32_t regionKind = 0;
    // The map region's size in tiles from the scene base (0 until the region is known).
    int32_t regionSize = 0;
    // The camera's pending world-area load.
    WorldAreaRequest areaRequest;
};

} // namespace hvn

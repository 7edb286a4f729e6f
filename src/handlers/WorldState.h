#pragma once

#include <cstdint>

namespace hvn {

// The world as the server places the client in it: the origin of the loaded map area (the scene
// base, set by the scene messages) and the value the per-frame world update hands to its
// per-character processing. The world cameras join it once they exist. Main thread only.
struct WorldState {
    int32_t sceneBaseX = 0;
    int32_t sceneBaseZ = 0;
    int32_t worldUpdateValue = 0;
    // The world view's region kind, set by the scene messages (6 and 7 keep what lies outside
    // the map region).
    int32_t regionKind = 0;
};

} // namespace hvn

#pragma once

#include "scene/SceneNode.h"

#include <cstdint>

namespace hvn {

// One world scene: the root node everything in it hangs under and the state its entities
// share. Main thread only, apart from its reference count.
class Scene {
public:
    // Load flag bits: which entities count towards the loading progress.
    static constexpr uint32_t kLoadPlayers = 0x1;
    static constexpr uint32_t kLoadCharacters = 0x2;
    static constexpr uint32_t kLoadSceneryZones = 0x4;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    [[nodiscard]] SceneNode& Root() { return m_root; }

    // Which entities the loading progress weighs; the map-square update copies it in.
    uint32_t loadFlags { 0 };

private:
    SceneNode m_root;
};

} // namespace hvn

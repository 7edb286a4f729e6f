#pragma once

#include "ui/WorldOptionSources.h"
#include "world/WorldPick.h"

namespace hvn {

class MiniMenu;
class SceneEntity;

// What a pick needs of the world around the option menu: the scene's camera, ground and the
// entities that may be picked, and the producer of each picked entity's options. Main thread only.
class WorldPickHost {
public:
    virtual ~WorldPickHost() = default;
    // False without a current scene. `input.marchTerrain` is decided by the menu afterwards.
    [[nodiscard]] virtual bool FillPickInput(WorldPickInput& input) = 0;
    // Adds the options of one picked entity by its kind (0 and 12 locations, 1 NPCs, 2 players,
    // 3 ground-item stacks; others nothing).
    virtual void AddPickedOptions(MiniMenu& menu, SceneEntity& picked, const WorldOptionContext& context,
                                  int32_t stamp) = 0;
};

} // namespace hvn

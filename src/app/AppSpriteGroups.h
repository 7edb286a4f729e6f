#pragma once

#include "definitions/ConfigDefinitions.h"

#include <cstdint>

namespace hvn {

// The client's own configuration of the sprite cache's default sprite groups: which sprites of
// the sprite archive the default-interface definition names. No record the client reads carries
// that definition, so the client names the groups it draws with itself, at ids kept clear of the
// content's other sprites, and puts the definition in each registry it makes:
//
//   group 4   the destination flag (frame 0 for a walk order, frame 1 for the server's flag)
//   group 5   the minimap's dots (frame 0 item stacks, 1 non-player characters, 2-8 players)
//   group 9   the server's target markers on the minimap (one frame per marker sprite)
//   group 10  their arrows at the minimap's edge (the same frames)
//
// and, outside the definition, the compass's sprite file, which the sprite cache keeps.
//
// The default font (the fourth id) and the markup image sprite (the eighth) stay unset: texts
// without a font of their own and markup images draw as they do without the definition.
struct AppSpriteGroups {
    static constexpr int32_t kFlagSprite = 4004;
    static constexpr int32_t kMapDotSprite = 4005;
    static constexpr int32_t kTargetDotSprite = 4009;
    static constexpr int32_t kTargetArrowSprite = 4010;
    static constexpr int32_t kCompassSprite = 4011;

    [[nodiscard]] static DefaultInterfaceDefinition Definition();
    // Gives `registry` the definition; its getter answers it once the registry is ready.
    static void Install(ConfigDefinitions& registry);
};

} // namespace hvn

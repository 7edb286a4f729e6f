#pragma once

#include "textures/sprites/SpriteCache.h"

#include <cstdint>

namespace hvn {

// The sprite files characters' head icons come from.
class IconSpriteSource {
public:
    virtual ~IconSpriteSource() = default;
    // The sprite's frames, or null while it is not loaded or does not exist.
    [[nodiscard]] virtual const SharedSprite* Sprite(int32_t spriteId) = 0;
};

} // namespace hvn

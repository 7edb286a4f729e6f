// A player's head icons: its eight icon entries resolved into sprite frames.
#include "scene/PlayerCharacter.h"

namespace hvn {

void PlayerCharacter::ResolveIcons(IconSpriteSource& source)
{
    m_icons.resize(kIconEntries);
    for (size_t i = 0; i < kIconEntries; ++i) {
        const IconEntry& icon = iconEntries[i];
        const SharedSprite* file = icon.frameIndex >= 0 && icon.spriteId >= 0 ? source.Sprite(icon.spriteId) : nullptr;
        // A frame the file does not have is no icon rather than a read past its frames.
        if (file != nullptr && size_t(icon.frameIndex) < file->frames.size())
            m_icons[i] = file->frames[size_t(icon.frameIndex)];
        else
            m_icons[i] = {};
    }
}

} // namespace hvn

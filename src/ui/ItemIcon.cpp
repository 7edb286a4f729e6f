/*
 * Asks for an item icon and hands the finished sprite to the graphic block; a caller repeats the
 * request while the answer is Pending.
 */
#include "ui/ItemIcon.h"

#include "textures/sprites/SpriteRef.h"
#include "ui/GraphicProperties.h"
#include "ui/ObjectSprites.h"

namespace hvn {

ArchiveStatus RequestItemIcon(ObjectSprites* icons, GraphicProperties& block, int32_t itemId, int32_t count)
{
    if (icons == nullptr)
        return ArchiveStatus::NotFound;
    ObjectSprites::IconRequest request;
    request.itemId = itemId;
    request.count = count;
    request.outline = block.outlineMode;
    request.shadowColour = block.shadowColour;
    request.playerAppearance = block.playerAppearance;
    ObjectSprites::IconResult result = icons->Request(request);
    if (result.renderedNew && !block.playerAppearance)
        icons->RegisterIcon(result.key);
    // Ready alone is not enough: a sprite that is missing or not yet placed is answered as
    // Pending, and the block keeps its previous replacementSprite.
    if (result.status == ArchiveStatus::Ready && result.sprite && result.sprite->IsPlaced()) {
        block.replacementSprite = result.sprite;
        return ArchiveStatus::Ready;
    }
    return result.status == ArchiveStatus::NotFound ? ArchiveStatus::NotFound : ArchiveStatus::Pending;
}

} // namespace hvn

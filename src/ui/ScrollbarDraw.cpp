#include "ui/Scrollbar.h"

#include "gl/GpuTexture.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/ScrollbarImage.h"

// Drawing lives apart from the input side so that programs that only decode or drive scrollbars
// do not pull in the canvas.

namespace hvn {

namespace {

// One state row of a block's drawn sprite, or no texture while it is not placed.
ScrollbarImage ImageOf(const GraphicProperties& block, int32_t row)
{
    ScrollbarImage image;
    const SpriteRefPtr& sprite = block.DrawnSprite();
    if (!sprite || !sprite->IsPlaced() || size_t(sprite->slot) >= sprite->page->slots.size())
        return image;
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    image.texture = sprite->page->texture.Get();
    float rowHeight = slot.uvHeight / float(Scrollbar::kStateRows);
    if (row < 0)
        image.rect = {slot.uvLeft, slot.uvTop, slot.uvWidth, slot.uvHeight};
    else
        image.rect = {slot.uvLeft, slot.uvTop + rowHeight * float(row), slot.uvWidth, rowHeight};
    image.rgb = block.colour & 0xFFFFFF;
    image.alpha = block.alpha;
    image.left = block.edgeLeft;
    image.top = block.edgeTop;
    image.right = block.edgeRight;
    image.bottom = block.edgeBottom;
    image.tiling = (block.flags & GraphicProperties::kFlagTiling) != 0;
    return image;
}

// A block is drawable once its sprite is in the atlas; a replacement sprite stands in for the
// atlas entry.
bool Resolve(GraphicProperties& block, SpriteAtlas& atlas)
{
    if (block.spriteId == -1 || block.GetSprite(atlas, nullptr) != ArchiveStatus::Ready)
        return false;
    const SpriteRefPtr& sprite = block.DrawnSprite();
    return sprite && sprite->IsPlaced() && sprite->page->texture;
}

constexpr float kPi = 3.1415927f;

} // namespace

void Scrollbar::Draw(Canvas2D& canvas, SpriteAtlas& atlas, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t value, int32_t content, bool enabled, uint8_t opacity)
{
    if (IsHidden(width, height, content))
        return;
    Geometry g = ComputeGeometry(width, height, value, content, TrackUse::Drawing);
    if (!Resolve(track, atlas) || !Resolve(thumb, atlas))
        return;
    int32_t firstRow = 0;
    int32_t secondRow = 0;
    int32_t thumbRow = 0;
    if (!enabled) {
        firstRow = secondRow = thumbRow = kDisabledRow;
    } else if (part == kPartFirstArrow) {
        firstRow = pressState;
    } else if (part == kPartSecondArrow) {
        secondRow = pressState;
    } else if (part == kPartThumb || part == kPartTrack) {
        thumbRow = pressState;
    }
    // The track is stretched from its whole sprite; only the buttons and the thumb show states.
    DrawScrollbarImage(canvas, ImageOf(track, -1), x, y, width, height, 0.0f, opacity);
    if (arrowLength != 0 && Resolve(arrows, atlas)) {
        DrawScrollbarImage(canvas, ImageOf(arrows, firstRow), x, y, g.buttonWidth, g.buttonHeight, 0.0f, opacity);
        if (g.buttonWidth > 0 && g.buttonHeight > 0)
            DrawScrollbarImage(canvas, ImageOf(arrows, secondRow), x + width - g.buttonWidth,
                               y + height - g.buttonHeight, g.buttonWidth, g.buttonHeight, kPi, opacity);
    }
    if (g.vertical)
        DrawScrollbarImage(canvas, ImageOf(thumb, thumbRow), x, y + g.thumbStart, thickness, g.thumbLength, 0.0f,
                           opacity);
    else
        DrawScrollbarImage(canvas, ImageOf(thumb, thumbRow), x + g.thumbStart, y, g.thumbLength, thickness, 0.0f,
                           opacity);
}

} // namespace hvn

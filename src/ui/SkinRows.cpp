/*
 * Draws a skin sprite that stacks eight state rows, laying one or more of them over the same box
 * so that they blend during press and hover animation. DrawSkinRows chooses the rows and their
 * weights, and DrawRow cuts a row out of the atlas slot and scales its opacity.
 */
#include "ui/SkinRows.h"

#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/NineSliceSkin.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/GraphicProperties.h"

#include <array>

namespace hvn {

namespace {

// Rows 0 to 3 are normal, hover, pressed and disabled; adding kSelectedRows gives the selected
// versions, so 7 is selected and disabled.
constexpr int32_t kRowCount = 8;
constexpr int32_t kDisabledRow = 3;
constexpr int32_t kSelectedRows = 4;

void DrawRow(Canvas2D& canvas, const GraphicProperties& skin, const SpriteAtlasSlot& slot, GpuTexture* texture,
             int32_t row, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, float weight,
             uint8_t opacity)
{
    // The product is cut down to a whole number: weight 0.5 at opacity 255 gives 127, and anything
    // below 1 is not drawn.
    const auto alpha = uint32_t(weight * float(opacity));
    if (alpha == 0)
        return;
    const NineSliceSkin nine = NineSliceOf(skin);
    const float rowHeight = slot.uvHeight / float(kRowCount);
    const std::array<float, 4> rect = { slot.uvLeft, slot.uvTop + rowHeight * float(row), slot.uvWidth, rowHeight };
    canvas.DrawNineSlice(nine, x, y, width, height, 0.0f, (colour << 8) | (alpha & 0xFFu), rect, texture);
}

} // namespace

NineSliceSkin NineSliceOf(const GraphicProperties& skin)
{
    NineSliceSkin nine;
    nine.rgb = skin.colour;
    nine.alpha = skin.alpha;
    nine.left = skin.edgeLeft;
    nine.top = skin.edgeTop;
    nine.right = skin.edgeRight;
    nine.bottom = skin.edgeBottom;
    nine.tiling = (skin.flags & GraphicProperties::kFlagTiling) != 0;
    return nine;
}

void DrawSkinRows(Canvas2D& canvas, const GraphicProperties& skin, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t colour, uint8_t opacity, bool disabled, const PressFade::Weights& weights,
                  bool pressSelected, bool restSelected)
{
    const SharedPtr<SpriteRef>& sprite = skin.DrawnSprite();
    if (!sprite || !sprite->IsPlaced() || sprite->slot < 0 || size_t(sprite->slot) >= sprite->page->slots.size())
        return;
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    GpuTexture* texture = sprite->page->texture.Get();
    const int32_t rest = restSelected ? kSelectedRows : 0;
    auto row = [&](int32_t r, int32_t base, float weight) {
        DrawRow(canvas, skin, slot, texture, base + r, x, y, width, height, colour, weight, opacity);
    };
    if (disabled) {
        row(kDisabledRow, rest, 1.0f);
        return;
    }
    // The backdrop goes first at full weight, because the fading rows are painted over it.
    if (weights.backdrop)
        row(weights.backdropHover ? 1 : 0, rest, 1.0f);
    // The press row has its own selected flag, so a pressed row 6 can fade over an unselected row
    // 0.
    if (weights.press > 0.0f)
        row(2, pressSelected ? kSelectedRows : 0, weights.press);
    if (weights.hover > 0.0f)
        row(1, rest, weights.hover);
    if (weights.normal > 0.0f)
        row(0, rest, weights.normal);
}

} // namespace hvn

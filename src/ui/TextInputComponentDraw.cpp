#include "ui/TextInputComponent.h"

#include "renderer/canvas/Canvas2D.h"
#include "text/Font.h"
#include "text/TextPainter.h"
#include "gl/GpuTexture.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"

namespace hvn {

void TextInputComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds)
{
    DrawServices* services = pass.services;
    if (alpha == 0 || graphic.spriteId == -1 || services == nullptr)
        return;
    SpriteAtlas* atlas = services->Atlas();
    if (atlas == nullptr || graphic.GetSprite(*atlas, this) != ArchiveStatus::Ready)
        return;
    const SharedPtr<SpriteRef>& sprite = graphic.DrawnSprite();
    Font* font = services->GetFont(text.fontId);
    if (!sprite || !sprite->page || font == nullptr)
        return;
    const uint32_t tint = (colour << 8) | alpha;
    GpuTexture* texture = sprite->page->texture.Get();
    if (texture != nullptr && sprite->IsPlaced() && size_t(sprite->slot) < sprite->page->slots.size()) {
        // The sprite stacks the enabled state above the disabled one.
        const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
        const float half = slot.uvHeight * 0.5f;
        const float top = slot.uvTop + half * (BackgroundStateOffset() * 2.0f);
        pass.canvas.DrawTexturedRect(x, y, x + computedWidth, y + computedHeight, tint, slot.uvLeft, top,
                                     slot.uvLeft + slot.uvWidth, top + half, texture, false);
    }

    int32_t boxX = 0;
    int32_t boxY = 0;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;
    TextBox(x, y, boxX, boxY, boxWidth, boxHeight);
    const int32_t lineHeight = LineHeight();
    const int32_t caretHeight = CaretHeight(boxHeight);
    int32_t originX = boxX;
    int32_t originY = boxY;
    if (!IsMultiLine()) {
        // An empty input's text is 0 wide.
        if (text.horizontalAlignment == 1)
            originX = boxX + boxWidth / 2;
        else if (text.horizontalAlignment == 2)
            originX = boxX + boxWidth;
        if (text.verticalAlignment == 1)
            originY = boxY + (boxHeight - lineHeight) / 2;
        else if (text.verticalAlignment == 2)
            originY = boxY + boxHeight - lineHeight;
    } else if (!((scrollbar.flags & Scrollbar::kFlagHiddenWhileFits) != 0 && TextHeight() <= boxHeight)) {
        originY = boxY - scroll;
    }
    if (buffer.Count() != 0)
        return;
    if (focused == 0) {
        const uint32_t shadow = text.opacity;
        CanvasTextTarget target(pass.canvas);
        TextPainter painter(&target);
        painter.DrawInBox(placeholder.CStr(), placeholder.Length(), originX, originY, *font, boxWidth, boxHeight, 1, 1,
                          lineHeight, nullptr, placeholderColour, text.shadow ? &shadow : nullptr, false);
        return;
    }
    AdvanceBlink(seconds);
    if (CaretShown())
        pass.canvas.FillRect(originX, originY, 1, caretHeight, CurrentCaretColour());
}

} // namespace hvn

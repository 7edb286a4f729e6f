/*
 * Paints a text input from back to front: the state row of its background sprite, then the
 * placeholder or the characters, then the scrollbar. Draw works out one text origin from the box,
 * the alignment and the scroll position. Glyphs, selection and caret all add the positions of
 * buffer entries to that origin, which is what keeps them aligned with each other. Selection and
 * caret also ask DrawnMasked for the width of a character, so they follow the '*' that is drawn
 * and not the hidden text. Drawing changes state too, since a focused input's blink phase advances
 * here.
 */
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
#include "renderer/canvas/ClipRect.h"

#include <algorithm>

namespace hvn {

void TextInputComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds)
{
    DrawServices* services = pass.services;
    if (alpha == 0 || graphic.spriteId == -1 || services == nullptr)
        return;
    SpriteAtlas* atlas = services->Atlas();
    // The background gates everything: until its sprite is ready the text, caret and scrollbar
    // stay undrawn as well, and the blink phase stands still.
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
        // BackgroundStateOffset is 0 or 0.5 of the whole sprite, so doubling it counts in halves.
        // With uvTop 0.25 and uvHeight 0.5, a disabled input samples from 0.5 to 0.75.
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
    }
    const int32_t textHeight = TextHeight();
    // A multi-line input without room for all its text scrolls and shows its bar.
    const bool barDrawn =
        IsMultiLine() && !((scrollbar.flags & Scrollbar::kFlagHiddenWhileFits) != 0 && textHeight <= boxHeight);
    // Scrolling moves the origin up and leaves the entries alone: with scroll at 30, a line whose
    // y is 30 lands on the top edge of the box.
    if (barDrawn)
        originY = boxY - scroll;
    CanvasTextTarget target(pass.canvas);
    TextPainter painter(&target);
    // Colours carry their opacity in the low byte, so the opacity alone is black: 255 gives
    // 0x000000FF.
    const uint32_t shadow = text.opacity;
    const uint32_t* shadowColour = text.shadow ? &shadow : nullptr;
    if (buffer.Count() == 0) {
        if (focused == 0) {
            painter.DrawInBox(placeholder.CStr(), placeholder.Length(), originX, originY, *font, boxWidth, boxHeight, 1,
                              1, lineHeight, nullptr, placeholderColour, shadowColour, false);
        } else {
            // A draw reaches either this call or the one in DrawText, so the phase advances once
            // per draw.
            AdvanceBlink(seconds);
            if (CaretShown())
                pass.canvas.FillRect(originX, originY, 1, caretHeight, CurrentCaretColour());
        }
    } else {
        DrawText(pass, painter, *font, originX, originY, boxX, boxY, boxWidth, boxHeight, seconds);
    }
    if (barDrawn) {
        // The content height is padded so that the travel ends with the last line at the top of
        // the box, matching ScrollBy. Ten lines of 12 in a box of 48 give 120 + 48 - 12 = 156, and
        // 156 - 48 leaves 108, the y of the tenth line.
        scrollbar.Draw(pass.canvas, *atlas, boxX + boxWidth - scrollbar.thickness, boxY, scrollbar.thickness, boxHeight,
                       scroll, textHeight + boxHeight - lineHeight, interactive != 0, alpha);
    }
}

bool TextInputComponent::DrawnMasked(size_t index) const
{
    const int32_t mode = buffer.MaskMode();
    if (mode == 2)
        return true;
    return mode == 1 && !(buffer.ShowLast() && index + 1 == buffer.Count());
}

void TextInputComponent::CaretPosition(size_t position, int32_t& x, int32_t& y) const
{
    x = 0;
    y = 0;
    if (position == 0 || position > buffer.Count())
        return;
    // Elsewhere the caret stands after the previous character, but here that one is out of view
    // and may end the line above. The entry's own position keeps the caret on the visible line.
    if (position == firstVisible && position < buffer.Count()) {
        x = buffer.Entry(position).x;
        y = buffer.Entry(position).y;
        return;
    }
    // A line break's entry already stands at the start of the line it opens.
    const TextEditEntry& entry = buffer.Entry(position - 1);
    x = entry.x + buffer.AdvanceOf(entry.code, DrawnMasked(position - 1));
    y = entry.y;
}

void TextInputComponent::DrawSelection(Canvas2D& canvas, int32_t originX, int32_t originY, int32_t boxX,
                                       int32_t boxWidth, int32_t rowHeight) const
{
    const size_t first = std::min(anchor, caret);
    // Entries are read up to end - 1, so the end is held to the count; an empty range skips the
    // loop.
    const size_t end = std::min(std::max(anchor, caret), buffer.Count());
    const uint32_t fill = Canvas2D::ModulateColour((colour << 8) | alpha, selectionColour);
    size_t lineStart = first;
    while (lineStart < end) {
        const int32_t lineY = buffer.Entry(lineStart).y;
        size_t next = lineStart + 1;
        // Entries sharing a y form one row. A selection of 3 to 9 whose entry 6 opens a new line
        // fills 3 to 5 up to the box's edge, then 6 to 8 up to the end of entry 8.
        while (next < end && buffer.Entry(next).y == lineY)
            ++next;
        const int32_t left = originX + buffer.Entry(lineStart).x;
        int32_t right = boxX + boxWidth;
        if (next == end) {
            const TextEditEntry& last = buffer.Entry(end - 1);
            right = originX + last.x + buffer.AdvanceOf(last.code, DrawnMasked(end - 1));
        }
        if (right > left)
            canvas.FillRect(left, originY + lineY, right - left, rowHeight, fill);
        lineStart = next;
    }
}

void TextInputComponent::DrawText(const DrawPass& pass, TextPainter& painter, Font& font, int32_t originX,
                                  int32_t originY, int32_t boxX, int32_t boxY, int32_t boxWidth, int32_t boxHeight,
                                  float seconds)
{
    // Saved so that the text box's clip does not carry over to whatever is drawn next; every path
    // must reach the Apply at the end.
    const ClipRect saved = pass.canvas.Clip();
    pass.canvas.MergeClipRect(boxX, boxY, boxWidth, boxHeight, false);
    // Puts the first visible character at the incoming origin: from 10, an entry at x 40 moves the
    // origin to -30, and -30 + 40 is 10 again.
    if (!IsMultiLine() && firstVisible < buffer.Count())
        originX -= buffer.Entry(firstVisible).x;
    const uint32_t textColour = Canvas2D::ModulateColour((colour << 8) | alpha, (text.colour << 8) | text.opacity);
    const uint32_t shadow = text.opacity;
    const uint32_t* shadowColour = text.shadow ? &shadow : nullptr;
    // The bottom of the box in the text's own coordinates, since the origin was raised by scroll.
    const int32_t stopY = boxHeight + scroll;
    auto drawFrom = [&](size_t from) {
        (void)buffer.Draw(painter, buffer.GetRange(from, buffer.Count()), originX, originY, font, textColour,
                          shadowColour, stopY);
    };
    if (focused == 0) {
        drawFrom(firstVisible);
    } else {
        AdvanceBlink(seconds);
        if (anchor != caret && (anchor >= firstVisible || caret >= firstVisible)) {
            const int32_t rowHeight = IsMultiLine() ? LineHeight() : std::min(boxHeight, LineHeight());
            DrawSelection(pass.canvas, originX, originY, boxX, boxWidth, rowHeight);
        }
        // The text is drawn in two parts around the caret, over the selection's fill. The second
        // part starts at the later of caret and firstVisible, so no character is drawn twice when
        // the caret is scrolled out of view.
        if (caret > firstVisible) {
            (void)buffer.Draw(painter, buffer.GetRange(firstVisible, caret), originX, originY, font, textColour,
                              shadowColour, -1);
        }
        if (CaretShown() && caret >= firstVisible) {
            int32_t caretX = 0;
            int32_t caretY = 0;
            CaretPosition(caret, caretX, caretY);
            // A caret after text that fills the box would fall just outside the clip, so it is
            // held to the last pixel column.
            const int32_t x = std::min(originX + caretX, boxX + boxWidth - 1);
            pass.canvas.FillRect(x, originY + caretY, 1, CaretHeight(boxHeight), CurrentCaretColour());
        }
        drawFrom(std::max(caret, firstVisible));
    }
    saved.Apply(pass.canvas);
}

} // namespace hvn

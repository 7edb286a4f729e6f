/*
 * Turns a list's state into canvas calls, either as a plain list of rows or as the closed box of a
 * drop-down. Draw looks up the row icons first, then branches on dropDownEntryCount: zero draws
 * the rows at once, anything else draws the box and records where the opened list belongs. Both
 * paths give up quietly while a sprite or font they need is not ready, so a later draw completes
 * the picture. Rows start at firstVisible and are shifted by scroll, two fields that the scrolling
 * code keeps in step.
 */
#include "ui/ListComponent.h"

#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/canvas/NineSliceSkin.h"
#include "text/Font.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteKey.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"

#include <algorithm>
#include <array>

namespace hvn {

namespace {

// The closed box's header and button hold four state rows stacked vertically.
constexpr int32_t kHeaderRows = 4;
// Row texts and the closed box's text keep this far from their box's sides.
constexpr int32_t kTextMargin = 3;
// Centring has no constant of its own: the icon placement below treats whatever is neither left
// nor right as centred.
constexpr uint8_t kAlignLeft = 0;
constexpr uint8_t kAlignRight = 2;

// Draws row `row` of `rows` equal rows of a block's sprite as a nine-slice over the box, the
// block's own colour laid over the tint. False when the sprite has no texture yet.
bool DrawBlock(Canvas2D& canvas, const GraphicProperties& block, int32_t rows, int32_t row, int32_t x, int32_t y,
               int32_t width, int32_t height, uint32_t tint)
{
    const SharedPtr<SpriteRef>& sprite = block.DrawnSprite();
    // The slot index is checked against the page before use because the texture coordinates are
    // read straight from that slot.
    if (!sprite || !sprite->IsPlaced() || sprite->slot < 0 || size_t(sprite->slot) >= sprite->page->slots.size())
        return false;
    GpuTexture* texture = sprite->page->texture.Get();
    if (texture == nullptr)
        return false;
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    NineSliceSkin nine;
    nine.rgb = block.colour;
    nine.alpha = block.alpha;
    nine.left = block.edgeLeft;
    nine.top = block.edgeTop;
    nine.right = block.edgeRight;
    nine.bottom = block.edgeBottom;
    nine.tiling = (block.flags & GraphicProperties::kFlagTiling) != 0;
    // The rows split the slot's height evenly: with a uvHeight of 0.5 and 4 rows each is 0.125
    // high, so row 2 starts 0.25 below uvTop.
    const float rowHeight = slot.uvHeight / float(rows);
    const std::array<float, 4> rect = { slot.uvLeft, slot.uvTop + rowHeight * float(row), slot.uvWidth, rowHeight };
    canvas.DrawNineSlice(nine, x, y, width, height, 0.0f, tint, rect, texture);
    return true;
}

} // namespace

// Brings each icon's atlas entry in line with its sprite id. An entry once found is kept without
// another lookup, and one that came back empty is looked up again on the next draw.
void ListComponent::ResolveIcons(SpriteAtlas& atlas)
{
    for (ListItemIcon& icon : icons) {
        if (icon.spriteId == -1) {
            // Removing an icon also resets its key, so the entry is given back whatever the key.
            icon.atlasEntry.Reset();
            icon.cachedAtlasKey = -1;
            continue;
        }
        // A key of -1 marks an icon whose sprite id has to be turned into a key afresh; the old
        // entry goes first, or the lookup below would be skipped and the old image kept.
        if (icon.cachedAtlasKey == -1) {
            icon.atlasEntry.Reset();
            // Icons are keyed apart from the same sprite drawn as a plain graphic.
            icon.cachedAtlasKey = int64_t(icon.spriteId) | SpriteKey::kComponentFlagBit;
        }
        if (!icon.atlasEntry)
            icon.atlasEntry = atlas.Find(icon.cachedAtlasKey);
    }
}

// The returned pointer is borrowed from the entry held in icons, so it must not outlive that
// entry. An index past the end of icons simply means the row has no icon.
const SpriteRef* ListComponent::LoadedIcon(size_t index) const
{
    if (index >= icons.Size())
        return nullptr;
    const SpriteRefPtr& entry = icons[index].atlasEntry;
    return entry && entry->IsPlaced() ? entry.Get() : nullptr;
}

void ListComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    // Icons come before any drawing because both paths below read them through LoadedIcon.
    if (pass.services != nullptr && pass.services->Atlas() != nullptr)
        ResolveIcons(*pass.services->Atlas());
    if (dropDownEntryCount == 0) {
        DrawRows(pass, x, y);
        return;
    }
    DrawClosedBox(pass, x, y);
    // Repeated on every draw since the opened list follows the box: UpdateDropDown and
    // DropDownContainsPoint test the pointer against the position stored here.
    PlaceDropDown(x, y);
}

void ListComponent::DrawClosedBox(const DrawPass& pass, int32_t x, int32_t y)
{
    DrawServices* services = pass.services;
    SpriteAtlas* atlas = services != nullptr ? services->Atlas() : nullptr;
    if (atlas == nullptr || headerGraphic.spriteId == -1 || headerGraphic.GetSprite(*atlas, this) != ArchiveStatus::Ready)
        return;
    // A button that is still loading holds back the whole box, so the header never appears without
    // it.
    const bool hasButton = buttonGraphic.spriteId > 0;
    if (hasButton && buttonGraphic.GetSprite(*atlas, this) != ArchiveStatus::Ready)
        return;
    // Colours are packed with red, green and blue in the upper 24 bits and the opacity in the
    // lowest byte: colour 0xff8000 with alpha 0x80 gives 0xff800080.
    const uint32_t tint = (colour << 8) | alpha;
    const int32_t row = HeaderStateRow();
    if (!DrawBlock(pass.canvas, headerGraphic, kHeaderRows, row, x, y, computedWidth, computedHeight, tint))
        return;
    // A button size of 0 means a square as high as the box. A set size is centred vertically: 20
    // in a box 30 high starts 5 below the top.
    const int32_t button = dropDownButtonSize != 0 ? dropDownButtonSize : computedHeight;
    if (hasButton) {
        const int32_t buttonY = dropDownButtonSize != 0 ? y + (computedHeight - button) / 2 : y;
        (void)DrawBlock(pass.canvas, buttonGraphic, kHeaderRows, row, x + computedWidth - dropDownButtonOffset - button,
                        buttonY, button, button, tint);
    }
    // The box stays without text when nothing is selected, or when the first selected index no
    // longer falls inside items.
    if (selected.IsEmpty() || selected[0] >= items.Size())
        return;
    // services cannot be null here, because a null one would have left atlas null and returned
    // above.
    Font* font = services->GetFont(textProperties.fontId);
    if (font == nullptr)
        return;
    int32_t boxX = x;
    int32_t boxY = y;
    // The text box ends where the button begins; the header's insets and then the margin on both
    // sides are taken off it.
    int32_t boxWidth = computedWidth - dropDownButtonOffset - button;
    int32_t boxHeight = computedHeight;
    headerGraphic.ShrinkByInsets(boxX, boxY, boxWidth, boxHeight);
    boxX += kTextMargin;
    boxY += kTextMargin;
    boxWidth -= 2 * kTextMargin;
    boxHeight -= 2 * kTextMargin;
    const String& text = items[selected[0]].text;
    if (const SpriteRef* icon = LoadedIcon(selected[0])) {
        // A square as high as the text box beside the text: before it when the text is left
        // aligned or centred, after it when right aligned.
        const int32_t side = boxHeight;
        // With a box at 10, width 100 and side 20, the width becomes 80. Left aligned, the icon
        // sits at 10 and the text box starts at 30; right aligned, the text box stays at 10 and
        // the icon sits at 90. Centred with a text 30 wide, the icon moves to 35 and ends at 55,
        // just where the text starts.
        boxWidth -= side;
        int32_t iconX = boxX + boxWidth;
        if (textProperties.horizontalAlignment != kAlignRight) {
            boxX += side;
            iconX = boxX - side;
            if (textProperties.horizontalAlignment != kAlignLeft)
                iconX += (boxWidth - Font::MeasureMarkupText(text.CStr(), text.Length(), font->Face())) / 2;
        }
        pass.canvas.DrawSprite(iconX, boxY, side, side, tint, *icon, false);
    }
    // Only the opacity byte is filled, which makes the shadow black and lets it fade with the
    // component.
    const uint32_t shadow = alpha;
    CanvasTextTarget target(pass.canvas);
    TextPainter painter(&target);
    painter.DrawInBox(text.CStr(), text.Length(), boxX, boxY, *font, boxWidth, boxHeight,
                      textProperties.horizontalAlignment, textProperties.verticalAlignment, 0, nullptr,
                      Canvas2D::ModulateColour(tint, (textProperties.colour << 8) | textProperties.opacity),
                      textProperties.shadow ? &shadow : nullptr, false);
}

// Draws the body and then the rows inside it, for a plain list or for an opened drop-down, whose
// body grows with openProgress.
void ListComponent::DrawRows(const DrawPass& pass, int32_t x, int32_t y)
{
    DrawServices* services = pass.services;
    SpriteAtlas* atlas = services != nullptr ? services->Atlas() : nullptr;
    if (atlas == nullptr || bodyGraphic.spriteId == -1 || bodyGraphic.GetSprite(*atlas, this) != ArchiveStatus::Ready)
        return;
    const int32_t shown = ShownCount();
    // With 5 drop-down rows allowed, 8 items shown, rows 20 high, progress 0.5 and edges of 2, the
    // body is 50 + 4 = 54 high. A plain list uses its own height.
    const int32_t bodyHeight =
        open != 0 ? int32_t(float(std::min<int32_t>(dropDownEntryCount, shown) * entryHeight) * openProgress) +
                        bodyGraphic.edgeTop + bodyGraphic.edgeBottom
                  : computedHeight;
    const uint32_t tint = (colour << 8) | alpha;
    if (!DrawBlock(pass.canvas, bodyGraphic, 1, 0, x, y, computedWidth, bodyHeight, tint))
        return;
    Font* font = services->GetFont(textProperties.fontId);
    // A row height of 0 has to stop here: the remainder below would divide by zero and rowY would
    // never reach the bottom.
    if (font == nullptr || entryHeight == 0)
        return;
    const int32_t innerX = x + bodyGraphic.edgeLeft;
    const int32_t innerY = y + bodyGraphic.edgeTop;
    const int32_t innerWidth = computedWidth - bodyGraphic.edgeLeft - bodyGraphic.edgeRight;
    const int32_t innerHeight = bodyHeight - bodyGraphic.edgeTop - bodyGraphic.edgeBottom;
    // The clip is narrowed so that partly scrolled rows do not spill over the edges. Any return
    // added between here and the end must put the saved clip back.
    const ClipRect saved = pass.canvas.Clip();
    pass.canvas.MergeClipRect(innerX, innerY, innerWidth, innerHeight, false);

    const bool barInUse = ScrollbarInUse();
    // The first row starts above the box by the part already scrolled past: scroll 50 with rows 20
    // high begins 10 pixels higher.
    int32_t rowY = barInUse ? innerY - scroll % entryHeight : innerY;
    const int32_t rowWidth = barInUse ? innerWidth - scrollbar.thickness : innerWidth;
    const int32_t innerBottom = innerY + innerHeight;
    const uint32_t shadow = alpha;
    CanvasTextTarget target(pass.canvas);
    TextPainter painter(&target);
    // firstVisible is an index into items, hidden ones included, so hidden items are stepped over
    // without moving rowY.
    for (size_t i = firstVisible; i < items.Size() && rowY < innerBottom; ++i) {
        if ((items[i].flags & kItemHidden) != 0)
            continue;
        const RowColours colours = ChooseRowColours(uint16_t(i), i == hoveredRow);
        if (colours.filled)
            pass.canvas.FillRect(innerX, rowY, rowWidth, entryHeight, Canvas2D::ModulateColour(colours.fill, tint));
        const String& text = items[i].text;
        int32_t textX = innerX + kTextMargin;
        int32_t textWidth = rowWidth - 2 * kTextMargin;
        if (const SpriteRef* icon = LoadedIcon(i)) {
            // A square of the row height that the text gives room to.
            const int32_t side = entryHeight;
            // With innerX 0, a row 200 wide and icons 20 wide, the text width drops from 194 to
            // 171. Left aligned text then starts at 26; centred text 71 wide starts at 53 and its
            // icon at 33.
            textWidth -= side + kTextMargin;
            int32_t iconX = textX;
            if (textProperties.horizontalAlignment == kAlignLeft)
                textX += side + kTextMargin;
            else if (textProperties.horizontalAlignment == kAlignRight)
                // At a fixed place near the row's right end, whatever the text's width.
                iconX = textX + rowWidth - 2 * side - 12;
            else
                iconX = textX + (textWidth - Font::MeasureMarkupText(text.CStr(), text.Length(), font->Face())) / 2 -
                        side;
            pass.canvas.DrawSprite(iconX, rowY, side, side, tint, *icon, false);
        }
        painter.DrawInBox(text.CStr(), text.Length(), textX, rowY, *font, textWidth, entryHeight,
                          textProperties.horizontalAlignment, textProperties.verticalAlignment, 0,
                          nullptr, Canvas2D::ModulateColour(tint, colours.text),
                          textProperties.shadow ? &shadow : nullptr, false);
        rowY += entryHeight;
    }
    if (barInUse) {
        // In a drop-down the bar fades in as the list opens: alpha 200 at progress 0.5 gives 100.
        const auto barAlpha = dropDownEntryCount != 0 ? uint8_t(float(alpha) * openProgress) : alpha;
        scrollbar.Draw(pass.canvas, *atlas, innerX + innerWidth - scrollbar.thickness, innerY, scrollbar.thickness,
                       innerHeight, scroll, ContentHeight(), interactive != 0, barAlpha);
    }
    saved.Apply(pass.canvas);
}

// A list that is scrolled keeps its bar even if its content now fits, because DrawRows applies the
// row offset only while the bar is in use.
bool ListComponent::ScrollbarInUse() const
{
    return !((scrollbar.flags & Scrollbar::kFlagHiddenWhileFits) != 0 && scroll == 0 &&
             ContentHeight() <= VisibleHeight());
}

} // namespace hvn

/*
 * Draws the option menu in two looks: plain filled rectangles, or a skin made of script colours
 * and sprite pieces. Both place a title strip of Header(37) at the top of the box and rows of
 * RowHeight() below it, and both hand options to the shared DrawRow. Flat lists run upwards, with
 * entry 0 in the bottom row, while groups and their options run downwards. Sprites without an
 * atlas placement are left out and looked up again on the next draw. Text is built in the shared
 * m_text, so its content lasts only until the next row.
 */
#include "ui/MenuRenderer.h"

#include "gl/GpuTexture.h"
#include "renderer/canvas/Canvas2D.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "ui/DrawServices.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"

#include <algorithm>
#include <utility>

namespace hvn {
namespace {

// Colours here are packed as red, green, blue, alpha from the top byte down, so a low byte of FF
// means opaque.
constexpr uint32_t kPlainBox = 0x5D5447FF;
constexpr uint32_t kBlack = 0x000000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kYellow = 0xFFFF00FF;
constexpr char kIconSeparator = '\x08';

int32_t Measure(const String& text, const Font& font)
{
    return Font::MeasureMarkupText(text.CStr(), text.Length(), font.Face());
}

// The atlas placement of a frame; null while the frame has none.
const SpriteAtlasSlot* SlotOf(const SpriteFrame& frame)
{
    const SpriteRef* entry = frame.entry.Get();
    // The order matters: the page is read only after the entry and its placement have been
    // checked, and the slot is range checked because it indexes the page's vector.
    if (entry == nullptr || !entry->IsPlaced() || entry->slot < 0 || size_t(entry->slot) >= entry->page->slots.size()
        || !entry->page->texture)
        return nullptr;
    // This points into the page's own vector, so use it during the current draw and do not store
    // it.
    return &entry->page->slots[size_t(entry->slot)];
}

enum class Mirror : uint8_t { No, Yes };

// The whole frame over the rectangle, optionally mirrored left to right.
void DrawWhole(Canvas2D& canvas, const SpriteFrame& frame, int32_t x, int32_t y, int32_t w, int32_t h, Mirror mirror)
{
    const SpriteAtlasSlot* slot = SlotOf(frame);
    if (slot == nullptr || w <= 0 || h <= 0)
        return;
    float s1 = slot->uvLeft;
    float s2 = slot->uvLeft + slot->uvWidth;
    // Swapping the horizontal texture coordinates flips the image while the rectangle stays put:
    // 0.25 to 0.375 becomes 0.375 to 0.25.
    if (mirror == Mirror::Yes)
        std::swap(s1, s2);
    canvas.DrawTexturedRect(x, y, x + w, y + h, kWhite, s1, slot->uvTop, s2, slot->uvTop + slot->uvHeight,
                            frame.entry->page->texture.Get(), false);
}

enum class Stretch : uint8_t { MiddleColumn, MiddleRow };

// The frame's middle column (or row) stretched over the rectangle. A rectangle without area
// (sprites wider than half the box) draws nothing.
void DrawStretched(Canvas2D& canvas, const SpriteFrame& frame, int32_t x, int32_t y, int32_t w, int32_t h,
                   Stretch stretch, Mirror mirror)
{
    const SpriteAtlasSlot* slot = SlotOf(frame);
    if (slot == nullptr || w <= 0 || h <= 0)
        return;
    const TextureDesc& desc = frame.entry->page->texture->Desc();
    float s1 = slot->uvLeft;
    float s2 = slot->uvLeft + slot->uvWidth;
    float t1 = slot->uvTop;
    float t2 = slot->uvTop + slot->uvHeight;
    // Giving both horizontal coordinates the same value repeats one texel column across the width.
    // A frame 9 wide on a page 256 wide samples at uvLeft + 4.5 / 256. Mirroring has no effect in
    // this branch, since both ends are equal.
    if (stretch == Stretch::MiddleColumn) {
        // The centre of the middle texel, so neither neighbour bleeds in.
        s1 = s2 = slot->uvLeft + (float(frame.width / 2) + 0.5f) / float(std::max<uint32_t>(desc.width, 1));
    } else {
        // The same for one texel row, while the horizontal coordinates still span the frame, which
        // is why mirroring matters only here.
        t1 = t2 = slot->uvTop + (float(frame.height / 2) + 0.5f) / float(std::max<uint32_t>(desc.height, 1));
        if (mirror == Mirror::Yes)
            std::swap(s1, s2);
    }
    canvas.DrawTexturedRect(x, y, x + w, y + h, kWhite, s1, t1, s2, t2, frame.entry->page->texture.Get(), false);
}

// A script colour: rgb in the top three bytes, 255 - transparency as alpha. Worked in unsigned
// arithmetic: a script may pass any integer.
uint32_t ScriptColour(int32_t rgb, int32_t transparency)
{
    // Colour 0x102030 with transparency 55 gives alpha 200, so 0x102030C8. The mask makes
    // transparency wrap instead of clamp: 256 gives alpha 255, the same as 0.
    return (uint32_t(rgb) << 8) | ((255u - uint32_t(transparency)) & 0xFF);
}

} // namespace

// Null means the menu has no font to draw with now; callers then still draw the box but leave out
// its text.
Font* MenuRenderer::DrawFont(MenuDrawContext& context)
{
    if (!GetFont())
        return nullptr;
    return context.services.GetFont(FontId());
}

bool MenuRenderer::PointerInRow(const MenuDrawContext& context, const MenuBox& box, int32_t rowTop) const
{
    // The left and top edges are inside, the right and bottom ones outside, so adjacent rows never
    // both claim the pointer: a row 16 high at 100 ends just before 116, where the next begins.
    return context.mouseX >= float(box.x) && context.mouseX < float(box.x + box.width) && context.mouseY >= float(rowTop)
        && context.mouseY < float(rowTop + RowHeight());
}

// Draws the text, then the icons, then the marker, from left to right. Callers must have checked
// the font, and must not keep text of their own in m_text across this call.
void MenuRenderer::DrawRow(MenuDrawContext& context, Font& font, TextPainter& painter, const MenuBox& box,
                           int32_t rowTop, const MenuEntry& entry, uint32_t colour, uint32_t hoverColour)
{
    // An option whose flagA is 0 keeps its normal colour under the pointer.
    if (entry.flagA != 0 && PointerInRow(context, box, rowTop))
        colour = hoverColour;
    context.menu.EntryText(entry, m_text);
    painter.DrawAligned(m_text.CStr(), m_text.Length(), box.x + 3, rowTop + 1, font, 0, 0, colour, nullptr, false);
    int32_t d = box.x;
    int32_t textWidth = 0;
    if (!entry.icons.IsEmpty()) {
        // The text is already painted, so the separator is added only to widen the measurement
        // that positions the icons.
        m_text.PushBack(kIconSeparator);
        textWidth = Measure(m_text, font);
        const char separator[] = { kIconSeparator, 0 };
        const int32_t separatorWidth = Font::MeasureMarkupText(separator, 1, font.Face());
        for (int32_t id : entry.icons) {
            const SpriteFrame icon = context.menu.Host().IconSprite(id);
            // An icon that cannot be drawn yet takes no room, so later ones close up and move
            // right once it is placed.
            if (SlotOf(icon) == nullptr)
                continue;
            DrawWhole(context.canvas, icon, d + textWidth + 5, rowTop, icon.width, icon.height, Mirror::No);
            // With box.x 10, a measured width of 64 and a separator of 4, the first icon starts at
            // 79. If it is 12 wide, d becomes 29 and the second starts at 98, leaving a gap of 7.
            d += icon.width + separatorWidth + 3;
        }
    } else if (entry.markerFlag != 0) {
        // Without icons the width is measured only when a marker needs it, and without the
        // separator.
        textWidth = Measure(m_text, font);
    }
    if (entry.markerFlag != 0) {
        const SpriteFrame marker = context.menu.Host().MarkerSprite();
        // Since d has moved past the icons drawn above, the marker lands to their right.
        if (SlotOf(marker) != nullptr)
            DrawWhole(context.canvas, marker, d + textWidth + 5, rowTop - LineHeight(), marker.width, marker.height,
                      Mirror::No);
    }
}

void PlainMenuRenderer::DrawFlat(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries,
                                 size_t count, bool titleOnly)
{
    Canvas2D& canvas = context.canvas;
    Font* font = DrawFont(context);
    const int32_t title = Header(37);
    // The layers go from back to front. In a box 100 high at y 0 with a title of 37, the black bar
    // covers 1 to 38 and the outline starts at 39 with height 60, leaving one pixel of the box
    // colour at the bottom.
    canvas.FillRectWithBlend(box.x, box.y, box.width, box.height, kPlainBox, true);
    canvas.FillRectWithBlend(box.x + 1, box.y + 1, box.width - 2, title, kBlack, true);
    canvas.DrawRectOutline(box.x + 1, box.y + title + 2, box.width - 2, box.height - title - 3, 1, kBlack, true);
    if (font == nullptr)
        return;
    CanvasTextTarget target(canvas);
    TextPainter painter(&target);
    const String& titleText = context.menu.TitleText();
    if (!titleText.IsEmpty())
        painter.DrawAligned(titleText.CStr(), titleText.Length(), box.x + 3, box.y, *font, 0, 0, kPlainBox, nullptr,
                            false);
    if (titleOnly)
        return;
    const auto n = int32_t(count);
    // Entry 0 goes in the lowest row: with three entries it is drawn two row heights below the
    // first row's top.
    for (int32_t i = 0; i < n; ++i)
        DrawRow(context, *font, painter, box, box.y + title + (n - 1 - i) * RowHeight(), *entries[i], kWhite, kYellow);
}

void PlainMenuRenderer::DrawGrouped(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries,
                                    size_t count, bool titleOnly, const MenuBox&, const MenuGroupPtr&,
                                    const std::vector<MenuGroupPtr>&)
{
    // The plain look has no submenus, so the group arguments are ignored and the entries are drawn
    // as one list.
    DrawFlat(context, box, entries, count, titleOnly);
}

// One skin sprite, kept between draws. A frame without an entry is how Resolve recognises a piece
// that still has to be loaded.
struct SkinnedMenuStyle::Piece {
    SpriteFrame frame;
};

SkinnedMenuStyle::SkinnedMenuStyle(FaceSource source, DefaultFont defaultFont, SpriteCache* sprites)
    : MenuRenderer(std::move(source), std::move(defaultFont))
    , m_sprites(sprites)
    , m_pieces(kSlotCount)
{
}

// Resolve indexes the sprite ids by Slot, so their order in the initializer must match Slot's
// numbering. Both text colours are forced opaque; only the background and highlight take a
// transparency.
SkinnedMenuStyle::SkinnedMenuStyle(FaceSource source, DefaultFont defaultFont, SpriteCache* sprites,
                                   const Values& values)
    : MenuRenderer(std::move(source), std::move(defaultFont), values[FontIdValue])
    , m_sprites(sprites)
    , m_background(ScriptColour(values[BackgroundRgb], values[BackgroundTransparency]))
    , m_highlight(ScriptColour(values[HighlightRgb], values[HighlightTransparency]))
    , m_textColour((uint32_t(values[TextColour]) << 8) | 0xFF)
    , m_hoverTextColour((uint32_t(values[HoverTextColour]) << 8) | 0xFF)
    , m_spriteIds { values[TitleEdgeSprite], values[TitleSprite], values[BottomEdgeSprite], values[SideEdgeSprite],
                    values[BottomCornerSprite] }
    , m_pieces(kSlotCount)
{
}

// Defaulted after Piece is defined, because destroying m_pieces needs the complete type.
SkinnedMenuStyle::~SkinnedMenuStyle() = default;

// Gives an empty frame when there is no cache, the id is -1, or the load yields no sprite or
// frames. Resolve treats that as not loaded and asks again on a later draw.
SpriteFrame SkinnedMenuStyle::LoadSpriteFrame(int32_t spriteId)
{
    if (m_sprites == nullptr || spriteId == -1)
        return {};
    const SharedPtr<SharedSprite> sprite = m_sprites->Load(spriteId, false);
    if (!sprite || sprite->frames.empty())
        return {};
    return sprite->frames.front();
}

const SkinnedMenuStyle::Piece* SkinnedMenuStyle::Resolve(Slot slot)
{
    Piece& piece = m_pieces[slot];
    if (!piece.frame.entry && m_spriteIds[slot] != -1)
        piece.frame = LoadSpriteFrame(m_spriteIds[slot]);
    // A loaded frame can still lack its atlas placement, so null may be temporary. Callers need a
    // fallback for it, and may rely on a positive width and height otherwise.
    return SlotOf(piece.frame) != nullptr && piece.frame.width > 0 && piece.frame.height > 0 ? &piece : nullptr;
}

void SkinnedMenuStyle::Fill(Canvas2D& canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    // A colour that is not fully opaque is blended.
    canvas.FillRectWithBlend(x, y, w, h, colour, (colour & 0xFF) == 0xFF);
}

// Paints the title strip, the title and the body. The strip needs both title sprites; if either is
// missing, a flat fill replaces the pair.
void SkinnedMenuStyle::DrawBackground(MenuDrawContext& context, Font* font, TextPainter& painter, const MenuBox& box,
                                      const String& title)
{
    Canvas2D& canvas = context.canvas;
    const int32_t titleHeight = Header(37);
    const Piece* corner = Resolve(Title);
    const Piece* edge = Resolve(TitleEdge);
    if (corner != nullptr && edge != nullptr) {
        const int32_t tw = corner->frame.width;
        const int32_t edgeHeight = FontId() == -1 ? 38 : LineHeight() + 7;
        // The edge fills the space between the two corners: for a box 200 wide and corners of 20
        // it starts at 20 and is 160 wide. Its height comes from the font settings, not from the
        // sprite.
        DrawStretched(canvas, edge->frame, box.x + tw, box.y, box.width - 2 * tw, edgeHeight, Stretch::MiddleColumn,
                      Mirror::No);
        DrawWhole(canvas, corner->frame, box.x, box.y, tw, titleHeight, Mirror::No);
        DrawWhole(canvas, corner->frame, box.x + box.width - tw, box.y, tw, titleHeight, Mirror::Yes);
    } else {
        Fill(canvas, box.x, box.y, box.width, titleHeight, m_background);
    }
    if (font != nullptr && !title.IsEmpty())
        painter.DrawAligned(title.CStr(), title.Length(), box.x + 3, box.y + 2, *font, 0, 0, m_textColour, nullptr,
                            false);
    // The body is filled after the strip, so any part of the edge reaching below titleHeight lies
    // under this colour.
    Fill(canvas, box.x, box.y + titleHeight, box.width, box.height - titleHeight, m_background);
}

void SkinnedMenuStyle::DrawFrame(MenuDrawContext& context, const MenuBox& box)
{
    const Piece* bottom = Resolve(BottomEdge);
    const Piece* side = Resolve(SideEdge);
    const Piece* corner = Resolve(BottomCorner);
    // The frame is all or nothing: one missing piece leaves the box without sides or bottom, not
    // partly framed.
    if (bottom == nullptr || side == nullptr || corner == nullptr)
        return;
    Canvas2D& canvas = context.canvas;
    const int32_t titleHeight = Header(37);
    const int32_t cw = corner->frame.width;
    const int32_t ch = corner->frame.height;
    const int32_t bottomHeight = bottom->frame.height;
    const int32_t sw = side->frame.width;
    // The bottom edge hangs below the box, starting at box.y + box.height, so the frame occupies
    // more height than the box itself.
    DrawStretched(canvas, bottom->frame, box.x + cw, box.y + box.height, box.width - 2 * cw, bottomHeight,
                  Stretch::MiddleColumn, Mirror::No);
    DrawStretched(canvas, side->frame, box.x, box.y + titleHeight, sw, box.height - titleHeight, Stretch::MiddleRow,
                  Mirror::No);
    DrawStretched(canvas, side->frame, box.x + box.width - sw, box.y + titleHeight, sw, box.height - titleHeight,
                  Stretch::MiddleRow, Mirror::Yes);
    // Aligns the corners' lower ends with that of the bottom edge. If the box ends at 300, the
    // edge is 6 high and the corner 20, the corner starts at 286 and both end at 306.
    const int32_t cornerY = box.y + box.height + bottomHeight - ch;
    DrawWhole(canvas, corner->frame, box.x, cornerY, cw, ch, Mirror::No);
    DrawWhole(canvas, corner->frame, box.x + box.width - cw, cornerY, cw, ch, Mirror::Yes);
}

void SkinnedMenuStyle::DrawFlat(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries,
                                size_t count, bool titleOnly)
{
    // The empty group list selects the flat branch, which returns before the empty group box could
    // be used.
    DrawGrouped(context, box, entries, count, titleOnly, MenuBox {}, MenuGroupPtr(), {});
}

void SkinnedMenuStyle::DrawGrouped(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries,
                                   size_t count, bool titleOnly, const MenuBox& groupBox, const MenuGroupPtr& openGroup,
                                   const std::vector<MenuGroupPtr>& groups)
{
    Font* font = DrawFont(context);
    CanvasTextTarget target(context.canvas);
    TextPainter painter(&target);
    const int32_t titleHeight = Header(37);
    const int32_t rowHeight = RowHeight();
    // The drawing order is background, highlight, frame, then text, so that the highlight covers
    // neither the frame nor the words.
    DrawBackground(context, font, painter, box, context.menu.TitleText());
    const bool insideX = context.mouseX >= float(box.x) && context.mouseX <= float(box.x + box.width);

    if (groups.empty()) {
        const auto n = int32_t(count);
        if (insideX) {
            // RowAtPoint counts rows from the bottom, as the flat list does, so its result indexes
            // entries directly; -1 means no row. With four entries, 0 highlights the row at offset
            // 3.
            const int32_t i = context.menu.RowAtPoint(n, box.y, context.mouseY);
            if (i != -1 && entries[i]->flagA != 0)
                Fill(context.canvas, box.x, box.y + titleHeight + rowHeight * (n - i - 1), box.width, rowHeight,
                     m_highlight);
        }
        DrawFrame(context, box);
        // A box showing only its title still gets its background, highlight and frame.
        if (titleOnly || font == nullptr)
            return;
        for (int32_t i = 0; i < n; ++i)
            DrawRow(context, *font, painter, box, box.y + titleHeight + (n - i - 1) * rowHeight, *entries[i],
                    m_textColour, m_hoverTextColour);
        return;
    }

    const auto groupCount = int32_t(groups.size());
    if (insideX) {
        const int32_t r = context.menu.RowAtPoint(groupCount, box.y, context.mouseY);
        if (r != -1) {
            // Groups are listed from the top, so the count from the bottom is turned round: with
            // five groups, 0 becomes row 4.
            const int32_t row = groupCount - 1 - r;
            Fill(context.canvas, box.x, box.y + titleHeight + row * rowHeight, box.width, rowHeight, m_highlight);
        }
    }
    if (openGroup) {
        // The submenu reuses the same background code with the group's target text as its title.
        // Its frame and rows wait until the main box is finished.
        DrawBackground(context, font, painter, groupBox, openGroup->targetText);
        const bool insideGroupX =
            context.mouseX >= float(groupBox.x) && context.mouseX <= float(groupBox.x + groupBox.width);
        const auto size = int32_t(openGroup->options.Size());
        if (insideGroupX) {
            const int32_t r = context.menu.RowAtPoint(size, groupBox.y, context.mouseY);
            if (r != -1) {
                // Here the turned row is also the option's index, because a group's options run
                // downwards: with three options, 2 becomes row 0, the front one.
                const int32_t row = size - 1 - r;
                if (openGroup->options[size_t(row)]->flagA != 0)
                    Fill(context.canvas, groupBox.x, groupBox.y + titleHeight + row * rowHeight, groupBox.width,
                         rowHeight, m_highlight);
            }
        }
    }
    DrawFrame(context, box);
    if (!titleOnly && font != nullptr) {
        for (int32_t i = 0; i < groupCount; ++i) {
            const MenuGroup& group = *groups[size_t(i)];
            const int32_t rowTop = box.y + titleHeight + i * rowHeight;
            // A group with a single option is shown as that option, with its own text, icons and
            // flagA, so no submenu is needed to reach it.
            if (group.options.Size() == 1) {
                DrawRow(context, *font, painter, box, rowTop, *group.options.Front(), m_textColour, m_hoverTextColour);
                continue;
            }
            m_text.Clear();
            m_text.Append(group.targetText);
            // The colour tag keeps the arrow white whichever colour the heading is drawn in.
            m_text.AppendCString("<col=ffffff>  >");
            // A heading has no flagA to consult, so the pointer's position alone decides its
            // colour.
            const bool hovered = insideX && context.mouseY >= float(rowTop - marginA)
                && context.mouseY <= float(rowTop + marginB);
            painter.DrawAligned(m_text.CStr(), m_text.Length(), box.x + 3, rowTop, *font, 0, 0,
                                hovered ? m_hoverTextColour : m_textColour, nullptr, false);
        }
    }
    // Drawn after the main box's rows, so the submenu's frame and text end up on top where the two
    // boxes overlap.
    if (openGroup) {
        DrawFrame(context, groupBox);
        if (titleOnly || font == nullptr)
            return;
        for (size_t j = 0; j < openGroup->options.Size(); ++j)
            DrawRow(context, *font, painter, groupBox, groupBox.y + titleHeight + int32_t(j) * rowHeight,
                    *openGroup->options[j], m_textColour, m_hoverTextColour);
    }
}

} // namespace hvn

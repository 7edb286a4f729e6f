/*
 * Draws what floats over a character: overhead text, status bars and hit marks. Calls belong
 * between BeginFrame, which supplies painter and view, and EndFrame, which drops both the painter
 * and the text boxes placed so far. Text and bars share one pen (x, penY): whichever needs it
 * first projects the head, and each bar then moves it upwards. Hit marks project their own anchor
 * at half the character's height and leave that pen alone. DrawBars also retires old bar updates,
 * so it changes the character's status as well as drawing it.
 */
#include "ui/EntityOverlay.h"

#include "scene/OverheadStatus.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace hvn {

namespace {

// An opaque sprite colour, or white at opacity a (0..254).
uint32_t SpriteColour(int32_t alpha)
{
    return alpha >= 255 ? 0xffffffffu : 0xffffff00u + uint32_t(std::max(alpha, 0));
}

int32_t ClampAlpha(int64_t a)
{
    // The clamp runs in 64 bits, before narrowing, so a large intermediate value cannot wrap into
    // the visible range.
    return int32_t(std::clamp<int64_t>(a, 0, 255));
}

// A slot keeps its updates latest first: the newest is the head, the oldest the last node.
const BarUpdate* Newest(const BarUpdateList& list)
{
    return list.First();
}

const BarUpdate* Oldest(const BarUpdateList& list)
{
    // Walks the whole list, as the oldest update is the last node; an empty list gives null.
    const BarUpdate* last = list.First();
    for (const BarUpdate* node = last; node != nullptr; node = list.Next(node))
        last = node;
    return last;
}

} // namespace

void EntityOverlay::BeginFrame(OverlayPainter& painter, const ViewRect& view)
{
    // Only the pointer is kept, so the painter must outlive the frame; the view is copied.
    m_painter = &painter;
    m_view = view;
}

void EntityOverlay::EndFrame()
{
    // Boxes left over would push the next frame's texts away from places that are free again.
    m_placed.clear();
    m_painter = nullptr;
}

bool EntityOverlay::ProjectHead(const OverlayCharacter& character)
{
    Vector3f head = character.position;
    head.y += float(character.headHeight);
    float nx = 0.0f;
    float ny = 0.0f;
    // On failure x, penY and projected keep their values, so the next drawing call tries the
    // projection again.
    if (!ProjectNormalised(character.camera, head, nx, ny))
        return false;
    // Maps -1..1 to view pixels: nx = 0 in a view at x 10 and 800 wide gives 1.0 * 800 * 0.5 + 10
    // = 410.
    x = int32_t((nx + 1.0f) * float(m_view.width) * 0.5f + float(m_view.x));
    penY = int32_t((ny + 1.0f) * float(m_view.height) * 0.5f + float(m_view.y));
    projected = true;
    return true;
}

bool EntityOverlay::DrawOverheadText(const OverlayCharacter& character, uint32_t now)
{
    if (m_painter == nullptr || character.textSuppressed || character.overheadText.IsEmpty())
        return true;
    if (!projected) {
        // The first user of the pen projects the head; later ones go on from where it stands and
        // stop once it has passed the top of the screen.
        if (!ProjectHead(character))
            return true;
    } else if (penY < 1) {
        return true;
    }
    if (textHeight != 0)
        penY -= textHeight + 2;

    const int32_t fontId = m_host.OverheadFontId();
    OverlayFont font;
    if (fontId == -1 || !m_host.GetFont(fontId, font))
        return true;
    const String text = m_host.SubstituteSprites(character.overheadText);
    const int32_t width = m_host.MeasureMarkupText(font, text);
    // penY + 4 is where the font's bottom should land, so top0 is that less font.bottom.
    const int32_t top0 = penY + 4 - font.bottom;
    const int32_t left = x - width;
    int32_t top = top0;

    // A box pushed down may now meet one it passed before: scan again until a pass moves nothing.
    bool moved = true;
    // Ends because a box once passed lies wholly above top and cannot be met again. With top 100
    // and font.top 12, a box at y 95 of height 12 overlaps, and top becomes 95 + 12 + 2 = 109.
    while (moved) {
        moved = false;
        for (const PlacedBox& box : m_placed) {
            // Empty boxes and empty texts cover no pixels, so they neither push nor get pushed.
            if (box.width < 1 || box.height < 1 || width < 1 || font.top == 0)
                continue;
            if (box.x + box.width <= left || box.y + box.height <= top || box.x >= x || box.y >= top + font.top)
                continue;
            top = box.y + box.height + 2;
            moved = true;
        }
    }
    // A text pushed past the lower edge of the view is dropped before it is recorded, so it takes
    // no room from later texts.
    if (int64_t(top) + font.bottom > int64_t(m_view.y) + m_view.height)
        return true;
    m_placed.push_back({ left, top, width, font.top });
    m_host.DrawOverheadText(character, text, x, top, width, font, now);
    return true;
}

bool EntityOverlay::DrawBars(OverlayCharacter& character, uint32_t now)
{
    if (character.status == nullptr || character.hidden || m_painter == nullptr)
        return true;
    std::vector<BarUpdateList>& bars = character.status->MutableBars();

    // At most one update of each slot goes per frame, so a run of updates plays out one by one.
    for (size_t i = bars.size(); i-- > 0;) {
        BarUpdateList& slot = bars[i];
        if (slot.IsEmpty())
            continue;
        // While the newest update still lies in the future, nothing in the slot is retired.
        const BarUpdate* newest = Newest(slot);
        if (newest->time > now)
            continue;
        const BarUpdate* oldest = Oldest(slot);
        const OverheadBarType* bar = oldest->definition.Get();
        const int64_t stay = bar != nullptr ? bar->stay : 0;
        // A lone update stays through its span and its stay: time 100, span 30 and stay 70 give
        // end 200, and it goes at tick 201. An update with a newer one behind it goes without
        // waiting for its end.
        const int64_t end = int64_t(oldest->time) + std::max(oldest->span, 0) + stay;
        if (slot.Size() > 1 || end < int64_t(now))
            slot.PopBack();
        // RemoveBar comes last for the slot, as the reference may no longer be valid after it;
        // counting down keeps the lower indices usable.
        if (slot.IsEmpty())
            character.status->RemoveBar(int32_t(i));
    }

    // The first slot decides for the whole character: if its newest update has not started, no bar
    // is drawn.
    if (bars.empty() || bars.front().IsEmpty() || Newest(bars.front())->time > now)
        return true;
    if (!projected) {
        if (!ProjectHead(character))
            return true;
    } else if (penY < 1) {
        return true;
    }

    for (const BarUpdateList& slot : bars) {
        const BarUpdate* update = Newest(slot);
        if (update == nullptr)
            break;
        const OverheadBarType* bar = update->definition.Get();
        if (bar == nullptr)
            continue;
        // Sprite ids come in pairs of fill and background, so size class 1 uses entries 2 and 3.
        const auto sizeClass = size_t(std::clamp(character.barSizeClass, 0, 2));
        OverlaySprite fill = m_host.Sprite(bar->spriteIds[sizeClass * 2]);
        OverlaySprite background = m_host.Sprite(bar->spriteIds[sizeClass * 2 + 1]);
        // The bar is skipped without moving the pen, so the next one takes its place until the
        // sprites are loaded.
        if (!fill.loaded || !background.loaded) {
            m_host.RequestSprites(bar->spriteIds);
            continue;
        }

        const int64_t fullWidth = fill.width;
        const int64_t target = fullWidth * update->secondValue / 255;
        const int64_t transition = std::max(update->span, 0);
        // A later slot's newest update may not have started yet: it shows where it starts from,
        // and a transition of 0 ticks is never divided by.
        int64_t elapsed = std::max<int64_t>(0, int64_t(now) - int64_t(update->time));
        int64_t width = target;
        int32_t alpha = 255;
        // With a 100 pixel fill, firstValue 255, secondValue 51, span 20 and step 5, elapsed 7 is
        // rounded down to 5 and the width is 100 + (20 - 100) * 5 / 20 = 80.
        if (elapsed < transition) {
            if (bar->step != 0)
                elapsed -= elapsed % int64_t(bar->step);
            const int64_t previous = fullWidth * update->firstValue / 255;
            width = previous + (target - previous) * elapsed / transition;
        } else if (bar->fadeStart != -1) {
            // A stay equal to its fade start leaves nothing to fade over: the bar stays opaque.
            const int64_t span = int64_t(bar->stay) - bar->fadeStart;
            // With transition 10, stay 40 and fadeStart 20, the fade begins at elapsed 30 (256,
            // clamped to 255), is at 128 by 40 and reaches 0 at 50.
            if (span != 0)
                alpha = ClampAlpha((transition + bar->stay - elapsed) * 256 / span);
        }
        // A value above zero keeps a visible sliver even when the division rounds it down to
        // nothing.
        if (width < 2 && update->secondValue != 0)
            width = 2;

        const uint32_t colour = SpriteColour(alpha);
        // Bars stack upwards: the pen rises by the background's height before drawing and by a gap
        // of 2 after it. The fill goes second, to lie over the background.
        penY -= background.height;
        const int32_t left = x - background.width / 2;
        m_painter->DrawSprite(left, penY, background.width, background.height, colour, background);
        m_painter->DrawSprite(left, penY, int32_t(width), fill.height, colour, fill);
        penY -= 2;
    }
    return true;
}

// Replaces each "%1" with value * multiplier / divisor, truncated towards zero, and copies other
// characters as they are. Value 57, multiplier 1 and divisor 10 turn "-%1" into "-5". A quotient
// that does not exist gives an empty text.
String EntityOverlay::ValueText(const String& textTemplate, int32_t value, int32_t multiplier, int32_t divisor)
{
    // The product wraps as 32-bit arithmetic does; the quotient must exist.
    const auto product = int32_t(uint32_t(value) * uint32_t(multiplier));
    if (divisor == 0 || (product == INT_MIN && divisor == -1))
        return {};
    String number = String::CreateFormatted("%d", product / divisor);
    String out;
    const char* p = textTemplate.Begin();
    const char* end = textTemplate.End();
    while (p < end) {
        if (end - p >= 2 && p[0] == '%' && p[1] == '1') {
            out.Append(number);
            p += 2;
        } else {
            out.Append(p, p + 1);
            ++p;
        }
    }
    return out;
}

// Lays out one mark from left to right as icon, left cap, tiled middle with the text, right cap.
// The positions are relative to the mark's origin, and the caller's pen is left at the right end,
// so a second definition laid out with the same pen follows the first.
void EntityOverlay::LayoutHitMark(HitMarkPen& position, const HitMarkDefinition& definition, HitMarkLayout& layout,
                                  int32_t value)
{
    auto sprite = [this](int32_t id) { return id == -1 ? OverlaySprite {} : m_host.Sprite(id); };
    layout.icon = sprite(definition.iconSprite);
    layout.middle = sprite(definition.middleSprite);
    layout.left = sprite(definition.leftSprite);
    layout.right = sprite(definition.rightSprite);
    const int32_t fontId = definition.fontId != -1 ? definition.fontId : m_host.DefaultHitMarkFontId();
    layout.hasFont = fontId != -1 && m_host.GetFont(fontId, layout.font);
    if (layout.hasFont) {
        layout.text = ValueText(definition.textTemplate, value, definition.multiplier, definition.divisor);
        layout.textWidth = m_host.MeasureMarkupText(layout.font, layout.text);
    } else {
        layout.text = {};
        layout.textWidth = 0;
    }
    // The extra tile makes the strip wider than the text: 20 pixels of text over 8 pixel tiles
    // take 3 tiles, 24 pixels, and the text is then indented by 2. The width check also guards the
    // division.
    layout.tileCount = layout.middle.loaded && layout.middle.width > 0 ? layout.textWidth / layout.middle.width + 1 : 0;

    int32_t& pen = position.pen;
    layout.yOffset = 0;
    layout.tilesWidth = 0;
    layout.iconX = pen;
    if (layout.icon.loaded)
        pen += layout.icon.width;
    pen += 2;
    layout.leftX = pen;
    if (layout.left.loaded) {
        // Trim shifts only where the sprite is drawn; the pen advances by the sprite's width
        // alone.
        layout.leftX -= layout.left.trimX;
        pen += layout.left.width;
    }
    layout.tilesX = pen;
    layout.textX = pen;
    if (layout.middle.loaded) {
        layout.tilesX = pen - layout.middle.trimX;
        // The middle sprite's trim sets the height of both caps too, which keeps the background in
        // one line.
        layout.yOffset -= layout.middle.trimY;
        layout.tilesWidth = layout.tileCount * layout.middle.width;
        layout.textX = pen + (layout.tilesWidth - layout.textWidth) / 2;
        pen += layout.tilesWidth;
    } else {
        pen += layout.textWidth;
    }
    layout.rightX = pen;
    if (layout.right.loaded) {
        layout.rightX -= layout.right.trimX;
        pen += layout.right.width;
    }
    // The background offsets come after the pen has finished, so they move caps and tiles but not
    // the icon, the text or the total width.
    layout.leftX += definition.backgroundXOffset;
    layout.tilesX += definition.backgroundXOffset;
    layout.rightX += definition.backgroundXOffset;
    layout.yOffset += definition.backgroundYOffset;
}

void EntityOverlay::DrawHitMark(const HitMarkDefinition* definition, const HitMarkLayout& layout, int32_t markX,
                                int32_t markY, int32_t textY, uint32_t spriteColour, int32_t alpha)
{
    if (definition == nullptr || m_painter == nullptr)
        return;
    // yOffset is for the background pieces; the icon stays at markY and the text follows textY.
    const int32_t y = markY + layout.yOffset;
    if (layout.icon.loaded)
        m_painter->DrawSprite(markX + layout.iconX, markY, layout.icon.width, layout.icon.height, spriteColour,
                              layout.icon);
    if (layout.left.loaded)
        m_painter->DrawSprite(markX + layout.leftX, y, layout.left.width, layout.left.height, spriteColour,
                              layout.left);
    if (layout.middle.loaded)
        for (int32_t k = 0; k < layout.tileCount; ++k)
            m_painter->DrawSprite(markX + layout.tilesX + k * layout.middle.width, y, layout.middle.width,
                                  layout.middle.height, spriteColour, layout.middle);
    if (layout.right.loaded)
        m_painter->DrawSprite(markX + layout.rightX, y, layout.right.width, layout.right.height, spriteColour,
                              layout.right);
    // Text goes last, over the tiles. Its colour is moved up to make room for alpha in the low
    // byte: 0xFF8000 at alpha 255 becomes 0xFF8000FF.
    if (layout.hasFont && !layout.text.IsEmpty())
        m_host.DrawText(layout.font, layout.text, markX + layout.textX, textY - layout.font.lineHeight,
                        definition->textColour << 8 | uint32_t(alpha));
}

void EntityOverlay::DrawHitMarks(const OverlayCharacter& character, uint32_t now)
{
    if (character.status == nullptr || m_painter == nullptr)
        return;
    const std::vector<OverheadMark>& marks = character.status->Marks();
    const std::vector<std::array<int32_t, 2>>& offsets = m_host.HitMarkOffsets();
    for (size_t i = 0; i < marks.size(); ++i) {
        const OverheadMark& mark = marks[i];
        if (mark.type == -1 || mark.IsFree(now))
            continue;
        const HitMarkDefinition* first = m_host.GetHitMarkDefinition(mark.type);
        if (first == nullptr)
            continue;
        const HitMarkDefinition* second =
            mark.secondType != -1 ? m_host.GetHitMarkDefinition(mark.secondType) : nullptr;
        // Tick counts wrap: the distance to the end is taken in 32 bits.
        const auto remaining = int64_t(int32_t(uint32_t(mark.endTime) - now));
        const int64_t duration = mark.duration;
        // More time left than the duration means the mark is still waiting: with endTime 130 and
        // duration 20, it first shows at tick 110.
        if (remaining > duration)
            continue;

        Vector3f anchor = character.position;
        anchor.y += float(character.height) * 0.5f;
        float nx = 0.0f;
        float ny = 0.0f;
        if (!ProjectNormalised(character.camera, anchor, nx, ny))
            continue;
        int32_t screenX = int32_t((nx + 1.0f) * float(m_view.width) * 0.5f + float(m_view.x));
        int32_t screenY = int32_t((ny + 1.0f) * float(m_view.height) * 0.5f + float(m_view.y));
        // Offsets go by the mark's slot, so marks shown together can be spread out; slots beyond
        // the table stay at the anchor.
        if (i < offsets.size()) {
            screenX += offsets[i][0];
            screenY += offsets[i][1];
        }

        HitMarkPen pen;
        HitMarkLayout firstLayout;
        HitMarkLayout secondLayout;
        LayoutHitMark(pen, *first, firstLayout, mark.value);
        if (second != nullptr)
            LayoutHitMark(pen, *second, secondLayout, mark.secondValue);

        // A mark without a duration neither moves nor fades.
        int64_t dx = 0;
        int64_t dy = 0;
        if (duration != 0) {
            // The mark starts at the anchor and has moved by travelX to the right and travelY
            // upwards at its end. With duration 60, travel 30 and 40, and 15 ticks remaining, dx
            // is 30 - 7 = 23 and dy is 10 - 40 = -30.
            dx = first->travelX - remaining * first->travelX / duration;
            dy = remaining * first->travelY / duration - first->travelY;
        }
        // The pen now holds the width of both definitions together, so half of it centres the pair
        // as one.
        const auto markX = int32_t(screenX + dx - (pen.pen >> 1));
        const auto markY = int32_t(screenY + dy - 12);
        int32_t alpha = 255;
        uint32_t colour = 0xffffffffu;
        // Opaque until duration - fadeStart ticks remain, then linear: duration 60 and fadeStart
        // 20 start the fade at 40 remaining, and 20 remaining give 20 * 255 / 40 = 127. The
        // unequal test keeps the divisor from being zero.
        if (first->fadeStart != -1 && duration != first->fadeStart && duration != 0) {
            alpha = ClampAlpha(remaining * 255 / (duration - first->fadeStart));
            colour = 0xffffff00u + uint32_t(alpha);
        }
        DrawHitMark(first, firstLayout, markX, markY, markY + 15 + first->textYOffset, colour, alpha);
        // The second definition shares the first one's travel and fade; only its layout and
        // textYOffset are its own.
        if (second != nullptr)
            DrawHitMark(second, secondLayout, markX, markY, markY + 15 + second->textYOffset, colour, alpha);
    }
}

} // namespace hvn

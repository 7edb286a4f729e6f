/*
 * Draws marked-up or literal text glyph by glyph, as one aligned line or broken and placed inside
 * a box. The aligning functions call Reset for the starting style, work out where a line begins
 * and hand it to DrawMarkup, which moves a pen along it and applies the tags. Colours, bars and
 * shadow live in the painter and outlast a DrawMarkup call, so a style opened on one line of a box
 * goes on in the next. Placement relies on Font's measuring, which has to advance as DrawMarkup
 * does.
 */
#include "text/TextPainter.h"

#include "core/FixedString.h"
#include "core/TextEncoding.h"
#include "core/Vector.h"
#include "gl/GpuTexture.h"
#include "renderer/canvas/Canvas2D.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/Markup.h"
#include "text/TextLayout.h"
#include "textures/sprites/SpriteAtlasPage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hvn {

namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kSpace = 32;
// Stored in the signed strike and underline colours to mean that no bar is drawn.
constexpr int32_t kOff = -1;

bool Is(const FixedStringBase& tag, const char* name)
{
    return std::strcmp(tag.CStr(), name) == 0;
}

// The rest after a prefix, or null when the tag does not begin with it.
const char* After(const FixedStringBase& tag, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return std::strncmp(tag.CStr(), prefix, n) == 0 ? tag.CStr() + n : nullptr;
}

// strtol base 16 with its low 24 bits moved into the top three bytes (modulo 2^32).
uint32_t HexTimes256(const char* text)
{
    // "FF8000" gives 0xFF800000: the low byte stays 0, so callers can add an alpha to it.
    return uint32_t(uint64_t(std::strtoll(text, nullptr, 16))) << 8;
}

uint32_t HexUnsigned(const char* text)
{
    return uint32_t(std::strtoull(text, nullptr, 16));
}

// Space bytes of a text, outside tags unless literal.
int32_t CountSpaces(const char* text, size_t length, bool literal)
{
    // The slack of a justified line is divided by this count, so it has to match the spaces that
    // DrawMarkup widens.
    int32_t spaces = 0;
    bool inTag = false;
    for (size_t i = 0; i < length; ++i) {
        if (!literal && text[i] == '<')
            inTag = true;
        else if (!literal && text[i] == '>')
            inTag = false;
        else if (!inTag && text[i] == ' ')
            ++spaces;
    }
    return spaces;
}

// The end of the token at position as line breaking forms it, markup on.
size_t NextTokenEnd(const char* text, size_t position, size_t length)
{
    // Has to form the same tokens as BreakLines, including the single byte for a '<' that is never
    // closed, or a cut could fall inside a tag.
    if (text[position] == '<') {
        const void* close = std::memchr(text + position + 1, '>', length - position - 1);
        return close != nullptr ? size_t(static_cast<const char*>(close) - text) + 1 : position + 1;
    }
    (void)Utf8DecodeNext(text, position, length);
    return position;
}

// Cuts a line too wide for the box before the first token that does not fit with "...".
void CutWithEllipsis(TextLine& line, int32_t boxWidth, const FontFace& face)
{
    // Room left once the dots are paid for: with a box of 100 and dots 15 wide, 85 remain, so of
    // 10-pixel glyphs eight are kept and the ninth, reaching 90, is cut.
    const int32_t available = boxWidth - Font::MeasureMarkupText("...", 3, face);
    const char* bytes = line.CStr();
    const size_t length = line.Length();
    int32_t sum = 0;
    int32_t previous = -1;
    size_t position = 0;
    while (position < length) {
        const size_t end = NextTokenEnd(bytes, position, length);
        sum += Markup::ParseTag(bytes + position, end - position, previous, face);
        if (uint32_t(sum) > uint32_t(available)) {
            // bytes points into line, so the shortened text is built apart before line is
            // replaced.
            TextLine cut;
            cut.AssignRange(bytes, bytes + position);
            cut.AppendCString("...");
            line = std::move(cut);
            return;
        }
        position = end;
    }
}

} // namespace

void CanvasTextTarget::DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1,
                                        float t1, float s2, float t2, GpuTexture* texture, bool opaque)
{
    m_canvas.DrawTexturedRect(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque);
}

void CanvasTextTarget::FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                                         bool opaque)
{
    m_canvas.FillRectWithBlend(x, y, width, height, colour, opaque);
}

void CanvasTextTarget::DrawImage(int32_t x, int32_t y, int32_t width, int32_t height, GpuTexture* texture, float s1,
                                 float t1, float s2, float t2)
{
    m_canvas.DrawImage(x, y, width, height, texture, s1, t1, s2, t2);
}

bool CanvasTextTarget::Opaque() const
{
    return m_canvas.Opaque();
}

// Takes the clip that RestoreClip later applies to the same canvas, so the two belong around a
// MergeClip.
void CanvasTextTarget::SaveClip(ClipRect& saved) const
{
    saved = m_canvas.Clip();
}

void CanvasTextTarget::MergeClip(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_canvas.MergeClipRect(x, y, width, height, false);
}

void CanvasTextTarget::RestoreClip(const ClipRect& saved)
{
    saved.Apply(m_canvas);
}

// Sets the style a text starts with and the defaults that closing tags return to. It clears
// extraSpaceWidth, so justifying callers set that afterwards. A non-null shadow turns shadow
// drawing on even when it holds 0xFFFFFFFF, which is stored as colour 0.
void TextPainter::Reset(uint32_t newColour, const uint32_t* shadow)
{
    strikeColour = kOff;
    underlineColour = kOff;
    extraSpaceWidth = 0;
    colour = newColour;
    defaultColour = newColour;
    shadowOn = shadow != nullptr;
    shadowColour = shadow != nullptr && *shadow != 0xFFFFFFFFu ? *shadow : 0;
    defaultShadowColour = shadowColour;
}

// The glyph's own bearing and offset are added to the given position. While the font has no UV
// table, the default GlyphUv is used.
void TextPainter::DrawGlyph(uint8_t code, int32_t x, int32_t y, uint32_t glyphColour, Font& font, GpuTexture* page)
{
    const GlyphMetrics& glyph = font.Face().metrics[code];
    const int32_t left = x + glyph.bearingX;
    const int32_t top = y + glyph.yOffset;
    Font::GlyphUv uv;
    if (const Font::GlyphUv* uvs = font.GlyphUvs())
        uv = uvs[code];
    canvas->DrawTexturedRect(left, top, left + glyph.width, top + glyph.height, glyphColour, uv.u, uv.v, uv.u + uv.du,
                             uv.v + uv.dv, page, false);
}

// Decodes the text once, drawing characters as they come and collecting what lies between '<' and
// '>' as a tag. The result is the distance the pen moved, 0 without a canvas, text or glyph page.
// It does not call Reset: the style is whatever the caller or an earlier line left, and tags
// change it for later calls too.
int32_t TextPainter::DrawMarkup(const char* text, size_t length, int32_t x, int32_t y, Font& font,
                                const GlyphOffset* offsets, size_t offsetCount, bool literal)
{
    if (canvas == nullptr || text == nullptr)
        return 0;
    const FontFace& face = font.Face();
    // Callers pass a baseline. Faces that are not outlines place glyphs from one line height above
    // it, so that height is taken off here.
    const int32_t y0 = face.IsOutline() ? y : y - face.lineHeight;
    GpuTexture* page = font.GetGlyphTexture().Get();
    if (page == nullptr)
        return 0;
    SmallVector<uint32_t, 10> stack;
    FixedString<512> tag;
    int32_t pen = x;
    int32_t previous = -1;
    int32_t tabWidth = -1;
    const char* tagStart = nullptr;
    size_t position = 0;
    // Offsets move what is drawn but not the pen, and are indexed by code point with tags counted.
    // When a 7-character icon tag follows one letter, the icon takes entry 7, that of its '>', and
    // the next letter entry 8.
    auto placeAt = [&](size_t index, int32_t& gx, int32_t& gy) {
        gx = pen;
        gy = y0;
        if (offsets != nullptr && index < offsetCount) {
            gx += offsets[index].dx;
            gy += offsets[index].dy;
        }
    };
    auto drawCharacter = [&](uint8_t code, size_t index) {
        const GlyphMetrics& glyph = face.metrics[code];
        // Applied before placing, so that the shadow and the bars shift along with the glyph.
        if (face.kerning && previous >= 0)
            pen += face.kerning->At(uint8_t(previous), code);
        int32_t gx = 0;
        int32_t gy = 0;
        placeAt(index, gx, gy);
        if (code == kSpace) {
            // A space draws no glyph but still gets its strike and underline; in justified lines
            // it moves the pen further.
            if (extraSpaceWidth > 0)
                pen += extraSpaceWidth;
        } else {
            if (shadowOn)
                DrawGlyph(code, gx + 1, gy + 1, shadowColour, font, page);
            DrawGlyph(code, gx, gy, colour, font, page);
        }
        if (strikeColour != kOff) {
            // The bar sits halfway up the extents: with a line height of 20 and extents 15 and 5,
            // middle is 10 and the bar lies at gy + 20 + 5 - 10 = gy + 15.
            const int32_t middle = int32_t(std::floor(double((face.topExtent + face.bottomExtent) % 256) * 0.5));
            canvas->FillRectWithBlend(gx, gy + face.lineHeight + face.bottomExtent - middle, glyph.advance, 1,
                                      uint32_t(strikeColour), (uint32_t(strikeColour) & 0xFF) == 0xFF);
        }
        if (underlineColour != kOff)
            canvas->FillRectWithBlend(gx, gy + face.lineHeight + 1, glyph.advance, 1, uint32_t(underlineColour),
                                      (uint32_t(underlineColour) & 0xFF) == 0xFF);
        pen += glyph.advance;
        previous = code;
    };

    for (size_t index = 0; position < length; ++index) {
        const size_t at = position;
        const uint8_t code = UnicodeToCp1252(Utf8DecodeNext(text, position, length));
        // Stops are counted from x, not from the canvas edge: with x 100, stops 40 apart and the
        // pen at 150, the pen goes to 180. MeasureText counts from 0 in the same way, so widths
        // agree wherever the line starts.
        if (code == kTab) {
            if (tabWidth < 0)
                tabWidth = 4 * face.metrics['M'].advance;
            // A face without glyphs has no tab stops.
            if (tabWidth > 0)
                pen = x + tabWidth * ((pen - x) / tabWidth + 1);
            continue;
        }
        if (literal) {
            drawCharacter(code, index);
            continue;
        }
        // A further '<' before the '>' starts the tag afresh, and the characters collected so far
        // are never drawn.
        if (code == '<') {
            tagStart = text + at;
            continue;
        }
        if (tagStart == nullptr) {
            drawCharacter(code, index);
            continue;
        }
        if (code != '>')
            continue;
        tag.AssignRange(tagStart + 1, text + at);
        tagStart = nullptr;
        // Read before the tag changes anything, because tags that give no alpha of their own keep
        // the current one.
        const uint32_t alpha = colour & 0xFF;
        // Entities are tried first, so a name found there is drawn as a character and never
        // reaches the tag tests.
        const int32_t entity = UnicodeEntity::Lookup(tag.CStr(), tag.Length());
        if (entity >= 0) {
            drawCharacter(uint8_t(entity), index);
            continue;
        }
        if (After(tag, "/colour") != nullptr) {
            // The stack belongs to this call, so a closing tag without an opening one on the same
            // line leaves the colour as it is.
            if (stack.Size() > 0) {
                colour = stack[stack.Size() - 1];
                stack.PopBack();
            }
            continue;
        }
        if (const char* rest = After(tag, "colour=")) {
            const uint32_t v = HexUnsigned(rest);
            stack.PushBack(colour);
            // Values below 0x1000000 are taken as RGB and made opaque: "FF8000" becomes
            // 0xFF8000FF, while "FF800080" is used as it stands with alpha 0x80. Eight digits that
            // begin with 00 also fall under the first case.
            colour = v < 0x1000000u ? v * 256 + 255 : v;
            continue;
        }
        if (const char* rest = After(tag, "img=")) {
            const long n = std::strtol(rest, nullptr, 10);
            const std::vector<MarkupIconRecord>& icons = MarkupIcons::Table();
            // An icon needs a table entry with a sprite, a page and a slot; otherwise nothing is
            // drawn and the pen stays.
            if (n >= 0 && size_t(n) < icons.size() && icons[size_t(n)].sprite && icons[size_t(n)].sprite->page
                && icons[size_t(n)].sprite->slot >= 0) {
                const MarkupIconRecord& icon = icons[size_t(n)];
                int32_t gx = 0;
                int32_t gy = 0;
                placeAt(index, gx, gy);
                // Centres the icon on the line. On a face that is no outline, with line height 20,
                // extents 15 and 5 and an icon 12 high, (40 - 15 + 5 - 12) / 2 = 9 puts it from gy
                // + 9 to gy + 21, around the height of the strike bar.
                const int32_t top = face.IsOutline()
                    ? gy + (face.lineHeight - icon.height) / 2 - face.topExtent
                    : gy + (2 * face.lineHeight - face.topExtent + face.bottomExtent - icon.height) / 2;
                const SpriteAtlasSlot& slot = icon.sprite->page->slots[size_t(icon.sprite->slot)];
                canvas->DrawTexturedRect(gx, top, gx + icon.width, top + icon.height, 0xFFFFFFFFu, slot.uvLeft,
                                         slot.uvTop, slot.uvLeft + slot.uvWidth, slot.uvTop + slot.uvHeight,
                                         icon.sprite->page->texture.Get(), canvas->Opaque());
                pen += icon.width;
            }
            continue;
        }
        if (const char* rest = After(tag, "sprite=")) {
            int id = 0;
            int frame = 0;
            MarkupIconRecord record;
            // One number is enough, and frame then stays 0. When Find succeeds, the record's
            // sprite, page and slot are used without further tests, so it has to have filled them.
            if (std::sscanf(rest, "%d,%d", &id, &frame) >= 1 && SpriteTagResolver::Find(id, frame, record)) {
                const SpriteAtlasSlot& slot = record.sprite->page->slots[size_t(record.sprite->slot)];
                const int32_t w = slot.fullWidth;
                const int32_t h = slot.fullHeight;
                // An image without height has no aspect ratio: nothing is drawn for it.
                if (h > 0) {
                    // The image shrinks to the text's extents but is never enlarged, and its width
                    // follows the aspect ratio, rounded: 64 by 32 with extents of 20 in all gives
                    // 40 by 20. Square images skip the floating-point step.
                    const int32_t th = std::min<int32_t>(face.topExtent + face.bottomExtent, h);
                    const int32_t tw = w == h ? th : int32_t(std::floor(float(th) * (float(w) / float(h)) + 0.5f));
                    int32_t gx = 0;
                    int32_t gy = 0;
                    placeAt(index, gx, gy);
                    const int32_t top = face.IsOutline()
                        ? gy + (face.lineHeight - record.height) / 2 - face.topExtent
                        : gy + face.bottomExtent + face.lineHeight - th;
                    canvas->DrawImage(gx + slot.margins[0], top, tw, th, record.sprite->page->texture.Get(),
                                      slot.uvLeft, slot.uvTop, slot.uvLeft + slot.uvWidth, slot.uvTop + slot.uvHeight);
                    pen += tw;
                }
            }
            continue;
        }
        // From here on, tags set a colour directly and do not touch the stack. The shadow tags
        // change only the colour, so it shows only while shadowOn is set.
        if (const char* rest = After(tag, "col="))
            colour = HexTimes256(rest) + alpha;
        else if (Is(tag, "/col"))
            colour = (defaultColour & 0xFFFFFF00u) + alpha;
        else if (const char* argb = After(tag, "argb=")) {
            // Moves the leading alpha to the low byte, where the painter keeps it: "80FF0000"
            // becomes 0xFF000080.
            const uint32_t v = HexUnsigned(argb);
            colour = v << 8 | v >> 24;
        } else if (Is(tag, "/argb"))
            colour = defaultColour;
        else if (const char* str = After(tag, "str="))
            strikeColour = int32_t(HexTimes256(str) + alpha);
        else if (Is(tag, "str"))
            strikeColour = int32_t(0x80000000u + alpha);
        else if (Is(tag, "/str"))
            strikeColour = kOff;
        else if (const char* u = After(tag, "u="))
            underlineColour = int32_t(HexTimes256(u) + alpha);
        else if (Is(tag, "u"))
            underlineColour = int32_t(alpha);
        else if (Is(tag, "/u"))
            underlineColour = kOff;
        else if (const char* shad = After(tag, "shad="))
            shadowColour = std::strtol(shad, nullptr, 10) == -1 ? 0 : HexTimes256(shad) + alpha;
        else if (Is(tag, "shad"))
            shadowColour = alpha;
        else if (Is(tag, "/shad"))
            shadowColour = defaultShadowColour;
        // Moves no pen, since BreakLines has already split the lines and left the tag at the end
        // of its own. What it does is return the style to the defaults, which the next line then
        // starts with.
        if (Is(tag, "br")) {
            strikeColour = kOff;
            underlineColour = kOff;
            extraSpaceWidth = 0;
            shadowOn = true;
            colour = defaultColour;
            shadowColour = defaultShadowColour;
        }
        // Fetched again after a style or unknown tag; if the font no longer has a page, the line
        // ends here with the distance covered so far.
        page = font.GetGlyphTexture().Get();
        if (page == nullptr)
            return pen - x;
    }
    return pen - x;
}

// Alignment 0 starts at x, 1 centres on x, 2 ends at x and 3 stretches the spaces to fill width;
// other values draw nothing. Alignment 0 returns the distance drawn, the other three the measured
// width, which for 3 leaves out the stretch.
int32_t TextPainter::DrawAligned(const char* text, size_t length, int32_t x, int32_t y, Font& font, int32_t width,
                                 int32_t alignment, uint32_t newColour, const uint32_t* shadow, bool literal)
{
    Reset(newColour, shadow);
    const FontFace& face = font.Face();
    // On faces that are not outlines DrawMarkup takes the line height off again, so y ends up as
    // the top from which glyphs are placed.
    const int32_t baseline = face.IsOutline() ? y + face.topExtent - face.bottomExtent : y + face.lineHeight;
    if (alignment == 0)
        return DrawMarkup(text, length, x, baseline, font, nullptr, 0, literal);
    if (alignment < 0 || alignment > 3)
        return 0;
    const int32_t w = Font::MeasureText(text, length, face, -1, literal);
    if (alignment == 1) {
        (void)DrawMarkup(text, length, x - w / 2, baseline, font, nullptr, 0, literal);
        return w;
    }
    if (alignment == 2) {
        (void)DrawMarkup(text, length, x - w, baseline, font, nullptr, 0, literal);
        return w;
    }
    const int32_t spaces = CountSpaces(text, length, literal);
    // Whole pixels only: a width of 200, a text of 170 and 4 spaces give 7 each, leaving 2 pixels
    // unfilled. A text already as wide as width is not squeezed.
    extraSpaceWidth = spaces > 0 && w < width ? (width - w) / spaces : 0;
    (void)DrawMarkup(text, length, x, baseline, font, nullptr, 0, literal);
    return w;
}

// Returns before Reset for null or empty text, so the painter's style stays as it was.
int32_t TextPainter::DrawAlignedIfText(const char* text, size_t length, int32_t x, int32_t y, Font& font,
                                       int32_t width, int32_t alignment, uint32_t newColour, const uint32_t* shadow,
                                       bool literal)
{
    if (text == nullptr || length == 0)
        return 0;
    return DrawAligned(text, length, x, y, font, width, alignment, newColour, shadow, literal);
}

// y goes to DrawMarkup unchanged, so unlike in DrawAligned it is already the baseline. Centring
// uses the plain width and ignores the offsets. The shadow comes by value, so shadow drawing is
// always switched on.
int32_t TextPainter::DrawCentredWithOffsets(const char* text, size_t length, int32_t x, int32_t y, Font& font,
                                            uint32_t newColour, uint32_t shadow, const GlyphOffset* offsets,
                                            size_t offsetCount)
{
    if (text == nullptr || length == 0)
        return 0;
    Reset(newColour, &shadow);
    const int32_t w = Font::MeasureMarkupText(text, length, font.Face());
    return DrawMarkup(text, length, x - w / 2, y, font, offsets, offsetCount, false);
}

// Breaks the text to the box, cuts it to the allowed number of lines, finds the first baseline
// from vertical (0 top, 1 middle, 2 bottom, 3 spread out) and then places each line by horizontal
// (0 left, 1 centred, 2 right, 3 justified). Spreading also changes lh, so the vertical case has
// to be settled before the drawing loop.
void TextPainter::DrawInBox(const char* text, size_t length, int32_t x, int32_t y, Font& font, int32_t boxWidth,
                            int32_t boxHeight, uint8_t horizontal, int32_t vertical, int32_t lineHeight,
                            const int32_t* maxLines, uint32_t newColour, const uint32_t* shadow, bool literal)
{
    if (text == nullptr || length == 0)
        return;
    Reset(newColour, shadow);
    const FontFace& face = font.Face();
    int32_t lh = lineHeight == 0 ? face.lineHeight : lineHeight;
    const int32_t t = face.topExtent;
    const int32_t b = face.bottomExtent;
    const int32_t f = face.lineHeight;
    // When two lines do not fit the height, wrapping is switched off, so a long text stays on one
    // line and is cut with dots. With extents 15 and 5, lh 20 and a box 30 high, both sums are 40
    // and exceed 30.
    const bool singleLine = t + b + lh > boxHeight && 2 * lh > boxHeight;
    TextLineList lines;
    TextLayout::BreakLines(lines, text, length, face, singleLine ? 0 : boxWidth, true, literal);
    // A face without glyphs has no line height: its box holds one line.
    int32_t limit = maxLines != nullptr ? *maxLines : (lh > 0 ? std::max(boxHeight / lh, 1) : 1);
    // A maxLines value of 0 or less means no limit. Dots depend on the last kept line being too
    // wide, not on lines having been dropped, so the test also runs when the count exactly meets
    // the limit.
    if (limit > 0 && size_t(limit) <= lines.Size()) {
        while (lines.Size() > size_t(limit))
            lines.PopBack();
        TextLine& last = lines[lines.Size() - 1];
        if (last.Length() > 0
            && uint32_t(Font::MeasureMarkupText(last.CStr(), last.Length(), face)) > uint32_t(boxWidth))
            CutWithEllipsis(last, boxWidth, face);
    }
    const int32_t n = int32_t(lines.Size());
    const bool outline = face.IsOutline();
    const int32_t middle = outline ? y + t + (boxHeight - (n - 1) * lh - f) / 2
                                   : y + t + (boxHeight - t - b - (n - 1) * lh) / 2;
    int32_t baseline = 0;
    switch (vertical) {
    case 0:
        baseline = outline ? y + t - b : y + t;
        break;
    case 1:
        baseline = middle;
        break;
    case 2:
        baseline = outline ? y + boxHeight - n * lh + t : y + boxHeight - n * lh + lh - b;
        break;
    case 3:
        if (n <= 1) {
            baseline = middle;
        } else {
            // Shares the free height equally above, between and below the lines: two lines taking
            // 40 of 100 get gaps of 60 / 3 = 20, so lh grows from 20 to 40. The maximum with 0
            // keeps lines that overfill the box from being pushed together.
            const int32_t gap = std::max(0, (boxHeight - ((n - 1) * lh + (outline ? f : t + b))) / (n + 1));
            lh += gap;
            baseline = y + gap + t;
        }
        break;
    default:
        baseline = outline ? t : 0;
        break;
    }
    if (horizontal > 3)
        return;
    for (int32_t i = 0; i < n; ++i) {
        const TextLine& line = lines[size_t(i)];
        const char* bytes = line.CStr();
        const size_t bytesLength = line.Length();
        const int32_t lineY = baseline + i * lh;
        int32_t lineX = x;
        if (horizontal == 1 || horizontal == 2) {
            const int32_t w = Font::MeasureText(bytes, bytesLength, face, -1, literal);
            lineX = horizontal == 1 ? x + (boxWidth - w) / 2 : x + boxWidth - w;
        } else if (horizontal == 3) {
            // Cleared for each line, so that the last one, which is not stretched, does not
            // inherit the spacing of the line before.
            extraSpaceWidth = 0;
            if (i + 1 < n) {
                const int32_t w = Font::MeasureMarkupText(bytes, bytesLength, face);
                const int32_t spaces = CountSpaces(bytes, bytesLength, literal);
                extraSpaceWidth = spaces > 0 && w < boxWidth ? (boxWidth - w) / spaces : 0;
            }
        }
        (void)DrawMarkup(bytes, bytesLength, lineX, lineY, font, nullptr, 0, literal);
    }
}

} // namespace hvn

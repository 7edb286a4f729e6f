/*
 * Measures marked-up or literal UTF-8 text with a face's glyph metrics, breaks it into lines, and
 * converts between caret positions and pixels. BreakLines splits the text token by token, and the
 * height, widest-line and caret functions work from the list it fills. MeasureText then gives the
 * width of a line or of its first code points, from which a caret's x and a click's index are
 * found. Carets count code points of the source, tag characters included, while lines are byte
 * ranges.
 */
#include "text/TextLayout.h"

#include "core/TextEncoding.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/Markup.h"

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kHyphen = 45;
// Longest tail that BreakLines puts in the final line, one byte under TextLine's 512.
constexpr size_t kLastLineBytes = 511;

int32_t TabWidth(const FontFace& face)
{
    return 4 * face.metrics['M'].advance;
}

// The length is compared first, so that memcmp stays inside a name that has no terminator of its
// own.
bool NameStartsWith(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

void AppendLine(Vector<TextLine>& lines, const char* first, const char* last)
{
    TextLine& line = lines.EmplaceBack();
    line.AssignRange(first, last);
}

// The glyph code of the next character; plain ASCII without the decoder's call.
inline uint8_t NextCode(const char* text, size_t& position, size_t length)
{
    const uint8_t byte = uint8_t(text[position]);
    // Subtracting 1 unsigned wraps 0 to 0xFFFFFFFF, so one test takes 1 to 0x7F here and leaves 0
    // and the bytes from 0x80 on to the decoder.
    if (byte - 1u < 0x7Fu) {
        ++position;
        return byte;
    }
    return UnicodeToCp1252(Utf8DecodeNext(text, position, length));
}

int32_t CodePointCount(const char* text, size_t length)
{
    int32_t count = 0;
    size_t position = 0;
    while (position < length) {
        (void)Utf8DecodeNext(text, position, length);
        ++count;
    }
    return count;
}

} // namespace

// Sums advances and kerning over the decoded text. limit counts code points inside tags too, so a
// limit of 3 on a letter followed by a tag gives just the letter's width; a negative limit
// measures everything. Glyphs after a '<' that is never closed add nothing.
int32_t Font::MeasureText(const char* text, size_t length, const FontFace& face, int32_t limit, bool literal)
{
    if (text == nullptr)
        return 0;
    const size_t most = limit < 0 ? length : size_t(limit);
    int32_t width = 0;
    int32_t previous = -1;
    int32_t tabWidth = -1;
    const char* tagStart = nullptr;
    const KerningTable* kerning = face.kerning.get();
    size_t position = 0;
    for (size_t decoded = 0; decoded < most && position < length; ++decoded) {
        const size_t at = position;
        const uint8_t code = NextCode(text, position, length);
        // A tab goes to the next stop, even from a stop: with stops 40 apart, 50 becomes 80 and 80
        // becomes 120.
        if (code == kTab) {
            if (tabWidth < 0)
                tabWidth = TabWidth(face);
            // A face without glyphs has no tab stops.
            if (tabWidth > 0)
                width = tabWidth * (width / tabWidth + 1);
            continue;
        }
        int32_t glyph = code;
        if (!literal) {
            if (code == '<') {
                tagStart = text + at;
                continue;
            }
            if (tagStart != nullptr && code != '>')
                continue;
            // Closes the open tag; with none open, '>' is measured as an ordinary glyph.
            if (tagStart != nullptr) {
                const char* name = tagStart + 1;
                const size_t nameLength = size_t(text + at - name);
                tagStart = nullptr;
                glyph = UnicodeEntity::Lookup(name, nameLength);
                if (glyph < 0) {
                    int32_t extra = -1;
                    if (NameStartsWith(name, nameLength, "img="))
                        extra = Markup::IconWidth(name + 4, nameLength - 4);
                    else if (nameLength >= 8 && NameStartsWith(name, nameLength, "sprite="))
                        extra = Markup::SpriteTagWidth(name + 7, nameLength - 7, face);
                    // An icon or sprite separates its neighbours for kerning; other tags leave
                    // previous alone, so the letters around them still kern.
                    if (extra >= 0) {
                        width += extra;
                        previous = -1;
                    }
                    continue;
                }
            }
        }
        width += face.metrics[size_t(glyph)].advance;
        if (kerning != nullptr && previous >= 0)
            width += kerning->At(uint8_t(previous), uint8_t(glyph));
        previous = glyph;
    }
    return width;
}

int32_t Font::GetWrappedTextLines(int32_t& lines, const char* text, size_t length, int32_t maxWidth,
                                         int32_t lineHeight, const FontFace& face, bool literal)
{
    TextLineList list;
    lines = TextLayout::BreakLines(list, text, length, face, maxWidth, true, literal);
    const int32_t height = lineHeight == 0 ? face.lineHeight : lineHeight;
    return height * (lines - 1) + face.topExtent + face.bottomExtent;
}

int32_t Font::GetWrappedTextHeight(const char* text, size_t length, int32_t maxWidth, int32_t lineHeight,
                                          const FontFace& face, bool literal)
{
    int32_t lines = 0;
    return GetWrappedTextLines(lines, text, length, maxWidth, lineHeight, face, literal);
}

// Adds up token widths and remembers the latest space or hyphen as the break place. With 10-pixel
// glyphs and maxWidth 50, "aaa bbb" notes the space at width 40; the second b makes 60, so "aaa"
// is appended and 60 - 40 = 20 remains for the two b's already read. New lines go behind those
// already in the list, and only they are counted in the result.
int32_t TextLayout::BreakLines(Vector<TextLine>& lines, const char* text, size_t length, const FontFace& face,
                               int32_t maxWidth, bool dropBreakSpace, bool literal)
{
    if (text == nullptr || length == 0)
        return 0;
    const size_t before = lines.Size();
    size_t position = 0;
    size_t lineStart = 0;
    int32_t lineWidth = 0;
    int32_t previous = -1;
    bool hasBreak = false;
    size_t breakPosition = 0;
    int32_t breakWidth = 0;
    size_t drop = 0;
    while (position < length) {
        const size_t tokenStart = position;
        // A '<' without a later '>' is a token of one byte, so the text behind it is still broken
        // normally.
        if (!literal && text[position] == '<') {
            const void* close = std::memchr(text + position + 1, '>', length - position - 1);
            position = close != nullptr ? size_t(static_cast<const char*>(close) - text) + 1 : position + 1;
        } else {
            (void)Utf8DecodeNext(text, position, length);
        }
        const char* token = text + tokenStart;
        const size_t tokenLength = position - tokenStart;
        const int32_t w = Markup::ParseTag(token, tokenLength, previous, face);
        // The tag stays on the line it ends. When it also ends the text, lineStart equals length
        // and no empty line follows.
        if (!literal && tokenLength == 4 && std::memcmp(token, "<br>", 4) == 0) {
            AppendLine(lines, text + lineStart, text + position);
            lineStart = position;
            lineWidth = 0;
            hasBreak = false;
            continue;
        }
        if (w == 0)
            continue;
        lineWidth += w;
        if (maxWidth <= 0)
            continue;
        const bool isSpace = tokenLength == 1 && uint8_t(token[0]) == kSpace;
        // Noted before the overflow test, so a space that itself overflows ends the line and
        // carries no width into the next.
        if (isSpace) {
            drop = dropBreakSpace ? 1 : 0;
            hasBreak = true;
            breakPosition = tokenStart;
            breakWidth = lineWidth;
        }
        if (lineWidth > maxWidth) {
            if (hasBreak) {
                AppendLine(lines, text + lineStart, text + breakPosition + 1 - drop);
                lineStart = breakPosition + 1;
                lineWidth -= breakWidth;
            } else {
                // Without a break place the word is cut before this token, which opens the next
                // line with its own width.
                AppendLine(lines, text + lineStart, text + tokenStart);
                lineStart = tokenStart;
                lineWidth = w;
            }
            previous = -1;
            hasBreak = false;
        }
        // Noted after the overflow test, because a hyphen has to fit on the line it ends; drop 0
        // keeps it there.
        if (!isSpace && tokenLength == 1 && uint8_t(token[0]) == kHyphen) {
            hasBreak = true;
            breakPosition = tokenStart;
            breakWidth = lineWidth;
            drop = 0;
        }
    }
    if (lineStart < length)
        AppendLine(lines, text + lineStart, text + lineStart + std::min(length - lineStart, kLastLineBytes));
    return int32_t(lines.Size() - before);
}

int32_t TextLayout::MeasureLine(const char* text, size_t length, int32_t maxWidth, const FontFace& face)
{
    TextLineList lines;
    BreakLines(lines, text, length, face, maxWidth, true, false);
    int32_t widest = 0;
    for (size_t i = 0; i < lines.Size(); ++i)
        widest = std::max(widest, Font::MeasureMarkupText(lines[i].CStr(), lines[i].Length(), face));
    return widest;
}

// Picks the line from y, clamped to the first and last, then measures longer and longer prefixes
// until one reaches x. The nearer edge wins: with 10-pixel glyphs, x 13 stops at k 2 with w 20 and
// p 10, and since 7 > 3 the caret falls back to 1, while the tie at 15 keeps 2.
int32_t TextLayout::CaretIndexAtPoint(const char* text, size_t length, int32_t maxWidth, int32_t lineHeight,
                                      const FontFace& face, int32_t x, int32_t y, bool literal)
{
    TextLineList lines;
    // Break spaces stay, so that the lines' code points add up to the text's.
    if (BreakLines(lines, text, length, face, maxWidth, false, literal) == 0)
        return 0;
    const int32_t height = lineHeight == 0 ? face.lineHeight : lineHeight;
    // A face without glyphs has no line height: everything is on the first line.
    size_t index = height > 0 ? size_t(std::max(y, 0) / height) : 0;
    index = std::min(index, lines.Size() - 1);
    TextLine& line = lines[index];
    const int32_t n = CodePointCount(line.Data(), line.Length());
    int32_t k = 0;
    int32_t w = 0;
    int32_t p = 0;
    if (x > 0 && n > 0) {
        for (k = 1;; ++k) {
            p = w;
            w = Font::MeasureText(line.Data(), line.Length(), face, k, literal);
            if (w >= x || k == n)
                break;
        }
    }
    // Puts the caret before the four characters of the closing br tag; behind them it would belong
    // to the next line.
    if (k == n && line.Length() >= 4 && std::memcmp(line.Data() + line.Length() - 4, "<br>", 4) == 0)
        k -= 4;
    if (w - x > x - p)
        k -= 1;
    // A negative x passes the test above with k still 0, which leaves -1 here.
    k = std::max(k, 0);
    for (size_t i = 0; i < index; ++i)
        k += CodePointCount(lines[i].CStr(), lines[i].Length());
    return k;
}

TextLayout::CaretPoint TextLayout::CaretPosition(const char* text, size_t length, int32_t maxWidth,
                                                int32_t lineHeight, const FontFace& face, int32_t n)
{
    if (n < 1)
        return { 0, lineHeight + face.topExtent };
    if (length == 0)
        return { 0, face.topExtent };
    const int32_t total = CodePointCount(text, length);
    const int32_t m = std::min(n, total);
    const int32_t height = lineHeight == 0 ? face.lineHeight : lineHeight;
    TextLineList lines;
    // Break spaces stay, so that the lines' code points add up to the text's.
    if (BreakLines(lines, text, length, face, maxWidth, false, false) == 0)
        return { 0, 0 };
    size_t line = 0;
    int32_t before = 0;
    for (; line + 1 < lines.Size(); ++line) {
        const int32_t count = CodePointCount(lines[line].Begin(), lines[line].Length());
        // Strictly greater, so a caret on the seam of two lines goes to the later one: with lines
        // of 5 and 4 code points, m 5 stands at the start of the second. The last line is not
        // tested and takes whatever remains.
        if (before + count > m)
            break;
        before += count;
    }
    // The line's text before the caret: its first m - before code points.
    const TextLine& current = lines[line];
    size_t bytes = 0;
    for (int32_t k = 0; k < m - before && bytes < current.Length(); ++k)
        Utf8DecodeNext(current.Begin(), bytes, current.Length());
    int32_t lineNumber = int32_t(line);
    // BreakLines adds no empty line after a br tag that ends the text, so a caret behind it gets
    // its line number here.
    if (bytes > 3 && std::memcmp(current.Begin() + bytes - 4, "<br>", 4) == 0) {
        bytes = 0;
        ++lineNumber;
    }
    const int32_t x = bytes == 0 ? 0 : Font::MeasureText(current.Begin(), bytes, face, -1, false);
    return { x, lineNumber * height + face.topExtent };
}

} // namespace hvn

/*
 * Holds an editable text as entries that each carry a Windows-1252 code and a laid out position,
 * and edits, measures, hit-tests and draws them. Place derives an entry's position from the entry
 * before it alone, so an edit lays out again from the changed index onward, and LayoutRange can
 * stop at the next newline and shift what follows. Caret positions lie between entries: position p
 * comes after entry p - 1. Without a face the codes can still be edited, but the positions are not
 * updated.
 */
#include "text/TextEditBuffer.h"

#include "core/String.h"
#include "core/TextEncoding.h"
#include "gl/GpuTexture.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/Markup.h"
#include "text/TextPainter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace hvn {

namespace {

constexpr uint8_t kMaskCode = '*';

uint64_t PackPen(int32_t x, int32_t y)
{
    // The casts to 32 bits keep a negative x from spreading its sign over y. x = 5 and y = 12 pack
    // to 0x0000000C00000005.
    return uint64_t(uint32_t(y)) << 32 | uint32_t(x);
}

} // namespace

TextEditBuffer::TextEditBuffer(SharedPtr<FontFace> face, int32_t wrapWidth, int32_t maskMode, bool showLast)
    : m_face(std::move(face)), m_wrapWidth(wrapWidth), m_maskMode(maskMode), m_showLast(showLast ? 1 : 0)
{
}

void TextEditBuffer::SetFace(SharedPtr<FontFace> face)
{
    m_face = std::move(face);
    // A new face changes widths and line height, so newlines are placed anew as well instead of
    // serving as a stopping point.
    LayoutRange(0, m_entries.Size(), false);
}

int32_t TextEditBuffer::AdvanceOf(uint32_t code, bool masked) const
{
    if (code == kNewline || m_face.Get() == nullptr)
        return 0;
    const FontFace& face = *m_face;
    if (masked)
        return face.metrics[kMaskCode].advance;
    // A character the font gives no advance takes the width of a space, and a tab in that case
    // takes three: 12 pixels for a space of 4.
    const int32_t advance = code < 256 ? face.metrics[code].advance : 0;
    if (advance != 0)
        return advance;
    const int32_t space = face.metrics[' '].advance;
    return code == kTab ? 3 * space : space;
}

int32_t TextEditBuffer::CaretX(size_t position) const
{
    if (position == 0 || position > m_entries.Size())
        return 0;
    const TextEditEntry& entry = m_entries[position - 1];
    return entry.x + Advance(entry.code);
}

int32_t TextEditBuffer::LineStep() const
{
    // Insert divides by this step, so a missing face or a height of 0 must still give 1.
    const int32_t height = m_face.Get() != nullptr ? m_face->lineHeight : 0;
    return height > 0 ? height : 1;
}

void TextEditBuffer::Place(TextEditEntry& entry, const TextEditEntry* previous) const
{
    const FontFace& face = *m_face;
    const int32_t lineHeight = face.lineHeight;
    const TextEditEntry before = previous != nullptr ? *previous : TextEditEntry {};
    const int32_t previousAdvance = previous != nullptr ? Advance(before.code) : 0;
    if (entry.code == kNewline) {
        // A newline entry sits at the start of the line it opens, not at the end of the one it
        // closes.
        entry.x = 0;
        entry.y = before.y + lineHeight;
    } else {
        int32_t kerning = 0;
        if (const KerningTable* table = face.Kerning()) {
            const bool masked = m_maskMode == 1 || m_maskMode == 2;
            // Masked text is laid out as a row of mask glyphs, so its kerning does not depend on
            // the hidden characters.
            if (masked)
                kerning = table->At(kMaskCode, kMaskCode);
            else if (entry.code < 256 && before.code < 256)
                kerning = table->At(uint8_t(before.code), uint8_t(entry.code));
        }
        entry.y = before.y;
        entry.x = before.x + previousAdvance + kerning;
    }
    // Wrapping moves this one character, not the word it belongs to: at a wrap width of 100, an
    // entry at x = 98 with advance 6 would end at 104, so it starts the next line at x = 0.
    if (entry.x + Advance(entry.code) > m_wrapWidth) {
        entry.x = 0;
        entry.y = before.y + lineHeight;
    }
}

// The entry before first must already be placed correctly, since the pass builds on it.
void TextEditBuffer::LayoutRange(size_t first, size_t end, bool stopAtNewline)
{
    if (m_face.Get() == nullptr)
        return;
    end = std::min(end, m_entries.Size());
    for (size_t i = first; i < end; ++i) {
        const TextEditEntry* previous = i > 0 ? &m_entries[i - 1] : nullptr;
        TextEditEntry& entry = m_entries[i];
        if (stopAtNewline && entry.code == kNewline) {
            // The lines below keep their shape: they only move with this line's end.
            const int32_t newY = (previous != nullptr ? previous->y : 0) + m_face->lineHeight;
            // If this line grew from one row to two with a line height of 12, the newline moves
            // from y = 12 to 24 and the entries after it move down by the same 12.
            const int32_t shift = newY - entry.y;
            entry.x = 0;
            for (size_t j = i; j < end; ++j)
                m_entries[j].y += shift;
            return;
        }
        Place(entry, previous);
    }
}

TextEditInsertResult TextEditBuffer::Insert(const char* text, size_t length, size_t position, const Filter& filter,
                                            bool stopAtRejected, size_t maxCharacters, uint8_t maxLines)
{
    TextEditInsertResult result;
    result.position = position;
    // Scripts set carets and selections: a caret past the text inserts nothing.
    if (position > m_entries.Size()) {
        result.stopped = 1;
        return result;
    }
    const size_t limit = maxCharacters != 0 ? maxCharacters : std::numeric_limits<size_t>::max();
    if (m_entries.Size() >= limit) {
        result.stopped = 1;
        return result;
    }
    if (text == nullptr)
        length = 0;
    // Room doubles, so typing one character at a time does not copy the buffer every keystroke.
    const size_t needed = m_entries.Size() + length;
    if (needed > m_entries.Capacity())
        m_entries.Reserve(std::max(needed, 2 * m_entries.Capacity()));

    const size_t start = position;
    size_t current = position;
    size_t offset = 0;
    uint16_t rejected = 0;
    while (offset < length && m_entries.Size() < limit) {
        // The decoder moves offset past the character it read, which is what advances this loop,
        // also when the filter drops the character.
        const uint8_t code = UnicodeToCp1252(Utf8DecodeNext(text, offset, length));
        if (filter && !filter(code)) {
            if (stopAtRejected) {
                LayoutRange(current, m_entries.Size(), true);
                result.position = current;
                result.stopped = 1;
                result.rejected = 1;
                return result;
            }
            if (rejected != std::numeric_limits<uint16_t>::max())
                ++rejected;
            continue;
        }
        TextEditEntry entry;
        entry.code = code;
        // Entries to the right keep their old positions during the loop, which does no harm
        // because Place reads just the entry to the left. They are laid out once afterwards.
        if (m_face.Get() != nullptr)
            Place(entry, current > 0 ? &m_entries[current - 1] : nullptr);
        m_entries.EmplaceBack();
        for (size_t i = m_entries.Size() - 1; i > current; --i)
            m_entries[i] = m_entries[i - 1];
        m_entries[current] = entry;
        ++current;
    }
    if (current < m_entries.Size() && m_face.Get() != nullptr)
        LayoutRange(current, m_entries.Size(), true);

    result.position = current;
    result.rejected = rejected;
    if (maxLines != 0 && !m_entries.IsEmpty() && m_face.Get() != nullptr) {
        const int32_t step = LineStep();
        // The row of the last entry gives the count: y = 24 with a step of 12 is (24 + 12) / 12 =
        // 3 lines.
        auto lines = [&] { return (m_entries.Back().y + step) / step; };
        if (lines() > maxLines) {
            // Takes back characters of this insertion from its end and stops at start, so the
            // earlier text stays even if it is too tall by itself. Erase lays the rest out again,
            // which keeps lines() current.
            while (!m_entries.IsEmpty() && current > start && lines() > maxLines) {
                Erase(current - 1, current);
                --current;
            }
            result.position = current;
            result.stopped = 1;
        }
    }
    return result;
}

void TextEditBuffer::Erase(size_t a, size_t b)
{
    if (a > b)
        std::swap(a, b);
    const size_t count = m_entries.Size();
    // A range that reaches past the end is ignored as a whole, not cut to fit.
    if (b > count || a == b)
        return;
    const size_t removed = b - a;
    for (size_t i = a; i + removed < count; ++i)
        m_entries[i] = m_entries[i + removed];
    for (size_t i = 0; i < removed; ++i)
        m_entries.PopBack();
    if (!m_entries.IsEmpty() && m_face.Get() != nullptr)
        LayoutRange(a, m_entries.Size(), true);
}

size_t TextEditBuffer::IndexAtPoint(int32_t px, int32_t py) const
{
    if (m_face.Get() == nullptr || px < 0 || py < 0)
        return 0;
    const size_t count = m_entries.Size();
    if (px > m_wrapWidth || count == 0)
        return count;
    const int32_t lineHeight = m_face->lineHeight;
    // Looks for the entry whose box holds the point: with entries at x = 0, 6 and 12 and px = 8,
    // the third is the first one past the point, so index 1 is returned. A point on the border of
    // two lines belongs to the upper one.
    for (size_t k = 0; k < count; ++k) {
        const TextEditEntry& entry = m_entries[k];
        if (entry.y + lineHeight < py)
            continue;
        if (entry.y > py)
            break;
        if (entry.x > px)
            return k == 0 ? 0 : k - 1;
        if (k + 1 == count)
            break;
        if (m_entries[k + 1].y != entry.y)
            return entry.x + Advance(entry.code) <= px ? k + 1 : k;
    }
    const TextEditEntry& last = m_entries[m_entries.Size() - 1];
    if (last.x > px || last.x + Advance(last.code) < px || last.y > py)
        return count;
    return last.y + lineHeight >= py ? count - 1 : count;
}

size_t TextEditBuffer::MoveCaretLine(size_t position, int32_t direction) const
{
    const size_t count = m_entries.Size();
    if (m_face.Get() == nullptr || count == 0 || position > count)
        return 0;
    const int32_t caret = CaretX(position);
    const int32_t line = position == 0 ? 0 : m_entries[position - 1].y;
    size_t best = 0;
    bool found = false;
    int64_t bestDistance = 0;
    bool onTarget = false;
    int32_t target = 0;
    // Walks one entry; false ends the scan.
    auto visit = [&](size_t h) {
        const TextEditEntry& entry = m_entries[h - 1];
        if (!onTarget) {
            if (entry.y == line)
                return true;
            onTarget = true;
            target = entry.y;
        }
        if (entry.y != target)
            return false;
        // The distance falls and then rises along a line, so the first candidate that is no closer
        // ends the scan. With right edges at 6, 12 and 18 and the caret at 13, the distances are
        // 7, 1 and 5, and 12 wins. On a tie the candidate seen first stays.
        const int64_t distance = std::llabs(int64_t(entry.x) + Advance(entry.code) - caret);
        if (found && distance >= bestDistance)
            return false;
        best = h;
        bestDistance = distance;
        found = true;
        return true;
    };
    if (direction == 1) {
        if (position == count)
            return count;
        for (size_t h = position + 1; h <= count; ++h)
            if (!visit(h))
                break;
        return found ? best : count;
    }
    if (position <= 1)
        return 0;
    size_t h = position - 1;
    for (; h >= 1; --h)
        if (!visit(h))
            break;
    // The start of the text on the line above competes at caret x 0.
    if (h == 0 && onTarget && (!found || int64_t(caret) < bestDistance))
        return 0;
    return found ? best : 0;
}

int32_t TextEditBuffer::GetContentWidth() const
{
    if (m_entries.IsEmpty())
        return 0;
    const TextEditEntry& last = m_entries[m_entries.Size() - 1];
    if (last.y == 0)
        return last.x + Advance(last.code);
    int32_t widest = 0;
    for (size_t k = 0; k < m_entries.Size(); ++k) {
        const TextEditEntry& entry = m_entries[k];
        if (k + 1 == m_entries.Size() || m_entries[k + 1].y != entry.y)
            widest = std::max(widest, entry.x + Advance(entry.code));
    }
    return widest;
}

TextEditRange TextEditBuffer::GetRange(size_t a, size_t b) const
{
    TextEditRange range;
    range.buffer = this;
    range.maskMode = m_maskMode;
    const size_t count = m_entries.Size();
    if (a == b || a > count || b > count)
        return range;
    range.first = std::min(a, b);
    range.end = std::max(a, b);
    range.showLast = m_showLast;
    if (range.end < count) {
        // The shown last character belongs to the whole text, not to a part of it.
        if (range.maskMode == 1)
            range.maskMode = 2;
        range.showLast = 0;
    }
    return range;
}

void TextEditBuffer::ToUtf8(String& out) const
{
    out.Clear();
    // A Windows-1252 character takes at most three bytes in UTF-8, as the euro sign does.
    out.Reserve(m_entries.Size() * 3);
    for (size_t i = 0; i < m_entries.Size(); ++i) {
        const uint32_t code = m_entries[i].code;
        if (code >= 1 && code <= 127) {
            out.PushBack(char(code));
        } else if (code >= 160 && code <= 255) {
            // From 160 up the code equals the Unicode code point; 128 to 159 does not and goes
            // through the conversion below.
            Utf8AppendCodePoint(code, out);
        } else if (code >= 128 && code <= 159) {
            const uint16_t point = Cp1252ToCodePoint(uint8_t(code));
            if (point != 0)
                Utf8AppendCodePoint(point, out);
            else
                out.PushBack('?');
        } else {
            out.PushBack('?');
        }
    }
}

uint64_t TextEditBuffer::Draw(TextPainter& painter, const TextEditRange& range, int32_t x, int32_t y, Font& font,
                              uint32_t colour, const uint32_t* shadowColour, int32_t stopY) const
{
    // The end is checked against the current size because the text may have shrunk since the range
    // was taken.
    if (range.IsEmpty() || range.end > m_entries.Size() || painter.canvas == nullptr)
        return 0;
    painter.Reset(colour, shadowColour);
    GpuTexture* page = font.GetGlyphTexture().Get();
    if (page == nullptr)
        return 0;
    const FontFace& drawFace = font.Face();
    const FontFace& ownFace = m_face.Get() != nullptr ? *m_face : drawFace;
    // Glyph offsets of an outline font count from the baseline, so this finds that of the first
    // line: y = 100, line height 16 and bottom extent 4 give 112.
    const int32_t top = drawFace.IsOutline() ? y + ownFace.lineHeight - ownFace.bottomExtent
                                             : y - (int32_t(drawFace.topExtent) - int32_t(drawFace.bottomExtent));
    auto drawnMasked = [&](size_t i) {
        if (range.maskMode == 2)
            return true;
        return range.maskMode == 1 && !(range.showLast != 0 && i + 1 == range.end);
    };
    for (size_t i = range.first; i < range.end; ++i) {
        const TextEditEntry& entry = m_entries[i];
        // Rows do not go back up along the entries, so the first one below stopY ends the drawing,
        // and its own position is returned.
        if (stopY != -1 && entry.y > stopY)
            return PackPen(entry.x, entry.y);
        if (entry.code == kNewline)
            continue;
        const bool masked = drawnMasked(i);
        // An unmasked tab draws nothing, as its width is already part of the x of the entries
        // after it. When masked it shows the mask glyph like other characters.
        if (!masked && (entry.code == kTab || entry.code > 255))
            continue;
        const uint8_t code = masked ? kMaskCode : uint8_t(entry.code);
        if (painter.shadowOn)
            painter.DrawGlyph(code, x + entry.x + 1, top + entry.y + 1, painter.shadowColour, font, page);
        painter.DrawGlyph(code, x + entry.x, top + entry.y, painter.colour, font, page);
    }
    const size_t lastIndex = range.end - 1;
    const TextEditEntry& last = m_entries[lastIndex];
    const int32_t advance = last.code == kNewline ? 0 : AdvanceOf(last.code, drawnMasked(lastIndex));
    return PackPen(last.x + advance, last.y);
}

} // namespace hvn

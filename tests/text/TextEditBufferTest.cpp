// The text edit buffer: per-character layout and wrapping, masks, limits and filters, edits that
// shift later lines, hit testing and caret moves, UTF-8 output, and drawing with the fixture font.
#include "TextDrawFixture.h"

#include "core/String.h"
#include "core/TypesAlloc.h"
#include "text/TextEditBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hvn::test {
namespace {

// Letters advance 10, '*' 7, the space 5; tab and byte 200 have no advance; lines are 12 apart.
SharedPtr<FontFace> EditFace(int32_t lineHeight = 12)
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    for (GlyphMetrics& glyph : face->metrics)
        glyph.advance = 10;
    face->metrics['*'].advance = 7;
    face->metrics[' '].advance = 5;
    face->metrics[9].advance = 0;
    face->metrics[200].advance = 0;
    // A height of 0 stands for a face without glyph lines and is used to test the line limit.
    face->lineHeight = lineHeight;
    return face;
}

// One laid out character. The code is narrowed to char on both sides of a comparison, so byte 200
// is written char(200) in the expected lists.
struct Placed {
    char code;
    int32_t x;
    int32_t y;
    bool operator==(const Placed&) const = default;
};

// Takes a copy of the codes and positions, which lets a whole layout be compared in one assertion.
// The codes are the typed ones even when a mask is set.
std::vector<Placed> Entries(const TextEditBuffer& buffer)
{
    std::vector<Placed> placed;
    for (size_t i = 0; i < buffer.Count(); ++i)
        placed.push_back({ char(buffer.Entry(i).code), buffer.Entry(i).x, buffer.Entry(i).y });
    return placed;
}

// Inserts with the plain settings unless told otherwise: an empty filter accepts what is typed,
// and 0 for either limit means no limit.
TextEditInsertResult Type(TextEditBuffer& buffer, const std::string& text, size_t position,
                          const TextEditBuffer::Filter& filter = {}, bool stop = false, size_t maxCharacters = 0,
                          uint8_t maxLines = 0)
{
    return buffer.Insert(text.data(), text.size(), position, filter, stop, maxCharacters, maxLines);
}

TEST(TextEditBufferTest, LayoutWrapsPerCharacterMasksAndKerns)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t wrap;
        int32_t mask;
        std::vector<Placed> expected;
    };
    // A newline entry is placed at the start of the line it opens, hence (0, 12). With a wrap of
    // 25, z would end at 30 and moves down. Kerning of -2 puts b at 8 instead of 10. Masked
    // characters advance by the star's 7. The tab moves on by 15, three spaces, and byte 200,
    // which has no advance of its own, by one space, so x lands at 20.
    const std::vector<Case> cases = {
        { "newline", "a\nb", 100, 0, { { 'a', 0, 0 }, { '\n', 0, 12 }, { 'b', 0, 12 } } },
        { "wrap inside a word", "xyz", 25, 0, { { 'x', 0, 0 }, { 'y', 10, 0 }, { 'z', 0, 12 } } },
        { "kerned pair", "abz", 100, 0, { { 'a', 0, 0 }, { 'b', 8, 0 }, { 'z', 18, 0 } } },
        { "password", "abc", 100, 2, { { 'a', 0, 0 }, { 'b', 7, 0 }, { 'c', 14, 0 } } },
        { "no advance", "\t\xC3\x88x", 100, 0, { { '\t', 0, 0 }, { char(200), 15, 0 }, { 'x', 20, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPtr<FontFace> face = EditFace();
        // Masked cases get no kerning table, so their positions are pure star advances.
        if (c.mask == 0) {
            face->kerning = std::make_unique<KerningTable>();
            face->kerning->Set('a', 'b', -2);
        }
        TextEditBuffer buffer(face, c.wrap, c.mask);
        const TextEditInsertResult result = Type(buffer, c.text, 0);
        // The position counts characters, not bytes: the "no advance" text has four bytes, but C3
        // 88 is one character and the result is 3.
        EXPECT_EQ(result.position, c.expected.size());
        EXPECT_EQ(result.stopped, 0);
        EXPECT_EQ(Entries(buffer), c.expected);
    }
}

TEST(TextEditBufferTest, LimitsFiltersAndBadPositions)
{
    // A filter returns true for a code that may stay.
    const TextEditBuffer::Filter noDigits = [](uint8_t code) { return code < '0' || code > '9'; };
    struct Case {
        const char* name;
        TextEditBuffer::Filter filter;
        bool stop;
        size_t maxCharacters;
        uint8_t maxLines;
        std::string kept;
        uint64_t position;
        uint8_t stopped;
        uint16_t rejected;
    };
    // Each case types "a1b2cdef". Skipping digits rejects two and keeps six; stopping at the first
    // digit keeps only a. A character limit reached partway reports neither a stop nor a
    // rejection. With a wrap of 25 two characters fit on a line, so c would open a third line: it
    // is taken out again and the insert reports a stop.
    const std::vector<Case> cases = {
        { "digits skipped", noDigits, false, 0, 0, "abcdef", 6, 0, 2 },
        { "stop at the first digit", noDigits, true, 0, 0, "a", 1, 1, 1 },
        { "character limit", {}, false, 3, 0, "a1b", 3, 0, 0 },
        { "third line taken back", {}, false, 0, 2, "a1b2", 4, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEditBuffer buffer(EditFace(), 25);
        const TextEditInsertResult result = Type(buffer, "a1b2cdef", 0, c.filter, c.stop, c.maxCharacters, c.maxLines);
        String text;
        buffer.ToUtf8(text);
        EXPECT_EQ(std::string(text.CStr()), c.kept);
        EXPECT_EQ(result.position, c.position);
        EXPECT_EQ(result.stopped, c.stopped);
        EXPECT_EQ(result.rejected, c.rejected);
    }

    TextEditBuffer full(EditFace(), 100);
    (void)Type(full, "abc", 0);
    // Here the buffer holds its three characters before the call begins. Unlike a limit reached
    // partway, that reports a stop, and the position comes back unchanged.
    const TextEditInsertResult atLimit = Type(full, "d", 1, {}, false, 3);
    EXPECT_EQ(atLimit.stopped, 1);
    EXPECT_EQ(atLimit.position, 1u);
    EXPECT_EQ(full.Count(), 3u);

    // A caret or selection beyond the text (scripts set them) changes nothing.
    const TextEditInsertResult beyond = Type(full, "d", 4);
    EXPECT_EQ(beyond.stopped, 1);
    // The far end lies past the text, so nothing is erased, not even the character at 2 that does
    // exist.
    full.Erase(2, 9);
    EXPECT_EQ(full.Count(), 3u);
}

TEST(TextEditBufferTest, EditsShiftTheLinesAfterTheNextNewline)
{
    TextEditBuffer buffer(EditFace(), 25);
    (void)Type(buffer, "ab\ncd", 0);
    // The x pushes b onto a line of its own: the newline and the line after it move down one.
    const TextEditInsertResult result = Type(buffer, "x", 1);
    EXPECT_EQ(result.position, 2u);
    const std::vector<Placed> inserted = { { 'a', 0, 0 },   { 'x', 10, 0 }, { 'b', 0, 12 },
                                           { '\n', 0, 24 }, { 'c', 0, 24 }, { 'd', 10, 24 } };
    EXPECT_EQ(Entries(buffer), inserted);

    // Erase takes two caret positions in either order. 3 and 1 remove the characters at 1 and 2, x
    // and b, which frees the wrapped line, so the newline and the text after it move up by 12.
    buffer.Erase(3, 1);
    const std::vector<Placed> erased = { { 'a', 0, 0 }, { '\n', 0, 12 }, { 'c', 0, 12 }, { 'd', 10, 12 } };
    EXPECT_EQ(Entries(buffer), erased);
}

TEST(TextEditBufferTest, HitTestingCaretMovesAndWidth)
{
    TextEditBuffer buffer(EditFace(), 100);
    (void)Type(buffer, "abc\nde", 0);
    // Positions: 0 a 1 b 2 c 3 newline 4 d 5 e 6.
    const std::vector<std::pair<std::pair<int32_t, int32_t>, size_t>> points = {
        { { 15, 5 }, 1 }, { { 25, 5 }, 2 }, { { 35, 5 }, 3 },  { { 5, 20 }, 4 },  { { 15, 20 }, 5 },
        { { 50, 20 }, 6 }, { { 5, 40 }, 6 }, { { 101, 0 }, 6 }, { { -1, 0 }, 0 },
    };
    // The middle of a character gives the position before it, so x 15 on the first line is 1. A
    // point right of the line's text gives that line's end, and one below the last line gives the
    // end of the text. An x past the wrap width of 100 also gives the end, even at y 0, while a
    // negative x gives 0.
    for (const auto& [point, expected] : points)
        EXPECT_EQ(buffer.IndexAtPoint(point.first, point.second), expected) << point.first << "," << point.second;

    struct Move {
        size_t from;
        int32_t direction;
        size_t to;
    };
    // A move keeps the x where the other line allows it: from 2, at x 20, down to 6, the end of
    // "de". Moving down from the last line stays at the end, but moving up from the first line
    // goes to 0 rather than staying at 1. A start past the text gives 0.
    const std::vector<Move> moves = {
        { 2, 1, 6 }, { 0, 1, 4 }, { 6, 1, 6 }, { 6, -1, 2 }, { 4, -1, 0 }, { 1, -1, 0 }, { 7, 1, 0 },
    };
    for (const Move& move : moves)
        EXPECT_EQ(buffer.MoveCaretLine(move.from, move.direction), move.to) << move.from << " " << move.direction;

    // The widest line is "abc", three advances of 10; the newline adds nothing.
    EXPECT_EQ(buffer.GetContentWidth(), 30);
    TextEditBuffer empty(EditFace(), 100);
    EXPECT_EQ(empty.GetContentWidth(), 0);
    EXPECT_EQ(empty.MoveCaretLine(0, 1), 0u);
    EXPECT_EQ(empty.IndexAtPoint(3, 3), 0u);
}

TEST(TextEditBufferTest, RangesDropTheShownLastCharacterWhenCut)
{
    TextEditBuffer buffer(EditFace(), 100, 1, true);
    (void)Type(buffer, "abc", 0);
    // The ends may come in either order. This range stops before the last character, so there is
    // none to show and mask mode 1 becomes 2, the fully masked one.
    const TextEditRange head = buffer.GetRange(2, 0);
    EXPECT_EQ(head.first, 0u);
    EXPECT_EQ(head.end, 2u);
    EXPECT_EQ(head.maskMode, 2);
    EXPECT_EQ(head.showLast, 0);
    // This range reaches the end of the text and so keeps mode 1 and its visible last character.
    // Below, equal ends and an end past the text both give an empty range.
    const TextEditRange tail = buffer.GetRange(1, 3);
    EXPECT_EQ(tail.maskMode, 1);
    EXPECT_EQ(tail.showLast, 1);
    EXPECT_TRUE(buffer.GetRange(2, 2).IsEmpty());
    EXPECT_TRUE(buffer.GetRange(1, 4).IsEmpty());
}

TEST(TextEditBufferTest, ToUtf8MatchesTheCodePage)
{
    // Windows-1252 at 0x80 to 0x9F; 0 for the five bytes it leaves undefined.
    const uint32_t high[32] = { 0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178 };
    // A separate encoder to check against. The largest point in the table is 0x2122, so three
    // bytes are enough: 0x20AC becomes E2 82 AC.
    auto encode = [](uint32_t point) {
        std::string bytes;
        if (point < 0x80) {
            bytes.push_back(char(point));
        } else if (point < 0x800) {
            bytes.push_back(char(0xC0 | point >> 6));
            bytes.push_back(char(0x80 | (point & 0x3F)));
        } else {
            bytes.push_back(char(0xE0 | point >> 12));
            bytes.push_back(char(0x80 | (point >> 6 & 0x3F)));
            bytes.push_back(char(0x80 | (point & 0x3F)));
        }
        return bytes;
    };
    for (uint32_t code = 0; code < 256; ++code) {
        TextEditBuffer buffer(EditFace(), 1000);
        // Code 0 and the undefined bytes cannot be typed; place them by typing their UTF-8 form
        // where there is one, else check the '?' they would be read as.
        uint32_t point = code;
        // Outside 0x80 to 0x9F a code equals its code point, so only this block needs the table.
        if (code >= 0x80 && code <= 0x9F)
            point = high[code - 0x80];
        // Six codes take the '?' path: code 0 and the five undefined bytes.
        std::string expected = point == 0 ? std::string("?") : encode(point);
        (void)Type(buffer, expected, 0);
        // Fatal on purpose, because Entry(0) is read next.
        ASSERT_EQ(buffer.Count(), 1u) << code;
        EXPECT_EQ(buffer.Entry(0).code, point == 0 ? uint32_t('?') : code) << code;
        String text;
        buffer.ToUtf8(text);
        EXPECT_EQ(std::string(text.CStr(), text.Length()), expected) << code;
    }
}

TEST(TextEditBufferTest, GlyphlessFaceCountsOneLineAPixel)
{
    // With a line height of 0 the lines do not move down, so the two newlines must not trip the
    // limit of one line. A line count taken from y must not divide by that height either.
    TextEditBuffer buffer(EditFace(0), 100);
    const TextEditInsertResult result = Type(buffer, "a\nb\nc", 0, {}, false, 0, 1);
    EXPECT_EQ(result.stopped, 0);
    EXPECT_EQ(buffer.Count(), 5u);
    EXPECT_EQ(result.position, 5u);
}

TEST(TextEditBufferTest, IncrementalEditsMatchAFullLayout)
{
    // Random typing and erasing, with newlines and wrapping: laying out only after the change and
    // shifting later lines must give what laying out everything again gives.
    uint32_t state = 12345;
    // A linear congruential generator on wrapping unsigned arithmetic. It uses the upper 16 bits
    // because the low ones repeat after short periods. The result is 0 to bound - 1, so bound must
    // not be 0; callers add 1 to a count that may be 0.
    auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    SharedPtr<FontFace> face = EditFace();
    face->kerning = std::make_unique<KerningTable>();
    face->kerning->Set('a', 'b', -3);
    // Pairs a newline with the letter that starts the next line, so both ways of laying out must
    // treat kerning across a line start alike.
    face->kerning->Set('\n', 'b', 4);
    for (int32_t mask : { 0, 2 }) {
        // 47 is no multiple of an advance: four letters of 10 fit and a fifth does not, while six
        // stars of 7 fit and a seventh does not.
        TextEditBuffer buffer(face, 47, mask);
        const char alphabet[] = "ab\ncd ";
        for (int step = 0; step < 400; ++step) {
            // About two steps in three type one to four characters, and an empty buffer is always
            // typed into. The alphabet's size less 1 leaves out its terminating zero.
            if (next(3) != 0 || buffer.Count() == 0) {
                std::string typed;
                for (uint32_t n = next(4) + 1; n > 0; --n)
                    typed.push_back(alphabet[next(sizeof alphabet - 1)]);
                (void)Type(buffer, typed, next(uint32_t(buffer.Count()) + 1));
            } else {
                // Both positions run from 0 to the count, in either order; equal ones erase
                // nothing.
                buffer.Erase(next(uint32_t(buffer.Count()) + 1), next(uint32_t(buffer.Count()) + 1));
            }
            const std::vector<Placed> incremental = Entries(buffer);
            TextEditBuffer full(face, 47, mask);
            String text;
            buffer.ToUtf8(text);
            (void)Type(full, std::string(text.CStr(), text.Length()), 0);
            // Lays the whole text out afresh, so the reference does not depend on the incremental
            // path that the insert itself takes.
            full.LayoutRange(0, full.Count(), false);
            ASSERT_EQ(incremental, Entries(full)) << "step " << step << " mask " << mask;
        }
    }
}

TEST(TextEditBufferTest, TypingGrowsTheRoomByDoubling)
{
    TextEditBuffer buffer(EditFace(), 100000);
    // Read after the buffer and its face are made, so that only the typing is counted. The wrap is
    // wide enough to keep the 1,024 letters, 10,240 pixels, on one line.
    const uint64_t before = types_alloc::AllocationCount();
    for (int i = 0; i < 1024; ++i)
        (void)Type(buffer, "k", buffer.Count());
    // 1,024 keystrokes take about log2(1024) enlargements, not one per keystroke.
    EXPECT_LE(types_alloc::AllocationCount() - before, 12u);
    EXPECT_EQ(buffer.Count(), 1024u);
}

class TextEditDrawTest : public TextPainterTest {};

TEST_F(TextEditDrawTest, MasksDrawStarsAndTheShownLastCharacter)
{
    const int32_t star = face->metrics['*'].advance;
    struct Case {
        int32_t mask;
        bool showLast;
        std::string codes;
    };
    // Showing the last character has an effect in mode 1 but not in mode 2, where the last letter
    // is still a star.
    for (const Case& c : std::vector<Case> { { 0, false, "abc" }, { 2, true, "***" }, { 1, true, "**c" } }) {
        SCOPED_TRACE(c.mask);
        recorder.quads.clear();
        TextEditBuffer buffer(face, 1000, c.mask, c.showLast);
        (void)Type(buffer, "abc", 0);
        const uint32_t shadow = 0x000000FF;
        const uint64_t pen = buffer.Draw(painter, buffer.GetRange(0, 3), 5, 40, *font, 0xFFFFFFFF, &shadow, -1);
        // Each glyph is drawn twice: the shadow one pixel right and down, then the glyph.
        ASSERT_EQ(recorder.quads.size(), 6u);
        std::string codes;
        // Odd indexes are glyphs and even ones their shadows; the size check above keeps both in
        // range.
        for (size_t i = 1; i < recorder.quads.size(); i += 2) {
            codes.push_back(char(CodeOf(recorder.quads[i])));
            EXPECT_EQ(recorder.quads[i - 1].x1, recorder.quads[i].x1 + 1);
            EXPECT_EQ(recorder.quads[i - 1].colour, shadow);
        }
        EXPECT_EQ(codes, c.codes);
        const int32_t lastX = buffer.Entry(2).x;
        if (c.mask != 0) {
            // The star pair's kerning is counted three times, once for each character, not twice
            // for the gaps between them. This holds for "**c" too: the letter shown sits where its
            // star would.
            const int32_t kerning = face->Kerning() != nullptr ? face->Kerning()->At('*', '*') : 0;
            EXPECT_EQ(lastX, 2 * star + 3 * kerning);
        }
        // The pen moves on by the advance of the glyph actually drawn, so a visible c counts with
        // its own width.
        const int32_t lastAdvance = c.codes.back() == '*' ? star : face->metrics['c'].advance;
        // The pen is relative to the text's origin: the 5 passed to Draw is not in it, whereas the
        // quad's x below does include it.
        EXPECT_EQ(pen, uint64_t(lastX + lastAdvance));
        EXPECT_EQ(recorder.quads[5].x1, 5 + lastX + face->metrics[uint8_t(c.codes.back())].bearingX);
    }

    // Lines below the stop y are not drawn; the pen stops at the first of them.
    recorder.quads.clear();
    TextEditBuffer lines(face, 1000);
    (void)Type(lines, "a\nb", 0);
    const uint64_t stopped = lines.Draw(painter, lines.GetRange(0, 3), 0, 0, *font, 0xFFFFFFFF, nullptr, 0);
    EXPECT_EQ(recorder.quads.size(), 1u);
    // The pen packs y into the upper 32 bits and x into the lower. It stops at the start of the
    // second line, so x is 0 and y is one line height.
    EXPECT_EQ(stopped, uint64_t(uint32_t(face->lineHeight)) << 32);
    // An empty range draws nothing and leaves the pen at 0. A stop of -1 means no stop, as lines
    // at y 0 are drawn with it.
    EXPECT_EQ(lines.Draw(painter, lines.GetRange(1, 1), 0, 0, *font, 0xFFFFFFFF, nullptr, -1), 0u);
}

} // namespace
} // namespace hvn::test

// Measuring, line breaking and hit testing of marked-up text over a small synthetic face: tab
// stops, tags, entities, icons and sprite tags, the break rules and their edge cases, and a face
// without glyphs.
#include "core/TypesAlloc.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/Markup.h"
#include "text/TextLayout.h"
#include "textures/sprites/SpriteAtlasPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn::test {
namespace {

// Letters advance 17, the space 18, 'W' 60, 'M' 10 (tab stops every 40); the pair a, b kerns -2.
SharedPtr<FontFace> SmallFace(bool withKerning = true)
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    for (GlyphMetrics& glyph : face->metrics)
        glyph.advance = 17;
    face->metrics[' '].advance = 18;
    face->metrics['W'].advance = 60;
    face->metrics['M'].advance = 10;
    face->lineHeight = 10;
    face->topExtent = 6;
    face->bottomExtent = 2;
    if (withKerning) {
        face->kerning = std::make_unique<KerningTable>();
        face->kerning->Set('a', 'b', -2);
    }
    return face;
}

int32_t Measure(const std::string& text, const FontFace& face, bool literal = false, int32_t limit = -1)
{
    return Font::MeasureText(text.data(), text.size(), face, limit, literal);
}

std::vector<std::string> Break(const std::string& text, const FontFace& face, int32_t maxWidth, bool drop = true,
                               bool literal = false)
{
    TextLineList lines;
    const int32_t count = TextLayout::BreakLines(lines, text.data(), text.size(), face, maxWidth, drop, literal);
    EXPECT_EQ(size_t(count), lines.Size());
    std::vector<std::string> result;
    for (size_t i = 0; i < lines.Size(); ++i)
        result.emplace_back(lines[i].CStr(), lines[i].Length());
    return result;
}

struct IconTable {
    explicit IconTable(int32_t count)
    {
        std::vector<MarkupIconRecord> icons(static_cast<size_t>(count));
        for (MarkupIconRecord& icon : icons) {
            icon.width = 12;
            icon.height = 9;
            icon.sprite = SpriteRef::MakeShared(7, SharedPtr<SpriteAtlasPage>(), -1);
        }
        MarkupIcons::Replace(std::move(icons));
    }
    ~IconTable() { MarkupIcons::Replace({}); }
};

TEST(TextMarkup, CharacterMappingAndEntities)
{
    struct Case {
        uint32_t code;
        uint8_t byte;
    };
    const Case cases[] = { { 0, '?' },      { 'A', 'A' },     { 0x7F, 0x7F }, { 0x80, '?' },   { 0x9F, '?' },
                           { 0xA0, 0xA0 }, { 0xE9, 0xE9 },   { 0x20AC, 128 }, { 0x2026, 133 }, { 0x2122, 153 },
                           { 0x0178, 0x9F }, { 0x0100, '?' }, { 0x1F600, '?' } };
    for (const Case& c : cases)
        EXPECT_EQ(UnicodeToCp1252(c.code), c.byte) << std::hex << c.code;
    const std::pair<const char*, int32_t> entities[] = { { "lt", 60 },     { "gt", 62 },    { "nbsp", 160 },
                                                         { "shy", 173 },   { "times", 215 }, { "euro", 128 },
                                                         { "copy", 169 },  { "reg", 174 },  { "LT", -1 },
                                                         { "lt ", -1 },    { "", -1 } };
    for (const auto& [name, code] : entities)
        EXPECT_EQ(UnicodeEntity::Lookup(name, std::strlen(name)), code) << name;
}

TEST(TextMarkup, MeasuringTabsTagsAndKerning)
{
    SharedPtr<FontFace> face = SmallFace();
    IconTable icons(3);
    struct Case {
        const char* text;
        int32_t width;
        bool literal;
    };
    const Case cases[] = {
        { "ab", 32, false },                 // kerned pair
        { "\t", 40, false },                 // one tab stop
        { "a\t", 40, false },                // narrower than a stop
        { "MMMM\t", 80, false },             // exactly one stop wide: the next one
        { "<col=ff0000>b</col>", 17, false },
        { "<lt>b<gt>", 51, false },          // entities measure as their characters
        { "<LT>", 0, false },
        { "a<img=0>b", 46, false },          // the icon forgets the previous glyph: no kerning
        { "<img=>", 12, false },             // an empty number reads 0
        { "<IMG=0>", 0, false },
        { "<img=3>", 0, false },             // beyond the table
        { "1 < 2", 35, false },              // the tag never closes
        { "1 > 2", 87, false },
        { "1 < 2", 87, true },
        { "\xE2\x82\xAC", 17, false },       // the euro sign, three bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(Measure(c.text, *face, c.literal), c.width) << c.text;
    EXPECT_EQ(Measure("abc", *face, false, 2), 32);
    EXPECT_EQ(Font::MeasureMarkupText("<u>ab", 5, *face), 32);
}

TEST(TextMarkup, SpriteTagsScaleToTheLineAndSkipEmptyImages)
{
    SharedPtr<FontFace> face = SmallFace();
    SharedPtr<SpriteAtlasPage> page = SpriteAtlasPage::MakeShared(0, 64, false, 0);
    page->slots[5].fullWidth = 20;
    page->slots[5].fullHeight = 10;
    page->slots[6].fullWidth = 20;
    page->slots[6].fullHeight = 0;
    SpriteTagResolver::Install([&](int32_t id, int32_t frame, MarkupIconRecord& record) {
        if (id != 4)
            return false;
        record.sprite = SpriteRef::MakeShared(4, page, frame == 1 ? 6 : 5);
        return true;
    });
    // Line height 6 + 2 = 8, twice as wide as high: 16.
    EXPECT_EQ(Measure("<sprite=4>", *face), 16);
    EXPECT_EQ(Measure("<sprite=4,0>a", *face), 33);
    // An image without height measures nothing instead of dividing by it.
    EXPECT_EQ(Measure("<sprite=4,1>", *face), 0);
    EXPECT_EQ(Measure("<sprite=5>", *face), 0);
    EXPECT_EQ(Measure("<sprite=x>", *face), 0);
    int32_t previous = 'a';
    EXPECT_EQ(Markup::ParseTag("<sprite=4>", 10, previous, *face), 16);
    EXPECT_EQ(previous, -1);
    SpriteTagResolver::Install(nullptr);
    EXPECT_EQ(Measure("<sprite=4>", *face), 0);
    page->ResizeSlots(0);
}

TEST(TextMarkup, ParseTagMeasuresOneToken)
{
    SharedPtr<FontFace> face = SmallFace();
    struct Case {
        const char* token;
        int32_t previousIn;
        int32_t width;
        int32_t previousOut;
    };
    const Case cases[] = {
        { "b", 'a', 15, 'b' },   { "<>", 'a', 0, -1 },      { "<br>", 'a', 0, -1 }, { "<lt>", -1, 17, 60 },
        { "<", -1, 17, '<' },    { "<col=1>", 'a', 0, 'a' }, { "\t", -1, 17, 9 },   { "\xC3\xA9", -1, 17, 0xE9 },
    };
    for (const Case& c : cases) {
        int32_t previous = c.previousIn;
        EXPECT_EQ(Markup::ParseTag(c.token, std::strlen(c.token), previous, *face), c.width) << c.token;
        EXPECT_EQ(previous, c.previousOut) << c.token;
    }
}

TEST(TextLayout, BreakRules)
{
    SharedPtr<FontFace> face = SmallFace(false);
    using Lines = std::vector<std::string>;
    // Two three-letter words 120 pixels wide in all.
    EXPECT_EQ(Break("abc def", *face, 100), (Lines { "abc", "def" }));
    EXPECT_EQ(Break("abc def", *face, 100, false), (Lines { "abc ", "def" }));
    EXPECT_EQ(Break("abcdefg", *face, 50), (Lines { "ab", "cd", "ef", "g" }));
    EXPECT_EQ(Break("a-b", *face, 40), (Lines { "a-", "b" }));
    EXPECT_EQ(Break("ab<br>cd<br>", *face, 0), (Lines { "ab<br>", "cd<br>" }));
    EXPECT_EQ(Break("ab<br>cd", *face, -1), (Lines { "ab<br>", "cd" }));
    EXPECT_EQ(Break("ab<br>cd", *face, 0, true, true), (Lines { "ab<br>cd" }));
    // A token wider than the width at the start of a line: an empty line, then the token alone.
    EXPECT_EQ(Break("W", *face, 50), (Lines { "", "W" }));
    // Tags stay inside their line and measure nothing.
    EXPECT_EQ(Break("<col=ff0000>abc def", *face, 100), (Lines { "<col=ff0000>abc", "def" }));
    EXPECT_EQ(Break("", *face, 100), Lines {});
    const std::string longText(600, 'a');
    const Lines one = Break(longText, *face, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 511u);
}

TEST(TextLayout, WrappedHeightAndWidestLine)
{
    SharedPtr<FontFace> face = SmallFace(false);
    EXPECT_EQ(Font::GetWrappedTextHeight("abc def", 7, 100, 0, *face, false), 10 + 8);
    int32_t lines = 0;
    EXPECT_EQ(Font::GetWrappedTextLines(lines, "abc def", 7, 100, 14, *face, false), 14 + 8);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(Font::GetWrappedTextHeight("", 0, 100, 0, *face, false), 8 - 10);
    EXPECT_EQ(TextLayout::MeasureLine("abc de", 6, 100, *face), 51);
    EXPECT_EQ(TextLayout::MeasureLine("", 0, 100, *face), 0);
}

TEST(TextLayout, CaretIndexAtPoint)
{
    SharedPtr<FontFace> face = SmallFace(false);
    struct Case {
        const char* text;
        int32_t maxWidth;
        int32_t x;
        int32_t y;
        int32_t index;
    };
    const Case cases[] = {
        { "abc def", 0, -5, 0, 0 },      // left of the line: its first index
        { "abc def", 0, 8, 0, 0 },       // nearer the start of a
        { "abc def", 0, 9, 0, 1 },       // nearer its end
        { "abc def", 0, 1000, 0, 7 },
        { "abc def", 100, 1, 15, 4 },    // second line: after "abc "
        { "abc def", 100, 1, 500, 4 },   // below the last line: the last line
        { "ab<br>cd", 0, 1000, 0, 2 },   // right of a line ending in <br>: before the tag
        { "ab<br>cd", 0, 0, 10, 6 },
        { "", 0, 5, 5, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextLayout::CaretIndexAtPoint(c.text, std::strlen(c.text), c.maxWidth, 0, *face, c.x, c.y, false),
                  c.index)
            << c.text << " at " << c.x << ", " << c.y;
}

// The caret after n code points (letters 17 wide, the space 18, lines 10 apart, top extent 6).
TEST(TextLayout, CaretPosition)
{
    SharedPtr<FontFace> face = SmallFace(false);
    struct Case {
        const char* text;
        int32_t maxWidth;
        int32_t lineHeight;
        int32_t n;
        int32_t x;
        int32_t y;
    };
    const Case cases[] = {
        { "abc def", 0, 0, 0, 0, 6 },          // before the text: the line height as given
        { "abc def", 0, 14, -1, 0, 20 },
        { "", 0, 14, 3, 0, 6 },                // an empty text
        { "abc def", 0, 0, 2, 34, 6 },
        { "abc def", 0, 0, 99, 120, 6 },       // past the end: after the last code point
        { "abc def", 100, 0, 3, 51, 6 },
        { "abc def", 100, 0, 4, 0, 16 },       // after the break space: the next line's start
        { "abc def", 100, 0, 5, 17, 16 },
        { "abc def", 100, 14, 5, 17, 20 },
        { "ab<br>cd", 0, 0, 6, 0, 16 },        // right after a <br>: x 0 of the next line
        { "ab<br>cd", 0, 0, 7, 17, 16 },
        { "ab<br>", 0, 0, 6, 0, 16 },          // even when no line follows
        { "\xc3\xa9" "a b", 0, 0, 2, 34, 6 },   // code points, not bytes
    };
    for (const Case& c : cases) {
        const TextLayout::CaretPoint caret =
            TextLayout::CaretPosition(c.text, std::strlen(c.text), c.maxWidth, c.lineHeight, *face, c.n);
        EXPECT_EQ(caret.x, c.x) << c.text << " n " << c.n << " width " << c.maxWidth;
        EXPECT_EQ(caret.y, c.y) << c.text << " n " << c.n << " width " << c.maxWidth;
    }
}

// A face without glyphs has no tab width and no line height: nothing divides by them.
TEST(TextLayout, GlyphlessFaceMeasuresZero)
{
    FontFace empty;
    EXPECT_EQ(Measure("a\tb\t", empty), 0);
    // Every line counts as the first; right of its zero-width glyphs, before its "<br>".
    EXPECT_EQ(TextLayout::CaretIndexAtPoint("ab<br>cd", 8, 0, 0, empty, 5, 50, false), 2);
    EXPECT_EQ(Break("a b", empty, 10), (std::vector<std::string> { "a b" }));
}

TEST(TextLayout, MeasuringAndInlineLineListsAllocateNothing)
{
    SharedPtr<FontFace> face = SmallFace();
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "<col=ff0000>abc</col> W&lt;\tx ";
    const uint64_t before = types_alloc::AllocationCount();
    const int32_t width = Font::MeasureText(text.data(), text.size(), *face, -1, false);
    TextLineList lines;
    const int32_t count = TextLayout::BreakLines(lines, text.data(), text.size(), *face, 200, true, false);
    const int32_t caret = TextLayout::CaretIndexAtPoint(text.data(), text.size(), 200, 0, *face, 50, 25, false);
    EXPECT_EQ(types_alloc::AllocationCount(), before);
    EXPECT_GT(width, 0);
    EXPECT_GT(count, 1);
    EXPECT_LE(count, 30);
    EXPECT_GT(caret, 0);
}

} // namespace
} // namespace hvn::test

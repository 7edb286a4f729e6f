// Marked-up lines drawn into a recording canvas with DejaVuSans (13 px) from the font fixtures:
// colours and the colour stack, entities, unclosed tags, literal mode, strike-through, shadows,
// "br" and the agreement of the drawn width with the measured one.
#include "TextDrawFixture.h"

#include "definitions/ConfigDefinitions.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "text/TextLayout.h"
#include "text/TextPainter.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

TEST_F(TextPainterTest, ColourTagsAndTheColourStack)
{
    const std::string text = "a<col=ff0000>b</col>c";
    const int32_t width = Draw(text);
    EXPECT_EQ(Codes(), "abc");
    ASSERT_EQ(recorder.quads.size(), 3u);
    EXPECT_EQ(recorder.quads[0].colour, 0x112233CCu);
    EXPECT_EQ(recorder.quads[1].colour, 0xFF0000CCu);
    EXPECT_EQ(recorder.quads[2].colour, 0x112233CCu);
    EXPECT_EQ(width, Font::MeasureMarkupText(text.data(), text.size(), *face));

    recorder.quads.clear();
    Draw("<colour=00ff00>x<colour=ff000080>y</colour>z</colour>w</colour>v<colour=00ff00ff>u<argb=80ff0000>t");
    EXPECT_EQ(Codes(), "xyzwvut");
    const uint32_t expected[] = { 0x00FF00FF, 0xFF000080, 0x00FF00FF, 0x112233CC, 0x112233CC, 0xFF00FFFF,
                                  0xFF000080 };
    for (size_t i = 0; i < recorder.quads.size(); ++i)
        EXPECT_EQ(recorder.quads[i].colour, expected[i]) << i;
}

TEST_F(TextPainterTest, TagsEntitiesAndLiteralMode)
{
    struct Case {
        const char* text;
        bool literal;
        const char* codes;
    };
    const Case cases[] = {
        { "1 < 2", false, "1" },        { "1 > 2", false, "1>2" },   { "1 < 2", true, "1<2" },
        { "<lt>b<gt>", false, "<b>" },  { "<LT>b", false, "b" },     { "<br>", true, "<br>" },
        { "a<unknown>b", false, "ab" },
    };
    for (const Case& c : cases) {
        recorder.quads.clear();
        const int32_t width = Draw(c.text, c.literal);
        EXPECT_EQ(Codes(), c.codes) << c.text;
        EXPECT_EQ(width, Font::MeasureText(c.text, std::strlen(c.text), *face, -1, c.literal)) << c.text;
    }
}

TEST_F(TextPainterTest, StrikeShadowTabsAndBr)
{
    // A strike covers the space's advance, not the justification extra.
    painter.Reset(0x000000FF, nullptr);
    painter.extraSpaceWidth = 9;
    const std::string struck = "<str> ";
    EXPECT_EQ(painter.DrawMarkup(struck.data(), struck.size(), 0, 20, *font, nullptr, 0, false),
              face->metrics[' '].advance + 9);
    ASSERT_EQ(recorder.rects.size(), 1u);
    EXPECT_EQ(recorder.rects[0].width, face->metrics[' '].advance);
    EXPECT_EQ(recorder.rects[0].colour, 0x800000FFu);
    EXPECT_TRUE(recorder.rects[0].opaque);

    // The shadow goes first, one pixel right and down.
    recorder.quads.clear();
    const uint32_t shadow = 0x00000080;
    painter.DrawAligned("A", 1, 5, 5, *font, 0, 0, 0xFFFFFFFF, &shadow, false);
    ASSERT_EQ(recorder.quads.size(), 2u);
    EXPECT_EQ(recorder.quads[0].colour, shadow);
    EXPECT_EQ(recorder.quads[0].x1, recorder.quads[1].x1 + 1);
    EXPECT_EQ(recorder.quads[0].y1, recorder.quads[1].y1 + 1);

    // A tab at offset 0 moves to one stop, at one stop to the next.
    const int32_t stop = 4 * face->metrics['M'].advance;
    EXPECT_EQ(Draw("\t"), stop);
    EXPECT_EQ(Draw("\t\t"), 2 * stop);

    // "br" resets the style (shadow on, in the default shadow colour: transparent when the call
    // gave none) but keeps the line.
    recorder.quads.clear();
    Draw("a<col=ff0000>b<br>c");
    ASSERT_EQ(recorder.quads.size(), 4u);
    EXPECT_EQ(recorder.quads[2].colour, 0u);
    EXPECT_EQ(recorder.quads[3].colour, 0x112233CCu);
    EXPECT_EQ(recorder.quads[3].y1 - face->metrics['c'].yOffset, recorder.quads[0].y1 - face->metrics['a'].yOffset);
    EXPECT_GT(recorder.quads[3].x1, recorder.quads[1].x1);
}

TEST_F(TextPainterTest, AlignmentsPlaceTheLine)
{
    const std::string text = "To VA";
    const int32_t w = Font::MeasureText(text.data(), text.size(), *face, -1, false);
    for (int32_t alignment : { 1, 2, 3 }) {
        recorder.quads.clear();
        EXPECT_EQ(painter.DrawAligned(text.data(), text.size(), 100, 0, *font, 200, alignment, 0xFFFFFFFF, nullptr,
                                      false),
                  w);
        ASSERT_FALSE(recorder.quads.empty());
        const int32_t start = recorder.quads[0].x1 - face->metrics['T'].bearingX;
        EXPECT_EQ(start, alignment == 1 ? 100 - w / 2 : alignment == 2 ? 100 - w : 100) << alignment;
    }
    // Justified: the one space takes the whole extra width.
    EXPECT_EQ(painter.extraSpaceWidth, 200 - w);
    EXPECT_EQ(painter.DrawAligned(text.data(), text.size(), 0, 0, *font, 0, 4, 0xFFFFFFFF, nullptr, false), 0);
    EXPECT_EQ(painter.DrawAlignedIfText(nullptr, 0, 0, 0, *font, 0, 0, 0xFFFFFFFF, nullptr, false), 0);
}

// Offsets apply per code point, tags counted; the centred draw starts half the measured width
// to the left, with its shadow first.
TEST_F(TextPainterTest, CentredDrawWithPerCharacterOffsets)
{
    const std::string text = "a<u>b";
    const GlyphOffset offsets[] = { { 0, 0 }, { 5, 5 }, { 0, 0 }, { 0, 0 }, { 3, -4 }, { 9, 9 } };
    const int32_t w = Font::MeasureMarkupText(text.data(), text.size(), *face);
    const int32_t drawn =
        painter.DrawCentredWithOffsets(text.data(), text.size(), 100, 50, *font, 0xFFFFFFFF, 0x000000FF, offsets, 6);
    EXPECT_EQ(drawn, w);
    ASSERT_EQ(recorder.quads.size(), 4u);
    // a: shadow then glyph, unmoved, starting at 100 - w / 2.
    EXPECT_EQ(recorder.quads[1].x1 - face->metrics['a'].bearingX, 100 - w / 2);
    EXPECT_EQ(recorder.quads[1].y1 - face->metrics['a'].yOffset, 50);
    // b is code point 4 (the tag's three count): moved by (3, -4); its underline moves with it.
    EXPECT_EQ(recorder.quads[3].y1 - face->metrics['b'].yOffset, 46);
    const int32_t penB = 100 - w / 2 + face->metrics['a'].advance + face->Kerning()->At('a', 'b');
    EXPECT_EQ(recorder.quads[3].x1 - face->metrics['b'].bearingX, penB + 3);
    ASSERT_EQ(recorder.rects.size(), 1u);
    EXPECT_EQ(recorder.rects[0].x, penB + 3);
    EXPECT_EQ(recorder.rects[0].y, 46 + face->lineHeight + 1);
    EXPECT_EQ(painter.DrawCentredWithOffsets("", 0, 0, 0, *font, 0xFFFFFFFF, 0, nullptr, 0), 0);
}

// Boxed text: the single-line mode with its "..." cut, the line limit without a cut, explicit
// limits, styles carried across lines, spread and middle alignment, and justification.
TEST_F(TextPainterTest, BoxedText)
{
    const int32_t lh = face->lineHeight;
    const std::string text = "The quick brown fox jumps over the lazy dog";
    auto box = [&](const std::string& value, int32_t width, int32_t height, uint8_t horizontal, int32_t vertical,
                   const int32_t* maxLines) {
        recorder.quads.clear();
        painter.DrawInBox(value.data(), value.size(), 0, 0, *font, width, height, horizontal, vertical, 0, maxLines,
                          0xFFFFFFFF, nullptr, false);
        return Codes();
    };

    // Too low for two lines: one unwrapped line, cut before the first word part that would not
    // fit with the ellipsis.
    const std::string cut = box(text, 80, lh - 2, 0, 0, nullptr);
    const int32_t available = 80 - Font::MeasureMarkupText("...", 3, *face);
    size_t fits = 0;
    while (Font::MeasureMarkupText(text.data(), fits + 1, *face) <= available)
        ++fits;
    std::string expected;
    for (size_t i = 0; i < fits; ++i)
        if (text[i] != ' ')
            expected.push_back(text[i]);
    EXPECT_EQ(cut, expected + "...");
    EXPECT_GT(fits, 3u);

    // Two lines high for a text that wraps to more: two lines, each fits, so no "...".
    const std::string two = box(text, 90, 2 * lh, 0, 0, nullptr);
    EXPECT_EQ(two.find('.'), std::string::npos);
    TextLineList all;
    ASSERT_GT(TextLayout::BreakLines(all, text.data(), text.size(), *face, 90, true, false), 2);
    const std::string firstTwo = std::string(all[0].CStr(), all[0].Length()) + std::string(all[1].CStr(), all[1].Length());
    std::string firstTwoInk;
    for (char c : firstTwo)
        if (c != ' ')
            firstTwoInk.push_back(c);
    EXPECT_EQ(two, firstTwoInk);

    // An explicit limit above the line count cuts nothing.
    const int32_t three = 3;
    EXPECT_EQ(box("ab<br>cd", 200, 5, 0, 0, &three), "abcd");

    // A colour set on the first line stays on the next; "/colour" there has no stack to pop.
    const int32_t narrow = Font::MeasureMarkupText("aaaa", 4, *face) + 2;
    EXPECT_EQ(box("<colour=ff0000>aaaa </colour>bbbb", narrow, 4 * lh, 0, 0, nullptr), "aaaabbbb");
    ASSERT_EQ(Visible().size(), 8u);
    EXPECT_GT(Visible()[7].y1, Visible()[0].y1);
    EXPECT_EQ(Visible()[7].colour, 0xFF0000FFu);

    // Spread with one line is middle.
    box("ab", 200, 5 * lh, 0, 1, nullptr);
    const int32_t middleTop = recorder.quads[0].y1;
    box("ab", 200, 5 * lh, 0, 3, nullptr);
    EXPECT_EQ(recorder.quads[0].y1, middleTop);
    box("ab", 200, 5 * lh, 0, 0, nullptr);
    EXPECT_LT(recorder.quads[0].y1, middleTop);

    // Justified: the first line is widened to the box, the last is not.
    box("aa bb cc<br>dd ee", 200, 4 * lh, 3, 0, nullptr);
    ASSERT_EQ(Visible().size(), 10u);
    const auto kern = [&](uint8_t a, uint8_t b) { return face->Kerning()->At(a, b); };
    const int32_t extra = (200 - Font::MeasureMarkupText("aa bb cc<br>", 12, *face)) / 2;
    ASSERT_GT(extra, 0);
    const int32_t ccLeft = Visible()[4].x1 - face->metrics['c'].bearingX;
    EXPECT_EQ(ccLeft, Font::MeasureMarkupText("aa bb ", 6, *face) + 2 * extra + kern(' ', 'c'));
    const int32_t eeLeft = Visible()[8].x1 - face->metrics['e'].bearingX;
    EXPECT_EQ(eeLeft, Font::MeasureMarkupText("dd ", 3, *face) + kern(' ', 'e'));
}

} // namespace
} // namespace hvn::test

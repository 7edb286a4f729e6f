// Font metrics and text measuring read by scripts through the registry's font table.

#include "script/ScriptDefinitionFixture.h"
#include "text/FontFace.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Op;

// The script sources below spell these ids out as the literals 7 and 8 in their PushInt lines,
// while the registry is filled through the constants. Change a constant and its literals together,
// or the measuring opcodes look up a font that was never registered.
constexpr int32_t kFontId = 7;
constexpr int32_t kMissingFontId = 8;

// A face whose widths are easy to add by hand: every glyph advances 6 pixels, the space 4.
SharedPtr<FontFace> FontMeasureEvenFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    for (GlyphMetrics& m : face->metrics) {
        m.width = 5;
        m.height = 9;
        m.advance = 6;
    }
    // This has to follow the loop, which gives the space an advance of 6 like every other glyph.
    face->metrics[' '].advance = 4;
    // The five face metrics all differ, so an opcode that pushes them in the wrong order cannot
    // pass by accident.
    face->lineHeight = 14;
    face->auxMetric1 = 11;
    face->auxMetric2 = 2;
    face->topExtent = 10;
    face->bottomExtent = 3;
    return face;
}

// The text goes between the quotes without escaping, so it must not contain a quote or a line
// break of its own.
std::string FontMeasureText(const std::string& text) { return "PushString \"" + text + "\"\n"; }

// One script with everything it should leave behind: ints are the integers Run returns, texts the
// strings read afterwards, both in push order.
struct FontMeasureCase {
    const char* name;
    std::string source;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// Each row is assembler text run against the even face. The width of "ab c" is 6 + 6 + 4 + 6 = 22,
// and the tagged "ab" gives 12 because the tags add nothing. The wrapping opcodes take the wrap
// width before the font id, and 639 takes a line number after that. A line number outside the
// text, such as -1 or 2 for a two-line text, gives an empty string. A wrapped line loses the space
// it broke at, but a forced break keeps its tag in the line it ends.
TEST(ScriptOpsFontMeasureTest, MeasuresThroughTheRegistryFace)
{
    const FontMeasureCase cases[] = {
        { "metrics in order", Op(1436, { kFontId }), { 14, 10, 3, 11, 2 }, {} },
        { "plain width", "PushInt 7\n" + FontMeasureText("ab c") + "566\n", { 22 }, {} },
        { "tags take no width", "PushInt 7\n" + FontMeasureText("<col=ff0000>ab</col>") + "566\n", { 12 }, {} },
        { "empty text", "PushInt 7\n" + FontMeasureText("") + "566\n" + "PushInt 30\nPushInt 7\n" + FontMeasureText("") + "1732\n"
                            + "PushInt 30\nPushInt 7\n" + FontMeasureText("") + "345\n",
          { 0, 0, 0 }, {} },
        { "empty text has no line 0", "PushInt 30\nPushInt 7\nPushInt 0\n" + FontMeasureText("") + "639\n", {}, { "" } },
        // "aa aa" is 28 wide, "aa aa aa" 44: a 30-pixel width breaks after the second word.
        { "wrapped count and widest", "PushInt 30\nPushInt 7\n" + FontMeasureText("aa aa aa") + "345\n" + "PushInt 30\nPushInt 7\n"
                                          + FontMeasureText("aa aa aa") + "1732\n",
          { 2, 28 }, {} },
        { "wrapped lines by number", "PushInt 30\nPushInt 7\nPushInt 0\n" + FontMeasureText("aa aa aa") + "639\n"
                                         + "PushInt 30\nPushInt 7\nPushInt 1\n" + FontMeasureText("aa aa aa") + "639\n"
                                         + "PushInt 30\nPushInt 7\nPushInt -1\n" + FontMeasureText("aa aa aa") + "639\n",
          {}, { "aa aa", "aa", "" } },
        { "one line: widest equals plain width", "PushInt 100\nPushInt 7\n" + FontMeasureText("ab c") + "1732\n"
                                                     + "PushInt 7\n" + FontMeasureText("ab c") + "566\n",
          { 22, 22 }, {} },
        { "a forced break makes two lines", "PushInt 100\nPushInt 7\n" + FontMeasureText("ab<br>cd") + "345\n"
                                                 + "PushInt 100\nPushInt 7\nPushInt 0\n" + FontMeasureText("ab<br>cd") + "639\n"
                                                 + "PushInt 100\nPushInt 7\nPushInt 1\n" + FontMeasureText("ab<br>cd") + "639\n"
                                                 + "PushInt 100\nPushInt 7\nPushInt 2\n" + FontMeasureText("ab<br>cd") + "639\n",
          { 2 }, { "ab<br>", "cd", "" } },
    };
    for (const FontMeasureCase& c : cases) {
        // A fresh fixture for each row keeps strings and registry entries of one case out of the
        // next.
        DefinitionFixture f;
        *f.registry->Fonts().Insert(kFontId) = FontMeasureEvenFace();
        // Run comes first because Texts reads what that run produced.
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

// A font id with no loaded face (absent, or an entry left empty) measures as zeros instead of
// reading through the empty reference.
TEST(ScriptOpsFontMeasureTest, FontWithoutAFacePushesZerosAndAnEmptyLine)
{
    for (bool emptyEntry : { false, true }) {
        // The even face stays registered under the other id, so falling back to a font that is
        // present would show: "abc" would measure 18 instead of 0.
        DefinitionFixture f;
        *f.registry->Fonts().Insert(kFontId) = FontMeasureEvenFace();
        if (emptyEntry)
            (void)f.registry->Fonts().Insert(kMissingFontId);
        // Opcode 1436 accounts for five of the eight zeros, and 566, 1732 and 345 for one each.
        // Opcode 639 adds the single empty string.
        const std::string source = Op(1436, { kMissingFontId }) + "PushInt 8\n" + FontMeasureText("abc") + "566\n"
                                   + "PushInt 30\nPushInt 8\n" + FontMeasureText("abc") + "1732\n" + "PushInt 30\nPushInt 8\n"
                                   + FontMeasureText("abc") + "345\n" + "PushInt 30\nPushInt 8\nPushInt 0\n" + FontMeasureText("abc") + "639\n";
        EXPECT_EQ(f.Run(source), std::vector<int32_t>({ 0, 0, 0, 0, 0, 0, 0, 0 })) << emptyEntry;
        EXPECT_EQ(f.Texts(), std::vector<std::string>({ "" })) << emptyEntry;
        // The entry may exist after the run only if the test put it there itself.
        EXPECT_EQ(f.registry->Fonts().Find(kMissingFontId) != nullptr, emptyEntry) << "the lookup never inserts";
    }
}

// The DejaVu bitmap font of the font builder (font id 0: 12 px, no edge profiles, so no kerning):
// widths agree with the sum of the builder's own glyph advances.
TEST(ScriptOpsFontMeasureTest, DejaVuWidthsAgreeWithTheBuildersAdvances)
{
    std::ifstream metricFile(std::string(KILN_SCRIPT_FONT_FIXTURES) + "/archive58/0.bin", std::ios::binary);
    ASSERT_TRUE(metricFile);
    // The default-constructed second iterator marks the end of the stream, so the whole file is
    // read.
    const std::vector<uint8_t> metrics((std::istreambuf_iterator<char>(metricFile)), {});
    SharedPtr<FontFace> face = FontFace::MakeShared();
    ASSERT_EQ(face->Decode(metrics.data(), metrics.size(), 0), FontFace::DecodeResult::Decoded);
    // Summing advances is a valid expectation only without kerning, so the test stops here if the
    // face has any.
    ASSERT_EQ(face->Kerning(), nullptr);

    std::ifstream expectedFile(std::string(KILN_SCRIPT_FONT_FIXTURES) + "/expected/0.json");
    Json::Value expected;
    Json::CharReaderBuilder reader;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(reader, expectedFile, &expected, &errors)) << errors;
    // Adds up the advance column, element 2 of each glyph's row. The unsigned char keeps bytes
    // above 127 from becoming negative indexes. Markup would be counted as glyphs, so pass plain
    // text only.
    auto advances = [&](const std::string& text) {
        int32_t sum = 0;
        for (unsigned char c : text)
            sum += expected["metrics"][Json::ArrayIndex(c)][2].asInt();
        return sum;
    };

    const std::string text = "Velmora waits";
    DefinitionFixture f;
    *f.registry->Fonts().Insert(0) = face;
    const int32_t width = advances(text);
    // One pixel more than the first word leaves room for that word but not for the second one
    // beside it, which forces exactly two lines.
    const std::string wrapAt = std::to_string(advances("Velmora") + 1);
    // The tagged text must measure the same as the plain one. The widest line is the larger of the
    // two words alone, so the space at the break must not count.
    EXPECT_EQ(f.Run("PushInt 0\n" + FontMeasureText(text) + "566\n" + "PushInt 0\n" + FontMeasureText("") + "566\n" + "PushInt 0\n"
                    + FontMeasureText("<col=ff0000>Velmora</col> waits") + "566\n" + "PushInt " + wrapAt + "\nPushInt 0\n"
                    + FontMeasureText(text) + "345\n" + "PushInt " + wrapAt + "\nPushInt 0\n" + FontMeasureText(text) + "1732\n"),
              std::vector<int32_t>({ width, 0, width, 2, std::max(advances("Velmora"), advances("waits")) }));
    // The metrics are read in a second fixture, apart from the width results. They are expected in
    // the order line height, top extent, bottom extent, then the two aux metrics.
    DefinitionFixture g;
    *g.registry->Fonts().Insert(0) = face;
    EXPECT_EQ(g.Run(Op(1436, { 0 })),
              std::vector<int32_t>({ expected["lineHeight"].asInt(), expected["topExtent"].asInt(),
                                     expected["bottomExtent"].asInt(), expected["auxMetric1"].asInt(),
                                     expected["auxMetric2"].asInt() }));
}

} // namespace
} // namespace hvn

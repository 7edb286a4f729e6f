// The text, hint and option-text operations, and text measuring through the registry's font face.

#include "script/ScriptDefinitionFixture.h"
#include "script/components/ComponentOpTestSupport.h"
#include "text/FontFace.h"
#include "ui/BasicComponents.h"
#include "ui/Component.h"
#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// The text goes between the quotes as it is, without escaping, so it must not contain a quote
// itself.
std::string TextContentText(const std::string& text) { return "PushString \"" + text + "\"\n"; }

// The texts are the strings left by the script in the order pushed, and they are not compared when
// a script error is expected.
struct TextContentCase {
    const char* name;
    std::string source;
    std::vector<std::string> texts;
    bool scriptError = false;
};

void RunTextCases(const std::vector<TextContentCase>& cases)
{
    std::vector<std::string> sources;
    for (const TextContentCase& c : cases)
        sources.push_back(c.source + "Return\n");
    // The preparation is repeated for each script's own fixture, so a case that changes a text or
    // an option does not affect the others.
    auto results = RunEach(
        sources,
        [](size_t, ComponentFixture& fixture) {
            static_cast<TextInputComponent*>(fixture.At(kTextInput))->SetText("typed");
            // The options are cleared first, so that exactly two are present whatever the fixture
            // gave the button.
            fixture.At(kButton)->options.Clear();
            fixture.At(kButton)->options.PushBack("Take");
            fixture.At(kButton)->options.PushBack("Drop");
        },
        [](size_t, ComponentFixture&) {});
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].scriptError, cases[i].scriptError);
        if (!cases[i].scriptError) {
            EXPECT_TRUE(results[i].finished);
            EXPECT_EQ(results[i].texts, cases[i].texts);
        }
    }
}

TEST(ComponentTextContentOps, TextsBySlotAndType)
{
    // A text component has its text in slot 0 alone: reading slot 1 gives an empty string, and
    // writing it leaves "Bank" in place. A text input takes any of the slots tried here as its one
    // text. A component without text, or an id with no component, yields an empty string and no
    // error.
    RunTextCases({
        { "text slot 0", MakeActive(kText) + PushInts({ 0 }) + Op(1680), { "Bank" } },
        { "text slot 1 has no text", MakeActive(kText) + PushInts({ 1 }) + Op(1680), { "" } },
        { "an input ignores the slot", MakeActive(kTextInput) + PushInts({ 1 }) + Op(1680), { "typed" } },
        { "by id without slot", PushInts({ Uid(kText) }) + Op(552), { "Bank" } },
        { "setting slot 1 of a text changes nothing",
          MakeActive(kText) + TextContentText("Vault") + PushInts({ 1 }) + Op(1538) + Op(1304), { "Bank" } },
        { "setting slot 0", MakeActive(kText) + TextContentText("Vault") + PushInts({ 0 }) + Op(1538) + Op(1304), { "Vault" } },
        { "by id set", TextContentText("Vault") + PushInts({ Uid(kText) }) + Op(377) + PushInts({ Uid(kText) }) + Op(552),
          { "Vault" } },
        { "an input through its setter", MakeActive(kTextInput) + TextContentText("hello") + PushInts({ 3 }) + Op(1538)
                                             + Op(1304), { "hello" } },
        { "a button's own text", MakeActive(kButton) + TextContentText("Go") + Op(1210) + Op(1304), { "Go" } },
        { "a rectangle has none", MakeActive(kRectangle) + TextContentText("x") + Op(1210) + Op(1304), { "" } },
        { "no component", PushInts({ Uid(kNoComponent) }) + Op(552), { "" } },
    });
}

TEST(ComponentTextContentOps, OptionTextsGrowToTheIndexSet)
{
    // Reads from one below the first option to one past the highest that is set, since options
    // count from 1. Both ends must read as empty and not fail.
    const std::string readAll = PushInts({ 0 }) + Op(1398) + PushInts({ 1 }) + Op(1398) + PushInts({ 2 }) + Op(1398)
                                + PushInts({ 3 }) + Op(1398) + PushInts({ 4 }) + Op(1398) + PushInts({ 5 }) + Op(1398);
    // Setting option 4 on a button with two fills the gap: option 3 becomes an empty text and
    // option 4 "Use". Indexes 0 and 11 are ignored without an error, and the two existing options
    // stay as they were.
    RunTextCases({
        { "option 4 of two", MakeActive(kButton) + TextContentText("Use") + PushInts({ 4 }) + Op(841) + readAll,
          { "", "Take", "Drop", "", "Use", "" } },
        { "option 11 is dropped", MakeActive(kButton) + TextContentText("Use") + PushInts({ 11 }) + Op(841) + readAll,
          { "", "Take", "Drop", "", "", "" } },
        { "option 0 is dropped", MakeActive(kButton) + TextContentText("Use") + PushInts({ 0 }) + Op(841) + readAll,
          { "", "Take", "Drop", "", "", "" } },
        { "replacing option 1 by id", TextContentText("Eat") + PushInts({ 1, Uid(kButton) }) + Op(1074) + PushInts({ 1, Uid(kButton) })
                                          + Op(545), { "Eat" } },
        { "option base", MakeActive(kButton) + TextContentText("Bones") + Op(1229) + Op(368), { "Bones" } },
        { "no component reads empty", PushInts({ 1, Uid(kNoComponent) }) + Op(545) + PushInts({ Uid(kNoComponent) })
                                          + Op(629), { "", "" } },
    });
}

TEST(ComponentTextContentOps, HintTextOnlyOnTextInputs)
{
    // The colour is pushed in two parts, 0x112200 and 0x33, which together make 0x112233. The
    // second script aims at a plain text component, where setting a hint is a script error.
    std::vector<std::string> sources = {
        MakeActive(kTextInput) + TextContentText("Search") + PushInts({ 0x112200, 0x33 }) + Op(1531) + "Return\n",
        TextContentText("Search") + PushInts({ 1, 2, Uid(kText) }) + Op(523) + "Return\n",
    };
    // These live outside the callbacks because the fixture is at hand only inside them; the values
    // are copied out to be checked after the run.
    String hint;
    uint32_t colour = 0;
    auto results = RunEach(
        sources, [](size_t, ComponentFixture&) {},
        [&](size_t i, ComponentFixture& fixture) {
            if (i == 0) {
                auto* input = static_cast<TextInputComponent*>(fixture.At(kTextInput));
                hint = input->placeholder;
                colour = input->placeholderColour;
            }
        });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].finished);
    EXPECT_STREQ(hint.CStr(), "Search");
    EXPECT_EQ(colour, 0x112233u);
    EXPECT_TRUE(results[1].scriptError);
}

// A face whose widths add up by hand: letters advance 6, the space 4; lines 14 apart, top extent 10.
SharedPtr<FontFace> TextContentEvenFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    for (GlyphMetrics& m : face->metrics) {
        m.width = 5;
        m.height = 9;
        m.advance = 6;
    }
    // This comes after the loop, which gives the space the same advance as the letters.
    face->metrics[' '].advance = 4;
    face->lineHeight = 14;
    face->topExtent = 10;
    face->bottomExtent = 3;
    return face;
}

constexpr int32_t kTextFont = 495;

// The text component shows "aa aa aa" in font 495; "aa aa" is 28 wide, so a 30-pixel width breaks
// it after the second word.
std::vector<int32_t> Measure(int32_t width, uint8_t lineHeight, const std::string& steps, int32_t font = kTextFont)
{
    // The values are set straight on the component, computed width included, so no layout pass is
    // involved. Passing a font other than 495 leaves the component without a face, as just that
    // one is inserted.
    DefinitionFixture f;
    *f.registry->Fonts().Insert(kTextFont) = TextContentEvenFace();
    ComponentFixture components;
    f.harness.runner.SetInterfaceStore(components.store.get());
    auto* text = static_cast<TextComponent*>(components.At(kText));
    text->text.text = "aa aa aa";
    text->text.lineHeight = lineHeight;
    text->text.fontId = font;
    text->computedWidth = width;
    std::vector<int32_t> ints = f.Run(MakeActive(kText) + steps);
    // The components are declared after the definition fixture and so are destroyed before it.
    // Detaching the store here keeps the runner from holding a pointer to something gone.
    f.harness.runner.SetInterfaceStore(nullptr);
    return ints;
}

// The first line sits at y 10, the top extent, and the next one a line height lower: 10 + 12 = 22,
// or 10 + 14 = 24 when the block's height is 0 and the face's is used. Position 0 is an exception:
// it adds the block's own height even on the first line, and a height of 0 stays 0 there. On a
// single wide line, seven characters are 5 letters and 2 spaces, 5 * 6 + 2 * 4 = 38.
TEST(ComponentTextContentOps, CaretPositionUsesTheLaidOutWidthAndLineHeight)
{
    const struct {
        const char* name;
        int32_t width;
        uint8_t lineHeight;
        int32_t n;
        std::vector<int32_t> xy;
    } cases[] = {
        { "n 0 takes the block's line height", 30, 12, 0, { 0, 22 } },
        { "n 0 with line height 0", 30, 0, 0, { 0, 10 } },
        { "inside the first line", 30, 12, 2, { 12, 10 } },
        { "after the break space: the next line", 30, 12, 6, { 0, 22 } },
        { "second line", 30, 12, 7, { 6, 22 } },
        { "the face's line height", 30, 0, 7, { 6, 24 } },
        { "a wide component keeps one line", 100, 12, 7, { 38, 10 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Measure(c.width, c.lineHeight, PushInts({ c.n }) + Op(945)), c.xy) << c.name;
}

TEST(ComponentTextContentOps, CharacterAtPointClampsToTheLines)
{
    const struct {
        const char* name;
        int32_t x;
        int32_t y;
        int32_t index;
    } cases[] = {
        { "above the text: the first line", 7, -5, 1 },
        { "second line", 7, 13, 7 },
        { "below the last line: the last line", 7, 500, 7 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Measure(30, 12, PushInts({ c.x, c.y }) + Op(558)), std::vector<int32_t>({ c.index })) << c.name;
}

TEST(ComponentTextContentOps, MeasuringWithoutFaceOrTextBlockPushesZeros)
{
    // Font 999 has no face. The caret operation still pushes its two values and the point
    // operation its one, so a script goes on with the stack it expects.
    EXPECT_EQ(Measure(30, 12, PushInts({ 3 }) + Op(945) + PushInts({ 7, 0 }) + Op(558), 999),
              std::vector<int32_t>({ 0, 0, 0 }));
    // The rectangle has no text block, which must give the same zeros through the forms that take
    // an id.
    EXPECT_EQ(Measure(30, 12, PushInts({ 3, Uid(kRectangle) }) + Op(1072) + PushInts({ 7, 0, Uid(kRectangle) }) + Op(323)),
              std::vector<int32_t>({ 0, 0, 0 }));
}

} // namespace
} // namespace hvn

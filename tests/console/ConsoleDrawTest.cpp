/*
 * Checks what the console paints by recording its canvas calls as a list of ops and comparing that
 * list, or the ops of one kind, with coordinates worked out by hand. Each test builds a
 * DrawFixture, changes the console or its host, then draws one or more frames onto a recording
 * canvas. Op, Row and Box build the expected entries, so one comparison covers position, colour,
 * text and shadow together. The numbers depend on the fixture's window size and fixed-width font,
 * and changing either moves most of them.
 */
#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hvn {
namespace {

using test::ConsoleFixture;
using test::DrawOp;
using test::FixedWidthFont;
using test::Op;
using test::RecordingConsoleCanvas;

// Window 1000 x 650: the console is 200 high; the fixed-width font has extents 10 + 4 and a
// line spacing of 16, so the separator is at E = 184, rows are 14 apart, the input row's text
// origin is at 184 + 2 + 10 - 16 = 180 and "->" is 16 wide (edit text from x = 24).
constexpr uint32_t kBackground = 0x332277c4;
// Colours are packed with alpha in the lowest byte: ff is opaque, while the c4 that ends
// kBackground leaves the panel translucent.
constexpr uint32_t kWhite = 0xffffffff;
constexpr uint32_t kBlack = 0x000000ff;

// The shadow pointer carries both the flag and the colour: null expects a row without a shadow and
// sets its colour to 0.
DrawOp Row(int32_t x, int32_t y, uint32_t colour, const char* text, const uint32_t* shadow)
{
    DrawOp op = Op(DrawOp::kRow, x, y, 0, 0, colour);
    op.text = text;
    op.shadow = shadow != nullptr;
    op.shadowColour = shadow ? *shadow : 0;
    return op;
}

// The single toggle here leaves the console open, so a test that wants it hidden has to toggle
// once more. The prompt's five glyphs put its row at x = 1000 - 2 - 5 x 8 = 958.
struct DrawFixture : ConsoleFixture {
    DrawFixture()
    {
        console->SetFont(std::make_shared<FixedWidthFont>());
        console->ToggleVisible();
        console->SetPrompt("kiln>");
    }
    // Uses a fresh canvas per call, so ops of an earlier frame cannot slip into a comparison. The
    // clip check runs even for a draw that records nothing; a left edge of -1 is the canvas's
    // state before drawing.
    std::vector<DrawOp> Draw(uint32_t frame = 0)
    {
        RecordingConsoleCanvas canvas;
        console->Draw(canvas, frame);
        EXPECT_EQ(canvas.clip.left, -1) << "the canvas clip is restored";
        return canvas.ops;
    }
    // Keeps the ops in drawing order, so comparing the result with a list also checks the order
    // within that kind.
    static std::vector<DrawOp> OfKind(const std::vector<DrawOp>& ops, DrawOp::Kind kind)
    {
        std::vector<DrawOp> out;
        std::copy_if(ops.begin(), ops.end(), std::back_inserter(out), [&](const DrawOp& op) { return op.kind == kind; });
        return out;
    }
    static bool Has(const std::vector<DrawOp>& ops, const DrawOp& wanted)
    {
        return std::find(ops.begin(), ops.end(), wanted) != ops.end();
    }
};

TEST(ConsoleDraw, AnEmptyOpenConsoleDrawsItsPanelInOrder)
{
    DrawFixture f;
    // A kFill holds two corners, a kClip a corner and a size: the separator spans y = 184 to 185,
    // while the edit clip of 976 x 14 at (24, 186) reaches x = 1000 and y = 200. Each kRestoreClip
    // carries the rectangle gone back to, first the panel and finally the canvas's initial clip.
    // The clip for the stored lines is 20 narrower than the panel, which keeps them off the scroll
    // bar.
    const std::vector<DrawOp> expected = {
        Op(DrawOp::kViewport),
        Op(DrawOp::kClip, 0, 0, 1000, 200),
        Op(DrawOp::kFill, 0, 0, 1000, 200, kBackground),
        Op(DrawOp::kFill, 0, 184, 1000, 185, kWhite),
        Row(1000 - 2 - 5 * 8, 184, kWhite, "kiln>", &kBlack),
        Row(4, 180, 0x808080ff, "->", &kBlack),
        Op(DrawOp::kClip, 24, 186, 976, 14),
        Row(24, 180, kWhite, "", &kBlack),
        Op(DrawOp::kRestoreClip, 0, 0, 1000, 200),
        Op(DrawOp::kClip, 0, 0, 980, 184),
        Op(DrawOp::kRestoreClip, 0, 0, 1000, 200),
        Op(DrawOp::kRestoreClip, -1, -1, 0, 0),
    };
    EXPECT_EQ(f.Draw(), expected);
    // The bottom of 199 is one less than the panel's height, and it is also where the selection
    // fills end in EditRowStates.
    EXPECT_EQ(f.console->EditArea().left, 24);
    EXPECT_EQ(f.console->EditArea().right, 1000);
    EXPECT_EQ(f.console->EditArea().bottom, 199);
}

TEST(ConsoleDraw, NothingIsDrawnHiddenOrWithoutAFont)
{
    DrawFixture f;
    f.console->ToggleVisible();
    EXPECT_TRUE(f.Draw().empty()) << "hidden";
    // The console is shown again before its font is removed; otherwise the empty result would only
    // repeat the hidden case.
    f.console->ToggleVisible();
    f.console->SetFont(nullptr);
    EXPECT_TRUE(f.Draw().empty()) << "no font";
}

TEST(ConsoleDraw, AwayFromTheLiveEnvironmentTheInputRowSitsOnAnOpaqueBand)
{
    DrawFixture f;
    f.host.environment = 2;
    std::vector<DrawOp> fills = f.OfKind(f.Draw(), DrawOp::kFill);
    // After the usual two fills, background and separator are painted a second time down to y =
    // 185, then the input row gets its own band with alpha ff instead of c4. Later fills cover
    // earlier ones, so the opaque band has to come last to hide what lies beneath it.
    const std::vector<DrawOp> expected = {
        Op(DrawOp::kFill, 0, 0, 1000, 200, kBackground),   Op(DrawOp::kFill, 0, 184, 1000, 185, kWhite),
        Op(DrawOp::kFill, 0, 0, 1000, 185, kBackground),   Op(DrawOp::kFill, 0, 184, 1000, 185, kWhite),
        Op(DrawOp::kFill, 0, 185, 1000, 200, 0x332277ff),
    };
    EXPECT_EQ(fills, expected);
}

// The edit row in its states: selection, history match prefix, caret blink and horizontal scroll.
TEST(ConsoleDraw, EditRowStates)
{
    // An anchor of -1 means no selection, and so does an anchor equal to the cursor; otherwise the
    // two may stand in either order.
    struct Case {
        const char* name;
        int32_t textLength; // of "abcdef..." repeated
        int32_t cursor;
        int32_t anchor;
        int32_t matchLength;
        uint32_t frame;
        std::vector<DrawOp> rows; // the text rows after "->" (an empty text: the whole edit text)
        std::vector<DrawOp> fills; // the fills after the separator
    };
    // The expected colours come from a default LineEditor, so the cases check which colour each
    // piece gets and not the colour values themselves.
    const LineEditor colours;
    const uint32_t shadow = colours.shadowColour;
    const uint32_t text = colours.textColour;
    // Glyph i starts at x = 24 + 8 x i. A caret at 2 is therefore a 1-wide fill at 40, and the
    // selection [1, 4) runs from 32 to 56, splitting the row into three texts with the middle one
    // unshadowed. The selection cases use frame 0, when the caret is hidden, so their only extra
    // fill is the selection. In the scrolled case the caret lands at 610, which leaves 390 free up
    // to the right edge at 1000.
    const std::vector<Case> cases = {
        {"plain, caret hidden at frame 15", 6, 2, -1, 0, 15, {Row(24, 180, text, "abcdef", &shadow)}, {}},
        {"caret shown at frame 16",
         6,
         2,
         -1,
         0,
         16,
         {Row(24, 180, text, "abcdef", &shadow)},
         {Op(DrawOp::kFill, 40, 187, 41, 198, text)}},
        {"anchor equal to the cursor is no selection", 6, 3, 3, 0, 0, {Row(24, 180, text, "abcdef", &shadow)}, {}},
        {"selection [1, 4)",
         6,
         4,
         1,
         0,
         0,
         {Row(24, 180, text, "a", &shadow), Row(32, 180, colours.selectedTextColour, "bcd", nullptr),
          Row(56, 180, text, "ef", &shadow)},
         {Op(DrawOp::kFill, 32, 180, 56, 199, colours.selectionColour)}},
        {"selection made backwards",
         6,
         1,
         4,
         0,
         0,
         {Row(24, 180, text, "a", &shadow), Row(32, 180, colours.selectedTextColour, "bcd", nullptr),
          Row(56, 180, text, "ef", &shadow)},
         {Op(DrawOp::kFill, 32, 180, 56, 199, colours.selectionColour)}},
        {"history match prefix drawn again",
         6,
         6,
         -1,
         2,
         0,
         {Row(24, 180, text, "abcdef", &shadow), Row(24, 180, colours.matchColour, "ab", &shadow)},
         {}},
        {"a match as long as the text is not drawn again", 6, 6, -1, 6, 0, {Row(24, 180, text, "abcdef", &shadow)}, {}},
        // 200 glyphs, caret at the end: A = 976, M = 195, C = 1600, X = 390 + 1600 - 976 = 1014.
        {"long line scrolled to keep the caret in view",
         200,
         200,
         -1,
         0,
         20,
         {Row(24 - 1014, 180, text, "", &shadow)},
         {Op(DrawOp::kFill, 24 + 1600 - 1014, 187, 24 + 1600 - 1014 + 1, 198, text)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawFixture f;
        std::string edit;
        for (int32_t i = 0; i < c.textLength; ++i)
            edit.push_back(char('a' + i % 6));
        f.console->EditLine().SetText(edit.c_str());
        // Cursor and anchor are written after SetText so that the case's values are the ones in
        // force when drawing.
        f.console->EditLine().cursor = c.cursor;
        f.console->EditLine().anchor = c.anchor;
        f.console->History().matchLength = c.matchLength;
        std::vector<DrawOp> ops = f.Draw(c.frame);
        std::vector<DrawOp> rows = f.OfKind(ops, DrawOp::kRow);
        // Stops the case here if fewer than two rows came back, because the erase below would
        // otherwise step past the end of the vector.
        ASSERT_GE(rows.size(), 2u);
        rows.erase(rows.begin(), rows.begin() + 2); // prompt and marker
        std::vector<DrawOp> wantedRows = c.rows;
        for (DrawOp& row : wantedRows)
            if (row.text.empty())
                row.text = edit;
        EXPECT_EQ(rows, wantedRows);
        std::vector<DrawOp> fills = f.OfKind(ops, DrawOp::kFill);
        fills.erase(fills.begin(), fills.begin() + 2); // background and separator
        EXPECT_EQ(fills, c.fills);
    }
}

// The scroll bar follows the stored rows and the scroll position: 20 one-row lines, R = 13 fit,
// Z = 176, thumb 13 x 176 / 19 = 120.
TEST(ConsoleDraw, ScrollBarTrackAndThumb)
{
    struct Case {
        int32_t lines;
        float wheel;
        std::vector<DrawOp> fills;
    };
    // With 13 rows the lines just fit and no bar is drawn. With 20, the thumb is 120 high and
    // rests on the track's end, so its top is 176 - 120 = 56. One wheel unit moves 3 of the 7
    // hidden rows, leaving 4 above; the top becomes 4 + 32 = 36 and the bottom 156. Track and
    // thumb also change colour in that case.
    const std::vector<Case> cases = {
        {13, 0.0f, {}},
        {20,
         0.0f,
         {Op(DrawOp::kFill, 984, 4, 1000, 176, 0x202020c4), Op(DrawOp::kFill, 984, 56, 1000, 176, 0x404080c4)}},
        // Scrolled up 3 rows: p = 56 x 4 / 7 = 32, the thumb's top 36.
        {20,
         1.0f,
         {Op(DrawOp::kFill, 984, 4, 1000, 176, 0x282850c4), Op(DrawOp::kFill, 984, 36, 1000, 156, 0x8080c0c4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, wheel " + std::to_string(c.wheel));
        DrawFixture f;
        for (int32_t i = 0; i < c.lines; ++i)
            f.console->AddLine("x", 1);
        if (c.wheel != 0.0f) {
            ASSERT_TRUE(f.console->OnMouseWheel(f.host.scale, 10.0f, 10.0f, c.wheel));
        }
        std::vector<DrawOp> fills = f.OfKind(f.Draw(), DrawOp::kFill);
        fills.erase(fills.begin(), fills.begin() + 2);
        EXPECT_EQ(fills, c.fills);
    }
}

// Expects a black-shadowed text box from x = 4 to 980, the right edge of the clip for stored
// lines. The height covers all wrapped rows of a line, at 14 per row.
DrawOp Box(int32_t top, int32_t height, uint32_t colour, const std::string& text, bool markup)
{
    DrawOp op = Op(DrawOp::kBox, 4, top, 976, height, colour);
    op.shadow = true;
    op.shadowColour = kBlack;
    op.markup = markup;
    op.lineHeight = 14;
    op.text = text;
    return op;
}

TEST(ConsoleDraw, LinesStackUpFromAboveTheSeparatorInTheirLevelColours)
{
    DrawFixture f;
    f.console->AddLine("plain <col=ff0000>", 1);
    f.console->AddLine("tagged <col=ff0000>", 6);
    f.console->AddLine("error", 4);
    f.console->AddLine("odd level", 9);
    // The newest line comes first, with its top at 184 - 2 - 14 = 168, and each older one sits 14
    // higher. Only the level 6 line is drawn with markup on; the same tag at level 1 stays literal
    // text. Level 9 falls back to grey.
    const std::vector<DrawOp> expected = {
        Box(168, 14, 0x808080ff, "odd level", false),
        Box(154, 14, 0xff6060ff, "error", false),
        Box(140, 14, 0xa0ffa0ff, "tagged <col=ff0000>", true),
        Box(126, 14, 0xe0e0e0ff, "plain <col=ff0000>", false),
    };
    EXPECT_EQ(f.OfKind(f.Draw(), DrawOp::kBox), expected);
}

// A 3-row line under a 1-row line (the newest), 20 older lines below them: scrolling hides the
// newest rows one by one, except that 0 and 1 both show the newest row.
TEST(ConsoleDraw, ScrolledLinesLoseTheirLowestRows)
{
    const std::string tall(300, 't'); // 122 glyphs a row: 3 rows, 42 high
    struct Case {
        float wheel; // 3 rows per unit, truncated
        int32_t scrollRows;
        std::vector<DrawOp> boxes;
    };
    // The boxes end at y = 182. At 0 and 1 the new line takes 168 to 182 and the tall one starts
    // at 168 - 42 = 126. At 2 the new line is gone and the tall one starts at 182 - 42 = 140; at 3
    // it slides down one more row to 154, leaving its lowest row below the limit.
    const std::vector<Case> cases = {
        {0.0f, 0, {Box(168, 14, 0xe0e0e0ff, "new", false), Box(126, 42, 0xe0e0e0ff, tall, false)}},
        {0.34f, 1, {Box(168, 14, 0xe0e0e0ff, "new", false), Box(126, 42, 0xe0e0e0ff, tall, false)}},
        {0.67f, 2, {Box(140, 42, 0xe0e0e0ff, tall, false)}},
        // The tall line shows 42 - 14 x 1 = 28 of its rows; its box keeps the full height.
        {1.0f, 3, {Box(154, 42, 0xe0e0e0ff, tall, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scrollRows);
        DrawFixture f;
        for (int32_t i = 0; i < 20; ++i)
            f.console->AddLine("old", 1);
        f.console->AddLine(tall.c_str(), 1);
        f.console->AddLine("new", 1);
        if (c.wheel != 0.0f) {
            ASSERT_TRUE(f.console->OnMouseWheel(f.host.scale, 10.0f, 10.0f, c.wheel));
        }
        // Checks the wheel's truncation on its own, for example 0.34 x 3 = 1.02 giving 1, so a
        // wrong box below points to the drawing.
        ASSERT_EQ(f.console->ScrollRows(), c.scrollRows);
        std::vector<DrawOp> boxes = f.OfKind(f.Draw(), DrawOp::kBox);
        // Only the newest boxes are compared. Without this check, resize could pad a short result
        // with default ops instead of cutting it.
        ASSERT_GE(boxes.size(), c.boxes.size());
        boxes.resize(c.boxes.size());
        EXPECT_EQ(boxes, c.boxes);
    }
}

TEST(ConsoleDraw, ColumnLinesDrawEachFieldInAnEqualShare)
{
    DrawFixture f;
    f.console->AddLine("a\bb\b\bc", 3);
    std::vector<DrawOp> cells = f.OfKind(f.Draw(), DrawOp::kRowAtTop);
    // (1000 - 20) / 3 = 326 per column; the empty field between the two '\b' is dropped.
    ASSERT_EQ(cells.size(), 3u);
    // The columns start at 4 and advance by 326, so dropping the empty field moves "c" into the
    // third column.
    const int32_t xs[] = {4, 330, 656};
    const char* texts[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cells[i].x1, xs[i]);
        EXPECT_EQ(cells[i].y1, 168);
        EXPECT_EQ(cells[i].colour, 0xc0c040ffu);
        EXPECT_EQ(cells[i].text, texts[i]);
    }
    EXPECT_TRUE(f.OfKind(f.Draw(), DrawOp::kBox).empty());
}

TEST(ConsoleDraw, DrawingStopsAboveTheTopOfTheArea)
{
    // Far more lines than fit are stored, so the count shows that the walk ends early instead of
    // drawing every old line off screen.
    DrawFixture f;
    for (int32_t i = 0; i < 100; ++i)
        f.console->AddLine("line", 1);
    // Bottom at 182, 14 a line: 13 lines reach y = 0, the 14th ends above it.
    EXPECT_EQ(f.OfKind(f.Draw(), DrawOp::kBox).size(), 14u);
}

} // namespace
} // namespace hvn

/*
 * Checks how the console stores, wraps, trims and scrolls its output, and how it lays out the
 * scroll bar and edit line. Each test makes its own ConsoleFixture and calls the console directly
 * instead of going through a dispatcher. Lines() holds the newest line first, whereas LineTexts()
 * ends with the newest. Scroll positions count rows up from the bottom, so 0 shows the latest
 * output. Whether a font is set matters throughout: without one a row is 12 high and lines do not
 * wrap, with the fixed-width font it is 14 high and they do.
 */
#include "ConsoleTestSupport.h"

#include "core/InputState.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::ConsoleFixture;
using test::FixedWidthFont;

TEST(ConsoleOutput, WithoutAFontEveryLineIsOneRowTwelveHigh)
{
    ConsoleFixture f;
    f.console->AddLine(std::string(500, 'x').c_str(), 1);
    f.console->PrintWithLevel(3, "%s %d", "usage", 7);
    ASSERT_EQ(f.console->Lines().size(), 2u);
    for (const Console::OutputLine& line : f.console->Lines()) {
        // Even the line of 500 characters stays on one row, since nothing can be measured without
        // a font.
        EXPECT_EQ(line.rows, 1);
        EXPECT_EQ(line.height, 12);
    }
    EXPECT_EQ(f.LineTexts().back(), "usage 7");
    EXPECT_EQ(f.console->TotalRows(), 2);
    // 500 + 7 bytes: the text alone is counted, with no terminator or line break.
    EXPECT_EQ(f.console->TotalBytes(), 507);
}

TEST(ConsoleOutput, TheByteCapRemovesTheOldestLines)
{
    ConsoleFixture f;
    std::string chunk(1024, 'a');
    for (int i = 0; i < 1024; ++i)
        f.console->AddLine(chunk.c_str(), 1);
    // 1024 lines of 1024 bytes reach the cap exactly, and a total equal to the cap removes
    // nothing.
    EXPECT_EQ(f.console->TotalBytes(), Console::kMaxOutputBytes);
    EXPECT_EQ(f.console->Lines().size(), 1024u);
    f.console->AddLine("z", 2);
    // The single byte of "z" goes over the cap, so one whole old line is removed: 1024 + 1 - 1
    // lines remain.
    EXPECT_EQ(f.console->Lines().size(), 1024u) << "the oldest kilobyte went";
    EXPECT_EQ(f.console->TotalBytes(), Console::kMaxOutputBytes - 1024 + 1);
    EXPECT_EQ(f.console->TotalRows(), 1024);
    EXPECT_EQ(f.console->Lines().front().level, 2);

    // One line above the cap cannot stay at all.
    f.console->AddLine(std::string(Console::kMaxOutputBytes + 1, 'b').c_str(), 1);
    EXPECT_TRUE(f.console->Lines().empty());
    EXPECT_EQ(f.console->TotalBytes(), 0);
    EXPECT_EQ(f.console->TotalRows(), 0);
}

TEST(ConsoleOutput, AScrolledViewStaysOnItsTextAndTheBottomFollowsNewLines)
{
    ConsoleFixture f;
    Console& console = *f.console;
    console.ToggleVisible();
    for (int i = 0; i < 100; ++i)
        console.PrintLine("line %d", i);
    // The wheel scrolls three rows a step, up to the limit, never below 0.
    EXPECT_TRUE(console.OnMouseWheel(f.host.scale, 10.0f, 10.0f, 1.0f));
    EXPECT_EQ(console.ScrollRows(), 3);
    // While scrolled up, the offset grows by the rows added, here from 3 to 4, so the text in view
    // does not move.
    console.AddLine("new line", 1);
    EXPECT_EQ(console.ScrollRows(), 4);
    // Five steps down would be 15 rows, but the offset stops at 0.
    EXPECT_TRUE(console.OnMouseWheel(f.host.scale, 10.0f, 10.0f, -5.0f));
    EXPECT_EQ(console.ScrollRows(), 0);
    console.AddLine("bottom", 1);
    EXPECT_EQ(console.ScrollRows(), 0);
    // Below the console the wheel belongs to the game.
    EXPECT_FALSE(console.OnMouseWheel(f.host.scale, 10.0f, float(console.Height() + 1), 1.0f));
}

TEST(ConsoleOutput, PageKeysScrollByAPageAndCtrlJumpsToTheEnds)
{
    ConsoleFixture f;
    Console& console = *f.console;
    console.ToggleVisible();
    // Height 200 (650 x 0.30769232), no font: page = (200 - 12 - 2) / 12 - 1 = 14 rows.
    ASSERT_EQ(console.Height(), 200);
    for (int i = 0; i < 40; ++i)
        console.PrintLine("%d", i);
    struct Case {
        int32_t key;
        bool ctrl;
        int32_t scrollAfter;
    };
    // With 40 rows and a page of 14, the furthest scroll is 40 - 14 = 26. The second page up would
    // reach 28 and is held at 26; going down gives 26 - 14 = 12, then 0 instead of -2.
    const Case cases[] = {
        {ConsoleKey::kPageUp,   false, 14},
        {ConsoleKey::kPageUp,   false, 26},
        {ConsoleKey::kPageUp,   false, 26},
        {ConsoleKey::kPageDown, false, 12},
        {ConsoleKey::kPageDown, false, 0},
        {ConsoleKey::kPageDown, false, 0},
        {ConsoleKey::kPageUp,   true,  26},
        {ConsoleKey::kPageDown, true,  0},
    };
    for (const Case& c : cases) {
        // The key handler takes Ctrl from the global input state, not from an argument, so it is
        // set before each key and released after the loop to keep it from other tests.
        InputState::Global().SetKeyDown(ConsoleKey::kLeftCtrl, c.ctrl);
        EXPECT_TRUE(console.OnKeyDown(c.key));
        EXPECT_EQ(console.ScrollRows(), c.scrollAfter) << c.key << " ctrl " << c.ctrl;
    }
    InputState::Global().SetKeyDown(ConsoleKey::kLeftCtrl, false);
}

TEST(ConsoleOutput, ResizingRewrapsEveryLineWithTheFont)
{
    ConsoleFixture f;
    Console& console = *f.console;
    console.ToggleVisible();
    console.AddLine(std::string(300, 'x').c_str(), 1);
    EXPECT_EQ(console.Lines().front().rows, 1) << "added before the font";
    console.SetFont(std::make_shared<FixedWidthFont>());
    EXPECT_EQ(console.Lines().front().rows, 1) << "setting the font does not rewrap";
    console.AddLine(std::string(130, 'y').c_str(), 6);
    // Wrap width 1000 - 20 = 980: 122 glyphs a row.
    EXPECT_EQ(console.Lines().front().rows, 2);
    // 130 glyphs fill one row of 122 and leave 8 for a second, giving 2 x 14.
    EXPECT_EQ(console.Lines().front().height, 28);

    // A drag on the output area rewraps everything with the font.
    EXPECT_TRUE(console.OnPointerPress(f.host.scale, 10.0f, 50.0f));
    EXPECT_TRUE(console.OnPointerMove(f.host.scale, 10.0f, 60.0f));
    EXPECT_EQ(console.Height(), 210);
    // The oldest line is rewrapped too: 300 glyphs make rows of 122, 122 and 56. With the 2 rows
    // of the newer line the total is 5.
    EXPECT_EQ(console.Lines().back().rows, 3);
    EXPECT_EQ(console.TotalRows(), 5);
}

TEST(ConsoleOutput, ScrollBarAndEditScrollLayout)
{
    ConsoleFixture f;
    Console& console = *f.console;
    console.ToggleVisible();
    console.SetFont(std::make_shared<FixedWidthFont>());
    // Height 200, extents 14: the separator is at 184; 13 rows of 14 fit.
    EXPECT_EQ(console.SeparatorY(), 184);
    for (int i = 0; i < 12; ++i)
        console.PrintLine("%d", i);
    // 12 rows fit in the 13 available, so there is no bar yet.
    EXPECT_FALSE(console.ComputeScrollBar().shown);
    for (int i = 0; i < 40; ++i)
        console.PrintLine("%d", i);
    Console::ScrollBar bar = console.ComputeScrollBar();
    ASSERT_TRUE(bar.shown);
    // Z = 176; thumb = 13 x 176 / 51 = 44; at the bottom its top is (176 - 44) + 4, held at Z - 44.
    EXPECT_EQ(bar.left, 984);
    EXPECT_EQ(bar.trackBottom, 176);
    EXPECT_EQ(bar.thumbBottom - bar.thumbTop, 44);
    EXPECT_EQ(bar.thumbTop, 132);
    EXPECT_EQ(bar.trackColour, 0x202020c4u);
    EXPECT_EQ(bar.thumbColour, 0x404080c4u);
    // Ctrl with page up jumps to the oldest rows, which moves the thumb to its highest position
    // and changes its colour.
    InputState::Global().SetKeyDown(ConsoleKey::kLeftCtrl, true);
    (void)console.OnKeyDown(ConsoleKey::kPageUp);
    InputState::Global().SetKeyDown(ConsoleKey::kLeftCtrl, false);
    bar = console.ComputeScrollBar();
    EXPECT_EQ(bar.thumbTop, 4) << "scrolled to the oldest rows";
    EXPECT_EQ(bar.thumbColour, 0x8080c0c4u);

    struct Case {
        int32_t scroll;
        int32_t caret;
        int32_t width;
        int32_t scrollAfter;
    };
    // Available width 500: the margin is 100.
    const Case cases[] = {
        {0,   300,  800, 0},
        {0,   450,  800, 150},
        {150, 260,  800, 150},
        {150, 240,  800, 40},
        {150, 240,  400, 0},
        {150, 50,   800, 0},
    };
    // The view moves when the caret comes within the margin of an edge, and then puts it two
    // margins in. At scroll 0 a caret at 450 is past 400, so the scroll becomes 150 and the caret
    // shows at 300. At scroll 150 a caret at 240 shows at 90, so the scroll becomes 240 - 200 =
    // 40. The result never drops below 0, and text narrower than the available width returns to 0.
    for (const Case& c : cases) {
        console.EditLine().scrollX = c.scroll;
        console.UpdateEditScroll(c.caret, c.width, 500);
        EXPECT_EQ(console.EditLine().scrollX, c.scrollAfter) << c.scroll << " " << c.caret;
    }
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST(ConsoleDevice, DeviceLossDropsTheFontAndTheOpeningKeyIsThenNotSwallowed)
{
    test::ConsoleFixture f;
    Console& console = *f.console;
    console.SetFont(std::make_shared<test::FixedWidthFont>());
    // The argument tells the two notices apart: 1 leaves the font in place, 0 drops it.
    console.OnDeviceReset(1);
    EXPECT_TRUE(console.HasFont()) << "the device coming back keeps it";
    console.OnDeviceReset(0);
    EXPECT_FALSE(console.HasFont());
    console.SetFont(std::make_shared<test::FixedWidthFont>());
    // Releasing the GL objects drops the font just as device loss does, so a font has to be set
    // again before text can be drawn.
    console.ReleaseGLObjects();
    EXPECT_FALSE(console.HasFont());
    // Without a font nothing is drawn, so opening swallows nothing.
    console.ToggleVisible();
    EXPECT_TRUE(console.IsVisible());
    EXPECT_FALSE(console.IsSwallowingNextChar());
}

} // namespace
} // namespace hvn

/*
 * Checks how a scroll bar is laid out and how it turns mouse input into a scroll value. Layout is
 * a table run through ComputeGeometry; input goes through HandleInput, one mouse state per call.
 * The bar remembers the pressed part and its state between calls, while the value belongs to the
 * caller, who passes it in and gets the new one back. The order of presses, holds and releases
 * therefore matters within a test.
 */
#include "ui/Scrollbar.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hvn {
namespace {

// Thickness and arrow length are equal by default, so a test that keeps them cannot show which of
// the two the code used. The short bar at the end sets them apart.
Scrollbar MakeBar(uint8_t thickness = 16, uint8_t arrowLength = 16)
{
    Scrollbar bar;
    bar.flags = Scrollbar::kFlagShown;
    bar.thickness = thickness;
    bar.arrowLength = arrowLength;
    return bar;
}

// The arrows leave 100 - 16 - 16 = 68 of track. The thumb takes the visible share, 100 / 400 x 68
// = 17, and starts after the first arrow plus the scrolled share: at 300 that is 16 + 51 = 67, so
// it ends at 84, where the second arrow begins.
TEST(ScrollbarGeometryTest, TrackLengthsThumbLengthAndStart)
{
    using Use = Scrollbar::TrackUse;
    // Thumb edges pull the start back: 16 - 3 = 13. A vertical bar adds them to the track for
    // drawing, 68 + 3 + 2 = 73, but not for hit tests. A horizontal bar uses the left edge in
    // both, 68 + 2 = 70, and ignores top and bottom.
    struct Case {
        const char* what;
        int32_t width, height;
        uint8_t thumbLeft, thumbTop, thumbBottom;
        int32_t value, content;
        Use use;
        int32_t track, thumbLength, thumbStart;
    } cases[] = {
        {"vertical",               16, 100, 0, 0, 0, 0,   400, Use::HitTest, 68, 17, 16},
        {"vertical drawn edges",   16, 100, 0, 3, 2, 0,   400, Use::Drawing, 73, 18, 13},
        {"vertical hit edges",     16, 100, 0, 3, 2, 0,   400, Use::HitTest, 68, 17, 13},
        {"vertical at the end",    16, 100, 0, 0, 0, 300, 400, Use::HitTest, 68, 17, 67},
        {"value past the end",     16, 100, 0, 0, 0, 900, 400, Use::HitTest, 68, 17, 67},
        {"horizontal",             100, 16, 2, 3, 0, 0,   400, Use::HitTest, 70, 17, 14},
        {"horizontal drawn",       100, 16, 2, 3, 4, 0,   400, Use::Drawing, 70, 17, 14},
        {"no content fills",       16, 100, 0, 0, 0, 50,  0,   Use::HitTest, 68, 68, 16},
        {"content shorter",        16, 100, 0, 0, 0, 0,   50,  Use::HitTest, 68, 68, 16},
    };
    for (const Case& c : cases) {
        Scrollbar bar = MakeBar();
        bar.thumb.edgeLeft = c.thumbLeft;
        bar.thumb.edgeTop = c.thumbTop;
        bar.thumb.edgeBottom = c.thumbBottom;
        Scrollbar::Geometry g = bar.ComputeGeometry(c.width, c.height, c.value, c.content, c.use);
        EXPECT_EQ(g.track, c.track) << c.what;
        EXPECT_EQ(g.thumbLength, c.thumbLength) << c.what;
        EXPECT_EQ(g.thumbStart, c.thumbStart) << c.what;
    }
}

// The bar at (10, 20); events and positions are absolute.
struct BarInput {
    Scrollbar bar = MakeBar();
    int32_t width = 16;
    int32_t height = 100;
    int32_t content = 400;
    int32_t step = 10;

    // A press event at the same point as the mouse, in bar coordinates.
    Scrollbar::Input Press(int32_t localX, int32_t localY, int32_t value)
    {
        Scrollbar::Mouse mouse;
        mouse.held = true;
        mouse.hasEvent = true;
        mouse.eventX = mouse.x = 10 + localX;
        mouse.eventY = mouse.y = 20 + localY;
        return bar.HandleInput(mouse, 10, 20, width, height, {10, 20, width, height}, value, content, step);
    }
    // A call without a press event. With held false it is the release, or plain hovering if
    // nothing was pressed.
    Scrollbar::Input Hold(int32_t localX, int32_t localY, int32_t value, bool held = true)
    {
        Scrollbar::Mouse mouse;
        mouse.held = held;
        mouse.x = 10 + localX;
        mouse.y = 20 + localY;
        return bar.HandleInput(mouse, 10, 20, width, height, {10, 20, width, height}, value, content, step);
    }
};

// A held arrow steps at the press, on the 20th call after it, then on every 5th; the second
// arrow stops at content less length.
TEST(ScrollbarInputTest, HeldArrowsRepeat)
{
    BarInput input;
    int32_t value = 100;
    std::vector<int32_t> stepsAt;
    Scrollbar::Input result = input.Press(5, 5, value);
    EXPECT_TRUE(result.taken);
    EXPECT_EQ(result.value, 90);
    value = result.value;
    for (int32_t call = 1; call <= 30; ++call) {
        result = input.Hold(5, 5, value);
        if (result.value != value)
            stepsAt.push_back(call);
        value = result.value;
    }
    // The press took 100 to 90; these three steps take it on to 80, 70 and 60.
    EXPECT_EQ(stepsAt, (std::vector<int32_t> {20, 25, 30}));
    EXPECT_EQ(value, 60);
    result = input.Hold(5, 5, value, false);
    EXPECT_TRUE(result.taken);
    EXPECT_EQ(input.bar.part, Scrollbar::kPartNone);

    // 295 + 10 would be 305; the limit is 400 - 100 = 300.
    EXPECT_EQ(input.Press(10, 95, 295).value, 300);
    // Ends the press, so that the next call counts as hovering and not as the release.
    input.Hold(10, 95, 300, false);
    // Hovering an arrow marks it without stepping.
    EXPECT_EQ(input.Hold(5, 5, 50, false).value, 50);
    EXPECT_EQ(input.bar.part, Scrollbar::kPartFirstArrow);
    EXPECT_EQ(input.bar.pressState, Scrollbar::kStateHovered);
}

// Pressing the thumb and letting go without moving keeps the value, on both orientations.
TEST(ScrollbarInputTest, ThumbPressAndReleaseKeepTheValue)
{
    for (bool vertical : {true, false}) {
        BarInput input;
        if (!vertical)
            std::swap(input.width, input.height);
        int32_t value = 120;
        // Thumb offset trunc(120 / 400 x 68) = 20: the thumb runs from 36 to 53 along the bar.
        int32_t along = 40;
        int32_t x = vertical ? 5 : along;
        int32_t y = vertical ? along : 5;
        // The press lands 4 pixels into the thumb. Rebuilding the value from the whole-pixel
        // offset would give trunc(20 / 68 x 400) = 117 instead of 120, so the unchanged value
        // shows that rounding does not leak into it.
        Scrollbar::Input result = input.Press(x, y, value);
        EXPECT_EQ(input.bar.part, Scrollbar::kPartThumb) << vertical;
        EXPECT_EQ(result.value, value);
        result = input.Hold(x, y, value);
        EXPECT_EQ(result.value, value) << vertical;
        result = input.Hold(x, y, value, false);
        EXPECT_TRUE(result.taken);
        EXPECT_EQ(result.value, value) << vertical;
        EXPECT_EQ(input.bar.flags & Scrollbar::kFlagPressed, 0);
    }
}

// A press on the track centres the pressed point: the pressed fraction of the content less half
// a step, clamped to 0 .. content - length.
TEST(ScrollbarInputTest, TrackPressFollowsTheMouse)
{
    BarInput input;
    input.step = 100;
    // At value 0 the thumb runs from 16 to 33, so 60 is on the bare track. The press itself keeps
    // the value; the held calls after it move it.
    EXPECT_EQ(input.Press(5, 60, 0).value, 0);
    EXPECT_EQ(input.bar.part, Scrollbar::kPartTrack);
    // (60 - 16) / 68 x 400 = 258.8, less 50.
    EXPECT_EQ(input.Hold(5, 60, 0).value, 208);
    // (83 - 16) / 68 x 400 = 394.1, less 50 is 344, cut to 300. At 17 the result would be about
    // -44, raised to 0.
    EXPECT_EQ(input.Hold(5, 83, 0).value, 300);
    EXPECT_EQ(input.Hold(5, 17, 0).value, 0);
}

TEST(ScrollbarInputTest, HiddenBarsAndBarsShorterThanTheirArrows)
{
    BarInput hidden;
    hidden.bar.flags |= Scrollbar::kFlagHiddenWhileFits;
    // Content exactly as long as the bar already counts as fitting, so the bar is hidden and the
    // press passes through with its value untouched.
    hidden.content = 100;
    Scrollbar::Input result = hidden.Press(5, 50, 7);
    EXPECT_FALSE(result.taken);
    EXPECT_EQ(result.value, 7);
    EXPECT_EQ(hidden.bar.flags & Scrollbar::kFlagPressed, 0);

    // 16 + 16 of arrows on a bar 20 long: no track to divide by, the drag keeps the value.
    BarInput shortBar;
    shortBar.height = 40;
    shortBar.bar.thickness = 0;
    // Two arrow lengths of 24 make 48, more than the height of 40.
    shortBar.bar.arrowLength = 24;
    EXPECT_EQ(shortBar.Press(5, 30, 33).value, 33);
    result = shortBar.Hold(5, 35, 33);
    EXPECT_TRUE(result.taken);
    EXPECT_EQ(result.value, 33);
}

} // namespace
} // namespace hvn

/*
 * Checks how window pixels and canvas units are converted into each other. With a fixed canvas,
 * the canvas is fitted into the window at one factor and centred between bars; without one,
 * positions are multiplied by a scale worked out from the interface setting and the window size.
 * UpdateFactors stores the window size and factors that later conversions rely on, so it comes
 * before them, except where a call is given the window size itself. Rectangles and insets go
 * through rounding, and the tests fix where it happens.
 */
#include "core/DisplayScale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>

namespace hvn {
namespace {

TEST(DisplayScale, WindowToCanvasFitsTheFixedCanvasBetweenBars)
{
    struct Case {
        DisplayScale::Rect canvas;
        int32_t windowWidth, windowHeight;
        float x, y;
        float canvasX, canvasY;
    };
    // The fit is the smaller of the two ratios. For 800x600 in 1600x900 these are 2 and 1.5, so
    // the canvas covers 1200 pixels and leaves 400 for two bars of 200. The window point 800, 450
    // then gives (800 - 200) / 1.5 = 400 and 450 / 1.5 = 300.
    const Case cases[] = {
        // Bars of 200 pixels left and right.
        {{0, 0, 800, 600},   1600, 900,  200,  0,    0,   0},
        {{0, 0, 800, 600},   1600, 900,  1400, 900,  800, 600},
        {{0, 0, 800, 600},   1600, 900,  800,  450,  400, 300},
        // Bars of 200 pixels above and below.
        {{0, 0, 800, 600},   800,  1000, 0,    200,  0,   0},
        {{0, 0, 800, 600},   800,  1000, 800,  800,  800, 600},
        // A point on a bar lies outside the canvas.
        {{0, 0, 800, 600},   800,  1000, 400,  100,  400, -100},
        // The canvas offsets are added last; a half-size window halves nothing.
        {{10, 20, 800, 600}, 400,  300,  200,  150,  410, 320},
    };
    for (const Case& c : cases) {
        DisplayScale scale;
        scale.SetFixedCanvas(c.canvas);
        // The conversion overwrites its arguments, so the constant case is copied first.
        float x = c.x;
        float y = c.y;
        scale.WindowToCanvas(x, y, c.windowWidth, c.windowHeight);
        EXPECT_FLOAT_EQ(x, c.canvasX) << c.windowWidth << "x" << c.windowHeight << " at " << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(y, c.canvasY) << c.windowWidth << "x" << c.windowHeight << " at " << c.x << "," << c.y;
    }
}

TEST(DisplayScale, WithoutAFixedCanvasPositionsAreScaled)
{
    DisplayScale scale;
    scale.SetScale(0.78125f);
    float x = 1024;
    float y = 768;
    // The scale is canvas units per window pixel, so it multiplies: 1024 x 0.78125 = 800.
    scale.WindowToCanvas(x, y, 1024, 768);
    EXPECT_FLOAT_EQ(x, 800);
    EXPECT_FLOAT_EQ(y, 600);
}

TEST(DisplayScale, NothingIsFittedIntoAWindowWithoutArea)
{
    DisplayScale scale;
    scale.SetFixedCanvas({0, 0, 800, 600});
    float x = 5;
    float y = 6;
    scale.WindowToCanvas(x, y, 0, 0);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, 6.0f);
    scale.SetFixedCanvas({0, 0, 800, 0});
    // A canvas without height has no usable ratio either. The position is still 5, 6 from the call
    // above, so one check serves both.
    scale.WindowToCanvas(x, y, 1600, 900);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, 6.0f);
}

TEST(DisplayScale, FactorsKeepTheMinimumCanvasAndTheWindowAspect)
{
    struct Case {
        float scaling;
        int32_t windowWidth, windowHeight;
        float scale;
        int32_t unscaledWidth;
        float renderScale;
    };
    // The scaled canvas must be at least 800 wide and 600 high, or it is enlarged along the
    // window's aspect. When the height decides, the width is rounded first and the scale derived
    // from it, so 1920 pixels unscale to exactly 1067. The render scale leaves 1 only for a scale
    // above 1.
    const Case cases[] = {
        // 512x384 is too small; 800 x 768 / 1024 = 600 is tall enough.
        {0.5f, 1024, 768, 0.78125f, 800, 1.0f},
        {1.0f, 1920, 1080, 1.0f, 1920, 1.0f},
        // 960x540 is too low; 600 x 1920 / 1080 rounds to 1067.
        {0.5f, 1920, 1080, 1067.0f / 1920.0f, 1067, 1.0f},
        // No scaling rule.
        {0.0f, 1920, 1080, 1.0f, 1920, 1.0f},
        // A canvas larger than the window is rendered offscreen at d.
        {2.0f, 1000, 700, 2.0f, 2000, 2.0f},
    };
    for (const Case& c : cases) {
        DisplayScale scale;
        scale.SetInterfaceScaling(c.scaling);
        scale.UpdateFactors(c.windowWidth, c.windowHeight);
        EXPECT_FLOAT_EQ(scale.Scale(), c.scale) << c.scaling << " on " << c.windowWidth;
        EXPECT_EQ(scale.Unscale(c.windowWidth), c.unscaledWidth) << c.scaling << " on " << c.windowWidth;
        EXPECT_FLOAT_EQ(scale.InterfaceRenderScale(), c.renderScale) << c.scaling << " on " << c.windowWidth;
    }
}

TEST(DisplayScale, InterfaceScalePercentagesGiveTheirFactors)
{
    // The factor is 100 divided by the percentage, which is not allowed below 10, so 5 gives the
    // same 10 as 10 does. 100 percent gives 0, the value that stands for no scaling rule, and not
    // 1.
    const std::pair<int32_t, float> cases[] = {{100, 0.0f}, {200, 0.5f}, {400, 0.25f}, {399, 100.0f / 399.0f},
                                               {10, 10.0f},  {5, 10.0f},  {11, 100.0f / 11.0f}, {50, 2.0f}};
    for (auto [percent, factor] : cases)
        EXPECT_FLOAT_EQ(DisplayScale::ScalingForPercent(percent), factor) << percent;
}

TEST(DisplayScale, RoundsHalfAwayFromZero)
{
    // Adding a half and rounding down would turn -2.5 into -2, so negative values need their own
    // treatment. Values beyond the integer range stop at its end, and a NaN becomes 0 because
    // converting it directly is undefined.
    const std::pair<double, int32_t> cases[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.5, -1}, {0.0, 0}, {1e12, INT32_MAX},
                                                {std::nan(""), 0}};
    for (auto [value, rounded] : cases)
        EXPECT_EQ(DisplayScale::Round(value), rounded) << value;
}

TEST(DisplayScale, ChangedFactorsAreFlaggedAndAWindowWithoutAreaKeepsThem)
{
    DisplayScale scale;
    scale.SetInterfaceScaling(0.5f);
    EXPECT_TRUE(scale.UpdateFactors(1024, 768));
    EXPECT_TRUE(scale.Changed());
    // The flag stays up until it is cleared, so without this the later check could not tell
    // whether the calls below raised it again.
    scale.ClearChanged();
    EXPECT_FALSE(scale.UpdateFactors(1024, 768));
    // A window without area, as in the next call with only the height missing, must not replace
    // the stored 1024x768, or the factors would be lost.
    EXPECT_FALSE(scale.UpdateFactors(0, 0));
    EXPECT_FALSE(scale.UpdateFactors(1024, 0));
    EXPECT_FALSE(scale.Changed());
    EXPECT_FLOAT_EQ(scale.Scale(), 0.78125f);
    EXPECT_FLOAT_EQ(scale.InverseScale(), 1.28f);
    EXPECT_EQ(scale.WindowWidth(), 1024);
    EXPECT_EQ(scale.Unscale(768), 600);
}

TEST(DisplayScale, FixedCanvasFitAndRectanglesBackToTheWindow)
{
    DisplayScale scale;
    scale.SetFixedCanvas({0, 0, 800, 600});
    // Stores the window size that the overload with a bool uses in place of size arguments.
    scale.UpdateFactors(1600, 900);
    EXPECT_FLOAT_EQ(scale.FitScale(), 1.5f);
    EXPECT_FLOAT_EQ(scale.InverseFitScale(), 1.0f / 1.5f);
    float x = 1400;
    float y = 900;
    scale.WindowToCanvas(x, y, true);
    EXPECT_FLOAT_EQ(x, 800);
    EXPECT_FLOAT_EQ(y, 600);
    x = 1400;
    y = 900;
    // With false the fixed canvas is left out, so neither the bar nor the fit factor is applied
    // and the position stays.
    scale.WindowToCanvas(x, y, false);
    EXPECT_FLOAT_EQ(x, 1400);

    struct Case {
        DisplayScale::Rect canvas;
        DisplayScale::Rect window;
    };
    // The way back multiplies by 1.5 and adds the bar, which exists only on the left and right
    // here: 100 becomes 350 across but 150 down.
    const Case cases[] = {
        {{0, 0, 800, 600}, {200, 0, 1200, 900}},
        {{100, 100, 10, 10}, {350, 150, 15, 15}},
        // Edges are rounded before the size is taken: 101.5 → 102 and 116.5 → 117.
        {{1, 1, 10, 10}, {202, 2, 15, 15}},
    };
    for (const Case& c : cases) {
        DisplayScale::Rect rect = c.canvas;
        scale.CanvasRectToWindow(rect);
        EXPECT_EQ(rect.x, c.window.x) << c.canvas.x;
        EXPECT_EQ(rect.y, c.window.y) << c.canvas.x;
        EXPECT_EQ(rect.width, c.window.width) << c.canvas.x;
        EXPECT_EQ(rect.height, c.window.height) << c.canvas.x;
    }
}

TEST(DisplayScale, PlainRectanglesAndInsetsRoundEachEdge)
{
    DisplayScale scale;
    scale.SetScale(5.0f);
    // Has no area to work with, so the scale of 5 set above stays in force.
    scale.UpdateFactors(0, 0);
    // Edges 0.6 and 1.4 both round to 1: the window rectangle is empty, not one pixel wide.
    DisplayScale::Rect rect {3, 2, 4, 5};
    // Here window pixels are canvas units divided by 5. Down the other axis the edges are 0.4 and
    // 1.4, which round to 0 and 1 and leave a height of one pixel.
    scale.CanvasRectToWindow(rect);
    EXPECT_EQ(rect.x, 1);
    EXPECT_EQ(rect.width, 0);
    EXPECT_EQ(rect.y, 0);
    EXPECT_EQ(rect.height, 1);

    DisplayScale scaled;
    scaled.SetInterfaceScaling(0.5f);
    scaled.UpdateFactors(1024, 768);
    // The right and bottom insets are found from the position of their edge: 1024 - 10 = 1014
    // pixels scale to 792.1875, which rounds to 792 and leaves 8 of the 800 units.
    DisplayScale::Insets insets {10, 3, 10, 3};
    scaled.WindowInsetsToCanvas(insets);
    EXPECT_EQ(insets.left, 8);   // 7.8125
    EXPECT_EQ(insets.top, 2);    // 2.34375
    EXPECT_EQ(insets.right, 8);  // 800 - round(792.1875)
    EXPECT_EQ(insets.bottom, 2); // 600 - round(597.65625)
}

} // namespace
} // namespace hvn

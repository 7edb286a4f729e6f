#include "core/DisplayScale.h"

#include <gtest/gtest.h>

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
    scale.WindowToCanvas(x, y, 1600, 900);
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(y, 6.0f);
}

} // namespace
} // namespace hvn

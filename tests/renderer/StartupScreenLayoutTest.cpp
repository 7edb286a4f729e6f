/*
 * Checks the startup screen's geometry and timing against worked numbers. The layout tests compare
 * the progress bar in clip space and in pixels, and image rectangles in pixels. The timing tests
 * pass explicit millisecond times to the fade and to the progress animation, so no clock or window
 * is involved.
 */
#include "renderer/StartupScreenLayout.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(StartupScreenLayout, TheBarSpansTheSameShareOfAWideAndANarrowWindowsBackground)
{
    struct Case {
        int32_t width;
        int32_t height;
        float scale;
        float leftPercent;
        float rightPercent;
    };
    // The narrow window's scale is the ratio of the aspects, (1920 / 1080) / (1440 / 1080) =
    // 1.33333. The bar's half width grows with it: 31.98 % * 1.33333 = 42.64 %, so the left edge
    // moves to 50 - 42.64 = 7.36 %.
    const Case cases[] = {
        {1920, 1080, 1.0f,     18.02f, 81.98f},
        {1440, 1080, 1.33333f, 7.36f,  92.64f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Progress 1.0 matters here, because barWidth measures the filled part and reaches the
        // bar's right edge only when full.
        StartupScreenLayout layout = LayoutStartupScreen(c.width, c.height, 1.0f);
        EXPECT_NEAR(layout.backgroundScale, c.scale, 1e-4f);
        EXPECT_NEAR((layout.bar.x0 + 1.0f) * 50.0f, c.leftPercent, 0.01f);
        EXPECT_NEAR((layout.bar.x1 + 1.0f) * 50.0f, c.rightPercent, 0.01f);
        EXPECT_NEAR(layout.barBottom / float(c.height) * 100.0f, 27.22f, 0.01f);
        EXPECT_NEAR((layout.barBottom + layout.barHeight) / float(c.height) * 100.0f, 32.96f, 0.01f);
        EXPECT_NEAR(layout.barLeft / float(c.width) * 100.0f, c.leftPercent, 0.01f);
        EXPECT_NEAR((layout.barLeft + layout.barWidth) / float(c.width) * 100.0f, c.rightPercent, 0.01f);
    }
    // The fill covers its share of the bar, in clip space and in pixels.
    StartupScreenLayout half = LayoutStartupScreen(1920, 1080, 0.5f);
    // The bar is centred, so half of it ends at the middle of the window: clip x 0, or pixel 960
    // of 1920.
    EXPECT_NEAR(half.fill.x1, 0.0f, 1e-6f);
    EXPECT_NEAR(half.barLeft + half.barWidth, 960.0f, 0.01f);
    EXPECT_FLOAT_EQ(half.fill.y0, half.bar.y0);
}

TEST(StartupScreenLayout, ImagesScaleWithTheHeightAndCentreAtTheirShareOfIt)
{
    struct Case {
        int32_t width;
        int32_t height;
        int32_t imageWidth;
        int32_t imageHeight;
        float centre;
        PixelRect expected;
    };
    // The scale is height / 1080, so 540 halves the image to 200 x 50. Its top is 540 * 0.3009 -
    // 25 = 137.49, cut to 137; at 1080 the value 274.97 becomes 274, so the fraction is dropped
    // and not rounded.
    const Case cases[] = {
        {1920, 1080, 400, 100, 0.15f,   {760, 112, 400, 100}},
        {1920, 1080, 400, 100, 0.3009f, {760, 274, 400, 100}},
        {1440, 1080, 400, 100, 0.15f,   {520, 112, 400, 100}},
        {960,  540,  400, 100, 0.3009f, {380, 137, 200, 50}},
    };
    for (const Case& c : cases) {
        PixelRect rect = PlaceStartupImage(c.width, c.height, c.imageWidth, c.imageHeight, c.centre);
        EXPECT_EQ(rect.x, c.expected.x) << c.width << " " << c.centre;
        EXPECT_EQ(rect.y, c.expected.y) << c.width << " " << c.centre;
        EXPECT_EQ(rect.width, c.expected.width);
        EXPECT_EQ(rect.height, c.expected.height);
    }
}

TEST(StartupScreenLayout, TheVeilFadesOutOverHalfASecond)
{
    EXPECT_FLOAT_EQ(StartupFadeOpacity(0), 1.0f);
    EXPECT_FLOAT_EQ(StartupFadeOpacity(250), 0.5f);
    EXPECT_NEAR(StartupFadeOpacity(499), 0.002f, 1e-6f);
    EXPECT_FLOAT_EQ(StartupFadeOpacity(500), 0.0f);
    EXPECT_FLOAT_EQ(StartupFadeOpacity(5000), 0.0f);
}

TEST(StartupProgress, FortyPercentTakes150MillisecondsAlongASmoothstepAndNeverGoesBack)
{
    StartupProgress progress;
    progress.SetProgress(0.0f, 1000);
    EXPECT_FLOAT_EQ(progress.Displayed(1000), 0.01f);
    progress.SetProgress(40.0f, 2000);
    struct Sample {
        int64_t now;
        float shown;
    };
    // From the held 0.01 to 0.4: the midpoint of a smoothstep is halfway.
    const Sample samples[] = {
        {2000, 0.01f}, {2075, 0.205f}, {2030, 0.01f + 0.104f * 0.39f}, {2150, 0.4f}, {9000, 0.4f},
    };
    // The time 2030 is asked after 2075 and still gives the lower value, so the result depends on
    // the time passed in. At 30 of 150 ms, t = 0.2 and 3t² - 2t³ = 0.104.
    for (const Sample& s : samples)
        EXPECT_NEAR(progress.Displayed(s.now), s.shown, 1e-5f) << s.now;
    // A lower percentage changes neither the shown value nor the stored one.
    progress.SetProgress(30.0f, 3000);
    EXPECT_FLOAT_EQ(progress.Displayed(3000), 0.4f);
    EXPECT_FLOAT_EQ(progress.LastPercent(), 40.0f);
    // 100 % is shown at once.
    progress.SetProgress(100.0f, 4000);
    EXPECT_FLOAT_EQ(progress.Displayed(4000), 1.0f);
}

TEST(StartupProgress, ANewValueMidwayStartsFromWhatIsShownThen)
{
    StartupProgress progress;
    progress.SetProgress(40.0f, 0);
    float held = progress.Displayed(75);
    progress.SetProgress(60.0f, 75);
    EXPECT_NEAR(progress.Displayed(75), held, 1e-6f);
    // The step from 40 to 60 must be complete within 100 ms, sooner than the 150 ms of the first
    // step.
    EXPECT_NEAR(progress.Displayed(75 + 100), 0.6f, 1e-6f);
}

}
}

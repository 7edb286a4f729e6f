/*
 * Checks how a highlight's fade moves over time and how it becomes an outline's width, colour and
 * alpha. Advance moves intensity and phase on from a tick and a frame time; Evaluate then combines
 * that state with a style and the settings, and returns false when nothing is to be drawn. Phase
 * runs from -1 up a ramp to 0, rises to 1 and pulses before it settles, and the tests use -2 for a
 * settled fade. Hand-picked cases cover the branches, and a file of expected values checks whole
 * sequences step by step.
 */
#include "core/HighlightFade.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace hvn {
namespace {

constexpr float kStep = 0.01f;

HighlightSettings AllOn()
{
    HighlightSettings settings;
    settings.enabled[0] = settings.enabled[1] = settings.enabled[2] = 1;
    // These two distances are squared, so 4.0e6 stands for 2000 units and 1.0e6 for 1000, while
    // distanceRadius is a plain length.
    settings.maxSquaredDistance = 4.0e6f;
    settings.distanceRadius = 1000.0f;
    settings.nearSquaredDistance = 1.0e6f;
    return settings;
}

// Advances `steps` frames of kStep at a tick that keeps the fade marked or not.
void Step(HighlightFade& fade, const HighlightSettings& settings, int steps, bool marked)
{
    // Two ticks after the mark is the smallest gap that counts as unmarked.
    for (int i = 0; i < steps; ++i)
        fade.Advance(settings, marked ? fade.markTick : fade.markTick + 2, kStep);
}

TEST(HighlightFadeTest, RampRiseAndPulseThenSettle)
{
    const HighlightSettings settings = AllOn();
    HighlightFade fade;
    fade.phase = -1.0f;
    fade.intensity = 0.0f;
    Step(fade, settings, 10, true);
    EXPECT_NEAR(fade.intensity, 1.0f, 1e-5f);
    EXPECT_NEAR(fade.phase, 0.0f, 1e-5f);
    // 0.1 s of rising: with float steps the tenth lands at 1 or just below it.
    Step(fade, settings, 10, true);
    if (fade.phase < 1.0f)
        Step(fade, settings, 1, true);
    EXPECT_EQ(fade.phase, 1.0f);
    // A quarter second is 25 steps. Checking after 24 and after 26 leaves room for float rounding
    // at the end of the pulse.
    Step(fade, settings, 24, true);
    EXPECT_FALSE(fade.IsSettled()) << "the pulse lasts a quarter second";
    Step(fade, settings, 2, true);
    EXPECT_TRUE(fade.IsSettled());
    EXPECT_NEAR(fade.intensity, 1.0f, 1e-5f);
}

TEST(HighlightFadeTest, SettledFadeBrightensWhileMarkedAndDimsOtherwise)
{
    const HighlightSettings settings = AllOn();
    HighlightFade fade;
    fade.markTick = 30;
    fade.Advance(settings, 31, 0.05f);
    EXPECT_FLOAT_EQ(fade.intensity, 1.0f) << "one tick past the mark still counts as marked";
    // Dimming runs at 8 per second, so 0.0625 s takes off 0.5: from 1 to 0.5, then to 0, where a
    // further step must not go negative.
    fade.Advance(settings, 32, 0.0625f);
    EXPECT_FLOAT_EQ(fade.intensity, 0.5f) << "two past does not";
    fade.Advance(settings, 32, 0.0625f);
    EXPECT_FLOAT_EQ(fade.intensity, 0.0f);
    fade.Advance(settings, 32, 0.0625f);
    EXPECT_FLOAT_EQ(fade.intensity, 0.0f) << "clamped at 0";
}

TEST(HighlightFadeTest, HoldStopsThePulseWhereItIs)
{
    HighlightSettings settings = AllOn();
    settings.hold = 1;
    HighlightFade fade;
    fade.phase = 1.5f;
    fade.intensity = 0.7f;
    fade.Advance(settings, 0, 0.1f);
    EXPECT_EQ(fade.phase, 1.5f);
    EXPECT_EQ(fade.intensity, 0.7f);
}

TEST(HighlightFadeTest, EvaluateByModeDistanceAndPulse)
{
    const HighlightSettings settings = AllOn();
    HighlightStyle style;
    style.width = 4.0f;
    style.colour[0] = 0.2f;
    style.colour[1] = 0.4f;
    style.colour[2] = 0.6f;
    HighlightSettings wider = settings;
    wider.extraWidth = 1.5f;

    struct Row {
        const char* what;
        uint32_t mode;
        float distance;
        float intensity;
        float phase;
        float factor;
        bool drawn;
        float alpha;
    };
    // With a positive width the alpha starts from 0.83. A settled fade multiplies it by intensity
    // and factor, 0.5 * 0.5 = 0.25 in the third row, while a running one uses intensity alone.
    // Mode 1 ignores intensity once settled and goes by the squared distance: 2.25e6 is 1500
    // units, halfway from 1000 to 2000, so half the alpha is left.
    const Row rows[] = {
        {"off whatever the fade", 3, 0.0f, 1.0f, -2.0f, 1.0f, false, 0.0f},
        {"off while pulsing", 3, 0.0f, 1.0f, 1.5f, 1.0f, false, 0.0f},
        {"settled uses the factor", 0, 0.0f, 0.5f, -2.0f, 0.5f, true, 0.83f * 0.25f},
        {"settled at 0 draws nothing", 2, 0.0f, 0.0f, -2.0f, 1.0f, false, 0.0f},
        {"a running ramp ignores the factor", 2, 0.0f, 0.5f, -0.5f, 0.0f, true, 0.83f * 0.5f},
        {"by distance: at the near distance the near formula", 1, 1.0e6f, 0.0f, -2.0f, 1.0f, true, 0.83f},
        {"by distance: beyond the near distance", 1, 2.25e6f, 0.0f, -2.0f, 1.0f, true, 0.83f * 0.5f},
        {"by distance: at the maximum nothing", 1, 4.0e6f, 1.0f, -2.0f, 1.0f, false, 0.0f},
        {"by distance: at 0 nothing", 1, 0.0f, 1.0f, -2.0f, 1.0f, false, 0.0f},
        {"by distance while pulsing uses the intensity", 1, 0.0f, 0.4f, 1.0f, 1.0f, true, 0.83f * 0.4f},
    };
    for (const Row& row : rows) {
        style.mode = row.mode;
        HighlightFade fade;
        fade.distance = row.distance;
        fade.intensity = row.intensity;
        fade.phase = row.phase;
        HighlightOutput out;
        out.width = -7.0f;
        ASSERT_EQ(fade.Evaluate(style, wider, out, row.factor), row.drawn) << row.what;
        if (!row.drawn) {
            EXPECT_EQ(out.width, -7.0f) << row.what << ": the output is left alone";
            continue;
        }
        EXPECT_NEAR(out.colour[3], row.alpha, 1e-6f) << row.what;
        // At phase 1 the pulse is at its peak, and the width is (4 + 1.5) * 2 = 11. The style's
        // colour has lightness (0.2 + 0.6) / 2 = 0.4, which the peak lifts to 0.85.
        if (row.phase == 1.0f) {
            EXPECT_FLOAT_EQ(out.width, 11.0f) << row.what << ": the full pulse doubles the width";
            const HslColour hsl = RgbToHsl(out.colour[0], out.colour[1], out.colour[2]);
            EXPECT_NEAR(hsl.lightness, 0.85f, 1e-5f) << row.what;
        } else {
            EXPECT_FLOAT_EQ(out.width, 5.5f) << row.what;
            EXPECT_EQ(out.colour[0], style.colour[0]) << row.what;
        }
    }
    // No width: no extra width and the fainter alpha.
    style.mode = 0;
    style.width = 0.0f;
    HighlightFade fade;
    fade.intensity = 1.0f;
    HighlightOutput out;
    ASSERT_TRUE(fade.Evaluate(style, wider, out, 1.0f));
    EXPECT_EQ(out.width, 0.0f);
    EXPECT_FLOAT_EQ(out.colour[3], 0.5f);
}

TEST(HighlightFadeTest, StylesStartAsTheScriptsExpect)
{
    const HighlightStyleTable table;
    EXPECT_EQ(table.styles[0].mode, 2u);
    EXPECT_EQ(table.styles[7].mode, 2u);
    EXPECT_EQ(table.styles[0].width, 0.0f);
    EXPECT_EQ(table.styles[6].width, 6.0f);
    // Index 7 is still in the table, while 8 and -1 lie outside it and fall back to the first
    // style.
    EXPECT_EQ(&table.ForCategory(8), &table.styles[0]);
    EXPECT_EQ(&table.ForCategory(-1), &table.styles[0]);
}

// Every step of the independent model's fades: the fade after the advance and the outline.
TEST(HighlightFadeTest, MatchesTheReferenceModel)
{
    // Each line starts with a tag: hsl checks a colour conversion, case sets the style, settings
    // and fade, and step advances that fade by one frame. State carries over between lines, so a
    // step depends on the lines since its case.
    std::ifstream in(std::string(KILN_HIGHLIGHT_FADES) + "/fades.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    HighlightStyle style;
    HighlightSettings settings = AllOn();
    HighlightFade fade;
    float factor = 1.0f;
    int cases = 0;
    int steps = 0;
    int drawn = 0;
    int colours = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string tag;
        row >> tag;
        if (tag == "hsl") {
            float r = 0, g = 0, b = 0, h = 0, s = 0, l = 0;
            row >> r >> g >> b >> h >> s >> l;
            const HslColour hsl = RgbToHsl(r, g, b);
            // Hue is a fraction of a turn, so 0 and 1 are the same hue, and the remainder keeps a
            // result just below 1 from counting as far from 0.
            EXPECT_NEAR(std::remainder(hsl.hue - h, 1.0f), 0.0f, 1e-6f) << line;
            EXPECT_NEAR(hsl.saturation, s, 1e-6f) << line;
            EXPECT_NEAR(hsl.lightness, l, 1e-6f) << line;
            const std::array<float, 4> back = HslToRgbFloat(hsl.hue, hsl.saturation, hsl.lightness, 0.25f);
            EXPECT_NEAR(back[0], r, 1e-6f) << line;
            EXPECT_NEAR(back[1], g, 1e-6f) << line;
            EXPECT_NEAR(back[2], b, 1e-6f) << line;
            EXPECT_EQ(back[3], 0.25f);
            ++colours;
        } else if (tag == "case") {
            // Read as an int because extracting into a uint8_t would take a single character and
            // store its code.
            int hold = 0;
            row >> style.mode >> style.width >> style.colour[0] >> style.colour[1] >> style.colour[2] >> hold >>
                settings.extraWidth >> settings.maxSquaredDistance >> settings.distanceRadius >>
                settings.nearSquaredDistance >> factor >> fade.distance >> fade.intensity >> fade.markTick >>
                fade.phase;
            settings.hold = uint8_t(hold);
            ++cases;
        } else if (tag == "step") {
            int32_t tick = 0;
            int mark = 0, restart = 0, ok = 0;
            float seconds = 0, intensity = 0, phase = 0;
            HighlightOutput expected;
            row >> tick >> seconds >> mark >> restart >> intensity >> phase >> ok >> expected.width >>
                expected.colour[0] >> expected.colour[1] >> expected.colour[2] >> expected.colour[3];
            // A short or malformed row would leave wrong expected values, so the test stops before
            // comparing them.
            ASSERT_FALSE(row.fail()) << line;
            // The mark and the restart come before Advance, which compares tick with markTick and
            // has to see this frame's values.
            if (mark != 0)
                fade.markTick = tick;
            if (restart != 0)
                fade.Restart();
            fade.Advance(settings, tick, seconds);
            ASSERT_NEAR(fade.intensity, intensity, 1e-6f) << line;
            ASSERT_NEAR(fade.phase, phase, 1e-6f) << line;
            HighlightOutput out;
            ASSERT_EQ(fade.Evaluate(style, settings, out, factor), ok != 0) << line;
            if (ok != 0) {
                ++drawn;
                // The tolerance grows with widths above 1, where float rounding is larger.
                EXPECT_NEAR(out.width, expected.width, 1e-6f * std::max(1.0f, expected.width)) << line;
                for (size_t c = 0; c < 4; ++c)
                    EXPECT_NEAR(out.colour[c], expected.colour[c], 1e-6f) << line << " component " << c;
            }
            ++steps;
        }
    }
    // Without these counts, a truncated file could pass with few or no comparisons made.
    EXPECT_GE(cases, 50);
    EXPECT_GE(colours, 40);
    EXPECT_GT(drawn, steps / 4) << "enough steps draw something";
}

} // namespace
} // namespace hvn

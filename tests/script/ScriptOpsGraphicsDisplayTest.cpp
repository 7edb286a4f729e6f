/*
 * Checks the script opcodes that read and change the window mode, the full-screen size, the
 * interface scale and the render target. Each test puts the settings and the fake host into a
 * known state, runs a short script, then compares the pushed integers, the stored options and the
 * host's call records and counters. The two scaling tests take their expected results from
 * GraphicsModel, which gets one line of text per case and must answer with one line per case in
 * the same order. Host and settings live through a whole test, so later steps start from what
 * earlier ones left, and counters add up unless a test resets them.
 */
#include "script/ScriptOpsGraphics.h"

#include "ScriptGraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace hvn;
using kiln_test::GraphicsModel;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

// Copies the float's bit pattern so that scales are compared exactly. The model prints its scales
// as the same integer, so no rounding in decimal output can hide a difference in the last bit.
uint32_t Bits(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

using ScriptOpsGraphicsDisplayTest = kiln_test::ScriptGraphicsFixture;

} // namespace

TEST_F(ScriptOpsGraphicsDisplayTest, ModeReadsAndTheSettingsWithoutAnIndex)
{
    settings->AutoSetup().SetValue(4, renderer, effects);
    settings->DiskCacheSize().SetValue(-3, renderer, effects);
    settings->FlickeringEffects().SetValue(0, renderer, effects);
    settings->WindowMode().SetValue(1, renderer, effects);
    // The first three opcodes read the auto setup, the disk cache size and the flickering effects.
    // 674 and 103 both read the window mode, which is why the 1 appears twice.
    ASSERT_TRUE(Run(OpLine(830) + OpLine(220) + OpLine(1636) + OpLine(674) + OpLine(103)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 4, -3, 0, 1, 1 }));
    // A full-screen window reads as mode 3 whatever the option holds.
    host.fullScreen = true;
    ASSERT_TRUE(Run(OpLine(674) + OpLine(103)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 3, 3 }));

    // 1590 takes no argument and puts the auto setup back to 0, while 665 and 1639 store the value
    // pushed before them.
    ASSERT_TRUE(Run(OpLine(1590) + PushLine(1) + OpLine(665) + PushLine(-1) + OpLine(1639)));
    EXPECT_EQ(settings->AutoSetup().GetValue(), 0);
    EXPECT_EQ(settings->FlickeringEffects().GetValue(), 1);
    EXPECT_EQ(settings->DiskCacheSize().GetValue(), -1);
    EXPECT_EQ(host.prefetchRestarts, 1);
    // One clear for each of the three setters. None of them, and none of the reads above, reports
    // the window.
    EXPECT_EQ(host.statusClears, 3);
    EXPECT_EQ(host.windowReports, 0);
}

TEST_F(ScriptOpsGraphicsDisplayTest, DisplayModeListIsTheDesktopAndItsHalf)
{
    settings->WindowMode().SetFullScreenSize(960, 540);
    // 183 pushes the number of modes and 457 the width and height of the mode at an index. Indexes
    // 2 and -1 lie outside the two-entry list and give 0, 0. 105 then finds the stored 960 by 540
    // at index 1.
    ASSERT_TRUE(Run(OpLine(183) + PushLine(0) + OpLine(457) + PushLine(1) + OpLine(457) + PushLine(2) + OpLine(457) + PushLine(-1) + OpLine(457) + OpLine(105)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 2, 1920, 1080, 960, 540, 0, 0, 0, 0, 1 }));
    // A stored size that is not in the list has no index, so 105 answers -1.
    settings->WindowMode().SetFullScreenSize(800, 600);
    ASSERT_TRUE(Run(OpLine(105)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { -1 });
}

TEST_F(ScriptOpsGraphicsDisplayTest, WindowModeChangesLeaveFullScreenFirstAndIgnoreFullScreen)
{
    settings->WindowMode().SetValue(1, renderer, effects);
    ASSERT_TRUE(Run(OpLine(1416)));
    EXPECT_EQ(settings->WindowMode().GetValue(), 2);

    host.fullScreen = true;
    // Asking for mode 3 here must have no effect at all: no host call is made and the option stays
    // at 2.
    ASSERT_TRUE(Run(PushLine(3) + OpLine(1108)));
    EXPECT_TRUE(host.fullScreen);
    EXPECT_TRUE(host.fullScreenCalls.empty());
    EXPECT_EQ(settings->WindowMode().GetValue(), 2);

    // A failing switch keeps the window's mark; the option changes all the same.
    host.fullScreenSucceeds = false;
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1108)));
    EXPECT_TRUE(host.fullScreen);
    EXPECT_EQ(settings->WindowMode().GetValue(), 1);

    host.fullScreenSucceeds = true;
    ASSERT_TRUE(Run(PushLine(2) + OpLine(1108)));
    EXPECT_FALSE(host.fullScreen);
    // Both attempts to leave full screen are recorded, the refused one as well as the one that
    // worked. The ignored request for mode 3 left no entry.
    EXPECT_EQ(host.fullScreenCalls, (std::vector<bool> { false, false }));
    EXPECT_EQ(settings->WindowMode().GetValue(), 2);
}

TEST_F(ScriptOpsGraphicsDisplayTest, FullScreenResolutionFallsBackToTheDesktopAndRefusalsKeepTheMode)
{
    // A listed size is kept.
    ASSERT_TRUE(Run(PushLine(960) + PushLine(540) + OpLine(524)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 1 });
    EXPECT_EQ(host.displayMode, (ScriptDisplayMode { 960, 540 }));
    // The switch into full screen is requested once. The later steps compare against this single
    // entry.
    EXPECT_EQ(host.fullScreenCalls, std::vector<bool> { true });
    EXPECT_TRUE(host.fullScreen);
    EXPECT_EQ(settings->WindowMode().GetValue(), 3);

    // Already full screen, an unlisted size becomes the desktop mode and the context is resized.
    ASSERT_TRUE(Run(PushLine(1000) + PushLine(700) + OpLine(524)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 1 });
    EXPECT_EQ(host.displayMode, (ScriptDisplayMode { 1920, 1080 }));
    EXPECT_EQ(settings->WindowMode().FullScreenWidth(), 1920);
    EXPECT_EQ(settings->WindowMode().FullScreenHeight(), 1080);
    // The window is already full screen, so the new size goes through a resize and the list of
    // full-screen calls does not grow.
    EXPECT_EQ(host.resizes, 1);
    EXPECT_EQ(host.fullScreenCalls.size(), 1u);

    // An option that cannot take full screen keeps the old mode and the window stays as it is.
    host.fullScreen = false;
    settings->WindowMode().SetValue(2, renderer, effects);
    // With the ceiling at 2 the option cannot hold mode 3. Opcode 524 then answers 0 and never
    // asks the host to switch, so the call count stays at 1.
    settings->WindowMode().LimitMax(2);
    ASSERT_TRUE(Run(PushLine(960) + PushLine(540) + OpLine(524)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });
    EXPECT_EQ(settings->WindowMode().GetValue(), 2);
    EXPECT_FALSE(host.fullScreen);
    EXPECT_EQ(host.fullScreenCalls.size(), 1u);
}

TEST_F(ScriptOpsGraphicsDisplayTest, ScaleToFitFollowsTheSinglePrecisionModel)
{
    // The script pushes width and height, and the window size is given to the host. The rows cover
    // an exact fit, uneven ratios, a window side of 0, and sizes that are zero or negative.
    struct Case {
        int32_t width, height, windowWidth, windowHeight;
    };
    // clang-format off
    const Case cases[] = {
        { 1280,  720, 1280,  720 }, { 640, 480, 1280, 720 }, { 1000, 333, 1366, 768 },
        {    7,    3,  1023,  767 }, { 1280, 720, 0, 720 },  { 1280, 720, 1280, 0 },
        {    0,    0,  800,  600 }, { -640, 480, 1280, 720 },
    };
    // clang-format on
    std::string input;
    for (const Case& c : cases)
        input += std::to_string(c.width) + " " + std::to_string(c.height) + " " + std::to_string(c.windowWidth) + " "
            + std::to_string(c.windowHeight) + "\n";
    std::vector<std::string> expected = GraphicsModel("scale", input);
    // The loop indexes expected by case number, so a short answer from the model must stop the
    // test here.
    ASSERT_EQ(expected.size(), std::size(cases));
    int32_t opcodeTurn = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        host.windowWidth = c.windowWidth;
        host.windowHeight = c.windowHeight;
        // A scale no case produces, so that every change shows.
        host.resolution.scale = 12345.0f;
        // Reset for each case, so that the check below counts only this case's update.
        host.resolution.updates = 0;
        // Cases with an even index run opcode 92 and those with an odd index 1517, holding both to
        // the same model.
        int32_t opcode = (opcodeTurn++ % 2) == 0 ? 92 : 1517;
        ASSERT_TRUE(Run(PushLine(c.width) + PushLine(c.height) + OpLine(opcode)));
        // For "none" the opcode must leave everything alone, so the marker scale survives and no
        // update runs.
        if (expected[i] == "none") {
            EXPECT_EQ(host.resolution.scale, 12345.0f) << i;
            EXPECT_EQ(host.resolution.updates, 0) << i;
        } else {
            EXPECT_EQ(std::to_string(Bits(host.resolution.scale)), expected[i]) << i;
            EXPECT_EQ(host.resolution.updates, 1) << i;
        }
    }
    // An unchanged scale runs no update.
    host.windowWidth = 1280;
    host.windowHeight = 720;
    // A request of 640 by 360 in a window of 1280 by 720 is one half on both axes, which is the
    // scale already set here.
    host.resolution.scale = 0.5f;
    host.resolution.updates = 0;
    ASSERT_TRUE(Run(PushLine(640) + PushLine(360) + OpLine(92)));
    EXPECT_EQ(host.resolution.updates, 0);
}

TEST_F(ScriptOpsGraphicsDisplayTest, RenderTargetFollowsTheSinglePrecisionModel)
{
    // The script passes only value. The display number, the factor and the window size are state
    // that the opcode reads from the host.
    struct Case {
        int32_t value, display;
        float factor;
        int32_t windowWidth, windowHeight;
    };
    // clang-format off
    const Case cases[] = {
        { 720, 1080, 0.0f,  1920, 1080 }, { 720, 1080, 7.0f,   1920, 1080 }, { 900, 1440, 3.5f, 2560, 1440 },
        {   1,    3, 10.0f,  800,  600 }, {   0, 1080, 0.0f,   1920, 1080 }, {   0, 1080, 0.0f,  800,  600 },
        {  -5,  900, 2.0f,  1024,  768 }, {   0, 1080, 0.0f,   3840, 1080 }, {   0, 1080, 0.0f, 1920,    0 },
        {   0, 1080, 0.0f,     0, 1080 }, {   0, 1080, 0.0f,      1, 1080 }, { 720,    0, 0.0f, 1920, 1080 },
        {   0,   -4, 0.0f,  1920, 1080 },
    };
    // clang-format on
    std::string input;
    // The factor is written with the six decimals of std::to_string, which is exact for the
    // factors used here. A factor needing more digits would reach the model rounded.
    for (const Case& c : cases)
        input += std::to_string(c.value) + " " + std::to_string(c.display) + " " + std::to_string(c.factor) + " "
            + std::to_string(c.windowWidth) + " " + std::to_string(c.windowHeight) + "\n";
    std::vector<std::string> expected = GraphicsModel("target", input);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        host.windowWidth = c.windowWidth;
        host.windowHeight = c.windowHeight;
        host.displayFactor = c.factor;
        // Clears the targets and counters left by the previous case. It must come before the
        // display and the marker scale are set, or it would wipe them.
        host.resolution = {};
        host.resolution.display = c.display;
        host.resolution.scale = 12345.0f;
        ASSERT_TRUE(Run(PushLine(c.value) + OpLine(340)));
        // An answer starts with its kind. "none" stands alone, "scale" is followed by the bits of
        // the scale, and the remaining form carries the target and then the bits.
        std::istringstream words(expected[i]);
        std::string kind;
        words >> kind;
        if (kind == "none") {
            EXPECT_EQ(host.resolution.scale, 12345.0f) << i;
            EXPECT_EQ(host.resolution.updates, 0) << i;
            EXPECT_TRUE(host.resolution.targets.empty()) << i;
        } else if (kind == "scale") {
            std::string bits;
            words >> bits;
            EXPECT_EQ(std::to_string(Bits(host.resolution.scale)), bits) << i;
            EXPECT_EQ(host.resolution.updates, 1) << i;
            // On this path only the scale changes, so no target may have been handed over.
            EXPECT_TRUE(host.resolution.targets.empty()) << i;
        } else {
            int32_t target = 0;
            std::string bits;
            words >> target >> bits;
            // The target must be stored as the automatic one and also be passed on exactly once.
            EXPECT_EQ(host.resolution.automaticTarget, target) << i;
            EXPECT_EQ(host.resolution.targets, std::vector<int32_t> { target }) << i;
            EXPECT_FALSE(host.resolution.divided) << i;
            EXPECT_EQ(std::to_string(Bits(host.resolution.scale)), bits) << i;
        }
    }
}

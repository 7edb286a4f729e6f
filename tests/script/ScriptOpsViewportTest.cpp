// The viewport operations: the window's edges in canvas units, and the four viewport values the
// render resolution and the 2D canvas keep.

#include "ScriptGraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <array>

using namespace hvn;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

using Margins = ScriptRenderResolution::Margins;
using Four = std::array<int32_t, 4>;

Four Values(const Margins& m) { return { m.left, m.top, m.right, m.bottom }; }
using ScriptOpsViewportTest = kiln_test::ScriptGraphicsFixture;

TEST_F(ScriptOpsViewportTest, WindowEdgesArePushedLeftTopRightBottom)
{
    host.resolution.windowEdges = { -3, 5, 7, -9 };
    ASSERT_TRUE(Run(PushLine(42) + OpLine(949)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 42, -3, 5, 7, -9 }));
}

TEST_F(ScriptOpsViewportTest, MarginsAreSetInBothPlacesAndResetToTheirOwnNone)
{
    const int32_t updatesBefore = host.resolution.updates;
    // Pushed left, top, right, bottom; the operation pops them the other way round.
    ASSERT_TRUE(Run(PushLine(11) + PushLine(22) + PushLine(33) + PushLine(44) + OpLine(1098)));
    EXPECT_TRUE(Ints().empty());
    EXPECT_EQ(Values(host.resolution.resolutionMargins), (Four { 11, 22, 33, 44 }));
    EXPECT_EQ(Values(host.resolution.canvasMargins), (Four { 11, 22, 33, 44 }));
    EXPECT_EQ(host.resolution.updates, updatesBefore + 1);
    EXPECT_EQ(host.resolution.canvasUpdates, 1);

    ASSERT_TRUE(Run(OpLine(957)));
    EXPECT_EQ(Values(host.resolution.resolutionMargins), (Four { 0, 0, 0, 0 }));
    EXPECT_EQ(Values(host.resolution.canvasMargins), (Four { -1, -1, -1, -1 }));
    EXPECT_EQ(host.resolution.updates, updatesBefore + 2);
    EXPECT_EQ(host.resolution.canvasUpdates, 2);
}

TEST_F(ScriptOpsViewportTest, WithoutAHostTheValuesAreStillTakenAndEdgesReadZero)
{
    kiln_test::GraphicsEnvironment bare(nullptr);
    harness.runner.SetEnvironment(&bare);
    ASSERT_TRUE(Run(PushLine(1) + PushLine(2) + PushLine(3) + PushLine(4) + OpLine(1098) + OpLine(957) + OpLine(949)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 0, 0, 0 }));
    EXPECT_EQ(host.resolution.canvasUpdates, 0);
    harness.runner.SetEnvironment(&environment);
    // Too few values is a script error.
    EXPECT_TRUE(RunFails(PushLine(1) + PushLine(2) + PushLine(3) + OpLine(1098)));
}

} // namespace

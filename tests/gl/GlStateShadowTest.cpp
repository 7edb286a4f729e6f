/*
 * Feeds state blocks to a GlStateShadow whose GL functions only record their calls as text, so no
 * context is needed. The shadow remembers what was last applied, and each test compares the
 * recorded calls with the ones that a change should cause. Clearing the recorder between steps
 * empties the call list but leaves the shadow's state, so later expectations depend on the earlier
 * steps of the same test.
 */
#include "gl/GlStateShadow.h"

#include "RecordingGl.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace hvn {
namespace {

using Calls = std::vector<std::string>;

// Pads to at least four upper-case digits, so GL_BLEND becomes 0x0BE2. This has to match the
// recorder's own format, since calls are compared as strings.
std::string ShadowHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string On(uint32_t cap)
{
    return "Enable(" + ShadowHex(cap) + ")";
}

std::string Off(uint32_t cap)
{
    return "Disable(" + ShadowHex(cap) + ")";
}

class GlStateShadowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shadow.SetFunctions(&gl.Table());
        // Under these traits both the depth clamp and the rasterizer discard calls are issued; the
        // traits test lowers them to make both disappear.
        shadow.SetDeviceTraits({true, 4});
    }

    // Declared before the shadow and therefore destroyed after it, so the table outlives the
    // object that was given its address.
    test::RecordingGl gl;
    GlStateShadow shadow;
};

TEST_F(GlStateShadowTest, BlendEqualToTheShadowIssuesNothing)
{
    // A fresh shadow already holds the default blend block, so applying it changes nothing.
    shadow.ApplyBlend(BlendState {});
    EXPECT_EQ(gl.Calls(), Calls {});
}

TEST_F(GlStateShadowTest, ChangedBlendIssuesTheWholeBlockOnceThenNothing)
{
    BlendState alpha;
    alpha.target.blendEnable = true;
    alpha.target.sourceRgb = GL_SRC_ALPHA;
    alpha.target.destinationRgb = GL_ONE_MINUS_SRC_ALPHA;
    // Bits 0 to 2 are set and bit 3 is clear, which the recorder shows as ColorMask(1110): colour
    // is written, alpha is not.
    alpha.target.writeMask = 0x07;
    shadow.ApplyBlend(alpha);
    EXPECT_EQ(gl.Calls(), (Calls {Off(GL_SAMPLE_ALPHA_TO_COVERAGE), On(GL_BLEND),
                                  "BlendFuncSeparate(0x0302,0x0303,0x0001,0x0000)",
                                  "BlendEquationSeparate(0x8006,0x8006)", "ColorMask(1110)"}));
    gl.Clear();
    shadow.ApplyBlend(alpha);
    EXPECT_EQ(gl.Calls(), Calls {});
    shadow.ApplyBlend(BlendState {});
    // With blending off the factors and equations have no effect, so they are left out even though
    // they differ from the last block.
    EXPECT_EQ(gl.Calls(), (Calls {Off(GL_SAMPLE_ALPHA_TO_COVERAGE), Off(GL_BLEND), "ColorMask(1111)"}));
}

TEST_F(GlStateShadowTest, ScissorIssuesOnlyChanges)
{
    // The steps form one sequence: each row starts from the state the row before it left in the
    // shadow. The second row gets only the enable because the shadow still holds an all-zero
    // rectangle, which also shows that the first row's 1,2,3,4 was not kept.
    struct Step {
        bool enable;
        int32_t x, y, w, h;
        Calls expected;
    } steps[] = {
        // Off while off with a new rectangle: nothing, and the rectangle is not stored.
        {false, 1, 2, 3, 4, {}},
        {true, 0, 0, 0, 0, {On(GL_SCISSOR_TEST)}},
        {true, 5, 6, 7, 8, {"Scissor(5,6,7,8)"}},
        {true, 5, 6, 7, 8, {}},
        {false, 9, 9, 9, 9, {Off(GL_SCISSOR_TEST)}},
        // The rectangle given while off was not stored, so enabling with the old one is one call.
        {true, 5, 6, 7, 8, {On(GL_SCISSOR_TEST)}},
    };
    for (const Step& step : steps) {
        gl.Clear();
        shadow.ApplyScissor(step.enable, step.x, step.y, step.w, step.h);
        EXPECT_EQ(gl.Calls(), step.expected) << step.enable << " " << step.x;
    }
}

TEST_F(GlStateShadowTest, ViewportAndDepthRangeAreComparedSeparately)
{
    // The depth range 0 to 1 equals the shadow's default, so only the rectangle counts as changed.
    Viewport view {0, 0, 64, 64, 0.0f, 1.0f};
    shadow.ApplyViewports(&view, 1);
    EXPECT_EQ(gl.Calls(), Calls {"Viewport(0,0,64,64)"});
    gl.Clear();
    view.farValue = 0.5f;
    shadow.ApplyViewports(&view, 1);
    EXPECT_EQ(gl.Calls(), Calls {"DepthRangef(0,0.5)"});
    gl.Clear();
    shadow.ApplyViewports(&view, 1);
    EXPECT_EQ(gl.Calls(), Calls {});
}

TEST_F(GlStateShadowTest, BothStencilFacesTakeTheFrontFace)
{
    DepthStencilState block;
    block.stencilTest = true;
    block.stencilWriteMask = 0x0F;
    block.front = {GL_ZERO, GL_INCR, GL_REPLACE, GL_EQUAL};
    // Differs from the front face in every field, so any back value that leaked into the calls
    // would show. Both 0x0404 (front) and 0x0405 (back) must get the front's GL_EQUAL, GL_ZERO,
    // GL_INCR and GL_REPLACE.
    block.back = {GL_INVERT, GL_DECR, GL_KEEP, GL_NEVER};
    shadow.ApplyDepthStencil(block);
    EXPECT_EQ(gl.Calls(), (Calls {On(GL_DEPTH_TEST), Off(GL_DEPTH_CLAMP), "DepthMask(1)", "DepthFunc(0x0201)",
                                  On(GL_STENCIL_TEST), "StencilMask(0x000F)",
                                  "StencilFuncSeparate(0x0404,0x0202,0,0x0001)",
                                  "StencilOpSeparate(0x0404,0x0000,0x1E02,0x1E01)",
                                  "StencilFuncSeparate(0x0405,0x0202,0,0x0001)",
                                  "StencilOpSeparate(0x0405,0x0000,0x1E02,0x1E01)"}));
    gl.Clear();
    shadow.ApplyDepthStencil(block);
    EXPECT_EQ(gl.Calls(), Calls {});
    block.stencilReadMask = 0x01;
    shadow.ApplyDepthStencil(block);
    EXPECT_FALSE(gl.Calls().empty());
}

TEST_F(GlStateShadowTest, DeviceTraitsGateDepthClampAndRasterizerDiscard)
{
    shadow.SetDeviceTraits({false, 2});
    DepthStencilState depth;
    // This departs from the default, yet no GL_DEPTH_CLAMP call may appear under the lowered
    // traits.
    depth.depthClip = false;
    depth.depthTest = false;
    depth.depthWrite = false;
    shadow.ApplyDepthStencil(depth);
    EXPECT_EQ(gl.Calls(), (Calls {Off(GL_DEPTH_TEST), "DepthMask(0)", "DepthFunc(0x0201)", Off(GL_STENCIL_TEST)}));

    gl.Clear();
    RasterState raster;
    raster.cullFace = 0;
    raster.polygonOffsetUnits = 2.0f;
    // Requested, but the expected list below has no GL_RASTERIZER_DISCARD call while the traits
    // are lowered.
    raster.rasterizerDiscard = true;
    shadow.ApplyRaster(raster);
    EXPECT_EQ(gl.Calls(), (Calls {Off(GL_CULL_FACE), On(GL_POLYGON_OFFSET_FILL), "PolygonOffset(0,2)", "LineWidth(1)",
                                  "PolygonMode(0x0408,0x1B02)", On(GL_MULTISAMPLE)}));

    gl.Clear();
    shadow.SetDeviceTraits({true, 3});
    // The same block was applied just before, and an equal block issues nothing through
    // ApplyRaster, so it has to be forced to show the effect of the new traits.
    shadow.ForceRaster(raster);
    EXPECT_EQ(gl.Calls().back(), On(GL_RASTERIZER_DISCARD));
}

TEST_F(GlStateShadowTest, EqualBlocksIssueNothingUnlessFullStateIsForced)
{
    Viewport view {0, 0, 8, 8, 0.0f, 1.0f};
    auto applyEverything = [&] {
        shadow.ApplyBlend(BlendState {});
        shadow.ApplyRaster(RasterState {});
        shadow.ApplyDepthStencil(DepthStencilState {});
        shadow.ApplyScissor(false, 0, 0, 0, 0);
        shadow.ApplyViewports(&view, 1);
    };
    // Puts the 8 by 8 rectangle into the shadow first; otherwise the viewport in applyEverything
    // would differ and issue a call.
    shadow.ForceViewport(0, 0, 8, 8);
    gl.Clear();
    applyEverything();
    EXPECT_EQ(gl.Calls(), Calls {});

    // From here equal blocks are issued too. Values behind a disabled switch are still skipped: no
    // blend factors, polygon offset, stencil functions or scissor rectangle appear in the list.
    shadow.SetForceFullState(true);
    applyEverything();
    EXPECT_EQ(gl.Calls(),
              (Calls {Off(GL_SAMPLE_ALPHA_TO_COVERAGE), Off(GL_BLEND), "ColorMask(1111)",
                      On(GL_CULL_FACE), "CullFace(0x0404)", Off(GL_POLYGON_OFFSET_FILL), "LineWidth(1)",
                      "PolygonMode(0x0408,0x1B02)", On(GL_MULTISAMPLE), Off(GL_RASTERIZER_DISCARD),
                      On(GL_DEPTH_TEST), Off(GL_DEPTH_CLAMP), "DepthMask(1)", "DepthFunc(0x0201)", Off(GL_STENCIL_TEST),
                      Off(GL_SCISSOR_TEST), "Viewport(0,0,8,8)", "DepthRangef(0,1)"}));

    // A forced scissor that is on issues its rectangle too, even when the shadow has it.
    gl.Clear();
    shadow.ApplyScissor(true, 1, 2, 3, 4);
    shadow.ApplyScissor(true, 1, 2, 3, 4);
    EXPECT_EQ(gl.Calls(), (Calls {On(GL_SCISSOR_TEST), "Scissor(1,2,3,4)", On(GL_SCISSOR_TEST), "Scissor(1,2,3,4)"}));

    shadow.SetForceFullState(false);
    gl.Clear();
    applyEverything();
    // The forced calls updated the shadow as well: the scissor was left on, so switching it off is
    // the one difference that remains.
    EXPECT_EQ(gl.Calls(), (Calls {Off(GL_SCISSOR_TEST)}));
}

TEST_F(GlStateShadowTest, RasterAndDepthStencilApplyOnlyChangedBlocks)
{
    RasterState raster;
    raster.lineWidth = 2.0f;
    shadow.ApplyRaster(raster);
    EXPECT_FALSE(gl.Calls().empty());
    gl.Clear();
    shadow.ApplyRaster(raster);
    // Changing the raster block must not mark the depth and stencil block as changed.
    shadow.ApplyDepthStencil(DepthStencilState {});
    EXPECT_EQ(gl.Calls(), Calls {});
    shadow.ForceRaster(raster);
    // Cull enable, cull face, polygon offset, line width, polygon mode, multisample and rasterizer
    // discard make seven.
    EXPECT_EQ(gl.Calls().size(), 7u);
}

TEST_F(GlStateShadowTest, ResetRestoresDefaultsWithoutGlCalls)
{
    BlendState blend;
    blend.alphaToCoverage = true;
    shadow.ApplyBlend(blend);
    shadow.ApplyScissor(true, 1, 1, 1, 1);
    // The names are written straight into the shadow, as if objects had been bound, to see which
    // kind of reset clears them.
    shadow.textureNames[3] = 7;
    shadow.boundFrameBuffer = 9;
    gl.Clear();

    // With false, the state blocks return to their defaults but the object names survive. Nothing
    // is sent to GL, so the shadow agrees with GL afterwards only if GL itself is in the default
    // state.
    shadow.Reset(false);
    EXPECT_EQ(gl.Calls(), Calls {});
    EXPECT_EQ(shadow.Blend(), BlendState {});
    EXPECT_FALSE(shadow.ScissorEnabled());
    EXPECT_EQ(shadow.textureNames[3], 7u);
    EXPECT_EQ(shadow.boundFrameBuffer, 9u);

    // With true, the bound names are cleared too.
    shadow.Reset(true);
    EXPECT_EQ(shadow.textureNames[3], 0u);
    EXPECT_EQ(shadow.boundFrameBuffer, 0u);
    EXPECT_EQ(shadow.bindingEntries.size(), 32u);
    // Index 31 is the last of the 32 units, so this also checks that the reset reaches the end of
    // the array.
    EXPECT_EQ(shadow.textureTargets[31], static_cast<uint32_t>(GL_TEXTURE_2D));
    EXPECT_EQ(gl.Calls(), Calls {});
}

}
}

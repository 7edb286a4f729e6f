// The renderer's passes on llvmpipe where their construction, Prepare and device hooks meet GL:
// the forward pass leaving row 4's visibility frames to a geometry pass that culls, the noise
// textures as GL holds them before and after a device restoration, and the cascade debug
// geometry through device loss and restoration.

#include "renderer/passes/RendererPasses.h"

#include "PassTestSupport.h"
#include "RendererGlFixture.h"
#include "gl/GpuTexture.h"
#include "gl/RenderTargetSet.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectSet.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hvn {
namespace {

class RendererPassesGlTest : public test::RendererGlFixture {};

// A packed 192 x 108 image (384 bytes a row) of the far plane with a wall of nearness 0.748 over
// pixels [64, 128) x [27, 81).
std::vector<uint8_t> PassesBlockImagePacked()
{
    std::vector<uint8_t> packed(96 * 108 * 4, 0);
    for (size_t i = 0; i < packed.size(); i += 2)
        packed[i] = 254;
    for (uint32_t y = 27; y < 81; ++y) {
        for (uint32_t x = 64; x < 128; ++x)
            packed[size_t(y) * 384 + (x / 2) * 4 + (x % 2) * 2] = 64;
    }
    return packed;
}

// The block image: informative, so it is installed.
void InstallBlockImage(OcclusionPass& pass)
{
    pass.SizeOcclusionImage(192, 108);
    const std::vector<uint8_t> packed = PassesBlockImagePacked();
    pass.InstallPackedImage(packed.data(), 384, OcclusionDepth::kOtherFormat);
}

TEST_F(RendererPassesGlTest, TheForwardPassKeepsRowFoursVisibilityFramesOnlyWhenTheGeometryPassDoesNotCull)
{
    RenderTargetSet& set = renderer->SharedTargets();
    OcclusionImagePass image;
    GeometryPass geometry(&set, &image);
    geometry.SetParticipationThreshold(0);
    geometry.SetOcclusionEnabled(true);
    ASSERT_TRUE(geometry.IsOcclusionActive());
    geometry.SetFrameNumber(50);
    InstallBlockImage(geometry);
    ForwardPass forward(&set, &geometry);

    struct Case {
        const char* what;
        uint32_t frame;
        bool allowed;
        // The visibility frame of row 4's source after the forward pass's Prepare (7 before).
        uint32_t after;
    };
    const Case cases[] = {
        {"the geometry pass culls row 4 with its recent image", 50, true, 7},
        {"its image is five frames old", 55, true, 85},
        {"the view allows no occlusion", 55, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ItemLog log;
        test::NullDrawable source;
        source.visibilityFrames[4] = 7;
        RenderItemLists lists;
        lists.Add(0, test::MakeItem(log, 1), &source, 2, 4);
        RenderView view;
        view.occlusionAllowed = c.allowed ? 1 : 0;
        geometry.SetFrameNumber(c.frame);
        forward.SetFrameNumber(c.frame);
        forward.Prepare(nullptr, ShaderEffectSet {}, view, lists);
        // With a single entry the forward pass does not take part itself, so it gives grace.
        EXPECT_EQ(source.visibilityFrames[4], c.after);
        lists.ReleaseAll();
    }
}

// The texels of a float texture as GL holds them.
std::vector<float> RendererPassesGlTexels(GpuTexture& texture, GLenum format, size_t count)
{
    std::vector<float> texels(count, -1.0f);
    glGetTextureImage(texture.Name(), 0, format, GL_FLOAT, GLsizei(count * sizeof(float)), texels.data());
    return texels;
}

TEST_F(RendererPassesGlTest, TheNoiseTexturesHoldTheSequenceAndAreTheSameAfterADeviceRestoration)
{
    SsaoBlurPass pass;
    const SsaoNoise noise = MakeSsaoNoise();
    const float firstTexels[6] = {0.982520f, 0.186155f, 0.247085f, 0.710138f, 0.704063f, 0.304266f};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(pass.RotationTexture(), nullptr);
        ASSERT_NE(pass.OffsetTexture(), nullptr);
        EXPECT_EQ(pass.RotationTexture()->Desc().width, 4u);
        EXPECT_EQ(pass.RotationTexture()->Desc().format, 2u);
        EXPECT_EQ(pass.OffsetTexture()->Desc().format, 5u);
        glFinish();
        const std::vector<float> rotations = RendererPassesGlTexels(*pass.RotationTexture(), GL_RGB, 48);
        const std::vector<float> offsets = RendererPassesGlTexels(*pass.OffsetTexture(), GL_RG, 32);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(rotations[i], firstTexels[i], 5e-7f) << i;
        EXPECT_EQ(rotations, std::vector<float>(noise.rotations.begin(), noise.rotations.end()));
        EXPECT_EQ(offsets, std::vector<float>(noise.offsets.begin(), noise.offsets.end()));
        pass.OnDeviceReset(0);
        EXPECT_EQ(pass.RotationTexture(), nullptr);
        EXPECT_EQ(pass.OffsetTexture(), nullptr);
        pass.OnDeviceReset(1);
    }
}

TEST_F(RendererPassesGlTest, TheCascadeDebugGeometryGoesWithTheDeviceAndComesBackWithIt)
{
    CascadeDebugPass pass;
    ASSERT_TRUE(pass.HasGeometry());
    const VertexAttributeSet& attributes = pass.Attributes();
    ASSERT_EQ(attributes.Count(), 3);
    EXPECT_EQ(attributes.Offset(0), 0u);
    EXPECT_EQ(attributes.Offset(1), 12u);
    EXPECT_EQ(attributes.Offset(2), 14u);
    EXPECT_EQ(attributes.Stride(0), 16u);
    pass.OnDeviceReset(0);
    EXPECT_FALSE(pass.HasGeometry());
    EXPECT_EQ(pass.Attributes().StreamCount(), 0) << "the layout is released too";
    pass.OnDeviceReset(2);
    EXPECT_FALSE(pass.HasGeometry()) << "other phases change nothing";
    pass.OnDeviceReset(1);
    EXPECT_TRUE(pass.HasGeometry());
    EXPECT_EQ(pass.Attributes().StreamCount(), 1);
    EXPECT_EQ(pass.Attributes().Stride(0), 16u);
}

}
}

namespace hvn {
namespace {

// The debug image exists while occlusion is on, refreshes only while its switch is set, and then
// holds 4 x sqrt(nearness) of the current depth in its texture.
TEST_F(RendererPassesGlTest, TheDebugImageShowsFourTimesTheRootOfTheCurrentDepthWhileItsSwitchIsOn)
{
    OcclusionImagePass image;
    GeometryPass geometry(&renderer->SharedTargets(), &image);
    EXPECT_EQ(geometry.DebugImage(), nullptr);
    geometry.SetOcclusionEnabled(true);
    ASSERT_NE(geometry.DebugImage(), nullptr);
    ASSERT_NE(geometry.DebugImage()->Texture(), nullptr);
    // The far plane, a wall of nearness 0.748 in the middle and a faint row (nearness 0.0157) at
    // the top.
    std::vector<uint8_t> packed = PassesBlockImagePacked();
    for (uint32_t x = 0; x < 192; ++x)
        packed[(x / 2) * 4 + (x % 2) * 2] = 250;
    geometry.SetFrameNumber(20);
    geometry.InstallPackedImage(packed.data(), 384, OcclusionDepth::kOtherFormat);
    ASSERT_EQ(geometry.LastUpdateFrame(), 20u);

    geometry.RefreshDebugImage();
    EXPECT_EQ(geometry.DebugImage()->Values()[54 * 192 + 96], 0.0f) << "the switch is off";
    geometry.SetDebugImageSwitch(true);
    geometry.RefreshDebugImage();
    const float wall = OcclusionDepth::DecodePair(64, 0);
    const float faint = OcclusionDepth::DecodePair(250, 0);
    EXPECT_FLOAT_EQ(geometry.DebugImage()->Values()[54 * 192 + 96], 4.0f * std::sqrt(wall));
    EXPECT_FLOAT_EQ(geometry.DebugImage()->Values()[5], 4.0f * std::sqrt(faint));
    EXPECT_EQ(geometry.DebugImage()->Values()[54 * 192 + 10], 0.0f);
    // The texture has the depth format 10, which holds values up to 1: the faint row shows as it
    // is, the wall at the top of the range.
    glFinish();
    std::vector<float> texels(192 * 108, -1.0f);
    glGetTextureImage(geometry.DebugImage()->Texture()->Name(), 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      GLsizei(texels.size() * sizeof(float)), texels.data());
    EXPECT_FLOAT_EQ(texels[5], 4.0f * std::sqrt(faint));
    EXPECT_EQ(texels[54 * 192 + 96], 1.0f);
    EXPECT_EQ(texels[54 * 192 + 10], 0.0f);

    geometry.SetOcclusionEnabled(false);
    EXPECT_EQ(geometry.DebugImage(), nullptr);
    geometry.RefreshDebugImage();
}

}
}

// The shadow atlases on llvmpipe: the sun atlas's target, samplers and cascade viewports after a
// quality is applied and after a device loss and restoration, and the point-light atlas's depth
// target.

#include "../passes/RendererGlFixture.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureFormat.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

class ShadowAtlasGlTest : public test::RendererGlFixture {};

TEST_F(ShadowAtlasGlTest, AppliedQualityMakesTheAtlasWithItsViewportsAndSurvivesADeviceReset)
{
    // Only this copy of the capabilities is changed, so the depth-texture path is taken whatever
    // the driver reports.
    DeviceCapabilities caps = device->Caps();
    caps.depthTextures = true;
    caps.shadowSamplers = true;
    ShadowMapAtlas atlas(&renderer->SharedTargets(), caps, nullptr);
    SunlightShadowSettings settings = SunlightShadowSettings::ForLevel(2, true);
    // The atlas is two tiles a side, so a tile of 256 gives the 512 texels expected below.
    settings.cascadeSize = 256;
    ASSERT_TRUE(atlas.ApplySettings(settings));
    ASSERT_TRUE(atlas.Target());
    GpuTexture* depth = atlas.Target()->GetDepthTexture();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->Desc().width, 512u);
    EXPECT_EQ(depth->Desc().format, TextureFormatId::kDepth16);
    EXPECT_EQ(depth->CurrentSampler(), ShadowMapAtlas::ShadowSamplerDefaults(caps));
    EXPECT_EQ(atlas.AtlasSize(), 512u);
    // Tile 3 starts one texel inside its quarter and leaves the border texels alone.
    const ViewportRect& tile3 = atlas.CascadePass(3).Viewport();
    // Cascade 3 owns the quarter that starts at (256, 256). One texel in gives 257, and 256 - 2 =
    // 254 texels lie between the borders, so 510 is the last texel drawn and 511 is left alone.
    EXPECT_EQ(tile3.x, 257);
    EXPECT_EQ(tile3.y, 257);
    EXPECT_EQ(tile3.width, 254);
    EXPECT_EQ(tile3.height, 254);
    EXPECT_EQ(atlas.CascadePass(0).DilationRadius(), 3);
    EXPECT_EQ(atlas.CascadePass(2).DilationRadius(), 7);
    EXPECT_TRUE(atlas.CascadePass(3).ReadbackConfigured());

    // Argument 0 drops the target and 1 makes it again from the kept settings, with no second
    // ApplySettings. The depth pointer taken earlier came from the dropped target, so the checks
    // below ask the atlas for its texture again.
    atlas.OnDeviceReset(0);
    EXPECT_FALSE(atlas.Target());
    atlas.OnDeviceReset(1);
    ASSERT_TRUE(atlas.Target());
    ASSERT_NE(atlas.Target()->GetDepthTexture(), nullptr);
    EXPECT_EQ(atlas.Target()->GetDepthTexture()->Desc().width, 512u);
    EXPECT_EQ(atlas.Target()->GetDepthTexture()->Desc().format, TextureFormatId::kDepth16);
}

TEST_F(ShadowAtlasGlTest, WithoutDepthTexturesTheAtlasIsOnePackedColourTexture)
{
    DeviceCapabilities caps = device->Caps();
    caps.depthTextures = false;
    ShadowMapAtlas atlas(&renderer->SharedTargets(), caps, nullptr);
    SunlightShadowSettings settings;
    settings.cascadeSize = 256;
    ASSERT_TRUE(atlas.ApplySettings(settings));
    const FrameBuffer::TextureList& colours = atlas.Target()->GetColourTextures();
    // Has to stop the test on failure, because colours[0] is read next.
    ASSERT_EQ(colours.Size(), 1u);
    EXPECT_EQ(colours[0]->Desc().format, TextureFormatId::kRgba8);
    EXPECT_EQ(colours[0]->CurrentSampler(), ShadowMapAtlas::ShadowSamplerDefaults(caps));
}

TEST_F(ShadowAtlasGlTest, PointLightLevelMakesItsDepthAtlas)
{
    DeviceCapabilities caps = device->Caps();
    PointLightShadowAtlas atlas(&renderer->SharedTargets(), caps);
    // Succeeds because the fixture supplies real shared targets; an atlas built with null ones
    // returns false from the same call.
    ASSERT_TRUE(atlas.ApplyLevel(0));
    ASSERT_TRUE(atlas.Target());
    ASSERT_NE(atlas.Target()->GetDepthTexture(), nullptr);
    EXPECT_EQ(atlas.Target()->GetDepthTexture()->Desc().width, 1024u);
    EXPECT_EQ(atlas.Target()->GetDepthTexture()->Desc().format, TextureFormatId::kDepth16);
    // An atlas whose target could not be made keeps the default of 4 lights, so 1 shows that level
    // 0's record was taken. The 1024 texels above are 8 cells of 128.
    EXPECT_EQ(atlas.Settings().maxLights, 1u);
    EXPECT_EQ(atlas.Settings().maxDistance, 7000.0f);
}

}
}

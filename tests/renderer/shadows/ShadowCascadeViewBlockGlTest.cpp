#include "renderer/shadows/ShadowCascadePass.h"

#include "../passes/RendererGlFixture.h"
#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "renderer/passes/RenderItem.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hvn {
namespace {

class ShadowCascadeViewBlockGlTest : public test::RendererGlFixture {
protected:
    // The sun atlas's last cascade with a fit of its own, to be drawn by a view prepared with the
    // identity camera, as a cascade view whose fit is stale would be.
    ShadowCascadePass* StaleCascade(RenderView& view)
    {
        ShaderEffectRegistry& effects = renderer->Effects();
        effects.Enable(int32_t(kEffectViewTransforms));
        effects.Enable(int32_t(kEffectSunlightShadows));
        if (!effects.SetEffectLevel(int32_t(kEffectSunlightShadows), 2))
            return nullptr;
        ShadowMapAtlas* atlas = renderer->ShadowAtlas();
        if (atlas == nullptr || !atlas->Target())
            return nullptr;
        ShadowCascadePass& pass = atlas->CascadePass(3);
        Matrix44 lightView;
        Matrix44::MakeTranslationMatrix(lightView, {5.0f, -20.0f, 0.0f});
        pass.Fitted().lightView = lightView;
        pass.Fitted().lightBoxMin = {-100.0f, -80.0f, 10.0f, 1.0f};
        pass.Fitted().lightBoxMax = {100.0f, 120.0f, 500.0f, 1.0f};
        pass.needsRender = true;
        view.target = atlas->Target();
        view.clearFlags = 0;
        const int32_t side = int32_t(atlas->AtlasSize());
        view.AddViewport({0, 0, side, side, 0.0f, 1.0f});
        view.AddPass(&pass);
        view.effects = effects.Requested();
        return &pass;
    }
};

// Records the camera of the view it is drawn with, as a mesh part reads it for its matrix.
class CascadeViewCameraItem final : public RenderItem {
public:
    explicit CascadeViewCameraItem(std::vector<Matrix44>& seen) : m_seen(seen) { flags = kAlwaysVisible; }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState&, const RenderView& view, uint32_t, const ShaderEffectSet&) override
    {
        m_seen.push_back(view.camera.viewProjection);
    }

private:
    ~CascadeViewCameraItem() override = default;
    std::vector<Matrix44>& m_seen;
};

// A cascade's casters are drawn through the "ViewTransforms" block. The view run fills it with
// the camera the view was prepared with, but Begin fits the cascade's camera around what was
// filed; the casters must be drawn with the fitted camera and its depth parameters, or their
// depths land in the tile through one projection and are looked up through another.
TEST_F(ShadowCascadeViewBlockGlTest, DrawingACascadeUploadsTheCameraItsBeginFitted)
{
    ShaderEffectRegistry& effects = renderer->Effects();
    RenderView view;
    ShadowCascadePass* stale = StaleCascade(view);
    ASSERT_NE(stale, nullptr);
    ShadowCascadePass& pass = *stale;

    SceneRenderer scene(renderer.get(), &effects, {}, 1, 1);
    scene.CollectRenderItems(nullptr, view, nullptr, view.effects);
    const uint32_t mask = view.ViewMask();
    scene.PreparePasses(view, view.effects, mask);
    ViewTransformsBlockData prepared;
    SceneRenderer::FillViewTransforms(prepared, view.camera);
    const ViewTransformsBlockData& block = effects.EffectAs<ViewTransformsEffect>(kEffectViewTransforms).BlockData();
    ASSERT_EQ(std::memcmp(&block, &prepared, sizeof(block)), 0);

    scene.RunPasses(view, *context, view.effects, mask);
    scene.Lists().ReleaseAll();
    ViewTransformsBlockData fitted;
    SceneRenderer::FillViewTransforms(fitted, pass.ViewBlock());
    fitted.zBufferParams = pass.DepthParams();
    // The fitted camera is the light view and the orthographic box, not the prepared identity.
    EXPECT_NE(std::memcmp(&fitted, &prepared, sizeof(fitted)), 0);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(block.viewMatrix[i], fitted.viewMatrix[i]) << i;
        EXPECT_EQ(block.projectionMatrix[i], fitted.projectionMatrix[i]) << i;
        EXPECT_EQ(block.viewProjMatrix[i], fitted.viewProjMatrix[i]) << i;
    }
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(block.zBufferParams[i], fitted.zBufferParams[i]) << i;
    // (far x near, near - far, far, near) of the fitted light-space depths.
    EXPECT_FLOAT_EQ(block.zBufferParams[2], pass.Fitted().lightBoxMax.z);
    EXPECT_FLOAT_EQ(block.zBufferParams[3], pass.Fitted().lightBoxMin.z);
}

// A point light's face casters are drawn through the face's camera, fitted by Begin, and its
// "PointLightShadowPass" block (the face transform, the light's position and the distance terms
// the depth program writes); the view was prepared with another camera and no light at all.
TEST_F(ShadowCascadeViewBlockGlTest, DrawingAPointLightFaceUploadsItsCameraAndLightBlock)
{
    ShaderEffectRegistry& effects = renderer->Effects();
    effects.Enable(int32_t(kEffectViewTransforms));
    effects.Enable(int32_t(kEffectPointLightShadowsPass));
    ASSERT_TRUE(effects.Active().Has(kEffectPointLightShadowsPass));
    TextureDesc colour;
    colour.width = 64;
    colour.height = 64;
    colour.format = TextureFormatId::kRgba8;
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth24Stencil8;

    PointLightFaceView face;
    Matrix44::MakeTranslationMatrix(face.view, {-3.0f, -4.0f, -5.0f});
    face.nearDepth = 2.0f;
    face.farDepth = 40.0f;
    for (size_t i = 0; i < face.transform.size(); ++i)
        face.transform[i] = float(i) * 0.5f - 2.0f;
    face.position = {3.0f, 4.0f, 5.0f};
    face.tile = {16, 0, 32, 16, 0.0f, 1.0f};
    face.target = renderer->SharedTargets().Acquire("PointLightFace", GL_TEXTURE_2D, colour, 1, depth);
    ASSERT_TRUE(face.target);
    PointLightShadowFacePass pass(nullptr);
    pass.SetFaceView(&face);
    pass.ForceRedraw();

    RenderView view;
    view.target = face.target;
    view.clearFlags = 0;
    view.AddViewport(face.tile);
    view.AddPass(&pass);
    view.effects = effects.Requested();
    SceneRenderer scene(renderer.get(), &effects, {}, 1, 1);
    scene.CollectRenderItems(nullptr, view, nullptr, view.effects);
    const uint32_t mask = view.ViewMask();
    scene.PreparePasses(view, view.effects, mask);
    scene.RunPasses(view, *context, view.effects, mask);
    scene.Lists().ReleaseAll();

    // With nothing filed the fit keeps the face's own range: the projection of a 32 x 16 tile.
    ViewTransformsBlockData expected;
    CameraMatrices camera;
    Matrix44 projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    projection.m[0] = 0.5f;
    projection.m[5] = 1.0f;
    projection.m[10] = 40.0f / 38.0f;
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * 40.0f / 38.0f;
    CameraMatrices::Set(camera, face.view, projection);
    SceneRenderer::FillViewTransforms(expected, camera);
    const ViewTransformsBlockData& block = effects.EffectAs<ViewTransformsEffect>(kEffectViewTransforms).BlockData();
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(block.viewMatrix[i], expected.viewMatrix[i]) << i;
        EXPECT_FLOAT_EQ(block.projectionMatrix[i], expected.projectionMatrix[i]) << i;
        EXPECT_FLOAT_EQ(block.viewProjMatrix[i], expected.viewProjMatrix[i]) << i;
    }
    EXPECT_EQ(block.zBufferParams, (std::array<float, 4> {80.0f, -38.0f, 40.0f, 2.0f}));

    const PointLightShadowPassBlockData& light =
        effects.EffectAs<PointLightShadowPassEffect>(kEffectPointLightShadowsPass).BlockData();
    EXPECT_EQ(light.lightViewProjTrans, face.transform);
    EXPECT_EQ(light.lightPos, (std::array<float, 4> {3.0f, 4.0f, 5.0f, 1.0f}));
    EXPECT_EQ(light.lightNearFarClip, (std::array<float, 4> {2.0f, 1600.0f, 1.0f / 1600.0f, 1.0f / 40.0f}));
    renderer->SharedTargets().Release(face.target);
}

// Mesh parts make their matrix from the camera of the view they are drawn with: in every bucket
// the cascade draws, that must be the camera Begin fitted (the one the lookup reads the tile
// through), not the one the view was set up with.
TEST_F(ShadowCascadeViewBlockGlTest, ItemsInTheCascadesBucketsAreDrawnWithTheFittedCamera)
{
    ShaderEffectRegistry& effects = renderer->Effects();
    RenderView view;
    ShadowCascadePass* stale = StaleCascade(view);
    ASSERT_NE(stale, nullptr);
    ShadowCascadePass& pass = *stale;

    SceneRenderer scene(renderer.get(), &effects, {}, 1, 1);
    scene.CollectRenderItems(nullptr, view, nullptr, view.effects);
    std::vector<Matrix44> seen;
    for (uint32_t bucket : {0u, 1u, 5u, 2u})
        scene.Lists().Add(RenderSortKey(bucket), RenderItemPtr(new CascadeViewCameraItem(seen)), nullptr, bucket, 0);
    const uint32_t mask = view.ViewMask();
    scene.PreparePasses(view, view.effects, mask);
    scene.RunPasses(view, *context, view.effects, mask);
    scene.Lists().ReleaseAll();

    ASSERT_EQ(seen.size(), 4u);
    const Matrix44& fitted = pass.ViewBlock().viewProjection;
    EXPECT_NE(fitted, view.camera.viewProjection);
    for (const Matrix44& camera : seen)
        EXPECT_EQ(camera, fitted);
}

} // namespace
} // namespace hvn

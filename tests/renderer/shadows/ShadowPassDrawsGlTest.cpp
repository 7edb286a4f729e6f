// The cascade debug and deferred shadow passes on llvmpipe. Four cascade boxes covering the four
// quarters of the screen leave their cascade's value, 1 - index / 4, in red where the scene lies
// in front of the box, and nothing else changes.

#include "../passes/RendererGlFixture.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "shaders/CachedProgram.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

constexpr uint32_t kDebugSize = 64;

class ShadowPassDrawsGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!SourceProgramCache::Instance()) {
            (void)SourceProgramCache::Create();
            ownCache = true;
        }
        TextureDesc colour;
        colour.width = kDebugSize;
        colour.height = kDebugSize;
        colour.format = TextureFormatId::kRgba8;
        TextureDesc depth = colour;
        depth.format = TextureFormatId::kDepth24;
        target = FrameBuffer::CreateShared("CascadeDebugTest", GL_TEXTURE_2D, &colour, 1, depth, 0);
        ASSERT_TRUE(target);
        SunlightShadowSettings settings;
        settings.cascadeSize = 256;
        ASSERT_TRUE(renderer->AllocateShadowAtlas(512, settings));
        ASSERT_NE(renderer->ShadowAtlas(), nullptr);
        // Clip space is world space here: box i covers quarter i of the screen (x from bit 0,
        // y from bit 1), its back faces at depth 0.75.
        for (int32_t i = 0; i < ShadowMapAtlas::kCascadeCount; ++i) {
            OrientedBox& box = renderer->ShadowAtlas()->CascadePass(i).Fitted().casterBox;
            box = OrientedBox {};
            box.centre = {(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, 0.0f, 1.0f};
            box.halfExtents = {0.5f, 0.5f, 0.5f, 0.0f};
        }
        view.AddViewport({0, 0, int32_t(kDebugSize), int32_t(kDebugSize), 0.0f, 1.0f});
    }

    void TearDown() override
    {
        lists.ReleaseAll();
        target = SharedPtr<FrameBuffer>();
        if (ownCache)
            SourceProgramCache::Destroy();
        RendererGlFixture::TearDown();
    }

    // Clears the target to a colour of known green, blue and alpha and the depth to `sceneDepth`,
    // then runs the pass.
    std::vector<uint8_t> DrawOver(float sceneDepth)
    {
        context->ClearColour(target.Get(), 0.0f, 0.2f, 0.4f, 0.6f);
        context->ClearDepthStencil(target.Get(), 0, RenderView::kClearDepth, sceneDepth);
        CascadeDebugPass pass;
        pass.SetTarget(target.Get());
        DrawState state;
        if (pass.Begin(state, *context, effects, view, lists))
            pass.Draw(renderer.get(), state, effects, view, lists);
        state.Release();
        glFinish();
        std::vector<uint8_t> pixels(kDebugSize * kDebugSize * 4, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target->Name());
        glReadPixels(0, 0, kDebugSize, kDebugSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return pixels;
    }

    static const uint8_t* Pixel(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        return &pixels[size_t(y * int32_t(kDebugSize) + x) * 4];
    }

    SharedPtr<FrameBuffer> target;
    RenderView view;
    ShaderEffectSet effects;
    RenderItemLists lists;
    bool ownCache = false;
};

TEST_F(ShadowPassDrawsGlTest, EachQuarterHoldsItsCascadeInRedOnly)
{
    const std::vector<uint8_t> pixels = DrawOver(0.0f);
    const struct {
        int32_t x, y;
        uint8_t red;
    } quarters[] = {
        {16, 16, 255}, // cascade 0 stores 1.0
        {48, 16, 191}, // cascade 1: 0.75
        {16, 48, 128}, // cascade 2: 0.5
        {48, 48, 64},  // cascade 3: 0.25
    };
    for (const auto& q : quarters) {
        const uint8_t* p = Pixel(pixels, q.x, q.y);
        EXPECT_NEAR(int(p[0]), int(q.red), 1) << q.x << "," << q.y;
        EXPECT_NEAR(int(p[1]), 51, 1);
        EXPECT_NEAR(int(p[2]), 102, 1);
        EXPECT_NEAR(int(p[3]), 153, 1);
    }
}

TEST_F(ShadowPassDrawsGlTest, SceneBehindTheBoxesKeepsItsColour)
{
    // Depth 1.0 everywhere: no back face lies behind the scene, the GREATER test rejects all.
    const std::vector<uint8_t> pixels = DrawOver(1.0f);
    for (int32_t y : {16, 48}) {
        for (int32_t x : {16, 48})
            EXPECT_EQ(Pixel(pixels, x, y)[0], 0) << x << "," << y;
    }
}

// The deferred resolve's matrices as GL holds them after a draw: multiplied back with the
// view's own matrices they give the identity.
TEST_F(ShadowPassDrawsGlTest, DeferredShadowUniformsUndoTheViewMatrices)
{
    ShaderEffectRegistry& registry = renderer->Effects();
    for (size_t id : {kEffectSunlightShadows, kEffectSunlightDirectLighting, kEffectViewTransforms})
        registry.Enable(int32_t(id));
    ShaderEffectSet active = registry.Active();
    ASSERT_TRUE(active.Has(kEffectSunlightShadows));
    Matrix44 eye;
    Matrix44::MakeTranslationMatrix(eye, {-3.0f, 2.0f, 10.0f});
    Matrix44 projection;
    projection.m[0] = 0.5f;
    projection.m[5] = 0.25f;
    projection.m[10] = 0.01f;
    CameraMatrices::Set(view.camera, eye, projection);

    DeferredShadowsPass pass;
    pass.CreateResources();
    pass.SetTarget(target.Get());
    pass.SetNormalDepth(target.Get());
    DrawState state;
    ASSERT_TRUE(pass.Begin(state, *context, active, view, lists));
    pass.Draw(renderer.get(), state, active, view, lists);
    state.Release();
    glFinish();

    SharedPtr<CachedProgram> cached = renderer->Programs().GetOrCreate(
        uint32_t(ProgramKind::DeferredShadows), &registry, active & pass.EffectMask(), pass.QuadFormat(), 0, -1);
    ASSERT_TRUE(cached);
    const GLuint name = cached->program.Name();
    ASSERT_NE(name, 0u);
    auto read = [name](const char* uniform) {
        Matrix44 m;
        const GLint location = glGetUniformLocation(name, uniform);
        EXPECT_GE(location, 0) << uniform;
        if (location >= 0)
            glGetUniformfv(name, location, m.m);
        return m;
    };
    const Matrix44 inverseView = read("uSceneInvViewMatrix");
    const Matrix44 screenToSun = read("uSceneInvProjSunlightViewMatrix");
    Matrix44 product;
    Matrix44::Multiply(product, inverseView, view.camera.view);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << "inverse view " << i;
    // The sun's view is still the identity, so the second matrix is the inverse view-projection.
    Matrix44::Multiply(product, screenToSun, view.camera.viewProjection);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-4f) << "inverse view-projection " << i;
}

} // namespace
} // namespace hvn

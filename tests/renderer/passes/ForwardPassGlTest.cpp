// The forward pass on llvmpipe. The refraction image: the scene is copied into the refraction
// target, the opaque and translucent buckets are drawn into it with the water flags and viewport
// lookups of the refraction image (both put back afterwards), and under TRANSBLURENCY each layer
// of the array target is the one before it blurred with sigma 2L, as tools/glsl_reference.py
// blurs them. The sky overlay: the map of sky -1 shows where the scene drew nothing nearer.
#include "RendererGlFixture.h"
#include "../items/ForwardView.h"

#include "gl/DrawState.h"
#include "gl/DrawStateRecords.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "renderer/water/WaterRenderItem.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"
#include "shaders/VolumetricScatteringEffect.h"
#include "shaders/TextureEffects.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr uint32_t kForwardRefractionSize = 64;
constexpr uint32_t kForwardRefractionLayers = 4;
// The float colour format of the targets (RGBA32F).
constexpr uint32_t kForwardRefractionFloatFormat = 1;

std::vector<float> ForwardRefractionReference(const char* name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// What an item saw when it was drawn: the global water flags and the viewport lookup size.
struct ForwardRefractionSeen {
    std::array<float, 4> flags;
    float width;
    float height;
};

class ForwardRefractionItem final : public RenderItem {
public:
    ForwardRefractionItem(Renderer& renderer, std::vector<ForwardRefractionSeen>& seen) : m_renderer(renderer), m_seen(seen) {}
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        const auto& scale = m_renderer.Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
        m_seen.push_back({WaterFeatureFlags(), scale.Width(), scale.Height()});
    }

private:
    ~ForwardRefractionItem() override = default;
    Renderer& m_renderer;
    std::vector<ForwardRefractionSeen>& m_seen;
};

class ForwardPassGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        if (ownsPrimitives) {
            ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        }
        ASSERT_TRUE(renderer->Start(""));
        ASSERT_TRUE(renderer->CreatePostProcessing());
    }

    void TearDown() override
    {
        if (renderer) {
            renderer->Effects().EffectAs<RefractionEffect>(kEffectRefraction).target.Reset();
            renderer->SkyFrame() = SkyBoxFrame {};
            auto& volumetric = renderer->Effects().EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
            for (RenderTargetPtr* held : {&volumetric.resolvedTarget, &volumetric.halfDepthTarget, &volumetric.halfTarget1,
                                          &volumetric.halfTarget2})
                held->Reset();
        }
        refraction.Reset();
        scene.Reset();
        renderer.reset();
        if (ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        RendererGlFixture::TearDown();
    }

    // The scene (the blur input over a depth buffer) and a four-layer refraction target of its
    // size, which the refraction effect holds.
    void MakeTargets()
    {
        TextureDesc colour;
        colour.width = kForwardRefractionSize;
        colour.height = kForwardRefractionSize;
        colour.format = kForwardRefractionFloatFormat;
        TextureDesc depth = colour;
        depth.format = TextureFormatId::kDepth24;
        scene = FrameBuffer::CreateShared("ForwardRefractionScene", GL_TEXTURE_2D, &colour, 1, depth, 0);
        ASSERT_TRUE(scene);
        const std::vector<float> input = ForwardRefractionReference("blur-input.f32");
        ASSERT_EQ(input.size(), size_t(kForwardRefractionSize) * kForwardRefractionSize * 4);
        scene->GetColourTextures()[0]->UploadRegion(0, 0, 0, kForwardRefractionSize, kForwardRefractionSize,
                                                    kForwardRefractionFloatFormat, input.data());
        TextureDesc layers = colour;
        layers.depth = kForwardRefractionLayers;
        refraction = renderer->SharedTargets().Acquire("RefractionRT", GL_TEXTURE_2D_ARRAY, layers, 1, depth);
        ASSERT_TRUE(refraction);
        SamplerState clamped;
        clamped.filter = 6;
        clamped.wrapS = clamped.wrapT = clamped.wrapR = SamplerState::kClampToEdge;
        refraction->GetColourTextures()[0]->SetSamplerState(clamped, true);
        renderer->Effects().EffectAs<RefractionEffect>(kEffectRefraction).target = refraction;
    }

    // Layer `layer` of the refraction target, RGBA floats from the bottom row.
    std::vector<float> ReadLayer(int32_t layer)
    {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, refraction->GetColourTextures()[0]->Name(),
                                  0, layer);
        std::vector<float> pixels(size_t(kForwardRefractionSize) * kForwardRefractionSize * 4);
        glReadPixels(0, 0, GLsizei(kForwardRefractionSize), GLsizei(kForwardRefractionSize), GL_RGBA, GL_FLOAT,
                     pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return pixels;
    }

    // Runs the pass's draw over the scene with refraction (and `blurred` layers) on.
    void DrawForward(bool blurred, std::vector<ForwardRefractionSeen>& seen)
    {
        ForwardPass pass(nullptr, nullptr);
        pass.SetOcclusionEnabled(false);
        RenderItemLists lists;
        lists.Add(0, RenderItemPtr(new ForwardRefractionItem(*renderer, seen)), nullptr, 4, PassId::kForward);
        lists.Add(0, RenderItemPtr(new ForwardRefractionItem(*renderer, seen)), nullptr, 5, PassId::kForward);
        ShaderEffectSet effects;
        effects.Set(kEffectRefraction);
        if (blurred)
            effects.Set(kEffectTransblurency);
        RenderView view;
        DrawState drawState;
        TargetWholeFrameBuffer(drawState, *context, scene.Get());
        pass.Draw(renderer.get(), drawState, effects, view, lists);
        glFinish();
        lists.ReleaseAll();
        drawState.Release();
    }

    bool ownsPrimitives = false;
    SharedPtr<FrameBuffer> scene;
    RenderTargetPtr refraction;
};

TEST_F(ForwardPassGlTest, TheRefractionImageDrawsWithItsWaterFlagsAndLookupSize)
{
    MakeTargets();
    ASSERT_FALSE(HasFatalFailure());
    auto& scale = renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    scale.SetViewport(100.0f, 50.0f);
    WaterFeatureFlags() = ForwardPass::kSceneWaterFlags;
    std::vector<ForwardRefractionSeen> seen;
    DrawForward(false, seen);
    // Bucket 4 in the scene, bucket 4 into the refraction image, then bucket 5 in the scene.
    ASSERT_EQ(seen.size(), 3u);
    const std::array<float, 4> scene4 = ForwardPass::kSceneWaterFlags;
    const std::array<float, 4> image = ForwardPass::kRefractionWaterFlags;
    EXPECT_EQ(seen[0].flags, scene4);
    EXPECT_EQ(seen[0].width, 100.0f);
    EXPECT_EQ(seen[1].flags, image);
    EXPECT_EQ(image, (std::array<float, 4> {0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(seen[1].width, float(kForwardRefractionSize));
    EXPECT_EQ(seen[1].height, float(kForwardRefractionSize));
    EXPECT_EQ(seen[2].flags, scene4);
    EXPECT_EQ(seen[2].width, 100.0f);
    EXPECT_EQ(seen[2].height, 50.0f);
    EXPECT_EQ(WaterFeatureFlags(), scene4);
    EXPECT_EQ(scale.Width(), 100.0f);
}

TEST_F(ForwardPassGlTest, EachRefractionLayerIsThePreviousOneBlurredFurther)
{
    MakeTargets();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<ForwardRefractionSeen> seen;
    DrawForward(true, seen);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<float> input = ForwardRefractionReference("blur-input.f32");
    std::vector<std::vector<float>> expected = {input};
    for (const char* name : {"refraction-layer1.f32", "refraction-layer2.f32", "refraction-layer3.f32"})
        expected.push_back(ForwardRefractionReference(name));
    for (int32_t layer = 0; layer < int32_t(kForwardRefractionLayers); ++layer) {
        SCOPED_TRACE(::testing::Message() << "layer " << layer);
        const std::vector<float> drawn = ReadLayer(layer);
        const std::vector<float>& want = expected[size_t(layer)];
        ASSERT_EQ(drawn.size(), want.size());
        float worst = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < drawn.size(); ++i) {
            if (i % 4 == 3)
                continue;
            const float error = std::fabs(drawn[i] - want[i]);
            if (error > worst) {
                worst = error;
                at = i;
            }
        }
        EXPECT_LE(worst, 2.0f / 255.0f) << "pixel " << (at / 4) % kForwardRefractionSize << ", "
                                        << (at / 4) / kForwardRefractionSize << " channel " << at % 4 << ": "
                                        << drawn[at] << " against " << want[at];
    }
    // Without TRANSBLURENCY the layers past the first are left alone.
    const std::vector<float> before = ReadLayer(2);
    DrawForward(false, seen);
    EXPECT_EQ(ReadLayer(2), before);
}

// A scene cleared to red at the far plane with a nearer rectangle, and a sky map of sky -1 cleared
// to blue: the overlay turns the far pixels blue and leaves the rectangle; it draws nothing
// without SKYBOX_TEXTURE_VISIBLE, while sky -1 itself is drawn, or for a sky of another id.
TEST_F(ForwardPassGlTest, TheSkyOfIdMinusOneShowsBehindTheScene)
{
    TextureDesc colour;
    colour.width = kForwardRefractionSize;
    colour.height = kForwardRefractionSize;
    colour.format = TextureFormatId::kRgba8;
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth24;
    scene = FrameBuffer::CreateShared("ForwardSkyScene", GL_TEXTURE_2D, &colour, 1, depth, 0);
    ASSERT_TRUE(scene);
    SkyBoxModel sky;
    sky.skyBoxMap = renderer->SharedTargets().Acquire("SkyBoxMap", GL_TEXTURE_2D, colour, 1, TextureDesc {});
    ASSERT_TRUE(sky.skyBoxMap);
    // The nearer rectangle: columns 16 to 47, rows 8 to 23.
    constexpr int32_t kNearX = 16;
    constexpr int32_t kNearY = 8;
    constexpr int32_t kNearWidth = 32;
    constexpr int32_t kNearHeight = 16;
    struct Case {
        const char* name;
        bool skyVisible;
        bool minusOneInProgress;
        int32_t skyId;
        bool overlay;
    };
    const Case cases[] = {
        {"sky -1 shown", true, false, -1, true},
        {"sky texture not visible", false, false, -1, false},
        {"sky -1 being drawn", true, true, -1, false},
        {"only another sky", true, false, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->SetScissor(false, 0, 0, 0, 0);
        context->ClearColour(sky.skyBoxMap.Get(), 0.0f, 0.0f, 1.0f, 1.0f);
        context->ClearColour(scene.Get(), 1.0f, 0.0f, 0.0f, 1.0f);
        context->SetDepthStencilState(*StockStates::DepthLess());
        context->ClearDepthStencil(scene.Get(), 0, kClearDepth, 1.0f);
        context->SetScissor(true, kNearX, kNearY, kNearWidth, kNearHeight);
        context->ClearDepthStencil(scene.Get(), 0, kClearDepth, 0.5f);
        context->SetScissor(false, 0, 0, 0, 0);
        renderer->SkyFrame().active = {ActiveSkyBox {c.skyId, &sky}};
        renderer->SkyFrame().minusOneInProgress = c.minusOneInProgress;

        ForwardPass pass(nullptr, nullptr);
        pass.SetOcclusionEnabled(false);
        RenderItemLists lists;
        ShaderEffectSet effects;
        if (c.skyVisible)
            effects.Set(kEffectSkyboxTextureVisible);
        RenderView view;
        DrawState drawState;
        TargetWholeFrameBuffer(drawState, *context, scene.Get());
        pass.Draw(renderer.get(), drawState, effects, view, lists);
        drawState.Release();
        glFinish();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        glBindFramebuffer(GL_READ_FRAMEBUFFER, scene->Name());
        std::vector<uint8_t> pixels(size_t(kForwardRefractionSize) * kForwardRefractionSize * 4);
        glReadPixels(0, 0, GLsizei(kForwardRefractionSize), GLsizei(kForwardRefractionSize), GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        size_t wrong = 0;
        for (int32_t y = 0; y < int32_t(kForwardRefractionSize); ++y) {
            for (int32_t x = 0; x < int32_t(kForwardRefractionSize); ++x) {
                const bool near = x >= kNearX && x < kNearX + kNearWidth && y >= kNearY && y < kNearY + kNearHeight;
                const bool blue = c.overlay && !near;
                const uint8_t* p = &pixels[(size_t(y) * kForwardRefractionSize + size_t(x)) * 4];
                const bool isBlue = p[0] == 0 && p[2] == 255;
                const bool isRed = p[0] == 255 && p[2] == 0;
                if (blue ? !isBlue : !isRed)
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The light shafts on llvmpipe over a 1366 x 768 scene of grey at a middle depth. With a density or
// scattering of 0 nothing is drawn and no target is made; otherwise the half targets are 683 x 384,
// the programs are built once for the first frame and not again for an unchanged one; a view
// without the environment's steps draws none. With no extinction and no strength the composite
// gives the scene back; with strength the air brightens it.
TEST_F(ForwardPassGlTest, TheLightShaftsDrawOnlyWhenTheAirScattersAndKeepTheirTargets)
{
    auto& effect = renderer->Effects().EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    // The effect makes its dither texture and programs when the device is restored.
    if (!effect.IsComplete() || effect.DitherSize() == 0) {
        ASSERT_TRUE(effect.Restore());
    }
    ASSERT_TRUE(effect.IsComplete());
    TextureDesc colour;
    colour.width = 1366;
    colour.height = 768;
    colour.format = kForwardRefractionFloatFormat;
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth24;
    scene = FrameBuffer::CreateShared("ForwardShaftsScene", GL_TEXTURE_2D, &colour, 1, depth, 0);
    ASSERT_TRUE(scene);
    constexpr float kGrey = 0.25f;
    auto clearScene = [&] {
        context->SetScissor(false, 0, 0, 0, 0);
        context->ClearColour(scene.Get(), kGrey, kGrey, kGrey, 1.0f);
        context->SetDepthStencilState(*StockStates::DepthLess());
        context->ClearDepthStencil(scene.Get(), 0, kClearDepth, 0.5f);
    };
    auto readScene = [&] {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scene->Name());
        std::vector<float> pixels(size_t(1366) * 768 * 4);
        glReadPixels(0, 0, 1366, 768, GL_RGBA, GL_FLOAT, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return pixels;
    };
    // (p0 .. p7) as the transitions' end values.
    auto setValues = [&](std::array<float, 8> values) {
        for (size_t i = 0; i < values.size(); ++i)
            effect.transitions[i] = VolumetricTransition {0, 0, values[i], values[i]};
        effect.UpdateValues(0, false);
    };
    ForwardPass pass(nullptr, nullptr);
    pass.SetOcclusionEnabled(false);
    ShaderEffectSet effects;
    for (size_t id : {kEffectVolumetricScattering, kEffectSunlightDirectLighting, kEffectSunlightShadows,
                      kEffectShadowsQualityHigh})
        effects.Set(id);
    auto draw = [&](uint32_t viewFlags) {
        RenderItemLists lists;
        RenderView view;
        LookDownZ(view);
        view.flags = viewFlags;
        DrawState drawState;
        TargetWholeFrameBuffer(drawState, *context, scene.Get());
        pass.Draw(renderer.get(), drawState, effects, view, lists);
        drawState.Release();
        glFinish();
    };

    // No density: nothing.
    clearScene();
    setValues({0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.8f, 0.8f, 40.0f});
    draw(0);
    EXPECT_EQ(pass.VolumetricDraws(), 0u);
    EXPECT_FALSE(effect.resolvedTarget);

    // No extinction and no strength: the composite hands the scene back.
    setValues({1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.8f, 40.0f});
    effect.halfResolution = true;
    clearScene();
    draw(0);
    ASSERT_EQ(pass.VolumetricDraws(), 1u);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_TRUE(effect.resolvedTarget && effect.halfDepthTarget && effect.halfTarget1 && effect.halfTarget2);
    for (const RenderTargetPtr* half : {&effect.halfDepthTarget, &effect.halfTarget1, &effect.halfTarget2}) {
        EXPECT_EQ((*half)->Width(), 683u);
        EXPECT_EQ((*half)->Height(), 384u);
    }
    EXPECT_EQ(pass.VolumetricProgramBuilds(), 1u) << "the first frame builds the programs for its view";
    const std::vector<float> through = readScene();
    float worst = 0.0f;
    for (size_t i = 0; i < through.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(through[i + c] - kGrey));
    EXPECT_LT(worst, 1e-4f);

    // Scattering with strength under the default sun: every pixel at least as bright, some
    // brighter; no new programs.
    {
        renderer->Effects().Enable(int32_t(kEffectSunlightDirectLighting));
        ASSERT_TRUE(renderer->Effects().Active().Has(kEffectSunlightDirectLighting));
        auto& sun = renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
        SunlightState state;
        state.SetDefaults();
        sun.SetState(state);
    }
    setValues({1.0e6f, 1.0f, 0.0f, 0.0f, 1.0f, 0.8f, 0.8f, 40.0f});
    clearScene();
    draw(0);
    EXPECT_EQ(pass.VolumetricDraws(), 2u);
    EXPECT_EQ(pass.VolumetricProgramBuilds(), 1u) << "an unchanged view keeps its programs";
    const std::vector<float> lit = readScene();
    size_t brighter = 0;
    size_t darker = 0;
    for (size_t i = 0; i < lit.size(); i += 4) {
        brighter += lit[i] > kGrey + 1e-3f ? 1 : 0;
        darker += lit[i] < kGrey - 1e-4f ? 1 : 0;
    }
    EXPECT_GT(brighter, 0u);
    EXPECT_EQ(darker, 0u);

    // A view without the environment's steps, and the full-size path which gives the halves up.
    draw(RenderView::kNoEnvironment);
    EXPECT_EQ(pass.VolumetricDraws(), 2u);
    effect.halfResolution = false;
    draw(0);
    EXPECT_EQ(pass.VolumetricDraws(), 3u);
    EXPECT_FALSE(effect.halfTarget1);
    EXPECT_FALSE(effect.halfDepthTarget);
}

} // namespace
} // namespace hvn

// The render settings the graphics options write, handed on by the application's option renderer
// into the renderer's current look, change the picture the post-processing chain draws on
// llvmpipe: each bloom level brightens a scene above the bright-pass threshold, depth of field
// softens an edge that lies beyond the far focus, the screen-space anti-aliasing pass blends the
// pixels along a hard edge, and off leaves each as the look draws it.

#include "app/AppOptionRenderer.h"

#include "app/AppGraphicsTargets.h"

#include "core/CameraMatrices.h"
#include "gl/FrameBuffer.h"
#include "gl/PrimitiveProgramSet.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RendererGlFixture.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/sceneview/RenderView.h"
#include "settings/GraphicsOptions.h"

#include <GL/glew.h>

#include <array>
#include <memory>
#include <string>

namespace hvn {
namespace {

constexpr int32_t kOptionLookSize = 16;

// The levels the bloom option writes, as the option's table has them.
struct OptionLookBloomLevel {
    int32_t level;
    std::array<int32_t, 5> values;
};
constexpr OptionLookBloomLevel kOptionLookBloomLevels[] = {
    {1, {3, 1, 0, 0, 2}},
    {2, {4, 2, 1, 0, 3}},
    {3, {5, 3, 2, -1, 3}},
};

// A perspective projection looking along +z with clip distances 1 and 30000: a cleared depth of
// 1 lies far behind the look's far focus (5500 + 9800 + 9000).
CameraMatrices OptionLookCamera()
{
    constexpr float nearClip = 1.0f;
    constexpr float farClip = 30000.0f;
    Matrix44 projection;
    for (float& value : projection.m)
        value = 0.0f;
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = (farClip + nearClip) / (farClip - nearClip);
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * farClip * nearClip / (farClip - nearClip);
    CameraMatrices camera;
    CameraMatrices::Set(camera, Matrix44 {}, projection);
    return camera;
}

class AppOptionRendererGlTest : public test::RendererGlFixture {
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
        stage = renderer->PostProcessing();
        ASSERT_NE(stage, nullptr);
        target = renderer->Targets().Lighting().Get();
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(target->Width(), uint32_t(kOptionLookSize));
        ASSERT_FALSE(target->GetColourTextures().IsEmpty());
        ASSERT_NE(target->GetDepthTexture(), nullptr);
        options = std::make_unique<AppOptionRenderer>(renderer.get(), &device->Caps(), nullptr);

        // A plain tone curve on the measured luminance, without the output conversion, so that a
        // brighter scene gives a brighter byte well below saturation.
        PostProcessSettings look = stage->Settings().Top();
        look.useAdaptedLuminance = false;
        look.toneMap.toneOperator = 0;
        look.toneMap.srgbOutput = false;
        look.toneMap.colourCorrection = false;
        stage->Settings().ReplaceTop(look);
        Write(RenderSettings {});
    }

    void TearDown() override
    {
        options.reset();
        renderer.reset();
        if (ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        RendererGlFixture::TearDown();
    }

    void Write(const RenderSettings& settings)
    {
        options->CurrentRenderSettings() = settings;
        options->RenderSettingsWritten();
    }

    // The main target in two colours: `left` left of column 8, `right` from there on; its depth
    // far away.
    void FillMainTarget(float left, float right)
    {
        context->SetFrameBuffer(target);
        context->Clear(right, right, right, 1.0f);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, kOptionLookSize / 2, kOptionLookSize);
        glClearColor(left, left, left, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        context->SetFrameBuffer(nullptr);
        context->ClearDepthStencil(target, 0, RenderView::kClearDepth, 1.0f);
    }

    // Runs the chain from the main target into the window and reads row 8 back (red channel).
    std::array<int, kOptionLookSize> DrawRow()
    {
        const ViewportRect viewport {0, 0, kOptionLookSize, kOptionLookSize, 0.0f, 1.0f};
        stage->Chain().Run(*context, nullptr, target->GetColourTextures()[0], target->GetDepthTexture(), viewport,
                           0.016f, &camera);
        context->SetFrameBuffer(nullptr);
        std::array<uint8_t, kOptionLookSize * 4> rgba {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, kOptionLookSize / 2, kOptionLookSize, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::array<int, kOptionLookSize> row {};
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = rgba[x * 4];
        return row;
    }

    static std::string Text(const std::array<int, kOptionLookSize>& row)
    {
        std::string text;
        for (int value : row)
            text += std::to_string(value) + " ";
        return text;
    }

    bool ownsPrimitives = false;
    PostProcessStage* stage = nullptr;
    FrameBuffer* target = nullptr;
    std::unique_ptr<AppOptionRenderer> options;
    CameraMatrices camera = OptionLookCamera();
};

TEST_F(AppOptionRendererGlTest, EveryBloomLevelBrightensABrightSceneAndOffLeavesIt)
{
    if (!BloomSupported(renderer->Capabilities(), stage->Chain().Luminance() != nullptr))
        GTEST_SKIP() << "no luminance measurement or float colour target here";
    // Above the bright-pass threshold (1.35) everywhere.
    FillMainTarget(2.0f, 2.0f);
    const std::array<int, kOptionLookSize> off = DrawRow();
    ASSERT_LT(off[8], 240) << "the tone curve saturates: " << Text(off);
    ASSERT_GT(off[8], 100) << Text(off);

    for (const OptionLookBloomLevel& c : kOptionLookBloomLevels) {
        SCOPED_TRACE(c.level);
        RenderSettings settings;
        settings.bloom = true;
        settings.bloomValue1 = c.values[0];
        settings.bloomValue2 = c.values[1];
        settings.bloomValue3 = c.values[2];
        settings.bloomValue4 = c.values[3];
        settings.bloomValue5 = c.values[4];
        Write(settings);
        FillMainTarget(2.0f, 2.0f);
        const std::array<int, kOptionLookSize> on = DrawRow();
        for (size_t x = 0; x < on.size(); ++x)
            EXPECT_GE(on[x], off[x] + 8) << "column " << x << ": " << Text(on) << " against " << Text(off);

        // Off again: the level's values stay, the picture is the one without bloom.
        settings.bloom = false;
        Write(settings);
        FillMainTarget(2.0f, 2.0f);
        EXPECT_EQ(DrawRow(), off);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AppOptionRendererGlTest, DepthOfFieldSoftensAnEdgeBeyondTheFarFocus)
{
    FillMainTarget(0.2f, 0.8f);
    const std::array<int, kOptionLookSize> sharp = DrawRow();
    // Sharp: two flat halves.
    ASSERT_LT(sharp[7] + 20, sharp[8]) << Text(sharp);
    EXPECT_EQ(sharp[0], sharp[7]) << Text(sharp);
    EXPECT_EQ(sharp[8], sharp[15]) << Text(sharp);

    RenderSettings settings;
    settings.depthOfField = true;
    Write(settings);
    FillMainTarget(0.2f, 0.8f);
    const std::array<int, kOptionLookSize> soft = DrawRow();
    // The far blur carries each half's colour across the edge.
    EXPECT_GT(soft[7], sharp[7] + 4) << Text(soft) << " against " << Text(sharp);
    EXPECT_LT(soft[8], sharp[8] - 4) << Text(soft) << " against " << Text(sharp);

    settings.depthOfField = false;
    Write(settings);
    FillMainTarget(0.2f, 0.8f);
    EXPECT_EQ(DrawRow(), sharp);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AppOptionRendererGlTest, ScreenSpaceAntialiasingBlendsAHardEdgeAtEveryQuality)
{
    FillMainTarget(0.2f, 0.8f);
    const std::array<int, kOptionLookSize> hard = DrawRow();
    ASSERT_LT(hard[7] + 20, hard[8]) << Text(hard);

    for (int32_t quality = 0; quality <= 3; ++quality) {
        SCOPED_TRACE(quality);
        RenderSettings settings;
        settings.postAntialiasing = true;
        settings.postAntialiasingQuality = quality;
        Write(settings);
        FillMainTarget(0.2f, 0.8f);
        const std::array<int, kOptionLookSize> smooth = DrawRow();
        // The edge's two pixels move towards each other; the flat halves away from it stay, but
        // for the rounding of the chain's intermediate float target the pass reads.
        EXPECT_LT(smooth[8] - smooth[7], hard[8] - hard[7] - 4) << Text(smooth) << " against " << Text(hard);
        EXPECT_NEAR(smooth[1], hard[1], 3) << Text(smooth) << " against " << Text(hard);
        EXPECT_NEAR(smooth[14], hard[14], 3) << Text(smooth) << " against " << Text(hard);
    }

    Write(RenderSettings {});
    FillMainTarget(0.2f, 0.8f);
    EXPECT_EQ(DrawRow(), hard);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AppOptionRendererGlTest, TheHighlightOptionSwitchesTheRenderersHighlightPass)
{
    renderer->CreatePasses();
    ASSERT_NE(renderer->Passes(), nullptr);
    ASSERT_EQ(renderer->Passes()->objectHighlight.State(), 1) << "new passes start on";
    GraphicsOptions::EntityHighlights option {nullptr, "EntityHighlights", 0, 1};
    DetachedEffectSet effects;
    option.Set(0, *options, effects, true);
    EXPECT_EQ(renderer->Passes()->objectHighlight.State(), 0);
    EXPECT_FALSE(options->Fields().entityHighlights);
    option.Set(1, *options, effects);
    EXPECT_EQ(renderer->Passes()->objectHighlight.State(), 1);
    EXPECT_TRUE(options->Fields().entityHighlights);

    // A pass that switched itself off (its targets could not be made) comes on again only when
    // the option is applied.
    renderer->Passes()->objectHighlight.SetState(0);
    option.Set(1, *options, effects, true);
    EXPECT_EQ(renderer->Passes()->objectHighlight.State(), 1);

    // Passes made after the option was applied take its value.
    option.Set(0, *options, effects);
    renderer->CreatePasses();
    ASSERT_EQ(renderer->Passes()->objectHighlight.State(), 1);
    options->ApplyPassStates(renderer.get());
    EXPECT_EQ(renderer->Passes()->objectHighlight.State(), 0);
    options->ApplyPassStates(nullptr);
}

TEST_F(AppOptionRendererGlTest, TheAmbientOcclusionOptionChoosesTheOcclusionPassMode)
{
    renderer->CreatePasses();
    ASSERT_NE(renderer->Passes(), nullptr);
    SsaoBlurPass& pass = renderer->Passes()->ssaoBlur;
    GraphicsOptions::AmbientOcclusion option {nullptr, "AmbientOcclusion", 0, 2};
    DetachedEffectSet effects;
    for (int32_t level : {2, 1, 0, 2}) {
        SCOPED_TRACE(level);
        option.Set(level, *options, effects, true);
        EXPECT_EQ(option.GetValue(), level);
        EXPECT_EQ(pass.Mode(), level);
    }
    option.Set(0, *options, effects);
}

} // namespace
} // namespace hvn

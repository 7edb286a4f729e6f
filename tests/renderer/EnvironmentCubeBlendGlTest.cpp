// The environment cube's cross-fade on llvmpipe: two solid sRGB cube maps mixed half-way into
// every face of the 128-texel blend cube (linear-light mix, read back with glGetTexImage), the
// cleared cube while the first cube has no partner, the settling of a finished fade, and a
// renderer without its blend cube.

#include "renderer/Renderer.h"

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/TextureFormat.h"
#include "renderer/CubeMapCrossFade.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "support/SolidCube.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

using Rgb = std::array<uint8_t, 3>;

constexpr Rgb kColourA {200, 40, 10};
constexpr Rgb kColourB {20, 100, 240};
constexpr std::array<float, 4> kFog {0.25f, 0.5f, 0.75f, 1.0f};

double SrgbToLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double c)
{
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

class EnvironmentCubeBlendGlTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
        renderer->Effects().Enable(kEffectGlobalEnvironmentmapping);
        ASSERT_TRUE(renderer->Effects().Requested().Has(kEffectGlobalEnvironmentmapping))
            << "the environment effect needs its blend quad and cube";
    }

    void TearDown() override
    {
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    GlobalEnvironmentMappingEffect& Effect()
    {
        return renderer->Effects().EffectAs<GlobalEnvironmentMappingEffect>(kEffectGlobalEnvironmentmapping);
    }

    GpuTexture* BlendCube()
    {
        const RenderTargetPtr& target = Effect().Target();
        if (!target || target->GetColourTextures().Size() == 0)
            return nullptr;
        return target->GetColourTextures()[0];
    }

    // A 4 x 4 sRGB cube of one colour on every face.
    static SharedPtr<GpuTexture> SolidCube(const Rgb& rgb) { return kiln_test::SolidCube({rgb[0], rgb[1], rgb[2], 255}); }

    void Step(uint64_t nowMs, const SharedPtr<GpuTexture>& incoming, bool restart)
    {
        Renderer::EnvironmentCubeStep step;
        step.restart = restart;
        step.incoming = incoming;
        step.clearColour = kFog;
        renderer->BlendEnvironmentCubes(step, nowMs);
    }

    // The largest channel difference over every texel of the six faces of the blend cube.
    int WorstFaceDifference(const std::array<double, 3>& expected)
    {
        GpuTexture* cube = BlendCube();
        if (cube == nullptr)
            return 256;
        glFinish();
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube->Name());
        std::vector<uint8_t> texels(128 * 128 * 4);
        int worst = 0;
        for (int face = 0; face < 6; ++face) {
            glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            for (size_t p = 0; p < texels.size(); p += 4) {
                for (size_t ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, int(std::lround(std::abs(double(texels[p + ch]) - expected[ch]))));
            }
        }
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        return worst;
    }

    std::unique_ptr<Renderer> renderer;
};

TEST_F(EnvironmentCubeBlendGlTest, AFadeBetweenTwoCubesMixesEveryFaceInLinearLightAndSettlesOnTheNewCube)
{
    renderer->Effects().Enable(kEffectTransitions);
    const SharedPtr<GpuTexture> a = SolidCube(kColourA);
    const SharedPtr<GpuTexture> b = SolidCube(kColourB);
    ASSERT_TRUE(a && b);
    ASSERT_NE(BlendCube(), nullptr);
    ASSERT_TRUE(renderer->Capabilities().srgbTextures);

    // The first cube has nothing to fade from: the cube is cleared to the fog colour and bound.
    Step(1000, a, true);
    EXPECT_EQ(Effect().ChosenTexture(), BlendCube());
    const std::array<double, 3> fog {kFog[0] * 255.0, kFog[1] * 255.0, kFog[2] * 255.0};
    EXPECT_LE(WorstFaceDifference(fog), 1);
    EXPECT_EQ(renderer->EnvironmentFade().toMap.Get(), a.Get());

    // At its end it settles and is bound itself.
    Step(6000, {}, false);
    EXPECT_EQ(renderer->EnvironmentFade().fromMap.Get(), a.Get());
    EXPECT_FALSE(renderer->EnvironmentFade().toMap);
    EXPECT_EQ(Effect().ChosenTexture(), a.Get());
    EXPECT_FLOAT_EQ(Effect().params[0], 1.0f);

    // A new cube fades in; half-way every face holds the linear-light mix, converted back.
    Step(7000, b, true);
    Step(9500, {}, false);
    EXPECT_TRUE(renderer->EnvironmentFade().blended);
    EXPECT_EQ(Effect().ChosenTexture(), BlendCube());
    std::array<double, 3> mix {};
    for (size_t ch = 0; ch < 3; ++ch) {
        const double linear = 0.5 * SrgbToLinear(kColourA[ch] / 255.0) + 0.5 * SrgbToLinear(kColourB[ch] / 255.0);
        mix[ch] = LinearToSrgb(linear) * 255.0;
    }
    EXPECT_LE(WorstFaceDifference(mix), 2);
    // The blend cube's mips were generated: 128 texels give eight levels.
    EXPECT_EQ(Effect().params, (std::array<float, 4> {8.0f, 8192.0f, 0.0f, 0.0f}));

    Step(12000, {}, false);
    EXPECT_EQ(renderer->EnvironmentFade().fromMap.Get(), b.Get());
    EXPECT_EQ(Effect().ChosenTexture(), b.Get());
}

TEST_F(EnvironmentCubeBlendGlTest, WithoutTransitionsNoFadeIsDrawnOrSettled)
{
    const SharedPtr<GpuTexture> a = SolidCube(kColourA);
    ASSERT_TRUE(a);
    Step(1000, a, true);
    Step(9000, {}, false);
    // The first cube stays the incoming one and the cleared cube stays bound.
    EXPECT_EQ(renderer->EnvironmentFade().toMap.Get(), a.Get());
    EXPECT_FALSE(renderer->EnvironmentFade().fromMap);
    EXPECT_EQ(Effect().ChosenTexture(), BlendCube());
}

TEST_F(EnvironmentCubeBlendGlTest, ACubeThatStopsLoadingRestartsTheFadeAndKeepsTheOldCubeBound)
{
    renderer->Effects().Enable(kEffectTransitions);
    const SharedPtr<GpuTexture> a = SolidCube(kColourA);
    ASSERT_TRUE(a);
    Step(0, a, true);
    Step(5000, {}, false);
    ASSERT_EQ(Effect().ChosenTexture(), a.Get());
    // The wanted cube is not loaded: every frame restarts the fade with nothing to fade in.
    for (uint64_t now : {6000u, 6100u, 6200u}) {
        Step(now, {}, true);
        EXPECT_EQ(renderer->EnvironmentFade().fadeStartMs, now);
        EXPECT_EQ(renderer->EnvironmentFade().fadeEndMs, now + 5000);
        EXPECT_FALSE(renderer->EnvironmentFade().blended);
        EXPECT_EQ(Effect().ChosenTexture(), a.Get());
    }
}

TEST_F(EnvironmentCubeBlendGlTest, WithoutTheBlendCubeNothingIsDrawnAndTheOutgoingCubeIsBound)
{
    renderer->Effects().Enable(kEffectTransitions);
    const SharedPtr<GpuTexture> a = SolidCube(kColourA);
    const SharedPtr<GpuTexture> b = SolidCube(kColourB);
    ASSERT_TRUE(a && b);
    Step(0, a, true);
    Step(5000, {}, false);
    Effect().Release();
    ASSERT_FALSE(Effect().Target());
    Step(6000, b, true);
    Step(8500, {}, false);
    EXPECT_FALSE(renderer->EnvironmentFade().blended);
    EXPECT_EQ(Effect().ChosenTexture(), a.Get());
    EXPECT_FLOAT_EQ(Effect().params[0], 1.0f);
}

TEST_F(EnvironmentCubeBlendGlTest, TheWantedCubeIsFetchedOnChangeAndAgainEveryFrameWhileItLoads)
{
    renderer->Effects().Enable(kEffectTransitions);
    const SharedPtr<GpuTexture> a = SolidCube(kColourA);
    const SharedPtr<GpuTexture> fallback = SolidCube(kColourB);
    ASSERT_TRUE(a && fallback);
    std::vector<int32_t> asked;
    const Renderer::CubeFetch fetch = [&](int32_t id) -> SharedPtr<GpuTexture> {
        asked.push_back(id);
        if (id == 5)
            return a;
        if (id == 9)
            return fallback;
        return {};
    };
    CubeMapCrossFade& fade = renderer->EnvironmentFade();

    // The record's own cube: fetched once, the fade starts once.
    renderer->StepEnvironmentCube(5, -1, fetch, kFog, 1000);
    renderer->StepEnvironmentCube(5, -1, fetch, kFog, 1100);
    EXPECT_EQ(asked, (std::vector<int32_t> {5}));
    EXPECT_EQ(fade.toMap.Get(), a.Get());
    EXPECT_EQ(fade.fadeStartMs, 1000u);

    // An id whose image is not there yet is asked for, and the fade restarted, on every frame;
    // the cube that was fading in is now the one fading out.
    asked.clear();
    renderer->StepEnvironmentCube(7, -1, fetch, kFog, 2000);
    renderer->StepEnvironmentCube(7, -1, fetch, kFog, 2100);
    EXPECT_EQ(asked, (std::vector<int32_t> {7, 7}));
    EXPECT_EQ(fade.fadeStartMs, 2100u);
    EXPECT_EQ(fade.fromMap.Get(), a.Get());
    EXPECT_FALSE(fade.toMap);
    EXPECT_EQ(Effect().ChosenTexture(), a.Get());

    // No id of its own: the registry's default, held once fetched.
    asked.clear();
    renderer->StepEnvironmentCube(-1, 9, fetch, kFog, 3000);
    renderer->StepEnvironmentCube(-1, 9, fetch, kFog, 3100);
    EXPECT_EQ(asked, (std::vector<int32_t> {9, 9}));
    EXPECT_EQ(fade.toMap.Get(), fallback.Get());
}

TEST_F(EnvironmentCubeBlendGlTest, WithoutAnyCubeTheFadeRestartsAndTheClearedCubeIsBound)
{
    renderer->Effects().Enable(kEffectTransitions);
    int asked = 0;
    const Renderer::CubeFetch fetch = [&](int32_t) -> SharedPtr<GpuTexture> {
        ++asked;
        return {};
    };
    for (uint64_t now : {1000u, 1100u, 1200u}) {
        renderer->StepEnvironmentCube(-1, -1, fetch, kFog, now);
        EXPECT_EQ(renderer->EnvironmentFade().fadeStartMs, now);
        EXPECT_TRUE(renderer->EnvironmentFade().initialised);
        EXPECT_EQ(Effect().ChosenTexture(), BlendCube());
    }
    EXPECT_EQ(asked, 0) << "no id, nothing to fetch";
    const std::array<double, 3> fog {kFog[0] * 255.0, kFog[1] * 255.0, kFog[2] * 255.0};
    EXPECT_LE(WorstFaceDifference(fog), 1);
}

TEST_F(EnvironmentCubeBlendGlTest, AClearInTheColourTheCubeHoldsIsSkippedAndAnyOtherColourOrANewDeviceClearsIt)
{
    renderer->Effects().Enable(kEffectTransitions);
    const Renderer::CubeFetch none = [](int32_t) -> SharedPtr<GpuTexture> { return {}; };
    constexpr std::array<float, 4> kOtherFog {0.75f, 0.5f, 0.25f, 1.0f};
    const std::array<double, 3> fog {kFog[0] * 255.0, kFog[1] * 255.0, kFog[2] * 255.0};
    const std::array<double, 3> otherFog {kOtherFog[0] * 255.0, kOtherFog[1] * 255.0, kOtherFog[2] * 255.0};
    GpuTexture* cube = BlendCube();
    ASSERT_NE(cube, nullptr);
    // Paints every face of the cube black behind the renderer's back: a later clear shows.
    const auto blacken = [cube] {
        glFinish();
        const std::vector<uint8_t> black(128 * 128 * 4, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube->Name());
        for (int face = 0; face < 6; ++face)
            glTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, 0, 0, 128, 128, GL_RGBA,
                            GL_UNSIGNED_BYTE, black.data());
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    };

    // Each update's restart clears the faces to the colour of the update before (the first to
    // none yet): the faces follow a fog colour that moves one update behind.
    renderer->StepEnvironmentCube(-1, -1, none, kFog, 1000);
    renderer->StepEnvironmentCube(-1, -1, none, kFog, 1100);
    ASSERT_LE(WorstFaceDifference(fog), 1);
    renderer->StepEnvironmentCube(-1, -1, none, kOtherFog, 1200);
    EXPECT_LE(WorstFaceDifference(fog), 1);
    renderer->StepEnvironmentCube(-1, -1, none, kOtherFog, 1300);
    EXPECT_LE(WorstFaceDifference(otherFog), 1);

    // Unchanged updates (the same fog colour, no cube) leave the faces as they are: nothing
    // clears them again.
    blacken();
    for (uint64_t now : {1400u, 1500u})
        renderer->StepEnvironmentCube(-1, -1, none, kOtherFog, now);
    EXPECT_LE(WorstFaceDifference({0.0, 0.0, 0.0}), 0);
    EXPECT_EQ(renderer->EnvironmentFade().fadeStartMs, 1500u) << "the fade still restarts on every update";
    EXPECT_EQ(Effect().ChosenTexture(), cube);

    // The device's objects made again: the faces hold nothing known, and are cleared again in
    // the colour they last held.
    blacken();
    renderer->ReleaseEnvironmentResources();
    ASSERT_TRUE(renderer->CreateEnvironmentResources());
    renderer->StepEnvironmentCube(-1, -1, none, kOtherFog, 1600);
    EXPECT_LE(WorstFaceDifference(otherFog), 1);
}

} // namespace
} // namespace hvn

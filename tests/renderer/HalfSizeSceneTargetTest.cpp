// The 360-degree capture target on llvmpipe: its side from the window, the cube-map frame
// buffer it makes, what switching it on and off does to the renderer, and a failed creation.

#include "renderer/HalfSizeSceneTarget.h"

#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/passes/SharedPassSwitch.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

TEST(HalfSizeSceneTargetSide, IsHalfTheLargerSide)
{
    struct Case {
        int32_t width;
        int32_t height;
        int32_t side;
    };
    // The halving is done in integers and rounds down: 1025 gives 512, and a 1 x 1 window gives a
    // side of 0.
    const Case cases[] = {
        {1920, 1080, 960},
        {1080, 1920, 960},
        { 800,  800, 400},
        {1025,   10, 512},
        {   1,    1,   0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HalfSizeSceneTarget::SideFor(c.width, c.height), c.side) << c.width << " x " << c.height;
}

// A 1920 x 1080 main context, so that the capture's side is the one a full-HD window gives.
class HalfSizeSceneTargetTest : public ::testing::Test {
protected:
    // The order matters. Mesa's variables must be set before the context is created, and the
    // predefined states and the renderer need a current main context. The capture target comes
    // after the renderer because it is built on the renderer's capture texture.
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 1920;
        desc.height = 1080;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        // The device takes over ownership in the next line, so the plain pointer has to be fetched
        // first. It stays valid until TearDown destroys the device.
        context = made.get();
        device->SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
        target = std::make_unique<HalfSizeSceneTarget>(renderer->CaptureTexture());
        // The switch is shared state outside the fixture, so it is put into a known position
        // before a test and again in TearDown.
        SetSharedPassSwitch(true);
    }

    // Runs against the order of SetUp: the target goes before the renderer whose texture it uses,
    // and the device goes last, because releasing GL objects needs its context.
    void TearDown() override
    {
        target.reset();
        renderer.reset();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
        SetSharedPassSwitch(true);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // The GL check looks at the bound frame buffer, so the target's own is bound for the query and
    // unbound afterwards. Frame() must not be null here, which means the capture has been switched
    // on before.
    uint32_t FrameStatus()
    {
        const GlFunctions& gl = context->Gl();
        gl.BindFramebuffer(GL_FRAMEBUFFER, target->Frame()->Name());
        const uint32_t status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return status;
    }

    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<HalfSizeSceneTarget> target;
};

TEST_F(HalfSizeSceneTargetTest, SwitchingOnMakesACompleteCubeMapFrameBufferOfHalfTheWindow)
{
    // Until the first switch the side is a fixed starting value; the window's 1920 x 1080 is only
    // taken into account when the capture goes on.
    EXPECT_EQ(target->SideLength(), HalfSizeSceneTarget::kInitialSide);
    EXPECT_TRUE(target->IsRegistered());
    ASSERT_EQ(target->ToggleCapture(*renderer), HalfSizeSceneTarget::Toggle::SwitchedOn);

    EXPECT_TRUE(target->IsEnabled());
    EXPECT_EQ(target->SideLength(), 960);
    // The reference is used again after switching off. That works because the texture object
    // outlives the switch and only its GL name drops to 0.
    const TextureCube& colour = *renderer->CaptureTexture();
    EXPECT_EQ(colour.Target(), uint32_t(GL_TEXTURE_CUBE_MAP));
    EXPECT_NE(colour.Name(), 0u);
    EXPECT_EQ(colour.Desc().width, 960u);
    EXPECT_EQ(colour.Desc().format, 6u);
    EXPECT_EQ(target->DepthTexture().Target(), uint32_t(GL_TEXTURE_2D));
    EXPECT_EQ(target->DepthTexture().Desc().width, 960u);
    EXPECT_EQ(target->DepthTexture().Desc().format, 12u);
    ASSERT_EQ(target->Textures().size(), 1u);
    // The list points at the renderer's own texture and not at a copy, so whoever reads
    // CaptureTexture() sees what was captured.
    EXPECT_EQ(target->Textures()[0], renderer->CaptureTexture().Get());
    ASSERT_TRUE(target->Frame());
    ASSERT_NE(target->Frame()->Name(), 0u);
    EXPECT_EQ(FrameStatus(), uint32_t(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(target->Frame()->GetDepthTexture(), &target->DepthTexture());

    EXPECT_TRUE(renderer->CaptureFrames());
    EXPECT_FALSE(SharedPassSwitch());

    ASSERT_EQ(target->ToggleCapture(*renderer), HalfSizeSceneTarget::Toggle::SwitchedOff);
    EXPECT_FALSE(target->IsEnabled());
    EXPECT_FALSE(renderer->CaptureFrames());
    EXPECT_TRUE(SharedPassSwitch());
    EXPECT_EQ(colour.Name(), 0u);
    EXPECT_EQ(target->DepthTexture().Name(), 0u);
    // The frame buffer object also stays after switching off, with name 0, so a non-null Frame()
    // does not mean that there is something to draw into.
    EXPECT_EQ(target->Frame()->Name(), 0u);
    EXPECT_TRUE(target->Textures().empty());
}

TEST_F(HalfSizeSceneTargetTest, SwitchingOffPutsBackTheEffectsAndThePassSwitchAsTheyWere)
{
    struct Case {
        bool refraction;
        bool ssao;
        bool passSwitch;
    };
    // One target runs through the four cases, so the state to restore must be saved afresh at each
    // switch-on. A value kept from the first case would fail in the second, where refraction is on
    // and the pass switch off.
    const Case cases[] = {
        {false, false,  true},
        { true, false, false},
        {false,  true,  true},
        { true,  true, false},
    };
    ShaderEffectRegistry& effects = renderer->Effects();
    for (const Case& c : cases) {
        effects.SetEffect(kEffectRefraction, c.refraction);
        effects.SetEffect(kEffectSsao, c.ssao);
        SetSharedPassSwitch(c.passSwitch);
        // What the device let through is the state to come back to.
        const bool refractionBefore = effects.Requested().Has(kEffectRefraction);
        const bool ssaoBefore = effects.Requested().Has(kEffectSsao);

        // While the capture runs, both effects and the pass switch must be off, whatever they were
        // before.
        ASSERT_EQ(target->ToggleCapture(*renderer), HalfSizeSceneTarget::Toggle::SwitchedOn);
        EXPECT_FALSE(effects.Requested().Has(kEffectRefraction));
        EXPECT_FALSE(effects.Requested().Has(kEffectSsao));
        EXPECT_FALSE(SharedPassSwitch());
        ASSERT_EQ(target->ToggleCapture(*renderer), HalfSizeSceneTarget::Toggle::SwitchedOff);

        EXPECT_EQ(effects.Requested().Has(kEffectRefraction), refractionBefore) << c.refraction << c.ssao;
        EXPECT_EQ(effects.Requested().Has(kEffectSsao), ssaoBefore) << c.refraction << c.ssao;
        EXPECT_EQ(SharedPassSwitch(), c.passSwitch);
    }
}

TEST_F(HalfSizeSceneTargetTest, AnIncompleteFrameBufferSwitchesTheCaptureOffAgain)
{
    // Works on a copy of the function table in which only the status check is replaced, so
    // textures and frame buffer are really created and the failure comes at the last step, when
    // there is something to release.
    GlFunctions failing = context->Gl();
    failing.CheckFramebufferStatus = [](uint32_t) -> uint32_t { return GL_FRAMEBUFFER_UNSUPPORTED; };
    context->ReplaceGlFunctions(failing);
    const HalfSizeSceneTarget::Toggle result = target->ToggleCapture(*renderer);
    // The real functions must be back before the second toggle below, which would otherwise fail
    // the same way.
    context->ReplaceGlFunctions(UncheckedGlFunctions());

    EXPECT_EQ(result, HalfSizeSceneTarget::Toggle::Failed);
    EXPECT_FALSE(target->IsEnabled());
    EXPECT_FALSE(renderer->CaptureFrames());
    EXPECT_TRUE(SharedPassSwitch());
    EXPECT_EQ(renderer->CaptureTexture()->Name(), 0u);
    EXPECT_EQ(target->DepthTexture().Name(), 0u);
    EXPECT_TRUE(target->Textures().empty());
    // The next switch starts from off and makes the targets.
    EXPECT_EQ(target->ToggleCapture(*renderer), HalfSizeSceneTarget::Toggle::SwitchedOn);
    EXPECT_EQ(FrameStatus(), uint32_t(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(HalfSizeSceneTargetTest, ADeviceRestoreRebuildsOnlyWhileEnabled)
{
    // A side of 8 is a value the window would never give, so reading 960 afterwards proves that
    // the reset computed it again. The capture is off, so no texture may be made.
    target->SetSideLength(8);
    target->OnDeviceReset(1);
    EXPECT_EQ(target->SideLength(), 960);
    EXPECT_EQ(renderer->CaptureTexture()->Name(), 0u);

    ASSERT_EQ(target->ToggleCapture(*renderer), HalfSizeSceneTarget::Toggle::SwitchedOn);
    // An argument of 0 releases the GL objects and 1 brings them back. The capture stays enabled
    // in between, which is why the second call rebuilds without another toggle.
    target->OnDeviceReset(0);
    EXPECT_EQ(renderer->CaptureTexture()->Name(), 0u);
    EXPECT_TRUE(target->Textures().empty());
    target->OnDeviceReset(1);
    EXPECT_NE(renderer->CaptureTexture()->Name(), 0u);
    EXPECT_EQ(FrameStatus(), uint32_t(GL_FRAMEBUFFER_COMPLETE));
    // Rebuild is called here while the targets exist; it must replace them, return the side and
    // leave a complete frame buffer.
    EXPECT_EQ(target->Rebuild(), 960);
    EXPECT_EQ(FrameStatus(), uint32_t(GL_FRAMEBUFFER_COMPLETE));
}

} // namespace
} // namespace hvn

#pragma once
// A device whose main context is a direct pbuffer context on the test's thread, the preset state
// library, a program cache and shader effects, and a canvas over a clip rectangle and display
// scale of the test's own, with every draw call counted at the GL function table.

#include "renderer/canvas/Canvas2D.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "core/DisplayScale.h"

#include "shaders/RecordingEffectHost.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn::test {

// One issued draw: glDrawElements (indexed) or glDrawArrays.
struct IssuedDraw {
    uint32_t mode = 0;
    int32_t count = 0;
    bool indexed = false;
};

inline std::vector<IssuedDraw>& IssuedDraws()
{
    static std::vector<IssuedDraw> draws;
    return draws;
}

inline GlFunctions& ForwardedGl()
{
    static GlFunctions real;
    return real;
}

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit; they belong
// to the driver.
struct DriverLeakPause {
#if defined(__SANITIZE_ADDRESS__)
    DriverLeakPause() { __lsan_disable(); }
    ~DriverLeakPause() { __lsan_enable(); }
#else
    // Without the leak checker nothing to pause; a destructor of its own keeps a build without
    // sanitizers from reporting the guard as an unused variable.
    ~DriverLeakPause() {}
#endif
};

class CanvasFixture : public MainContextFixture {
protected:
    static constexpr int32_t kTargetSize = 64;

    void SetUp() override
    {
        m_leakPause = std::make_unique<DriverLeakPause>();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();

        ForwardedGl() = context->Gl();
        GlFunctions counting = context->Gl();
        counting.DrawElements = [](uint32_t mode, int32_t count, uint32_t type, const void* offset) {
            IssuedDraws().push_back({mode, count, true});
            ForwardedGl().DrawElements(mode, count, type, offset);
        };
        counting.DrawArrays = [](uint32_t mode, int32_t first, int32_t count) {
            IssuedDraws().push_back({mode, count, false});
            ForwardedGl().DrawArrays(mode, first, count);
        };
        context->ReplaceGlFunctions(counting);
        IssuedDraws().clear();

        scale.UpdateFactors(kTargetSize, kTargetSize);
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(effectHost);
        // The renderer switches the 2D projection's effect on at start-up.
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        ASSERT_TRUE(canvas->Init());
        target = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        ASSERT_TRUE(target && target->Create2D(kTargetSize, kTargetSize, TextureFormatId::kRgba8, 0, 0, options));
        targetState.MutableTargetState().SetFrameBuffer(*context, target.Get());
    }

    void TearDown() override
    {
        canvas.reset();
        effects.reset();
        programs.reset();
        targetState.Release();
        target = SharedPtr<FrameBuffer>();
        textures.clear();
        // The pools are process-wide and GL names start again with the next test's device: what
        // this device's buffers left there must not meet the next device's names.
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        context->ReplaceGlFunctions(ForwardedGl());
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
        m_leakPause.reset();
    }

    // An RGBA8 texture with nearest sampling, filled from `texels` (rows top to bottom).
    GpuTexture* MakeTexture(uint32_t width, uint32_t height, const std::vector<uint8_t>& texels, uint32_t mipLevels = 1)
    {
        auto texture = std::make_unique<Texture2D>();
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = mipLevels;
        EXPECT_TRUE(texture->CreateStorage(desc));
        if (!texels.empty())
            texture->UploadRegion(0, 0, 0, width, height, TextureFormatId::kRgba8, texels.data());
        texture->SetSamplerState(PredefinedStates::Sampler(1), true);
        textures.push_back(std::move(texture));
        return textures.back().get();
    }

    ClipRect clip;
    DisplayScale scale;
    RecordingEffectHost effectHost;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    SharedPtr<FrameBuffer> target;
    DrawState targetState;
    std::vector<std::unique_ptr<Texture2D>> textures;

private:
    // The driver's draw path keeps records of its own for the whole test.
    std::unique_ptr<DriverLeakPause> m_leakPause;
};

} // namespace hvn::test

#pragma once

#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "renderer/Renderer.h"
#include "renderer/passes/OcclusionDepth.h"

#include <cstdlib>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn::test {

// A renderer over a llvmpipe main context, with the predefined states and the occlusion
// read-back switch on; the device's capabilities are put back after each test.
class RendererGlFixture : public MainContextFixture {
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
        probed = device->Caps();
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
        OcclusionDepth::SetReadbackSwitch(true);
    }

    void TearDown() override
    {
        renderer.reset();
        // Buffers the renderer gave back wait in the process-wide recycle pools; the next test's
        // context hands out the same GL names, so they must go with this context.
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        if (device)
            device->SetCaps(probed);
        OcclusionDepth::SetReadbackSwitch(true);
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    DeviceCapabilities probed;
    std::unique_ptr<Renderer> renderer;
};

} // namespace hvn::test

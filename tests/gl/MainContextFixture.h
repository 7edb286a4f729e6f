#pragma once

#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

// A device whose main context is a direct pbuffer context on the test's thread.
class MainContextFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        context = made.get();
        device->SetMainContext(std::move(made));
    }

    void TearDown() override { RenderDevice::DestroySingleton(); }

    void SetVendor(GpuVendor vendor)
    {
        DeviceCapabilities caps = device->Caps();
        caps.vendor = vendor;
        device->SetCaps(caps);
    }

    // The buffer's first `size` bytes as GL holds them.
    std::vector<uint8_t> ReadBack(uint32_t name, uint32_t size)
    {
        const GlFunctions& gl = context->Gl();
        std::vector<uint8_t> bytes(size, 0);
        gl.BindBuffer(GL_COPY_READ_BUFFER, name);
        gl.GetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
        gl.BindBuffer(GL_COPY_READ_BUFFER, 0);
        return bytes;
    }

    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
};

// A deferred main context on its render thread, and the test thread's own context that shares
// its objects, so the test thread records frames for the main context.
class RecordedContextFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        desc.deferred = true;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        main = made.get();
        device->SetMainContext(std::move(made));
        desc.deferred = false;
        desc.offscreen = true;
        own = RenderContext::Create(desc, failure);
        ASSERT_TRUE(own) << failure;
    }

    void TearDown() override
    {
        own.reset();
        RenderDevice::DestroySingleton();
    }

    // Records an empty frame and waits until the render thread has run it.
    void RunOneFrame()
    {
        ASSERT_TRUE(main->BeginFrame());
        main->EndFrame({});
        main->FlushFrames();
    }

    RenderDevice* device = nullptr;
    RenderContext* main = nullptr;
    std::unique_ptr<RenderContext> own;
};

}

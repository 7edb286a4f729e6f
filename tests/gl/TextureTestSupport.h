#pragma once

#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RecyclePools.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hvn::test {

// Leak checking is paused on this thread while it lives (a no-op without LeakSanitizer). Mesa's
// llvmpipe draws internally for mipmap generation and for reading compressed images back, and
// that draw path keeps two small records that LeakSanitizer reports at exit; they are the
// driver's, not this code's.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
#endif
};

// `width` x `height` pixels of one RGBA colour.
inline std::vector<uint8_t> SolidPixels(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba)
{
    std::vector<uint8_t> pixels;
    for (uint32_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return pixels;
}

// A direct main context on the test thread (a pbuffer), so that texture and framebuffer work
// runs at once; tests change the probed capabilities to reach the fallbacks.
class DirectContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        ASSERT_TRUE(context) << failure;
        device->SetMainContext(std::move(context));
        main = device->MainContext();
        probed = device->Caps();
    }

    void TearDown() override
    {
        if (device)
            device->SetCaps(probed);
        // Staged uploads file their pixel-unpack buffers in the process-wide pool, which the
        // device's destruction leaves in place; its names would then collide with the next
        // device's in the pooled-name table.
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        RenderDevice::DestroySingleton();
    }

    template <typename Change>
    void ChangeCaps(Change change)
    {
        DeviceCapabilities caps = device->Caps();
        change(caps);
        device->SetCaps(caps);
    }

    // GL's own view of a bound texture.
    static int32_t LevelParameter(uint32_t target, uint32_t name, int32_t level, uint32_t parameter,
                                  uint32_t levelTarget = 0)
    {
        glBindTexture(target, name);
        int32_t value = -1;
        glGetTexLevelParameteriv(levelTarget ? levelTarget : target, level, parameter, &value);
        glBindTexture(target, 0);
        return value;
    }
    static int32_t Parameter(uint32_t target, uint32_t name, uint32_t parameter)
    {
        glBindTexture(target, name);
        int32_t value = -1;
        glGetTexParameteriv(target, parameter, &value);
        glBindTexture(target, 0);
        return value;
    }
    // RGBA bytes of one level of a 2D texture.
    static std::vector<uint8_t> ReadLevel(uint32_t name, int32_t level, uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> pixels(size_t(width) * height * 4, 0xCD);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    }
    static std::vector<uint8_t> Solid(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba)
    {
        return SolidPixels(width, height, rgba);
    }

    RenderDevice* device = nullptr;
    RenderContext* main = nullptr;
    DeviceCapabilities probed;
};

}

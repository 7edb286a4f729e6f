// The scene-target capture on llvmpipe: the target's linear colour is written as the 8-bit sRGB
// values a display shows for it (clamped, without a tone curve), and what the context draws next
// reaches the window's buffer, not the captured target. A capture recorded on a deferred context
// says it is written only once its frame has run on the render thread.

#include "app/BackBufferCapture.h"

#include "core/SharedPtr.h"
#include "gl/FrameBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureDesc.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr int32_t kCaptureSceneSize = 16;
// The frame colour target's float format.
constexpr uint32_t kCaptureSceneRgba32F = 1;

// The RGBA pixels of a PNG; empty when it cannot be read.
std::vector<uint8_t> CaptureSceneReadPng(const std::string& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return pixels;
}

class BackBufferCaptureTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        TextureDesc desc;
        desc.width = kCaptureSceneSize;
        desc.height = kCaptureSceneSize;
        desc.format = kCaptureSceneRgba32F;
        desc.mipLevels = 1;
        scene = FrameBuffer::CreateShared("CaptureScene", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
        ASSERT_TRUE(scene);
    }

    void TearDown() override
    {
        scene = SharedPtr<FrameBuffer>();
        std::remove(path.c_str());
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // The pixel at (8, 8) of the frame buffer `name` (0: the window's), read past the context.
    static std::array<int, 4> Pixel(uint32_t name)
    {
        std::array<uint8_t, 4> rgba {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    SharedPtr<FrameBuffer> scene;
    // One file per test process: ctest runs this fixture's tests side by side, and a shared name
    // let one test read or remove the file another had just written.
    const std::string path = ::testing::TempDir() + "kiln-capture-scene-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid()) + ".png";
};

TEST_F(BackBufferCaptureTest, TheSceneTargetIsWrittenAsTheSrgbBytesOfItsLinearColour)
{
    struct Case {
        std::array<float, 4> linear;
        std::array<int, 4> bytes;
    };
    // 0.25, 0.125 and 0.75 lie far from a rounding boundary on the sRGB curve; 0.001 is on its
    // linear foot (12.92 x); values beyond 0..1 are clamped; alpha is written opaque.
    const Case cases[] = {
        {{0.25f, 0.125f, 0.75f, 1.0f}, {137, 99, 225, 255}},
        {{1.5f, -0.5f, 0.001f, 0.0f}, {255, 0, 3, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linear[0]);
        context->SetFrameBuffer(scene.Get());
        context->Clear(c.linear[0], c.linear[1], c.linear[2], c.linear[3]);
        context->SetFrameBuffer(nullptr);
        WriteSceneTargetPng(*context, scene->Name(), kCaptureSceneSize, kCaptureSceneSize, path);
        const std::vector<uint8_t> pixels = CaptureSceneReadPng(path);
        ASSERT_EQ(pixels.size(), size_t(kCaptureSceneSize) * kCaptureSceneSize * 4);
        size_t differing = 0;
        for (size_t p = 0; p < pixels.size(); p += 4) {
            for (size_t k = 0; k < 4; ++k)
                differing += int(pixels[p + k]) == c.bytes[k] ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2])
                                 << "," << int(pixels[3]);
    }
}

TEST_F(BackBufferCaptureTest, WhatTheContextDrawsAfterTheCaptureReachesTheWindow)
{
    context->SetFrameBuffer(scene.Get());
    context->Clear(0.25f, 0.125f, 0.75f, 1.0f);
    context->SetFrameBuffer(nullptr);
    context->Clear(0.0f, 1.0f, 0.0f, 1.0f);
    WriteSceneTargetPng(*context, scene->Name(), kCaptureSceneSize, kCaptureSceneSize, path);
    // The interfaces draw next, into what the context takes for the window's buffer.
    context->SetFrameBuffer(nullptr);
    context->Clear(1.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(Pixel(0), (std::array<int, 4> {255, 0, 255, 255}));
    EXPECT_EQ(Pixel(scene->Name()), (std::array<int, 4> {64, 32, 191, 255}));
    // A name of 0 is no scene target: nothing is written.
    std::remove(path.c_str());
    WriteSceneTargetPng(*context, 0, kCaptureSceneSize, kCaptureSceneSize, path);
    EXPECT_TRUE(CaptureSceneReadPng(path).empty());
}

// A deferred main context on its render thread with the recording thread's own context beside
// it, each a 16 x 16 pbuffer.
class BackBufferCaptureDeferredTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        device = &RenderDevice::CreateSingleton();
        std::string failure;
        auto made = RenderContext::Create(Desc(true, false), failure);
        ASSERT_TRUE(made) << failure;
        device->SetMainContext(std::move(made));
        own = RenderContext::Create(Desc(false, true), failure);
        ASSERT_TRUE(own) << failure;
        context = device->MainContext();
        ASSERT_TRUE(context->IsDeferred());
    }

    void TearDown() override
    {
        own.reset();
        RenderDevice::DestroySingleton();
        std::remove(path.c_str());
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    static RenderContextDesc Desc(bool deferred, bool offscreen)
    {
        RenderContextDesc desc;
        desc.width = kCaptureSceneSize;
        desc.height = kCaptureSceneSize;
        desc.deferred = deferred;
        desc.offscreen = offscreen;
        return desc;
    }

    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
    std::unique_ptr<RenderContext> own;
    const std::string path = ::testing::TempDir() + "kiln-capture-deferred.png";
};

// The test's close used to follow the capture's recording at once; on a render thread that had
// not run the frame yet, the close let go of what the frame drew with and the capture showed a
// frame without its textured draws.
TEST_F(BackBufferCaptureDeferredTest, ACaptureIsWrittenOnlyOnceItsFrameHasRunOnTheRenderThread)
{
    BackBufferCaptureRequest capture;
    EXPECT_FALSE(capture.Recorded());
    EXPECT_FALSE(capture.Written());
    ASSERT_TRUE(context->BeginFrame());
    context->SetFrameBuffer(nullptr);
    context->Clear(0.0f, 1.0f, 0.0f, 1.0f);
    capture.Record(*context, path);
    EXPECT_TRUE(capture.Recorded());
    // The frame is still being recorded: the render thread cannot have run it.
    EXPECT_FALSE(capture.Written());
    EXPECT_TRUE(CaptureSceneReadPng(path).empty());
    context->EndFrame({});
    context->FlushFrames();
    ASSERT_TRUE(capture.Written());
    const std::vector<uint8_t> pixels = CaptureSceneReadPng(path);
    ASSERT_EQ(pixels.size(), size_t(kCaptureSceneSize) * kCaptureSceneSize * 4);
    EXPECT_EQ((std::array<int, 4> {pixels[0], pixels[1], pixels[2], pixels[3]}), (std::array<int, 4> {0, 255, 0, 255}));
}

} // namespace
} // namespace hvn

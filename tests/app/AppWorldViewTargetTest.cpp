// The world frame a world view draws goes to the window's own framebuffer, whatever target the
// interfaces are being drawn into (a scaled interface draws offscreen); after it the interfaces'
// target is bound again and the canvas's clip is the one the components had, so what the next
// components draw lands where it did before the world. On llvmpipe.
#include "renderer/canvas/CanvasFixture.h"

#include "app/AppWorldView.h"
#include "renderer/canvas/ClipRect.h"
#include "world/WorldRenderHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace hvn {
namespace {

class AppWorldViewTargetTest : public test::CanvasFixture {
protected:
    // The bound draw framebuffer as GL has it.
    static int32_t BoundDrawFrameBuffer()
    {
        GLint name = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &name);
        return int32_t(name);
    }

    uint32_t PixelOfTarget(int32_t x, int32_t y)
    {
        context->BindFrameBuffer(target.Get());
        test::DriverLeakPause pause;
        uint8_t rgba[4] = {};
        glReadPixels(x, kTargetSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
    }
};

TEST_F(AppWorldViewTargetTest, TheWorldGoesToTheWindowAndTheInterfacesTargetAndClipComeBackAfterIt)
{
    constexpr uint32_t kRed = 0xFF0000FFu;
    constexpr uint32_t kGreen = 0x00FF00FFu;
    // The world frame's own scene target, which it binds while it draws.
    SharedPtr<FrameBuffer> scene = FrameBuffer::CreateShared();
    FrameBuffer::Options options;
    options.flags = FrameBuffer::kPersistent;
    ASSERT_TRUE(scene && scene->Create2D(kTargetSize, kTargetSize, TextureFormatId::kRgba8, 0, 0, options));

    struct Seen {
        int calls = 0;
        FrameBuffer* requested = nullptr;
        int32_t bound = -1;
    } seen;
    AppWorldView::Sources sources;
    sources.context = [this] { return context; };
    sources.canvas = [this] { return canvas.get(); };
    sources.renderWorld = [this, &seen, &scene](const WorldRenderRect&) {
        ++seen.calls;
        seen.requested = context->Requested().frameBuffer;
        seen.bound = BoundDrawFrameBuffer();
        // What the world frame leaves behind: its own target bound and a clip of its own.
        context->SetFrameBuffer(scene.Get());
        canvas->SetClipRect(0, 0, 5, 5);
    };
    AppWorldView link(std::move(sources), {});

    // The interfaces draw into their target with a component's clip.
    context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    canvas->FillRectReplace(0, 0, kTargetSize, kTargetSize, kRed);
    canvas->FlushIfPending();
    canvas->SetClipRect(2, 3, 40, 30);
    ASSERT_EQ(context->Requested().frameBuffer, target.Get());
    ASSERT_EQ(BoundDrawFrameBuffer(), int32_t(target->Name()));

    link.RenderWorld({ 0, 0, kTargetSize, kTargetSize });
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.requested, nullptr) << "the world is drawn with the window's framebuffer requested";
    EXPECT_EQ(seen.bound, 0) << "the window's framebuffer is bound for the world";
    EXPECT_EQ(context->Requested().frameBuffer, target.Get());
    EXPECT_EQ(BoundDrawFrameBuffer(), int32_t(target->Name())) << "the interfaces' target is bound again";
    const ClipRect& clip = canvas->Clip();
    EXPECT_EQ((std::array<int32_t, 4> { clip.left, clip.top, clip.right, clip.bottom }),
              (std::array<int32_t, 4> { 2, 3, 42, 33 }));

    // The next component's fill lands in the interfaces' target, cut at the component's clip.
    canvas->FillRectReplace(0, 0, 20, 20, kGreen);
    canvas->PopState();
    EXPECT_EQ(PixelOfTarget(10, 10), kGreen);
    EXPECT_EQ(PixelOfTarget(1, 1), kRed) << "the clip the world left would let the fill through here";
    EXPECT_EQ(PixelOfTarget(10, 35), kRed);
}

// Without a context or canvas to rebind, the world is still drawn.
TEST_F(AppWorldViewTargetTest, WithoutAContextOrCanvasTheWorldIsDrawnAsItStands)
{
    int calls = 0;
    AppWorldView::Sources sources;
    sources.renderWorld = [&calls](const WorldRenderRect&) { ++calls; };
    AppWorldView link(std::move(sources), {});
    context->SetFrameBuffer(target.Get());
    link.RenderWorld({ 0, 0, 8, 8 });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(context->Requested().frameBuffer, target.Get());
    EXPECT_EQ(link.LastRenderRect().width, 8);
}

} // namespace
} // namespace hvn

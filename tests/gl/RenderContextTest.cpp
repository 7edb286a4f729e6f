/*
 * Runs render contexts against a real EGL and GL implementation, from creation and probing through
 * drawing, recreation and failure. Most tests create a main context on the test thread, hand it to
 * the device and check the outcome by reading pixels or state back from GL. The tests of deferred
 * contexts instead start a small render thread that owns the context, and work reaches it through
 * RunAndWait. The frame statistics test at the end needs neither a device nor GL.
 */
#include "gl/RenderContext.h"

#include "gl/FramePipelineLink.h"
#include "gl/GlProbeDriver.h"
#include "gl/GpuFence.h"
#include "gl/RenderDevice.h"
#include "gl/RenderWindow.h"
#include "gl/RendererDescription.h"
#include "core/Thread.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace hvn {
namespace {

constexpr int32_t kContextSize = 64;

RenderContextDesc ContextPbufferDesc()
{
    RenderContextDesc desc;
    desc.width = kContextSize;
    desc.height = kContextSize;
    return desc;
}

// Reads from whichever context is current on the calling thread, so for a deferred context it has
// to be called inside a task run by the owner.
std::array<uint8_t, 4> PixelAt(int32_t x, int32_t y)
{
    std::array<uint8_t, 4> pixel {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

// Reads the whole 64 x 64 image back and answers whether every pixel has the colour.
bool EveryPixelIs(std::array<uint8_t, 4> colour)
{
    std::vector<uint8_t> pixels(kContextSize * kContextSize * 4);
    glReadPixels(0, 0, kContextSize, kContextSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (size_t i = 0; i < pixels.size(); i += 4) {
        for (size_t c = 0; c < 4; ++c) {
            // One step of difference is allowed because clear colours need not fall on whole
            // bytes: 0.5 * 255 is 127.5, which may be stored as 127 or 128.
            if (std::abs(int(pixels[i + c]) - int(colour[c])) > 1)
                return false;
        }
    }
    return true;
}

// Counts resize notifications and keeps the last size, so a test can tell that a resource was
// reached and with what values.
class CountingResource final : public GpuResource {
public:
    CountingResource()
        : GpuResource(GpuResourceKind::Device)
    {
    }
    void OnWindowResize(int32_t width, int32_t height) override
    {
        ++resizes;
        lastWidth = width;
        lastHeight = height;
    }
    int resizes = 0;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
};

class RenderContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        // The handler captures the fixture, which stays valid because TearDown destroys the device
        // before the members go. The counter is atomic since a swap may fail on another thread;
        // relaxed order is enough where that thread is joined before the read.
        device->SetSwapFailureHandler([this] { swapFailures.fetch_add(1, std::memory_order_relaxed); });
    }

    void TearDown() override { RenderDevice::DestroySingleton(); }

    // Ownership moves to the device, so the returned pointer is borrowed and ends with the device
    // or its main context. It is null when creation fails, which callers must check before use.
    RenderContext* CreateMain()
    {
        std::string failure;
        auto context = RenderContext::Create(ContextPbufferDesc(), failure);
        EXPECT_TRUE(context) << failure;
        if (!context)
            return nullptr;
        device->SetMainContext(std::move(context));
        return device->MainContext();
    }

    RenderDevice* device = nullptr;
    std::atomic<int> swapFailures {0};
};

TEST_F(RenderContextTest, PbufferMainContextIsProbedAndDrawsTheClearedColour)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->IsLive());
    EXPECT_TRUE(context->IsOwnerThread());
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), context);
    const DeviceCapabilities& caps = device->Caps();
    EXPECT_TRUE(device->IsProbed());
    EXPECT_GE(caps.glMajor, 2);
    EXPECT_GT(caps.maxTextureSize, 0);
    EXPECT_TRUE(caps.renderableR8);

    std::vector<std::string> description;
    GlProbeDriver driver;
    PrintRendererDescription(driver, [&](std::string_view line) {
        std::printf("%.*s\n", int(line.size()), line.data());
        description.emplace_back(line);
    });
    ASSERT_GE(description.size(), 4u);
    EXPECT_EQ(description[0], "Backend: OpenGL  (EGL)");
    EXPECT_EQ(description[3], std::string("Renderer: ") + caps.rendererText.CStr());

    ASSERT_TRUE(context->BeginFrame());
    EXPECT_TRUE(context->FrameBegun());
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(EveryPixelIs({64, 128, 191, 255}));
    bool frameDone = false;
    // On a direct context the completion callback has already run when EndFrame returns, so the
    // flag can be checked at once.
    context->EndFrame([&](RenderContext& done) { frameDone = &done == context; });
    EXPECT_TRUE(frameDone);
    EXPECT_FALSE(context->FrameBegun());
    context->Present();
    EXPECT_EQ(swapFailures.load(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RenderContextTest, FrameBeginRestoresTheDefaultState)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    // These calls go straight to GL, so the context's shadow does not know of them. BeginFrame
    // must still restore the defaults instead of trusting what the shadow last recorded.
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    glViewport(1, 2, 3, 4);

    ASSERT_TRUE(context->BeginFrame());
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint value = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LESS);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint> {0, 0, kContextSize, kContextSize}));
    context->EndFrame({});
}

TEST_F(RenderContextTest, TheShadowIssuesOnlyChanges)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->BeginFrame());
    GlStateShadow& shadow = context->Shadow();

    // Behind the shadow's back: an applier that sees no change must not touch GL.
    glEnable(GL_BLEND);
    // The frame start already applied this default blend state, so the shadow sees no difference
    // and leaves the blending enabled above as it is.
    shadow.ApplyBlend(BlendState {});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    BlendState additive;
    additive.target.blendEnable = true;
    additive.target.destinationRgb = GL_ONE;
    // Clears the leftover from the first check, so that blending found enabled afterwards must
    // come from the shadow.
    glDisable(GL_BLEND);
    shadow.ApplyBlend(additive);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint destination = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(destination, GL_ONE);

    // The scissor box reaches GL when it is switched on, not while scissoring is off. (A scissored
    // clear would show it too, but llvmpipe leaks a little memory on every scissored clear.)
    shadow.ApplyScissor(false, 1, 2, 3, 4);
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_NE(std::vector<GLint>(box, box + 4), (std::vector<GLint> {1, 2, 3, 4}));
    shadow.ApplyScissor(true, 0, 0, 32, kContextSize);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint> {0, 0, 32, kContextSize}));
    context->EndFrame({});
}

TEST_F(RenderContextTest, DestroyingASecondaryContextKeepsTheMainContextDrawing)
{
    RenderContext* main = CreateMain();
    ASSERT_NE(main, nullptr);
    std::string renderer = device->Caps().rendererText.CStr();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // A generated name becomes a texture object only once it is bound; without this, glIsTexture
    // would answer false in the sharing context too.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);

    auto worker = std::async(std::launch::async, [&] {
        RenderContextDesc desc = ContextPbufferDesc();
        desc.offscreen = true;
        desc.width = 1;
        desc.height = 1;
        std::string failure;
        auto secondary = RenderContext::Create(desc, failure);
        if (!secondary)
            return std::string("creation failed: ") + failure;
        // Objects of the main context are visible to its secondary contexts.
        bool shared = glIsTexture(texture) == GL_TRUE;
        // The secondary context is destroyed on the worker that created it and before the result
        // is returned, so the drawing below happens after it is gone.
        secondary.reset();
        return std::string(shared ? "shared" : "not shared");
    });
    // The time limit reports a blocked worker as a failed check; get is called only once the
    // result is ready.
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(worker.get(), "shared");
    // Creating and destroying a secondary context must leave the device's probed capabilities as
    // they were.
    EXPECT_EQ(std::string(device->Caps().rendererText.CStr()), renderer);

    ASSERT_TRUE(main->BeginFrame());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(EveryPixelIs({0, 255, 0, 255}));
    main->EndFrame({});
    main->Present();
    EXPECT_EQ(swapFailures.load(), 0);
    glDeleteTextures(1, &texture);
}

TEST_F(RenderContextTest, RecreatedContextDrawsAgainAndKeepsItsProbe)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    uint64_t owner = context->OwnerThread();
    std::string renderer = device->Caps().rendererText.CStr();
    // The EGL context is replaced underneath the same RenderContext object, so the pointer, the
    // owner thread and the probe results must all carry over.
    ASSERT_TRUE(context->RecreateEglContext());
    EXPECT_TRUE(context->IsLive());
    EXPECT_EQ(context->OwnerThread(), owner);
    EXPECT_EQ(std::string(device->Caps().rendererText.CStr()), renderer);

    ASSERT_TRUE(context->BeginFrame());
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(EveryPixelIs({255, 255, 0, 255}));
    context->EndFrame({});
}

TEST_F(RenderContextTest, ForcedResizeReachesEveryTrackedResource)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    CountingResource first;
    CountingResource second;
    device->RegisterResource(first);
    device->RegisterResource(second);

    // Without a window nothing can have changed.
    context->HandleWindowResize(false);
    EXPECT_EQ(first.resizes, 0);

    // Forcing the resize notifies the resources even though the size has not changed, and passes
    // the context's current 64 x 64.
    context->HandleWindowResize(true);
    EXPECT_EQ(first.resizes, 1);
    EXPECT_EQ(second.resizes, 1);
    EXPECT_EQ(second.lastWidth, kContextSize);
    EXPECT_EQ(second.lastHeight, kContextSize);
}

TEST_F(RenderContextTest, WindowContextWithoutAUsableWindowFailsWithAReason)
{
    class NoWindow final : public RenderWindow {
    public:
        uintptr_t NativeWindowHandle() const override { return 0; }
        bool UpdateDrawableSize(int32_t&, int32_t&) override { return false; }
    } window;
    RenderContextDesc desc = ContextPbufferDesc();
    desc.window = &window;
    std::string failure;
    EXPECT_EQ(RenderContext::Create(desc, failure), nullptr);
    EXPECT_FALSE(failure.empty());
    // A failed creation must not leave a current context registered for this thread.
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), nullptr);

    RenderDevice::DestroySingleton();
    // Cleared so that the message checked below can only come from the second attempt.
    failure.clear();
    EXPECT_EQ(RenderContext::Create(ContextPbufferDesc(), failure), nullptr);
    EXPECT_EQ(failure, "No render device exists");
    // Puts a device back in place for TearDown and for the fixture's pointer, which would
    // otherwise still refer to the destroyed one.
    device = &RenderDevice::CreateSingleton();
}

TEST_F(RenderContextTest, SwapFailureIsReported)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    // The surface is current on the creating thread only, so a swap from elsewhere fails.
    std::thread([&] { context->Present(); }).join();
    EXPECT_EQ(swapFailures.load(), 1);
}

TEST_F(RenderContextTest, RunAndWaitOnADirectContextRunsAtOnceNestedIncluded)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    std::vector<int32_t> depths;
    context->RunAndWait(
        [&](RenderContext& outer) {
            // The depth counts nested immediate runs: 1 in the outer callable, 2 in the inner one,
            // and 0 again after both have returned.
            depths.push_back(outer.ImmediateDepth());
            outer.RunAndWait([&](RenderContext& inner) { depths.push_back(inner.ImmediateDepth()); }, true);
        },
        true);
    EXPECT_EQ(depths, (std::vector<int32_t> {1, 2}));
    EXPECT_EQ(context->ImmediateDepth(), 0);
}

TEST_F(RenderContextTest, DestroyedObjectsAreGoneForThreeFrames)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    // Only the addresses matter; the integers serve as distinct keys. The address of the local
    // context pointer was never marked, so it counts as live.
    int a = 0;
    int b = 0;
    context->MarkObjectDestroyed(&b);
    context->MarkObjectDestroyed(&a);
    EXPECT_FALSE(context->IsObjectLive(&a));
    EXPECT_TRUE(context->IsObjectLive(&context));
    context->AgeDestroyedObjects();
    context->AgeDestroyedObjects();
    EXPECT_FALSE(context->IsObjectLive(&a));
    EXPECT_FALSE(context->IsObjectLive(&b));
    // After two agings both addresses still count as destroyed, and the third releases them
    // together.
    context->AgeDestroyedObjects();
    EXPECT_TRUE(context->IsObjectLive(&a));
    EXPECT_TRUE(context->IsObjectLive(&b));
}

// Marking an address again, two frame starts after the first mark, starts its three frames
// over: it stays destroyed for three more frame starts, not for the one the first mark had left.
TEST_F(RenderContextTest, MarkingAnAddressAgainStartsItsThreeFramesOver)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    int a = 0;
    context->MarkObjectDestroyed(&a);
    context->AgeDestroyedObjects();
    context->AgeDestroyedObjects();
    context->MarkObjectDestroyed(&a);
    const bool liveAfter[] = { false, false, true };
    for (bool live : liveAfter) {
        context->AgeDestroyedObjects();
        EXPECT_EQ(context->IsObjectLive(&a), live);
    }
}

TEST_F(RenderContextTest, FencesUseSyncObjectsOnlyWhereTheDeviceHasThem)
{
    RenderContext* context = CreateMain();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(device->Caps().syncObjects);
    GpuFence fence;
    ASSERT_TRUE(fence.Insert());
    EXPECT_EQ(fence.generation, context->Generation());
    // Handle 1 marks a fence made without sync objects, as the second half shows, so a real sync
    // handle must be greater than 1.
    EXPECT_GT(fence.handle, 1u);
    fence.Wait();
    fence.Delete();
    EXPECT_EQ(fence.handle, 0u);

    DeviceCapabilities caps = device->Caps();
    // Switching the capability off in a copy and storing it sends the same fence down the other
    // path. Insert still succeeds, and Wait and Delete must accept the marker handle without
    // raising a GL error.
    caps.syncObjects = false;
    device->SetCaps(caps);
    ASSERT_TRUE(fence.Insert());
    EXPECT_EQ(fence.handle, 1u);
    fence.Wait();
    fence.Delete();
    EXPECT_EQ(fence.handle, 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A render thread as the frame pipeline runs it: owns a deferred context and runs the tasks
// that other threads hand it.
class FakeRenderThread final : public FramePipelineLink {
public:
    // Setting the flag under the lock keeps the loop from missing it between its check and its
    // wait. Joining here also means the context is gone before the fixture destroys the device.
    ~FakeRenderThread() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Start(bool attach)
    {
        m_thread = std::thread([this, attach] { Run(attach); });
        std::unique_lock lock(m_mutex);
        // The loop thread fills in the context, thread id and failure text before it sets the
        // ready flag under the mutex, so they can be read without a lock after this wait succeeds.
        m_wake.wait_for(lock, std::chrono::seconds(60), [&] { return m_ready; });
    }

    void WakeForSyncTask() override
    {
        {
            std::lock_guard lock(m_mutex);
            // The flag outlives the notification, so a wake that arrives while the loop is busy
            // with a task is still seen at its next wait.
            m_woken = true;
        }
        m_wake.notify_all();
    }

    RenderContext* context = nullptr;
    uint64_t threadId = 0;
    std::string failure;

private:
    void Run(bool attach)
    {
        RenderContextDesc desc = ContextPbufferDesc();
        desc.deferred = true;
        auto owned = RenderContext::CreateOnRenderThread(desc, failure);
        threadId = GetThreadId();
        // Attached before the context is published, so that no caller can hand over work before
        // there is a link to wake this thread.
        if (owned && attach)
            owned->AttachFramePipeline(this);
        {
            std::lock_guard lock(m_mutex);
            context = owned.get();
            m_ready = true;
        }
        m_wake.notify_all();
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait(lock, [&] { return m_stop || m_woken; });
            // Cleared before the task runs, not after it; otherwise a wake sent during the task
            // would be lost and its sender could wait for good.
            m_woken = false;
            // The mutex is released while a task runs, because WakeForSyncTask and the destructor
            // need it from other threads.
            lock.unlock();
            // If creation failed there is no context, yet the loop keeps waiting so that the
            // destructor can stop and join it in the usual way.
            if (owned)
                owned->RunPendingTask();
            lock.lock();
        }
        lock.unlock();
        // The context is destroyed on the thread that created and owns it.
        owned.reset();
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ready = false;
    bool m_woken = false;
    bool m_stop = false;
};

TEST_F(RenderContextTest, RunAndWaitHandsWorkToTheOwnerOfADeferredContext)
{
    FakeRenderThread renderThread;
    renderThread.Start(true);
    ASSERT_NE(renderThread.context, nullptr) << renderThread.failure;
    RenderContext& context = *renderThread.context;
    EXPECT_TRUE(context.IsDeferred());
    EXPECT_FALSE(context.RunsImmediately());

    // The callable writes these locals from the render thread. That is sound because RunAndWait
    // returns only after the callable has finished, so the reads below cannot overlap the writes.
    uint64_t ranOn = 0;
    std::array<uint8_t, 4> pixel {};
    context.RunAndWait(
        [&](RenderContext& owner) {
            ranOn = GetThreadId();
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            pixel = PixelAt(owner.Width() / 2, owner.Height() / 2);
        },
        true);
    EXPECT_EQ(ranOn, renderThread.threadId);
    EXPECT_NE(ranOn, GetThreadId());
    EXPECT_EQ(pixel, (std::array<uint8_t, 4> {0, 0, 255, 255}));
}

TEST_F(RenderContextTest, RunAndWaitWithoutAFramePipelineDoesNotRunTheCallable)
{
    FakeRenderThread renderThread;
    renderThread.Start(false);
    // A context exists here, so the callable is skipped for want of a pipeline and not because
    // creation failed.
    ASSERT_NE(renderThread.context, nullptr) << renderThread.failure;
    bool ran = false;
    renderThread.context->RunAndWait([&](RenderContext&) { ran = true; }, false);
    EXPECT_FALSE(ran);
}

TEST(FrameStatistics, AveragesCoverTheLastFullWindowOfSixtyFrames)
{
    FrameStatistics statistics;
    for (uint32_t frame = 1; frame <= 60; ++frame) {
        statistics.drawCalls = frame;
        statistics.triangles = 2 * frame;
        statistics.CloseFrame();
        // One frame before the window fills, the average is still 0 while the running total
        // already holds 59 * 60 / 2 = 1770.
        if (frame == 59) {
            EXPECT_EQ(statistics.averageDrawCalls, 0u);
            EXPECT_EQ(statistics.totalDrawCalls, 59u * 60u / 2u);
        }
    }
    // Sum of 1..60 is 1830; 1830 / 60 = 30 in integer division.
    EXPECT_EQ(statistics.averageDrawCalls, 30u);
    // Triangles are twice the draw calls, so their sum is 3660 and 3660 / 60 is exactly 61, which
    // is more than twice the truncated 30.
    EXPECT_EQ(statistics.averageTriangles, 61u);
    // Closing the sixtieth frame also resets the totals and the frame count, so the next window
    // starts from zero.
    EXPECT_EQ(statistics.totalDrawCalls, 0u);
    EXPECT_EQ(statistics.framesInWindow, 0u);
    // The snapshot keeps the last frame's 60 draw calls, followed by their average of 30, although
    // the live counter has been reset.
    EXPECT_EQ(statistics.snapshot[0], 60u);
    EXPECT_EQ(statistics.snapshot[1], 30u);
    EXPECT_EQ(statistics.drawCalls, 0u);
}

}
}

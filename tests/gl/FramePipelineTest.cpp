#include "gl/FramePipeline.h"

#include "gl/GlFunctions.h"
#include "gl/GpuObject.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "core/HeapShared.h"
#include "core/Thread.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace hvn {
namespace {

using namespace std::chrono_literals;

// Thread tests wait at most this long, so a lost hand-off fails instead of hanging.
constexpr auto kTimeLimit = 120s;

// A render side as the render thread runs it, without GL: takes each frame the recording side
// closes and notes which slot it got, until quit.
class SlotLoop {
public:
    explicit SlotLoop(FramePipeline& pipeline)
        : m_pipeline(pipeline)
        , m_done(std::async(std::launch::async, [this] { Run(); }))
    {
    }

    // Answers whether the loop ended in time.
    bool QuitAndJoin()
    {
        m_pipeline.Quit();
        return m_done.wait_for(kTimeLimit) == std::future_status::ready;
    }

    std::vector<int32_t> slots;
    std::vector<int> values;
    std::atomic<int> idlePasses {0};

private:
    void Run()
    {
        while (!m_pipeline.IsQuitting()) {
            CommandList* list = m_pipeline.AcquireNextFrame();
            if (!list) {
                // A pass for a pause; the pass that ends with quit is not one.
                if (!m_pipeline.IsQuitting())
                    idlePasses.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            slots.push_back(list == &m_pipeline.Slot(0) ? 0 : 1);
            // The frame's "record" is the first int of its first frame block.
            values.push_back(*static_cast<const int*>(static_cast<const void*>(list->ArenaBegin())));
            m_pipeline.OnFrameExecuted();
        }
    }

    FramePipeline& m_pipeline;
    std::future<void> m_done;
};

TEST(FramePipeline, SlotsAlternateAndEachFrameIsSeenOnceInOrder)
{
    FramePipeline pipeline;
    EXPECT_EQ(pipeline.ExecuteIndex(), 1);
    EXPECT_EQ(pipeline.RecordIndex(), 0);
    SlotLoop loop(pipeline);
    std::vector<KeepAliveEntry> holding;
    for (int frame = 0; frame < 1000; ++frame) {
        CommandList& list = pipeline.RecordingSlot();
        list.Reset(holding);
        *static_cast<int*>(list.AllocateFrameBlock(sizeof(int)).block) = frame;
        pipeline.SwapFrames();
    }
    // The last frame is released by the last swap; one more swap waits until it was taken.
    pipeline.SwapFrames();
    ASSERT_TRUE(loop.QuitAndJoin());
    ASSERT_GE(loop.values.size(), 1000u);
    for (int frame = 0; frame < 1000; ++frame) {
        EXPECT_EQ(loop.values[size_t(frame)], frame);
        EXPECT_EQ(loop.slots[size_t(frame)], frame % 2);
    }
}

TEST(FramePipeline, QuitReleasesARenderSideWaitingForAFrame)
{
    FramePipeline pipeline;
    SlotLoop loop(pipeline);
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(loop.QuitAndJoin());
    EXPECT_TRUE(loop.slots.empty());
    // Recording-side calls after quit return at once.
    pipeline.SwapFrames();
    pipeline.Pause();
}

// Pauses come from any thread that posts a task while the recording thread swaps frames. Each
// must meet the render side, not another recording-side call.
TEST(FramePipeline, PausesFromManyThreadsAndFrameSwapsTakeTurnsAtTheBarrier)
{
    FramePipeline pipeline;
    SlotLoop loop(pipeline);
    std::vector<std::future<void>> pausers;
    for (int thread = 0; thread < 4; ++thread) {
        pausers.push_back(std::async(std::launch::async, [&pipeline] {
            for (int i = 0; i < 100; ++i)
                pipeline.Pause();
        }));
    }
    std::vector<KeepAliveEntry> holding;
    for (int frame = 0; frame < 200; ++frame) {
        CommandList& list = pipeline.RecordingSlot();
        list.Reset(holding);
        *static_cast<int*>(list.AllocateFrameBlock(sizeof(int)).block) = frame;
        pipeline.SwapFrames();
    }
    for (std::future<void>& pauser : pausers)
        ASSERT_EQ(pauser.wait_for(kTimeLimit), std::future_status::ready);
    pipeline.SwapFrames();
    ASSERT_TRUE(loop.QuitAndJoin());
    EXPECT_EQ(loop.idlePasses.load(), 400);
    ASSERT_GE(loop.values.size(), 200u);
    for (int frame = 0; frame < 200; ++frame)
        EXPECT_EQ(loop.values[size_t(frame)], frame);
}

constexpr int32_t kPipelineSize = 64;

std::array<float, 4> FrameColour(int frame)
{
    return {float(frame % 256) / 255.0f, float((frame * 37) % 256) / 255.0f, float(255 - frame % 256) / 255.0f, 1.0f};
}

// What each frame's payloads leave behind: the frame number and the centre pixel.
struct FrameResult {
    int frame = -1;
    std::array<uint8_t, 4> centre {};
    bool operator==(const FrameResult&) const = default;
};

// The payload under test: clears to the frame's colour and logs the frame and its centre pixel.
void RecordFrame(RenderContext& context, int frame, std::vector<FrameResult>* log)
{
    context.Submit([frame, log](RenderContext& owner) {
        const GlFunctions& gl = owner.Gl();
        std::array<float, 4> colour = FrameColour(frame);
        gl.ClearColor(colour[0], colour[1], colour[2], colour[3]);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        FrameResult result;
        result.frame = frame;
        gl.ReadPixels(kPipelineSize / 2, kPipelineSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, result.centre.data());
        log->push_back(result);
    });
}

std::vector<uint8_t> ReadImage(const GlFunctions& gl)
{
    std::vector<uint8_t> pixels(size_t(kPipelineSize) * kPipelineSize * 4);
    gl.ReadPixels(0, 0, kPipelineSize, kPipelineSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

RenderContextDesc PbufferDesc(bool deferred, bool offscreen)
{
    RenderContextDesc desc;
    desc.width = kPipelineSize;
    desc.height = kPipelineSize;
    desc.deferred = deferred;
    desc.offscreen = offscreen;
    return desc;
}

class DeferredContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        device->SetSwapFailureHandler([this] { swapFailures.fetch_add(1, std::memory_order_relaxed); });
    }

    void TearDown() override
    {
        secondary.reset();
        RenderDevice::DestroySingleton();
    }

    // The deferred main context on its render thread, and the main thread's own context that
    // shares its objects (the recording side fences its frames in it).
    RenderContext* CreateDeferredMain()
    {
        std::string failure;
        auto context = RenderContext::Create(PbufferDesc(true, false), failure);
        EXPECT_TRUE(context) << failure;
        if (!context)
            return nullptr;
        device->SetMainContext(std::move(context));
        secondary = RenderContext::Create(PbufferDesc(false, true), failure);
        EXPECT_TRUE(secondary) << failure;
        return secondary ? device->MainContext() : nullptr;
    }

    RenderDevice* device = nullptr;
    std::unique_ptr<RenderContext> secondary;
    std::atomic<int> swapFailures {0};
};

TEST_F(DeferredContextTest, TheMainThreadDrawsIntoTheDeferredMainContextNotItsOffscreenOne)
{
    RenderContext* main = CreateDeferredMain();
    ASSERT_NE(main, nullptr);
    RenderContext* own = secondary.get();
    // A context the device does not hold as the main thread's offscreen one keeps the draws.
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), own);
    EXPECT_EQ(RenderDevice::DrawContext(), own);
    device->SetSecondaryContext(std::move(secondary));
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), own);
    ASSERT_EQ(RenderDevice::DrawContext(), main);
    EXPECT_FALSE(RenderDevice::DrawContext()->RunsImmediately());
    // A thread without a context of its own has nowhere to draw.
    RenderContext* elsewhere = main;
    std::thread other([&] { elsewhere = RenderDevice::DrawContext(); });
    other.join();
    EXPECT_EQ(elsewhere, nullptr);
}

TEST_F(DeferredContextTest, AThousandRecordedFramesRunInOrderAndDrawWhatADirectContextDraws)
{
    constexpr int kFrames = 1000;
    std::vector<FrameResult> deferredLog;
    std::vector<uint8_t> deferredImage;
    uint64_t renderThread = 0;
    {
        RenderContext* context = CreateDeferredMain();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->IsDeferred());
        ASSERT_FALSE(context->RunsImmediately());
        deferredLog.reserve(kFrames);
        for (int frame = 0; frame < kFrames; ++frame) {
            ASSERT_TRUE(context->BeginFrame());
            RecordFrame(*context, frame, &deferredLog);
            context->EndFrame({});
            context->Present();
        }
        context->FlushFrames();
        EXPECT_TRUE(context->RunAndWait(
            [&](RenderContext& owner) {
                renderThread = GetThreadId();
                deferredImage = ReadImage(owner.Gl());
            },
            true));
        secondary.reset();
        device->SetMainContext(nullptr);
    }
    EXPECT_NE(renderThread, GetThreadId());
    EXPECT_EQ(swapFailures.load(), 0);

    std::vector<FrameResult> directLog;
    std::string failure;
    auto direct = RenderContext::Create(PbufferDesc(false, false), failure);
    ASSERT_TRUE(direct) << failure;
    for (int frame = 0; frame < kFrames; ++frame) {
        ASSERT_TRUE(direct->BeginFrame());
        RecordFrame(*direct, frame, &directLog);
        direct->EndFrame({});
    }
    std::vector<uint8_t> directImage = ReadImage(direct->Gl());
    direct.reset();

    ASSERT_EQ(deferredLog.size(), size_t(kFrames));
    for (int frame = 0; frame < kFrames; ++frame)
        ASSERT_EQ(deferredLog[size_t(frame)], directLog[size_t(frame)]) << "frame " << frame;
    EXPECT_EQ(deferredImage, directImage);
}

TEST_F(DeferredContextTest, WorkRecordedOutsideAFrameRunsInTheNextFrameAfterItsStart)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    std::vector<std::string> log;
    context->Submit([&log](RenderContext& owner) {
        // The frame's start put the default state back before this runs.
        log.push_back(owner.Gl().IsEnabled(GL_DEPTH_TEST) ? "held after start" : "held before start");
    });
    ASSERT_TRUE(context->BeginFrame());
    context->Submit([&log](RenderContext& owner) {
        owner.Gl().Disable(GL_DEPTH_TEST);
        log.push_back("frame");
    });
    context->EndFrame([&log](RenderContext&) { log.push_back("frame done"); });
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<std::string> {"held after start", "frame", "frame done"}));
}

TEST_F(DeferredContextTest, AReferenceHeldByAFrameLivesUntilTheFrameHasRun)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    SharedPtr<int> object = MakeHeapShared<int>(3);
    std::atomic<int> countWhileRunning {0};
    ASSERT_TRUE(context->BeginFrame());
    context->HoldReference(object.Block(), object.Get(), KeepAliveRelease::AfterExecution);
    context->KeepAlive(object);
    const int* address = object.Get();
    context->Submit([&countWhileRunning, address](RenderContext& owner) {
        countWhileRunning.store(owner.ExecutingList()->Holds(address) ? *address : -1, std::memory_order_relaxed);
    });
    object = SharedPtr<int>();
    context->EndFrame({});
    context->FlushFrames();
    EXPECT_EQ(countWhileRunning.load(), 3);
}

// Addresses are reused: a marked address is live for a frame that keeps an object there alive,
// and only for that frame.
TEST_F(DeferredContextTest, AMarkedAddressIsLiveOnlyInAFrameThatHoldsIt)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    SharedPtr<int> object = MakeHeapShared<int>(9);
    const int* address = object.Get();
    context->MarkObjectDestroyed(address);
    std::vector<int> live;
    auto check = [&live, address](RenderContext& owner) {
        live.push_back(owner.IsObjectLive(address) ? 1 : 0);
        live.push_back(owner.IsObjectLive(nullptr) ? 1 : 0);
    };
    ASSERT_TRUE(context->BeginFrame());
    context->HoldReference(object.Block(), object.Get(), KeepAliveRelease::AfterExecution);
    context->Submit(check);
    context->EndFrame({});
    ASSERT_TRUE(context->BeginFrame());
    context->Submit(check);
    context->EndFrame({});
    context->FlushFrames();
    EXPECT_EQ(live, (std::vector<int> {1, 1, 0, 1}));
    // Created again at the address: live at once.
    context->ForgetDestroyed(address);
    EXPECT_TRUE(context->RunAndWait([&](RenderContext& owner) { live.push_back(owner.IsObjectLive(address)); }, false));
    EXPECT_EQ(live.back(), 1);
}

TEST_F(DeferredContextTest, ImmediateSectionsOpenOnlyWhereGlMayBeIssued)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->EnterImmediate());
    int32_t depthOnOwner = -1;
    ASSERT_TRUE(context->RunAndWait(
        [&](RenderContext& owner) {
            int32_t before = owner.ImmediateDepth();
            EXPECT_TRUE(owner.EnterImmediate());
            depthOnOwner = owner.ImmediateDepth() - before;
            owner.LeaveImmediate();
        },
        false));
    EXPECT_EQ(depthOnOwner, 1);
    EXPECT_TRUE(secondary->EnterImmediate());
    EXPECT_EQ(secondary->ImmediateDepth(), 1);
    secondary->LeaveImmediate();
    EXPECT_EQ(secondary->ImmediateDepth(), 0);
}

TEST_F(DeferredContextTest, RunAndWaitWithoutAPipelineAnswersThatNothingRan)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    bool ran = false;
    EXPECT_TRUE(context->RunAndWait([&](RenderContext&) { ran = true; }, false));
    EXPECT_TRUE(ran);
    // Detached from its pipeline, the context cannot reach its render thread.
    context->AttachFramePipeline(nullptr);
    ran = false;
    EXPECT_FALSE(context->RunAndWait([&](RenderContext&) { ran = true; }, false));
    EXPECT_FALSE(ran);
    context->AttachFramePipeline(context->Pipeline());
}

// A task handed over while the closing command of the last frame runs, just as the context is
// stopped: the render thread leaves its loop with the task pending, and must still run it rather
// than leave its caller (and the context's destruction after it) waiting for ever.
TEST_F(DeferredContextTest, ATaskHandedOverAsTheRenderThreadStopsStillRuns)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    std::atomic<bool> holding {false};
    std::atomic<bool> release {false};
    ASSERT_TRUE(context->BeginFrame());
    // The frame's closing command, after which the render thread looks for tasks no more in
    // that frame.
    context->EndFrame([&](RenderContext&) {
        holding.store(true, std::memory_order_release);
        auto limit = std::chrono::steady_clock::now() + kTimeLimit;
        while (!release.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    });
    const auto waitFor = [](const auto& condition) {
        auto limit = std::chrono::steady_clock::now() + kTimeLimit;
        while (!condition() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return holding.load(std::memory_order_acquire); }));

    std::atomic<bool> ran {false};
    auto poster = std::async(std::launch::async, [&] {
        return context->RunAndWait([&](RenderContext&) { ran.store(true, std::memory_order_release); }, false);
    });
    ASSERT_TRUE(waitFor([&] { return context->HasPendingTask(); }));
    FramePipeline* pipeline = context->Pipeline();
    auto stopper = std::async(std::launch::async, [&] { context->StopRenderThreadForRelease(); });
    ASSERT_TRUE(waitFor([&] { return pipeline->IsQuitting(); }));
    release.store(true, std::memory_order_release);

    if (poster.wait_for(kTimeLimit) != std::future_status::ready) {
        // The caller and the stop would hold this process for ever: end it with the reason.
        ADD_FAILURE() << "the task's caller still waits for a render thread that has ended";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_TRUE(poster.get());
    EXPECT_TRUE(ran.load(std::memory_order_acquire));
    ASSERT_EQ(stopper.wait_for(kTimeLimit), std::future_status::ready);
    EXPECT_FALSE(context->IsDeferred());
}

TEST_F(DeferredContextTest, ATaskPostedDuringAFrameRunsBeforeItsNextCommand)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    std::vector<std::string> log;
    std::atomic<bool> firstRan {false};
    ASSERT_TRUE(context->BeginFrame());
    context->Submit([&](RenderContext& owner) {
        log.push_back("first");
        firstRan.store(true, std::memory_order_release);
        // Holds the frame until the poster's task is pending (bounded, so a lost task fails).
        auto limit = std::chrono::steady_clock::now() + kTimeLimit;
        while (!owner.HasPendingTask() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    });
    context->Submit([&](RenderContext&) { log.push_back("second"); });
    context->EndFrame({});
    auto poster = std::async(std::launch::async, [&] {
        auto limit = std::chrono::steady_clock::now() + kTimeLimit;
        while (!firstRan.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        return context->RunAndWait([&](RenderContext&) { log.push_back("task"); }, false);
    });
    ASSERT_EQ(poster.wait_for(kTimeLimit), std::future_status::ready);
    EXPECT_TRUE(poster.get());
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<std::string> {"first", "task", "second"}));
}

}

namespace {

// A buffer swap that counts its calls and fails the number of times asked.
std::atomic<int> g_swapCalls {0};
std::atomic<int> g_swapsToFail {0};

uint32_t CountingSwap(void*, void*)
{
    g_swapCalls.fetch_add(1, std::memory_order_relaxed);
    if (g_swapsToFail.load(std::memory_order_relaxed) > 0) {
        g_swapsToFail.fetch_sub(1, std::memory_order_relaxed);
        return 0;
    }
    return 1;
}

void InstallCountingSwap(RenderContext& context, int failures)
{
    g_swapCalls.store(0, std::memory_order_relaxed);
    g_swapsToFail.store(failures, std::memory_order_relaxed);
    EXPECT_TRUE(context.RunAndWait(
        [](RenderContext& owner) {
            GlFunctions functions = owner.Gl();
            functions.EglSwapBuffers = &CountingSwap;
            owner.ReplaceGlFunctions(functions);
        },
        false));
}

// Swaps are counted from inside one more frame: each frame is presented before the render thread
// takes the next, and a flush clears the presentation of the frame it meets.
int SwapsBeforeNextFrame(RenderContext& context)
{
    int seen = -1;
    ManualEvent done;
    EXPECT_TRUE(context.BeginFrame());
    context.EndFrame([&](RenderContext&) {
        seen = g_swapCalls.load(std::memory_order_relaxed);
        done.Set();
    });
    EXPECT_TRUE(done.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeLimit)));
    // The render thread has left the event's Set before it takes a task after the frame.
    EXPECT_TRUE(context.RunAndWait([](RenderContext&) {}, false));
    return seen;
}

void LogNumber(RenderContext& context, std::vector<int>& log, int number)
{
    context.Submit([&log, number](RenderContext&) { log.push_back(number); });
}

// A GL object header with a weak reference to itself, as tracked GL objects have.
struct TrackedObject : GpuObject, WeakSelf<TrackedObject> {
    int value = 5;
};

}

TEST_F(DeferredContextTest, AFailedSwapReachesTheHandlerOnceAndLaterFramesStillPresent)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    InstallCountingSwap(*context, 1);
    std::vector<int> log;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(context->BeginFrame());
        LogNumber(*context, log, frame);
        context->EndFrame({});
    }
    EXPECT_EQ(SwapsBeforeNextFrame(*context), 3);
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<int> {0, 1, 2}));
    EXPECT_EQ(swapFailures.load(), 1);
}

// Without a GL context on the recording thread the frame's fence cannot be made: that frame is
// dropped, while its timing, records and presentation never happen.
TEST_F(DeferredContextTest, AFrameClosedWithoutFenceIsNeitherRunNorPresented)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    InstallCountingSwap(*context, 0);
    std::vector<int> log;
    secondary.reset();
    ASSERT_TRUE(context->BeginFrame());
    LogNumber(*context, log, 1);
    context->EndFrame({});

    std::string failure;
    secondary = RenderContext::Create(PbufferDesc(false, true), failure);
    ASSERT_TRUE(secondary) << failure;
    ASSERT_TRUE(context->BeginFrame());
    LogNumber(*context, log, 2);
    context->EndFrame({});
    EXPECT_EQ(SwapsBeforeNextFrame(*context), 1);
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<int> {2}));
    // Timed: frame 2, the counting frame and the flush's frame.
    uint32_t timed = 0;
    EXPECT_TRUE(context->RunAndWait([&timed](RenderContext& owner) { timed = owner.FrameTiming().framesCounted; }, false));
    EXPECT_EQ(timed, 3u);
}

TEST_F(DeferredContextTest, ARecordOfAnotherContextGenerationIsSkippedAndTheNextStillRuns)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    std::vector<int> log;
    ASSERT_TRUE(context->BeginFrame());
    LogNumber(*context, log, 1);
    CommandPayload stale([&log](RenderContext&) { log.push_back(99); });
    context->Pipeline()->RecordingSlot().Commands().Push(context->Generation() + 1, stale);
    LogNumber(*context, log, 2);
    context->EndFrame({});
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<int> {1, 2}));
}

// What each command sees of a marked address, in order: the checks and the draws' permission.
TEST_F(DeferredContextTest, AFailedDrawCheckSuppressesExactlyTheNextDraw)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    int gone = 0;
    int kept = 0;
    context->MarkObjectDestroyed(&gone);
    std::vector<int> log;
    ASSERT_TRUE(context->BeginFrame());
    context->Submit([&](RenderContext& owner) {
        log.push_back(owner.IsObjectLiveForDraw(&kept));
        log.push_back(owner.BeginDraw());
        log.push_back(owner.IsObjectLiveForDraw(&gone));
        log.push_back(owner.BeginDraw());
        log.push_back(owner.BeginDraw());
        // A plain check skips only its own command, not the draw.
        log.push_back(owner.IsObjectLive(&gone));
        log.push_back(owner.BeginDraw());
        log.push_back(owner.IsObjectLiveForDraw(&gone));
    });
    context->EndFrame({});
    // The next frame's start clears a skip request left at the end of the previous one.
    ASSERT_TRUE(context->BeginFrame());
    context->Submit([&](RenderContext& owner) { log.push_back(owner.BeginDraw()); });
    context->EndFrame({});
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<int> {1, 1, 0, 0, 1, 0, 1, 0, 1}));
}

// The render thread keeps the destroyed-object lock from a check to the next draw, so an object
// destroyed meanwhile on another thread is marked only after that draw.
TEST_F(DeferredContextTest, NoObjectIsMarkedDestroyedBetweenACheckAndItsDraw)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    int checked = 0;
    int destroyed = 0;
    std::future<void> marker;
    std::vector<int> log;
    ASSERT_TRUE(context->BeginFrame());
    context->Submit([&](RenderContext& owner) {
        log.push_back(owner.IsObjectLive(&checked));
        marker = std::async(std::launch::async, [&] { owner.MarkObjectDestroyed(&destroyed); });
        // Gives the marking thread every chance to get through; it must not before the draw.
        for (int pass = 0; pass < 20000 && marker.wait_for(0s) != std::future_status::ready; ++pass)
            std::this_thread::yield();
        log.push_back(marker.wait_for(0s) == std::future_status::ready);
        log.push_back(owner.IsObjectLive(&destroyed));
    });
    context->Submit([&](RenderContext& owner) { log.push_back(owner.BeginDraw()); });
    context->Submit([&](RenderContext& owner) {
        log.push_back(marker.wait_for(kTimeLimit) == std::future_status::ready);
        log.push_back(owner.IsObjectLive(&destroyed));
    });
    context->EndFrame({});
    context->FlushFrames();
    EXPECT_EQ(log, (std::vector<int> {1, 0, 1, 1, 1, 0}));
}

TEST_F(DeferredContextTest, ATrackedObjectDestroyedOffTheRenderThreadIsMarked)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    struct Case {
        bool tracked;
        bool onRenderThread;
        bool liveAfter;
    };
    const std::array<Case, 3> cases {{{true, false, false}, {false, false, true}, {true, true, true}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "tracked " << test.tracked << " on render thread " << test.onRenderThread);
        TrackedObject object;
        object.tracked = test.tracked;
        if (test.onRenderThread)
            EXPECT_TRUE(context->RunAndWait([&object](RenderContext&) { object.NotifyDestroyed(&object); }, false));
        else
            object.NotifyDestroyed(&object);
        bool live = false;
        ASSERT_TRUE(context->BeginFrame());
        context->Submit([&](RenderContext& owner) { live = owner.IsObjectLive(&object); });
        context->EndFrame({});
        context->FlushFrames();
        EXPECT_EQ(live, test.liveAfter);
        context->ForgetDestroyed(&object);
    }
}

TEST_F(DeferredContextTest, KeepAliveSelfHoldsAnObjectUntilItsFrameHasRun)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    SharedPtr<TrackedObject> object = MakeHeapShared<TrackedObject>();
    ASSERT_TRUE(object);
    WeakPtr<TrackedObject> watch(object);
    TrackedObject* raw = object.Get();
    int seen = 0;
    ASSERT_TRUE(context->BeginFrame());
    context->KeepAliveSelf(*raw);
    context->Submit([&seen, raw](RenderContext&) { seen = raw->value; });
    object = SharedPtr<TrackedObject>();
    EXPECT_TRUE(watch.Lock());
    context->EndFrame({});
    context->FlushFrames();
    EXPECT_EQ(seen, 5);
    EXPECT_FALSE(watch.Lock());
}

// After a rebuild the render thread takes frames from the new pipeline, which starts afresh.
TEST_F(DeferredContextTest, ARebuiltPipelineRunsTheFramesRecordedAfterIt)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    std::vector<FrameResult> log;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(context->BeginFrame());
        RecordFrame(*context, frame, &log);
        context->EndFrame({});
    }
    const FramePipeline* before = context->Pipeline();
    ASSERT_TRUE(context->RebuildFramePipeline());
    ASSERT_NE(context->Pipeline(), nullptr);
    EXPECT_NE(context->Pipeline(), before);
    EXPECT_EQ(context->Pipeline()->RecordIndex(), 0);
    EXPECT_EQ(context->Pipeline()->ExecuteIndex(), 1);
    for (int frame = 3; frame < 6; ++frame) {
        ASSERT_TRUE(context->BeginFrame());
        RecordFrame(*context, frame, &log);
        context->EndFrame({});
    }
    context->FlushFrames();
    ASSERT_EQ(log.size(), 6u);
    for (int frame = 0; frame < 6; ++frame) {
        EXPECT_EQ(log[size_t(frame)].frame, frame);
        std::array<float, 4> colour = FrameColour(frame);
        EXPECT_NEAR(log[size_t(frame)].centre[0], colour[0] * 255.0f, 1.0f) << "frame " << frame;
    }
    EXPECT_EQ(swapFailures.load(), 0);
}


// A frame holds an address without owning the object: while that frame runs, a command using the
// address finds it live even though it was marked destroyed; the next frame does not hold it.
TEST_F(DeferredContextTest, AnAddressHeldByARecordedFrameIsLiveOnlyWhileThatFrameRuns)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    int object = 0;
    std::vector<int> seen;
    for (bool hold : {true, false}) {
        ASSERT_TRUE(context->BeginFrame());
        if (hold)
            context->HoldObject(&object);
        context->MarkObjectDestroyed(&object);
        context->Submit(
            [&seen, &object](RenderContext& owner) { seen.push_back(owner.IsObjectLive(&object) ? 1 : 0); });
        context->EndFrame({});
        context->FlushFrames();
    }
    EXPECT_EQ(seen, (std::vector<int> {1, 0}));
}


// Each frame the render thread times is published once as a sample other threads take; the
// samples that wait for a reader are bounded, the oldest dropped first.
TEST_F(DeferredContextTest, EveryTimedFrameIsPublishedOnceAndTheWaitingSamplesAreBounded)
{
    RenderContext* context = CreateDeferredMain();
    ASSERT_NE(context, nullptr);
    auto timedFrames = [context] {
        uint32_t timed = 0;
        EXPECT_TRUE(context->RunAndWait([&timed](RenderContext& owner) { timed = owner.FrameTiming().framesCounted; },
                                        false));
        return timed;
    };
    auto runFrames = [context](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(context->BeginFrame());
            context->EndFrame({});
        }
        context->FlushFrames();
    };
    std::vector<RenderContext::FrameTimingSample> samples;
    ASSERT_NO_FATAL_FAILURE(runFrames(1));
    const uint32_t before = timedFrames();
    (void)context->TakeFrameTimingSamples(samples);
    samples.clear();

    ASSERT_NO_FATAL_FAILURE(runFrames(3));
    const uint32_t timed = timedFrames() - before;
    EXPECT_GE(timed, 3u);
    EXPECT_EQ(context->TakeFrameTimingSamples(samples), size_t(timed));
    ASSERT_EQ(samples.size(), size_t(timed));
    for (const RenderContext::FrameTimingSample& sample : samples)
        EXPECT_GT(sample.interval, 0u) << "every frame after the first has a predecessor";
    samples.clear();
    EXPECT_EQ(context->TakeFrameTimingSamples(samples), 0u) << "a sample is taken once";

    ASSERT_NO_FATAL_FAILURE(runFrames(int(RenderContext::kPublishedTimingSamples) + 6));
    EXPECT_EQ(context->TakeFrameTimingSamples(samples), RenderContext::kPublishedTimingSamples);
}
}

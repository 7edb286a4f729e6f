// The deferred side of a render context: its render thread, recording frames into the frame
// pipeline and executing them.
#include "gl/RenderContext.h"

#include "gl/FramePipeline.h"
#include "gl/RenderDevice.h"
#include "core/Clock.h"
#include "core/SharedPtr.h"

#include <pthread.h>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace hvn {

namespace {

// How long a starting render thread may take to create its EGL context before the start is
// given up as failed; llvmpipe under a loaded machine needs a few seconds.
constexpr std::chrono::milliseconds kRenderThreadStartLimit {120000};
constexpr std::chrono::nanoseconds kStartPollInterval {500};

// How long a stop waits for the render thread to finish the frame or task it is in. A frame
// takes well under a second even on a loaded machine; a thread still busy after this is caught
// in a driver call that does not return (its window's display went away under it).
constexpr std::chrono::milliseconds kRenderThreadStopLimit {20000};
constexpr std::chrono::milliseconds kStopPollInterval {100};

std::atomic<RenderContext::StuckRenderThreadHandler> g_stuckHandler {nullptr};

}

void RenderContext::SetStuckRenderThreadHandler(StuckRenderThreadHandler handler)
{
    g_stuckHandler.store(handler, std::memory_order_release);
}

std::chrono::milliseconds RenderContext::RenderThreadStopLimit()
{
    return kRenderThreadStopLimit;
}

bool RenderContext::StartRenderThread(const RenderContextDesc& desc, std::string& failure)
{
    m_deferred = true;
    {
        std::lock_guard lock(m_taskMutex);
        m_tasksClosed = false;
    }
    m_framePipeline = std::make_unique<FramePipeline>();
    AttachFramePipeline(m_framePipeline.get());
    m_renderThread = std::thread([this, desc] { RunRenderThread(desc); });
    // The starting render thread may post work to the main thread (window operations need it),
    // so the main thread keeps its task queue running while it waits.
    uint64_t deadline = MonotonicMilliseconds() + static_cast<uint64_t>(kRenderThreadStartLimit.count());
    while (!m_started.IsSet()) {
        if (RenderDevice* device = RenderDevice::Get())
            device->RunMainThreadTasks();
        if (MonotonicMilliseconds() > deadline) {
            failure = "The render thread did not create its context in time";
            return false;
        }
        std::this_thread::sleep_for(kStartPollInterval);
    }
    if (!m_createResult)
        failure = m_createFailure;
    return m_createResult;
}

void RenderContext::RunRenderThread(const RenderContextDesc& desc)
{
    SetThreadName("Deferred Render");
    // The kernel's name too, so that debuggers, top and /proc show which thread renders.
    pthread_setname_np(pthread_self(), "Deferred Render");
    RenderDevice::SetCurrentThreadContext(this);
    std::string failure;
    m_createResult = CreateEglContext(desc, failure);
    m_createFailure = failure;
    m_frameTiming = FrameStats();
    m_started.Set();

    // A failed creation does not end the thread: it waits like a working one until stopped.
    // The destroyed-object lock, held across commands, is given back at every point where the
    // render thread may wait for the recording side.
    while (m_running.load(std::memory_order_acquire)) {
        RunPendingTask();
        ReleaseDestroyedLock();
        m_executingList = nullptr;
        CommandList* list = m_framePipeline->AcquireNextFrame();
        if (!list)
            continue;
        m_executingList = list;
        ExecuteFrame(*list);
        ReleaseDestroyedLock();
        m_executingList = nullptr;
        m_framePipeline->OnFrameExecuted();
        ReleaseDestroyedLock();
    }
    // A task handed over while the thread was leaving its loop still runs, so that its caller
    // does not wait for ever; later callers are turned away.
    RunPendingTask();
    {
        std::lock_guard lock(m_taskMutex);
        m_tasksClosed = true;
    }
    RunPendingTask();
    m_taskDone.notify_all();
    ReleaseDestroyedLock();

    // References that wait for execution are dropped here, on the thread that would have
    // dropped them after their frame.
    for (int32_t slot = 0; slot < m_framePipeline->SlotCount(); ++slot)
        m_framePipeline->Slot(slot).ReleaseAfterExecution();
    for (KeepAliveEntry& entry : m_holdingKeepAlive) {
        if (entry.release == KeepAliveRelease::AfterExecution)
            entry.Release();
    }
    ReleaseBuiltinObjects();
    m_threadFinished.Set();
    m_teardownAllowed.Wait();
    m_noLiveContext.store(1, std::memory_order_seq_cst);
    m_shadow.Reset(true);
    TearDownEgl();
    RenderDevice::SetCurrentThreadContext(nullptr);
}

void RenderContext::ExecuteFrame(CommandList& list)
{
    GpuFence& fence = list.Fence();
    // A frame whose fence could not be created is dropped: its records wait for the list's reset.
    if (fence.handle == 0)
        return;
    fence.Wait();
    fence.Delete();
    for (RenderCommand& command : list.Commands()) {
        // A task posted meanwhile waits for one command at most.
        RunPendingTask();
        if (command.generation == Generation())
            command.payload.Invoke(*this);
    }
    ReleaseDestroyedLock();
    if (m_swapAfterFrame && !SwapBuffers()) {
        if (RenderDevice* device = RenderDevice::Get())
            device->ReportSwapFailure();
    }
}

void RenderContext::StopRenderThread()
{
    m_running.store(false, std::memory_order_seq_cst);
    if (m_framePipeline)
        m_framePipeline->Quit();
    // Waited for in short slices against the clock, so that the limit holds however the waits
    // wake.
    const uint64_t deadline = MonotonicMilliseconds() + static_cast<uint64_t>(kRenderThreadStopLimit.count());
    bool finished = false;
    while (!finished && MonotonicMilliseconds() < deadline)
        finished = m_threadFinished.WaitFor(kStopPollInterval);
    if (!finished && !m_threadFinished.IsSet()) {
        // The context and everything its thread uses would be freed under that thread, and
        // waiting longer only hangs the process: it ends here without its exit handlers.
        if (StuckRenderThreadHandler handler = g_stuckHandler.load(std::memory_order_acquire))
            handler();
        std::_Exit(1);
    }
    {
        // A caller still inside RunAndWait leaves the quit pipeline and sees the closed tasks;
        // the pipeline is freed once none is left in it.
        std::lock_guard callers(CallerMutex());
        AttachFramePipeline(nullptr);
        m_framePipeline.reset();
    }
    m_teardownAllowed.Set();
}

void RenderContext::Submit(CommandPayload& payload)
{
    if (payload.IsEmpty())
        return;
    if (RunsImmediately()) {
        payload.Invoke(*this);
        return;
    }
    Enqueue(payload);
}

void RenderContext::Enqueue(const CommandPayload& payload)
{
    uint64_t generation = 0;
    (void)StampContextGeneration(generation);
    CommandVector& target = m_recordingList ? m_recordingList->Commands() : m_holdingCommands;
    target.Push(generation, payload);
}

void RenderContext::SubmitFromAnyThread(CommandPayload& payload)
{
    if (payload.IsEmpty())
        return;
    if (RunsImmediately() || m_recordingThread.load(std::memory_order_acquire) == GetThreadId()) {
        Submit(payload);
        return;
    }
    std::lock_guard lock(m_foreignMutex);
    m_foreignCommands.push_back(payload);
}

void RenderContext::DrainForeignCommands()
{
    std::vector<CommandPayload> commands;
    {
        std::lock_guard lock(m_foreignMutex);
        commands.swap(m_foreignCommands);
    }
    for (const CommandPayload& payload : commands)
        Enqueue(payload);
}

void RenderContext::HoldObject(const void* object)
{
    RenderDevice* device = RenderDevice::Get();
    if (!device || device->MainContext() != this || RunsImmediately() || !m_recordingList)
        return;
    m_recordingList->HoldObject(object);
}

FrameAllocation RenderContext::AllocFrameBlock(size_t size)
{
    if (!m_recordingList || RunsImmediately())
        return FrameAllocation {0, nullptr, FrameBlockSource::Arena};
    return m_recordingList->AllocateFrameBlock(size);
}

void RenderContext::HoldReference(SharedControlBlock* owner, const void* object, KeepAliveRelease release)
{
    if (RunsImmediately() || !m_framePipeline)
        return;
    if (m_recordingList) {
        (void)m_recordingList->Hold(owner, object, release);
        return;
    }
    for (const KeepAliveEntry& entry : m_holdingKeepAlive) {
        if (entry.object == object)
            return;
    }
    if (owner)
        owner->AddRef();
    m_holdingKeepAlive.push_back(KeepAliveEntry {owner, object, release});
}

bool RenderContext::BeginRecordedFrame()
{
    if (!IsLive())
        return false;
    CommandList& list = m_framePipeline->RecordingSlot();
    list.Reset(m_holdingKeepAlive);
    m_recordingList = &list;
    m_recordingThread.store(GetThreadId(), std::memory_order_release);
    Submit([](RenderContext& context) {
        context.m_swapAfterFrame = true;
        context.m_skipNextDraw = false;
    });
    Submit([](RenderContext& context) { (void)context.ResetFrameState(); });
    Submit([](RenderContext& context) { context.StartFrameTiming(); });
    Submit([](RenderContext& context) { context.AgeDestroyedObjects(); });
    // Work recorded outside a frame runs after the frame's own start commands.
    for (RenderCommand& command : m_holdingCommands)
        list.Commands().Push(command.generation, command.payload);
    m_holdingCommands.Clear();
    for (KeepAliveEntry& entry : m_holdingKeepAlive) {
        (void)list.Hold(entry.owner, entry.object, entry.release);
        entry.Release();
    }
    m_holdingKeepAlive.clear();
    DrainForeignCommands();
    m_frameBegun = true;
    return true;
}

void RenderContext::CloseFrame(const Callable& finalOperation)
{
    CommandList* list = m_recordingList;
    if (!list)
        return;
    DrainForeignCommands();
    Submit([](RenderContext& context) {
        context.EndFrameTiming();
        if (CommandList* executing = context.m_executingList)
            executing->ReleaseAfterExecution();
    });
    if (finalOperation)
        Submit([finalOperation](RenderContext& context) { finalOperation(context); });
    list->SortHeldObjects();
    // The fence goes into the recording thread's own GL stream, so the render thread's
    // execution waits for the GL work the recording side issued before the frame ended.
    if (!list->Fence().Insert())
        list->Fence().handle = 0;
    m_recordingList = nullptr;
    m_framePipeline->SwapFrames();
}

void RenderContext::FlushFrames()
{
    (void)RunAndWait([](RenderContext& context) { context.m_swapAfterFrame = false; }, false);
    if (!m_framePipeline || RunsImmediately())
        return;
    ManualEvent executed;
    if (!m_frameBegun && !BeginFrame())
        return;
    EndFrame([&executed](RenderContext& context) {
        context.m_swapAfterFrame = false;
        executed.Set();
    });
    executed.Wait();
    (void)RunAndWait([](RenderContext&) {}, false);
}

}

#include "gl/RenderContext.h"

#include "gl/CopyProgramSet.h"
#include "gl/EglObjects.h"
#include "gl/FramePipeline.h"
#include "gl/GpuFence.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "core/Clock.h"
#include "core/Thread.h"

#include <algorithm>

namespace hvn {

// One synchronous task handed from a caller of RunAndWait to the owner thread.
struct RenderContext::SyncTask {
    bool withFences = false;
    GpuFence first;
    GpuFence second;
    const Callable* callable = nullptr;
    bool done = false;
};

namespace {

constexpr int8_t kDestroyedFrames = 3;

}

RenderContext::RenderContext()
    : GpuResource(GpuResourceKind::Device)
    , m_gl(LoadGlFunctions())
    , m_egl(std::make_unique<EglObjects>())
{
    m_shadow.SetFunctions(&m_gl);
}

RenderContext::~RenderContext()
{
    // A deferred context's render thread tears its EGL objects down itself.
    if (m_renderThread.joinable()) {
        StopRenderThread();
        m_renderThread.join();
    }
    if (!m_deferred && m_egl && m_egl->context != EGL_NO_CONTEXT && m_gl.EglGetCurrentContext() == m_egl->context)
        ReleaseBuiltinObjects();
    m_noLiveContext.store(1, std::memory_order_release);
    m_shadow.Reset(true);
    TearDownEgl();
    if (RenderDevice::CurrentThreadContext() == this)
        RenderDevice::SetCurrentThreadContext(nullptr);
}

std::unique_ptr<RenderContext> RenderContext::Create(const RenderContextDesc& desc, std::string& failure)
{
    if (!desc.deferred)
        return CreateOnRenderThread(desc, failure);
    if (!RenderDevice::Get()) {
        failure = "No render device exists";
        return nullptr;
    }
    std::unique_ptr<RenderContext> context(new RenderContext());
    if (!context->StartRenderThread(desc, failure))
        return nullptr;
    return context;
}

std::unique_ptr<RenderContext> RenderContext::CreateOnRenderThread(const RenderContextDesc& desc,
                                                                   std::string& failure)
{
    if (!RenderDevice::Get()) {
        failure = "No render device exists";
        return nullptr;
    }
    std::unique_ptr<RenderContext> context(new RenderContext());
    RenderDevice::SetCurrentThreadContext(context.get());
    if (!context->CreateEglContext(desc, failure)) {
        RenderDevice::SetCurrentThreadContext(nullptr);
        return nullptr;
    }
    return context;
}

void RenderContext::CopyDescriptor(const RenderContextDesc& desc)
{
    m_width = desc.width;
    m_height = desc.height;
    m_swapIntervalMode = desc.swapIntervalMode;
    m_mipmapHint = desc.mipmapHint;
    m_offscreen = desc.offscreen;
    m_deferred = desc.deferred;
    m_sharedOwner = desc.sharedOwner;
    m_window = desc.window;
}

// Callers from several threads take turns: the hand-off holds one pending task at a time.
std::mutex& RenderContext::CallerMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool RenderContext::IsOwnerThread() const
{
    return OwnerThread() == GetThreadId();
}

bool RenderContext::RunAndWait(const Callable& callable, bool withFences)
{
    if (RunsImmediately()) {
        ++m_immediateDepth;
        callable(*this);
        --m_immediateDepth;
        return true;
    }
    // The pipeline is read under the callers' lock: a stop frees it only while holding that lock.
    std::lock_guard caller(CallerMutex());
    FramePipelineLink* pipeline = m_pipeline.load(std::memory_order_acquire);
    if (!pipeline)
        return false;
    SyncTask task;
    task.callable = &callable;
    // Without a live GL context there is no GL stream to order, so fences are not used.
    task.withFences = withFences && IsLive();
    if (task.withFences && !task.first.Insert())
        task.first.handle = 0;
    {
        std::lock_guard lock(m_taskMutex);
        task.done = false;
    }
    m_pendingTask.exchange(&task, std::memory_order_acq_rel);
    pipeline->WakeForSyncTask();
    bool ran = true;
    {
        std::unique_lock lock(m_taskMutex);
        m_taskDone.wait(lock, [&] { return task.done || m_tasksClosed; });
        if (!task.done) {
            // The render thread has ended: the task is taken back unless that thread took it
            // on its way out, in which case it runs to the end.
            SyncTask* expected = &task;
            if (m_pendingTask.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
                ran = false;
            else
                m_taskDone.wait(lock, [&] { return task.done; });
        }
    }
    if (ran && task.withFences && task.second.handle != 0)
        task.second.Wait();
    RenderDevice* device = RenderDevice::Get();
    if (device && device->Caps().syncObjects) {
        task.first.Delete();
        task.second.Delete();
    }
    return ran;
}

void RenderContext::RunPendingTask()
{
    SyncTask* task = m_pendingTask.exchange(nullptr, std::memory_order_acq_rel);
    if (!task)
        return;
    ++m_immediateDepth;
    if (task->withFences && task->first.handle != 0) {
        task->first.Wait();
        RenderDevice* device = RenderDevice::Get();
        if (device && device->Caps().syncObjects)
            task->first.Delete();
        else
            task->first.handle = 0;
    }
    (*task->callable)(*this);
    if (task->withFences && IsLive() && !task->second.Insert())
        task->second.handle = 0;
    --m_immediateDepth;
    {
        std::lock_guard lock(m_taskMutex);
        task->done = true;
    }
    m_taskDone.notify_all();
}

void RenderContext::MarkObjectDestroyed(const void* object)
{
    // The render thread may hold the lock across commands already; it must not wait for itself.
    std::unique_lock<std::mutex> scoped;
    if (m_deferred && IsOwnerThread())
        TakeDestroyedLock();
    else
        scoped = std::unique_lock(m_destroyedMutex);
    auto it = std::lower_bound(m_destroyed.begin(), m_destroyed.end(), object,
                               [](const DestroyedObject& entry, const void* key) { return entry.object < key; });
    if (it != m_destroyed.end() && it->object == object)
        it->framesLeft = kDestroyedFrames;
    else
        m_destroyed.insert(it, DestroyedObject {object, kDestroyedFrames});
}

void RenderContext::ForgetDestroyed(const void* object)
{
    std::unique_lock<std::mutex> scoped;
    if (m_deferred && IsOwnerThread())
        TakeDestroyedLock();
    else
        scoped = std::unique_lock(m_destroyedMutex);
    auto it = std::lower_bound(m_destroyed.begin(), m_destroyed.end(), object,
                               [](const DestroyedObject& entry, const void* key) { return entry.object < key; });
    if (it != m_destroyed.end() && it->object == object)
        m_destroyed.erase(it);
}

void RenderContext::TakeDestroyedLock()
{
    if (m_destroyedLockHeld)
        return;
    m_destroyedMutex.lock();
    m_destroyedLockHeld = true;
}

void RenderContext::ReleaseDestroyedLock()
{
    if (!m_destroyedLockHeld)
        return;
    m_destroyedLockHeld = false;
    m_destroyedMutex.unlock();
}

bool RenderContext::IsObjectLive(const void* object)
{
    if (!object)
        return true;
    // A deferred context's render thread keeps the lock until the next release point; a direct
    // context has no other thread that marks objects while it runs commands.
    std::unique_lock<std::mutex> scoped;
    if (m_deferred)
        TakeDestroyedLock();
    else
        scoped = std::unique_lock(m_destroyedMutex);
    bool marked = std::binary_search(m_destroyed.begin(), m_destroyed.end(), DestroyedObject {object, 0},
                                     [](const DestroyedObject& a, const DestroyedObject& b) { return a.object < b.object; });
    if (!marked)
        return true;
    // Addresses are reused: a new object at a marked address that the executing frame keeps
    // alive is the one its commands mean.
    return m_executingList && m_executingList->Holds(object);
}

bool RenderContext::IsObjectLiveForDraw(const void* object)
{
    if (IsObjectLive(object))
        return true;
    m_skipNextDraw = true;
    return false;
}

bool RenderContext::BeginDraw()
{
    bool draw = !m_skipNextDraw;
    m_skipNextDraw = false;
    ReleaseDestroyedLock();
    return draw;
}

void RenderContext::AgeDestroyedObjects()
{
    std::unique_lock<std::mutex> scoped;
    if (m_deferred)
        TakeDestroyedLock();
    else
        scoped = std::unique_lock(m_destroyedMutex);
    if (m_destroyed.empty()) {
        m_framesWithDestroyed = 0;
        return;
    }
    ++m_framesWithDestroyed;
    for (DestroyedObject& entry : m_destroyed)
        --entry.framesLeft;
    std::erase_if(m_destroyed, [](const DestroyedObject& entry) { return entry.framesLeft <= 0; });
}

void RenderContext::StartFrameTiming()
{
    uint64_t now = MonotonicNanoseconds();
    FrameStats& timing = m_frameTiming;
    timing.intervalSample = timing.previousFrameStart != 0 ? now - timing.previousFrameStart : 0;
    timing.idleSample = timing.frameEnd != 0 ? now - timing.frameEnd : 0;
    timing.frameStart = now;
    timing.previousFrameStart = now;
}

void RenderContext::EndFrameTiming()
{
    uint64_t now = MonotonicNanoseconds();
    FrameStats& timing = m_frameTiming;
    timing.frameEnd = now;
    timing.renderSample = now - timing.frameStart;
    timing.Update();
    std::lock_guard lock(m_publishedTimingMutex);
    if (m_publishedTiming.size() >= kPublishedTimingSamples)
        m_publishedTiming.erase(m_publishedTiming.begin());
    m_publishedTiming.push_back(FrameTimingSample {timing.intervalSample, timing.renderSample, timing.idleSample});
}

size_t RenderContext::TakeFrameTimingSamples(std::vector<FrameTimingSample>& out)
{
    std::lock_guard lock(m_publishedTimingMutex);
    const size_t count = m_publishedTiming.size();
    out.insert(out.end(), m_publishedTiming.begin(), m_publishedTiming.end());
    m_publishedTiming.clear();
    return count;
}

bool RenderContext::RebuildFramePipeline()
{
    if (!m_framePipeline || RunsImmediately() || m_recordingList)
        return false;
    // Parked between frames first, so that no frame of the old pipeline is executing.
    FlushFrames();
    ParkAndReplacePipeline();
    return true;
}

bool RenderContext::DropFramePipeline()
{
    if (!m_framePipeline || RunsImmediately())
        return false;
    // A frame being recorded never reaches the render thread: its slot goes with the old
    // pipeline.
    m_recordingList = nullptr;
    m_recordingThread.store(0, std::memory_order_release);
    m_frameBegun = false;
    // After the pause the render thread waits for the next frame, which only this thread can
    // close, so it executes nothing more of the old pipeline.
    m_framePipeline->Pause();
    ParkAndReplacePipeline();
    return true;
}

void RenderContext::ParkAndReplacePipeline()
{
    // The render thread waits inside a task, away from the old pipeline's barrier, while the
    // pipeline is swapped; it reads the new pipeline once the task returns. The old pipeline is
    // woken by quitting it rather than by a pause: the render thread may take the task at the
    // top of its loop before a pause could meet it at the barrier, and a pause would then wait
    // for a thread that waits for the pause's caller.
    ManualEvent parked;
    ManualEvent replaced;
    Callable park = [&parked, &replaced](RenderContext&) {
        parked.Set();
        replaced.Wait();
    };
    std::lock_guard caller(CallerMutex());
    SyncTask task;
    task.callable = &park;
    {
        std::lock_guard lock(m_taskMutex);
        task.done = false;
    }
    m_pendingTask.exchange(&task, std::memory_order_acq_rel);
    m_framePipeline->Quit();
    parked.Wait();
    auto fresh = std::make_unique<FramePipeline>();
    AttachFramePipeline(fresh.get());
    // The old slots go with every record and reference of frames that were not executed.
    std::unique_ptr<FramePipeline> old = std::exchange(m_framePipeline, std::move(fresh));
    old.reset();
    replaced.Set();
    {
        std::unique_lock lock(m_taskMutex);
        m_taskDone.wait(lock, [&] { return task.done; });
    }
}

}

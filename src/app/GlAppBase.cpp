#include "app/GlAppBase.h"

#include "app/AppWindow.h"
#include "app/DisplayLossWatch.h"
#include "app/FramePacing.h"
#include "app/RenderSize.h"
#include "app/TestSettings.h"
#include "core/Clock.h"
#include "core/FrameClock.h"
#include "core/ReportHook.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "gl/DeviceListener.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RendererStart.h"
#include "gl/ThreadPoolContexts.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace hvn {

namespace {

// A render thread that does not stop holds the context that exit would free: say so once and
// end without the remaining exit handlers.
void OnStuckRenderThread()
{
    static char line[96];
    (void)std::snprintf(line, sizeof line, "kiln: the render thread did not stop within %lld s; ending without it\n",
                        static_cast<long long>(RenderContext::RenderThreadStopLimit().count() / 1000));
    EndProcessAtOnce(line);
}

// The exit handler of KILN_TEST_WEDGE_RENDER_THREAD_AT_EXIT: a thread of its own hands the render
// thread a task that never returns, and the handler goes on once that task has begun.
void WedgeRenderThreadAtExit()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (!main || !main->IsDeferred())
        return;
    static ManualEvent wedged;
    std::thread([main] {
        (void)main->RunAndWait(
            [](RenderContext&) {
                wedged.Set();
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            },
            false);
    }).detach();
    (void)wedged.WaitFor(std::chrono::seconds(10));
}

void SleepNs(int64_t ns)
{
    timespec request{time_t(ns / 1000000000), long(ns % 1000000000)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

} // namespace

GlAppBase::GlAppBase()
{
    int64_t now = int64_t(MonotonicNanoseconds());
    m_pacingMarkNs = now;
    m_frameStartNs = now;
    m_previousFrameStartNs = now;
    // The first drawn frame's interval and idle time then count from here, not from 0.
    m_frameStats.frameStart = uint64_t(now);
    m_frameStats.frameEnd = uint64_t(now);
}

GlAppBase::~GlAppBase() = default;

WindowSettings GlAppBase::WindowSettingsForStart() const
{
    WindowSettings settings;
    settings.width = m_startOptions.width;
    settings.height = m_startOptions.height;
    return settings;
}

bool GlAppBase::CreateWindowAndContext()
{
    WindowSettings settings = WindowSettingsForStart();
    if (settings.width <= 0 || settings.height <= 0) {
        settings.width = 1280;
        settings.height = 720;
    }
    // The old window goes first: only one window object may hold SDL's event filter while the
    // new one installs its own.
    DestroyWindow();
    std::string windowFailure;
    SetWindow(AppWindow::Create(settings, windowFailure, GetInputDispatcher()));

    RenderDevice& device = RenderDevice::CreateSingleton();
    CreateDeviceWideObjects();
    RenderContextDesc desc;
    // Without a native window the main context draws into a pbuffer of the window's size.
    desc.width = settings.width;
    desc.height = settings.height;
    (void)m_window->FillDesc(desc);
    desc.mipmapHint = true;
    // The main context's GL work runs on a render thread of its own where the device allows it
    // (the device decides); the main thread then records frames and keeps a shared context for
    // its own GL work.
    desc.deferred = TestSettings::Read().immediateRendering <= 0;
    // A failed swap (on whichever thread presented) asks for a device reset, which the next
    // frame runs on the main thread.
    device.SetSwapFailureHandler([] {
        if (RenderDevice* current = RenderDevice::Get())
            current->RequestReset();
    });
    device.SetMainThreadTaskRunner([this] { RunMainThreadTasks(); });
    RenderContext::SetStuckRenderThreadHandler(&OnStuckRenderThread);
    RenderContextsStarted started;
    std::string contextFailure;
    // Every pool worker gets a small context of its own, sharing objects with the main one, so
    // that uploads and program builds can run on the workers.
    if (!StartRenderContexts(device, desc, &ThreadPool::Instance(), started, contextFailure)) {
        Report(nullptr, __FILE__, __LINE__, "kiln: cannot create the render context: %s", contextFailure.c_str());
        if (!windowFailure.empty())
            Report(nullptr, __FILE__, __LINE__, "kiln: the window could not be opened either: %s", windowFailure.c_str());
        ShutdownRenderDevice();
        return false;
    }

    // The render contexts draw into the window now: attach its native window, and from here on
    // moves and resizes are reported.
    m_workerContexts = started.workerContexts;
    // Registered after the render device's own exit handler, so it runs before that one.
    if (TestSettings::Read().wedgeRenderThreadAtExit) {
        static std::once_flag registered;
        std::call_once(registered, [] { (void)std::atexit(&WedgeRenderThreadAtExit); });
    }
    if (TestSettings::Read().reportRenderContexts > 0)
        std::fprintf(stderr, "kiln: render contexts: %s main%s, %u of %u pool workers\n",
                     started.deferred ? "deferred" : "immediate", started.mainThreadContext ? " with a main-thread context" : "",
                     started.workerContexts, ThreadPool::Instance().WorkerCount());
    SetRenderWindow(m_window->Native());
    if (TestSettings::Read().reportFirstFrame > 0)
        std::fprintf(stderr, "kiln: window created\n");
    m_window->SetGeometryListener([this] { ReportWindowGeometry(); });
    m_window->SetGeometryReporting(true);
    m_window->AddCloseListener([this] { return RequestClose(); });
    return true;
}

void GlAppBase::DrawSurfaceSize(int32_t& width, int32_t& height) const
{
    if (m_window && m_window->HasNativeWindow()) {
        width = m_window->Width();
        height = m_window->Height();
        return;
    }
    const RenderDevice* device = RenderDevice::Get();
    const RenderContext* main = device != nullptr ? device->MainContext() : nullptr;
    width = main != nullptr ? main->Width() : 0;
    height = main != nullptr ? main->Height() : 0;
}

bool GlAppBase::DrawsHeadless() const
{
    if (!m_window || m_window->HasNativeWindow() || !m_window->IsHeadless())
        return false;
    const RenderDevice* device = RenderDevice::Get();
    const RenderContext* main = device != nullptr ? device->MainContext() : nullptr;
    return main != nullptr && main->IsLive() && !main->HasWindowSurface() && main->Width() > 0 && main->Height() > 0;
}

void GlAppBase::SetRenderWindow(const std::shared_ptr<NativeWindow>& window)
{
    m_nativeWindow = window;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (!main)
        return;
    // Only a deferred context reached from a foreign thread may still run commands that use the
    // old window: an empty command holding the new one keeps it alive until they have run.
    const std::function<void(RenderContext&)> hold = [window](RenderContext& context) {
        if (context.IsDeferred() && !context.IsOwnerThread())
            context.Submit([window](RenderContext&) {});
    };
    if (device->Caps().threadedContexts[0] && m_workerContexts > 0)
        RunWithThreadPoolRenderContexts(ThreadPool::Instance(), [&hold](std::unique_ptr<RenderContext>& holder) {
            if (holder)
                hold(*holder);
        });
    if (RenderContext* secondary = device->SecondaryContext(); secondary && secondary != main)
        hold(*secondary);
    (void)main->RunAndWait(hold, true);
}

void GlAppBase::SetWindow(std::unique_ptr<AppWindow> window)
{
    std::unique_ptr<AppWindow> previous = std::exchange(m_window, std::move(window));
    previous.reset();
}

void GlAppBase::DestroyWindow()
{
    m_window.reset();
    m_nativeWindow.reset();
}

bool GlAppBase::HasKeyboardFocus() const
{
    SDL_Window* window = m_window ? m_window->Window() : nullptr;
    return window && SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetKeyboardFocus() == window;
}

void GlAppBase::CheckWindowSize()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    SDL_Window* window = m_nativeWindow ? m_nativeWindow->Window() : nullptr;
    // A context that draws into a pbuffer has no window to follow.
    if (!context || !window)
        return;
    int width = 1;
    int height = 1;
    SDL_GetWindowSize(window, &width, &height);
    RenderSize size;
    if (!ScaleToRenderSize(width, height, m_startOptions.scale, size))
        return;
    if (size.width == context->Width() && size.height == context->Height())
        return;
    StoreRenderSize(size.width, size.height);
    context->HandleWindowResize(false);
}

void GlAppBase::ShutdownRenderer()
{
    ShutdownRenderDevice();
}

void GlAppBase::DrawFrame(float dt)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (!context)
        return;
    if (device->TakeResetRequest() && !device->HandleSwapFailure() && device->ResetAttemptsExhausted()) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the graphics device was lost and could not be restored after %d attempts",
               int(RenderDevice::kMaxFailedResets));
        m_exitCode = 1;
        SetRunning(false);
        return;
    }
    if (!context->BeginFrame())
        return;

    FrameClock& clock = FrameClock::Global();
    clock.Tick();
    uint64_t renderStart = clock.LastTick();
    FrameStats& stats = m_frameStats;
    stats.intervalSample = renderStart - stats.frameStart;
    stats.idleSample = renderStart - stats.frameEnd;
    stats.previousFrameStart = stats.frameStart;
    stats.frameStart = renderStart;
    Render(dt);
    stats.frameEnd = MonotonicNanoseconds();
    stats.renderSample = stats.frameEnd - stats.frameStart;
    stats.Update();
    RecordTicksOfFrame();
    // A deferred context's render thread presents every frame it executes unless told not to.
    if (!m_presentEnabled)
        context->SkipPresentOfFrame();
    context->EndFrame({});
    // A context that draws into a pbuffer has nothing to swap to a window.
    bool drawsToWindow = m_nativeWindow && m_nativeWindow->Window() && context->HasWindowSurface();
    if (drawsToWindow && m_presentEnabled)
        context->Present();
    ++m_presentedFrames;
}

bool GlAppBase::StartRenderer()
{
    if (!CreateWindowAndContext()) {
        m_exitCode = 1;
        return false;
    }
    if (!Start(m_startOptions))
        return false;
    ResetTickBase();
    return true;
}

void GlAppBase::NotifyFrameListeners(RenderDevice& device)
{
    RenderContext* context = device.MainContext();
    if (!context || !context->IsLive())
        return;
    device.NotifyListeners();
}

void GlAppBase::RecordTicksOfFrame()
{
    FrameStats& stats = m_frameStats;
    stats.tickRing[stats.tickRingIndex] = m_ticksSinceRender;
    m_ticksSinceRender = 0;
    stats.tickRingIndex = (stats.tickRingIndex + 1) % uint32_t(stats.tickRing.size());

    uint64_t intervals = 0;
    for (uint64_t interval : stats.intervalRing)
        intervals += interval;
    uint64_t ticks = 0;
    for (uint32_t count : stats.tickRing)
        ticks += count;
    // Nanoseconds per tick over the last frames. Frames without ticks give the rate 0; with
    // neither intervals nor ticks, or under a nanosecond per tick, the rate is not known and stays.
    if (ticks == 0) {
        if (intervals > 0)
            stats.tickRate = 0.0f;
        return;
    }
    float perTick = float(intervals) / float(ticks);
    if (perTick >= 1.0f)
        stats.tickRate = 1e9f / perTick;
}

void GlAppBase::ResetTickBase()
{
    m_tickBaseMs = int64_t(MonotonicNanoseconds()) / 1000000;
    m_ticksDone = 1;
}

void GlAppBase::RunTicks(uint32_t due, bool stopWhenNormal)
{
    m_inTick = true;
    for (uint32_t i = 0; i < due; ++i) {
        m_lastTickOfFrame = i + 1 == due;
        Tick();
        ++m_totalTicks;
        ++m_ticksSinceRender;
        ++m_ticksDone;
        if (stopWhenNormal && !m_tickOnly)
            break;
        if (i + 1 < due && m_tickHook && !m_tickHook())
            break;
    }
    m_inTick = false;
    m_lastTickOfFrame = true;
}

void GlAppBase::Frame(float dt)
{
    if (!m_firstFrameDone) {
        // The thread that runs the first frame is the main thread.
        RecordMainThread();
        if (CurrentAlternateSignalStack() == nullptr)
            SetupMainThreadSignalStack();
    }
    AppBase::Frame(dt);
    if (!m_firstFrameDone) {
        OnFirstFrame();
        CheckWindowSize();
        m_firstFrameDone = true;
    }

    int32_t cap = HasKeyboardFocus() ? m_foregroundCap : m_backgroundCap;
    m_previousFrameStartNs = m_frameStartNs;
    m_frameStartNs = int64_t(MonotonicNanoseconds());
    int64_t mark = m_pacingMarkNs;
    int64_t now = int64_t(MonotonicNanoseconds());
    m_pacingMarkNs = now;

    if (m_tickOnly) {
        ++m_loopFrames;
        frame_pacing::DueTicks due = frame_pacing::ComputeDueTicks(now / 1000000, m_tickBaseMs, m_tickLengthMs, m_ticksDone);
        m_ticksDone = due.ticksDone;
        if (due.due == 0) {
            // Nothing due: give the processor back instead of spinning.
            ::usleep(1000);
            return;
        }
        RunTicks(due.due, true);
        return;
    }

    frame_pacing::PaceResult pace = frame_pacing::Pace(cap, mark, now);
    if (pace.sleepNs > 0)
        SleepNs(pace.sleepNs);
    ++m_loopFrames;
    m_pacingMarkNs = pace.frameMark;
    frame_pacing::DueTicks due = frame_pacing::ComputeDueTicks(pace.frameMark / 1000000, m_tickBaseMs, m_tickLengthMs, m_ticksDone);
    m_ticksDone = due.ticksDone;
    CheckWindowSize();
    RunTicks(due.due, false);
    if (RenderDevice* device = RenderDevice::Get(); device && device->MainContext()) {
        DrawFrame(dt);
        NotifyFrameListeners(*device);
        return;
    }
    // Nothing to draw into: an uncapped idle frame gives the processor back.
    if (due.due == 0 && cap == 0)
        ::usleep(1000);
}

} // namespace hvn

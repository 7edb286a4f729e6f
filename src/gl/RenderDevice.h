#pragma once

#include "gl/DeviceCapabilities.h"
#include "gl/GpuResource.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace hvn {

class DeviceListener;
class RenderContext;
class ThreadPool;
struct RenderContextDesc;

// The one graphics device of the process: what the probe learnt, the main context, the live
// sets of device-tracked resources and the per-frame listeners. Reached through one
// process-wide owning pointer. Built and destroyed on the main thread; the live sets are walked
// on the main thread; registration may come from any thread and is serialised by a lock.
class RenderDevice {
public:
    // The process-wide device, or null when none exists.
    [[nodiscard]] static RenderDevice* Get();
    // The current device's main context; null without a device or before it has one.
    [[nodiscard]] static RenderContext* CurrentMainContext();
    // The current device's capabilities; without a device, defaults that support nothing.
    [[nodiscard]] static const DeviceCapabilities& CurrentCaps();
    // Creates the process-wide device when it does not exist yet and answers it. The first call
    // registers the exit-time handler that destroys it.
    static RenderDevice& CreateSingleton();
    // Destroys the process-wide device (its main context first). Does nothing without one.
    static void DestroySingleton();

    ~RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    [[nodiscard]] const DeviceCapabilities& Caps() const { return m_caps; }
    // Written by the probe of the first window context, before other threads use the device.
    void SetCaps(const DeviceCapabilities& caps) { m_caps = caps; }
    [[nodiscard]] bool IsProbed() const { return !m_caps.rendererText.IsEmpty(); }

    [[nodiscard]] RenderContext* MainContext() const { return m_mainContext.get(); }
    // Replaces the main context; the old one is destroyed.
    void SetMainContext(std::unique_ptr<RenderContext> context);
    std::unique_ptr<RenderContext> TakeMainContext();

    // The context the calling thread uses (thread-local slot), or null.
    [[nodiscard]] static RenderContext* CurrentThreadContext();
    // The context a draw issued by the calling thread belongs to. While the main context is
    // deferred the main thread's slot holds its offscreen secondary context, which is for uploads
    // and compiles: a draw recorded there would land in that context's pbuffer and never reach the
    // frame, so the main thread's draws go to the main context. Other threads draw on their own.
    [[nodiscard]] static RenderContext* DrawContext();
    static void SetCurrentThreadContext(RenderContext* context);

    // Adds the resource to the live set of its kind unless it is there, then marks it registered.
    void RegisterResource(GpuResource& resource);
    // Removes the resource from every live set; while a reset walks the sets it is only noted.
    void UnregisterResource(GpuResource& resource);
    // The live resources of one kind in registration order (a copy, so that callbacks may
    // register and unregister).
    [[nodiscard]] std::vector<GpuResource*> LiveResources(GpuResourceKind kind) const;
    // Calls OnWindowResize on every live resource, kinds in order, each in registration order.
    void NotifyWindowResize(int32_t width, int32_t height);
    // Device-wide walks, main thread. Releasing every GL object and a context loss (phase 0) reach
    // the kinds in order 0 to 3, a restore (phase 1) in order 3 to 0, each kind in registration
    // order. A resource unregistered during the walk is not called afterwards and leaves the live
    // sets when the walk ends; one registered during the walk is called when its kind's turn has
    // not begun yet.
    // The release first waits for the frame in flight (WaitForFrameInFlight).
    void ReleaseAllGLObjects();
    void NotifyDeviceReset(int32_t phase);
    // Main thread: returns once the render thread of a deferred main context has finished the
    // frame it is executing, if any; it then waits for the next frame, which only the main
    // thread can close, so the objects the executed frames read may be changed until then.
    // Nothing without a deferred main context or on its render thread.
    void WaitForFrameInFlight();

    // Appends the listener unless it is on the list already.
    void AddListener(DeviceListener& listener);
    // Takes the listener off by moving the last listener into its place.
    void RemoveListener(DeviceListener& listener);
    // A copy of the listener list taken under its lock.
    [[nodiscard]] std::vector<DeviceListener*> CopyListeners() const;
    // Calls every listener's OnFrame in list order, outside the list's lock, so that a listener
    // may add or remove listeners (itself included). A listener removed after the walk began is
    // not called. Main thread.
    void NotifyListeners();

    // The reaction to a failed buffer swap. It is called on the thread that presented; the
    // application installs a handler that runs the device reset on the main thread.
    void SetSwapFailureHandler(std::function<void()> handler);
    void ReportSwapFailure();

    // The application's main-thread task queue, run by main-thread waits that the render thread
    // may need (the render thread's start-up), so that work it posts to the main thread runs while
    // the main thread waits. The application installs it; without one the waits only poll.
    void SetMainThreadTaskRunner(std::function<void()> runner);
    // Main thread.
    void RunMainThreadTasks();

    // The main thread's own context while the main context is deferred (a window-sized pbuffer
    // that shares the main context's objects), else null. Main thread.
    [[nodiscard]] RenderContext* SecondaryContext() const { return m_secondaryContext.get(); }
    void SetSecondaryContext(std::unique_ptr<RenderContext> context);
    // The pool whose workers hold thread-pool contexts; it must outlive the device. Null: none.
    void SetThreadPool(ThreadPool* pool) { m_threadPool = pool; }
    [[nodiscard]] ThreadPool* GetThreadPool() const { return m_threadPool; }

    // Device reset, main thread: every live resource and every context gives up its GL names,
    // the EGL contexts are torn down and made again (the given context with `desc`), and the
    // resources make their GL names again. A deferred context's frames recorded but not yet
    // executed are dropped. Answers false, before any resource is restored, when the given
    // context or the main thread's own context cannot be re-created; the device then has no
    // live context until a later reset succeeds.
    [[nodiscard]] bool OnDeviceReset(RenderContext& context, const RenderContextDesc& desc);
    // Main thread: releases the GL names of every live resource and of the main context's own
    // objects, marks the main context not live, then ends the given context's render thread
    // (deferred) or releases its own objects (direct).
    void ReleaseAllResources(RenderContext& context);
    // The reaction to a failed swap, main thread: a reset of the main context with its own
    // description. A failed reset asks for another one (TakeResetRequest); after
    // kMaxFailedResets failures in a row ResetAttemptsExhausted answers true.
    static constexpr int32_t kMaxFailedResets = 3;
    bool HandleSwapFailure();
    void RequestReset() { m_resetRequested.store(true, std::memory_order_release); }
    [[nodiscard]] bool TakeResetRequest() { return m_resetRequested.exchange(false, std::memory_order_acq_rel); }
    [[nodiscard]] bool ResetAttemptsExhausted() const { return m_failedResets >= kMaxFailedResets; }

    // Tells devices apart that were created one after another at the same address.
    [[nodiscard]] uint64_t Serial() const { return m_serial; }
    // How many times a reset has torn the contexts down. A GL name made before a teardown
    // belonged to a context that is gone, and the same number may name another object of the
    // new one: such a name is forgotten, never deleted. Any thread.
    [[nodiscard]] uint64_t ContextLosses() const { return m_contextLosses.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsResetting() const { return m_resetting; }
    void SetResetting(bool resetting) { m_resetting = resetting; }

private:
    RenderDevice();

    template <typename Visit>
    void WalkResources(bool reverseKinds, const Visit& visit);
    // Teardown order of the contexts: the thread-pool contexts on their workers, the main
    // thread's own context, then the main context.
    void DestroyContexts();

    struct LiveSet {
        std::unordered_set<GpuResource*> members;
        std::vector<GpuResource*> order;
    };

    DeviceCapabilities m_caps;
    std::unique_ptr<RenderContext> m_mainContext;
    std::unique_ptr<RenderContext> m_secondaryContext;
    ThreadPool* m_threadPool = nullptr;
    std::atomic<bool> m_resetRequested {false};
    int32_t m_failedResets = 0;
    mutable std::mutex m_liveMutex;
    std::array<LiveSet, kGpuResourceKindCount> m_live;
    std::unordered_set<GpuResource*> m_unregisteredDuringReset;
    mutable std::mutex m_listenerMutex;
    std::vector<DeviceListener*> m_listeners;
    std::mutex m_swapFailureMutex;
    std::function<void()> m_swapFailureHandler;
    std::function<void()> m_mainThreadTaskRunner;
    bool m_resetting = false;
    uint64_t m_serial = 0;
    std::atomic<uint64_t> m_contextLosses {0};
};

// Writes the generation of the device's main context into `stamp`, or 2 when there is no
// device or no main context, and answers the device. Any thread.
RenderDevice* StampContextGeneration(uint64_t& stamp);
// The device's context losses, 0 without a device. Any thread.
[[nodiscard]] uint64_t CurrentContextLosses();

}

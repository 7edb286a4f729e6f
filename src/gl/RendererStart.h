#pragma once

#include <cstdint>
#include <string>

namespace hvn {

class RenderDevice;
class ThreadPool;
struct DeviceCapabilities;
struct RenderContextDesc;

// How the renderer's contexts came out of the start.
struct RenderContextsStarted {
    // The main context's GL work runs on the "Deferred Render" thread.
    bool deferred = false;
    // The main thread has a context of its own beside the deferred main context.
    bool mainThreadContext = false;
    // Workers that hold a live context.
    uint32_t workerContexts = 0;
};

// Whether the main context is made deferred: only when asked for, with sync objects (frames are
// fenced), with the threaded-context flags that allow it (the first, second and fourth), and not
// on Intel's drivers.
[[nodiscard]] bool ShouldDeferMainContext(const DeviceCapabilities& caps, bool requested);

// The device-wide GL objects, each made only when absent: the library of predefined states, the
// shader-program registry, the vertex-layout registry and the vertex-array cache. The device
// must exist. Main thread.
void CreateDeviceWideObjects();
// Deletes them and the built-in program set, in the reverse order of their creation.
void DestroyDeviceWideObjects();

// The context part of the renderer start, main thread. Creates the main context as a direct
// context with `requested` (deferred cleared), which probes the device; then, when
// ShouldDeferMainContext allows it, releases everything, makes the main context again as a
// deferred one and gives the main thread a window-sized pbuffer context of its own. With the
// first threaded-context flag every worker of `pool` (when given) gets a 1 x 1 pbuffer context;
// the device keeps the pool for its reset and teardown passes. Answers false, with a reason,
// only when no main context could be made; a failed main-thread or worker context does not fail
// the start (the main thread's failure means no worker contexts either).
[[nodiscard]] bool StartRenderContexts(RenderDevice& device, const RenderContextDesc& requested, ThreadPool* pool,
                                       RenderContextsStarted& started, std::string& failure);

// The renderer's shutdown after the application has let go of its own resources, main thread:
// every GL name released and the render thread stopped, the device-wide objects deleted in
// reverse creation order, then the device with its thread-pool, main-thread and main contexts.
// With no device only the device-wide objects go. The pool must still be running.
void ShutdownRenderDevice();

}

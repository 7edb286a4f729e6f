#pragma once

#include "gl/RenderContextDesc.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

class RenderContext;
class ThreadPool;

// The GL contexts of the thread-pool workers. Every worker owns at most one context, held in a
// thread-local holder: a 1 x 1 pbuffer context that shares objects with the main context and
// lets the worker upload and compile. Each pass below hands exactly one non-stealable job to
// every worker's own queue, so a worker only ever touches its own holder. The passes run on the
// main thread, between the pool's start and its shutdown.

// The calling thread's context holder. Whatever it still holds when the thread ends is deleted
// then. Only the passes of this file (and the callables given to
// RunWithThreadPoolRenderContexts) touch it, each worker its own.
[[nodiscard]] std::unique_ptr<RenderContext>& ThreadContextHolder();

// Waits until `done` answers true, running the main thread's tasks (through the device) and
// sleeping 500 ns between checks, so that a thread waited for may itself wait on a main-thread
// task. Main thread.
void PumpingWait(const std::function<bool()>& done);

// Gives every worker a 1 x 1 pbuffer context made from `desc` (offscreen, not deferred) and
// waits with the pumping wait. A worker whose context cannot be created keeps an empty holder:
// its failure is reported once per process and it is never handed out as live. Answers how
// many workers hold a live context.
uint32_t CreateSecondaryRenderContexts(ThreadPool& pool, const RenderContextDesc& desc);

// Calls `callable` on every worker with that worker's holder (it may read, replace or clear it)
// and returns once all have run it.
void RunWithThreadPoolRenderContexts(ThreadPool& pool, const std::function<void(std::unique_ptr<RenderContext>&)>& callable);

// Every worker forgets its current context and deletes the one its holder held.
void DestroySecondaryRenderContexts(ThreadPool& pool);

// Device reset, first half: every worker with a current context tears its EGL objects down.
void TearDownThreadPoolContexts(ThreadPool& pool);

// Device reset, second half: every worker whose holder holds a context re-creates its EGL
// objects. Answers how many did so; a worker that fails keeps a context that is not live.
uint32_t ResetSecondaryRenderContexts(ThreadPool& pool);

}

#include "gl/ThreadPoolContexts.h"

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "core/ReportHook.h"
#include "core/ThreadPool.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <future>
#include <string>
#include <vector>

namespace hvn {

namespace {

// Said once per process: a machine whose workers cannot get contexts says so on every start,
// and one line is enough to know why uploads then run on the main thread.
std::atomic<bool> g_workerFailureReported {false};

// Queues one job per worker on that worker's own queue. A job cannot be stolen, so each worker
// runs exactly the job placed in its queue, on its own thread.
std::vector<std::future<void>> SubmitToEveryWorker(ThreadPool& pool, const char* name, const std::function<void()>& body)
{
    std::vector<std::future<void>> results;
    results.reserve(pool.WorkerCount());
    for (uint32_t worker = 0; worker < pool.WorkerCount(); ++worker)
        results.push_back(pool.SubmitTo(worker, [&body] { body(); }, Stealable::No, name));
    return results;
}

// Waits for every job in worker order. A pool that was shut down drops the jobs, and their
// results then hold a broken promise: waiting on them returns at once instead of hanging.
void WaitForEvery(std::vector<std::future<void>>& results)
{
    for (std::future<void>& result : results)
        result.wait();
}

void RunPass(ThreadPool& pool, const char* name, const std::function<void()>& body)
{
    std::vector<std::future<void>> results = SubmitToEveryWorker(pool, name, body);
    WaitForEvery(results);
}

}

std::unique_ptr<RenderContext>& ThreadContextHolder()
{
    // A thread_local owner is destroyed at thread exit, which deletes a context still held then.
    thread_local std::unique_ptr<RenderContext> holder;
    return holder;
}

void PumpingWait(const std::function<bool()>& done)
{
    while (!done()) {
        if (RenderDevice* device = RenderDevice::Get())
            device->RunMainThreadTasks();
        timespec request {0, 500};
        timespec remaining {};
        while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
            request = remaining;
    }
}

uint32_t CreateSecondaryRenderContexts(ThreadPool& pool, const RenderContextDesc& desc)
{
    if (pool.WorkerCount() == 0)
        return 0;
    RenderContextDesc workerDesc = desc;
    workerDesc.width = 1;
    workerDesc.height = 1;
    workerDesc.offscreen = true;
    workerDesc.deferred = false;
    std::atomic<uint32_t> done {0};
    std::atomic<uint32_t> live {0};
    std::function<void()> body = [&workerDesc, &done, &live] {
        std::unique_ptr<RenderContext>& holder = ThreadContextHolder();
        // The previous context goes first, so that the thread's current-context slot never
        // names a deleted one.
        holder.reset();
        std::string failure;
        holder = RenderContext::Create(workerDesc, failure);
        if (holder) {
            live.fetch_add(1, std::memory_order_relaxed);
        } else if (!g_workerFailureReported.exchange(true, std::memory_order_relaxed)) {
            Report(nullptr, __FILE__, __LINE__, "kiln: a worker thread gets no GL context (%s); its GL work moves to the main thread",
                   failure.c_str());
        }
        done.fetch_add(1, std::memory_order_release);
    };
    std::vector<std::future<void>> results = SubmitToEveryWorker(pool, "CreateSecondaryRenderContexts", body);
    uint32_t workers = static_cast<uint32_t>(results.size());
    // A job dropped by a stopping pool never counts; its ready result ends the wait instead.
    PumpingWait([&] {
        if (done.load(std::memory_order_acquire) >= workers)
            return true;
        for (std::future<void>& result : results) {
            if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        }
        return true;
    });
    WaitForEvery(results);
    return live.load(std::memory_order_relaxed);
}

void RunWithThreadPoolRenderContexts(ThreadPool& pool, const std::function<void(std::unique_ptr<RenderContext>&)>& callable)
{
    RunPass(pool, "RunWithThreadPoolRenderContexts", [&callable] { callable(ThreadContextHolder()); });
}

void DestroySecondaryRenderContexts(ThreadPool& pool)
{
    RunPass(pool, "DestroySecondaryRenderContexts", [] {
        RenderDevice::SetCurrentThreadContext(nullptr);
        ThreadContextHolder().reset();
    });
}

void TearDownThreadPoolContexts(ThreadPool& pool)
{
    RunPass(pool, "OnDeviceReset", [] {
        if (RenderContext* context = RenderDevice::CurrentThreadContext())
            context->LoseEglContext();
    });
}

uint32_t ResetSecondaryRenderContexts(ThreadPool& pool)
{
    std::atomic<uint32_t> recreated {0};
    RunPass(pool, "ResetSecondaryRenderContexts", [&recreated] {
        std::unique_ptr<RenderContext>& holder = ThreadContextHolder();
        if (holder && holder->RecreateEglContext())
            recreated.fetch_add(1, std::memory_order_relaxed);
    });
    return recreated.load(std::memory_order_relaxed);
}

}

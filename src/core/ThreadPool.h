#pragma once
// A fixed set of worker threads, each with its own job queue. Submissions go to the queues in
// turn; a worker takes the oldest job of its own queue and, when that is empty, steals the newest
// stealable job of another queue.

#include "core/BucketAllocator.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace hvn {

// Whether a worker other than the owner of the queue may take a job.
enum class Stealable : uint8_t { No = 0, Yes = 1 };

// The purpose of affinity values is open in this system: the affinity task does nothing.
enum class ThreadAffinity : int32_t { Any = 0 };

// How a pool's workers are scheduled beside the process's other threads.
enum class WorkerPriority : uint8_t {
    Normal = 0,
    // The workers run in the system's idle scheduling class, on processor time that threads of
    // normal priority leave over, and a processor running only them counts as free for a waking
    // thread. The class alone does not make a picked worker give its processor up to a woken
    // thread that owes processor time: it keeps it to the end of its slice, so while they have
    // jobs the workers also yield every half millisecond, between jobs and wherever a long job
    // calls CooperativeYield::Checkpoint (the bakes do, once a frame). For work whose result
    // may come a few frames later: it does not hold back the frame's own threads, the software
    // renderer's rasteriser threads among them. On a processor kept busy by normal threads it
    // runs slowly, so nothing that a frame waits for belongs there. A worker that cannot enter
    // the class stays Normal.
    Background = 1,
};

class JobBatch;

struct ThreadPoolJob {
    std::function<void()> callable;
    // A range of a batch instead of a callable: the batch's job over its range `batchIndex`.
    JobBatch* batch = nullptr;
    uint32_t batchIndex = 0;
    // Job names are short labels; nothing but the worker's current-job record reads them.
    char name[32] = {};
    int32_t option = 1;
    Stealable stealable = Stealable::Yes;
};

struct WorkRange {
    uint64_t begin;
    uint64_t end;

    bool operator==(const WorkRange&) const = default;
};

// One piece of work split into contiguous ranges that the workers run side by side and that
// finish as one (ThreadPool::SubmitBatch). It keeps its job and its ranges between submissions,
// so a batch submitted again allocates nothing once its ranges have room. The owner keeps the
// batch, and what its job reads, alive until Done; destruction waits for the ranges.
class JobBatch {
public:
    using Job = std::function<void(const WorkRange&)>;

    JobBatch() = default;
    ~JobBatch() { Wait(); }
    JobBatch(const JobBatch&) = delete;
    JobBatch& operator=(const JobBatch&) = delete;

    // No range of the latest submission is queued or running (true before the first one).
    [[nodiscard]] bool Done() const { return m_remaining.load(std::memory_order_acquire) == 0; }
    // Whether a stopping pool dropped a range of the latest submission without running it. Once Done.
    [[nodiscard]] bool Dropped() const { return m_dropped.load(std::memory_order_acquire); }
    // The ranges of the latest submission.
    [[nodiscard]] const std::vector<WorkRange>& Ranges() const { return m_ranges; }
    // Blocks until Done. Not from a worker of the pool the batch went to.
    void Wait();

private:
    friend class ThreadPool;

    void Run(uint32_t index);
    // A range ran (or was dropped): the last one wakes a waiting owner.
    void Finish(bool ran);

    Job m_job;
    std::vector<WorkRange> m_ranges;
    std::atomic<uint32_t> m_remaining {0};
    std::atomic<bool> m_dropped {false};
    std::mutex m_mutex;
    std::condition_variable m_done;
};

// Submitters may call from any thread. Init and Shutdown belong to the pool's owner.
class ThreadPool {
public:
    static constexpr std::string_view kSingletonName = "TPSingleton";
    static constexpr std::string_view kImmediateName = "ImmediateTP";
    static constexpr std::string_view kBackgroundName = "TPBackground";

    ThreadPool() = default;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool "TPSingleton", SingletonWorkerCount workers, made on first use.
    // The process entry creates it before anything else uses it, so creation takes no lock.
    [[nodiscard]] static ThreadPool& Instance();
    // The process-wide pool "TPBackground" at WorkerPriority::Background, BackgroundWorkerCount
    // workers: the bakes of animations run there. Made on first use, from any thread.
    [[nodiscard]] static ThreadPool& Background();
    // Waits until the background pool has no job queued or running, when it was made. Not from
    // one of its workers.
    static void WaitUntilBackgroundIdle();
    // Shuts the process-wide pools down and frees them; used at process exit.
    static void DestroySingleton();

    // One worker per processor the process may run on (UsableCoreCount: its affinity mask, so a
    // process started under taskset or in a container limited to a few cores gets as many workers
    // as it has cores, not one per core of the machine), at least one.
    [[nodiscard]] static uint32_t SingletonWorkerCount();
    // Half of SingletonWorkerCount, at least one. Every frame waits for all of the software
    // renderer's rasteriser threads (one per usable core); with a bake worker on every core they
    // shared processors with bakes in every loaded frame (an idle-class worker gives way to a
    // woken thread, but the virtual machine's host still has that processor to run, and held
    // busy ones back for milliseconds). Half keeps the other processors to the frame: on seven
    // cores, beside the asset queue's running limit, the loaded frame's 99th percentile against
    // the idle frame's was 1.35 with seven bake workers and 1.14 with three (medians of 12 runs),
    // the meshes built within the loaded frames 64 and 60.
    [[nodiscard]] static uint32_t BackgroundWorkerCount();
    // The renderer's pool: half the hardware threads, at least 2.
    [[nodiscard]] static uint32_t ImmediateWorkerCount();

    // Starts the workers; called once, right after construction. A count of 0 starts one worker,
    // because queue indexes are taken modulo the worker count.
    void Init(uint32_t workerCount, std::string_view name, WorkerPriority priority = WorkerPriority::Normal);

    // Queues the callable on the next queue in turn and answers its future; when another thread
    // holds that queue's lock, on the first queue after it whose lock is free (see LockQueue).
    // After Shutdown the job is dropped and the future reports a broken promise.
    template <typename Callable>
    auto Submit(Callable&& callable) -> std::future<std::invoke_result_t<Callable>>
    {
        uint32_t index = submissionCounter_.fetch_add(1, std::memory_order_relaxed) % WorkerCount();
        return Enqueue(index, std::forward<Callable>(callable), Stealable::Yes, "", true, QueueChoice::AnyFree);
    }

    // Queues the callable as Submit does but wakes no worker: for a burst of jobs submitted
    // together, followed by one WakeFor. Submitted one by one, every job of a burst wakes a
    // worker of its own, and on a busy machine each woken worker may take the submitter's core
    // before the next job is queued. A worker that is awake or watching takes the job at once.
    // The queue is chosen as Submit chooses it.
    template <typename Callable>
    auto SubmitDeferred(Callable&& callable) -> std::future<std::invoke_result_t<Callable>>
    {
        uint32_t index = submissionCounter_.fetch_add(1, std::memory_order_relaxed) % WorkerCount();
        return Enqueue(index, std::forward<Callable>(callable), Stealable::Yes, "", false, QueueChoice::AnyFree);
    }

    // Splits [0, total) as PartitionWork(total, parts) does and queues one job per range, each
    // running `job` over its range, then wakes the workers once. The batch must be Done; it is
    // Done again once every range ran or was dropped. Nothing is queued for a total of 0. No
    // allocation beyond the queues' own once the batch's ranges have room and `job` fits a
    // function's inline storage (a capture of a pointer or two).
    void SubmitBatch(JobBatch& batch, uint64_t total, uint32_t parts, JobBatch::Job job);

    // Wakes sleeping workers for `jobs` jobs queued by SubmitDeferred: all sleepers when there
    // are no more of them than jobs (one wake-up call), else one per job. A background pool
    // wakes one, and its workers wake each other while jobs are pending.
    void WakeFor(uint32_t jobs);

    // Queues the callable on one worker's queue, waiting for its lock; SetAffinity uses it with
    // Stealable::No.
    template <typename Callable>
    auto SubmitTo(uint32_t index, Callable&& callable, Stealable stealable, std::string_view name)
        -> std::future<std::invoke_result_t<Callable>>
    {
        return Enqueue(index, std::forward<Callable>(callable), stealable, name, true, QueueChoice::Given);
    }

    // Runs the (empty) affinity task once on every worker and waits for all of them; an exception
    // stored by a task is rethrown here.
    void SetAffinity(ThreadAffinity affinity);

    // Splits [0, total) into contiguous ranges: parts of them, or one per worker when parts is 0
    // or not below the worker count; the first total mod count ranges are one longer.
    [[nodiscard]] std::vector<WorkRange> PartitionWork(uint64_t total, uint32_t parts) const;
    // The same into `out`, whose storage is reused.
    void PartitionWork(uint64_t total, uint32_t parts, std::vector<WorkRange>& out) const;

    // Stops the pool: workers run every pending job, then end; the pool is never restarted.
    void Shutdown();
    // Waits until no job is queued or running, so that the objects jobs reach may be freed while
    // the pool itself lives on. Jobs that running jobs submit are waited for too; a job another
    // thread submits after the wait returns is the submitter's affair. Not from a pool worker.
    void WaitUntilIdle();

    [[nodiscard]] uint32_t WorkerCount() const { return static_cast<uint32_t>(queues_.size()); }
    [[nodiscard]] WorkerPriority Priority() const { return m_priority; }
    // Jobs waiting in one worker's queue; for diagnostics.
    [[nodiscard]] size_t QueuedJobs(uint32_t index);

private:
    friend class ThreadPoolTestPeer;

    // Given: the job goes to the queue named. AnyFree: the job may go to any queue.
    enum class QueueChoice : uint8_t { Given, AnyFree };

    template <typename Callable>
    auto Enqueue(uint32_t index, Callable&& callable, Stealable stealable, std::string_view name, bool wake,
                 QueueChoice choice) -> std::future<std::invoke_result_t<Callable>>
    {
        using Result = std::invoke_result_t<Callable>;
        // The task and its control block come from the shared pools: the last reference may be
        // dropped by the worker or by the submitter.
        using Task = std::packaged_task<Result()>;
        // The callable runs as a local of the task's function, so that it and what it captured
        // are gone before the future is ready: a submitter that waits for the future (and then
        // perhaps ends the process) never races the worker's release of the captures.
        auto run = [held = std::decay_t<Callable>(std::forward<Callable>(callable))]() mutable -> Result {
            std::decay_t<Callable> local = std::move(held);
            return local();
        };
        auto task = std::allocate_shared<Task>(SafeBucketAllocatorSTL<Task>(), std::move(run));
        auto future = task->get_future();
        Push(index, [task = std::move(task)] { (*task)(); }, stealable, name, wake, choice);
        return future;
    }

    struct WorkerQueue {
        std::mutex mutex;
        std::deque<ThreadPoolJob> jobs;
    };

    void Push(uint32_t index, std::function<void()> callable, Stealable stealable, std::string_view name, bool wake,
              QueueChoice choice, JobBatch* batch = nullptr, uint32_t batchIndex = 0);
    // Locks the queue a job goes to and names it. With AnyFree the queues from `index` on are
    // tried in turn and the first whose lock is free is taken: the holder of a lock may be a
    // worker of the idle class that lost its processor inside the lock and gets it back only
    // once the processor has nothing else to run, which keeps the submitter (a frame's thread)
    // waiting for milliseconds. Only when every lock is held does it wait, on queue `index`.
    [[nodiscard]] std::unique_lock<std::mutex> LockQueue(uint32_t index, QueueChoice choice, WorkerQueue*& queue);
    void WorkerMain(uint32_t index, std::string_view name, WorkerPriority priority);
    [[nodiscard]] bool TakeJob(uint32_t index, uint32_t& victim, ThreadPoolJob& job);
    // Wakes `workers` sleeping workers, all of them for 0.
    void Wake(uint32_t workers);
    // Wakes one sleeper unless one woken already has not run yet (background pools).
    void WakeOneForChain();

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<WorkerQueue>> queues_;
    // Moved on by every wake-up; sleeping workers wait for it to change.
    std::atomic<uint32_t> m_wakeups{0};
    std::atomic<int32_t> pending_{0};
    // Jobs taken and not yet finished. A job is counted here before it leaves pending_, so the
    // two never read zero together while a job exists.
    std::atomic<int32_t> m_running{0};
    std::mutex m_idleMutex;
    std::condition_variable m_idle;
    std::atomic<uint32_t> submissionCounter_{0};
    // Workers asleep (or about to be); submitters skip the wake-up when there are none.
    std::atomic<uint32_t> sleepers_{0};
    bool shutDown_ = false;
    WorkerPriority m_priority = WorkerPriority::Normal;
    // Background pools: a submitter wakes at most one sleeper, and each worker that takes a job
    // while more are pending wakes the next. Each wake-up of a sleeping thread costs the waking
    // thread tens of microseconds on a virtual machine; woken all at once by a frame's thread for
    // the bakes of twenty animations, the sleepers cost that frame a third of a millisecond.
    bool m_chainsWakeups = false;
    // A worker was woken for the chain and has not run yet.
    std::atomic<bool> m_wakeInFlight{false};
};

} // namespace hvn

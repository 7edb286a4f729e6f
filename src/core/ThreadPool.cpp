#include "core/ThreadPool.h"

#include "core/PeriodicYield.h"
#include "core/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace hvn {
namespace {

ThreadPool* g_singleton = nullptr;
// Made by whichever thread first asks for it: the asset workers build animated meshes too.
std::atomic<ThreadPool*> g_background {nullptr};
std::mutex g_backgroundMutex;

// How long a worker that ran out of jobs keeps watching for the next one before it sleeps. Work
// comes in bursts (the ranges of one bake, a queue's next request, the next frame's tasks), and
// waking a sleeping thread costs from tens of microseconds to a millisecond on a virtual machine:
// more than a range of a bake takes to run.
constexpr auto kWatchBeforeSleep = std::chrono::microseconds(200);

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// True once a job is pending, false when the watch ends or the pool stops. Between looks at the
// clock the worker lets other threads of its core run, so a busy machine loses little to it.
bool WatchForPendingJobs(const std::atomic<int32_t>& pending, const std::atomic<bool>& stop)
{
    const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleep;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (pending.load(std::memory_order_acquire) != 0)
                return true;
            CpuRelax();
        }
        if (stop.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
}

} // namespace

ThreadPool::~ThreadPool()
{
    Shutdown();
}

ThreadPool& ThreadPool::Instance()
{
    if (!g_singleton) {
        g_singleton = new ThreadPool;
        g_singleton->Init(SingletonWorkerCount(), kSingletonName);
    }
    return *g_singleton;
}

ThreadPool& ThreadPool::Background()
{
    if (ThreadPool* pool = g_background.load(std::memory_order_acquire))
        return *pool;
    std::lock_guard lock(g_backgroundMutex);
    ThreadPool* pool = g_background.load(std::memory_order_relaxed);
    if (!pool) {
        pool = new ThreadPool;
        pool->Init(BackgroundWorkerCount(), kBackgroundName, WorkerPriority::Background);
        g_background.store(pool, std::memory_order_release);
    }
    return *pool;
}

void ThreadPool::WaitUntilBackgroundIdle()
{
    if (ThreadPool* pool = g_background.load(std::memory_order_acquire))
        pool->WaitUntilIdle();
}

void ThreadPool::DestroySingleton()
{
    ThreadPool* background = nullptr;
    {
        std::lock_guard lock(g_backgroundMutex);
        background = g_background.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete background;
    ThreadPool* pool = g_singleton;
    g_singleton = nullptr;
    delete pool;
}

uint32_t ThreadPool::SingletonWorkerCount()
{
    // Sized from the machine's hardware threads, a pool pinned to 7 of 15 cores ran 15 bake
    // workers there, and they took the processors of the frame's rasteriser threads in turn.
    return std::max(1u, UsableCoreCount());
}

uint32_t ThreadPool::BackgroundWorkerCount()
{
    return std::max(1u, SingletonWorkerCount() / 2);
}

uint32_t ThreadPool::ImmediateWorkerCount()
{
    return std::max(2u, std::thread::hardware_concurrency() / 2);
}

void ThreadPool::Init(uint32_t workerCount, std::string_view name, WorkerPriority priority)
{
    uint32_t count = std::max(1u, workerCount);
    threads_.reserve(count);
    pending_.store(0, std::memory_order_seq_cst);
    for (uint32_t i = 0; i < count; ++i)
        queues_.push_back(std::make_unique<WorkerQueue>());
    m_priority = priority;
    m_chainsWakeups = priority == WorkerPriority::Background;
    for (uint32_t i = 0; i < count; ++i)
        threads_.emplace_back([this, i, name, priority] { WorkerMain(i, name, priority); });
}

std::unique_lock<std::mutex> ThreadPool::LockQueue(uint32_t index, QueueChoice choice, WorkerQueue*& queue)
{
    const uint32_t count = WorkerCount();
    if (choice == QueueChoice::AnyFree) {
        for (uint32_t k = 0; k < count; ++k) {
            WorkerQueue& candidate = *queues_[(index + k) % count];
            std::unique_lock lock(candidate.mutex, std::try_to_lock);
            if (lock.owns_lock()) {
                queue = &candidate;
                return lock;
            }
        }
    }
    queue = queues_[index % count].get();
    return std::unique_lock(queue->mutex);
}

void ThreadPool::Push(uint32_t index, std::function<void()> callable, Stealable stealable,
                      std::string_view name, bool wake, QueueChoice choice, JobBatch* batch, uint32_t batchIndex)
{
    {
        WorkerQueue* queue = nullptr;
        std::unique_lock lock = LockQueue(index, choice, queue);
        if (stop_.load(std::memory_order_acquire)) {
            // A dropped task tells its future about the broken promise; a batch counts the range.
            lock.unlock();
            if (batch != nullptr)
                batch->Finish(false);
            return;
        }
        ThreadPoolJob& job = queue->jobs.emplace_back();
        job.callable = std::move(callable);
        job.batch = batch;
        job.batchIndex = batchIndex;
        size_t length = std::min(name.size(), sizeof(job.name) - 1);
        std::memcpy(job.name, name.data(), length);
        job.stealable = stealable;
        pending_.fetch_add(1, std::memory_order_seq_cst);
    }
    if (!wake)
        return;
    // A worker counts itself as sleeping, then reads the wake-up count, then tests the pending
    // count (all sequentially consistent, as is the increment above): either it sees this job, or
    // this thread sees it sleeping and moves the wake-up count on, which ends its wait whether it
    // has begun yet or not. Nothing is done while every worker is busy.
    if (sleepers_.load(std::memory_order_seq_cst) == 0)
        return;
    // A job that only its owner may take must wake the owner: waking one arbitrary worker could
    // wake a thief that cannot take it while the owner sleeps on.
    if (stealable == Stealable::No)
        Wake(0);
    else if (m_chainsWakeups)
        WakeOneForChain();
    else
        Wake(1);
}

void ThreadPool::WakeOneForChain()
{
    // One worker woken and not yet running is enough: once it runs it sees every pending job and
    // wakes the next sleeper while any is left.
    if (m_wakeInFlight.exchange(true, std::memory_order_seq_cst))
        return;
    Wake(1);
}

void ThreadPool::Wake(uint32_t workers)
{
    // No lock: a lock a sleeping worker also takes may be held by one of the idle class that lost
    // its processor inside it, and glibc's condition variable may wait in its broadcast for woken
    // waiters to leave, which keeps the waking thread (a frame's) waiting for milliseconds.
    m_wakeups.fetch_add(1, std::memory_order_seq_cst);
    if (workers == 0) {
        m_wakeups.notify_all();
        return;
    }
    for (uint32_t i = 0; i < workers; ++i)
        m_wakeups.notify_one();
}

void JobBatch::Wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return Done(); });
}

void JobBatch::Run(uint32_t index)
{
    m_job(m_ranges[index]);
    Finish(true);
}

void JobBatch::Finish(bool ran)
{
    if (!ran)
        m_dropped.store(true, std::memory_order_release);
    uint32_t left = m_remaining.load(std::memory_order_acquire);
    while (left > 1) {
        if (m_remaining.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
    // The last range counts itself under the lock: an owner in Wait (its destructor, say) sees
    // the batch done only once this thread has let go of it.
    std::lock_guard lock(m_mutex);
    if (m_remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
        m_done.notify_all();
}

void ThreadPool::SubmitBatch(JobBatch& batch, uint64_t total, uint32_t parts, JobBatch::Job job)
{
    // Done already in the caller's use: no lock then.
    if (!batch.Done())
        batch.Wait();
    PartitionWork(total, parts, batch.m_ranges);
    batch.m_job = std::move(job);
    batch.m_dropped.store(false, std::memory_order_relaxed);
    const auto count = uint32_t(batch.m_ranges.size());
    if (count == 0)
        return;
    batch.m_remaining.store(count, std::memory_order_release);
    const uint32_t first = submissionCounter_.fetch_add(count, std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
        Push((first + i) % WorkerCount(), {}, Stealable::Yes, "", false, QueueChoice::AnyFree, &batch, i);
    WakeFor(count);
}

void ThreadPool::WakeFor(uint32_t jobs)
{
    // The same handshake as Push's, once for the whole burst: every job of it was counted as
    // pending before the sleepers are read.
    const uint32_t sleeping = sleepers_.load(std::memory_order_seq_cst);
    if (jobs == 0 || sleeping == 0)
        return;
    if (m_chainsWakeups) {
        WakeOneForChain();
        return;
    }
    Wake(jobs >= sleeping ? 0 : jobs);
}

bool ThreadPool::TakeJob(uint32_t index, uint32_t& victim, ThreadPoolJob& job)
{
    WorkerQueue& own = *queues_[index];
    std::lock_guard ownLock(own.mutex);
    if (!own.jobs.empty()) {
        job = std::move(own.jobs.front());
        own.jobs.pop_front();
        m_running.fetch_add(1, std::memory_order_seq_cst);
        pending_.fetch_sub(1, std::memory_order_seq_cst);
        return true;
    }
    uint32_t candidate = victim;
    victim = (victim + 1) % WorkerCount();
    if (candidate == index)
        return false;
    // Only try the other queue's mutex: two workers stealing from each other while holding their
    // own queue mutex must never wait on each other.
    WorkerQueue& other = *queues_[candidate];
    std::unique_lock otherLock(other.mutex, std::try_to_lock);
    if (!otherLock.owns_lock() || other.jobs.empty() || other.jobs.back().stealable != Stealable::Yes)
        return false;
    job = std::move(other.jobs.back());
    other.jobs.pop_back();
    m_running.fetch_add(1, std::memory_order_seq_cst);
    pending_.fetch_sub(1, std::memory_order_seq_cst);
    return true;
}

void ThreadPool::WorkerMain(uint32_t index, std::string_view name, WorkerPriority priority)
{
    if (priority == WorkerPriority::Background) {
        // This thread only: the class is a thread's own on this system. There is no way back to
        // normal priority without privileges, which is why the pool, not the job, carries it.
        sched_param none {};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
    // The idle class does not keep a picked worker from holding its processor for a whole time
    // slice while a woken frame thread waits behind it (see PeriodicYield): from its first job to
    // its sleep a background worker gives the processor up every half millisecond, between jobs
    // and at the checkpoints of long ones (CooperativeYield; no timer: the signals of as many
    // timers as workers cost the frame's own threads more than the yields gave them). A normal
    // pool's jobs are waited for within the frame and keep theirs.
    const bool yields = priority == WorkerPriority::Background;
    char threadName[64];
    std::snprintf(threadName, sizeof(threadName), "%.*s-%u", static_cast<int>(name.size()), name.data(), index);
    SetThreadName(threadName);
    // The system's name too, so that tools listing the process's threads see the pool; names
    // longer than the system allows are cut.
    threadName[15] = '\0';
    (void)pthread_setname_np(pthread_self(), threadName);
    (void)BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::ThreadPoolWorker);

    uint32_t victim = 0;
    uint32_t misses = 0;
    for (;;) {
        if (pending_.load(std::memory_order_acquire) == 0 && !WatchForPendingJobs(pending_, stop_)) {
            CooperativeYield::End();
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            // A flag set while every worker was awake would otherwise stay set with nobody woken
            // to clear it; a submitter that sets it after this wakes this worker.
            if (m_chainsWakeups)
                m_wakeInFlight.store(false, std::memory_order_seq_cst);
            for (;;) {
                const uint32_t seen = m_wakeups.load(std::memory_order_seq_cst);
                if (stop_.load(std::memory_order_seq_cst) || pending_.load(std::memory_order_seq_cst) != 0)
                    break;
                // Returns once the count has moved on from `seen`, at once when it already has.
                m_wakeups.wait(seen, std::memory_order_seq_cst);
            }
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            // Cleared before the pending count is looked at again: a submitter that still saw
            // it set, and woke nobody, queued its job before this, so the look below sees it.
            if (m_chainsWakeups)
                m_wakeInFlight.store(false, std::memory_order_seq_cst);
        }
        if (pending_.load(std::memory_order_acquire) == 0) {
            if (stop_.load(std::memory_order_acquire))
                break;
            continue;
        }
        ThreadPoolJob job;
        if (TakeJob(index, victim, job)) {
            misses = 0;
            if (yields && !CooperativeYield::Active())
                CooperativeYield::Begin();
            // The next sleeper for the jobs left, woken here rather than by the submitter.
            if (m_chainsWakeups && pending_.load(std::memory_order_seq_cst) != 0
                && sleepers_.load(std::memory_order_seq_cst) != 0)
                WakeOneForChain();
            if (job.batch != nullptr)
                job.batch->Run(job.batchIndex);
            else
                job.callable();
            // The job's callable (and what it captured) goes before the job counts as finished.
            job = ThreadPoolJob();
            CooperativeYield::Checkpoint();
            if (m_running.fetch_sub(1, std::memory_order_seq_cst) == 1 && pending_.load(std::memory_order_seq_cst) == 0) {
                // Taking the mutex orders this wake-up after a waiter's test of the counts.
                { std::lock_guard lock(m_idleMutex); }
                m_idle.notify_all();
            }
            continue;
        }
        // Pending jobs that this worker may not take (not stealable, or their queue was busy):
        // after a whole round of candidates, back off briefly instead of spinning hot.
        if (++misses >= WorkerCount()) {
            misses = 0;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        } else {
            std::this_thread::yield();
        }
    }
}

void ThreadPool::WaitUntilIdle()
{
    std::unique_lock lock(m_idleMutex);
    m_idle.wait(lock, [this] {
        return pending_.load(std::memory_order_seq_cst) == 0 && m_running.load(std::memory_order_seq_cst) == 0;
    });
}

void ThreadPool::SetAffinity(ThreadAffinity affinity)
{
    (void)affinity;
    std::vector<std::future<void>> done;
    done.reserve(WorkerCount());
    for (uint32_t i = 0; i < WorkerCount(); ++i)
        done.push_back(SubmitTo(i, [] {}, Stealable::No, "SetAffinity"));
    Wake(0);
    for (auto& future : done)
        future.get();
}

std::vector<WorkRange> ThreadPool::PartitionWork(uint64_t total, uint32_t parts) const
{
    std::vector<WorkRange> ranges;
    PartitionWork(total, parts, ranges);
    return ranges;
}

void ThreadPool::PartitionWork(uint64_t total, uint32_t parts, std::vector<WorkRange>& ranges) const
{
    ranges.clear();
    if (total == 0)
        return;
    uint64_t count = (parts == 0 || parts >= WorkerCount()) ? WorkerCount() : parts;
    count = std::min<uint64_t>(std::max<uint64_t>(count, 1), total);
    uint64_t base = total / count;
    uint64_t longer = total % count;
    ranges.reserve(count);
    uint64_t begin = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t end = begin + base + (i < longer ? 1 : 0);
        ranges.push_back({begin, end});
        begin = end;
    }
}

void ThreadPool::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    // Ordered before the workers' test of it as a job's count is (see Push).
    stop_.store(true, std::memory_order_seq_cst);
    Wake(0);
    for (auto& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
    // Jobs pushed after the workers saw nothing pending are dropped without running.
    for (auto& queue : queues_) {
        std::deque<ThreadPoolJob> dropped;
        {
            std::lock_guard lock(queue->mutex);
            dropped.swap(queue->jobs);
        }
        for (ThreadPoolJob& job : dropped) {
            if (job.batch != nullptr)
                job.batch->Finish(false);
        }
    }
}

size_t ThreadPool::QueuedJobs(uint32_t index)
{
    WorkerQueue& queue = *queues_[index];
    std::lock_guard lock(queue.mutex);
    return queue.jobs.size();
}

} // namespace hvn

// The asset worker threads of the request queue.
#include "assets/AssetRequestQueue.h"

#include "core/BucketAllocator.h"
#include "core/PeriodicYield.h"
#include "core/Thread.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>

namespace hvn {

namespace {

// Jobs are CPU-bound for milliseconds at a time; six of them at the main thread's priority
// stretch its frames on a loaded machine. Below it, they only take what the frame leaves.
constexpr int kWorkerNiceness = 10;

// The worker's own bucket pools beyond the asset worker set: {bucket size, count}, 64-byte
// aligned, so blocks up to 64 KiB taken inside jobs need no shared lock.
struct ExtraPool {
    uint64_t size;
    uint64_t count;
};
constexpr ExtraPool kExtraPools[] = {
    {512, 8}, {1024, 256}, {2048, 8}, {4096, 4}, {8192, 4}, {16384, 4}, {32768, 2}, {65536, 1},
};

void NameWorker(int32_t index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "AssetWorker-%d", index);
    SetThreadName(name);
    // The kernel's name too, so the threads can be told apart from outside the process.
    (void)pthread_setname_np(pthread_self(), name);
}

} // namespace

void AssetRequestQueue::WorkerMain(int32_t index)
{
    NameWorker(index);
    // A niceness the process may not lower again is still fine: the worker then keeps it.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadId()), kWorkerNiceness);
    BucketAllocator::InitThreadPools();
    (void)BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::AssetWorker);
    for (const ExtraPool& pool : kExtraPools)
        (void)BucketAllocator::AddPoolAlign64(pool.size, pool.count);
    // Niceness alone does not keep a job from holding a processor for a whole time slice while a
    // woken rasteriser or main thread waits behind it: the job gives the processor up every half
    // millisecond it runs. A worker whose timer the system refused runs without.
    PeriodicYield yield;
    (void)yield.Start();
    // With fewer turns than workers, a job that blocks on other threads' work hands this
    // worker's turn on until it goes on; with a turn for every worker each keeps its own.
    if (m_handsTurnsOn) {
        BlockingWaitHooks hooks;
        hooks.begin = [](void* queue) { static_cast<AssetRequestQueue*>(queue)->GiveTurnBack(true); };
        hooks.end = [](void* queue) { static_cast<AssetRequestQueue*>(queue)->TakeTurnAgain(); };
        hooks.context = this;
        SetBlockingWaitHooks(hooks);
    }

    for (;;) {
        AssetRef item;
        // Read before the list is looked at: an item queued after the look moves the count on,
        // so the wait below ends at once.
        const uint32_t seen = m_wakeups.load(std::memory_order_seq_cst);
        {
            std::lock_guard lock(m_waitMutex);
            if (!m_running)
                break;
            // An item only with a turn to run it that no blocked job is waiting for.
            if (!m_waitList.IsEmpty() && m_freeTurns > m_turnWaiters) {
                item = m_waitList.PopFront();
                --m_freeTurns;
            }
        }
        if (!item.request) {
            yield.Disarm();
            m_wakeups.wait(seen, std::memory_order_seq_cst);
            continue;
        }
        yield.Arm();
        HandleItem(item);
        // The main thread releases the item, so no request or job is destroyed here.
        {
            std::lock_guard lock(m_doneMutex);
            m_doneList.PushBack(std::move(item));
        }
        GiveTurnBack(false);
    }
    SetBlockingWaitHooks({});
    BucketAllocator::ThreadShutdown();
}

void AssetRequestQueue::GiveTurnBack(bool blocking)
{
    bool waiters = false;
    bool queued = false;
    {
        std::lock_guard lock(m_waitMutex);
        ++m_freeTurns;
        waiters = m_turnWaiters > 0;
        queued = !m_waitList.IsEmpty();
    }
    // After an item the worker looks at the list itself; a blocked job's worker does not, so an
    // idle worker takes the turn. A waiting blocked job is among the sleepers: all are woken.
    if (waiters)
        WakeWorkers(true);
    else if (blocking && queued)
        WakeWorkers(false);
}

void AssetRequestQueue::TakeTurnAgain()
{
    for (;;) {
        const uint32_t seen = m_wakeups.load(std::memory_order_seq_cst);
        {
            std::lock_guard lock(m_waitMutex);
            // A stopping queue lets the job finish without a turn; the count comes back with it.
            if (m_freeTurns > 0 || !m_running) {
                --m_freeTurns;
                return;
            }
            ++m_turnWaiters;
        }
        m_wakeups.wait(seen, std::memory_order_seq_cst);
        std::lock_guard lock(m_waitMutex);
        --m_turnWaiters;
    }
}

} // namespace hvn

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

    for (;;) {
        AssetRef item;
        // Read before the list is looked at: an item queued after the look moves the count on,
        // so the wait below ends at once.
        const uint32_t seen = m_wakeups.load(std::memory_order_seq_cst);
        {
            std::lock_guard lock(m_waitMutex);
            if (!m_running)
                break;
            if (!m_waitList.IsEmpty())
                item = m_waitList.PopFront();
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
    }
    BucketAllocator::ThreadShutdown();
}

} // namespace hvn

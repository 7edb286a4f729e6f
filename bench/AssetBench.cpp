// The asset request queue, the object pools and the LRU cache against their plain references:
// no-op requests through the queue's six workers against a mutex + condition-variable queue on
// six threads (with the program allocator's calls per request), pooled take + release against
// malloc + free on one and six threads, and LruCache against std::unordered_map + std::list (mixed,
// inserts alone and hits alone).

#include "BenchRatio.h"

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "assets/AssetRequestQueue.h"
#include "core/Allocator.h"
#include "core/LruCache.h"
#include "core/PooledShared.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

// Each routine times one hvn component or its plain counterpart, and main registers the two side
// by side. For the queue, a NoopRequest hands its input to a NoopJob, which hands it on as output,
// so what remains to time is the passing between threads. The LRU routines draw keys from
// generators seeded alike in both halves, so both start on the same key sequence. Queues, threads,
// caches and sample values are built before the state loop and stay out of the timing.
constexpr int32_t kBatch = 256; // the queue's limit

struct NoopData : AssetObject {};

class NoopJob final : public AssetJob {
public:
    int32_t Kind() const override { return AssetKind::kSceneObjectData; }
    ArchiveStatus Execute(AssetJobScheduler*) override
    {
        // The input itself becomes the output, so the job builds no payload that would add to the
        // allocation count.
        m_output = m_input;
        return ArchiveStatus::Ready;
    }
};

struct NoopJobTag {};
struct NoopRequestTag {};

class NoopRequest final : public AssetRequest {
public:
    explicit NoopRequest(const SharedPtr<AssetObject>& input) : AssetRequest(AssetKind::kSceneObjectData, 1), m_input(input) {}
    // Neither argument is used, which is why the queue can be created with two null pointers for
    // this request type.
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        m_jobInput = m_input;
        return ArchiveStatus::Ready;
    }
    SharedPtr<AssetJob> CreateJob() override { return MakePooledShared<NoopJob, 1024, NoopJobTag>(); }

private:
    SharedPtr<AssetObject> m_input;
};

void QueueRequests(benchmark::State& state)
{
    // Six workers whatever the cores, as the reference has six threads.
    auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
    // One input serves every request and is made before the first reading of the counter, so its
    // own allocation is not counted.
    SharedPtr<AssetObject> input = MakeHeapShared<NoopData>();
    std::vector<SharedPtr<AssetRequest>> batch(kBatch);
    uint64_t allocations = 0;
    uint64_t requests = 0;
    for (auto _ : state) {
        // Read before the first request is made and again after the last release, so the
        // difference covers creation, queueing, processing and teardown of the batch.
        uint64_t before = SystemAllocator::AllocationCount();
        for (auto& request : batch) {
            request = MakePooledShared<NoopRequest, 1024, NoopRequestTag>(input);
            queue->Push(request);
        }
        // The main thread polls without sleeping, so it competes with the workers for a core until
        // the queue is empty.
        while (queue->Count() != 0)
            queue->Update();
        // The batch held a reference to each request until here. Dropping them inside the loop
        // puts the releases in the timed span too.
        for (auto& request : batch)
            request.Reset();
        queue->Update(); // the workers' last work items go
        allocations += SystemAllocator::AllocationCount() - before;
        requests += kBatch;
    }
    state.SetItemsProcessed(int64_t(requests));
    // An average over all iterations: 512 allocations over two batches of 256 would read 1.0.
    state.counters["heap_allocs_per_request"] = double(allocations) / double(requests);
}

// Six threads take tasks from a deque under one mutex and condition variable; the main thread
// waits for the batch to be done.
void PlainQueue(benchmark::State& state)
{
    // Guards tasks, finished and running. The ints are changed outside it, but each pointer is
    // queued once per batch, so one thread at a time holds it.
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<int*> tasks;
    int finished = 0;
    bool running = true;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            std::unique_lock lock(mutex);
            for (;;) {
                // The predicate is checked before sleeping, so tasks pushed while this thread was
                // busy are found without a further notification.
                work.wait(lock, [&] { return !running || !tasks.empty(); });
                // Stopping comes before taking a task. The main thread clears the flag only after
                // a full batch is done, so the deque is empty by then.
                if (!running)
                    return;
                int* task = tasks.front();
                tasks.pop_front();
                // Unlocked while the task runs so that others can take theirs, then locked again
                // because finished and the next wait both need the mutex.
                lock.unlock();
                benchmark::DoNotOptimize(*task += 1);
                lock.lock();
                // Only the thread that completes the 256th task sees equality, so the main thread
                // is notified once per batch.
                if (++finished == kBatch)
                    done.notify_one();
            }
        });
    }
    std::vector<int> values(kBatch);
    uint64_t requests = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            // Reset and refill happen under one lock, so no worker can count a new task against
            // the old total.
            finished = 0;
            for (int& value : values)
                tasks.push_back(&value);
        }
        work.notify_all();
        std::unique_lock lock(mutex);
        // The predicate also covers a batch that finished before the main thread got here, when
        // the notification has already passed.
        done.wait(lock, [&] { return finished == kBatch; });
        requests += kBatch;
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that a worker between testing its predicate and falling asleep
        // cannot miss the change.
        running = false;
    }
    work.notify_all();
    // The threads use this function's locals by reference, and destroying a joinable std::thread
    // ends the program, so all are joined before returning.
    for (auto& thread : threads)
        thread.join();
    state.SetItemsProcessed(int64_t(requests));
}

struct PoolObject {
    uint64_t words[6] = {};
};
struct BenchPoolTag {};

void PoolTakeRelease(benchmark::State& state)
{
    // Each iteration takes 32 objects before releasing any, so one object cannot simply be handed
    // back and forth. Every benchmark thread has its own vector.
    std::vector<SharedPtr<PoolObject>> live(32);
    for (auto _ : state) {
        for (auto& object : live)
            object = MakePooledShared<PoolObject, 4096, BenchPoolTag>();
        benchmark::DoNotOptimize(live.data());
        for (auto& object : live)
            object.Reset();
    }
}

void MallocFree(benchmark::State& state)
{
    std::vector<void*> live(32);
    for (auto _ : state) {
        // Asks for 80 bytes: the 48 of PoolObject's six words plus 32.
        for (auto& block : live)
            block = std::malloc(sizeof(PoolObject) + 32);
        benchmark::DoNotOptimize(live.data());
        for (void* block : live)
            std::free(block);
    }
}

struct Value {
    int value = 0;
};

void LruOperations(benchmark::State& state)
{
    LruCache<Value, 256> cache(256);
    std::mt19937 random(7);
    std::vector<SharedPtr<Value>> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(MakeHeapShared<Value>());
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // Keys run from 0 to 511 against 256 places, so once the cache is full about half of
            // the lookups miss and lead to a Put.
            uint64_t key = random() % 512;
            // The 64 values are shared among the keys, so a miss stores an existing object: key
            // 130 gets values[2].
            if (!cache.Find(key))
                cache.Put(values[key % 64], key);
        }
    }
}

void StdLruOperations(benchmark::State& state)
{
    using Order = std::list<std::pair<uint64_t, SharedPtr<Value>>>;
    Order order;
    std::unordered_map<uint64_t, Order::iterator> index;
    std::mt19937 random(7);
    std::vector<SharedPtr<Value>> values;
    for (int i = 0; i < 64; ++i)
        values.push_back(MakeHeapShared<Value>());
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            uint64_t key = random() % 512;
            auto found = index.find(key);
            if (found != index.end()) {
                // The back of the list is the most recent entry. Splicing relinks the node without
                // allocating, and the iterator kept in index stays valid.
                order.splice(order.end(), order, found->second);
                benchmark::DoNotOptimize(found->second->second.Get());
                continue;
            }
            // Evicting before inserting keeps the list at 256 or fewer. The index entry goes first
            // because its key is read from the front node.
            if (order.size() == 256) {
                index.erase(order.front().first);
                order.pop_front();
            }
            order.emplace_back(key, values[key % 64]);
            index[key] = std::prev(order.end());
        }
    }
}

// The two halves of the above on their own: puts of keys the full cache does not hold (each one
// evicting the oldest), and finds of keys it holds.
using StdLruOrder = std::list<std::pair<uint64_t, SharedPtr<Value>>>;

struct StdLru {
    StdLruOrder order;
    std::unordered_map<uint64_t, StdLruOrder::iterator> index;

    // A key already present is removed and added afresh, so it has one node and becomes the
    // newest. In a full cache that removal leaves 255 entries, so nothing else is evicted.
    void Put(uint64_t key, const SharedPtr<Value>& value)
    {
        auto found = index.find(key);
        if (found != index.end()) {
            order.erase(found->second);
            index.erase(found);
        }
        if (order.size() == 256) {
            index.erase(order.front().first);
            order.pop_front();
        }
        order.emplace_back(key, value);
        index[key] = std::prev(order.end());
    }
    // Returns null on a miss. On a hit the entry becomes the newest, and the pointer leads into
    // its list node, so it lasts until that key is evicted or put again.
    const SharedPtr<Value>* Find(uint64_t key)
    {
        auto found = index.find(key);
        if (found == index.end())
            return nullptr;
        order.splice(order.end(), order, found->second);
        return &found->second->second;
    }
};

void LruInsert(benchmark::State& state)
{
    LruCache<Value, 256> cache(256);
    const SharedPtr<Value> value = MakeHeapShared<Value>();
    // Never reset between iterations, so no key repeats and every put after the first 256 evicts.
    uint64_t key = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            cache.Put(value, key++);
    }
}

void StdLruInsert(benchmark::State& state)
{
    StdLru cache;
    const SharedPtr<Value> value = MakeHeapShared<Value>();
    uint64_t key = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            cache.Put(key++, value);
    }
}

void LruHit(benchmark::State& state)
{
    LruCache<Value, 256> cache(256);
    const SharedPtr<Value> value = MakeHeapShared<Value>();
    // Fills the cache exactly to its capacity with the multiples of 7919 from 0 to 2019345. The
    // loop below asks only for these, so nothing is evicted.
    for (uint64_t key = 0; key < 256; ++key)
        cache.Put(value, key * 7919);
    std::mt19937 random(11);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(cache.FindReference((random() % 256) * 7919));
    }
}

void StdLruHit(benchmark::State& state)
{
    StdLru cache;
    const SharedPtr<Value> value = MakeHeapShared<Value>();
    for (uint64_t key = 0; key < 256; ++key)
        cache.Put(key * 7919, value);
    std::mt19937 random(11);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(cache.Find((random() % 256) * 7919));
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("no-op requests, six workers", QueueRequests, PlainQueue);
    hvn::bench::RegisterPair("pool take+release, 1 thread", PoolTakeRelease, MallocFree);
    // Threads(6) runs the whole function on six threads at once, and UseRealTime bases the result
    // on wall-clock time instead of CPU time.
    benchmark::RegisterBenchmark("pool take+release, 6 threads/kiln", PoolTakeRelease)->Threads(6)->UseRealTime();
    benchmark::RegisterBenchmark("pool take+release, 6 threads/reference", MallocFree)->Threads(6)->UseRealTime();
    hvn::bench::RegisterPair("LRU find or put x1000", LruOperations, StdLruOperations);
    hvn::bench::RegisterPair("LRU insert, evicting x1000", LruInsert, StdLruInsert);
    hvn::bench::RegisterPair("LRU hit x1000", LruHit, StdLruHit);
    return hvn::bench::RunPairs(argc, argv);
}

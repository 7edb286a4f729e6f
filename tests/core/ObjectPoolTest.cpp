/*
 * Exercises IndexPool, PooledObject and LinearArena with an element type that counts its live
 * instances and can log its destructions. IndexPool hands out bare slots, so the tests construct
 * into what Acquire returns and run the destructor themselves before a release. The PooledObject
 * tests instead let handles do both, and compare the static pool's count with the global live
 * count. The arena test works on offsets alone and constructs nothing.
 */
#include "core/Allocator.h"
#include "core/IndexPool.h"
#include "core/LinearArena.h"
#include "core/PooledObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// The log is borrowed, not owned, so the vector must outlive each element that points to it. Tests
// that pass one declare it before the pool, which makes the pool go away first.
struct Tracked {
    explicit Tracked(int v, std::vector<int>* log = nullptr)
        : value(v)
        , destroyed(log)
    {
        // Relaxed order is enough because the counter publishes no other data; the threaded test
        // reads it only after joining its workers.
        live.fetch_add(1, std::memory_order_relaxed);
    }
    ~Tracked()
    {
        if (destroyed != nullptr)
            destroyed->push_back(value);
        live.fetch_sub(1, std::memory_order_relaxed);
    }
    int value;
    std::vector<int>* destroyed;
    uint8_t payload[40] {};
    static inline std::atomic<int> live { 0 };
};

// The pool destroys what is still live when it goes away, so tests construct what they take.
Tracked* Make(IndexPool<Tracked>& pool, int value)
{
    // Acquire must succeed here, since placement new needs real storage. Callers therefore never
    // take more than the capacity they set with Resize.
    return new (pool.Acquire()) Tracked(value);
}

TEST(IndexPool, FreshPoolHandsOutSlotsInAscendingOrder)
{
    IndexPool<Tracked> pool;
    ASSERT_TRUE(pool.Resize(5));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.SlotAddress(0)) % 16, 0u);
    for (int32_t slot = 0; slot < 5; ++slot)
        EXPECT_EQ(Make(pool, slot), pool.SlotAddress(slot));
    EXPECT_EQ(pool.Count(), 5);
}

TEST(IndexPool, ReleaseSwapsTheLastLiveSlotIntoThePosition)
{
    IndexPool<Tracked> pool;
    ASSERT_TRUE(pool.Resize(8));
    Tracked* a = Make(pool, 0);
    Make(pool, 1);
    Tracked* c = Make(pool, 2);
    a->~Tracked();
    // The dense order 0 1 2 becomes 2 1 | 0: the released slot trades places with the last live
    // one and the count drops to 2. The next Acquire takes the entry at position 2, which is slot
    // 0 again.
    pool.Release(0);
    EXPECT_EQ(pool.Count(), 2);
    EXPECT_EQ(pool.DenseAt(0), 2) << "the last live slot moved to position 0";
    EXPECT_EQ(pool.DenseAt(2), 0) << "the released slot sits right after the live ones";
    EXPECT_EQ(pool.SlotOf(c), 2);
    EXPECT_EQ(pool.SlotOf(a), -1);
    EXPECT_EQ(Make(pool, 3), a);
}

TEST(IndexPool, AnEmptiedPoolHandsOutAscendingSlotsAgainAndOneStillLiveKeepsTheOrder)
{
    IndexPool<Tracked> pool;
    ASSERT_TRUE(pool.Resize(8));
    std::vector<Tracked*> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(Make(pool, i));
    // Released out of order, the last-released-first order would hand out 4, 1, 3, ...
    for (int index : {2, 5, 0, 3, 1}) {
        items[size_t(index)]->~Tracked();
        pool.ReleaseAddress(items[size_t(index)]);
        // Called after each release on purpose: while anything is live it must change nothing.
        // After the five releases the dense order is 4 | 1 3 0 5 2 6 7, so slot 1 comes next.
        pool.RestoreFreshOrderIfEmpty();
    }
    EXPECT_EQ(Make(pool, 10), items[1]) << "one element live: the order is not touched";
    // Slot 1 was taken again, so items[1] and this pointer name the same address, now holding the
    // element with value 10.
    Tracked* again = pool.SlotAddress(1);
    for (Tracked* live : {items[4], again}) {
        live->~Tracked();
        pool.ReleaseAddress(live);
    }
    pool.RestoreFreshOrderIfEmpty();
    EXPECT_EQ(pool.Count(), 0);
    for (int32_t slot = 0; slot < 8; ++slot)
        EXPECT_EQ(Make(pool, slot), pool.SlotAddress(slot)) << "slot " << slot;
    EXPECT_EQ(pool.Count(), 8);
    // The lookup from address to slot has to agree with the restored order as well, not just the
    // order of handing out.
    for (int32_t slot = 0; slot < 8; ++slot)
        EXPECT_EQ(pool.SlotOf(pool.SlotAddress(slot)), slot);
}

TEST(IndexPool, ClearDestroysEachLiveElementOnceInDenseOrder)
{
    std::vector<int> destroyed;
    IndexPool<Tracked> pool;
    ASSERT_TRUE(pool.Resize(4));
    std::vector<Tracked*> items;
    for (int i = 0; i < 4; ++i)
        items.push_back(new (pool.Acquire()) Tracked(i, &destroyed));
    items[1]->~Tracked();
    pool.ReleaseAddress(items[1]); // dense becomes 0 3 2 | 1
    // The explicit destructor call above has already logged 1; emptying the log leaves only what
    // Clear destroys.
    destroyed.clear();
    pool.Clear();
    EXPECT_EQ(destroyed, (std::vector<int> { 0, 3, 2 }));
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(Make(pool, 7), pool.SlotAddress(0)) << "fresh order again";
}

TEST(IndexPool, ResizeReleasesEveryLiveElementAndRestartsTheFreshOrder)
{
    struct Case {
        int32_t from;
        int32_t to;
    };
    const Case cases[] = {
        {4, 4},  // the same size keeps the memory
        {4, 6},
        {6, 2},
    };
    for (const Case& c : cases) {
        std::vector<int> destroyed;
        IndexPool<Tracked> pool;
        ASSERT_TRUE(pool.Resize(c.from));
        for (int i = 0; i < c.from; ++i)
            new (pool.Acquire()) Tracked(i, &destroyed);
        // Kept to compare addresses later: a Resize to the same capacity still destroys the
        // elements but must not move the slab.
        Tracked* const slab = pool.SlotAddress(0);
        ASSERT_TRUE(pool.Resize(c.to));
        EXPECT_EQ(destroyed.size(), size_t(c.from)) << c.from << " -> " << c.to;
        EXPECT_EQ(pool.Count(), 0);
        EXPECT_EQ(pool.Capacity(), c.to);
        if (c.from == c.to) {
            EXPECT_EQ(pool.SlotAddress(0), slab);
        }
        for (int32_t slot = 0; slot < c.to; ++slot)
            EXPECT_EQ(Make(pool, slot), pool.SlotAddress(slot)) << c.from << " -> " << c.to;
    }
}

// An address that is not a live element would corrupt the index arrays; the pool stops instead.
TEST(IndexPoolDeathTest, ReleasingAForeignOrFreeAddressEndsTheProcess)
{
    // The threadsafe style runs each death test in a freshly started process, which matters in a
    // binary whose other tests start threads. The fatal release happens in that child, so the pool
    // here stays usable for the next check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IndexPool<Tracked> pool;
    ASSERT_TRUE(pool.Resize(4));
    Tracked* first = Make(pool, 0);
    Tracked outside(0);
    EXPECT_DEATH(pool.ReleaseAddress(&outside), "not a live element");
    EXPECT_DEATH(pool.ReleaseAddress(pool.SlotAddress(3)), "not a live element");
    // Eight bytes into slot 0 lies within the slab but not at the start of a slot, so a plain
    // range check would not catch it.
    EXPECT_DEATH(pool.ReleaseAddress(reinterpret_cast<Tracked*>(reinterpret_cast<uint8_t*>(first) + 8)),
                 "not a live element");
    first->~Tracked();
    pool.ReleaseAddress(first);
    EXPECT_DEATH(pool.ReleaseAddress(first), "not a live element");
}

// An empty tag makes this a PooledObject type of its own, apart from the threaded test's.
struct OverflowTag { };
using SmallPooled = PooledObject<Tracked, 3, OverflowTag>;

TEST(PooledObject, FullPoolOverflowsToTheHeapAndFreesThere)
{
    // The live counter is shared by the whole process, so the test compares differences from this
    // starting value.
    int liveBefore = Tracked::live.load();
    std::vector<SmallPooled> handles;
    for (int i = 0; i < 4; ++i)
        handles.push_back(SmallPooled::Create(i));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(handles[i].IsFromHeap()) << i;
        EXPECT_TRUE(SmallPooled::Pool::Owns(handles[i].Get())) << i;
    }
    ASSERT_TRUE(handles[3].IsFromHeap());
    EXPECT_FALSE(SmallPooled::Pool::Owns(handles[3].Get()));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handles[3].Get()) % 16, 0u);
    EXPECT_EQ(handles[3]->value, 3);
    EXPECT_EQ(SmallPooled::Pool::Count(), 3);
    EXPECT_EQ(Tracked::live.load(), liveBefore + 4);

    // Sampled right before Destroy so that the difference covers just this one release.
    uint64_t frees = SystemAllocator::FreeCount();
    handles[3].Destroy();
    EXPECT_EQ(SystemAllocator::FreeCount(), frees + 1) << "the heap object goes back to the heap";
    EXPECT_EQ(SmallPooled::Pool::Count(), 3) << "the pool is untouched";
    EXPECT_EQ(Tracked::live.load(), liveBefore + 3);

    handles[1].Destroy();
    EXPECT_EQ(SmallPooled::Pool::Count(), 2);
    SmallPooled again = SmallPooled::Create(9);
    EXPECT_FALSE(again.IsFromHeap()) << "a freed slot is reused";
    // The handles at 1 and 3 were already destroyed by hand; clearing the vector must not destroy
    // their objects a second time, which the final counts would show.
    handles.clear();
    again = SmallPooled();
    EXPECT_EQ(SmallPooled::Pool::Count(), 0);
    EXPECT_EQ(Tracked::live.load(), liveBefore);
}

struct ThreadedTag { };
using ThreadedPooled = PooledObject<Tracked, 16, ThreadedTag>;

// Objects are created on one thread and destroyed on another while other threads do the same;
// the counts must come out exact and the pool empty.
TEST(PooledObject, CreateAndDestroyFromManyThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    int liveBefore = Tracked::live.load();
    std::vector<std::vector<ThreadedPooled>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i) {
                made[t].push_back(ThreadedPooled::Create(i));
                // Drops the oldest handle on every third pass, 667 times per thread. That leaves
                // 1333 objects each for a pool of 16, so the heap path is used heavily too.
                if (i % 3 == 0)
                    made[t].erase(made[t].begin());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    // Each thread clears its neighbour's vector, the last one wrapping to 0. No vector is touched
    // by two threads, and objects die away from the thread that made them.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] { made[(t + 1) % kThreads].clear(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(ThreadedPooled::Pool::Count(), 0);
    EXPECT_EQ(Tracked::live.load(), liveBefore);
}

TEST(LinearArena, OffsetsAreAlignedAndUsageGrowsByAlignedSizes)
{
    struct Case {
        uint64_t usedBefore, size, align, offset, usedAfter;
    } cases[] = {
        { 20, 10, 16, 32, 48 },
        { 0, 10, 16, 0, 16 },
        { 32, 0, 16, 32, 32 },
        { 5, 3, 4, 8, 12 },
        { 7, 1, 1, 7, 8 },
    };
    for (const Case& c : cases) {
        LinearArena arena;
        // Alignment 1 brings the usage to exactly usedBefore. From 20, a request for 10 bytes
        // aligned to 16 starts at 32 and ends at 48, as the size is rounded up too.
        if (c.usedBefore != 0)
            arena.Allocate(c.usedBefore, 1);
        EXPECT_EQ(arena.Allocate(c.size, c.align), c.offset) << c.usedBefore << "+" << c.size;
        EXPECT_EQ(arena.Used(), c.usedAfter) << c.usedBefore << "+" << c.size;
    }
}

}
}

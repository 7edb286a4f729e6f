#include "core/PooledShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace hvn {
namespace {

std::atomic<int> g_alive{0};

struct Widget {
    explicit Widget(int v) : value(v) { g_alive.fetch_add(1); }
    ~Widget() { g_alive.fetch_sub(1); }
    int value;
};

struct Linked : WeakSelf<Linked> {
    Linked() { g_alive.fetch_add(1); }
    ~Linked() { g_alive.fetch_sub(1); }
};

// Separate pools per test, so counts are not shared between them.
struct TwoSlotTag {};
struct WeakTag {};
struct ThreadTag {};
struct SelfTag {};

using TwoSlotBlock = PoolControlBlock<Widget, 2, TwoSlotTag>;

TEST(PooledSharedTest, NewObjectsLiveInThePoolThenOnTheHeap)
{
    int before = g_alive.load();
    SharedPtr<Widget> a = MakePooledShared<Widget, 2, TwoSlotTag>(1);
    SharedPtr<Widget> b = MakePooledShared<Widget, 2, TwoSlotTag>(2);
    EXPECT_EQ(a.Block()->UseCount(), 1);
    EXPECT_EQ(a.Block()->WeakCount(), 1);
    EXPECT_EQ(TwoSlotBlock::Pool::Count(), 2);
    EXPECT_TRUE(TwoSlotBlock::Pool::Owns(static_cast<TwoSlotBlock*>(a.Block())));

    // The pool is full: the third object uses a heap element of the same layout.
    SharedPtr<Widget> c = MakePooledShared<Widget, 2, TwoSlotTag>(3);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value, 3);
    EXPECT_FALSE(TwoSlotBlock::Pool::Owns(reinterpret_cast<TwoSlotBlock*>(c.Block())));
    c.Reset();  // freed with MemFree; LeakSanitizer checks
    EXPECT_EQ(TwoSlotBlock::Pool::Count(), 2);

    a.Reset();
    EXPECT_EQ(TwoSlotBlock::Pool::Count(), 1);
    SharedPtr<Widget> d = MakePooledShared<Widget, 2, TwoSlotTag>(4);
    EXPECT_TRUE(TwoSlotBlock::Pool::Owns(static_cast<TwoSlotBlock*>(d.Block())));  // the slot is reused
    b.Reset();
    d.Reset();
    EXPECT_EQ(TwoSlotBlock::Pool::Count(), 0);
    EXPECT_EQ(g_alive.load(), before);
}

TEST(PooledSharedTest, AWeakReferenceKeepsTheSlotButNotTheObject)
{
    using Block = PoolControlBlock<Widget, 4, WeakTag>;
    int before = g_alive.load();
    SharedPtr<Widget> strong = MakePooledShared<Widget, 4, WeakTag>(9);
    WeakPtr<Widget> weak(strong);
    strong.Reset();
    EXPECT_EQ(g_alive.load(), before);       // the destructor ran at once
    EXPECT_EQ(Block::Pool::Count(), 1);      // the slot stays taken
    EXPECT_FALSE(weak.Lock());
    weak.Release();
    EXPECT_EQ(Block::Pool::Count(), 0);
}

TEST(PooledSharedTest, WeakSelfReferenceCountsOnce)
{
    SharedPtr<Linked> object = MakePooledShared<Linked, 4, SelfTag>();
    EXPECT_EQ(object.Block()->UseCount(), 1);
    EXPECT_EQ(object.Block()->WeakCount(), 2);
    int before = g_alive.load();
    object.Reset();
    EXPECT_EQ(g_alive.load(), before - 1);
    EXPECT_EQ((PoolControlBlock<Linked, 4, SelfTag>::Pool::Count()), 0);

    SharedPtr<Linked> bucket = MakeBucketShared<Linked>();
    EXPECT_EQ(bucket.Block()->WeakCount(), 2);
    EXPECT_EQ(bucket->SharedFromThis().Get(), bucket.Get());
}

TEST(PooledSharedTest, EightThreadsShareAndDropPooledObjects)
{
    using Block = PoolControlBlock<Widget, 64, ThreadTag>;
    int before = g_alive.load();
    std::atomic<int> bad{0};
    SharedPtr<Widget> shared = MakePooledShared<Widget, 64, ThreadTag>(77);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // More live objects than slots across the threads: pool and heap both serve.
                SharedPtr<Widget> mine[12];
                for (int k = 0; k < 12; ++k)
                    mine[k] = MakePooledShared<Widget, 64, ThreadTag>(t * 100 + k);
                WeakPtr<Widget> weak(mine[i % 12]);
                SharedPtr<Widget> copy = shared;
                for (int k = 0; k < 12; ++k) {
                    if (!mine[k] || mine[k]->value != t * 100 + k)
                        bad.fetch_add(1);
                }
                if (copy->value != 77 || !weak.Lock())
                    bad.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Block::Pool::Count(), 1);
    EXPECT_EQ(shared.UseCount(), 1);
    shared.Reset();
    EXPECT_EQ(Block::Pool::Count(), 0);
    EXPECT_EQ(g_alive.load(), before);
}

// A pooled object that holds a pooled object of a pool made after its own.
struct ExitInnerTag {};
struct ExitOuterTag {};
struct ExitOuter {
    SharedPtr<Widget> inner;
};

[[noreturn]] void ExitWithPooledObjectsAlive()
{
    // Kept in static storage, so the objects are reachable (not leaked) when the process exits.
    static SharedPtr<ExitOuter>* keep = nullptr;
    keep = new SharedPtr<ExitOuter>(MakePooledShared<ExitOuter, 4, ExitOuterTag>());
    (*keep)->inner = MakePooledShared<Widget, 4, ExitInnerTag>(5);
    // Pools go in reverse order of creation: the inner pool first, while the outer object that
    // holds one of its objects is still alive.
    std::exit(0);
}

TEST(PooledSharedTest, LeavingThroughExitWithLiveObjectsEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithPooledObjectsAlive(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace hvn

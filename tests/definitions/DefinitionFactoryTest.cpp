// Where definitions live: pool slots with heap overflow, bucket blocks, the counts after
// creation, slot reuse order, and releases on other threads.

#include "ProbeDefinitions.h"

#include "core/IndexPool.h"
#include "definitions/DefinitionFactory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Pooled classes of their own, so that no other test holds their slots.
using PoolProbe = BasicProbeDefinition<3>;
using Block = PoolControlBlock<PoolProbe, 3, PoolProbe>;
using Pool = DefinitionPool<PoolProbe>;

// The pool slot of a definition, -1 for one that is not in the pool.
int32_t SlotOf(const SharedRef<PoolProbe>& ref)
{
    const auto* block = dynamic_cast<const Block*>(ref.Block());
    return block != nullptr && Pool::Owns(block) ? Pool::Instance().SlotOf(block) : -1;
}

TEST(DefinitionFactory, NewDefinitionHasOneUseAndItsSelfReference)
{
    for (int kind = 0; kind < 2; ++kind) {
        SharedRef<Definition> made = kind == 0 ? SharedRef<Definition>(MakeDefinition<PoolProbe>(nullptr, -7))
                                               : SharedRef<Definition>(MakeDefinition<BucketProbeDefinition>(nullptr, 9));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->Id(), kind == 0 ? -7 : 9);
        EXPECT_EQ(made.Block()->UseCount(), 1);
        EXPECT_EQ(made.Block()->WeakCount(), 2);
        EXPECT_EQ(made->SelfRef().Block(), made.Block());
        EXPECT_EQ(made->Self().Get(), made.Get());
    }
}

TEST(DefinitionFactory, PoolOverflowsToTheHeapAndReusesTheLastReleasedSlotFirst)
{
    ASSERT_EQ(Pool::Count(), 0);
    std::vector<SharedRef<PoolProbe>> made;
    for (int i = 0; i < 4; ++i)
        made.push_back(MakeDefinition<PoolProbe>(nullptr, i));
    EXPECT_EQ(SlotOf(made[0]), 0);
    EXPECT_EQ(SlotOf(made[1]), 1);
    EXPECT_EQ(SlotOf(made[2]), 2);
    EXPECT_EQ(SlotOf(made[3]), -1);  // capacity + 1 comes from the heap
    EXPECT_EQ(Pool::Count(), 3);

    made[3].Reset();  // the heap block goes back to the heap
    EXPECT_EQ(Pool::Count(), 3);
    made[0].Reset();
    made[2].Reset();
    EXPECT_EQ(Pool::Count(), 1);
    made[0] = MakeDefinition<PoolProbe>(nullptr, 10);
    made[2] = MakeDefinition<PoolProbe>(nullptr, 12);
    EXPECT_EQ(SlotOf(made[0]), 2);
    EXPECT_EQ(SlotOf(made[2]), 0);
    made.clear();
    EXPECT_EQ(Pool::Count(), 0);
}

TEST(DefinitionFactory, AWeakReferenceKeepsTheSlotButNotTheObject)
{
    const int live = g_liveProbes.load();
    SharedRef<PoolProbe> made = MakeDefinition<PoolProbe>(nullptr, 1);
    WeakPtr<PoolProbe> weak(made);
    made.Reset();
    EXPECT_EQ(g_liveProbes.load(), live);  // disposed
    EXPECT_EQ(Pool::Count(), 1);           // the slot stays taken
    EXPECT_FALSE(weak.Lock());
    weak.Release();
    EXPECT_EQ(Pool::Count(), 0);
}

// Releases on worker threads give every block back where it came from.
TEST(DefinitionFactory, ReleasesOnWorkerThreadsReturnTheirBlocks)
{
    using Probe64 = BasicProbeDefinition<64>;
    using Pool64 = DefinitionPool<Probe64>;
    const int live = g_liveProbes.load();
    constexpr int kPerThread = 200;
    constexpr int kThreads = 4;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<SharedRef<Probe64>>> pooled(kThreads);
        std::vector<std::vector<SharedRef<BucketProbeDefinition>>> bucket(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kPerThread; ++i) {
                pooled[t].push_back(MakeDefinition<Probe64>(nullptr, i));
                bucket[t].push_back(MakeDefinition<BucketProbeDefinition>(nullptr, i));
            }
        }
        EXPECT_EQ(Pool64::Count(), 64);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&pooled, &bucket, t] {
                // Copies made and dropped on this thread, then the last references.
                for (auto& ref : pooled[t]) {
                    SharedRef<Probe64> copy = ref;
                    ref.Reset();
                }
                bucket[t].clear();
                pooled[t].clear();
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(Pool64::Count(), 0);
        EXPECT_EQ(g_liveProbes.load(), live);
    }
}

} // namespace

namespace {

struct TeardownTag;

// What the pools do at process exit, on a pool of our own: every slot still in use is destroyed
// once, and a slot whose object was already disposed (only a weak reference kept it) is not
// destroyed a second time.
TEST(DefinitionFactory, ExitTeardownSkipsSlotsAlreadyDisposed)
{
    using TeardownBlock = PoolControlBlock<PoolProbe, 2, TeardownTag>;
    const int live = g_liveProbes.load();
    {
        IndexPool<TeardownBlock> pool;
        ASSERT_TRUE(pool.Resize(2));
        auto* disposed = new (pool.Acquire()) TeardownBlock(nullptr, 1);
        (void)new (pool.Acquire()) TeardownBlock(nullptr, 2);
        EXPECT_EQ(g_liveProbes.load(), live + 2);
        disposed->Dispose();  // its last strong reference went; a weak one keeps the slot
        EXPECT_EQ(g_liveProbes.load(), live + 1);
        pool.Clear();  // the exit-time teardown
        EXPECT_EQ(g_liveProbes.load(), live);
        EXPECT_EQ(pool.Count(), 0);
    }
    EXPECT_EQ(g_liveProbes.load(), live);
}

} // namespace

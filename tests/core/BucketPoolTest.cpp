/*
 * Drives a single bucket pool directly, without the allocator's size tables, and checks the order
 * in which buckets are handed out, reused and refused. Released buckets come back through a stack
 * of handles; when that is empty, a bitmap is scanned from a cursor, and when no bucket is free
 * the pool answers with heap blocks that it records. The set that records such blocks is tested
 * alone against std::set.
 */
#include "core/BucketPool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace hvn {
namespace {

class BucketPoolTest : public testing::Test {
protected:
    // Runs after a failed ASSERT too. A test may already have destroyed the pool, so Destroy has
    // to accept an empty one.
    void TearDown() override { pool.Destroy(); }
    BucketPool pool;
};

TEST_F(BucketPoolTest, FreshPoolHandsOutBucketsInOrderAtItsAlignment)
{
    ASSERT_TRUE(pool.Init64(40, 24, 0));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.firstBucket) % 64, 0u);
    EXPECT_GT(pool.firstBucket, static_cast<uint8_t*>(pool.storage)) << "first bucket is strictly above the storage";
    for (uint64_t i = 0; i < 40; ++i) {
        BucketAllocation a = pool.Allocate();
        ASSERT_EQ(a.kind, BucketKind::Bucket);
        EXPECT_EQ(a.index, i);
        // Buckets follow each other at exactly their size, so only the start is sure to be aligned
        // to 64: bucket 1 begins 24 bytes further on.
        EXPECT_EQ(a.pointer, pool.firstBucket + i * 24);
    }
    EXPECT_EQ(pool.usedCount, 40u);
    EXPECT_EQ(pool.peak, 40u);
}

// The order is neither that of a queue (a, b, c) nor that of a stack (c, b, a). Released buckets
// are also preferred to the five never handed out.
TEST_F(BucketPoolTest, ReleasedBucketsComeBackFirstThenLastThenMiddle)
{
    ASSERT_TRUE(pool.Init16(8, 32, 0));
    void* a = pool.Allocate().pointer;
    void* b = pool.Allocate().pointer;
    void* c = pool.Allocate().pointer;
    ASSERT_TRUE(pool.Release(a));
    ASSERT_TRUE(pool.Release(b));
    ASSERT_TRUE(pool.Release(c));
    EXPECT_EQ(pool.Allocate().pointer, a);
    EXPECT_EQ(pool.Allocate().pointer, c);
    EXPECT_EQ(pool.Allocate().pointer, b);
    EXPECT_EQ(pool.usedCount, 3u);
}

// With the handle stack empty, the scan resumes at the word of the last hit and wraps to word 0.
TEST_F(BucketPoolTest, ScanFindsLowestClearBitFromTheCursorAndWraps)
{
    ASSERT_TRUE(pool.Init16(70, 8, 0));
    std::vector<BucketAllocation> taken;
    for (int i = 0; i < 70; ++i)
        taken.push_back(pool.Allocate());
    // Release through handles, then drain the handle stack so that the bitmap scan is exercised.
    ASSERT_TRUE(pool.ReleaseHandle(taken[3]));
    ASSERT_TRUE(pool.ReleaseHandle(taken[69]));
    // Drops the handles but leaves the bits clear, so both buckets are free and only the scan can
    // find them.
    pool.freeHandleCount = 0;
    // The bitmap has 32 bits to a word: 70 buckets fill two words and 6 bits of a third, so bucket
    // 69 sits in word 2 and bucket 3 in word 0.
    EXPECT_EQ(pool.scanCursor, 2u) << "the cursor stays on the word of the last hit";
    BucketAllocation next = pool.Allocate();
    EXPECT_EQ(next.index, 69u) << "the partial word after the cursor";
    next = pool.Allocate();
    EXPECT_EQ(next.index, 3u) << "wrapped to word 0";
    EXPECT_EQ(pool.scanCursor, 0u);
}

TEST_F(BucketPoolTest, FullPoolAnswersWithRecordedHeapBlocksOfTheBucketSize)
{
    ASSERT_TRUE(pool.Init(4, 48, 0, 16));
    for (int i = 0; i < 4; ++i)
        pool.Allocate();
    BucketAllocation first = pool.Allocate();
    BucketAllocation second = pool.Allocate();
    ASSERT_EQ(first.kind, BucketKind::Heap);
    ASSERT_NE(first.pointer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.pointer) % 16, 0u);
    // Indices of heap blocks carry on after the buckets, so 4 and 5 are not positions in the
    // storage.
    EXPECT_EQ(first.index, 4u);
    EXPECT_EQ(second.index, 5u);
    EXPECT_EQ(pool.heapAllocations, 2u);
    EXPECT_EQ(pool.heapBlocks.Count(), 2u);
    EXPECT_EQ(pool.usedCount, 4u);
    // The peak includes heap blocks: 4 buckets and 2 blocks make 6, while the used count stays at
    // 4.
    EXPECT_EQ(pool.peak, 6u);
    static_cast<uint8_t*>(first.pointer)[47] = 1; // the whole bucket size is usable

    ASSERT_TRUE(pool.Release(first.pointer));
    EXPECT_EQ(pool.heapBlocks.Count(), 1u);
    EXPECT_FALSE(pool.HoldsHeapBlock(first.pointer));
    EXPECT_EQ(pool.Allocate().kind, BucketKind::Heap) << "still full";
    // Counts heap allocations over time; the release above did not lower it.
    EXPECT_EQ(pool.heapAllocations, 3u);
    // Destroy (in TearDown) frees the heap blocks still held; the leak checker verifies it.
}

// Handing the pool something it does not own must change nothing: a second release of the same
// bucket would otherwise put it on the handle stack twice and hand it out to two owners.
TEST_F(BucketPoolTest, UnknownOrRepeatedReleasesAreRefused)
{
    ASSERT_TRUE(pool.Init16(8, 32, 0));
    BucketAllocation a = pool.Allocate();
    // Keeps bucket 1 in use, so the address 36 bytes from the start lies in a live bucket and is
    // refused for not being its beginning.
    pool.Allocate();
    int local = 0;
    ASSERT_TRUE(pool.Release(a.pointer));
    uint8_t* base = static_cast<uint8_t*>(a.pointer);
    struct Case {
        const char* what;
        void* pointer;
    } cases[] = {
        { "repeated release", a.pointer },
        { "inside a bucket", base + 32 + 4 },
        { "bucket never handed out", base + 5 * 32 },
        { "past the last bucket", base + 8 * 32 },
        { "stack address", &local },
        { "null", nullptr },
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(pool.Release(c.pointer)) << c.what;
        EXPECT_EQ(pool.usedCount, 1u) << c.what;
        EXPECT_EQ(pool.FreeHandleCount(), 1u) << c.what;
    }
    EXPECT_FALSE(pool.ReleaseHandle(a)) << "repeated release by handle";
    EXPECT_EQ(pool.Allocate().pointer, a.pointer);
    // Bucket 0 came from the handle and bucket 1 is in use, so 2 is next. A doubled handle would
    // have given bucket 0 again.
    EXPECT_EQ(pool.Allocate().index, 2u);
}

TEST_F(BucketPoolTest, DestroyedPoolIsEmptyAndOwnsNothing)
{
    ASSERT_TRUE(pool.Init16(8, 32, kBucketPoolShared));
    void* bucket = pool.Acquire().pointer;
    pool.Destroy();
    EXPECT_EQ(pool.bucketCount, 0u);
    EXPECT_EQ(pool.mutex, nullptr);
    // The old address is used for its value only; a destroyed pool must not claim it, even though
    // the bucket was never released.
    EXPECT_FALSE(pool.OwnsBucketAddress(bucket));
    EXPECT_FALSE(pool.Release(bucket));
    pool.Destroy();
}

TEST(HeapBlockSet, AgreesWithStdSetUnderChurn)
{
    HeapBlockSet set;
    std::set<void*> reference;
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the high bits, since the low bits of such a generator repeat after short periods.
        // The fixed seed makes a failure repeatable.
        return state >> 33;
    };
    for (int step = 0; step < 20000; ++step) {
        // A small key space (aligned like heap blocks) keeps collisions and removals frequent.
        auto* key = reinterpret_cast<void*>((next() % 512 + 1) * 16);
        switch (next() % 3) {
        case 0:
            EXPECT_EQ(set.Insert(key), reference.insert(key).second);
            break;
        case 1:
            EXPECT_EQ(set.Remove(key), reference.erase(key) == 1);
            break;
        default:
            EXPECT_EQ(set.Contains(key), reference.count(key) == 1);
        }
        // Stops at the first step where the two sets differ in size, before later steps blur the
        // cause.
        ASSERT_EQ(set.Count(), reference.size());
    }
    for (void* key : reference)
        EXPECT_TRUE(set.Contains(key));
    EXPECT_FALSE(set.Insert(nullptr));
    set.Reset();
}

}
}

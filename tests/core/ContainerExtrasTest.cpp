/*
 * Exercises the small containers and their allocation: number formatting, a sorted key vector with
 * insertion hints, hash tables that draw their nodes from a pool, and the pool itself. Correctness
 * is judged by outside evidence where there is some, such as std::to_chars, a count of live
 * objects and the allocator's own counter. A closed pool must never go to the heap and stops the
 * program when it runs out, whereas an overflowing one may grow.
 */
#include "core/HeapShared.h"
#include "core/NodePool.h"
#include "core/NumberBuffer.h"
#include "core/PooledHashTable.h"
#include "core/SortedKeyFlagVector.h"
#include "core/TypesAlloc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <string>

namespace hvn {
namespace {

TEST(NumberBufferTest, AgreesWithToChars)
{
    const int64_t values[] = {0, 1, -1, 42, -42, 255, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    for (int base : {2, 8, 10, 16, 36}) {
        for (int64_t value : values) {
            // Base 2 needs the most room: the smallest value takes 64 digits and a sign, 65
            // characters in all.
            char expected[80];
            auto result = std::to_chars(expected, expected + sizeof(expected), value, base);
            // Letters are written in upper case.
            for (char* c = expected; c != result.ptr; ++c)
                *c = char(std::toupper(static_cast<unsigned char>(*c)));
            NumberBuffer buffer;
            size_t length = 0;
            const char* text = buffer.FormatInt(value, base, &length);
            EXPECT_EQ(std::string(text, length), std::string(expected, result.ptr)) << value << " base " << base;
            // The reported length leaves out the terminator, which must still be there.
            EXPECT_EQ(text[length], 0);
        }
    }
    NumberBuffer buffer;
    EXPECT_STREQ(buffer.FormatInt(-12, 99), "-12");  // an unusable base falls back to 10
}

TEST(SortedKeyFlagVectorTest, InsertsInOrderWithAndWithoutUsefulHints)
{
    // A hint only speeds up the search and can never spoil the order. The keys grow from 10, 20 to
    // 10, 15, 20, then 30 goes to the end despite hint 0 and 5 to the front despite hint 3.
    SortedKeyFlagVector v;
    EXPECT_EQ(v.InsertHint(0, {10, 1}), 0u);
    EXPECT_EQ(v.InsertHint(1, {20, 2}), 1u);   // hint at the end, key above the last
    EXPECT_EQ(v.InsertHint(1, {15, 3}), 1u);   // fits right before the hint
    EXPECT_EQ(v.InsertHint(0, {30, 4}), 3u);   // a wrong hint: found by search
    EXPECT_EQ(v.InsertHint(3, {5, 5}), 0u);    // another wrong hint
    // The key 15 sits at index 2 by now and keeps its flag 3; the 9 is ignored.
    EXPECT_EQ(v.InsertHint(2, {15, 9}), 2u);   // present: unchanged
    ASSERT_EQ(v.Size(), 5u);
    const uint32_t keys[] = {5, 10, 15, 20, 30};
    const uint8_t flags[] = {5, 1, 3, 2, 4};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(v[i].key, keys[i]);
        EXPECT_EQ(v[i].flag, flags[i]);
    }
    EXPECT_EQ(v.Find(20), 3u);
    // A missing key is reported as the size, one past the last index.
    EXPECT_EQ(v.Find(21), v.Size());
}

// Counts the living instances in an integer owned by the test, which must outlive them all because
// the destructor writes to it.
struct Counted {
    explicit Counted(int* alive) : alive(alive) { ++*alive; }
    ~Counted() { --*alive; }
    int* alive;
};

TEST(PooledHashTableTest, SharedReferencesAreReleasedByEraseAndClear)
{
    int alive = 0;
    {
        SharedPtrHashMap<Counted> map;
        SharedPtr<Counted> object = MakeHeapShared<Counted>(&alive);
        for (int i = 0; i < 3; ++i)
            map.InsertMulti(7)->value = object;
        map.InsertMulti(8)->value = MakeHeapShared<Counted>(&alive);
        // One reference is held by the local variable and three by the entries under key 7.
        // Erasing the key must drop exactly those three.
        EXPECT_EQ(object.UseCount(), 4);
        EXPECT_EQ(map.EraseKey(7), 3u);
        EXPECT_EQ(object.UseCount(), 1);
        EXPECT_EQ(alive, 2);
        map.Clear();
        // Clearing destroys the object under key 8, whose only owner was the table; the local one
        // lives until the scope ends.
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(PooledHashTableTest, ClosedTableNeverAllocates)
{
    uint64_t before = types_alloc::AllocationCount();
    {
        // 97 is prime, so it is used as the bucket count unchanged.
        PooledHashTable<uint64_t, SharedPtr<Counted>, 64, 97, NodePool::Overflow::Closed> table(PrimeAtOrBelow(97));
        EXPECT_EQ(table.BucketCount(), 97u);
        for (uint64_t k = 0; k < 64; ++k)
            table.FindOrInsert(k * 3);
        for (uint64_t k = 0; k < 64; k += 2)
            table.EraseKey(k * 3);
        // The 32 erased nodes are just enough for these 32 new keys. None of them equals an old
        // key, the largest being 189, so the table is full again at 64.
        for (uint64_t k = 1000; k < 1032; ++k)
            table.FindOrInsert(k);  // reuses the freed nodes
        EXPECT_EQ(table.Size(), 64u);
        EXPECT_EQ(table.BucketCount(), 97u);
    }
    // Compared after the scope has closed, so the table's destruction is covered as well.
    EXPECT_EQ(types_alloc::AllocationCount(), before);
}

TEST(PooledHashTableTest, OverflowTableMovesToTheHeapPastItsBuffers)
{
    // The built-in room is for 8 nodes and 11 buckets, so 100 keys force both to grow. The lookups
    // then prove that the entries survived the move.
    PooledHashTable<int32_t, int32_t, 8, 11> table(11);
    EXPECT_EQ(table.BucketCount(), 11u);
    for (int32_t k = 0; k < 100; ++k)
        table.FindOrInsert(k).iterator->value = k * 2;
    EXPECT_GT(table.BucketCount(), 11u);
    for (int32_t k = 0; k < 100; ++k)
        EXPECT_EQ(table.Find(k)->value, k * 2);
    for (int32_t k = 0; k < 95; ++k)
        table.EraseKey(k);
    EXPECT_EQ(table.Size(), 5u);
}

} // namespace
} // namespace hvn

TEST(NodePoolDeathTest, AnExhaustedClosedPoolReportsAndStops)
{
    // Handing out a node it does not have would let two owners share one; the pool says why it
    // stops instead.
    alignas(16) static unsigned char memory[64];
    hvn::NodePool pool;
    // 64 bytes split into 16-byte nodes give exactly four, so the fifth request finds nothing.
    pool.Init(memory, sizeof memory, 16, 16, hvn::NodePool::Overflow::Closed);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(pool.Allocate(), nullptr);
    // The statement runs in a child process, so the abort does not end the test run; the text is
    // matched against the child's error output.
    EXPECT_DEATH((void)pool.Allocate(), "a closed pool of 16-byte nodes is exhausted");
}

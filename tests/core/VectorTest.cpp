/*
 * Checks the growable containers by how they allocate as much as by what they hold: capacities
 * after pushes and appends, buffer addresses across an assignment, and the types_alloc counter
 * read before and after a step. Small vectors are followed from inline storage to a separate
 * buffer, strings through the growth of their array, and counted arrays through their zeroing
 * rules. The pair quicksort runs on random keys and is compared with std::sort.
 */
#include "core/CountedArray.h"
#include "core/StringVector.h"
#include "core/TypesAlloc.h"
#include "core/Vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <utility>
#include <vector>

namespace hvn {
namespace {

TEST(VectorTest, GrowthRules)
{
    IntVector v;
    std::vector<size_t> capacities;
    for (int i = 0; i < 9; ++i) {
        v.PushBack(i);
        capacities.push_back(v.Capacity());
    }
    // A push into a full vector doubles the capacity, starting from 1. The fifth push finds 4 of 4
    // slots taken and moves to 8; the ninth moves to 16.
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v[size_t(i)], i);

    struct Case {
        size_t size;      // elements pushed first
        size_t appended;  // zeros appended
        size_t capacity;  // capacity afterwards
    };
    // The expected capacity after growth is the larger of size + n and 2 x size: 5 + 3 = 8 loses
    // to 10, while 4 + 9 = 13 beats 8.
    const Case cases[] = {
        {0, 3, 3},    // an empty vector takes exactly n
        {5, 3, 10},   // full at 5 (capacity 8 after pushes? see below)
        {4, 9, 13},   // size + n beats 2 x size
        {3, 0, 4},    // appending nothing never allocates
    };
    for (const Case& c : cases) {
        IntVector w;
        w.Reallocate(c.size);  // capacity exactly size: the vector is full
        for (size_t i = 0; i < c.size; ++i)
            w.PushBack(int32_t(i) + 1);
        // Read after the pushes, so that only an allocation made by the append itself can change
        // the counter.
        uint64_t before = types_alloc::AllocationCount();
        w.AppendZeros(c.appended);
        if (c.appended == 0) {
            EXPECT_EQ(types_alloc::AllocationCount(), before);
            continue;
        }
        EXPECT_EQ(w.Capacity(), c.capacity) << c.size << " + " << c.appended;
        EXPECT_EQ(w.Size(), c.size + c.appended);
        // The old elements are i + 1 and so never 0: one lost in the move cannot pass for an
        // appended zero.
        for (size_t i = 0; i < c.size; ++i)
            EXPECT_EQ(w[i], int32_t(i) + 1);
        for (size_t i = c.size; i < w.Size(); ++i)
            EXPECT_EQ(w[i], 0);
    }
}

TEST(VectorTest, ResizeReallocateAndAssignRange)
{
    IntVector v;
    v.Resize(4);
    EXPECT_EQ(v.Size(), 4u);
    v[3] = 9;
    v.Resize(2);
    EXPECT_EQ(v.Size(), 2u);
    v.Reallocate(10);
    EXPECT_EQ(v.Capacity(), 10u);
    const int32_t range[] = {5, 6, 7};
    // Taken after Reallocate, which may move the elements. Three values fit in the capacity of 10,
    // so the address must not change.
    const int32_t* before = v.Data();
    v.AssignRange(range, range + 3);
    EXPECT_EQ(v.Data(), before);  // fits: copied over
    EXPECT_EQ(std::vector<int32_t>(v.begin(), v.end()), (std::vector<int32_t>{5, 6, 7}));
    // Twelve values exceed the capacity of 10. Assigning takes exactly 12, not the doubled 20 that
    // appending would give.
    std::vector<int32_t> big(12, 4);
    v.AssignRange(big.data(), big.data() + 12);
    EXPECT_EQ(v.Capacity(), 12u);  // exactly the length
    EXPECT_EQ(v.Size(), 12u);
}

TEST(VectorTest, SmallVectorStaysInlineThenSpills)
{
    U32SmallVector<4> v;
    uint64_t before = types_alloc::AllocationCount();
    for (uint32_t i = 0; i < 4; ++i)
        v.PushBack(i);
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(types_alloc::AllocationCount(), before);
    // The fifth element no longer fits the four inline slots, so the contents move out and the
    // capacity doubles to 8.
    v.PushBack(4);
    EXPECT_FALSE(v.IsInline());
    EXPECT_EQ(v.Capacity(), 8u);
    // Size goes from 5 to 8: the element at 4 stays and the added ones are zero.
    v.ResizeTo8();
    EXPECT_EQ(v.Size(), 8u);
    EXPECT_EQ(v[4], 4u);
    EXPECT_EQ(v[7], 0u);

    ByteSmallVector<8> bytes;
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    bytes.AssignRange(data, data + 6);
    EXPECT_TRUE(bytes.IsInline());
    bytes.AssignRange(data, data + 10);
    EXPECT_FALSE(bytes.IsInline());
    EXPECT_EQ(bytes.Capacity(), 10u);
    EXPECT_EQ(bytes[9], 10);
}

TEST(VectorTest, StringVectorMovesStringsWithoutCopying)
{
    StringVector strings;
    strings.PushBack(String("first string with a buffer"));
    // The address of the characters tells a move from a copy: a moved string keeps its buffer, a
    // copied one gets another.
    const char* buffer = strings[0].Begin();
    uint64_t before = types_alloc::AllocationCount();
    strings.Reserve(16);  // one allocation for the array; the strings only move
    EXPECT_EQ(types_alloc::AllocationCount(), before + 1);
    EXPECT_EQ(strings[0].Begin(), buffer);
    // 21 strings exceed the reserved 16, so the array grows again and the first string must
    // survive a second move.
    for (int i = 0; i < 20; ++i)
        strings.EmplaceBack("x");
    EXPECT_EQ(strings[0].Begin(), buffer);
    EXPECT_EQ(strings.Size(), 21u);

    StringVector copy;
    copy.PushBack(String("a"));
    // Assign replaces the "a" already there, giving 21 elements and not 22, and each string is a
    // copy with its own characters.
    copy.Assign(strings);
    EXPECT_EQ(copy.Size(), 21u);
    EXPECT_EQ(copy[0], strings[0]);
    EXPECT_NE(copy[0].Begin(), buffer);
    // Pushing an element of the vector itself while it grows.
    StringVector self;
    self.PushBack(String("grow me"));
    // The argument refers into the array that growth replaces, so its value must be taken before
    // the old strings are moved out or released.
    self.PushBack(self[0]);
    EXPECT_EQ(self[1], String("grow me"));
}

TEST(CountedArrayTest, ResizeAndResetZeroed)
{
    IntArray a;
    a.Resize(3);
    a[0] = 1;
    a[1] = 2;
    a[2] = 3;
    // A different count keeps the common prefix and zeroes the rest.
    a.Resize(5);
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{1, 2, 3, 0, 0}));
    a.Resize(5);  // the same count clears every element
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{0, 0, 0, 0, 0}));
    a[0] = 7;
    a.ResetZeroed(2);  // another count: two zeroed elements, old contents dropped
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{0, 0}));
    a.ResetZeroed(0);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    IntArray b;
    b.Resize(2);
    b[1] = 6;
    a.CopyFrom(b);
    EXPECT_EQ(a[1], 6);
}

TEST(CountedArrayTest, QuickSortPairs)
{
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        size_t n = random() % 200;
        std::vector<int32_t> keys(n), values(n);
        for (size_t i = 0; i < n; ++i) {
            // About half the keys are INT32_MAX or INT32_MIN and the others lie in 0 to 19, so the
            // sort meets both extremes and many duplicates.
            int choice = int(random() % 4);
            keys[i] = choice == 0 ? INT32_MAX : choice == 1 ? INT32_MIN : int32_t(random() % 20);
            values[i] = int32_t(i);
        }
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (size_t i = 0; i < n; ++i)
            pairs.emplace_back(keys[i], values[i]);
        // The last index is inclusive; an empty array would give -1, so it is not sorted at all.
        if (n > 0)
            IntArrayPairQuickSort(keys.data(), values.data(), 0, int64_t(n) - 1);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        // Every value stays with its key.
        std::vector<std::pair<int32_t, int32_t>> sorted;
        for (size_t i = 0; i < n; ++i)
            sorted.emplace_back(keys[i], values[i]);
        // Equal keys may leave the quicksort with their values in any order. Sorting both lists of
        // pairs removes that difference, and only a lost or mismatched pair still shows.
        std::sort(pairs.begin(), pairs.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, pairs);
    }

    // All keys equal: the pivot lands near the middle, so the recursion stays shallow.
    std::vector<int32_t> equal(100001, 3), values(100001, 0);
    IntArrayPairQuickSort(equal.data(), values.data(), 0, 100000);
    EXPECT_TRUE(std::all_of(equal.begin(), equal.end(), [](int32_t k) { return k == 3; }));
}

} // namespace
} // namespace hvn

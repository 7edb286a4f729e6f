// Insertions into the id-ordered cache: which entries a new key pushes out, and that a key that
// is already there is replaced rather than counted twice.

#include "definitions/OrderedLruCache.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace hvn {
namespace {

std::vector<int64_t> ByRecency(const OrderedLruCache<int>& cache)
{
    std::vector<int64_t> keys;
    cache.ForEachByRecency([&keys](const OrderedLruCache<int>::Entry& e) { keys.push_back(e.key); });
    return keys;
}

TEST(OrderedLruCache, InsertEvictsTheLeastRecentOnlyWhenANewKeyOverflows)
{
    struct Case {
        uint32_t capacity;
        std::vector<int64_t> inserts;
        std::vector<int64_t> recency; // least recent first
        int32_t room;
    };
    const Case cases[] = {
        // A, B, then C into room for two: A goes.
        {2, {1, 2, 3}, {2, 3}, 0},
        // An existing key into a full cache replaces itself and moves to the recent end.
        {2, {1, 2, 1}, {2, 1}, 0},
        {3, {5, 9, 7, 9, 5}, {7, 9, 5}, 0},
        // Keys out of order: the recency list follows the insertions, not the keys.
        {4, {40, -3, 17}, {40, -3, 17}, 1},
        // No limit: nothing is ever evicted, and no room is counted.
        {0, {1, 2, 3, 4, 5, 2}, {1, 3, 4, 5, 2}, 0},
    };
    // More entries than the inline nodes, with the oldest pushed out one by one.
    Case beyondInline {33, {}, {}, 0};
    for (int64_t key = 0; key < 40; ++key)
        beyondInline.inserts.push_back(key);
    for (int64_t key = 7; key < 40; ++key)
        beyondInline.recency.push_back(key);

    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(beyondInline);
    for (const Case& c : all) {
        const std::vector<int64_t>& inserts = c.inserts;
        const std::vector<int64_t>& recency = c.recency;
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        OrderedLruCache<int> cache(c.capacity);
        for (int64_t key : inserts) {
            auto* entry = cache.Insert(key, MakeHeapShared<int>(int(key) * 10));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->key, key);
            EXPECT_EQ(entry->cost, 1);
        }
        EXPECT_EQ(ByRecency(cache), recency);
        EXPECT_EQ(cache.Count(), recency.size());
        EXPECT_EQ(cache.Room(), c.room);
        for (int64_t key : recency) {
            const auto* found = cache.Peek(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found->ref, int(key) * 10) << key;
        }
    }
}

TEST(OrderedLruCache, AReplacedValueIsReleasedAndTheNewOneKept)
{
    OrderedLruCache<int> cache(2);
    SharedRef<int> first = MakeHeapShared<int>(1);
    SharedRef<int> second = MakeHeapShared<int>(2);
    (void)cache.Insert(8, first);
    EXPECT_EQ(first.UseCount(), 2);
    (void)cache.Insert(8, second);
    EXPECT_EQ(first.UseCount(), 1);
    EXPECT_EQ(second.UseCount(), 2);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.Room(), 1);
    EXPECT_EQ(*cache.Peek(8)->ref, 2);
}

} // namespace
} // namespace hvn

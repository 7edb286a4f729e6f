#include "core/LruCache.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <unordered_map>
#include <vector>

namespace hvn {
namespace {

struct Value {
    explicit Value(int v) : value(v) {}
    int value;
};

SharedPtr<Value> Make(int v)
{
    return MakeHeapShared<Value>(v);
}

std::vector<uint64_t> KeysOldestFirst(const LruCache<Value, 16>& cache)
{
    std::vector<uint64_t> keys;
    cache.ForEachOldestFirst([&](uint64_t key, const SharedPtr<Value>&) { keys.push_back(key); });
    return keys;
}

TEST(LruCache, PutOfAPresentKeyReplacesWithoutEvicting)
{
    LruCache<Value, 16> cache(3);
    auto first = Make(1);
    cache.Put(first, 10);
    cache.Put(Make(2), 20);
    cache.Put(Make(3), 30);
    EXPECT_EQ(cache.Remaining(), 0);
    EXPECT_EQ(first.UseCount(), 2);

    cache.Put(Make(11), 10);
    EXPECT_EQ(first.UseCount(), 1); // the old value was released
    EXPECT_EQ(cache.Remaining(), 0);
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {20, 30, 10}));
    EXPECT_EQ(cache.Find(10)->value, 11);
}

// Weighted entries: eviction frees the oldest until the new cost fits, and an entry dearer than
// the whole budget empties the cache and stays alone instead of evicting past an empty list.
TEST(LruCache, WeightedEntriesEvictUntilTheCostFitsAndStopWhenEmpty)
{
    LruCache<Value, 16> cache(100);
    cache.Put(Make(1), 1, 40);
    cache.Put(Make(2), 2, 40);
    EXPECT_EQ(cache.Remaining(), 20);
    const SharedPtr<Value>& third = cache.Put(Make(3), 3, 30);
    EXPECT_EQ(third->value, 3);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {2, 3}));
    EXPECT_EQ(cache.Remaining(), 30);
    cache.Put(Make(4), 4, 250);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {4}));
    EXPECT_EQ(cache.Remaining(), -150);
    cache.Put(Make(5), 5, 10);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {5}));
    EXPECT_EQ(cache.Remaining(), 90);
    const SharedPtr<Value>* found = cache.FindReference(5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)->value, 5);
    EXPECT_EQ(cache.FindReference(4), nullptr);
}

TEST(LruCache, AFullCacheEvictsExactlyTheLeastRecentlyUsed)
{
    LruCache<Value, 16> cache(3);
    auto kept = Make(1);
    cache.Put(kept, 1);
    cache.Put(Make(2), 2);
    cache.Put(Make(3), 3);
    ASSERT_TRUE(cache.Find(1)); // 1 becomes the newest: 2 is now the oldest
    cache.Put(Make(4), 4);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {3, 1, 4}));
    EXPECT_FALSE(cache.Find(2));
    EXPECT_EQ(cache.Remaining(), 0);
    // An evicted value survives with its other holders.
    cache.Put(Make(5), 5);
    cache.Put(Make(6), 6);
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_EQ(kept.UseCount(), 1);
    EXPECT_EQ(kept->value, 1);
}

TEST(LruCache, RemoveGivesTheCostBackAndIgnoresMissingKeys)
{
    LruCache<Value, 16> cache(2);
    cache.Put(Make(1), 1);
    cache.Remove(99);
    EXPECT_EQ(cache.Remaining(), 1);
    EXPECT_EQ(cache.Size(), 1u);
    cache.Remove(1);
    EXPECT_EQ(cache.Remaining(), 2);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_FALSE(cache.Find(1));
}

TEST(LruCache, WithoutABudgetNothingIsEvictedBeyondTheInlineNodes)
{
    LruCache<Value, 16> cache(0);
    for (int i = 0; i < 100; ++i)
        cache.Put(Make(i), uint64_t(i) * 17); // same bucket for many keys
    EXPECT_EQ(cache.Size(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(cache.Find(uint64_t(i) * 17)->value, i);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(KeysOldestFirst(cache).empty());
}

TEST(LruCache, ExpireIdleDropsOnlyOldEntriesHeldByNobodyElse)
{
    LruCache<Value, 16> cache(8);
    auto shared = Make(1);
    cache.Put(shared, 1);   // old, held elsewhere: stays
    cache.Put(Make(2), 2);  // old, only in the cache: goes
    cache.ExpireIdle(5);
    cache.ExpireIdle(5);
    cache.Put(Make(3), 3);  // young: stays, and ends the walk
    cache.Put(Make(4), 4);
    cache.ExpireIdle(4); // stamp 3: the oldest entry is 3 old, younger than 4, so the walk ends at once
    EXPECT_EQ(cache.Stamp(), 3u);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {1, 2, 3, 4}));
    cache.ExpireIdle(3); // stamp 4: keys 1 and 2 are 4 old, 3 and 4 are 2 old
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {1, 3, 4}));
    EXPECT_EQ(cache.Remaining(), 5);
    cache.Clear();
    EXPECT_EQ(cache.Remaining(), 8);
    EXPECT_EQ(shared.UseCount(), 1);
}

// The tick's expiry at the age it uses (500): an entry put at stamp 10 goes with the call that
// makes the stamp 510, not 509; one held outside stays past its age and goes on the first call
// after the holder let go; without a budget the free count is never touched.
TEST(LruCache, ExpireIdleAtTheTickAgeKeepsHeldEntriesAndLeavesNoBudgetAlone)
{
    for (int32_t budget : {64, 0}) {
        SCOPED_TRACE(budget);
        LruCache<Value, 16> cache(budget);
        for (int i = 0; i < 10; ++i)
            cache.ExpireIdle(500);
        SharedPtr<Value> held = Make(1);
        cache.Put(held, 1);     // stamp 10, held outside
        cache.Put(Make(2), 2);  // stamp 10
        const int32_t remainingAfterPuts = cache.Remaining();
        while (cache.Stamp() < 509)
            cache.ExpireIdle(500);
        EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {1, 2}));
        cache.ExpireIdle(500);
        EXPECT_EQ(cache.Stamp(), 510u);
        EXPECT_EQ(KeysOldestFirst(cache), (std::vector<uint64_t> {1}));
        EXPECT_EQ(cache.Remaining(), budget == 0 ? remainingAfterPuts : budget - 1);
        while (cache.Stamp() < 610)
            cache.ExpireIdle(500);
        EXPECT_TRUE(cache.Contains(1)) << "600 ticks old but still held";
        held = SharedPtr<Value>();
        cache.ExpireIdle(500);
        EXPECT_EQ(cache.Size(), 0u);
        EXPECT_EQ(cache.Remaining(), budget == 0 ? remainingAfterPuts : budget);
    }
}

// The cache against a plain list + map model on random sequences of Find, Put and Remove.
TEST(LruCache, AgreesWithAListAndMapModel)
{
    for (int32_t budget : {1, 3, 16}) {
        SCOPED_TRACE(budget);
        LruCache<Value, 16> cache(budget);
        std::list<std::pair<uint64_t, int>> order; // oldest first
        std::unordered_map<uint64_t, std::list<std::pair<uint64_t, int>>::iterator> index;
        std::mt19937 random(uint32_t(budget) * 7919u);
        for (int step = 0; step < 20000; ++step) {
            uint64_t key = random() % 40;
            switch (random() % 3) {
            case 0: {
                SharedPtr<Value> found = cache.Find(key);
                auto it = index.find(key);
                ASSERT_EQ(bool(found), it != index.end());
                if (found) {
                    ASSERT_EQ(found->value, it->second->second);
                    order.splice(order.end(), order, it->second);
                }
                break;
            }
            case 1: {
                int value = step;
                cache.Put(Make(value), key);
                if (auto it = index.find(key); it != index.end()) {
                    order.erase(it->second);
                    index.erase(it);
                }
                while (order.size() >= size_t(budget)) {
                    index.erase(order.front().first);
                    order.pop_front();
                }
                order.emplace_back(key, value);
                index[key] = std::prev(order.end());
                break;
            }
            default:
                cache.Remove(key);
                if (auto it = index.find(key); it != index.end()) {
                    order.erase(it->second);
                    index.erase(it);
                }
                break;
            }
            ASSERT_EQ(cache.Size(), order.size());
            ASSERT_EQ(cache.Remaining(), budget - int32_t(order.size()));
        }
        std::vector<uint64_t> expected;
        for (const auto& entry : order)
            expected.push_back(entry.first);
        EXPECT_EQ(KeysOldestFirst(cache), expected);
    }
}

} // namespace
} // namespace hvn

// The application's resource cache: 64 entries at most, and the tick drops what has been idle for
// 1,500 ticks and that nobody but the cache holds.

#include "app/ResourceLruCache.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

HeldRef MakeHeld()
{
    return MakeHeapShared<HeldObject>();
}

TEST(ResourceLruCache, TheTickDropsOnlyEntriesIdleFor1500TicksThatNobodyElseHolds)
{
    ResourceLruCache cache(nullptr);
    HeldRef kept = MakeHeld();
    cache.entries.Put(MakeHeld(), 1);
    cache.entries.Put(kept, 2);
    cache.entries.Put(MakeHeld(), 3);
    for (uint64_t tick = 0; tick < ResourceLruCache::kIdleTicks - 1; ++tick)
        cache.Age();
    // Found again one tick before it would go: the entry starts a new idle period.
    EXPECT_TRUE(cache.entries.Find(3));
    EXPECT_EQ(cache.entries.Size(), 3u);
    cache.Age();
    EXPECT_FALSE(cache.entries.Contains(1));
    EXPECT_TRUE(cache.entries.Contains(2)) << "held elsewhere";
    EXPECT_TRUE(cache.entries.Contains(3));
    for (uint64_t tick = 0; tick < ResourceLruCache::kIdleTicks; ++tick)
        cache.Age();
    EXPECT_FALSE(cache.entries.Contains(3));
    EXPECT_TRUE(cache.entries.Contains(2));
}

TEST(ResourceLruCache, The65thEntryPushesOutTheLeastRecentlyUsed)
{
    ResourceLruCache cache(nullptr);
    for (uint64_t key = 0; key < 64; ++key)
        cache.entries.Put(MakeHeld(), key);
    EXPECT_TRUE(cache.entries.Find(0));
    cache.entries.Put(MakeHeld(), 64);
    EXPECT_EQ(cache.entries.Size(), 64u);
    EXPECT_TRUE(cache.entries.Contains(0));
    EXPECT_FALSE(cache.entries.Contains(1));
}

} // namespace
} // namespace hvn

/*
 * Fills a map from four threads through WithLocked, which runs a callable on the table and passes
 * back its result, then checks that Clear leaves it empty and usable.
 */
#include "core/LockedHashMap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hvn {
namespace {

TEST(LockedHashMapTest, ClearEmptiesWhatWritersPutIn)
{
    LockedHashMap<int32_t, int32_t> map;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            // Keys of different writers never overlap (0 to 99, 1000 to 1099 and so on), hence 400
            // entries.
            for (int32_t k = 0; k < 100; ++k)
                map.WithLocked([&](auto& table) { table.FindOrInsert(w * 1000 + k).iterator->value = k; });
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(map.WithLocked([](auto& table) { return table.Size(); }), 400u);
    map.Clear();
    EXPECT_EQ(map.WithLocked([](auto& table) { return table.Size(); }), 0u);
    EXPECT_EQ(map.WithLocked([](auto& table) { return table.FindValue(1005); }), nullptr);
    map.WithLocked([](auto& table) { table.FindOrInsert(3).iterator->value = 9; });
    EXPECT_EQ(*map.WithLocked([](auto& table) { return table.FindValue(3); }), 9);
}

} // namespace
} // namespace hvn

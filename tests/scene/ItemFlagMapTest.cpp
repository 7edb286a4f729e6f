/*
 * Checks that the item flag map keeps one entry per item id, sorted by id, in whatever order the
 * ids arrive. FindOrInsert adds a zeroed entry or finds the old one, and writes to the bytes it
 * returns land in the map. A long seeded run compares it with a std::map fed the same ids and
 * bits.
 */
#include "scene/ItemFlagMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace hvn {
namespace {

TEST(ItemFlagMap, FindOrInsertKeepsOneSortedEntryPerItem)
{
    ItemFlagMap map;
    ItemFlagMap::FlagBytes first = map.FindOrInsert(40);
    EXPECT_EQ(first.flags, 0);
    EXPECT_EQ(first.extraFlags, 0);
    first.flags = 0x04;
    first.extraFlags = 0x02;
    // Asking again finds the entry, bits and all.
    ItemFlagMap::FlagBytes again = map.FindOrInsert(40);
    EXPECT_EQ(again.flags, 0x04);
    EXPECT_EQ(again.extraFlags, 0x02);
    ASSERT_EQ(map.Entries().size(), 1u);

    // Against a reference map over random ids (negative ones too), with bits set as they come.
    std::map<int32_t, std::pair<uint8_t, uint8_t>> reference { {40, {0x04, 0x02}} };
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> ids(-50, 50);
    for (int i = 0; i < 2000; ++i) {
        const int32_t id = ids(random);
        ItemFlagMap::FlagBytes bytes = map.FindOrInsert(id);
        auto& expected = reference[id];
        ASSERT_EQ(bytes.flags, expected.first) << id;
        ASSERT_EQ(bytes.extraFlags, expected.second) << id;
        // Walks through the eight bits in turn; i = 11 sets bit 3, 0x08.
        const uint8_t bit = uint8_t(1u << (i % 8));
        bytes.flags = uint8_t(bytes.flags | bit);
        expected.first = uint8_t(expected.first | bit);
    }
    ASSERT_EQ(map.Entries().size(), reference.size());
    // std::map iterates in rising id order, so stepping through both together checks the sorting
    // too.
    auto entry = map.Entries().begin();
    for (const auto& [id, bytes] : reference) {
        EXPECT_EQ(entry->itemId, id);
        EXPECT_EQ(entry->flags, bytes.first);
        ++entry;
    }
    EXPECT_EQ(map.Find(51), nullptr);
    ASSERT_NE(map.Find(-50), nullptr);
    EXPECT_EQ(map.Find(-50)->flags, reference[-50].first);
}

} // namespace
} // namespace hvn

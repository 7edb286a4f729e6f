/*
 * Checks two containers kept in key order by feeding each a table of inserts and comparing the
 * reported position at every step. The first maps keys to slots and is then probed with lookups;
 * the second holds a vertex list per key and accepts a position hint. The order of the steps
 * matters, because a position depends on the keys inserted earlier.
 */
#include "models/BoneMap.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace hvn::test {
namespace {

TEST(BoneMap, InsertKeepsKeysSortedAndUnique)
{
    struct Step {
        uint16_t key;
        uint16_t slot;
        size_t position;
        bool inserted;
    };
    // When 0xFFFF arrives, 7 and 300 are present, so it lands at 2. The second 300 is found at 1
    // and keeps slot 1, not 9.
    const Step steps[] = {
        // key     slot  position  inserted
        { 300,     1,    0,        true },
        { 7,       2,    0,        true },
        { 0xFFFF,  3,    2,        true },
        { 300,     9,    1,        false },
        { 8,       4,    1,        true },
        { 0,       5,    0,        true },
    };
    BoneRemap map;
    for (const Step& s : steps) {
        BoneMap::InsertResult result = map.Insert(s.key, s.slot);
        EXPECT_EQ(result.position, s.position) << s.key;
        EXPECT_EQ(result.inserted, s.inserted) << s.key;
    }
    const std::vector<std::pair<uint16_t, uint16_t>> wanted = { { 0, 5 }, { 7, 2 }, { 8, 4 }, { 300, 1 }, { 0xFFFF, 3 } };
    ASSERT_EQ(map.Size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(map.entries[i].key, wanted[i].first);
        EXPECT_EQ(map.entries[i].slot, wanted[i].second);
    }
    EXPECT_EQ(map.Find(300)->slot, 1);
    EXPECT_EQ(map.Find(299), nullptr);
    // A missing key is inserted with slot 0, which takes the size from 5 to 6.
    EXPECT_EQ(map.FindOrInsert(299), 0);
    EXPECT_EQ(map.Size(), 6u);
    uint8_t next = 255;
    EXPECT_EQ(map.SlotFor(1, next), 255);
    EXPECT_EQ(next, 0) << "the slot counter is 8 bits";
    // Key 1 now exists, so its slot comes back and the counter stays put.
    EXPECT_EQ(map.SlotFor(1, next), 255);
    EXPECT_EQ(next, 0);
}

TEST(BoneVertexLists, InsertUsesTheHintOnlyWhereItFits)
{
    struct Step {
        uint16_t key;
        size_t hint;
        size_t place;
    };
    const Step steps[] = {
        // key  hint  place
        { 5,    0,    0 },  // empty: the hint is the end
        { 9,    1,    1 },  // right hint at the end
        { 7,    0,    1 },  // wrong hint: searched
        { 2,    0,    0 },  // right hint at the start
        { 8,    9,    3 },  // hint past the end: searched
        { 7,    2,    2 },  // present: the existing entry
    };
    BoneVertexLists lists;
    for (const Step& s : steps) {
        BoneVertexList entry;
        entry.key = s.key;
        // The vertex is derived from the key, so a list parted from its key would show below.
        entry.vertices.PushBack(uint16_t(100 + s.key));
        EXPECT_EQ(lists.Insert(s.hint, std::move(entry)), s.place) << s.key;
    }
    const uint16_t keys[] = { 2, 5, 7, 8, 9 };
    ASSERT_EQ(lists.Size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lists[i].key, keys[i]);
        ASSERT_EQ(lists[i].vertices.Size(), 1u) << "a repeated key keeps the first list";
        EXPECT_EQ(lists[i].vertices[0], 100 + keys[i]);
    }
    // Equal addresses show that the stored entry itself is returned, not a copy.
    EXPECT_EQ(&lists.FindOrInsert(8), &lists[3]);
    EXPECT_EQ(lists.FindOrInsert(6).key, 6);
    EXPECT_EQ(lists[2].key, 6);
}

} // namespace
} // namespace hvn::test

#include "vars/ItemContainerStore.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

using namespace hvn;

namespace {

// Containers are kept in key order, id * 2 + flag: id 5 with the flag is key 11, between 5's
// plain container and 6's.
TEST(ItemContainerStoreTest, FindLooksUpTheKeyOfIdAndFlag)
{
    ItemContainerStore store;
    store.Create(6, false).slots.push_back({ 60, 1 });
    store.Create(5, true).slots.push_back({ 51, 1 });
    store.Create(5, false).slots.push_back({ 50, 1 });
    store.Create(-3, true).slots.push_back({ -31, 1 });
    ASSERT_EQ(store.Count(), 4u);
    std::vector<int64_t> keys;
    for (size_t i = 0; i < store.Count(); ++i)
        keys.push_back(store.At(i).key);
    EXPECT_EQ(keys, (std::vector<int64_t> { -5, 10, 11, 12 }));

    const struct {
        int32_t id;
        bool flag;
        int32_t item;  // the first slot's item, 0 for no container
    } cases[] = {
        { 5, true, 51 }, { 5, false, 50 }, { 6, false, 60 }, { -3, true, -31 },
        { 6, true, 0 },  { 4, true, 0 },   { -3, false, 0 }, { 7, false, 0 },
    };
    for (const auto& c : cases) {
        const ItemContainer* found = store.Find(c.id, c.flag);
        EXPECT_EQ(found != nullptr ? found->slots[0].itemId : 0, c.item) << c.id << " " << c.flag;
    }
}

// Ids from scripts and messages may be any int: doubling INT_MIN or INT_MAX must neither overflow
// nor fold those ids onto the keys of ids 0 and -1.
TEST(ItemContainerStoreTest, IdsAtTheEndsOfTheIntRangeKeepTheirOwnKeys)
{
    ItemContainerStore store;
    store.Create(0, false).slots.push_back({ 1, 1 });
    store.Create(-1, true).slots.push_back({ 2, 1 });
    EXPECT_EQ(store.Find(INT_MIN, false), nullptr);
    EXPECT_EQ(store.Find(INT_MAX, true), nullptr);
    store.Create(INT_MIN, false).slots.push_back({ 3, 1 });
    store.Create(INT_MAX, true).slots.push_back({ 4, 1 });
    ASSERT_EQ(store.Count(), 4u);
    EXPECT_EQ(store.Find(0, false)->slots[0].itemId, 1);
    EXPECT_EQ(store.Find(-1, true)->slots[0].itemId, 2);
    EXPECT_EQ(store.Find(INT_MIN, false)->slots[0].itemId, 3);
    EXPECT_EQ(store.Find(INT_MAX, true)->slots[0].itemId, 4);
    EXPECT_TRUE(store.Remove(INT_MIN, false));
    EXPECT_NE(store.Find(0, false), nullptr);
}

} // namespace

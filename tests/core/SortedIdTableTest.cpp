// Slot tables: first-come slots from 0, stable answers, and refusal once the slots run out.

#include "core/SortedIdTable.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(SortedIdTableTest, SlotsGoToIdsInTheOrderTheyAreFirstAskedFor)
{
    SortedIdTable table;
    table.Reset(16);
    // Ids asked for out of order still take the slots in request order.
    const uint32_t ids[] = {13, 2, 7, 3, 5, 6, 0, 1, 4, 8, 9, 10, 11, 12, 14, 15};
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(table.FindOrInsert(ids[i]), i) << "id " << ids[i];
    // Asking again answers the same slot and takes none.
    EXPECT_EQ(table.FindOrInsert(7), 2u);
    EXPECT_EQ(table.Find(13), 0u);
    EXPECT_EQ(table.FreeSlots(), 0u);
    // A seventeenth id has no slot, now or later, and is not remembered.
    EXPECT_EQ(table.FindOrInsert(99), SortedIdTable::kNoSlot);
    EXPECT_EQ(table.FindOrInsert(99), SortedIdTable::kNoSlot);
    EXPECT_EQ(table.Find(99), SortedIdTable::kNoSlot);
    EXPECT_EQ(table.Assigned(), 16u);
}

TEST(SortedIdTableTest, ResetForgetsEveryAssignment)
{
    SortedIdTable table;
    EXPECT_EQ(table.FindOrInsert(1), SortedIdTable::kNoSlot);
    table.Reset(2);
    EXPECT_EQ(table.FindOrInsert(40), 0u);
    EXPECT_EQ(table.FindOrInsert(30), 1u);
    table.Reset(3);
    EXPECT_EQ(table.Find(40), SortedIdTable::kNoSlot);
    EXPECT_EQ(table.FindOrInsert(30), 0u);
    EXPECT_EQ(table.FindOrInsert(0xFFFFFFFFu), 1u);
}

} // namespace
} // namespace hvn

// The value table's own limits and the unset-entry insert; the message tests cover the edits.

#include "vars/ValueTable.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

constexpr int32_t kEmpty = ValueTable::kEmptyCell;

TEST(ValueTableTest, UnsetEntriesAreInsertedAtAPosition)
{
    std::vector<int32_t> values {1, 2};
    InsertUnset(values, 1, 3);
    EXPECT_EQ(values, (std::vector<int32_t> {1, kEmpty, kEmpty, kEmpty, 2}));
    // Position 5 equals the current size, so the insert extends the end of the vector.
    InsertUnset(values, 5, 1);
    EXPECT_EQ(values.back(), kEmpty);
}

TEST(ValueTableTest, LimitsAndRepeatedIdsAreRefused)
{
    ValueTable table;
    table.Init(1);
    for (int32_t c = 0; c < 8; ++c)
        EXPECT_TRUE(table.InsertColumn(c, ValueTable::kAppend));
    EXPECT_FALSE(table.InsertColumn(8, ValueTable::kAppend));
    for (int32_t r = 0; r < 40; ++r)
        EXPECT_TRUE(table.InsertRow(r, 0));
    EXPECT_FALSE(table.InsertRow(40, 0));
    EXPECT_EQ(table.RowCount(), 40u);
    // Each row went in at position 0, so the newest, id 39, stands first. Forty rows and eight
    // columns are the limits.
    EXPECT_EQ(table.rows.front(), 39);
    for (const std::vector<int32_t>& row : table.cells)
        EXPECT_EQ(row, std::vector<int32_t>(8, kEmpty));

    ValueTable small;
    small.Init(2);
    // Id 5 is used for both a row and a column: repeats are refused within each kind, not across
    // them.
    EXPECT_TRUE(small.InsertRow(5, ValueTable::kAppend));
    EXPECT_FALSE(small.InsertRow(5, ValueTable::kAppend));
    EXPECT_TRUE(small.InsertColumn(5, ValueTable::kAppend));
    EXPECT_FALSE(small.InsertColumn(5, 0));
    EXPECT_EQ(small.cells, (std::vector<std::vector<int32_t>> {{kEmpty}}));

    auto withId = [](int32_t id) {
        ValueTable t;
        t.Init(id);
        return t;
    };
    ValueTableList list;
    EXPECT_TRUE(list.Insert(small, ValueTable::kAppend));
    EXPECT_FALSE(list.Insert(small, 0)) << "the id is present";
    for (int32_t id = 10; id < 14; ++id)
        EXPECT_TRUE(list.Insert(withId(id), 0));
    EXPECT_FALSE(list.Insert(withId(20), ValueTable::kAppend));
    // The fifth table fills the list, so id 20 was refused although it is new. Inserting at 0 puts
    // the last one, 13, in front.
    EXPECT_EQ(list.Count(), 5u);
    EXPECT_EQ(list.At(0).id, 13);
}

TEST(ValueTableTest, RemovingARowClosesTheGapAroundPinnedRows)
{
    // A, B (pinned at 1), C, D (pinned at 3), kEmpty: removing A gives C, B, kEmpty, D.
    ValueTable table;
    table.Init(1);
    for (int32_t r : {1, 2, 3, 4, 5})
        ASSERT_TRUE(table.InsertRow(r, ValueTable::kAppend));
    // Pins run parallel to the rows: each holds the index its row must keep, or -1 for a free row.
    table.pins[1] = 1;
    table.pins[3] = 3;
    // Ids 2 and 4 keep indexes 1 and 3, so the free ids 3 and 5 fill indexes 0 and 2 in their old
    // order.
    table.RemoveRow(0);
    EXPECT_EQ(table.rows, (std::vector<int32_t> {3, 2, 5, 4}));
    EXPECT_EQ(table.pins, (std::vector<int32_t> {-1, 1, -1, 3}));
}

} // namespace
} // namespace hvn

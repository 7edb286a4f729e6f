// The per-group byte-array table, the zeroing reset and the id-sorted vector.

#include "definitions/CharArrayTable.h"
#include "definitions/IdSortedVector.h"
#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

// Three kinds of reset are covered: the same count again, a different count, and zero. Records are
// filled before the first two of these, so that a reset which kept old contents would be noticed.
TEST(CharArrayTable, ResetAlwaysLeavesNEmptyRecords)
{
    CharArrayTable table;
    table.ResetEmpty(5);
    ASSERT_EQ(table.Count(), 5u);
    // Index 1 lies in the middle and index 4 is the last of five, so a clearing loop that stopped
    // one short would leave two bytes behind.
    table.At(1).AppendZeros(7);
    table.At(4).AppendZeros(2);
    table.ResetEmpty(5);
    ASSERT_EQ(table.Count(), 5u);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(table.At(i).Size(), 0u) << i;
    // Another count replaces the records: every index below the new count is a record.
    table.At(0).AppendZeros(3);
    table.ResetEmpty(7);
    ASSERT_EQ(table.Count(), 7u);
    for (uint64_t i = 0; i < 7; ++i)
        EXPECT_EQ(table.At(i).Size(), 0u) << i;
    table.ResetEmpty(0);
    EXPECT_EQ(table.Count(), 0u);
}

TEST(CharArrayTable, ResetZeroedKeepsTheStorageOfTheSameSize)
{
    Vector<uint8_t> bytes;
    // With an unchanged size the vector must clear its bytes in place. The pointer is taken before
    // the second reset and compared afterwards, and the 9 written at index 2 shows that the bytes
    // really are cleared. For the new size 6 only the size and the zeros are promised, not the
    // address.
    ResetZeroed(bytes, 4);
    bytes.Data()[2] = 9;
    const uint8_t* storage = bytes.Data();
    ResetZeroed(bytes, 4);
    EXPECT_EQ(bytes.Data(), storage);
    EXPECT_EQ(bytes.Data()[2], 0);
    ResetZeroed(bytes, 6);
    ASSERT_EQ(bytes.Size(), 6u);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0);
    ResetZeroed(bytes, 0);
    EXPECT_EQ(bytes.Size(), 0u);
}

TEST(IdSortedVector, InsertFindsOrAddsInOrder)
{
    // The ids go in unsorted and with negatives among them. Insert returns the slot for an id,
    // which the test fills through the returned pointer.
    IdSortedVector<int> entries;
    for (int32_t id : { 5, -3, 9, 0, -100 })
        *entries.Insert(id) = MakeHeapShared<int>(id);
    const size_t size = entries.Size();
    // Inserting 9 again must hand back the filled slot: its value is still 9 and the size does not
    // grow.
    EXPECT_EQ(**entries.Insert(9), 9);
    EXPECT_EQ(entries.Size(), size);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < entries.Size(); ++i)
        ids.push_back(entries.At(i).id);
    EXPECT_EQ(ids, (std::vector<int32_t> { -100, -3, 0, 5, 9 }));
    ASSERT_NE(entries.Find(-3), nullptr);
    EXPECT_EQ(**entries.Find(-3), -3);
    EXPECT_EQ(entries.Find(4), nullptr);
    // Find had to be asked about 4 before this line, because Insert adds the missing id. The new
    // slot starts with an empty reference.
    EXPECT_FALSE(*entries.Insert(4));
}

} // namespace

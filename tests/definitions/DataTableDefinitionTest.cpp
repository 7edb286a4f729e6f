// Data tables and rows on golden records, and the tuple count of a cell.

#include "GoldenRecords.h"
#include "TestValueTypes.h"

#include "definitions/DataTableDefinition.h"

#include <gtest/gtest.h>

using namespace hvn;
using namespace hvn::test;

namespace {

// Decodes tables and rows from golden records, then checks how many tuples a cell holds when row
// and table are combined. A cell is a flat list of values that cycles through its column's types,
// so the tuple count is the number of values divided by the number of types. The TestValueTypes
// object is declared ahead of the definitions in each test and therefore outlives them.
TEST(DataTableDefinition, ColumnsAndDefaultTuples)
{
    TestValueTypes types;
    DataTableDefinition table(nullptr, 1);
    ASSERT_EQ(DecodeBytes(table, GoldenRecord("datatable-columns")), ArchiveStatus::Ready);
    ASSERT_EQ(table.columns.Size(), 6u);
    ASSERT_EQ(table.columns[5].valueTypes.Size(), 2u);
    EXPECT_EQ(table.columns[5].valueTypes[0], &kVarBaseTypeInt);
    EXPECT_EQ(table.columns[5].valueTypes[1], &kVarBaseTypeString);
    ASSERT_EQ(table.columns[3].valueTypes.Size(), 1u);
    EXPECT_EQ(table.columns[3].valueTypes[0], &kVarBaseTypeLong);
    EXPECT_TRUE(table.columns[0].valueTypes.IsEmpty());
    ASSERT_EQ(table.defaultRows.Size(), 6u);  // sized at the first defaulted column
    // Column 5 has the types int and string, so its four values form two tuples laid end to end:
    // (7, "a") and (-8, "b").
    const Vector<TypedValue>& values = table.defaultRows[5].values;
    ASSERT_EQ(values.Size(), 4u);
    EXPECT_EQ(int32_t(values[0].value.AsU32()), 7);
    EXPECT_STREQ(values[1].value.AsString().CStr(), "a");
    EXPECT_EQ(int32_t(values[2].value.AsU32()), -8);
    EXPECT_STREQ(values[3].value.AsString().CStr(), "b");
    EXPECT_TRUE(table.defaultRows[3].values.IsEmpty());

    DataTableDefinition plain(nullptr, 1);
    ASSERT_EQ(DecodeBytes(plain, GoldenRecord("datatable-no-defaults")), ArchiveStatus::Ready);
    EXPECT_EQ(plain.columns.Size(), 2u);
    EXPECT_TRUE(plain.defaultRows.IsEmpty());
    DataTableDefinition none(nullptr, 1);
    ASSERT_EQ(DecodeBytes(none, GoldenRecord("datatable-end-at-once")), ArchiveStatus::Ready);
    EXPECT_EQ(none.columns.Size(), 3u);
}

TEST(DataRowDefinition, UnmaskedColumnAndTableId)
{
    TestValueTypes types;
    DataRowDefinition row(nullptr, 1);
    EXPECT_EQ(row.tableId, -1);
    ASSERT_EQ(DecodeBytes(row, GoldenRecord("datarow-full")), ArchiveStatus::Ready);
    EXPECT_EQ(row.tableId, 150);
    ASSERT_EQ(row.rowValues.Size(), 134u);
    // Masked to seven bits, 0x85 would land on column 5; the size of 134 makes 133 the last valid
    // index.
    const Vector<TypedValue>& values = row.rowValues[133].values;  // 0x85 is column 133
    ASSERT_EQ(values.Size(), 3u);
    EXPECT_EQ(values[0].value.AsU64(), 1u);
    // The value needs 33 bits, so a read cut to 32 bits would give 3 and fail.
    EXPECT_EQ(values[2].value.AsU64(), (uint64_t(1) << 32) | 3u);

    DataRowDefinition noTypes(nullptr, 1);
    ASSERT_EQ(DecodeBytes(noTypes, GoldenRecord("datarow-no-types")), ArchiveStatus::Ready);
    EXPECT_TRUE(noTypes.rowValues[0].values.IsEmpty());
}

TEST(DataCellTupleCount, RowValuesElseTableDefaults)
{
    TestValueTypes types;
    DataTableDefinition table(nullptr, 1);
    ASSERT_EQ(DecodeBytes(table, GoldenRecord("datatable-columns")), ArchiveStatus::Ready);
    DataRowDefinition row(nullptr, 2);
    struct Case {
        int32_t column;
        size_t rowValues;
        int32_t tuples;
    } const cases[] = {
        { 5,  0, 2 },  // the table's two default tuples
        { 5,  6, 3 },  // the row's own six values over two types
        { 3,  0, 0 },  // no defaults
        { 0,  0, 0 },  // a column without types
        { 6,  0, 0 },  // beyond the table
        { -1, 0, 0 },
    };
    for (const Case& c : cases) {
        // Every case starts from six empty cells, so the values set for one case can't leak into
        // the next.
        row.rowValues.Clear();
        row.rowValues.Resize(6);
        // Columns 6 and -1 have no cell to fill, and -1 cast to size_t would become a huge index.
        if (c.column >= 0 && c.column < 6)
            row.rowValues[size_t(c.column)].values.Resize(c.rowValues);
        EXPECT_EQ(DataCellTupleCount(row, table, c.column), c.tuples) << c.column << " " << c.rowValues;
    }
}

} // namespace

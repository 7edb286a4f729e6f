/*
 * Pins down how RemapVertexRows fills fixed-width rows. Row 0 takes the default first, then each
 * {source, destination} pair copies a table row, or the default if the table lacks the whole row.
 * A destination outside the output makes the result false, yet later pairs still apply.
 */
#include "models/VertexRowRemap.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Two-value rows: the table holds rows 0..2 whole and half of row 3.
const std::vector<uint32_t> kTable {10, 11, 20, 21, 30, 31, 40};
const std::vector<uint32_t> kDefault {7, 8};

TEST(VertexRowRemap, RowsComeFromTheTableOrTheDefault)
{
    struct Case {
        const char* what;
        std::vector<VertexRowPair> pairs;
        size_t rows;
        std::vector<uint32_t> expected;
        bool complete;
    };
    const Case cases[] = {
        {"no pairs: row 0 only", {}, 2, {7, 8, 0, 0}, true},
        {"rows from the table", {{2, 1}, {0, 2}}, 3, {7, 8, 30, 31, 10, 11}, true},
        {"a pair may overwrite row 0", {{1, 0}}, 1, {20, 21}, true},
        {"a source past the table takes the default", {{9, 1}}, 2, {7, 8, 7, 8}, true},
        {"a row cut by the table's end takes the default", {{3, 1}}, 2, {7, 8, 7, 8}, true},
        {"a destination outside the output is skipped", {{1, 2}, {2, 1}}, 2, {7, 8, 30, 31}, false},
    };
    for (const Case& c : cases) {
        // Zeros show which rows no pair reached, such as row 1 of the first case.
        std::vector<uint32_t> out(c.rows * 2, 0);
        EXPECT_EQ(RemapVertexRows(2, kTable, kDefault, c.pairs, out), c.complete) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(VertexRowRemap, NothingIsWrittenWithoutARowWidthADefaultRowOrRoomForRowZero)
{
    const std::vector<VertexRowPair> pairs {{0, 1}};
    struct Case {
        uint32_t width;
        std::vector<uint32_t> defaultRow;
        size_t outSize;
    };
    // In turn: no width, a default row shorter than the width, and an output one value short of
    // row 0.
    const Case cases[] = {{0, {7, 8}, 4}, {3, {7, 8}, 6}, {2, {7, 8}, 1}};
    for (const Case& c : cases) {
        std::vector<uint32_t> out(c.outSize, 99);
        EXPECT_FALSE(RemapVertexRows(c.width, kTable, c.defaultRow, pairs, out)) << c.width << " " << c.outSize;
        EXPECT_EQ(out, std::vector<uint32_t>(c.outSize, 99));
    }
}

} // namespace
} // namespace hvn

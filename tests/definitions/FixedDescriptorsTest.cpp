/*
 * Checks two constant descriptor tables through their lookup functions. Each expected row is
 * compared field by field, and indexes on either side of a table must give null. A separate test
 * runs the readability check over a range wider than the first table and compares it with a short
 * list of indexes.
 */
#include "definitions/FixedDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace hvn {
namespace {

// The tables as written down for the client, row by row; out-of-range indexes answer null.
TEST(FixedDescriptors, TablesHoldTheirRowsAndRefuseIndexesOutside)
{
    const std::vector<std::array<int32_t, 4>> a = {
        {0, 2, 2, 1}, {0, 2, 2, 0}, {2, 4, 4, 0}, {0, -1, 0, 0}, {4, 1, 1, 1}, {0, -1, 0, 0},
        {6, 0, 4, 2}, {7, 0, 1, 1}, {8, 0, 4, 1}, {9, 0, 4, 1}, {10, 2, 2, 0}, {11, 0, 0, 2},
        {12, 0, 1, 0}, {13, 0, 1, 0}, {14, 0, 4, 1}, {15, 0, 1, 0}, {16, 0, 4, 2},
    };
    for (size_t i = 0; i < a.size(); ++i) {
        const FixedDescriptorA* record = FixedDescriptorAAt(int32_t(i));
        // Stops the test here, since the comparisons below would dereference a null record.
        ASSERT_NE(record, nullptr) << i;
        for (size_t v = 0; v < 4; ++v)
            EXPECT_EQ(record->values[v], a[i][v]) << i << "/" << v;
    }
    const struct {
        int32_t first;
        int32_t second;
        uint8_t third;
        uint8_t fourth;
    } b[] = {
        {0, -1, 0, 1}, {1, 0, 1, 1}, {2, 1, 1, 0}, {3, 8, 1, 1}, {4, 9, 0, 1},
        {5, 10, 1, 1}, {6, 11, 0, 1}, {7, 12, 0, 1}, {8, 13, 0, 1},
    };
    for (size_t i = 0; i < std::size(b); ++i) {
        const FixedDescriptorB* record = FixedDescriptorBAt(int32_t(i));
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(record->first, b[i].first) << i;
        EXPECT_EQ(record->second, b[i].second) << i;
        EXPECT_EQ(record->third, b[i].third) << i;
        EXPECT_EQ(record->fourth, b[i].fourth) << i;
    }
    // 17 is the first index after rows 0 to 16, and the negative ones catch a lookup that compares
    // only with the upper bound.
    for (int32_t index : {-1, 17, 1000, INT32_MIN})
        EXPECT_EQ(FixedDescriptorAAt(index), nullptr) << index;
    for (int32_t index : {-1, 9, 255, INT32_MIN})
        EXPECT_EQ(FixedDescriptorBAt(index), nullptr) << index;
}

// Readable: in the table with a first value of 0.
TEST(FixedDescriptors, OnlyRecordsWithFirstValueZeroAreReadable)
{
    const std::vector<int32_t> readable = {0, 1, 3, 5};
    // The range runs two indexes past each end, so -2, -1, 17 and 18 must come out unreadable.
    for (int32_t index = -2; index <= 18; ++index) {
        const bool expected = std::find(readable.begin(), readable.end(), index) != readable.end();
        EXPECT_EQ(IsFixedDescriptorAReadable(index), expected) << index;
    }
}

} // namespace
} // namespace hvn

#include "archive/CoordinateTable.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::Bytes;

TEST(CoordinateTable, UnpacksPositions)
{
    struct Case {
        uint32_t packed;
        UnpackedCoordinate expected;
    };
    const Case cases[] = {
        { 0xFFFFFFFFu, { -1,     0,     0 } }, // no position
        { 268451845u,  {  1,     1,     5 } }, // 1 << 28 | 1 << 14 | 5
        { 0x00000000u, {  0,     0,     0 } },
        { 0x3FFFFFFFu, {  3, 16383, 16383 } }, // every field at its largest
        { 0xC0000000u, {  0,     0,     0 } }, // bits 30 and 31 belong to no field
        { 0xFFFFFFFEu, {  3, 16383, 16382 } }, // one below the marker is a real position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        EXPECT_EQ(UnpackCoordinate(c.packed), c.expected);
    }
}

TEST(CoordinateTable, DecodesEveryEntryInOrder)
{
    const Bytes file = {
        0x00, 0x03,                                     // three entries
        0x10, 0x00, 0x40, 0x05, 0x12, 0x34, 0x01,       // level 1, x 1, y 5; value 0x1234; flag
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02,       // no position; value 65535; 2 is not a set flag
        0x20, 0x0C, 0x80, 0x07, 0x00, 0x00, 0x00,       // level 2, x 50, y 7; value 0; clear
    };
    std::vector<CoordinateEntry> entries;
    ASSERT_TRUE(DecodeCoordinateTable(file, entries));
    const std::vector<CoordinateEntry> expected = {
        {  1,  1, 5, 0x1234, true  },
        { -1,  0, 0, 65535,  false },
        {  2, 50, 7, 0,      false },
    };
    EXPECT_EQ(entries, expected);
}

TEST(CoordinateTable, EmptyTableAndTruncatedFiles)
{
    std::vector<CoordinateEntry> entries(4);
    ASSERT_TRUE(DecodeCoordinateTable(Bytes { 0x00, 0x00 }, entries));
    EXPECT_TRUE(entries.empty());

    // A count the data cannot hold, a cut entry and a cut count all fail and leave nothing.
    const Bytes truncated[] = {
        { 0xFF, 0xFF, 0x00 },
        { 0x00, 0x01, 0x10, 0x00, 0x40, 0x05, 0x12, 0x34 },
        { 0x00 },
        {},
    };
    for (const Bytes& file : truncated) {
        SCOPED_TRACE(file.size());
        // An exact-size copy, so AddressSanitizer sees any read past the end.
        auto copy = std::make_unique<uint8_t[]>(file.size());
        std::copy(file.begin(), file.end(), copy.get());
        entries.assign(2, CoordinateEntry { 1, 2, 3, 4, true });
        EXPECT_FALSE(DecodeCoordinateTable({ copy.get(), file.size() }, entries));
        EXPECT_TRUE(entries.empty());
    }
}

} // namespace
} // namespace hvn

/*
 * Checks the conversion of a group from its transfer layout to the indexed layout, and the reading
 * of single files from the result. In the transfer layout the file pieces come first, then a table
 * of size deltas and last the chunk count, so the table can only be located from the end. The
 * indexed layout is a lead byte 1, one big-endian offset per file plus an end offset, then the
 * file bytes. UnpackGroupFiles writes that form and ExtractGroupFile reads it, so both are also
 * given sizes or offsets that do not fit.
 */
#include "archive/Container.h"
#include "archive/GroupLayout.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::Bytes;
using test::GetU32BE;
using test::PutU32BE;
using test::ReadFixture;

Bytes ToBytes(const DataBlock& block) { return Bytes(block.Data(), block.Data() + block.Size()); }

// Builds the trailer of the transfer layout. The chunk count is passed separately rather than
// derived from the deltas, so a test can make the two disagree. Deltas add up along a chunk:
// Table({ 3, -4 }, 1) is nine bytes and means sizes 3 and -1.
Bytes Table(std::initializer_list<int32_t> deltas, uint8_t chunks)
{
    Bytes out;
    for (int32_t delta : deltas) {
        out.resize(out.size() + 4);
        PutU32BE(out, out.size() - 4, uint32_t(delta));
    }
    out.push_back(chunks);
    return out;
}

TEST(GroupLayout, OneChunkOfTwoFilesBecomesTheIndexedLayout)
{
    // Pieces 3 and 3 + 2 = 5 bytes: file 0 is bytes 0-2, file 1 bytes 3-7.
    Bytes decoded = { 'a', 'b', 'c', 'D', 'E', 'F', 'G', 'H' };
    const Bytes table = Table({ 3, 2 }, 1);
    decoded.insert(decoded.end(), table.begin(), table.end());
    DataBlock out;
    ASSERT_TRUE(UnpackGroupFiles(out, decoded, 2));
    const Bytes expected = { 1, 0, 0, 0, 13, 0, 0, 0, 16, 0, 0, 0, 21, 'a', 'b', 'c', 'D', 'E', 'F', 'G', 'H' };
    EXPECT_EQ(ToBytes(out), expected);
}

TEST(GroupLayout, NoChunksGivesOnlyTheHeader)
{
    DataBlock out;
    ASSERT_TRUE(UnpackGroupFiles(out, Bytes { 0 }, 3));
    // Three files need a header of 1 + 4 * 4 = 17 bytes, and without pieces every offset, the end
    // included, points just past it.
    const Bytes expected = { 1, 0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0, 17 };
    EXPECT_EQ(ToBytes(out), expected);
}

TEST(GroupLayout, TransferLayoutFromTheBuilderUnpacksToItsIndexedLayout)
{
    // Four files (one empty) cut into three chunks by the independent builder, also in a gzip
    // container as a group arrives.
    const Bytes indexed = ReadFixture("group.indexed");
    ASSERT_FALSE(indexed.empty());
    DataBlock out;
    ASSERT_TRUE(UnpackGroupFiles(out, ReadFixture("group.transfer"), 4));
    EXPECT_EQ(ToBytes(out), indexed);

    DataBlock decoded;
    ASSERT_EQ(DecompressContainer(ReadFixture("group.gzip"), decoded), ContainerResult::Ok);
    ASSERT_TRUE(UnpackGroupFiles(out, decoded.Bytes(), 4));
    EXPECT_EQ(ToBytes(out), indexed);

    for (uint32_t slot = 0; slot < 4; ++slot) {
        DataBlock file;
        ASSERT_TRUE(ExtractGroupFile(file, out.Bytes(), slot));
        EXPECT_EQ(ToBytes(file), ReadFixture("group-file" + std::to_string(slot) + ".bin")) << slot;
    }
}

TEST(GroupLayout, SizeTablesThatDoNotFitAreRefused)
{
    struct Case {
        const char* name;
        Bytes decoded;
        uint32_t files;
    };
    const Bytes fourBytes = { 'w', 'x', 'y', 'z' };
    auto with = [&](const Bytes& table) {
        Bytes all = fourBytes;
        all.insert(all.end(), table.begin(), table.end());
        return all;
    };
    // Two files in two chunks need a table of 2 * 2 * 4 + 1 = 17 bytes, but that case has only 13.
    // With 2^30 files the products pass 32 bits: 255 * 2^30 * 4 would wrap to 0 and seem to fit.
    const Case cases[] = {
        { "empty data",                Bytes {},                         2 },
        { "no files",                  Bytes { 0 },                      0 },
        { "table longer than data",    with(Table({ 1, 1 }, 2)),          2 },
        { "negative piece",            with(Table({ 3, -4 }, 1)),         2 },
        { "pieces run into the table", with(Table({ 3, 2 }, 1)),          2 },
        { "huge chunk count",          Bytes { 0, 0, 0, 0, 255 },         0x40000000 },
        { "no chunks, 2^30 files",     Bytes { 0 },                       0x40000000 },
        { "more files than 16 bits",   Bytes { 0 },                       0x10000 },
        { "delta sum overflows",       with(Table({ 0x7fffffff, 0x7fffffff }, 1)), 2 },
    };
    for (const auto& test : cases) {
        DataBlock out;
        EXPECT_FALSE(UnpackGroupFiles(out, test.decoded, test.files)) << test.name;
        EXPECT_TRUE(out.IsEmpty()) << test.name;
    }
}

TEST(GroupLayout, FileOffsetsOutsideTheGroupAreRefused)
{
    const Bytes group = ReadFixture("group.indexed"); // 4 files: offsets at 1, 5, 9, 13, 17
    struct Case {
        const char* name;
        uint32_t slot;
        size_t entry;
        uint32_t value;
    };
    const Case cases[] = {
        { "slot past the offset table", 4, 0, 0 },
        { "slot far past the table",    0xffffffff, 0, 0 },
        { "start after end",            0, 1, 2000 }, // file 1 starts at 1021
        { "end past the group",         3, 17, uint32_t(group.size() + 1) },
    };
    for (const auto& test : cases) {
        Bytes damaged = group;
        // Entry 0 leaves the group intact, as byte 0 is the lead byte and not an offset; those
        // cases must fail by their slot number alone.
        if (test.entry)
            PutU32BE(damaged, test.entry, test.value);
        DataBlock out;
        EXPECT_FALSE(ExtractGroupFile(out, damaged, test.slot)) << test.name;
    }
    // The end offset itself is a valid end.
    DataBlock last;
    EXPECT_TRUE(ExtractGroupFile(last, group, 3));
    // Ends are exclusive, so the last offset equals the group size, and one more is already
    // refused above.
    EXPECT_EQ(GetU32BE(group, 17), group.size());
}

} // namespace
} // namespace hvn

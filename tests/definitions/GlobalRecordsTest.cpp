// The global records decoded from hand-made bytes: defaults, the stat configuration's threshold
// values against an independent summation, and records that run short or name entries outside
// their own lists.

#include "RecordBytes.h"

#include "core/PacketBuffer.h"
#include "definitions/GlobalRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace hvn;
using namespace hvn::test;

namespace {

// Threshold of level k + 1 summed independently.
uint32_t Threshold(uint32_t k)
{
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= k + 1; ++i)
        sum += uint64_t(std::floor(double(i) + 300.0 * std::pow(2.0, double(i) / 7.0)));
    // Dividing once after the loop keeps the remainders of the single terms: k = 2 sums 332 + 367
    // + 406 = 1105 and gives 276, while dividing each term first would give 275.
    return uint32_t(sum / 4);
}

template <typename Record, typename Decoder>
bool DecodeGlobalRecord(const std::vector<uint8_t>& bytes, Record& out, Decoder decoder)
{
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    return decoder(in, out);
}

TEST(GlobalRecords, SmallRecordsAndTheirDefaults)
{
    GlobalRecord1 r1;
    ASSERT_TRUE(DecodeGlobalRecord({ 0 }, r1, DecodeGlobalRecord1));
    EXPECT_EQ(r1.first, -1);
    EXPECT_EQ(r1.second, -1);
    // Opcode 55 has no operand here and must leave the reader at opcode 1. The second decode into
    // the same r1 replaces both -1 defaults.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes().U8(10).U16(7).U8(55).U8(1).U16(300).End(), r1, DecodeGlobalRecord1));
    EXPECT_EQ(r1.first, 300);
    EXPECT_EQ(r1.second, 7);

    GlobalRecord12 r12;
    // Large smarts: 0x7FFF is -1, a set top bit takes 31 bits.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes().U8(1).U16(0x7FFF).U32(0x80012345).End(), r12, DecodeGlobalRecord12));
    EXPECT_EQ(r12.first, -1);
    EXPECT_EQ(r12.second, 0x12345);

    GlobalRecord10 r10;
    // Grid opcodes are 100 + 8 * row + column, so 134 is row 4, column 2, and the array is indexed
    // column first. Values outside the grid must still be consumed, or the next opcode would be
    // read from the wrong byte.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes()
                                .U8(2).U32(0x01020304)
                                .U8(100 + 8 * 4 + 2).U16(77)   // row 4, column 2
                                .U8(100 + 8 * 5).U16(99)       // row 5: outside the grid, read and dropped
                                .U8(100 + 3).U16(98)           // column 3: outside the grid
                                .U8(4).U8(200)
                                .End(),
                            r10, DecodeGlobalRecord10));
    // The value comes back with its top byte moved to the bottom, unlike the U32 operand of group
    // 4 further down, which returns unchanged.
    EXPECT_EQ(uint32_t(r10.scalars[1]), 0x02030401u);
    EXPECT_EQ(r10.grid[2][4], 77);
    EXPECT_EQ(r10.scalars[3], 200);
    int32_t nonZero = 0;
    for (const auto& column : r10.grid)
        for (int32_t v : column)
            nonZero += v != 0;
    EXPECT_EQ(nonZero, 1);

    GlobalRecord6 r6;
    // Opcode 1 gives a count of 4 and the slots 0, 2, 2, 5. Opcode 7 has no count of its own: it
    // takes one byte per slot and stores it less one, so 1, 0, 3, 9 become 0, -1, 2, 8. The slots
    // must therefore come first in the record.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes().U8(1).U8s({ 4, 0, 2, 2, 5 }).U8(7).U8s({ 1, 0, 3, 9 }).U8(3).U8(8).End(),
                            r6, DecodeGlobalRecord6));
    EXPECT_EQ(r6.zeroSlots, 1);
    EXPECT_EQ(r6.twoSlots, 2);
    ASSERT_EQ(r6.marks.Size(), 4u);
    EXPECT_EQ(r6.marks[0], 0);
    EXPECT_EQ(r6.marks[1], -1);
    EXPECT_EQ(r6.marks[3], 8);
    EXPECT_EQ(r6.firstByte, 8);
    EXPECT_EQ(r6.secondByte, -1);
}

TEST(GlobalRecords, PairListsAreFilledWhenTheRecordGivesNone)
{
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> first;
        std::vector<int32_t> second;
    };
    // Without pairs, the first values are 0 and the second values go up by 20 for as many entries
    // as the record counts, 4 by default. Given second values are signed, so 0xFFFE is -2.
    const Case cases[] = {
        { "defaults", { 0 }, { 0, 0, 0, 0 }, { 0, 20, 40, 60 } },
        { "count 6", RecordBytes().U8(3).U8(6).End(), { 0, 0, 0, 0, 0, 0 }, { 0, 20, 40, 60, 80, 100 } },
        { "given pairs", RecordBytes().U8(1).U16(1).U16(0xFFFE).U16(3).U16(4).U16(5).U16(6).U16(7).U16(8).End(),
          { 1, 3, 5, 7 }, { -2, 4, 6, 8 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalRecord3 r;
        ASSERT_TRUE(DecodeGlobalRecord(c.bytes, r, DecodeGlobalRecord3));
        EXPECT_EQ(std::vector<int32_t>(r.firstValues.begin(), r.firstValues.end()), c.first);
        EXPECT_EQ(std::vector<int32_t>(r.secondValues.begin(), r.secondValues.end()), c.second);
    }
    GlobalRecord3 r;
    // A table whose sixth list announces two values it does not carry runs past the record.
    RecordBytes table;
    // Each of the 40 entries is a value and a list length. The decoder takes entry 6's four bytes
    // as the two values of entry 5, so later entries are read one place early and the record runs
    // out at the fortieth.
    table.U8(7);
    for (int i = 0; i < 40; ++i)
        table.U16(i).U16(i == 5 ? 2 : 0);
    RecordBytes exact;
    exact.U8(7);
    for (int i = 0; i < 40; ++i) {
        exact.U16(i).U16(i == 5 ? 2 : 0);
        if (i == 5)
            exact.U16(11).U16(12);
    }
    // Opcode 22 fills 15 values of mixed width: six two-byte ones, 0xFF as a single byte for -1, a
    // single byte 2, then seven times 0x7FFF, which is -1 again.
    exact.U8(22);
    for (int i = 0; i < 6; ++i)
        exact.U16(i);
    exact.U8(0xFF).U8(2);
    for (int i = 0; i < 7; ++i)
        exact.U16(0x7FFF);
    ASSERT_TRUE(DecodeGlobalRecord(exact.End(), r, DecodeGlobalRecord3));
    EXPECT_EQ(r.listTable1.values[1][1], 5);
    ASSERT_EQ(r.listTable1.lists[1][1].Size(), 2u);
    EXPECT_EQ(r.listTable1.lists[1][1][1], 12);
    EXPECT_EQ(r.block[5], 5);
    EXPECT_EQ(r.block[6], -1);
    EXPECT_EQ(r.block[7], 2);
    EXPECT_EQ(r.block[14], -1);
    EXPECT_EQ(r.colour1, 0xFFFF00u);
    EXPECT_FALSE(DecodeGlobalRecord(table.End(), r, DecodeGlobalRecord3));
}

TEST(GlobalRecords, StatThresholdsUseTheirTables)
{
    StatConfiguration stats;
    // Opcode 2 makes three tables and overwrites the first two entries of table 1 with 1000 and
    // 2000, 0xFF ending the overrides. In a stat's flag byte, 2 announces a cap and 4 a table
    // index; the stat's last byte is its second flag.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes()
                                .U8(2).U8(3).U8(1).U16(2).U32(1000).U32(2000).U8(0xFF)
                                .U8(1).U8(4)
                                // stat 0: capped, max 99, cap 99, default table, step 1
                                .U8(0).U16(99).U8(0x03).U8(99).U8(1)
                                // stat 1: capped, cap 3, table 1, step 1: k = 2
                                .U8(1).U16(50).U8(0x07).U8(3).U8(1).U8(0)
                                // stat 2: not capped
                                .U8(2).U16(120).U8(0x00).U8(0)
                                // stat 3: capped, cap 1, step 1: k = 0
                                .U8(3).U16(10).U8(0x03).U8(1).U8(0)
                                .End(),
                            stats, DecodeStatConfiguration));
    ASSERT_EQ(stats.stats.Size(), 4u);
    ASSERT_EQ(stats.tables.size(), 3u);
    // Table 1 is left out because its first entries were overridden.
    for (size_t t : { size_t(0), size_t(2) })
        for (uint32_t k = 0; k < 120; ++k)
            ASSERT_EQ(stats.tables[t][k], Threshold(k)) << t << " " << k;
    // The value is ten times entry k - 1 of the table, with k the cap less the step: 99 - 1 = 98
    // reads entry 97. With k = 0, as for stat 3, there is no entry before it and the value is 0.
    EXPECT_EQ(stats.stats[0].thresholdValue, int32_t(10 * Threshold(97)));
    EXPECT_EQ(stats.stats[0].capLevel, 99);
    EXPECT_TRUE(stats.stats[0].secondFlag);
    EXPECT_EQ(stats.stats[1].thresholdValue, 20000);  // 10 x table 1's second entry
    EXPECT_EQ(stats.stats[2].thresholdValue, -1);
    EXPECT_EQ(stats.stats[2].capLevel, -1);
    EXPECT_EQ(stats.stats[3].thresholdValue, 0);
    // Compares addresses, so an equal copy of the table would not do.
    EXPECT_EQ(&stats.TableOf(stats.stats[1]), &stats.tables[1]);

    // A step past the cap wraps k beyond the table: its last entry.
    StatConfiguration wrapped;
    // Flag 8 announces the step: cap 2 less step 5 wraps to a huge unsigned k, which is held to
    // entry 119.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes().U8(1).U8(1).U8(0).U16(5).U8(0x0B).U8(2).U8(5).U8(0).End(), wrapped,
                            DecodeStatConfiguration));
    EXPECT_EQ(wrapped.stats[0].thresholdValue, int32_t(10 * Threshold(119)));
}

TEST(GlobalRecords, RecordsOutsideTheirBytesOrListsAreRejected)
{
    struct Case {
        uint32_t group;
        std::string name;
        std::vector<uint8_t> bytes;
    };
    // Cases built with End() are closed and fail on a bad index; those that use bytes directly
    // leave the end marker off and run short.
    const Case cases[] = {
        { 1, "no end marker", RecordBytes().U8(1).U16(3).bytes },
        { 1, "operand cut", RecordBytes().U8(1).U8(3).bytes },
        { 4, "empty", {} },
        { 6, "slot list longer than the record", RecordBytes().U8(1).U8(200).U8s({ 1, 2 }).bytes },
        { 6, "marks past the end", RecordBytes().U8(1).U8s({ 3, 1, 1, 1 }).U8(7).U8(1).bytes },
        { 7, "condition cut", RecordBytes().U8(1).U8(0).U8(1).bytes },
        { 9, "stat id past the list", RecordBytes().U8(1).U8(1).U8(1).U16(5).U8(0).U8(0).End() },
        { 9, "table index past the tables", RecordBytes().U8(2).U8(1).U8(0xFF).U8(1).U8(1).U8(0).U16(5).U8(0x05).U8(1).U8(0).End() },
        { 9, "stat table without tables", RecordBytes().U8(1).U8(1).U8(0).U16(5).U8(0x04).U8(0).U8(0).End() },
        { 9, "override past the tables", RecordBytes().U8(2).U8(2).U8(2).U16(1).U32(5).U8(0xFF).End() },
        { 9, "override longer than the record", RecordBytes().U8(2).U8(2).U8(0).U16(0xFFFF).U32(5).bytes },
        { 10, "grid value cut", RecordBytes().U8(100).U8(1).bytes },
        { 3, "list table cut", RecordBytes().U8(23).U16(1).U16(50).bytes },
        { 5, "not a global group", { 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalRecords records;
        EXPECT_FALSE(records.Decode(c.group, c.bytes.data(), c.bytes.size()));
    }
    // A rejected record leaves the one decoded before in place.
    GlobalRecords records;
    const std::vector<uint8_t> good = RecordBytes().U8(1).U32(42).End();
    ASSERT_TRUE(records.Decode(4, good.data(), good.size()));
    // Only two of the four bytes of opcode 1's operand are there, so decoding fails after it has
    // begun.
    const std::vector<uint8_t> bad = RecordBytes().U8(1).U16(1).bytes;
    EXPECT_FALSE(records.Decode(4, bad.data(), bad.size()));
    ASSERT_NE(records.record4, nullptr);
    EXPECT_EQ(records.record4->value, 42);
}

TEST(GlobalRecords, RuleRecordKeepsItsConditions)
{
    GlobalRecord7 r;
    // Kind 3 takes its one byte and leaves the condition null without failing the record. The four
    // bytes after opcode 9 must be consumed too: the first is 0 and would otherwise end the record
    // before opcodes 11 and 12 set the flag and the 5.
    ASSERT_TRUE(DecodeGlobalRecord(RecordBytes()
                                .U8(2).U8s({ 1, 5, 7 })        // c2: a pair condition
                                .U8(1).U8(3)                   // c1: kind 3 is no condition
                                .U8(6).U8s({ 2, 4, 9 })        // c6: flags 4 and 9
                                .U8(9).U8s({ 0, 0xFF, 1, 0 })  // read and dropped
                                .U8(11).U8(12).U32(5)
                                .End(),
                            r, DecodeGlobalRecord7));
    EXPECT_EQ(r.conditions[0], nullptr);
    ASSERT_NE(r.conditions[1], nullptr);
    EXPECT_EQ(r.conditions[1]->Kind(), 1);
    ASSERT_NE(r.flagLists[1], nullptr);
    EXPECT_EQ(r.flagLists[1]->EncodedSize(), 3u);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.a, 5);
}

} // namespace

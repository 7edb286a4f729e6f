// The small record classes on golden records.

#include "VectorInts.h"
#include "GoldenRecords.h"

#include "definitions/SmallDefinitions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Decodes records of the smaller definition classes and compares the fields with fixed values,
// including defaults that show where an opcode was skipped or cleared a field. The definitions are
// built with a null manager, as decoding these records does not need one. Input comes from golden
// records, and the flag set cases also spell out their bytes to pin down what repeated, empty and
// out-of-range sets do.
template <typename T>
T DecodedSmall(const char* name)
{
    T definition(nullptr, 1);
    EXPECT_EQ(DecodeBytes(definition, GoldenRecord(name)), ArchiveStatus::Ready) << name;
    return definition;
}

TEST(SmallDefinitions, Type1AndType29)
{
    Type1Definition one(nullptr, 1);
    ASSERT_EQ(DecodeBytes(one, GoldenRecord("type1-full")), ArchiveStatus::Ready);
    EXPECT_EQ(one.number1, 0);  // opcode 1 skipped its three bytes
    EXPECT_EQ(one.id2, -1);
    EXPECT_FLOAT_EQ(one.scale3, 0.5f);
    EXPECT_FALSE(one.flag4);
    EXPECT_TRUE(one.flag5);

    SimpleModelDefinition t29(nullptr, 1);
    ASSERT_EQ(DecodeBytes(t29, GoldenRecord("type29-full")), ArchiveStatus::Ready);
    EXPECT_EQ(t29.modelId, 7);
    EXPECT_EQ(Ints(t29.list2), (std::vector<int32_t> { 11, 12 }));
    EXPECT_EQ(t29.byte3, 200);
    EXPECT_EQ(t29.byte4, 9);
    EXPECT_EQ(t29.id5, -1);
    // 99999 does not fit in 16 bits, so this id has to be read in a wider form.
    EXPECT_EQ(t29.id6, 99999);
}

TEST(SmallDefinitions, Type33AndType34)
{
    Type33Definition t33(nullptr, 1);
    // Checked ahead of the decode, so that the 42 below is known to come from the record.
    EXPECT_EQ(t33.id1, -1);
    ASSERT_EQ(DecodeBytes(t33, GoldenRecord("type33-full")), ArchiveStatus::Ready);
    EXPECT_EQ(t33.id1, 42);
    EXPECT_EQ(t33.byte2a, 3);
    EXPECT_EQ(t33.byte2b, 4);

    Type34Definition t34(nullptr, 1);
    ASSERT_EQ(DecodeBytes(t34, GoldenRecord("type34-id-then-clear")), ArchiveStatus::Ready);
    EXPECT_EQ(t34.id1, -1);
    EXPECT_EQ(t34.value2, 0x010203);
    EXPECT_TRUE(t34.flag3);
    EXPECT_TRUE(t34.flag5);
}

TEST(SmallDefinitions, Type46WithItsVariantTables)
{
    Type46Definition t46(nullptr, 1);
    ASSERT_EQ(DecodeBytes(t46, GoldenRecord("type46-full")), ArchiveStatus::Ready);
    EXPECT_EQ(t46.id1, 5);
    EXPECT_TRUE(t46.hasValue2);
    EXPECT_EQ(t46.value2, 0xABCDEF);
    EXPECT_EQ(t46.offset7, -7);
    EXPECT_STREQ(t46.text8.CStr(), "label");
    EXPECT_EQ(t46.number14, 0);
    EXPECT_EQ(t46.byte12, 250);
    EXPECT_EQ(t46.offsets16, (std::array<int32_t, 2> { -1, 2 }));
    // The table is driven by either a variable bit or a whole variable; the id not in use stays
    // -1, here the variable and in the short form the bit.
    EXPECT_EQ(t46.variableBitId, 3);
    EXPECT_EQ(t46.variableId, -1);
    EXPECT_EQ(Ints(t46.variantTable), (std::vector<int32_t> { 9, 77 }));  // count 0: entry, default
    EXPECT_EQ(t46.offset19, -3);
    EXPECT_EQ(t46.offset20, 1);
    EXPECT_EQ(t46.number9, 70);

    Type46Definition shortForm(nullptr, 2);
    ASSERT_EQ(DecodeBytes(shortForm, GoldenRecord("type46-short-variant")), ArchiveStatus::Ready);
    EXPECT_EQ(shortForm.variableBitId, -1);
    EXPECT_EQ(shortForm.variableId, 4);
    // Three entries, then the default in the last place. Since a count of 0 gives one entry above,
    // this table answers to a count of 2; its default is -1.
    EXPECT_EQ(Ints(shortForm.variantTable), (std::vector<int32_t> { 10, -1, 12, -1 }));
}

TEST(SmallDefinitions, Type72OpcodeOrder)
{
    Type72Definition a(nullptr, 1);
    ASSERT_EQ(DecodeBytes(a, GoldenRecord("type72-4-then-11")), ArchiveStatus::Ready);
    // Opcode 4 resets number 11, so the value survives only when opcode 11 comes later: 33 here, 0
    // for the reversed order below.
    EXPECT_EQ(a.number11, 33);
    EXPECT_EQ(a.ids7to10[1], 17);
    EXPECT_EQ(a.byte2, 255);
    EXPECT_EQ(a.number5, 70);
    Type72Definition b(nullptr, 1);
    ASSERT_EQ(DecodeBytes(b, GoldenRecord("type72-11-then-4")), ArchiveStatus::Ready);
    EXPECT_EQ(b.number11, 0);
}

TEST(SmallDefinitions, Type76Factors)
{
    Type76Definition t76(nullptr, 1);
    ASSERT_EQ(DecodeBytes(t76, GoldenRecord("type76-full")), ArchiveStatus::Ready);
    EXPECT_EQ(t76.number1, 3);
    EXPECT_FLOAT_EQ(t76.factor2, 0.5f);
    EXPECT_EQ(t76.value6, 0x102030);
    EXPECT_EQ(t76.numbers7, (std::array<int32_t, 2> { 1, 2 }));
    EXPECT_EQ(t76.value12, 5u);
    EXPECT_FLOAT_EQ(t76.factor18, 0.5f);
    EXPECT_FLOAT_EQ(t76.factor23, 3.0f);
    EXPECT_FLOAT_EQ(t76.factor24, 0.5f);
    EXPECT_FLOAT_EQ(t76.factors26[1], 2.0f);
    EXPECT_FLOAT_EQ(t76.factors26[2], 0.25f);
    EXPECT_EQ(t76.offset28, -5);
    EXPECT_EQ(t76.value15, 0xFFFFFF03u);
    // 0.7 has no exact float form, so it needs EXPECT_FLOAT_EQ, which allows a few units in the
    // last place.
    EXPECT_FLOAT_EQ(t76.factor5, 0.7f);
    EXPECT_EQ(t76.number27, 800);
}

TEST(SmallDefinitions, FlagSets)
{
    FlagSetDefinition set(nullptr, 1);
    ASSERT_EQ(DecodeBytes(set, GoldenRecord("flagset-values")), ArchiveStatus::Ready);
    ASSERT_EQ(set.flags.size(), 800u);
    EXPECT_TRUE(set.hasFlags);
    // The count together with the two tests below proves that no other of the 800 flags is set.
    EXPECT_EQ(set.flags.count(), 2u);
    EXPECT_TRUE(set.flags.test(5));
    EXPECT_TRUE(set.flags.test(200));

    FlagSetDefinition empty(nullptr, 2);
    ASSERT_EQ(DecodeBytes(empty, GoldenRecord("flagset-empty")), ArchiveStatus::Ready);
    EXPECT_TRUE(empty.flags.none());
    EXPECT_FALSE(empty.hasFlags);

    // A later set in the same record replaces the earlier one, an empty one clears it, and a set
    // after an empty one starts from no flags.
    const uint8_t replaced[] = { 2, 2, 5, 0x83, 0x1F, 2, 1, 9, 0 };  // {5, 799}, then {9}
    // An index below 128 takes one byte here. A larger one takes two, with 0x8000 added: 0x831F is
    // 0x8000 + 799, the highest index the set holds.
    FlagSetDefinition second(nullptr, 4);
    PacketBuffer replacedRecord = PacketBuffer::View(replaced, sizeof replaced);
    ASSERT_EQ(second.DecodeRecord(replacedRecord), ArchiveStatus::Ready);
    EXPECT_TRUE(second.hasFlags);
    EXPECT_EQ(second.flags.count(), 1u);
    EXPECT_TRUE(second.flags.test(9));
    // Opcode 2 sets flag 799, then the same opcode with a count of 0 removes it and leaves
    // hasFlags false.
    const uint8_t cleared[] = { 2, 1, 0x83, 0x1F, 2, 0, 0 };
    FlagSetDefinition emptied(nullptr, 5);
    PacketBuffer clearedRecord = PacketBuffer::View(cleared, sizeof cleared);
    ASSERT_EQ(emptied.DecodeRecord(clearedRecord), ArchiveStatus::Ready);
    EXPECT_FALSE(emptied.hasFlags);
    EXPECT_TRUE(emptied.flags.none());
    const uint8_t again[] = { 2, 1, 7, 2, 0, 2, 1, 3, 0 };
    FlagSetDefinition refilled(nullptr, 6);
    PacketBuffer againRecord = PacketBuffer::View(again, sizeof again);
    ASSERT_EQ(refilled.DecodeRecord(againRecord), ArchiveStatus::Ready);
    // A count of 1 shows that flag 7, set before the empty set, does not return.
    EXPECT_EQ(refilled.flags.count(), 1u);
    EXPECT_TRUE(refilled.flags.test(3));

    // A flag index of 800 or more would write outside the set: the record is rejected.
    const uint8_t outside[] = { 2, 1, 0x83, 0x20, 0 };  // smart 800
    // The bytes 0x83 0x20 give 0x8320 - 0x8000 = 800, one past the last index 799.
    FlagSetDefinition bad(nullptr, 3);
    PacketBuffer record = PacketBuffer::View(outside, sizeof outside);
    EXPECT_EQ(bad.DecodeRecord(record), ArchiveStatus::NotFound);
}

} // namespace

// The record loop and the parameter block, on bytes written out by hand.

#include "ProbeDefinitions.h"

#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// One row of the record loop table. value is checked for failing rows too, so it also pins what a
// partly decoded record leaves behind; -1 is what the probe holds before a field sets it.
struct RecordCase {
    const char* what;
    std::vector<uint8_t> bytes;
    ArchiveStatus status;
    int32_t value;
};

// Opcode 1 reads a big-endian u16, so 01 01 02 00 gives 0x0102 and then ends. An unknown opcode is
// passed over as a single byte: after 0xc8 the next 0x01 is read as an opcode again. Fields
// decoded before a failure stay set, which is why the row without an end marker answers NotFound
// but still holds 5.
TEST(Definition, RecordLoopAnswersPerRecord)
{
    const RecordCase cases[] = {
        { "end marker only",           { 0x00 },                         ArchiveStatus::Ready,    -1 },
        { "one field",                 { 0x01, 0x01, 0x02, 0x00 },       ArchiveStatus::Ready,    0x0102 },
        { "unknown opcode skipped",    { 0xc8, 0x01, 0x00, 0x07, 0x00 }, ArchiveStatus::Ready,    7 },
        { "later field overwrites",    { 0x01, 0, 1, 0x01, 0, 2, 0x00 }, ArchiveStatus::Ready,    2 },
        { "empty record",              { },                              ArchiveStatus::NotFound, -1 },
        { "no end marker",             { 0x01, 0x00, 0x05 },             ArchiveStatus::NotFound, 5 },
        { "operand cut short",         { 0x01, 0x00 },                   ArchiveStatus::NotFound, 0 },
        { "count beyond the bytes",    { 0x04, 0x09, 0x01, 0x00 },       ArchiveStatus::NotFound, -1 },
        { "decoder waits",             { 0x03, 0x01, 0x00, 0x05, 0x00 }, ArchiveStatus::Pending,  -1 },
    };
    for (const RecordCase& c : cases) {
        // A new definition for each row, since a value left by the row before would hide a field
        // that was not decoded.
        ProbeDefinition definition(nullptr, 1);
        PacketBuffer record = PacketBuffer::View(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(definition.DecodeRecord(record), c.status) << c.what;
        EXPECT_EQ(definition.value, c.value) << c.what;
    }
}

TEST(Definition, RecordLoopStopsJustAfterTheEndMarker)
{
    const uint8_t bytes[] = { 0x01, 0x00, 0x05, 0x00, 0xaa, 0xbb };
    ProbeDefinition definition(nullptr, 1);
    PacketBuffer record = PacketBuffer::View(bytes, sizeof bytes);
    ASSERT_EQ(definition.DecodeRecord(record), ArchiveStatus::Ready);
    // The end marker is the fourth byte, so the position is 4 and the two bytes after it stay
    // unread.
    EXPECT_EQ(record.Position(), 4u);
}

TEST(Definition, ParameterBlocksKeepTheFirstValueOfAKeyAndMergeSorted)
{
    // Opcode 249 is followed by an entry count; each entry is a type byte, a three-byte big-endian
    // key and the value. Type 1 is text up to a zero byte, the other types here are four bytes. A
    // dropped entry must still have its value read, or the next entry would start in the middle of
    // it.
    const uint8_t bytes[] = {
        249, 3,
        1, 0x00, 0x00, 0x09, 'n', 'i', 'n', 'e', 0,  // key 9: text
        0, 0x00, 0x00, 0x02, 0, 0, 0, 7,             // key 2: type 0 reads a u32
        2, 0x00, 0x00, 0x09, 0, 0, 0, 1,             // key 9 again: dropped
        249, 2,
        255, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0xfe, // key 65536: type 255 reads a u32
        1, 0x00, 0x00, 0x02, 'x', 0,                 // key 2 again: dropped
        0,
    };
    ProbeDefinition definition(nullptr, 1);
    PacketBuffer record = PacketBuffer::View(bytes, sizeof bytes);
    ASSERT_EQ(definition.DecodeRecord(record), ArchiveStatus::Ready);
    const KeyedValueList& params = *definition.Parameters();
    // Five entries carry three different keys, and the list is in key order, not in the order of
    // the bytes: 2, 9, 65536.
    ASSERT_EQ(params.Size(), 3u);
    EXPECT_EQ(params.At(0).key, 2);
    EXPECT_FALSE(params.At(0).isString);
    EXPECT_EQ(params.At(0).number, 7);
    EXPECT_EQ(params.At(1).key, 9);
    EXPECT_TRUE(params.At(1).isString);
    EXPECT_STREQ(params.At(1).text.CStr(), "nine");
    EXPECT_EQ(params.At(2).key, 65536);
    // The four bytes ff ff ff fe come back as a signed number.
    EXPECT_EQ(params.At(2).number, -2);
    ASSERT_NE(params.Find(9), nullptr);
    EXPECT_EQ(params.Find(3), nullptr);
}

TEST(Definition, ParameterBlockCutShortRejectsTheRecord)
{
    // The first entry is complete, key 1 with number 5. The second is text whose closing zero is
    // missing, and that alone fails the whole record.
    const uint8_t bytes[] = { 249, 2, 0, 0, 0, 1, 0, 0, 0, 5, 1, 0, 0, 2, 'a', 'b' };
    ProbeDefinition definition(nullptr, 1);
    PacketBuffer record = PacketBuffer::View(bytes, sizeof bytes);
    EXPECT_EQ(definition.DecodeRecord(record), ArchiveStatus::NotFound);
}

} // namespace

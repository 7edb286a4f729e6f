/*
 * Pins the byte format of preload records at three levels: a single record, a counted body of
 * records, and a whole list with its header. Expected bytes are written out by hand or made by
 * damaging the output of EncodePreloadList, then read back through PacketBuffer or
 * DecodePreloadList. A change to the field order, a width or the header fails here.
 */
#include "shaders/PreloadRecord.h"

#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Builds the string byte by byte, so zero bytes are kept where a C string would end at the first
// one.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(char(uint8_t(value)));
    return out;
}

TEST(PreloadRecord, EncodesLittleEndianFieldsInTwentyThreeBytes)
{
    PreloadRecord record;
    record.kind = 13;
    record.effects.Set(0);
    record.effects.Set(65);
    // Each byte of the hash and of the age differs, so a swapped byte order cannot pass unnoticed.
    record.layoutHash = 0x11223344u;
    record.age = 0x0102;
    std::string encoded;
    record.Encode(encoded);
    EXPECT_EQ(encoded, Bytes({13,                                       // kind
                              0x01, 0, 0, 0, 0, 0, 0, 0,                // effects 0-63: effect 0
                              0x02, 0, 0, 0, 0, 0, 0, 0,                // effects 64-127: effect 65
                              0x44, 0x33, 0x22, 0x11,                   // vertex-format hash
                              0x02, 0x01}));                            // age
    PacketBuffer buffer = PacketBuffer::View(encoded.data(), encoded.size());
    PreloadRecord decoded;
    decoded.Decode(buffer);
    EXPECT_FALSE(buffer.HasError());
    EXPECT_EQ(decoded.kind, 13);
    EXPECT_EQ(decoded.effects, record.effects);
    EXPECT_EQ(decoded.layoutHash, 0x11223344u);
    EXPECT_EQ(decoded.age, 0x0102);
}

TEST(PreloadRecord, EffectBitsAboveTheLastEffectAreDroppedWhenRead)
{
    // Byte 0 is the kind and bytes 1 to 8 the first effect word, whose last byte 0x80 is bit 63.
    // The eight 0xff bytes set ids 64 to 127, and six zero bytes fill hash and age: 1 + 16 + 6 =
    // 23.
    std::string encoded = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0, 0, 0, 0, 0, 0});
    PacketBuffer buffer = PacketBuffer::View(encoded.data(), encoded.size());
    PreloadRecord decoded;
    decoded.Decode(buffer);
    EXPECT_EQ(decoded.effects.words[0], 0x8000000000000000ull);
    // Ids 64 to 105 stay, 106 to 127 go.
    EXPECT_EQ(decoded.effects.words[1], (uint64_t(1) << 42) - 1);
    EXPECT_TRUE(decoded.effects.Has(105));
    EXPECT_FALSE(decoded.effects.Has(106));
}

TEST(PreloadRecord, ABodyAppendsItsRecordsOnlyWhenItsLengthMatchesItsCount)
{
    std::vector<PreloadRecord> records(1);
    // Kind 99 marks an entry that was in the list before the read; it must stay first whether the
    // body is accepted or refused.
    records[0].kind = 99;
    PreloadRecord second;
    second.kind = 3;
    std::string full = EncodePreloadList(77, {PreloadRecord {}, second});
    ASSERT_EQ(full.size(), kPreloadListHeaderSize + 2 * PreloadRecord::kEncodedSize);
    // Drops the magic, version and timestamp, so the body starts at its four-byte count.
    std::string body = full.substr(10);

    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    // The count claims 2^32 - 1 records, but the bytes of only one follow.
    std::string huge = Bytes({0xff, 0xff, 0xff, 0xff}) + body.substr(4, 23);
    // A count of 0 is refused even though no record bytes are missing.
    const Case cases[] = {
        {"two records", body, true},
        {"count 0", Bytes({0, 0, 0, 0}), false},
        {"one byte short", body.substr(0, body.size() - 1), false},
        {"one byte over", body + "x", false},
        {"count 2^32 - 1", huge, false},
        {"no count", Bytes({0, 0}), false},
    };
    for (const Case& test : cases) {
        std::vector<PreloadRecord> list = records;
        PacketBuffer buffer = PacketBuffer::View(test.bytes.data(), test.bytes.size());
        EXPECT_EQ(ReadPreloadRecords(buffer, list), test.accepted) << test.name;
        // A refused body must add nothing, not even the records that were complete. The assertion
        // also guards the read of list[2] below.
        ASSERT_EQ(list.size(), test.accepted ? 3u : 1u) << test.name;
        EXPECT_EQ(list[0].kind, 99) << test.name;
        if (test.accepted) {
            EXPECT_EQ(list[2].kind, 3) << test.name;
        }
    }
}

TEST(PreloadRecord, AWholeListNeedsMagicVersionAndThisBuildsTimestamp)
{
    std::string list = EncodePreloadList(1234, {PreloadRecord {}});
    struct Case {
        const char* name;
        size_t offset;
        int value;
        bool accepted;
    };
    // The first case writes 63 over the magic byte, which passes only if the encoder put 63 there.
    const Case cases[] = {
        {"as written", 0, 63, true},
        {"magic", 0, 62, false},
        {"version", 1, 1, false},
        {"timestamp", 9, 0xd3, false},
    };
    for (const Case& test : cases) {
        std::string bytes = list;
        bytes[test.offset] = char(test.value);
        std::vector<PreloadRecord> records;
        EXPECT_EQ(DecodePreloadList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1234, records),
                  test.accepted)
            << test.name;
    }
    // Nine bytes end inside the header, one short of the count.
    std::vector<PreloadRecord> records;
    EXPECT_FALSE(DecodePreloadList(reinterpret_cast<const uint8_t*>(list.data()), 9, 1234, records));
}

}
}

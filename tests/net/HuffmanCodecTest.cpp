/*
 * Checks the Huffman coding of chat texts: building codes and a decoding tree from a table of code
 * lengths, then encoding and decoding with them. The table is given either directly through Build
 * or by a HuffmanTableSource, which the codec asks when it needs a table it does not have yet. On
 * the wire a text is a character count followed by packed bits. Encode answers the bytes written,
 * with 0 for a refusal, while Decode can answer true on a cut-off body, so callers must also look
 * at the buffer's error flag.
 */
#include "net/HuffmanCodec.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "core/TextEncoding.h"

#include "ProtocolVectors.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

// A table source that is not ready until told, like an archive still downloading.
class TestSource : public HuffmanTableSource {
public:
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        // Counts every call, including the refused ones, so a test can tell how often the codec
        // asked.
        ++fetches;
        if (!ready)
            return false;
        for (uint8_t b : table)
            lengths.PushBack(b);
        return true;
    }
    std::vector<uint8_t> table;
    bool ready = false;
    int fetches = 0;
};

std::string Latin(const std::vector<uint8_t>& bytes)
{
    // The test texts are Windows-1252 bytes; the codec's texts are UTF-8.
    String utf8;
    Cp1252ToUtf8(reinterpret_cast<const char*>(bytes.data()), bytes.size(), utf8);
    return std::string(utf8.CStr(), utf8.Length());
}

// Takes only what was written, up to the position, and not the whole capacity.
std::vector<uint8_t> Bytes(const PacketBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Position());
}

} // namespace

TEST(HuffmanCodecTest, ThreeCharacterTableGivesTheExpectedCodeTreeAndBytes)
{
    HuffmanCodec codec(nullptr);
    const uint8_t lengths[] = { 1, 2, 2 };
    ASSERT_TRUE(codec.Build(lengths, 3));
    // Codes are aligned to the top of the 32-bit word. Lengths 1, 2 and 2 give the bits 0, 10 and
    // 11.
    EXPECT_EQ(codec.Codes()[0], 0x00000000u);
    EXPECT_EQ(codec.Codes()[1], 0x80000000u);
    EXPECT_EQ(codec.Codes()[2], 0xC0000000u);
    // A negative entry is a leaf for character -(entry + 1). From any other entry a 0 bit moves to
    // the next index and a 1 bit jumps to the index stored there. For the bits 10 the path goes
    // from 0 to 2, then to 3, where -2 means character 1.
    const int32_t tree[] = { 2, -1, 4, -2, -3 };
    ASSERT_GE(codec.Tree().Size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(codec.Tree()[size_t(i)], tree[i]) << i;

    PacketBuffer out(16);
    const char text[] = { 1, 0, 2 };
    EXPECT_EQ(codec.Encode(out, text, 3), 2u);
    // The count 3 comes first. Characters 1, 0 and 2 give the bits 10, 0 and 11, which are filled
    // up with zeros to 10011000, or 0x98.
    EXPECT_EQ(Bytes(out), std::vector<uint8_t>({ 0x03, 0x98 }));

    // The last byte does not belong to the text. Decoding must stop after three characters and
    // leave the position in front of it.
    const uint8_t wire[] = { 0x03, 0x98, 0xEE };
    PacketBuffer in = PacketBuffer::View(wire, 3);
    String decoded;
    ASSERT_TRUE(codec.Decode(decoded, in));
    EXPECT_EQ(in.Position(), 2u);
    EXPECT_FALSE(in.HasError());
    // Character 0 is a 0 byte, which gives no UTF-8 character.
    EXPECT_EQ(std::string(decoded.CStr(), decoded.Length()), std::string("\x01\x02"));
}

TEST(HuffmanCodecTest, MatchesTheReferenceEncoderBothWays)
{
    auto tables = kiln_test::ReadVectors("chat.txt", "lengths");
    ASSERT_EQ(tables.size(), 1u);
    TestSource source;
    source.table = kiln_test::FromHex(tables[0][0]);
    source.ready = true;
    HuffmanCodec codec(&source);

    auto records = kiln_test::ReadVectors("chat.txt", "chat");
    ASSERT_GE(records.size(), 7u);
    for (const auto& fields : records) {
        std::vector<uint8_t> text = kiln_test::FromHex(fields[0]);
        std::vector<uint8_t> wire = kiln_test::FromHex(fields[1]);
        // Bytes the code page leaves unassigned do not survive UTF-8, so the reference's text of
        // every byte value is compared on the wire only.
        std::string utf8 = Latin(text);
        // Encoding is compared only for texts that survive the way through UTF-8. A zero byte
        // rules a text out as well, because it gives no UTF-8 character.
        bool plain = true;
        for (uint8_t c : text)
            plain = plain && c != 0 && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D;

        PacketBuffer in = PacketBuffer::View(wire.data(), wire.size());
        String decoded;
        ASSERT_TRUE(codec.Decode(decoded, in));
        EXPECT_FALSE(in.HasError());
        EXPECT_EQ(in.Position(), wire.size()) << text.size();
        EXPECT_EQ(std::string(decoded.CStr(), decoded.Length()), utf8) << text.size();

        if (plain) {
            PacketBuffer out(wire.size() + 8);
            EXPECT_EQ(codec.Encode(out, utf8.data(), utf8.size()), wire.size()) << text.size();
            EXPECT_EQ(Bytes(out), wire) << text.size();
        }
    }
}

TEST(HuffmanCodecTest, CountFormsAndAnEmptyText)
{
    // With 256 codes of 8 bits each character takes exactly one byte, so the size on the wire is
    // the count bytes plus the number of characters.
    std::vector<uint8_t> table(256, 8);
    HuffmanCodec codec(nullptr);
    ASSERT_TRUE(codec.Build(table.data(), table.size()));
    struct Case {
        size_t characters;
        std::vector<uint8_t> head;
    };
    // Counts up to 127 take one byte. Larger ones take two, high byte first, with the top bit set
    // as a mark: 128 becomes 0x8080 and 32767 becomes 0xFFFF.
    const Case cases[] = { { 0, { 0x00 } }, { 127, { 0x7F } }, { 128, { 0x80, 0x80 } }, { 32767, { 0xFF, 0xFF } } };
    for (const Case& c : cases) {
        std::string text(c.characters, 'a');
        PacketBuffer out(40000);
        size_t written = codec.Encode(out, text.data(), text.size());
        EXPECT_EQ(written, c.head.size() + c.characters);
        EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + c.head.size()), c.head);
        PacketBuffer in = PacketBuffer::View(out.Data(), written);
        String decoded;
        ASSERT_TRUE(codec.Decode(decoded, in));
        EXPECT_EQ(decoded.Length(), c.characters);
        EXPECT_EQ(in.Position(), written);
    }
}

TEST(HuffmanCodecTest, OverlongTextsAndFullBuffersAreRefusedWithNothingWritten)
{
    std::vector<uint8_t> table(256, 8);
    HuffmanCodec codec(nullptr);
    ASSERT_TRUE(codec.Build(table.data(), table.size()));

    // One more than the 15 bits of the two-byte count can hold.
    std::string tooLong(32768, 'a');
    PacketBuffer big(40000);
    EXPECT_EQ(codec.Encode(big, tooLong.data(), tooLong.size()), 0u);
    EXPECT_EQ(big.Position(), 0u);

    // After the first byte five are left. "hello" needs six, one for the count and five for the
    // characters, while "hell" needs exactly five. The refusal leaves the error flag clear, so the
    // buffer can still be used.
    PacketBuffer small(6);
    small.WriteU8(0x11);
    EXPECT_EQ(codec.Encode(small, "hello", 5), 0u);
    EXPECT_EQ(small.Position(), 1u);
    EXPECT_FALSE(small.HasError());
    EXPECT_EQ(codec.Encode(small, "hell", 4), 5u);
}

TEST(HuffmanCodecTest, DecodingStopsAtTheEndOfTheBody)
{
    HuffmanCodec codec(nullptr);
    const uint8_t lengths[] = { 1, 2, 2 };
    ASSERT_TRUE(codec.Build(lengths, 3));
    // Ten characters announced, one byte of bits: four characters fit, then the body ends.
    const uint8_t wire[] = { 0x0A, 0xAA };
    PacketBuffer in = PacketBuffer::View(wire, 2);
    String decoded;
    ASSERT_TRUE(codec.Decode(decoded, in));
    EXPECT_TRUE(in.HasError());
    EXPECT_EQ(std::string(decoded.CStr(), decoded.Length()), std::string(4, '\x01'));
}

TEST(HuffmanCodecTest, UnusableTablesAreRejected)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> lengths;
    };
    // One bit gives only the codes 0 and 1, so a third character of length 1 has no code left.
    const Case cases[] = {
        { "a code longer than 32 bits", { 1, 33, 2 } },
        { "an empty table", {} },
        { "three codes of one bit", { 1, 1, 1 } },
    };
    for (const Case& c : cases) {
        HuffmanCodec codec(nullptr);
        EXPECT_FALSE(codec.Build(c.lengths.data(), c.lengths.size())) << c.what;
        EXPECT_FALSE(codec.IsLoaded()) << c.what;
    }
}

TEST(HuffmanCodecTest, BeforeTheTableArrivesNothingIsReadOrWritten)
{
    TestSource source;
    source.table = { 1, 2, 2 };
    HuffmanCodec codec(&source);
    const uint8_t wire[] = { 0x03, 0x98 };
    PacketBuffer in = PacketBuffer::View(wire, 2);
    String decoded;
    const char kept[] = "kept";
    // Filled beforehand to show that a refused Decode leaves the caller's text alone.
    decoded.Assign(kept, kept + 4);
    EXPECT_FALSE(codec.Decode(decoded, in));
    EXPECT_EQ(in.Position(), 0u);
    EXPECT_EQ(std::string(decoded.CStr(), decoded.Length()), "kept");
    PacketBuffer out(8);
    EXPECT_EQ(codec.Encode(out, "\x01", 1), 0u);
    EXPECT_EQ(out.Position(), 0u);
    // Decode and Encode each asked the source once. A refused fetch is not remembered, so the
    // codec recovers by itself once the table is there.
    EXPECT_EQ(source.fetches, 2);

    source.ready = true;
    // The same view can be decoded now because the failed attempt did not move its position.
    EXPECT_TRUE(codec.Decode(decoded, in));
    EXPECT_EQ(in.Position(), 2u);
    EXPECT_EQ(source.fetches, 3);
}

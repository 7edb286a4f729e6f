/*
 * Checks in-place enciphering in a PacketBuffer with XTEA and RSA, XTEA deciphering of plain byte
 * arrays, and the parsing of RSA key texts. Expected bytes come mainly from vector files whose
 * fields are read by position, so the order of fields in a file matters. A test fills a buffer
 * with Written, which leaves the position behind the bytes, runs the cipher, then compares the
 * bytes through Head and the position on its own. The RSA tests share one key, read again before
 * each of them.
 */
#include "net/BlockCiphers.h"

#include "core/PacketBuffer.h"

#include "ProtocolVectors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace hvn;

namespace {

// The position ends at bytes.size(). Capacity above that is the room an enciphered block may grow
// into, which the RSA tests depend on.
PacketBuffer Written(const std::vector<uint8_t>& bytes, size_t capacity)
{
    PacketBuffer buffer(capacity);
    buffer.WriteBytes(bytes.data(), bytes.size());
    return buffer;
}

// Reads from the start of the buffer whatever the position is, so n must not exceed the capacity.
std::vector<uint8_t> Head(const PacketBuffer& buffer, size_t n)
{
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + n);
}

} // namespace

TEST(BlockCiphersTest, XteaPublishedVector)
{
    const uint32_t key[4] = { 0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F };
    PacketBuffer buffer = Written({ 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48 }, 8);
    EncryptXtea(buffer, key, 0, 8);
    EXPECT_EQ(Head(buffer, 8), std::vector<uint8_t>({ 0x49, 0x7d, 0xf3, 0xd0, 0x72, 0x61, 0x2c, 0xb5 }));
    EXPECT_EQ(buffer.Position(), 8u);
}

TEST(BlockCiphersTest, XteaMatchesTheReferenceAndLeavesTheTailClear)
{
    auto records = kiln_test::ReadVectors("xtea.txt", "xtea");
    // Without a minimum count, an emptied vector file would let the loop run zero times and the
    // test pass.
    ASSERT_GE(records.size(), 8u);
    for (const auto& fields : records) {
        const uint32_t key[4] = { kiln_test::Word(fields[0]), kiln_test::Word(fields[1]), kiln_test::Word(fields[2]),
                                  kiln_test::Word(fields[3]) };
        std::vector<uint8_t> plain = kiln_test::FromHex(fields[4]);
        std::vector<uint8_t> expected = kiln_test::FromHex(fields[5]);
        // Enciphered after a 3-byte prefix that must stay untouched, as a login block sits
        // behind its header.
        std::vector<uint8_t> framed = { 0xAA, 0xBB, 0xCC };
        framed.insert(framed.end(), plain.begin(), plain.end());
        PacketBuffer buffer = Written(framed, framed.size() + 4);
        // The last two arguments are a start and an end offset, not a start and a length: 16 plain
        // bytes give the range 3 to 19.
        EncryptXtea(buffer, key, 3, framed.size());
        std::vector<uint8_t> got = Head(buffer, framed.size());
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3), std::vector<uint8_t>({ 0xAA, 0xBB, 0xCC }));
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 3, got.end()), expected) << "length " << plain.size();
        EXPECT_EQ(buffer.Position(), framed.size());
    }
}

// Deciphering the reference's ciphertexts gives the plain bytes back, with the tail shorter than
// a block left as it came.
TEST(BlockCiphersTest, XteaDecipheringUndoesTheReference)
{
    auto records = kiln_test::ReadVectors("xtea.txt", "xtea");
    ASSERT_GE(records.size(), 8u);
    for (const auto& fields : records) {
        const uint32_t key[4] = { kiln_test::Word(fields[0]), kiln_test::Word(fields[1]), kiln_test::Word(fields[2]),
                                  kiln_test::Word(fields[3]) };
        std::vector<uint8_t> bytes = kiln_test::FromHex(fields[5]);
        // Deciphering works in place on raw bytes and takes a length, with no offsets into a
        // PacketBuffer.
        DecryptXtea(bytes.data(), bytes.size(), key);
        EXPECT_EQ(bytes, kiln_test::FromHex(fields[4])) << "length " << bytes.size();
    }
}

TEST(BlockCiphersTest, XteaRangeOutsideTheBufferChangesNothing)
{
    const uint32_t key[4] = { 1, 2, 3, 4 };
    std::vector<uint8_t> bytes(16, 0x5A);
    PacketBuffer buffer = Written(bytes, 16);
    // The end offset 24 lies past the 16 bytes of the buffer, so not even the block at 8 to 16,
    // which would fit, is enciphered.
    EncryptXtea(buffer, key, 8, 24);
    // The range 4 to 10 lies inside the buffer but holds 6 bytes, less than one 8-byte block, so
    // there is nothing to encipher.
    EncryptXtea(buffer, key, 4, 10);
    EXPECT_EQ(Head(buffer, 16), bytes);
}

// The assertions in SetUp are fatal, and GoogleTest skips the test body after a fatal failure
// there, so the tests may dereference key without checking it.
class RsaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto keys = kiln_test::ReadVectors("rsa.txt", "key");
        ASSERT_EQ(keys.size(), 1u);
        // The exponent comes first and the modulus second, both as hexadecimal text.
        key = RsaKey::FromText(keys[0][0], keys[0][1], 16);
        ASSERT_TRUE(key);
    }
    std::unique_ptr<RsaKey> key;
};

TEST_F(RsaTest, BlocksEqualTheReferenceOnAnOpensslKey)
{
    auto records = kiln_test::ReadVectors("rsa.txt", "rsa");
    ASSERT_GE(records.size(), 5u);
    EXPECT_EQ(key->ModulusBytes(), 128u);
    for (const auto& fields : records) {
        std::vector<uint8_t> plain = kiln_test::FromHex(fields[0]);
        std::vector<uint8_t> expected = kiln_test::FromHex(fields[1]);
        // 131 is the largest result for a 128-byte modulus: two length bytes, one zero byte and
        // 128 bytes of number.
        PacketBuffer buffer = Written(plain, 131);
        ASSERT_EQ(EncryptRsa(buffer, *key), RsaStatus::Ok) << fields[0];
        EXPECT_EQ(buffer.Position(), expected.size());
        EXPECT_EQ(Head(buffer, expected.size()), expected) << fields[0];
    }
}

TEST_F(RsaTest, OneEnciphersToOneAndAFullBlockCountsTheZeroByte)
{
    PacketBuffer one = Written({ 0x01 }, 131);
    ASSERT_EQ(EncryptRsa(one, *key), RsaStatus::Ok);
    // One raised to any exponent is one, so this shows the framing alone: a big-endian length of
    // 2, which counts the leading zero byte, then 00 01.
    EXPECT_EQ(Head(one, 4), std::vector<uint8_t>({ 0x00, 0x02, 0x00, 0x01 }));
    EXPECT_EQ(one.Position(), 4u);
}

TEST_F(RsaTest, FailuresLeaveTheBufferAsItWas)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> plain;
        size_t capacity;
        RsaStatus status;
    };
    // An empty plain text stands for the modulus itself, the smallest number that is too large. In
    // the second row 129 bytes with a non-zero first byte exceed any 128-byte modulus. In the
    // third the plain bytes fit the capacity of 10 but the enciphered block does not.
    const Case cases[] = {
        { "equal to the modulus", {}, 140, RsaStatus::MessageTooLarge },
        { "longer than the modulus", std::vector<uint8_t>(129, 0x01), 140, RsaStatus::MessageTooLarge },
        { "no room for the block", { 0x7F, 0x01, 0x02 }, 10, RsaStatus::NoRoom },
    };
    auto keys = kiln_test::ReadVectors("rsa.txt", "key");
    std::vector<uint8_t> modulus = kiln_test::FromHex(keys[0][1]);
    for (const Case& c : cases) {
        std::vector<uint8_t> plain = c.plain.empty() ? modulus : c.plain;
        PacketBuffer buffer = Written(plain, c.capacity);
        EXPECT_EQ(EncryptRsa(buffer, *key), c.status) << c.what;
        EXPECT_EQ(buffer.Position(), plain.size()) << c.what;
        EXPECT_EQ(Head(buffer, plain.size()), plain) << c.what;
    }
}

TEST(RsaKeyTest, TextsThatAreNotKeysAreRefusedAndBuiltInKeysParse)
{
    EXPECT_FALSE(RsaKey::FromText("", "ff", 16));
    EXPECT_FALSE(RsaKey::FromText("10001", "xyz", 16));
    EXPECT_FALSE(RsaKey::FromText("0", "ffff", 16));
    EXPECT_FALSE(RsaKey::FromText("3", "1", 16));
    EXPECT_FALSE(RsaKey::FromText("3", "ff", 10));
    // 255 is made of valid octal digits, so it is the base 8 itself that is refused here, whereas
    // in the line before the digits do not suit base 10.
    EXPECT_FALSE(RsaKey::FromText("3", "255", 8));

    auto login = RsaKey::FromText(RsaKey::kLoginExponentHex, RsaKey::kLoginModulusHex, 16);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->ModulusBytes(), 128u);
    auto link = RsaKey::FromText(RsaKey::kLinkExponentDecimal, RsaKey::kLinkModulusDecimal, 10);
    ASSERT_TRUE(link);
    // A decimal text that lost a digit would still parse as a number, so the digit counts are
    // checked separately.
    EXPECT_EQ(RsaKey::kLinkModulusDecimal.size(), 154u);
    EXPECT_EQ(RsaKey::kLinkExponentDecimal.size(), 77u);
}

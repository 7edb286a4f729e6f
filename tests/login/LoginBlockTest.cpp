#include "login/LoginBlock.h"

#include "core/PacketBuffer.h"
#include "net/BlockCiphers.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

std::string BlockHex(const PacketBuffer& b, size_t from = 0)
{
    std::string out;
    char digits[3];
    for (size_t i = from; i < size_t(b.Position()); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", b.Data()[i]);
        out += digits;
    }
    return out;
}

} // namespace

TEST(LoginBlockTest, AuthenticatorFieldCases)
{
    struct Case {
        const char* code;
        bool trust;
        bool remembered;
        uint32_t value;
        const char* bytes;
    };
    const Case kCases[] = {
        // code       trust  remembered value        bytes
        {"123456",    true,  false,     0,           "0101e24000"},
        {"012345",    false, false,     0,           "0300303900"}, // leading zero: sent by value
        {"999999",    false, true,      7,           "030f423f00"}, // a typed code wins over memory
        {"12345",     false, false,     0,           "0200000000"},
        {"12345",     true,  true,      0xDEADBEEF,  "00deadbeef"},
        {"12a456",    true,  false,     0,           "0200000000"}, // not a decimal code
        {"",          false, true,      1,           "0000000001"},
    };
    for (const Case& c : kCases) {
        PacketBuffer out(16);
        WriteAuthenticatorField(out, String(c.code), c.trust, c.remembered, c.value);
        EXPECT_EQ(BlockHex(out), c.bytes) << "code '" << c.code << "'";
    }
}

TEST(LoginBlockTest, MainTailLeavesItsLastPartialBlockClear)
{
    IsaacSeed seeds { { 1, 2, 3, 4 } };
    PacketBuffer out(64);
    out.WriteU8(0xAA); // a head byte outside the tail
    for (int i = 0; i < 13; ++i)
        out.WriteU8(uint32_t(i + 1));
    EncryptTail(out, seeds, 1);
    EXPECT_EQ(out.Position(), 14u);
    PacketBuffer expected(64);
    expected.WriteU8(0xAA);
    for (int i = 0; i < 13; ++i)
        expected.WriteU8(uint32_t(i + 1));
    EncryptXtea(expected, seeds.words, 1, 9);
    EXPECT_EQ(BlockHex(out), BlockHex(expected));
    EXPECT_EQ(BlockHex(out, 9), "090a0b0c0d");
}

// The tail's padding must be zeros, not whatever the message buffer held before.
TEST(LoginBlockTest, SessionTailPaddingIsZeroNotStaleBytes)
{
    IsaacSeed seeds { { 9, 8, 7, 6 } };
    PacketBuffer out(64);
    for (int i = 0; i < 32; ++i)
        out.WriteU8(0xEE); // stale bytes from an earlier use
    out.SetPosition(0);
    for (int i = 0; i < 13; ++i)
        out.WriteU8(uint32_t(0x40 + i));
    PadAndEncryptTail(out, seeds, 0);
    ASSERT_EQ(out.Position(), 20u);

    PacketBuffer expected(64);
    for (int i = 0; i < 13; ++i)
        expected.WriteU8(uint32_t(0x40 + i));
    for (int i = 0; i < 7; ++i)
        expected.WriteU8(0);
    EncryptXtea(expected, seeds.words, 0, 20);
    EXPECT_EQ(BlockHex(out), BlockHex(expected));
    EXPECT_EQ(BlockHex(out, 16), "00000000");
}

TEST(LoginBlockTest, MachineInfoLayout)
{
    MachineInfo info;
    info.value1 = 5;
    info.value2 = 9;
    info.value3 = 0x1234;
    info.memoryMegabytes = 0x012345;
    info.glRenderer = "llvmpipe";
    info.month = 12;
    info.year = 2026;
    info.physicalProcessors = 4;
    info.logicalProcessors = 8;
    info.cpuSignature = 0xA0B0C0D0;
    PacketBuffer out(256);
    WriteMachineInfo(out, info);
    std::string hex = BlockHex(out);
    // version, value 1, value 2 set, value 3, five zeros, 0, 1, memory (24-bit), 0
    EXPECT_EQ(hex.substr(0, 36), "090501123400000000000000010123450000");
    // text 1 empty, then the renderer as a versioned text
    EXPECT_EQ(hex.substr(36, 4 + 20), "0000006c6c766d7069706500");
    // The end: processors, values 7 to 9, the signature, texts 7 and 8 (empty).
    EXPECT_EQ(hex.substr(hex.size() - 44), "0408" "000000000000000000000000" "a0b0c0d0" "00000000");
}

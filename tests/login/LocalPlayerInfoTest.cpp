/*
 * Decodes hand-written lobby and game success payloads and checks the resulting records, then
 * checks where a display name comes from. Each payload is written with PacketBuffer, turned into a
 * vector of exactly the written bytes and read through a view of a chosen length. That length lets
 * the same bytes serve as a whole payload and as every shorter cut of it.
 */
#include "login/LocalPlayerInfo.h"

#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

// The write position marks the end of the content; the rest of the buffer's capacity is left out.
std::vector<uint8_t> Bytes(const PacketBuffer& b)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Position());
}

// A lobby success payload; nameVersion 0 carries the display name, any other byte none.
std::vector<uint8_t> LobbyPayload(uint8_t nameVersion, uint16_t worldId)
{
    PacketBuffer b(256);
    b.WriteU8(1);          // a remembered authenticator value follows
    b.WriteU32(0x01020304);
    b.WriteU8(2);          // rights
    b.WriteU8(7);          // second value
    b.WriteU8(1);          // flag 1
    // 24 bits are written as one high byte and a 16-bit rest: -2 is FF FF FE.
    b.WriteU8(0xFF);       // 24-bit value -2
    b.WriteU16(0xFFFE);
    b.WriteU8(0xFB);       // signed byte -5
    b.WriteU8(1);          // flag 3
    b.WriteU8(0);          // flag 4
    b.WriteU64(1000000);   // time
    b.WriteU8(0);          // x
    b.WriteU32(500);       // n
    b.WriteU8(2);          // flag bits: flag 6 only
    b.WriteU32(10);        // values 10, 11
    b.WriteU32(11);
    b.WriteU16(5);         // values 5, 6, 12
    b.WriteU16(6);
    b.WriteU16(12);
    b.WriteU32(13);        // value 13
    b.WriteU8(7);          // value 7
    b.WriteU16(8);         // values 8, 9
    b.WriteU16(9);
    b.WriteU8(1);          // flag 2
    b.WriteU8(nameVersion);
    // With any other version no name bytes follow, not even an empty text, so value 15 comes
    // directly after the version byte.
    if (nameVersion == 0)
        b.WriteCString("Zed", 3);
    b.WriteU8(15);         // value 15
    b.WriteU32(14);        // value 14
    b.WriteU16(worldId);
    b.WriteU8(0);
    b.WriteCString("127.0.0.1", 9);
    b.WriteU16(43594);
    b.WriteU16(443);
    return Bytes(b);
}

} // namespace

TEST(LocalPlayerInfoTest, LobbyPayloadFillsTheRecord)
{
    std::vector<uint8_t> bytes = LobbyPayload(0, 0xFFFF);
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    LocalPlayerInfo info;
    SuccessExtras extras;
    ASSERT_TRUE(DecodeLobbySuccess(in, 400, info, extras));
    EXPECT_TRUE(extras.rememberedPresent);
    EXPECT_EQ(extras.rememberedValue, 0x01020304u);
    EXPECT_EQ(info.rights, 2);
    // The decoder must extend the sign from bit 23; read as unsigned, the value would be 16777214.
    EXPECT_EQ(info.value24, -2);
    EXPECT_EQ(info.value16, -5);
    // The flag byte is 2, so only its second bit is set: flag 6 is true and flag 5 is not.
    EXPECT_FALSE(info.flag5);
    EXPECT_TRUE(info.flag6);
    // Both the local time passed in (400) and n (500) are taken off the sent time, which leaves
    // 999100.
    EXPECT_EQ(info.timeOffset, 1000000 - 400 - 500);
    EXPECT_EQ(info.value13, 13);
    EXPECT_EQ(std::string(info.displayName.CStr()), "Zed");
    EXPECT_EQ(info.value15, 15);
    EXPECT_EQ(info.value14, 14);
    EXPECT_EQ(extras.world.worldId, -1); // 0xFFFF is no world
    EXPECT_EQ(std::string(extras.world.host.CStr()), "127.0.0.1");
    EXPECT_EQ(extras.world.port, 43594);
    EXPECT_EQ(extras.world.alternatePort, 443);
}

TEST(LocalPlayerInfoTest, DisplayNameWithOtherVersionIsEmptyAndReadingGoesOn)
{
    std::vector<uint8_t> bytes = LobbyPayload(1, 12);
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    LocalPlayerInfo info;
    SuccessExtras extras;
    ASSERT_TRUE(DecodeLobbySuccess(in, 0, info, extras));
    EXPECT_TRUE(info.displayName.IsEmpty());
    // A right value 15 shows that the decoder consumed no bytes for the missing name; otherwise
    // the fields after it would have shifted.
    EXPECT_EQ(info.value15, 15);
    EXPECT_EQ(extras.world.worldId, 12);
}

// Every cut of a success payload fails instead of leaving half-read values to be used.
TEST(LocalPlayerInfoTest, TruncatedPayloadsFail)
{
    std::vector<uint8_t> lobby = LobbyPayload(0, 3);
    // Starts at an empty payload and stops one byte short of the full one, which must succeed.
    for (size_t cut = 0; cut < lobby.size(); ++cut) {
        PacketBuffer in = PacketBuffer::View(lobby.data(), cut);
        LocalPlayerInfo info;
        SuccessExtras extras;
        EXPECT_FALSE(DecodeLobbySuccess(in, 0, info, extras)) << cut;
    }
    PacketBuffer g(64);
    g.WriteU8(0);
    for (int i = 0; i < 6; ++i)
        g.WriteU8(1);
    g.WriteU16(300);       // player index
    g.WriteU8(0);
    // 80 00 00 is the lowest 24-bit value, -2^23 or -8388608.
    g.WriteU8(0x80);       // 24-bit value, negative
    g.WriteU16(0);
    g.WriteU8(1);
    g.WriteCString("p22", 3);
    // The time has 48 bits, the high 16 first: 1 and 5 make 2^32 + 5.
    g.WriteU16(1);         // time 2^32 + 5
    g.WriteU32(5);
    std::vector<uint8_t> game = Bytes(g);
    PacketBuffer whole = PacketBuffer::View(game.data(), game.size());
    LocalPlayerInfo info;
    SuccessExtras extras;
    // With a local time of 5 the offset is exactly 2^32, which arithmetic in 32 bits would turn
    // into 0.
    ASSERT_TRUE(DecodeGameSuccess(whole, 5, info, extras));
    EXPECT_EQ(info.playerIndex, 300);
    EXPECT_EQ(info.value24, -8388608);
    EXPECT_TRUE(extras.flags.registryFlag);
    EXPECT_EQ(std::string(extras.parameter22.CStr()), "p22");
    EXPECT_EQ(info.timeOffset, int64_t(1) << 32);
    for (size_t cut = 0; cut < game.size(); ++cut) {
        PacketBuffer in = PacketBuffer::View(game.data(), cut);
        // New records for each cut, so nothing decoded in an earlier round carries over.
        LocalPlayerInfo partial;
        SuccessExtras more;
        EXPECT_FALSE(DecodeGameSuccess(in, 0, partial, more)) << cut;
    }
}

TEST(LocalPlayerInfoTest, DisplayNameFromTheRecordOrThePlayerTable)
{
    String tableName("Slot Seven");
    // Stands in for the player table: only slot 7 has a name, and null means that there is none.
    auto table = [&](int32_t index) -> const String* { return index == 7 ? &tableName : nullptr; };
    LocalPlayerInfo info;
    EXPECT_TRUE(GetDisplayName(info, table).IsEmpty()); // index -1
    info.playerIndex = 7;
    EXPECT_STREQ(GetDisplayName(info, table).CStr(), "Slot Seven");
    info.playerIndex = 8; // unused slot
    EXPECT_TRUE(GetDisplayName(info, table).IsEmpty());
    info.displayName = String("Own");
    // The index points to a filled slot again, so the result shows that the record's own name wins
    // over the table.
    info.playerIndex = 7;
    EXPECT_STREQ(GetDisplayName(info, table).CStr(), "Own");
}

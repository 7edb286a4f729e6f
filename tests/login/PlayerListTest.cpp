#include "login/PlayerList.h"

#include "core/PacketBuffer.h"
#include "support/BitWriter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

using kiln_test::BitWriter;

// The far position of index i in the fixture: region entry i % 4, level i % 4, x i % 256,
// z (i * 7) % 256.
uint32_t FarValue(int i)
{
    return uint32_t((i % 4) << 18 | (i % 4) << 16 | (i % 256) << 8 | ((i * 7) % 256));
}

std::vector<uint8_t> Block(int ownIndex, uint32_t ownPacked, int dropBits = 0)
{
    BitWriter w;
    w.Put(0xAB, 8); // a byte before the block: the reader starts at the buffer's position
    w.Put(ownPacked, 30);
    for (int i = 1; i < PlayerList::kSlots; ++i) {
        if (i != ownIndex)
            w.Put(FarValue(i), 20);
    }
    std::vector<uint8_t> bytes = w.Bytes();
    if (dropBits > 0)
        bytes.resize((w.Bits() - size_t(dropBits) + 7) / 8);
    bytes.push_back(0x5C); // the next field after the block
    return bytes;
}

} // namespace

TEST(PlayerListTest, DecodesOwnAndFarPositions)
{
    const int own = 77;
    const uint32_t packed = 2u << 28 | 3200u << 14 | 3400u;
    std::vector<uint8_t> bytes = Block(own, packed);
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    in.SetPosition(1);
    PlayerList list;
    ASSERT_TRUE(list.InitFromBits(in, own, 42));

    EXPECT_EQ(list.At(own).level, 2);
    EXPECT_EQ(list.At(own).x, 3200);
    EXPECT_EQ(list.At(own).z, 3400);
    EXPECT_EQ(list.At(own).creationCycle, 42u);
    EXPECT_EQ(list.Near(), std::vector<int>({ own }));
    // Index 0 is never read, the own index is skipped: 2046 far players.
    ASSERT_EQ(list.Far().size(), 2046u);
    EXPECT_EQ(list.Far().front(), 1);
    EXPECT_EQ(list.At(0).level, -1);
    for (int i : { 1, 2, 4, 76, 78, 1000, 2047 }) {
        EXPECT_EQ(list.At(i).level, i % 4) << i;
        EXPECT_EQ(list.At(i).x, i % 256) << i;
        EXPECT_EQ(list.At(i).z, (i * 7) % 256) << i;
        EXPECT_EQ(list.At(i).regionEntry, i % 4) << i;
        EXPECT_EQ(list.At(i).far, i % 4 == 0) << i;
    }
    // 30 + 2046 * 20 bits end mid-byte: the position moves on to the next whole byte.
    EXPECT_EQ(in.ReadU8(), 0x5C);
    EXPECT_FALSE(in.HasError());
}

TEST(PlayerListTest, TruncatedBlockFailsAndChangesNothing)
{
    for (int dropBits : { 8, 20, 5000 }) {
        std::vector<uint8_t> bytes = Block(5, 1u << 14 | 1u, dropBits);
        bytes.pop_back(); // no field after it either
        PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
        in.SetPosition(1);
        PlayerList list;
        EXPECT_FALSE(list.InitFromBits(in, 5, 1)) << dropBits;
        EXPECT_TRUE(list.Far().empty());
        EXPECT_EQ(list.At(5).level, -1);
        EXPECT_EQ(in.Position(), 1u);
    }
}

TEST(PlayerListTest, OwnIndexOutsideTheSlotsIsRefused)
{
    std::vector<uint8_t> bytes = Block(5, 0);
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    PlayerList list;
    EXPECT_FALSE(list.InitFromBits(in, -1, 0));
    EXPECT_FALSE(list.InitFromBits(in, 2048, 0));
}

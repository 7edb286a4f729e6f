/*
 * Feeds raw message bodies to the world message handlers and checks what they leave behind. The
 * keyed string ends up as a change in a ComponentIndex, the camera mark is set or cleared, and
 * both move the index counter when handled. The spot effect is only decoded into a request, with
 * no index involved. Byte order differs between messages and even between fields of one message,
 * so the bodies are written out byte by byte.
 */
#include "vars/WorldMessages.h"

#include "core/PacketBuffer.h"
#include "vars/ComponentIndex.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Finds no component, variable or connection and stops the clock at 1000, so the results come from
// the message and the index alone.
class NoHost : public ComponentIndexHost {
public:
    ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t, VarRef&) override { return false; }
    VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override {}
    SharedPtr<ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return 1000; }
};

// The tests keep the vector in a named local for as long as the buffer is read, so the bytes
// behind the view stay alive.
PacketBuffer View(const std::vector<uint8_t>& bytes)
{
    return PacketBuffer::View(bytes.data(), bytes.size());
}

TEST(WorldMessagesTest, KeyedStringIsAServerValueAndCounts)
{
    NoHost host;
    ComponentIndex index(host);
    // The key is little-endian, so 03 00 0C 00 is 0x000C0003. The text follows directly, without a
    // leading zero byte.
    std::vector<uint8_t> body = {0x03, 0x00, 0x0C, 0x00, 'h', 'i', 0};
    PacketBuffer in = View(body);
    EXPECT_EQ(KeyedStringMessage(in, index), HandlerStatus::Handled);
    const ComponentChange* change = index.Find(3, 0x000C0003);
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(change->inApplySet);
    EXPECT_STREQ(change->value1.value.AsString().CStr(), "hi");
    EXPECT_EQ(index.Counter(), 1u);

    std::vector<uint8_t> empty = {1, 0, 0, 0, 0};
    PacketBuffer second = View(empty);
    EXPECT_EQ(KeyedStringMessage(second, index), HandlerStatus::Handled);
    EXPECT_EQ(index.Find(3, 1)->value1.value.AsString().Length(), 0u);

    // Without the closing zero the message must fail before it touches the index: no change is
    // stored under key 2 and the counter stays at 2.
    std::vector<uint8_t> noNul = {2, 0, 0, 0, 'x'};
    PacketBuffer bad = View(noNul);
    EXPECT_EQ(KeyedStringMessage(bad, index), HandlerStatus::Error);
    EXPECT_EQ(index.Find(3, 2), nullptr);
    EXPECT_EQ(index.Counter(), 2u);
}

TEST(WorldMessagesTest, CameraMarkSetsAndClears)
{
    NoHost host;
    ComponentIndex index(host);
    CameraMark mark;
    // Level 2, x 3200, z 3300: (2 << 28) | (3200 << 14) | 3300, little-endian.
    uint32_t packed = (2u << 28) | (3200u << 14) | 3300u;
    std::vector<uint8_t> set = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24)};
    PacketBuffer a = View(set);
    EXPECT_EQ(CameraMarkMessage(a, mark, index), HandlerStatus::Handled);
    EXPECT_TRUE(mark.active);
    EXPECT_EQ(mark.position.level, 2);
    EXPECT_EQ(mark.position.x, 3200);
    EXPECT_EQ(mark.position.z, 3300);
    // All bits set means "no mark" and has to be recognised before unpacking, since it would
    // otherwise read as level 3 with x and z at 16383. Clearing counts as a change too.
    std::vector<uint8_t> clear = {0xFF, 0xFF, 0xFF, 0xFF};
    PacketBuffer b = View(clear);
    EXPECT_EQ(CameraMarkMessage(b, mark, index), HandlerStatus::Handled);
    EXPECT_FALSE(mark.active);
    EXPECT_EQ(mark.position.level, -1);
    EXPECT_EQ(mark.position.x, 0);
    EXPECT_EQ(index.Counter(), 2u);
}

TEST(WorldMessagesTest, SpotEffectTargetsSlotsAndFields)
{
    // A tile target: bits 30-31 set, level 1, x 10, z 20, in the message's byte order.
    uint32_t tile = (1u << 30) | (1u << 28) | (10u << 14) | 20u;
    std::vector<uint8_t> body = {uint8_t(tile >> 8), uint8_t(tile), uint8_t(tile >> 24), uint8_t(tile >> 16),
                                 0x82, 0x7F, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x05};
    PacketBuffer in = View(body);
    SpotEffectRequest request;
    ASSERT_TRUE(DecodeSpotEffect(in, request));
    EXPECT_EQ(request.target, SpotEffectRequest::Target::Tile);
    EXPECT_EQ(request.tile.level, 1);
    // Tiles are 512 units wide and the effect sits in the middle: 10 * 512 + 256 = 5376.
    EXPECT_EQ(request.worldX, 10 * 512 + 256);
    EXPECT_EQ(request.worldZ, 20 * 512 + 256);
    EXPECT_EQ(request.slot, 1); // 0x7f
    EXPECT_FLOAT_EQ(request.angle, 2 * 0.7853982f);
    EXPECT_FALSE(request.firstFlag);
    EXPECT_EQ(request.graphic, -1);
    EXPECT_EQ(request.heightOffset, 256);
    EXPECT_EQ(request.delay, 5);

    struct Case {
        uint32_t target;
        uint8_t slot;
        SpotEffectRequest::Target kind;
        int32_t index;
        int32_t expectedSlot;
    };
    // With bit 30 clear, bit 29 chooses between an NPC and a player, and the low bits hold the
    // index. The slot is 128 minus its byte, so 0x80 is slot 0 and 0x7E is slot 2. The graphic is
    // little-endian: 34 12 reads as 0x1234.
    const Case cases[] = {
        {(1u << 29) | 77u, 0x80, SpotEffectRequest::Target::Npc, 77, 0},
        {12u, 0x7E, SpotEffectRequest::Target::Player, 12, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = {uint8_t(c.target >> 8), uint8_t(c.target), uint8_t(c.target >> 24),
                                  uint8_t(c.target >> 16), 0, c.slot, 0x34, 0x12, 0, 0, 0, 0};
        PacketBuffer p = View(b);
        SpotEffectRequest r;
        ASSERT_TRUE(DecodeSpotEffect(p, r));
        EXPECT_EQ(r.target, c.kind);
        EXPECT_EQ(r.characterIndex, c.index);
        EXPECT_EQ(r.slot, c.expectedSlot);
        EXPECT_EQ(r.graphic, 0x1234);
        EXPECT_TRUE(r.firstFlag);
    }
    // Slot byte 0x7B addresses slot 5, which no character has.
    std::vector<uint8_t> badSlot = {0, 12, 0, 0, 0, 0x7B, 0, 0, 0, 0, 0, 0};
    // The target is a valid player, index 12, so the slot alone causes the refusal: 128 - 0x7B =
    // 5.
    PacketBuffer bs = View(badSlot);
    EXPECT_FALSE(DecodeSpotEffect(bs, request));
    // A whole message has 12 bytes; this one is a single byte short.
    std::vector<uint8_t> shortBody(11, 0);
    PacketBuffer s = View(shortBody);
    EXPECT_FALSE(DecodeSpotEffect(s, request));
}

} // namespace
} // namespace hvn

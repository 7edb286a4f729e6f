/*
 * Checks the bytes a ClientMessage puts on the wire and the pool its login messages come from.
 * Create writes the opcode at once, masked when a cipher is given; BeginBody, writes through
 * Buffer() and EndBody must then follow in that order. EndBody settles the length and answers
 * false when the body does not suit the size kind. Each masked message advances the cipher, so
 * messages must be created in the order the receiver will unmask them.
 */
#include "net/ClientMessage.h"

#include "net/IsaacCipher.h"
#include "net/MessageTables.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

// Takes only the bytes before the position, since the buffer's Length() is its full capacity.
std::vector<uint8_t> Written(const ClientMessage& message)
{
    const uint8_t* data = message.Buffer().Data();
    return std::vector<uint8_t>(data, data + message.Buffer().Position());
}

} // namespace

TEST(ClientMessageTest, CapacityClassesBySizeKind)
{
    struct Case {
        int sizeKind;
        size_t capacity;
        size_t maxBody;
    };
    // For the variable kinds, -1 is limited by what one length byte can say, 255, and -2 by the
    // buffer: 10000 less one opcode byte and two length bytes is 9997. The fixed sizes sit on both
    // sides of each capacity step: 18 and 19, then 98 and 99.
    const Case cases[] = {
        { -1, 260, 255 }, { -2, 10000, 9997 }, { 0, 20, 0 }, { 18, 20, 18 },
        { 19, 98, 19 },   { 98, 98, 98 },      { 99, 260, 99 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientMessage::CapacityFor(c.sizeKind), c.capacity) << c.sizeKind;
        EXPECT_EQ(ClientMessage::MaxBody(c.sizeKind), c.maxBody) << c.sizeKind;
    }
}

TEST(ClientMessageTest, OpcodeIsMaskedWithOneCipherWordPerMessage)
{
    IsaacSeed seed { { 5, 6, 7, 8 } };
    // Two ciphers with the same seed give the same words, so this one predicts each mask as long
    // as both advance once per message.
    IsaacCipher reference(seed);
    IsaacCipher cipher(seed);
    // ISAAC produces its words in batches of 256, so 300 messages run past the first batch.
    for (int i = 0; i < 300; ++i) {
        const ClientProtEntry& entry = ClientProt[size_t(i % kClientProtCount)];
        auto message = ClientMessage::Create(entry, entry.sizeKind, &cipher);
        ASSERT_TRUE(message);
        // The sum is cut to one byte and wraps: id 96 with a word ending in 0xF0 gives 336, which
        // is sent as 80.
        EXPECT_EQ(message->Buffer().Data()[0], uint8_t(entry.id + reference.Next())) << i;
        EXPECT_EQ(message->Buffer().Position(), 1u);
        EXPECT_EQ(message->Buffer().Length(), ClientMessage::CapacityFor(entry.sizeKind));
    }
    auto plain = ClientMessage::Create(ClientProt[kClientKeepAlive], 0, nullptr);
    EXPECT_EQ(Written(*plain), std::vector<uint8_t>({ 96 }));
}

TEST(ClientMessageTest, WireBytesOfEachSizeKind)
{
    // id 2: one-byte length; id 1: two-byte length; id 6: four fixed bytes.
    auto byteLength = ClientMessage::Create(ClientProt[2], ClientProt[2].sizeKind, nullptr);
    byteLength->BeginBody();
    // The closing zero byte counts as body, so "hi" gives a length of 3.
    byteLength->Buffer().WriteCString("hi", 2);
    ASSERT_TRUE(byteLength->EndBody());
    EXPECT_EQ(Written(*byteLength), std::vector<uint8_t>({ 2, 3, 'h', 'i', 0 }));

    auto shortLength = ClientMessage::Create(ClientProt[1], ClientProt[1].sizeKind, nullptr);
    shortLength->BeginBody();
    for (int i = 0; i < 300; ++i)
        shortLength->Buffer().WriteU8(uint32_t(i));
    ASSERT_TRUE(shortLength->EndBody());
    std::vector<uint8_t> wire = Written(*shortLength);
    // One opcode byte, two length bytes and 300 body bytes make 303. The length 300 is 0x012C,
    // high byte first, and the last body byte is 299 cut to 8 bits, 43.
    ASSERT_EQ(wire.size(), 303u);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 0x01);
    EXPECT_EQ(wire[2], 0x2C);
    EXPECT_EQ(wire[3], 0);
    EXPECT_EQ(wire[302], uint8_t(299));

    auto fixed = ClientMessage::Create(ClientProt[6], ClientProt[6].sizeKind, nullptr);
    fixed->BeginBody();
    fixed->Buffer().WriteU32(0x01020304);
    ASSERT_TRUE(fixed->EndBody());
    // A fixed size sends no length, so the body follows the opcode directly.
    EXPECT_EQ(Written(*fixed), std::vector<uint8_t>({ 6, 1, 2, 3, 4 }));
}

TEST(ClientMessageTest, OverlongBodiesAreRefusedNotWrittenPastTheBuffer)
{
    // 256 bytes do not fit a one-byte length although the buffer would hold them.
    auto byteLength = ClientMessage::Create(ClientProt[2], kSizeByte, nullptr);
    byteLength->BeginBody();
    for (int i = 0; i < 256; ++i)
        byteLength->Buffer().WriteU8(1);
    EXPECT_FALSE(byteLength->EndBody());
    EXPECT_TRUE(byteLength->Buffer().HasError());

    // A text longer than the two-byte class stops at the buffer's end and is refused.
    auto shortLength = ClientMessage::Create(ClientProt[1], kSizeShort, nullptr);
    shortLength->BeginBody();
    std::string text(12000, 'x');
    shortLength->Buffer().WriteUtf8AsCp1252(text.data(), text.size());
    // The error shows only at EndBody, so a caller that ignores its answer would not learn that
    // the text was cut.
    EXPECT_LE(shortLength->Buffer().Position(), 10000u);
    EXPECT_FALSE(shortLength->EndBody());

    // A fixed-size body of another length is refused too.
    auto fixed = ClientMessage::Create(ClientProt[6], 4, nullptr);
    fixed->BeginBody();
    fixed->Buffer().WriteU16(1);
    EXPECT_FALSE(fixed->EndBody());
}

TEST(ClientMessageTest, SeventeenHeldMessagesUseSixteenSlotsAndTheHeap)
{
    // Each held pointer keeps its slot taken, which forces the seventeenth message out of the
    // pool.
    std::vector<SharedPtr<ClientMessage>> held;
    for (int i = 0; i < 17; ++i)
        held.push_back(ClientMessage::CreateForLogin(LoginProt::ConnectionHandshake, 0, nullptr));
    for (const auto& m : held)
        ASSERT_TRUE(m);
    // The count belongs to the whole process, so a login message still held elsewhere would upset
    // these exact numbers.
    EXPECT_EQ(ClientMessage::PooledInUse(true), 16);
    // The login pool is full: another message still comes (from the heap) and works.
    auto extra = ClientMessage::CreateForLogin(LoginProt::LoginContinuation, 0, nullptr);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->Buffer().Data()[0], 26);
    held.clear();
    extra.Reset();
    EXPECT_EQ(ClientMessage::PooledInUse(true), 0);
    // With all released, sixteen fresh messages fit the pool again and behave alike.
    for (int i = 0; i < 16; ++i) {
        held.push_back(ClientMessage::CreateForLogin(LoginProt::ConnectionHandshake, 0, nullptr));
        EXPECT_EQ(held.back()->Buffer().Data()[0], 14);
    }
    EXPECT_EQ(ClientMessage::PooledInUse(true), 16);
}

TEST(ClientMessageTest, CreatingTakesOneCipherWordEvenWhenNeverSent)
{
    IsaacSeed seed { { 1, 1, 1, 1 } };
    IsaacCipher reference(seed);
    IsaacCipher cipher(seed);
    { auto dropped = ClientMessage::Create(ClientProt[kClientKeepAlive], 0, &cipher); }
    (void)reference.Next();
    // The dropped message used up the first word, so this one is masked with the second. A caller
    // that creates a message and discards it puts its cipher one word ahead of the receiver.
    auto sent = ClientMessage::Create(ClientProt[kClientKeepAlive], 0, &cipher);
    EXPECT_EQ(sent->Buffer().Data()[0], uint8_t(96 + reference.Next()));
}

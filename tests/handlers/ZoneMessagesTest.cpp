/*
 * Checks how the headers of messages 80 and 6 move the zone base and how message 6 hands the bytes
 * behind its header to sub-message handlers. Each test builds a fresh HandlerFixture, sends a body
 * through the message table, then reads the returned status and the context. Handlers of
 * sub-messages go into f.zone before the send, and what they record shows which ran, in what order
 * and with how many bytes left.
 */
#include "handlers/ZoneMessages.h"

#include "HandlerFixture.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

struct ZoneCase {
    int opcode;
    std::vector<uint8_t> body;
    ZoneBase expected;
};

} // namespace

TEST(ZoneMessagesTest, HeadersPlaceTheZoneBaseAgainstTheSceneBase)
{
    // The offset bytes count zones of 8 tiles as signed values. Message 80 reads x as 128 - byte,
    // so 0xFF is -127 zones and x becomes 800 - 1016; its last byte is the negated level, so 0x02
    // gives 254.
    const ZoneCase cases[] = {
        {80, {0x80, 0x80, 0x00}, {0, 800, 1600}},
        {80, {0x00, 0x80, 0x00}, {0, 800 - 1024, 1600}},
        {80, {0xFF, 0x7F, 0x02}, {254, 800 - 127 * 8, 1608}},
        {6, {0x80, 0x00, 0x00}, {0, 800, 1600}},
        {6, {0x00, 0x01, 0xFF}, {1, 800 - 1024, 1600 - 8}},
    };
    for (const ZoneCase& c : cases) {
        HandlerFixture f;
        f.context.world.sceneBaseX = 800;
        f.context.world.sceneBaseZ = 1600;
        EXPECT_EQ(f.Send(c.opcode, c.body), HandlerStatus::Handled);
        EXPECT_EQ(f.context.zoneBase, c.expected) << "opcode " << c.opcode << " byte " << int(c.body[0]);
    }
}

TEST(ZoneMessagesTest, TheZoneBaseStartsUnset)
{
    HandlerFixture f;
    EXPECT_EQ(f.context.zoneBase, (ZoneBase {-1, 0, 0}));
}

TEST(ZoneMessagesTest, ABatchRunsItsSubMessagesInOrderOverTheRestOfTheBody)
{
    HandlerFixture f;
    struct Call {
        int sub;
        size_t remaining;
        int size;
        IsaacCipher* cipher;
    };
    std::vector<Call> calls;
    auto recorder = [&calls](int sub, size_t bytes) {
        return [&calls, sub, bytes](PacketBuffer& in, int size, IsaacCipher* cipher) {
            calls.push_back({sub, in.Remaining(), size, cipher});
            in.Skip(bytes);
            return HandlerStatus::Handled;
        };
    };
    f.zone.Install(4, recorder(4, 11));
    f.zone.Install(10, recorder(10, 3));
    std::vector<uint8_t> body = {0x80, 0x80, 0x00, 4};
    body.resize(body.size() + 11, 0x11);
    body.push_back(10);
    body.insert(body.end(), {1, 2, 3});
    IsaacCipher* cipher = reinterpret_cast<IsaacCipher*>(&f); // only passed along
    PacketBuffer in = PacketBuffer::View(body.data(), body.size());
    EXPECT_EQ(f.table.Find(6)->handler(in, int(body.size()), cipher), HandlerStatus::Handled);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sub, 4);
    // The sub-opcode is already read: 11 bytes of its own, the next sub-opcode and that one's 3
    // bytes make 15.
    EXPECT_EQ(calls[0].remaining, 15u);
    EXPECT_EQ(calls[0].size, 11);
    EXPECT_EQ(calls[0].cipher, cipher);
    EXPECT_EQ(calls[1].sub, 10);
    EXPECT_EQ(calls[1].remaining, 3u);
    EXPECT_EQ(calls[1].size, 3);
}

TEST(ZoneMessagesTest, ABadSubMessageEndsTheBatchWithAnErrorKeepingWhatRanBefore)
{
    struct BadCase {
        const char* what;
        std::vector<uint8_t> tail; // after the header 80 80 00 and a good sub-message 10
    };
    // Sub-message 0 has no handler and no fixed size, so the batch cannot know where the next one
    // would start.
    const BadCase cases[] = {
        {"sub-opcode 15", {15, 0, 0}},
        {"cut sub-message", {10, 1}},
        {"unbound variable size", {0, 3, 1, 2, 3}},
    };
    for (const BadCase& c : cases) {
        HandlerFixture f;
        int applied = 0;
        f.zone.Install(10, [&applied](PacketBuffer& in, int, IsaacCipher*) {
            in.Skip(3);
            if (in.HasError())
                return HandlerStatus::Error;
            ++applied;
            return HandlerStatus::Handled;
        });
        std::vector<uint8_t> body = {0x81, 0x00, 0x00, 10, 7, 7, 7};
        body.insert(body.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(f.Send(6, body), HandlerStatus::Error) << c.what;
        EXPECT_EQ(applied, 1) << c.what;
        // The header is applied before the batch runs, so x = (0x81 - 128) * 8 = 8 remains despite
        // the error.
        EXPECT_EQ(f.context.zoneBase, (ZoneBase {0, 8, 0})) << c.what;
    }
}

TEST(ZoneMessagesTest, AnUnboundFixedSizeSubMessageIsSkipped)
{
    HandlerFixture f;
    // Zone entry 10 (size 3) without a handler.
    f.zone.Install(10, ServerMessageHandler());
    ASSERT_FALSE(f.zone.Find(10)->handler);
    EXPECT_EQ(f.Send(6, {0x80, 0x80, 0x00, 10, 1, 2, 3, 10, 4, 5, 6}), HandlerStatus::Handled);
    // Skipping needs all 3 bytes as well; with 2 left the batch fails.
    EXPECT_EQ(f.Send(6, {0x80, 0x80, 0x00, 10, 1, 2}), HandlerStatus::Error);
}

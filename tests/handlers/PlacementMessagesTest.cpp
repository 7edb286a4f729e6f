// The placed-object change messages as the server sends them: the records they queue for the
// world update (modes, tiles, transforms, secondary slots, override lists, stamps), the slot
// clear of a removal, and the messages refused without changing the queue.

#include "HandlerFixture.h"

#include "scene/CompletionTicketRegistry.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Wires a handler context to a real change queue and ticket registry and puts a recorder in place
// of the map view. A test sends raw message bytes through f and then reads what waits in
// queue.pending. No test runs the world update, so the records stay there until a test clears
// them.
class PlacementMessagesTest : public ::testing::Test {
protected:
    PlacementMessagesTest()
    {
        // The constructor body runs after every member is built, so these addresses and the
        // captured this refer to live objects, although f is declared before the queue and the
        // registry.
        f.context.placements = &queue;
        f.context.tickets = &tickets;
        // Reads tick at the time of the call, so a record is stamped with the value the member
        // holds when its message arrives.
        f.context.tickCount = [this] { return tick; };
        f.context.mapViewPlacementChange = [this](const PlacementRecord& record) {
            // Packs mode and shape into one number: an add (mode 2) of shape 2 is noted as 202,
            // its removal (mode 3) as 302.
            told.push_back(record.mode * 100 + record.placement.shape);
        };
        // Level 1, tile x 800, tile z 1600. The tile byte of a message is added to this, x in the
        // high four bits and z in the low four: 0x35 gives 803,1605.
        f.context.zoneBase = {1, 800, 1600};
    }

    // "mode/object/shape:rotation@level,x,z own" for every waiting record.
    std::string Waiting() const
    {
        // Records are written in queue order, so a comparison checks their order as well as their
        // contents. The casts make shape and rotation print as numbers whatever the width of the
        // fields.
        std::ostringstream o;
        for (const SharedPtr<PlacementRecord>& r : queue.pending)
            o << r->mode << '/' << r->objectId << '/' << int(r->placement.shape) << ':' << int(r->placement.rotation)
              << '@' << r->position.level << ',' << r->position.tileX << ',' << r->position.tileZ << ' '
              << r->ownTransform << ';';
        return o.str();
    }

    HandlerFixture f;
    PlacementChangeQueue queue {nullptr};
    CompletionTicketRegistry tickets;
    int32_t tick = 4321;
    std::vector<int> told;
};

// The shape byte of shape s, rotation r as message 8 stores it (128 - value).
uint8_t Shape8(int shape, int rotation, bool block = false)
{
    // Shape sits above the two rotation bits, and bit 7 announces a transform block. Shape 2,
    // rotation 1 packs to 9 and is sent as 119, and 128 - 119 gives 9 again. With the block bit
    // the subtraction goes below zero and wraps: shape 10 packs to 168, is sent as 216, and 128 -
    // 216 wraps back to 168.
    return uint8_t(128 - ((block ? 0x80 : 0) | shape << 2 | rotation));
}

} // namespace

// One message may queue two records with the same mode, object and tile. Shape 2 brings a shape 23
// turned one step further, shape 8 a shape 24 turned two steps, both modulo 4; shape 10 brings
// none.
TEST_F(PlacementMessagesTest, WallsAndWallDecorationsQueueTheirSecondarySlot)
{
    struct Case {
        int opcode;
        std::vector<uint8_t> body;
        std::string expected;
    };
    // The rotations are chosen to show the wrap: shape 8 at rotation 3 gives 24 at (3 + 2) & 3 =
    // 1, and shape 2 at rotation 3 gives 23 at (3 + 1) & 3 = 0.
    const Case cases[] = {
        {8, {0x35, Shape8(2, 1), 0, 0, 0x01, 0x02}, "2/258/2:1@1,803,1605 0;2/258/23:2@1,803,1605 0;"},
        {8, {0x70, Shape8(8, 3), 0, 0, 0, 9}, "2/9/8:3@1,807,1600 0;2/9/24:1@1,807,1600 0;"},
        {8, {0x00, Shape8(10, 2), 0, 0, 0, 9}, "2/9/10:2@1,800,1600 0;"},
        // 41: position + 128, list flags, shape + 128, object id in byte order 2, 3, 0, 1.
        {41, {0x80 + 0x12, 0x01, uint8_t(128 + (2 << 2 | 3)), 0x03, 0x04, 0x01, 0x02},
         "4/16909060/2:3@1,801,1602 0;4/16909060/23:0@1,801,1602 0;"},
        {41, {0x80, 0x01, uint8_t(128 + (8 << 2)), 0, 7, 0, 0}, "4/7/8:0@1,800,1600 0;4/7/24:2@1,800,1600 0;"},
    };
    for (const Case& c : cases) {
        // Cases share tiles and slots, so leftovers of one case would show up in the expected text
        // of the next.
        queue.pending.clear();
        told.clear();
        EXPECT_EQ(f.Send(c.opcode, c.body), HandlerStatus::Handled) << c.expected;
        EXPECT_EQ(Waiting(), c.expected);
        // Only message 8 tells the map view, and only of its first record.
        EXPECT_EQ(told.size(), c.opcode == 8 ? 1u : 0u) << c.expected;
    }
}

TEST_F(PlacementMessagesTest, ATransformBlockIsReadBeforeTheListsAndMarksTheRecordsOwnTransform)
{
    // Shape 10 with a block: flags 0x12 (offset x 0x0100, uniform scale 0x0040 = 0.5), then list
    // flags 0x0A: one 32-bit value and a second list of two 16-bit values.
    const std::vector<uint8_t> body = {0x80, 0x0A, uint8_t(128 + (0x80 | 10 << 2 | 1)), 0, 5, 0, 0,
                                       0x12, 0x01, 0x00, 0x00, 0x40,
                                       1, 0xDE, 0xAD, 0xBE, 0xEF,
                                       2, 0x00, 0x01, 0x00, 0x02};
    // Read before sending, because the overrides built by the message must take exactly this id.
    const int32_t nextId = PlacementOverrides::NextId();
    ASSERT_EQ(f.Send(41, body), HandlerStatus::Handled);
    ASSERT_EQ(queue.pending.size(), 1u);
    const PlacementRecord& r = *queue.pending[0];
    EXPECT_EQ(r.objectId, 5);
    EXPECT_TRUE(r.ownTransform);
    EXPECT_EQ(r.placement.translation.x, 256.0f);
    EXPECT_EQ(r.placement.scale.x, 0.5f);
    // The block carries a single scale value, which has to reach z as well as x.
    EXPECT_EQ(r.placement.scale.z, 0.5f);
    ASSERT_TRUE(r.overrides);
    EXPECT_EQ(r.overrides->id, nextId);
    EXPECT_EQ(r.overrides->values, (std::vector<uint32_t> {0xDEADBEEF}));
    // List flag 0x04 is not set, so the first list of 16-bit values stays empty and the two values
    // that follow belong to the second list.
    EXPECT_TRUE(r.overrides->firstShorts.empty());
    EXPECT_EQ(r.overrides->secondShorts, (std::vector<uint16_t> {1, 2}));
}

TEST_F(PlacementMessagesTest, ListFlagsThatBringNoValuesAttachNoOverrides)
{
    // Flag bit 0 switches the lists off even with bits 1 to 3 set: the body ends after the object
    // id and is still accepted. The other body does announce a list, but its count byte is 0.
    const std::vector<uint8_t> noLists = {0x80, 0x0F, uint8_t(128 + (10 << 2)), 0, 5, 0, 0};
    const std::vector<uint8_t> emptyList = {0x80, 0x02, uint8_t(128 + (10 << 2)), 0, 5, 0, 0, 0};
    for (const auto& body : {noLists, emptyList}) {
        // Both bodies replace the same slot, and one replacement does not drop another, so without
        // this the second pass would find two records.
        queue.pending.clear();
        ASSERT_EQ(f.Send(41, body), HandlerStatus::Handled);
        ASSERT_EQ(queue.pending.size(), 1u);
        EXPECT_FALSE(queue.pending[0]->overrides);
    }
}

TEST_F(PlacementMessagesTest, AnyOneListAloneAttachesTheOverrides)
{
    const uint8_t shape = uint8_t(128 + (10 << 2));
    const std::vector<uint8_t> valuesOnly = {0x80, 0x02, shape, 0, 5, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF};
    const std::vector<uint8_t> firstOnly = {0x80, 0x04, shape, 0, 5, 0, 0, 1, 0x00, 0x07};
    const std::vector<uint8_t> secondOnly = {0x80, 0x08, shape, 0, 5, 0, 0, 1, 0x00, 0x09};
    for (const auto& body : {valuesOnly, firstOnly, secondOnly}) {
        queue.pending.clear();
        ASSERT_EQ(f.Send(41, body), HandlerStatus::Handled);
        ASSERT_EQ(queue.pending.size(), 1u);
        const SharedPtr<PlacementOverrides>& o = queue.pending[0]->overrides;
        ASSERT_TRUE(o) << "list flags " << int(body[1]);
        // The list flags byte, body[1], tells which list was sent: 0x02 the 32-bit values, 0x04
        // the first 16-bit list, 0x08 the second. The two others must stay empty.
        EXPECT_EQ(o->values, body[1] == 0x02 ? std::vector<uint32_t> {0xDEADBEEF} : std::vector<uint32_t> {});
        EXPECT_EQ(o->firstShorts, body[1] == 0x04 ? std::vector<uint16_t> {7} : std::vector<uint16_t> {});
        EXPECT_EQ(o->secondShorts, body[1] == 0x08 ? std::vector<uint16_t> {9} : std::vector<uint16_t> {});
    }
}

TEST_F(PlacementMessagesTest, AReplacementDropsAWaitingAddOfItsSlotButNotAnotherReplacement)
{
    // Message 8 queues an add (mode 2) on tile 801,1601. The first message 41 queues a replacement
    // (mode 4) for the same tile and layer, so the add goes. The second message 41 leaves the
    // first one waiting, which makes two records.
    ASSERT_EQ(f.Send(8, {0x11, Shape8(10, 0), 0, 0, 0, 1}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(41, {0x80 + 0x11, 0x01, uint8_t(128 + (11 << 2)), 0, 2, 0, 0}), HandlerStatus::Handled);
    EXPECT_EQ(Waiting(), "4/2/11:0@1,801,1601 0;") << "shapes 10 and 11 share layer 2";
    ASSERT_EQ(f.Send(41, {0x80 + 0x11, 0x01, uint8_t(128 + (10 << 2)), 0, 3, 0, 0}), HandlerStatus::Handled);
    EXPECT_EQ(queue.pending.size(), 2u);
}

// A removal acts on both sides of the queue: it drops the waiting add of its slot and takes the
// applied record out of the store, then queues mode 3 records with object id -1 for the wall and
// its secondary.
TEST_F(PlacementMessagesTest, ARemovalEmptiesTheSlotBeforeItIsQueued)
{
    ASSERT_EQ(f.Send(8, {0x22, Shape8(2, 0), 0, 0, 0, 1}), HandlerStatus::Handled);
    ObjectPlacement wall;
    wall.shape = 2;
    // Puts a wall in the applied store by hand, as no update runs here. The local pointer keeps
    // the record alive after the store lets go of it, so its object id can still be checked.
    SharedPtr<PlacementRecord> applied = PlacementRecord::CreatePooled(2, 1, -1, {1, 802, 1602}, wall, 0);
    queue.applied.emplace(PlacementChangeQueue::KeyOf(*applied), applied);
    // The add above has told the map view too; only the notice of the removal should be counted.
    told.clear();
    ASSERT_EQ(f.Send(45, {0x22, uint8_t(128 + (2 << 2 | 1))}), HandlerStatus::Handled);
    EXPECT_EQ(Waiting(), "2/1/23:1@1,802,1602 0;3/-1/2:1@1,802,1602 0;3/-1/23:2@1,802,1602 0;")
        << "the queued wall went; its secondary is another slot";
    EXPECT_TRUE(queue.applied.empty());
    EXPECT_EQ(applied->objectId, -1);
    EXPECT_EQ(told, (std::vector<int> {302}));
}

TEST_F(PlacementMessagesTest, StateChangesCarryTheirTileArgumentAndStamps)
{
    // Moves the registry off its starting cycle, so a record stamped with that starting value
    // would fail the check below.
    tickets.AdvanceCycle();
    tickets.AdvanceCycle();
    // 48: argument 128 - 0x7E = 2, packed tile level 2, x 300, z 400, shape 10, state value in
    // byte order 2, 3, 0, 1.
    const uint32_t packed = 2u << 28 | 300u << 14 | 400u;
    ASSERT_EQ(f.Send(48, {0x7E, uint8_t(packed >> 24), uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed),
                          10 << 2 | 3, 0x03, 0x04, 0x01, 0x02}),
              HandlerStatus::Handled);
    // 48 with the absent tile and a wall; 79 with the state value little-endian.
    ASSERT_EQ(f.Send(48, {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 1 << 2, 0, 0, 0, 0}), HandlerStatus::Handled);
    // Tile byte 0x43 gives 804,1603, the argument is 128 - 0x7F = 1, and the shape byte is sent
    // negated.
    ASSERT_EQ(f.Send(79, {0x43, 0x7F, uint8_t(-(22 << 2 | 2)), 0x01, 0x02, 0x03, 0x04}), HandlerStatus::Handled);
    // State changes queue one record each, even for wall shape 1, and carry object id -1. An
    // all-ones tile becomes level -1 at 0,0, and only the first record is marked with its own
    // transform.
    EXPECT_EQ(Waiting(), "1/-1/10:3@2,300,400 1;1/-1/1:0@-1,0,0 0;1/-1/22:2@1,804,1603 0;");
    const PlacementRecord& first = *queue.pending[0];
    EXPECT_EQ(first.stateA, 0x01020304);
    EXPECT_EQ(first.stateB, 2);
    EXPECT_EQ(first.cycle, int32_t(tickets.CurrentCycle()));
    EXPECT_EQ(first.tick, 4321);
    EXPECT_EQ(queue.pending[1]->stateB, 0);
    EXPECT_EQ(queue.pending[2]->stateA, 0x04030201);
    EXPECT_EQ(queue.pending[2]->stateB, 1);
    EXPECT_EQ(queue.pending[2]->tick, 4321);
}

TEST_F(PlacementMessagesTest, BadMessagesAreRefusedAndQueueNothing)
{
    struct Case {
        const char* name;
        int opcode;
        std::vector<uint8_t> body;
        ZoneBase zone;
    };
    const ZoneBase normal {1, 800, 1600};
    // The bit 7 cases have their full length: messages 45, 48 and 79 refuse the transform bit
    // itself. The tile cases leave 0 to 16,383 through the zone base, such as 16380 + 4 = 16384.
    const Case cases[] = {
        {"8 cut", 8, {0x00, Shape8(10, 0), 0, 0, 0}, normal},
        {"8 transform cut", 8, {0x00, Shape8(10, 0, true), 0, 0, 0, 1, 0x02, 0x01}, normal},
        {"41 list cut", 41, {0x80, 0x02, uint8_t(128 + (10 << 2)), 0, 5, 0, 0, 2, 0, 0, 0, 1}, normal},
        {"45 cut", 45, {0x00}, normal},
        {"45 with bit 7", 45, {0x00, uint8_t(128 + (0x80 | 10 << 2))}, normal},
        {"48 cut", 48, {0x80, 0, 0, 0, 0, 40, 0, 0, 0}, normal},
        {"48 with bit 7", 48, {0x80, 0, 0, 0, 0, 0x80 | 40, 0, 0, 0, 0}, normal},
        {"79 with bit 7", 79, {0x00, 0x80, uint8_t(-(0x80 | 40)), 0, 0, 0, 0}, normal},
        {"79 cut", 79, {0x00, 0x80, uint8_t(-40), 0, 0, 0}, normal},
        {"8 at tile 16,384", 8, {0x40, Shape8(10, 0), 0, 0, 0, 1}, {0, 16380, 0}},
        {"41 at tile 16,384", 41, {0x80 + 0x04, 0x01, uint8_t(128 + (10 << 2)), 0, 1, 0, 0}, {0, 0, 16380}},
        {"45 below tile 0", 45, {0x00, uint8_t(128 + (10 << 2))}, {0, -8, 0}},
        {"79 at tile 16,384", 79, {0x70, 0x80, uint8_t(-40), 0, 0, 0, 0}, {0, 16377, 0}},
    };
    for (const Case& c : cases) {
        queue.pending.clear();
        // A record already waiting shows that a refused message neither adds to the queue nor
        // drops or alters what is there.
        queue.Queue(PlacementRecord::CreatePooled(2, 77, -1, {0, 1, 1}, {}, 0));
        f.context.zoneBase = c.zone;
        EXPECT_EQ(f.Send(c.opcode, c.body), HandlerStatus::Error) << c.name;
        EXPECT_EQ(Waiting(), "2/77/0:0@0,1,1 0;") << c.name;
    }
    // The same tiles one short of the edge are taken.
    f.context.zoneBase = {0, 16376, 0};
    // 16376 + 7 = 16383, the last tile accepted on the x axis.
    EXPECT_EQ(f.Send(8, {0x70, Shape8(10, 0), 0, 0, 0, 1}), HandlerStatus::Handled);
    EXPECT_EQ(queue.pending.back()->position.tileX, 16383);
}

TEST_F(PlacementMessagesTest, WithoutAStoreAWellFormedMessageChangesNothing)
{
    // The messages are still read and count as handled, but the map view is not told either,
    // although its callback is set.
    f.context.placements = nullptr;
    EXPECT_EQ(f.Send(8, {0x00, Shape8(2, 0), 0, 0, 0, 1}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(45, {0x00, uint8_t(128 + (2 << 2))}), HandlerStatus::Handled);
    EXPECT_TRUE(told.empty());
}

TEST_F(PlacementMessagesTest, EveryWorldMessageCutShortIsAnErrorThatQueuesNothing)
{
    struct Message {
        int opcode;
        std::vector<uint8_t> body; // a well-formed body
    };
    // In the message 8 body, block flag 0x01 accounts for eight of the twelve bytes after the
    // flags, since 0x02 and 0x10 take two each. The message 41 body sends all three lists, so some
    // cuts fall exactly between two lists.
    const Message messages[] = {
        {8, {0x12, Shape8(10, 0, true), 0, 0, 0, 7, 0x13, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}},
        {41, {0x80, 0x0E, uint8_t(128 + (2 << 2)), 0, 7, 0, 0, 1, 0, 0, 0, 1, 1, 0, 2, 1, 0, 3}},
        {45, {0x12, uint8_t(128 + (2 << 2))}},
        {48, {0x80, 0, 0, 0x40, 0x10, 40, 0, 0, 0, 1}},
        {79, {0x12, 0x80, uint8_t(-40), 1, 0, 0, 0}},
        {105, {0, 5, 0, 1, 0x82, 0x83, 1}},
        {117, {1, 2, 3, 1, 0x80}},
        {68, {0, 0, 5, 0, 2, 0, 9}},
        {98, {0, 5, 0x80}},
        {56, {0, 0, 0x80}},
        {7, {0x12, 0, 0, 0, 33, 0x53, 0, 200, 1, 0}},
        {163, std::vector<uint8_t>(21, 1)},
        {123, std::vector<uint8_t>(20, 1)},
        {121, {0x12, 0, 7, 0, 40, 0, 3, 2, 0, 0, 0}},
        {158, {254, 1, 5, 0, 21}},
        {171, {0x85, 1, 0, 0x94, 0xFF, 0xFF, 0xFF, 0xFF}},
        {5, {0, 0, 0, 9, 1, 0, 0, 128}},
        {18, {0, 0, 0, 9, 1, 0, 0, 128, 1, 0}},
        {75, {0, 0, 0, 9, 1, 0, 0, 128, 1, 0}},
        {178, {0, 0, 0, 9, 1, 0, 0, 128, 1, 0, 0, 42}},
        {27, {0, 0, 40, 0, 0xE4}},
        {70, {20, 0, 0, 0, 255}},
        {94, {0, 0, 0x28, 0, 0, 0, 41, 0, 0x8A, 2, 255}},
        {154, {0, 0, 0, 40}},
        {161, {0, 99, 0, 1, 0x80, 0}},
    };
    for (const Message& m : messages) {
        // Tries every proper prefix, from the empty body to one byte short. A handler must
        // therefore finish reading before it queues a record or moves the zone base.
        for (size_t cut = 0; cut < m.body.size(); ++cut) {
            queue.pending.clear();
            const std::vector<uint8_t> body(m.body.begin(), m.body.begin() + ptrdiff_t(cut));
            const ZoneBase zone = f.context.zoneBase;
            EXPECT_EQ(f.Send(m.opcode, body), HandlerStatus::Error) << "opcode " << m.opcode << " cut at " << cut;
            EXPECT_TRUE(queue.pending.empty()) << "opcode " << m.opcode << " cut at " << cut;
            EXPECT_EQ(f.context.zoneBase, zone) << "opcode " << m.opcode << " cut at " << cut;
        }
        // The whole body must pass, which shows that the errors above came from the missing bytes
        // and not from a malformed example.
        EXPECT_EQ(f.Send(m.opcode, m.body), HandlerStatus::Handled) << "opcode " << m.opcode;
        // A complete message may move the zone base, so the next one starts again from the
        // fixture's value.
        f.context.zoneBase = {1, 800, 1600};
    }
}

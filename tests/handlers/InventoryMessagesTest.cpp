// The item container messages: whole containers (108), removal (67), slot records (49), their
// item variables, the change ring, and bodies cut short.

#include "HandlerFixture.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

int32_t Variable(const ItemContainer& c, size_t slot, int32_t id)
{
    int32_t value = INT32_MIN;
    (void)c.SlotVariable(slot, id, value);
    return value;
}

} // namespace

TEST(InventoryMessagesTest, UpdateRebuildsFromSlotZeroToTheDefinitionSize)
{
    HandlerFixture f;
    f.definitions.sizes[93] = 28;
    // Item 0 is empty; count 255 announces a 32-bit count; 254 is itself.
    ASSERT_EQ(f.Send(108, {0, 93, 0, 0, 3, 0, 0, 7, 0x03, 0xE8, 0xFF, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x05, 0xFE}),
              HandlerStatus::Handled);
    const ItemContainer* c = f.context.containers.Find(93, false);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->slots.size(), 28u);
    EXPECT_EQ(c->slots[0], (ContainerSlot {-1, 7}));
    EXPECT_EQ(c->slots[1], (ContainerSlot {0x3E7, 1000000}));
    EXPECT_EQ(c->slots[2], (ContainerSlot {4, 254}));
    EXPECT_EQ(c->slots[27], (ContainerSlot {-1, 0}));
    EXPECT_TRUE(c->slotVariables.empty());
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kContainerRing].counter, 1u);
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kContainerRing].ids[0], 93);

    // A count of 0 leaves it empty, and still logs.
    ASSERT_EQ(f.Send(108, {0, 93, 0, 0, 0}), HandlerStatus::Handled);
    EXPECT_TRUE(f.context.containers.Find(93, false)->slots.empty());
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kContainerRing].counter, 2u);
}

TEST(InventoryMessagesTest, TwoSetsOfOneIdAndRemoval)
{
    HandlerFixture f;
    ASSERT_EQ(f.Send(108, {0, 5, 0, 0, 1, 0, 2, 1}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(108, {0, 5, 1, 0, 1, 0, 3, 1}), HandlerStatus::Handled);
    ASSERT_EQ(f.context.containers.Count(), 2u);
    EXPECT_EQ(f.context.containers.At(0).key, 10);
    EXPECT_EQ(f.context.containers.At(1).key, 11);
    EXPECT_EQ(f.context.containers.Find(5, true)->slots[0].itemId, 2);
    // 67: id little-endian; only the matching set goes. A missing one is still logged.
    ASSERT_EQ(f.Send(67, {5, 0, 1}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.containers.Find(5, true), nullptr);
    EXPECT_NE(f.context.containers.Find(5, false), nullptr);
    ASSERT_EQ(f.Send(67, {5, 0, 1}), HandlerStatus::Handled);
    const auto& ring = f.changeLog.rings[ChangeLog::kContainerRing];
    EXPECT_EQ(ring.counter, 4u);
    EXPECT_EQ(ring.ids[3], 5);
}

TEST(InventoryMessagesTest, ItemVariablesArePerSlotAndReplacedEachTime)
{
    HandlerFixture f;
    // Flags 2: entries carry variables. Slot 0: variable 5 = -1 and 6 = 2; slot 1: none.
    ASSERT_EQ(f.Send(108, {0, 9, 2, 0, 2, 0, 2, 1, 2, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 6, 0, 0, 0, 2, 0, 3, 1, 0}),
              HandlerStatus::Handled);
    const ItemContainer* c = f.context.containers.Find(9, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Variable(*c, 0, 5), -1);
    EXPECT_EQ(Variable(*c, 0, 6), 2);
    // Only an entry with variables grows the variable tables.
    EXPECT_EQ(c->slotVariables.size(), 1u);
    // 49 on slot 0 without variables empties the slot's variables.
    ASSERT_EQ(f.Send(49, {0, 9, 0, 0, 0, 4, 1}), HandlerStatus::Handled);
    EXPECT_EQ(c->slots[0], (ContainerSlot {3, 1}));
    EXPECT_EQ(c->slotVariables[0]->Size(), 0u);
}

TEST(InventoryMessagesTest, SlotRecordsBySmartIndex)
{
    HandlerFixture f;
    f.definitions.sizes[7] = 10;
    // Container 7, secondary, with variables: slot 200 (two-byte index) holds item 2 x 300 with
    // variable 1 = 2; slot 3 is emptied (no count and no variable count read).
    const std::vector<uint8_t> body = {0, 7, 3, 0x80, 200, 0, 3, 0xFF, 0, 0, 1, 0x2C, 1, 0, 1, 0, 0, 0, 2, 3, 0, 0};
    ASSERT_EQ(f.Send(49, body), HandlerStatus::Handled);
    const ItemContainer* c = f.context.containers.Find(7, true);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->slots.size(), 201u);
    EXPECT_EQ(c->slots[200], (ContainerSlot {2, 300}));
    EXPECT_EQ(Variable(*c, 200, 1), 2);
    EXPECT_EQ(c->slots[3], (ContainerSlot {-1, 0}));
    // A later message keeps the other slots; a header alone changes no slot and still logs.
    ASSERT_EQ(f.Send(49, {0, 7, 1, 5, 0, 9, 4}), HandlerStatus::Handled);
    EXPECT_EQ(c->slots[5], (ContainerSlot {8, 4}));
    EXPECT_EQ(c->slots[200], (ContainerSlot {2, 300}));
    ASSERT_EQ(f.Send(49, {0, 8, 0}), HandlerStatus::Handled);
    ASSERT_NE(f.context.containers.Find(8, false), nullptr);
    EXPECT_TRUE(f.context.containers.Find(8, false)->slots.empty());
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kContainerRing].counter, 3u);
    // A slot beyond a small definition grows to the slot index + 1; below it, to the size.
    ASSERT_EQ(f.Send(49, {0, 7, 0, 1, 0, 1, 1}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.containers.Find(7, false)->slots.size(), 10u);
}

TEST(InventoryMessagesTest, EveryCutBodyIsAnErrorThatChangesNothing)
{
    const std::vector<std::pair<int, std::vector<uint8_t>>> messages = {
        {108, {0, 9, 2, 0, 2, 0, 2, 0xFF, 0, 0, 1, 0, 1, 0, 5, 0, 0, 0, 1, 0, 3, 1, 0}},
        {67, {9, 0, 0}},
        {49, {0, 9, 2, 0x80, 200, 0, 3, 0xFF, 0, 0, 1, 0x2C, 1, 0, 1, 0, 0, 0, 2, 3, 0, 5, 7, 0}},
    };
    for (const auto& [opcode, body] : messages) {
        for (size_t cut = 0; cut < body.size(); ++cut) {
            HandlerFixture f;
            ASSERT_EQ(f.Send(108, {0, 9, 2, 0, 1, 0, 4, 4, 1, 0, 5, 0, 0, 0, 9}), HandlerStatus::Handled);
            const std::string before = f.Snapshot();
            const std::vector<uint8_t> cutBody(body.begin(), body.begin() + ptrdiff_t(cut));
            // 49 reads records up to its size: a cut inside a record is an error, a cut between
            // records is a shorter message.
            const HandlerStatus status = f.Send(opcode, cutBody);
            if (opcode == 49 && (cut == 3 || cut == 19)) {
                EXPECT_EQ(status, HandlerStatus::Handled) << "cut at " << cut;
                continue;
            }
            EXPECT_EQ(status, HandlerStatus::Error) << opcode << " cut at " << cut;
            EXPECT_EQ(f.Snapshot(), before) << opcode << " cut at " << cut;
        }
    }
}

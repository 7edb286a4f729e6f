/*
 * Sends small server messages by opcode through HandlerFixture and checks what they leave in the
 * handler context, the change log, the variable tables and the menu. The table-driven tests build
 * a new fixture for each row, so rows cannot affect each other. The option menu flag is checked
 * two ways: by calling its handler directly and by going through the bound handler table.
 */
#include "handlers/SmallStateMessages.h"

#include "HandlerFixture.h"
#include "../ui/MiniMenuTestSupport.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

TEST(SmallStateMessagesTest, MinimapModeAndInterfaceFlag)
{
    struct Case {
        uint8_t m;
        int32_t mode;
        bool flag;
    };
    // Byte 4 gives mode 1 and byte 2 gives mode 2; the other bytes here give mode 0. The flag
    // cannot be derived from the mode: 0 and 3 both give mode 0, but only 0 sets the flag.
    const Case cases[] = {{4, 1, false}, {2, 2, true}, {3, 0, false}, {0, 0, true}, {255, 0, false}};
    for (const Case& c : cases) {
        HandlerFixture f;
        EXPECT_EQ(f.Send(28, {c.m}), HandlerStatus::Handled);
        // The cast prints the byte as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(f.context.minimap.mode, c.mode) << int(c.m);
        EXPECT_EQ(f.context.interfaceFlag, c.flag) << int(c.m);
    }
}

TEST(SmallStateMessagesTest, WorldValueAndOptionMenuFlagMarkTheComponentIndex)
{
    HandlerFixture f;
    EXPECT_EQ(f.Send(131, {0x2A}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.world.worldUpdateValue, 42);
    EXPECT_EQ(f.componentIndex.Counter(), 1u);
    EXPECT_TRUE(f.componentIndex.CounterChanged());
    auto optionMenuFlag = [&f](uint8_t byte) {
        PacketBuffer body = PacketBuffer::View(&byte, 1);
        return HandleSetOptionMenuFlag(f.context, body, 1, nullptr);
    };
    EXPECT_EQ(optionMenuFlag(0x7F), HandlerStatus::Handled);
    // 0x7F sets the flag and 0x01 clears it, so a plain nonzero test would not do.
    EXPECT_TRUE(f.context.optionMenuFlag);
    EXPECT_EQ(optionMenuFlag(0x01), HandlerStatus::Handled);
    EXPECT_FALSE(f.context.optionMenuFlag);
    // One mark for the world value and one for each flag message, the clearing one included.
    EXPECT_EQ(f.componentIndex.Counter(), 3u);
}

TEST(SmallStateMessagesTest, OptionMenuFlagReachesTheMenuThroughTheBoundHandler)
{
    HandlerFixture f;
    kiln_test::MenuFixture menu;
    f.context.menu = &menu.menu;
    EXPECT_EQ(f.Send(132, {0x7F}), HandlerStatus::Handled);
    EXPECT_TRUE(menu.menu.ServerFlag());
    EXPECT_EQ(f.Send(132, {0x00}), HandlerStatus::Handled);
    EXPECT_FALSE(menu.menu.ServerFlag());
}

TEST(SmallStateMessagesTest, RemovingAKeyedCharacterKeepsTheOthersInOrder)
{
    HandlerFixture f;
    auto held = std::make_shared<int>(5);
    // A message byte b addresses key -2 - b: 0 is -2, 255 is -257 and 7 is -9.
    for (int32_t key : {-257, -100, -3, -2})
        f.context.keyedCharacters.Set(key, key == -2 ? std::shared_ptr<const void>(held) : nullptr);
    EXPECT_EQ(held.use_count(), 2);
    EXPECT_EQ(f.Send(137, {0}), HandlerStatus::Handled);
    EXPECT_EQ(held.use_count(), 1); // the character was released
    EXPECT_EQ(f.Send(137, {255}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(137, {7}), HandlerStatus::Handled); // -9: not there
    const auto& entries = f.context.keyedCharacters.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, -100);
    EXPECT_EQ(entries[1].key, -3);
}

TEST(SmallStateMessagesTest, ServerSlotsTakeKindSubKindAndValues)
{
    struct Case {
        uint8_t type;
        ServerSlot expected;
    };
    // The low three bits of the type are the first field; the second is the sign-extended byte
    // shifted right by three as unsigned. 0x88 is -120, which gives 0 and 2^29 - 15 = 536870897;
    // 0x0D gives 5 and 1.
    const Case cases[] = {
        {0x0D, {5, 1, 0x1234, 1, -1, 0x7FFFFFFF, 4}},
        {0x88, {0, 536870897, 0x1234, 1, -1, 0x7FFFFFFF, 4}},
        {0xFF, {7, 536870911, 0x1234, 1, -1, 0x7FFFFFFF, 4}},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        f.changeLog.serial = 9;
        const std::vector<uint8_t> body = {2, 7, c.type, 0x12, 0x34, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4};
        EXPECT_EQ(f.Send(47, body), HandlerStatus::Handled);
        EXPECT_EQ(f.context.serverSlots.At(2, 7), c.expected) << int(c.type);
        EXPECT_EQ(f.changeLog.serials[ChangeLog::kServerSlotSerial], 9u);
    }
}

TEST(SmallStateMessagesTest, TypeZeroEmptiesTheSlotAndReadsNoMore)
{
    HandlerFixture f;
    // Seeded with nonzero fields so that the reset shows.
    f.context.serverSlots.At(1, 3) = ServerSlot {1, 2, 3, 4, 5, 6, 7};
    f.changeLog.serial = 4;
    EXPECT_EQ(f.Send(47, {1, 3, 0}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.serverSlots.At(1, 3), ServerSlot {});
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kServerSlotSerial], 4u);
}

TEST(SmallStateMessagesTest, ASlotOutsideTheTableChangesNothing)
{
    for (const std::vector<uint8_t>& address : {std::vector<uint8_t> {3, 0}, {0, 8}, {255, 255}}) {
        HandlerFixture f;
        f.changeLog.serial = 4;
        const std::string before = f.Snapshot();
        std::vector<uint8_t> body = address;
        // Padded to the full 21 bytes, so the error comes from the address and not from a short
        // body.
        body.resize(21, 1);
        EXPECT_EQ(f.Send(47, body), HandlerStatus::Error);
        EXPECT_EQ(f.Snapshot(), before);
    }
}

TEST(SmallStateMessagesTest, VariableTableAndBatchMessages)
{
    HandlerFixture f;
    f.vars.CreateServerTempDomain();
    EXPECT_EQ(f.Send(52, {}), HandlerStatus::Handled);
    EXPECT_EQ(f.vars.ServerTempDomain(), nullptr);
    // With the domain already gone the message is still Handled.
    EXPECT_EQ(f.Send(52, {}), HandlerStatus::Handled);

    // The uploaded batch goes only once the server applied all of it.
    f.vars.clientVars.pendingBatch.resize(3);
    f.vars.clientVars.appliedCount = 2;
    EXPECT_EQ(f.Send(133, {}), HandlerStatus::Handled);
    EXPECT_EQ(f.vars.clientVars.pendingBatch.size(), 3u);
    f.vars.clientVars.appliedCount = 3;
    EXPECT_EQ(f.Send(133, {}), HandlerStatus::Handled);
    EXPECT_TRUE(f.vars.clientVars.pendingBatch.empty());
}

TEST(SmallStateMessagesTest, IgnoredMessagesChangeNothing)
{
    HandlerFixture f;
    const std::string before = f.Snapshot();
    EXPECT_EQ(f.Send(136, {1, 2, 3}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(40, {9}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(191, {}), HandlerStatus::Handled);
    EXPECT_EQ(f.Snapshot(), before);
}

/*
 * Sends encoded bodies of five small messages (184, 99, 144, 166, 170) through the fixture and
 * checks the fields they leave in the local player's record. On a fixture built with false, the
 * same messages are still Handled but alter nothing.
 */
#include "handlers/LocalPlayerMessages.h"

#include "HandlerFixture.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

TEST(LocalPlayerMessagesTest, ValuesLandInThePlayersRecord)
{
    struct Case {
        int opcode;
        std::vector<uint8_t> body;
        int32_t LocalPlayerInfo::*field;
        int32_t expected;
    };
    // Multi-byte numbers are big-endian, and the three bytes of 184 are signed: FF FF FE is -2.
    // The 170 rows fit 128 minus the byte, modulo 256: 0x7F gives 1, 0x00 gives 128.
    const Case cases[] = {
        {184, {0xFF, 0xFF, 0xFE, 0x01}, &LocalPlayerInfo::value24, -2},
        {184, {0x7F, 0xFF, 0xFF, 0x00}, &LocalPlayerInfo::value24, 8388607},
        {99, {0x0A, 0x00, 0x00, 0x01}, &LocalPlayerInfo::address, 167772161},
        {144, {0x01, 0x00, 0x05}, &LocalPlayerInfo::packedId, 65541},
        {166, {0xFF}, &LocalPlayerInfo::optionMode, 1},
        {166, {0x00}, &LocalPlayerInfo::optionMode, 0},
        {170, {0x7F}, &LocalPlayerInfo::optionSecond, 1},
        {170, {0x80}, &LocalPlayerInfo::optionSecond, 0},
        {170, {0x00}, &LocalPlayerInfo::optionSecond, 128},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        EXPECT_EQ(f.Send(c.opcode, c.body), HandlerStatus::Handled);
        EXPECT_EQ(f.players.player.get()->*c.field, c.expected) << "opcode " << c.opcode;
    }
}

TEST(LocalPlayerMessagesTest, TheFlagIsSetOnlyByOne)
{
    HandlerFixture f;
    EXPECT_EQ(f.Send(184, {0, 0, 1, 1}), HandlerStatus::Handled);
    EXPECT_TRUE(f.players.player->flag1);
    // Sent to the same fixture, so a 2 has to clear a flag that is already set.
    EXPECT_EQ(f.Send(184, {0, 0, 1, 2}), HandlerStatus::Handled);
    EXPECT_FALSE(f.players.player->flag1);
}

TEST(LocalPlayerMessagesTest, BeforeTheFirstLoginNothingChanges)
{
    HandlerFixture f(false);
    const std::string before = f.Snapshot();
    for (int op : {184, 99, 144, 166, 170})
        EXPECT_EQ(f.Send(op, {1, 2, 3, 4}), HandlerStatus::Handled) << op;
    EXPECT_EQ(f.Snapshot(), before);
}

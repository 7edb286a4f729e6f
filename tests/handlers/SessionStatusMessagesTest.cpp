/*
 * Feeds single status bytes to the handlers and checks the session field each one sets. A byte
 * outside a field's accepted set is still handled but stored as 3, and the text status message
 * also clears the text.
 */
#include "handlers/SessionStatusMessages.h"

#include "HandlerFixture.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

TEST(SessionStatusMessagesTest, BytesOutsideAValuesSetStoreThree)
{
    struct Case {
        int opcode;
        int32_t SessionStatus::*field;
        std::vector<uint8_t> accepted;
    };
    const Case cases[] = {
        {172, &SessionStatus::statusA, {2, 3, 4, 5, 6, 7, 8}},
        {173, &SessionStatus::statusB, {2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 30, 31, 32, 33, 34, 38}},
        {175, &SessionStatus::statusC, {2, 3, 20, 21}},
        {183, &SessionStatus::textStatus, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        // Every byte value is tried on one fixture, so a refused byte must overwrite what the last
        // accepted one left: for 172, byte 8 stores 8 and byte 9 brings back 3.
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(f.Send(c.opcode, {uint8_t(v)}), HandlerStatus::Handled);
            const bool in = std::find(c.accepted.begin(), c.accepted.end(), v) != c.accepted.end();
            EXPECT_EQ(f.session.*c.field, in ? v : 3) << "opcode " << c.opcode << " byte " << v;
        }
    }
}

TEST(SessionStatusMessagesTest, TheTextStatusEmptiesTheTextEvenForAByteOutsideItsSet)
{
    HandlerFixture f;
    f.session.statusText = String("queued");
    f.session.statusA = 5;
    EXPECT_EQ(f.Send(183, {5}), HandlerStatus::Handled);
    EXPECT_EQ(f.session.textStatus, 3);
    EXPECT_TRUE(f.session.statusText.IsEmpty());
    EXPECT_EQ(f.session.statusA, 5);
    // Until the reset, statusA keeps its 5, since message 183 touches only the text and its own
    // status.
    f.session.Reset();
    EXPECT_EQ(f.session.statusA, SessionStatus::kNone);
    EXPECT_EQ(f.session.textStatus, SessionStatus::kNone);
}

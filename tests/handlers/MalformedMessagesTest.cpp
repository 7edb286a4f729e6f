// Every handler decodes its whole message before it changes anything: a body cut short anywhere
// answers Error and leaves every store as it was.

#include "HandlerFixture.h"

#include "handlers/SmallStateMessages.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

// Each body is sent at every length short of its own, then once whole. A new message belongs in
// the table with a body its handler accepts, or the final check fails.
TEST(MalformedMessagesTest, EveryCutBodyIsAnErrorThatChangesNothing)
{
    struct Message {
        int opcode;
        std::vector<uint8_t> body; // a well-formed body
    };
    const Message messages[] = {
        {80, {0x81, 0x82, 0x01}},
        {6, {0x81, 0x82, 0x01}},
        {90, {0xFF, 0x85, 1, 2, 3, 4}},
        {10, {0x12, 0x34}},
        {59, {7}},
        {184, {1, 2, 3, 1}},
        {99, {1, 2, 3, 4}},
        {144, {1, 2, 3}},
        {166, {5}},
        {170, {5}},
        {172, {5}},
        {173, {5}},
        {175, {5}},
        {183, {5}},
        {28, {1}},
        {131, {9}},
        {137, {0}},
        {47, {1, 2, 0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {141, {0, 7, 'w', '.', 'x', 0, 0x9e, 0x4a, 0x01, 0xbb, 1}},
        {145, {1, 2, 3, 4, 5, 6, 7, 8}},
        {100, {5}},
        {122, {5}},
        {177, {'l', 0, 0, 5, 0x9e, 0x4a, 0x01, 0xbb}},
        {102, {131, 'T', 0, 0, 7, 0}},
        {194, {0, 0x73, 1, 0x2C, 60, 1, 2, 3, 'a', 0}},
        {127, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa3, 0xc1, 0xca, 0x20}},
    };
    for (const Message& m : messages) {
        // A three-byte body gives cuts of 0, 1 and 2 bytes; the empty body is included and the
        // full one is not.
        for (size_t cut = 0; cut < m.body.size(); ++cut) {
            // A fresh fixture per cut keeps a change made by one cut from being taken as the
            // starting state of the next.
            HandlerFixture f;
            // Values other than the defaults give a handler something to overwrite or clear too
            // early.
            f.session.statusText = String("kept");
            f.context.keyedCharacters.Set(-2, nullptr);
            f.changeLog.serial = 3;
            const std::string before = f.Snapshot();
            const std::vector<uint8_t> body(m.body.begin(), m.body.begin() + ptrdiff_t(cut));
            EXPECT_EQ(f.Send(m.opcode, body), HandlerStatus::Error) << "opcode " << m.opcode << " cut at " << cut;
            EXPECT_EQ(f.Snapshot(), before) << "opcode " << m.opcode << " cut at " << cut;
        }
        // The control: the whole body must be accepted, so the errors above come from the cut and
        // not from a bad body.
        HandlerFixture whole;
        EXPECT_EQ(whole.Send(m.opcode, m.body), HandlerStatus::Handled) << "opcode " << m.opcode;
    }

    // Message 132's handler follows the same rule.
    HandlerFixture f;
    const std::string before = f.Snapshot();
    // This handler is called directly instead of through Send, with a zero-length view as its cut
    // body.
    PacketBuffer empty = PacketBuffer::View(nullptr, 0);
    EXPECT_EQ(HandleSetOptionMenuFlag(f.context, empty, 0, nullptr), HandlerStatus::Error);
    EXPECT_EQ(f.Snapshot(), before);
}

// The group delta (179) and coded chat line (113) as bound handlers: they reach the group state
// and the chat log the application lends, and without them the message is read and dropped.

#include "HandlerFixture.h"

#include "core/String.h"
#include "net/HuffmanCodec.h"
#include "vars/ChatMessages.h"
#include "vars/GroupDelta.h"
#include "vars/GroupState.h"
#include "vars/StatTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Knows a single stat type with a cap of 99 and no variables at all, which is enough for a member
// record with one stat. The stat index is ignored.
class OneStat : public GroupDefinitions {
public:
    OneStat() { stat.maxLevel = 99; }
    size_t StatTypeCount() const override { return 1; }
    const StatType* GetStatType(size_t) const override { return &stat; }
    bool FindGroupVariable(int32_t, VarRef&) const override { return false; }
    bool FindGroupBits(int32_t, VarBitRef&) const override { return false; }
    bool FindMemberVariable(int32_t, VarRef&) const override { return false; }

    StatType stat;
};

// Every Windows-1252 byte coded in 8 bits, once ready.
class FlatTable : public HuffmanTableSource {
public:
    // Returns false until the test sets ready, which stands for a code table that has not arrived
    // yet. 256 codes of 8 bits fill the code space exactly (256 / 2^8 = 1), so every byte value
    // can be coded.
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        if (!ready)
            return false;
        for (int i = 0; i < 256; ++i)
            lengths.PushBack(8);
        return true;
    }
    bool ready = false;
};

class Log : public ChatLogSink {
public:
    void AddSimple(int32_t type, int32_t, const String& name, const String&, const String&, const String& text) override
    {
        // Keeps only type, name and text, as in "6 Mo: hello"; the other arguments are not
        // checked.
        lines.push_back(std::to_string(type) + " " + name.CStr() + ": " + text.CStr());
    }
    std::vector<std::string> lines;
};

// Update number 0, then part 1 (add a member) with the member "Al" of rank 3.
const std::vector<uint8_t> kAddMember = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0,
                                         1, 255, 'A', 'l', 0, 1, 1, 0, 0, 3, 0x3E, 0, 0, 1, 2, 3, 4, 5};

// Builds a chat body: the sender as plain text, then the coded line. It uses a table of its own
// that is ready from the start, so a body can be made while the codec under test still waits for
// its table.
std::vector<uint8_t> ChatBody(const char* sender, const char* text)
{
    FlatTable table;
    table.ready = true;
    HuffmanCodec codec(&table);
    PacketBuffer out(256);
    out.WriteCString(sender, std::strlen(sender));
    EXPECT_GT(codec.Encode(out, text, std::strlen(text)), 0u);
    // Only the bytes written so far belong to the message, not the whole 256-byte buffer.
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Position());
}

} // namespace

TEST(GroupAndChatMessagesTest, WithoutTheirStoresBothAreReadAndDropped)
{
    // The fixture's context is left without a group state or chat log, so Handled together with an
    // equal snapshot means the bodies were consumed without effect.
    HandlerFixture f;
    const std::string before = f.Snapshot();
    EXPECT_EQ(f.Send(179, kAddMember), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(113, ChatBody("Mo", "hi")), HandlerStatus::Handled);
    EXPECT_EQ(f.Snapshot(), before);
}

TEST(GroupAndChatMessagesTest, AGroupDeltaReachesTheGroupStateAndACutOneChangesNothing)
{
    HandlerFixture f;
    GroupState group;
    OneStat definitions;
    f.context.groupState = &group;
    f.context.groupDefinitions = &definitions;
    // Without its last three bytes the body ends inside the member record. Both the member list
    // and the update number must stay as they were, so that the complete body, which also carries
    // number 0, still applies afterwards.
    const std::vector<uint8_t> cut(kAddMember.begin(), kAddMember.end() - 3);
    EXPECT_EQ(f.Send(179, cut), HandlerStatus::Error);
    EXPECT_TRUE(group.members.empty());
    EXPECT_EQ(group.updateNumber, 0u);

    ASSERT_EQ(f.Send(179, kAddMember), HandlerStatus::Handled);
    ASSERT_EQ(group.members.size(), 1u);
    EXPECT_STREQ(group.members[0]->name.CStr(), "Al");
    // 830 is 0x33E, found in the body as the bytes 0, 0, 3, 0x3E.
    EXPECT_EQ(group.members[0]->stats[0].experience, 830u);
    // The delta carried number 0, equal to the group's own, and applying it moves the group on to
    // 1.
    EXPECT_EQ(group.updateNumber, 1u);
}

TEST(GroupAndChatMessagesTest, ACodedChatLineWaitsForTheCodeThenReachesTheLog)
{
    HandlerFixture f;
    FlatTable table;
    HuffmanCodec codec(&table);
    Log log;
    f.context.chatCodec = &codec;
    f.context.chatLog = &log;
    const std::vector<uint8_t> body = ChatBody("Mo", "hello");
    // Without the code table the handler must report NotReady and log nothing. The very same body
    // is sent again once the table is ready, and it must then give exactly one line.
    EXPECT_EQ(f.Send(113, body), HandlerStatus::NotReady);
    EXPECT_TRUE(log.lines.empty());
    table.ready = true;
    EXPECT_EQ(f.Send(113, body), HandlerStatus::Handled);
    EXPECT_EQ(log.lines, (std::vector<std::string> {"6 Mo: hello"}));
}

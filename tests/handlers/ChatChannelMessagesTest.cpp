// The joined channel (85, 24), the channel settings (3) and channel records (124) with their
// numbered deltas (37, 30), played from the encoders of tools/server_messages.py.

#include "HandlerFixture.h"

#include "core/DisplayName.h"
#include "vars/ChatChannels.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Checks how the chat-channel messages change the client's joined channel, its settings records
// and its channel records. A Python script prints named messages as hex, which are parsed once and
// then looked up by name and sent through the handler fixture. The outcome is read back as member
// strings, text dumps, a count of listener calls and the serials stamped in the change log. Sends
// within a test build on one another: a delta applies only to the update number the record has
// reached, so their order matters. Owner selection is tested on bare settings records, and the
// sorting test builds its own message bodies.
struct ChannelMessage {
    int opcode = 0;
    std::vector<uint8_t> body;
};

// Collects a command's standard output. A pipe that cannot be opened gives an empty string, and
// the exit status is not looked at, so callers notice a failed command only by its output.
std::string RunCommand(const std::string& command)
{
    std::string text;
    // The deleter is pclose, so the pipe is closed and the child waited for on each way out of the
    // function.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    return text;
}

// The named cases of tools/server_messages.py chat-channel-cases.
const std::map<std::string, ChannelMessage>& ChannelCases()
{
    // A function-local static, so the script runs once per process, at the first lookup, however
    // many tests ask for cases.
    static const std::map<std::string, ChannelMessage> cases = [] {
        std::map<std::string, ChannelMessage> out;
        std::istringstream lines(
            RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py chat-channel-cases"));
        std::string name, hex;
        ChannelMessage m;
        // Each case is three words split by whitespace. An empty body has to be printed as "-",
        // because an empty third word would make the extraction take the next case's name as hex.
        while (lines >> name >> m.opcode >> hex) {
            m.body.clear();
            // Two digits make one byte: "0a1f" gives 10 and 31. The same message object is reused
            // for each case, hence the clear before this loop.
            for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                m.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out[name] = m;
        }
        return out;
    }();
    return cases;
}

// An unknown name records a failure but does not stop the test. The caller then gets a static
// message with opcode -1 and no body, so the returned reference stays valid.
const ChannelMessage& ChannelCase(const std::string& name)
{
    static const ChannelMessage none {-1, {}};
    auto it = ChannelCases().find(name);
    EXPECT_NE(it, ChannelCases().end()) << "no case " << name;
    return it != ChannelCases().end() ? it->second : none;
}

// Lists the members in their stored order as name@world with single spaces between, so one string
// comparison checks content and order together, as in "Al@2 bob@3".
std::string Members(const JoinedChannel& channel)
{
    std::string out;
    for (const JoinedChannelMember& m : channel.members)
        out += (out.empty() ? "" : " ") + std::string(m.name.CStr()) + "@" + std::to_string(m.world);
    return out;
}

// Puts the chosen record in slot 0 of an otherwise empty set, so it is the first section of the
// dump whichever slot it came from. The text between the first "| " and the next " |" is returned.
std::string SettingsDump(const ChatChannelSlots& slots, int slot)
{
    ChatChannelSlots one;
    one.settings[0] = slots.settings[slot];
    const std::string all = kiln_test::DumpChatChannels(JoinedChannel(), one);
    const size_t from = all.find("| ") + 2;
    return all.substr(from, all.find(" |", from) - from);
}

// Works like SettingsDump, but the channel sections come after the two settings sections, which
// are empty here and therefore have a fixed text to search for.
std::string ChannelDump(const ChatChannelSlots& slots, int slot)
{
    ChatChannelSlots one;
    one.channels[0] = slots.channels[slot];
    const std::string all = kiln_test::DumpChatChannels(JoinedChannel(), one);
    // 30 is the length of the searched text: 14 characters for each "| no settings " and 2 for the
    // last "| ". It must change together with that literal.
    const size_t from = all.find("| no settings | no settings | ") + 30;
    return all.substr(from, all.find(" |", from) - from);
}

class ChatChannelMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the script printed nothing, the test ends here with one clear failure instead of one
        // for each missing case.
        ASSERT_FALSE(ChannelCases().empty());
        f.players.player->displayName = "Me";
        // Counts listener calls. The tests use it to tell changes to the member list, which are
        // reported, from changes that only stamp a serial.
        f.joinedChannel.changeListener = [this] { ++changes; };
        // The value a handler is expected to stamp into the serials entry of what it changed.
        // Tests raise it before a send so that a fresh stamp differs from an old one.
        f.changeLog.serial = 70;
    }
    HandlerStatus Send(const std::string& name) { return f.Send(ChannelCase(name).opcode, ChannelCase(name).body); }

    HandlerFixture f;
    int changes = 0;
};

} // namespace

TEST_F(ChatChannelMessagesTest, AWholeChannelIsAppendedSortedByFoldedNameAndLeft)
{
    ASSERT_EQ(Send("joined"), HandlerStatus::Handled);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kJoinedChannelSerial], 70u);
    EXPECT_STREQ(f.joinedChannel.ownerName.CStr(), "Owner");
    EXPECT_STREQ(f.joinedChannel.channelName.CStr(), "Talk");
    EXPECT_EQ(f.joinedChannel.channelRank, -3);
    EXPECT_EQ(f.joinedChannel.ownRank, 4);
    EXPECT_EQ(changes, 1);
    // A name of 14 letters folds to nothing and sorts first; bob and Bob fold alike and sit
    // together in either order.
    const std::string order = Members(f.joinedChannel);
    // The accented name standing between bob and Me shows that the order follows the folded name:
    // by raw bytes, 0xC3 would come after every ASCII letter.
    EXPECT_TRUE(order == "Verylongname13@4 Al@2 bob@3 Bob@7 \xC3\x89mile@9 Me@1" ||
                order == "Verylongname13@4 Al@2 Bob@7 bob@3 \xC3\x89mile@9 Me@1")
        << order;
    EXPECT_STREQ(f.joinedChannel.members.back().worldName.CStr(), "Home");

    // Without a list only the names and rank change.
    f.changeLog.serial = 71;
    ASSERT_EQ(Send("joined-no-list"), HandlerStatus::Handled);
    EXPECT_STREQ(f.joinedChannel.ownerName.CStr(), "Owner2");
    EXPECT_STREQ(f.joinedChannel.channelName.CStr(), "Talk2");
    EXPECT_EQ(f.joinedChannel.channelRank, 5);
    EXPECT_EQ(f.joinedChannel.members.size(), 6u);
    // Still 1: the message is handled and stamped, but with the member list untouched the listener
    // is not called.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kJoinedChannelSerial], 71u);

    // A second whole channel appends to the list it finds.
    ASSERT_EQ(Send("joined-again"), HandlerStatus::Handled);
    // Al now appears twice, so a whole channel does not replace members of the same name. The 26
    // characters end just before bob and Bob, whose order is not fixed.
    EXPECT_EQ(Members(f.joinedChannel).substr(0, 26), "Verylongname13@4 Al@2 Al@2");
    EXPECT_EQ(f.joinedChannel.members.size(), 7u);
    EXPECT_EQ(changes, 2);

    f.changeLog.serial = 72;
    ASSERT_EQ(Send("joined-left"), HandlerStatus::Handled);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kJoinedChannelSerial], 72u);
    EXPECT_TRUE(f.joinedChannel.channelName.IsEmpty());
    EXPECT_TRUE(f.joinedChannel.ownerName.IsEmpty());
    EXPECT_TRUE(f.joinedChannel.members.empty());
    EXPECT_EQ(f.joinedChannel.ownRank, -1);
    EXPECT_EQ(f.joinedChannel.channelRank, -1);
    // Leaving empties the list and sets both ranks to -1, yet the listener count stays at 2.
    EXPECT_EQ(changes, 2);
}

// The steps run in sequence on one channel, so each row describes the state after all the rows
// above it, and its change count is a running total.
TEST_F(ChatChannelMessagesTest, MembersAreUpdatedByExactNameAndRemovedByNameAndWorld)
{
    ASSERT_EQ(Send("joined"), HandlerStatus::Handled);
    // Drops the call made by the whole channel, so the totals in the table count single-member
    // messages only.
    changes = 0;
    struct Step {
        const char* name;
        const char* members;
        int32_t ownRank;
        int changes;
    };
    // A star stands for bob@12 and Bob@7 in either order. The last row has none, because Bob@7 is
    // gone by then and the order is certain. The row with the empty name keeps the total at 3: it
    // is handled but changes and reports nothing.
    const Step steps[] = {
        // Only "bob" moves; "Bob" is another member.
        {"member-bob-moves",    "Verylongname13@4 Al@2 * \xC3\x89mile@9 Me@1", 4, 1},
        {"member-new",          "Verylongname13@4 Al@2 * Cat@5 \xC3\x89mile@9 Me@1", 4, 2},
        {"member-me",           "Verylongname13@4 Al@2 * Cat@5 \xC3\x89mile@9 Me@1", 6, 3},
        {"member-empty-name",   "Verylongname13@4 Al@2 * Cat@5 \xC3\x89mile@9 Me@1", 6, 3},
        // No Bob on world 8: nothing goes, but the listener still hears of it.
        {"member-remove-bob-8", "Verylongname13@4 Al@2 * Cat@5 \xC3\x89mile@9 Me@1", 6, 4},
        {"member-remove-bob-7", "Verylongname13@4 Al@2 bob@12 Cat@5 \xC3\x89mile@9 Me@1", 6, 5},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(Send(step.name), HandlerStatus::Handled) << step.name;
        std::string expected = step.members;
        const std::string actual = Members(f.joinedChannel);
        const size_t star = expected.find('*');
        if (star != std::string::npos) {
            // bob and Bob fold alike: either order.
            const std::string a = expected.substr(0, star) + "bob@12 Bob@7" + expected.substr(star + 1);
            const std::string b = expected.substr(0, star) + "Bob@7 bob@12" + expected.substr(star + 1);
            EXPECT_TRUE(actual == a || actual == b) << step.name << ": " << actual;
        } else {
            EXPECT_EQ(actual, expected) << step.name;
        }
        EXPECT_EQ(f.joinedChannel.ownRank, step.ownRank) << step.name;
        EXPECT_EQ(changes, step.changes) << step.name;
    }
    // The move must have replaced the world's name along with its number.
    for (const JoinedChannelMember& m : f.joinedChannel.members) {
        if (std::string(m.name.CStr()) == "bob") {
            EXPECT_STREQ(m.worldName.CStr(), "W12");
        }
    }

    // A removal from an empty list tells nobody.
    ASSERT_EQ(Send("joined-left"), HandlerStatus::Handled);
    ASSERT_EQ(Send("member-remove-bob-7"), HandlerStatus::Handled);
    // Still 5, so neither leaving nor the removal that found an empty list called the listener.
    EXPECT_EQ(changes, 5);
}

// Compares the handler's order with that of the system's sort tool. The expected names are folded
// by the same NormaliseDisplayName, so this checks the ordering and not the folding itself.
TEST_F(ChatChannelMessagesTest, MemberOrderIsTheByteOrderOfTheFoldedNames)
{
    // 254 members with names of letters, accents and separators: in one whole channel, in two
    // (the second merged into the sorted first), and in one after a list that is out of order.
    const char* pieces[] = {"a", "B", "z", "\xC3\xA9", "\xC3\x89", "\xC3\x9F", "_", " ", "-", "\xC3\x8C", "q", "#", "["};
    // A fixed seed with wrapping unsigned arithmetic gives the same names on every run, so a
    // failure can be repeated.
    uint32_t state = 110;
    // Only the first six bytes are used as the message header; channelOf writes its own member
    // count in place of the last one.
    std::vector<uint8_t> body = {'O', 0, 0, 'C', 0, 1, 255};
    std::vector<std::string> names;
    for (int i = 0; i < 254; ++i) {
        std::string name;
        // Gives 1 to 15 pieces. The first draw from seed 110 is 17205, a multiple of 15, so the
        // first name has a single piece.
        const int length = 1 + int((state = state * 1103515245u + 12345u) >> 16) % 15;
        for (int j = 0; j < length; ++j)
            name += pieces[((state = state * 1103515245u + 12345u) >> 16) % 13];
        names.push_back(name);
    }
    // Builds a whole-channel body for the names from first up to but not including last. The count
    // is one byte, which the 254 names still fit.
    const auto channelOf = [&names, &body](size_t first, size_t last) {
        std::vector<uint8_t> message(body.begin(), body.begin() + 6);
        message.push_back(uint8_t(last - first));
        for (size_t n = first; n < last; ++n) {
            // Written as Windows-1252 on the wire.
            const std::string& name = names[n];
            for (size_t i = 0; i < name.size(); ++i) {
                const uint8_t c = uint8_t(name[i]);
                // The accented pieces all start with 0xC3 in UTF-8, so adding 0x40 to the second
                // byte gives the single-byte code: 0xC3 0xA9 becomes 0xE9. The increment inside
                // the index skips that second byte.
                message.push_back(c == 0xC3 ? uint8_t(0x40 + uint8_t(name[++i])) : c);
            }
            // The first 0 ends the name; the other bytes are the same for each member, so only
            // names can affect the order.
            message.insert(message.end(), {0, 0, 0, 1, 2, 'w', 0});
        }
        return message;
    };
    // The stream lives in its own block below so that it is flushed and closed before sort opens
    // the file.
    const std::string path = ::testing::TempDir() + "kiln-folded-names.txt";
    {
        std::ofstream out(path, std::ios::binary);
        for (const std::string& name : names)
            out << NormaliseDisplayName(String(name.c_str()), 1).CStr() << '\n';
    }
    // LC_ALL=C makes sort compare plain bytes; another locale could order accents and punctuation
    // differently. Names that fold alike give identical lines, so their relative order cannot
    // cause a mismatch.
    const std::string sorted = RunCommand("LC_ALL=C sort " + path);
    std::remove(path.c_str());

    // The split is how many names are placed before the last message. With 150, the last message
    // brings the other 104; a split equal to the full count means nothing is placed first.
    const struct {
        const char* name;
        size_t split;
        bool unsortedFirst;
    } cases[] = {{"one channel", names.size(), false}, {"two channels", 150, false}, {"after an unsorted list", 150, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and a whole channel appends, so each must start from an
        // empty list.
        f.joinedChannel.Leave();
        if (c.unsortedFirst) {
            // The first part placed by hand in reverse order of the folded names.
            for (size_t n = 0; n < c.split; ++n) {
                // These members bypass the handler, so the folded name has to be filled in here as
                // well.
                JoinedChannelMember& m = f.joinedChannel.members.emplace_back();
                m.name = String(names[n].c_str());
                m.normalisedName = NormaliseDisplayName(m.name, 1);
            }
            // The swapped operands sort in descending order. Sending the rest must still leave the
            // whole list ascending, which inserting into a list assumed to be sorted would not
            // achieve.
            std::sort(f.joinedChannel.members.begin(), f.joinedChannel.members.end(),
                      [](const JoinedChannelMember& a, const JoinedChannelMember& b) {
                          return std::string(b.normalisedName.CStr()) < std::string(a.normalisedName.CStr());
                      });
        } else if (c.split < names.size()) {
            ASSERT_EQ(f.Send(85, channelOf(0, c.split)), HandlerStatus::Handled);
        }
        // Without an earlier part, the last message starts at name 0 and carries them all.
        const size_t first = c.split < names.size() ? c.split : 0;
        ASSERT_EQ(f.Send(85, channelOf(first, names.size())), HandlerStatus::Handled);
        ASSERT_EQ(f.joinedChannel.members.size(), names.size());
        std::string ours;
        for (const JoinedChannelMember& m : f.joinedChannel.members)
            ours += std::string(m.normalisedName.CStr()) + "\n";
        EXPECT_EQ(ours, sorted);
    }
}

// Each row sends a record of one version and compares the dump of the slot it should fill. In the
// dumps, i, l and s before a value mark an int, a long and a string; 1099511627776 is 2 to the
// 40th, so it also shows that longs are not cut to 32 bits.
TEST_F(ChatChannelMessagesTest, SettingsRecordsOfEveryVersion)
{
    struct Row {
        const char* name;
        int slot;
        const char* dump;
    };
    const Row rows[] = {
        {"settings-v1", 0, "settings 4 'One' 16912900 0 0 0 0 0 0 owner 0 deputy -1 [Ann/126/0/0/0] 't'"},
        {"settings-v2", 1, "settings 7 '' 0 0 0 0 0 0 0 owner 0 deputy -1 [Ann/126/7/0/0] [Bo/100/8/0/0]"},
        {"settings-v3", 0, "settings 0 '' 16912900 0 0 0 0 0 0 owner -1 deputy -1 1=i3"},
        {"settings-v4", 0, "settings 0 '' 100 -5 0 0 0 0 0 owner -1 deputy -1"},
        {"settings-v5", 0, "settings 0 '' 0 0 0 0 0 0 0 owner 0 deputy -1 [Ann/126/1/65535/0]"},
        // Ranks 125, 125, 126: the owner is the third and the first is deputy; a later value of
        // variable 7 wins.
        {"settings-v6", 1,
         "settings 4294967295 'Six' -1 77 1 -1 2 -128 1 owner 2 deputy 0 [Ann/125/252645135/5/1] [Bo/125/1/6/0] "
         "[Cy/126/2/7/1] 'rules' 'more' 5=s'hi' 6=none 7=i9 8=l1099511627776"},
    };
    for (const Row& row : rows) {
        // A new serial for each row, so a stamp left by the row before cannot satisfy the check.
        f.changeLog.serial += 1;
        ASSERT_EQ(Send(row.name), HandlerStatus::Handled) << row.name;
        EXPECT_EQ(SettingsDump(f.chatChannels, row.slot), row.dump) << row.name;
        EXPECT_EQ(f.changeLog.serials[ChangeLog::kChatChannelSettingsSerial], f.changeLog.serial) << row.name;
    }

    // The client scripts read the variables as a domain they cannot write.
    ChatChannelSettings& six = *f.chatChannels.settings[1];
    VarBitRef bits;
    bits.base.id = 7;
    bits.lowBit = 0;
    bits.highBit = 2;
    // Variable 7 holds 9, binary 1001, and its bits 0 to 2 are 001.
    EXPECT_EQ(six.GetBits(bits), 1);
    // Starts as true so that the false below can only come from the refused write.
    bool ok = true;
    six.variables.SetBits(bits, 0, ok);
    EXPECT_FALSE(ok);
    // This write has no result to check, so the value is read back and must still be 9.
    six.variables.SetValue(bits.base, MakeIntValue(0));
    EXPECT_EQ(IntOf(six.GetValue(bits.base)), 9);

    f.changeLog.serial += 1;
    ASSERT_EQ(Send("settings-clear-1"), HandlerStatus::Handled);
    // Slots count from 0 here: the case named with a 1 empties index 0, and the record at index 1
    // stays.
    EXPECT_FALSE(f.chatChannels.settings[0]);
    EXPECT_TRUE(f.chatChannels.settings[1]);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kChatChannelSettingsSerial], f.changeLog.serial);
}

// SelectOwner works over the ranks alone: the first member with the highest rank becomes owner and
// is raised to 126, and the first other member at 125 becomes deputy. An index of -1 means there
// is none.
TEST(ChatChannelSettingsTest, TheOwnerIsTheFirstOfTheHighestRankAndTheDeputyTheFirstOther125)
{
    struct Row {
        std::vector<int32_t> ranks;
        int32_t owner;
        int32_t deputy;
    };
    // With 125 and 100, the only 125 becomes the owner, which leaves no deputy. With -5, -1 and
    // -3, index 1 wins, so negative ranks take part as well.
    const Row rows[] = {
        {{},                   -1, -1},
        {{5},                   0, -1},
        {{125, 125, 126},       2,  0},
        {{125, 100},            0, -1},
        {{124, 125, 125, 126},  3,  1},
        {{100, 126, 125, 126},  1,  2},
        {{-5, -1, -3},          1, -1},
    };
    for (const Row& row : rows) {
        ChatChannelSettings record;
        for (int32_t rank : row.ranks)
            record.members.push_back({String("m"), rank, 0, 0, false});
        record.SelectOwner();
        EXPECT_EQ(record.ownerIndex, row.owner) << ::testing::PrintToString(row.ranks);
        EXPECT_EQ(record.deputyIndex, row.deputy) << ::testing::PrintToString(row.ranks);
        if (row.owner >= 0) {
            EXPECT_EQ(record.members[size_t(row.owner)].rank, ChatChannelSettings::kOwnerRank);
        }
    }
    // A member added to a record without an owner becomes the owner; later ones join at 0.
    ChatChannelSettings record;
    // Both members are added with rank 7, which AppendMember does not keep: the first ends at 126
    // and the second at 0.
    record.AppendMember({String("a"), 7, 0, 0, false});
    record.AppendMember({String("b"), 7, 0, 0, false});
    EXPECT_EQ(record.ownerIndex, 0);
    EXPECT_EQ(record.members[0].rank, 126);
    EXPECT_EQ(record.members[1].rank, 0);
}

// The record starts at update number 7, and each delta that applies raises it by one, up to 11 at
// the end. Leaving out or moving a send would make the later deltas miss their number.
TEST_F(ChatChannelMessagesTest, SettingsDeltasApplyOncePerUpdateNumber)
{
    ASSERT_EQ(Send("settings-v2"), HandlerStatus::Handled);
    f.changeLog.serial = 80;
    ASSERT_EQ(Send("settings-delta-7"), HandlerStatus::Handled);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kChatChannelSettingsSerial], 80u);
    // Ann, the former owner, is gone, so Bo moves to index 0 with his rank of 100. Dee holds 126
    // at index 1 as the new owner, and Eve has joined at 0.
    const char* applied = "settings 8 'Renamed' 0 -5 1 -1 2 3 0 owner 1 deputy -1 [Bo/100/168/0/0] [Dee/126/0/0/0] "
                          "[Eve/0/0/4660/1] 3=i65280 4=i77 5=l8589934592 6=s's'";
    EXPECT_EQ(SettingsDump(f.chatChannels, 1), applied);
    // The same number again is an old delta.
    ASSERT_EQ(Send("settings-delta-7"), HandlerStatus::Handled);
    EXPECT_EQ(SettingsDump(f.chatChannels, 1), applied);

    // Code 15 ends the list; what came before it applies.
    ASSERT_EQ(Send("settings-delta-8-code-15"), HandlerStatus::Handled);
    EXPECT_EQ(f.chatChannels.settings[1]->updateNumber, 9u);
    ASSERT_EQ(f.chatChannels.settings[1]->texts.size(), 1u);
    EXPECT_STREQ(f.chatChannels.settings[1]->texts[0].CStr(), "kept");
    // Bits 0 to 31 replace the whole word.
    ASSERT_EQ(Send("settings-delta-full-word"), HandlerStatus::Handled);
    EXPECT_EQ(uint32_t(f.chatChannels.settings[1]->members[0].bits), 0xDEADBEEFu);

    // The serial has not moved since it was set to 80, so a stamp by a refused message would write
    // the same value and leave the snapshot equal.
    const std::string before = f.Snapshot();
    for (const char* name : {"settings-delta-bit-32", "settings-delta-low-above-high"}) {
        EXPECT_EQ(Send(name), HandlerStatus::Error) << name;
        EXPECT_EQ(f.Snapshot(), before) << name;
    }
    // A field of one bit (low = high) is a field like any other.
    ASSERT_EQ(Send("settings-delta-single-bit"), HandlerStatus::Handled);
    // Only bit 0 differs: the last hex digit goes from F, 1111, to E, 1110.
    EXPECT_EQ(uint32_t(f.chatChannels.settings[1]->members[0].bits), 0xDEADBEEEu);
    EXPECT_EQ(f.chatChannels.settings[1]->updateNumber, 11u);
}

// Follows slot 0 from update 40 to 42 through two deltas, with slot 1 filled and later emptied
// beside it.
TEST_F(ChatChannelMessagesTest, ChannelRecordsAndTheirDeltasAppliedLastFirst)
{
    ASSERT_EQ(Send("channel-v2"), HandlerStatus::Handled);
    EXPECT_EQ(ChannelDump(f.chatChannels, 0), "channel 40 'Chan' 1 -2 3 [Ann/4/300/0/0] [Bo/-1/2/0/0]");
    f.changeLog.serial = 90;
    ASSERT_EQ(Send("channel-v3"), HandlerStatus::Handled);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kChatChannelSerial], 90u);
    EXPECT_EQ(ChannelDump(f.chatChannels, 1), "channel 9 'Three' 0 0 0 [Cy/1/65535/0/1] [Di/2/0/0/0]");

    // Applied from the last operation back: the member is changed and renamed, the removal of
    // index 2 finds no third member, and only then is Cy appended.
    ASSERT_EQ(Send("channel-delta-40"), HandlerStatus::Handled);
    // The order matters to the result: applied from the front, Cy would already stand at index 2
    // when the removal of index 2 ran, and would be taken out again.
    const char* applied = "channel 41 'Renamed' 1 8 7 [Ann2/9/10/11/1] [Bo/-1/2/0/0] [Cy/2/5/9/0]";
    EXPECT_EQ(ChannelDump(f.chatChannels, 0), applied);
    // The record is at 41 now, so the repeated delta for 40 is reported as handled and changes
    // nothing.
    ASSERT_EQ(Send("channel-delta-40"), HandlerStatus::Handled);
    EXPECT_EQ(ChannelDump(f.chatChannels, 0), applied);
    // Code 2 ends the list.
    ASSERT_EQ(Send("channel-delta-41-code-2"), HandlerStatus::Handled);
    EXPECT_EQ(ChannelDump(f.chatChannels, 0), "channel 42 'Renamed' 1 8 7 [Ann2/9/10/11/1] [Bo/-1/2/0/0] [Cy/2/5/9/0] "
                                              "[Dee/1/1/0/0]");

    f.changeLog.serial = 91;
    ASSERT_EQ(Send("channel-clear-2"), HandlerStatus::Handled);
    EXPECT_FALSE(f.chatChannels.channels[1]);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kChatChannelSerial], 91u);
}

// First sends whole messages that must be refused, then cuts good messages at each length. A
// refusal must leave all state but the serials as it was, so no handler may store part of a record
// before it has read it to the end.
TEST_F(ChatChannelMessagesTest, UnreadableRecordsAndCutBodiesChangeNothing)
{
    for (const char* name : {"joined", "settings-v2", "settings-v6", "channel-v2", "channel-v3"})
        ASSERT_EQ(Send(name), HandlerStatus::Handled) << name;
    // The snapshot covers the serials, and a refused record still stamps one. They are saved here
    // and put back before each comparison, so that only other changes count.
    const auto serials = f.changeLog.serials;
    const std::string before = f.Snapshot();
    f.changeLog.serial = 99;
    for (const char* name : {"settings-v0", "settings-v7", "settings-flags-3", "settings-flags-0", "channel-flags-1"}) {
        EXPECT_EQ(Send(name), HandlerStatus::Error) << name;
        // The change is still announced; nothing else moves.
        EXPECT_EQ(f.changeLog.serials[ChannelCase(name).opcode == 3 ? ChangeLog::kChatChannelSettingsSerial
                                                              : ChangeLog::kChatChannelSerial],
                  99u);
        f.changeLog.serials = serials;
        EXPECT_EQ(f.Snapshot(), before) << name;
    }
    // A settings message without even its selector.
    EXPECT_EQ(f.Send(3, {}), HandlerStatus::Error);
    EXPECT_EQ(f.Send(124, {}), HandlerStatus::Error);
    f.changeLog.serials = serials;
    EXPECT_EQ(f.Snapshot(), before);

    // Every record cut anywhere but where a shorter body means something else (the selector
    // alone empties a slot; an empty 85 leaves the channel).
    const char* records[] = {"joined", "joined-no-list", "member-new", "member-remove-bob-7", "settings-v1",
                             "settings-v6", "channel-v2", "channel-v3", "settings-delta-7", "channel-delta-40"};
    for (const char* name : records) {
        const ChannelMessage& m = ChannelCase(name);
        // Tries each proper prefix, from no bytes at all to one byte short of the full body.
        for (size_t cut = 0; cut < m.body.size(); ++cut) {
            // A new fixture for each cut, because some cuts are valid messages and would change
            // the state the next cut starts from.
            HandlerFixture g;
            g.players.player->displayName = "Me";
            // Gives the deltas records to work on: settings at update 7 and a channel at update
            // 40. Without a matching number, a cut delta might be passed over as old instead of
            // being read.
            for (const char* setup : {"joined", "settings-v2", "channel-v2"})
                ASSERT_EQ(g.Send(ChannelCase(setup).opcode, ChannelCase(setup).body), HandlerStatus::Handled);
            // Cleared before the snapshot and again after the send, so that a stamp does not count
            // as a change.
            g.changeLog.serials = {};
            const std::string untouched = g.Snapshot();
            const std::vector<uint8_t> body(m.body.begin(), m.body.begin() + ptrdiff_t(cut));
            const HandlerStatus status = g.Send(m.opcode, body);
            const bool meaningful = (m.opcode == 85 && cut == 0) || ((m.opcode == 3 || m.opcode == 124) && cut == 1);
            // A delta cut between two operations is a shorter list; one cut inside its header
            // or inside an operation is refused.
            const bool deltaBoundary = (m.opcode == 37 || m.opcode == 30) && status == HandlerStatus::Handled &&
                                       cut >= (m.opcode == 37 ? 13u : 17u);
            // A handled delta is accepted only from 13 bytes for opcode 37 and 17 for opcode 30.
            // One handled at 12 bytes falls through and fails the check for Error below.
            if (meaningful || deltaBoundary)
                continue;
            g.changeLog.serials = {};
            EXPECT_EQ(status, HandlerStatus::Error) << name << " cut at " << cut;
            EXPECT_EQ(g.Snapshot(), untouched) << name << " cut at " << cut;
        }
    }
}

// The friends and ignore lists (13, 77), the game message (2), the walk text (4), the typed
// chat lines (14, 21, 51, 92, 186) and the quick-chat lines (46, 61, 72, 86, 134), played from the encoders of tools/server_messages.py through
// the bound handler table into a real chat log.

#include "../ui/MiniMenuTestSupport.h"
#include "HandlerFixture.h"

#include "core/HeapShared.h"
#include "definitions/DualSourceCache.h"
#include "handlers/ChatLog.h"
#include "handlers/ChatRanks.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "login/PlayerHighlight.h"
#include "scene/PlayerCharacter.h"
#include "vars/SocialLists.h"
#include "net/HuffmanCodec.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// One encoded server message: the opcode that selects the handler and the body bytes passed to it.
// The opcode -1 is used for the placeholder that Case returns for an unknown name.
struct Message {
    int opcode = 0;
    std::vector<uint8_t> body;
};

// Returns what the command writes to its standard output. A pipe that cannot be opened gives an
// empty string and the exit status is not reported, so callers have to judge the output itself:
// SetUp wants at least one case, and the sort test counts its lines.
std::string RunCommand(const std::string& command)
{
    std::string text;
    // pclose as the deleter closes the pipe and waits for the command on each way out; unique_ptr
    // does not call it for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    return text;
}

// Turns pairs of hex digits into bytes, so "0aff" becomes 10, 255. A lone "-" stands for an empty
// body, because the whitespace-separated output has no way to show an empty word. An odd last
// digit is left out, and a pair that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The named cases of tools/server_messages.py social-cases; "lengths" holds the chat code.
const std::map<std::string, Message>& Cases()
{
    // The script runs once, at the first call, and the tests of this process then share the
    // constant map. A test that wants a changed body has to copy it first.
    static const std::map<std::string, Message> cases = [] {
        std::map<std::string, Message> out;
        std::istringstream lines(RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py social-cases"));
        std::string name, hex;
        Message m;
        // A record is three words: name, opcode and hex body. Reading stops at the first record
        // that does not parse, so later names would be absent and reported by Case.
        while (lines >> name >> m.opcode >> hex) {
            m.body = FromHex(hex);
            out[name] = m;
        }
        return out;
    }();
    return cases;
}

// Looks a case up by name. An unknown name is recorded as a test failure without stopping the
// test, and the caller still gets a valid reference, to an empty message with opcode -1.
const Message& Case(const std::string& name)
{
    static const Message none {-1, {}};
    auto it = Cases().find(name);
    EXPECT_NE(it, Cases().end()) << "no case " << name;
    return it != Cases().end() ? it->second : none;
}

// The chat code lengths, answered once the test says the table is there.
class CodeTable : public HuffmanTableSource {
public:
    // Returning false says that the table is not there yet and leaves lengths alone; typed chat
    // then answers NotReady. Once ready is set, the lengths come from the script's "lengths" case,
    // so its text encoder and the codec here work from the same table.
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        if (!ready)
            return false;
        for (uint8_t l : Case("lengths").body)
            lengths.PushBack(l);
        return true;
    }
    // Cleared by tests that need typed text to wait, or that show a message does not need the
    // table.
    bool ready = true;
};

// Writes an entry in the form that the expected strings use: type, shown sender, shown display
// name, plain sender name, channel, phrase id, rank id and text. An entry without a rank prints
// rank -1, which keeps it apart from rank 0.
std::string Line(const ChatLogEntry& e)
{
    std::ostringstream o;
    o << e.type << " '" << e.senderShown.CStr() << "' '" << e.displayShown.CStr() << "' '" << e.senderName.CStr()
      << "' '" << e.channel.CStr() << "' " << e.phraseId << " rank " << (e.rank ? e.rank->id : -1) << ": "
      << e.text.CStr();
    return o.str();
}

// Joins the names in list order, so that one string comparison checks both the members and the
// sorting.
std::string Friends(const SocialLists& lists)
{
    std::string out;
    for (const FriendEntry& f : lists.friends)
        out += (out.empty() ? "" : " ") + std::string(f.name.CStr());
    return out;
}

// The lists and the log as text, for "nothing changed" checks.
std::string Dump(const SocialLists& lists, const ChatLog& log)
{
    // The checks see only what is written here: a new entry field has to be added, or a change to
    // it would go unnoticed. Of the status changes only the number is included, and of the log
    // only its size and newest id.
    std::ostringstream o;
    for (const FriendEntry& f : lists.friends)
        o << "[" << f.name.CStr() << '/' << f.previousName.CStr() << '/' << f.world << '/' << f.worldName.CStr()
          << '/' << f.valueByte << '/' << f.worldByte << '/' << f.flagBit1 << f.flagBit0 << '/' << f.worldValue
          << '/' << f.trailingText.CStr() << "]";
    for (const IgnoreEntry& i : lists.ignores)
        o << "{" << i.name.CStr() << '/' << i.previousName.CStr() << '/' << i.thirdText.CStr() << '/' << i.flag << "}";
    o << " changes " << lists.statusChanges.size() << " state " << lists.friendsState << " log " << log.Size() << ' '
      << log.NewestId();
    return o.str();
}

// Quick-chat phrases: 5 is "lvl <!" with one two-byte value, 6 "hello there" without values;
// 7 has no definition.
struct Phrases {
    Phrases()
    {
        // The phrases go under index 1, which gets room for ids 0 to 7. Id 7 stays without bytes,
        // so it has no definition until a test calls Put for it.
        first.resize(2);
        first[1].resize(8);
        // The "<" marks where the value goes: with 300 in the message the phrase reads "lvl 300!".
        // The tail makes the phrase take a value, and the lookup given to the cache knows only
        // kind 7.
        Put(5, "lvl <!", { 3, 1, 0, 7, 0, 0 });
        Put(6, "hello there", {});
    }
    // Builds a record from a leading 1, the text with its ending zero, the tail and a closing
    // zero. Tests may call it after messages were already played, to define a phrase late. The id
    // has to be below 8, the size set in the constructor.
    void Put(size_t id, const std::string& text, std::vector<uint8_t> tail)
    {
        std::vector<uint8_t> record { 1 };
        record.insert(record.end(), text.begin(), text.end());
        record.push_back(0);
        record.insert(record.end(), tail.begin(), tail.end());
        record.push_back(0);
        first[1][id].AssignRange(record.data(), record.data() + record.size());
    }
    DualSourceCache::Source first;
    DualSourceCache::Source second;
    ValueKind twoBytes { 2, 1 };
    // Declared after the sources and the value kind, since members are initialised in that order.
    // The lambda keeps this object's address, so a copy of Phrases would still ask the original
    // for its value kind.
    DualSourceCache cache { first, second, [this](int32_t kind) { return kind == 7 ? &twoBytes : nullptr; } };
};

// Connects the handler context to a real codec, chat log and phrase cache, so a message sent by
// name runs from its encoded bytes to the finished log line. The test framework creates a new
// object for each test, so lists, log and repeat keys start empty.
class SocialMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test at once when the script produced nothing, instead of failing later on
        // each name.
        ASSERT_FALSE(Cases().empty());
        f.context.chatCodec = &codec;
        f.context.chatLog = &log;
        f.context.phrases = [this] { return &phrases.cache; };
        // A nonzero serial, so that a stamped list can be told from one that was not touched.
        f.changeLog.serial = 40;
    }
    HandlerStatus Send(const std::string& name) { return f.Send(Case(name).opcode, Case(name).body); }
    // The text of the newest entry, or "none" while the log has no such entry. When a message
    // should log nothing, compare NewestId instead, because the newest text is then still that of
    // an earlier line.
    std::string Newest() const
    {
        const ChatLogEntry* e = log.Find(log.NewestId());
        return e != nullptr ? Line(*e) : "none";
    }

    HandlerFixture f;
    Phrases phrases;
    CodeTable table;
    // Has to follow table, whose address it takes.
    HuffmanCodec codec {&table};
    // Both callbacks return constants, so that entries do not depend on when the test runs.
    ChatLog log {[] { return 5; }, [] { return int64_t(1000); }};
};

} // namespace

TEST_F(SocialMessagesTest, FriendsAreStoredUpdatedRenamedAndStamped)
{
    // The first arrival of friends is not a change of status: Bob and Cy are online, yet
    // statusChanges is still empty below.
    ASSERT_EQ(Send("friends-three"), HandlerStatus::Handled);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kFriendsSerial], 40u);
    EXPECT_EQ(f.context.socialLists.friendsState, 2);
    // Without a world endpoint the own world is 0: Ann (world 0) sorts first, then Cy (flag
    // bit 1) before Bob.
    EXPECT_EQ(Friends(f.context.socialLists), "Ann Cy Bob");
    const FriendEntry& bob = f.context.socialLists.friends[2];
    EXPECT_STREQ(bob.worldName.CStr(), "Five");
    EXPECT_EQ(bob.worldByte, 3);
    EXPECT_EQ(bob.worldValue, -2);
    EXPECT_STREQ(bob.trailingText.CStr(), "t");
    EXPECT_EQ(f.context.socialLists.friends[0].worldByte, -1);
    EXPECT_TRUE(f.context.socialLists.statusChanges.empty());

    // Bob goes offline: one status change, and his world fields return to their defaults.
    ASSERT_EQ(Send("friends-bob-offline"), HandlerStatus::Handled);
    ASSERT_EQ(f.context.socialLists.statusChanges.size(), 1u);
    EXPECT_EQ(f.context.socialLists.statusChanges[0].world, 0);
    // Bob's world is now 0, the same as the own world, so he moves ahead of Cy, who is on world 7.
    EXPECT_EQ(Friends(f.context.socialLists), "Ann Bob Cy");
    EXPECT_EQ(f.context.socialLists.friends[1].worldByte, -1);
    // The value byte is not one of the world fields and keeps what the message gave it.
    EXPECT_EQ(f.context.socialLists.friends[1].valueByte, 9);
    // And back online before anything else: the earlier change is cancelled, none is added.
    ASSERT_EQ(Send("friends-bob-online"), HandlerStatus::Handled);
    EXPECT_TRUE(f.context.socialLists.statusChanges.empty());

    // A rename record matches by the folded previous name and changes only the names.
    ASSERT_EQ(Send("friends-rename-cy"), HandlerStatus::Handled);
    // Searched by name, because the test does not fix where the renamed friend ends up in the
    // order.
    const FriendEntry* cyrus = nullptr;
    for (const FriendEntry& e : f.context.socialLists.friends)
        if (std::string(e.name.CStr()) == "Cyrus")
            cyrus = &e;
    ASSERT_NE(cyrus, nullptr);
    EXPECT_STREQ(cyrus->previousName.CStr(), "CY");
    EXPECT_EQ(cyrus->world, 7);
    EXPECT_TRUE(cyrus->flagBit1);
    // Still three: the record renamed Cy and added nobody.
    EXPECT_EQ(f.context.socialLists.friends.size(), 3u);
}

TEST_F(SocialMessagesTest, AnEmptyPreviousNameRenamesNoFriendWithAnUnusableName)
{
    SocialLists& lists = f.context.socialLists;
    lists.friends.push_back({});
    lists.friends.back().name = "Averyverylongname"; // longer than 12: folds to nothing
    // Both the empty previous name and the stored long name fold to nothing. If two empty results
    // counted as equal, the long-named friend would be renamed; instead Zed is added as a second
    // entry.
    ASSERT_EQ(Send("friends-empty-previous-rename"), HandlerStatus::Handled);
    ASSERT_EQ(lists.friends.size(), 2u);
    EXPECT_STREQ(lists.friends[0].name.CStr(), "Averyverylongname");
    EXPECT_STREQ(lists.friends[1].name.CStr(), "Zed");
}

// Compares the sorting with the orders worked out by the script. A line holds the own world, the
// hex body of a friends message and then the names in the expected order. Each body is applied to
// an empty list, so the result depends on that one message and world only.
TEST_F(SocialMessagesTest, FriendsSortMatchesTheModelForEveryOwnWorld)
{
    std::istringstream lines(
        RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py friends-sort-cases 11 200"));
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        int32_t world = 0;
        std::string hex, name, expected;
        words >> world >> hex;
        while (words >> name)
            expected += (expected.empty() ? "" : " ") + name;
        SocialLists lists;
        const std::vector<uint8_t> body = FromHex(hex);
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        ASSERT_EQ(lists.ApplyFriendsUpdate(in, int(body.size()), world, 0), HandlerStatus::Handled);
        EXPECT_EQ(Friends(lists), expected) << line;
        ++cases;
    }
    // Without this count a script that printed nothing would let the test pass with no comparison
    // made.
    EXPECT_EQ(cases, 200);
}

TEST_F(SocialMessagesTest, The401stNameIsDropped)
{
    SocialLists lists;
    // The names run from n0 to n400. The first 400 fill the lists and n400 finds them full; its
    // messages are still Handled, so a full list is not an error.
    for (int i = 0; i < 401; ++i) {
        const std::string name = "n" + std::to_string(i);
        std::vector<uint8_t> friendBody(name.begin(), name.end());
        friendBody.insert(friendBody.begin(), 0);
        // The first zero ends the name and the other six leave the rest of the record empty or
        // zero. With a three-letter name that makes 1 + 3 + 7 = 11 bytes, the length of the first
        // record in "friends-three".
        friendBody.insert(friendBody.end(), {0, 0, 0, 0, 0, 0, 0});
        PacketBuffer in = PacketBuffer::View(friendBody.data(), friendBody.size());
        ASSERT_EQ(lists.ApplyFriendsUpdate(in, int(friendBody.size()), 0, 0), HandlerStatus::Handled);
        std::vector<uint8_t> ignoreBody(name.begin(), name.end());
        ignoreBody.insert(ignoreBody.begin(), 0);
        ignoreBody.insert(ignoreBody.end(), {0, 0, 0});
        PacketBuffer in2 = PacketBuffer::View(ignoreBody.data(), ignoreBody.size());
        ASSERT_EQ(lists.ApplyIgnoreUpdate(in2, int(ignoreBody.size())), HandlerStatus::Handled);
    }
    EXPECT_EQ(lists.friends.size(), 400u);
    EXPECT_EQ(lists.ignores.size(), 400u);
    EXPECT_STREQ(lists.friends.back().name.CStr(), "n399");
    EXPECT_FALSE(lists.IsIgnored(String("n400")));
    // Names are compared folded: capitals and the trailing space make no difference to "n399".
    EXPECT_TRUE(lists.IsIgnored(String("N399 ")));
}

TEST_F(SocialMessagesTest, IgnoresMatchByPreviousNameOnlyWhenAsked)
{
    ASSERT_EQ(Send("ignores-two"), HandlerStatus::Handled);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kFriendsSerial], 40u);
    SocialLists& lists = f.context.socialLists;
    ASSERT_EQ(lists.ignores.size(), 2u);
    EXPECT_TRUE(lists.ignores[0].flag);
    EXPECT_FALSE(lists.ignores[1].flag);
    // The previous name counts as well as the current one, and the underscore and lower case are
    // folded away.
    EXPECT_TRUE(lists.IsIgnored(String("old_mal")));
    EXPECT_FALSE(lists.IsIgnored(String("Averyverylongname")));

    ASSERT_EQ(Send("ignore-by-previous"), HandlerStatus::Handled);
    // The record found its entry by the previous name and changed it in place, so the size stays
    // at two. The unflagged record below is not matched that way and becomes a third entry.
    ASSERT_EQ(lists.ignores.size(), 2u);
    EXPECT_STREQ(lists.ignores[0].name.CStr(), "Mallory");
    EXPECT_STREQ(lists.ignores[0].thirdText.CStr(), "y");
    EXPECT_TRUE(lists.ignores[0].flag); // the flag stays
    ASSERT_EQ(Send("ignore-previous-unflagged"), HandlerStatus::Handled);
    EXPECT_EQ(lists.ignores.size(), 3u);
}

TEST_F(SocialMessagesTest, SelfOrFriendNeedsALocalPlayerAndAUsableName)
{
    ASSERT_EQ(Send("friends-three"), HandlerStatus::Handled);
    SocialLists& lists = f.context.socialLists;
    // The local player's own name is passed in by the caller. It folds to the same form as
    // "me_myself", so the player counts as a match without being on the friends list.
    const String me("Me Myself");
    EXPECT_TRUE(lists.IsSelfOrFriend(String("me_myself"), &me));
    EXPECT_TRUE(lists.IsSelfOrFriend(String("old cy"), &me));
    EXPECT_TRUE(lists.IsSelfOrFriend(String("ANN"), &me));
    // Ann is a friend, but without a local player's name the answer is false for her too.
    EXPECT_FALSE(lists.IsSelfOrFriend(String("ANN"), nullptr));
    EXPECT_FALSE(lists.IsSelfOrFriend(String("Dee"), &me));
    // Friend markers: only friends on a world mark a character.
    EXPECT_TRUE(lists.IsOnlineFriend(String("bob")));
    EXPECT_FALSE(lists.IsOnlineFriend(String("ann")));
    EXPECT_FALSE(lists.IsOnlineFriend(String("")));
}

TEST_F(SocialMessagesTest, ListBodiesCutAtEveryLengthChangeNothing)
{
    ASSERT_EQ(Send("friends-three"), HandlerStatus::Handled);
    ASSERT_EQ(Send("ignores-two"), HandlerStatus::Handled);
    const std::string before = Dump(f.context.socialLists, log);
    // A cut between whole records leaves a sound shorter message (the records already applied).
    struct {
        const char* name;
        // Lengths at which a cut falls between two records. In "friends-three" the first record
        // takes 11 bytes and the second ends at 33, so a cut at 11 is a valid message with one
        // friend and a cut at 12 is an error. "friends-bob-offline" has no such length, so each of
        // its cuts has to fail.
        std::vector<size_t> recordEnds;
    } const cases[] = {
        {"friends-three",       {11, 33}},
        {"ignores-two",         {15}},
        {"friends-bob-offline", {}},
    };
    for (const auto& c : cases) {
        const Message& m = Case(c.name);
        // Starts at 1: the empty body is not part of this check.
        for (size_t cut = 1; cut < m.body.size(); ++cut) {
            const std::vector<uint8_t> body(m.body.begin(), m.body.begin() + std::ptrdiff_t(cut));
            const bool whole = std::find(c.recordEnds.begin(), c.recordEnds.end(), cut) != c.recordEnds.end();
            EXPECT_EQ(f.Send(m.opcode, body), whole ? HandlerStatus::Handled : HandlerStatus::Error)
                << c.name << " cut at " << cut;
            // Compared after the valid shorter messages too. They repeat records that are already
            // applied, so neither the lists nor the number of status changes may move.
            EXPECT_EQ(Dump(f.context.socialLists, log), before) << c.name << " cut at " << cut;
        }
    }
}

TEST_F(SocialMessagesTest, GameMessagesGoToTheLogOrTheConsole)
{
    std::vector<std::string> printed;
    std::string input;
    // The hook writes the level in front of the text, so that one comparison at the end checks
    // level, text and order of the printed lines.
    f.context.debugHooks.print = [&printed](int32_t level, const String& text) {
        printed.push_back(std::to_string(level) + " " + text.CStr());
    };
    f.context.debugHooks.setConsoleInput = [&input](const String& text) { input = text.CStr(); };
    ASSERT_EQ(Send("ignores-two"), HandlerStatus::Handled);

    // The type can be larger than a byte, as 258 shows, and a message may come without names. The
    // shown display name can differ from the sender: "game-long-type" shows Annie for Ann.
    struct {
        const char* name;
        const char* line;
    } const cases[] = {
        {"game-plain",     "4 'Ann' 'Ann' 'Ann' '' -1 rank -1: Welcome"},
        {"game-long-type", "258 'Ann' 'Annie' 'Ann' '' -1 rank -1: Hi"},
        {"game-flags-2",   "127 '' '' '' '' -1 rank -1: no names"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled) << c.name;
        EXPECT_EQ(Newest(), c.line) << c.name;
    }
    EXPECT_EQ(log.Find(1)->extra, -1);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kChatSerial], 0u); // the app's notifier is not wired here

    // The next four messages are Handled but add no log line. One comes from an ignored sender,
    // which is why the ignore list was sent first; the others reach the print hook or the console
    // input.
    const int32_t newest = log.NewestId();
    ASSERT_EQ(Send("game-ignored"), HandlerStatus::Handled);
    ASSERT_EQ(Send("game-console"), HandlerStatus::Handled);
    ASSERT_EQ(Send("game-warning"), HandlerStatus::Handled);
    ASSERT_EQ(Send("game-input"), HandlerStatus::Handled);
    EXPECT_EQ(log.NewestId(), newest);
    EXPECT_EQ(printed, (std::vector<std::string> {"1 line", "4 warn"}));
    EXPECT_EQ(input, "typed");
}

TEST_F(SocialMessagesTest, TheWalkTextAndCursorReachTheMenu)
{
    kiln_test::MenuFixture menu;
    f.context.menu = &menu.menu;
    menu.host.language = 1;
    // The steps share one menu. The second "walk-text" puts "Go" and cursor 12 back, so the step
    // after it has to replace both again. A walk text that falls back to the built-in one also
    // sets the cursor to -1.
    struct {
        const char* name;
        const char* text;
        int32_t cursor;
    } const cases[] = {
        {"walk-text",     "Go",            12},
        {"walk-builtin",  "Hierhin gehen", -1},
        {"walk-text",     "Go",            12},
        {"walk-one-byte", "Hierhin gehen", -1},
        {"walk-empty",    "Hierhin gehen", -1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled) << c.name;
        EXPECT_STREQ(menu.menu.walkText.CStr(), c.text) << c.name;
        EXPECT_EQ(menu.menu.walkCursor, c.cursor) << c.name;
    }
}

// A walk text without its own text is the built-in one of the client's language; 4 and 5 have
// none.
TEST_F(SocialMessagesTest, TheBuiltInWalkTextIsTheLanguagesOwn)
{
    kiln_test::MenuFixture menu;
    f.context.menu = &menu.menu;
    const struct {
        int32_t language;
        const char* text;
    } cases[] = {
        {0, "Walk here"},
        {1, "Hierhin gehen"},
        {2, "Atteindre"},
        {3, "Caminhar para c\xC3\xA1"},
        {4, ""},
        {5, ""},
        {6, "Venir ac\xC3\xA1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        menu.host.language = c.language;
        // Old values are put in first. Languages 4 and 5 expect an empty text, which a menu that
        // was never written could show as well.
        menu.menu.walkText = String("stale");
        menu.menu.walkCursor = 3;
        ASSERT_EQ(Send("walk-builtin"), HandlerStatus::Handled);
        EXPECT_STREQ(menu.menu.walkText.CStr(), c.text);
        EXPECT_EQ(menu.menu.walkCursor, -1);
    }
}

TEST_F(SocialMessagesTest, TypedChatLinesAreLoggedWithTheirTypesNamesAndEscapes)
{
    auto own = MakeHeapShared<ChatChannel>();
    own->name = "Own";
    auto other = MakeHeapShared<ChatChannel>();
    other->name = "Other";
    // Slot 0 and slot 1 give different line types: a player's line is logged as 41 for the first
    // and as 44 for the second, each with its channel's name.
    f.chatChannels.channels[0] = own;
    f.chatChannels.channels[1] = other;
    GroupState group;
    group.name = "Crew";
    group.members.push_back(std::make_unique<GroupMember>());
    f.context.groupState = &group;
    ASSERT_EQ(Send("ignores-two"), HandlerStatus::Handled);

    // The rows share one log and one set of repeat keys, so their order matters. An icon tag goes
    // before both shown names, while the sender name stays plain. Typed angle brackets are logged
    // as <lt> and <gt>, so a player cannot write a working tag. Mal is ignored, but with rank 2
    // his line is still shown.
    struct {
        const char* name;
        const char* line; // "none": nothing logged
    } const cases[] = {
        {"channel-markup",           "9 'Ann' 'Ann' 'Ann' 'Chan' -1 rank 0: <lt>col=0xff0000<gt>hi"},
        {"channel-repeat-high-byte", "none"},
        {"channel-display",          "9 '<img=0>Ann' '<img=0>Annie' 'Ann' 'Chan' -1 rank 1: hello"},
        {"channel-ignored",          "none"},
        {"channel-ignored-rank-2",   "9 '<img=1>Mal' '<img=1>Mal' 'Mal' 'Chan' -1 rank 2: i am staff"},
        {"private-marked",           "7 '<img=8>Bob' '<img=8>Bob' 'Bob' '' -1 rank 3: psst"},
        {"private-plain",            "3 'Bob' 'Bob' 'Bob' '' -1 rank 0: hey"},
        {"cc-own",                   "41 '<img=9>Cy' '<img=9>Cy' 'Cy' 'Own' -1 rank 4: in channel"},
        {"cc-other",                 "44 'Cy' 'Cy' 'Cy' 'Other' -1 rank 0: other channel"},
        {"cc-notice",                "43 '' '' '' 'Own' -1 rank -1: notice"},
        {"group-kind-1",             "22 'Di' 'Di' 'Di' 'Crew' -1 rank 0: group"},
        {"group-kind-0",             "24 'Di' 'Di' 'Di' 'Crew' -1 rank 0: team"},
    };
    for (const auto& c : cases) {
        const int32_t before = log.NewestId();
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled) << c.name;
        // Compares the ids here, since the newest text would be that of the row before.
        if (std::string(c.line) == "none")
            EXPECT_EQ(log.NewestId(), before) << c.name;
        else
            EXPECT_EQ(Newest(), c.line) << c.name;
    }
    // Every line was recorded once: playing them again logs nothing.
    const int32_t newest = log.NewestId();
    for (const auto& c : cases)
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled) << c.name;
    EXPECT_EQ(log.NewestId(), newest);
}

TEST_F(SocialMessagesTest, LinesWithoutTheirChannelOrGroupAreDropped)
{
    // A missing channel or group is a normal state and not an error, so these lines are Handled
    // and simply not shown.
    for (const char* name : {"cc-own", "cc-other", "cc-notice", "group-kind-1"})
        ASSERT_EQ(Send(name), HandlerStatus::Handled) << name;
    EXPECT_EQ(log.Size(), 0u);
    // Dropped at the gate, not recorded: the same lines are shown once the channel exists.
    auto own = MakeHeapShared<ChatChannel>();
    own->name = "Own";
    f.chatChannels.channels[0] = own;
    ASSERT_EQ(Send("cc-own"), HandlerStatus::Handled);
    EXPECT_EQ(log.Size(), 1u);
}

TEST_F(SocialMessagesTest, ALineWaitsForTheCodeTableAndIsLoggedOnceItLoads)
{
    // Without the code lengths the text cannot be decoded, so the handler asks to be called again
    // rather than failing.
    table.ready = false;
    EXPECT_EQ(Send("private-plain"), HandlerStatus::NotReady);
    EXPECT_EQ(log.Size(), 0u);
    table.ready = true;
    // The waiting attempt took no repeat key; otherwise this second try would be dropped as a
    // repeat. The third send below is dropped, because by then the line has been logged.
    EXPECT_EQ(Send("private-plain"), HandlerStatus::Handled);
    EXPECT_EQ(Newest(), "3 'Bob' 'Bob' 'Bob' '' -1 rank 0: hey");
    EXPECT_EQ(Send("private-plain"), HandlerStatus::Handled);
    EXPECT_EQ(log.Size(), 1u);
}

TEST_F(SocialMessagesTest, ACutTextIsAnErrorAndDoesNotMakeTheSoundLineARepeat)
{
    const Message& m = Case("private-plain");
    // Only the last byte is missing, so the names and the id are complete and the error comes from
    // the coded text.
    const std::vector<uint8_t> cut(m.body.begin(), m.body.end() - 1);
    EXPECT_EQ(f.Send(21, cut), HandlerStatus::Error);
    EXPECT_EQ(log.Size(), 0u);
    // The id was readable in the cut copy too. The line still appears, so the key is recorded only
    // once the text has been decoded.
    EXPECT_EQ(Send("private-plain"), HandlerStatus::Handled);
    EXPECT_EQ(log.Size(), 1u);
}

TEST_F(SocialMessagesTest, ARankOutsideTheTableOrACutBodyIsAnErrorThatLogsNothing)
{
    auto own = MakeHeapShared<ChatChannel>();
    own->name = "Own";
    f.chatChannels.channels[0] = own;
    GroupState group;
    group.members.push_back(std::make_unique<GroupMember>());
    f.context.groupState = &group;
    EXPECT_EQ(Send("channel-rank-9"), HandlerStatus::Error);
    for (const char* name : {"channel-display", "private-marked", "cc-own", "cc-notice", "group-kind-1", "game-plain"}) {
        const Message& m = Case(name);
        // Begins with the empty body and goes up to one byte short of the whole. Unlike the list
        // messages these hold a single line, so no shorter length is valid.
        for (size_t cut = 0; cut < m.body.size(); ++cut) {
            const std::vector<uint8_t> body(m.body.begin(), m.body.begin() + std::ptrdiff_t(cut));
            EXPECT_EQ(f.Send(m.opcode, body), HandlerStatus::Error) << name << " cut at " << cut;
        }
    }
    EXPECT_EQ(log.Size(), 0u);
    // The broken copies took no repeat keys: every sound line is still shown.
    for (const char* name : {"channel-display", "private-marked", "cc-own", "cc-notice", "group-kind-1", "game-plain"})
        ASSERT_EQ(Send(name), HandlerStatus::Handled) << name;
    EXPECT_EQ(log.Size(), 6u);
}

TEST_F(SocialMessagesTest, QuickChatLinesAreLoggedWithTheirPhraseTexts)
{
    auto own = MakeHeapShared<ChatChannel>();
    own->name = "Own";
    // Only the first channel exists here, and the row for the other channel expects no line.
    f.chatChannels.channels[0] = own;
    GroupState group;
    group.name = "Crew";
    group.members.push_back(std::make_unique<GroupMember>());
    f.context.groupState = &group;
    ASSERT_EQ(Send("ignores-two"), HandlerStatus::Handled);
    // The code table is not there: quick chat does not need it.
    table.ready = false;

    // The logged text is the phrase with its value filled in, and the phrase id is kept beside it.
    // The two-byte value is unsigned: 0xFFFF reads as 65535 and not as -1. Phrase 6 takes no
    // value, so its text is used as it stands.
    struct {
        const char* name;
        const char* line; // "none": nothing logged
    } const cases[] = {
        {"quick-cc-own",           "42 '<img=9>Cy' '<img=9>Cy' 'Cy' 'Own' 5 rank 4: lvl 300!"},
        {"quick-cc-other",         "none"},
        {"quick-system",           "19 'Sys' 'Sys' 'Sys' '' 5 rank -1: lvl 7!"},
        {"quick-channel",          "20 '<img=0>Ann' '<img=0>Annie' 'Ann' 'Chan' 5 rank 1: lvl 65535!"},
        {"quick-channel-ignored",  "none"},
        {"quick-private",          "18 '<img=8>Bob' '<img=8>Bob' 'Bob' '' 6 rank 3: hello there"},
        {"quick-group-kind-1",     "23 'Di' 'Di' 'Di' 'Crew' 6 rank 0: hello there"},
        {"quick-group-kind-0",     "25 'Di' 'Di' 'Di' 'Crew' 5 rank 0: lvl 1!"},
        {"quick-unknown-phrase",   "none"},
        {"quick-repeat-high-byte", "none"},
    };
    for (const auto& c : cases) {
        const int32_t before = log.NewestId();
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled) << c.name;
        if (std::string(c.line) == "none")
            EXPECT_EQ(log.NewestId(), before) << c.name;
        else
            EXPECT_EQ(Newest(), c.line) << c.name;
    }
    // The system line has no id: it is shown every time; the others repeat.
    const size_t size = log.Size();
    for (const auto& c : cases)
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled) << c.name;
    // Of the whole table only the system line is logged again, which is also why it is the newest
    // one.
    EXPECT_EQ(log.Size(), size + 1);
    EXPECT_EQ(Newest(), "19 'Sys' 'Sys' 'Sys' '' 5 rank -1: lvl 7!");
    // A line whose phrase had no definition took no id: once the phrase exists it is shown.
    phrases.Put(7, "late", {});
    // Phrase 7 was asked for twice before it existed. It is found now, so the failed lookups are
    // not remembered either.
    ASSERT_EQ(Send("quick-unknown-phrase"), HandlerStatus::Handled);
    EXPECT_EQ(Newest(), "18 'Bob' 'Bob' 'Bob' '' 7 rank 0: late");
}

TEST_F(SocialMessagesTest, QuickChatBodiesCutAtEveryLengthAreErrorsThatLogNothing)
{
    auto own = MakeHeapShared<ChatChannel>();
    own->name = "Own";
    f.chatChannels.channels[0] = own;
    GroupState group;
    group.members.push_back(std::make_unique<GroupMember>());
    f.context.groupState = &group;
    const char* names[] = {"quick-cc-own", "quick-system", "quick-channel", "quick-private", "quick-group-kind-1"};
    for (const char* name : names) {
        const Message& m = Case(name);
        // A phrase value cut short reads as 0 rather than failing: cut only up to the phrase id.
        const size_t valueBytes = std::string(name) == "quick-private" || std::string(name) == "quick-group-kind-1" ? 0 : 2;
        for (size_t cut = 0; cut + valueBytes < m.body.size(); ++cut) {
            const std::vector<uint8_t> body(m.body.begin(), m.body.begin() + std::ptrdiff_t(cut));
            EXPECT_EQ(f.Send(m.opcode, body), HandlerStatus::Error) << name << " cut at " << cut;
        }
    }
    EXPECT_EQ(log.Size(), 0u);
    for (const char* name : names)
        ASSERT_EQ(Send(name), HandlerStatus::Handled) << name;
    EXPECT_EQ(log.Size(), 5u);
}

TEST_F(SocialMessagesTest, ARestrictedPlayerSeesNoTypedLinesOfIgnorableSenders)
{
    // A reference into the object that f.players owns; it must not be used once the player is
    // reset below.
    LocalPlayerInfo& player = *f.players.player;
    // A typed line is held back when the player is restricted and not exempt, or when chat is
    // blocked. The exemption lifts only the restriction: in the fourth row the player is exempt,
    // but the block still hides the line. A sender whose rank cannot be ignored and quick chat
    // pass in either case.
    struct {
        const char* name;
        bool restricted;
        bool exempt;
        bool blocked;
        bool shown;
    } const cases[] = {
        {"channel-display",        false, false, false, true},
        {"channel-display",        true,  false, false, false},
        {"channel-display",        true,  true,  false, true},
        {"channel-display",        false, true,  true,  false},
        {"channel-ignored-rank-2", true,  false, true,  true},   // a rank nobody can ignore
        {"quick-channel",          true,  false, true,  true},   // quick chat is never held back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.restricted ? " restricted" : "") + (c.exempt ? " exempt" : "")
                     + (c.blocked ? " blocked" : ""));
        // "channel-display" is sent several times. With the old keys kept, a later row would be
        // dropped as a repeat, whatever its flags say.
        f.context.recentChatIds = RecentChatIds();
        player.flag3 = c.restricted;
        player.flag4 = c.exempt;
        f.context.chatBlocked = c.blocked;
        const size_t before = log.Size();
        ASSERT_EQ(Send(c.name), HandlerStatus::Handled);
        EXPECT_EQ(log.Size(), before + (c.shown ? 1u : 0u));
    }
    // Without a logged-in player nothing is held back.
    f.players.player.reset();
    f.context.recentChatIds = RecentChatIds();
    f.context.chatBlocked = true;
    const size_t before = log.Size();
    ASSERT_EQ(Send("channel-display"), HandlerStatus::Handled);
    EXPECT_EQ(log.Size(), before + 1);
}

// The repeat key of a uid is the low byte of its first two bytes, then its last three bytes, each
// in its own byte with all eight bits: uids apart in any one bit of those are different lines;
// uids apart only in the first byte are the same line.
TEST_F(SocialMessagesTest, UidsApartInAnyKeyByteAreDifferentLines)
{
    const Message& m = Case("private-plain");
    // One flag byte, three letters and the ending zero make 5. The uid takes the next five bytes,
    // which withUid replaces in a copy of the body; the name and the coded text stay as they are.
    constexpr size_t kUidAt = 5; // after the has-display byte and "Bob"
    auto withUid = [&m](std::array<uint8_t, 5> uid) {
        std::vector<uint8_t> body = m.body;
        std::copy(uid.begin(), uid.end(), body.begin() + kUidAt);
        return body;
    };
    struct Pair {
        const char* what;
        std::array<uint8_t, 5> first;
        std::array<uint8_t, 5> second;
        bool repeat;
    };
    // The pairs are chosen so that neighbouring bytes would collide if they overlapped in the key.
    // In the second pair the keys are 0x01000000 and 0x00800000, one bit position apart. In the
    // last pair both are 0x3456789A, since the first byte 0x12 is left out.
    const Pair pairs[] = {
        {"the top bit of the third byte",                {0x00, 0x00, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}, false},
        {"second byte against the top bit of the third", {0x00, 0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x00, 0x00}, false},
        {"third byte against the top bit of the fourth", {0x00, 0x00, 0x01, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80, 0x00}, false},
        {"fourth byte against the top bit of the fifth", {0x00, 0x00, 0x00, 0x01, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x80}, false},
        {"the first byte alone",                         {0x12, 0x34, 0x56, 0x78, 0x9A}, {0x00, 0x34, 0x56, 0x78, 0x9A}, true},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        // The pairs share some uids: 00 00 80 00 00 comes first in one pair and second in the
        // next. With the old keys kept, its second use would be counted as a repeat.
        f.context.recentChatIds = RecentChatIds();
        const size_t before = log.Size();
        ASSERT_EQ(f.Send(21, withUid(p.first)), HandlerStatus::Handled);
        ASSERT_EQ(f.Send(21, withUid(p.second)), HandlerStatus::Handled);
        EXPECT_EQ(log.Size(), before + (p.repeat ? 1u : 2u));
    }
}

TEST(RecentChatIdsTest, The101stKeyFreesTheFirst)
{
    RecentChatIds ids;
    for (uint32_t k = 0; k < 100; ++k)
        ids.Record(k);
    EXPECT_TRUE(ids.Contains(0));
    // The keys 0 to 99 fill all 100 places, so this one pushes out the oldest, key 0, and nothing
    // else.
    ids.Record(100);
    EXPECT_FALSE(ids.Contains(0));
    EXPECT_TRUE(ids.Contains(1));
    EXPECT_TRUE(ids.Contains(100));
    // Only the low byte of the first argument is kept, as the top byte of the key, above the 24
    // bits of the second: 0x01 and 0x020304 give 0x01020304.
    EXPECT_EQ(RecentChatIds::Key(0xAB01, 0x020304), RecentChatIds::Key(0x0001, 0x020304));
    EXPECT_EQ(RecentChatIds::Key(0x0001, 0x020304), 0x01020304u);
}

namespace {

// The highlight context that PlayerCharacter needs for its construction, reduced to a world with
// no local player, no marked option and no scene. The characters built here keep a reference or
// pointer to no real player state through it.
class NoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    // A member because Styles returns a reference, which has to stay valid after the call.
    HighlightStyleTable styles;
};

} // namespace

// Message 74 over a player table where players 3 (Ann) and 4 (Mal) have characters.
TEST_F(SocialMessagesTest, PublicChatGoesOverTheSpeakerAndIntoTheLog)
{
    NoHighlight highlight;
    EntityTable players;
    CharacterUpdateServices services;
    services.players = &players;
    f.context.characters = &services;
    const char* names[] = {"Ann", "Mal"};
    // Names start at player 3, so names[i - 3] gives Ann index 3 and Mal index 4, the speakers
    // that the encoded messages name.
    for (int32_t i = 3; i <= 4; ++i) {
        SharedPtr<PlayerCharacter> c = MakeHeapShared<PlayerCharacter>(i, highlight);
        c->server.displayName = String(names[i - 3]);
        ASSERT_TRUE(players.Set(i, c));
    }
    // A slot holds the character under a more general type. The cast gives null for an empty slot,
    // so use this only for players 3 and 4.
    auto speaker = [&players](int32_t i) { return dynamic_cast<PlayerCharacter*>(players.Slot(i).Get()); };
    ASSERT_EQ(Send("ignores-two"), HandlerStatus::Handled);

    // A null overhead means that the row has no speaker to look at, so the text, colour and effect
    // are not checked.
    struct Row {
        const char* name;
        HandlerStatus status;
        const char* line;  // the newest log line after the message; null: no new line
        const char* overhead;
        int32_t colour;
        int32_t effect;
    };
    // The order matters: "public-ignored" logs nothing and has to leave Mal's overhead text as the
    // row before set it, "staff". An index without a character is NotReady, because the character
    // may still come, while a rank or index outside its table is an Error.
    const Row rows[] = {
        {"public-quick",          HandlerStatus::Handled,  "17 'Ann' 'Ann' 'Ann' '' 5 rank 0: lvl 300!", "lvl 300!", 1, 2},
        {"public-typed-trim",     HandlerStatus::Handled,  "2 'Ann' 'Ann' 'Ann' '' -1 rank 0: hello",   "hello",   2, 3},
        {"public-rank-2-ignored", HandlerStatus::Handled,  "1 '<img=1>Mal' '<img=1>Mal' 'Mal' '' -1 rank 2: staff", "staff", 0, 0},
        {"public-ignored",        HandlerStatus::Handled,  nullptr,                                       "staff",   0, 0},
        {"public-no-character",   HandlerStatus::NotReady, nullptr,                                       nullptr,   0, 0},
        {"public-rank-9",         HandlerStatus::Error,    nullptr,                                       nullptr,   0, 0},
        {"public-index-past",     HandlerStatus::Error,    nullptr,                                       nullptr,   0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t before = log.NewestId();
        EXPECT_EQ(Send(r.name), r.status);
        if (r.line != nullptr)
            EXPECT_EQ(Newest(), r.line);
        else
            EXPECT_EQ(log.NewestId(), before);
        if (r.overhead != nullptr) {
            // Rows with "ignored" in their name are spoken by Mal, player 4, and the others by
            // Ann, player 3. A new row has to follow this naming or it checks the wrong character.
            PlayerCharacter* c = speaker(std::string(r.name).find("ignored") != std::string::npos ? 4 : 3);
            EXPECT_STREQ(c->overheadText.CStr(), r.overhead);
            EXPECT_EQ(c->server.overheadColour, r.colour);
            EXPECT_EQ(c->server.overheadEffect, r.effect);
        }
    }
    // A marked rank (1, with its icon) gives log type 1 for typed text.
    ASSERT_EQ(Send("public-marked"), HandlerStatus::Handled);
    const ChatLogEntry* marked = log.Find(log.NewestId());
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->type, 1);
    EXPECT_STREQ(marked->text.CStr(), "hi");

    // The sender is shown within the speaker's title; the display name and the sender name stay
    // plain. A title with no place for the name shows the plain name.
    struct TitleRow {
        const char* title;
        // The offset at which the name goes into the title, set by hand beside the text: 4 in "Sir
        // <name>", 0 when the title begins with it and -1 when there is no place for it.
        int32_t position;
        const char* line;
    };
    const TitleRow titles[] = {
        {"Sir <name>",      4,  "2 'Sir Ann' 'Ann' 'Ann' '' -1 rank 0: hello"},
        {"<name> the Bold", 0,  "2 'Ann the Bold' 'Ann' 'Ann' '' -1 rank 0: hello"},
        {"Champion",        -1, "2 'Ann' 'Ann' 'Ann' '' -1 rank 0: hello"},
        {"",                -1, "2 'Ann' 'Ann' 'Ann' '' -1 rank 0: hello"},
    };
    for (const TitleRow& t : titles) {
        SCOPED_TRACE(t.title);
        speaker(3)->server.title = String(t.title);
        speaker(3)->server.titleNamePosition = t.position;
        // The same message each time. Public lines are not dropped as repeats; otherwise the
        // newest line would still show the title of an earlier row.
        ASSERT_EQ(Send("public-typed-trim"), HandlerStatus::Handled);
        EXPECT_EQ(Newest(), t.line);
    }
    // services and players end with the test body, while the fixture is destroyed later, so its
    // context must not keep pointing at them.
    f.context.characters = nullptr;
}

// The last slot of the player table is a speaker still to come; the index one past it is
// refused rather than waited for.
TEST_F(SocialMessagesTest, ASpeakerIndexPastTheLastSlotIsRefused)
{
    EntityTable players;
    CharacterUpdateServices services;
    services.players = &players;
    f.context.characters = &services;
    // The boundary is taken from the table itself, so the test still holds when the capacity
    // changes.
    const struct {
        uint32_t index;
        HandlerStatus status;
    } rows[] = {
        {players.Capacity() - 1, HandlerStatus::NotReady},
        {players.Capacity(), HandlerStatus::Error},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        std::vector<uint8_t> body = Case("public-index-past").body;
        // The speaker index is the first two bytes of the body, high byte first: index 0x0102 is
        // written as 01 02.
        body[0] = uint8_t(r.index >> 8);
        body[1] = uint8_t(r.index);
        EXPECT_EQ(f.Send(74, body), r.status);
    }
    EXPECT_EQ(log.Size(), 0u);
    f.context.characters = nullptr;
}

// A line of nothing but spaces and tabs trims to nothing: the speaker's old overhead text goes
// and the log gets the empty line.
TEST_F(SocialMessagesTest, APublicLineOfBlanksTrimsToNothing)
{
    NoHighlight highlight;
    EntityTable players;
    CharacterUpdateServices services;
    services.players = &players;
    f.context.characters = &services;
    SharedPtr<PlayerCharacter> ann = MakeHeapShared<PlayerCharacter>(3, highlight);
    ann->server.displayName = String("Ann");
    // An old text is needed to see that the blank line clears it and does not merely leave the
    // character alone.
    ann->overheadText = String("old");
    ASSERT_TRUE(players.Set(3, ann));
    // Speaker 3, no flags, rank 0, then the coded text.
    std::vector<uint8_t> body = {0x00, 0x03, 0x00, 0x00, 0x00};
    PacketBuffer coded(64);
    const char blanks[] = " \t  \t";
    // sizeof counts the ending zero of the string as well, so one is taken off and the five blanks
    // alone are coded.
    const size_t written = codec.Encode(coded, blanks, sizeof blanks - 1);
    ASSERT_GT(written, 0u);
    // Only the bytes that were written are added; the buffer has room for 64.
    body.insert(body.end(), coded.Data(), coded.Data() + written);
    ASSERT_EQ(f.Send(74, body), HandlerStatus::Handled);
    EXPECT_STREQ(ann->overheadText.CStr(), "");
    EXPECT_EQ(Newest(), "2 'Ann' 'Ann' 'Ann' '' -1 rank 0: ");
    f.context.characters = nullptr;
}

// Friend markers over a player table whose local list holds players 3..7; 7 is the local
// player's character. Player 8 has a character but is not on the local list, player 9 is on the
// list without a character.
TEST_F(SocialMessagesTest, FriendMarkersFollowTheListsAndTheLocalPlayer)
{
    NoHighlight highlight;
    EntityTable players;
    CharacterUpdateServices services;
    services.players = &players;
    f.context.characters = &services;
    // Players 3..7 and 9 are known when the local list is built; 9 then loses its character and
    // 8 gets one.
    const char* names[] = {"Ann", "Bob", "old_CY", "", "Nobody", "(8 is made below)", "Cy"};
    // Player 8 is left out on purpose and its name in the table is a filler that keeps the index i
    // - 3 right for player 9.
    for (int32_t i = 3; i <= 9; ++i)
        if (i != 8) {
            SharedPtr<PlayerCharacter> c = MakeHeapShared<PlayerCharacter>(i, highlight);
            c->server.displayName = String(names[i - 3]);
            ASSERT_TRUE(players.Set(i, c));
        }
    // The local list is built from the characters present now. The two Set calls below do not
    // change it, which leaves player 9 listed but empty and player 8 present but unlisted.
    players.RebuildLists();
    ASSERT_TRUE(players.Set(9, {}));
    SharedPtr<PlayerCharacter> outside = MakeHeapShared<PlayerCharacter>(8, highlight);
    outside->server.displayName = String("Bob");
    ASSERT_TRUE(players.Set(8, outside));
    ASSERT_EQ(players.LocalList(), (std::vector<int32_t> {3, 4, 5, 6, 7, 9}));
    f.players.player->playerIndex = 7;
    // A value that the refresh does not give to the other players, so a 7 in the last place shows
    // that player 8 was not visited.
    players.Slot(8)->friendMarker = 7; // untouched unless walked
    // One digit for each player from 3 to 8, in order. Player 9 is left out, as its slot is empty
    // and has no marker to read.
    auto markers = [&players] {
        std::string out;
        for (int32_t i = 3; i <= 8; ++i)
            out += char('0' + players.Slot(i)->friendMarker);
        return out;
    };

    struct Step {
        const char* what;
        std::function<void()> change; // a direct change to the lists before the message, or none
        const char* message;
        const char* markers; // players 3..8
    };
    SocialLists& lists = f.context.socialLists;
    // The steps build on each other. "011017" reads: Ann 0, Bob 1, old_CY 1, the nameless player
    // 0, the local player 1 and the unlisted player 7 as set. Nobody is marked only for being the
    // local player, so the fifth digit falls to 0 in the last step. In the third step friends[0]
    // is Ann, and the ignore message is enough to show her new world.
    const Step steps[] = {
        // Ann is offline; Bob is online; Cy is online and "old_CY" folds to his previous name.
        // Bob's previous name is empty: the nameless player 6 must not match it.
        {"friends arrive",     nullptr,                                  "friends-three",       "011017"},
        {"Bob goes offline",   nullptr,                                  "friends-bob-offline", "001017"},
        {"ignores refresh too", [&lists] { lists.friends[0].world = 3; }, "ignores-two",        "101017"},
        {"no local player",    [this] { f.players.player.reset(); },     "ignores-two",         "101007"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.change)
            s.change();
        ASSERT_EQ(Send(s.message), HandlerStatus::Handled);
        EXPECT_EQ(markers(), s.markers);
    }
    // A list message cut short changes neither the lists nor the markers.
    const std::vector<uint8_t>& full = Case("friends-bob-online").body;
    // Applied in full, this message would put Bob back online and turn the markers into "111007".
    EXPECT_EQ(f.Send(13, std::vector<uint8_t>(full.begin(), full.end() - 1)), HandlerStatus::Error);
    EXPECT_EQ(markers(), "101007");
    f.context.characters = nullptr;
}

// The lobby and chat operations: the chat channel records and member lists, the server grids,
// the chat history and the world list as case tables over stores filled directly, and the client
// messages they compose as the stand-in game server records them.

#include "core/HeapShared.h"
#include "core/SharedPtr.h"
#include "definitions/DualSourceCache.h"
#include "core/String.h"
#include "login/LocalPlayerInfo.h"
#include "login/LoginBlock.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "net/BlockCiphers.h"
#include "login/WebLinks.h"
#include "net/HuffmanCodec.h"
#include "net/MessageTables.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptTestSupport.h"
#include "vars/ChatChannels.h"
#include "vars/ValueTable.h"

#include "net/GameStandIn.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::RecordedMessage;
using kiln_test::ScriptHarness;

// A chat history that keeps ids the way the application's chat log does: one chain in arrival
// order, ids from 0, the settings kept across a clear.
class ListHistory final : public ScriptChatHistory {
public:
    // The id of a message is its index in texts, so appending hands out the next id without a
    // counter.
    void AddScriptMessage(const String& text) override { texts.emplace_back(text.Begin(), text.End()); }
    // Both ends of the chain and an unknown id give -1. With two messages, 0 leads to 1, while 1
    // and 9 both give -1.
    int32_t NextId(int32_t id) const override { return Has(id) && id + 1 < Count() ? id + 1 : -1; }
    int32_t PreviousId(int32_t id) const override { return Has(id) && id > 0 ? id - 1 : -1; }
    // An empty history gives 0 - 1 = -1, the same value that marks the end of a walk, so no
    // separate case is needed.
    int32_t NewestId() const override { return Count() - 1; }
    // The counts come from typeCounts, which a test fills by hand. They are not derived from
    // texts, so adding a message does not change them.
    int32_t CountOfType(int32_t type) const override
    {
        auto it = typeCounts.find(type);
        return it != typeCounts.end() ? it->second : 0;
    }
    // Emptying texts makes ids start again at 0. The settings and typeCounts stay as they were.
    void Clear() override { texts.clear(); }
    int32_t FirstSetting() const override { return first; }
    int32_t SecondSetting() const override { return second; }
    void SetSettings(int32_t a, int32_t b) override
    {
        first = a;
        second = b;
    }

    std::vector<std::string> texts;
    std::map<int32_t, int32_t> typeCounts;
    int32_t first = 0;
    int32_t second = 0;

private:
    int32_t Count() const { return int32_t(texts.size()); }
    // Both walks go through this check first, so a negative id from a script is refused before it
    // is compared or stepped.
    bool Has(int32_t id) const { return id >= 0 && id < Count(); }
};

// An environment whose monotonic clock the test sets.
class LobbyClockEnvironment final : public ScriptEnvironment {
public:
    uint64_t MonotonicMilliseconds() const override { return now; }
    // Tests assign this between runs to move time forward. Nothing advances it on its own, so
    // intervals can be checked without sleeping.
    uint64_t now = 1000;
};

// What one script run leaves behind. A run that stops to wait sets neither finished nor failed, so
// a test that cares about the difference has to check both. The two vectors hold the stacks from
// bottom to top, in the order the operations pushed.
struct LobbyOutcome {
    bool finished = false;
    bool failed = false;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// A script run whose text is too long for its message: the run goes on and queues nothing.
struct LobbyRefusedRun {
    const char* name;
    std::string body;
};

// Joins a script harness to lobby stores that the tests fill directly. The environment gets
// callbacks rather than copies, so a test may change a store, the player or a channel slot between
// two runs and the next script sees the change.
class ScriptOpsLobbyTest : public ::testing::Test {
protected:
    ScriptOpsLobbyTest()
    {
        // The callbacks set below return addresses of this fixture's own members, so the
        // environment must not be used after the fixture is gone.
        h.runner.SetEnvironment(&environment);
        ScriptLobbyState& lobby = environment.Lobby();
        lobby.chatChannels = [this] { return &slots; };
        lobby.grids = [this] { return &grids; };
        lobby.chatHistory = [this]() -> ScriptChatHistory* { return &history; };
        // Null stands for a player who has not logged in. Setting playerPresent is enough to
        // switch, because the callback reads it again at each call.
        environment.Client().localPlayer = [this]() -> const LocalPlayerInfo* { return playerPresent ? &player : nullptr; };
    }

    // Assembles the body as a script of its own, runs it and copies the remaining stack contents
    // out. Copying matters because the harness state is used again by the next call. The closing
    // Return is added here, so bodies leave it out.
    LobbyOutcome Run(const std::string& body)
    {
        // A fresh id for each body keeps a later script from being confused with an earlier one in
        // the harness.
        const uint32_t id = m_nextId++;
        LobbyOutcome out;
        // A body that does not assemble fails the test here and returns an outcome that is neither
        // finished nor failed, so the caller's checks fail too.
        if (!h.Add(id, body + "\nReturn\n")) {
            ADD_FAILURE() << "not assembled: " << body;
            return out;
        }
        const ScriptStatus* status = h.Run(id);
        out.finished = h.Finished(status);
        // Only a stop with ScriptError counts as failed. A run that ends in another way without
        // finishing leaves both flags false.
        out.failed = h.Failed(status, ScriptStatusCode::ScriptError);
        // intCount marks how much of the stack is in use; slots above it may hold values of
        // earlier pushes and must not be read as results.
        out.ints.assign(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        for (uint32_t i = 0; i < h.state->objectCount; ++i) {
            const String& s = h.state->objectStack[i].value.AsString();
            out.texts.emplace_back(s.Begin(), s.End());
        }
        return out;
    }

    // Each run goes on past its refused operation to push 9, and the connection queues nothing.
    void ExpectRefusedRunsQueueNothing(std::initializer_list<LobbyRefusedRun> runs, const ServerConnection& connection)
    {
        for (const LobbyRefusedRun& run : runs) {
            // The 9 is a marker. It can reach the stack only if the run continued after the
            // refused operation.
            const LobbyOutcome out = Run(run.body + "\nPushInt 9");
            EXPECT_TRUE(out.finished) << run.name;
            // Exactly one 9 also shows that the operation took all its integer operands and pushed
            // no result; a leftover operand would stand before it.
            EXPECT_EQ(out.ints, (std::vector<int32_t> { 9 })) << run.name;
            EXPECT_TRUE(out.texts.empty()) << run.name;
            // The count is absolute, so the connection's queue must be empty when this helper is
            // called. Checking after each run ties a stray message to its row.
            EXPECT_EQ(connection.QueuedMessages(), 0u) << run.name;
        }
    }

    // A settings record (channel record A) and a member list (the primary list).
    void FillChannels()
    {
        // The values differ from one another and include negative ones, so a query that reads the
        // wrong field or loses a sign gives a visibly wrong number.
        SharedPtr<ChatChannelSettings> record = MakeHeapShared<ChatChannelSettings>();
        record->name = String("Alpha");
        record->flagD = true;
        record->rankE = -2;
        record->rankF = 5;
        record->rankG = 7;
        record->flagH = false;
        record->valueB = 123456;
        record->valueC = -9;
        // The names are stored out of alphabetical order on purpose of the sorted queries:
        // lower-cased they sort as al, bob, carl, which are indices 1, 0, 2.
        for (const char* name : { "bob", "Al", "carl" })
            record->members.push_back({ String(name), 3, 0x1F3, 40, true });
        // Two texts against three members, so the two counts cannot be mixed up unnoticed, and
        // member 2 has no text at its own index.
        record->texts = { String("first"), String("second") };
        slots.settings[0] = record;

        SharedPtr<ChatChannel> list = MakeHeapShared<ChatChannel>();
        list->name = String("Lounge");
        list->rankValue1 = 11;
        list->rankValue2 = 22;
        // The first value is -1 here and 4 for the next member. Message 15 goes out only for a
        // member with -1, so this pair covers both outcomes.
        list->members.push_back({ -1, 301, 0, String("Zed"), false });
        list->members.push_back({ 4, 302, 0, String("amy"), false });
        // Slot 0 is the primary list. Slot 1 stays empty here, which is what the tests of a
        // missing secondary list rely on.
        slots.channels[0] = list;
    }

    ScriptHarness h;
    LobbyClockEnvironment environment;
    ChatChannelSlots slots;
    ValueTableList grids;
    ListHistory history;
    LocalPlayerInfo player;
    bool playerPresent = false;

private:
    // Run takes its script ids from here, counting up from 100. A test that adds a script itself
    // needs an id well clear of these, as the phrase test does with 900.
    uint32_t m_nextId = 100;
};

// One row of a query table: a script body and the complete stacks it must leave. A row that ends
// in a script error still lists what was pushed before or during the failing operation.
struct QueryCase {
    const char* name;
    const char* body;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    bool error = false;
};

// Runs the rows in order and compares whole stacks, so extra results fail as well as wrong ones.
// The runner is passed in as a function because Run is a protected member of the fixture.
void RunQueryCases(const std::vector<QueryCase>& cases, const std::function<LobbyOutcome(const std::string&)>& run)
{
    for (const QueryCase& c : cases) {
        LobbyOutcome out = run(c.body);
        EXPECT_EQ(out.failed, c.error) << c.name;
        // Together with the check above this demands one of two outcomes. A run that merely waits
        // is neither failed nor finished, so it fails the row whichever outcome was expected.
        EXPECT_EQ(out.finished, !c.error) << c.name;
        EXPECT_EQ(out.ints, c.ints) << c.name;
        EXPECT_EQ(out.texts, c.texts) << c.name;
    }
}

// Reads each stored value back through the query operations. In rows that bind first, the leading
// 1 is the result of the binding and the values follow it. The bit rows use 0x1F3: shifted right
// by 4 it is 0x1F, and keeping bits 4 to 7 leaves 0xF. A low bit of 36 acts as 36 - 32 = 4, which
// is why that row also gives 0x1F.
TEST_F(ScriptOpsLobbyTest, ChannelRecordAndMemberListQueries)
{
    // The member list has Zed at 0 and amy at 1. Comparing without regard to case puts amy first,
    // so its sorted rows expect 1 and then 0; a plain byte comparison would give 0 and then 1.
    FillChannels();
    // 776 binds record A, 1156 the primary list; every later row binds again (bindings end with
    // the run).
    const std::vector<QueryCase> cases = {
        { "select A and its name", "776\n1753", { 1 }, { "Alpha" } },
        { "no record B", "1297", { 0 }, {} },
        { "no secondary list", "1240", { 0 }, {} },
        { "member names, outside the list empty", "776\nPushInt 1\n535\nPushInt 3\n535\nPushInt -1\n535", { 1 }, { "Al", "", "" } },
        { "titles, outside empty", "776\nPushInt 1\n1073\nPushInt 2\n1073", { 1 }, { "second", "" } },
        { "find is exact", "776\nPushString \"Al\"\n872\nPushString \"al\"\n872", { 1, 1, -1 }, {} },
        { "sorted positions lower-cased", "776\nPushInt 0\n564\nPushInt 1\n564\nPushInt 2\n564\nPushInt 3\n564",
          { 1, 1, 0, 2, -1 }, {} },
        { "channel values 1 to 7", "776\n1065\n1236\n1121\n69\n1328\n1707\n76", { 1, 1, -2, 5, 7, 0, 123456, -9 }, {} },
        { "counts", "776\n1678\n1000", { 1, 3, 2 }, {} },
        { "member values, outside 0", "776\nPushInt 2\n562\nPushInt 2\n1505\nPushInt 2\n778\nPushInt 3\n562",
          { 1, 3, 40, 1, 0 }, {} },
        { "bits 4..7 of 0x1F3", "776\nPushInt 0\nPushInt 4\nPushInt 7\n1688", { 1, 0xF }, {} },
        { "bits 0..31 unchanged", "776\nPushInt 0\nPushInt 0\nPushInt 31\n1688", { 1, 0x1F3 }, {} },
        { "low 36 shifts by 4", "776\nPushInt 0\nPushInt 36\nPushInt 40\n1688", { 1, 0x1F }, {} },
        { "high -1 masks all", "776\nPushInt 0\nPushInt 0\nPushInt -1\n1688", { 1, 0 }, {} },
        { "no bound record reads 0", "1065\nPushInt 0\n562\n1678", { 0, 0, 0 }, {} },
        { "list text, find, counts", "1156\n191\nPushString \"amy\"\n538\n994\n1420\n1003", { 1, 1, 2, 11, 22 }, { "Lounge" } },
        { "list sorted by normalised name", "1156\nPushInt 0\n341\nPushInt 1\n341\nPushInt 2\n341", { 1, 1, 0, -1 }, {} },
        { "list words", "1156\nPushInt 0\n531\nPushInt 1\n737", { 1, -1, 302 }, {} },
        { "status outside the list", "1156\nPushInt 2\n531", { 1, -1 }, {}, true },
        { "status without a list", "PushInt 0\n531", { -1 }, {}, true },
    };
    RunQueryCases(cases, [this](const std::string& body) { return Run(body); });
}

// The index outlives a single run, so its staleness rule can be seen from outside: a changed
// member count is noticed, a changed name is not. Code that renames members in place must not
// count on the sorted order following.
TEST_F(ScriptOpsLobbyTest, SortedIndexIsRebuiltOnlyWhenTheMemberCountChanges)
{
    FillChannels();
    // A reference to the stored record itself, so the edits below reach the object whose index the
    // scripts have already built.
    ChatChannelSettings& record = *slots.settings[0];
    // The first look-up builds the order al, bob, carl. Position 0 is therefore member 1.
    EXPECT_EQ(Run("776\nPushInt 0\n564").ints, (std::vector<int32_t> { 1, 1 }));
    // A rename with the same count keeps the built index.
    record.members[1].name = String("zz");
    EXPECT_EQ(Run("776\nPushInt 0\n564").ints, (std::vector<int32_t> { 1, 1 }));
    // A new member changes the count: the index is built again, "aaron" first.
    record.members.push_back({ String("aaron"), 0, 0, 0, false });
    // With four members the order is aaron (3), bob (0), carl (2), zz (1). Position 0 gives 3 and
    // position 3 gives 1, so the rebuild also picks up the rename that was passed over before.
    EXPECT_EQ(Run("776\nPushInt 0\n564\nPushInt 3\n564").ints, (std::vector<int32_t> { 1, 3, 1 }));
}

TEST_F(ScriptOpsLobbyTest, SelectionKeepsTheEarlierBindingWhenTheListIsMissing)
{
    FillChannels();
    // 1240 finds no secondary list and leaves the primary one bound.
    EXPECT_EQ(Run("1156\n1240\n994").ints, (std::vector<int32_t> { 1, 0, 2 }));
}

// Both failing rows still leave one empty text behind, so the operation pushes its result before
// the script error stops the run.
TEST_F(ScriptOpsLobbyTest, TheSelectedMemberListIsTheListOfSubjectSlotFour)
{
    FillChannels();
    // Built here but placed in a slot only after the first table, so those rows run with the
    // primary list alone.
    auto other = MakeHeapShared<ChatChannel>();
    other->members.push_back({ 0, 0, 0, String("Otto"), false });
    const std::vector<QueryCase> cases = {
        { "primary list", "1156\nPushInt 1\n1623\nPushInt 0\n1623", { 1 }, { "amy", "Zed" } },
        { "nothing selected", "PushInt 0\n1623", {}, { "" }, true },
        { "outside the selected list", "1156\nPushInt 2\n1623", { 1 }, { "" }, true },
    };
    RunQueryCases(cases, [this](const std::string& body) { return Run(body); });
    // From here on 1240 finds a list. The callback hands out the slots themselves, so nothing has
    // to be registered again.
    slots.channels[1] = other;
    // The second row binds both lists in turn. Reading Zed and not Otto shows that the later
    // binding replaces the earlier one for 1623.
    const std::vector<QueryCase> both = {
        { "secondary list", "1240\nPushInt 0\n1623", { 1 }, { "Otto" } },
        { "the later selection holds", "1240\n1156\nPushInt 0\n1623", { 1, 1 }, { "Zed" } },
    };
    RunQueryCases(both, [this](const std::string& body) { return Run(body); });
}

TEST_F(ScriptOpsLobbyTest, GridAndChatHistoryQueries)
{
    // With no grids at all the count is 0 and looking up an id gives -1 rather than a script
    // error.
    EXPECT_EQ(Run("295\nPushInt 7\n1221").ints, (std::vector<int32_t> { 0, -1 }));
    ValueTable grid;
    grid.Init(77);
    ASSERT_TRUE(grid.InsertColumn(10, ValueTable::kAppend));
    ASSERT_TRUE(grid.InsertRow(500, ValueTable::kAppend));
    // The 9 has to be written before the second column is inserted. That insertion goes to
    // position 0 and moves this cell to position 1, so afterwards index 0 would be the new, empty
    // cell.
    grid.cells[0][0] = 9;
    // A column added after the row was written leaves an empty cell in it.
    ASSERT_TRUE(grid.InsertColumn(20, 0));
    // Marks the column at position 0, which is now the one with id 20. Position 1 stays unmarked,
    // and the rows below check both and also position -1.
    grid.pins[0] = 0;
    ASSERT_TRUE(grids.Insert(grid, ValueTable::kAppend));
    // The columns are now 20, 10 and the one row is 500. Position 1 therefore reads 10, looking up
    // 20 gives position 0, and the written 9 is found at row 0, column 1. Unlike the channel
    // queries these need no binding: the grid index is an operand of each call.
    const std::vector<QueryCase> cases = {
        { "count and id", "295\nPushInt 77\n1221\nPushInt 0\n302", { 1, 0, 77 }, {} },
        { "columns", "PushInt 0\n1395\nPushInt 0\nPushInt 1\n783\nPushInt 0\nPushInt 20\n243", { 2, 10, 0 }, {} },
        { "marks", "PushInt 0\nPushInt 0\n1697\nPushInt 0\nPushInt 1\n1697\nPushInt 0\nPushInt -1\n1697", { 1, 0, 0 }, {} },
        { "rows", "PushInt 0\n1450\nPushInt 0\nPushInt 0\n81\nPushInt 0\nPushInt 500\n759\nPushInt 0\nPushInt 5\n759",
          { 1, 500, 0, -1 }, {} },
        { "cell written", "PushInt 0\nPushInt 0\nPushInt 1\n925\nPushInt 0\nPushInt 0\nPushInt 1\n482", { 1, 9 }, {} },
        { "cell never written", "PushInt 0\nPushInt 0\nPushInt 0\n925\nPushInt 0\nPushInt 0\nPushInt 0\n482", { 0, 0 }, {} },
        { "outside the grid", "PushInt 0\nPushInt 1\nPushInt 0\n482\nPushInt 0\nPushInt 0\nPushInt 8\n925\nPushInt 0\nPushInt -1\n783",
          { 0, 0, 0 }, {} },
        { "no grid 1", "PushInt 1\n302\nPushInt 1\nPushInt 0\n243", { 0, -1 }, {} },
    };
    RunQueryCases(cases, [this](const std::string& body) { return Run(body); });

    // The history: two messages, walked both ways; cleared, the newest is -1 and the next gets 0.
    EXPECT_EQ(Run("PushString \"one\"\n496\nPushString \"two\"\n496\n38\nPushInt 0\n212\nPushInt 1\n212\nPushInt 1\n526\nPushInt 9\n526").ints,
              (std::vector<int32_t> { 1, 1, -1, 0, -1 }));
    EXPECT_EQ(history.texts, (std::vector<std::string> { "one", "two" }));
    EXPECT_EQ(Run("936\n38\nPushString \"three\"\n496\n38").ints, (std::vector<int32_t> { -1, 0 }));

    // The count of a type replaces the type on the stack; a type never seen or emptied counts 0.
    history.typeCounts = { { 9, 100 }, { 2, 0 } };
    // The 5 at the bottom must survive. It shows that each count takes one value and pushes one,
    // without reaching further down the stack.
    EXPECT_EQ(Run("PushInt 5\nPushInt 9\n689\nPushInt 2\n689\nPushInt 44\n689").ints,
              (std::vector<int32_t> { 5, 100, 0, 0 }));
}

// Calls the parser directly, without a script. A colour keyword is looked for before a motion
// keyword, and what is left is the text to send.
TEST_F(ScriptOpsLobbyTest, ChatEffectPrefixes)
{
    struct Case {
        const char* text;
        int32_t language;
        int32_t colour;
        int32_t motion;
        const char* sent;
    };
    // Order counts. In "yellow:red:hi" both colours are removed and red's 1 is the result, while
    // in "red:yellow:hi" the second one stays as text. Only one motion is removed, so
    // "wave:shake:x" sends "shake:x". A colon alone means nothing, and a message may consist of a
    // prefix only, which leaves an empty text.
    const Case cases[] = {
        { "Red:wave:Hello",          0, 1, 1, "Hello" },
        { "yellow:red:hi",           0, 1, 0, "hi" },
        { "red:yellow:hi",           0, 1, 0, "yellow:hi" },
        { "hello: there",            0, 0, 0, "hello: there" },
        { "wave:shake:x",            0, 0, 1, "shake:x" },
        { "GR\xc3\x9cN:x",           1, 0, 0, "GR\xc3\x9cN:x" }, // tolower leaves UTF-8 bytes alone
        { "gr\xc3\xbcn:welle:x",     1, 2, 1, "x" },
        { "rojo:x",                  6, 1, 0, "x" },
        { "red:x",                   4, 0, 0, "red:x" },         // language 4 has no keywords
        { "glow3:",                  0, 11, 0, "" },
    };
    for (const Case& c : cases) {
        const ScriptOp::ChatEffects effects = ScriptOp::ParseChatEffects(String(c.text), c.language);
        EXPECT_EQ(effects.colour, c.colour) << c.text;
        EXPECT_EQ(effects.motion, c.motion) << c.text;
        // Built from the two ends of the text, so the UTF-8 bytes and the empty result are
        // compared by length and content.
        EXPECT_EQ(std::string(effects.text.Begin(), effects.text.End()), c.sent) << c.text;
    }
}

// A chat code of 8 bits for every byte value: a coded text is its count, then its bytes.
class FlatTable final : public HuffmanTableSource {
public:
    // Supplies 256 code lengths of 8 bits. They use up the code space exactly, 256 times 1/256, so
    // the codec gets a complete table and coded text can be read directly in the expected hex.
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        // A missing table is reported by false with lengths left alone. This is the state in which
        // chat has to wait.
        if (!available)
            return false;
        // Cleared first because the lengths are appended; filling a used vector would otherwise
        // give more than 256 entries.
        lengths.Clear();
        for (int i = 0; i < 256; ++i)
            lengths.PushBack(8);
        return true;
    }
    bool available = true;
};

class ScriptLobbyMessagesTest : public ScriptOpsLobbyTest {
protected:
    ScriptLobbyMessagesTest()
        : table(ServerProtSizeKinds())
        , server(table)
        , codec(&source)
    {
        environment.Client().connections = &server.Manager();
        // Reads the field at each call, so a test can change mode between runs and the next script
        // sees the new one.
        environment.Client().mode = [this] { return mode; };
        environment.Lobby().chatCodec = [this] { return &codec; };
    }

    // Has to succeed before a test awaits recorded messages. Tests that only check refusals or
    // local results leave it out.
    bool Serve() { return server.Serve("{\"expect\": 1000, \"timeout\": 8000}"); }

    ServerProtTable table;
    kiln_test::GameStandIn server;
    FlatTable source;
    HuffmanCodec codec;
    // The lobby requests are accepted in modes 20 and 23 and the world list is asked for here in
    // 20, so tests of those change this first.
    int32_t mode = 30;
};

std::string LobbyHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, because a byte of 0x80 or more in a signed char would shift to a negative index
    // into digits. The letter x is 0x78 and gives "78".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Composes a row of messages through scripts and compares the recorded bodies as hex. The twelve
// bodies give ten messages: the index equal to the member count and the text of 501 code points
// send nothing, and of the two members tried for 15 just one is sent.
TEST_F(ScriptLobbyMessagesTest, ComposedMessagesArriveByteForByte)
{
    ASSERT_TRUE(Serve());
    FillChannels();
    const std::string hundred(100, 'x');
    // Exactly the 500 code points a text of message 125 may hold.
    const std::string withinLimit(500, 'e');
    // One code point above the limit. With the row of 500 it pins the boundary from both sides.
    const std::string overLimit(501, 'e');
    // The bodies run in this order and the recorded list must have the same order. Message 120
    // stays last, since its arrival tells the test that the earlier ones are in.
    const struct {
        const char* name;
        std::string body;
    } runs[] = {
        { "53 two texts", "PushString \"ab\"\nPushString \"c\"\nPushInt 1\n1181" },
        { "53 three texts", "PushString \"a\"\nPushString \"\"\nPushString \"b\"\nPushInt 0\n669" },
        { "20 member action", "PushInt 0\nPushInt 1\n133" },
        { "20 index at the count", "PushInt 2\nPushInt 1\n133" },
        { "15 only for status -1", "PushInt 0\n309\nPushInt 1\n309" },
        { "94 on the bound list", "1156\nPushInt 0\n1449" },
        { "116 settings", "PushInt 1\nPushInt 2\nPushInt 3\n1461" },
        { "122 cut to 80 bytes", "PushString \"n\"\nPushString \"" + hundred + "\"\nPushInt 2\nPushInt 1\n407" },
        { "125 within 500 code points", "PushString \"" + withinLimit + "\"\nPushString \"b\"\nPushInt -1\n22" },
        { "125 at 501 refused", "PushString \"" + overLimit + "\"\nPushString \"b\"\nPushInt 5\n22" },
        { "73 chat with effects", "PushString \"Red:wave:Hello\"\n291" },
        { "120 byte", "PushInt 300\n699" },
    };
    for (const auto& run : runs)
        EXPECT_TRUE(Run(run.body).finished) << run.name;
    // The three operands 1, 2, 3 go to different places: the first and third to the history, the
    // middle one to the name filter setting. The message itself carries all three.
    EXPECT_EQ(history.first, 1);
    EXPECT_EQ(history.second, 3);
    EXPECT_EQ(environment.Lobby().nameFilterSetting, 2);
    // Messages travel over one connection in order, so once the last one is recorded the ones
    // before it are too, and the comparison does not race the server.
    ASSERT_TRUE(server.AwaitRecorded(120, 1));
    // Bodies as recorded, after the length field.
    const std::string report = "6e00" "01" "01" + LobbyHex(std::string(80, 'x')) + "00";
    // The text pushed last travels first, and each of the two texts has a zero byte before it as
    // well as after it. The -1 operand ends up as the single byte 7f.
    const std::string pair = "00" "6200" "00" + LobbyHex(withinLimit) + "00" "7f";
    // Integers are cut to the width of their field: 300 is 0x12c and leaves 2c in message 120. In
    // 53 the form with two texts sends an empty third one, seen as the lone 00. In 73 the effect
    // bytes 01 01 come first, then the count 05 and the five letters.
    const std::vector<RecordedMessage> expected = {
        { 53, "616200" "6300" "00" "01" },
        { 53, "6100" "00" "6200" "02" },
        { 20, "0000" "01" "5a656400" },
        { 15, "0000" "5a656400" },
        { 94, "01" "0000" "5a656400" },
        { 116, "010203" },
        { 122, report },
        { 125, pair },
        { 73, "0101" "05" "48656c6c6f" },
        { 120, "2c" },
    };
    // Compares the complete list, so a refused message that went out after all would fail here
    // even if the others were right.
    EXPECT_EQ(server.Recorded(), expected);
}

// A refused send must still leave the script's stacks as a successful one would, or the operations
// after it would read the wrong operands. Each part ends with a marker 9 and the server's record
// is checked once at the end.
TEST_F(ScriptLobbyMessagesTest, RefusedSendsConsumeTheirOperandsAndTheRunGoesOn)
{
    ASSERT_TRUE(Serve());
    // Lobby requests outside modes 20 and 23, the lobby byte without an established session, a
    // muted player's chat, and an over-long script text: nothing is sent.
    mode = 30;
    const LobbyOutcome lobby = Run("PushString \"t\"\nPushInt 1\nPushInt 0\nPushInt 1\n1653\nPushString \"x\"\n1613\nPushInt 4\n1741\nPushInt 9");
    // Between them the three operations take two texts and five integers. Only the marker is left,
    // so each one consumed its operands although nothing was sent.
    EXPECT_EQ(lobby.ints, (std::vector<int32_t> { 9 }));
    EXPECT_TRUE(lobby.texts.empty());
    // Chat is checked against the local player, so one has to be present. With no rights and flag3
    // set, both the chat line and the text of 1143 are dropped.
    playerPresent = true;
    player.rights = 0;
    player.flag3 = true;
    player.flag4 = false;
    const LobbyOutcome muted = Run("PushString \"red:hi\"\n291\nPushString \"n\"\nPushString \"t\"\n1143\nPushInt 9");
    EXPECT_EQ(muted.ints, (std::vector<int32_t> { 9 }));
    EXPECT_TRUE(muted.texts.empty());
    // Removes the player again. Otherwise the chat rows further down would be dropped for the flag
    // and would say nothing about the length limit.
    playerPresent = false;
    // Texts longer than their message's length field allows (a one-byte length for 20, 15, 94,
    // 122 and 73; 53 and 114 take a two-byte one but no more than 9,997 bytes a body): each
    // message is refused whole and the run goes on.
    FillChannels();
    // A one-byte length reaches 255, so 300 characters cannot fit whatever else the body holds.
    const std::string overByte(300, 'a');
    // One more than the 9,997 bytes allowed, so the text is too long by itself, before its
    // terminator or any other field is added.
    const std::string overLong(9998, 'a');
    // Appended as member 2, so the rows below can choose the long name by index while the two
    // ordinary members stay in place. Its first value of -1 lets message 15 get as far as the
    // length check.
    slots.channels[0]->members.push_back({ -1, 303, 0, String(overByte.c_str()), false });
    const struct {
        const char* name;
        std::string body;
        // Given for each row because the one that binds a list first keeps the binding's 1 below
        // the marker.
        std::vector<int32_t> ints;
    } refused[] = {
        { "53 two texts", "PushString \"" + overLong + "\"\nPushString \"\"\nPushInt 0\n1181", { 9 } },
        { "53 three texts", "PushString \"a\"\nPushString \"\"\nPushString \"" + overLong + "\"\nPushInt 0\n669", { 9 } },
        { "20 member name", "PushInt 2\nPushInt 1\n133", { 9 } },
        { "15 member name", "PushInt 2\n309", { 9 } },
        { "94 member name", "1156\nPushInt 2\n1449", { 1, 9 } },
        { "122 name", "PushString \"" + overByte + "\"\nPushString \"r\"\nPushInt 2\nPushInt 1\n407", { 9 } },
        { "114 name", "PushString \"" + overLong + "\"\nPushString \"hi\"\n1143", { 9 } },
        { "73 chat text", "PushString \"red:" + overByte + "\"\n291", { 9 } },
    };
    for (const auto& run : refused) {
        const LobbyOutcome out = Run(run.body + "\nPushInt 9");
        EXPECT_TRUE(out.finished) << run.name;
        EXPECT_EQ(out.ints, run.ints) << run.name;
        EXPECT_TRUE(out.texts.empty()) << run.name;
    }
    // A message that does fit must go through after all the refusals, which shows that they left
    // nothing half written in the connection.
    EXPECT_TRUE(Run("PushInt 7\n699").finished);
    ASSERT_TRUE(server.AwaitRecorded(120, 1));
    // The 07 is the only thing the server received. As it was sent last, a message that slipped
    // through earlier would stand before it.
    EXPECT_EQ(server.Recorded(), (std::vector<RecordedMessage> { { 120, "07" } }));
}

// A connection manager whose lobby connection is connected to a loopback listener.
struct LobbyLoopback {
    // The manager is declared last because it is built from host and table, and it is destroyed
    // first for the same reason.
    kiln_test::Listener listener;
    kiln_test::GameModeHost host;
    ServerProtTable table { ServerProtSizeKinds() };
    ServerConnectionManager manager { host, table };

    bool Connect()
    {
        ServerConnection& lobby = *manager.Lobby();
        lobby.Connect("127.0.0.1", uint16_t(listener.Port()), 0);
        // The number of polls is bounded, so a connection that makes no progress ends in false and
        // a failed assertion instead of a test that hangs.
        for (int i = 0; i < 400 && lobby.IsConnecting(); ++i)
            lobby.PollConnect(0, 10);
        return lobby.IsConnected();
    }
};

// Looks at the queue and not at received bytes, since a refused request has to be stopped before
// it is queued.
TEST_F(ScriptOpsLobbyTest, OverLongLobbyRequestsAreNotQueued)
{
    // The lobby connection, connected to a loopback listener that reads nothing: what a lobby
    // request would send stays in the connection's queue.
    LobbyLoopback loopback;
    ASSERT_TRUE(loopback.Connect());
    ServerConnectionManager& manager = loopback.manager;
    ServerConnection& lobby = *manager.Lobby();
    environment.Client().connections = &manager;
    // A lobby mode is needed here. In another mode the requests would be dropped before their
    // length mattered and the test would pass for the wrong reason.
    environment.Client().mode = [] { return 20; };
    // 27 takes a one-byte length; 70 and 78 a two-byte one, at most 9,997 bytes a body.
    const std::string overByte(300, 'a');
    const std::string overLong(9998, 'a');
    ExpectRefusedRunsQueueNothing({
        { "27 text", "PushString \"" + overByte + "\"\n1613" },
        { "70 text", "PushString \"" + overLong + "\"\nPushInt 1\nPushInt 0\nPushInt 1\n1653" },
        { "78 first text", "PushString \"" + overLong + "\"\nPushString \"b\"\n1066" },
        { "78 second text", "PushString \"a\"\nPushString \"" + overLong + "\"\n1066" },
    }, lobby);
    // Texts that fit are queued.
    EXPECT_TRUE(Run("PushString \"" + std::string(250, 'a') + "\"\n1613").finished);
    EXPECT_TRUE(Run("PushString \"a\"\nPushString \"" + std::string(9000, 'b') + "\"\n1066").finished);
    // Two queued messages confirm that the same operations do queue when the texts fit, which
    // gives the zero counts above their meaning.
    EXPECT_EQ(lobby.QueuedMessages(), 2u);
    // The listener reads nothing, so the two messages are dropped here before the connection is
    // taken down.
    lobby.ClearSendQueue();
}

// Reads exactly n bytes from a socket, waiting up to two seconds for each read; shorter on a
// time-out or a closed stream.
std::string ReadLobbySessionBytes(int fd, size_t n)
{
    std::string bytes;
    char chunk[512];
    // A stream socket may deliver a message in pieces, so reading goes on until n bytes are there
    // or a wait or read fails.
    while (bytes.size() < n) {
        pollfd pfd { fd, POLLIN, 0 };
        if (poll(&pfd, 1, 2000) <= 0)
            break;
        // Never asks for more than is still missing. Taking extra bytes would swallow the start of
        // the next message, which a later call has to read.
        const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, n - bytes.size()), 0);
        // Zero means the peer closed the stream and a negative value an error; in both cases the
        // caller gets the bytes read so far and sees the short size.
        if (got <= 0)
            break;
        bytes.append(chunk, size_t(got));
    }
    return bytes;
}

// Reads the requests from the other end of the socket. Each one is run, flushed and read
// completely before the next, so the stream stays aligned on message starts.
TEST_F(ScriptOpsLobbyTest, LobbyRequestsCarryTheirTextsAndFlags)
{
    LobbyLoopback loopback;
    ASSERT_TRUE(loopback.Connect());
    ServerConnectionManager& manager = loopback.manager;
    ServerConnection& lobby = *manager.Lobby();
    const int peer = loopback.listener.Accept();
    ASSERT_GE(peer, 0);
    environment.Client().connections = &manager;
    // The second of the two lobby modes; the length test uses 20.
    environment.Client().mode = [] { return 23; };
    // Each request's id, then its length field (one byte for 27, two for 70 and 78), then the body.
    auto received = [&](size_t lengthBytes) {
        // Requests wait in the send queue until they are flushed, so without this the read below
        // would run into its time-out.
        EXPECT_TRUE(lobby.Flush());
        const std::string head = ReadLobbySessionBytes(peer, 1 + lengthBytes);
        // The returned words match no expected message, so the comparison at the call fails with a
        // readable reason.
        if (head.size() != 1 + lengthBytes)
            return std::string("short head");
        size_t size = 0;
        // The length is big-endian and does not count the head itself. The two bytes 00 03 give 3,
        // and the same loop handles the one-byte form.
        for (size_t i = 1; i < head.size(); ++i)
            size = size << 8 | uint8_t(head[i]);
        return std::to_string(uint8_t(head[0])) + ":" + ReadLobbySessionBytes(peer, size);
    };
    // 70: the text, then a byte with bit 0, 1 and 2 set by the three values that are exactly 1.
    const struct {
        // The flag bytes add up by bit: 1, 0, 1 is 1 + 4 = 5. In 2, 1, 1 the first value is not
        // exactly 1, so only 2 + 4 = 6 is set, and -1 sets nothing.
        int32_t a, b, c;
        char flags;
    } flagCases[] = { { 1, 0, 1, 5 }, { 0, 1, 0, 2 }, { 2, 1, 1, 6 }, { 1, 1, 1, 7 }, { 0, 0, -1, 0 } };
    for (const auto& f : flagCases) {
        EXPECT_TRUE(Run("PushString \"t\"\nPushInt " + std::to_string(f.a) + "\nPushInt " + std::to_string(f.b)
                        + "\nPushInt " + std::to_string(f.c) + "\n1653").finished);
        // The explicit length of 5 keeps the zero that ends the text; without it the string would
        // stop at that zero and the flag byte would follow the t directly.
        EXPECT_EQ(received(2), std::string("70:t\0", 5) + f.flags) << f.a << f.b << f.c;
    }
    EXPECT_TRUE(Run("PushString \"abc\"\n1613").finished);
    EXPECT_EQ(received(1), std::string("27:abc\0", 7));
    EXPECT_TRUE(Run("PushString \"a\"\nPushString \"bc\"\n1066").finished);
    // 78 carries the second text first.
    EXPECT_EQ(received(2), std::string("78:bc\0a\0", 8));
    // The accepted socket is a plain descriptor that no object here owns, so the test closes it.
    close(peer);
}

TEST_F(ScriptOpsLobbyTest, SessionTextsAreEncipheredWithZeroPadding)
{
    // A session login over a lobby connection to a loopback peer played here: the login message
    // is read and skipped, the reply 2 establishes the session (state 30).
    kiln_test::Listener listener;
    kiln_test::GameModeHost host;
    ServerProtTable table(ServerProtSizeKinds());
    ServerConnectionManager manager(host, table);
    EndpointParams params;
    // Only the middle of the three endpoints, the lobby, is given. It points to the loopback
    // listener for both its ports.
    WorldEndpointList worlds(params, SharedPtr<WorldEndpoint>(),
                             MakeHeapShared<WorldEndpoint>(&params, 0, WorldEndpoint::Lobby, "127.0.0.1",
                                                           uint16_t(listener.Port()), uint16_t(listener.Port())),
                             SharedPtr<WorldEndpoint>());
    PlayerRecords records;
    LoginDetails details;
    // The modulus is 256 hex digits, or 1024 bits. The peer skips the login message without
    // deciphering it, so no matching private key is needed.
    std::unique_ptr<RsaKey> key = RsaKey::FromText("10001", std::string(256, 'f').c_str(), 16);
    ASSERT_TRUE(key);
    SessionLogin session(manager, worlds, records, details, *key);
    // The change from mode 20 to 23 is what starts the login, and the loop below then drives it
    // step by step.
    session.OnAppModeChange(20, 23);
    // Runs until the session waits for its reply in state 20 or has dropped to 0. The bound keeps
    // a stuck login from hanging the test.
    for (int i = 0; i < 400 && session.State() != 20 && session.State() != 0; ++i) {
        session.Update();
        // In state 15 the connection is still being made. It has to be polled here, because
        // updating the session alone is not relied on to complete it.
        if (session.State() == 15)
            (void)manager.Lobby()->PollConnect(0, 5);
    }
    ASSERT_EQ(session.State(), 20);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    const std::string login = ReadLobbySessionBytes(peer, 3);
    ASSERT_EQ(login.size(), 3u);
    // The length is two bytes, high byte first, after the one-byte id: 01 2c would be 300.
    const size_t loginBody = size_t(uint8_t(login[1])) << 8 | uint8_t(login[2]);
    // The whole body has to be taken off the stream. Any rest would be read later as the head of
    // the first session text.
    ASSERT_EQ(ReadLobbySessionBytes(peer, loginBody).size(), loginBody);
    const char established = 2;
    ASSERT_EQ(send(peer, &established, 1, 0), 1);
    for (int i = 0; i < 400 && session.State() == 20; ++i) {
        session.Update();
        pollfd pfd { peer, POLLOUT, 0 };
        (void)poll(&pfd, 1, 5);
    }
    ASSERT_EQ(session.State(), 30);

    environment.Client().connections = &manager;
    environment.Client().mode = [] { return 23; };
    environment.Lobby().session = [&session] { return &session; };
    // "" takes one 8-byte block; 9 characters and the terminator two blocks and one clear zero.
    const struct {
        // Seven zeros follow the terminated text and only whole 8-byte blocks are enciphered. The
        // empty text is 1 + 7 = 8 bytes, one block. Nine letters are 10 + 7 = 17 bytes, two blocks
        // and a last byte that stays clear.
        const char* text;
        std::string plain;
    } cases[] = {
        { "", std::string(8, '\0') },
        { "abcdefghi", std::string("abcdefghi") + std::string(8, '\0') },
    };
    for (const auto& c : cases) {
        // Reset for each case, so the -3 checked afterwards must come from this run. It marks a
        // reply as awaited.
        session.status.statusA = 0;
        EXPECT_TRUE(Run(std::string("PushString \"") + c.text + "\"\n464").finished) << c.text;
        EXPECT_EQ(session.status.statusA, -3) << c.text;
        // The text has to leave the queue before it can be read from the peer. It also leaves the
        // queue empty for the count checks at the end of the test.
        ASSERT_TRUE(manager.Lobby()->Flush());
        const std::string head = ReadLobbySessionBytes(peer, 2);
        ASSERT_EQ(head.size(), 2u) << c.text;
        // Message 71 has a one-byte length. This also asserts the size before that many bytes are
        // read.
        ASSERT_EQ(size_t(uint8_t(head[1])), c.plain.size()) << c.text;
        std::string body = ReadLobbySessionBytes(peer, c.plain.size());
        ASSERT_EQ(body.size(), c.plain.size()) << c.text;
        // Uses the session's own seeds, the same key the sending side worked with, so plain text
        // comes back only if key and block division agree.
        DecryptXtea(reinterpret_cast<uint8_t*>(body.data()), body.size(), session.Seeds().words);
        EXPECT_EQ(body, c.plain) << c.text;
    }
    // 31: two texts, the code byte, a flag byte (1 only for a value of exactly 1) and the last
    // text, one block here; a code below 13 also marks a request as waiting.
    const struct {
        // Codes 12 and 13 lie on either side of the limit for a waiting request, and 0 is the
        // lowest. The flag 2 must travel as 0.
        int32_t code;
        int32_t flag;
        char flagByte;
        bool request;
    } forms[] = { { 12, 1, 1, true }, { 13, 2, 0, false }, { 0, 0, 0, true } };
    for (const auto& f : forms) {
        // Cleared each time, since an earlier row may have set it and the row with code 13 expects
        // it to stay false.
        session.status.requestFlag = false;
        EXPECT_TRUE(Run("PushString \"a\"\nPushString \"b\"\nPushString \"c\"\nPushInt " + std::to_string(f.code)
                        + "\nPushInt " + std::to_string(f.flag) + "\n1544").finished) << f.code;
        EXPECT_EQ(session.status.requestFlag, f.request) << f.code;
        ASSERT_TRUE(manager.Lobby()->Flush());
        const std::string head = ReadLobbySessionBytes(peer, 3);
        ASSERT_EQ(head.size(), 3u) << f.code;
        // Two texts of 2 bytes, the code, the flag and the last text of 2 bytes are exactly 8;
        // with the seven zeros the body is 15 bytes.
        const size_t size = size_t(uint8_t(head[1])) << 8 | uint8_t(head[2]);
        // One enciphered block and the seven clear zeros after it.
        ASSERT_EQ(size, 15u) << f.code;
        std::string body = ReadLobbySessionBytes(peer, size);
        ASSERT_EQ(body.size(), size) << f.code;
        // Deciphers just the first block. The seven bytes after it were sent clear and are
        // compared as they arrived.
        DecryptXtea(reinterpret_cast<uint8_t*>(body.data()), 8, session.Seeds().words);
        EXPECT_EQ(body, std::string("a\0b\0", 4) + char(f.code) + f.flagByte + std::string("c\0", 2)
                            + std::string(7, '\0')) << f.code;
    }
    // Over-long texts (71 takes a one-byte length, 31 and 12 at most 9,997 bytes a body): nothing
    // is queued, no reply is awaited, and the run goes on.
    session.status.statusA = session.status.statusB = session.status.statusC = 0;
    const std::string overByte(300, 'a');
    const std::string overLong(9998, 'a');
    ExpectRefusedRunsQueueNothing({
        { "71 text", "PushString \"" + overByte + "\"\n464" },
        { "31 first text", "PushString \"" + overLong + "\"\nPushString \"b\"\nPushString \"c\"\nPushInt 20\nPushInt 0\n1544" },
        { "31 last text", "PushString \"a\"\nPushString \"b\"\nPushString \"" + overLong + "\"\nPushInt 20\nPushInt 0\n1544" },
        { "12 text", "PushString \"" + overLong + "\"\n131" },
    }, *manager.Lobby());
    // A refused text must not switch its status to -3, or the scripts would go on waiting for a
    // reply to a message that was not sent.
    EXPECT_EQ(session.status.statusA, 0);
    EXPECT_EQ(session.status.statusB, 0);
    EXPECT_EQ(session.status.statusC, 0);
    close(peer);
}

// The codec has no table yet, so the chat line can be neither coded nor dropped. The run stops
// without finishing.
TEST_F(ScriptLobbyMessagesTest, ChatWaitsForTheCodeTable)
{
    source.available = false;
    const LobbyOutcome out = Run("PushString \"hi\"\n291");
    EXPECT_FALSE(out.finished);
    // The text is still on the stack. Had the operation consumed it before waiting, nothing would
    // be left to send when it is tried again.
    EXPECT_EQ(out.texts, (std::vector<std::string> { "hi" }));
}

TEST_F(ScriptLobbyMessagesTest, PhraseSlotsInTheirKindsWidths)
{
    ASSERT_TRUE(Serve());
    // No phrase being composed is a script error.
    EXPECT_TRUE(Run("PushInt 1\n179").failed);
    // A phrase whose kinds are 0 (2 bytes), 6 (nothing), 2 (4 bytes) and 4 (1 byte); the script
    // fills the slots through 1094 and 476, and writes outside them are ignored.
    const char* body = "PushInt 0\nPushInt -2\n1094\nPushInt 1\nPushInt 99\n476\nPushInt 2\nPushInt 258\n1094\n"
                       "PushInt 3\nPushInt 511\n476\nPushInt 4\nPushInt 1\n1094\nPushString \"go\"\n881";
    // Set up by hand instead of through Run, because the phrase has to be placed in the script's
    // state after the state is acquired and before the first operation runs.
    const uint32_t id = 900;
    ASSERT_TRUE(h.Add(id, std::string(body) + "\nReturn\n"));
    ScriptRef script;
    ASSERT_EQ(h.cache.Get(id, script), ArchiveStatus::Ready);
    ScriptVMState* state = h.runner.AcquireState(script);
    ASSERT_NE(state, nullptr);
    SharedRef<TextTemplate> phrase = MakeHeapShared<TextTemplate>();
    // The kinds decide how wide each slot is on the wire, so this order gives a body whose fields
    // differ in size and where a skipped slot would shift the rest.
    phrase->argumentKinds = { 0, 6, 2, 4 };
    state->composed.present = true;
    state->composed.phraseId = 0x1234;
    state->composed.definition = phrase;
    // Four slots, numbered 0 to 3, one for each kind. The script also writes to slot 4, and that
    // write must leave the message unchanged.
    state->composed.slotValues.assign(4, 0);
    EXPECT_EQ(h.runner.Interpret(*state, ScriptRunner::kDefaultLimit), nullptr);
    ASSERT_TRUE(server.AwaitRecorded(25, 1));
    // After the text "go" and the phrase id come the slots: -2 in two bytes is fffe, the 99 of
    // kind 6 is left out, 258 in four bytes is 00000102, and 511, which is 0x1ff, keeps its low
    // byte ff.
    EXPECT_EQ(server.Recorded(25), (std::vector<RecordedMessage> { { 25, "676f00" "1234" "fffe" "00000102" "ff" } }));
}

TEST_F(ScriptLobbyMessagesTest, WebPagesOpenAsOneArgumentAndOnlyWebAddresses)
{
    std::vector<std::string> opened;
    // Puts a recorder in place of the opener, so no browser starts and the exact address passed on
    // can be compared.
    SetUrlOpener([&opened](const String& url) {
        opened.emplace_back(url.Begin(), url.End());
        return 0;
    });
    EXPECT_TRUE(Run("PushString \"https://example.com/a?b=1&c=2\"\nPushInt 0\n37").finished);
    EXPECT_TRUE(Run("PushString \"https://x.com/';rm-rf;'\"\nPushInt 0\n37").finished);
    EXPECT_TRUE(Run("PushString \"file:///etc/passwd\"\nPushInt 0\n37").finished);
    // The recorder refers to a local vector, so it has to be removed before this test returns.
    SetUrlOpener(nullptr);
    // The question mark and ampersand arrive unchanged in one piece. The address with quotes and
    // the file address open nothing, yet their scripts finish normally.
    EXPECT_EQ(opened, (std::vector<std::string> { "https://example.com/a?b=1&c=2" }));
}

using LobbyBytes = std::vector<uint8_t>;

LobbyBytes HexBytes(const std::string& hex)
{
    LobbyBytes out;
    // Takes two digits at a time, so "6e02" becomes 0x6e and 0x02. A single digit left at the end
    // is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

LobbyBytes WireText(const std::string& text)
{
    // The text stands between two zero bytes: "Alt" becomes 00 41 6c 74 00. An empty text is two
    // zeros.
    LobbyBytes out { 0 };
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

// A full world list reply: categories 7 "West" and 9 "", worlds 100..110, rows for world 100
// (location overridden by 1 "Alt", flags 0x80000000, population 16) and world 102 (category
// West, flags 6, population unknown), list checksum 0xcafef00d.
LobbyBytes WorldListReply()
{
    LobbyBytes out;
    // The header holds 64 and 6e, the lowest and highest numbers 100 and 110, and rows give their
    // number as an offset: 00 is world 100 and 02 is world 102. The populations follow the
    // checksum, again by offset, with 0010 for 16 and ffff for unknown.
    for (const LobbyBytes& part : { HexBytes("0201" "02" "07"), WireText("West"), HexBytes("0901" "64" "6e" "02"),
                               HexBytes("00" "00" "80000000" "01"), WireText("Alt"), WireText("-"), WireText("w0.example"),
                               HexBytes("02" "00" "00000006" "00"), WireText("Trade"), WireText("w2.example"),
                               HexBytes("cafef00d" "00" "0010" "02" "ffff") })
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Adds a world list whose game endpoint is world 1, a number outside the 100 to 110 of the test
// reply, so the chosen world and the listed worlds can be told apart.
class ScriptWorldListTest : public ScriptLobbyMessagesTest {
protected:
    ScriptWorldListTest()
        : worlds(params, MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "game.example", 43594, 443),
                 SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>())
    {
        environment.Lobby().worlds = [this] { return &worlds; };
    }

    // The reply arrives in two parts, cut at its middle: the scripts see the joined list.
    void ApplyList(uint64_t now)
    {
        const LobbyBytes reply = WorldListReply();
        // The cut falls in the middle of the data without regard to field limits, so a part cannot
        // be parsed before the rest has come.
        const size_t cut = reply.size() / 2;
        // The first argument tells whether this is the last part. Until it is, the list reports
        // Waiting and keeps what it has.
        ASSERT_EQ(worlds.AddWorldListPart(false, reply.data(), cut, now), WorldEndpointList::ListPart::Waiting);
        ASSERT_EQ(worlds.AddWorldListPart(true, reply.data() + cut, reply.size() - cut, now),
                  WorldEndpointList::ListPart::Applied);
    }

    // Declared before worlds because the endpoint inside it is built with the address of params.
    EndpointParams params;
    WorldEndpointList worlds;
};

TEST_F(ScriptWorldListTest, TheWalkAndTheLookUpByNumber)
{
    // An empty list: the first world is no world, with the number -1.
    LobbyOutcome out = Run("185");
    // The walk pushes five integers and three texts even when there is no world, so scripts can
    // take a fixed number of results.
    EXPECT_EQ(out.ints, (std::vector<int32_t> { -1, -1, 0, 0, 0 }));
    EXPECT_EQ(out.texts, (std::vector<std::string> { "", "", "" }));

    ApplyList(500);
    out = Run("185\n1254\n1254");
    // Five values for each step. Flags 0x80000000 read as a signed number give INT32_MIN, and the
    // unknown population of world 102 gives -1. The third step is past the end and repeats the
    // result of an empty list.
    EXPECT_EQ(out.ints, (std::vector<int32_t> { 100, INT32_MIN, 1, 16, -1,  102, 6, 7, -1, -1,  -1, -1, 0, 0, 0 }));
    EXPECT_EQ(out.texts, (std::vector<std::string> { "-", "Alt", "w0.example", "Trade", "West", "w2.example", "", "", "" }));
    // The walk stays after the last world.
    EXPECT_EQ(worlds.WalkCursor().load(), 2u);

    // The look-up leaves out the number, as the script already has it, so a world gives four
    // integers. The misses cover both sides of the range and 101, which lies inside the range but
    // has no row.
    const std::vector<QueryCase> cases = {
        { "world 102", "PushInt 102\n752", { 6, 7, -1, -1 }, { "Trade", "West", "w2.example" } },
        { "one below the lowest", "PushInt 99\n752", { -1, 0, 0, 0 }, { "", "", "" } },
        { "one above the highest", "PushInt 111\n752", { -1, 0, 0, 0 }, { "", "", "" } },
        { "a number without a row", "PushInt 101\n752", { -1, 0, 0, 0 }, { "", "", "" } },
        { "fixed empty results", "25\nPushString \"x\"\n489\nPushInt 3\n337", { -1, -1, -1 }, { "", "", "", "", "", "", "", "" } },
    };
    RunQueryCases(cases, [this](const std::string& body) { return Run(body); });
}

TEST_F(ScriptWorldListTest, ChoosingTheWorld)
{
    ApplyList(500);
    struct Case {
        const char* name;
        int32_t mode;
        bool defaultEnvironment;
        const char* body;
        std::vector<int32_t> ints;
        int32_t world;
        uint16_t port;
        uint16_t alternatePort;
    };
    // The rows share one list, so their order matters. The first two must leave world 1 selected,
    // the third moves to 102, and the fourth goes back to 1 with other ports. Placed later, the
    // refused choice would have to expect a different world.
    const Case cases[] = {
        { "game world 1 is outside the list", 30, true, "1769\n676", { 1, 0 }, 1, 43594, 443 },
        { "not in game mode", 30, true, "PushString \"h\"\nPushInt 102\n1111\n1769", { 0, 1 }, 1, 43594, 443 },
        { "lobby, default ports", 20, true, "PushString \"w2.example\"\nPushInt 102\n1111\n1769\n676", { 1, 102, 6 }, 102, 40590, 443 },
        { "other environment", 20, false, "PushString \"h\"\nPushInt 1\n1111", { 1 }, 1, 40001, 50001 },
    };
    for (const Case& c : cases) {
        mode = c.mode;
        // Only the ports depend on this: the same operation gives 40590 and 443 in one
        // environment, 40001 and 50001 in the other.
        environment.Client().defaultEnvironment = c.defaultEnvironment;
        EXPECT_EQ(Run(c.body).ints, c.ints) << c.name;
        EXPECT_EQ(worlds.Game()->WorldId(), c.world) << c.name;
        EXPECT_EQ(worlds.Game()->Port(), c.port) << c.name;
        EXPECT_EQ(worlds.Game()->AlternatePort(), c.alternatePort) << c.name;
    }
    // Sorting by world number, descending.
    EXPECT_TRUE(Run("PushInt 1\nPushInt 1\nPushInt -1\nPushInt 0\n685").finished);
    // World 100 came first before the sort. Starting the walk at 102 shows that it follows the
    // sorted order.
    EXPECT_EQ(Run("185").ints.front(), 102);
}

// Moves the clock by hand through a first request, a wait, a fresh list, an old list and a lost
// reply. A result of 0 means a reply is still awaited and 1 that there is nothing to wait for.
TEST_F(ScriptWorldListTest, TheListIsAskedForAgainOnlyAfterItsIntervals)
{
    ASSERT_TRUE(Serve());
    mode = 20;
    environment.now = 1000;
    EXPECT_EQ(Run("604").ints, (std::vector<int32_t> { 0 }));
    // Half a second after the request it is still outstanding, and no second one may go out. The
    // count of three at the end confirms that.
    environment.now = 1500;
    EXPECT_EQ(Run("604").ints, (std::vector<int32_t> { 0 }));
    ApplyList(2000);
    // The list is one second old and counts as fresh.
    environment.now = 3000;
    EXPECT_EQ(Run("604").ints, (std::vector<int32_t> { 1 }));
    // Now it is 68 seconds old and is asked for again, so the result returns to 0 although the old
    // list is still there.
    environment.now = 70000;
    EXPECT_EQ(Run("604").ints, (std::vector<int32_t> { 0 }));
    // Outstanding past the retry interval: asked again.
    environment.now = 76000;
    EXPECT_EQ(Run("604").ints, (std::vector<int32_t> { 0 }));
    // Outside the lobby and the game nothing is asked.
    mode = 10;
    EXPECT_EQ(Run("604").ints, (std::vector<int32_t> { 1 }));
    ASSERT_TRUE(server.AwaitRecorded(10, 3));
    // The body is the checksum of the list at hand: zero before the first list, then cafef00d for
    // both later requests. The calls at 1500, 3000 and in mode 10 left no trace.
    EXPECT_EQ(server.Recorded(10), (std::vector<RecordedMessage> { { 10, "00000000" }, { 10, "cafef00d" }, { 10, "cafef00d" } }));
}

TEST_F(ScriptWorldListTest, SessionStatusAndRequests)
{
    ASSERT_TRUE(Serve());
    PlayerRecords records;
    LoginDetails details;
    std::unique_ptr<RsaKey> key = RsaKey::FromText("10001", "c4f1b2a3d5e6f7081928374655647382910abcdef", 16);
    ASSERT_TRUE(key);
    SessionLogin session(server.Manager(), worlds, records, details, *key);
    environment.Lobby().session = [&session] { return &session; };
    // All the status values differ, so a query that reads its neighbour shows up in the expected
    // list.
    session.status.statusB = 5;
    session.status.statusC = 20;
    session.status.statusA = 3;
    session.status.textStatus = 4;
    session.status.statusText = String("busy");
    // Codes A, B, C and D, the request flag, then the reply to the session request.
    LobbyOutcome out = Run("1739\n874\n394\n1214\n424\n1571");
    EXPECT_EQ(out.ints, (std::vector<int32_t> { 5, 20, 3, 0, 0, 4 }));
    EXPECT_EQ(out.texts, (std::vector<std::string> { "busy" }));
    // 444 pushes nothing itself. The 1 is what 424 now reads where it read 0 in the run before.
    EXPECT_EQ(Run("444\n424").ints, (std::vector<int32_t> { 1 }));

    // The session request goes out and its reply is awaited again.
    EXPECT_TRUE(Run("1257").finished);
    // Sending the request replaces the old reply by -3 and empties its text, so scripts cannot
    // take the earlier "busy" for the new answer.
    EXPECT_EQ(session.status.textStatus, -3);
    EXPECT_TRUE(session.status.statusText.IsEmpty());
    // Session texts and the lobby byte wait for an established session (state 30).
    mode = 23;
    EXPECT_EQ(Run("PushString \"x\"\n464\nPushString \"y\"\n131\nPushInt 1\n1741\nPushInt 9").ints,
              (std::vector<int32_t> { 9 }));
    // A text refused for lack of an established session leaves its status alone. A change to -3
    // would announce a reply that cannot come.
    EXPECT_EQ(session.status.statusA, 3);
    EXPECT_EQ(session.status.statusC, 20);
    ASSERT_TRUE(server.AwaitRecorded(13, 1));
    // One message with an empty body is all that was sent; the two texts and the lobby byte added
    // nothing.
    EXPECT_EQ(server.Recorded(), (std::vector<RecordedMessage> { { 13, "" } }));
}

TEST_F(ScriptOpsLobbyTest, LoginValuesReadZeroBeforeTheFirstLogin)
{
    const char* rows = "1\n723\n1349\n428\n316\n1466\n1259\n488\n1216\n113\n1742\n971\n972\n1561\n1277\n1300\n1589\n1597";
    // Eighteen operations and eighteen zeros. The callback returns null here, so each one has to
    // cope with a missing player and still push its result.
    EXPECT_EQ(Run(rows).ints, std::vector<int32_t>(18, 0));
    playerPresent = true;
    struct Case {
        int32_t second;
        int32_t inRange;
    };
    // The accepted range is 5 to 9 with both ends included; 4 and 10 are the nearest values
    // outside it.
    for (const Case c : { Case { 4, 0 }, Case { 5, 1 }, Case { 9, 1 }, Case { 10, 0 } }) {
        player.secondValue = c.second;
        EXPECT_EQ(Run("1349").ints, (std::vector<int32_t> { c.inRange })) << c.second;
    }
    player.rights = 2;
    player.value24 = -1;
    player.flag1 = true;
    player.flag3 = false;
    player.flag5 = true;
    // The value is above the largest positive int32_t, so it becomes negative. Reading it back
    // unchanged shows that all 32 bits are kept.
    player.value14 = int32_t(0xC0A80001u);
    EXPECT_EQ(Run("1\n428\n316\n1466\n1589").ints, (std::vector<int32_t> { 2, -1, 1, 1, int32_t(0xC0A80001u) }));
}

} // namespace
} // namespace hvn

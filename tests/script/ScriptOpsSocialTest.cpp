// The friends, ignore and chat channel operations, the client message operations and the client
// state queries: scripts assembled by the independent assembler, run by the interpreter, their
// messages read back as the stand-in game server recorded them.

#include "net/GameStandIn.h"

#include "core/DisplayName.h"
#include "core/HeapShared.h"
#include "login/LocalPlayerInfo.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptSocialState.h"
#include "script/ScriptTestSupport.h"
#include "support/StandIn.h"
#include "ui/ChangeLog.h"
#include "vars/ChatChannels.h"
#include "vars/ChatMessages.h"
#include "vars/SocialLists.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// The application as the connections see it, in the mode a test chooses.
class ModeHost : public ConnectionHost {
public:
    int32_t CurrentMode() const override { return mode; }
    void ChangeMode(int32_t) override {}
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
    // The cases leave this at Game. The mode the scripts see is a separate one, set through the
    // environment's client state.
    int32_t mode = Game;
};

// The stand-in game server with the manager's game or lobby connection connected to it.
class MessageServer {
public:
    MessageServer()
        : table(ServerProtSizeKinds())
        , manager(host, table)
    {
        // mkdtemp writes the unique suffix into its argument, so the template has to be a writable
        // array and not a pointer to a literal.
        char folder[] = "/tmp/kiln-social-ops-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            dir = folder;
    }
    // The server is stopped first because it records into this folder, and both files go before
    // rmdir, which removes only an empty directory.
    ~MessageServer()
    {
        server.Stop();
        std::remove((dir + "/script.json").c_str());
        std::remove((dir + "/record.txt").c_str());
        rmdir(dir.c_str());
    }

    // Starts the server, then connects the lobby or the game connection to its port and polls at
    // most 400 times while the connection is pending. Call it before AwaitMarkers, which flushes
    // the connection chosen here. False means that the server did not start or the connection did
    // not come up.
    bool Serve(bool lobby = false)
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the server is told to read it.
        std::ofstream(dir + "/script.json") << R"({"seed": null, "steps": [{"expect": 100000, "timeout": 60000}]})";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        connection = lobby ? manager.Lobby() : manager.Game();
        connection->Connect("127.0.0.1", uint16_t(server.Port()), 0);
        for (int i = 0; i < 400 && connection->IsConnecting(); ++i)
            connection->PollConnect(0, 10);
        return connection->IsConnected();
    }

    // Reads the whole record from its start on every call, so callers get all lines since the
    // server started and not just the new ones. A file that does not exist yet gives an empty
    // list.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir + "/record.txt");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Flushes until `marker` lines are recorded (about eight seconds at most); the lines.
    std::vector<std::string> AwaitMarkers(const std::string& marker, size_t n)
    {
        // Running out of time is not reported: the lines seen so far are returned, and the
        // caller's comparison has to notice what is absent.
        std::vector<std::string> lines;
        for (int i = 0; i < 800; ++i) {
            (void)connection->Flush();
            lines = Lines();
            // The count starts again in each pass because the lines are read again from the
            // beginning.
            size_t seen = 0;
            for (const std::string& line : lines)
                seen += line == marker ? 1 : 0;
            if (seen >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    // The manager is constructed from the host and the table, and members are initialised in
    // declaration order, so these two have to stay above it.
    ModeHost host;
    ServerProtTable table;
    ServerConnectionManager manager;
    kiln_test::StandIn server;
    // Empty until Serve has picked a connection from the manager.
    SharedPtr<ServerConnection> connection;
    std::string dir;
};

// The chat log as the refusals reach it.
class RecordingLog final : public ChatLogSink {
public:
    void AddSimple(int32_t type, int32_t second, const String& name, const String& displayName, const String& shownName,
                   const String& text) override
    {
        // The three names are joined into one string, so a single comparison with the empty text
        // shows that all of them were empty.
        lines.push_back({ type, second, std::string(name.CStr()) + std::string(displayName.CStr()) +
                                            std::string(shownName.CStr()), text.CStr() });
    }
    struct SocialLine {
        int32_t type;
        int32_t second;
        std::string names;
        std::string text;
    };
    std::vector<SocialLine> lines;
};

// An environment whose language a case sets.
class LanguageEnvironment final : public ScriptEnvironment {
public:
    int32_t Language() const override { return language; }
    int32_t language = 0;
};

// A harness with the social stores of a test wired into its environment.
class SocialOps {
public:
    // The callbacks capture this, so an object has to stay where it was constructed; a copy's
    // callbacks would still point at the first one. They read the members when called, which lets
    // a test change loggedIn or the lists between runs.
    SocialOps()
    {
        h.runner.SetEnvironment(&environment);
        ScriptSocialState& s = environment.Social();
        s.lists = [this] { return &lists; };
        s.channel = [this] { return &channel; };
        s.chatLog = [this]() -> ChatLogSink* { return &log; };
        s.changes = [this] { return &changes; };
        environment.Client().localPlayer = [this]() -> const LocalPlayerInfo* { return loggedIn ? &player : nullptr; };
    }

    // Runs body (Return appended), with `slot4` selected into subject slot 4 when given; false
    // when it did not finish.
    bool Run(const std::string& body, SharedPtr<ScriptSubject> slot4 = {})
    {
        // A new id per run keeps the script cache from answering with the body of an earlier run.
        const uint32_t id = m_nextId++;
        // Cleared first, so that a run that ends before the interpreter starts does not leave the
        // status of the previous run behind.
        last = nullptr;
        ScriptRef script;
        if (!h.Add(id, body + "\nReturn\n") || h.cache.Get(id, script) != ArchiveStatus::Ready)
            return false;
        h.state = h.runner.AcquireState(script);
        if (h.state == nullptr)
            return false;
        h.started = true;
        // Taken before the interpreter starts, so reports of earlier runs on the same harness can
        // be told from those of this one.
        h.reportsBefore = h.reporter.texts.size();
        // The subject belongs to the acquired state, so it can only be put in place between
        // acquiring the state and interpreting.
        if (slot4)
            h.state->Subject(4).Hold(std::move(slot4));
        // The state stays in the harness after the run, finished or failed, so Ints and Texts can
        // show what was pushed before a failure as well.
        last = h.runner.Interpret(*h.state, ScriptRunner::kDefaultLimit);
        return h.Finished(last);
    }
    // Judges the latest run only, so it has to be asked before the next call of Run.
    [[nodiscard]] bool FailedWithScriptError() const { return h.Failed(last, ScriptStatusCode::ScriptError); }
    // Bottom of the stack first, which is the order in which a script pushed its results.
    std::vector<int32_t> Ints() const
    {
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (uint32_t k = 0; k < h.state->objectCount; ++k) {
            const AnyValue& value = h.state->objectStack[k].value;
            // A value that is not a string shows as a question mark, so a wrong type fails the
            // comparison of texts instead of being read as one.
            out.push_back(value.TypeId() == AnyValue::TypeIdString() ? value.AsString().CStr() : "?");
        }
        return out;
    }

    // Writes straight into the store, past the limits and refusals the operations apply. That is
    // how a test can build a list longer than an operation would allow. The load state is separate
    // and has to be set by the test.
    void AddFriend(const char* name, const char* previous = "")
    {
        FriendEntry e;
        e.name = name;
        e.previousName = previous;
        lists.friends.push_back(e);
    }
    void AddIgnore(const char* name, const char* previous = "")
    {
        IgnoreEntry e;
        e.name = name;
        e.previousName = previous;
        lists.ignores.push_back(e);
    }

    ScriptHarness h;
    const ScriptStatus* last = nullptr;
    LanguageEnvironment environment;
    SocialLists lists;
    JoinedChannel channel;
    RecordingLog log;
    ChangeLog changes;
    LocalPlayerInfo player;
    bool loggedIn = false;

private:
    uint32_t m_nextId = 100;
};

// The text is not escaped, so it must not hold a quote or a line break. The pushes end with a
// newline and can be joined in front of an operation number.
std::string Quoted(const std::string& text) { return "PushString \"" + text + "\"\n"; }
std::string SocialInt(int64_t v) { return "PushInt " + std::to_string(v) + "\n"; }
// The loop variable is unsigned because a plain char may be signed: byte 0xff would then be
// negative and index outside the digits.
std::string SocialHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
// Builds a line in the form of the server's record: opcode 89 with bytes 0x11 0x70 gives "89
// 1170", and a body without bytes gives a dash, as in "50 -".
std::string SocialLine(int opcode, const std::string& bodyBytes)
{
    return std::to_string(opcode) + " " + (bodyBytes.empty() ? "-" : SocialHex(bodyBytes));
}

// The marker every case ends with: operation 1667 sends message 79 without a body.
constexpr const char* kMarker = "79 -";

struct MessageCase {
    const char* name;
    std::string body;
    // The lines recorded for the case before its marker.
    std::vector<std::string> sent;
    // Set when the run must end with a script error; otherwise it must finish.
    bool scriptError = false;
};

// Runs every case followed by the marker operation and compares what arrived between markers.
void ExpectMessages(SocialOps& ops, MessageServer& server, const std::vector<MessageCase>& cases)
{
    // All cases run before anything is awaited, so the time limit is spent once for the whole
    // table. This works because the markers split the recorded lines into one group per case, also
    // for cases that send nothing.
    for (const MessageCase& c : cases) {
        const bool finished = ops.Run(c.body);
        EXPECT_EQ(finished, !c.scriptError) << c.name;
        // Asked before the marker run, which replaces the status being checked.
        EXPECT_EQ(ops.FailedWithScriptError(), c.scriptError) << c.name;
        // A failing assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(ops.Run("1667")) << c.name;
    }
    const std::vector<std::string> lines = server.AwaitMarkers(kMarker, cases.size());
    size_t at = 0;
    for (const MessageCase& c : cases) {
        // Collects lines up to the next marker. One case may own several lines, as two operations
        // in one body do, or none. When the record ends early, the remaining cases get an empty
        // group.
        std::vector<std::string> got;
        while (at < lines.size() && lines[at] != kMarker)
            got.push_back(lines[at++]);
        // Steps over the marker. Moving past the end does no harm, because the loop checks the
        // bound before it reads.
        ++at;
        EXPECT_EQ(got, c.sent) << c.name;
    }
}

TEST(ScriptOpsSocialTest, MessageOperationsSendTheirBodiesByteForByte)
{
    MessageServer server;
    ASSERT_TRUE(server.Serve());
    SocialOps ops;
    ops.environment.Client().connections = &server.manager;
    // 30 is the mode in which 453 sends nothing; the lobby test uses 20 to make it send.
    ops.environment.Client().mode = [] { return 30; };
    // 492 looks its name up among the channel members, so without this entry it would raise a
    // notice instead of sending.
    ops.channel.members.push_back(JoinedChannelMember { "ann", "ann", 1, 0, "" });

    // The lengths sit around a body limit of 255 bytes, terminators included. For 975, 254
    // characters and a zero make 255 and are sent, while 255 characters make 256 and are not. 1396
    // has one more byte after its text, so it takes 253 characters. Going past the limit drops the
    // message, but the script still finishes.
    const std::string a254(254, 'a');
    const std::string a255(255, 'a');
    const std::string b253(253, 'b');
    const std::string b254(254, 'b');
    const std::string b40 = "0123456789012345678901234567890123456789";
    // For 1148 both texts count: 200 + 1 + 30 + 1 is 232 and fits, while 240 + 1 + 30 + 1 is 272
    // and does not.
    const std::string a200(200, 'a');
    const std::string a240(240, 'a');
    const std::string t30(30, 't');
    // Level 1, x 1000, z 2000. The expected body 68 03 07 50 01 holds x as 0x03e8 with its low
    // byte first and z as 0x07d0 with its low byte last, 128 added to each low byte: e8 becomes 68
    // and d0 becomes 50. The kind follows, and the level is not sent.
    const int32_t tile = 1 << 28 | 1000 << 14 | 2000;
    // Built by count, because a string made from the literal "\0" would end at the zero and be
    // empty.
    const std::string nul(1, '\0');
    // Numbers are cut to the width of their field: 70000 is 0x11170 and leaves as 11 70. The value
    // of 1396 travels with 128 added in one byte, so 0 is sent as 80 and 200 as 48, since 328 -
    // 256 is 72. The last three rows must stop the script and leave nothing on the wire.
    const std::vector<MessageCase> cases = {
        { "975 with an empty text", Quoted("") + "975", { SocialLine(97, nul) } },
        { "1651 and 537", Quoted("hi") + "1651\n" + Quoted("yo") + "537",
          { SocialLine(61, "hi" + nul), SocialLine(81, "yo" + nul) } },
        { "1396 with a = 0", Quoted("x") + SocialInt(0) + "1396", { SocialLine(74, "x" + nul + "\x80") } },
        { "1396 with a = 200", Quoted("x") + SocialInt(200) + "1396", { SocialLine(74, "x" + nul + "\x48") } },
        { "305 keeps the low 16 bits", SocialInt(70000) + "305", { SocialLine(89, "\x11\x70") } },
        { "1549", SocialInt(-2) + "1549", { SocialLine(23, "\xff\xfe") } },
        { "1351 reads a leading number", Quoted(" 42abc") + "1351\n" + Quoted("abc") + "1351\n" + Quoted("-5") + "1351",
          { SocialLine(119, std::string("\0\0\0\x2a", 4)), SocialLine(119, std::string(4, '\0')), SocialLine(119, "\xff\xff\xff\xfb") } },
        { "1009 sends message 50 with length 0", "1009", { SocialLine(50, "") } },
        { "1148 cuts B to 30 bytes", Quoted("ab") + Quoted(b40) + "1148",
          { SocialLine(80, "ab" + nul + b40.substr(0, 30) + nul) } },
        { "1766 sends B before A", Quoted("ab") + Quoted("cd") + "1766", { SocialLine(2, "cd" + nul + "ab" + nul) } },
        { "798 writes the tile and the kind", SocialInt(1) + SocialInt(tile) + "798", { SocialLine(95, "\x68\x03\x07\x50\x01") } },
        { "402 with a name joins", Quoted("chan") + "402", { SocialLine(50, "chan" + nul) } },
        { "402 with an empty name sends nothing", Quoted("") + "402", {} },
        { "492 asks for a member", Quoted("ann") + "492", { SocialLine(17, "ann" + nul) } },
        { "492 with an empty name sends nothing", Quoted("") + "492", {} },
        { "Latin-1 text becomes Windows-1252", Quoted("\xC3\xA9") + "975", { SocialLine(97, "\xe9" + nul) } },
        { "a text of 254 characters fits", Quoted(a254) + "975", { SocialLine(97, a254 + nul) } },
        { "a text of 255 characters is not sent", Quoted(a255) + "975", {} },
        { "1396 takes 253 characters", Quoted(b253) + SocialInt(1) + "1396", { SocialLine(74, b253 + nul + "\x81") } },
        { "1396 refuses 254 characters", Quoted(b254) + SocialInt(1) + "1396", {} },
        { "1148 within 255 bytes", Quoted(a200) + Quoted(t30) + "1148", { SocialLine(80, a200 + nul + t30 + nul) } },
        { "1148 past 255 bytes is not sent", Quoted(a240) + Quoted(t30) + "1148", {} },
        { "453 in game mode sends nothing", "453", {} },
        { "798 with kind 3", SocialInt(3) + SocialInt(tile) + "798", {}, true },
        { "798 with kind -1", SocialInt(-1) + SocialInt(tile) + "798", {}, true },
        { "798 with position -1", SocialInt(0) + SocialInt(-1) + "798", {}, true },
    };
    ExpectMessages(ops, server, cases);
}

TEST(ScriptOpsSocialTest, TheEuroSignIsByte0x80)
{
    // The script file holds texts in Windows-1252: byte 0x80 there is the euro sign in the run.
    MessageServer server;
    ASSERT_TRUE(server.Serve());
    SocialOps ops;
    ops.environment.Client().connections = &server.manager;
    // The two bytes are the UTF-8 form of U+0080, which the script file stores as the single byte
    // 0x80.
    ASSERT_TRUE(ops.Run(Quoted("\xC2\x80") + "975"));
    // The operation took its text off the stack and pushed nothing.
    ASSERT_EQ(ops.Texts().size(), 0u);
    ASSERT_TRUE(ops.Run("1667"));
    const std::vector<std::string> lines = server.AwaitMarkers(kMarker, 1);
    ASSERT_FALSE(lines.empty());
    // The zero is appended as a character, so it really becomes the second byte and the line reads
    // "97 8000".
    EXPECT_EQ(lines.front(), SocialLine(97, std::string("\x80") + '\0'));
}

TEST(ScriptOpsSocialTest, LobbyRequestGoesOnTheLobbyConnectionInLobbyModeOnly)
{
    MessageServer server;
    ASSERT_TRUE(server.Serve(/*lobby=*/true));
    SocialOps ops;
    ops.environment.Client().connections = &server.manager;
    int32_t mode = 30;
    // The callback captures the variable by reference, so assigning mode below changes what the
    // next run sees.
    ops.environment.Client().mode = [&mode] { return mode; };
    // In game mode the operation does nothing and the script still finishes.
    ASSERT_TRUE(ops.Run("453"));
    mode = 20;
    ASSERT_TRUE(ops.Run("453"));
    ASSERT_TRUE(ops.Run("1667"));
    // The whole record is compared, so a message from the first run would show up as an extra line
    // before the marker.
    EXPECT_EQ(server.AwaitMarkers(kMarker, 1), (std::vector<std::string> { "118 -", kMarker }));
}

TEST(ScriptOpsSocialTest, WithoutAConnectedStreamNothingIsQueuedAndTheRunGoesOn)
{
    ModeHost host;
    ServerProtTable table(ServerProtSizeKinds());
    ServerConnectionManager manager(host, table);
    SocialOps ops;
    ops.environment.Client().connections = &manager;
    // The closing push of 7 shows that the script went on past every send that had no connection
    // to use.
    EXPECT_TRUE(ops.Run(Quoted("text") + "975\n" + SocialInt(5) + "305\n1009\n" + Quoted("zed") + "631\n" + SocialInt(7)));
    EXPECT_EQ(ops.Ints(), std::vector<int32_t> { 7 });
    // Both queues are checked: a message kept here would go out later, once a connection came up.
    EXPECT_EQ(manager.Game()->QueuedMessages(), 0u);
    EXPECT_EQ(manager.Lobby()->QueuedMessages(), 0u);
}

TEST(ScriptOpsSocialTest, AddsAndRemovesSendTheNameAsPopped)
{
    MessageServer server;
    ASSERT_TRUE(server.Serve());
    SocialOps ops;
    ops.environment.Client().connections = &server.manager;
    // 2 is the state in which the lists count as loaded.
    ops.lists.friendsState = 2;
    ops.AddFriend("Friend One");
    ops.AddFriend("Other");
    ops.AddIgnore("Pest");
    // A removal copies this serial into the friends stamp, so a value other than 0 makes the stamp
    // visible at the end.
    ops.changes.serial = 7;
    const std::string nul(1, '\0');
    // The names go out as the script wrote them, not as the list stores them: "friend_one" finds
    // the entry "Friend One", yet the message carries "friend_one". The rows share one set of
    // lists, so removals made by earlier rows still hold for later ones.
    const std::vector<MessageCase> cases = {
        { "1404 adds with flag 1", Quoted("Zed") + "1404", { SocialLine(45, "Zed" + nul + "\x01") } },
        { "1347 adds with flag 0", Quoted("Zed") + "1347", { SocialLine(45, "Zed" + nul + std::string(1, '\0')) } },
        { "631 adds a friend", Quoted("Zed") + "631", { SocialLine(84, "Zed" + nul) } },
        { "an empty name adds nothing", Quoted("") + "631", {} },
        { "a name of spaces only adds nothing", Quoted("   ") + "1404", {} },
        { "754 removes a friend by its folded name", Quoted("friend_one") + "754", { SocialLine(85, "friend_one" + nul) } },
        { "710 removes an ignored name", Quoted("PEST") + "710", { SocialLine(90, "PEST" + nul) } },
        { "removing an unlisted name sends nothing", Quoted("nobody") + "754", {} },
    };
    ExpectMessages(ops, server, cases);
    // Friend One was removed locally, and Zed is absent although 631 sent it: an add only sends
    // the message and leaves the local list alone. The same holds for the two ignore adds, so that
    // list ends up empty.
    ASSERT_EQ(ops.lists.friends.size(), 1u);
    EXPECT_STREQ(ops.lists.friends[0].name.CStr(), "Other");
    EXPECT_TRUE(ops.lists.ignores.empty());
    EXPECT_EQ(ops.changes.serials[ChangeLog::kFriendsSerial], 7u);
}

TEST(ScriptOpsSocialTest, RemovingAnUnlistedNameKeepsTheStampAndARemovalRenewsIt)
{
    SocialOps ops;
    ops.lists.friendsState = 2;
    ops.AddFriend("Kept");
    int refreshed = 0;
    ops.environment.Social().friendMarkersChanged = [&refreshed] { ++refreshed; };
    ops.changes.serial = 5;
    // Tries both lists with a name that is in neither. The stamp must stay 0 although the serial
    // is already 5.
    ASSERT_TRUE(ops.Run(Quoted("someone") + "754\n" + Quoted("someone") + "710"));
    EXPECT_EQ(ops.changes.serials[ChangeLog::kFriendsSerial], 0u);
    EXPECT_EQ(refreshed, 0);
    // No connection is set in this test, so the local removal, the stamp and the callback do not
    // depend on a message being sent.
    ASSERT_TRUE(ops.Run(Quoted("KEPT") + "754"));
    EXPECT_EQ(ops.changes.serials[ChangeLog::kFriendsSerial], 5u);
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(ops.lists.friends.empty());
}

// The refusal texts per language id: 0, 1, 2, 3, 6, and the empty texts of 4 and 5.
struct RefusalCase {
    const char* name;
    std::string body;
    // Fills the lists and the player of a fresh SocialOps before the refused operation runs.
    std::function<void(SocialOps&)> setup;
    // Pairs of a language id and the text expected for it; each pair gets its own run.
    std::vector<std::pair<int32_t, std::string>> texts;
};

TEST(ScriptOpsSocialTest, RefusalsAreChatLinesInTheCurrentLanguage)
{
    // 400 entries reach the small limit of 100 as well as the large one of 400, so one setup
    // serves both cases and the number in the text tells which limit was applied.
    auto fullIgnore = [](SocialOps& ops) {
        for (int i = 0; i < 400; ++i)
            ops.AddIgnore(("n" + std::to_string(i)).c_str());
    };
    // Friends have limits of 200 and 400, which this length reaches in the same way.
    auto fullFriends = [](SocialOps& ops) {
        for (int i = 0; i < 400; ++i)
            ops.AddFriend(("n" + std::to_string(i)).c_str());
    };
    // The first case gives a name of spaces, which is silently ignored when there is room; here it
    // must still bring the refusal, so a full list is checked before the name. Languages 4 and 5
    // have no sentence of their own, so a refusal that mentions a name leaves just the name, and
    // the others leave an empty line.
    const std::vector<RefusalCase> cases = {
        { "ignore list full, small limit, also for a name that folds to nothing", Quoted("   ") + "1404", fullIgnore,
          { { 0, "Your ignore list is full. Max of 100 users." },
            { 1, "Deine Ignorieren-Liste ist voll, du kannst nur 100 Spieler darauf eintragen." },
            { 2, "Votre liste noire est pleine (100 noms maximum)." },
            { 3, "Sua lista de ignorados est\u00e1 cheia. O limite \u00e9 de 100 usu\u00e1rios." },
            { 6, "Tu lista de jugadores ignorados est\u00e1 llena, el l\u00edmite es de 100." },
            { 4, "" },
            { 5, "" } } },
        { "ignore list full, large limit", Quoted("x") + "1347",
          [&](SocialOps& ops) {
              fullIgnore(ops);
              // The large limit is expected with a logged-in player whose flag1 is set; both are
              // set here because without a login the operations get no player at all.
              ops.loggedIn = true;
              ops.player.flag1 = true;
          },
          { { 0, "Your ignore list is full. Max of 400 users." },
            { 1, "Deine Ignorieren-Liste ist voll, du kannst nur 400 Spieler darauf eintragen." },
            { 2, "Votre liste noire est pleine (400 noms maximum)." },
            { 3, "Sua lista de ignorados est\u00e1 cheia. O limite \u00e9 de 400 usu\u00e1rios." },
            { 6, "Tu lista de jugadores ignorados est\u00e1 llena, el l\u00edmite es de 400." } } },
        { "friends list full, small limit", Quoted("x") + "631", fullFriends,
          { { 0, "Your friends list is full (200 names maximum)" },
            { 1, "Deine Freunde-Liste ist voll, du hast das Maximum von 200 erreicht." },
            { 2, "Votre liste d'amis est pleine (200 noms maximum)." },
            { 3, "Sua lista de amigos est\u00e1 cheia. O limite \u00e9 de 200 nomes." },
            { 6, "Tu lista de amigos est\u00e1 llena. El l\u00edmite es de 200 amigos." } } },
        { "friends list full, large limit", Quoted("x") + "631",
          [&](SocialOps& ops) {
              fullFriends(ops);
              ops.loggedIn = true;
              ops.player.flag1 = true;
          },
          { { 0, "Your friends list is full (400 names maximum)" },
            { 1, "Deine Freunde-Liste ist voll, du hast das Maximum von 400 erreicht." },
            { 2, "Votre liste d'amis est pleine (400 noms maximum)." },
            { 3, "Sua lista de amigos est\u00e1 cheia. O limite \u00e9 de 400 nomes." },
            { 6, "Tu lista de amigos est\u00e1 llena. El l\u00edmite es de 400 amigos." } } },
        { "own name on the friends list", Quoted("me_self") + "631",
          [](SocialOps& ops) {
              ops.loggedIn = true;
              // The typed "me_self" has to match this name, so the comparison folds case and
              // treats the underscore as a space.
              ops.player.displayName = "Me Self";
          },
          { { 0, "You can't add yourself to your own friends list." },
            { 1, "Du kannst dich nicht auf deine eigene Freunde-Liste setzen!" },
            { 2, "Vous ne pouvez pas ajouter votre nom \u00e0 votre liste d'amis." },
            { 3, "Voc\u00ea n\u00e3o pode adicionar a si pr\u00f3prio \u00e0 sua lista de amigos." },
            { 6, "No puedes a\u00f1adirte a tu propia lista de amigos." },
            { 4, "" } } },
        { "own name on the ignore list", Quoted("ME SELF") + "1404",
          [](SocialOps& ops) {
              ops.loggedIn = true;
              ops.player.displayName = "Me Self";
          },
          { { 0, "You can't add yourself to your own ignore list." },
            { 1, "Du kannst dich nicht auf deine eigene Ignorieren-Liste setzen!" },
            { 2, "Vous ne pouvez pas ajouter votre nom \u00e0 votre liste noire." },
            { 3, "Voc\u00ea n\u00e3o pode adicionar a si pr\u00f3prio \u00e0 sua lista de ignorados." },
            { 6, "No puedes a\u00f1adirte a tu propia lista de ignorados." } } },
        { "already a friend (by the previous name)", Quoted("Old Name") + "631",
          [](SocialOps& ops) { ops.AddFriend("New Name", "old_name"); },
          { { 0, "Old Name is already on your friends list." },
            { 1, "Old Name steht bereits auf deiner Freunde-Liste!" },
            { 2, "Old Name est d\u00e9j\u00e0 dans votre liste d'amis." },
            { 3, "Old Name j\u00e1 est\u00e1 na sua lista de amigos." },
            { 6, "Old Name ya est\u00e1 en tu lista de amigos." },
            { 5, "Old Name" } } },
        { "already ignored", Quoted("pest") + "1347", [](SocialOps& ops) { ops.AddIgnore("Pest"); },
          { { 0, "pest is already on your ignore list." },
            { 1, "pest steht bereits auf deiner Ignorieren-Liste!" },
            { 2, "pest est d\u00e9j\u00e0 dans votre liste noire." },
            { 3, "pest j\u00e1 est\u00e1 na sua lista de ignorados." },
            { 6, "pest ya est\u00e1 en tu lista de ignorados." } } },
        { "a case and spacing variant of a friend on the ignore list", Quoted("FRIEND_one") + "1404",
          [](SocialOps& ops) { ops.AddFriend("Friend One"); },
          { { 0, "Please remove FRIEND_one from your friends list first." },
            { 1, "Bitte entferne FRIEND_one zuerst von deiner Freunde-Liste!" },
            { 2, "Veuillez commencer par supprimer FRIEND_one de votre liste d'amis." },
            { 3, "Remova FRIEND_one da sua lista de amigos primeiro." },
            { 6, "Elimina primero a FRIEND_one de tu lista de amigos." },
            { 4, "FRIEND_one" } } },
        { "an ignored name on the friends list", Quoted("pest") + "631", [](SocialOps& ops) { ops.AddIgnore("Pest"); },
          { { 0, "Please remove pest from your ignore list first." },
            { 1, "Bitte entferne pest zuerst von deiner Ignorieren-Liste!" },
            { 2, "Veuillez commencer par supprimer pest de votre liste noire." },
            { 3, "Remova pest da sua lista de ignorados primeiro." },
            { 6, "Elimina primero a pest de tu lista de ignorados." } } },
    };
    for (const RefusalCase& c : cases) {
        for (const auto& [language, text] : c.texts) {
            // A new object for each language, so neither the log nor the lists carry anything over
            // from the run before.
            SocialOps ops;
            ops.lists.friendsState = 2;
            c.setup(ops);
            ops.environment.language = language;
            // A refusal is not a script error: the run has to finish normally.
            ASSERT_TRUE(ops.Run(c.body)) << c.name;
            // Exactly one line, so the first reason that applies also ends the operation.
            ASSERT_EQ(ops.log.lines.size(), 1u) << c.name << " language " << language;
            EXPECT_EQ(ops.log.lines[0].type, 4) << c.name;
            EXPECT_EQ(ops.log.lines[0].second, 0) << c.name;
            EXPECT_EQ(ops.log.lines[0].names, "") << c.name;
            EXPECT_EQ(ops.log.lines[0].text, text) << c.name << " language " << language;
        }
    }
}

TEST(ScriptOpsSocialTest, LookupsFollowTheIconRuleAndTheirComparisons)
{
    SocialOps ops;
    ops.lists.friendsState = 2;
    ops.AddFriend("Ann Lee", "Old Ann");
    ops.AddFriend("Bob");
    ops.AddIgnore("Carl");
    ops.AddIgnore("Dee Dee", "Former");
    struct Lookup {
        std::string body;
        int32_t expected;
    };
    // 758 gives the index on the ignore list and 1765 whether the name is there, both folding the
    // name. 894 gives the index on the friends list by exact bytes, and 36 whether the name is a
    // friend, folded and with previous names. A leading icon tag is cut for 0 and 1; with 2 or 3
    // it stays part of the name, which then matches nothing.
    const Lookup lookups[] = {
        { Quoted("carl") + "758", 0 },                 // case variant found
        { Quoted("dee_dee") + "758", 1 },
        { Quoted("<img=1>Dee Dee") + "758", 1 },       // icon of 1 cut off
        { Quoted("<img=0>carl") + "1765", 1 },
        { Quoted("<img=2>carl") + "758", -1 },         // icon of 2 kept
        { Quoted("former") + "758", -1 },              // previous names are not looked at
        { Quoted("") + "758", -1 },
        { Quoted("Bob") + "894", 1 },                  // exact bytes
        { Quoted("bob") + "894", -1 },                 // a case variant is not the same bytes
        { Quoted("<img=1>Bob") + "894", 1 },
        { Quoted("nobody") + "1765", 0 },
        { Quoted("old_ann") + "36", 1 },               // previous names count for 36
        { Quoted("<img=1>ann lee") + "36", 1 },
        { Quoted("<img=3>ann lee") + "36", 0 },
        { Quoted("carl") + "36", 0 },
    };
    for (const Lookup& l : lookups) {
        SocialOps run;
        // The copied lists bring their load state along, so the lookups run against loaded lists.
        run.lists = ops.lists;
        ASSERT_TRUE(run.Run(l.body)) << l.body;
        EXPECT_EQ(run.Ints(), std::vector<int32_t> { l.expected }) << l.body;
    }
}

TEST(ScriptOpsSocialTest, ListReadsAnswerEmptyUntilLoadedAndInRange)
{
    SocialOps ops;
    FriendEntry f;
    f.name = "Ann";
    f.previousName = "";
    // The numbers differ from one another and the two flags are opposite, so a read that takes the
    // wrong field shows up in the expected values.
    f.world = 12;
    f.worldName = "World 12";
    f.valueByte = 3;
    f.worldByte = 4;
    f.flagBit1 = true;
    f.flagBit0 = false;
    f.worldValue = -9;
    f.trailingText = "tail";
    ops.lists.friends.push_back(f);
    IgnoreEntry g;
    g.name = "Carl";
    g.previousName = "Karl";
    g.thirdText = "third";
    g.flag = true;
    ops.lists.ignores.push_back(g);
    // Two size reads, then thirteen reads at index 0. Together the indexed ones push seven ints
    // and eight texts, so an operation can push more than one value.
    const std::string reads = "588\n965\n" + SocialInt(0) + "1157\n" + SocialInt(0) + "520\n" + SocialInt(0) + "1452\n" + SocialInt(0) +
                              "472\n" + SocialInt(0) + "395\n" + SocialInt(0) + "478\n" + SocialInt(0) + "18\n" + SocialInt(0) + "1064\n" +
                              SocialInt(0) + "1250\n" + SocialInt(0) + "875\n" + SocialInt(0) + "1124\n" + SocialInt(0) + "995\n" + SocialInt(0) +
                              "391";
    // Not loaded: sizes -2, every field 0 or empty.
    ASSERT_TRUE(ops.Run(reads));
    // Both lists hold an entry already, so the answers come from the load state and not from the
    // lists being empty.
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { -2, -2, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(ops.Texts(), std::vector<std::string>(8, ""));
    ops.lists.friendsState = 1;
    ASSERT_TRUE(ops.Run("588\n965"));
    // State 1 answers -1 where state 0 answered -2, so a script can tell the two apart before the
    // lists are loaded.
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { -1, -1 }));
    ops.lists.friendsState = 2;
    ASSERT_TRUE(ops.Run(reads));
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 1, 1, 12, 3, 1, 0, -9, 1, 4 }));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "Carl", "Carl", "Karl", "third", "Ann", "", "World 12", "tail" }));
    // The index equal to the size, and a negative one.
    ASSERT_TRUE(ops.Run(SocialInt(1) + "1157\n" + SocialInt(-1) + "478\n" + SocialInt(1) + "1124\n" + SocialInt(-1) + "1064"));
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 0, 0 }));
    // An index out of range gives the default values and lets the script go on; it is not an
    // error.
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "", "", "" }));
}

TEST(ScriptOpsSocialTest, ChannelReadsTreatAnEmptyNameAsNoChannel)
{
    SocialOps ops;
    // The two names differ in case, so the expected "Ann" shows that the reads take the first one.
    ops.channel.members.push_back(JoinedChannelMember { "Ann", "ann", 7, -3, "World 7" });
    ops.channel.ownerName = "Owner";
    ops.channel.ownRank = 2;
    ops.channel.channelRank = -1;
    const std::string reads = "318\n806\n1381\n1486\n644\n" + SocialInt(0) + "1487\n" + SocialInt(0) + "258\n" + SocialInt(0) +
                              "1173\n" + SocialInt(0) + "151\n" + SocialInt(0) + "1710";
    ASSERT_TRUE(ops.Run(reads));
    // Without a channel name the ranks 2 and -1, the member count 1 and the owner are still
    // answered. Only the member fields turn to 0 or empty, although the member is there.
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 2, -1, 1, 0, 0 }));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "", "Owner", "", "", "" }));
    ops.channel.channelName = "Chan";
    ASSERT_TRUE(ops.Run(reads));
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 2, -1, 1, 7, -3 }));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "Chan", "Owner", "Ann", "Ann", "World 7" }));
    // With one member, index 1 is just past the end and -1 is before the start.
    ASSERT_TRUE(ops.Run(SocialInt(1) + "1487\n" + SocialInt(-1) + "258\n" + SocialInt(1) + "1173"));
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 0, 0 }));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "" }));
}

TEST(ScriptOpsSocialTest, ChannelNoticesCarryTheirCodesAndTexts)
{
    SocialOps ops;
    std::vector<std::pair<int32_t, std::string>> joins;
    std::vector<std::pair<int32_t, std::string>> users;
    // The notices are caught here; no connection is set, so they have to arise without a server.
    ops.channel.joinNotice = [&](int32_t code, const String& text) { joins.emplace_back(code, text.CStr()); };
    ops.channel.userNotice = [&](int32_t code, const String& text) { users.emplace_back(code, text.CStr()); };
    ops.environment.language = 1;
    // With no channel name 402 reports code 15, and with no members 492 reports code 33.
    ASSERT_TRUE(ops.Run(Quoted("") + "402\n" + Quoted("anyone") + "492"));
    ops.channel.members.push_back(JoinedChannelMember { "Ann", "ann", 7, 0, "" });
    ops.environment.language = 0;
    // Now there is a member but the name is empty, which gives code 30. The language is read at
    // each run, so this notice is in English while the first two are in German.
    ASSERT_TRUE(ops.Run(Quoted("") + "492"));
    EXPECT_EQ(joins, (std::vector<std::pair<int32_t, std::string>> {
                         { 15, "Der von dir gew\u00fcnschte Chatraum existiert nicht." } }));
    EXPECT_EQ(users, (std::vector<std::pair<int32_t, std::string>> {
                         { 33, "Dieser Benutzer befindet sich nicht in diesem Chatraum." },
                         { 30, "That user is not in this channel." } }));
}

// The chat log of a test: messages by id, and per type newest first.
struct TestLog {
    // Appended oldest first; OfType walks from the back to count from the newest.
    std::vector<ScriptChatMessage> messages;
    bool ById(int32_t id, ScriptChatMessage& out) const
    {
        for (const ScriptChatMessage& m : messages) {
            if (m.id == id) {
                out = m;
                return true;
            }
        }
        return false;
    }
    bool OfType(int32_t type, int32_t n, ScriptChatMessage& out) const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            // The type test comes first, so n only goes down for messages of the wanted type. With
            // two such messages, n = 0 finds the newest, n = 1 the older, and n = 2 runs through
            // and returns false.
            if (it->type == type && n-- == 0) {
                out = *it;
                return true;
            }
        }
        return false;
    }
};

std::string UtcClock(int64_t seconds)
{
    int code = 0;
    // The date command works the clock time out independently of the code under test; its trailing
    // newline is cut off below.
    std::string out = kiln_test::RunCommand("date -u -d @" + std::to_string(seconds) + " +%H:%M:%S", code);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(ScriptOpsSocialTest, ChatLogRecordsArePushedInTheirOrder)
{
    const char* savedZone = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string saved = savedZone != nullptr ? savedZone : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed variable before a record's time is turned into a
    // clock text.
    tzset();
    TestLog log;
    ScriptChatMessage a;
    a.id = 4;
    a.type = 2;
    a.time = 1700000000;
    a.extra = 11;
    a.senderShown = "<img=1>Ann";
    a.displayShown = "Ann D";
    a.senderName = "ann";
    a.channel = "chan";
    a.phraseId = -1;
    a.text = "hello";
    a.rankId = 3;
    ScriptChatMessage b = a;
    b.id = 5;
    // 3723 seconds after the first message, so hours, minutes and seconds all differ: 22:13:20
    // becomes 23:15:23.
    b.time = 1700003723;
    b.text = "again";
    b.rankId = -1;
    log.messages = { a, b };
    SocialOps ops;
    ops.environment.Social().messageById = [&log](int32_t id, ScriptChatMessage& out) { return log.ById(id, out); };
    ops.environment.Social().messageOfType = [&log](int32_t t, int32_t n, ScriptChatMessage& out) {
        return log.OfType(t, n, out);
    };
    // Five lookups: id 4, the newest of type 2, a third of type 2 that does not exist, an unknown
    // id and an unknown type.
    ASSERT_TRUE(ops.Run(SocialInt(4) + "454\n" + SocialInt(2) + SocialInt(0) + "35\n" + SocialInt(2) + SocialInt(2) + "35\n" + SocialInt(9) + "454\n" +
                        SocialInt(7) + SocialInt(0) + "35"));
    // Four ints per lookup. By id they start with the type, 2; by type they start with the id, 5.
    // Then come extra, phraseId and rankId. A lookup that finds nothing gives -1, 0, 0, -1 and six
    // empty texts, so the stack layout does not depend on success.
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 2, 11, -1, 3, 5, 11, -1, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1 }));
    const std::vector<std::string> none = { "", "", "", "", "", "" };
    std::vector<std::string> expected = { UtcClock(a.time), "<img=1>Ann", "Ann D", "ann", "chan", "hello",
                                          UtcClock(b.time), "<img=1>Ann", "Ann D", "ann", "chan", "again" };
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), none.begin(), none.end());
    EXPECT_EQ(ops.Texts(), expected);
    // Guards the reference itself: a failed command would not give the eight characters of a clock
    // text.
    EXPECT_EQ(expected[0].size(), 8u);
    // A variable that was not set is removed again instead of being set to an empty text, which is
    // a different state.
    if (savedZone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ScriptOpsSocialTest, GroupedDecimalsMatchPythonsFormatting)
{
    // 999 and 1000 lie on either side of the first separator, and the negative values show that
    // the sign does not count as a digit. INT_MIN has no positive counterpart in 32 bits, so plain
    // negation would overflow.
    const int32_t values[] = { 0, 7, 999, 1000, -1000, 1234567, -1234567, INT_MAX, INT_MIN, 100000 };
    const std::pair<int32_t, std::string> languages[] = { { 0, "," }, { 1, "." }, { 2, "\u00a0" }, { 3, "." }, { 6, "." } };
    std::string input;
    for (const auto& [language, separator] : languages) {
        for (int32_t v : values)
            input += std::to_string(v) + " " + std::to_string(language) + "\n";
    }
    // Python answers two lines per input, the grouped number and the plain one. It writes encoded
    // bytes, so the no-break space does not depend on the locale.
    const std::vector<std::string> reference = kiln_test::RunPython(
        "import sys\n"
        "seps = {0: ',', 1: '.', 2: '\\u00a0', 3: '.', 6: '.'}\n"
        "for line in sys.stdin:\n"
        "    v, lang = map(int, line.split())\n"
        "    sys.stdout.buffer.write(format(v, ',').replace(',', seps[lang]).encode('utf-8') + b'\\n')\n"
        "    sys.stdout.buffer.write(str(v).encode() + b'\\n')\n",
        input);
    ASSERT_EQ(reference.size(), std::size(values) * std::size(languages) * 2);
    size_t at = 0;
    // The loops have to nest as they did when the input was built, since the answers are matched
    // by position alone.
    for (const auto& [language, separator] : languages) {
        for (int32_t v : values) {
            SocialOps ops;
            ops.environment.language = language;
            // The second argument chooses the form: 1 groups the digits and 0 leaves them plain.
            // In language 1, -1234567 gives -1.234.567 and then -1234567.
            ASSERT_TRUE(ops.Run(SocialInt(v) + SocialInt(1) + "861\n" + SocialInt(v) + SocialInt(0) + "861"));
            EXPECT_EQ(ops.Texts(), (std::vector<std::string> { reference[at], reference[at + 1] }))
                << v << " language " << language;
            at += 2;
        }
    }
}

TEST(ScriptOpsSocialTest, Base36TextsReadBackThroughPython)
{
    // 35 is the last value with one digit, 36 the first with two, and 1295 is ZZ. INT64_MIN is
    // included because its magnitude does not fit into 64 signed bits.
    const int64_t values[] = { 0, 35, 36, -36, 1295, 123456789012345LL, INT64_MAX, INT64_MIN + 1, INT64_MIN, -2 };
    std::string body;
    for (int64_t v : values)
        body += "PushLong " + std::to_string(v) + "\n1125\n";
    // -1 stands apart from the table because it gives an empty text and not "-1"; -2 above shows
    // that other negative values are written normally.
    body += "PushLong -1\n1125";
    SocialOps ops;
    ASSERT_TRUE(ops.Run(body));
    std::vector<std::string> texts = ops.Texts();
    ASSERT_EQ(texts.size(), std::size(values) + 1);
    EXPECT_EQ(texts.back(), "");
    // The case of the letters is checked here because Python's int reads both cases and would not
    // notice a change.
    EXPECT_EQ(texts[1], "Z");
    EXPECT_EQ(texts[2], "10");
    EXPECT_EQ(texts[3], "-10");
    // The empty text is taken off before the rest goes to Python, where int would fail on it.
    texts.pop_back();
    std::string input;
    for (const std::string& t : texts)
        input += t + "\n";
    const std::vector<std::string> back = kiln_test::RunPython(
        "import sys\nfor line in sys.stdin:\n    print(int(line.strip(), 36))\n", input);
    ASSERT_EQ(back.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back[i], std::to_string(values[i]));
}

TEST(ScriptOpsSocialTest, ClientValuesAndTheSelectedMemberList)
{
    SocialOps ops;
    // Before login and without a world view.
    ASSERT_TRUE(ops.Run("446\n386\n1093"));
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { -1, -1 }));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "", "" }));
    ops.loggedIn = true;
    ops.player.playerIndex = 3;
    ops.environment.Social().playerNames = [](int32_t index) -> const String* {
        // Static, so the pointer handed out stays valid after the callback returns.
        static const String name("Table Name");
        return index == 3 ? &name : nullptr;
    };
    ops.environment.Social().worldViewSize = [](int32_t& w, int32_t& h) {
        w = 640;
        h = 480;
        return true;
    };
    ASSERT_TRUE(ops.Run("446\n386\n1093"));
    EXPECT_EQ(ops.Ints(), (std::vector<int32_t> { 640, 480 }));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "Table Name", "Table Name" }));
    // Once this callback supplies a name, 1093 answers with it instead of the name from the player
    // table.
    ops.environment.Social().composedDisplayName = [](String& out) {
        out = "Sir Table Name";
        return true;
    };
    ASSERT_TRUE(ops.Run("1093"));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "Sir Table Name" }));

    // Subject slot 4 empty, or an index outside its list: an empty text, then the run fails.
    EXPECT_FALSE(ops.Run(SocialInt(0) + "1623"));
    EXPECT_TRUE(ops.FailedWithScriptError());
    // The empty text was pushed before the script failed and can still be read from the state.
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "" }));
    auto record = MakeHeapShared<ChatChannel>();
    record->members.resize(2);
    record->members[0].name = "First";
    record->members[1].name = "Second";
    // Makes a new subject for each run, because Run moves the one it is given into the script
    // state. All of them share the same record.
    auto list = [&record] { return SharedPtr<ScriptSubject>(MakeHeapShared<ScriptMemberList>(record, true)); };
    ASSERT_TRUE(ops.Run(SocialInt(1) + "1623\n" + SocialInt(0) + "1623", list()));
    EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "Second", "First" }));
    // 2 equals the number of members and -1 is below the first index, so both bounds are tried.
    for (int32_t bad : { 2, -1 }) {
        EXPECT_FALSE(ops.Run(SocialInt(bad) + "1623", list())) << bad;
        EXPECT_TRUE(ops.FailedWithScriptError()) << bad;
        EXPECT_EQ(ops.Texts(), (std::vector<std::string> { "" })) << bad;
    }
}

} // namespace
} // namespace hvn

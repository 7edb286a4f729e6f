// The application's chat code, chat log and group as the server message handlers reach them:
// coded chat lines (113) wait until the archive has delivered the code's table, then land in the
// application's log; the whole group (153), member variables (149) and group deltas (179) change
// the application's group; the login screen empties both.

#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "console/ClientConsole.h"
#include "core/PacketBuffer.h"
#include "handlers/ChatLog.h"
#include "handlers/HandlerContext.h"
#include "net/HuffmanCodec.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "ui/ChangeLog.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"

#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace hvn;

namespace {

// The lengths the "chat" tree's archive file carries (tools/store_fixtures.py): the space 2 bits,
// "a" to "z" 6 bits, every other byte 10 bits.
std::vector<uint8_t> ChatCodeLengths()
{
    std::vector<uint8_t> lengths(256, 10);
    lengths[' '] = 2;
    for (int c = 'a'; c <= 'z'; ++c)
        lengths[size_t(c)] = 6;
    return lengths;
}

std::vector<uint8_t> ChatBody(const char* sender, const char* text)
{
    HuffmanCodec codec(nullptr);
    const std::vector<uint8_t> lengths = ChatCodeLengths();
    EXPECT_TRUE(codec.Build(lengths.data(), lengths.size()));
    PacketBuffer out(512);
    out.WriteCString(sender, std::strlen(sender));
    EXPECT_GT(codec.Encode(out, text, std::strlen(text)), 0u);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Position());
}

// A named message of a listing of tools/server_messages.py (group-cases, social-cases); an empty
// body when absent.
std::vector<uint8_t> ListedCase(const char* listing, const std::string& wanted)
{
    const std::string command = std::string("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py ") + listing;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char chunk[4096];
    for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    std::istringstream lines(text);
    std::string name, hex;
    int opcode = 0;
    while (lines >> name >> opcode >> hex) {
        if (name != wanted)
            continue;
        std::vector<uint8_t> body;
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return body;
    }
    ADD_FAILURE() << "no case " << wanted;
    return {};
}

std::vector<uint8_t> GroupCase(const std::string& wanted) { return ListedCase("group-cases", wanted); }

class KilnAppChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-appchat-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        std::ifstream keyFile(std::string(KILN_APP_STORE_TREES) + "/key.txt");
        std::string exponent, modulus;
        ASSERT_TRUE(keyFile >> exponent >> modulus);
        SettingsStore init;
        init.Open(GameById(0).displayName, 1, "init");
        init.WaitLoaded();
        ASSERT_TRUE(init.SetBytes("MasterIndexExponent", exponent.data(), exponent.size()));
        ASSERT_TRUE(init.SetBytes("MasterIndexModulus", modulus.data(), modulus.size()));
        init.Close();
        ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/chat" }));
    }
    void TearDown() override
    {
        archives.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // Starts the application with every endpoint on the archive stand-in; nothing logs in.
    void StartApp(KilnApp& app)
    {
        std::string port = std::to_string(archives.Port());
        StartOptions options;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1", "41",
                                  port.c_str(), "42", port.c_str(), "2", "1", "3", "127.0.0.1", "45", port.c_str(),
                                  "46", port.c_str(), "47", port.c_str(), "48", port.c_str() })
            options.arguments.emplace_back(word);
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
    }

    // The message as the pump hands it to the application's bound handler.
    static HandlerStatus Deliver(KilnApp& app, int opcode, const std::vector<uint8_t>& body)
    {
        const ServerMessageHandler& handler = app.GetConnections()->Table().Find(opcode)->handler;
        EXPECT_TRUE(bool(handler)) << "opcode " << opcode;
        if (!handler)
            return HandlerStatus::Error;
        PacketBuffer buffer = PacketBuffer::View(body.data(), body.size());
        return handler(buffer, int(body.size()), nullptr);
    }

    std::filesystem::path home;
    kiln_test::StandIn archives;
};

} // namespace

TEST_F(KilnAppChatTest, ACodedChatLineWaitsForTheArchivesCodeThenReachesTheApplicationsLog)
{
    KilnApp app;
    StartApp(app);
    ChatLog* log = app.GetChatLog();
    ASSERT_NE(log, nullptr);
    ASSERT_NE(app.GetChatCodec(), nullptr);

    const std::vector<uint8_t> body = ChatBody("Ann", "see <col=ff0000>this</col> Now");
    HandlerStatus status = HandlerStatus::NotReady;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        status = Deliver(app, 113, body);
        if (status != HandlerStatus::NotReady)
            break;
        // Nothing is added while the message waits for the code.
        ASSERT_EQ(log->NewestId(), -1);
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(status, HandlerStatus::Handled);
    EXPECT_TRUE(app.GetChatCodec()->IsLoaded());
    const ChatLogEntry* line = log->Find(log->NewestId());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->type, 6);
    EXPECT_STREQ(line->senderName.CStr(), "Ann");
    EXPECT_STREQ(line->senderShown.CStr(), "Ann");
    EXPECT_STREQ(line->text.CStr(), "see <lt>col=ff0000<gt>this<lt>/col<gt> Now");

    // The next line chains to it.
    const int32_t first = log->NewestId();
    ASSERT_EQ(Deliver(app, 113, ChatBody("Bo", "ok")), HandlerStatus::Handled);
    EXPECT_EQ(log->Find(first)->nextId, first + 1);
    EXPECT_STREQ(log->Find(first + 1)->text.CStr(), "ok");
    app.Shutdown();
    EXPECT_EQ(app.GetChatLog(), nullptr);
    EXPECT_EQ(app.GetChatCodec(), nullptr);
    EXPECT_EQ(app.GetGroupState(), nullptr);
}

TEST_F(KilnAppChatTest, AGroupDeltaChangesTheApplicationsGroupAndTheLoginScreenEmptiesGroupAndLog)
{
    KilnApp app;
    StartApp(app);
    GroupState* group = app.GetGroupState();
    ASSERT_NE(group, nullptr);

    // Update 0: an empty member, the name "Bo", member 0's rank 4.
    const std::vector<uint8_t> delta = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        1, 0, 3, 255, 'B', 'o', 0, 5, 0, 0, 4, 0};
    ASSERT_EQ(Deliver(app, 179, delta), HandlerStatus::Handled);
    ASSERT_EQ(group->members.size(), 1u);
    EXPECT_EQ(group->members[0]->rank, 4);
    ASSERT_EQ(group->names.size(), 1u);
    EXPECT_STREQ(group->names[0].CStr(), "Bo");
    EXPECT_EQ(group->updateNumber, 1u);
    // The same update again is out of sequence: dropped.
    ASSERT_EQ(Deliver(app, 179, delta), HandlerStatus::Handled);
    EXPECT_EQ(group->members.size(), 1u);
    EXPECT_EQ(group->updateNumber, 1u);
    // A member index past the group changes nothing.
    const std::vector<uint8_t> badIndex = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 14, 0, 1, 9, 0};
    EXPECT_EQ(Deliver(app, 179, badIndex), HandlerStatus::Error);
    EXPECT_EQ(group->members[0]->tag, 0);
    EXPECT_EQ(group->updateNumber, 1u);

    app.GetChatLog()->AddSimple(6, 0, String("a"), String("a"), String("a"), String("kept until the login screen"));
    app.SetMode(AppMode::Game);
    EXPECT_EQ(group->updateNumber, 1u);
    EXPECT_EQ(app.GetChatLog()->NewestId(), 0);
    app.SetMode(AppMode::LoginScreen);
    EXPECT_TRUE(group->members.empty());
    EXPECT_TRUE(group->names.empty());
    EXPECT_EQ(group->updateNumber, 0u);
    EXPECT_EQ(app.GetChatLog()->NewestId(), -1);
    // The emptied group takes update 0 again.
    ASSERT_EQ(Deliver(app, 179, delta), HandlerStatus::Handled);
    EXPECT_EQ(group->members.size(), 1u);
    app.Shutdown();
}

TEST_F(KilnAppChatTest, AFullGroupStateReplacesTheApplicationsGroupAndItsDeltasFollow)
{
    KilnApp app;
    StartApp(app);
    GroupState* group = app.GetGroupState();
    ASSERT_NE(group, nullptr);
    group->names.emplace_back("stale");

    ASSERT_EQ(Deliver(app, 153, GroupCase("plain-full")), HandlerStatus::Handled);
    EXPECT_STREQ(group->name.CStr(), "Plain");
    EXPECT_EQ(group->id, 1u);
    ASSERT_EQ(group->members.size(), 2u);
    EXPECT_STREQ(group->members[1]->name.CStr(), "Flo");
    EXPECT_EQ(group->topRankIndex, 1);
    ASSERT_EQ(group->names.size(), 1u);
    EXPECT_STREQ(group->names[0].CStr(), "x");
    EXPECT_EQ(group->updateNumber, 6u);
    ASSERT_EQ(Deliver(app, 149, GroupCase("plain-member-vars-1-clear")), HandlerStatus::Handled);

    // Delta 6 removes the first member; Flo is then the only one.
    ASSERT_EQ(Deliver(app, 179, GroupCase("plain-delta-6")), HandlerStatus::Handled);
    ASSERT_EQ(group->members.size(), 1u);
    EXPECT_STREQ(group->members[0]->name.CStr(), "Flo");
    EXPECT_EQ(group->topRankIndex, 0);
    EXPECT_EQ(group->updateNumber, 7u);
    EXPECT_EQ(Deliver(app, 149, GroupCase("plain-member-vars-1")), HandlerStatus::Error);

    // An empty body empties the group.
    ASSERT_EQ(Deliver(app, 153, {}), HandlerStatus::Handled);
    EXPECT_TRUE(group->members.empty());
    EXPECT_STREQ(group->name.CStr(), "");
    EXPECT_EQ(group->updateNumber, 0u);
    EXPECT_EQ(Deliver(app, 149, GroupCase("plain-member-vars-1-clear")), HandlerStatus::Error);
    app.Shutdown();
}

TEST_F(KilnAppChatTest, ChatChannelMessagesReachTheApplicationsChannelsUntilTheLoginScreen)
{
    KilnApp app;
    StartApp(app);
    JoinedChannel* joined = app.GetJoinedChannel();
    ChatChannelSlots* channels = app.GetChatChannels();
    ASSERT_NE(joined, nullptr);
    ASSERT_NE(channels, nullptr);

    // Owner "O", channel "C", rank 1, one member "Al" on world 2 with rank 3.
    const std::vector<uint8_t> channel = {'O', 0, 0, 'C', 0, 1, 1, 'A', 'l', 0, 0, 0, 2, 3, 'w', 0};
    ASSERT_EQ(Deliver(app, 85, channel), HandlerStatus::Handled);
    EXPECT_STREQ(joined->channelName.CStr(), "C");
    ASSERT_EQ(joined->members.size(), 1u);
    EXPECT_STREQ(joined->members[0].normalisedName.CStr(), "al");
    // Slot 2: flags 2, two u64s (the second the id 5), name "N", flag, two ranks, no members.
    std::vector<uint8_t> record = {2, 2};
    record.insert(record.end(), 15, 0);
    record.insert(record.end(), {5, 'N', 0, 1, 0, 0, 0, 0});
    ASSERT_EQ(Deliver(app, 124, record), HandlerStatus::Handled);
    ASSERT_TRUE(channels->channels[1]);
    EXPECT_EQ(channels->channels[1]->id, 5u);

    app.SetMode(AppMode::LoginScreen);
    EXPECT_TRUE(joined->channelName.IsEmpty());
    EXPECT_TRUE(joined->members.empty());
    EXPECT_FALSE(channels->channels[1]);
    app.Shutdown();
}

// The scripts' channel requests refused on the client (no channel name to join, nobody to look
// for) show their texts in the application's chat log as game messages.
TEST_F(KilnAppChatTest, RefusedChannelRequestsOfScriptsAreGameMessagesInTheLog)
{
    KilnApp app;
    StartApp(app);
    ASSERT_NE(app.GetScripts(), nullptr);
    ASSERT_NE(app.GetJoinedChannel(), nullptr);
    const ChatLog* log = app.SubsystemObjects().chatLog.get();
    ASSERT_NE(log, nullptr);
    kiln_test::ScriptHarness harness;
    harness.runner.SetEnvironment(&app.GetScripts()->Environment());
    ASSERT_TRUE(harness.Add(1, "PushString \"\"\n402\nPushString \"Bo\"\n492\nReturn\n"));
    ASSERT_TRUE(harness.Finished(harness.Run(1)));
    harness.runner.SetEnvironment(nullptr);

    const std::deque<int32_t>* ids = log->IdsOfType(4);
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->size(), 2u);
    // Newest first: the member request (the channel has no members), then the join.
    const char* expected[] = {"That user is not in this channel.", "The channel you tried to join does not exist."};
    for (size_t i = 0; i < 2; ++i) {
        const ChatLogEntry* entry = log->Find((*ids)[i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->text.CStr(), expected[i]);
        EXPECT_TRUE(entry->senderName.IsEmpty());
    }
    app.Shutdown();
}

// Game messages of the console kinds reach the application's console, not the log: 99 prints at
// level 1, 96 at level 4, 98 replaces the input line with the caret at its end; the texts go to
// the console as the Windows-1252 bytes it draws, and a '%' in them is printed as it is.
TEST_F(KilnAppChatTest, ConsoleGameMessagesReachTheApplicationsConsole)
{
    KilnApp app;
    StartApp(app);
    ClientConsole* console = app.GetConsole();
    ASSERT_NE(console, nullptr);
    const ChatLog* log = app.GetChatLog();
    ASSERT_NE(log, nullptr);

    struct {
        const char* name;
        int32_t level;
        const char* text;
    } const prints[] = {
        {"game-console",        1, "line"},
        {"game-warning",        4, "warn"},
        {"game-console-accent", 1, "caf\xe9 at 100%s"},
    };
    for (const auto& p : prints) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(Deliver(app, 2, ListedCase("social-cases", p.name)), HandlerStatus::Handled);
        ASSERT_FALSE(console->Lines().empty());
        EXPECT_STREQ(console->Lines().front().text.CStr(), p.text);
        EXPECT_EQ(console->Lines().front().level, p.level);
    }

    console->EditLine().SetText("half typed");
    console->EditLine().cursor = 2;
    console->EditLine().anchor = 9;
    struct {
        const char* name;
        const char* text;
    } const inputs[] = {
        {"game-input",        "typed"},
        {"game-input-accent", "\xe9t\xe9"},
    };
    for (const auto& i : inputs) {
        SCOPED_TRACE(i.name);
        ASSERT_EQ(Deliver(app, 2, ListedCase("social-cases", i.name)), HandlerStatus::Handled);
        const LineEditor& line = console->EditLine();
        EXPECT_STREQ(line.text.CStr(), i.text);
        EXPECT_EQ(line.cursor, int32_t(std::strlen(i.text)));
        EXPECT_GE(line.anchor, 0);
        EXPECT_LE(line.anchor, line.cursor);
    }
    EXPECT_EQ(log->NewestId(), -1);

    // Any other type is a line of the log.
    ASSERT_EQ(Deliver(app, 2, ListedCase("social-cases", "game-plain")), HandlerStatus::Handled);
    ASSERT_EQ(log->NewestId(), 0);
    EXPECT_STREQ(log->Find(0)->text.CStr(), "Welcome");
    app.Shutdown();
}

// Scripts count the application's log by type (689): a type's count replaces it on the stack; a
// type never logged, and one the login screen emptied, count 0. Every add stamps the chat serial
// the interfaces' chat hooks watch.
TEST_F(KilnAppChatTest, ScriptsCountTheApplicationsLogByType)
{
    KilnApp app;
    StartApp(app);
    ASSERT_NE(app.GetScripts(), nullptr);
    ChatLog* log = app.GetChatLog();
    ASSERT_NE(log, nullptr);
    ChangeLog* changes = app.SubsystemObjects().handlerContext->changeLog;
    ASSERT_NE(changes, nullptr);

    changes->serial = 77;
    for (int i = 0; i < 104; ++i)
        log->AddSimple(i % 35 == 0 ? 2 : 9, 0, String("a"), String("a"), String("a"), String("t"));
    EXPECT_EQ(changes->serials[ChangeLog::kChatSerial], 77u);

    kiln_test::ScriptHarness harness;
    harness.runner.SetEnvironment(&app.GetScripts()->Environment());
    uint32_t id = 1;
    auto run = [&](const std::string& source) {
        EXPECT_TRUE(harness.Add(id, source + "Return\n"));
        EXPECT_TRUE(harness.Finished(harness.Run(id++))) << source;
        return std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount);
    };
    // 104 adds: 3 of type 2 (0, 35, 70), 101 of type 9, of which the log keeps 100.
    EXPECT_EQ(run("PushInt 5\nPushInt 9\n689\nPushInt 2\n689\nPushInt 44\n689\n"),
              (std::vector<int32_t> {5, 100, 3, 0}));
    app.SetMode(AppMode::LoginScreen);
    EXPECT_EQ(run("PushInt 9\n689\nPushInt 2\n689\n"), (std::vector<int32_t> {0, 0}));
    changes->serial = 78;
    log->AddSimple(2, 0, String("a"), String("a"), String("a"), String("t"));
    EXPECT_EQ(changes->serials[ChangeLog::kChatSerial], 78u);
    EXPECT_EQ(run("PushInt 2\n689\n"), (std::vector<int32_t> {1}));
    harness.runner.SetEnvironment(nullptr);
    app.Shutdown();
}

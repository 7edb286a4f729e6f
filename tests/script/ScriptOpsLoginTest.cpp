// The login operations driving a real login manager against the game-server stand-in (and the
// web stand-in for the polling login): the start test, the attempts they start, cancel, the saved
// login name, and no password left in the runner's states.

#include "core/HeapShared.h"
#include "login/LoginHost.h"
#include "login/LoginManager.h"
#include "login/OAuthSession.h"
#include "net/HttpRequest.h"
#include "login/PlayerRecords.h"
#include "login/PollingLogin.h"
#include "login/WebLinks.h"
#include "net/BlockCiphers.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"

#include "support/LoginReplies.h"
#include "support/StandIn.h"

// Only the plain-http stand-in is used here: no certificate authority is needed.
#ifndef KILN_WEB_TEST_CA
#define KILN_WEB_TEST_CA ""
#endif
#include "login/WebTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

using kiln_test::LobbySuccessReply;

// Runs short scripts through the script runner against a real login manager, with a host double
// whose mode the tests set at will. Serve writes the reply script, starts the server process and
// calls Build for its port; tests that need no answers call Build alone. Run executes one script
// and returns its ints, RunLogin ticks the manager until its state is 0, and Recorded reads back
// what the server noted. The steps of a test share one host, one connection manager and one
// runner, so a mode set by one step holds for the next.
class LoginTestHost : public ConnectionHost, public LoginHost {
public:
    int32_t CurrentMode() const override { return mode; }
    void ChangeMode(int32_t next) override
    {
        const int32_t old = mode;
        // The manager hears of the change while CurrentMode still answers the old mode, so code
        // reached from here that asks the host sees the mode being left. Tests that assign mode
        // directly skip this notification.
        if (connections != nullptr)
            connections->OnAppModeChange(old, next);
        mode = next;
    }
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
    bool ArchiveIndexWords(std::array<uint32_t, 43>& words) override
    {
        // A fixed pattern, 0, 3, 6 and so on up to 126 for the 43 words, lets a login proceed
        // without real archives.
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint32_t(i * 3);
        return true;
    }
    bool ApplyVariableBlock(PacketBuffer&) override { return true; }
    void SetLoggedIn(bool) override {}

    int32_t mode = LoginScreen;
    // Not owned. The connection manager takes the host in its constructor, so this pointer can
    // only be filled in afterwards; until then ChangeMode has nobody to notify.
    ServerConnectionManager* connections = nullptr;
};

// Scripts of the login screen: each pushes its operands and calls one operation.
constexpr uint32_t kPasswordLogin = 1;
// Leaves three ints, deepest first: the lobby login's result, a second result that is -2 wherever
// these tests read it, and 1 while an attempt runs, otherwise 0.
constexpr uint32_t kReadReplies = 2;
constexpr uint32_t kCancel = 3;
constexpr uint32_t kSavedName = 4;
// Operation 481 takes the method as its first operand. Method 4 leads to the polling route; method
// 3, in the script after it, goes through the account login first.
constexpr uint32_t kMethodLogin = 5;
constexpr uint32_t kAccountMethodLogin = 6;
constexpr uint32_t kEnterLobby = 7;
constexpr uint32_t kStaleCopyLogin = 8;

// Keyed by script id; SetUp loads the whole map into the harness. A line holding a bare number is
// an operation named by its opcode, such as 1034 for the password login.
const std::map<uint32_t, std::string> kScripts = {
    // The password also passes through an object local, as a login screen's script keeps it.
    { kPasswordLogin, ".locals object=1\nPushString \"alice\"\nPushString \"hunter2\"\nPopObjectLocal 0\n"
                      "PushObjectLocal 0\nPushString \"\"\nPushInt 1\n1034\nReturn\n" },
    { kReadReplies, "1070\n1675\n308\nReturn\n" },
    { kCancel, "467\nReturn\n" },
    { kSavedName, "1509\nReturn\n" },
    { kMethodLogin, "PushInt 4\nPushInt 0\nPushInt 0\nPushString \"\"\n481\nReturn\n" },
    { kAccountMethodLogin, "PushInt 3\nPushInt 0\nPushInt 0\nPushString \"\"\n481\nReturn\n" },
    { kEnterLobby, "761\nReturn\n" },
    // A copy of the password pushed above the operands and popped again stays in its slot, above
    // the stack's top, when the login takes its operands.
    { kStaleCopyLogin, ".locals object=1\nPushString \"alice\"\nPushString \"hunter2\"\nPopObjectLocal 0\n"
                       "PushObjectLocal 0\nPushString \"\"\nPushObjectLocal 0\nPopObjectLocal 0\nPushInt 1\n1034\nReturn\n" },
};

class ScriptOpsLoginTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so host already exists when connections takes it.
    // The pointers back into the fixture are set in the body, once both ends are there.
    ScriptOpsLoginTest()
        : connections(host)
        , key(RsaKey::FromText(RsaKey::kLoginExponentHex, RsaKey::kLoginModulusHex, 16))
    {
        host.connections = &connections;
        h.runner.SetEnvironment(&environment);
        ScriptClientState& client = environment.Client();
        // Reads the host at call time, so a mode assigned in the middle of a test is what the next
        // script sees.
        client.mode = [this] { return host.mode; };
        client.connections = &connections;
    }

    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, which is why this is a writable array and
        // not a pointer to a literal.
        char folder[] = "/tmp/kiln-script-login-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        // Parsing the key may yield null. A fatal failure in SetUp keeps the test body from
        // running, so Build can dereference key without checking it again.
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(h.AddAll(kScripts));
    }
    void TearDown() override
    {
        // The polling test installs its own opener, and this puts an empty one back so that the
        // stub does not reach later tests.
        SetUrlOpener({});
        login.reset();
        server.Stop();
        // rmdir only removes an empty folder, so both files go first. Tests that never called
        // Serve have neither, and the failed removals do no harm.
        std::remove((dir + "/script.json").c_str());
        std::remove((dir + "/record.txt").c_str());
        rmdir(dir.c_str());
    }

    void Build(uint16_t port)
    {
        // Game world and lobby share one loopback port, so a single server process can play both.
        auto game = MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "127.0.0.1", port, port);
        auto lobby = MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::Lobby, "127.0.0.1", port, port);
        endpoints = std::make_unique<WorldEndpointList>(params, game, lobby, SharedPtr<WorldEndpoint>());
        login = std::make_unique<LoginManager>(host, connections, *endpoints, records, details, *key, nullptr, nullptr);
        // The environment holds a raw pointer, so it has to be set again each time login is
        // replaced, as in the loop over the refusals.
        environment.Client().login = login.get();
    }

    bool Serve(const std::string& loginJson)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server starts and reads it. The login text goes in as it is and
        // must be a complete JSON value.
        std::ofstream(dir + "/script.json") << "{\"login\": " << loginJson << ", \"steps\": []}";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        // The port is known only once the server has started, so the login manager cannot be built
        // earlier. When the start fails, login stays unbuilt, which is why callers assert on the
        // result.
        Build(uint16_t(server.Port()));
        return true;
    }

    // Ticks until the login is idle again, at most about ten seconds.
    bool RunLogin()
    {
        // The state is looked at before each tick, so a login that is idle already returns true
        // without a single Update. Tests therefore check beforehand that an attempt has begun.
        for (int i = 0; i < 2000; ++i) {
            if (login->State() == 0)
                return true;
            login->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The last Update of the loop may have been the one that finished the login.
        return login->State() == 0;
    }

    std::vector<std::string> Recorded(size_t atLeast)
    {
        std::vector<std::string> lines;
        // The server writes from another process, so a line may arrive after the login has ended.
        // The file is read again from its start every 10 ms for up to about four seconds; on
        // timeout the shorter list is returned, so callers check the size before indexing.
        for (int i = 0; i < 400; ++i) {
            lines.clear();
            std::ifstream in(dir + "/record.txt");
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= atLeast)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    // Runs one of the scripts to its end; answers its int stack, deepest first.
    std::vector<int32_t> Run(uint32_t id)
    {
        // An unfinished script is reported with its id but does not stop the test. Only the first
        // intCount slots are live; the stack's storage goes on beyond them.
        EXPECT_TRUE(h.Finished(h.Run(id))) << id;
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    }

    // Whether any state of the runner still holds the text: locals, stacks or frames.
    bool AnyStateHolds(const char* text)
    {
        // The type is checked first, because only a string value may be read as one.
        auto holds = [&](const TypedValue& v) {
            return v.value.TypeId() == AnyValue::TypeIdString() && std::string(v.value.AsString().CStr()) == text;
        };
        // Goes through all of the runner's states and whole arrays, not just the live part up to
        // each count, so a value left in a popped slot is found as well.
        for (uint32_t slot = 0; slot < ScriptRunner::kStateCount; ++slot) {
            ScriptVMState& state = h.runner.State(slot);
            for (const TypedValue& v : state.objectLocals)
                if (holds(v))
                    return true;
            for (const TypedValue& v : state.objectStack)
                if (holds(v))
                    return true;
            for (const ScriptCallFrame& frame : state.frames)
                for (const TypedValue& v : frame.objectLocals)
                    if (holds(v))
                        return true;
        }
        return false;
    }

public:
    // Public because the lambdas of the refusal table reach these through a plain
    // ScriptOpsLoginTest reference, which protected access from the derived test class would not
    // allow.
    kiln_test::ScriptHarness h;
    ScriptEnvironment environment;
    LoginTestHost host;
    ServerConnectionManager connections;
    std::unique_ptr<RsaKey> key;
    EndpointParams params;
    std::unique_ptr<WorldEndpointList> endpoints;
    PlayerRecords records;
    LoginDetails details;
    std::unique_ptr<LoginManager> login;
    kiln_test::StandIn server;
    std::string dir;
};

TEST_F(ScriptOpsLoginTest, APasswordLoginReachesTheLobbyAndTheRepliesAreReadByScripts)
{
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 77, \"password\": \"hunter2\", \"reply\": \"" + LobbySuccessReply()
                      + "\"}"));
    // The baseline before any attempt: both results idle and no login running.
    EXPECT_EQ(Run(kReadReplies), (std::vector<int32_t> { -2, -2, 0 }));
    EXPECT_TRUE(Run(kPasswordLogin).empty());
    EXPECT_EQ(h.state->objectCount, 0u);
    // No credential stays in the runner's states: not in the popped slots, not in the local.
    EXPECT_FALSE(AnyStateHolds("hunter2"));
    // The attempt runs: the replies say so.
    EXPECT_EQ(Run(kReadReplies), (std::vector<int32_t> { LoginManager::kResultInProgress, -2, 1 }));
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(Run(kReadReplies), (std::vector<int32_t> { LoginManager::kResultLoggedIn, -2, 0 }));
    const std::vector<std::string> lines = Recorded(4);
    ASSERT_GE(lines.size(), 4u);
    // The password went through an object local on its way, and still matches the one given to the
    // server.
    EXPECT_EQ(lines[2], "password ok");
    EXPECT_EQ(lines[3], "user alice");
}

TEST_F(ScriptOpsLoginTest, TheStartTestRefusesAndStillConsumesTheOperands)
{
    struct Refusal {
        const char* name;
        std::function<void(ScriptOpsLoginTest&)> setup;
    };
    const Refusal refusals[] = {
        { "in game without the in-game byte", [](ScriptOpsLoginTest& t) { t.host.mode = ConnectionHost::Game; } },
        { "a login already running",
          [](ScriptOpsLoginTest& t) {
              // A game login occupies the manager while leaving the lobby result idle, so the same
              // checks below fit both cases.
              t.login->BeginLogin(LoginManager::GameLogin, t.connections.Game(), "bob", "pw", "", false, false);
          } },
    };
    for (const Refusal& r : refusals) {
        // The first case leaves the host in game mode; without this reset the second would be
        // refused for the mode and not for the running login.
        host.mode = ConnectionHost::LoginScreen;
        Build(1);
        r.setup(*this);
        // Compared with the state before the script and not with 0, since in the second case a
        // login is under way already.
        const int32_t stateBefore = login->State();
        EXPECT_TRUE(Run(kPasswordLogin).empty()) << r.name;
        EXPECT_EQ(h.state->objectCount, 0u) << r.name;
        EXPECT_EQ(login->State(), stateBefore) << r.name;
        EXPECT_EQ(login->LobbyResult(), LoginManager::kResultIdle) << r.name;
        EXPECT_FALSE(AnyStateHolds("hunter2")) << r.name;
        // Before the login runs, the live operands fill object slots 0 to 2 and the popped copy of
        // the password lies in slot 3, out of reach of a wipe that covers only the operands.
        EXPECT_TRUE(Run(kStaleCopyLogin).empty()) << r.name;
        EXPECT_EQ(h.state->objectCount, 0u) << r.name;
        EXPECT_FALSE(AnyStateHolds("hunter2")) << r.name << ": the copy above the top was wiped too";
    }
}

TEST_F(ScriptOpsLoginTest, TheLobbyModeIsEnteredOnlyFromTheLoginScreenWithTheLoginIdle)
{
    std::vector<int32_t> modes;
    // Only records the request; host.mode does not move, so the last part of the test is still on
    // the login screen.
    environment.Lobby().setMode = [&modes](int32_t mode) { modes.push_back(mode); };
    Build(1);
    host.mode = ConnectionHost::Lobby;
    EXPECT_TRUE(Run(kEnterLobby).empty());
    EXPECT_TRUE(modes.empty());

    host.mode = ConnectionHost::LoginScreen;
    EXPECT_TRUE(Run(kEnterLobby).empty());
    EXPECT_EQ(modes, (std::vector<int32_t> { 23 }));

    // An attempt under way keeps the login screen.
    login->BeginLogin(LoginManager::GameLogin, connections.Game(), "bob", "pw", "", false, false);
    // Makes sure that an attempt is really running, or the refusal below would prove nothing.
    ASSERT_NE(login->State(), 0);
    EXPECT_TRUE(Run(kEnterLobby).empty());
    EXPECT_EQ(modes, (std::vector<int32_t> { 23 }));
}

TEST_F(ScriptOpsLoginTest, CancelDuringALoginClosesItAndBothResultsAreIdle)
{
    Build(1);
    // No attempt: nothing happens.
    EXPECT_TRUE(Run(kCancel).empty());
    EXPECT_EQ(connections.DisconnectReason(), 0);

    EXPECT_TRUE(Run(kPasswordLogin).empty());
    // Without a live attempt the checks after the cancel would hold trivially.
    ASSERT_NE(login->State(), 0);
    EXPECT_TRUE(Run(kCancel).empty());
    EXPECT_EQ(login->State(), 0);
    EXPECT_EQ(Run(kReadReplies), (std::vector<int32_t> { -2, -2, 0 }));
    // The cancel leaves the lobby connection object in place but closed, so it can still be asked.
    ASSERT_TRUE(connections.Lobby());
    EXPECT_FALSE(connections.Lobby()->IsConnected());
}

TEST_F(ScriptOpsLoginTest, TheSavedLoginNameIsEmptyOnAFreshInstallation)
{
    Build(1);
    EXPECT_TRUE(Run(kSavedName).empty());
    ASSERT_EQ(h.state->objectCount, 1u);
    EXPECT_TRUE(h.state->objectStack[0].value.AsString().IsEmpty());
}

TEST_F(ScriptOpsLoginTest, TheTokenRequestStateFollowsTheSessionsRequest)
{
    Build(9);
    OAuthSession oauth;
    login->ConfigureWebLogin(WebLoginConfig(), &oauth);
    ASSERT_TRUE(h.Add(900, "506\nReturn\n"));
    EXPECT_EQ(Run(900), std::vector<int32_t> { 0 }) << "no request";
    // No transfer is started; the test stores the states by hand and looks only at how the
    // operation translates them.
    oauth.request = std::make_unique<HttpRequest>();
    const std::pair<HttpState, int32_t> cases[] = {
        { HttpState::Idle, 0 }, { HttpState::Running, 3 }, { HttpState::Succeeded, 1 }, { HttpState::Failed, 2 } };
    for (const auto& [httpState, expected] : cases) {
        oauth.request->state.store(int32_t(httpState));
        EXPECT_EQ(Run(900), std::vector<int32_t> { expected });
    }
    oauth.request->state.store(int32_t(HttpState::Idle));
}

TEST_F(ScriptOpsLoginTest, MethodFourStartsAPollingLoginThenATokenModeLobbyLogin)
{
    kiln_test::WebStandIn web;
    ASSERT_TRUE(web.Start(false, { "--play-session", "play-abc" }));
    // Replaces the opening of a browser with a stub that answers 0, so the login goes on without a
    // person or a desktop.
    SetUrlOpener([](const String&) { return 0; });
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"token\": \"otl-standin\", \"reply\": \"" + LobbySuccessReply()
                      + "\"}"));
    OAuthSession oauth;
    WebLoginConfig config;
    config.baseUrl = web.Base().c_str();
    // The web server was started without TLS, so plain http to the loopback address has to be
    // permitted explicitly.
    config.allowLoopbackHttp = true;
    config.timeoutSeconds = 2;
    login->ConfigureWebLogin(config, &oauth);

    EXPECT_TRUE(Run(kMethodLogin).empty());
    EXPECT_TRUE(login->TokenMode());
    EXPECT_EQ(login->Route(), LoginManager::kRoutePolling);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    bool initiated = false;
    // The whole log is searched because the place of the initiate request among the others is not
    // what matters here.
    for (const kiln_test::Recorded& r : web.Log())
        initiated = initiated || r.path.find("/pts/v1/initiate/") != std::string::npos;
    EXPECT_TRUE(initiated);
    const std::vector<std::string> lines = Recorded(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "token ok");
}

// A method the lobby server signs in itself: the account login goes first and its session token
// is kept with the method, so picking the same method again logs in with the token alone.
TEST_F(ScriptOpsLoginTest, AccountMethodLogsInThroughTheAccountLoginThenReusesItsSessionToken)
{
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"account\": {\"page\": \"\", \"token\": 4242},"
                      " \"reply\": \"" + LobbySuccessReply() + "\"}"));
    EXPECT_TRUE(Run(kAccountMethodLogin).empty());
    EXPECT_EQ(login->Route(), LoginManager::kRouteAccountFirst);
    EXPECT_EQ(login->ProfileIndex(), 3);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    EXPECT_EQ(login->SessionToken(), 4242);

    // The start test accepts the login from the login screen, so the mode is put back whatever the
    // first login left it at.
    host.mode = ConnectionHost::LoginScreen;
    EXPECT_TRUE(Run(kAccountMethodLogin).empty());
    // Route 0 shows that the account step is skipped: the token kept from the first login is used
    // directly.
    EXPECT_EQ(login->Route(), 0);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    const std::vector<std::string> lines = Recorded(7);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "14 -");
    // rfind with position 0 tests for a prefix; the seeds that follow differ from run to run.
    EXPECT_EQ(lines[1].rfind("account 29 seeds ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" profile 3 game 0"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "login 30 token 4242");
    EXPECT_EQ(lines[3], "14 -");
    EXPECT_EQ(lines[4].rfind("login 19 seeds ", 0), 0u) << lines[4];
    // The method login brings no password that matches, so this line is expected; the login
    // succeeds all the same and the token follows in the next line.
    EXPECT_EQ(lines[5], "password bad");
    EXPECT_EQ(lines[6], "session token 4242");
}

} // namespace
} // namespace hvn

#include "login/LoginManager.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "login/DirectLogin.h"
#include "login/LoginBlock.h"
#include "login/LoginHost.h"
#include "login/OAuthSession.h"
#include "login/PlatformSession.h"
#include "login/PlayerRecords.h"
#include "login/PollingLogin.h"
#include "login/SocialLogin.h"
#include "login/WebLinks.h"
#include "settings/ClientSettingsBlock.h"
#include "settings/SettingsStore.h"
#include "storage/FileSystemSqlStore.h"
#include "storage/UserPaths.h"
#include "login/SessionLogin.h"
#include "net/BlockCiphers.h"
#include "net/ClientMessage.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"

#include "support/LoginReplies.h"
#include "support/LoopbackListener.h"
#include "support/StandIn.h"

#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::GameSuccessReply;
using kiln_test::Hex;
using kiln_test::LobbySuccessReply;
using Ends = std::vector<std::pair<int32_t, int32_t>>;

// The application as the connections and the login see it.
class TestHost : public ConnectionHost, public LoginHost {
public:
    int32_t CurrentMode() const override { return mode; }
    // Tells the connections of the change while CurrentMode still gives the old mode; the new one
    // is stored only afterwards. Code called from OnAppModeChange therefore sees the old mode here
    // and must use its arguments for the new one.
    void ChangeMode(int32_t next) override
    {
        int32_t old = mode;
        modes.push_back(next);
        if (connections != nullptr)
            connections->OnAppModeChange(old, next);
        mode = next;
    }
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
    // Answers false until indexWaits has counted down, so with the starting value 2 the third ask
    // is the first to succeed. The words are then 0, 3, 6 and so on up to 126 for the last of the
    // 43, a fixed pattern with no repeats.
    bool ArchiveIndexWords(std::array<uint32_t, 43>& words) override
    {
        // The first asks find an index still on its way; the block waits for it.
        if (indexWaits > 0) {
            --indexWaits;
            return false;
        }
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint32_t(i * 3);
        return true;
    }
    bool ApplyVariableBlock(PacketBuffer& entries) override
    {
        ++variableBlocks;
        return true;
    }
    void SetLoggedIn(bool loggedIn) override { loggedInCalls.push_back(loggedIn); }
    void LoginEnded(int32_t kind, int32_t result) override { ends.emplace_back(kind, result); }
    void LoginAttemptRetried(int32_t kind, int32_t attempt, bool connectFailed) override
    {
        // The sign carries the second fact: attempt 2 is kept as 2 when the server stayed silent
        // and as -2 when the connection itself failed. One pair can then be compared with an Ends
        // list.
        retries.emplace_back(kind, connectFailed ? -attempt : attempt);
    }
    void RefreshLoginDetails() override { ++refreshes; }
    void OpenUrl(const String& url) override { openedUrls.emplace_back(url.CStr(), url.Length()); }

    int32_t mode = LoginScreen;
    int indexWaits = 2;
    int variableBlocks = 0;
    std::vector<int32_t> modes;
    std::vector<bool> loggedInCalls;
    // Every login end told, as (kind, result).
    std::vector<std::pair<int32_t, int32_t>> ends;
    // Every retry told, as (kind, attempt), the attempt negative when its connection failed.
    std::vector<std::pair<int32_t, int32_t>> retries;
    int refreshes = 0;
    std::vector<std::string> openedUrls;
    // Null until the fixture's constructor sets it, because the manager needs the host to be built
    // first. ChangeMode checks for this.
    ServerConnectionManager* connections = nullptr;
};

std::string SeedText(const IsaacSeed& seed)
{
    char text[64];
    std::snprintf(text, sizeof text, "%08x %08x %08x %08x", seed.words[0], seed.words[1], seed.words[2],
                  seed.words[3]);
    return text;
}

// Fixture that owns the client side of a login, the scripted server process and a temporary folder
// for the script and the record. A test calls Serve, or Build when it needs no scripted server,
// before it touches login or session, which are null until then.
class LoginManagerTest : public ::testing::Test {
protected:
    LoginManagerTest()
        : connections(host)
        , key(RsaKey::FromText(RsaKey::kLoginExponentHex, RsaKey::kLoginModulusHex, 16))
    {
        // Host and connection manager refer to each other: the manager takes the host in its
        // constructor, and the host gets the pointer back here, when the manager exists.
        host.connections = &connections;
    }

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char folder[] = "/tmp/kiln-login-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        // Build dereferences the key, so a key that failed to parse has to stop the test here.
        ASSERT_NE(key, nullptr);
    }
    void TearDown() override
    {
        // The login objects go first, while the connections, records and endpoints they refer to
        // still exist, and before the server is stopped.
        login.reset();
        session.reset();
        server.Stop();
        std::remove((dir + "/script.json").c_str());
        std::remove((dir + "/record.txt").c_str());
        // rmdir removes only an empty folder. A test that makes more than the script and the
        // record in it, such as a home folder, has to delete that itself.
        rmdir(dir.c_str());
    }

    // Endpoints on the port (both ports the same, so a retry on the other port reaches it too).
    void Build(uint16_t port)
    {
        // Both endpoints begin as world 1 on the local machine, so a different world or port seen
        // later must have come from a server reply.
        auto game = MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "127.0.0.1", port, port);
        auto lobby = MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::Lobby, "127.0.0.1", port, port);
        endpoints = std::make_unique<WorldEndpointList>(params, game, lobby, SharedPtr<WorldEndpoint>());
        // The two null arguments are settings stores: the first is the one for "totp", the second
        // the one for "login". Tests that need either of them build a LoginManager of their own.
        login = std::make_unique<LoginManager>(host, connections, *endpoints, records, details, *key, nullptr,
                                               nullptr);
        session = std::make_unique<SessionLogin>(connections, *endpoints, records, details, *key);
    }

    // Starts the server with one login script and optional steps to run after it, then builds
    // fresh login objects on the port it reports. Anything set on the old login object, such as
    // the web configuration, is lost, so Configure has to come after this call.
    bool Serve(const std::string& loginJson, const std::string& steps = "")
    {
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before the server starts and reads it.
        std::ofstream(dir + "/script.json") << "{\"login\": " << loginJson << ", \"steps\": [" << steps << "]}";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        Build(uint16_t(server.Port()));
        return true;
    }

    // Ticks until the login is idle again, at most about ten seconds.
    bool RunLogin()
    {
        for (int i = 0; i < 2000; ++i) {
            if (login->State() == 0)
                return true;
            login->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Looks once more because the last Update may have brought the login to idle. True means
        // only that the login ended: a refusal also ends in state 0, so callers check the result
        // as well.
        return login->State() == 0;
    }

    // Reads the server's record until it has at least this many lines, for about four seconds (400
    // tries of 10 ms). The server writes from another process, so a line can come late. After the
    // limit it returns what there is, which is why callers check the size before they index. With
    // 0 it returns after one read, without waiting.
    std::vector<std::string> Recorded(size_t atLeast)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i) {
            // The whole file is read again on each try, so the lines of the last try must go or
            // they would be counted twice.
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

    // Sends one masked message of size kind 0 over the connection, as the game would.
    void SendMasked(ServerConnection& connection, int opcode)
    {
        // One entry in static storage outlives the call, and each call overwrites it. It suits the
        // tests because they send one message at a time.
        static ClientProtEntry entry;
        entry = { opcode, 0 };
        SharedPtr<ClientMessage> message = ClientMessage::Create(entry, 0, connection.OutgoingCipher());
        message->BeginBody();
        // These assertions leave only this helper when they fail. The calling test is marked
        // failed but carries on with its next statement.
        ASSERT_TRUE(message->EndBody());
        ASSERT_TRUE(connection.Enqueue(message));
        ASSERT_TRUE(connection.Flush());
    }

    // Reads one masked opcode byte the stand-in sent (size kind 0), unmasking it.
    int ReadMaskedOpcode(ServerConnection& connection)
    {
        for (int i = 0; i < 400 && !connection.HasBytes(1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Returns before the cipher is touched, so a timeout does not use up an output and -1
        // cannot be confused with an opcode byte.
        if (!connection.HasBytes(1))
            return -1;
        uint8_t byte = connection.ReadBytes(1).ReadU8();
        // Each call takes one output of the incoming cipher, so bytes must be read once and in
        // order or both sides drift apart. The subtraction wraps at a byte: a received 0x05 with a
        // cipher byte of 0xF0 gives 0x15, which is opcode 21.
        return uint8_t(byte - connection.IncomingCipher()->Next());
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the host outlives the connections, and both outlive the login objects that refer
    // to them.
    TestHost host;
    ServerConnectionManager connections;
    std::unique_ptr<RsaKey> key;
    EndpointParams params;
    std::unique_ptr<WorldEndpointList> endpoints;
    PlayerRecords records;
    LoginDetails details;
    std::unique_ptr<LoginManager> login;
    std::unique_ptr<SessionLogin> session;
    kiln_test::StandIn server;
    std::string dir;
};

} // namespace

TEST_F(LoginManagerTest, LobbyLoginReachesTheLobbyAndBothSidesAgreeOnTheCiphers)
{
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 1234605616436508552, \"password\": \"hunter2\", \"reply\": \""
                          + LobbySuccessReply() + "\"}",
                      "{\"send\": 17}"));
    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "alice", "hunter2", "", false, false);
    // BeginLogin sets this result itself, before the first Update, so the scripts can tell a
    // running login from an idle one at once.
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultInProgress);
    ASSERT_TRUE(RunLogin());

    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    EXPECT_EQ(host.mode, ConnectionHost::Lobby);
    ASSERT_NE(records.player, nullptr);
    EXPECT_EQ(records.player->rights, 2);
    EXPECT_EQ(std::string(records.player->displayName.CStr()), "Zed");
    // The assigned world became the game endpoint: the default and current game were the same.
    EXPECT_EQ(endpoints->Game()->WorldId(), 12);
    EXPECT_EQ(endpoints->Game()->Port(), 40012);
    EXPECT_EQ(host.loggedInCalls, std::vector<bool>({ true }));

    ServerConnection& lobby = *connections.Lobby();
    EXPECT_EQ(ReadMaskedOpcode(lobby), 17);
    SendMasked(lobby, 5);
    std::vector<std::string> lines = Recorded(5);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "14 -");
    EXPECT_EQ(lines[1], "login 19 seeds " + SeedText(login->Seeds()));
    EXPECT_EQ(lines[2], "password ok");
    EXPECT_EQ(lines[3], "user alice");
    EXPECT_EQ(lines[4], "5 -");
}

// What the lobby body says of the client, decoded by the stand-in: the host is asked to bring
// the details up to date first, and the settings block travels whole, zero bytes and all.
TEST_F(LoginManagerTest, LobbyBodyCarriesTheDetailsTheHostBroughtUpToDate)
{
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 7, \"password\": \"pw\", \"body\": true, \"reply\": \"03\"}"));
    // The fields get values that differ from one another, so two fields written in the wrong order
    // show up in the recorded line.
    details.displayMode = 3;
    details.windowWidth = 1280;
    details.windowHeight = 720;
    details.graphicsOption = 2;
    for (size_t i = 0; i < details.installId.size(); ++i)
        details.installId[i] = uint8_t(0xA0 + i);
    PacketBuffer block;
    ClientSettingsValues values;
    values.maxForegroundFps = 300;
    values.volumeLoginMusic = 255;
    (void)WriteClientSettingsBlock(block, values);
    // Copies the written bytes to the front of the fixed array, which keeps its own contents
    // behind them. The expected text gives the block as 58 bytes followed by their hex.
    std::copy(block.Data(), block.Data() + block.Length(), details.graphicsSettings.begin());
    // Three different bytes, so a mix-up in byte order shows: 0x123456 is the 1193046 of the
    // expected line. In the same way the signature 0x906EA further down reads 591594.
    details.machine.memoryMegabytes = 0x123456;
    details.machine.glRenderer = "llvmpipe";
    details.machine.glVersion = "4.5 (Core Profile) Mesa";
    details.machine.cpuVendor = "GenuineIntel";
    details.machine.cpuBrand = "Test CPU @ 3.00GHz";
    details.machine.physicalProcessors = 4;
    details.machine.logicalProcessors = 8;
    details.machine.cpuSignature = 0x906EA;
    details.gameId = 1;
    details.languageId = 2;

    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "eve", "pw", "", false, false);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(host.refreshes, 1);
    std::vector<std::string> lines = Recorded(5);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], "user eve");
    // The install id was filled with 0xA0 plus the index, so the 24 bytes run from A0 to B7 and a
    // missing or moved byte is easy to see.
    EXPECT_EQ(lines[4], "body game=1 language=2 display=3 window=1280x720 option=2 "
                        "install=A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7 "
                        "settings=58:" + Hex(block) + " memory=1193046 renderer=llvmpipe "
                        "version=4.5 (Core Profile) Mesa vendor=GenuineIntel brand=Test CPU @ 3.00GHz "
                        "processors=4/8 signature=591594");
}

TEST_F(LoginManagerTest, GameLoginReadsVariableBlocksThenReachesTheGame)
{
    // Two variable blocks (the second is the last), the client's 26, then success.
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 7, \"password\": \"pw\", \"reply\": \"020002000000020101\","
                      " \"continue\": \""
                      + GameSuccessReply(300) + "\"}"));
    // The first reply splits into code 02, then length 0002 with bytes 0000, then length 0002 with
    // bytes 0101. The login must hand both blocks to the host, which counts them, and only then go
    // on.
    login->BeginLogin(LoginManager::GameLogin, connections.Game(), "bob", "pw", "", false, false);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->GameResult(), LoginManager::kResultLoggedIn);
    EXPECT_EQ(host.mode, ConnectionHost::Game);
    EXPECT_EQ(host.variableBlocks, 2);
    ASSERT_NE(records.player, nullptr);
    // The index comes from the success reply, which was built with 300. That is above 255, so a
    // reader that took one byte would fail here.
    EXPECT_EQ(records.player->playerIndex, 300);
    SendMasked(*connections.Game(), 13);
    std::vector<std::string> lines = Recorded(6);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], "login 16 seeds " + SeedText(login->Seeds()));
    EXPECT_EQ(lines[4], "26 -");
    EXPECT_EQ(lines[5], "13 -");
}

// Builds a full player block by hand, one bit at a time, and checks that the reconnect reply fills
// the records from it.
TEST_F(LoginManagerTest, ReconnectCodeFillsThePlayerSlots)
{
    // Code 15, a two-byte length and the player block for own index 5.
    const int own = 5;
    // 30 bits for the own player and 20 for each of 2046 others make 40950 bits, rounded up to
    // 5119 bytes. The zero fill matters because put only sets bits and never clears one.
    std::vector<uint8_t> bits((30 + 2046 * 20 + 7) / 8, 0);
    // Writes the lowest n bits of a value, highest first, and moves the shared position on. Bit 0
    // of the stream is the top bit of byte 0: writing 5 in three bits at position 0 sets 0x80 and
    // 0x20, so the byte becomes 0xA0.
    auto put = [&bits](size_t& at, uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i, ++at) {
            if ((value >> i) & 1)
                bits[at / 8] |= uint8_t(0x80 >> (at % 8));
        }
    };
    size_t at = 0;
    // The own player's 30 bits are two for the level and fourteen for each coordinate. With level
    // 1, 3000 and 3100 this gives the x of 3000 and the level of 1 that are checked below.
    put(at, 1u << 28 | 3000u << 14 | 3100u, 30);
    // Slots 1 to 2047 follow in order with the own one left out, so there is no index in the data
    // and a reader that does not skip slot 5 would shift the rest. Slot 200 carries 200 shifted up
    // by 8, which comes back as an x of 200.
    for (int i = 1; i < 2048; ++i) {
        if (i != own)
            put(at, uint32_t(i % 256) << 8, 20);
    }
    // Room for the 5119 bytes of the block plus three more, the code and its two-byte length.
    PacketBuffer reply(8192);
    reply.WriteU8(15);
    reply.WriteU16(uint32_t(bits.size()));
    reply.WriteBytes(bits.data(), bits.size());
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 1, \"password\": \"pw\", \"reply\": \"" + Hex(reply) + "\"}"));
    // The record with the own index must exist before the login begins. The reply does not name
    // the own slot, so the reader can only learn from here which one was left out.
    records.player = std::make_unique<LocalPlayerInfo>();
    records.player->playerIndex = own;
    login->BeginLogin(LoginManager::GameLogin, connections.Game(), "bob", "pw", "", false, true);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->GameResult(), LoginManager::kResultReconnected);
    EXPECT_EQ(host.mode, ConnectionHost::Game);
    EXPECT_TRUE(records.player->reconnected);
    EXPECT_EQ(records.players.At(own).x, 3000);
    EXPECT_EQ(records.players.At(own).level, 1);
    EXPECT_EQ(records.players.At(200).x, 200);
    EXPECT_EQ(records.players.Far().size(), 2046u);
}

// Refusals and cut replies end the login with a result and a closed connection.
TEST_F(LoginManagerTest, ResponseCodesAndBadRepliesGiveTheirResults)
{
    struct Case {
        const char* name;
        int status;
        const char* reply;
        int32_t result;
    };
    const Case kCases[] = {
        // name                   status reply                 result
        {"refused at connect",    7,     "",                   7},
        {"server code",           5,     "",                   5},
        {"plain refusal",         0,     "03",                 3},
        {"told to wait",          0,     "150a",               LoginManager::kResultWait},
        {"restricted",            0,     "35000001f4",         LoginManager::kResultRestricted},
        {"cut success payload",   0,     "020a0102030405060708090a", LoginManager::kResultMalformedReply},
        {"cut player block",      0,     "0f0004aabbccdd",     LoginManager::kResultMalformedReply},
    };
    // The replies read as a code and its payload. "150a" is code 21 with 10 seconds, "35000001f4"
    // is code 53 with the 32-bit value 500, and "0f0004aabbccdd" is code 15 announcing four bytes,
    // far too few for a player block.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Serve("{\"status\": " + std::to_string(c.status) + ", \"session\": 1, \"password\": \"pw\","
                          " \"reply\": \"" + c.reply + "\"}"));
        // A new record for each round, with an index set, so that the row with the player block
        // fails on its length and not on a missing player.
        records.player = std::make_unique<LocalPlayerInfo>();
        records.player->playerIndex = 1;
        // The host lives through the whole loop, so the ends of the round before would otherwise
        // be compared too.
        host.ends.clear();
        login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "eve", "pw", "", false, false);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->LobbyResult(), c.result);
        // Told once, with the result the scripts read.
        EXPECT_EQ(host.ends, (Ends { { LoginManager::LobbyLogin, c.result } }));
        EXPECT_FALSE(connections.Lobby()->IsConnected());
        EXPECT_EQ(host.mode, ConnectionHost::LoginScreen);
        if (c.result == LoginManager::kResultWait) {
            // The reply gives seconds and the login counts ticks, at 50 a second: 10 seconds
            // become 500 ticks.
            EXPECT_EQ(login->WaitTicks(), 10 * 50);
        }
        if (c.result == LoginManager::kResultRestricted) {
            EXPECT_EQ(login->RestrictionValue(), 500u);
        }
        server.Stop();
        // The next round starts a new server on the same record path, so the lines of this one are
        // removed first.
        std::remove((dir + "/record.txt").c_str());
    }
}

// After the client variables, the second response code 29 or 45 brings extra bytes with it.
TEST_F(LoginManagerTest, SecondCodeWithExtraBytesEndsTheGameLogin)
{
    // The first reply is the same in all rows: code 02 and a single variable block, marked as the
    // last. What differs is the code that follows the client's answer.
    struct Case {
        const char* second;
        int32_t result;
        int32_t extraByte;
        int32_t extraWord;
    };
    const Case kCases[] = {
        // second      result extra byte  extra word
        {"2d070102",   45,    7,          0x0102},
        {"1d09",       29,    9,          -1},
        {"03",         3,     -1,         -1},
    };
    // "2d070102" is code 45 with byte 7 and word 0x0102, and "1d09" is code 29 with byte 9 only.
    // The value -1 says that nothing was sent, which the plain refusal 03 needs for both.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(Serve(std::string("{\"status\": 0, \"session\": 1, \"password\": \"pw\", \"reply\": \"0200020101\","
                                      " \"continue\": \"") + c.second + "\"}"));
        login->BeginLogin(LoginManager::GameLogin, connections.Game(), "bob", "pw", "", false, false);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->GameResult(), c.result);
        EXPECT_EQ(login->ExtraByte(), c.extraByte);
        EXPECT_EQ(login->ExtraWord(), c.extraWord);
        EXPECT_FALSE(connections.Game()->IsConnected());
        server.Stop();
        std::remove((dir + "/record.txt").c_str());
    }
}

// The server closes right after the block: the waiting login reports the broken connection.
TEST_F(LoginManagerTest, ConnectionLostWhileWaitingIsReported)
{
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 1, \"password\": \"pw\", \"reply\": \"\"}", "{\"close\": true}"));
    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "eve", "pw", "", false, false);
    // The loop of RunLogin, written out because the connection has to be read between the ticks
    // while the login waits in state 90. Without that read the client would go on waiting for an
    // answer.
    for (int i = 0; i < 2000 && login->State() != 0; ++i) {
        login->Update();
        // The closed stream is noticed when reading finds its end.
        if (login->State() == 90)
            (void)connections.Lobby()->Available();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(login->State(), 0);
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultSendFailed);
    EXPECT_EQ(host.ends, (Ends { { LoginManager::LobbyLogin, LoginManager::kResultSendFailed } }));
    EXPECT_EQ(host.mode, ConnectionHost::LoginScreen);
}

TEST_F(LoginManagerTest, MissingPasswordNeverStarts)
{
    // Nothing needs to listen on this port, since the login must end before it tries to connect.
    Build(1);
    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "alice", "", "", false, false);
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultMissingCredentials);
    EXPECT_EQ(login->State(), 0);
    // The extra tick shows that the refused login is not picked up later. The single entry in ends
    // below shows that BeginLogin told the host once and the tick did not tell it again.
    login->Update();
    EXPECT_EQ(login->State(), 0);
    EXPECT_EQ(host.ends, (Ends { { LoginManager::LobbyLogin, LoginManager::kResultMissingCredentials } }));
}

// A password the login key cannot carry is a clear result, and nothing is sent.
TEST_F(LoginManagerTest, PasswordTooLongForTheKeyIsAClearResult)
{
    // The success reply is there so that a login that did send its block would be let in and the
    // test would fail.
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 1, \"password\": \"x\", \"reply\": \"02\"}"));
    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "alice", std::string(200, 'p').c_str(), "",
                      false, false);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultCredentialsTooLong);
    EXPECT_FALSE(connections.Lobby()->IsConnected());
    // The opening message 14 goes out before the login block is built, so it is the one line
    // expected. The length shows up only when the block is made, and the connection is closed
    // instead of sending a shortened password.
    std::vector<std::string> lines = Recorded(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "14 -");
}

// A server that accepts but never answers: ten seconds of ticks, then a retry on the other port
// with thirty seconds each; after the third retry the login gives up.
TEST_F(LoginManagerTest, SilentServerRetriesThreeTimesThenGivesUp)
{
    // Accepts connections and sends nothing, so only the tick count of the login can end an
    // attempt.
    kiln_test::Listener silent;
    Build(silent.Port());
    // Fixes the starting choice of port. Three retries flip it to true, false and true again, and
    // the last check relies on that.
    endpoints->Lobby()->SetUseAlternatePort(false);
    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "alice", "pw", "", false, false);
    std::vector<int> retryTicks;
    int ticks = 0;
    // Counts ticks and does not sleep, so a wait of many seconds passes quickly. One wait of about
    // 501 ticks and three of about 1501 come to some 5000, well under the limit, which only keeps
    // a broken login from looping forever.
    for (; ticks < 20000 && login->State() != 0; ++ticks) {
        int before = login->RetryCount();
        login->Update();
        // Connecting takes real time, not ticks. Polling here for a few milliseconds lets the
        // socket finish, so that the loop does not burn ticks while an attempt is still being set
        // up.
        if (login->State() == 15)
            (void)connections.Lobby()->PollConnect(0, 5);
        if (login->RetryCount() != before)
            retryTicks.push_back(ticks);
    }
    EXPECT_EQ(login->State(), 0);
    // Reported after the session reset, which clears the results, so the scripts see it.
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultGaveUp);
    EXPECT_EQ(host.ends, (Ends { { LoginManager::LobbyLogin, LoginManager::kResultGaveUp } }));
    EXPECT_EQ(host.mode, ConnectionHost::LoginScreen);
    ASSERT_EQ(retryTicks.size(), 3u);
    // Ten seconds at 50 ticks a second are 500 ticks, and the retry comes on the one after. The
    // later waits are 1500 and one more. The tolerance of 5 leaves room for ticks spent on
    // connecting.
    EXPECT_NEAR(retryTicks[0], 501, 5);
    EXPECT_NEAR(retryTicks[1] - retryTicks[0], 1501, 5);
    // Each attempt that went unanswered is told as it is retried, before the login gives up.
    EXPECT_EQ(host.retries, (Ends { { LoginManager::LobbyLogin, 1 }, { LoginManager::LobbyLogin, 2 },
                                    { LoginManager::LobbyLogin, 3 } }));
    // Three flips of the port choice.
    EXPECT_TRUE(endpoints->Lobby()->UseAlternatePort());
}

TEST_F(LoginManagerTest, SessionLoginEstablishesAndAgreesOnTheCiphers)
{
    details.parameter29 = "wiz";
    ASSERT_TRUE(Serve("{\"kind\": \"session\", \"reply\": \"02\"}", "{\"send\": 17}"));
    // The session login has no begin call: the change to LobbyEntered starts it. The event is
    // passed in directly, so the host's own mode is not touched.
    session->OnAppModeChange(ConnectionHost::LoginScreen, ConnectionHost::LobbyEntered);
    // State 30 means established and 0 means ended, so a failed login also leaves the loop early
    // and is caught by the next check. The loop relies on the mode change having moved the state
    // off 0 already.
    for (int i = 0; i < 2000 && session->State() != 30 && session->State() != 0; ++i) {
        session->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(session->State(), 30);
    EXPECT_EQ(session->Reply(), 2);
    ASSERT_NE(records.player, nullptr);
    ServerConnection& lobby = *connections.Lobby();
    EXPECT_EQ(ReadMaskedOpcode(lobby), 17);
    SendMasked(lobby, 5);
    std::vector<std::string> lines = Recorded(3);
    ASSERT_GE(lines.size(), 3u);
    // The first recorded line is the login itself, message 28. Unlike the lobby and game logins
    // there is no message 14 before it.
    EXPECT_EQ(lines[0], "login 28 seeds " + SeedText(session->Seeds()));
    // The tail is the text set as parameter29 above, so the end of the body arrived whole.
    EXPECT_EQ(lines[1], "tail wiz");
    EXPECT_EQ(lines[2], "5 -");
    // Losing the connection while established goes idle and keeps the reply.
    lobby.Close();
    // The loss is noticed by this tick and not by Close itself, so Update has to keep running
    // after the login is established.
    session->Update();
    EXPECT_EQ(session->State(), 0);
    EXPECT_EQ(session->Reply(), 2);
}

TEST_F(LoginManagerTest, SessionLoginRefusedEndsWithoutRetry)
{
    ASSERT_TRUE(Serve("{\"kind\": \"session\", \"reply\": \"03\"}"));
    session->OnAppModeChange(ConnectionHost::LoginScreen, ConnectionHost::LobbyEntered);
    for (int i = 0; i < 2000 && session->State() != 0; ++i) {
        session->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(session->State(), 0);
    EXPECT_EQ(session->Reply(), 3);
    // A refusal is an answer from the server, so asking again would not help. Only the loop's end
    // in state 0 and the kept reply 3 tell the caller about it.
    EXPECT_EQ(session->RetryCount(), 0);
    EXPECT_FALSE(connections.Lobby()->IsConnected());
}

namespace {

// Sets or clears the launcher's token variables for one test.
struct TokenEnvironment {
    // A null pointer removes the variable, while "" sets it to an empty text. The two are
    // different cases for the code that reads them, and the tests use both. Build this before
    // Configure, as that is when the tokens are taken.
    TokenEnvironment(const char* access, const char* refresh)
    {
        Put("HV_ACCESS_TOKEN", access);
        Put("HV_REFRESH_TOKEN", refresh);
    }
    // Removes the variables and does not bring back earlier values, so a test that wants launcher
    // tokens has to set them itself.
    ~TokenEnvironment()
    {
        unsetenv("HV_ACCESS_TOKEN");
        unsetenv("HV_REFRESH_TOKEN");
    }
    static void Put(const char* name, const char* value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

class TokenLoginTest : public LoginManagerTest {
protected:
    void TearDown() override
    {
        // The opener is set for the whole process and some tests give it a lambda that refers to
        // their local variables. It is cleared first so that nothing can call it once the test is
        // over.
        SetUrlOpener({});
        LoginManagerTest::TearDown();
    }

    void StartWeb()
    {
        // Plain HTTP, with "play-abc" as the play session it hands out. Tests that log in with it
        // give the game server the same text to compare.
        ASSERT_TRUE(web.Start(false, { "--play-session", "play-abc" }));
    }

    void Configure()
    {
        WebLoginConfig config;
        config.baseUrl = web.Base().c_str();
        config.allowLoopbackHttp = true;
        // Two seconds is shorter than the delays of three and four seconds that tests switch on,
        // so those requests run out of time without making the tests slow.
        config.timeoutSeconds = 2;
        login->ConfigureWebLogin(config, &oauth);
    }

    std::vector<std::string> WebPaths()
    {
        std::vector<std::string> paths;
        for (const kiln_test::Recorded& r : web.Log())
            paths.push_back(r.path);
        return paths;
    }

    kiln_test::WebStandIn web;
    OAuthSession oauth;
};

// The files under a folder whose bytes contain the text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text)
{
    // Searches the raw bytes, so text inside a database or any other binary file is found as well.
    // An empty result is what the tests want, and otherwise the names of the files appear in the
    // failure message.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// The double slash belongs to the path the client asks for. The comparison is exact, so tidying it
// here would break the tests.
const std::string kPlayPath = std::string("/account//public/v1/games/") + OAuth::kGameIdentifier + "/play";

} // namespace

TEST_F(TokenLoginTest, LauncherTokensAreCheckedExchangedForAPlaySessionAndLogIn)
{
    StartWeb();
    TokenEnvironment tokens("env-access", "env-refresh");
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"token\": \"play-abc\", \"reply\": \"" + LobbySuccessReply()
                      + "\"}"));
    Configure();
    EXPECT_TRUE(login->EnvironmentTokens());
    login->BeginTokenLogin("", false);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    EXPECT_EQ(host.mode, ConnectionHost::Lobby);

    std::vector<std::string> lines = Recorded(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "login 19 seeds " + SeedText(login->Seeds()));
    EXPECT_EQ(lines[2], "token ok");

    std::vector<kiln_test::Recorded> log = web.Log();
    // Two requests and no more: the access token is checked, and then it is exchanged for a play
    // session with the token as bearer. A token that passes the check is not refreshed.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/account/rampart/oauth/check_token");
    EXPECT_EQ(log[0].body, "&token=env-access");
    EXPECT_EQ(log[1].path, kPlayPath);
    EXPECT_EQ(log[1].headers["Authorization"].asString(), "Bearer env-access");
}

TEST_F(TokenLoginTest, TokenFailuresGiveTheirResults)
{
    StartWeb();
    TokenEnvironment tokens("env-access", "env-refresh");
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"reply\": \"02\"}"));
    struct Case {
        const char* endpoint;
        const char* query;
        int32_t result;
        bool revoked;
    };
    // An HTTP error from the play request ends in a revocation, but a timeout does not: the
    // service gave no verdict, so the tokens may still be good. The gave-up result covers both the
    // check and the play request.
    const Case cases[] = {
        { "play",        "status=401", 1401, true },
        { "play",        "status=404", 1403, true },
        { "play",        "status=502", 1403, true },
        { "play",        "status=500", -1,   true },
        { "play",        "delay=4",    LoginManager::kResultGaveUp, false },
        { "check_token", "delay=4",    LoginManager::kResultGaveUp, false },
        // A refused token is forgotten, so the play session is not asked for and nothing is left
        // to revoke.
        { "token",       "status=400", 1401, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.query);
        for (const char* name : { "check_token", "token", "play" })
            ASSERT_TRUE(web.Switch(name, "reset=1"));
        ASSERT_TRUE(web.Switch(c.endpoint, c.query));
        // The token endpoint is asked for a refresh only after the check has refused the access
        // token. This row therefore needs the check to fail too, or its own switch would not be
        // reached.
        if (std::string(c.endpoint) == "token") {
            ASSERT_TRUE(web.Switch("check_token", "status=400"));
        }
        size_t before = web.Log().size();
        // Takes the launcher's tokens again, because a failure in the round before may have made
        // the session drop them.
        Configure();
        host.ends.clear();
        login->BeginTokenLogin("", false);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->LobbyResult(), c.result);
        EXPECT_EQ(host.ends, (Ends { { LoginManager::LobbyLogin, c.result } }));
        // The revocation is sent from the failing tick and completed by the next ones.
        ASSERT_TRUE(kiln_test::Until([&] { return oauth.pendingKind == OAuthRequestKind::None; },
                                     [&] { login->Update(); }));
        std::vector<std::string> paths = WebPaths();
        // The size check comes first because the log still holds the earlier rounds. Without it a
        // revocation from a previous row could pass for one of this row.
        bool revoked = paths.size() > before && paths.back() == "/account//rampart/oauth/revoke";
        EXPECT_EQ(revoked, c.revoked);
        EXPECT_EQ(oauth.pendingKind, OAuthRequestKind::None);
    }
    // None of these reached the game server.
    EXPECT_EQ(Recorded(0).size(), 0u);
}

TEST_F(TokenLoginTest, WithoutTokensTheLoginScreenAnswers1401)
{
    StartWeb();
    struct Case {
        const char* access;
        const char* refresh;
        uint8_t clientId;
    };
    // The launcher's tokens count only as a pair, and an empty text is as good as none. The last
    // two rows have both tokens but client ids 7 and 8, for which they are not used.
    const Case cases[] = {
        { nullptr,      nullptr,       10 },
        { "env-access", nullptr,       10 },
        { "",           "env-refresh", 10 },
        { "env-access", "env-refresh", 7 },
        { "env-access", "env-refresh", 8 },
    };
    Build(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.clientId));
        TokenEnvironment tokens(c.access, c.refresh);
        details.clientId = c.clientId;
        // Starts each round in another mode, so the login screen seen at the end must have been
        // set by the login.
        host.mode = ConnectionHost::Lobby;
        Configure();
        EXPECT_FALSE(login->EnvironmentTokens());
        login->BeginTokenLogin("", false);
        // No server answer is involved, so two ticks are enough to reach the result. The web log
        // is checked after the loop to show that no request was made.
        login->Update();
        login->Update();
        EXPECT_EQ(login->State(), 0);
        EXPECT_EQ(login->LobbyResult(), LoginManager::kResultNoToken);
        EXPECT_EQ(host.mode, ConnectionHost::LoginScreen);
    }
    EXPECT_TRUE(web.Log().empty());
}

TEST_F(TokenLoginTest, KnownExpiryRefreshesOnlyWhenTheTokenIsAboutToRunOut)
{
    StartWeb();
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"reply\": \"02\"}"));
    struct Case {
        int64_t left; // seconds until the access token expires
        std::vector<std::string> paths;
    };
    // The limit is a minute. With 61 seconds left the token is used as it is, and with 59 it is
    // refreshed before the play session is asked for. The row of 61 still holds if the clock moves
    // on by one second before the check.
    const Case cases[] = {
        { 61, { kPlayPath } },
        { 59, { "/account/rampart/oauth/token", kPlayPath } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        Configure();
        oauth.accessToken = "a";
        oauth.refreshToken = "r";
        // Set after Configure, so that the values of this case are the ones in force. A known
        // expiry also replaces the request to check_token, which is missing from both lists of
        // paths.
        oauth.expiry = OAuth::NowSeconds() + uint64_t(c.left);
        size_t before = web.Log().size();
        login->BeginTokenLogin("", false);
        // Up to the play session's answer, which ends the wait for the token.
        ASSERT_TRUE(kiln_test::Until([&] { return login->State() != 290 && login->State() != 13 && login->State() != 10; },
                                     [&] { login->Update(); }));
        std::vector<std::string> paths = WebPaths();
        // Compares only the requests of this round. The cast makes the offset signed, as iterator
        // arithmetic expects.
        EXPECT_EQ(std::vector<std::string>(paths.begin() + long(before), paths.end()), c.paths);
        // The login was stopped halfway on purpose, so it is put back to idle before the next
        // round changes the tokens.
        login->Cancel();
    }
}

TEST_F(TokenLoginTest, PollingLoginOpensTheProviderPageAndLogsInWithTheOneTimeToken)
{
    StartWeb();
    std::vector<std::string> opened;
    // Takes the place of the system browser: it keeps the address and reports success with 0. It
    // refers to a local list, which is why TearDown clears the opener.
    SetUrlOpener([&](const String& url) {
        opened.push_back(kiln_test::Text(url));
        return 0;
    });
    // The token the game server wants is the one-time token that the poll returns, so this login
    // needs no play session.
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"token\": \"otl-standin\", \"reply\": \""
                      + LobbySuccessReply() + "\"}"));
    Configure();
    login->BeginPollingLogin(PollingLogin::kProviderApple);
    EXPECT_EQ(login->Route(), LoginManager::kRoutePolling);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], web.Base() + "apple/v1/social/login/en?loginCode=LC-standin");
    std::vector<std::string> lines = Recorded(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "token ok");
}

TEST_F(LoginManagerTest, DirectLoginLogsIntoTheGameWithoutKeepingThePasswordOnDisk)
{
    // HOME points into the test's own folder before any store is opened, so that all files the
    // client writes land where the search at the end can find them.
    std::string home = dir + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);

    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 7, \"password\": \"Hunter2-\\u00e9!\", \"reply\": \"020000\","
                      " \"continue\": \"" + GameSuccessReply(3) + "\"}"));
    std::vector<std::pair<std::string, int32_t>> printed;
    ConsolePrinter print = [&](const char* text, int32_t level) { printed.emplace_back(text, level); };
    {
        SettingsStore store;
        store.Open("Velmora", 1, "directlogin");
        DirectLoginRecord record(&store);

        // Nothing saved yet: only the message.
        DirectLogin(*login, record, nullptr, ConnectionHost::LoginScreen, print);
        EXPECT_EQ(login->State(), 0);

        // A password saved by an older client is removed by the next save.
        ASSERT_TRUE(store.SetBytes("password", "Uhagre2", 7));
        record.Save("alice", "Hunter2-\xc3\xa9!");
        // A size of 0 means the old row holds nothing any more. The password now exists only in
        // this record object, which is why another record on the same store cannot log in.
        EXPECT_EQ(store.GetValueSize("password"), 0u);

        // While the game runs nothing starts; at the login screen the game login does.
        DirectLogin(*login, record, nullptr, ConnectionHost::Game, print);
        EXPECT_EQ(login->State(), 0);
        DirectLogin(*login, record, nullptr, ConnectionHost::LoginScreen, print);
        EXPECT_NE(login->State(), 0);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->GameResult(), LoginManager::kResultLoggedIn);

        // A record without the password of this process: the message again.
        DirectLoginRecord fresh(&store);
        DirectLogin(*login, fresh, nullptr, ConnectionHost::LoginScreen, print);
        store.Close();
    }
    // The attempt line is expected twice although one login ran: it is printed before the mode is
    // looked at, so the call made while the game runs prints it too.
    std::vector<std::pair<std::string, int32_t>> expected = {
        { kNoDirectLoginMessage, 3 },
        { "Attempting direct login as: alice", 2 },
        { "Attempting direct login as: alice", 2 },
        { kNoDirectLoginMessage, 3 },
    };
    EXPECT_EQ(printed, expected);
    std::vector<std::string> lines = Recorded(4);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "login 16 seeds " + SeedText(login->Seeds()));
    EXPECT_EQ(lines[2], "password ok");
    EXPECT_EQ(lines[3], "user alice");

    // No file under the test's home holds the password.
    EXPECT_EQ(FilesHolding(home, "Hunter2"), std::vector<std::string>());
    setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(home);
}

TEST_F(TokenLoginTest, ForgetAccountClearsTheSavedNameAndRevokesTheToken)
{
    StartWeb();
    std::string home = dir + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    {
        SettingsStore settings;
        settings.Open("Velmora", 0, "login");
        // The two keys hold separate names. ReadSavedDisplayName(true) reads "dn" and false reads
        // "dn-", so forgetting one account must leave the other name alone.
        ASSERT_TRUE(settings.SetBytes("dn", "Zed", 3));
        ASSERT_TRUE(settings.SetBytes("dn-", "Zed-test", 8));
        ASSERT_TRUE(settings.SetInt("atotp", 1234));
        Build(1);
        // The fixture's login has no settings store, so this test makes a manager with one. It
        // must then be this manager that is ticked below, or the revocation would not finish.
        LoginManager manager(host, connections, *endpoints, records, details, *key, nullptr, &settings);
        WebLoginConfig config;
        config.baseUrl = web.Base().c_str();
        config.allowLoopbackHttp = true;
        manager.ConfigureWebLogin(config, &oauth);
        oauth.refreshToken = "to-revoke";
        EXPECT_EQ(kiln_test::Text(manager.ReadSavedDisplayName(true)), "Zed");

        manager.ForgetAccount(true);
        EXPECT_EQ(kiln_test::Text(manager.ReadSavedDisplayName(true)), "");
        EXPECT_EQ(kiln_test::Text(manager.ReadSavedDisplayName(false)), "Zed-test");
        int32_t hash = 0;
        // Accepts a removed row as well as a stored 0, since both mean that no hash is remembered.
        EXPECT_FALSE(settings.GetInt("atotp", hash) && hash != 0);
        ASSERT_TRUE(kiln_test::Until([&] { return oauth.pendingKind == OAuthRequestKind::None; },
                                     [&] { manager.Update(); }));
        EXPECT_EQ(oauth.revokeOutcome, OAuthSession::RevokeOutcome::Confirmed);
        ASSERT_FALSE(web.Log().empty());
        // The body names the token and says that it is a refresh token. ForgetAccount only starts
        // the request, so the log is read after the ticks have brought the session back to rest.
        EXPECT_EQ(web.Log().back().body, "&token=to-revoke&token_type_hint=refresh_token");
        settings.Close();
    }
    setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(home);
}

TEST_F(TokenLoginTest, SocialLoginCodeBecomesTheLoginToken)
{
    ASSERT_TRUE(web.Start(/*tls=*/true));
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"token\": \"auth-standin\", \"reply\": \""
                      + LobbySuccessReply() + "\"}"));
    WebLoginConfig config;
    config.webDomain = ("localhost:" + std::to_string(web.Port())).c_str();
    config.caFile = (kiln_test::CaDir() + "/ca.pem").c_str();
    login->ConfigureWebLogin(config, &oauth);
    PlatformSession platform;
    platform.appId = 1;
    platform.ticket = std::make_unique<PlatformSession::Ticket>();
    platform.ticket->text = "ticket";
    // The ticket is marked ready from the start, so the social login can send its request without
    // waiting for a platform.
    platform.ticket->status = PlatformSession::Ready;
    login->Social().SetPlatformSession(&platform);
    login->Social().RequestStart();
    ASSERT_TRUE(kiln_test::Until([&] { return login->Social().State() == SocialLogin::CodeReceived; },
                                 [&] { login->Social().Update(); }));

    // The received code decides the route: the same call that would use tokens in other tests logs
    // in with the code here. It can be used once, so the social login is back at idle afterwards.
    login->BeginTokenLogin("", false);
    ASSERT_TRUE(RunLogin());
    EXPECT_EQ(login->Route(), LoginManager::kRouteSocial);
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    EXPECT_EQ(login->Social().State(), SocialLogin::Idle);
    std::vector<std::string> lines = Recorded(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "token ok");
}

TEST_F(TokenLoginTest, CancelStopsThePollingAndTheWebRequest)
{
    StartWeb();
    SetUrlOpener([](const String&) { return 0; });
    // Keeps the poll unanswered for far longer than the test runs, and the delay on the play
    // endpoint keeps that request open. Cancel then meets two requests that are really under way.
    ASSERT_TRUE(web.Switch("poll", "pending=1000"));
    ASSERT_TRUE(web.Switch("play", "delay=3"));
    Build(1);
    Configure();
    oauth.accessToken = "a";
    // An hour of validity, so the play request can start at once and no refresh gets in between.
    oauth.expiry = OAuth::NowSeconds() + 3600;
    login->BeginPollingLogin(PollingLogin::kProviderGoogle);
    ASSERT_TRUE(kiln_test::Until([&] { return login->Polling().State() == PollingLogin::Polling; },
                                 [&] { login->Update(); }));
    // A play request of the session is running too.
    oauth.playPending = true;
    OAuth::RequestPlaySession(oauth);
    ASSERT_EQ(oauth.pendingKind, OAuthRequestKind::PlaySession);

    login->Cancel();
    EXPECT_EQ(login->State(), 0);
    EXPECT_EQ(login->Polling().State(), PollingLogin::Idle);
    EXPECT_EQ(login->Polling().ResultCode(), PollingLogin::kNoResult);
    EXPECT_EQ(oauth.pendingKind, OAuthRequestKind::None);
    EXPECT_EQ(oauth.resultCode, OAuthSession::kNoResult);
    // Cancel does not wait for the running transfer. It leaves the request object in place with
    // its abort flag set, and the transfer stops when it sees the flag.
    ASSERT_NE(oauth.request, nullptr);
    EXPECT_TRUE(oauth.request->abort.load());
}

TEST_F(LoginManagerTest, LobbyLoginStartTakesTheStoredCredentialsAndClosesTheGameConnection)
{
    kiln_test::Listener game;
    Build(uint16_t(game.Port()));
    // A real connection is needed, as the test has to see an open one being closed. Connecting
    // goes on in the background, and the loop below gives it up to four seconds.
    connections.Game()->Connect("127.0.0.1", uint16_t(game.Port()), 0);
    for (int i = 0; i < 400 && connections.Game()->IsConnecting(); ++i)
        connections.Game()->PollConnect(0, 10);
    ASSERT_TRUE(connections.Game()->IsConnected());

    // No Update follows, so all the checks below describe what this call does by itself: it closes
    // the game connection, sets the result and leaves the idle state.
    login->StartLobbyLogin("123456", true);
    EXPECT_FALSE(connections.Game()->IsConnected());
    EXPECT_TRUE(login->TokenMode());
    EXPECT_EQ(login->RetryCount(), 0);
    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultInProgress);
    EXPECT_NE(login->State(), 0);
}

TEST(LoginRememberedValue, EachByteLosesTheLowByteOfTheNextCipherOutput)
{
    IsaacSeed seed {{11, 22, 33, 44}};
    // A second cipher from the same seed plays the server. Both must be used from the start and in
    // the same order, highest byte first, to give the same outputs.
    IsaacCipher reference(seed);
    // The bytes 01, FF, 7F and 00 include ones that overflow when something is added. FF plus 02
    // must become 01 with no carry into the next byte, which the cast to eight bits in the loop
    // ensures.
    uint32_t plain = 0x01FF7F00;
    uint32_t masked = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        masked |= uint32_t(uint8_t((plain >> shift) + reference.Next())) << shift;
    IsaacCipher incoming(seed);
    EXPECT_EQ(LoginManager::DecipherRememberedValue(masked, &incoming), plain);
    // Without a cipher the value is returned as it came.
    EXPECT_EQ(LoginManager::DecipherRememberedValue(0x12345678u, nullptr), 0x12345678u);
}


// The step of login state 10 looks the account id up, in decimal, in the "totp" settings. The row
// here is written by the sqlite3 tool into the file the client's store reads, so the key and the
// value are the file's own, not a round trip through the client's writer.
TEST_F(LoginManagerTest, SavedCodeStepFindsTheTotpRowWrittenBySqlite)
{
    const std::string home = dir + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    // A busy machine can take longer than the client's three seconds to load the file; the
    // lookup must see the row, not the time-out.
    SettingsStore::SetWaitLimit(std::chrono::seconds(60));
    // The folders are process-wide and fixed by whichever test started them: point them here.
    UserPaths::Init();
    const std::string oldCache = UserPaths::GetCacheFolder();
    const std::string oldUser = UserPaths::GetUserFolder();
    UserPaths::SetFolders(home + "/Halvern", home + "/Halvern");

    // The client makes its settings file first; the tool then adds the row beside it.
    {
        // Opening, loading and closing an empty store is what makes the client create its file and
        // choose the format itself.
        SettingsStore store;
        store.Open("Velmora", 0, "totp");
        store.WaitLoaded();
        store.Close();
    }
    const std::string file = home + "/Halvern/Velmora/GlobalSettings.qcache";
    // The row's key is this hash written in decimal. The test takes it from the client's own
    // function, so it checks the lookup and not the hash.
    const int32_t alice = LoginManager::AccountHash("alice");
    const std::string sql = "CREATE TABLE IF NOT EXISTS totp(KEY STRING PRIMARY KEY UNIQUE, DATA TEXT);"
                            "INSERT OR REPLACE INTO totp(KEY, DATA) VALUES('" + std::to_string(alice) + "', '424242');";
    // The store writes its file on its own thread: wait for it, and let the tool wait out a lock
    // the store may still hold.
    const auto created = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The store needs PumpAll to get its work done, so a plain sleep would not be enough. The
    // limit of 60 seconds only stops a test that would hang.
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < created) {
        FileSystemSqlStore::PumpAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // The SQL uses single quotes and stands between double quotes for the shell. Its first
    // statement is harmless if the client has already made the table, and the timeout is 30000
    // milliseconds of waiting for a lock.
    ASSERT_EQ(std::system(("sqlite3 -cmd '.timeout 30000' '" + file + "' \"" + sql + "\"").c_str()), 0);

    struct Case {
        const char* user;
        bool found;
        uint32_t value;
    } cases[] = {{"alice", true, 424242}, {"bob", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // A new store in each round, so the value is loaded from the file the tool changed.
        SettingsStore totp;
        totp.Open("Velmora", 0, "totp");
        Build(9);
        LoginManager manager(host, connections, *endpoints, records, details, *key, &totp, nullptr);
        // Without a connection the login only records the account and answers missing credentials.
        manager.BeginLogin(LoginManager::LobbyLogin, SharedPtr<ServerConnection>(), c.user, String(), String(), false,
                           false);
        // Calls the one step directly. It moves on to state 13 whether or not a code was found, so
        // a missing row does not stop a login. For bob the flag is false and the value 0.
        manager.StepCheckSavedCode();
        EXPECT_EQ(manager.State(), 13);
        EXPECT_EQ(manager.HasSavedCode(), c.found);
        EXPECT_EQ(manager.SavedCode(), c.value);
        totp.Close();
    }
    // Limit, folders and HOME belong to the whole process, so they are put back for the tests that
    // run after this one.
    SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit);
    UserPaths::SetFolders(oldCache, oldUser);
    setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(home);
}


// The account login goes before the main login: its page is opened, its session token and
// account value come back enciphered with its seeds, and the main login that follows (message
// 30) carries the token under those same seeds, which then key both directions.
TEST_F(LoginManagerTest, AccountLoginGoesFirstAndTheMainLoginCarriesItsSessionToken)
{
    ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"account\": {\"page\": \"https://www.velmora.com/a?c=\\u00e9\","
                      " \"waits\": 2, \"token\": 77, \"second\": 9}, \"reply\": \"" + LobbySuccessReply() + "\"}",
                      "{\"send\": 17}"));
    details.gameId = 4;
    login->SetProfileIndex(3);
    // Name and password are empty, which ends an ordinary login at once. With the account login
    // first they are not needed, as the session token takes their place. The final -1 means that
    // there is no older token to offer.
    login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "", "", "", false, false, /*accountFirst=*/true,
                      /*tokenFlag=*/true, -1);
    ASSERT_TRUE(RunLogin());

    EXPECT_EQ(login->LobbyResult(), LoginManager::kResultLoggedIn);
    EXPECT_EQ(login->Route(), LoginManager::kRouteAccountFirst);
    EXPECT_EQ(login->SessionToken(), 77);
    EXPECT_EQ(login->SecondAccountValue(), 9u);
    EXPECT_EQ(host.openedUrls, std::vector<std::string>({ "https://www.velmora.com/a?c=\xc3\xa9" }));
    EXPECT_EQ(ReadMaskedOpcode(*connections.Lobby()), 17);
    std::vector<std::string> lines = Recorded(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "14 -");
    // There is one message 14 in the record, then 29 and 30 in turn. The account line is compared
    // with the seeds the login holds at the end, so they were not drawn again for the main login.
    EXPECT_EQ(lines[1], "account 29 seeds " + SeedText(login->Seeds()) + " profile 3 game 4");
    EXPECT_EQ(lines[2], "login 30 token 77");
}

// A negative session token ends the login with 35 and no main login. A main login that offers
// an old session token and is answered 35 starts over with the account login first.
TEST_F(LoginManagerTest, AccountLoginWithoutASessionTokenEndsWith35)
{
    struct Case {
        const char* name;
        bool accountFirst;
        int64_t sessionToken;
        std::vector<std::string> wanted;
    };
    // Code 35 is the 0x23 in the reply. In the second row token 55 is refused with it, so the
    // login starts over, gets token 12 from the account login and is refused again. This time it
    // ends, which keeps it from going round forever.
    const Case cases[] = {
        { "account login refused", true, -1, { "14 -", "account 29" } },
        { "old token refused, account login refused", false, 55,
          { "14 -", "login 19", "password bad", "session token 55", "14 -", "account 29", "login 30 token 12" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Stop();
        std::remove((dir + "/record.txt").c_str());
        int64_t token = c.accountFirst ? -1 : 12;
        ASSERT_TRUE(Serve("{\"status\": 0, \"session\": 5, \"account\": {\"page\": \"\", \"token\": "
                          + std::to_string(token) + "}, \"reply\": \"23\"}"));
        login->SetProfileIndex(3);
        login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "", "", "", false, false, c.accountFirst,
                          true, c.sessionToken);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->LobbyResult(), LoginManager::kResultNoSessionToken);
        // Looks at the last entry only, because the ends of the earlier row are still in the list.
        EXPECT_EQ(host.ends.back(), std::make_pair(int32_t(LoginManager::LobbyLogin), LoginManager::kResultNoSessionToken));
        EXPECT_TRUE(host.openedUrls.empty());
        std::vector<std::string> lines = Recorded(c.wanted.size());
        ASSERT_EQ(lines.size(), c.wanted.size());
        // Compares only the start of each line, since the seeds and other values that follow
        // differ from run to run. The check of the size above makes sure that no further message
        // was sent.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, c.wanted[i].size()), c.wanted[i]) << lines[i];
    }
}

namespace {

// One answer of the account service to the login server's grant.
struct LoginManagerExchangeCase {
    const char* name;
    // The stand-in's switch of its token endpoint ("" for none) and the grant's signature.
    const char* tokenSwitch;
    const char* signature;
    int32_t result;
    const char* accessToken;
};

} // namespace

// The login server hands over a grant (code 63) that the client exchanges for tokens at the
// account service while the success waits; the display name that came with it is kept, and
// neither the grant nor the tokens reach a file.
TEST_F(TokenLoginTest, GrantFromTheLoginServerIsExchangedForTokens)
{
    StartWeb();
    std::string home = dir + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    // Only a missing answer stops the login. When the service refuses the grant or sends something
    // unreadable, the player is logged in all the same and simply has no tokens.
    const LoginManagerExchangeCase cases[] = {
        { "exchanged", "", "standin-sig", LoginManager::kResultLoggedIn, "standin-access-x" },
        { "refused", "", "forged-sig", LoginManager::kResultLoggedIn, "" },
        { "malformed answer", "body=not-json", "standin-sig", LoginManager::kResultLoggedIn, "" },
        { "no answer in time", "delay=60", "standin-sig", LoginManager::kResultGaveUp, "" },
    };
    for (const LoginManagerExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.Stop();
        std::remove((dir + "/record.txt").c_str());
        ASSERT_TRUE(web.Switch("token", "reset=1"));
        if (*c.tokenSwitch) {
            ASSERT_TRUE(web.Switch("token", c.tokenSwitch));
        }
        ASSERT_TRUE(Serve(std::string("{\"status\": 0, \"session\": 5, \"password\": \"pw\", \"exchange\": {\"texts\":"
                                      " [\"account_grant\", \"grant-secret-1\", \"https://r.example/x\", \"")
                          + c.signature + "\", \"Zed Two\"]}, \"reply\": \"" + LobbySuccessReply() + "\"}"));
        SettingsStore settings;
        settings.Open("Velmora", 0, "login");
        LoginManager manager(host, connections, *endpoints, records, details, *key, nullptr, &settings);
        WebLoginConfig config;
        config.baseUrl = web.Base().c_str();
        config.allowLoopbackHttp = true;
        // Long enough for a slow machine, but half of the 60-second delay of the last row, so that
        // row does run out of time.
        config.timeoutSeconds = 30;
        manager.ConfigureWebLogin(config, &oauth);
        size_t before = web.RawLog().size();
        uint64_t start = OAuth::NowSeconds();

        manager.BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "alice", "pw", "", false, false);
        ASSERT_TRUE(kiln_test::Until([&] { return manager.State() == 0; }, [&] { manager.Update(); }));
        EXPECT_EQ(manager.LobbyResult(), c.result);
        // The session is shared by the rows, so the empty text expected in the second row also
        // shows that the token of the first is gone.
        EXPECT_EQ(kiln_test::Text(oauth.accessToken), c.accessToken);
        if (c.result == LoginManager::kResultLoggedIn && *c.accessToken) {
            EXPECT_EQ(kiln_test::Text(oauth.refreshToken), "standin-refresh-x");
            // The answer grants 1800 seconds, counted from when it arrives. That moment is not
            // known exactly, so the expiry must lie between the start of the login and now, each
            // plus 1800.
            EXPECT_GE(oauth.expiry, start + 1800);
            EXPECT_LE(oauth.expiry, OAuth::NowSeconds() + 1800);
        }
        if (c.result == LoginManager::kResultGaveUp) {
            EXPECT_EQ(oauth.pendingKind, OAuthRequestKind::None);
        }
        // Expected in all rows, so the name is saved whether or not the exchange works.
        EXPECT_EQ(kiln_test::Text(manager.ReadSavedDisplayName(true)), "Zed Two");

        // What reached the account service: the grant's four texts as the form.
        std::vector<Json::Value> log = web.RawLog();
        std::vector<Json::Value> grants;
        for (size_t i = before; i < log.size(); ++i) {
            if (log[i].isMember("exchange"))
                grants.push_back(log[i]["exchange"]);
        }
        // Exactly one exchange even in the failing rows: the client does not send a grant a second
        // time.
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0]["grant_type"].asString(), "account_grant");
        EXPECT_EQ(grants[0]["token"].asString(), "grant-secret-1");
        EXPECT_EQ(grants[0]["redirTo"].asString(), "https://r.example/x");
        EXPECT_EQ(grants[0]["sig"].asString(), c.signature);
        settings.Close();
        // The last row leaves by a timeout, and the session outlives the manager, which is
        // destroyed at the end of this round. Nothing may still be running for it then.
        oauth.Cancel();
    }
    // Searched after the stores are closed, so that what they had to write is on disk.
    EXPECT_EQ(FilesHolding(home, "grant-secret-1"), std::vector<std::string>());
    EXPECT_EQ(FilesHolding(home, "standin-access-x"), std::vector<std::string>());
    EXPECT_EQ(FilesHolding(home, "standin-refresh-x"), std::vector<std::string>());
    setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(home);
}

// A grant whose texts do not end, or that lacks its closing 64-bit value, ends the login as
// malformed without any request to the account service.
TEST_F(TokenLoginTest, MalformedGrantEndsTheLoginWithoutARequest)
{
    StartWeb();
    // The first row is two letters with no closing zero. The second has five complete texts, "a"
    // to "e", but then only two bytes where eight are needed. The success reply behind them must
    // not be reached.
    for (const char* raw : { "6162", "610062006300640065000102" }) {
        SCOPED_TRACE(raw);
        server.Stop();
        ASSERT_TRUE(Serve(std::string("{\"status\": 0, \"session\": 5, \"password\": \"pw\", \"exchange\": {\"raw\": \"")
                          + raw + "\"}, \"reply\": \"" + LobbySuccessReply() + "\"}"));
        Configure();
        size_t before = web.Log().size();
        login->BeginLogin(LoginManager::LobbyLogin, connections.Lobby(), "alice", "pw", "", false, false);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->LobbyResult(), LoginManager::kResultMalformedReply);
        EXPECT_EQ(oauth.pendingKind, OAuthRequestKind::None);
        std::vector<std::string> paths = WebPaths();
        // The password login may revoke a kept token; it never exchanges one.
        for (size_t i = before; i < paths.size(); ++i)
            EXPECT_NE(paths[i], "/account/rampart/oauth/token");
    }
}

// Codes 64 and 65 end a token login and revoke the token it used; the connection stays open.
TEST_F(TokenLoginTest, Codes64And65RevokeTheToken)
{
    StartWeb();
    TokenEnvironment tokens("env-access", "env-refresh");
    for (int code : { 64, 65 }) {
        SCOPED_TRACE(code);
        server.Stop();
        char reply[3];
        // Two hex digits and the closing zero fill the three characters exactly: 64 becomes "40"
        // and 65 becomes "41".
        std::snprintf(reply, sizeof reply, "%02x", code);
        ASSERT_TRUE(Serve(std::string("{\"status\": 0, \"session\": 5, \"token\": \"play-abc\", \"reply\": \"") + reply
                          + "\"}"));
        Configure();
        login->BeginTokenLogin("", false);
        ASSERT_TRUE(RunLogin());
        EXPECT_EQ(login->LobbyResult(), code);
        ASSERT_TRUE(kiln_test::Until([&] { return oauth.pendingKind == OAuthRequestKind::None; },
                                     [&] { login->Update(); }));
        std::vector<std::string> paths = WebPaths();
        ASSERT_FALSE(paths.empty());
        // The log keeps growing over both rounds, but each round asks for a play session first. A
        // revocation in last place therefore belongs to the current round.
        EXPECT_EQ(paths.back(), "/account//rampart/oauth/revoke");
        EXPECT_TRUE(oauth.refreshToken.IsEmpty());
    }
}

#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include "core/PacketBuffer.h"
#include "net/ClientMessage.h"
#include "net/IsaacCipher.h"
#include "net/NetStats.h"
#include "net/TcpStream.h"

#include "support/LoopbackListener.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace hvn;

namespace {

// The application as the connections see it.
class TestHost : public ConnectionHost {
public:
    int32_t CurrentMode() const override { return mode; }
    void ChangeMode(int32_t next) override
    {
        // The manager is told while CurrentMode still gives the old mode; the new one is set last.
        // A loss is logged with the mode of that moment, so this order matters to the tests that
        // check losses.
        int32_t old = mode;
        modes.push_back(next);
        if (manager != nullptr)
            manager->OnAppModeChange(old, next);
        mode = next;
    }
    bool LoginIdle() const override { return loginIdle; }
    bool SessionLoginReading() const override { return sessionReading; }
    bool ScriptHooksPending() const override { return hooksPending; }
    void MessageRefused(int32_t opcode, int32_t size) override { refused.emplace_back(opcode, size); }
    // The losses heard, each with the mode the application was in when it heard it.
    void ConnectionDropped(bool game) override { losses.emplace_back(game, mode); }

    // Starting in Game makes the fixture use the game connection unless a test picks another mode
    // before Serve.
    int32_t mode = Game;
    bool loginIdle = true;
    bool sessionReading = false;
    bool hooksPending = false;
    std::vector<int32_t> modes;
    std::vector<std::pair<int32_t, int32_t>> refused;
    std::vector<std::pair<bool, int32_t>> losses;
    // Set by the fixtures once the manager exists. While it is null, ChangeMode records and sets
    // the mode without telling a manager.
    ServerConnectionManager* manager = nullptr;
};

struct Seen {
    int opcode;
    std::string body;
};

std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    // Two hex digits and the terminator that snprintf writes.
    char digits[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

// Serve writes the same words into the script in decimal: 0x01020304 is 16909060 and 0xFFFFFFF0 is
// 4294967280. Change both together, or the two ends mask differently and no opcode can be read.
const IsaacSeed kSeed { { 0x01020304, 0xA0B0C0D0, 77, 0xFFFFFFF0 } };

// A manager over a table of its own whose handlers record what they see; the stand-in plays a
// script at the far end of the chosen connection.
class ConnectionTest : public ::testing::Test {
protected:
    // The manager needs the host to be built and the host points back to the manager, so the
    // pointer is set in the body, after both exist.
    ConnectionTest() : table(ServerProtSizeKinds()), manager(host, table) { host.manager = &manager; }

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/kiln-connection-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        // A handler is not told its opcode, so each one captures its own by value. Each also
        // checks that the body is handed over at position 0 and is exactly as long as the size it
        // is given. A test replaces single handlers with a later Install.
        for (int op = 0; op < ServerProtTable::kCount; ++op) {
            table.Install(op, [this, op](PacketBuffer& body, int size, IsaacCipher*) {
                EXPECT_EQ(body.Position(), 0u);
                EXPECT_EQ(body.Length(), size_t(size));
                seen.push_back({ op, Hex(body.Data(), size_t(size)) });
                return HandlerStatus::Handled;
            });
        }
    }
    void TearDown() override
    {
        server.Stop();
        std::remove((dir + "/script.json").c_str());
        std::remove((dir + "/record.txt").c_str());
        rmdir(dir.c_str());
    }

    // Starts the stand-in with the steps and connects the connection of the mode to it.
    bool Serve(const std::string& steps, bool masked = true)
    {
        std::ofstream(dir + "/script.json")
            << "{\"seed\": " << (masked ? "[16909060, 2695938256, 77, 4294967280]" : "null") << ", \"steps\": [" << steps
            << "]}";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        ServerConnection& c = Connection();
        c.Connect("127.0.0.1", uint16_t(server.Port()), 0);
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        if (masked)
            c.InstallCiphers(kSeed);
        return c.IsConnected();
    }

    // Follows the host's mode at the time of the call, and a mode other than Game gives the lobby
    // connection. A test for the lobby therefore sets the mode before Serve.
    ServerConnection& Connection() { return host.mode == ConnectionHost::Game ? *manager.Game() : *manager.Lobby(); }

    // Pumps until the condition holds, at most about four seconds.
    template <typename Condition>
    bool PumpUntil(Condition condition)
    {
        // The condition is checked before a pump, so no message beyond what it asks for is pumped
        // once it holds. The last check after the loop counts what the final pump brought.
        for (int i = 0; i < 800; ++i) {
            if (condition())
                return true;
            manager.Pump(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    // Waits, without pumping, until the stream holds n bytes.
    bool WaitAvailable(uint64_t n)
    {
        // Once a whole burst is known to have arrived, the effect of a single Pump can be stated
        // exactly instead of depending on timing.
        for (int i = 0; i < 800; ++i) {
            if (Connection().Available() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::vector<std::string> Recorded()
    {
        std::vector<std::string> lines;
        std::ifstream in(dir + "/record.txt");
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    TestHost host;
    ServerProtTable table;
    ServerConnectionManager manager;
    kiln_test::StandIn server;
    std::string dir;
    std::vector<Seen> seen;
};

} // namespace

TEST_F(ConnectionTest, MaskedOneAndTwoByteOpcodesDispatchWithTheirBodies)
{
    // Opcodes up to 127 travel as one byte and those from 128 as two, so 127 and 130 lie on either
    // side of the limit. Fixed, one-byte and two-byte sizes are mixed, with and without a body,
    // because a misread length would shift the messages that follow.
    ASSERT_TRUE(Serve(R"({"send": 5, "body": "0102030405060708"},
                         {"send": 1, "body": "aabbcc"},
                         {"send": 0, "body": ""},
                         {"send": 17},
                         {"send": 150, "body": "77"},
                         {"send": 130},
                         {"send": 194, "body": "0c0d"},
                         {"send": 127, "fill": [28, 9]})"));
    ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 8; }));
    std::string filled;
    for (int i = 0; i < 28; ++i)
        filled += "09";
    const Seen expected[] = { { 5, "0102030405060708" }, { 1, "aabbcc" }, { 0, "" },   { 17, "" },
                              { 150, "77" },               { 130, "" },       { 194, "0c0d" }, { 127, filled } };
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i].opcode, expected[i].opcode) << i;
        EXPECT_EQ(seen[i].body, expected[i].body) << i;
    }
    EXPECT_EQ(Connection().LastOpcode(), 127);
    EXPECT_EQ(host.modes.size(), 0u);
}

TEST_F(ConnectionTest, AtMostOneHundredMessagesPerPump)
{
    // Opcode 17 has no body, so 150 waiting bytes are 150 messages. The first pump stops at 100
    // and leaves 50 to the second.
    ASSERT_TRUE(Serve(R"({"send": 17, "repeat": 150})"));
    ASSERT_TRUE(WaitAvailable(150));
    manager.Pump(true);
    EXPECT_EQ(seen.size(), 100u);
    manager.Pump(true);
    EXPECT_EQ(seen.size(), 150u);
}

TEST_F(ConnectionTest, NotReadyKeepsTheMessageAndTheOnesBehindIt)
{
    int refusals = 3;
    std::vector<std::string> offered;
    // The test is true for 3, 2 and 1, so the fourth offer is handled. The body is kept at each
    // offer to show that a retry starts again at its first byte.
    table.Install(150, [&](PacketBuffer& body, int size, IsaacCipher*) {
        offered.push_back(Hex(body.Data(), size_t(size)));
        if (refusals-- > 0)
            return HandlerStatus::NotReady;
        return HandlerStatus::Handled;
    });
    ASSERT_TRUE(Serve(R"({"send": 150, "body": "c0ffee"}, {"send": 5, "body": "0000000000000001"})"));
    // Opcode 150 takes two opcode bytes, two length bytes and three of body; opcode 5 takes one
    // and eight. With all 16 bytes there, the second message is held back by the retry and not by
    // the network.
    ASSERT_TRUE(WaitAvailable(2 + 2 + 3 + 1 + 8));
    // A hand-back ends the pump, so a pump makes one offer and opcode 5 cannot overtake the
    // waiting message.
    for (int pump = 1; pump <= 3; ++pump) {
        manager.Pump(true);
        EXPECT_EQ(offered.size(), size_t(pump));
        EXPECT_TRUE(manager.AwaitingRetry());
        EXPECT_TRUE(seen.empty());
    }
    // The fourth offer goes through, and the same pump carries on to the message behind it.
    manager.Pump(true);
    EXPECT_FALSE(manager.AwaitingRetry());
    ASSERT_EQ(offered.size(), 4u);
    for (const std::string& body : offered)
        EXPECT_EQ(body, "c0ffee");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 5);
}

// The 500th hand-back in a row marks the connection stalled; the message that finally goes
// through clears the mark and the count.
TEST_F(ConnectionTest, FiveHundredHandBacksStallTheConnectionUntilTheMessageGoesThrough)
{
    int refusals = 500;
    table.Install(150, [&](PacketBuffer&, int, IsaacCipher*) {
        return refusals-- > 0 ? HandlerStatus::NotReady : HandlerStatus::Handled;
    });
    ASSERT_TRUE(Serve(R"({"send": 150, "body": "01"}, {"send": 0, "body": "ff"})"));
    ASSERT_TRUE(WaitAvailable(2 + 2 + 1 + 1 + 1 + 1));
    // A pump makes one offer, so 499 pumps end one short of the limit.
    for (int pump = 1; pump <= 499; ++pump)
        manager.Pump(true);
    EXPECT_EQ(Connection().RetryCount(), 499u);
    EXPECT_FALSE(Connection().Stalled());
    manager.Pump(true);
    EXPECT_EQ(Connection().RetryCount(), 500u);
    EXPECT_TRUE(Connection().Stalled());
    EXPECT_TRUE(seen.empty());
    // Offer 501 finds refusals at 0 and is handled. The count and the mark clear, and opcode 0
    // follows in the same pump.
    manager.Pump(true);
    EXPECT_EQ(Connection().RetryCount(), 0u);
    EXPECT_FALSE(Connection().Stalled());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 0);
}

TEST_F(ConnectionTest, ErrorsAreDroppedAndAHandlerlessEntryIsReadAndSkipped)
{
    // An error costs just the one message: its body is already read, so the next opcode is found
    // where it should be.
    table.Install(150, [](PacketBuffer&, int, IsaacCipher*) { return HandlerStatus::Error; });
    // Without a handler the body still has to be consumed, or its bytes 01 and 02 would be taken
    // for opcodes.
    table.Install(58, nullptr);
    ASSERT_TRUE(Serve(R"({"send": 150, "body": "01"}, {"send": 58, "body": "0102"}, {"send": 0, "body": "ff"})"));
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 0);
    EXPECT_EQ(seen[0].body, "ff");
}

// The host hears of a message its handler refused, once, with its opcode and body size; not of
// one handed back for later, one handled, or one no handler is bound to.
TEST_F(ConnectionTest, OnlyARefusedMessageIsToldToTheHostWithItsOpcodeAndSize)
{
    // Two offers are handed back and the third is refused, so a host told of hand-backs as well
    // would hold three entries instead of one.
    int handBacks = 2;
    table.Install(150, [&](PacketBuffer&, int, IsaacCipher*) {
        return handBacks-- > 0 ? HandlerStatus::NotReady : HandlerStatus::Error;
    });
    table.Install(58, nullptr);
    ASSERT_TRUE(Serve(R"({"send": 150, "body": "c0ffee"}, {"send": 58, "body": "0102"}, {"send": 0, "body": "ff"})"));
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 0);
    // The size is that of the body, three bytes for c0ffee, without the opcode and length bytes.
    const std::vector<std::pair<int32_t, int32_t>> expected { { 150, 3 } };
    EXPECT_EQ(host.refused, expected);
}

TEST_F(ConnectionTest, UnknownOpcodeIsDroppedAndTheNextBytesStartANewMessage)
{
    // 195 is one past the last table entry, so no body size is known for it. Its opcode bytes are
    // consumed and nothing more, and the connection stays open.
    ASSERT_TRUE(Serve(R"({"send": 195}, {"send": 5, "body": "1111111111111111"})"));
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0].opcode, 5);
    EXPECT_EQ(seen[0].body, "1111111111111111");
    EXPECT_TRUE(Connection().IsConnected());
}

TEST_F(ConnectionTest, LargestTwoByteBodyIsReceivedWhole)
{
    // 65535 is the largest length that two bytes can hold, and 171 is 0xab. The empty message
    // behind it shows that the reader stopped at the right byte.
    ASSERT_TRUE(Serve(R"({"send": 1, "fill": [65535, 171]}, {"send": 17})"));
    ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 2; }));
    ASSERT_EQ(seen[0].opcode, 1);
    EXPECT_EQ(seen[0].body.size(), 2u * 65535u);
    EXPECT_EQ(seen[0].body.find_first_not_of("ab"), std::string::npos);
    EXPECT_EQ(seen[1].opcode, 17);
}

// The pump reads ahead: a burst already in the kernel costs a few stream receives, not one per
// opcode and body, and a body longer than the read-ahead still arrives whole and in order.
TEST_F(ConnectionTest, ABurstIsReadAheadWithAFewReceivesAndALongBodyStaysWhole)
{
    ASSERT_TRUE(Serve(R"({"send": 5, "body": "0102030405060708", "repeat": 150}, {"send": 1, "fill": [40000, 205]},)"
                      R"( {"send": 5, "body": "1112131415161718"})"));
    // 150 messages of 1 + 8 bytes, one of 1 + 2 + 40000 and a last one of 1 + 8 make 41362 bytes.
    // The wait lets the whole burst arrive, so the receives counted below belong to the two pumps
    // and not to a slow sender.
    const uint64_t total = 150 * 9 + 3 + 40000 + 9;
    ASSERT_TRUE(WaitAvailable(total));
    // The counter is shared across connections, so the difference is what counts.
    uint64_t before = NetStats::Instance().receiveCalls.load(std::memory_order_relaxed);
    // The limit of 100 messages splits the 152 between these two pumps, 100 and 52.
    manager.Pump(true);
    manager.Pump(true);
    uint64_t receives = NetStats::Instance().receiveCalls.load(std::memory_order_relaxed) - before;
    ASSERT_EQ(seen.size(), 152u);
    for (size_t i = 0; i < 150; ++i)
        ASSERT_EQ(seen[i].body, "0102030405060708") << i;
    ASSERT_EQ(seen[150].opcode, 1);
    EXPECT_EQ(seen[150].body.size(), 2u * 40000u);
    EXPECT_EQ(seen[150].body.find_first_not_of("cd"), std::string::npos);
    EXPECT_EQ(seen[151].body, "1112131415161718");
    EXPECT_EQ(Connection().BytesReceived(), int(total));
    // Two per message part would be over 300.
    EXPECT_LE(receives, 8u);
}

TEST_F(ConnectionTest, KeepAlivesGoOutOnEveryFiftyFirstPump)
{
    ASSERT_TRUE(Serve(R"({"expect": 2, "timeout": 20000})"));
    for (int pump = 1; pump <= 102; ++pump) {
        manager.Pump(true);
        // Integer division gives 0 up to pump 50, 1 from pump 51 and 2 at pump 102. A keep-alive
        // is a single opcode byte, so the number of bytes sent equals the number of messages.
        int expected = pump / 51;
        ASSERT_EQ(Connection().BytesSent(), expected) << "pump " << pump;
    }
    // The stand-in unmasked both with its own generator: the opcode masks stay in step.
    for (int i = 0; i < 400 && Recorded().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Recorded(), std::vector<std::string>({ "96 -", "96 -" }));
}

TEST_F(ConnectionTest, QueuedMessagesReachTheServerInOrder)
{
    ASSERT_TRUE(Serve(R"({"expect": 3, "timeout": 20000})"));
    ServerConnection& c = Connection();
    // The three messages share one outgoing cipher and are created in the order in which they are
    // queued. Building them in another order would put their masks out of step with the server's.
    auto a = ClientMessage::Create(ClientProt[6], ClientProt[6].sizeKind, c.OutgoingCipher());
    a->BeginBody();
    a->Buffer().WriteU32(0xDEADBEEF);
    ASSERT_TRUE(a->EndBody());
    auto b = ClientMessage::Create(ClientProt[2], ClientProt[2].sizeKind, c.OutgoingCipher());
    b->BeginBody();
    b->Buffer().WriteCString("hello", 5);
    ASSERT_TRUE(b->EndBody());
    auto d = ClientMessage::Create(ClientProt[1], ClientProt[1].sizeKind, c.OutgoingCipher());
    d->BeginBody();
    for (int i = 0; i < 1000; ++i)
        d->Buffer().WriteU8(uint32_t(i));
    ASSERT_TRUE(d->EndBody());
    EXPECT_TRUE(c.Enqueue(a));
    EXPECT_TRUE(c.Enqueue(b));
    EXPECT_TRUE(c.Enqueue(d));
    // The first has an opcode byte and four of body, so 5. The second has an opcode byte, a length
    // byte, five letters and the terminator, so 8. The third has an opcode byte, two length bytes
    // and 1000 of body, so 1003.
    EXPECT_EQ(c.PendingBytes(), 5 + 8 + 1003);
    manager.Pump(true);
    EXPECT_EQ(c.PendingBytes(), 0);
    EXPECT_EQ(c.QueuedMessages(), 0u);
    for (int i = 0; i < 400 && Recorded().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto lines = Recorded();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "6 deadbeef");
    EXPECT_EQ(lines[1], "2 68656c6c6f00");
    EXPECT_EQ(lines[2].substr(0, 10), "1 00010203");
    // The opcode digit and the blank are two characters, and 1000 bytes take 2000 hex digits.
    EXPECT_EQ(lines[2].size(), 2u + 2000u);
}

TEST_F(ConnectionTest, LosingTheGameConnectionInGameMeansConnectionLost)
{
    // The connection ends in the middle of the message, so its handler must not run on a partial
    // body.
    ASSERT_TRUE(Serve(R"({"send": 5, "body": "0102030405060708", "cut": 5})"));
    ASSERT_TRUE(PumpUntil([&] { return !host.modes.empty(); }));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(host.modes, std::vector<int32_t>({ ConnectionHost::ConnectionLost }));
    EXPECT_EQ(manager.DisconnectReason(), ServerConnectionManager::kGameConnectionLost);
    // The application hears of the loss before the mode changes, once.
    EXPECT_EQ(host.losses, (std::vector<std::pair<bool, int32_t>> {{true, ConnectionHost::Game}}));
    EXPECT_FALSE(Connection().IsConnected());
    EXPECT_EQ(Connection().BytesReceived(), 0);
}

TEST_F(ConnectionTest, LosingTheLobbyConnectionReturnsToTheLoginScreenUnlessALoginOwnsIt)
{
    // Set before Serve, so that the lobby connection is the one that gets connected.
    host.mode = ConnectionHost::Lobby;
    host.loginIdle = false;
    ASSERT_TRUE(Serve(R"({"close": true})"));
    ASSERT_TRUE(PumpUntil([&] { return !Connection().IsConnected(); }));
    // Gives the manager another chance to react to the closed connection; while a login is under
    // way it has to stay silent.
    manager.Pump(true);
    EXPECT_TRUE(host.modes.empty());
    EXPECT_TRUE(host.losses.empty()) << "the login reports its own loss";
    // The loss is not forgotten: once no login owns the connection, the next pump reports it and
    // changes the mode.
    host.loginIdle = true;
    manager.Pump(true);
    EXPECT_EQ(host.modes, std::vector<int32_t>({ ConnectionHost::LoginScreen }));
    EXPECT_EQ(manager.DisconnectReason(), ServerConnectionManager::kLobbyConnectionLost);
    EXPECT_EQ(host.losses, (std::vector<std::pair<bool, int32_t>> {{false, ConnectionHost::Lobby}}));
}

TEST_F(ConnectionTest, PumpReadsNothingWhileScriptHooksArePendingButStillKeepsAlive)
{
    host.hooksPending = true;
    ASSERT_TRUE(Serve(R"({"send": 17})"));
    ASSERT_TRUE(WaitAvailable(1));
    // 51 pumps are just enough for the first keep-alive, a single byte. The waiting message stays
    // in the stream and is dispatched by the first pump after the hooks are done.
    for (int i = 0; i < 51; ++i)
        manager.Pump(true);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Connection().BytesSent(), 1);
    host.hooksPending = false;
    manager.Pump(true);
    EXPECT_EQ(seen.size(), 1u);
}

namespace {

// A connection to a listener of the test, which writes the server's bytes itself piece by
// piece, masking them with a generator seeded like the server's.
struct PeerFixture {
    // The server's direction is masked with the seed that IncomingSeed derives, not with kSeed
    // itself, so the test's generator starts from that one to match the reader.
    PeerFixture() : manager(host, table), mask(IsaacCipher::IncomingSeed(kSeed))
    {
        host.manager = &manager;
        ServerConnection& c = *manager.Game();
        c.Connect("127.0.0.1", listener.Port(), 0);
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        c.InstallCiphers(kSeed);
        // The kernel completes the handshake for a listening socket by itself, so connecting can
        // finish before the connection is accepted here. The tests check peer before they write.
        peer = listener.Accept();
    }
    ~PeerFixture()
    {
        if (peer >= 0)
            close(peer);
    }
    void Write(std::vector<uint8_t> bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // TCP does not keep the borders between writes, so a test waits for the bytes to arrive before
    // it pumps.
    bool WaitAvailable(uint64_t n)
    {
        for (int i = 0; i < 800; ++i) {
            if (manager.Game()->Available() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TestHost host;
    ServerProtTable table { ServerProtSizeKinds() };
    ServerConnectionManager manager;
    kiln_test::Listener listener;
    IsaacCipher mask;
    int peer = -1;
};

} // namespace

TEST(ServerConnectionPieces, BytesSplitAcrossPumpsAreReadOnceAndTheCipherStepsTwice)
{
    PeerFixture f;
    ASSERT_GE(f.peer, 0);
    std::vector<std::string> seen;
    f.table.Install(163, [&](PacketBuffer& body, int size, IsaacCipher* incoming) {
        seen.push_back(Hex(body.Data(), size_t(size)));
        return HandlerStatus::Handled;
    });
    f.table.Install(9, [&](PacketBuffer& body, int size, IsaacCipher*) {
        seen.push_back("9:" + Hex(body.Data(), size_t(size)));
        return HandlerStatus::Handled;
    });
    // A mask word is added to an opcode byte modulo 256. Opcode 163 goes out as the two bytes 128
    // and 163 and uses two words; body bytes are sent unmasked.
    uint8_t first = uint8_t(128 + f.mask.Next());
    uint8_t second = uint8_t(163 + f.mask.Next());
    std::vector<uint8_t> body(21);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i + 1);

    // The first opcode byte alone: it waits, and the cipher is only peeked at.
    f.Write({ first });
    ASSERT_TRUE(f.WaitAvailable(1));
    f.manager.Pump(true);
    EXPECT_TRUE(seen.empty());
    // The second opcode byte and part of the body.
    f.Write({ second, body[0], body[1] });
    // Both opcode bytes are there now but just two of the 21 body bytes, so the reader has to
    // remember the opcode and wait for the rest.
    ASSERT_TRUE(f.WaitAvailable(3));
    f.manager.Pump(true);
    EXPECT_TRUE(seen.empty());
    // The rest, then a one-byte opcode: the masks must still be in step.
    std::vector<uint8_t> rest(body.begin() + 2, body.end());
    // This takes the third mask word. Had the reader stepped its cipher when it peeked at the lone
    // first byte, opcode 9 would not decode here.
    rest.push_back(uint8_t(9 + f.mask.Next()));
    for (int i = 0; i < 6; ++i)
        rest.push_back(uint8_t(0xA0 + i));
    f.Write(rest);
    ASSERT_TRUE(f.WaitAvailable(rest.size() - 2));
    // The wait above asks for 24 bytes, not the 26 in rest, so a single pump might come too early;
    // the loop goes on until both handlers have run.
    for (int i = 0; i < 20 && seen.size() < 2; ++i) {
        f.manager.Pump(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], Hex(body.data(), body.size()));
    EXPECT_EQ(seen[1], "9:a0a1a2a3a4a5");
}

TEST(ServerConnectionPieces, ZeroLengthVariableBodyDispatchesWithoutWaiting)
{
    PeerFixture f;
    ASSERT_GE(f.peer, 0);
    int calls = 0;
    f.table.Install(1, [&](PacketBuffer&, int size, IsaacCipher*) {
        EXPECT_EQ(size, 0);
        ++calls;
        return HandlerStatus::Handled;
    });
    // One opcode byte and two length bytes of zero. No body byte follows, so a reader that waited
    // for one would not dispatch in the single pump below.
    f.Write({ uint8_t(1 + f.mask.Next()), 0, 0 });
    ASSERT_TRUE(f.WaitAvailable(3));
    f.manager.Pump(true);
    EXPECT_EQ(calls, 1);
}

TEST(ServerConnectionPieces, CloseDuringAPendingSecondByteLeavesAFreshReader)
{
    PeerFixture f;
    ASSERT_GE(f.peer, 0);
    // The first half of a two-byte opcode. Close has to discard it, or the first byte of the next
    // connection would be read as the second half.
    f.Write({ uint8_t(128 + f.mask.Next()) });
    ASSERT_TRUE(f.WaitAvailable(1));
    f.manager.Pump(true);
    f.manager.Game()->Close();
    EXPECT_FALSE(f.manager.Game()->IsConnected());

    // A new connection reads a fresh first byte without a cipher.
    kiln_test::Listener second;
    ServerConnection& c = *f.manager.Game();
    c.Connect("127.0.0.1", second.Port(), 0);
    for (int i = 0; i < 400 && c.IsConnecting(); ++i)
        c.PollConnect(0, 10);
    int peer = second.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(c.IncomingCipher(), nullptr);
    int calls = 0;
    f.table.Install(17, [&](PacketBuffer&, int, IsaacCipher*) {
        ++calls;
        return HandlerStatus::Handled;
    });
    // Sent unmasked, because no ciphers were installed after the new Connect and the ones from
    // before are gone.
    uint8_t op = 17;
    ASSERT_EQ(write(peer, &op, 1), 1);
    for (int i = 0; i < 200 && calls == 0; ++i) {
        f.manager.Pump(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(calls, 1);
    close(peer);
}

TEST(ServerConnectionManagerModes, ModeChangesCloseTheUnusedConnectionsAndMarkGameEntry)
{
    TestHost host;
    ServerProtTable table(ServerProtSizeKinds());
    ServerConnectionManager manager(host, table);
    kiln_test::Listener listener;
    ServerConnection& game = *manager.Game();
    game.Connect("127.0.0.1", listener.Port(), 0);
    for (int i = 0; i < 400 && game.IsConnecting(); ++i)
        game.PollConnect(0, 10);
    ASSERT_TRUE(game.IsConnected());
    EXPECT_EQ(manager.ActiveConnection().Get(), &game);

    // Entering the game from the lobby marks a fresh entry. The mark stays until it is cleared, so
    // it is cleared here to let the later check show that a return from ConnectionLost does not
    // set it.
    manager.OnAppModeChange(ConnectionHost::Lobby, ConnectionHost::Game);
    EXPECT_TRUE(manager.FreshGameEntry());
    manager.ClearFreshGameEntry();

    // Parking sets the stream aside: the connection keeps it but no longer counts as active.
    game.ParkStream();
    EXPECT_TRUE(game.HasParkedStream());
    EXPECT_FALSE(manager.ActiveConnection());
    // Going back into the game after a loss lets go of the parked stream.
    manager.OnAppModeChange(ConnectionHost::ConnectionLost, ConnectionHost::Game);
    EXPECT_FALSE(game.HasParkedStream());
    EXPECT_FALSE(manager.FreshGameEntry());

    // The parked stream is gone, so a new one is needed for the change to the lobby to have
    // something to close.
    game.Connect("127.0.0.1", listener.Port(), 0);
    for (int i = 0; i < 400 && game.IsConnecting(); ++i)
        game.PollConnect(0, 10);
    ASSERT_TRUE(game.IsConnected());
    manager.OnAppModeChange(ConnectionHost::Game, ConnectionHost::Lobby);
    EXPECT_FALSE(game.IsConnected());
    EXPECT_EQ(game.BytesSent(), 0);
}

TEST(ServerConnectionQueue, FlushWithoutAStreamFailsAndRefusedBodiesAreNotQueued)
{
    ServerConnection c;
    EXPECT_FALSE(c.Flush());
    // One length byte can state at most 255, so a body of 300 makes EndBody fail, and Enqueue then
    // refuses the message.
    auto refused = ClientMessage::Create(ClientProt[2], kSizeByte, nullptr);
    refused->BeginBody();
    for (int i = 0; i < 300; ++i)
        refused->Buffer().WriteU8(0);
    EXPECT_FALSE(refused->EndBody());
    EXPECT_FALSE(c.Enqueue(refused));
    EXPECT_EQ(c.QueuedMessages(), 0u);
    // More messages than the ring starts with stay queued in order.
    for (int i = 0; i < 40; ++i) {
        // A keep-alive is one byte long, so 40 queued messages are 40 pending bytes.
        auto m = ClientMessage::Create(ClientProt[kClientKeepAlive], 0, nullptr);
        EXPECT_TRUE(c.Enqueue(m));
    }
    EXPECT_EQ(c.QueuedMessages(), 40u);
    EXPECT_EQ(c.PendingBytes(), 40);
    // Clearing empties the queue but leaves the byte count, which still reads 40.
    c.ClearSendQueue();
    EXPECT_EQ(c.QueuedMessages(), 0u);
    EXPECT_EQ(c.PendingBytes(), 40);
}

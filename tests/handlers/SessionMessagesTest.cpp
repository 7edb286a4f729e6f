#include "handlers/SessionMessages.h"

#include "HandlerFixture.h"

#include "core/HeapShared.h"
#include "login/LoginBlock.h"
#include "login/LoginHost.h"
#include "login/LoginManager.h"
#include "login/OAuthSession.h"
#include "net/BlockCiphers.h"
#include "net/GameStandIn.h"
#include "net/WorldEndpointList.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// The application as the login sees it: every mode change and hook call is noted in order.
class SessionHost : public LoginHost {
public:
    int32_t CurrentMode() const override { return mode; }
    // The event is noted before the login hears of the change. A further mode that the login asks
    // for from its listener therefore lands later in the list, as with "mode 35" followed by "mode
    // 36".
    void ChangeMode(int32_t next) override
    {
        const int32_t old = mode;
        mode = next;
        events.push_back("mode " + std::to_string(next));
        if (login != nullptr)
            login->OnAppModeChange(old, next);
    }
    bool ArchiveIndexWords(std::array<uint32_t, 43>&) override { return false; }
    bool ApplyVariableBlock(PacketBuffer&) override { return true; }

    int32_t mode = 30;
    std::vector<std::string> events;
    // Not owned, and null until MakeLogin sets it; mode changes before then are only recorded.
    LoginManager* login = nullptr;
};

class SessionMessagesTest : public ::testing::Test {
protected:
    SessionMessagesTest()
        : connections(connectionHost)
        , key(RsaKey::FromText(RsaKey::kLoginExponentHex, RsaKey::kLoginModulusHex, 16))
    {
        // The game endpoint starts on world 3 and the lobby on world 1, with no previous endpoint.
        // Tests rely on the 3 to tell whether a hop moved the game endpoint.
        auto game = MakeHeapShared<WorldEndpoint>(&params, 3, WorldEndpoint::GameWorld, "127.0.0.1", 1, 1);
        auto lobby = MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::Lobby, "127.0.0.1", 1, 1);
        endpoints = std::make_unique<WorldEndpointList>(params, game, lobby, SharedPtr<WorldEndpoint>());
        f.context.worldEndpoints = endpoints.get();
        f.context.connections = &connections;
        SessionHooks& hooks = f.context.sessionHooks;
        hooks.setMode = [this](int32_t mode) { host.ChangeMode(mode); };
        hooks.closeArchiveConnection = [this] { host.events.push_back("close archive"); };
        hooks.dropLoadedContent = [this] { host.events.push_back("drop content"); };
        hooks.reconnectArchive = [this] { host.events.push_back("reconnect archive"); };
        hooks.loadingPhaseDone = [this] { host.events.push_back("loading done"); };
    }

    // Builds a new login over the same connections, endpoints and details, so endpoint changes
    // from an earlier pass of a loop carry over. The host and the handler context hold plain
    // pointers to the login and have to be aimed at the new one each time.
    void MakeLogin(SettingsStore* loginSettings = nullptr)
    {
        login = std::make_unique<LoginManager>(host, connections, *endpoints, records, details, *key, nullptr,
                                               loginSettings);
        host.login = login.get();
        f.context.login = login.get();
    }

    HandlerFixture f;
    SessionHost host;
    kiln_test::GameModeHost connectionHost;
    ServerConnectionManager connections;
    std::unique_ptr<RsaKey> key;
    EndpointParams params;
    std::unique_ptr<WorldEndpointList> endpoints;
    PlayerRecords records;
    LoginDetails details;
    // Declared last so that it is destroyed first, while the connections, endpoints, records,
    // details and key it was built from still exist.
    std::unique_ptr<LoginManager> login;
};

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Body of message 141: the world as two bytes, high byte first, the host with a closing zero, two
// ports and the hop byte. The ports are fixed at 0x9e4a (40522) and 0x01bb (443).
std::vector<uint8_t> Hop(uint16_t world, const std::string& host, uint8_t hop)
{
    std::vector<uint8_t> text(host.begin(), host.end());
    text.push_back(0);
    return Bytes({{uint8_t(world >> 8), uint8_t(world)}, text, {0x9e, 0x4a, 0x01, 0xbb}, {hop}});
}

TEST_F(SessionMessagesTest, AWorldHopMovesTheGameEndpointAndStartsTheGameLogin)
{
    MakeLogin();
    const std::string control = "w\x01\x02.example";
    // Control characters, a 300-character name, and a space with a semicolon are each refused. The
    // checks after each send show that a refused host leaves the current world at 3 and records no
    // previous one.
    for (const std::string& bad : {control, std::string(300, 'a'), std::string("a b;c")}) {
        EXPECT_EQ(f.Send(141, Hop(9, bad, 1)), HandlerStatus::Error);
        EXPECT_EQ(endpoints->Game()->WorldId(), 3);
        EXPECT_FALSE(endpoints->Previous());
    }
    EXPECT_TRUE(host.events.empty());

    // A hop byte of 2 leaves the flag clear while the 1 sent further down sets it, so the byte is
    // not read as merely zero or non-zero.
    ASSERT_EQ(f.Send(141, Hop(7, "w7.example", 2)), HandlerStatus::Handled);
    EXPECT_FALSE(endpoints->HopFlag());
    EXPECT_EQ(endpoints->Game()->WorldId(), 7);
    EXPECT_STREQ(endpoints->Game()->Host().CStr(), "w7.example");
    EXPECT_EQ(endpoints->Game()->Port(), 0x9e4a);
    EXPECT_EQ(endpoints->Game()->AlternatePort(), 443);
    EXPECT_EQ(endpoints->Previous()->WorldId(), 3);
    EXPECT_EQ(host.events, std::vector<std::string>({"mode 37"}));
    // The mode's listener began the game login (which, without credentials, ends at once).
    EXPECT_EQ(login->GameResult(), LoginManager::kResultMissingCredentials);

    ASSERT_EQ(f.Send(141, Hop(8, "10.0.0.8", 1)), HandlerStatus::Handled);
    EXPECT_TRUE(endpoints->HopFlag());
}

// A failed login to the new world returns to the previous one when the hop asked for it, and
// ends the session otherwise.
TEST_F(SessionMessagesTest, AFailedHopLoginReturnsToThePreviousWorldOnlyWithTheHopFlag)
{
    for (uint8_t flag : {1, 0}) {
        MakeLogin();
        host.events.clear();
        // The flag is added to the world number, giving worlds 21 and 20, so the two passes never
        // hop to the same world.
        ASSERT_EQ(f.Send(141, Hop(uint16_t(20 + flag), "w.example", flag)), HandlerStatus::Handled);
        const int32_t previous = endpoints->Previous()->WorldId();
        // The failure is staged by hand: the login is cancelled and the host enters mode 35. The
        // login's listener then picks the next mode, 36 to go back to the previous world or 10 to
        // end the session.
        login->Cancel();
        host.ChangeMode(35);
        if (flag == 1) {
            EXPECT_EQ(endpoints->Game()->WorldId(), previous);
            EXPECT_EQ(host.events, std::vector<std::string>({"mode 37", "mode 35", "mode 36"}));
        } else {
            EXPECT_EQ(endpoints->Game()->WorldId(), 20);
            EXPECT_EQ(host.events, std::vector<std::string>({"mode 37", "mode 35", "mode 10"}));
        }
    }
}

TEST_F(SessionMessagesTest, APlainLogoutReturnsToTheLobbyUnlessItsReasonIsTwenty)
{
    struct Case {
        uint8_t reason;
        bool returnToLobby;
        const char* mode;
    };
    // Reason 20 leads to mode 10 even though returning to the lobby is on. Reason 5 follows the
    // setting, giving mode 40 with it and mode 10 without.
    const Case cases[] = {{20, true, "mode 10"}, {5, true, "mode 40"}, {5, false, "mode 10"}};
    for (const Case& c : cases) {
        MakeLogin();
        login->SetReturnToLobby(c.returnToLobby);
        host.events.clear();
        ASSERT_EQ(f.Send(122, {c.reason}), HandlerStatus::Handled);
        EXPECT_EQ(connections.DisconnectReason(), c.reason);
        ASSERT_FALSE(host.events.empty());
        // Only the first event is compared, so anything the login does after entering that mode
        // does not affect the result.
        EXPECT_EQ(host.events.front(), c.mode) << int(c.reason) << ' ' << c.returnToLobby;
    }
    EXPECT_EQ(f.Send(122, {}), HandlerStatus::Error);
}

TEST_F(SessionMessagesTest, ALogoutWithRevocationForgetsTheSavedSignInUnlessTheClientKeepsIt)
{
    char folder[] = "/tmp/kiln-session-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", folder, 1);
    struct Case {
        uint8_t clientId;
        bool skip;
        bool forgets;
    };
    // Client 10 forgets the sign-in unless revocation is skipped, while clients 7 and 8 keep it
    // even without the skip.
    const Case cases[] = {{10, false, true}, {7, false, false}, {8, false, false}, {10, true, false}};
    for (const Case& c : cases) {
        SettingsStore settings;
        settings.Open("Velmora", 0, "login");
        ASSERT_TRUE(settings.SetBytes("dn", "Zed", 3));
        ASSERT_TRUE(settings.SetInt("atotp", 1234));
        details.clientId = c.clientId;
        MakeLogin(&settings);
        OAuthSession oauth;
        login->ConfigureWebLogin(WebLoginConfig(), &oauth);
        // No service address: a revocation tried is one that failed to start.
        oauth.refreshToken = String("to-revoke");
        login->SetSkipTokenRevocation(c.skip);
        host.events.clear();
        ASSERT_EQ(f.Send(100, {42}), HandlerStatus::Handled);
        EXPECT_EQ(connections.DisconnectReason(), 42);
        // Either sign counts as an attempt: a revocation request still pending, or one already
        // marked as failed.
        const bool revoked = oauth.pendingKind == OAuthRequestKind::RevokeToken
            || oauth.revokeOutcome == OAuthSession::RevokeOutcome::Failed;
        EXPECT_EQ(revoked, c.forgets) << int(c.clientId) << ' ' << c.skip;
        EXPECT_EQ(login->ReadSavedDisplayName(true).IsEmpty(), c.forgets) << int(c.clientId) << ' ' << c.skip;
        int32_t code = 0;
        // The saved number counts as kept only if it can be read and is still 1234, so a missing
        // entry and a changed one both count as forgotten.
        EXPECT_EQ(settings.GetInt("atotp", code) && code == 1234, !c.forgets);
        EXPECT_EQ(host.events, std::vector<std::string>({"mode 10"}));
        // The login was given pointers to the settings and the OAuth session, both local to this
        // pass, so it goes before the store is closed and they leave scope.
        login.reset();
        settings.Close();
    }
    setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(folder);
}

TEST_F(SessionMessagesTest, TheFullResetRunsItsStepsInOrderAndStartsAGameLogin)
{
    MakeLogin();
    ASSERT_EQ(f.Send(174, {}), HandlerStatus::Handled);
    // The connection is closed before content is dropped and reopened only after that. The exact
    // list also shows that the game login starts here without the mode 37 a world hop goes
    // through.
    EXPECT_EQ(host.events,
              std::vector<std::string>({"close archive", "mode 10", "mode 0", "drop content", "reconnect archive"}));
    EXPECT_EQ(login->GameResult(), LoginManager::kResultMissingCredentials);
    ASSERT_EQ(f.Send(130, {}), HandlerStatus::Handled);
    EXPECT_EQ(host.events.back(), "loading done");
}

// Starts from a list with no endpoints, so the first message has to create the lobby. Unlike a
// world hop, message 177 carries the host first and the world number after it.
TEST_F(SessionMessagesTest, TheLobbyEndpointIsMadeOnceThenUpdated)
{
    EndpointParams none;
    WorldEndpointList list(none, SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    f.context.worldEndpoints = &list;
    const std::vector<uint8_t> body = {'l', 'o', 'b', 0, 0x00, 0x05, 0x9e, 0x4a, 0x01, 0xbb};
    ASSERT_EQ(f.Send(177, body), HandlerStatus::Handled);
    ASSERT_TRUE(list.Lobby());
    EXPECT_EQ(list.Lobby()->Kind(), WorldEndpoint::Lobby);
    EXPECT_TRUE(list.Lobby()->UseAlternatePort());
    // A newly made endpoint has this flag on. Turning it off lets the last check tell an update in
    // place, which keeps it off, from a replacement, which would turn it on again.
    list.Lobby()->SetUseAlternatePort(false);
    ASSERT_EQ(f.Send(177, {'x', 0, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02}), HandlerStatus::Handled);
    EXPECT_STREQ(list.Lobby()->Host().CStr(), "x");
    EXPECT_EQ(list.Lobby()->WorldId(), 6);
    EXPECT_EQ(list.Lobby()->Port(), 1);
    EXPECT_EQ(list.Lobby()->AlternatePort(), 2);
    EXPECT_FALSE(list.Lobby()->UseAlternatePort());
}

TEST_F(SessionMessagesTest, WorldListPartsAreJoinedAndARefusedListIsAnError)
{
    // One category (id 5, empty name), worlds 0..1, one row (key 1, flags 0, no first text,
    // two empty texts), checksum 0x01020304, one population.
    const std::vector<uint8_t> list = {2, 1, 1, 5, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 3, 4, 1, 0x00, 0x07};
    // The leading byte is 0 while more parts follow and 1 on the last. The split after nine bytes
    // falls inside the list, so neither part can be read without the other.
    ASSERT_EQ(f.Send(150, Bytes({{0}, std::vector<uint8_t>(list.begin(), list.begin() + 9)})), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(150, Bytes({{1}, std::vector<uint8_t>(list.begin() + 9, list.end())})), HandlerStatus::Handled);
    ASSERT_NE(endpoints->Worlds().Find(1), nullptr);
    EXPECT_EQ(endpoints->Worlds().Find(1)->population, 7);
    EXPECT_EQ(endpoints->Worlds().Checksum(), 0x01020304u);
    // The complete list in a single final part, less the low byte of its population. It is
    // refused, and the population of 7 from the earlier list must survive.
    std::vector<uint8_t> cut = Bytes({{1}, list});
    cut.pop_back();
    EXPECT_EQ(f.Send(150, cut), HandlerStatus::Error);
    EXPECT_EQ(f.Send(150, Bytes({{1}, {3}})), HandlerStatus::Error);
    EXPECT_EQ(endpoints->Worlds().Find(1)->population, 7);
}

TEST_F(SessionMessagesTest, AClientIdentifierIsTakenOnlyWithItsCrc)
{
    ClientUid uid = PlayerSettings::PlaceholderUid();
    f.context.clientUid = &uid;
    // zlib.crc32(bytes(24)) == 0xa3c1ca20.
    std::vector<uint8_t> body(24, 0);
    for (uint8_t b : {0xa3, 0xc1, 0xca, 0x20})
        body.push_back(b);
    // The body is 28 bytes, or 224 bits, so a step of 7 makes 32 single-bit flips that touch every
    // byte, checksum included. A mismatch is still reported as handled, but the identifier must
    // not change; only a short body is an error.
    for (size_t bit = 0; bit < 8 * body.size(); bit += 7) {
        std::vector<uint8_t> bad = body;
        bad[bit / 8] ^= uint8_t(1u << (bit % 8));
        ASSERT_EQ(f.Send(127, bad), HandlerStatus::Handled);
        ASSERT_EQ(uid, PlayerSettings::PlaceholderUid()) << bit;
    }
    ASSERT_EQ(f.Send(127, body), HandlerStatus::Handled);
    EXPECT_EQ(uid, ClientUid {});
    EXPECT_EQ(f.Send(127, std::vector<uint8_t>(body.begin(), body.end() - 1)), HandlerStatus::Error);
}

TEST(SessionProbeTest, TheProbeIsAnsweredWithItsValuesAndTheFrameByte)
{
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    ASSERT_TRUE(server.Serve("{\"expect\": 4, \"timeout\": 8000}"));
    HandlerFixture f;
    f.context.connections = &server.Manager();
    uint32_t frames = 0;
    f.context.sessionHooks.frameCount = [&frames] { return frames; };
    struct Case {
        uint32_t frames;
        const char* last;
    };
    // The last reply byte is the frame count limited to 255 and then negated: 1 gives ff, 255
    // gives 01, and 300 is first cut to 255 and gives 01 too.
    const Case cases[] = {{0, "00"}, {1, "ff"}, {255, "01"}, {300, "01"}};
    for (const Case& c : cases) {
        frames = c.frames;
        ASSERT_EQ(f.Send(145, {0x01, 0x02, 0x03, 0x04, 0xa0, 0xb0, 0xc0, uint8_t(c.frames)}), HandlerStatus::Handled);
    }
    // Replies reach the server over a connection, so the test waits for all four before reading
    // the record.
    ASSERT_TRUE(server.AwaitRecorded(24, 4));
    const std::vector<kiln_test::RecordedMessage> sent = server.Recorded(24);
    for (size_t i = 0; i < 4; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "01020304a0b0c0%02x%s", unsigned(uint8_t(cases[i].frames)), cases[i].last);
        EXPECT_EQ(sent[i].body, expected) << cases[i].frames;
    }
}

} // namespace

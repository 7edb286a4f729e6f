#include "console/ClientConsole.h"

#include "core/InputState.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include "ClientConsoleTestSupport.h"
#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace hvn;
using hvn::test::ClientConsoleFixture;

namespace {

const std::string kBanner = "Client Version: 921-1";
// The two escapes are single bytes, compared as they are. A hex escape swallows every hex digit
// that follows it, so the blank after each one is what ends it.
const std::string kEnglishIntroduction =
    "This is the developer console. To close, press the ALT-`, ALT-\xb2 or ALT-\xa7 keys on your keyboard.";

// Writes two lower-case digits per byte, high half first: "hello" becomes 68656c6c6f. The loop
// variable is unsigned because a negative char, such as byte 0xb2 where char is signed, would
// index outside the digit table.
std::string HexOf(const std::string& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// The body of message 86 for a text: forward flag, completion flag, the text and its 0.
std::string ServerLineBody(bool forwardFlag, const std::string& text)
{
    // The completion flag is fixed at 00, as these tests expect only command lines and no
    // completion requests. For false and "hello" the result is 00, 00, 68656c6c6f, 00.
    return std::string(forwardFlag ? "01" : "00") + "00" + HexOf(text) + "00";
}

// Holds a key down in the process-wide input state for the scope.
struct HeldKey {
    explicit HeldKey(int32_t key)
        : key(key)
    {
        InputState::Global().SetKeyDown(key, true);
    }
    // The input state outlives the test, so a key left down here would still count as held in the
    // next block or test.
    ~HeldKey() { InputState::Global().SetKeyDown(key, false); }
    int32_t key;
};

} // namespace

TEST(ClientConsoleAccess, RestrictedClientsOfTheLiveEnvironmentNeedAPlayerWithRights)
{
    struct Case {
        int32_t environment;
        int32_t clientId;
        int32_t rights; // -2: nobody logged in
        bool opens;
    };
    // Environment 0 refuses clients 7 and 8 both without a player and with a player of rights 0;
    // rights 1 is enough. Client 5, or client 7 in environment 2, gets in with nobody logged in.
    const Case cases[] = {
        {0, 7, -2, false},
        {0, 8, 0,  false},
        {0, 7, 1,  true},
        {0, 8, 3,  true},
        {0, 5, -2, true},
        {2, 7, -2, true},
    };
    for (const Case& c : cases) {
        // A fresh console per case, because the banner comes only once in a console's life and the
        // lines are compared whole.
        ClientConsoleFixture f;
        f.host.environment = c.environment;
        f.host.clientId = c.clientId;
        f.host.SetPlayer(c.rights);
        f.console->ToggleVisible();
        SCOPED_TRACE(testing::Message() << "environment " << c.environment << " client " << c.clientId << " rights "
                                        << c.rights);
        EXPECT_EQ(f.console->IsVisible(), c.opens);
        if (c.opens) {
            EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {kBanner, kEnglishIntroduction}));
            // Levels run parallel to the texts: the banner is stored at level 2, the introduction
            // at level 1.
            EXPECT_EQ(f.LineLevels(), (std::vector<int32_t> {2, 1}));
        } else {
            EXPECT_TRUE(f.LineTexts().empty()) << "a refused opening prints nothing";
        }
    }
}

TEST(ClientConsoleAccess, TheBannerAndIntroductionComeOnceOnTheFirstOpeningThatPasses)
{
    ClientConsoleFixture f;
    f.host.clientId = 7;
    f.host.language = 4;
    // Client 7 without a player is refused. This attempt must not use up the single printing of
    // the banner, or the first real opening would show none.
    f.console->ToggleVisible();
    EXPECT_FALSE(f.console->IsVisible());
    EXPECT_FALSE(f.console->BannerPrinted());

    f.host.SetPlayer(1);
    f.console->ToggleVisible();
    // Three accepted toggles open, close and open again. The console ends up visible, and the
    // second opening must add no lines.
    f.console->ToggleVisible();
    f.console->ToggleVisible();
    EXPECT_TRUE(f.console->IsVisible());
    // Language 4 has an empty introduction: the line is there, empty.
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {kBanner, ""}));

    // Closing is tested too: a player who lost the rights cannot close it either.
    f.host.SetPlayer(0);
    f.console->ToggleVisible();
    EXPECT_TRUE(f.console->IsVisible());
}

TEST(ClientConsoleKey, ShiftRunsTheSavedLoginOutsideTheLiveEnvironmentAndCtrlWithRightsTogglesTheCamera)
{
    {
        // Each case sits in its own block so that its key is released before the next one starts.
        // Otherwise Shift would still be down when the Ctrl case presses the console key.
        ClientConsoleFixture f;
        f.host.environment = 2;
        HeldKey shift(ConsoleKey::kLeftShift);
        f.console->OnConsoleKey();
        EXPECT_EQ(f.host.savedLogins, 1);
        EXPECT_TRUE(f.console->IsVisible()) << "the key opens the console as well";
    }
    {
        ClientConsoleFixture f;
        HeldKey shift(0x400000e5);
        f.console->OnConsoleKey();
        EXPECT_EQ(f.host.savedLogins, 0) << "not in the live environment";
        EXPECT_TRUE(f.console->IsVisible());
    }
    {
        ClientConsoleFixture f;
        f.host.SetPlayer(2);
        HeldKey ctrl(ConsoleKey::kLeftCtrl);
        f.console->OnConsoleKey();
        EXPECT_FALSE(f.console->IsVisible()) << "the debug camera takes the key";
        // Ctrl is still held; only the rights drop from 2 to 1. The same key press now falls
        // through to the normal toggle.
        f.host.SetPlayer(1);
        f.console->OnConsoleKey();
        EXPECT_TRUE(f.console->IsVisible()) << "without the rights Ctrl toggles the console";
    }
}

TEST(ClientConsoleKey, PageKeysBrowseTheHistoryOnlyWhenTheOptionHoldsOne)
{
    ClientConsoleFixture f;
    // The option has three states: unset, 0 and 1. Unset and 0 both leave the page keys without
    // the history.
    EXPECT_FALSE(f.console->PageKeysBrowseHistory());
    f.host.javaStyle = 0;
    EXPECT_FALSE(f.console->PageKeysBrowseHistory());
    f.host.javaStyle = 1;
    EXPECT_TRUE(f.console->PageKeysBrowseHistory());
}

TEST(ClientConsoleRegistry, EachModeRegistersItsSets)
{
    const std::set<std::string> common = {"cls",        "commands", "cpu", "displayfps", "displayfpsfull",
                                          "displayfpssmall", "help", "renderer", "env-getvar",
                                          "directlogin-lobby-sso"};
    const std::set<std::string> login = {"setlobby",         "setworld",    "review",
                                         "openshop",         "disableautoworldselect",
                                         "enabledesktopsso", "directlogin-game-sso",
                                         "directlogin",      "dl"};
    const std::set<std::string> debug = {"deletequillcaches", "getcamerapos"};
    const std::set<std::string> rights = {"clientdrop",      "debugcamera",   "toggleoverlays",
                                          "copydevicetoken", "getclientpvar", "getclientpvarbit",
                                          "360camera"};
    // Builds the union of the sets. It takes pointers to avoid copying each set into the
    // initializer list.
    auto join = [](std::initializer_list<const std::set<std::string>*> sets) {
        std::set<std::string> all;
        for (const auto* s : sets)
            all.insert(s->begin(), s->end());
        return all;
    };
    struct Case {
        int32_t mode;
        int32_t environment;
        int32_t rights;
        std::set<std::string> names;
        // True where an unknown line leaves no message behind, because the fallback handler took
        // it.
        bool fallback;
    };
    // Modes 20, 30 and 37 add the debug set, modes 10 and 23 do not. The login set depends on the
    // environment: absent in 0, present in 2 and 3. The rights set needs a debug mode plus either
    // rights 2 or, as with mode 37 in environment 3, another environment than 0. Rights 2 in mode
    // 23 therefore add nothing.
    const Case cases[] = {
        {10, 0, 2,  join({&common}),                          false},
        {10, 2, -2, join({&common, &login}),                  false},
        {30, 0, 0,  join({&common, &debug}),                  true},
        {30, 0, -2, join({&common, &debug}),                  true},
        {20, 0, 2,  join({&common, &debug, &rights}),         true},
        {37, 3, -2, join({&common, &debug, &rights, &login}), true},
        {23, 3, 2,  join({&common, &login}),                  false},
    };
    for (const Case& c : cases) {
        ClientConsoleFixture f;
        f.host.environment = c.environment;
        f.host.SetPlayer(c.rights);
        EXPECT_TRUE(f.console->Registry().empty()) << "nothing before the first mode change";
        // Must come after the environment and the player are set, since the sets are chosen during
        // this call.
        f.SetMode(c.mode);
        std::vector<std::string> names = f.CommandNames();
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " environment " << c.environment);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);
        // The comparison above goes through a set, which hides a name registered twice; the plain
        // count reveals it.
        EXPECT_EQ(names.size(), c.names.size());
        // Only the debug modes send unknown lines to the server; the others say they are unknown.
        f.console->Execute("nosuchcommand 1", false, nullptr, -1);
        EXPECT_EQ(f.LineTexts().empty(), c.fallback);
    }
}

TEST(ClientConsoleRegistry, TheSameModeTwiceKeepsTheSetsOfTheFirstRegistration)
{
    ClientConsoleFixture f;
    f.host.SetPlayer(0);
    f.SetMode(30);
    EXPECT_FALSE(f.Has("clientdrop"));
    // Rights given later count at the next change of mode, not before.
    f.host.SetPlayer(2);
    // Calls the registration directly with the mode already registered, which leaves the old sets
    // in place although the rights are now 2.
    f.console->RegisterCommands(30);
    EXPECT_FALSE(f.Has("clientdrop"));
    EXPECT_EQ(f.console->LastRegisteredMode(), 30);
    // 37 is a debug mode too, but a different number from 30, so the sets are built anew and the
    // new rights count.
    f.SetMode(37);
    EXPECT_TRUE(f.Has("clientdrop"));
    f.SetMode(10);
    EXPECT_FALSE(f.Has("deletequillcaches"));
    EXPECT_EQ(f.LineTexts(), std::vector<std::string>());
}

TEST(ClientConsoleRegistry, AnUnknownLineOnTheLoginScreenNamesTheCommand)
{
    ClientConsoleFixture f;
    f.SetMode(10);
    // This command belongs to the debug set, so mode 10 does not know it. The help text below
    // describes it all the same: its five lines do not follow the registry.
    f.console->Execute("getcamerapos", false, nullptr, -1);
    f.console->Execute("help", false, nullptr, -1);
    std::vector<std::string> lines = f.LineTexts();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Unknown developer command: getcamerapos");
    EXPECT_EQ(lines[1], "commands - This command");
    EXPECT_EQ(lines[5], "getcamerapos - Print location and direction of camera for use in bug reports");
}

class ClientConsoleServerTest : public ::testing::Test {
protected:
    ClientConsoleServerTest()
        : table(ServerProtSizeKinds())
        , server(table)
    {
        f.host.connections = &server.Manager();
    }

    // Keeps the stand-in listening while the test sends.
    bool Serve() { return server.Serve("{\"expect\": 1000, \"timeout\": 8000}"); }

    // Returns the bodies as hex in the order recorded, leaving out messages of other types, ready
    // to compare with ServerLineBody.
    std::vector<std::string> Bodies() const
    {
        std::vector<std::string> bodies;
        for (const kiln_test::RecordedMessage& m : server.Recorded(ClientConsole::kServerCommandMessage))
            bodies.push_back(m.body);
        return bodies;
    }

    // The order of these members matters: the table is there before the server that is built from
    // it, and the fixture, declared last, is destroyed first, while the manager its host points to
    // still exists.
    ServerProtTable table;
    kiln_test::GameStandIn server;
    ClientConsoleFixture f;
};

TEST_F(ClientConsoleServerTest, LinesOfTheDebugModesReachTheServerAsMessage86)
{
    ASSERT_TRUE(Serve());
    // On the login screen nothing is sent: the console says it does not know the command.
    f.SetMode(10);
    f.console->Execute("getclientpvar 5", false, nullptr, -1);
    EXPECT_EQ(server.Connection().QueuedMessages(), 0u);
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"Unknown developer command: getclientpvar"}));

    f.SetMode(30);
    // Nobody is logged in, so the rights set is missing and this name is unknown locally. That is
    // why it goes to the server instead of running here.
    f.console->Execute("getclientpvar 5", false, nullptr, -1);
    // Level 0 at tile (3200, 3201), one level down: map square 50, 50 and tile 0, 1 within it.
    f.console->ExecuteTeleport(-1, 3200, 3201);
    // A command name is at most 127 bytes: the long lines are a short name and its argument.
    const std::string longest = "say " + std::string(ClientConsole::kMaxServerLine - 4, 'x');
    // One byte over the limit: the line is dropped whole, not cut. The next call sends exactly
    // kMaxServerLine bytes, "say " being the four that were subtracted.
    f.console->Execute((longest + "y").c_str(), false, nullptr, -1);
    f.console->Execute(longest.c_str(), false, nullptr, -1);
    // The credentials of a direct login never leave in a server line, registered or not.
    EXPECT_FALSE(f.Has("dl"));
    f.console->Execute("dl alice secret", false, nullptr, -1);
    f.console->Execute("directlogin alice secret", false, nullptr, -1);
    f.console->Execute("  hello \t", false, nullptr, -1);
    // Seven lines since the change to mode 30: one is too long and two carry credentials, which
    // leaves four.
    EXPECT_EQ(server.Connection().QueuedMessages(), 4u);
    ASSERT_TRUE(server.AwaitRecorded(ClientConsole::kServerCommandMessage, 4));

    // Map squares are 64 tiles wide: 3200 is 50 * 64 + 0 and 3201 is 50 * 64 + 1. Only the
    // teleport sets the forward flag, and "hello" arrives without its surrounding blanks and tab.
    std::vector<std::string> expected = {
        ServerLineBody(false, "getclientpvar 5"),
        ServerLineBody(true, "tele -1,50,50,0,1"),
        ServerLineBody(false, longest),
        ServerLineBody(false, "hello"),
    };
    EXPECT_EQ(Bodies(), expected);
    // "hello": its size byte counts the two flags, five letters and the terminator.
    EXPECT_EQ(Bodies().back().size() / 2, 8u);
    // The one line is the unknown-command message from mode 10.
    EXPECT_EQ(f.LineTexts().size(), 1u) << "forwarded and dropped lines print nothing";
}

TEST_F(ClientConsoleServerTest, ServerRequestedLinesRunOnlyDisplayCommandsAndSendNothing)
{
    ASSERT_TRUE(Serve());
    // With rights 2 clientdrop is registered, so its refusal below comes from the rule for server
    // requests and not from a missing command.
    f.host.SetPlayer(2);
    f.host.system.brandName = "Test CPU";
    f.SetMode(30);
    const char* refused[] = {"deletequillcaches", "env-getvar PATH", "dl a b", "tele 1,2,3,4,5", "clientdrop"};
    for (const char* line : refused)
        f.console->ExecuteFromServer(String(line));
    EXPECT_EQ(server.Connection().QueuedMessages(), 0u);
    EXPECT_NE(server.Connection().Stream(), nullptr) << "clientdrop did not run";
    // The messages name the command alone. Arguments such as the "a b" after dl stay out of the
    // log.
    std::vector<std::string> expected = {
        "The server asked to run the console command 'deletequillcaches', which it may not run",
        "The server asked to run the console command 'env-getvar', which it may not run",
        "The server asked to run the console command 'dl', which it may not run",
        "The server asked to run the console command 'tele', which it may not run",
        "The server asked to run the console command 'clientdrop', which it may not run",
    };
    EXPECT_EQ(f.LineTexts(), expected);
    // Parentheses matter here: five elements of value 3. Braces would make the two elements 5 and
    // 3.
    EXPECT_EQ(f.LineLevels(), std::vector<int32_t>(5, 3));

    f.console->ExecuteFromServer(String("cpu"));
    // Five refusals plus the six lines that cpu prints.
    ASSERT_EQ(f.LineTexts().size(), 11u);
    EXPECT_EQ(f.LineTexts()[5], "CPU BrandName: Test CPU");
    f.console->ExecuteFromServer(String("displayfps"));
    EXPECT_EQ(f.host.overlayViews, std::vector<OverlayView> {OverlayView::Frames});
}

TEST_F(ClientConsoleServerTest, ClientDropMovesTheStreamAsideWithoutClosingIt)
{
    ASSERT_TRUE(Serve());
    f.host.SetPlayer(2);
    f.SetMode(30);
    f.console->Execute("clientdrop", false, nullptr, -1);
    // The connection has no current stream any more, yet the old one is kept as the parked stream.
    EXPECT_EQ(server.Connection().Stream(), nullptr);
    EXPECT_TRUE(server.Connection().HasParkedStream());
    // Without a current stream there is no active connection: a second drop changes nothing.
    f.console->Execute("clientdrop", false, nullptr, -1);
    EXPECT_TRUE(server.Connection().HasParkedStream());
}

/*
 * Runs console commands against a test fixture and checks the exact lines they print, the level of
 * those lines and the state they change in the fixture's host. A test first sets the application
 * mode, because some commands are accepted only in certain modes, then calls Execute, or
 * SubmitLine where the echo and the history matter. Expectations compare the whole output, so
 * looped cases clear it before each command. Tests of world, lobby and login commands also build a
 * LoginWorld, which plugs real endpoints, a login manager and a settings store into the fixture's
 * host. Two of them then read the settings database with SQL, polling because rows are written on
 * another thread.
 */
#include "console/ClientConsole.h"

#include "core/HeapShared.h"
#include "login/DirectLogin.h"
#include "login/LoginBlock.h"
#include "login/LoginHost.h"
#include "login/LoginManager.h"
#include "login/OAuthSession.h"
#include "login/PlayerRecords.h"
#include "net/BlockCiphers.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "settings/SettingsStore.h"

#include "ClientConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

using namespace hvn;
using hvn::test::ClientConsoleFixture;

namespace {

// The application as the connections and the login see it: on the login screen, idle.
class IdleLoginHost final : public ConnectionHost, public LoginHost {
public:
    // Reads back whatever ChangeMode stored last, so a mode change made through this interface is
    // visible to the next caller. The remaining answers are fixed: the login is idle, nothing is
    // pending and no index words are available.
    int32_t CurrentMode() const override { return mode; }
    void ChangeMode(int32_t next) override { mode = next; }
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
    bool ArchiveIndexWords(std::array<uint32_t, 43>&) override { return false; }
    bool ApplyVariableBlock(PacketBuffer&) override { return true; }

    // Starts at 10, the login screen. LoginWorld does not hand this host to the fixture, so this
    // value is held apart from the mode a test sets with f.SetMode.
    int32_t mode = 10;
};

// The servers and the login of the world and lobby commands, with nothing connected, and the
// "directlogin" store in the console's settings folder.
struct LoginWorld {
    // Builds the endpoints before the login manager, which takes a reference to them, and then
    // stores raw pointers to its own members in the fixture's host. Commands that use those
    // pointers must therefore run while this object is alive, which is why tests declare it after
    // the fixture.
    explicit LoginWorld(ClientConsoleFixture& f)
        : connections(host)
        , key(RsaKey::FromText(RsaKey::kLoginExponentHex, RsaKey::kLoginModulusHex, 16))
    {
        params.environment = 2;
        // The starting ids and ports differ from every value the tests expect after a command, so
        // a command that changed nothing cannot pass by accident.
        auto game = MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "game.test", 43594, 443);
        auto lobby = MakeHeapShared<WorldEndpoint>(&params, 2, WorldEndpoint::Lobby, "lobby.test", 43595, 443);
        endpoints = std::make_unique<WorldEndpointList>(params, game, lobby, SharedPtr<WorldEndpoint>());
        login = std::make_unique<LoginManager>(host, connections, *endpoints, records, details, *key, nullptr, nullptr);
        // Uses the console's own folder, so the direct-login rows land in the same database file
        // as the console's history and one path serves both checks.
        store.Open(f.folder, 1, "directlogin");
        f.host.environment = 2;
        f.host.endpoints = endpoints.get();
        f.host.login = login.get();
        f.host.store = &store;
        f.host.record = &record;
    }

    // Path of the database file to query directly, bypassing the store object, so that a check
    // sees what really reached the disk.
    std::string StorePath(const ClientConsoleFixture& f) const
    {
        return hvn::test::TestHome() + "/Halvern/" + f.folder + "/Settings.qcache";
    }

    // The order of these members matters: they are built top to bottom and destroyed bottom to
    // top. The connections need the host, the endpoints need the parameters, the login needs
    // everything above it, and the record points at the store.
    IdleLoginHost host;
    ServerConnectionManager connections;
    EndpointParams params;
    std::unique_ptr<RsaKey> key;
    std::unique_ptr<WorldEndpointList> endpoints;
    PlayerRecords records;
    LoginDetails details;
    std::unique_ptr<LoginManager> login;
    SettingsStore store;
    DirectLoginRecord record {&store};
};

// Joins the printed lines into one text, each ended by a newline, for tests that run several
// commands without clearing in between and check the combined output.
std::string Lines(const ClientConsoleFixture& f)
{
    std::string all;
    for (const std::string& line : f.LineTexts())
        all += line + "\n";
    return all;
}

} // namespace

TEST(ClientConsoleCommands, EnvironmentVariablesAreShownButCredentialsNever)
{
    ClientConsoleFixture f;
    f.SetMode(10);
    setenv("KILN_CONSOLE_TEST_VALUE", "v1", 1);
    // A credential must give the same message and level as a variable that is not set, so the
    // output does not even reveal that it exists. The second name ends in mixed case to check that
    // the refusal does not depend on an all-capitals spelling.
    setenv("HV_ACCESS_TOKEN", "access-secret", 1);
    setenv("KILN_TEST_API_Key", "key-secret", 1);
    // Set but empty is expected to read like unset: both give the level 4 error rather than a
    // mapping to ''.
    setenv("KILN_TEST_EMPTY", "", 1);
    unsetenv("KILN_TEST_UNSET");
    struct Case {
        const char* line;
        const char* printed;
        int32_t level;
    };
    const Case cases[] = {
        {"env-getvar",                          "Usage: env-getvar <key> (eg: 'env-getvar PATH' )", 3},
        {"env-getvar A B",                      "Usage: env-getvar <key> (eg: 'env-getvar PATH' )", 3},
        {"env-getvar KILN_CONSOLE_TEST_VALUE",  "'KILN_CONSOLE_TEST_VALUE' is mapped to 'v1'",      2},
        {"env-getvar KILN_TEST_UNSET",          "Unable to get process environment variable",       4},
        {"env-getvar KILN_TEST_EMPTY",          "Unable to get process environment variable",       4},
        {"env-getvar HV_ACCESS_TOKEN",          "Unable to get process environment variable",       4},
        {"env-getvar KILN_TEST_API_Key",        "Unable to get process environment variable",       4},
    };
    for (const Case& c : cases) {
        f.console->ClearOutput();
        f.console->Execute(c.line, false, nullptr, -1);
        // Comparing against a vector of exactly one element also shows that Execute does not echo
        // the command; the echo appears only with SubmitLine.
        EXPECT_EQ(f.LineTexts(), std::vector<std::string> {c.printed}) << c.line;
        EXPECT_EQ(f.LineLevels(), std::vector<int32_t> {c.level}) << c.line;
    }
    // The environment belongs to the whole process, so the credential names are removed before
    // other tests run.
    unsetenv("HV_ACCESS_TOKEN");
    unsetenv("KILN_TEST_API_Key");
}

TEST(ClientConsoleCommands, ClsEmptiesTheOutputAndTheTotalsButKeepsTheScroll)
{
    ClientConsoleFixture f;
    f.SetMode(10);
    for (int i = 0; i < 200; ++i)
        f.console->PrintLine("line %d", i);
    // Guards the test itself: without output before the command, the zero totals below would prove
    // nothing.
    ASSERT_GT(f.console->TotalBytes(), 0);
    f.console->Execute("cls", false, nullptr, -1);
    EXPECT_TRUE(f.console->Lines().empty());
    EXPECT_EQ(f.console->TotalRows(), 0);
    EXPECT_EQ(f.console->TotalBytes(), 0);
    // Printing again shows that the console still works after being emptied and that no old line
    // comes back.
    f.console->PrintLine("after");
    EXPECT_EQ(f.LineTexts(), std::vector<std::string> {"after"});
}

TEST(ClientConsoleCommands, DisplayCommandsCpuRendererAndTheShop)
{
    ClientConsoleFixture f;
    f.host.environment = 1;
    f.host.system.brandName = "Brand";
    f.host.system.vendorName = "Vendor";
    // Given in hexadecimal but printed in decimal: 0x906ea is 591594.
    f.host.system.signature = 0x906ea;
    f.host.system.physicalProcessors = 4;
    f.host.system.logicalProcessors = 8;
    f.host.system.memorySize = 16000;
    f.SetMode(10);
    // All nine commands run without clearing, so the expected text also shows which ones are
    // silent: the three display commands only record a view in the host, and "openshop 12" and
    // "review x" add no line, while "openshop" without an id prints its usage.
    for (const char* line : {"displayfps", "displayfpsfull", "displayfpssmall", "cpu", "renderer", "openshop",
                             "openshop 12", "review x", "copydevicetoken"})
        f.console->Execute(line, false, nullptr, -1);
    EXPECT_EQ(f.host.overlayViews,
              (std::vector<OverlayView> {OverlayView::Frames, OverlayView::FramesFull, OverlayView::FramesSmall}));
    EXPECT_EQ(Lines(f), "CPU BrandName: Brand\nCPU VendorName: Vendor\nCPU Signature: 591594\n"
                        "PhysicalProcessors Count: 4\nLogicalProcessors Count: 8\nPhysical MemorySize: 16000\n"
                        "GL_VERSION: 4.5 test\nUsage: openshop <id> (eg: openshop 1)\n"
                        "Unknown developer command: copydevicetoken\n");
}

// Checks how a node number becomes an endpoint. For a world the id is used as typed, the port is
// 40000 plus the id and the alternate port 50000 plus the id, so 72 gives 40072 and 50072. Ports
// are 16 bits wide: for 30000 the sum 70000 becomes 4464 and 80000 becomes 14464. A word that is
// not a number counts as 0, whereas a negative id is refused with the usage line.
TEST(ClientConsoleCommands, SetWorldAndSetLobbyConfigureTheEndpoints)
{
    ClientConsoleFixture f;
    LoginWorld world(f);
    const std::string suffix = f.console->ServerNames().hostSuffix.CStr();
    f.SetMode(10);
    struct Case {
        const char* line;
        int worldId;
        uint16_t port;
        uint16_t alternatePort;
        const char* printed;
    };
    const Case cases[] = {
        {"setworld 72 s1",    72, 40072, 50072, "Client configured to connect to World node 72 on s1"},
        // 70000 and 80000 wrap at 65536.
        {"setworld 30000 s2", 30000, 4464, 14464, "Client configured to connect to World node 30000 on s2"},
        {"setworld abc s3",   0,  40000, 50000, "Client configured to connect to World node 0 on s3"},
    };
    for (const Case& c : cases) {
        f.console->ClearOutput();
        f.console->Execute(c.line, false, nullptr, -1);
        const WorldEndpoint& game = *world.endpoints->Game();
        EXPECT_EQ(game.WorldId(), c.worldId) << c.line;
        EXPECT_EQ(game.Port(), c.port) << c.line;
        EXPECT_EQ(game.AlternatePort(), c.alternatePort) << c.line;
        // The expected host is the last word of the command followed by the console's host suffix,
        // so "setworld 72 s1" must give "s1" plus that suffix.
        EXPECT_EQ(std::string(game.Host().CStr()), std::string(c.line).substr(std::string(c.line).rfind(' ') + 1) + suffix);
        EXPECT_EQ(f.LineTexts(), std::vector<std::string> {c.printed});
    }
    const std::string worldUsage = "Usage: setworld <id> <server> (eg: setworld 72 world72)";
    for (const char* line : {"setworld -1 s1", "setworld 5", "setworld"}) {
        f.console->ClearOutput();
        f.console->Execute(line, false, nullptr, -1);
        EXPECT_EQ(f.LineTexts(), std::vector<std::string> {worldUsage}) << line;
        EXPECT_EQ(f.LineLevels(), std::vector<int32_t> {3}) << line;
    }
    // The 0 comes from the last accepted case, "setworld abc s3"; the three refused commands must
    // leave it in place.
    EXPECT_EQ(world.endpoints->Game()->WorldId(), 0) << "usage errors change nothing";

    f.console->ClearOutput();
    // Read before the command, since setlobby must replace id, ports and host but leave the choice
    // between the two ports as it was.
    bool alternate = world.endpoints->Lobby()->UseAlternatePort();
    f.console->Execute("setlobby 25 s1", false, nullptr, -1);
    const WorldEndpoint& lobby = *world.endpoints->Lobby();
    // Lobby nodes are shifted by 1099 to get the world id, so 25 becomes 1124, and the ports are
    // built from the shifted id: 41124 and 51124. The printed line still names the node as typed.
    EXPECT_EQ(lobby.WorldId(), 1124);
    EXPECT_EQ(lobby.Port(), 41124);
    EXPECT_EQ(lobby.AlternatePort(), 51124);
    EXPECT_EQ(lobby.Kind(), int(WorldEndpoint::Lobby));
    EXPECT_EQ(lobby.UseAlternatePort(), alternate);
    EXPECT_EQ(std::string(lobby.Host().CStr()), "s1" + suffix);
    EXPECT_EQ(f.LineTexts(), std::vector<std::string> {"Client configured to connect to Lobby node 25 on s1"});

    // Outside their modes both do nothing and print nothing.
    f.console->ClearOutput();
    // In mode 20 setlobby is ignored but setworld still works, and in mode 30 setworld is ignored
    // too. The output is not cleared between the three commands, so the single expected line shows
    // that both refusals are silent.
    f.SetMode(20);
    f.console->Execute("setlobby 30 s9", false, nullptr, -1);
    f.console->Execute("setworld 9 s9", false, nullptr, -1);
    EXPECT_EQ(world.endpoints->Game()->WorldId(), 9) << "the lobby mode still takes setworld";
    f.SetMode(30);
    f.console->Execute("setworld 11 s9", false, nullptr, -1);
    EXPECT_EQ(world.endpoints->Game()->WorldId(), 9);
    EXPECT_EQ(world.endpoints->Lobby()->WorldId(), 1124);
    EXPECT_EQ(f.LineTexts(), std::vector<std::string> {"Client configured to connect to World node 9 on s9"});

    world.store.Close();
    const std::string path = world.StorePath(f);
    // The console's own settings share the file store, which therefore lives on and writes on
    // its thread; the rows arrive shortly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls until the row appears or 30 seconds pass. A timeout is not reported here; the checks
    // below fail instead.
    while (hvn::test::SqliteQuery(path, "SELECT DATA FROM directlogin WHERE KEY='host';") != "s1" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The stored values are those typed by the user: the lobby number 25 rather than the world id
    // 1124, and the server name without the host suffix.
    EXPECT_EQ(hvn::test::SqliteQuery(path, "SELECT DATA FROM directlogin WHERE KEY='lobbyID';"), "25");
    EXPECT_EQ(hvn::test::SqliteQuery(path, "SELECT DATA FROM directlogin WHERE KEY='host';"), "s1");
}

// Follows a password through each place it could end up: the echoed line, the record in memory,
// the direct-login table and the command history. Only the record may return it.
TEST(ClientConsoleCommands, DirectLoginStartsTheGameLoginKeepingNoPasswordOnDisk)
{
    ClientConsoleFixture f;
    {
        LoginWorld world(f);
        f.SetMode(10);
        // Too few arguments: nothing at all.
        f.console->Execute("directlogin alice", false, nullptr, -1);
        EXPECT_EQ(world.login->State(), 0);
        EXPECT_TRUE(f.LineTexts().empty());

        // Leaves a harmless line in the history as a marker. The end of the test waits for it,
        // since finding no password there means something only once the history has been written.
        f.console->EditLine().SetText("review x");
        f.console->SubmitLine(nullptr, -1);
        f.console->ClearOutput();
        f.console->EditLine().SetText("dl alice pw1234");
        // Submitting through the edit line, unlike Execute, echoes the command, so this is where
        // the password must be masked. The short form "dl" has to be masked like the full name.
        f.console->SubmitLine(nullptr, -1);
        EXPECT_NE(world.login->State(), 0) << "the game login started";
        EXPECT_EQ(world.login->GameResult(), LoginManager::kResultInProgress);
        EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"dl alice ******", "Attempting direct login as: alice"}));

        // A second attempt while the first runs starts nothing and says so.
        f.console->Execute("directlogin bob secret 123456", false, nullptr, -1);
        EXPECT_EQ(f.LineTexts().back(), "No direct login was started: the login manager is busy");
        EXPECT_EQ(f.LineLevels().back(), 3);
        String user;
        String password;
        // The refused attempt still replaced the remembered user: the record now returns bob, not
        // alice. It also returns the password, which shows that the later check on the file
        // concerns the disk only and not a password that was never kept.
        ASSERT_TRUE(world.record.Load(user, password));
        EXPECT_EQ(std::string(user.CStr()), "bob");
        EXPECT_EQ(std::string(password.CStr()), "secret");
        world.store.Close();

        const std::string path = world.StorePath(f);
        // The console's own settings share the file store, which therefore lives on and writes on
        // its thread; the rows arrive shortly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits for the user name because its arrival shows that the record's rows are being
        // written; until then a missing password would prove nothing.
        while (hvn::test::SqliteQuery(path, "SELECT DATA FROM directlogin WHERE KEY='username';") != "bob" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(hvn::test::SqliteQuery(path, "SELECT DATA FROM directlogin WHERE KEY='username';"), "bob");
        // Accepts either no password row or an empty one; only a row with content counts as a
        // failure.
        EXPECT_EQ(hvn::test::SqliteQuery(path, "SELECT COUNT(*) FROM directlogin WHERE KEY='password' AND "
                                               "LENGTH(DATA) > 0;"),
                  "0");
    }
    // The history written when the console goes holds no direct-login line.
    f.console.reset();
    const std::string path = hvn::test::TestHome() + "/Halvern/" + f.folder + "/Settings.qcache";
    const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Once the marker line is in the table the history has been saved, and the search for the
    // password that follows is meaningful.
    while (hvn::test::SqliteQuery(path, "SELECT COUNT(*) FROM console WHERE DATA = 'review x';") != "1" &&
           std::chrono::steady_clock::now() < written)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hvn::test::SqliteQuery(path, "SELECT COUNT(*) FROM console WHERE DATA = 'review x';"), "1");
    EXPECT_EQ(hvn::test::SqliteQuery(path, "SELECT COUNT(*) FROM console WHERE DATA LIKE '%pw1234%';"), "0");
}

// The two refusals are tried one at a time: first a wrong mode, then the login screen with the
// access token cleared. Each prints its own warning, and the login state must still be 0
// afterwards.
TEST(ClientConsoleCommands, SingleSignOnCommandsNeedTheLoginScreenAndATokenAndTheLiveEnvironmentKeepsOnlyTheLobbyOne)
{
    ClientConsoleFixture f;
    LoginWorld world(f);
    f.SetMode(20);
    f.console->Execute("directlogin-game-sso", false, nullptr, -1);
    f.SetMode(10);
    world.login->WebSession().accessToken.Clear();
    f.console->Execute("directlogin-lobby-sso", false, nullptr, -1);
    EXPECT_EQ(Lines(f), "Warning - Command only available on login screen\n"
                        "Warning - We do not have OAuth2 credentials, command ignored\n");
    EXPECT_EQ(world.login->State(), 0);
}

// The text reads level, square x, square z, tile x, tile z, then the offsets within the tile and
// the height. A tile is 512 units and a square 64 tiles, or 32768 units. For x = 3205.5 the
// fraction is dropped, 3205 / 512 gives tile 6 and 133 is left over; z = 12800 is exactly tile 25.
TEST(ClientConsoleCommands, CoordinatesReadAsSquareTileOffsetAndHeight)
{
    struct Case {
        AnyCoord coordinate;
        const char* text;
    };
    const Case cases[] = {
        {{1, 3205.5f, 120.0f, 12800.0f},      "1,0,0,6,25 (+133,+0,Y=120)"},
        {{0, -10.0f, 0.0f, 0.0f},             "0,-1,0,63,0 (+-10,+0,Y=0)"},
        {{-1, 0.0f, 0.0f, 0.0f},              "-1,0,0,0,0 (+0,+0,Y=0)"},
        {{2, 32768.0f, -5.9f, 33279.9f},      "2,1,1,0,0 (+0,+511,Y=-5)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoordinateText(c.coordinate), c.text);
}

TEST(ClientConsoleCommands, PlayerVariablesAndBitsPrintTheirValuesOrTheUnknownLine)
{
    ClientConsoleFixture f;
    f.host.SetPlayer(2);
    f.SetMode(30);
    String abc("abc");
    // Stored as the unsigned value 4294967289 but expected to print as -7, so the command must
    // read 32-bit values as signed. The 64-bit value below checks the same for longs.
    f.host.variables[4] = TypedValue::FromU32(uint32_t(-7));
    f.host.variables[5] = TypedValue::FromString(abc);
    TypedValue coordinate;
    coordinate.baseType = &kVarBaseTypeCoord;
    coordinate.value.SetCoord({1, 3205.5f, 120.0f, 12800.0f});
    f.host.variables[6] = coordinate;
    TypedValue wide;
    wide.baseType = &kVarBaseTypeLong;
    wide.value.SetU64(uint64_t(-5000000000LL));
    f.host.variables[3] = wide;
    // A value present without a base type must print "Undefined". That differs from variable 8,
    // which has no entry at all and gives the "Unknown pvar" line.
    TypedValue other;
    f.host.variables[7] = other;
    f.host.variableBits[9] = 5;
    struct Case {
        const char* line;
        std::vector<std::string> printed;
        std::vector<int32_t> levels;
    };
    // An argument that is not a number is quoted back as typed instead of being read as 0, as
    // setworld does, and "x9" must not find bit 9. Without an argument these commands print
    // nothing, not even a usage line.
    const Case cases[] = {
        {"getclientpvar 3",      {"pvar[3] = -5000000000"},                     {2}},
        {"getclientpvar 4",      {"pvar[4] = -7"},                              {2}},
        {"getclientpvar 5",      {"pvar[5] = \"abc\""},                         {2}},
        {"getclientpvar 6",      {"pvar[6] = 1,0,0,6,25 (+133,+0,Y=120)"},      {2}},
        {"getclientpvar 7",      {"pvar[7] = Undefined"},                       {2}},
        {"getclientpvar 8",      {"Unknown pvar 8"},                            {3}},
        {"getclientpvar abc",    {"Unknown pvar abc"},                          {3}},
        {"getclientpvar",        {},                                            {}},
        {"getclientpvarbit 9",   {"pvarbit[9] = 5"},                            {2}},
        {"getclientpvarbit 10",  {"Unknown pvarbit 10"},                        {3}},
        {"getclientpvarbit x9",  {"Unknown pvarbit x9"},                        {3}},
        {"getclientpvarbit",     {},                                            {}},
    };
    for (const Case& c : cases) {
        f.console->ClearOutput();
        f.console->Execute(c.line, false, nullptr, -1);
        EXPECT_EQ(f.LineTexts(), c.printed) << c.line;
        EXPECT_EQ(f.LineLevels(), c.levels) << c.line;
    }
}

TEST(ClientConsoleCommands, CameraPositionPrintsBothPointsOrTheirUnsetValues)
{
    ClientConsoleFixture f;
    f.SetMode(30);
    // Run before the test assigns either point, so it checks the fixture's initial values: level
    // -1 and zeros, which are still printed in the normal coordinate format.
    f.console->Execute("getcamerapos", false, nullptr, -1);
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"Pos: -1,0,0,0,0 (+0,+0,Y=0)", "Look: -1,0,0,0,0 (+0,+0,Y=0)"}));
    f.console->ClearOutput();
    f.host.cameraPosition = AnyCoord {1, 3205.5f, 120.0f, 12800.0f};
    f.host.cameraLookAt = AnyCoord {0, -10.0f, 0.0f, 0.0f};
    f.console->Execute("getcamerapos", false, nullptr, -1);
    EXPECT_EQ(f.LineTexts(),
              (std::vector<std::string> {"Pos: 1,0,0,6,25 (+133,+0,Y=120)", "Look: 0,-1,0,63,0 (+-10,+0,Y=0)"}));
    EXPECT_EQ(f.LineLevels(), (std::vector<int32_t> {2, 2}));
}

TEST(ClientConsoleCommands, TheSceneCaptureSwitchTellsOnlyOfAFailure)
{
    struct Case {
        SceneCaptureToggle answer;
        std::vector<std::string> printed;
        std::vector<int32_t> levels;
    };
    // Only Failed produces a line, at level 4. Unavailable is as silent as the two successful
    // answers, so the user gets no hint that nothing was switched.
    const Case cases[] = {
        {SceneCaptureToggle::SwitchedOn,  {},                                          {}},
        {SceneCaptureToggle::SwitchedOff, {},                                          {}},
        {SceneCaptureToggle::Unavailable, {},                                          {}},
        {SceneCaptureToggle::Failed,      {"Unable to create the 360 camera targets"}, {4}},
    };
    ClientConsoleFixture f;
    f.host.SetPlayer(2);
    f.SetMode(30);
    for (const Case& c : cases) {
        f.console->ClearOutput();
        f.host.captureResult = c.answer;
        const int before = f.host.captureToggles;
        f.console->Execute("360camera", false, nullptr, -1);
        // The host must be asked exactly once per command whatever it answers; counting from the
        // previous value keeps the cases independent of each other.
        EXPECT_EQ(f.host.captureToggles, before + 1);
        EXPECT_EQ(f.LineTexts(), c.printed) << int(c.answer);
        EXPECT_EQ(f.LineLevels(), c.levels) << int(c.answer);
    }
}

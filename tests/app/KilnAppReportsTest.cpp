// The application's client reports at the stand-in game server: entering the game reports the
// window, and the tick sends what changed since the last one (keyboard focus, camera angles,
// interface events, the mouse path, the graphics settings) on the game connection.

#include "app/AppInputReporter.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "login/LoginBlock.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "settings/GraphicsSettings.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "vars/VarStore.h"

#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace hvn;

namespace {

using Recorded = std::vector<std::pair<int, std::string>>;

std::string ReportsHex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

class KilnAppReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::filesystem::temp_directory_path() / ("kiln-appreports-" + std::to_string(::getpid()));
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
        ASSERT_TRUE(archives.Start("archive_server.py", { "--root", std::string(KILN_APP_STORE_TREES) + "/base" }));
        record = (home / "record.txt").string();
        std::ofstream(home / "script.json") << "{\"seed\": null, \"steps\": [{\"expect\": 1000, \"timeout\": 30000}]}";
        log = (home / "log.jsonl").string();
        ASSERT_TRUE(game.Start("game_server.py", { "--script", (home / "script.json").string(), "--record", record,
                                                   "--log", log }));
    }
    void TearDown() override
    {
        game.Stop();
        archives.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    void StartApp(KilnApp& app)
    {
        std::string archivePort = std::to_string(archives.Port());
        std::string serverPort = std::to_string(game.Port());
        StartOptions options;
        for (const char* word : { "kiln", "27", "1", "35", "http://127.0.0.1:9", "37", "127.0.0.1", "41",
                                  archivePort.c_str(), "42", archivePort.c_str(), "2", "1", "3", "127.0.0.1", "45",
                                  serverPort.c_str(), "46", serverPort.c_str(), "47", serverPort.c_str(), "48",
                                  serverPort.c_str() })
            options.arguments.emplace_back(word);
        ASSERT_TRUE(app.Init(options));
        app.SetRunning(true);
        app.Tick();
        ASSERT_TRUE(app.IsStartupComplete());
        ASSERT_NE(app.GetInputReports(), nullptr);
        ASSERT_NE(app.GetConnections(), nullptr);
    }

    // The game connection straight to the stand-in, opcodes unmasked, as after a login.
    void ConnectGame(KilnApp& app)
    {
        ServerConnection& connection = *app.GetConnections()->Game();
        connection.Connect("127.0.0.1", uint16_t(game.Port()), 0);
        for (int i = 0; i < 400 && connection.IsConnecting(); ++i)
            connection.PollConnect(0, 10);
        ASSERT_TRUE(connection.IsConnected());
    }

    // The client messages the stand-in recorded, without keep-alives.
    Recorded Messages() const
    {
        Recorded out;
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int opcode = 0;
            std::string body;
            if (!(fields >> opcode >> body))
                continue;
            out.emplace_back(opcode, body == "-" ? "" : body);
        }
        return out;
    }

    // Ticks (the tick sends what the previous one queued) until the stand-in has recorded a
    // message of the opcode beyond the first `seen`, for at most ten seconds.
    bool TickUntilRecorded(KilnApp& app, int opcode, size_t seen)
    {
        for (int i = 0; i < 1000; ++i) {
            app.Tick();
            size_t count = 0;
            for (const auto& [op, body] : Messages())
                count += op == opcode ? 1 : 0;
            if (count > seen)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string Dump() const
    {
        std::string text;
        for (const auto& [op, body] : Messages())
            text += std::to_string(op) + " " + body + "\n";
        return text;
    }

    std::vector<std::string> Bodies(int opcode) const
    {
        std::vector<std::string> out;
        for (const auto& [op, body] : Messages())
            if (op == opcode)
                out.push_back(body);
        return out;
    }

    std::filesystem::path home;
    std::string record;
    std::string log; // the stand-in's JSON lines, with its own decoding of the mouse messages
    kiln_test::StandIn archives;
    kiln_test::StandIn game;
};

} // namespace

TEST_F(KilnAppReportsTest, TheTickReportsWindowFocusCameraEventsMouseAndSettingsOnTheGameConnection)
{
    KilnApp app;
    StartApp(app);
    ConnectGame(app);
    AppInputReporter& reports = *app.GetInputReports();

    // Entering the game reports the window: no window gives mode 2, then the render size and
    // the antialiasing option.
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(TickUntilRecorded(app, 66, 0));
    const int32_t antialiasing =
        app.GetGraphicsSettings() != nullptr ? app.GetGraphicsSettings()->AntialiasingMode().GetValueInt() : 0;
    EXPECT_EQ(Bodies(66).front(), "02" + ReportsHex(uint32_t(app.GetWindowSettings().width) & 0xFFFF, 4)
                                      + ReportsHex(uint32_t(app.GetWindowSettings().height) & 0xFFFF, 4)
                                      + ReportsHex(uint32_t(antialiasing), 2));
    // A client without a focused window reports that once.
    ASSERT_TRUE(TickUntilRecorded(app, 55, 0));
    EXPECT_EQ(Bodies(55), std::vector<std::string> { "00" });

    // The camera turned: H = 0 from the identity orientation gives 1024 (little-endian).
    reports.Camera().moved = true;
    ASSERT_TRUE(TickUntilRecorded(app, 56, 0));
    EXPECT_EQ(Bodies(56).front(), "00040000");
    EXPECT_FALSE(reports.Camera().moved);

    // Two interface events 20 ms apart; the first lies far beyond the last reported time. The
    // table is the interface manager's: the reporter leaves it as it is, so every tick reports
    // what is not marked done.
    reports.EventTable()[3] = InterfaceEventRecord { 0x105, 0, 90000000 };
    reports.EventTable()[7] = InterfaceEventRecord { 0x2A, 0, 90000020 };
    app.Tick();
    EXPECT_EQ(reports.EventTable()[3].done, 0);
    reports.EventTable()[3].done = 1;
    reports.EventTable()[7].done = 1;
    ASSERT_TRUE(TickUntilRecorded(app, 1, 0));
    // The stand-in reads the 16-bit length (4 per record) as the frame.
    EXPECT_EQ(Bodies(1).front(), "05ffffff" "2a000014");

    // The mouse path from the variable store's move ring: a first sample writes 0xffff and the
    // position.
    VarStore* vars = app.GetVarStore();
    ASSERT_NE(vars, nullptr);
    vars->mouse.moveRing.Write(MouseEvent { -1, 100, 200, 100, 200, 1000, 1 });
    ASSERT_TRUE(TickUntilRecorded(app, 110, 0)) << Dump();
    EXPECT_EQ(Bodies(110).front(), "0000" "ffff" "00c80064");

    // A graphics change asks for the settings block, made from the settings as they are now;
    // the next login carries the same block.
    ASSERT_NE(app.SubsystemObjects().loginDetails, nullptr);
    GraphicsSettings* settings = app.GetGraphicsSettings();
    ASSERT_NE(settings, nullptr);
    reports.Reporter().RequestSettings();
    ASSERT_TRUE(TickUntilRecorded(app, 4, 0));
    // The length byte is the frame the stand-in reads: 58 bytes, zero bytes among them.
    ASSERT_EQ(Bodies(4).size(), 1u);
    const std::string block = Bodies(4).front();
    ASSERT_EQ(block.size(), 2 * kClientSettingsBlockSize);
    EXPECT_EQ(block.substr(0, 6), "260100");
    EXPECT_EQ(block.substr(2 * 36, 4), ReportsHex(uint32_t(settings->MaxForegroundFps().GetValueInt()), 4));
    EXPECT_EQ(block.substr(2 * 55, 2), ReportsHex(uint32_t(settings->VolumeMainMusic().GetValueInt()), 2));
    std::string carried;
    for (uint8_t byte : app.SubsystemObjects().loginDetails->graphicsSettings)
        carried += ReportsHex(byte, 2);
    EXPECT_EQ(carried, block);
    EXPECT_TRUE(reports.Reporter().SettingsSent());

    // Nothing changed: later ticks send no second report of any kind.
    for (int i = 0; i < 30; ++i)
        app.Tick();
    reports.Camera().moved = true;
    ASSERT_TRUE(TickUntilRecorded(app, 56, 1)) << "the camera reports again once its countdown allows";
    EXPECT_EQ(Bodies(66).size(), 1u);
    EXPECT_EQ(Bodies(55).size(), 1u);
    EXPECT_EQ(Bodies(1).size(), 1u);
    EXPECT_EQ(Bodies(4).size(), 1u);
    app.Shutdown();
    EXPECT_EQ(app.GetInputReports(), nullptr);
}

// Outside the game nothing is reported, even with a connected game connection and a moved
// camera; the state waits for the game.
TEST_F(KilnAppReportsTest, NothingIsReportedOutsideTheGame)
{
    KilnApp app;
    StartApp(app);
    app.SetMode(AppMode::LoginScreen);
    ConnectGame(app);
    app.GetInputReports()->Camera().moved = true;
    for (int i = 0; i < 50; ++i) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(app.GetInputReports()->Camera().moved);
    for (const auto& [opcode, body] : Messages())
        EXPECT_TRUE(opcode != 1 && opcode != 4 && opcode != 22 && opcode != 55 && opcode != 56 && opcode != 66
                    && opcode != 110)
            << "opcode " << opcode << " body " << body;
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(TickUntilRecorded(app, 56, 0)) << Dump();
    EXPECT_FALSE(app.GetInputReports()->Camera().moved);
    app.Shutdown();
}

// The interface step takes the tick's press off the button ring before the report runs; a lone
// click is still reported, once, with the position it was made at.
TEST_F(KilnAppReportsTest, LoneClickIsReportedAfterTheInterfaceStepTakesIt)
{
    KilnApp app;
    StartApp(app);
    ConnectGame(app);
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(TickUntilRecorded(app, 66, 0));
    VarStore* vars = app.GetVarStore();
    ASSERT_NE(vars, nullptr);
    vars->mouse.OnButtonDown(1, 10.0f, 20.0f, 5000);
    ASSERT_TRUE(TickUntilRecorded(app, 22, 0)) << Dump();
    EXPECT_EQ(vars->mouse.buttonRing.UnreadCount(), 0u);
    for (int i = 0; i < 20; ++i)
        app.Tick();
    // The first click: d = 0x7fff; button 1 sets the top bit of the last byte.
    EXPECT_EQ(Bodies(22), std::vector<std::string> { "14000a00" "7f" "ff" }) << Dump();
    app.Shutdown();
}

// The second recorder hears the application's mouse signals and keeps what they give it only
// while the game connection is connected; the game tick sends it: the samples as message 105,
// then the clicks as message 93, one per tick.
TEST_F(KilnAppReportsTest, SecondRecorderReportsSignalsRaisedWhileConnected)
{
    KilnApp app;
    StartApp(app);
    AppInputReporter& reports = *app.GetInputReports();
    InputSignals& signals = app.GetInputSignals();
    app.SetMode(AppMode::LoginScreen);
    (void)signals.mouseMove.Emit(1.0f, 2.0f);
    (void)signals.leftDown.Emit(1.0f, 2.0f);
    EXPECT_EQ(reports.SecondRecorder().UnreadSamples(), 0u);
    EXPECT_EQ(reports.SecondRecorder().UnreadClicks(), 0u);
    ConnectGame(app);
    (void)signals.mouseMove.Emit(100.0f, 200.0f);
    (void)signals.leftDown.Emit(300.0f, 40.0f);
    (void)signals.rightDown.Emit(-5.0f, 70000.0f);
    // Outside the game the records wait.
    for (int i = 0; i < 5; ++i)
        app.Tick();
    EXPECT_EQ(reports.SecondRecorder().UnreadSamples(), 1u);
    EXPECT_EQ(reports.SecondRecorder().UnreadClicks(), 2u);
    app.SetMode(AppMode::Game);
    ASSERT_TRUE(TickUntilRecorded(app, 93, 1)) << Dump();
    EXPECT_EQ(Bodies(105), std::vector<std::string> { "0000" "ffff" "00c80064" "80" }) << Dump();
    ASSERT_EQ(Bodies(93).size(), 2u) << Dump();
    // Left (button 0): 128; right (button 2): 128 - 4. Both clicks were made in one frame.
    EXPECT_EQ(Bodies(93)[0], "ffff" "012c" "0028" "80") << Dump();
    EXPECT_EQ(Bodies(93)[1], "0000" "0000" "ffff" "7c") << Dump();
    // The stand-in's decoder, written apart from the client's encoder, reads the same: each
    // click once, positions clamped to the 16-bit range.
    std::ifstream in(log);
    std::vector<std::string> decoded;
    for (std::string line; std::getline(in, line);) {
        for (const char* key : { "\"click\": ", "\"motion\": " }) {
            size_t at = line.find(key);
            if (at != std::string::npos)
                decoded.push_back(line.substr(at));
        }
    }
    EXPECT_EQ(decoded, (std::vector<std::string> {
                           "\"motion\": [{\"x\": 100, \"y\": 200, \"ticks\": 8191, \"byte\": 128}]}",
                           "\"click\": {\"delta\": null, \"x\": 300, \"y\": 40, \"byte\": 128}}",
                           "\"click\": {\"delta\": 0, \"x\": 0, \"y\": 65535, \"byte\": 124}}",
                       }));
    app.Shutdown();
}

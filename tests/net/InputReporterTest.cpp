#include "net/InputReporter.h"

#include "net/MessageTables.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hvn;
using kiln_test::RecordedMessage;

namespace {

// The application, window, camera and interface events as the reporter reads them.
class ReporterHost : public InputReporterHost {
public:
    explicit ReporterHost(ServerConnectionManager& connections)
        : m_connections(connections)
    {
    }
    int32_t AppMode() const override { return mode; }
    ServerConnectionManager& Connections() override { return m_connections; }
    bool HasWindow() const override { return hasWindow; }
    int32_t WindowDisplayMode() const override { return displayMode; }
    bool WindowHasKeyboardFocus() const override { return focused; }
    void RenderSize(int32_t& w, int32_t& h) const override
    {
        w = width;
        h = height;
    }
    int32_t AntialiasingMode() const override { return antialiasing; }
    std::vector<uint8_t> GraphicsSettingsBlock() const override { return settings; }
    // The pointer aims into the events vector and is good until a test next assigns or grows it.
    // An empty vector gives a count of 0 and a pointer that must not be read.
    const InterfaceEventRecord* InterfaceEvents(size_t& count) const override
    {
        count = events.size();
        return events.data();
    }
    bool CameraMoved() const override { return moved; }
    void ClearCameraMoved() override { moved = false; }
    bool CameraCanReport() override { return canReport; }
    void CameraOrientation(Orientation& o) override { o = orientation; }

    // The defaults describe a focused window in a mode where ticks report, so a test changes just
    // what it wants noticed. With mode 20 a tick sends nothing.
    int32_t mode = 30;
    bool hasWindow = true;
    int32_t displayMode = 2;
    bool focused = true;
    int32_t width = 800;
    int32_t height = 600;
    int32_t antialiasing = 2;
    std::vector<uint8_t> settings {38, 1, 2};
    std::vector<InterfaceEventRecord> events;
    bool moved = false;
    bool canReport = true;
    Orientation orientation;

private:
    ServerConnectionManager& m_connections;
};

class InputReporterTest : public ::testing::Test {
protected:
    InputReporterTest()
        : table(ServerProtSizeKinds())
        , server(table)
        , host(server.Manager())
        , reporter(host)
    {
    }

    // Keeps the stand-in listening while the test ticks.
    bool Serve() { return server.Serve("{\"expect\": 1000, \"timeout\": 8000}"); }

    // The constructor chains these in declaration order: the server takes the table, the host the
    // server's manager, the reporter the host. Reordering the fields would pass on members that
    // are not yet built.
    ServerProtTable table;
    kiln_test::GameStandIn server;
    ReporterHost host;
    InputReporter reporter;
};

} // namespace

TEST_F(InputReporterTest, OneTickSendsEventsCameraFocusWindowAndSettingsInOrder)
{
    ASSERT_TRUE(Serve());
    // The first record lies far beyond the last reported time (0) and clamps; the done one is
    // skipped; the next is 20 ms later.
    host.events = {{0x1234, 0, 50000000}, {0x77, 1, 50000010}, {0x2A, 0, 50000020}};
    host.moved = true;
    host.focused = false;
    host.displayMode = 3;
    reporter.RequestSettings();

    reporter.Tick();
    // Opcode 4 is the last message of the tick, so once it is recorded the four before it have
    // arrived too.
    ASSERT_TRUE(server.AwaitRecorded(4, 1));

    // An event takes four bytes, the low byte of its code and a 24-bit time difference. 0x1234
    // gives 34 and its time clamps to ffffff; 0x2A gives 2a and 50000020 - 50000000 = 20 gives
    // 000014. The difference runs from the first record's real time, not the clamped one or the
    // skipped record's.
    std::vector<RecordedMessage> expected = {
        {1, "34ffffff2a000014"},
        {56, "00040000"},       // identity orientation: H = 0 gives 1024, little-endian; V = 0
        {55, "00"},
        {66, "03" "0320" "0258" "02"}, // full screen, 800 x 600, antialiasing 2
        {4, "260102"},
    };
    // A keep-alive can land among the reported messages and does not come from the reporter, so it
    // is left out before the order is compared.
    std::vector<RecordedMessage> seen;
    for (const RecordedMessage& m : server.Recorded())
        if (m.opcode != kClientKeepAlive)
            seen.push_back(m);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(host.moved);
    // A sent camera report restarts the countdown, which holds the next one back for 20 ticks.
    EXPECT_EQ(reporter.CameraCountdown(), 20);
    EXPECT_TRUE(reporter.SettingsSent());
    EXPECT_EQ(reporter.ReportedDisplayMode(), 3);
    EXPECT_EQ(reporter.LastEventTime(), 50000020u);
}

TEST_F(InputReporterTest, CameraReportsAtMostEveryTwentyTicksAndOnlyWhenMoving)
{
    ASSERT_TRUE(Serve());
    // A report clears the flag, so it is set again before each tick. 41 ticks are the shortest run
    // that reaches a third report, and the 30 idle ticks afterwards outlast the countdown, so a
    // stray fourth would show.
    for (int tick = 0; tick < 41; ++tick) {
        host.moved = true;
        reporter.Tick();
    }
    // Ticks 1, 21 and 41 report. Then the camera stops: nothing more.
    for (int tick = 0; tick < 30; ++tick)
        reporter.Tick();
    // A focus report after the last tick marks the end of what was sent.
    host.focused = false;
    reporter.Tick();
    ASSERT_TRUE(server.AwaitRecorded(55, 1));
    EXPECT_EQ(server.Recorded(56).size(), 3u);
}

TEST_F(InputReporterTest, CameraThatCannotReportKeepsItsFlagForTheNextTick)
{
    ASSERT_TRUE(Serve());
    host.moved = true;
    host.canReport = false;
    reporter.Tick();
    EXPECT_TRUE(host.moved);
    // A refused report must not start the countdown, or the next tick could not send it.
    EXPECT_EQ(reporter.CameraCountdown(), 0);
    host.canReport = true;
    reporter.Tick();
    EXPECT_FALSE(host.moved);
    ASSERT_TRUE(server.AwaitRecorded(56, 1));
}

TEST_F(InputReporterTest, FocusChangesAreReportedOnlyAcrossTicks)
{
    ASSERT_TRUE(Serve());
    host.focused = false;
    host.focused = true; // lost and regained within one tick
    // Focus is sampled in Tick, so this one sees the same state as before and sends nothing.
    reporter.Tick();
    host.focused = false;
    reporter.Tick();
    host.focused = true;
    reporter.Tick();
    ASSERT_TRUE(server.AwaitRecorded(55, 2));
    EXPECT_EQ(server.Recorded(55), (std::vector<RecordedMessage> {{55, "00"}, {55, "01"}}));
}

TEST_F(InputReporterTest, EnteringTheGameReportsTheWindowOnceWithoutAWindowAsMode2)
{
    ASSERT_TRUE(Serve());
    host.hasWindow = false;
    host.width = 0x12345;
    reporter.OnAppModeChange(20, 30);
    reporter.OnAppModeChange(30, 35);
    reporter.Tick(); // no window: no display-mode difference to report
    ASSERT_TRUE(server.AwaitRecorded(66, 1));
    // The width goes out as its low 16 bits.
    EXPECT_EQ(server.Recorded(66), (std::vector<RecordedMessage> {{66, "02" "2345" "0258" "02"}}));
}

TEST_F(InputReporterTest, NothingHappensOutsideTheGameOrWithoutTheGameConnection)
{
    // Not connected at all.
    host.moved = true;
    host.focused = false;
    reporter.RequestSettings();
    reporter.Tick();
    EXPECT_EQ(reporter.SendWindowStatus(), 0);
    // What could not be sent stays pending: the flag, the focus state and the settings request are
    // as they were before the tick.
    EXPECT_TRUE(host.moved);
    EXPECT_EQ(reporter.FocusState(), 1);
    EXPECT_FALSE(reporter.SettingsSent());
    EXPECT_EQ(reporter.ReportedDisplayMode(), 2);

    // Now the connection exists and the same changes are still pending, so mode 20 alone holds
    // this tick back.
    ASSERT_TRUE(Serve());
    host.mode = 20;
    reporter.Tick();
    EXPECT_TRUE(host.moved);
    EXPECT_FALSE(reporter.SettingsSent());
}

TEST(InputReporterAngles, HorizontalWordAndOrientationAngles)
{
    struct Case {
        int32_t horizontal;
        int32_t word;
    };
    // The word is an eighth of the angle, counted backwards from 1024 and wrapped at 2048: 4096 /
    // 8 = 512 and 1024 - 512 = 512, while 16383 / 8 = 2047 and 1024 - 2047 = -1023 wraps to 1025.
    const Case words[] = {{0, 1024}, {16383, 1025}, {8192, 0}, {4096, 512}};
    for (const Case& c : words)
        EXPECT_EQ(InputReporter::CameraHorizontalWord(c.horizontal), c.word) << c.horizontal;

    // A quarter turn about the vertical axis is a quarter of 16384.
    double half = std::acos(-1.0) / 4.0;
    // A quaternion holds half the turn, so 45 degrees here stand for a turn of 90.
    Orientation yaw {0.0, std::sin(half), 0.0, std::cos(half)};
    // Neither expected angle is -1, so a result left unwritten would show.
    int32_t v = -1;
    int32_t h = -1;
    InputReporter::OrientationToAngles(yaw, v, h);
    EXPECT_EQ(v, 0);
    EXPECT_NEAR(h, 4096, 1);
    InputReporter::OrientationToAngles(Orientation {}, v, h);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(h, 0);
}

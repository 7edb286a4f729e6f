#include "vars/MouseRecorder.h"

#include "net/MessageTables.h"
#include "vars/MouseState.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

class MouseRecorderTest : public ::testing::Test {
protected:
    MouseRecorderTest()
        : table(ServerProtSizeKinds())
        , server(table)
        , recorder(mouse, [this] { return now; })
    {
    }

    void Move(float x, float y, uint64_t time) { mouse.moveRing.Write(MouseEvent {-1, x, y, x, y, time, 1}); }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> bodies;
        for (const auto& m : server.Recorded(MouseRecorder::kPathMessage))
            bodies.push_back(m.body);
        return bodies;
    }

    ServerProtTable table;
    kiln_test::GameStandIn server;
    MouseState mouse;
    uint64_t now = 100000;
    MouseRecorder recorder;
};

TEST_F(MouseRecorderTest, PathSamplesTakeTheirDeltaForms)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    Move(100, 200, 1000);  // first ever: 0xffff and the position
    Move(103, 200, 1060);  // 3 ticks, dx 3: small form
    Move(103, 200, 1070);  // same position: skipped
    Move(203, 150, 1100);  // 2 ticks, dx 100, dy -50: medium form
    Move(903, 150, 1200);  // 5 ticks, dx 700: large form
    Move(903, 160, 1900);  // 35 ticks: long pause
    Move(-5, 160, 1920);   // outside the window
    recorder.Flush(&server.Connection());
    ASSERT_TRUE(server.AwaitRecorded(110, 1));
    std::vector<std::string> bodies = Paths();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "0000"                 // time summary: remainder sum 0 over 6 samples
                         "ffff" "00c80064"      // first sample
                         "38e0"                 // 0x3000 + (35 << 6) + 32
                         "82" "e44e"            // medium
                         "c5" "00960387"        // large: 192 + 5, position (150 << 16) | 903
                         "e023" "00a00387"      // long pause: 0xe000 + 35
                         "c1" "80000000");      // 1 tick, dx far out: large form, outside the window
    EXPECT_EQ(recorder.LastX(), -1);
}

// Each form at the edges of its ranges: 7 ticks and deltas of -32 and 31 are still small, 8
// ticks or a delta of 32 or -33 are medium up to 31 ticks and deltas of -128 and 127, then large;
// 32 ticks are a long pause.
TEST_F(MouseRecorderTest, DeltaFormsAtTheEdgesOfTheirRanges)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    Move(1000, 1000, 1000);
    Move(1031, 968, 1140);  // 7 ticks, dx 31, dy -32
    Move(1032, 968, 1300);  // 8 ticks
    Move(1064, 999, 1300);  // dx 32, dy 31
    Move(1191, 871, 1920);  // 31 ticks, dx 127, dy -128
    Move(1319, 871, 2540);  // 31 ticks, dx 128
    Move(1320, 871, 3180);  // 32 ticks
    Move(1288, 902, 3200);  // dx -32, dy 31
    Move(1255, 902, 3220);  // dx -33
    Move(1127, 773, 3240);  // dx -128, dy -129
    Move(999, 773, 3260);   // dx -128
    recorder.Flush(&server.Connection());
    ASSERT_TRUE(server.AwaitRecorded(110, 1));
    std::vector<std::string> bodies = Paths();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "0000" "ffff" "03e803e8"
                         "7fc0"                 // small
                         "88" "8180"            // medium
                         "80" "a09f"            // medium
                         "9f" "ff00"            // medium
                         "df" "03670527"        // large
                         "e020" "03670528"      // long pause
                         "103f"                 // small
                         "81" "5f80"            // medium
                         "c1" "03050467"        // large
                         "81" "0080");          // medium
}

// Times that are not whole ticks leave remainders; the first two bytes carry their sum divided
// by the message's sample count and the rest of that division. The first sample ever adds no
// remainder but counts as a sample.
TEST_F(MouseRecorderTest, TimeSummaryCarriesTheSubTickRemainders)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    Move(100, 200, 1000);
    Move(101, 200, 1047); // 2 ticks, remainder 7
    Move(102, 200, 1080); // 1 tick, remainder 13
    Move(103, 200, 1139); // 2 ticks, remainder 19
    recorder.Flush(&server.Connection());
    Move(104, 200, 1160); // 1 tick, remainder 1
    Move(105, 200, 1205); // 2 ticks, remainder 5
    recorder.Flush(&server.Connection());
    ASSERT_TRUE(server.AwaitRecorded(110, 2));
    std::vector<std::string> bodies = Paths();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "0903"                 // 39 over 4 samples: 9, rest 3
                         "ffff" "00c80064" "2860" "1860" "2860");
    EXPECT_EQ(bodies[1], "0300"                 // 6 over 2 samples: 3, rest 0
                         "1860" "2860");
}

TEST_F(MouseRecorderTest, FullMessageDropsTheSampleInHandAndTheNextFlushStartsAnew)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    // 2 summary bytes + 6 first bytes + 119 small samples of 2 bytes reach 246.
    uint64_t t = 1000;
    Move(0, 0, t);
    for (int i = 1; i <= 130; ++i)
        Move(float(i % 2), 0, t += 20);
    recorder.Flush(&server.Connection());
    Move(50, 50, t += 20);
    recorder.Flush(&server.Connection());
    ASSERT_TRUE(server.AwaitRecorded(110, 2));
    std::vector<std::string> bodies = Paths();
    EXPECT_EQ(bodies[0].size(), 2u * 246u);
    // The second flush begins with the samples after the dropped one; the first of them is back
    // at the last reported position and is skipped, leaving nine small ones and a medium one.
    EXPECT_EQ(bodies[1].size(), 2u * (2 + 2 * 9 + 3));
}

TEST_F(MouseRecorderTest, ClickReportsPositionAndTimeSinceThePreviousClick)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    mouse.buttonRing.Write(MouseEvent {2, 70000.0f, 3.0f, 0, 0, 50000, 1});
    recorder.Flush(&server.Connection()); // no samples: only the click
    mouse.buttonRing.Clear();
    mouse.buttonRing.Write(MouseEvent {0, 10.0f, 20.0f, 0, 0, 50300, 1});
    recorder.Flush(&server.Connection());
    mouse.buttonRing.Clear();
    mouse.buttonRing.Write(MouseEvent {0, 10.0f, 20.0f, 0, 0, 90300, 1});
    recorder.Flush(&server.Connection());
    ASSERT_TRUE(server.AwaitRecorded(22, 3));
    std::vector<std::string> clicks;
    for (const auto& m : server.Recorded(22))
        clicks.push_back(m.body);
    EXPECT_EQ(clicks, (std::vector<std::string> {
                          // (y << 16) | x in the mixed byte order; x clamped to 0xffff; the first
                          // click's d = 0x7fff, and button 2 sets the top bit
                          "0300ffff" "7f" "ff",
                          "14000a00" "ac" "01", // d = 300: (300 - 128) & 0xff, 300 >> 8
                          "14000a00" "7f" "7f", // 40000 ms later: d = 0x7fff
                      }));
    EXPECT_TRUE(server.Recorded(110).empty());
}

// Once the tick takes presses off the ring, each press it took is reported once, in its tick;
// a second press of the same tick waits in the ring for the next one.
TEST_F(MouseRecorderTest, PressesTheTickTookAreReportedOnceEach)
{
    ServerConnection unconnected;
    mouse.OnButtonDown(0, 1.0f, 2.0f, 1000);
    mouse.OnButtonDown(0, 3.0f, 4.0f, 1100);
    ASSERT_TRUE(mouse.TakeTickPress());
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    EXPECT_EQ(recorder.LastClickTime(), 1000u);
    recorder.Flush(&unconnected); // the same tick's press again: nothing
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    ASSERT_TRUE(mouse.TakeTickPress());
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
    EXPECT_EQ(recorder.LastClickTime(), 1100u);
    // A press whose tick passed unreported is not reported later.
    mouse.OnButtonDown(1, 5.0f, 6.0f, 1200);
    ASSERT_TRUE(mouse.TakeTickPress());
    recorder.PassTickPress();
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
    EXPECT_EQ(recorder.LastClickTime(), 1100u);
}

TEST_F(MouseRecorderTest, IdleRecorderWaitsTwoSecondsBeforeReportingAgain)
{
    ServerConnection unconnected;
    Move(1, 1, 1000);
    now = 2000; // nothing reported yet, but only 2000 ms on the clock
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 0u);
    now = 2001;
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    Move(2, 2, 1500);
    now = 3000; // not more than 2000 ms after the report at 1000
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    now = 3001;
    recorder.Flush(&unconnected);
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
}

} // namespace
} // namespace hvn

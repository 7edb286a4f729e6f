#include "vars/TaggedInputRecorder.h"

#include "core/InputSignals.h"
#include "vars/VarStore.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

class TaggedInputRecorderTest : public ::testing::Test {
protected:
    TaggedInputRecorderTest()
        : table(ServerProtSizeKinds())
        , server(table)
    {
    }

    std::vector<std::string> Bodies(int opcode) const
    {
        std::vector<std::string> bodies;
        for (const auto& m : server.Recorded(opcode))
            bodies.push_back(m.body);
        return bodies;
    }

    uint64_t now = 1000;
    bool connected = true;
    ServerProtTable table;
    kiln_test::GameStandIn server;
    TaggedInputRecorder recorder {[this] { return now; }, [this] { return connected; }};
};

// The rings keep at most R - 1 unread records, losing their oldest, and record only while the
// game connection is connected.
TEST_F(TaggedInputRecorderTest, RingsKeepTheNewestRecordsAndRecordOnlyWhileConnected)
{
    struct Case {
        const char* name;
        bool connected;
        int clicks;
        int motions;
        bool answer;
        uint32_t unreadClicks;
        uint64_t oldestClickTime; // 0: none
        uint32_t sampleRead;
        uint32_t sampleWrite;
    };
    const Case cases[] = {
        {"eleven clicks in game", true, 11, 0, true, 9, 1002, 0, 0},
        {"clicks without a game connection", false, 3, 3, false, 0, 0, 0, 0},
        {"the 200th motion sample", true, 0, 200, true, 0, 0, 1, 0},
        {"one motion sample", true, 0, 1, true, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connected = c.connected;
        TaggedInputRecorder fresh {[this] { return now; }, [this] { return connected; }};
        for (int i = 0; i < c.clicks; ++i) {
            now = 1000 + uint64_t(i);
            EXPECT_EQ(fresh.RecordClick(i, i, 0, 0), c.answer);
        }
        for (int i = 0; i < c.motions; ++i)
            EXPECT_EQ(fresh.RecordMotion(i, i, 0, 0), c.answer);
        EXPECT_EQ(fresh.UnreadClicks(), c.unreadClicks);
        const MouseEventRecord* oldest = fresh.Clicks().Oldest();
        EXPECT_EQ(oldest ? oldest->time : 0, c.oldestClickTime);
        EXPECT_EQ(fresh.Samples().ReadIndex(), c.sampleRead);
        EXPECT_EQ(fresh.Samples().WriteIndex(), c.sampleWrite);
        if (const MouseEventRecord* sample = fresh.Samples().Newest()) {
            EXPECT_EQ(sample->kind, -1);
        }
    }
}

// Message 93: the delta since the last click sent, little-endian (0xffff for the first and for
// pauses of 65535 ms and more), x and y clamped to 0..65535 big-endian, then the argument byte.
// A motion report between two clicks does not shorten the second click's delta.
TEST_F(TaggedInputRecorderTest, ClicksCarryTheirDeltaClampedPositionAndArgumentByte)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    struct Step {
        uint64_t time;
        int32_t x;
        int32_t y;
        int32_t a3;
        int32_t a4;
        uint64_t motionAfter; // 0: none; else a motion sample at this time is reported first
        const char* body;
    };
    const Step steps[] = {
        {1000, 10, 20, 0, 0, 0, "ffff" "000a" "0014" "80"},          // first click
        {1300, -1, 70000, 1, 0, 1400, "2c01" "0000" "ffff" "7e"},    // 300 ms; clamped; 128 - 2
        {1800, 5, 6, 2, 1, 1700, "f401" "0005" "0006" "7b"},         // from the last click, not the motion
        {71800, 65535, 0, 0, 3, 0, "ffff" "ffff" "0000" "7f"},       // 70 s: clamped; only a4 & 1
        {71801, 1, 65534, 64, 0, 0, "0100" "0001" "fffe" "00"},      // 128 - 128; the last unclamped y
    };
    for (const Step& s : steps) {
        now = s.time;
        ASSERT_TRUE(recorder.RecordClick(s.x, s.y, s.a3, s.a4));
        if (s.motionAfter != 0) {
            now = s.motionAfter;
            ASSERT_TRUE(recorder.RecordMotion(s.x + 1, s.y + 1, 0, 0));
        }
        recorder.Flush(&server.Connection());
    }
    ASSERT_TRUE(server.AwaitRecorded(93, std::size(steps)));
    std::vector<std::string> expected;
    for (const Step& s : steps)
        expected.push_back(s.body);
    EXPECT_EQ(Bodies(93), expected);
    EXPECT_EQ(recorder.UnreadClicks(), 0u);
    // Each motion sample went out as its own message 105, each followed by its argument byte.
    EXPECT_EQ(Bodies(105).size(), 2u);
    for (const std::string& body : Bodies(105))
        EXPECT_EQ(body.substr(body.size() - 2), "80") << body;
}

// Due: an unread click, or more than 2000 ms since the last sample was reported.
TEST_F(TaggedInputRecorderTest, DueOnAClickOrAfterTwoSecondsWithoutAReport)
{
    ServerConnection unconnected;
    now = 5000;
    ASSERT_TRUE(recorder.RecordMotion(10, 10, 0, 0));
    recorder.Flush(&unconnected);
    ASSERT_EQ(recorder.LastReportTime(), 5000u);
    const struct {
        uint64_t time;
        bool click;
        bool due;
    } cases[] = {
        {5000 + 1999, false, false},
        {5000 + 2000, false, false},
        {5000 + 2001, false, true},
        {5000 + 10, true, true},
    };
    for (const auto& c : cases) {
        now = c.time;
        if (c.click) {
            ASSERT_TRUE(recorder.RecordClick(0, 0, 0, 0));
        }
        EXPECT_EQ(recorder.IsDue(), c.due) << c.time;
    }
}

// The button-down signals record clicks with the button's number as the third argument, the
// motion signal records samples; neither consumes the event, and the recorder's end
// disconnects them all.
TEST_F(TaggedInputRecorderTest, SignalsFeedTheRingsUntilTheRecorderGoes)
{
    InputSignals signals;
    // The variable store listens to the same signals; both must hear every event, wherever the
    // two listeners lie in the set.
    VarStore store(signals);
    {
        TaggedInputRecorder listening {[this] { return now; }, [] { return true; }};
        listening.Connect(signals);
        EXPECT_FALSE(signals.leftDown.Emit(1.0f, 2.0f));
        EXPECT_FALSE(signals.middleDown.Emit(3.0f, 4.0f));
        EXPECT_FALSE(signals.rightDown.Emit(5.0f, 6.0f));
        EXPECT_FALSE(signals.leftUp.Emit(7.0f, 8.0f));
        EXPECT_FALSE(signals.mouseMove.Emit(9.0f, 10.0f));
        ASSERT_EQ(listening.UnreadClicks(), 3u);
        EXPECT_EQ(listening.UnreadSamples(), 1u);
        const auto& clicks = listening.Clicks();
        for (uint32_t i = 0; i < 3; ++i) {
            const MouseEventRecord& click = *(&clicks.Oldest()[0] + i);
            EXPECT_EQ(click.firstArgument, int32_t(i));
            EXPECT_EQ(click.secondArgument, 0);
            EXPECT_EQ(click.x, float(1 + 2 * i));
        }
        EXPECT_EQ(store.mouse.buttonRing.UnreadCount(), 3u);
        EXPECT_EQ(store.mouse.moveRing.UnreadCount(), 1u);
        EXPECT_EQ(signals.leftDown.ListenerCount(), 2u);
        EXPECT_EQ(signals.mouseMove.ListenerCount(), 2u);
    }
    EXPECT_EQ(signals.leftDown.ListenerCount(), 1u);
    EXPECT_EQ(signals.middleDown.ListenerCount(), 1u);
    EXPECT_EQ(signals.rightDown.ListenerCount(), 1u);
    EXPECT_EQ(signals.mouseMove.ListenerCount(), 1u);
}

} // namespace
} // namespace hvn

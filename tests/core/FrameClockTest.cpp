/*
 * Feeds fixed nanosecond readings to the frame clock and fixed samples to the frame statistics, so
 * the expected numbers can be worked out by hand. The clock needs a first tick as its starting
 * point before deltas mean anything; the statistics gather samples over successive Update calls.
 */
#include "core/FrameClock.h"
#include "core/FrameStats.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(FrameClockTest, TicksMeasureDeltasFromTheFirstTick)
{
    FrameClock clock;
    EXPECT_EQ(clock.NowMilliseconds(), 0u);

    clock.TickAt(5'000'000'000);
    EXPECT_EQ(clock.NowMilliseconds(), 5000u);
    EXPECT_EQ(clock.Start(), 5'000'000'000u);
    // One tick gives no interval yet, so the seconds come back as the floor of one microsecond.
    EXPECT_EQ(clock.DeltaSeconds(), 1e-6);
    EXPECT_EQ(clock.SecondsSinceStart(), 0.0f);

    clock.TickAt(5'016'000'000);
    EXPECT_EQ(clock.Delta(), 16'000'000u);
    EXPECT_DOUBLE_EQ(clock.DeltaSeconds(), 0.016);
    EXPECT_FLOAT_EQ(clock.SecondsSinceStart(), 0.016f);
    EXPECT_EQ(clock.NowMilliseconds(), 5016u);

    // Two ticks at the same reading: delta 0, but the seconds never divide by 0.
    clock.TickAt(5'016'000'000);
    EXPECT_EQ(clock.Delta(), 0u);
    EXPECT_EQ(clock.DeltaSeconds(), 1e-6);
}

TEST(FrameClockTest, ClockGoingBackwardsStartsAgain)
{
    FrameClock clock;
    clock.TickAt(9'000'000'000);
    clock.TickAt(9'010'000'000);
    clock.TickAt(8'000'000'000);
    EXPECT_EQ(clock.Start(), 8'000'000'000u);
    EXPECT_EQ(clock.LastTick(), 8'000'000'000u);
    // After a step back Delta and DeltaSeconds disagree: the old 10 ms stays in one, the floor is
    // returned by the other.
    EXPECT_EQ(clock.Delta(), 10'000'000u) << "the delta is left as it was";
    EXPECT_EQ(clock.DeltaSeconds(), 1e-6);
    EXPECT_EQ(clock.SecondsSinceStart(), 0.0f);
    EXPECT_EQ(clock.NowMilliseconds(), 8000u);
}

// Plays one frame: the samples, in nanoseconds, must be set before Update takes them in.
void Frame(FrameStats& stats, uint64_t interval, uint64_t render = 0, uint64_t idle = 0)
{
    stats.intervalSample = interval;
    stats.renderSample = render;
    stats.idleSample = idle;
    stats.Update();
}

TEST(FrameStatsTest, EarlyRatesAreHighUntilTheRingsFill)
{
    FrameStats stats;
    Frame(stats, 15'000'000, 3'000'000, 1'500'000);
    // One 15 ms frame over a ring of 15 averages to 1 ms: 1000 fps.
    EXPECT_FLOAT_EQ(stats.fps, 1000.0f);
    EXPECT_EQ(stats.highestFps, 1000u);
    EXPECT_EQ(stats.lowestFps, 0u);
    EXPECT_FLOAT_EQ(stats.averageRender, 0.2f);
    EXPECT_FLOAT_EQ(stats.averageIdle, 0.1f);
    // The running average divides by the frames seen, not by the ring size: 1000 / 15 ms is 66
    // after truncation.
    EXPECT_EQ(stats.runningFps, 66u);

    // Fourteen more frames fill the ring and bring its index back to 0.
    for (int i = 1; i < 15; ++i)
        Frame(stats, 15'000'000);
    EXPECT_NEAR(stats.fps, 1e9 / 15'000'000.0, 1e-3);
    EXPECT_EQ(stats.highestFps, 1000u) << "the early maximum is kept";
    EXPECT_EQ(stats.lowestFps, 0u);
    EXPECT_EQ(stats.ringIndex, 0u);
}

TEST(FrameStatsTest, RunningAverageCountsWholeMilliseconds)
{
    FrameStats stats;
    Frame(stats, 16'666'667);
    EXPECT_FLOAT_EQ(stats.runningAverage, 16.0f);
    EXPECT_EQ(stats.runningFps, 62u);
    Frame(stats, 33'999'999);
    // The frames count as 16 and 33 ms, averaging 24.5. The rate of 41 fits 1000 / 24, with the
    // half dropped first; 1000 / 24.5 would truncate to 40.
    EXPECT_FLOAT_EQ(stats.runningAverage, 24.5f);
    EXPECT_EQ(stats.runningFps, 41u);
    EXPECT_EQ(stats.framesCounted, 2u);
}

TEST(FrameStatsTest, LowestFpsFollowsWhenSetAboveFirst)
{
    FrameStats stats;
    // The minimum starts at 0, which no rate can undercut, so it has to be raised before it can
    // follow. Over 15 slots, one 150 ms frame averages 10 ms (100 fps) and two average 20 ms (50
    // fps).
    stats.lowestFps = 100000;
    Frame(stats, 150'000'000);
    EXPECT_EQ(stats.lowestFps, 100u);
    Frame(stats, 150'000'000);
    EXPECT_EQ(stats.lowestFps, 50u);
}

} // namespace
} // namespace hvn

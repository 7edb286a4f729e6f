#include "app/FramePacing.h"

#include <gtest/gtest.h>

using namespace hvn::frame_pacing;

TEST(FramePacing, DueTicks)
{
    struct Case {
        int64_t nowMs;
        int64_t baseMs;
        int64_t ticksDone;
        uint32_t due;
        int64_t ticksDoneAfter;
    };
    const Case cases[] = {
        // The first frame within one tick of the base: nothing is due (no wrapped backlog).
        {1005, 1000, 1, 0, 1},
        {1000, 1000, 1, 0, 1},
        // One tick passed since tick 1 was done.
        {1040, 1000, 1, 1, 1},
        {1059, 1000, 1, 1, 1},
        {1060, 1000, 1, 2, 1},
        // A 5 s stall runs 100 ticks and drops the rest.
        {6000, 1000, 0, 100, 150},
        // Exactly 100 behind: all run.
        {3000, 1000, 0, 100, 0},
        // A clock before the base (never expected): nothing due.
        {900, 1000, 1, 0, 1},
    };
    for (const Case& c : cases) {
        DueTicks result = ComputeDueTicks(c.nowMs, c.baseMs, 20, c.ticksDone);
        EXPECT_EQ(result.due, c.due) << c.nowMs << " " << c.ticksDone;
        EXPECT_EQ(result.ticksDone, c.ticksDoneAfter) << c.nowMs << " " << c.ticksDone;
    }
}

TEST(FramePacing, CapSleepsTheRemainderAndAdvancesByWholePeriods)
{
    struct Case {
        int32_t cap;
        int64_t markNs;
        int64_t nowNs;
        int64_t sleepNs;
        int64_t markAfter;
    };
    const int64_t period60 = 1000000000 / 60;
    const Case cases[] = {
        // 4 ms of work at cap 60 sleeps the remaining ~12.67 ms.
        {60, 0, 4000000, period60 - 4000000, period60},
        // A 30 ms frame does not sleep; the mark becomes now.
        {60, 0, 30000000, 0, 30000000},
        // Uncapped never sleeps.
        {0, 0, 1000, 0, 1000},
        {-5, 0, 1000, 0, 1000},
    };
    for (const Case& c : cases) {
        PaceResult result = Pace(c.cap, c.markNs, c.nowNs);
        EXPECT_EQ(result.sleepNs, c.sleepNs) << c.cap << " " << c.nowNs;
        EXPECT_EQ(result.frameMark, c.markAfter) << c.cap << " " << c.nowNs;
    }
}

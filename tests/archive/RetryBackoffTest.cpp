#include "archive/RetryBackoff.h"

#include <gtest/gtest.h>

using namespace hvn;

TEST(RetryBackoffTest, WaitDoublesFromOneSecondUpToThirtyAndReportsFromTheThirdRefusal)
{
    struct Step {
        uint64_t waitMs;
        bool report;
    };
    const Step kSteps[] = {
        { 1000,  false },
        { 2000,  false },
        { 4000,  true  },
        { 8000,  true  },
        { 16000, true  },
        { 30000, true  },
        { 30000, true  },
    };
    RetryBackoff retry;
    uint64_t now = 700;
    EXPECT_TRUE(retry.MayAsk(now));
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.waitMs);
        retry.Refused(now);
        EXPECT_EQ(retry.DelayMs(), step.waitMs);
        EXPECT_EQ(retry.ShouldReport(), step.report);
        EXPECT_FALSE(retry.MayAsk(now + step.waitMs - 1));
        EXPECT_TRUE(retry.MayAsk(now + step.waitMs));
        now += step.waitMs + 37;
    }
    retry.Accepted();
    EXPECT_EQ(retry.Refusals(), 0u);
    EXPECT_FALSE(retry.ShouldReport());
    EXPECT_TRUE(retry.MayAsk(0));
    retry.Refused(now);
    EXPECT_EQ(retry.DelayMs(), 1000u);
}

// The figure the archive server sees: a master index refused on every reply is asked for at
// most six times in its first 30 seconds, where a retry on every 20 ms tick made 1,500.
TEST(RetryBackoffTest, AlwaysRefusedRequestsStayFewInTheFirstThirtySeconds)
{
    RetryBackoff retry;
    int requests = 0;
    for (uint64_t now = 0; now < 30000; now += 20) {
        if (!retry.MayAsk(now))
            continue;
        ++requests;
        retry.Refused(now);
    }
    EXPECT_LE(requests, 6);
    EXPECT_GE(requests, 4);
}

#include "archive/RetryBackoff.h"

#include <gtest/gtest.h>

#include <vector>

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

// A shorter first wait doubles the same way, to the same cap; 0 keeps the second.
TEST(RetryBackoffTest, AGivenFirstWaitDoublesUpToTheSameCap)
{
    struct Case {
        uint64_t firstMs;
        std::vector<uint64_t> waitsMs;
    };
    const Case cases[] = {
        { 250,   { 250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 } },
        { 0,     { 1000, 2000, 4000 } },
        { 40000, { 30000, 30000 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstMs);
        RetryBackoff retry(c.firstMs);
        uint64_t now = 0;
        for (size_t i = 0; i < c.waitsMs.size(); ++i) {
            retry.Refused(now);
            EXPECT_EQ(retry.DelayMs(), c.waitsMs[i]) << i;
            EXPECT_EQ(retry.ShouldReport(), i + 1 >= RetryBackoff::RefusalsBeforeReport) << i;
            EXPECT_FALSE(retry.MayAsk(now + c.waitsMs[i] - 1)) << i;
            now += c.waitsMs[i];
        }
        retry.Accepted();
        retry.Refused(now);
        EXPECT_EQ(retry.DelayMs(), c.waitsMs[0]);
    }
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

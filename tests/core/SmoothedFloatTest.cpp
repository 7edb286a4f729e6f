#include "core/SmoothedFloat.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(SmoothedFloatTest, ValueFollowsTheLineBetweenStartAndEnd)
{
    SmoothedFloat value;
    value.SetTarget(10.0f, 100, 1000); // From 0 at 1000 to 10 at 1100.
    struct Case {
        uint64_t time;
        float expected;
    };
    const Case cases[] = {
        { 0, 0.0f },     // Before the start: the start value.
        { 999, 0.0f },
        { 1000, 0.0f },
        { 1025, 2.5f },
        { 1050, 5.0f },
        { 1099, 9.9f },
        { 1100, 10.0f }, // At and after the end: the target.
        { 5000, 10.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(value.ValueAt(c.time), c.expected, 1e-5f) << "time " << c.time;
}

TEST(SmoothedFloatTest, RetargetingMidwayStartsFromTheValueReached)
{
    SmoothedFloat value;
    value.SetTarget(10.0f, 100, 1000);
    value.SetTarget(-10.0f, 200, 1050); // Halfway: 5 reached so far.
    EXPECT_NEAR(value.ValueAt(1050), 5.0f, 1e-6f);
    EXPECT_EQ(value.startTime, 1050u);
    EXPECT_EQ(value.endTime, 1250u);
    EXPECT_NEAR(value.ValueAt(1150), -2.5f, 1e-5f);
    EXPECT_EQ(value.ValueAt(1250), -10.0f);

    // A zero duration jumps to the new target at once.
    value.SetTarget(3.0f, 0, 1300);
    EXPECT_EQ(value.ValueAt(1300), 3.0f);
    EXPECT_EQ(value.ValueAt(1299), -10.0f);

    // Large clock values keep their precision: the fraction is taken in double precision.
    SmoothedFloat late;
    late.startTime = late.endTime = 1ull << 40;
    late.SetTarget(1.0f, 1000, (1ull << 40) + 7);
    EXPECT_NEAR(late.ValueAt((1ull << 40) + 7 + 250), 0.25f, 1e-6f);
}

TEST(SmoothedFloatTest, SmoothstepFormEasesBothEnds)
{
    SmoothstepFloat value;
    value.SetTarget(1.0f, 750, 1000); // From 0 at 1000 to 1 at 1750.
    struct Case {
        uint64_t time;
        float expected;
    };
    // f = (t - 1000) / 750; value = f * f * (3 - 2f).
    const Case cases[] = {
        { 500, 0.0f },
        { 1000, 0.0f },
        { 1075, 0.028f },  // f = 0.1
        { 1375, 0.5f },    // f = 0.5: the midpoint is the same as the linear form's
        { 1600, 0.896f },  // f = 0.8
        { 1750, 1.0f },
        { 9000, 1.0f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(value.ValueAt(c.time), c.expected, 1e-5f) << "time " << c.time;

    // Turning back at the top runs down over the same legs, restarting from the eased value.
    value.SetTarget(0.0f, 750, 1750);
    EXPECT_EQ(value.startValue, 1.0f);
    EXPECT_NEAR(value.ValueAt(1750 + 75), 1.0f - 0.028f, 1e-5f);
    EXPECT_EQ(value.ValueAt(2500), 0.0f);

    // Interrupted early, it restarts from the eased value, not from the linear one.
    SmoothstepFloat interrupted;
    interrupted.SetTarget(10.0f, 100, 0);
    interrupted.SetTarget(0.0f, 100, 10); // f = 0.1: eased 0.28, linear would be 1.0
    EXPECT_NEAR(interrupted.startValue, 0.28f, 1e-5f);
}

} // namespace
} // namespace hvn

#include "world/HysteresisFlag.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

struct HysteresisCase {
    bool onBefore;
    int32_t value;
    bool allowed;
    bool onAfter;
    int32_t counterAfter;
};

// The loading hold's thresholds: on below 20 when allowed, off at 90; the counter starts at 7 in
// every case so that a switch-off shows it cleared.
TEST(HysteresisFlagTest, SwitchesOnBelowLowWhenAllowedAndOffAtHigh)
{
    const HysteresisCase cases[] = {
        // on     value  allowed  on'    counter'
        { false,  19,    true,    true,  7 },
        { false,  20,    true,    false, 7 },
        { false,  0,     false,   false, 7 },
        { true,   89,    false,   true,  7 },
        { true,   90,    false,   false, 0 },
        { true,   100,   true,    false, 0 },
        { true,   5,     true,    true,  7 },
    };
    for (const HysteresisCase& c : cases) {
        HysteresisFlag flag { 20, 90, 0, 100, 7, c.onBefore };
        flag.Update(c.value, c.allowed);
        EXPECT_EQ(flag.on, c.onAfter) << "value " << c.value << " allowed " << c.allowed;
        EXPECT_EQ(flag.counter, c.counterAfter) << "value " << c.value;
        EXPECT_EQ(flag.lastValue, c.value);
    }
}

TEST(HysteresisFlagTest, KeepsTheLowestValueSinceTheMinimumWasReset)
{
    HysteresisFlag flag { 20, 90, 0, 100, 0, false };
    EXPECT_EQ(flag.Update(60, false), 60);
    EXPECT_EQ(flag.Update(40, false), 40);
    EXPECT_EQ(flag.Update(70, false), 40);
    EXPECT_EQ(flag.lastValue, 70);
}

TEST(HysteresisFlagTest, NewThresholdsSwitchOffAHoldWhoseMinimumReachedTheNewHigh)
{
    struct ThresholdCase {
        bool onBefore;
        int32_t minimum;
        int32_t high;
        bool onAfter;
        int32_t counterAfter;
    };
    const ThresholdCase cases[] = {
        // on     minimum  high  on'    counter'
        { true,   40,      50,   true,  7 },
        { true,   50,      50,   false, 0 },
        { true,   80,      50,   false, 0 },
        { false,  10,      50,   false, 7 },
    };
    for (const ThresholdCase& c : cases) {
        HysteresisFlag flag { 20, 90, 60, c.minimum, 7, c.onBefore };
        flag.SetThresholds(5, c.high);
        EXPECT_EQ(flag.low, 5);
        EXPECT_EQ(flag.high, c.high);
        EXPECT_EQ(flag.on, c.onAfter) << "minimum " << c.minimum << " high " << c.high;
        EXPECT_EQ(flag.counter, c.counterAfter) << "minimum " << c.minimum;
        // The next update is judged by the new thresholds.
        flag.Update(c.high, false);
        EXPECT_FALSE(flag.on) << "minimum " << c.minimum;
    }
}

} // namespace
} // namespace hvn

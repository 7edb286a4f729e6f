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

} // namespace
} // namespace hvn

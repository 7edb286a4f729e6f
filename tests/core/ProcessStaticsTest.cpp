/*
 * Checks that the process-wide objects start in their expected state and that repeated calls
 * answer the same object.
 */
#include "core/ProcessStatics.h"

#include "core/Clock.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// The standard fixes the 10,000th output of a default-constructed std::mt19937.
constexpr uint32_t kProcessStaticsTenThousandthDraw = 4123659995u;

TEST(ProcessStatics, TheTwisterStartsInTheStandardStateAndEachStaticIsOneObject)
{
    // A copy, so the draws below leave the shared twister untouched. Skipping 9,999 makes the next
    // draw the 10,000th, provided nothing drew from the shared one earlier.
    std::mt19937 copy = ProcessTwister();
    copy.discard(9999);
    EXPECT_EQ(copy(), kProcessStaticsTenThousandthDraw);
    EXPECT_EQ(&ProcessTwister(), &ProcessTwister());
    EXPECT_EQ(&ProcessRandomDevice(), &ProcessRandomDevice());
    EXPECT_EQ(&SharedClock(), &SharedClock());
}

TEST(ProcessStatics, TheClockRecordHoldsItsBuildTimeAndACounterAtZero)
{
    const SharedClockRecord& record = SharedClock();
    EXPECT_EQ(record.counter, 0u);
    EXPECT_GT(record.startNanoseconds, 0u);
    EXPECT_LE(record.startNanoseconds, MonotonicNanoseconds());
}

} // namespace
} // namespace hvn

#include "core/Assertions.h"
#include "core/Clock.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(AssertionsDeathTest, VerifyNamesTheExpressionFileAndLine)
{
    int value = 3;
    EXPECT_DEATH(KILN_VERIFY(value == 4), "AssertionsTest\\.cpp\\([0-9]+\\): Assertion failed: value == 4");
}

TEST(AssertionsDeathTest, VerifyNotReachedAborts)
{
    EXPECT_DEATH(KILN_VERIFY_NOT_REACHED(), "not reached");
}

#if defined(KILN_DEBUG)
TEST(AssertionsDeathTest, AssertIsCheckedInDebugBuilds)
{
    int value = 0;
    EXPECT_DEATH(KILN_ASSERT(value != 0), "Assertion failed: value != 0");
}
#endif

TEST(Assertions, PassingChecksDoNotEvaluateTwice)
{
    int calls = 0;
    auto count = [&] { return ++calls > 0; };
    KILN_VERIFY(count());
    EXPECT_EQ(calls, 1);
}

TEST(Clock, UnitsAgreeAndNeverGoBackwards)
{
    uint64_t ms = MonotonicMilliseconds();
    uint64_t ns = MonotonicNanoseconds();
    uint64_t ms2 = MonotonicMilliseconds();
    EXPECT_LE(ms, ns / 1000000u);
    EXPECT_LE(ns / 1000000u, ms2);
    // Read in order into locals: the two sides of a comparison macro are function arguments,
    // evaluated in no fixed order, and the later read may come first.
    const uint64_t us = MonotonicMicroseconds();
    const uint64_t ms3 = MonotonicMilliseconds();
    EXPECT_LE(us / 1000u, ms3);
}

} // namespace
} // namespace hvn

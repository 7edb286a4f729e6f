#include "core/StackTrace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kRoom = 256;

struct Capture {
    int32_t count;
    std::vector<uint64_t> values;
};

// Every capture goes through this one call site, so captures made with different parameters see
// the same frames and can be compared entry by entry.
__attribute__((noinline)) Capture CaptureHere(int32_t skip, int32_t max)
{
    Capture capture { 0, std::vector<uint64_t>(kRoom, 0xDEADu) };
    capture.count = CaptureStackTrace(skip, max, capture.values.data());
    asm volatile("" ::: "memory");
    return capture;
}

__attribute__((noinline)) Capture CaptureDeeper(int levels, int32_t skip, int32_t max)
{
    Capture capture = levels == 0 ? CaptureHere(skip, max) : CaptureDeeper(levels - 1, skip, max);
    asm volatile("" ::: "memory");
    return capture;
}

// A full capture and one with the given parameters, both taken from the same call site, so that
// every frame outside the capture functions has the same return address in both.
__attribute__((noinline)) std::vector<Capture> FullAndLimited(int32_t skip, int32_t max)
{
    const int32_t parameters[2][2] = { { 0, kRoom }, { skip, max } };
    std::vector<Capture> captures;
    for (const auto& p : parameters)
        captures.push_back(CaptureDeeper(0, p[0], p[1]));
    return captures;
}

TEST(StackTrace, FullCaptureIsTheDepthFollowedByZeros)
{
    Capture capture = CaptureDeeper(0, 0, kRoom);
    ASSERT_GT(capture.count, 3);
    ASSERT_LT(capture.count, kRoom);
    for (int32_t i = 0; i < capture.count; ++i)
        EXPECT_NE(capture.values[i], 0u) << i;
    for (int32_t i = capture.count; i < kRoom; ++i)
        ASSERT_EQ(capture.values[i], 0u) << i;

    // Three more frames of recursion are three more addresses.
    EXPECT_EQ(CaptureDeeper(3, 0, kRoom).count, capture.count + 3);
}

TEST(StackTrace, SmallArrayKeepsTheInnermostFrames)
{
    for (int32_t max : { 1, 2, 5 }) {
        std::vector<Capture> captures = FullAndLimited(0, max);
        const Capture& full = captures[0];
        const Capture& small = captures[1];
        ASSERT_EQ(small.count, max);
        for (int32_t i = 0; i < max; ++i)
            EXPECT_EQ(small.values[i], full.values[i]) << "max " << max << " entry " << i;
        EXPECT_EQ(small.values[max], 0xDEADu) << "wrote past max " << max;
    }
}

TEST(StackTrace, SkipDropsTheInnermostFrames)
{
    struct Case {
        int32_t skip;
        int32_t max;
    } cases[] = { { 1, kRoom }, { 2, kRoom }, { 2, 6 } };
    for (const Case& c : cases) {
        std::vector<Capture> captures = FullAndLimited(c.skip, c.max);
        const Capture& full = captures[0];
        const Capture& skipped = captures[1];
        int32_t stored = c.max < full.count ? c.max : full.count;
        ASSERT_EQ(skipped.count, stored - c.skip) << c.skip << "/" << c.max;
        for (int32_t i = 0; i < skipped.count; ++i)
            EXPECT_EQ(skipped.values[i], full.values[i + c.skip]) << i;
        for (int32_t i = skipped.count; i < c.max; ++i)
            EXPECT_EQ(skipped.values[i], 0u) << i;
    }
}

TEST(StackTrace, SkippingEverythingCapturedGivesNoFrames)
{
    Capture capture = CaptureDeeper(0, 5, 5);
    EXPECT_EQ(capture.count, 0);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(capture.values[i], 0u) << i;
}

TEST(StackTrace, SkippingMoreThanTheDepthIsNegativeAndWritesNoZeros)
{
    Capture capture = CaptureDeeper(0, 10, 4);
    EXPECT_EQ(capture.count, 4 - 10);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NE(capture.values[i], 0u) << i;
}

}
}

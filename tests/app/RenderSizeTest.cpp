/*
 * Runs ScaleToRenderSize over a table of sizes and scales, comparing both the returned flag and
 * the size it writes through its last argument.
 */
#include "app/RenderSize.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hvn {
namespace {

TEST(RenderSize, DividesByTheScaleAndRoundsHalfAwayFromZero)
{
    struct Case {
        int32_t width;
        int32_t height;
        float scale;
        bool ok;
        int32_t expectedWidth;
        int32_t expectedHeight;
    };
    // 1000 / 1.5 is 666.67 and 700 / 1.5 is 466.67, so truncating would fail that row. In the last
    // row 2000000000 / 0.5 is 4000000000, above the int32 limit of 2147483647; the height alone
    // would fit, yet the whole call must be refused.
    const Case cases[] = {
        {1280, 720, 1.0f,      true,  1280, 720},
        {1280, 720, 2.0f,      true,  640,  360},
        {1,    1,   2.0f,      true,  1,    1},    // 0.5 rounds up, not to an empty size
        {3,    5,   2.0f,      true,  2,    3},    // 1.5 and 2.5 both round away from zero
        {1000, 700, 1.5f,      true,  667,  467},
        {800,  600, 0.5f,      true,  1600, 1200},
        {0,    600, 1.0f,      false, -1,   -1},
        {800,  0,   2.0f,      false, -1,   -1},
        {-4,   600, 1.0f,      false, -1,   -1},
        {800,  600, 0.0f,      false, -1,   -1},
        {800,  600, -1.0f,     false, -1,   -1},
        {800,  600, NAN,       false, -1,   -1},
        {2000000000, 600, 0.5f, false, -1,  -1},   // beyond int32
    };
    for (const Case& c : cases) {
        // Refused rows expect this -1 back in both fields, so a call that returns false after
        // writing even one of them fails.
        RenderSize size {-1, -1};
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the streamed
        // input tells which row it was.
        EXPECT_EQ(ScaleToRenderSize(c.width, c.height, c.scale, size), c.ok) << c.width << "x" << c.height << " / " << c.scale;
        EXPECT_EQ(size.width, c.expectedWidth) << c.width << "x" << c.height << " / " << c.scale;
        EXPECT_EQ(size.height, c.expectedHeight) << c.width << "x" << c.height << " / " << c.scale;
    }
}

} // namespace
} // namespace hvn

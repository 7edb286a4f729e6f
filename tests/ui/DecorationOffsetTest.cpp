/*
 * Checks a decoration's turn and pixel shift row by row: each table row goes through one
 * ComputeDecorationOffset call, and its angle, dx and dz are compared with worked values.
 */
#include "ui/DecorationOffset.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(DecorationOffsetTest, RotationTablesLocationTypesAndTheDiagonalShift)
{
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kQuarterPi = 0.7853982f;
    struct Case {
        uint8_t type;
        uint8_t rotation;
        int32_t offset;
        uint8_t flag;
        float scaleX;
        float scaleZ;
        // Radians: a quarter turn per rotation step, plus an eighth for the diagonal types, so
        // type 11 at rotation 2 expects pi + pi/4.
        float angle;
        // Whole numbers, truncated toward zero after scaling: type 24 at scaleX 0.5 gives 180.992
        // x 0.5 = 90.496, so 90, and dz is -90 although scaleZ is 1.
        int32_t dx;
        int32_t dz;
    } cases[] = {
        {5,  1, 0,  0, 1.0f, 1.0f, kHalfPi,               0,    -65},
        {5,  2, 9,  0, 2.0f, 1.0f, 2 * kHalfPi,           -20,  0},
        {4,  3, 0,  0, 1.0f, 1.0f, 3 * kHalfPi,           0,    0},
        {4,  1, 10, 1, 1.0f, 1.0f, kHalfPi,               -6,   -6},
        // 33 on the diagonal, then 0.707 x 256 = 180.992 truncated: not the square root of one half.
        {6,  0, 0,  0, 1.0f, 1.0f, kQuarterPi,            213,  -213},
        {11, 2, 0,  0, 1.0f, 1.0f, 2 * kHalfPi + kQuarterPi, 0,  0},
        {10, 3, 5,  1, 1.0f, 1.0f, 3 * kHalfPi,           0,    0},
        {8,  0, 0,  0, 1.0f, 1.0f, kQuarterPi,            180,  -180},
        {24, 0, 0,  0, 0.5f, 1.0f, kQuarterPi,            90,   -90},
        // Type 7 turns by pi first: the shift points the other way.
        {7,  0, 0,  0, 1.0f, 1.0f, 3.1415927f + kQuarterPi, -180, 180},
    };
    for (const Case& c : cases) {
        DecorationOffset result = ComputeDecorationOffset(c.type, c.rotation, c.offset, c.flag, c.scaleX, 1.0f, c.scaleZ);
        // The int casts make a failure print numbers; a uint8_t would stream as a character.
        EXPECT_FLOAT_EQ(result.angle, c.angle) << int(c.type) << "/" << int(c.rotation);
        EXPECT_EQ(result.dx, c.dx) << int(c.type) << "/" << int(c.rotation);
        EXPECT_EQ(result.dz, c.dz) << int(c.type) << "/" << int(c.rotation);
    }
}

} // namespace
} // namespace hvn

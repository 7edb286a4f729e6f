/*
 * Checks the text that Describe builds from a level and a position: level, square x and z, tile x
 * and z, then the remainders within a tile and the height. A tile is 512 units and a square 64
 * tiles.
 */
#include "scene/FocusPosition.h"

#include <gtest/gtest.h>

#include <limits>

using namespace hvn;

TEST(FocusPositionTest, DescribeGivesSquareTileAndRemainder)
{
    struct Case {
        FocusPosition position;
        const char* text;
    };
    // 3,250,000 is tile 6347, which is square 99, tile 11, remainder 336. At -100 the tile rounds
    // down to -1 while the remainder stays -100. Huge values clamp to the 32-bit integer range and
    // NaN counts as 0.
    const Case cases[] = {
        {{1, 3250000.7f, 0.0f, 1638656.0f}, "1,99,50,11,0 (+336,+256,Y=0)"},
        {{0, -100.0f, 12.9f, 0.0f}, "0,-1,0,63,0 (+-100,+0,Y=12)"},
        {{3, 512.0f, -7.5f, 511.9f}, "3,0,0,1,0 (+0,+511,Y=-7)"},
        {{2, 1e20f, std::numeric_limits<float>::quiet_NaN(), -1e20f},
         "2,65535,-65536,63,0 (+511,+0,Y=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FocusPosition::Describe(c.position), c.text);
    }
    // One string, overwritten by the next call.
    const std::string& first = FocusPosition::Describe(cases[0].position);
    (void)FocusPosition::Describe(cases[1].position);
    EXPECT_EQ(first, cases[1].text);
}

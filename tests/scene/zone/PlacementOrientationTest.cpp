#include "scene/zone/PlacementOrientation.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

std::vector<std::string> ReferenceLines()
{
    std::vector<std::string> lines;
    const std::string command =
        std::string("/usr/bin/python3 ") + hvn::test::SourceDir() + "/tools/placement_orientation_reference.py";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            lines.emplace_back(buffer);
        pclose(pipe);
    }
    return lines;
}

// Every type 0-24 with rotations 0-3 and 6, offset distances 0 and 7, both flags and four
// scales, against the python model of the rule: the yaw bit for bit, the offsets exactly.
TEST(PlacementOrientation, EqualsTheReferenceModelOverEveryTypeRotationAndScale)
{
    const std::vector<std::string> lines = ReferenceLines();
    ASSERT_EQ(lines.size(), 2000u);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        int type = 0, rotation = 0, distance = 0, flag = 0, ox = 0, oz = 0;
        uint32_t sx = 0, sy = 0, sz = 0, yaw = 0;
        in >> type >> rotation >> distance >> flag >> std::hex >> sx >> sy >> sz >> yaw >> std::dec >> ox >> oz;
        ASSERT_FALSE(in.fail()) << line;
        const Vector3f scale {std::bit_cast<float>(sx), std::bit_cast<float>(sy), std::bit_cast<float>(sz)};
        const PlacementOrientation got =
            ComputePlacementOrientation(uint8_t(type), uint8_t(rotation), distance, flag != 0, scale);
        EXPECT_EQ(std::bit_cast<uint32_t>(got.yaw), yaw) << line;
        EXPECT_EQ(got.offsetX, ox) << line;
        EXPECT_EQ(got.offsetZ, oz) << line;
    }
}

// The rule's landmarks by hand: the defaults of distance 0, the flag for type 4, the half turn
// of type 7 and the eighth turn of type 11.
TEST(PlacementOrientation, DefaultDistancesFlagAndExtraTurns)
{
    const Vector3f one {1.0f, 1.0f, 1.0f};
    struct Case {
        uint8_t type, rotation;
        int32_t distance;
        bool flag;
        int32_t ox, oz;
    };
    const Case cases[] = {
        // type rot dist flag    ox   oz
        {5,    0,   0,   false,  65,  0},   // 64 + 1 along the wall normal
        {5,    1,   0,   false,  0,   -65},
        {5,    3,   7,   false,  0,   8},
        {4,    0,   0,   false,  0,   0},   // no offset without the flag
        {4,    0,   0,   true,   33,  -33}, // 32 + 1 towards the corner
        {4,    2,   7,   true,   -4,  4},
        {9,    1,   7,   true,   0,   0},   // not a wall decoration
    };
    for (const Case& c : cases) {
        const PlacementOrientation got = ComputePlacementOrientation(c.type, c.rotation, c.distance, c.flag, one);
        EXPECT_EQ(got.offsetX, c.ox) << int(c.type) << " " << int(c.rotation);
        EXPECT_EQ(got.offsetZ, c.oz) << int(c.type) << " " << int(c.rotation);
    }
    EXPECT_FLOAT_EQ(ComputePlacementOrientation(11, 1, 0, false, one).yaw, 1.5707964f + 0.7853982f);
    EXPECT_FLOAT_EQ(ComputePlacementOrientation(7, 0, 0, false, one).yaw, 3.1415927f + 0.7853982f);
}

// A rotation byte from map data indexes four-entry tables: 6 is placed as 2, 255 as 3, never
// read past the tables (the sanitizers watch the reads).
TEST(PlacementOrientation, RotationBytesBeyondThreeCountByTheirLowBits)
{
    const Vector3f scale {1.5f, 1.0f, 0.5f};
    for (uint8_t type : {4, 5, 6, 7, 8, 11, 24}) {
        for (int rotation = 4; rotation < 256; rotation += 7) {
            EXPECT_EQ(ComputePlacementOrientation(type, uint8_t(rotation), 9, true, scale),
                      ComputePlacementOrientation(type, uint8_t(rotation & 3), 9, true, scale))
                << int(type) << " " << rotation;
        }
    }
}

// Scales from map data may be huge or NaN: the offsets saturate or become 0 instead of
// converting an out-of-range float.
TEST(PlacementOrientation, HugeAndNanScalesSaturate)
{
    const PlacementOrientation huge = ComputePlacementOrientation(5, 0, 0, false, {1e30f, 1.0f, 1e30f});
    EXPECT_EQ(huge.offsetX, INT32_MAX);
    const PlacementOrientation nan = ComputePlacementOrientation(6, 0, 0, false, {std::nanf(""), 1.0f, std::nanf("")});
    EXPECT_EQ(nan.offsetX, 0);
    EXPECT_EQ(nan.offsetZ, 0);
    const PlacementOrientation far = ComputePlacementOrientation(5, 1, INT32_MAX, false, {1.0f, 1.0f, 1.0f});
    EXPECT_EQ(far.offsetZ, -2147483648);
}

} // namespace
} // namespace hvn

// The ground rules of footprints: the mean height under a footprint's centre and the flat-ground
// test, over a sampler that answers by tile corner.

#include "scene/zone/FootprintGround.h"

#include "definitions/SceneryDefinition.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// The height is kept for every status, so a case can pair NotFound or Pending with a height that
// would spoil the result if it were used.
struct Answer {
    ArchiveStatus status { ArchiveStatus::Ready };
    int32_t height { 0 };
};

// Answers by tile corner; every corner not listed is Ready at `fallback`. Records the corners asked.
class CornerSampler final : public GroundSampler {
public:
    // Positions arrive in world units, 512 to a tile, and are divided down to corner indices; x =
    // 5632 is corner 11. The height is written whatever the status, so the caller has to look at
    // the returned status before using it.
    [[nodiscard]] ArchiveStatus Sample(int32_t& height, int32_t level, int32_t x, int32_t z,
                                       uint8_t groundFlag) const override
    {
        // Recorded before the lookup, so a corner that answers Pending is listed too.
        asked.emplace_back(x / 512, z / 512);
        lastLevel = level;
        lastFlag = groundFlag;
        auto found = corners.find({x / 512, z / 512});
        const Answer answer = found != corners.end() ? found->second : Answer {ArchiveStatus::Ready, fallback};
        height = answer.height;
        return answer.status;
    }

    std::map<std::pair<int32_t, int32_t>, Answer> corners;
    int32_t fallback { 0 };
    // Mutable because Sample is const in the interface yet has to log its calls.
    mutable std::vector<std::pair<int32_t, int32_t>> asked;
    // This and lastFlag start at values the height cases never pass, so their checks fail if no
    // sample was taken.
    mutable int32_t lastLevel { -1 };
    mutable uint8_t lastFlag { 9 };
};

// The extent along z goes into sizeY.
std::unique_ptr<SceneryDefinition> Footprint(int32_t sizeX, int32_t sizeZ)
{
    auto definition = std::make_unique<SceneryDefinition>(nullptr, 1);
    definition->sizeX = sizeX;
    definition->sizeY = sizeZ;
    return definition;
}

// Each case lists the corners that matter and leaves the rest Ready at 0, so a wrongly chosen
// corner still counts and pulls the mean away. The division truncates toward zero: 407 / 4 gives
// 101 and -7 / 4 gives -1, not -2. NotFound corners leave both the sum and the divisor: (30 + 50)
// / 2 is 40.
TEST(FootprintGround, HeightIsTheMeanOfTheCornersAroundTheFootprintCentre)
{
    constexpr ArchiveStatus R = ArchiveStatus::Ready;
    constexpr ArchiveStatus P = ArchiveStatus::Pending;
    constexpr ArchiveStatus N = ArchiveStatus::NotFound;
    struct Case {
        const char* name;
        int32_t sizeX, sizeZ;
        uint8_t rotation;
        std::vector<std::pair<std::pair<int32_t, int32_t>, Answer>> corners;
        int32_t expected;
    };
    const Case cases[] = {
        // A 1 x 1 object at (10, 20) is centred on (10.5, 20.5): corners (10..11, 20..21).
        {"four corners",            1, 1, 0, {{{10, 20}, {R, 100}}, {{11, 20}, {R, 101}}, {{11, 21}, {R, 102}}, {{10, 21}, {R, 104}}}, 101},
        {"negative mean truncates", 1, 1, 0, {{{10, 20}, {R, -7}}, {{11, 20}, {R, 0}}, {{11, 21}, {R, 0}}, {{10, 21}, {R, 0}}}, -1},
        // A 2 x 1 object is centred on (11, 20.5): x0 = x1 = 11, corners (11, 20) and (11, 21) twice.
        {"even width on a corner",  2, 1, 0, {{{11, 20}, {R, 10}}, {{11, 21}, {R, 30}}}, 20},
        // Turned once it is 1 x 2, centred on (10.5, 21): (10, 21) and (11, 21).
        {"rotation 1 swaps",        2, 1, 1, {{{10, 21}, {R, 50}}, {{11, 21}, {R, 70}}}, 60},
        {"rotation 5 is 1",         2, 1, 5, {{{10, 21}, {R, 50}}, {{11, 21}, {R, 70}}}, 60},
        {"NotFound left out",       1, 1, 0, {{{10, 20}, {N, 900}}, {{11, 20}, {R, 30}}, {{11, 21}, {N, 900}}, {{10, 21}, {R, 50}}}, 40},
        {"all NotFound gives 0",    1, 1, 0, {{{10, 20}, {N, 9}}, {{11, 20}, {N, 9}}, {{11, 21}, {N, 9}}, {{10, 21}, {N, 9}}}, 0},
        {"one Pending gives -1",    1, 1, 0, {{{11, 21}, {P, 0}}}, -1},
    };
    for (const Case& c : cases) {
        CornerSampler sampler;
        sampler.fallback = 0;
        for (const auto& [corner, answer] : c.corners)
            sampler.corners[corner] = answer;
        const auto definition = Footprint(c.sizeX, c.sizeZ);
        EXPECT_EQ(GetFootprintGroundHeight(*definition, sampler, 2, 10, 20, c.rotation, 1), c.expected) << c.name;
        EXPECT_EQ(sampler.lastLevel, 2) << c.name;
        EXPECT_EQ(sampler.lastFlag, 1) << c.name;
    }
}

// The second corner asked is Pending, so the other two must not be sampled at all.
TEST(FootprintGround, HeightSamplesCornersInOrderAndStopsAtThePendingOne)
{
    CornerSampler sampler;
    sampler.corners[{11, 20}] = {ArchiveStatus::Pending, 0};
    const auto definition = Footprint(1, 1);
    EXPECT_EQ(GetFootprintGroundHeight(*definition, sampler, 0, 10, 20, 0, 0), -1);
    // Comparing whole vectors checks the order and also fails on a third sample.
    const std::vector<std::pair<int32_t, int32_t>> expected {{10, 20}, {11, 20}};
    EXPECT_EQ(sampler.asked, expected);
}

// The 2 x 1 footprint at (10, 20) grows by one tile on each side to tiles 9..12 by 19..21, whose
// corners run x 9..13 and z 19..22. That puts (13, 22) inside and (14, 20) outside. Every corner
// but the one a case overrides sits at the reference height of 100.
TEST(FootprintGround, FlatGroundIgnoresLowSamplesAndClampsAtTileZero)
{
    const auto definition = Footprint(2, 1);
    struct Case {
        const char* name;
        int32_t tileX, tileZ;
        std::pair<int32_t, int32_t> corner;
        Answer answer;
        bool flat;
    };
    // The Pending and NotFound cases carry 300, well above the reference, so they stay flat only
    // if the status is checked before the height.
    const Case cases[] = {
        {"all at the reference",          10, 20, {10, 20}, {ArchiveStatus::Ready, 100}, true},
        {"one higher corner",             10, 20, {13, 22}, {ArchiveStatus::Ready, 101}, false},
        {"grown by one tile: (9, 19)",    10, 20, {9, 19},  {ArchiveStatus::Ready, 101}, false},
        {"past the grown box: (14, 20)",  10, 20, {14, 20}, {ArchiveStatus::Ready, 101}, true},
        {"zero ignored",                  10, 20, {11, 21}, {ArchiveStatus::Ready, 0}, true},
        {"negative ignored",              10, 20, {11, 21}, {ArchiveStatus::Ready, -5}, true},
        {"Pending ignored",               10, 20, {11, 21}, {ArchiveStatus::Pending, 300}, true},
        {"NotFound ignored",              10, 20, {11, 21}, {ArchiveStatus::NotFound, 300}, true},
    };
    for (const Case& c : cases) {
        CornerSampler sampler;
        sampler.fallback = 100;
        sampler.corners[c.corner] = c.answer;
        EXPECT_EQ(IsGroundFlat(100, *definition, sampler, 0, c.tileX, c.tileZ, 0, 0), c.flat) << c.name;
    }

    // At tile 0 the start is clamped: no corner below 0 is asked; the box runs x 0..3, z 0..2.
    CornerSampler sampler;
    sampler.fallback = 100;
    // Unclamped, the box would start at corner (-1, -1) and hold 5 x 4 corners.
    EXPECT_TRUE(IsGroundFlat(100, *definition, sampler, 0, 0, 0, 0, 0));
    ASSERT_FALSE(sampler.asked.empty());
    EXPECT_EQ(sampler.asked.front(), std::make_pair(0, 0));
    EXPECT_EQ(sampler.asked.back(), std::make_pair(3, 2));
    // Four corners along x times three along z.
    EXPECT_EQ(sampler.asked.size(), 12u);
}

} // namespace
} // namespace hvn

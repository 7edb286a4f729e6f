/*
 * Pins down two separate decisions about roofs: which level stays visible for a given roof setting
 * and camera, and which tiles lose their roof along the line from the eye to the target. The first
 * is driven by a table of cases, with a fake grid answering the tile flag and ground height
 * queries. The second runs against a sink that answers from a preset map and logs its calls. Whole
 * call lists are compared, so the order of tests and hides matters as much as their content. Each
 * case or walk gets its own fake, so nothing carries over.
 */
#include "world/RoofRemoval.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using Tile = std::pair<int32_t, int32_t>;

// Tile flags on the player's level by tile; tiles not listed carry no flags, and with `loaded`
// clear every tile lies outside the loaded squares.
class FlagGrid final : public RoofQueries {
public:
    int32_t TileFlags(int32_t, int32_t tileX, int32_t tileZ) override
    {
        // All bits of -1 are set, so a plain mask test would take it for a covered tile. The "eye
        // outside the squares" case expects level 3, not the player's level, so -1 has to be told
        // apart from real flags.
        if (!loaded)
            return -1;
        const auto found = flags.find({ tileX, tileZ });
        return found == flags.end() ? 0 : found->second;
    }
    int32_t GroundHeight(int32_t level, int32_t, int32_t) override { return level == 3 ? level3Ground : 0; }

    bool loaded = true;
    std::map<Tile, int32_t> flags;
    int32_t level3Ground = 0;
};

Vector3f AtTile(int32_t x, int32_t z, float y = 0.0f)
{
    // A tile is 512 units wide; the 100 keeps the point off the tile's edge. Tile 5 gives 2660,
    // and 2660 / 512 is 5 again.
    return { float(x * 512 + 100), y, float(z * 512 + 100) };
}

// Puts the same eye into eyePoint and eyePosition, which must agree; of the view direction only
// the vertical part is set.
RoofCamera Camera(Tile eye, Tile target, float eyeY, double viewY)
{
    RoofCamera camera;
    camera.eyePoint = AtTile(eye.first, eye.second, eyeY);
    camera.targetPoint = AtTile(target.first, target.second);
    camera.eyePosition[0] = camera.eyePoint.x;
    camera.eyePosition[1] = eyeY;
    camera.eyePosition[2] = camera.eyePoint.z;
    camera.viewDirection[1] = viewY;
    return camera;
}

TEST(RoofRemovalTest, VisibleLevelBySettingAndCover)
{
    // Differs from the other expected levels, 3 and 4, so a result of 1 can only mean the player's
    // level was chosen.
    constexpr int32_t kPlayer = 1;
    const Tile eye { 5, 5 };
    const Tile target { 8, 8 };
    struct Case {
        const char* what;
        int32_t removeRoof;
        bool fixedPose;
        bool keepLevel;
        bool loaded;
        int32_t eyeFlags;
        int32_t targetFlags;
        int32_t level3Ground;
        double viewY;
        int32_t level;
    };
    // Flag 4 marks cover. With 4 alone the slope of the view decides, but with 6 the eye's height
    // of 800 against the level 3 ground does. The 900 and 700 rows therefore use the slope that
    // would give the opposite answer under flag 4.
    const Case cases[] = {
        // what                              roof fixed  keep   loaded eye  target ground viewY  level
        { "never cut",                       0,   false, false, true,  4,   4,     0,     -0.5,  4 },
        { "unknown setting",                 5,   false, false, true,  4,   4,     0,     -0.5,  4 },
        { "always at the player",            1,   false, false, true,  0,   0,     0,     -0.5,  kPlayer },
        { "dynamic never lowers",            2,   false, false, true,  4,   4,     0,     -0.5,  4 },
        { "target under a roof",             3,   false, false, true,  0,   4,     0,     -0.95, kPlayer },
        { "eye outside the squares",         3,   false, false, false, 0,   0,     0,     -0.5,  3 },
        { "eye covered, shallow view",       3,   false, false, true,  4,   0,     0,     -0.5,  kPlayer },
        { "eye covered, steep view",         3,   false, false, true,  4,   0,     0,     -0.95, 3 },
        { "raised eye below level 3",        3,   false, false, true,  6,   0,     900,   -0.95, kPlayer },
        { "raised eye above level 3",        3,   false, false, true,  6,   0,     700,   -0.5,  3 },
        { "raised eye level with level 3",   3,   false, false, true,  6,   0,     800,   -0.95, 3 },
        { "eye in the open",                 3,   false, false, true,  0,   0,     0,     -0.5,  3 },
        { "keep level",                      3,   false, true,  true,  0,   0,     0,     -0.5,  kPlayer },
        { "fixed pose over a roof",          3,   true,  true,  true,  4,   0,     0,     -0.5,  kPlayer },
        { "fixed pose in the open",          3,   true,  true,  true,  0,   4,     0,     -0.5,  4 },
    };
    for (const Case& c : cases) {
        FlagGrid grid;
        grid.loaded = c.loaded;
        grid.flags[eye] = c.eyeFlags;
        grid.flags[target] = c.targetFlags;
        grid.level3Ground = c.level3Ground;
        const RoofCamera camera = Camera(eye, target, 800.0f, c.viewY);
        EXPECT_EQ(ChooseVisibleLevel(c.removeRoof, kPlayer, camera, c.fixedPose, c.keepLevel, grid), c.level) << c.what;
    }
}

class RecordingSink final : public RoofTileSink {
public:
    bool Counts(int32_t tileX, int32_t tileZ) override
    {
        tested.push_back({ tileX, tileZ });
        // Looks only for the key, so a tile entered with the value false would count as covered
        // too.
        return covered.count({ tileX, tileZ }) != 0;
    }
    void Hide(int32_t tileX, int32_t tileZ) override { hidden.push_back({ tileX, tileZ }); }

    std::map<Tile, bool> covered;
    std::vector<Tile> tested;
    std::vector<Tile> hidden;
};

// The band from (10, 10) to (14, 11): the carry comes after the second move, so (12, 12) is the
// extra tile tested before the walk steps over to row 11.
TEST(RoofRemovalTest, WalkTestsAThreeTileBandAndCarriesAfterTheSecondMove)
{
    RecordingSink sink;
    sink.covered[{ 12, 12 }] = true;
    sink.covered[{ 13, 11 }] = true;
    const Vector3f player = AtTile(9, 9);
    // The step is 512 x 1 / 4 = 128 on an accumulator starting at 256: 384 after the first move,
    // 512 after the second, which is past 511 and carries.
    HideRoofsTowardCamera(false, &player, AtTile(10, 10), AtTile(14, 11), sink);

    const std::vector<Tile> tested = {
        { 11, 10 }, { 11, 11 }, { 11, 9 },
        { 12, 10 }, { 12, 11 }, { 12, 9 }, { 12, 12 },
        { 13, 11 }, { 13, 12 }, { 13, 10 },
        { 14, 11 }, { 14, 12 }, { 14, 10 },
    };
    EXPECT_EQ(sink.tested, tested);
    // The player's, eye's and target's tiles are hidden first without being tested; covered tiles
    // follow in the order the walk meets them.
    const std::vector<Tile> hidden = { { 9, 9 }, { 10, 10 }, { 14, 11 }, { 12, 12 }, { 13, 11 } };
    EXPECT_EQ(sink.hidden, hidden);
}

// With equal distances z is the major axis, so each move changes z and the band spreads along x.
// Walking backwards, the extra tile of a carry lies two below the centre: 3 for centre 5, then 2
// for centre 4.
TEST(RoofRemovalTest, WalkRunsAlongZOnATieAndBackwards)
{
    RecordingSink sink;
    HideRoofsTowardCamera(false, nullptr, AtTile(5, 5), AtTile(3, 3), sink);
    // Step 512: every move carries; the minor coordinate is above the target's.
    const std::vector<Tile> tested = {
        { 5, 4 }, { 6, 4 }, { 4, 4 }, { 3, 4 },
        { 4, 3 }, { 5, 3 }, { 3, 3 }, { 2, 3 },
    };
    EXPECT_EQ(sink.tested, tested);
    const std::vector<Tile> hidden = { { 5, 5 }, { 3, 3 } };
    EXPECT_EQ(sink.hidden, hidden);
}

TEST(RoofRemovalTest, TheMinorAxisMovesOnlyOnceTheAccumulatorExceeds511)
{
    // Step 512 / 6 = 85: the accumulator is exactly 511 after the third move and carries only
    // after the fourth.
    RecordingSink sink;
    // From 256 the accumulator runs 341, 426, 511, 596. Carrying already at 511 would test (13,
    // 12) and centre the next move on row 11.
    HideRoofsTowardCamera(false, nullptr, AtTile(10, 10), AtTile(16, 11), sink);
    const std::vector<Tile> tested = {
        { 11, 10 }, { 11, 11 }, { 11, 9 },
        { 12, 10 }, { 12, 11 }, { 12, 9 },
        { 13, 10 }, { 13, 11 }, { 13, 9 },
        { 14, 10 }, { 14, 11 }, { 14, 9 }, { 14, 12 },
        { 15, 11 }, { 15, 12 }, { 15, 10 },
        { 16, 11 }, { 16, 12 }, { 16, 10 },
    };
    EXPECT_EQ(sink.tested, tested);
}

TEST(RoofRemovalTest, AnEyeInTheTargetsColumnStillWalksToIt)
{
    // Only the same tile stops the walk: sharing x alone walks along z.
    RecordingSink sink;
    sink.covered[{ 6, 7 }] = true;
    HideRoofsTowardCamera(false, nullptr, AtTile(6, 5), AtTile(6, 7), sink);
    const std::vector<Tile> tested = { { 6, 6 }, { 7, 6 }, { 5, 6 }, { 6, 7 }, { 7, 7 }, { 5, 7 } };
    EXPECT_EQ(sink.tested, tested);
    // The target's tile appears twice, once unconditionally and once because the walk finds it
    // covered, so a sink must accept repeated hides.
    EXPECT_EQ(sink.hidden, (std::vector<Tile> { { 6, 5 }, { 6, 7 }, { 6, 7 } }));
}

// In close-up mode the eye's and player's tiles are left alone, even when a player is passed, and
// the walk ends at its first covered tile.
TEST(RoofRemovalTest, CloseUpClearsTheTargetAndTheFirstCoveredTileOnly)
{
    RecordingSink open;
    HideRoofsTowardCamera(true, nullptr, AtTile(10, 10), AtTile(14, 11), open);
    EXPECT_EQ(open.hidden, (std::vector<Tile> { { 14, 11 } }));

    RecordingSink roofed;
    roofed.covered[{ 12, 11 }] = true;
    roofed.covered[{ 13, 11 }] = true;
    const Vector3f player = AtTile(9, 9);
    HideRoofsTowardCamera(true, &player, AtTile(10, 10), AtTile(14, 11), roofed);
    EXPECT_EQ(roofed.hidden, (std::vector<Tile> { { 14, 11 }, { 12, 11 } }));
    // (12, 11) is the second tile of the second move; the walk stops there in mid-band, so the
    // covered (13, 11) is never asked about.
    EXPECT_EQ(roofed.tested.back(), (Tile { 12, 11 }));

    // The eye over the target's tile: nothing past the eye and player tiles.
    RecordingSink same;
    HideRoofsTowardCamera(false, &player, AtTile(4, 4), AtTile(4, 4), same);
    // The shared tile is hidden once, as the eye's, and not again as the target's.
    EXPECT_EQ(same.hidden, (std::vector<Tile> { { 9, 9 }, { 4, 4 } }));
    EXPECT_TRUE(same.tested.empty());
}

} // namespace
} // namespace hvn

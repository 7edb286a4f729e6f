// Tile flags, the hidden region, ground heights, box fitting and square lighting of a scene: a
// 3 x 3-square scene whose squares get hand-made terrain grids.
#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "scene/TileFlagGrid.h"
#include "GroundSceneFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <vector>

namespace hvn {
namespace {

class GroundQueriesTest : public GroundSceneFixture {
protected:
    void SetUp() override
    {
        GroundSceneFixture::SetUp();
        scene = NewScene();
        ASSERT_TRUE(scene);
    }
    void TearDown() override
    {
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }
    // A settled terrain whose level grids are flat at `height` with no flags.
    static SharedPtr<TerrainEntity> Terrain(SceneNode* node, int32_t height, uint8_t band = 0)
    {
        SharedPtr<TerrainEntity> terrain = MakeTerrainEntity(node, SceneRef(), {});
        terrain->detailBand = band;
        terrain->targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level) {
            terrain->heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, height)));
            terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        return terrain;
    }
    // A square in the window with a settled flat terrain (or none).
    MapSquare& Square(int32_t x, int32_t z, bool withTerrain = true, int32_t height = 100)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        if (withTerrain)
            square.terrain = Terrain(Node(), height);
        scene->window.push_back({x, z, 1, 0});
        return square;
    }
    static void SetHeight(TerrainEntity& terrain, int32_t level, int32_t tileX, int32_t tileZ, int32_t value)
    {
        (*terrain.heightGrids[size_t(level)])[size_t(tileX + 1)][size_t(tileZ + 1)] = value;
    }
    static void SetFlags(TerrainEntity& terrain, int32_t level, int32_t tileX, int32_t tileZ, uint8_t flags)
    {
        (*terrain.tileFlagGrids[size_t(level)])[size_t(tileX + 1)][size_t(tileZ + 1)] = flags;
    }

    SceneRef scene;
};

TEST_F(GroundQueriesTest, SampleHeightInterpolatesTowardZero)
{
    SharedPtr<TerrainEntity> terrain = Terrain(Node(), 0);
    SetHeight(*terrain, 0, 0, 0, 100);
    SetHeight(*terrain, 0, 1, 0, 201);
    SetHeight(*terrain, 0, 0, 1, 302);
    SetHeight(*terrain, 0, 1, 1, 403);
    SetHeight(*terrain, 1, 0, 0, -3);
    SetHeight(*terrain, 1, -1, 0, 7);
    SetHeight(*terrain, 1, 64, 0, 9);
    TerrainEntity::OffsetLevel* offsets = terrain->GetTileOffsets(0);
    (*offsets)[2][0] = {-20, 15};
    struct Case {
        const char* name;
        int32_t level;
        int32_t ox;
        int32_t oz;
        uint8_t alternate;
        int32_t mode;
        ArchiveStatus status;
        int32_t height;
    };
    const Case cases[] = {
        {"corner", 0, 0, 0, 0, 0, ArchiveStatus::Ready, 100},
        {"middle", 0, 256, 256, 0, 0, ArchiveStatus::Ready, (((100 * 256 + 201 * 256) / 512) * 256 + ((302 * 256 + 403 * 256) / 512) * 256) / 512},
        {"along x", 0, 128, 0, 0, 0, ArchiveStatus::Ready, (100 * 384 + 201 * 128) / 512},
        {"along z", 0, 0, 384, 0, 0, ArchiveStatus::Ready, (100 * 128 + 302 * 384) / 512},
        {"negative halves toward zero", 1, 256, 0, 0, 0, ArchiveStatus::Ready, -1},
        {"border before the square", 1, -1, 0, 0, 0, ArchiveStatus::Ready, (7 * 1 + -3 * 511) / 512},
        {"far border", 1, 32768, 0, 0, 0, ArchiveStatus::Ready, 9},
        {"mode 2 takes the larger sum", 0, 1024, 0, 0, 2, ArchiveStatus::Ready, 0 + 15},
        {"mode 1 takes the first sum", 0, 1024, 0, 0, 1, ArchiveStatus::Ready, 0 - 20},
        {"no alternate surface", 0, 0, 0, 1, 0, ArchiveStatus::NotFound, 555},
        {"level past the grids", 4, 0, 0, 0, 0, ArchiveStatus::NotFound, 555},
        {"negative level", -1, 0, 0, 0, 0, ArchiveStatus::NotFound, 555},
        {"two tiles before the square", 0, -513, 0, 0, 0, ArchiveStatus::NotFound, 555},
        {"beyond the far border", 0, 33000, 0, 0, 0, ArchiveStatus::NotFound, 555},
        // One unit past the far border needs corners beyond the grid on that axis.
        {"one unit past the far border", 0, 32769, 0, 0, 0, ArchiveStatus::NotFound, 555},
        {"one unit past the far border along z", 0, 0, 32769, 0, 0, ArchiveStatus::NotFound, 555},
        {"far border along z", 1, 32768, 256, 0, 0, ArchiveStatus::Ready, 9 * 256 / 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t height = 555;
        EXPECT_EQ(terrain->SampleHeight(height, c.level, c.ox, c.oz, c.alternate, c.mode), c.status);
        EXPECT_EQ(height, c.height);
    }
    terrain->alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 42));
    int32_t height = 0;
    EXPECT_EQ(terrain->SampleHeight(height, 0, 0, 0, 1, 0), ArchiveStatus::Ready);
    EXPECT_EQ(height, 42);
    EXPECT_EQ(terrain->SampleHeight(height, 1, -1, 0, 1, 0), ArchiveStatus::Ready) << "only level 0 has an alternate";
    EXPECT_EQ(height, (7 + -3 * 511) / 512);
}

TEST_F(GroundQueriesTest, GroundHeightStatuses)
{
    Square(0, 0, true, 100);
    MapSquare& unsettled = Square(1, 0, true, 200);
    unsettled.terrain->detailBand = 3;
    unsettled.previousTerrain = Terrain(Node(), 150);
    MapSquare& empty = Square(2, 0, true, 300);
    empty.terrain->empty = 1;
    Square(0, 1, false);
    MapSquareCell* loading = scene->FindMapSquareCell(1, 1);
    loading->status = ArchiveStatus::Pending;
    scene->window.push_back({1, 1, 5, 0});
    MapSquareCell* far = scene->FindMapSquareCell(2, 1);
    far->status = ArchiveStatus::Pending;
    scene->window.push_back({2, 1, 0x7fffffff, 0});
    MapSquare& previousOnly = Square(0, 2, true, 10);
    previousOnly.terrain->detailBand = 6;
    previousOnly.previousTerrain = Terrain(Node(), 20);
    previousOnly.previousTerrain->heightGrids[2] = SharedPtr<TerrainHeightGrid>();
    MapSquare& nothingSettled = Square(1, 2, true, 10);
    nothingSettled.terrain->detailBand = 6;

    struct Case {
        const char* name;
        int32_t level;
        int32_t x;
        int32_t z;
        ArchiveStatus status;
        int32_t height;
    };
    const Case cases[] = {
        {"settled terrain", 0, 1000, 1000, ArchiveStatus::Ready, 100},
        {"previous terrain while rebuilding", 0, 33000, 1000, ArchiveStatus::Ready, 150},
        {"square without terrain data", 0, 70000, 1000, ArchiveStatus::NotFound, 0},
        {"built square without terrain", 0, 1000, 33000, ArchiveStatus::Pending, -1},
        {"loading square", 0, 33000, 33000, ArchiveStatus::Pending, -1},
        {"square out of the window", 0, 70000, 33000, ArchiveStatus::NotFound, -1},
        {"cell not found", 0, 70000, 70000, ArchiveStatus::NotFound, -1},
        {"outside the grid", 0, 99000, 1000, ArchiveStatus::NotFound, 0},
        {"negative x reads the first square's border", 0, -5, 1000, ArchiveStatus::Ready, 100},
        {"previous terrain without the level", 2, 1000, 70000, ArchiveStatus::Pending, -1},
        {"previous terrain answers", 0, 1000, 70000, ArchiveStatus::Ready, 20},
        {"nothing settled", 0, 33000, 70000, ArchiveStatus::Pending, -1},
        // Edge hand-over from squares without terrain.
        {"last unit of a square without data goes on", 0, 98303, 1000, ArchiveStatus::NotFound, 0},
        {"first unit of the empty square goes back", 0, 65536, 1000, ArchiveStatus::Ready, 150},
        {"first row of a square without terrain goes back", 0, 1000, 32768, ArchiveStatus::Ready, 100},
        {"corner goes diagonal", 0, 32767, 32768, ArchiveStatus::Ready, 150},
        {"corner of a square without data goes to a loading square", 0, 65536, 32767, ArchiveStatus::Pending, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t height = 555;
        EXPECT_EQ(scene->GetGroundHeight(height, c.level, c.x, c.z, 0, 0), c.status);
        EXPECT_EQ(height, c.height);
    }
}

TEST_F(GroundQueriesTest, EdgeHandOverReadsTheNeighboursBorder)
{
    MapSquare& next = Square(1, 0, true, 0);
    for (int32_t z = -1; z <= 64; ++z)
        SetHeight(*next.terrain, 0, -1, z, 1024);
    Square(0, 0, false);
    int32_t height = 0;
    // x = 32,767 in square 0 is offset -1 of square 1: between its border corner and its first.
    EXPECT_EQ(scene->GetGroundHeight(height, 0, 32767, 1000, 0, 0), ArchiveStatus::Ready);
    EXPECT_EQ(height, (1024 * 1) / 512);
    MapSquare& back = Square(0, 1, true, 0);
    for (int32_t z = -1; z <= 64; ++z)
        SetHeight(*back.terrain, 0, 64, z, 777);
    Square(1, 1, false);
    // x = 32,768 (offset 0 of square 1) is offset 32,768 of square 0: its far border corner.
    EXPECT_EQ(scene->GetGroundHeight(height, 0, 32768, 33000, 0, 0), ArchiveStatus::Ready);
    EXPECT_EQ(height, 777);
}

TEST_F(GroundQueriesTest, TileFlagsAndLevels)
{
    MapSquare& square = Square(0, 0);
    TerrainEntity& terrain = *square.terrain;
    SetFlags(terrain, 1, 3, 3, TileFlagGrid::kRaised);
    SetFlags(terrain, 0, 3, 3, TileFlagGrid::kCovered);
    SetFlags(terrain, 1, 4, 4, TileFlagGrid::kCovered);
    SetFlags(terrain, 2, 5, 5, TileFlagGrid::kGroundLinked);
    SetFlags(terrain, 1, -1, 0, TileFlagGrid::kCovered);
    // The raised bit on a tile's own level-0 flags does not move it below level 0.
    SetFlags(terrain, 0, 7, 7, TileFlagGrid::kRaised);
    MapSquare& rebuilding = Square(1, 0);
    rebuilding.terrain->detailBand = 3;
    Square(0, 1, false);

    const TileFlagGrid flags(*scene);
    EXPECT_EQ(flags.GetFlags(1, 3, 3), TileFlagGrid::kRaised);
    EXPECT_EQ(flags.GetFlags(4, 3, 3), -1) << "no grid for the level";
    EXPECT_EQ(flags.GetFlags(1, -1, 0), -1) << "square -1 is outside the grid";
    EXPECT_EQ(flags.GetFlags(0, 64 + 3, 3), 0) << "unsettled terrain without a previous one";
    EXPECT_EQ(flags.GetFlags(0, 3, 64 + 3), 0) << "no terrain";
    EXPECT_EQ(flags.GetFlags(0, 3, 64 * 2 + 3), 0) << "no square in the cell";
    EXPECT_EQ(flags.GetFlags(0, 64 * 3, 0), -1);

    EXPECT_TRUE(flags.IsRaisedTile(3, 3));
    EXPECT_FALSE(flags.IsRaisedTile(4, 4));
    EXPECT_FALSE(flags.IsRaisedTile(-5, 0));
    // Covered at level 1 of a raised tile reads level 0.
    EXPECT_TRUE(flags.IsCovered(1, 3, 3));
    EXPECT_FALSE(flags.IsCovered(0, 4, 4));
    EXPECT_TRUE(flags.IsCovered(1, 4, 4));
    EXPECT_FALSE(flags.IsCovered(1, -1, 0));
    // Level 0 is never lowered: a raised tile reads its own level-0 flags.
    EXPECT_TRUE(flags.IsCovered(0, 3, 3));

    struct Drawn {
        int32_t view;
        int32_t tileLevel;
        int32_t x;
        int32_t z;
        bool drawn;
    };
    const Drawn drawn[] = {
        {0, 1, 3, 3, true}, {1, 1, 3, 3, false}, {0, 2, 5, 5, true},  {2, 2, 5, 5, false},
        {2, 2, 6, 6, true}, {1, 2, 6, 6, false}, {3, 0, -64, 0, true}, {0, 3, -64, 0, true},
        {0, 0, 7, 7, true}, {1, 0, 7, 7, false},
    };
    for (const Drawn& d : drawn)
        EXPECT_EQ(flags.IsDrawnOnLevel(d.view, d.tileLevel, d.x, d.z), d.drawn)
            << d.view << " " << d.tileLevel << " " << d.x << "," << d.z;

    // Render levels follow the raised bit under the entity.
    SharedPtr<MapSquare> entity = MakeMapSquare(Node(), scene, 0, 0, {});
    entity->Node()->owner = entity.Get();
    entity->SetLevel(0);
    EXPECT_EQ(entity->GetRenderLevelAt(3 * 512 + 10, 3 * 512 + 10), 1);
    EXPECT_EQ(entity->GetRenderLevelAt(4 * 512, 4 * 512), 0);
    entity->Node()->SetLocalPosition(Vector3f {3 * 512 + 100.0f, 0.0f, 3 * 512 + 400.0f});
    EXPECT_EQ(entity->GetRenderLevel(), 1);
}

// The covering level is the highest level below the given one whose tile is covered, read one
// level lower under a raised tile (level 0 always its own); 4 when none is.
TEST_F(GroundQueriesTest, CoveringLevelWalksDownFromTheLevelBelow)
{
    MapSquare& square = Square(0, 0);
    TerrainEntity& terrain = *square.terrain;
    // Tile (3, 3) is raised; its level 0 and level 1 flags are covered.
    SetFlags(terrain, 1, 3, 3, TileFlagGrid::kRaised | TileFlagGrid::kCovered);
    SetFlags(terrain, 0, 3, 3, TileFlagGrid::kCovered);
    // Tile (4, 4) is flat: covered on levels 1 and 2.
    SetFlags(terrain, 1, 4, 4, TileFlagGrid::kCovered);
    SetFlags(terrain, 2, 4, 4, TileFlagGrid::kCovered);
    // Tile (6, 6) is raised and only level 2 carries the covered bit, which a raised tile never
    // reads for level 2 (it reads level 1).
    SetFlags(terrain, 1, 6, 6, TileFlagGrid::kRaised);
    SetFlags(terrain, 2, 6, 6, TileFlagGrid::kCovered);
    // Tile (8, 8) is raised and only its level 0 is covered: level 1 of it reads level 0.
    SetFlags(terrain, 1, 8, 8, TileFlagGrid::kRaised);
    SetFlags(terrain, 0, 8, 8, TileFlagGrid::kCovered);

    const TileFlagGrid flags(*scene);
    struct Case {
        int32_t level;
        int32_t x;
        int32_t z;
        int32_t covering;
    };
    const Case cases[] = {
        {0, 3, 3, 4},  {-1, 3, 3, 4}, {1, 3, 3, 0},       {3, 3, 3, 2},       {2, 3, 3, 1},
        {3, 4, 4, 2},  {2, 4, 4, 1},  {1, 4, 4, 4},       {3, 6, 6, 4},       {3, 5, 5, 4},
        {3, -64, 0, 4}, {2, 64 * 3, 0, 4}, {INT32_MAX, 4, 4, 2}, {INT32_MIN, 4, 4, 4},
        {2, 8, 8, 1},  {1, 8, 8, 0},  {3, 8, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flags.FindCoveringLevel(c.level, c.x, c.z), c.covering) << c.level << " " << c.x << "," << c.z;
}

TEST_F(GroundQueriesTest, HiddenMaskReadsTheStampedTiles)
{
    MapSquare& square = Square(1, 1);
    SetFlags(*square.terrain, 2, 10, 10, TileFlagGrid::kGroundLinked);
    SetFlags(*square.terrain, 0, 12, 12, TileFlagGrid::kGroundLinked);
    scene->focusSquareX = 1;
    scene->focusSquareZ = 1;
    Scene::HiddenTileMask& mask = scene->hiddenTiles;
    // Mark the tile on level 1 by hand with stamp 9, and an older stamp on level 2.
    mask.stamp = 9;
    mask.tileWindow[0] = 0;
    mask.tileWindow[1] = 0;
    mask.tileWindow[2] = 192;
    mask.tileWindow[3] = 192;
    mask.count = 1;
    mask.stamps[1][(64 + 10) * Scene::kHiddenTileSide + 64 + 10] = 9;
    mask.stamps[2][(64 + 11) * Scene::kHiddenTileSide + 64 + 11] = 8;
    EXPECT_TRUE(mask.IsHidden(*scene, 1, 64 + 10, 64 + 10));
    EXPECT_TRUE(mask.IsHidden(*scene, 2, 64 + 10, 64 + 10)) << "a ground-linked tile reads the level below";
    EXPECT_FALSE(mask.IsHidden(*scene, 2, 64 + 11, 64 + 11)) << "an older stamp";
    mask.stamps[0][(64 + 12) * Scene::kHiddenTileSide + 64 + 12] = 9;
    EXPECT_TRUE(mask.IsHidden(*scene, 0, 64 + 12, 64 + 12)) << "a ground-linked tile on level 0 stays on level 0";
    EXPECT_FALSE(mask.IsHidden(*scene, -1, 64 + 10, 64 + 10));
    EXPECT_FALSE(mask.IsHidden(*scene, 1, 192, 64 + 10));
    // Levels without marks and tiles before the window are not hidden, also where the tile's
    // place counted from the window's start would land on a marked entry.
    EXPECT_FALSE(mask.IsHidden(*scene, Scene::kLevels, 64 + 10, 64 + 10));
    EXPECT_FALSE(mask.IsHidden(*scene, -2, 64 + 10, 64 + 10));
    mask.stamps[1][(64 + 9) * Scene::kHiddenTileSide + Scene::kHiddenTileSide - 1] = 9;
    EXPECT_TRUE(mask.IsHidden(*scene, 1, 64 + 9, Scene::kHiddenTileSide - 1));
    EXPECT_FALSE(mask.IsHidden(*scene, 1, 64 + 10, -1));
    mask.count = 0;
    EXPECT_FALSE(mask.IsHidden(*scene, 1, 64 + 10, 64 + 10));
    mask.count = 1;
    mask.stamp = 0;
    mask.stamps[1][(64 + 10) * Scene::kHiddenTileSide + 64 + 10] = 0;
    EXPECT_FALSE(mask.IsHidden(*scene, 1, 64 + 10, 64 + 10));
}

TEST_F(GroundQueriesTest, FloodFillMarksTheCoveredRegion)
{
    MapSquare& square = Square(1, 1);
    TerrainEntity& terrain = *square.terrain;
    scene->focusSquareX = 1;
    scene->focusSquareZ = 1;
    // A 2 x 2 covered block at tiles 10..11 and a tile touching it at a corner only (13, 12 is
    // not: 12, 12 touches 11, 11 diagonally with 11, 12 and 12, 11 uncovered).
    for (int32_t x : {10, 11})
        for (int32_t z : {10, 11})
            SetFlags(terrain, 0, x, z, TileFlagGrid::kCovered);
    SetFlags(terrain, 0, 12, 12, TileFlagGrid::kCovered);
    SetFlags(terrain, 2, 9, 9, TileFlagGrid::kGroundLinked);
    const int32_t base = 64;

    Scene::HiddenTileMask::FloodFill(*scene, 5, 0, base + 10, base + 10);
    const Scene::HiddenTileMask& mask = scene->hiddenTiles;
    // Covered: 5 tiles; ring of uncovered tiles around them: the 4 x 4 box around the block
    // less the block (12) plus the box around 12,12 not already counted (13,11 11,13 12,13 13,12
    // 13,13 already? no) -- counted from the spread rule below.
    int32_t expectedPerLevel = 0;
    for (int32_t x = 9; x <= 13; ++x)
        for (int32_t z = 9; z <= 13; ++z) {
            const bool nearBlock = x <= 12 && z <= 12;
            const bool nearCorner = x >= 11 && z >= 11;
            if (nearBlock || nearCorner)
                ++expectedPerLevel;
        }
    // Level 2 skips the ground-linked tile (9, 9).
    EXPECT_EQ(mask.count, expectedPerLevel * 3 - 1);
    for (int32_t level = 1; level < 4; ++level) {
        EXPECT_TRUE(mask.IsHidden(*scene, level, base + 13, base + 13)) << level;
        EXPECT_FALSE(mask.IsHidden(*scene, level, base + 14, base + 10)) << level;
        EXPECT_EQ(mask.coveredBounds[level], (TileRect {base + 10, base + 10, 3, 3})) << level;
    }
    EXPECT_FALSE(mask.IsHidden(*scene, 0, base + 10, base + 10)) << "the start level is not marked";
    EXPECT_TRUE(mask.coveredBounds[0].IsEmpty());

    // The same frame from an uncovered tile adds nothing; a new frame from one forgets all.
    const int32_t before = mask.count;
    Scene::HiddenTileMask::FloodFill(*scene, 5, 0, base + 30, base + 30);
    EXPECT_EQ(mask.count, before);
    Scene::HiddenTileMask::FloodFill(*scene, 6, 0, base + 30, base + 30);
    EXPECT_EQ(mask.count, 0);
    EXPECT_FALSE(mask.IsHidden(*scene, 1, base + 10, base + 10));

    // With one tile between the diagonal pair covered, the pair is joined through it and the
    // corner rule is not needed: the region is the same size plus that tile's ring.
    SetFlags(terrain, 0, 12, 11, TileFlagGrid::kCovered);
    Scene::HiddenTileMask::FloodFill(*scene, 7, 0, base + 12, base + 12);
    EXPECT_TRUE(mask.IsHidden(*scene, 1, base + 9, base + 9));
    EXPECT_EQ(mask.coveredBounds[1], (TileRect {base + 10, base + 10, 3, 3}));

    // Start level 3: nothing above it is marked.
    Scene::HiddenTileMask::FloodFill(*scene, 8, 3, base + 10, base + 10);
    EXPECT_EQ(mask.count, 0);
    // Only when the scene hides upper levels does MarkHiddenRegion fill.
    scene->upperLevelsHidden = 0;
    scene->MarkHiddenRegion(9, 0, base + 10, base + 10);
    EXPECT_EQ(mask.stamp, 8u);
    scene->upperLevelsHidden = 1;
    scene->MarkHiddenRegion(9, 0, base + 10, base + 10);
    EXPECT_EQ(mask.stamp, 9u);
    EXPECT_GT(mask.count, 0);
}

TEST_F(GroundQueriesTest, FloodFillStopsAtTheTileWindow)
{
    // Covered everywhere in square (1, 1) and the square after it: the fill spreads but marks
    // only the 3 x 3 window around focus square (0, 0).
    for (int32_t x : {1, 2}) {
        MapSquare& square = Square(x, 1);
        for (auto& row : *square.terrain->tileFlagGrids[0])
            std::fill(row.begin(), row.end(), TileFlagGrid::kCovered);
    }
    scene->focusSquareX = 0;
    scene->focusSquareZ = 0;
    Scene::HiddenTileMask::FloodFill(*scene, 1, 0, 100, 100);
    const Scene::HiddenTileMask& mask = scene->hiddenTiles;
    EXPECT_EQ(mask.coveredBounds[1], (TileRect {64, 64, 64, 64}));
    // The covered square and the ring of uncovered tiles before it (x = 63 and z = 63) inside
    // the window; the ring after it (z = 128) lies outside.
    EXPECT_EQ(mask.count, (64 * 64 + 65 + 64) * 3);
    EXPECT_TRUE(scene->hiddenRegions.IsVisited(0, 140, 100)) << "the fill spreads past the marked window";
    EXPECT_TRUE(scene->hiddenRegions.IsVisited(0, 192, 100)) << "up to the ring after the covered tiles";
    EXPECT_FALSE(scene->hiddenRegions.IsVisited(0, 193, 100));
}

// The fill follows covered tiles up to 127 tiles east of where it starts: a covered run that
// turns back only through the column after that is not followed. A start level past the top
// marks nothing.
TEST_F(GroundQueriesTest, FloodFillStopsOneColumnShortOfTheVisitWindowsEnd)
{
    MapSquare* squares[3] = {};
    for (int32_t x : {0, 1, 2})
        squares[x] = &Square(x, 1);
    auto cover = [&](int32_t tileX, int32_t tileZ) {
        SetFlags(*squares[tileX / 64]->terrain, 0, tileX % 64, tileZ - 64, TileFlagGrid::kCovered);
    };
    for (int32_t x = 36; x <= 163; ++x)
        cover(x, 100);
    for (int32_t z = 101; z <= 110; ++z)
        cover(163, z);
    for (int32_t x = 136; x <= 162; ++x)
        cover(x, 110);
    scene->focusSquareX = 1;
    scene->focusSquareZ = 1;
    Scene::HiddenTileMask::FloodFill(*scene, 1, 0, 36, 100);
    const Scene::HiddenRegionVisitMask& visits = scene->hiddenRegions;
    ASSERT_EQ(visits.endTileX, 163);
    EXPECT_TRUE(visits.IsVisited(0, 162, 100));
    EXPECT_TRUE(visits.IsVisited(0, 162, 101)) << "the uncovered ring of the run";
    EXPECT_FALSE(visits.IsVisited(0, 163, 100));
    EXPECT_FALSE(visits.IsVisited(0, 163, 105));
    EXPECT_FALSE(visits.IsVisited(0, 150, 110)) << "reachable only through column 163";
    EXPECT_GT(scene->hiddenTiles.count, 0);

    Scene::HiddenTileMask::FloodFill(*scene, 2, Scene::kLevels, 36, 100);
    EXPECT_EQ(scene->hiddenTiles.count, 0);
}

TEST_F(GroundQueriesTest, QueryTileAtReadsTheTileCentre)
{
    MapSquare& square = Square(0, 0, true, 0);
    SetHeight(*square.terrain, 0, 2, 3, 512);
    SetHeight(*square.terrain, 3, 2, 3, 1000);
    SetHeight(*square.terrain, 3, 3, 3, 1000);
    SetHeight(*square.terrain, 3, 2, 4, 1000);
    SetHeight(*square.terrain, 3, 3, 4, 1000);
    TileColumnHeights column;
    ASSERT_TRUE(manager.QueryTileAt(Vector3f {2 * 512 + 500.0f, 0.0f, 3 * 512 + 1.0f}, column));
    EXPECT_EQ(column.heights[0], 128) << "a quarter of the corner at the centre";
    EXPECT_EQ(column.heights[1], 0);
    EXPECT_EQ(column.heights[3], 1000);
    EXPECT_EQ(column.ceiling, 1000 + 4096);

    // Rebuilding: the previous terrain answers; with nothing settled every level is -1.
    square.terrain->detailBand = 2;
    square.previousTerrain = Terrain(Node(), 77);
    ASSERT_TRUE(manager.QueryTileAt(Vector3f {10.0f, 0.0f, 10.0f}, column));
    EXPECT_EQ(column.heights[2], 77);
    square.previousTerrain->detailBand = 2;
    EXPECT_FALSE(manager.QueryTileAt(Vector3f {10.0f, 0.0f, 10.0f}, column));
    for (int32_t h : column.heights)
        EXPECT_EQ(h, -1);
    EXPECT_EQ(column.ceiling, 4095);
    // No square: nothing written.
    column.ceiling = 12345;
    EXPECT_FALSE(manager.QueryTileAt(Vector3f {40000.0f, 0.0f, 10.0f}, column));
    EXPECT_EQ(column.ceiling, 12345);
    // Without terrain data every level is 0.
    square.terrain->detailBand = 0;
    square.terrain->empty = 1;
    ASSERT_TRUE(manager.QueryTileAt(Vector3f {10.0f, 0.0f, 10.0f}, column));
    EXPECT_EQ(column.heights[0], 0);
    EXPECT_EQ(column.ceiling, 4096);
    // A manager without a current scene answers nothing.
    SceneManager empty {SceneManager::Services {}};
    column.ceiling = 12345;
    EXPECT_FALSE(empty.QueryTileAt(Vector3f {10.0f, 0.0f, 10.0f}, column));
    EXPECT_EQ(column.ceiling, 12345);
}

TEST_F(GroundQueriesTest, FitBoxToGround)
{
    MapSquare& square = Square(0, 0, true, 300);
    BoundingBox box;
    box.min = Vector4f {-100.0f, 0.0f, -100.0f, 0.0f};
    box.max = Vector4f {100.0f, 50.0f, 100.0f, 0.0f};
    Matrix44 transform;
    transform.m[12] = 5000.0f;
    transform.m[13] = 7.0f;
    transform.m[14] = 5000.0f;
    ASSERT_TRUE(scene->FitBoxToGround(0, box, transform, 0));
    const Matrix44 identity;
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(transform.m[i], identity.m[i], 1e-6f) << i;
    EXPECT_EQ(transform.m[12], 5000.0f);
    EXPECT_EQ(transform.m[13], 7.0f);

    // A slope rising along x tilts the first column upwards.
    for (int32_t x = 0; x < 66; ++x)
        for (int32_t z = 0; z < 66; ++z)
            (*square.terrain->heightGrids[0])[size_t(x)][size_t(z)] = x * 512;
    Matrix44 tilted;
    tilted.m[12] = 5000.0f;
    tilted.m[14] = 5000.0f;
    ASSERT_TRUE(scene->FitBoxToGround(0, box, tilted, 0));
    EXPECT_NEAR(tilted.m[0], std::sqrt(0.5f), 1e-3f);
    EXPECT_NEAR(tilted.m[1], std::sqrt(0.5f), 1e-3f);

    // A corner over a loading square: false and unchanged.
    square.terrain->detailBand = 4;
    Matrix44 waiting;
    waiting.m[12] = 5000.0f;
    const Matrix44 copy = waiting;
    EXPECT_FALSE(scene->FitBoxToGround(0, box, waiting, 0));
    EXPECT_EQ(waiting, copy);
    square.terrain->detailBand = 0;

    // A model whose bounds are not known yet (the empty box, corners at the largest float) and a
    // transform far outside the world name no tile: false and unchanged, no conversion of a
    // coordinate no tile index can hold.
    Matrix44 unknown;
    unknown.m[12] = 5000.0f;
    const Matrix44 unknownCopy = unknown;
    EXPECT_FALSE(scene->FitBoxToGround(0, BoundingBox::Empty(), unknown, 0));
    EXPECT_EQ(unknown, unknownCopy);
    Matrix44 faraway;
    faraway.m[12] = 3.0e38f;
    const Matrix44 farawayCopy = faraway;
    EXPECT_FALSE(scene->FitBoxToGround(0, box, faraway, 0));
    EXPECT_EQ(faraway, farawayCopy);
}

// The fit stands on the heights GetGroundHeight answers at the three corners, wherever they lie:
// together in one square of each kind (a box's corners share their square's lookup) or across a
// border between two.
TEST_F(GroundQueriesTest, FitBoxToGroundStandsOnTheCornersGroundHeights)
{
    MapSquare& bumpy = Square(0, 0, true, 100);
    for (int32_t x = 0; x < 66; ++x)
        for (int32_t z = 0; z < 66; ++z)
            (*bumpy.terrain->heightGrids[1])[size_t(x)][size_t(z)] = (x * 37 + z * z * 11) % 900;
    MapSquare& rebuilding = Square(1, 0, true, 200);
    rebuilding.terrain->detailBand = 3;
    rebuilding.previousTerrain = Terrain(Node(), 150);
    SetHeight(*rebuilding.previousTerrain, 1, 2, 2, 600);
    MapSquare& empty = Square(2, 0, true, 300);
    empty.terrain->empty = 1;
    // Flat ground beside the bumpy square along z, for the boxes that reach into it.
    Square(0, 1, true, 700);
    MapSquare& gaps = Square(0, 2, true, 10);
    gaps.terrain->detailBand = 6;
    gaps.previousTerrain = Terrain(Node(), 20);
    SetHeight(*gaps.previousTerrain, 1, 4, 4, -1);
    MapSquareCell* loading = scene->FindMapSquareCell(1, 1);
    loading->status = ArchiveStatus::Pending;
    scene->window.push_back({1, 1, 5, 0});
    MapSquareCell* far = scene->FindMapSquareCell(2, 1);
    far->status = ArchiveStatus::Pending;
    scene->window.push_back({2, 1, 0x7fffffff, 0});

    BoundingBox box;
    box.min = Vector4f {-300.0f, 0.0f, -260.0f, 0.0f};
    box.max = Vector4f {340.0f, 50.0f, 280.0f, 0.0f};
    struct Case {
        const char* name;
        float x;
        float z;
        bool fitted;
    };
    const Case cases[] = {
        {"settled terrain", 5000.0f, 7000.0f, true},
        {"previous terrain while rebuilding", 33000.0f + 1300.0f, 1300.0f, true},
        {"terrain without data", 70000.0f, 1000.0f, true},
        {"square out of the window", 70000.0f, 40000.0f, true},
        {"across the border of two squares", 32768.0f - 20.0f, 3000.0f, true},
        {"a loading square", 33000.0f + 1000.0f, 33000.0f + 1000.0f, false},
        // The first corner on the tile corner whose height the previous terrain lacks.
        {"a corner where the previous terrain has no height", 2048.0f + 300.0f, 65536.0f + 2048.0f + 260.0f, false},
        {"outside the grid", 99000.0f + 1000.0f, 1000.0f, true},
        // The first corner on the first unit of the square without data: handed to the square
        // before it, whose previous terrain answers there.
        {"a corner on the first unit of a square", 65536.0f + 300.0f, 1000.0f, true},
        {"a box reaching below 0", 200.0f, 3000.0f, true},
        // The first corners on the last unit of a square and the third in the next one: no
        // corner lies inside one square's inner run, so each is asked of its own square.
        {"corners on the last unit of a square and in the next along x", 32767.0f + 300.0f, 3000.0f, true},
        {"corners on the last unit of a square and in the next along z", 3000.0f, 32767.0f + 260.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix44 transform;
        transform.m[12] = c.x;
        transform.m[13] = 9.0f;
        transform.m[14] = c.z;
        const Matrix44 before = transform;
        EXPECT_EQ(scene->FitBoxToGround(1, box, transform, 0), c.fitted);
        if (!c.fitted) {
            EXPECT_EQ(transform, before);
            continue;
        }
        Vector3f grounded[3] = {{c.x + box.min.x, 0.0f, c.z + box.min.z},
                                {c.x + box.min.x, 0.0f, c.z + box.max.z},
                                {c.x + box.max.x, 0.0f, c.z + box.min.z}};
        for (Vector3f& corner : grounded) {
            int32_t height = 0;
            (void)scene->GetGroundHeight(height, 1, int32_t(corner.x), int32_t(corner.z), 0, 0);
            corner.y = float(height);
        }
        const Vector3f u = grounded[1] - grounded[0];
        const Vector3f v = grounded[2] - grounded[0];
        const Vector3f n = Vector3f::Cross(u, v);
        const Vector3f axes[3] = {v * (1.0f / std::sqrt(Vector3f::Dot(v, v))),
                                  n * (1.0f / std::sqrt(Vector3f::Dot(n, n))),
                                  u * (1.0f / std::sqrt(Vector3f::Dot(u, u)))};
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(transform.m[axis * 4 + 0], axes[axis].x, 1e-4f) << axis;
            EXPECT_NEAR(transform.m[axis * 4 + 1], axes[axis].y, 1e-4f) << axis;
            EXPECT_NEAR(transform.m[axis * 4 + 2], axes[axis].z, 1e-4f) << axis;
        }
        EXPECT_EQ(transform.m[12], c.x);
        EXPECT_EQ(transform.m[13], 9.0f);
        EXPECT_EQ(transform.m[14], c.z);
    }
}

// The fit is, value for value, the sums it is defined by: the three corners through the
// transform as Matrix44::TransformPoint takes them, the heights GetGroundHeight answers there, and
// the edges and normal at unit length by Vector3f::InverseLength. Transforms that turn, scale and
// shear (every term of a corner counts), and boxes whose edges have no length or one too short for
// the hardware estimate (the lengths fall back to the checked form one by one).
TEST_F(GroundQueriesTest, FitBoxToGroundIsTheScalarSumsBitForBit)
{
    MapSquare& bumpy = Square(0, 0, true, 100);
    for (int32_t x = 0; x < 66; ++x)
        for (int32_t z = 0; z < 66; ++z)
            (*bumpy.terrain->heightGrids[0])[size_t(x)][size_t(z)] = (x * 53 + z * z * 7) % 700;
    Square(1, 0, true, 400);

    const auto box = [](float x0, float y0, float z0, float x1, float y1, float z1) {
        BoundingBox b;
        b.min = Vector4f {x0, y0, z0, 0.0f};
        b.max = Vector4f {x1, y1, z1, 0.0f};
        return b;
    };
    // Rows 0 to 2 are the axes, row 3 the place.
    const auto matrix = [](std::array<float, 12> axes, float x, float y, float z) {
        Matrix44 m;
        for (size_t i = 0; i < 12; ++i)
            m.m[i] = axes[i];
        m.m[12] = x;
        m.m[13] = y;
        m.m[14] = z;
        return m;
    };
    const float c = std::cos(0.5f);
    const float s = std::sin(0.5f);
    struct Case {
        const char* name;
        BoundingBox box;
        Matrix44 transform;
    };
    const Case cases[] = {
        {"unturned in one square", box(-90, 0, -70, 110, 40, 130), matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 9000, 5, 12000)},
        {"turned about y and scaled", box(-90, 3, -70, 110, 40, 130),
         matrix({1.5f * c, 0, -1.5f * s, 0, 0, 1.5f, 0, 0, 1.5f * s, 0, 1.5f * c, 0}, 9000, 5, 12000)},
        {"sheared and tilted, every term", box(-64, -8, -48, 96, 20, 80),
         matrix({0.9f, 0.3f, -0.2f, 0.1f, -0.25f, 1.1f, 0.35f, -0.4f, 0.15f, -0.45f, 0.8f, 0.7f}, 14321.5f, -37.25f, 8765.75f)},
        {"across the border of two squares", box(-300, 0, -260, 340, 50, 280),
         matrix({c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0}, 32768 - 20, 9, 3000)},
        {"a box reaching below 0", box(-300, 0, -260, 340, 50, 280), matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 200, 0, 3000)},
        {"no extent along x", box(40, 0, -50, 40, 20, 50), matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 9000, 0, 9000)},
        // At the origin, where the corners keep such lengths: squared they lie below the smallest
        // normal float (the normal's even below the smallest float).
        {"edges too short for the estimate", box(0, 0, 0, 1e-20f, 1, 1e-20f), matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0, 0, 0)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Matrix44 fitted = t.transform;
        ASSERT_TRUE(scene->FitBoxToGround(0, t.box, fitted, 0));
        const Vector3f corners[3] = {{t.box.min.x, t.box.min.y, t.box.min.z},
                                     {t.box.min.x, t.box.min.y, t.box.max.z},
                                     {t.box.max.x, t.box.min.y, t.box.min.z}};
        Vector3f grounded[3];
        for (size_t i = 0; i < 3; ++i) {
            const Vector3f p = Matrix44::TransformPoint(corners[i], t.transform);
            int32_t height = 0;
            ASSERT_NE(scene->GetGroundHeight(height, 0, int32_t(p.x), int32_t(p.z), 0, 0), ArchiveStatus::Pending);
            grounded[i] = Vector3f {p.x, float(height), p.z};
        }
        const Vector3f u = grounded[1] - grounded[0];
        const Vector3f v = grounded[2] - grounded[0];
        const Vector3f n = Vector3f::Cross(u, v);
        const Vector3f axes[3] = {v * Vector3f::InverseLength(v), n * Vector3f::InverseLength(n),
                                  u * Vector3f::InverseLength(u)};
        for (size_t axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(fitted.m[axis * 4 + 0], axes[axis].x) << axis;
            EXPECT_EQ(fitted.m[axis * 4 + 1], axes[axis].y) << axis;
            EXPECT_EQ(fitted.m[axis * 4 + 2], axes[axis].z) << axis;
            EXPECT_EQ(fitted.m[axis * 4 + 3], 0.0f) << axis;
        }
        for (size_t i = 12; i < 16; ++i)
            EXPECT_EQ(fitted.m[i], t.transform.m[i]) << i;
    }
}

TEST_F(GroundQueriesTest, EntityHeightsFollowTheRaisedTile)
{
    MapSquare& square = Square(0, 0, true, 100);
    for (auto& row : *square.terrain->heightGrids[1])
        std::fill(row.begin(), row.end(), 1060);
    SetFlags(*square.terrain, 1, 1, 1, TileFlagGrid::kRaised);
    // Entities read level 0 from the alternate surface.
    square.terrain->alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 90));
    SharedPtr<MapSquare> entity = MakeMapSquare(Node(), scene, 0, 0, {});
    entity->SetLevel(0);
    EXPECT_EQ(entity->GetCurrentHeight(Vector3f {100.0f, 0.0f, 100.0f}, 0), 90.0f);
    EXPECT_EQ(entity->GetCurrentHeight(Vector3f {600.0f, 0.0f, 600.0f}, 0), 1060.0f);
    entity->Node()->SetLocalPosition(Vector3f {100.0f, 0.0f, 100.0f});
    EXPECT_EQ(entity->GetHeightAtOffset(500.0f, 500.0f, 0), 1060.0f);
    EXPECT_EQ(entity->GetHeightAtOffset(0.0f, 0.0f, 0), 90.0f);
    SharedPtr<MapSquare> loose = MakeMapSquare(Node(), SceneRef(), 0, 0, {});
    EXPECT_EQ(loose->GetCurrentHeight(Vector3f {100.0f, 0.0f, 100.0f}, 0), -1.0f);
}

SphericalHarmonicsLighting Filled(float base)
{
    SphericalHarmonicsLighting out;
    for (int i = 0; i < 7; ++i)
        out.vectors[i] = Vector4f {base + float(i), base - float(i), base * 2.0f, -base};
    return out;
}

TEST_F(GroundQueriesTest, LightingRampAndSquareLighting)
{
    const SphericalHarmonicsLighting from = Filled(1.0f);
    const SphericalHarmonicsLighting to = Filled(5.0f);
    struct Case {
        uint64_t start;
        uint64_t end;
        uint64_t now;
        float t;
    };
    const Case cases[] = {
        {100, 200, 50, 0.0f}, {100, 200, 100, 0.0f}, {100, 200, 150, 0.5f}, {100, 200, 200, 1.0f},
        {100, 200, 999, 1.0f}, {300, 300, 299, 0.0f}, {300, 300, 300, 1.0f}, {0, 4, 1, 0.25f},
    };
    for (const Case& c : cases) {
        SphericalHarmonicsLighting out;
        SphericalHarmonicsLighting::SampleRamp(out, c.start, from, c.end, to, c.now);
        for (int i = 0; i < 7; ++i) {
            EXPECT_FLOAT_EQ(out.vectors[i].x, from.vectors[i].x + (to.vectors[i].x - from.vectors[i].x) * c.t)
                << c.start << " " << c.end << " " << c.now;
            EXPECT_FLOAT_EQ(out.vectors[i].w, from.vectors[i].w + (to.vectors[i].w - from.vectors[i].w) * c.t);
        }
    }
    // Lerp does not clamp.
    SphericalHarmonicsLighting beyond;
    SphericalHarmonicsLighting::Lerp(beyond, from, to, 2.0f);
    EXPECT_FLOAT_EQ(beyond.vectors[3].z, from.vectors[3].z + (to.vectors[3].z - from.vectors[3].z) * 2.0f);

    // Retargeting while running continues from the value shown.
    LightingRamp ramp {0, from, 100, to};
    ramp.Retarget(from, 50);
    EXPECT_EQ(ramp.start, 50u);
    EXPECT_EQ(ramp.end, 800u);
    EXPECT_FLOAT_EQ(ramp.source.vectors[0].x, 3.0f);

    MapSquare& square = Square(1, 0);
    square.ambientTransitionStart = 1000;
    square.ambientFrom = from;
    square.ambientTransitionEnd = 2000;
    square.ambientTo = to;
    SharedPtr<MapSquare> entity = MakeMapSquare(Node(), scene, 0, 0, {});
    entity->Node()->SetLocalPosition(Vector3f {33000.0f, 0.0f, 100.0f});
    SphericalHarmonicsLighting block = Filled(-9.0f);
    ASSERT_TRUE(entity->ApplySquareLighting(block, 1500));
    EXPECT_FLOAT_EQ(block.vectors[0].x, 3.0f);
    entity->Node()->SetLocalPosition(Vector3f {100.0f, 0.0f, 100.0f});
    block = Filled(-9.0f);
    EXPECT_FALSE(entity->ApplySquareLighting(block, 1500)) << "no square in that cell";
    EXPECT_EQ(block.vectors[0].x, -9.0f);
    // The square is found on both axes: (1, 1) has a ramp of its own.
    MapSquare& diagonal = Square(1, 1);
    diagonal.ambientTransitionStart = 0;
    diagonal.ambientFrom = to;
    diagonal.ambientTransitionEnd = 0;
    diagonal.ambientTo = Filled(20.0f);
    entity->Node()->SetLocalPosition(Vector3f {33000.0f, 0.0f, 33000.0f});
    ASSERT_TRUE(entity->ApplySquareLighting(block, 1500));
    EXPECT_EQ(block.vectors[0].x, 20.0f);
    // An entity in no scene has no square.
    SharedPtr<MapSquare> loose = MakeMapSquare(Node(), SceneRef(), 0, 0, {});
    block = Filled(-9.0f);
    EXPECT_FALSE(loose->ApplySquareLighting(block, 1500));
    EXPECT_EQ(block.vectors[0].x, -9.0f);
}

} // namespace
} // namespace hvn

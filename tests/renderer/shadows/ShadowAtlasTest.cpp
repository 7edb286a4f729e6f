/*
 * Checks the arithmetic and bookkeeping of both shadow atlases without a GL context. The atlases
 * are built with null shared targets, so ApplySettings and ApplyLevel return false, yet sizes,
 * matrices, grid cells and light entries are still worked out and can be read back. Sun-atlas
 * tests go through Configure, PushSettings or ApplySettings and then look at the settings and tile
 * matrices. Point-light tests need ApplyLevel first, since it makes the grid and the free ids;
 * TakeEntry, PlaceFaceTiles and Release then work on those. One test compares the sizes of both
 * atlases with a reference file.
 */
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"

#include "gl/DeviceCapabilities.h"
#include "gl/TextureFormat.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace hvn {
namespace {

TEST(ShadowMapAtlasTest, DepthFormatByPrecision)
{
    // Just 16, 24 and 32 bits have a depth format in this table. 20 stands for a count between
    // valid ones and gives kNone; later tests use it for settings that cannot be allocated.
    const struct {
        uint32_t bits;
        uint32_t format;
    } cases[] = {{16, TextureFormatId::kDepth16}, {24, TextureFormatId::kDepth24}, {32, TextureFormatId::kDepth32},
                 {20, TextureFormatId::kNone}, {0, TextureFormatId::kNone}};
    for (const auto& c : cases)
        EXPECT_EQ(ShadowMapAtlas::DepthFormatForBits(c.bits), c.format) << c.bits;
}

TEST(ShadowMapAtlasTest, ShadowSamplerFollowsTheDevice)
{
    // Comparison support picks the comparing filter and less-equal. Without it the function is
    // kNever, and filtering support decides between linear and nearest.
    const struct {
        bool compare;
        bool filtering;
        uint32_t filter;
        uint32_t compareFunc;
    } cases[] = {
        {true, false, ShadowMapAtlas::kFilterLinearCompare, ShadowMapAtlas::kCompareLessEqual},
        {false, true, ShadowMapAtlas::kFilterLinear, SamplerState::kNever},
        {false, false, ShadowMapAtlas::kFilterNearest, SamplerState::kNever},
    };
    for (const auto& c : cases) {
        DeviceCapabilities caps;
        caps.shadowSamplers = c.compare;
        caps.depthTextureFiltering = c.filtering;
        const SamplerState sampler = ShadowMapAtlas::ShadowSamplerDefaults(caps);
        EXPECT_EQ(sampler.filter, c.filter);
        EXPECT_EQ(sampler.compareFunc, c.compareFunc);
        EXPECT_EQ(sampler.wrapS, SamplerState::kClampToEdge);
        // A maximum level of 0 keeps sampling on the base level.
        EXPECT_EQ(sampler.maxLod, 0.0f);
    }
}

// Cascade i's tile matrix takes its clip square onto its quarter of the atlas, one texel inside
// the quarter's edge, and adds its depth offset.
TEST(ShadowMapAtlasTest, TileMatricesMapClipSpaceOneTexelInsideEachQuarter)
{
    DeviceCapabilities caps;
    ShadowMapAtlas atlas(nullptr, caps, nullptr);
    SunlightShadowSettings settings = SunlightShadowSettings::ForLevel(2, false);
    // Configure computes the matrices without making a target, so null shared targets are enough
    // here.
    atlas.Configure(settings);
    const float texel = 1.0f / 2048.0f;
    EXPECT_FLOAT_EQ(atlas.TexelSize(), texel);
    // Cascades fill the atlas row by row: the column is i % 2 and the row is i / 2, so cascade 2
    // starts at (0, 0.5).
    const float lowX[4] = {0.0f, 0.5f, 0.0f, 0.5f};
    const float lowY[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        const Matrix44& m = atlas.CascadeTileMatrices()[size_t(i)];
        // Opposite corners of the clip square fix both scale and offset. For cascade 1, x = -1
        // lands on 0.5 + 1/2048 and x = 1 on 1 - 1/2048. The tolerance of 1e-6 is far below a
        // texel (about 4.9e-4), so a lost border would show.
        const Vector4f low = Matrix44::Transform(Vector4f {-1.0f, -1.0f, 0.5f, 1.0f}, m);
        const Vector4f high = Matrix44::Transform(Vector4f {1.0f, 1.0f, 0.5f, 1.0f}, m);
        EXPECT_NEAR(low.x, lowX[i] + texel, 1e-6f) << i;
        EXPECT_NEAR(low.y, lowY[i] + texel, 1e-6f) << i;
        EXPECT_NEAR(high.x, lowX[i] + 0.5f - texel, 1e-6f) << i;
        EXPECT_NEAR(high.y, lowY[i] + 0.5f - texel, 1e-6f) << i;
        // Depth goes in as 0.5 and must come out with nothing but the cascade's own offset added,
        // not rescaled.
        EXPECT_FLOAT_EQ(low.z, 0.5f + settings.cascadeDepthOffsets[size_t(i)]) << i;
    }
}

TEST(ShadowMapAtlasTest, ConfigureClampsCountAndStrength)
{
    DeviceCapabilities caps;
    ShadowMapAtlas atlas(nullptr, caps, nullptr);
    // Counts are held to 1..4 and strengths to 0..1. The last row needs care: NaN fails every
    // ordered comparison, so a plain pair of range tests would let it through, and the expected
    // result is 0.
    const struct {
        int32_t count;
        float strength;
        int32_t expectedCount;
        float expectedStrength;
    } cases[] = {{0, 0.5f, 1, 0.5f}, {1, 2.0f, 1, 1.0f}, {7, -1.0f, 4, 0.0f}, {3, std::nanf(""), 3, 0.0f}};
    // One atlas serves all rows, so each Configure must fully replace the count and strength left
    // by the one before.
    for (const auto& c : cases) {
        SunlightShadowSettings settings;
        settings.cascadeCount = c.count;
        settings.shadowStrength = c.strength;
        atlas.Configure(settings);
        EXPECT_EQ(atlas.Settings().cascadeCount, c.expectedCount) << c.count;
        EXPECT_EQ(atlas.Settings().shadowStrength, c.expectedStrength) << c.count;
    }
}

TEST(ShadowMapAtlasTest, PushedSettingsConfigureTheAtlasAndPoppingPutsTheKeptRecordBackWhole)
{
    DeviceCapabilities caps;
    ShadowMapAtlas atlas(nullptr, caps, nullptr);
    SunlightShadowSettings world = SunlightShadowSettings::ForLevel(2, false);
    world.cascadeCount = 3;
    atlas.Configure(world);
    EXPECT_FALSE(atlas.PopSettings()) << "nothing was pushed";
    EXPECT_EQ(atlas.Settings().cascadeCount, 3);
    // Copies, not references: the pushes below overwrite the live record and matrices, and these
    // are what the last pop is compared with. The record is read back after Configure, so it holds
    // the values as the atlas keeps them.
    const SunlightShadowSettings before = atlas.Settings();
    const Matrix44 worldTile = atlas.CascadeTileMatrices()[0];

    // Starting from the live record means the pushed one differs in just the four fields set here.
    SunlightShadowSettings single = atlas.Settings();
    single.cascadeCount = 1;
    single.cascadeUpdateIntervals[0] = 5;
    single.cascadeDepthOffsets[0] = -0.0135f;
    single.word24 = 5;
    atlas.PushSettings(single);
    // Counts the pushes not yet popped; it must return to 0 before the kept record is live again.
    EXPECT_EQ(atlas.PushedSettings(), 1u);
    EXPECT_EQ(atlas.Settings().cascadeCount, 1);
    EXPECT_EQ(atlas.Settings().cascadeUpdateIntervals[0], 5);
    EXPECT_FLOAT_EQ(atlas.Settings().cascadeDepthOffsets[0], -0.0135f);
    const Vector4f shifted = Matrix44::Transform(Vector4f {0.0f, 0.0f, 0.5f, 1.0f}, atlas.CascadeTileMatrices()[0]);
    EXPECT_FLOAT_EQ(shifted.z, 0.5f - 0.0135f) << "the tile matrices follow the pushed record";

    // A second push over the first clamps its count like any record the atlas takes.
    SunlightShadowSettings many = single;
    many.cascadeCount = 9;
    atlas.PushSettings(many);
    EXPECT_EQ(atlas.Settings().cascadeCount, 4);
    // Pops undo one push at a time: the first brings back the single-cascade record, the second
    // the one given to Configure.
    ASSERT_TRUE(atlas.PopSettings());
    EXPECT_EQ(atlas.Settings().cascadeCount, 1);
    ASSERT_TRUE(atlas.PopSettings());
    EXPECT_EQ(atlas.PushedSettings(), 0u);
    // Comparing bytes covers fields that have no check of their own here, word24 among them, so a
    // field left out of the restore would be noticed.
    EXPECT_EQ(std::memcmp(&atlas.Settings(), &before, sizeof before), 0) << "the kept record is back whole";
    EXPECT_EQ(atlas.Settings().cascadeUpdateIntervals[0], 1);
    // Restoring the record alone is not enough: the tile matrices have to be computed again from
    // it, or the pushed depth offset would stay in them.
    EXPECT_EQ(atlas.CascadeTileMatrices()[0], worldTile);
    EXPECT_FALSE(atlas.PopSettings());

    // A quality change forgets what was pushed: its record stands.
    atlas.PushSettings(single);
    SunlightShadowSettings quality;
    quality.depthBits = 20;
    // Even a failing call empties the stack. Otherwise a later pop could put an outdated record
    // over the new quality.
    EXPECT_FALSE(atlas.ApplySettings(quality));
    EXPECT_EQ(atlas.PushedSettings(), 0u);
    EXPECT_FALSE(atlas.PopSettings());
}

TEST(ShadowMapAtlasTest, FailedAllocationKeepsDepthBitsAndSizesTheAtlas)
{
    DeviceCapabilities caps;
    caps.depthTextures = true;
    ShadowMapAtlas atlas(nullptr, caps, nullptr);
    // The side is twice the cascade size after that is held to 256..8192: 100 is raised to 256 and
    // gives 512, while 20000 is cut to 8192 and gives 16384.
    const struct {
        int32_t cascadeSize;
        uint32_t atlasSize;
    } cases[] = {{100, 512}, {1024, 2048}, {8192, 16384}, {20000, 16384}};
    for (const auto& c : cases) {
        SunlightShadowSettings settings;
        settings.cascadeSize = c.cascadeSize;
        settings.depthBits = 20;
        EXPECT_FALSE(atlas.ApplySettings(settings));
        EXPECT_EQ(atlas.AtlasSize(), c.atlasSize);
        // The unusable depth count is kept as given, not replaced by a valid one.
        EXPECT_EQ(atlas.Settings().depthBits, 20);
        EXPECT_FALSE(atlas.Target());
        // Raster states were reset to their working values even so.
        EXPECT_EQ(atlas.RasterStates()[0].cullFace, 0u);
        EXPECT_EQ(atlas.RasterStates()[3].cullFace, ShadowMapAtlas::kCullFrontAndBack);
        EXPECT_FALSE(atlas.RasterStates()[1].multisample);
    }
}

TEST(ShadowMapAtlasTest, CascadePassesAreNamedByIndex)
{
    DeviceCapabilities caps;
    ShadowMapAtlas atlas(nullptr, caps, nullptr);
    EXPECT_STREQ(atlas.CascadePass(0).OcclusionName(), "Cascade0Occlusion");
    EXPECT_STREQ(atlas.CascadePass(2).OcclusionName(), "Cascade2Occlusion");
    // No settings have been applied yet: the id is still 0, while the name and index are already
    // set.
    EXPECT_EQ(atlas.CascadePass(3).Id(), 0u);
    EXPECT_EQ(atlas.CascadePass(3).CascadeIndex(), 3);
}

// ---- Sizes against the independent model

TEST(ShadowAtlasSizesTest, BothAtlasesMatchTheModel)
{
    // The directory is a string literal set by the build; wrapping it in std::string lets the file
    // name be appended.
    std::ifstream in(std::string(KILN_SHADOW_ATLAS_REFERENCE) + "/sizes.txt");
    ASSERT_TRUE(in) << "no reference sizes";
    std::string line;
    int points = 0;
    int suns = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // The first word of a line picks the atlas and the order of the numbers after it. Lines
        // that start with another word are skipped.
        if (kind == "point") {
            int32_t level = 0;
            uint32_t cell = 0, width = 0, count = 0, texture = 0, lights = 0;
            fields >> level >> cell >> width >> count >> texture >> lights;
            const PointLightShadowSettings settings = PointLightShadowSettings::ForLevel(level);
            const PointLightGridSize size = SizePointLightGrid(level, settings);
            EXPECT_EQ(size.cellSize, cell) << line;
            EXPECT_EQ(size.gridWidth, width) << line;
            EXPECT_EQ(size.cellCount, count) << line;
            EXPECT_EQ(size.textureSize, texture) << line;
            EXPECT_EQ(settings.maxLights, lights) << line;
            ++points;
        } else if (kind == "sun") {
            int32_t cascade = 0, tile = 0, atlasSide = 0;
            fields >> cascade >> tile >> atlasSide;
            DeviceCapabilities caps;
            ShadowMapAtlas atlas(nullptr, caps, nullptr);
            SunlightShadowSettings settings;
            // The file's first number is the requested size and the second the size the atlas
            // should settle on, so out-of-range requests can be listed too.
            settings.cascadeSize = cascade;
            // False is expected because there is no target to make; the sizes checked next are set
            // all the same.
            EXPECT_FALSE(atlas.ApplySettings(settings));
            EXPECT_EQ(atlas.Settings().cascadeSize, tile) << line;
            EXPECT_EQ(atlas.AtlasSize(), uint32_t(atlasSide)) << line;
            EXPECT_FLOAT_EQ(atlas.TexelSize(), 1.0f / float(atlasSide)) << line;
            ++suns;
        }
    }
    // Without these minimum counts, an empty file or one with other line kinds would pass with
    // nothing compared.
    EXPECT_GE(points, 5);
    EXPECT_GE(suns, 5);
}

// ---- Point-light atlas

TEST(PointLightShadowAtlasTest, GridSizeOfEachQualityLevel)
{
    // The texture side is cell size times grid width: 128 * 8 = 1024 at level 0 and 64 * 64 = 4096
    // at level 2. Level 9 lies past the last one and gives the same numbers as level 3.
    const struct {
        int32_t level;
        uint32_t cellSize, gridWidth, textureSize, maxLights;
    } cases[] = {
        {0, 128, 8, 1024, 1}, {1, 128, 16, 2048, 2}, {2, 64, 64, 4096, 3}, {3, 128, 64, 8192, 4}, {9, 128, 64, 8192, 4},
    };
    for (const auto& c : cases) {
        const PointLightShadowSettings settings = PointLightShadowSettings::ForLevel(c.level);
        const PointLightGridSize size = SizePointLightGrid(c.level, settings);
        EXPECT_EQ(size.cellSize, c.cellSize) << c.level;
        EXPECT_EQ(size.gridWidth, c.gridWidth) << c.level;
        EXPECT_EQ(size.cellCount, c.gridWidth * c.gridWidth) << c.level;
        EXPECT_EQ(size.textureSize, c.textureSize) << c.level;
        EXPECT_EQ(settings.maxLights, c.maxLights) << c.level;
    }
    PointLightShadowSettings none;
    // With no lights there is nothing to place, so the grid has no cells even at the highest
    // level.
    none.maxLights = 0;
    EXPECT_EQ(SizePointLightGrid(3, none).cellCount, 0u);
}

TEST(PointLightShadowAtlasTest, ResizeCellsRule)
{
    AtlasGrid grid;
    AtlasDescriptor descriptor;
    descriptor.cellSize = 128;
    descriptor.cellsPerSide = 4;
    grid.Init(descriptor, false, false);
    // Marks one cell so that the next call can be seen to reset the contents as well as accept the
    // count.
    grid.Cell(1, 1) = AtlasCell {0, 128, 1};
    // A 4 x 4 grid already holds 16 cells, so the same count is accepted and clears them. A
    // different count such as 9 is refused and changes nothing; the grid must first be emptied
    // with 0.
    EXPECT_TRUE(grid.ResizeCells(16));
    EXPECT_EQ(grid.Cell(1, 1), AtlasCell {});
    EXPECT_FALSE(grid.ResizeCells(9));
    EXPECT_EQ(grid.Cells().size(), 16u);
    EXPECT_TRUE(grid.ResizeCells(0));
    EXPECT_TRUE(grid.Cells().empty());
    EXPECT_TRUE(grid.ResizeCells(9));
    EXPECT_EQ(grid.Cells().size(), 9u);
}

class PointLightAtlasFixture : public ::testing::Test {
protected:
    // A grid of 8 x 8 cells of 128 texels, one light's ids 0..3, without a target.
    void SetUp() override { ASSERT_FALSE(atlas.ApplyLevel(0)); }

    // Counts cells, not tiles: a tile of 256 texels on cells of 128 covers 2 x 2 and adds four.
    size_t UsedCells() const
    {
        size_t used = 0;
        for (const AtlasCell& cell : atlas.Grid()->Cells())
            used += cell.usedSize != 0 ? 1 : 0;
        return used;
    }

    // Must stay declared before the atlas, whose initialiser reads it; members are initialised in
    // the order of declaration.
    DeviceCapabilities caps;
    PointLightShadowAtlas atlas {nullptr, caps};
};

TEST_F(PointLightAtlasFixture, FailedAllocationLeavesEveryCellFreeAndKeepsTheSettings)
{
    ASSERT_NE(atlas.Grid(), nullptr);
    EXPECT_EQ(atlas.Grid()->CellsPerSide(), 8u);
    EXPECT_EQ(UsedCells(), 0u);
    // The defaults stay when the level's target could not be made.
    EXPECT_EQ(atlas.Settings().maxLights, 4u);
    // One free id, in line with level 0's single light and not with the 4 of the kept settings.
    EXPECT_EQ(atlas.FreeIds(), (std::vector<uint64_t> {0}));
}

TEST_F(PointLightAtlasFixture, ReleaseFreesCellsAndIdOnceAndIgnoresForeignEntries)
{
    PointLightShadow* entry = atlas.TakeEntry();
    ASSERT_NE(entry, nullptr);
    // The only id is taken, so a second light gets no entry.
    EXPECT_EQ(atlas.TakeEntry(), nullptr);
    EXPECT_TRUE(atlas.FreeIds().empty());
    // Six faces, each of (256 / 128) squared = 4 cells, take 24 of the 64.
    ASSERT_TRUE(atlas.PlaceFaceTiles(*entry, 256));
    EXPECT_EQ(UsedCells(), 24u);
    ASSERT_EQ(atlas.ActiveShadows().size(), 1u);

    DeviceCapabilities otherCaps;
    PointLightShadowAtlas other(nullptr, otherCaps);
    ASSERT_FALSE(other.ApplyLevel(0));
    PointLightShadow* foreign = other.TakeEntry();
    ASSERT_NE(foreign, nullptr);
    // The entry belongs to another atlas and the next argument is null; both must be ignored,
    // leaving this atlas's cells and active list as they were.
    atlas.Release(foreign);
    atlas.Release(nullptr);
    EXPECT_EQ(UsedCells(), 24u);
    EXPECT_EQ(atlas.ActiveShadows().size(), 1u);

    entry->Release();
    EXPECT_EQ(UsedCells(), 0u);
    EXPECT_EQ(atlas.FreeIds(), (std::vector<uint64_t> {0}));
    EXPECT_TRUE(atlas.ActiveShadows().empty());
    // The block is gone: a second release finds no live entry.
    atlas.Release(entry);
    // Still one 0 and not two: a repeated id could be handed to two lights at once.
    EXPECT_EQ(atlas.FreeIds(), (std::vector<uint64_t> {0}));
    EXPECT_EQ(other.ActiveShadows().size(), 1u);
}

TEST_F(PointLightAtlasFixture, ReleaseMovesTheHintBackOrClearsIt)
{
    PointLightShadow* entry = atlas.TakeEntry();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(atlas.PlaceFaceTiles(*entry, 256));
    // The search left its hint at the last tile found, of the same size.
    AtlasGrid& grid = *atlas.Grid();
    // Set by hand to a place after the tiles, so the release has a known hint to start from.
    grid.SetLastFit(AtlasGrid::Block {6, 6, 256});
    entry->Release();
    // The first tile (0, 0) lies before the hint and has its size: the hint moves there, and the
    // next tiles, which lie after it, clear it.
    EXPECT_EQ(grid.LastFit(), (AtlasGrid::Block {0, 0, 0}));

    // Works again because the release above gave the single id back.
    PointLightShadow* again = atlas.TakeEntry();
    ASSERT_NE(again, nullptr);
    // Tiles each before the one released ahead of it walk the hint back step by step.
    again->tileSets.push_back(ShadowTileSet {});
    // Written by hand because the order matters: each tile lies nearer the grid's start than the
    // one before. The hint therefore steps from (6, 6) through (5, 5) down to (0, 1) and is not
    // cleared on the way.
    again->tileSets[0].tiles = {ShadowTile {5, 5, 256}, ShadowTile {4, 4, 256}, ShadowTile {3, 3, 256},
                                ShadowTile {2, 2, 256}, ShadowTile {1, 1, 256}, ShadowTile {0, 1, 256}};
    grid.SetLastFit(AtlasGrid::Block {6, 6, 256});
    again->Release();
    EXPECT_EQ(grid.LastFit(), (AtlasGrid::Block {0, 1, 256}));
}

TEST_F(PointLightAtlasFixture, ATileSmallerThanACellFreesNothing)
{
    PointLightShadow* entry = atlas.TakeEntry();
    ASSERT_NE(entry, nullptr);
    atlas.Grid()->Cell(0, 0) = AtlasCell {0, 256, 1};
    entry->tileSets.push_back(ShadowTileSet {});
    // All six faces point at the marked cell. A tile covers 64 / 128 = 0 whole cells, so releasing
    // it must leave that cell in use.
    for (ShadowTile& tile : entry->tileSets[0].tiles)
        tile = ShadowTile {0, 0, 64};
    entry->Release();
    EXPECT_EQ(UsedCells(), 1u);
}

TEST_F(PointLightAtlasFixture, DeviceLossFreesEveryCellButKeepsEntries)
{
    PointLightShadow* entry = atlas.TakeEntry();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(atlas.PlaceFaceTiles(*entry, 128));
    // A tile of 128 texels is exactly one cell, so six faces use six.
    EXPECT_EQ(UsedCells(), 6u);
    atlas.OnDeviceReset(0);
    EXPECT_EQ(UsedCells(), 0u);
    EXPECT_EQ(atlas.ActiveShadows().size(), 1u);
    // The entry stays valid across the loss and keeps its tile set, although the cells under its
    // tiles are free again.
    EXPECT_EQ(entry->tileSets.size(), 1u);
}

TEST(PointLightShadowAtlasTest, AllocateWithoutAGridFails)
{
    DeviceCapabilities caps;
    PointLightShadowAtlas atlas(nullptr, caps);
    // ApplyLevel has not run, so there is neither a grid to size nor an id to hand out.
    EXPECT_FALSE(atlas.Allocate(16));
    EXPECT_EQ(atlas.TakeEntry(), nullptr);
}

}
}

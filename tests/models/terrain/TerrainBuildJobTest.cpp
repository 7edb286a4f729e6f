#include "TerrainFileWriter.h"
#include "archive/DataBlock.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TileShapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace hvn::test {
namespace {

using Blocks = std::vector<std::pair<uint8_t, TileFunction>>;

std::vector<uint8_t> FileOf(const Blocks& blocks)
{
    std::vector<uint8_t> file;
    for (const auto& [level, tiles] : blocks)
        PutBlock(file, level, tiles);
    return file;
}

SharedPtr<TerrainBuildInput> InputOf(const std::vector<std::vector<uint8_t>>& files)
{
    SharedPtr<TerrainBuildInput> input = MakeTerrainBuildInput();
    for (const std::vector<uint8_t>& file : files)
        input->files.push_back(MakeSharedBlock(file));
    return input;
}

// A job over `input` with its grids filled at full detail.
std::unique_ptr<TerrainBuildJob> FilledJob(const SharedPtr<TerrainBuildInput>& input, uint32_t gridSize = 64)
{
    auto job = std::make_unique<TerrainBuildJob>(input);
    job->gridSize = gridSize;
    job->tilesPerCell = int32_t(64 / gridSize);
    EXPECT_TRUE(job->DecodeTerrainTiles());
    job->FillLevelGrids();
    return job;
}

const TerrainCell& CellOf(const TerrainBuildJob& job, int level, int x, int z)
{
    return (*job.levels[size_t(level)]->cells)[size_t(x)][size_t(z)];
}

SharedRef<TileLayerDefinition> Layer(int32_t id, uint32_t colour, int32_t material, int32_t priority)
{
    SharedRef<TileLayerDefinition> layer = MakeHeapShared<TileLayerDefinition>(nullptr, id);
    layer->colour = colour;
    layer->textureId = material;
    layer->byteSetting11 = priority;
    layer->textureScale = 2.0f;
    return layer;
}

SharedRef<TileBaseDefinition> Base(int32_t id, int32_t material)
{
    SharedRef<TileBaseDefinition> base = MakeHeapShared<TileBaseDefinition>(nullptr, id);
    base->id2 = material;
    base->scale3 = 0.5f;
    return base;
}

TEST(TerrainBuildJobTest, HeightsStandLevelOnLevel)
{
    const TileEntry plain0 { kPlain, 0 };
    const TileEntry plain1 { kPlain, 1 };
    const TileEntry plain5 { kPlain, 5 };
    const TileEntry water { kExtended, 10, 0 }; // depth 10 below a surface byte 0
    struct Case {
        const char* name;
        Blocks blocks;
        int level;
        int32_t ground;
    };
    const Case cases[] = {
        { "level 0, byte 0 lies 960 up",          { { 0, Everywhere(plain0) } },                               0, 960 },
        { "level 0, byte 5",                      { { 0, Everywhere(plain5) } },                               0, 160 },
        { "level 0, byte 1 lies at 0",            { { 0, Everywhere(plain1) } },                               0, 0 },
        { "byte 1 sits on the level below",       { { 0, Everywhere(plain5) }, { 1, Everywhere(plain1) } },    1, 160 },
        { "byte 0 sits 960 above it",             { { 0, Everywhere(plain5) }, { 1, Everywhere(plain0) } },    1, 1120 },
        { "level 1 stands on the water surface",  { { 0, Everywhere(water) }, { 1, Everywhere(plain0) } },     1, 1920 },
        { "level 2 without level 1 adds 1,920",   { { 0, Everywhere(plain5) }, { 2, Everywhere(plain0) } },    2, 2080 },
        { "level 2 without any lower level",      { { 2, Everywhere(plain0) } },                               2, 2880 },
        { "water: ground is surface less depth",  { { 0, Everywhere(water) } },                                0, 640 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TerrainBuildJob> job = FilledJob(InputOf({ FileOf(c.blocks) }));
        ASSERT_EQ(job->levels.size(), 4u);
        ASSERT_TRUE(job->levels[size_t(c.level)]);
        EXPECT_EQ((*job->levels[size_t(c.level)]->heights)[5][7], c.ground);
        EXPECT_EQ(CellOf(*job, c.level, 5, 7).height, c.ground);
    }
    std::unique_ptr<TerrainBuildJob> job = FilledJob(InputOf({ FileOf({ { 0, Everywhere(water) } }) }));
    EXPECT_EQ((*job->levels[0]->surfaceHeights)[3][3], 960);
    EXPECT_EQ((*job->levels[0]->secondHeightFlags)[3][3], 1);
    EXPECT_EQ(CellOf(*job, 0, 3, 3).secondHeight, 960);
    EXPECT_EQ(CellOf(*job, 0, 3, 3).hasSecondHeight, 1);
}

TEST(TerrainBuildJobTest, LevelsWithoutTilesStayEmptyAndBuildNothing)
{
    SharedPtr<TerrainBuildInput> input
        = InputOf({ FileOf({ { 0, Everywhere({ kPlain, 2 }) }, { 1, Everywhere({ kPlain, 1 }) } }) });
    TerrainBuildJob job(input);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    auto* result = static_cast<TerrainBuildResult*>(job.Output().Get());
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(job.levels[0]);
    EXPECT_TRUE(job.levels[1]);
    EXPECT_FALSE(job.levels[2]);
    EXPECT_FALSE(job.levels[3]);
    EXPECT_TRUE(result->levels[0]);
    EXPECT_TRUE(result->levels[1]);
    EXPECT_FALSE(result->levels[3]);
    // Level 0 without water tiles still gets a water record, with nothing in it.
    ASSERT_TRUE(result->water);
    EXPECT_TRUE(result->water->vertices.empty());

    TerrainBuildJob none(InputOf({}));
    ASSERT_EQ(none.Execute(nullptr), ArchiveStatus::Ready);
    auto* empty = static_cast<TerrainBuildResult*>(none.Output().Get());
    ASSERT_NE(empty, nullptr);
    for (const auto& level : empty->levels)
        EXPECT_FALSE(level);
    EXPECT_FALSE(empty->water);
}

TEST(TerrainBuildJobTest, ASecondRunKeepsTheGridsAndBuildsAnEqualResult)
{
    SharedPtr<TerrainBuildInput> input = InputOf({ FileOf({ { 0, [](int32_t x, int32_t z) {
        return TileEntry { kPlain, uint8_t(2 + (x * 3 + z) % 7), 0, 4, 0x2A40 };
    } } }) });
    input->baseDefinitions.push_back(Base(4, -1));
    TerrainBuildJob job(input);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<AssetObject> first = job.Output();
    const TerrainLevelGrids* grids = job.levels[0].Get();
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(job.levels[0].Get(), grids);
    EXPECT_NE(job.Output().Get(), first.Get());
    const auto& a = *static_cast<TerrainBuildResult*>(first.Get())->levels[0];
    const auto& b = *static_cast<TerrainBuildResult*>(job.Output().Get())->levels[0];
    ASSERT_FALSE(a.packedVertices.empty());
    ASSERT_EQ(a.packedVertices.size(), b.packedVertices.size());
    EXPECT_EQ(std::memcmp(a.packedVertices.data(), b.packedVertices.data(),
                          a.packedVertices.size() * sizeof(PackedTerrainVertex)), 0);
}

// The queue has the job let go of its tiles and cells on the worker once it is done; the result
// keeps the grids it shares, and a job run again decodes afresh to the same vertices.
TEST(TerrainBuildJobTest, ReleasedWorkBuffersLeaveTheResultWholeAndARunAfterThemDecodesAgain)
{
    SharedPtr<TerrainBuildInput> input = InputOf({ FileOf({ { 0, [](int32_t x, int32_t z) {
        return TileEntry { kPlain, uint8_t(2 + (x * 5 + z) % 7), 0, 4, 0x2A40 };
    } } }) });
    input->baseDefinitions.push_back(Base(4, -1));
    TerrainBuildJob job(input);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    const SharedPtr<AssetObject> first = job.Output();
    const auto& a = *static_cast<TerrainBuildResult*>(first.Get())->levels[0];
    ASSERT_TRUE(a.heights);
    const SharedPtr<TerrainHeightGrid> heights = a.heights;
    const int32_t corner = (*heights)[5][7];
    job.ReleaseWorkBuffers();
    EXPECT_TRUE(job.levels.empty());
    EXPECT_TRUE(job.tileGrids.empty());
    EXPECT_EQ(job.Output().Get(), first.Get()) << "the output stays";
    EXPECT_EQ(a.heights.Get(), heights.Get());
    EXPECT_EQ((*a.heights)[5][7], corner);

    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    ASSERT_EQ(job.levels.size(), size_t(kTerrainLevelCount));
    const auto& b = *static_cast<TerrainBuildResult*>(job.Output().Get())->levels[0];
    ASSERT_FALSE(a.packedVertices.empty());
    ASSERT_EQ(a.packedVertices.size(), b.packedVertices.size());
    EXPECT_EQ(std::memcmp(a.packedVertices.data(), b.packedVertices.data(),
                          a.packedVertices.size() * sizeof(PackedTerrainVertex)), 0);
}

TEST(TerrainBuildJobTest, NoInputClearsTheOutputAndAMalformedFileBuildsNothing)
{
    TerrainBuildJob job;
    EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(job.Output());

    std::vector<uint8_t> file = FileOf({ { 0, Everywhere({ kPlain, 2 }) } });
    file.pop_back();
    TerrainBuildJob broken(InputOf({ file }));
    EXPECT_EQ(broken.Execute(nullptr), ArchiveStatus::NotFound);
    EXPECT_FALSE(broken.Output());
}

TEST(TerrainBuildJobTest, OnCoarseGridsTheFirstTileDressesACellAndEveryTileWritesItsCorner)
{
    std::unique_ptr<TerrainBuildJob> job = FilledJob(
        InputOf({ FileOf({ { 0, [](int32_t x, int32_t) { return TileEntry { kPlain, uint8_t(x + 2) }; } } }) }), 32);
    // Cell 2 covers tiles 4 and 5; its representative tile is (2 - 1) x 2 + 1 = 3.
    EXPECT_EQ(CellOf(*job, 0, 2, 2).height, 5 * 32);
    EXPECT_EQ((*job->levels[0]->heights)[4][4], 6 * 32);
    EXPECT_EQ((*job->levels[0]->heights)[5][4], 7 * 32);
    EXPECT_EQ(job->levels[0]->cells->size(), 34u);
}

TEST(TerrainBuildJobTest, CellsAreDressedFromTheirDefinitions)
{
    constexpr uint16_t hsl = 0x2A40;
    std::vector<uint8_t> file = FileOf({ { 0, [](int32_t x, int32_t z) {
        if (x == 10 && z == 10)
            return TileEntry { kPlain, 2, 0, 4, hsl, 3, -1, 0 };      // shape 0 layer over a base
        if (x == 11 && z == 10)
            return TileEntry { kPlain, 2, 0, 4, hsl, 3, -1, 6 * 4 + 1 }; // half shape, turned once
        if (x == 12 && z == 10)
            return TileEntry { kPlain, 2, 0, 4, hsl };                   // base only
        if (x == 13 && z == 10)
            return TileEntry { kPlain, 2, 0, 4, hsl, 99, -1, 0 };     // a layer without definition
        if (x == 14 && z == 10)
            return TileEntry { kExtended, 2, 1, -1, 0, -1, 3 };          // water layer
        return TileEntry { kPlain, 2 };
    } } });
    for (uint8_t overrides : { uint8_t(0), uint8_t(1) }) {
        SCOPED_TRACE(int(overrides));
        SharedPtr<TerrainBuildInput> input = InputOf({ file });
        input->overrideFlag = overrides;
        SharedRef<TileLayerDefinition> layer = Layer(3, 0x112233FF, 7, 5);
        SharedRef<TileBaseDefinition> base = Base(4, 9);
        input->layerDefinitions.push_back(layer);
        input->baseDefinitions.push_back(base);
        std::unique_ptr<TerrainBuildJob> job = FilledJob(input);

        const TerrainCell& whole = CellOf(*job, 0, 10, 10);
        EXPECT_EQ(whole.header.textureId, 7);
        EXPECT_EQ(whole.header.colour, 0x112233FFu);
        EXPECT_EQ(whole.header.priority, 5);
        EXPECT_EQ(whole.header.textureScale, 2.0f);
        EXPECT_EQ(whole.header.mayOverride, overrides);
        EXPECT_EQ(whole.baseId, 4);
        EXPECT_FALSE(whole.HasFirstLayer());
        EXPECT_EQ(whole.shapeProcessor, GetTileShapeTable().Get(0));

        const TerrainCell& half = CellOf(*job, 0, 11, 10);
        EXPECT_EQ(half.shapeProcessor, GetTileShapeTable().Get(6));
        EXPECT_EQ(half.rotation, 1);
        ASSERT_TRUE(half.HasFirstLayer());
        ASSERT_TRUE(half.HasSecondLayer());
        EXPECT_EQ(half.firstLayer.header.textureId, 7);
        EXPECT_EQ(half.secondLayer.header.textureId, 9);

        const uint32_t* table = HslToRgbTable();
        ASSERT_NE(table, nullptr);
        const TerrainCell& ground = CellOf(*job, 0, 12, 10);
        uint32_t rgb = table[(hsl & 0xFF80) | ((hsl & 0x7F) * 74 / 127)] & 0xFFFFFF;
        EXPECT_EQ(ground.header.colour, (rgb << 8) | 0xFF);
        EXPECT_EQ(ground.header.textureId, 9);
        EXPECT_EQ(ground.header.textureScale, 0.5f);
        EXPECT_EQ(ground.header.mayOverride, overrides);

        const TerrainCell& undressed = CellOf(*job, 0, 13, 10);
        EXPECT_EQ(undressed.inUse, 1);
        EXPECT_EQ(undressed.header.textureId, -1);
        EXPECT_EQ(undressed.header.textureScale, -1.0f);
        EXPECT_EQ(undressed.baseId, -1);

        const TerrainCell& wet = CellOf(*job, 0, 14, 10);
        EXPECT_TRUE(wet.HasAltLayer());
        EXPECT_EQ(wet.altLayer.header.colour, 0x112233FFu);

        // The definitions are shared with the main thread: the job leaves them as they were.
        EXPECT_TRUE(layer->flagConstant);
        EXPECT_TRUE(layer->flagCleared10);
        EXPECT_TRUE(base->flag5);
    }
}

TEST(TerrainBuildJobTest, WholeTilesSplitAlongTheFlatterDiagonal)
{
    // Every tile has base 4; tile (11, 10) stands higher, so cell (10, 10) splits from (10, 10)
    // to (11, 11), whose heights are equal.
    std::unique_ptr<TerrainBuildJob> job = FilledJob([] {
        SharedPtr<TerrainBuildInput> input = InputOf({ FileOf({ { 0, [](int32_t x, int32_t z) {
            return TileEntry { kPlain, uint8_t(x == 11 && z == 10 ? 20 : 2), 0, 4, 0x0101 };
        } } }) });
        input->baseDefinitions.push_back(Base(4, -1));
        return input;
    }());
    EXPECT_EQ(CellOf(*job, 0, 10, 10).rotation, 1);
    EXPECT_EQ(CellOf(*job, 0, 30, 30).rotation, 0);
}

TEST(TerrainBuildJobTest, LinkedCellsFormRegionsFromTwoUpPerLevel)
{
    // Level 0 marks rows 10-12, 20-22 and the far border row 65 as continuing above; level 1
    // covers every tile with a textured layer.
    auto linkedRow = [](int32_t x) { return (x >= 10 && x <= 12) || (x >= 20 && x <= 22) || x == 65; };
    SharedPtr<TerrainBuildInput> input = InputOf({ FileOf({
        { 0, [&](int32_t x, int32_t) { return TileEntry { uint8_t(kPlain | (linkedRow(x) ? kLinked : 0)), 2 }; } },
        { 1, Everywhere({ kPlain, 1, 0, -1, 0, 1, -1, 0 }) },
    }) });
    input->layerDefinitions.push_back(Layer(1, 0x808080FF, 5, 0));
    std::unique_ptr<TerrainBuildJob> job = FilledJob(input);
    job->GroupLinkedCells();
    struct Case {
        int x;
        int z;
        int32_t region;
    };
    const Case cases[] = {
        { 10, 0, 2 }, { 11, 30, 2 }, { 12, 64, 2 },
        { 12, 65, -1 }, // the far border column is never queued
        { 9, 5, 2 },   // a neighbour joins by material but does not spread
        { 13, 5, 2 },
        { 8, 5, -1 },
        { 16, 30, -1 },
        { 21, 30, 3 }, { 19, 40, 3 }, { 23, 40, 3 },
        { 65, 30, -1 }, // the far border row is never a seed
        { 64, 30, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellOf(*job, 1, c.x, c.z).assignedGroup, c.region) << c.x << "," << c.z;
    EXPECT_EQ(CellOf(*job, 1, 16, 30).group, 0);
    EXPECT_EQ(CellOf(*job, 1, 11, 30).group, 1);
    for (int x = 0; x < 66; ++x)
        for (int z = 0; z < 66; ++z)
            ASSERT_EQ(CellOf(*job, 0, x, z).assignedGroup, -1);
    EXPECT_EQ(job->nextGroupId, 4);
    EXPECT_EQ(job->HasCellAbove(0, 11, 3), 1);
    EXPECT_EQ(job->HasCellAbove(0, 15, 3), 0);
    EXPECT_EQ(job->HasCellAbove(-1, 11, 3), 0);
}

TEST(TerrainBuildJobTest, ChunksReadTheirRotatedSourceTiles)
{
    // Source tile (x, z) has flags (x & 7) | 8 and height byte 2 + x + 10 z.
    SharedPtr<TerrainBuildInput> input = InputOf({ FileOf({ { 0, [](int32_t x, int32_t z) {
        return TileEntry { uint8_t(((x & 7) << 1) | 0x20), uint8_t(2 + x + 10 * (z % 20)) };
    } } }) });
    auto map = MakeHeapShared<TerrainChunkMap>();
    map->coversBorder = 1;
    map->levels[0].assign(100, ChunkSource { 0, 0, 0, 2, 0 });
    map->levels[1].assign(100, ChunkSource { 0, 0, 0, 0, 1 }); // names a file that is not there
    map->sourceSquares = { { 3, 4 } };
    input->chunkMap = map;
    std::unique_ptr<TerrainBuildJob> job = FilledJob(input);
    struct Case {
        int tx;
        int tz;
        int flagsFromX;
        int heightFromX;
        int heightFromZ;
    };
    // Target tile 10 lies in chunk 2 at within 1: rotation 2 reads source tile 7 - 1 + 1 = 7 for
    // the flags and the corner 8 - 1 + 1 = 8; within 0 reads 8 for both (the mirrored 7 stays).
    const Case cases[] = {
        { 10, 10, 7, 8, 8 },
        { 9, 9, 8, 8, 8 },
        { 11, 9, 6, 7, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tx);
        EXPECT_EQ((*job->levels[0]->tileFlags)[size_t(c.tx)][size_t(c.tz)], (c.flagsFromX & 7) | 8);
        EXPECT_EQ((*job->levels[0]->heights)[size_t(c.tx)][size_t(c.tz)], (2 + c.heightFromX + 10 * c.heightFromZ) * 32);
    }
    EXPECT_FALSE(job->levels[1]);
}

// Three levels assembled from chunks that read their own square's tiles, except the chunks of
// the far z border (z = 65) on every level and, on level 0, chunk (4, 4) (tiles 25..32).
std::unique_ptr<TerrainBuildJob> BorderCompletionJob()
{
    // Level 0 rises with x and z; level 1 lies on it (byte 1) on even x + z and stands 3 steps
    // above it elsewhere; level 2 lies on level 1 everywhere.
    auto ground = [](int32_t x, int32_t z) { return uint8_t(2 + (x * 3 + z) % 7); };
    SharedPtr<TerrainBuildInput> input = InputOf({ FileOf({
        { 0, [&](int32_t x, int32_t z) { return TileEntry { kPlain, ground(x, z), 0, 4, 0x2A40 }; } },
        { 1, [](int32_t x, int32_t z) { return TileEntry { kPlain, uint8_t((x + z) % 2 == 0 ? 1 : 3) }; } },
        { 2, Everywhere({ kPlain, 1 }) },
    }) });
    input->baseDefinitions.push_back(Base(4, 9));
    auto map = MakeHeapShared<TerrainChunkMap>();
    map->coversBorder = 1;
    for (int32_t level = 0; level < 3; ++level) {
        std::vector<ChunkSource>& chunks = map->levels[size_t(level)];
        chunks.resize(100);
        for (int32_t cx = 0; cx < 10; ++cx) {
            for (int32_t cz = 0; cz < 10; ++cz) {
                bool missing = cz == 9 || (level == 0 && cx == 4 && cz == 4);
                // Chunk c starts at tile 8 (c - 1) + 1: source chunk c - 1 puts every inner tile
                // on itself.
                chunks[size_t(cx * 10 + cz)] = ChunkSource { missing ? -1 : level, (cx + 7) & 7, (cz + 7) & 7, 0, 0 };
            }
        }
    }
    map->sourceSquares = { { 3, 4 } };
    input->chunkMap = map;
    return FilledJob(input);
}

TEST(TerrainBuildJobTest, BorderCompletionContinuesTheGroundNextToTilesWithoutSource)
{
    std::unique_ptr<TerrainBuildJob> job = BorderCompletionJob();
    ASSERT_TRUE(job->levels[0] && job->levels[1] && job->levels[2]);
    const TerrainHeightGrid& h0 = *job->levels[0]->heights;
    const TerrainHeightGrid& s0 = *job->levels[0]->surfaceHeights;
    const TerrainHeightGrid& h1 = *job->levels[1]->heights;
    const TerrainHeightGrid& h2 = *job->levels[2]->heights;

    // Tiles without source take heights, surface and cell from the sourced tile they continue;
    // the inside of the chunk without source stays bare.
    struct Case {
        int32_t x, z;
        int32_t fromX, fromZ; // -1: stays bare
    };
    const Case cases[] = {
        { 25, 28, 24, 28 }, // the missing chunk's first row faces row 24
        { 32, 28, 33, 28 }, // its last row faces row 33
        { 28, 25, 28, 24 },
        { 28, 32, 28, 33 },
        { 28, 28, -1, -1 },
        { 10, 65, 10, 64 }, // the far z border continues z = 64
        { 64, 65, 64, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        const TerrainCell& cell = CellOf(*job, 0, c.x, c.z);
        if (c.fromX < 0) {
            EXPECT_EQ(h0[size_t(c.x)][size_t(c.z)], 0);
            EXPECT_EQ(cell.baseId, -1);
            EXPECT_EQ(cell.header.textureId, -1);
            continue;
        }
        EXPECT_EQ(h0[size_t(c.x)][size_t(c.z)], h0[size_t(c.fromX)][size_t(c.fromZ)]);
        EXPECT_EQ(s0[size_t(c.x)][size_t(c.z)], s0[size_t(c.fromX)][size_t(c.fromZ)]);
        EXPECT_NE(h0[size_t(c.x)][size_t(c.z)], 0);
        EXPECT_EQ(cell.inUse, 1);
        EXPECT_EQ(cell.baseId, 4);
        EXPECT_EQ(cell.header.textureId, 9);
        EXPECT_EQ(cell.height, h0[size_t(c.x)][size_t(c.z)]);
    }
    EXPECT_EQ(h1[10][65], h1[10][64]);

    // The corner (65, 65) takes the first of (64, 65), (65, 64), (64, 64) with ground of its own:
    // on level 0 a non-zero height; on level 1, where (64, 65) lies on level 0 (it continues
    // (64, 64), whose byte is 1), the tile (65, 64) three steps above it; on level 2, which lies
    // on level 1 everywhere, level 1's corner.
    EXPECT_EQ(h0[65][65], h0[64][64]);
    ASSERT_EQ(h1[64][65], s0[64][65]);
    ASSERT_NE(h1[65][64], h1[64][64]);
    EXPECT_EQ(h1[65][64], s0[65][64] + 3 * 32);
    EXPECT_EQ(h1[65][65], h1[65][64]);
    ASSERT_NE(h2[64][65], h1[65][65]);
    EXPECT_EQ(h2[65][65], h1[65][65]);
}

TEST(TerrainBuildJobTest, BlendTowardsGreyMixesAndBrightens)
{
    struct Case {
        uint32_t rgb;
        int32_t grey;
        int32_t amount;
        int32_t brightness;
        uint32_t expected;
    };
    const Case cases[] = {
        { 0x102030, 74, 0, 0, 0x102030 },     // both 0: unchanged
        { 0x000000, 74, 128, 0, 0x4A4A4A },   // half way to 148
        { 0xFFFFFF, 200, 255, 0, 0xFFFFFF },  // grey from 128 up is 255
        { 0x404040, 74, 0, 64, 0x505050 },    // 64 x 320 / 256
        { 0x808080, 74, 0, 256, 0xFFFFFF },   // capped
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendTowardsGrey(c.rgb, c.grey, c.amount, c.brightness), c.expected) << std::hex << c.rgb;
}

} // namespace
} // namespace hvn::test

#include "TerrainGridFixtures.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainMesh.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

TerrainCell& UseCell(TerrainLevelGrids& grids, int32_t x, int32_t z, int32_t shape, bool visible)
{
    TerrainCell& c = (*grids.cells)[size_t(x)][size_t(z)];
    c.inUse = 1;
    c.shapeProcessor = GetTileShapeTable().Get(shape);
    c.header.colour = visible ? 0xFFu : 0u;
    return c;
}

TEST(TerrainLevelMeshTest, AnEmptyLevelHasOnlyGroupZeroAndNoBounds)
{
    TerrainLevelGrids grids = EmptyLevelGrids(64);
    TerrainLevelMeshData record;
    BuildLevelMesh(grids, 1, 64, nullptr, record);
    EXPECT_TRUE(record.packedVertices.empty());
    EXPECT_TRUE(record.vertexExtras.empty());
    ASSERT_EQ(record.groups.Size(), 1u);
    const TerrainGroupRange* zero = record.groups.FindValue(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->firstVertex, 0);
    EXPECT_EQ(zero->triangleCount, 0);
    EXPECT_EQ(zero->minX, 999);
    EXPECT_EQ(record.boundsMin[0], FLT_MAX);
    EXPECT_EQ(record.boundsMax[1], -FLT_MAX);
    EXPECT_EQ(record.boundsMax[3], -1.0f);
    EXPECT_EQ(record.tileSize, 512);
    EXPECT_FALSE(record.assignedGroups);
    EXPECT_EQ(record.firstSlotValue, -1);
}

// Cells are emitted group by group in increasing id; an invisible tile counts in its group but
// adds no triangles and does not widen the group's range; a linked cell outside every region
// (group 1) is still drawn.
TEST(TerrainLevelMeshTest, GroupsAreContiguousRangesInIncreasingId)
{
    TerrainLevelGrids grids = EmptyLevelGrids(8);
    UseCell(grids, 5, 5, 0, true).assignedGroup = 3;
    UseCell(grids, 1, 1, 0, true);
    UseCell(grids, 8, 8, 0, false);
    UseCell(grids, 2, 7, 0, true).group = 1;
    UseCell(grids, 3, 2, 0, true).assignedGroup = 3;
    TerrainLevelMeshData record;
    BuildLevelMesh(grids, 0, 8, nullptr, record);
    struct Expected {
        int32_t id;
        int32_t firstVertex;
        int32_t cellCount;
        int32_t triangleCount;
        int32_t minX;
        int32_t maxX;
        int32_t minZ;
        int32_t maxZ;
    };
    const std::array<Expected, 3> expected {{
        {0, 0, 2, 2, 0, 0, 0, 0},
        {1, 6, 1, 2, 1, 1, 6, 6},
        {3, 12, 2, 4, 2, 4, 1, 4},
    }};
    EXPECT_EQ(record.groups.Size(), expected.size());
    for (const Expected& e : expected) {
        const TerrainGroupRange* g = record.groups.FindValue(e.id);
        ASSERT_NE(g, nullptr) << e.id;
        EXPECT_EQ(g->firstVertex, e.firstVertex) << e.id;
        EXPECT_EQ(g->cellCount, e.cellCount) << e.id;
        EXPECT_EQ(g->triangleCount, e.triangleCount) << e.id;
        EXPECT_EQ((std::array<int32_t, 4> {g->minX, g->maxX, g->minZ, g->maxZ}),
                  (std::array<int32_t, 4> {e.minX, e.maxX, e.minZ, e.maxZ}))
            << e.id;
    }
    EXPECT_EQ(record.packedVertices.size(), 24u);
    ASSERT_TRUE(record.assignedGroups);
    EXPECT_EQ((*record.assignedGroups)[5][5], 3);
    EXPECT_EQ((*record.assignedGroups)[1][1], 0);

    // The same record built again from an empty level keeps nothing of the first build.
    TerrainLevelGrids empty = EmptyLevelGrids(8);
    BuildLevelMesh(empty, 0, 8, nullptr, record);
    EXPECT_TRUE(record.packedVertices.empty());
    EXPECT_TRUE(record.vertexExtras.empty());
    EXPECT_EQ(record.groups.Size(), 1u);
    EXPECT_FALSE(record.assignedGroups);
    EXPECT_EQ(record.boundsMin[0], FLT_MAX);
}

// A cell in use with a region id above 0 gives the level its region grid wherever it lies in
// the cell grid: among the level's own cells, on the border around them, or beyond them in a
// larger grid. A cell out of use or of region 0 gives none.
TEST(TerrainLevelMeshTest, TheRegionGridComesFromEveryCellOfTheGrid)
{
    struct Case {
        const char* what;
        size_t rows;
        size_t x;
        size_t z;
        uint8_t inUse;
        int32_t region;
        bool grid;
    };
    // The level is 8 cells a side; its grid holds 10 (with the border) or 13 rows and columns.
    const std::array<Case, 7> cases {{
        {"own cell", 10, 4, 5, 1, 2, true},
        {"first border row", 10, 0, 4, 1, 3, true},
        {"last border column", 10, 3, 9, 1, 4, true},
        {"row beyond the level", 13, 12, 2, 1, 5, true},
        {"column beyond the level", 13, 2, 12, 1, 6, true},
        {"out of use", 10, 0, 4, 0, 2, false},
        {"region 0", 13, 12, 2, 1, 0, false},
    }};
    for (const Case& c : cases) {
        TerrainLevelGrids grids = EmptyLevelGrids(8);
        grids.cells = MakeHeapShared<TerrainCellGrid>(c.rows, std::vector<TerrainCell>(c.rows));
        UseCell(grids, 3, 3, 0, true);
        TerrainCell& marked = (*grids.cells)[c.x][c.z];
        marked.inUse = c.inUse;
        marked.assignedGroup = c.region;
        TerrainLevelMeshData record;
        BuildLevelMesh(grids, 0, 8, nullptr, record);
        EXPECT_EQ(record.packedVertices.size(), 6u) << c.what;
        ASSERT_EQ(bool(record.assignedGroups), c.grid) << c.what;
        if (c.grid) {
            EXPECT_EQ((*record.assignedGroups)[c.x][c.z], c.region) << c.what;
            EXPECT_EQ((*record.assignedGroups)[3][3], 0) << c.what;
        }
    }
}

TerrainVertex At(float x, float y, float z)
{
    TerrainVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// Positions are mesh units less one tile, offset by -16383 and saturated to 16 bits; scales,
// normals and weights saturate into their bytes.
TEST(TerrainLevelMeshTest, PackedFieldsSaturate)
{
    struct Case {
        const char* what;
        TerrainVertex v;
        float textureScale;
        std::array<int16_t, 3> position;
        uint8_t scale;
        int8_t fog;
    };
    auto weighted = [](TerrainVertex v, float weight) {
        v.header.tileWeight = weight;
        return v;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<Case, 10> cases {{
        {"grid point 1", At(512.0f, 10.5f, 512.0f), 1.0f, {-16383, 10, -16383}, 8, 0},
        {"grid point 65", At(65.0f * 512, -0.5f, 65.0f * 512), 2.5f, {16385, -1, 16385}, 20, 0},
        {"beyond 16 bits", At(200000.0f, 40000.0f, -200000.0f), 31.9f, {32767, 32767, -32768}, 255, 0},
        {"below 16 bits", At(-40000.0f, -40000.0f, 0.0f), 40.0f, {-32768, -32768, -16895}, 255, 0},
        {"negative scale", weighted(At(512.0f, 0.0f, 512.0f), 0.5f), -1.0f, {-16383, 0, -16383}, 0, 63},
        {"weight above 1", weighted(At(512.0f, 0.0f, 512.0f), 3.0f), 1.0f, {-16383, 0, -16383}, 8, 127},
        {"weight below -1", weighted(At(512.0f, 0.0f, 512.0f), -3.0f), 1.0f, {-16383, 0, -16383}, 8, -128},
        // Floors beyond 31 bits and NaN take the exact path in double precision.
        {"beyond 31 bits", At(3.0e9f, -3.0e9f, 2.5e9f), 1.0f, {32767, -32768, 32767}, 8, 0},
        {"NaN position", At(nan, nan, nan), 1.0f, {-32768, -32768, -32768}, 8, 0},
        {"NaN weight and scale", weighted(At(512.0f, 0.0f, 512.0f), nan), nan, {-16383, 0, -16383}, 0, 0},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TerrainMesh mesh;
        mesh.tileSize = 512;
        TerrainVertex v = test.v;
        v.header.textureScale = test.textureScale;
        v.nx = 1.0f;
        v.ny = -1.0f;
        PackTriangle(mesh, v, v, v);
        ASSERT_EQ(mesh.packedVertices.size(), 3u);
        ASSERT_EQ(mesh.vertexExtras.size(), 3u);
        const PackedTerrainVertex& p = mesh.packedVertices[0];
        EXPECT_EQ((std::array<int16_t, 3> {p.position[0], p.position[1], p.position[2]}), test.position);
        EXPECT_EQ(mesh.vertexExtras[0].position[0], test.position[0]);
        EXPECT_EQ(p.textureScales[0], test.scale);
        EXPECT_EQ(p.normalFog[0], 127);
        EXPECT_EQ(p.normalFog[1], -127);
        EXPECT_EQ(p.normalFog[3], test.fog);
    }
}

// The triangle is written C, B, A with the three materials in every vertex and each vertex's
// own weight.
TEST(TerrainLevelMeshTest, TrianglesAreWrittenInReverseWithTheirMaterials)
{
    TerrainMesh mesh;
    mesh.tileSize = 512;
    TerrainVertex a = At(512.0f, 1.0f, 512.0f);
    TerrainVertex b = At(1024.0f, 2.0f, 512.0f);
    TerrainVertex c = At(512.0f, 3.0f, 1024.0f);
    a.header.materialSlot = 0x0102;
    b.header.materialSlot = 0x0304;
    c.header.materialSlot = 0x2A05;
    a.header.attributeA = 0x01;
    c.header.attributeA = 0x10;
    a.header.attributeB = 1;
    b.header.attributeB = 1;
    c.header.attributeB = 0x20;
    a.header.greyAmount = 0xAB;
    a.header.brightness = 0xCD;
    c.header.plainColour = 0x11223344u;
    PackTriangle(mesh, a, b, c);
    ASSERT_EQ(mesh.packedVertices.size(), 3u);
    const std::array<int16_t, 3> ys {3, 2, 1};
    const std::array<std::array<uint8_t, 3>, 3> weights {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
    for (size_t i = 0; i < 3; ++i) {
        const PackedTerrainVertex& p = mesh.packedVertices[i];
        EXPECT_EQ(p.position[1], ys[i]);
        EXPECT_EQ((std::array<uint8_t, 3> {p.textureWeights[0], p.textureWeights[1], p.textureWeights[2]}), weights[i]);
        EXPECT_EQ(p.materialSlotsAB[0], 0x0102);
        EXPECT_EQ(p.materialSlotsAB[1], 0x0304);
        EXPECT_EQ(p.materialSlotC[0], 0x05);
        EXPECT_EQ(p.materialSlotC[1], 0x2A);
        EXPECT_EQ(p.materialProperties[0], 0xAC);
        // (0x01 | 0x10) + 2 + 4 + 8 x 0x20, kept to 8 bits.
        EXPECT_EQ(p.materialProperties[3], uint8_t(0x11 + 2 + 4 + 0x100));
    }
    const PackedTerrainVertex& first = mesh.packedVertices[0];
    EXPECT_EQ((std::array<uint8_t, 4> {first.colour[0], first.colour[1], first.colour[2], first.colour[3]}),
              (std::array<uint8_t, 4> {0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(mesh.boundsMin[0], 0.0f);
    EXPECT_EQ(mesh.boundsMax[0], 512.0f);
    EXPECT_EQ(mesh.boundsMin[1], 1.0f);
    EXPECT_EQ(mesh.boundsMax[1], 3.0f);
}

// Six workers each dress a level on their own thread and build it with their own shape tables
// at the same time; every result equals the reference's bytes.
TEST(TerrainLevelMeshTest, WorkersBuildLevelsAtOnceWithTheirOwnShapeTables)
{
    const std::string dir = KILN_TERRAIN_GRIDS;
    const Json::Value grid = ReadJsonFile(dir + "/shapes.grid.json");
    const std::vector<uint8_t> expected = ReadBytes(dir + "/shapes.level.bin");
    ASSERT_FALSE(expected.empty());
    constexpr size_t kWorkers = 6;
    std::array<std::vector<uint8_t>, kWorkers> results;
    std::array<const TileShapeTable*, kWorkers> tables {};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&, i] {
            TerrainGridFixture f = GridFromJson(grid);
            for (int32_t round = 0; round < 4; ++round) {
                TerrainLevelMeshData record;
                BuildLevelMesh(f.grids, f.level, f.gridSize, &f.slotMap, record);
                results[i] = BytesOf(record.packedVertices);
            }
            tables[i] = &GetTileShapeTable();
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (size_t i = 0; i < kWorkers; ++i) {
        EXPECT_EQ(results[i], expected) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(tables[i], tables[j]);
    }
}

// Random levels of every shape, rotation and mix of layers (missing, invisible, fixed, equal
// priorities, slot values of their own, unused and processor-less cells, one group or several) built
// by BuildLevelMesh equal the same level emitted tile by tile through the shape processors and
// packed triangle by triangle, with the slot map applied to each vertex's header: vertices,
// positions, bounds and ranges.
uint32_t LevelMeshNext(uint32_t& state, uint32_t range)
{
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
}

TerrainAttributes LevelMeshRecord(uint32_t& seed)
{
    TerrainAttributes a;
    a.textureId = int32_t(LevelMeshNext(seed, 8)) - 1;
    a.materialSlot = uint16_t(LevelMeshNext(seed, 3) == 0 ? LevelMeshNext(seed, 0x10000) : 0);
    a.attributeA = uint8_t(LevelMeshNext(seed, 4) == 0 ? LevelMeshNext(seed, 3) : 0);
    a.attributeB = uint8_t(LevelMeshNext(seed, 4) == 0 ? 1 : 0);
    a.textureScale = float(LevelMeshNext(seed, 80)) / 2.0f - 4.0f;
    a.colour = LevelMeshNext(seed, 0x1000000) << 8 | (LevelMeshNext(seed, 5) == 0 ? 0u : 0xFFu);
    a.plainColour = LevelMeshNext(seed, 0x1000000) << 8 | (LevelMeshNext(seed, 6) == 0 ? 0u : 0x80u);
    a.tileValue = int32_t(LevelMeshNext(seed, 100));
    a.tileWeight = float(LevelMeshNext(seed, 300)) / 100.0f - 1.0f;
    a.mayOverride = uint8_t(LevelMeshNext(seed, 3) != 0);
    a.priority = int32_t(LevelMeshNext(seed, 4)) - 1;
    a.greyAmount = uint8_t(LevelMeshNext(seed, 256));
    a.brightness = uint8_t(LevelMeshNext(seed, 256));
    return a;
}

// With `oneGroup`, every cell is a plain one of group 0: the level is written in a single pass.
TerrainLevelGrids LevelMeshRandomGrids(int32_t gridSize, uint32_t seed, bool oneGroup = false)
{
    TerrainLevelGrids grids = EmptyLevelGrids(gridSize);
    for (std::vector<TerrainCell>& row : *grids.cells) {
        for (TerrainCell& c : row) {
            c.inUse = uint8_t(LevelMeshNext(seed, 10) != 0);
            c.height = int32_t(LevelMeshNext(seed, 2400)) - 400;
            c.secondHeight = int32_t(LevelMeshNext(seed, 1200));
            c.rotation = int32_t(LevelMeshNext(seed, 4));
            c.shapeProcessor = LevelMeshNext(seed, 16) == 0 ? nullptr
                                                            : GetTileShapeTable().Get(int32_t(LevelMeshNext(seed, 12)));
            c.assignedGroup = LevelMeshNext(seed, 6) == 0 ? int32_t(LevelMeshNext(seed, 4)) + 2 : -1;
            c.group = LevelMeshNext(seed, 8) == 0 ? 1 : -1;
            c.header = LevelMeshRecord(seed);
            c.firstLayer.inUse = uint8_t(LevelMeshNext(seed, 5) != 0);
            c.firstLayer.header = LevelMeshRecord(seed);
            c.secondLayer.inUse = uint8_t(LevelMeshNext(seed, 5) != 0);
            c.secondLayer.header = LevelMeshRecord(seed);
            if (oneGroup) {
                c.assignedGroup = -1;
                c.group = -1;
            }
        }
    }
    return grids;
}

// The level packed as the processors emit it: groups in increasing id, each cell's triangles
// through PackTriangle after the slot map's values are put into the vertices' headers.
void LevelMeshByProcessors(TerrainLevelGrids& grids, int32_t gridSize, const TextureSlotMap& slots, TerrainMesh& mesh)
{
    mesh.gridSize = gridSize;
    mesh.tileSize = (64 / gridSize) << 9;
    mesh.cells = grids.cells;
    int32_t largest = 0;
    for (int32_t z = 1; z <= gridSize; ++z) {
        for (int32_t x = 1; x <= gridSize; ++x) {
            TerrainCell& c = *mesh.GetCell(x, z);
            if (c.inUse == 0)
                continue;
            if (c.group == -1)
                c.group = 0;
            if (c.assignedGroup != -1)
                c.group = c.assignedGroup;
            largest = std::max(largest, c.group);
        }
    }
    (void)mesh.groups.Range(0);
    for (int32_t g = 0; g <= largest; ++g) {
        for (int32_t z = 1; z <= gridSize; ++z) {
            for (int32_t x = 1; x <= gridSize; ++x) {
                TerrainCell& c = *mesh.GetCell(x, z);
                if (c.inUse == 0 || c.group != g)
                    continue;
                TerrainGroupRange& range = mesh.groups.Range(g);
                range.cellCount += 1;
                if (c.shapeProcessor == nullptr)
                    continue;
                std::vector<TerrainVertex> triangles =
                    c.shapeProcessor->Emit(c, c.HasFirstLayer() ? &c.firstLayer : nullptr,
                                           c.HasSecondLayer() ? &c.secondLayer : nullptr, x, z, mesh);
                for (TerrainVertex& v : triangles) {
                    auto found = v.header.textureId == -1 ? slots.end() : slots.find(v.header.textureId);
                    if (found != slots.end()) {
                        v.header.materialSlot = found->second.settingsSlot;
                        v.header.attributeA = found->second.attributeA;
                        v.header.attributeB = found->second.attributeB;
                    }
                }
                for (size_t i = 0; i + 2 < triangles.size(); i += 3)
                    PackTriangle(mesh, triangles[i], triangles[i + 1], triangles[i + 2]);
                range.triangleCount += int32_t(triangles.size() / 3);
                if (!triangles.empty()) {
                    range.minX = std::min(range.minX, x - 1);
                    range.maxX = std::max(range.maxX, x - 1);
                    range.minZ = std::min(range.minZ, z - 1);
                    range.maxZ = std::max(range.maxZ, z - 1);
                }
            }
        }
    }
}

// Tile weights that are infinite or undefined, on cells and layers here and there: an inner
// vertex takes every grid point of its tile into its sums, even one it gives no weight.
TEST(TerrainLevelMeshTest, TheLevelBuildEqualsTheProcessorsWithWeightsThatAreNotNumbers)
{
    const std::array<float, 3> spoilers {std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN()};
    auto spoil = [&](TerrainLevelGrids& grids, uint32_t seed) {
        for (std::vector<TerrainCell>& row : *grids.cells) {
            for (TerrainCell& c : row) {
                if (LevelMeshNext(seed, 7) == 0)
                    c.header.tileWeight = spoilers[LevelMeshNext(seed, 3)];
                if (LevelMeshNext(seed, 11) == 0)
                    c.firstLayer.header.tileWeight = spoilers[LevelMeshNext(seed, 3)];
            }
        }
    };
    TextureSlotMap slots;
    slots[3] = TextureSlotEntry {0x2345, 1, 1, 3};
    int32_t drawn = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const bool oneGroup = seed % 2 == 0;
        TerrainLevelGrids built = LevelMeshRandomGrids(16, seed * 6007u, oneGroup);
        TerrainLevelGrids emitted = LevelMeshRandomGrids(16, seed * 6007u, oneGroup);
        spoil(built, seed);
        spoil(emitted, seed);
        TerrainLevelMeshData record;
        BuildLevelMesh(built, 0, 16, &slots, record);
        TerrainMesh mesh;
        LevelMeshByProcessors(emitted, 16, slots, mesh);
        ASSERT_EQ(record.packedVertices.size(), mesh.packedVertices.size()) << "seed " << seed;
        EXPECT_EQ(BytesOf(record.packedVertices), BytesOf(mesh.packedVertices)) << "seed " << seed;
        EXPECT_EQ(BytesOf(record.vertexExtras), BytesOf(mesh.vertexExtras)) << "seed " << seed;
        drawn += int32_t(mesh.packedVertices.size());
    }
    EXPECT_GT(drawn, 4 * 16 * 16);
}

TEST(TerrainLevelMeshTest, TheLevelBuildEqualsTheProcessorsTileByTile)
{
    TextureSlotMap slots;
    for (int32_t id = 1; id < 6; id += 2)
        slots[id] = TextureSlotEntry {uint16_t(0x1234 * id), uint8_t(id % 3), uint8_t(id / 3), id};
    int32_t drawn = 0;
    for (int32_t gridSize : {64, 16, 8}) {
        for (uint32_t seed = 1; seed <= 5; ++seed) {
            // The last two levels have one group.
            const bool oneGroup = seed > 3;
            TerrainLevelGrids built = LevelMeshRandomGrids(gridSize, seed * 7919u + uint32_t(gridSize), oneGroup);
            TerrainLevelGrids emitted = LevelMeshRandomGrids(gridSize, seed * 7919u + uint32_t(gridSize), oneGroup);
            // The record first holds another level, as a record built again does: nothing of it
            // may show through.
            TerrainLevelMeshData record;
            TerrainLevelGrids other = LevelMeshRandomGrids(gridSize, seed * 104729u);
            BuildLevelMesh(other, 0, gridSize, nullptr, record);
            BuildLevelMesh(built, 0, gridSize, &slots, record);
            TerrainMesh mesh;
            LevelMeshByProcessors(emitted, gridSize, slots, mesh);
            const std::string at = "grid " + std::to_string(gridSize) + " seed " + std::to_string(seed)
                                   + (oneGroup ? " one group" : "");
            // Both kinds of level are built as asked.
            EXPECT_EQ(mesh.groups.Size() == 1, oneGroup) << at;
            ASSERT_EQ(record.packedVertices.size(), mesh.packedVertices.size()) << at;
            EXPECT_EQ(BytesOf(record.packedVertices), BytesOf(mesh.packedVertices)) << at;
            EXPECT_EQ(BytesOf(record.vertexExtras), BytesOf(mesh.vertexExtras)) << at;
            EXPECT_EQ(record.boundsMin, mesh.boundsMin) << at;
            EXPECT_EQ(record.boundsMax, mesh.boundsMax) << at;
            EXPECT_EQ(record.groups.Size(), mesh.groups.Size()) << at;
            for (auto it = mesh.groups.begin(); it != mesh.groups.end(); ++it) {
                const TerrainGroupRange* range = record.groups.FindValue(it->key);
                ASSERT_NE(range, nullptr) << at << " group " << it->key;
                EXPECT_EQ(range->cellCount, it->value.cellCount) << at << " group " << it->key;
                EXPECT_EQ(range->triangleCount, it->value.triangleCount) << at << " group " << it->key;
                EXPECT_EQ(range->minX, it->value.minX) << at;
                EXPECT_EQ(range->maxX, it->value.maxX) << at;
                EXPECT_EQ(range->minZ, it->value.minZ) << at;
                EXPECT_EQ(range->maxZ, it->value.maxZ) << at;
            }
            drawn += int32_t(mesh.packedVertices.size());
        }
    }
    // The levels are not empty: most tiles draw.
    EXPECT_GT(drawn, 9 * 16 * 16 * 3);
}

}
}

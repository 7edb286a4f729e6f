#include "TerrainGridFixtures.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainWater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

constexpr uint32_t kWaterColour = 0x00FF80A0u;

TEST(TerrainWaterTest, SurfaceHeightIsBilinearWithTruncatingDivisions)
{
    struct Case {
        const char* what;
        int32_t gridSize;
        std::array<int32_t, 3> point; // row, column, value
        int32_t x;
        int32_t z;
        int32_t height;
    };
    const std::array<Case, 11> cases {{
        {"on the grid point", 64, {1, 1, 1024}, 0, 0, 1024},
        {"half way along x", 64, {1, 1, 1024}, 256, 0, 512},
        {"half way along z", 64, {1, 1, 1024}, 0, 256, 512},
        {"a quarter along both", 64, {1, 1, 1024}, 128, 128, 576},
        {"truncated toward zero, not floored", 64, {1, 1, -1}, 256, 0, 0},
        {"the last row stands for the rows beyond it", 64, {65, 1, 700}, 65 * 512 + 100, 0, 700},
        {"coarse grid", 8, {2, 1, 4096}, 4096, 0, 4096},
        {"one cell per square", 1, {1, 1, 100}, 0, 0, 100},
        {"the row before the last", 64, {65, 1, 700}, 64 * 512 + 256, 0, 700},
        {"no cells", 0, {1, 1, 100}, 0, 0, 0},
        {"finer than the tile grid", 128, {1, 1, 100}, 0, 0, 0},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TerrainHeightGrid grid(66, std::vector<int32_t>(66, 0));
        grid[size_t(test.point[0])][size_t(test.point[1])] = test.point[2];
        EXPECT_EQ(SurfaceHeightAt(grid, test.gridSize, test.x, test.z), test.height);
    }
}

FlowArea Area(float cx, float cz, int32_t sx, int32_t sz, float angle, float fx, float fz)
{
    FlowArea area;
    area.centreX = cx;
    area.centreZ = cz;
    area.sizeX = sx;
    area.sizeZ = sz;
    area.rotation = {0.0f, std::sin(angle / 2.0f), 0.0f, std::cos(angle / 2.0f)};
    area.flowX = fx;
    area.flowZ = fz;
    return area;
}

TEST(TerrainWaterTest, FlowAreasContainPointsInsideTheirTurnedRectangle)
{
    const FlowArea plain = Area(1000.0f, 1000.0f, 400, 200, 0.0f, 1.0f, 0.0f);
    const FlowArea turned = Area(1000.0f, 1000.0f, 400, 200, float(M_PI / 2.0), 1.0f, 0.0f);
    struct Case {
        const FlowArea* area;
        int32_t x;
        int32_t z;
        bool inside;
    };
    const std::array<Case, 9> cases {{
        {&plain, 1000, 1000, true},
        {&plain, 1190, 1000, true},
        {&plain, 1210, 1000, false},
        {&plain, 1000, 1090, true},
        {&plain, 1000, 1110, false},
        // A corner on the point makes the angle sum undefined: outside.
        {&plain, 1200, 1100, false},
        {&turned, 1000, 1190, true},
        {&turned, 1190, 1000, false},
        {&turned, 1090, 1000, true},
    }};
    for (const Case& test : cases)
        EXPECT_EQ(FlowAreaContains(*test.area, test.x, test.z), test.inside) << test.x << ", " << test.z;
}

// The angle-sum test written out plainly: the unsigned angles between the turned corners as
// seen from the point, summed, at least 2 pi less about 1 %.
bool WaterAngleSumContains(const FlowArea& area, int32_t x, int32_t z)
{
    const double qx = area.rotation[0];
    const double qy = area.rotation[1];
    const double qz = area.rotation[2];
    const double w = area.rotation[3];
    const double hx = double(area.sizeX) * 0.5;
    const double hz = double(area.sizeZ) * 0.5;
    const std::array<std::array<double, 2>, 4> local {{{-hx, -hz}, {-hx, hz}, {hx, hz}, {hx, -hz}}};
    std::array<std::array<double, 2>, 4> corners {};
    for (size_t k = 0; k < 4; ++k) {
        // v + 2 (w (v x q) + (v x q) x q): v turned by the conjugate rotation.
        const double vx = local[k][0];
        const double vz = local[k][1];
        const double cx = 0.0 * qz - vz * qy;
        const double cy = vz * qx - vx * qz;
        const double cz = vx * qy - 0.0 * qx;
        const double ccx = cy * qz - cz * qy;
        const double ccz = cx * qy - cy * qx;
        corners[k] = {vx + 2.0 * (w * cx + ccx), vz + 2.0 * (w * cz + ccz)};
    }
    const double px = double(x) - double(area.centreX);
    const double pz = double(z) - double(area.centreZ);
    double sum = 0.0;
    for (size_t k = 0; k < 4; ++k) {
        const double ax = corners[k][0] - px;
        const double az = corners[k][1] - pz;
        const double bx = corners[(k + 1) & 3][0] - px;
        const double bz = corners[(k + 1) & 3][1] - pz;
        sum += std::acos((ax * bx + az * bz) / (std::sqrt(ax * ax + az * az) * std::sqrt(bx * bx + bz * bz)));
    }
    return sum >= 6.2203536;
}

// The containment test answers clear cases without the arc cosines: over a dense grid around
// areas turned about y and tilted, thin, flat and mirrored, it agrees with the plain sum,
// including the thin band just beyond each side that the sum still counts as inside.
TEST(TerrainWaterTest, FlowAreaContainmentAgreesWithThePlainAngleSum)
{
    auto tilted = [](float cx, float cz, int32_t sx, int32_t sz, std::array<float, 4> rotation) {
        FlowArea area = Area(cx, cz, sx, sz, 0.0f, 1.0f, 0.0f);
        float length = std::sqrt(rotation[0] * rotation[0] + rotation[1] * rotation[1] + rotation[2] * rotation[2]
                                 + rotation[3] * rotation[3]);
        for (float& value : rotation)
            value /= length;
        area.rotation = rotation;
        return area;
    };
    const std::array<FlowArea, 7> areas {
        Area(1000.0f, 1000.0f, 400, 200, 0.0f, 1.0f, 0.0f),
        Area(2048.5f, 4096.0f, 6000, 9000, 0.9f, 1.0f, 0.0f),
        Area(500.0f, 700.0f, 30, 2000, 2.5f, 0.0f, 1.0f),
        Area(800.0f, 800.0f, 0, 600, 0.4f, 1.0f, 0.0f),
        tilted(1500.0f, 1200.0f, 900, 500, {0.5f, 0.3f, 0.2f, 0.8f}),
        // Turned past a quarter about x: the outline's corners run the other way round.
        tilted(1500.0f, 1200.0f, 900, 500, {0.9f, 0.1f, 0.0f, 0.3f}),
        tilted(300.0f, 300.0f, 700, 700, {1.0f, 0.0f, 0.0f, 0.0f}),
    };
    int32_t inside = 0;
    int32_t checked = 0;
    for (const FlowArea& area : areas) {
        const int32_t reach = std::max(area.sizeX, area.sizeZ);
        for (int32_t x = int32_t(area.centreX) - reach; x <= int32_t(area.centreX) + reach; x += std::max(1, reach / 90)) {
            for (int32_t z = int32_t(area.centreZ) - reach; z <= int32_t(area.centreZ) + reach;
                 z += std::max(1, reach / 90)) {
                const bool expected = WaterAngleSumContains(area, x, z);
                ASSERT_EQ(FlowAreaContains(area, x, z), expected) << x << ", " << z << " around " << area.centreX;
                inside += expected ? 1 : 0;
                checked += 1;
            }
        }
    }
    EXPECT_GT(inside, checked / 20) << "the grid reaches inside the areas";
    EXPECT_LT(inside, checked / 2) << "and well beyond them";
}

// A level of plain cells in row 5 from column 1 to 3 at height 0, each with water; the cell at
// (2, 5) is the only visible one unless `allVisible`. Every grid point around them stands at
// `rim`, the water surface at `surface`.
struct WaterLevel {
    WaterLevel(int32_t rim, int32_t surface, bool allVisible)
    {
        grids = EmptyLevelGrids(64);
        for (int32_t x = 1; x <= 4; ++x) {
            for (int32_t z = 5; z <= 6; ++z) {
                TerrainCell& c = (*grids.cells)[size_t(x)][size_t(z)];
                c.inUse = 1;
                c.shapeProcessor = GetTileShapeTable().Get(0);
                c.height = rim;
                if (z == 5 && x <= 3) {
                    c.height = x == 2 ? 0 : c.height;
                    c.header.colour = allVisible || x == 2 ? 0xC0C0C0FFu : 0u;
                    c.header.plainColour = 0xC0C0C0FFu;
                    c.altLayer.inUse = 1;
                    c.altLayer.header.colour = kWaterColour;
                }
            }
        }
        for (auto& row : *grids.surfaceHeights)
            std::fill(row.begin(), row.end(), surface);
        BuildLevelMesh(grids, 0, 64, nullptr, level);
        ground = level.packedVertices;
    }

    TerrainLevelGrids grids;
    TerrainLevelMeshData level;
    std::vector<PackedTerrainVertex> ground;
};

// The shape-0 tile at (2, 5) has its own corner at height 0 and the three others at the rim.
// Its first triangle reaches under water at that corner and is copied whole; the second stays
// dry.
TEST(TerrainWaterTest, ATriangleReachingUnderWaterIsCopiedWhole)
{
    struct Case {
        const char* what;
        int32_t rim;
        int32_t surface;
        std::array<int16_t, 3> depths;
        std::array<int8_t, 3> fog;
    };
    const std::array<Case, 2> cases {{
        // The dry corners lie above the surface: negative depth, no fog, colour kept.
        {"rim above the surface", 1000, 500, {-500, -500, 500}, {0, 0, 127}},
        // The dry corners lie on the surface: depth 0, no fog, colour kept.
        {"rim on the surface", 1000, 1000, {0, 0, 1000}, {0, 0, 127}},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        WaterLevel w(test.rim, test.surface, false);
        ASSERT_EQ(w.level.packedVertices.size(), 6u);
        TerrainWaterMeshData water;
        BuildWaterMesh(w.level, w.grids, 64, {}, water);
        ASSERT_EQ(water.vertices.size(), 3u);
        EXPECT_EQ(water.indices, (std::vector<uint16_t> {0, 1, 2}));
        for (size_t k = 0; k < 3; ++k) {
            const WaterVertex& v = water.vertices[k];
            const PackedTerrainVertex& before = w.ground[k];
            const PackedTerrainVertex& after = w.level.packedVertices[k];
            EXPECT_EQ(v.position[0], before.position[0]);
            EXPECT_EQ(v.position[1], test.surface);
            EXPECT_EQ(v.depth, test.depths[k]) << k;
            EXPECT_EQ(after.normalFog[3], test.fog[k]) << k;
            // Red is 0 in linear light and darkens a wet vertex to black; green is 1 and keeps
            // the colour down to a depth of 4096.
            bool wet = test.depths[k] > 0;
            EXPECT_EQ(after.colour[0], wet ? 0 : before.colour[0]) << k;
            EXPECT_EQ(after.colour[1], before.colour[1]) << k;
            EXPECT_EQ((std::array<uint8_t, 4> {v.colour[0], v.colour[1], v.colour[2], v.colour[3]}),
                      (std::array<uint8_t, 4> {0, 255, uint8_t(255.0 * std::pow(128 * 0.003921569, 2.2)), 0xA0}));
        }
        // The dry triangle is untouched.
        for (size_t k = 3; k < 6; ++k)
            EXPECT_EQ(BytesOf(std::vector<PackedTerrainVertex> {w.level.packedVertices[k]}),
                      BytesOf(std::vector<PackedTerrainVertex> {w.ground[k]}));
    }
}

TEST(TerrainWaterTest, FlowIsTheMeanOfTheAreasAroundAVertex)
{
    const float centre = 2.0f * 512.0f;
    const FlowArea east = Area(centre, centre * 2, 8192, 8192, 0.0f, 1.0f, 0.0f);
    const FlowArea south = Area(centre, centre * 2, 8192, 8192, 0.0f, 0.0f, 1.0f);
    const FlowArea still = Area(centre, centre * 2, 8192, 8192, 0.0f, 0.0f, 0.0f);
    const FlowArea away = Area(20000.0f, 20000.0f, 100, 100, 0.0f, 1.0f, 1.0f);
    struct Case {
        const char* what;
        std::vector<FlowArea> areas;
        std::array<int16_t, 2> flow;
    };
    std::vector<FlowArea> many(16, away);
    many.push_back(east);
    const std::array<Case, 6> cases {{
        {"one area", {east}, {2047, 0}},
        {"more areas than are prepared at once", many, {2047, 0}},
        {"two overlapping areas", {east, south}, {1023, 1023}},
        {"an area without flow does not count", {east, still}, {2047, 0}},
        {"outside every area", {away}, {0, 0}},
        {"no areas", {}, {0, 0}},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        WaterLevel w(0, 500, true);
        TerrainWaterMeshData water;
        BuildWaterMesh(w.level, w.grids, 64, test.areas, water);
        // Every triangle but the far one of the last tile has a corner in a water cell.
        ASSERT_EQ(w.ground.size(), 18u);
        ASSERT_EQ(water.vertices.size(), 15u);
        int32_t edge = 0;
        for (const WaterVertex& v : water.vertices) {
            // Vertices on the square's outer edge (x' = 0) have no flow.
            bool onEdge = v.position[0] + 16383 == 0;
            edge += onEdge ? 1 : 0;
            std::array<int16_t, 2> expected = onEdge ? std::array<int16_t, 2> {0, 0} : test.flow;
            EXPECT_EQ((std::array<int16_t, 2> {v.flow[0], v.flow[1]}), expected) << v.position[0];
        }
        EXPECT_GT(edge, 0);
    }
}

// The water rules written out plainly, a vertex at a time: a triangle is admitted when one of its
// vertices lies in a water cell below that cell's surface; each of its vertices is copied onto
// the surface in the water's linear colour, with the mean flow of the areas around it, and its
// ground vertex fogs and darkens by depth.
void WaterByRules(std::vector<PackedTerrainVertex>& ground, const TerrainLevelGrids& grids, int32_t gridSize,
                  const std::vector<FlowArea>& areas, TerrainWaterMeshData& water)
{
    const int32_t tile = (64 / gridSize) << 9;
    auto cellAt = [&](int32_t x, int32_t z) -> const TerrainCell* {
        if (x < 0 || z < 0)
            return nullptr;
        const size_t row = size_t(x / tile) + 1;
        const size_t column = size_t(z / tile) + 1;
        if (row >= grids.cells->size() || column >= (*grids.cells)[row].size())
            return nullptr;
        return &(*grids.cells)[row][column];
    };
    auto linear = [](uint32_t channel) { return std::pow(double(channel & 0xFFu) * 0.003921569, 2.2); };
    for (size_t t = 0; t + 2 < ground.size(); t += 3) {
        const TerrainCell* admitting = nullptr;
        for (size_t k = 0; k < 3 && admitting == nullptr; ++k) {
            const PackedTerrainVertex& p = ground[t + k];
            const int32_t x = p.position[0] + 16383;
            const int32_t z = p.position[2] + 16383;
            const TerrainCell* cell = cellAt(x, z);
            if (cell != nullptr && cell->HasAltLayer()
                && SurfaceHeightAt(*grids.surfaceHeights, gridSize, x, z) > p.position[1])
                admitting = cell;
        }
        if (admitting == nullptr)
            continue;
        const uint32_t colour = admitting->altLayer.header.colour;
        const std::array<double, 3> light {linear(colour >> 24), linear(colour >> 16), linear(colour >> 8)};
        for (size_t k = 0; k < 3; ++k) {
            PackedTerrainVertex& p = ground[t + k];
            const int32_t x = p.position[0] + 16383;
            const int32_t z = p.position[2] + 16383;
            const int32_t h = SurfaceHeightAt(*grids.surfaceHeights, gridSize, x, z);
            const int32_t depth = h - p.position[1];
            WaterVertex v {};
            v.position[0] = p.position[0];
            v.position[1] = int16_t(std::clamp(h, -32768, 32767));
            v.position[2] = p.position[2];
            v.depth = int16_t(std::clamp(depth, -32768, 32767));
            for (size_t channel = 0; channel < 3; ++channel)
                v.colour[channel] = uint8_t(255.0 * light[channel]);
            v.colour[3] = uint8_t(colour);
            const std::array<float, 3> bound {float(x), float(h), float(z)};
            for (size_t axis = 0; axis < 3; ++axis) {
                water.boundsMin[axis] = std::min(water.boundsMin[axis], bound[axis]);
                water.boundsMax[axis] = std::max(water.boundsMax[axis], bound[axis]);
            }
            p.normalFog[3] = int8_t(std::clamp(depth / 2, 0, 127));
            for (size_t channel = 0; channel < 3 && depth > 0; ++channel)
                p.colour[channel] = uint8_t(double(p.colour[channel]) * std::min(light[channel] * 4096.0 / depth, 1.0));
            const int32_t cellX = x / tile;
            const int32_t cellZ = z / tile;
            if (cellX != 0 && cellX != 64 && cellZ != 0 && cellZ != 64) {
                double sumX = 0.0;
                double sumZ = 0.0;
                int32_t count = 0;
                for (const FlowArea& area : areas) {
                    if ((area.flowX != 0.0f || area.flowZ != 0.0f) && WaterAngleSumContains(area, x, z)) {
                        sumX += double(area.flowX);
                        sumZ += double(area.flowZ);
                        count += 1;
                    }
                }
                const double divisor = count >= 2 ? double(count) : 1.0;
                v.flow[0] = int16_t(std::clamp(sumX * 2047.0 / divisor, -32768.0, 32767.0));
                v.flow[1] = int16_t(std::clamp(sumZ * 2047.0 / divisor, -32768.0, 32767.0));
            }
            water.indices.push_back(uint16_t(water.vertices.size()));
            water.vertices.push_back(v);
        }
    }
}

// Random levels of every shape half under water, with flow areas of every turn and size (more of
// them than are prepared at once in one case), built twice: by BuildWaterMesh and by the rules.
// The water records and the darkened ground equal each other byte for byte.
TEST(TerrainWaterTest, TheWaterBuildEqualsTheRulesOnRandomLevels)
{
    size_t admitted = 0;
    size_t flowing = 0;
    for (int32_t gridSize : {64, 16}) {
        for (uint32_t seed : {3u, 11u}) {
            uint32_t state = seed * 2654435761u + uint32_t(gridSize);
            auto next = [&state](uint32_t below) {
                state = state * 1664525u + 1013904223u;
                return (state >> 8) % below;
            };
            TerrainLevelGrids grids = EmptyLevelGrids(gridSize);
            for (size_t x = 0; x < grids.cells->size(); ++x) {
                for (TerrainCell& c : (*grids.cells)[x]) {
                    c.inUse = uint8_t(next(12) != 0);
                    c.height = int32_t(next(1600)) - 200;
                    c.rotation = int32_t(next(4));
                    c.shapeProcessor = GetTileShapeTable().Get(int32_t(next(12)));
                    for (TerrainAttributes* header : {&c.header, &c.firstLayer.header, &c.secondLayer.header}) {
                        header->colour = next(5) == 0 ? 0u : (next(1u << 24) << 8) | 0xFFu;
                        header->plainColour = (next(1u << 24) << 8) | (next(256) | 1u);
                        header->priority = int32_t(next(4));
                        header->mayOverride = uint8_t(next(3) != 0);
                    }
                    c.firstLayer.inUse = 1;
                    c.secondLayer.inUse = uint8_t(next(4) != 0);
                    if (x <= size_t(gridSize / 2) && next(6) != 0) {
                        c.altLayer.inUse = 1;
                        c.altLayer.header.colour = (next(1u << 24) << 8) | next(256);
                    }
                }
            }
            for (auto& row : *grids.surfaceHeights) {
                for (int32_t& h : row)
                    h = int32_t(next(900)) + 100;
            }
            std::vector<FlowArea> areas;
            const size_t areaCount = seed == 3u ? 9 : 19;
            for (size_t i = 0; i < areaCount; ++i) {
                areas.push_back(Area(float(next(32768)), float(next(32768)), int32_t(next(9000)) + 500,
                                     int32_t(next(9000)) + 500, float(next(628)) / 100.0f, float(int32_t(next(3)) - 1),
                                     float(next(5)) / 4.0f - 0.5f));
            }
            TerrainLevelMeshData level;
            BuildLevelMesh(grids, 0, gridSize, nullptr, level);
            std::vector<PackedTerrainVertex> ground = level.packedVertices;
            // The water record first holds a surface built with other areas, as a record built
            // again does.
            TerrainWaterMeshData water;
            TerrainLevelMeshData scratch;
            BuildLevelMesh(grids, 0, gridSize, nullptr, scratch);
            BuildWaterMesh(scratch, grids, gridSize, {areas.back()}, water);
            BuildWaterMesh(level, grids, gridSize, areas, water);
            TerrainWaterMeshData expected;
            WaterByRules(ground, grids, gridSize, areas, expected);
            const std::string at = "grid " + std::to_string(gridSize) + " seed " + std::to_string(seed);
            ASSERT_EQ(water.vertices.size(), expected.vertices.size()) << at;
            EXPECT_EQ(BytesOf(water.vertices), BytesOf(expected.vertices)) << at;
            EXPECT_EQ(water.indices, expected.indices) << at;
            EXPECT_EQ(water.boundsMin, expected.boundsMin) << at;
            EXPECT_EQ(water.boundsMax, expected.boundsMax) << at;
            EXPECT_EQ(BytesOf(level.packedVertices), BytesOf(ground)) << at;
            admitted += water.vertices.size();
            for (const WaterVertex& v : water.vertices)
                flowing += v.flow[0] != 0 || v.flow[1] != 0 ? 1 : 0;
        }
    }
    // The levels have water and the areas cover part of it.
    EXPECT_GT(admitted, size_t(3000));
    EXPECT_GT(flowing, admitted / 10);
    EXPECT_LT(flowing, admitted);
}

TEST(TerrainWaterTest, ALevelWithoutTrianglesGivesAnEmptyWaterRecord)
{
    TerrainLevelGrids grids = EmptyLevelGrids(64);
    TerrainLevelMeshData level;
    BuildLevelMesh(grids, 0, 64, nullptr, level);
    TerrainWaterMeshData water;
    water.indices.push_back(7);
    BuildWaterMesh(level, grids, 64, {}, water);
    EXPECT_TRUE(water.vertices.empty());
    EXPECT_TRUE(water.indices.empty());
    EXPECT_EQ(water.boundsMax[3], -1.0f);
}

}
}

/*
 * Builds terrain level and water meshes from stored grids and compares them with stored results:
 * raw bytes for the packed arrays, numbers for groups and bounds. The index terrain.json names the
 * grids, and each name leads to a grid, a file of expected values and one binary file per array.
 * The level mesh is checked before the water is built, because the water build takes the same
 * record and changes its ground vertices.
 */
#include "TerrainGridFixtures.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainWater.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

std::string GridPath(const std::string& name)
{
    return std::string(KILN_TERRAIN_GRIDS) + "/" + name;
}

// The first differing byte, as "record r byte b: ours x, expected y", or "" when equal.
std::string FirstDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& expected, size_t record)
{
    if (ours == expected)
        return "";
    size_t n = std::min(ours.size(), expected.size());
    // With a record size of 36, a difference at byte 75 is reported as record 2 byte 3 (75 / 36
    // and 75 % 36).
    for (size_t i = 0; i < n; ++i) {
        if (ours[i] != expected[i])
            return "record " + std::to_string(i / record) + " byte " + std::to_string(i % record) + ": ours "
                   + std::to_string(ours[i]) + ", expected " + std::to_string(expected[i]);
    }
    // Reached when the shorter array is a prefix of the longer one, an empty array included.
    return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(expected.size());
}

// Sorting by group id, then by the following columns, makes the result independent of the table's
// iteration order. The expected rows are compared as stored, so they must already be in that
// order.
std::vector<std::array<int32_t, 8>> SortedGroups(const TerrainGroupTable& table)
{
    std::vector<std::array<int32_t, 8>> rows;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const TerrainGroupRange& g = it->value;
        rows.push_back({g.groupId, g.firstVertex, g.cellCount, g.triangleCount, g.minX, g.maxX, g.minZ, g.maxZ});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every grid of the reference builder (all shapes and rotations at grid sizes 8, 16 and 64, with
// water, flow areas and linked groups) packs to the reference's bytes, level and water alike.
TEST(TerrainReferenceTest, LevelAndWaterMeshesEqualTheReferenceByteForByte)
{
    Json::Value index = ReadJsonFile(GridPath("terrain.json"));
    // Keeps an empty or shortened index from passing with nothing compared.
    ASSERT_GE(index["grids"].size(), 3u);
    for (const Json::Value& nameValue : index["grids"]) {
        std::string name = nameValue.asString();
        SCOPED_TRACE(name);
        TerrainGridFixture f = GridFromJson(ReadJsonFile(GridPath(name + ".grid.json")));
        Json::Value expected = ReadJsonFile(GridPath(name + ".expected.json"));

        TerrainLevelMeshData record;
        BuildLevelMesh(f.grids, f.level, f.gridSize, &f.slotMap, record);
        EXPECT_EQ(FirstDifference(BytesOf(record.packedVertices), ReadBytes(GridPath(name + ".level.bin")), 36), "");
        EXPECT_EQ(FirstDifference(BytesOf(record.vertexExtras), ReadBytes(GridPath(name + ".extras.bin")), 8), "");
        // Two empty arrays would compare equal, so the mesh must also hold vertices.
        ASSERT_GT(record.packedVertices.size(), 0u);

        std::vector<std::array<int32_t, 8>> expectedGroups;
        for (const Json::Value& g : expected["groups"]) {
            std::array<int32_t, 8> row {};
            for (Json::ArrayIndex i = 0; i < 8; ++i)
                row[i] = g[i].asInt();
            expectedGroups.push_back(row);
        }
        EXPECT_EQ(SortedGroups(record.groups), expectedGroups);
        // Floats are compared exactly, the fourth component included.
        for (Json::ArrayIndex i = 0; i < 4; ++i) {
            EXPECT_EQ(record.boundsMin[i], expected["boundsMin"][i].asFloat()) << i;
            EXPECT_EQ(record.boundsMax[i], expected["boundsMax"][i].asFloat()) << i;
        }
        EXPECT_EQ(record.firstSlotValue, expected["firstSlotValue"].asInt());

        TerrainWaterMeshData water;
        BuildWaterMesh(record, f.grids, f.gridSize, f.flowAreas, water);
        // The array checked against level.bin above, now with the fog and colours that the water
        // build wrote into it.
        EXPECT_EQ(FirstDifference(BytesOf(record.packedVertices), ReadBytes(GridPath(name + ".ground.bin")), 36), "");
        EXPECT_EQ(FirstDifference(BytesOf(water.vertices), ReadBytes(GridPath(name + ".water.bin")), 16), "");
        EXPECT_EQ(FirstDifference(BytesOf(water.indices), ReadBytes(GridPath(name + ".indices.bin")), 2), "");
        EXPECT_GT(water.vertices.size(), 0u);
        for (Json::ArrayIndex i = 0; i < 4; ++i) {
            EXPECT_EQ(water.boundsMin[i], expected["waterBoundsMin"][i].asFloat()) << i;
            EXPECT_EQ(water.boundsMax[i], expected["waterBoundsMax"][i].asFloat()) << i;
        }
    }
}

}
}

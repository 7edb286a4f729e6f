#pragma once

#include "models/terrain/TerrainCell.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace hvn {

struct TerrainLevelMeshData;

// A vertex of the water surface, 16 bytes, little-endian.
struct WaterVertex {
    // The ground vertex's x, the surface height, the ground vertex's z.
    int16_t position[3];
    // Surface height less the ground height.
    int16_t depth;
    // The water colour with red, green and blue in linear light; alpha as given.
    uint8_t colour[4];
    // Flow direction times 2047.
    int16_t flow[2];
};
static_assert(sizeof(WaterVertex) == 16);

// An area of the square whose water flows in one direction: a rectangle of `sizeX` x `sizeZ`
// around its centre, turned by the rotation quaternion.
struct FlowArea {
    float centreX = 0.0f;
    float centreZ = 0.0f;
    int32_t sizeX = 0;
    int32_t sizeZ = 0;
    // Quaternion x, y, z, w.
    std::array<float, 4> rotation {0.0f, 0.0f, 0.0f, 1.0f};
    float flowX = 0.0f;
    float flowZ = 0.0f;
};

// The water surface of level 0: three vertices and three indices per admitted ground triangle.
struct TerrainWaterMeshData {
    std::vector<uint16_t> indices;
    std::vector<WaterVertex> vertices;
    std::array<float, 4> boundsMin {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    std::array<float, 4> boundsMax {-FLT_MAX, -FLT_MAX, -FLT_MAX, -1.0f};
};

// Bilinear height at (x, z) from a corner grid, x and z in packed-position units plus 16383;
// integer arithmetic. Any thread.
[[nodiscard]] int32_t SurfaceHeightAt(const TerrainHeightGrid& grid, int32_t gridSize, int32_t x, int32_t z);

// Whether the point (x, z) (packed units plus 16383) lies inside the flow area. Any thread.
[[nodiscard]] bool FlowAreaContains(const FlowArea& area, int32_t x, int32_t z);

// Builds `water` from level 0's packed triangles: every triangle with a vertex below the surface
// of a water cell is copied whole onto the surface, and its ground vertices are darkened and
// fogged by depth in place. `level0` holds the packed vertices; `grids` are level 0's cells and
// surface heights. Any thread.
void BuildWaterMesh(TerrainLevelMeshData& level0, const TerrainLevelGrids& grids, int32_t gridSize,
                    const std::vector<FlowArea>& flowAreas, TerrainWaterMeshData& water);

}

#pragma once

#include "core/SharedPtr.h"
#include "models/terrain/TerrainAttributes.h"

#include <cstdint>
#include <vector>

namespace hvn {

class TileShapeProcessor;

// A layer record of a cell: the same members as the cell itself, of which a layer uses the
// header, `inUse` (the layer is present) and `height`.
struct TerrainCellLayer {
    TerrainAttributes header;
    // The cell holds a tile; for a layer record, the layer is present.
    uint8_t inUse = 0;
    // 0 for a plain cell, 1 for a cell linked to the level below.
    int32_t group = -1;
    // Region id of a linked cell; -1 when it belongs to no region.
    int32_t assignedGroup = -1;
    // Ground height at the cell's grid point.
    int32_t height = 0;
    // The water surface of the cell's tile.
    int32_t secondHeight = 0;
    uint8_t hasSecondHeight = 0;
    // Shape rotation 0..3.
    int32_t rotation = 0;
    int32_t baseId = -1;
    // The tile's shape; belongs to the thread that builds the grid.
    TileShapeProcessor* shapeProcessor = nullptr;
};

// One cell of a level grid: its own record and the two layers that the tile's shape divides
// between them, plus the water layer.
struct TerrainCell : TerrainCellLayer {
    TerrainCellLayer firstLayer;
    TerrainCellLayer secondLayer;
    TerrainCellLayer altLayer;

    [[nodiscard]] bool HasFirstLayer() const { return firstLayer.inUse != 0; }
    [[nodiscard]] bool HasSecondLayer() const { return secondLayer.inUse != 0; }
    [[nodiscard]] bool HasAltLayer() const { return altLayer.inUse != 0; }
};

// Rows of cells; the first grid coordinate (x) selects the row.
using TerrainCellGrid = std::vector<std::vector<TerrainCell>>;
// 66 rows of 66 values at the tile corner points of a square.
using TerrainHeightGrid = std::vector<std::vector<int32_t>>;
using TerrainByteGrid = std::vector<std::vector<uint8_t>>;

constexpr int32_t kTerrainCornerGridSize = 66;

// One level of one square: the cell grid that the level mesh is built from (gridSize + 2 rows
// of gridSize + 2 cells; rows 0 and gridSize + 1 are the border) and the corner grids of the
// height queries. `surfaceHeights` and `secondHeightFlags` exist on level 0 only.
struct TerrainLevelGrids {
    SharedPtr<TerrainCellGrid> cells;
    SharedPtr<TerrainHeightGrid> heights;
    SharedPtr<TerrainHeightGrid> surfaceHeights;
    SharedPtr<TerrainByteGrid> tileFlags;
    SharedPtr<TerrainByteGrid> secondHeightFlags;
};

}

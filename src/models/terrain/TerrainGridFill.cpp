/*
 * Turns decoded tiles into the cell, height and flag grids of the four levels. FillLevelGrids goes
 * from level 0 upwards because heights and links of a level are read from the finished grids below
 * it. For each tile, FillLevel asks FindTileSource where its data comes from, stores the corner
 * height and lets DressCell set up the cell when the tile is the first to reach it;
 * ChooseSplitDiagonals then needs the whole level. CompleteBorders runs last, over levels already
 * filled, and continues ground into tiles that had no source.
 */
#include "assets/AssetPoolSizes.h"
#include "core/HeapShared.h"
#include "core/PooledShared.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TileShapes.h"

#include <algorithm>
#include <cstdlib>

namespace hvn {

namespace {

struct TerrainLevelGridsPoolTag;

constexpr int32_t kSide = kTerrainTileSide;
constexpr int32_t kLastTile = kTerrainTileSide - 1;
// Tile flag bit 2: the ground goes on above this level (the cell above is linked).
constexpr uint8_t kLinkedFlag = 0x04;

template <typename T>
SharedPtr<std::vector<std::vector<T>>> MakeCornerGrid()
{
    return MakeHeapShared<std::vector<std::vector<T>>>(size_t(kSide), std::vector<T>(size_t(kSide), T(0)));
}

// An id of -1 names nothing and is not an error. `missing` is set but never cleared, so one flag
// can collect the outcome of several lookups.
template <typename Definition>
const Definition* FindDefinition(const std::vector<SharedRef<Definition>>& definitions, int32_t id, bool& missing)
{
    if (id == -1)
        return nullptr;
    for (const SharedRef<Definition>& definition : definitions) {
        if (definition && definition->Id() == id)
            return definition.Get();
    }
    missing = true;
    return nullptr;
}

} // namespace

// Both pointers lead into tileGrids and hold only until those grids are replaced.
struct TerrainBuildJob::TileSource {
    // The tile that gives the flags and the cell's attributes.
    const TileRecord* tile = nullptr;
    // The tile that gives the corner height (moved along the axes a rotation mirrors).
    const TileRecord* corner = nullptr;
    // Quarter turns of the chunk, 0..3; 0 without a chunk map.
    uint8_t chunkRotation = 0;
};

// Extended heights are absolute. Others are stacked on the nearest lower level that exists, plus
// 960 for each absent level between. For example, on level 2 with h = 5, no level 1 and a level 0
// surface of 320, the result is 160 + 960 + 320 = 1440. The lower levels must therefore be filled
// first.
int32_t TerrainBuildJob::BaseHeight(int32_t level, int32_t x, int32_t z, int32_t h, bool extended) const
{
    int32_t own = 0;
    // A byte of 0 means the default level height of 960, so 1 is what stands for a height of 0.
    // Extended tiles have no such default: there 0 gives 0 and 1 gives 32.
    if (h != 0) {
        if (extended)
            return h * kHeightStep;
        own = h == 1 ? 0 : h * kHeightStep;
    } else {
        if (extended)
            return 0;
        own = kLevelHeight;
    }
    if (level <= 0)
        return own;
    int32_t skipped = 0;
    for (int32_t lower = level - 1; lower >= 0; --lower) {
        const TerrainLevelGrids* below = Level(lower);
        if (below != nullptr) {
            // A level stands on the water surface of level 0.
            const SharedPtr<TerrainHeightGrid>& grid = lower == 0 ? below->surfaceHeights : below->heights;
            // A point outside the lower grid adds nothing, but the levels skipped on the way down
            // still count.
            if (grid && x >= 0 && z >= 0 && size_t(x) < grid->size() && size_t(z) < (*grid)[size_t(x)].size())
                return own + skipped + (*grid)[size_t(x)][size_t(z)];
            return own + skipped;
        }
        skipped += kLevelHeight;
    }
    // No lower level exists at all, so each one counts with the default height.
    return own + level * kLevelHeight;
}

// Passes `extended` as false, so a second height is stacked on the lower levels and a byte of 0
// gives 960, unlike the ground of the same extended tile.
int32_t TerrainBuildJob::SecondHeight(int32_t level, int32_t x, int32_t z, int32_t h2) const
{
    return BaseHeight(level, x, z, h2, false);
}

// Finds the tile behind grid position (x, z), both within 0..65. Without a chunk map this is the
// same position in the first file; with one, the position is split into a chunk and a tile within
// it, turned by the chunk's rotation and mapped to the source file. False means the position has
// no ground data, and `source` must not be read.
bool TerrainBuildJob::FindTileSource(int32_t level, int32_t x, int32_t z, TileSource& source) const
{
    const TerrainBuildInput* input = BuildInput();
    const TerrainChunkMap* map = input != nullptr ? input->chunkMap.Get() : nullptr;
    if (map == nullptr) {
        if (tileGrids.empty())
            return false;
        const TileRecordGrid& grid = tileGrids[0].levels[size_t(level)];
        if (grid.size() != size_t(kSide))
            return false;
        source.tile = &grid[size_t(x)][size_t(z)];
        source.corner = source.tile;
        source.chunkRotation = 0;
        return true;
    }

    bool covers = map->coversBorder != 0;
    // Splits t into chunk and tile, tile 1 being the first of chunk 1. With a covered border, t =
    // 0 gives chunk 0, tile 7 and t = 65 gives chunk 9, tile 0. Otherwise t is held inside chunks
    // 1 to 8, and `border` later steps one tile past the edge of the source chunk.
    auto axis = [covers](int32_t t, int32_t& chunk, int32_t& within, int32_t& border) {
        int32_t u = std::clamp(t + 7, covers ? 7 : 8, covers ? 72 : 71);
        chunk = u >> 3;
        within = u & 7;
        border = 0;
        if (!covers)
            border = t == 0 ? -1 : (t == kLastTile ? 1 : 0);
    };
    int32_t chunkX = 0, chunkZ = 0, wx = 0, wz = 0, bx = 0, bz = 0;
    axis(x, chunkX, wx, bx);
    axis(z, chunkZ, wz, bz);
    const ChunkSource* chunk = map->Find(level, chunkX, chunkZ);
    if (chunk == nullptr || chunk->sourceLevel < 0 || chunk->sourceLevel >= kTerrainLevelCount)
        return false;
    // A chunk naming a file that was not fetched has no source.
    if (chunk->sourceFile >= tileGrids.size())
        return false;
    const TileRecordGrid& grid = tileGrids[chunk->sourceFile].levels[size_t(chunk->sourceLevel)];
    if (grid.size() != size_t(kSide))
        return false;

    uint8_t rotation = chunk->chunkRotation & 3;
    int32_t sx = wx, sz = wz;
    bool mirrorX = false, mirrorZ = false;
    // Undoes the rotation to find the source tile. With rotation 1, tile (1, 2) of the chunk comes
    // from (5, 1), and its height corner from (6, 1), as the x axis is mirrored.
    switch (rotation) {
    case 1: sx = 7 - wz; sz = wx; mirrorX = true; break;
    case 2: sx = 7 - wx; sz = 7 - wz; mirrorX = mirrorZ = true; break;
    case 3: sx = wz; sz = 7 - wx; mirrorZ = true; break;
    default: break;
    }
    // The mask reduces the chunk to its place within its square, and the 1 skips the border row.
    // Source chunk 10, tile 3 gives 83 & 63 = 19, so index 20. With `border` the result stays
    // within 0..65.
    auto index = [](int32_t sourceChunk, int32_t within, int32_t border) {
        return size_t(((sourceChunk * 8 + within) & 63) + 1 + border);
    };
    // Heights sit at tile corners: a mirrored axis takes its corner from the next tile.
    int32_t cornerX = mirrorX && sx != 7 ? sx + 1 : sx;
    // At 7 the corner stays on its own tile, since the next tile belongs to another source chunk.
    int32_t cornerZ = mirrorZ && sz != 7 ? sz + 1 : sz;
    source.tile = &grid[index(chunk->sourceChunkX, sx, bx)][index(chunk->sourceChunkZ, sz, bz)];
    source.corner = &grid[index(chunk->sourceChunkX, cornerX, bx)][index(chunk->sourceChunkZ, cornerZ, bz)];
    source.chunkRotation = rotation;
    return true;
}

// The vector is sized first because Level() checks against it while the levels are being filled.
// Borders are a second pass, again upwards, so that a level's corner is compared with a lower
// level whose border is complete.
void TerrainBuildJob::FillLevelGrids()
{
    levels.resize(size_t(kTerrainLevelCount));
    std::array<std::vector<uint8_t>, kTerrainLevelCount> sourced;
    for (int32_t level = 0; level < kTerrainLevelCount; ++level)
        FillLevel(level, sourced[size_t(level)]);

    const TerrainBuildInput* input = BuildInput();
    if (input != nullptr && input->chunkMap && input->chunkMap->coversBorder != 0) {
        for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
            if (Level(level) != nullptr)
                CompleteBorders(level, sourced[size_t(level)]);
        }
    }
}

// Builds one level from scratch and marks in `sourced` the tiles that had data. Heights and flags
// are stored per tile, the look per cell, so at lower detail several tiles share one cell.
void TerrainBuildJob::FillLevel(int32_t level, std::vector<uint8_t>& sourced)
{
    SharedPtr<TerrainLevelGrids>& slot = levels[size_t(level)];
    slot = MakePooledShared<TerrainLevelGrids, AssetPoolSize::kTerrainLevelGrids, TerrainLevelGridsPoolTag>();
    TerrainLevelGrids& grids = *slot;
    int32_t size = int32_t(gridSize);
    size_t rows = size_t(size + 2);
    grids.cells = MakeHeapShared<TerrainCellGrid>(rows);
    grids.heights = MakeCornerGrid<int32_t>();
    grids.tileFlags = MakeCornerGrid<uint8_t>();
    if (level == 0) {
        grids.surfaceHeights = MakeCornerGrid<int32_t>();
        grids.secondHeightFlags = MakeCornerGrid<uint8_t>();
    }
    TerrainCellGrid& cells = *grids.cells;
    TerrainHeightGrid& heights = *grids.heights;
    TerrainByteGrid& flags = *grids.tileFlags;
    TileShapeProcessor* shape0 = GetTileShapeTable().Get(0);

    // Tiles along one side of a cell: 64 / 16 = 4 for a grid size of 16, where tile 9 falls into
    // cell 2. The last tile goes to the border cell size + 1.
    int32_t tilesInCell = size > 0 ? 64 / size : 0;
    auto cellOf = [&](int32_t t) {
        if (t == kLastTile)
            return size + 1;
        return tilesInCell == 0 ? 0 : t / tilesInCell;
    };
    // The tile whose record dresses a cell. The outer cells are pinned to tiles 0, 1, 64 and 65;
    // others step by tilesPerCell, so cell 3 with 4 tiles per cell reads tile 9.
    auto representativeOf = [&](int32_t c) {
        if (c == 0 || c == 1)
            return c;
        if (c == size)
            return 64;
        if (c == size + 1)
            return kLastTile;
        return (c - 1) * tilesPerCell + 1;
    };

    // Indexed as x * kSide + z, the layout CompleteBorders expects.
    sourced.assign(size_t(kSide * kSide), 0);
    bool anyTile = false;
    for (int32_t x = 0; x < kSide; ++x) {
        for (int32_t z = 0; z < kSide; ++z) {
            int32_t cx = cellOf(x);
            int32_t cz = cellOf(z);
            std::vector<TerrainCell>& row = cells[size_t(cx)];
            if (row.empty())
                row.assign(rows, TerrainCell {});
            TerrainCell& cell = row[size_t(cz)];
            bool claimed = false;
            // The first tile to reach a cell claims it and resets it. Later tiles of the same cell
            // still write their heights and flags but leave its look alone.
            if (cell.inUse == 0) {
                cell.inUse = 1;
                cell.header.textureId = -1;
                cell.header.textureScale = -1.0f;
                cell.header.colour = 0;
                cell.header.plainColour = 0;
                cell.height = 0;
                cell.hasSecondHeight = 0;
                cell.rotation = 0;
                cell.firstLayer.inUse = 0;
                cell.secondLayer.inUse = 0;
                cell.shapeProcessor = shape0;
                claimed = true;
            }
            heights[size_t(x)][size_t(z)] = 0;
            flags[size_t(x)][size_t(z)] = 0;
            if (level == 0) {
                (*grids.surfaceHeights)[size_t(x)][size_t(z)] = 0;
                (*grids.secondHeightFlags)[size_t(x)][size_t(z)] = 0;
            }

            TileSource source;
            // Without a source the tile keeps height 0 and no flags, and its claimed cell stays in
            // use but undressed.
            if (!FindTileSource(level, x, z, source))
                continue;
            anyTile = true;
            sourced[size_t(x * kSide + z)] = 1;
            const TileRecord& corner = *source.corner;
            int32_t ground = BaseHeight(level, x, z, corner.height, corner.extended);
            heights[size_t(x)][size_t(z)] = ground;
            // Flags belong to the tile itself, so they do not follow the corner that a mirrored
            // axis moves.
            flags[size_t(x)][size_t(z)] = source.tile->flags;
            if (corner.extended) {
                int32_t surface = SecondHeight(level, x, z, corner.secondHeight);
                if (level == 0) {
                    (*grids.surfaceHeights)[size_t(x)][size_t(z)] = surface;
                    (*grids.secondHeightFlags)[size_t(x)][size_t(z)] = 1;
                }
                // For extended tiles `heights` holds the distance from ground to surface. On level
                // 0, bytes 2 and 10 give ground 64 and surface 320, so 256 is stored here and 320
                // in surfaceHeights.
                heights[size_t(x)][size_t(z)] = surface - ground;
            } else if (level == 0) {
                (*grids.surfaceHeights)[size_t(x)][size_t(z)] = ground;
            }

            if (claimed) {
                int32_t rx = representativeOf(cx);
                int32_t rz = representativeOf(cz);
                TileSource representative;
                if (FindTileSource(level, rx, rz, representative))
                    DressCell(cell, level, rx, rz, *representative.tile, representative.chunkRotation);
            }
        }
    }
    // Compares neighbouring cells, so it has to wait until the whole level is dressed.
    ChooseSplitDiagonals(grids);
    // A null slot is how higher levels recognise an absent level, which BaseHeight then counts as
    // 960.
    if (!anyTile)
        slot.Reset();
}

// Sets height, link and look of a claimed cell from one tile; x and z are tile coordinates, not
// cell coordinates. Heights and link are set before definitions are looked up, so they are there
// even when the look cannot be resolved.
void TerrainBuildJob::DressCell(TerrainCell& cell, int32_t level, int32_t x, int32_t z, const TileRecord& tile,
                                uint8_t chunkRotation) const
{
    cell.group = 0;
    for (int32_t lower = 0; lower < level; ++lower) {
        const TerrainLevelGrids* below = Level(lower);
        // A linked flag on any lower level at this tile is enough, not just on the one directly
        // below.
        if (below != nullptr && below->tileFlags && ((*below->tileFlags)[size_t(x)][size_t(z)] & kLinkedFlag) != 0)
            cell.group = 1;
    }
    cell.height = BaseHeight(level, x, z, tile.height, tile.extended);
    if (tile.extended) {
        cell.secondHeight = SecondHeight(level, x, z, tile.secondHeight);
        cell.hasSecondHeight = 1;
        cell.height = cell.secondHeight - cell.height;
    }

    const TerrainBuildInput* input = BuildInput();
    if (input == nullptr)
        return;
    bool missing = false;
    const TileBaseDefinition* base = FindDefinition(input->baseDefinitions, tile.baseId, missing);
    const TileBaseDefinition* altBase = FindDefinition(input->baseDefinitions, tile.altBaseId, missing);
    const TileLayerDefinition* layer = FindDefinition(input->layerDefinitions, tile.layerId, missing);
    const TileLayerDefinition* water = FindDefinition(input->layerDefinitions, tile.altLayerId, missing);
    // One unresolved id leaves the whole cell undressed, even if the other definitions were found.
    // The request leaves out definitions that do not exist, and this is where that shows.
    if (missing)
        return;
    // Recorded only for a definition that was found; ChooseSplitDiagonals compares these ids
    // between neighbours.
    if (base != nullptr)
        cell.baseId = tile.baseId;

    if (water != nullptr) {
        cell.altLayer.header.colour = water->colour;
        cell.altLayer.header.plainColour = water->colour;
        cell.altLayer.inUse = 1;
    }
    if (layer == nullptr) {
        if (base != nullptr)
            FillFromBaseDefinition(*base, cell.header, tile.baseColour);
        return;
    }

    TileShapeProcessor* shape0 = GetTileShapeTable().Get(0);
    cell.shapeProcessor = tile.shapeProcessor;
    // Shape 0 is not divided, so the layer dresses the cell's own header and the base adds only
    // its id. The rotation is left to ChooseSplitDiagonals.
    if (tile.shapeProcessor == shape0) {
        FillFromLayerDefinition(*layer, cell.header);
        return;
    }
    cell.firstLayer = TerrainCellLayer {};
    cell.secondLayer = TerrainCellLayer {};
    // The shape splits the tile in two. Without a base just the first part is filled; with one,
    // the layer takes the first part and the base the second. When there is also an alternative
    // base, it takes the first part and the layer definition contributes nothing to the look.
    if (base == nullptr) {
        FillFromLayerDefinition(*layer, cell.firstLayer.header);
        cell.firstLayer.inUse = 1;
    } else if (altBase == nullptr) {
        FillFromLayerDefinition(*layer, cell.firstLayer.header);
        cell.firstLayer.inUse = 1;
        FillFromBaseDefinition(*base, cell.secondLayer.header, tile.baseColour);
        cell.secondLayer.inUse = 1;
    } else {
        FillFromBaseDefinition(*altBase, cell.firstLayer.header, tile.baseColour);
        cell.firstLayer.inUse = 1;
        FillFromBaseDefinition(*base, cell.secondLayer.header, tile.baseColour);
        cell.secondLayer.inUse = 1;
    }
    // Both turns add up modulo 4: a chunk turned by 3 with a tile turned by 2 gives 5 & 3 = 1.
    cell.rotation = (chunkRotation + tile.rotation) & 3;
}

// Picks the diagonal, rotation 0 or 1, of undivided inner cells. Each corner is scored by whether
// its three neighbours share the cell's base id, and opposite corners are compared. If just the
// neighbour at (1, 1) differs, the scores are 3, 3, 3 and 1, so d1 = 2, d2 = 0 and the rotation is
// 0; if just (1, -1) differs, it is 1.
void TerrainBuildJob::ChooseSplitDiagonals(TerrainLevelGrids& grids) const
{
    if (!grids.cells)
        return;
    TerrainCellGrid& cells = *grids.cells;
    TileShapeProcessor* shape0 = GetTileShapeTable().Get(0);
    auto at = [&cells](size_t x, size_t z) -> const TerrainCell* {
        if (x >= cells.size() || z >= cells[x].size())
            return nullptr;
        return &cells[x][z];
    };
    for (size_t x = 1; x + 1 < cells.size(); ++x) {
        std::vector<TerrainCell>& row = cells[x];
        // Also skips rows that no tile has reached, which are still empty.
        if (row.size() < 3)
            continue;
        for (size_t z = 1; z + 1 < row.size(); ++z) {
            TerrainCell& cell = row[z];
            if (cell.inUse == 0 || cell.shapeProcessor != shape0)
                continue;
            int32_t base = cell.baseId;
            // A neighbour outside the made rows counts as a cell in the row default.
            auto e = [&](int dx, int dz) {
                // A step of -1 wraps as size_t, but the sum wraps back to x - 1, which is valid
                // because x and z start at 1.
                const TerrainCell* n = at(x + size_t(dx), z + size_t(dz));
                return (n != nullptr ? n->baseId : -1) == base ? 1 : -1;
            };
            auto height = [&](int dx, int dz) {
                const TerrainCell* n = at(x + size_t(dx), z + size_t(dz));
                return n != nullptr ? n->height : 0;
            };
            int32_t qmm = e(-1, -1) + e(0, -1) + e(-1, 0);
            int32_t qpm = e(1, -1) + e(0, -1) + e(1, 0);
            int32_t qpp = e(1, 1) + e(1, 0) + e(0, 1);
            int32_t qmp = e(-1, 1) + e(0, 1) + e(-1, 0);
            int32_t d1 = std::abs(qmm - qpp);
            int32_t d2 = std::abs(qpm - qmp);
            // Scores that tie, as on uniform ground, leave the choice to the heights: the diagonal
            // with the smaller difference wins, and a further tie gives 0.
            if (d1 == d2) {
                d1 = std::abs(height(0, 0) - height(1, 1));
                d2 = std::abs(height(1, 0) - height(0, 1));
            }
            cell.rotation = d1 < d2 ? 1 : 0;
        }
    }
}

// Does nothing when a level or position does not exist or the target cell is in use, so a caller
// that wants to replace a cell must release it first.
void TerrainBuildJob::CopyBorderCell(int32_t level, int32_t fromX, int32_t fromZ, int32_t toX, int32_t toZ,
                                     int32_t height, int32_t sourceLevel)
{
    TerrainLevelGrids* target = Level(level);
    const TerrainLevelGrids* from = Level(sourceLevel == -999 ? level : sourceLevel);
    if (target == nullptr || from == nullptr || !target->cells || !from->cells || !from->heights)
        return;
    // Cells and corner points match in number only at a grid size of 64, where both have 66 rows;
    // at other sizes nothing is copied.
    if (from->cells->size() != from->heights->size())
        return;
    TerrainCellGrid& cells = *target->cells;
    if (toX < 0 || size_t(toX) >= cells.size() || fromX < 0 || size_t(fromX) >= from->cells->size())
        return;
    const std::vector<TerrainCell>& sourceRow = (*from->cells)[size_t(fromX)];
    if (fromZ < 0 || size_t(fromZ) >= sourceRow.size())
        return;
    std::vector<TerrainCell>& row = cells[size_t(toX)];
    if (row.empty())
        row.assign(cells.size(), TerrainCell {});
    if (toZ < 0 || size_t(toZ) >= row.size())
        return;
    TerrainCell& cell = row[size_t(toZ)];
    if (cell.inUse != 0)
        return;
    const TerrainCell& source = sourceRow[size_t(fromZ)];
    // The assignment below replaces the whole record, rotation and link included, so the target's
    // own water layer is set aside and put back.
    TerrainCellLayer water = cell.altLayer;
    cell = source;
    cell.altLayer = water;
    cell.height = height;
    cell.firstLayer.height = height;
    cell.secondLayer.height = height;
    // Both layers take the scale of the source cell's own header, not that of the source's layers.
    cell.firstLayer.header.textureScale = source.header.textureScale;
    cell.secondLayer.header.textureScale = source.header.textureScale;
}

// The order matters: inner tiles first, then the last column and row, which copy from row and
// column 64 as just completed, and finally the corner, which looks at both.
void TerrainBuildJob::CompleteBorders(int32_t level, const std::vector<uint8_t>& sourced)
{
    // Tiles and cells coincide only at full detail.
    TerrainLevelGrids* grids = Level(level);
    if (grids == nullptr || !grids->cells || gridSize != 64 || sourced.size() != size_t(kSide * kSide))
        return;
    TerrainHeightGrid& heights = *grids->heights;
    TerrainHeightGrid* surface = grids->surfaceHeights.Get();
    TerrainCellGrid& cells = *grids->cells;
    auto isSourced = [&](int32_t x, int32_t z) { return sourced[size_t(x * kSide + z)] != 0; };
    // Copies height, level 0 surface and cell look from one tile to another.
    auto copyTile = [&](int32_t fromX, int32_t fromZ, int32_t toX, int32_t toZ) {
        heights[size_t(toX)][size_t(toZ)] = heights[size_t(fromX)][size_t(fromZ)];
        if (surface != nullptr)
            (*surface)[size_t(toX)][size_t(toZ)] = (*surface)[size_t(fromX)][size_t(fromZ)];
        // The fill claimed the cell of a tile without source but had nothing to dress it with: it
        // is given up, so that it takes on the look of the ground it continues.
        std::vector<TerrainCell>& row = cells[size_t(toX)];
        // CopyBorderCell refuses cells in use, so without this release the copy would leave the
        // cell as it was.
        if (size_t(toZ) < row.size())
            row[size_t(toZ)].inUse = 0;
        CopyBorderCell(level, fromX, fromZ, toX, toZ, heights[size_t(toX)][size_t(toZ)]);
    };

    // Tiles of chunks without a source continue the sourced neighbour they face.
    constexpr int32_t kNeighbours[4][2] = { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
    for (int32_t x = 1; x < kLastTile; ++x) {
        for (int32_t z = 1; z < kLastTile; ++z) {
            if (isSourced(x, z))
                continue;
            // The first sourced neighbour wins, in the order -x, +x, -z, +z. `sourced` is not
            // updated by the copies, so ground reaches one tile deep and does not spread: of an 8
            // by 8 chunk without source, at most the outer ring is filled.
            for (const auto& step : kNeighbours) {
                int32_t nx = x + step[0];
                int32_t nz = z + step[1];
                if (nx >= 1 && nx < kLastTile && nz >= 1 && nz < kLastTile && isSourced(nx, nz)) {
                    copyTile(nx, nz, x, z);
                    break;
                }
            }
        }
    }
    // The east column and the south row continue column and row 64 where they have no source.
    for (int32_t i = 1; i < kLastTile; ++i) {
        if (!isSourced(i, kLastTile))
            copyTile(i, kLastTile - 1, i, kLastTile);
        if (!isSourced(kLastTile, i))
            copyTile(kLastTile - 1, i, kLastTile, i);
    }
    if (isSourced(kLastTile, kLastTile))
        return;

    // The corner continues the first of its three neighbours that has ground of its own. On level
    // 0 that is a non-zero height. Above it, a height equal to the nearest lower level's is ground
    // lying on that level, not its own; where all three lie on it, so does the corner.
    const TerrainHeightGrid* lower = nullptr;
    // The nearest existing lower level, with level 0 represented by its surface, the same choice
    // BaseHeight makes when stacking.
    for (int32_t below = level - 1; below >= 0 && lower == nullptr; --below) {
        if (const TerrainLevelGrids* grid = Level(below))
            lower = below == 0 ? grid->surfaceHeights.Get() : grid->heights.Get();
    }
    // On level 1 above a surface of 320, a height of 480 counts as own ground and 320 does not.
    auto ownGround = [&](int32_t x, int32_t z) {
        int32_t height = heights[size_t(x)][size_t(z)];
        if (level == 0 || lower == nullptr)
            return height != 0;
        return height != (*lower)[size_t(x)][size_t(z)];
    };
    constexpr int32_t kCornerSources[3][2] = { { 64, 65 }, { 65, 64 }, { 64, 64 } };
    for (const auto& from : kCornerSources) {
        if (ownGround(from[0], from[1])) {
            copyTile(from[0], from[1], kLastTile, kLastTile);
            return;
        }
    }
    // Only the height is set here; the corner cell keeps the state the fill gave it.
    if (level > 0 && lower != nullptr)
        heights[size_t(kLastTile)][size_t(kLastTile)] = (*lower)[size_t(kLastTile)][size_t(kLastTile)];
}

}

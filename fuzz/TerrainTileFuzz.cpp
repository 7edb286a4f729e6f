// Feeds arbitrary bytes to the terrain tile decoder and the main-thread scan: both must agree on
// whether the file is well formed, a well-formed file's named levels hold 66 rows of 66 records
// whose processors come from the thread's table, and the grids filled from it keep every cell
// row at the grid's width. Any read outside the input is a finding too.
#include "archive/DataBlock.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainTiles.h"
#include "models/terrain/TileShapes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace hvn;

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool KnownProcessor(const TileShapeProcessor* processor)
{
    if (processor == nullptr)
        return true;
    for (int32_t shape = 0; shape < kTileShapeCount; ++shape) {
        if (GetTileShapeTable().Get(shape) == processor)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> file(data, size);
    TerrainTileGrids grids;
    bool decoded = DecodeTerrainTileFile(file, grids);
    TerrainIdSets bases;
    TerrainIdSets layers;
    bool scanned = ScanTerrainTileIds(file, bases, layers);
    Require(decoded == scanned);
    if (!decoded)
        return 0;
    for (const TileRecordGrid& level : grids.levels) {
        Require(level.empty() || level.size() == size_t(kTerrainTileSide));
        for (const std::vector<TileRecord>& row : level) {
            Require(row.size() == size_t(kTerrainTileSide));
            for (const TileRecord& tile : row)
                Require(KnownProcessor(tile.shapeProcessor) && tile.rotation < 4);
        }
    }

    SharedPtr<TerrainBuildInput> input = MakeTerrainBuildInput();
    input->files.push_back(MakeSharedBlock(file));
    TerrainBuildJob job(input);
    job.gridSize = 64;
    job.tilesPerCell = 1;
    Require(job.DecodeTerrainTiles());
    job.FillLevelGrids();
    job.GroupLinkedCells();
    for (const SharedPtr<TerrainLevelGrids>& level : job.levels) {
        if (!level)
            continue;
        for (const std::vector<TerrainCell>& row : *level->cells)
            Require(row.empty() || row.size() == 66u);
    }
    return 0;
}

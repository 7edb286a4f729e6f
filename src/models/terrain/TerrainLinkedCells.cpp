/*
 * Flood-fills linked terrain cells into numbered regions, separately for each level above 0.
 * GroupLinkedCells scans a level for seed cells and spreads from each through its four side
 * neighbours, writing the region id to assignedGroup. HasCellAbove decides whether a reached cell
 * passes the fill on, reading tile flags and cells from several levels, so all grids must be
 * filled in beforehand. Ids restart at 2 on each level and are unique only within it.
 */
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TileShapes.h"

#include <array>
#include <deque>
#include <memory>

namespace hvn {

namespace {

constexpr uint8_t kLinkedCellFlag = 0x04;
// Positions from 65 on (the far border) are never visited, seeds or queued.
constexpr int32_t kTracked = 65;
constexpr size_t kVisitedSide = 256;

bool Flagged(const TerrainLevelGrids* grids, int32_t x, int32_t z)
{
    if (grids == nullptr || !grids->tileFlags || x < 0 || z < 0 || size_t(x) >= grids->tileFlags->size())
        return false;
    const std::vector<uint8_t>& row = (*grids->tileFlags)[size_t(x)];
    return size_t(z) < row.size() && (row[size_t(z)] & kLinkedCellFlag) != 0;
}

// The cell grid is shared by reference, so a const level still reaches mutable cells.
TerrainCell* CellAt(const TerrainLevelGrids* grids, int32_t x, int32_t z)
{
    if (grids == nullptr || !grids->cells || x < 0 || z < 0 || size_t(x) >= grids->cells->size())
        return nullptr;
    std::vector<TerrainCell>& row = (*grids->cells)[size_t(x)];
    return size_t(z) < row.size() ? &row[size_t(z)] : nullptr;
}

} // namespace

// Looks for the linked flag on `level`, then the level below, then level 0. The nearest level
// above the flagged one that has a cell at this position decides alone: with the flag on level 0
// and an unused cell on level 1, the result is 0 even if level 2's cell is in use.
uint8_t TerrainBuildJob::HasCellAbove(int32_t level, int32_t x, int32_t z) const
{
    if (level < 0 || level >= kTerrainLevelCount)
        return 0;
    int32_t flagged = -1;
    if (Flagged(Level(level), x, z))
        flagged = level;
    else if (level == 0)
        return 0;
    else if (Flagged(Level(level - 1), x, z))
        flagged = level - 1;
    else if (level == 1)
        return 0;
    else if (Flagged(Level(0), x, z))
        flagged = 0;
    else
        return 0;
    for (int32_t above = flagged + 1; above < kTerrainLevelCount; ++above) {
        const TerrainCell* cell = CellAt(Level(above), x, z);
        if (cell != nullptr)
            return cell->inUse;
    }
    return 0;
}

void TerrainBuildJob::GroupLinkedCells()
{
    // One bit per level above 0 marks a visited cell.
    auto visited = std::make_unique<std::array<uint8_t, kVisitedSide * kVisitedSide>>();
    visited->fill(0);
    TileShapeProcessor* shape0 = GetTileShapeTable().Get(0);
    std::deque<std::pair<int32_t, int32_t>> queue;

    for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
        TerrainLevelGrids* grids = Level(level);
        if (grids == nullptr || !grids->cells || grids->cells->empty())
            continue;
        nextGroupId = 2;
        // Level 1 takes bit 0x01, level 2 0x02, level 3 0x04, so one byte per position serves all
        // levels without clearing between them.
        uint8_t bit = level > 0 ? uint8_t(1u << (level - 1)) : 0;
        TerrainCellGrid& cells = *grids->cells;
        int32_t limit = int32_t(gridSize) + 1;
        auto tracked = [](int32_t x, int32_t z) { return x >= 0 && z >= 0 && x < kTracked && z < kTracked; };
        auto isVisited = [&](int32_t x, int32_t z) { return ((*visited)[size_t(x) * kVisitedSide + size_t(z)] & bit) != 0; };
        auto visit = [&](int32_t x, int32_t z) { (*visited)[size_t(x) * kVisitedSide + size_t(z)] |= bit; };

        for (int32_t x = 0; x < int32_t(cells.size()); ++x) {
            for (int32_t z = 0; z < int32_t(cells[size_t(x)].size()); ++z) {
                // Level 0 has no bit: nothing of it is ever visited, and none of its cells is linked.
                if (bit == 0 || !tracked(x, z) || isVisited(x, z))
                    continue;
                const TerrainCell& seed = cells[size_t(x)][size_t(z)];
                // These conditions bind only the seed; the fill can also take in neighbours whose
                // group is not 1.
                if (seed.inUse == 0 || seed.group != 1 || seed.assignedGroup != -1)
                    continue;
                int32_t count = 0;
                queue.clear();
                queue.emplace_back(x, z);
                // Marked when queued, not when popped, so a cell reachable from two sides enters
                // the queue once.
                visit(x, z);
                while (!queue.empty()) {
                    auto [px, pz] = queue.front();
                    queue.pop_front();
                    TerrainCell* cell = CellAt(grids, px, pz);
                    // An empty cell drops out here but stays visited, so it neither joins a region
                    // nor passes the fill on.
                    if (cell == nullptr || cell->inUse == 0
                        || (cell->header.textureId == -1 && cell->shapeProcessor == shape0))
                        continue;
                    cell->assignedGroup = nextGroupId;
                    count += 1;
                    // The cell already has its id, so one that fails this test is still in the
                    // region, as its edge.
                    if (HasCellAbove(level - 1, px, pz) != 1)
                        continue;
                    const std::array<std::pair<int32_t, int32_t>, 4> next { { { px - 1, pz }, { px, pz + 1 },
                                                                              { px + 1, pz }, { px, pz - 1 } } };
                    // With gridSize 16 the limit is 17, so neighbours reach at most index 17, the
                    // far border.
                    const std::array<bool, 4> allowed { px > 0, pz < limit, px < limit, pz > 0 };
                    for (size_t i = 0; i < next.size(); ++i) {
                        auto [nx, nz] = next[i];
                        if (allowed[i] && tracked(nx, nz) && !isVisited(nx, nz)) {
                            visit(nx, nz);
                            queue.emplace_back(nx, nz);
                        }
                    }
                }
                // A seed that was itself dropped leaves count at 0 and its id free for the next
                // region.
                if (count > 0)
                    nextGroupId += 1;
            }
        }
    }
}

}

// The region whose upper levels are hidden: a flood fill over covered tiles from the viewer's
// tile, marking the levels above it.
#include "scene/Scene.h"
#include "scene/TileFlagGrid.h"

#include <cstring>
#include <vector>

namespace hvn {

namespace {

// Half the width of the visit window around the start tile. A start at x = 3200 gives firstTileX
// 3072 and endTileX 3327, with the end exclusive.
constexpr int32_t kVisitHalf = 128;

struct Tile {
    int32_t x;
    int32_t z;
};

// The eight neighbours in the order they are offered.
constexpr Tile kNeighbours[8] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// Tiles of one x lie together, ordered by z. The tile must be inside the window: a lower
// coordinate would wrap round in the conversion to size_t.
size_t VisitIndex(const Scene::HiddenRegionVisitMask& mask, int32_t tileX, int32_t tileZ)
{
    return size_t(tileX - mask.firstTileX) * Scene::HiddenRegionVisitMask::kSide + size_t(tileZ - mask.firstTileZ);
}

bool InsideVisitWindow(const Scene::HiddenRegionVisitMask& mask, int32_t tileX, int32_t tileZ)
{
    return tileX >= mask.firstTileX && tileZ >= mask.firstTileZ && tileX - mask.firstTileX < mask.kSide &&
           tileZ - mask.firstTileZ < mask.kSide;
}

} // namespace

// Tiles outside the window count as visited, which stops the fill at the edge and keeps VisitIndex
// in range. Each level has its own bit in the tile's byte.
bool Scene::HiddenRegionVisitMask::IsVisited(int32_t level, int32_t tileX, int32_t tileZ) const
{
    if (tileX < firstTileX || tileZ < firstTileZ)
        return true;
    if (!InsideVisitWindow(*this, tileX, tileZ))
        return true;
    return (levels[VisitIndex(*this, tileX, tileZ)] & (1u << level)) != 0;
}

void Scene::HiddenRegionVisitMask::MarkVisited(int32_t level, int32_t tileX, int32_t tileZ)
{
    if (!InsideVisitWindow(*this, tileX, tileZ))
        return;
    levels[VisitIndex(*this, tileX, tileZ)] |= uint8_t(1u << level);
}

void Scene::MarkHiddenRegion(uint32_t stamp, int32_t level, int32_t tileX, int32_t tileZ)
{
    if (upperLevelsHidden != 0)
        HiddenTileMask::FloodFill(*this, stamp, level, tileX, tileZ);
}

// Works breadth first through the covered tiles of `level` and stamps the levels above each tile
// it takes. Uncovered tiles next to the region are taken too but not spread from, so the hidden
// area gets a rim around the covered one.
void Scene::HiddenTileMask::FloodFill(Scene& scene, uint32_t stamp, int32_t level, int32_t tileX, int32_t tileZ)
{
    HiddenTileMask& mask = scene.hiddenTiles;
    HiddenRegionVisitMask& visits = scene.hiddenRegions;
    // A new stamp starts a new mask; calls with the same stamp add to it and keep the visit window
    // of the first call. The stamps array needs no clearing, since old entries hold another value.
    // With the focus square at x = 50, bounds run from 49 to 51 and the tile window from 3136 up
    // to, not including, 3328.
    if (stamp != mask.stamp) {
        mask.stamp = stamp;
        const int32_t fx = scene.focusSquareX;
        const int32_t fz = scene.focusSquareZ;
        mask.bounds[0] = fx - 1;
        mask.bounds[1] = fx + 1;
        mask.bounds[2] = fz - 1;
        mask.bounds[3] = fz + 1;
        mask.tileWindow[0] = (fx - 1) * 64;
        mask.tileWindow[1] = (fz - 1) * 64;
        mask.tileWindow[2] = (fx + 2) * 64;
        mask.tileWindow[3] = (fz + 2) * 64;
        mask.count = 0;
        for (TileRect& rect : mask.coveredBounds)
            rect = TileRect {};
        visits.firstTileX = tileX - kVisitHalf;
        visits.firstTileZ = tileZ - kVisitHalf;
        visits.endTileX = tileX + kVisitHalf - 1;
        visits.endTileZ = tileZ + kVisitHalf - 1;
        std::memset(visits.levels, 0, sizeof visits.levels);
    }
    // Tested after the reset, so even a level out of range leaves the mask empty for this stamp.
    if (level < 0 || level >= kLevels)
        return;
    const hvn::TileFlagGrid flags(scene);
    if (!flags.IsCovered(level, tileX, tileZ))
        return;

    std::vector<Tile> work;
    work.reserve(256);
    work.push_back({tileX, tileZ});
    for (size_t next = 0; next < work.size(); ++next) {
        // Copied, not referenced: the push_back below can move the vector's storage.
        const Tile tile = work[next];
        const bool covered = flags.IsCovered(level, tile.x, tile.z);
        for (int32_t n = level + 1; n < kLevels; ++n) {
            if (tile.x < visits.firstTileX || tile.x >= visits.endTileX || tile.z < visits.firstTileZ ||
                tile.z >= visits.endTileZ)
                continue;
            if (visits.IsVisited(n, tile.x, tile.z))
                continue;
            // -1 has every bit set and would pass for ground-linked without the first test.
            const int32_t own = flags.GetFlags(n, tile.x, tile.z);
            if (own != -1 && (own & hvn::TileFlagGrid::kGroundLinked) != 0)
                continue;
            if (stamp != 0 && tile.x >= mask.tileWindow[0] && tile.x < mask.tileWindow[2] &&
                tile.z >= mask.tileWindow[1] && tile.z < mask.tileWindow[3]) {
                mask.stamps[n][(tile.x - mask.tileWindow[0]) * kHiddenTileSide + (tile.z - mask.tileWindow[1])] = stamp;
                ++mask.count;
                if (covered) {
                    const TileRect one {tile.x, tile.z, 1, 1};
                    if (mask.coveredBounds[n].IsEmpty())
                        mask.coveredBounds[n] = one;
                    else
                        TileRect::Extend(mask.coveredBounds[n], one);
                }
            }
            // Marked even when the tile lies outside the stamped window, so it is not examined
            // again.
            visits.MarkVisited(n, tile.x, tile.z);
        }
        if (!covered)
            continue;
        for (const Tile& step : kNeighbours) {
            const int32_t x = tile.x + step.x;
            const int32_t z = tile.z + step.z;
            // The low edges need no test of their own, because IsVisited answers true below the
            // window.
            if (x >= visits.endTileX || z >= visits.endTileZ || visits.IsVisited(level, x, z))
                continue;
            // A diagonal is taken only when both tiles beside it are uncovered. From (10, 10) to
            // (11, 11) those are (10, 11) and (11, 10); if one is covered, the fill can reach the
            // corner through it by straight steps.
            if (step.x != 0 && step.z != 0 &&
                (flags.IsCovered(level, tile.x, tile.z + step.z) || flags.IsCovered(level, tile.x + step.x, tile.z)))
                continue;
            work.push_back({x, z});
            // Marked when queued rather than when processed, so that several neighbours do not
            // queue the same tile.
            visits.MarkVisited(level, x, z);
        }
    }
}

} // namespace hvn

/*
 * Decides which of a square's level meshes, and which tile groups of each, reach the sink in one
 * pass. SubmitLevels derives a culling mode from the pass flags and the scene, then refills one
 * group list per level; while upper levels are hidden it asks RunTouchesHiddenTile about the runs
 * that overlap the covered bounds. An empty list stands for the whole mesh, so a level whose runs
 * were all culled has to be skipped instead of submitted.
 */
#include "core/Vector.h"
#include "models/terrain/TerrainMesh.h"
#include "scene/MapSquare.h"
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/TerrainEntity.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <cstdlib>

namespace hvn {

namespace {

// Room for every group id a level can name without touching the heap.
constexpr size_t kGroupListRoom = 296;

// Highest detail band that still counts as near; above it nearLevel stays 0.
constexpr uint8_t kNearBandLimit = 2;

} // namespace

// `level` picks the group grid to compare with, while `runLevel` is the level looked up in the
// mask; they differ by one for a run on raised tiles. The first hidden tile that carries the group
// ends the search.
bool TerrainEntity::RunTouchesHiddenTile(const Scene& scene, int32_t level, int32_t runLevel, int32_t groupId,
                                         int32_t firstX, int32_t lastX, int32_t firstZ, int32_t lastZ) const
{
    const Scene::HiddenTileMask& mask = scene.hiddenTiles;
    for (int32_t x = firstX; x <= lastX; ++x) {
        for (int32_t z = firstZ; z <= lastZ; ++z) {
            if (!mask.IsHidden(scene, runLevel, x, z))
                continue;
            // The tile is hidden; it belongs to this run only when the terrain of its own square
            // (a run may reach into the next squares) names the run's group there.
            const MapSquare* square = MapSquare::FromCell(scene, x >> 6, z >> 6);
            if (square == nullptr || !square->terrain)
                continue;
            const TerrainEntity& terrain = *square->terrain;
            if (size_t(level) >= terrain.tileGroupGrids.size() || !terrain.tileGroupGrids[size_t(level)])
                continue;
            const TerrainByteGrid& grid = *terrain.tileGroupGrids[size_t(level)];
            // The 1 skips the grid's border: tile x 3263 lies in square 50 at offset 63, so it
            // reads row 64.
            const size_t row = size_t((x & 63) + 1);
            const size_t column = size_t((z & 63) + 1);
            if (row < grid.size() && column < grid[row].size() && grid[row][column] == groupId)
                return true;
        }
    }
    return false;
}

void TerrainEntity::SubmitLevels(const Matrix44& worldTransform, const RenderSubmission& pass, TerrainLevelSink& sink)
{
    // Stored before the scene check, so the transform is current even when nothing is drawn.
    submittedTransform = worldTransform;
    const SceneRef& sceneRef = GetScene();
    if (!sceneRef)
        return;
    const Scene& scene = *sceneRef;

    // Stays 0 for a far square, which leaves only runs that count as level 0 while no upper levels
    // are hidden.
    int32_t nearLevel = 0;
    if (detailBand <= kNearBandLimit && std::abs(squareX - scene.focusSquareX) <= 1
        && std::abs(squareZ - scene.focusSquareZ) <= 1)
        nearLevel = scene.visibleLevel;

    const bool ownLevelPass = (pass.flags & RenderSubmission::kFlagOwnLevel) != 0;
    const int32_t levelLimit = ownLevelPass ? pass.level : 0;
    const bool culling = !ownLevelPass && (pass.flags & RenderSubmission::kFlagSecondary) == 0
                         && (pass.flags & (RenderSubmission::kFlagShadow | RenderSubmission::kFlagLevelCulling)) != 0;
    const bool hiddenMode = scene.upperLevelsHidden != 0;
    const TileFlagGrid flags(scene);
    const int32_t firstTileX = squareX * kTiles;
    const int32_t firstTileZ = squareZ * kTiles;

    ByteSmallVector<kGroupListRoom> groups;
    const int32_t levelCount = std::min<int32_t>(kLevels, int32_t(levelMeshes.size()));
    for (int32_t level = 0; level < levelCount; ++level) {
        TerrainMesh* mesh = levelMeshes[size_t(level)].get();
        if (mesh == nullptr)
            continue;
        groups.Resize(0);
        bool culled = false;
        if (ownLevelPass) {
            // With pass.level 1, levels 0 and 1 keep an empty list and are drawn whole, while 2
            // and 3 give only group 0. Level 0 is drawn whole even for a negative limit.
            if (level > 0 && level > levelLimit)
                groups.PushBack(0);
        } else if (!culling) {
            // Every group.
        } else if (level == 0) {
            groups.PushBack(0);
        } else if (hiddenMode && scene.hiddenTiles.count <= 0) {
            // Nothing is hidden: every group.
        } else {
            const TileRect& covered = scene.hiddenTiles.coveredBounds[level];
            for (const auto& node : mesh->groups) {
                const TerrainGroupRange& run = node.value;
                if (run.groupId == 0) {
                    groups.PushBack(0);
                    continue;
                }
                // Skipped without setting `culled`: such a run does not count as removed by
                // visibility.
                if (run.groupId < 0 || run.cellCount <= 0)
                    continue;
                const int32_t firstX = firstTileX + run.minX;
                const int32_t lastX = firstTileX + run.maxX;
                const int32_t firstZ = firstTileZ + run.minZ;
                const int32_t lastZ = firstTileZ + run.maxZ;
                // Only the run's first tile is asked, and its answer holds for the whole run. A
                // level 2 run starting on a raised tile is judged as level 1.
                const int32_t runLevel = flags.IsRaisedTile(firstX, firstZ) ? level - 1 : level;
                bool cull = false;
                if (!hiddenMode) {
                    cull = runLevel > nearLevel;
                } else if (covered.width > 0 && covered.height > 0 && firstX <= covered.x + covered.width - 1
                           && covered.x <= lastX && firstZ <= covered.z + covered.height - 1 && covered.z <= lastZ) {
                    // Reached only when the inclusive rectangles meet: covered.x 10 with width 5
                    // spans 10 to 14, so a run starting at 14 is searched and one starting at 15
                    // is kept unsearched.
                    cull = RunTouchesHiddenTile(scene, level, runLevel, run.groupId, firstX, lastX, firstZ, lastZ);
                }
                if (cull) {
                    culled = true;
                    continue;
                }
                groups.PushBack(uint8_t(run.groupId));
            }
            // Without this the empty list would draw exactly the runs that were just culled.
            if (culled && groups.Size() == 0)
                continue;
            // Group 0 accompanies the surviving runs. An empty list is left alone, since adding 0
            // would narrow it from every group to one.
            if (groups.Size() != 0 && groups[0] != 0)
                groups.PushBack(0);
        }
        if (mesh->triangleCount == 0 || (mesh->renderPart.passMask & pass.passMask) == 0)
            continue;
        // The span points into `groups`, which the next level overwrites, so it is valid only
        // during the call.
        sink.SubmitLevel(*mesh, level, std::span<const uint8_t>(groups.Data(), groups.Size()));
    }
}

} // namespace hvn

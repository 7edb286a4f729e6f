/*
 * Answers per-tile questions from the terrain's flag grids: whether a tile is raised, covered,
 * hidden or drawn on a level. GetFlags finds the square and its settled terrain, and the other
 * tile queries build on it. The entity and scene manager methods below turn world positions into
 * tiles or squares to get render levels, ambient light and ground heights.
 */
#include "scene/TileFlagGrid.h"

#include "core/FrameClock.h"
#include "models/render/SphericalHarmonicsLighting.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"

namespace hvn {

namespace {

// World units along one tile side; 64 tiles make a square of 32,768.
constexpr int32_t kFlagGridTileSize = 512;
constexpr int32_t kCeilingAbove = 4096;

// -1 has every bit set, so it must be ruled out before the bit test.
bool Carries(int32_t flags, uint8_t bit)
{
    return flags != -1 && (flags & bit) != 0;
}

} // namespace

// The previous terrain stands in while the current one has not reached its target detail band;
// null when neither is settled.
const TerrainEntity* TileFlagGrid::SettledTerrain(const MapSquare& square)
{
    if (square.terrain && square.terrain->IsSettled())
        return square.terrain.Get();
    if (square.previousTerrain && square.previousTerrain->IsSettled())
        return square.previousTerrain.Get();
    return nullptr;
}

// Gives -1 when the flags can't be read (no grid, outside the view, no such level) but 0 for a
// square that is absent or has no settled terrain. Callers rely on the difference: IsDrawnOnLevel
// accepts -1 on every level and compares levels for 0.
int32_t TileFlagGrid::GetFlags(int32_t level, int32_t tileX, int32_t tileZ) const
{
    const Scene::TileFlagGridView& view = m_scene.TileFlagGrid();
    if (view.rows == nullptr || view.rows->empty())
        return -1;
    const int32_t squareX = tileX >> 6;
    const int32_t squareZ = tileZ >> 6;
    if (squareX < view.minX || squareX > view.maxX || squareZ < view.minZ || squareZ > view.maxZ)
        return -1;
    const MapSquare* square = MapSquare::FromCell(m_scene, squareX, squareZ);
    if (square == nullptr)
        return 0;
    const TerrainEntity* terrain = SettledTerrain(*square);
    if (terrain == nullptr)
        return 0;
    if (level < 0 || size_t(level) >= terrain->tileFlagGrids.size() || !terrain->tileFlagGrids[size_t(level)])
        return -1;
    const TerrainByteGrid& grid = *terrain->tileFlagGrids[size_t(level)];
    const size_t row = size_t((tileX & 63) + 1);
    const size_t column = size_t((tileZ & 63) + 1);
    if (row >= grid.size() || column >= grid[row].size())
        return -1;
    return grid[row][column];
}

bool TileFlagGrid::IsRaisedTile(int32_t tileX, int32_t tileZ) const
{
    return Carries(GetFlags(1, tileX, tileZ), kRaised);
}

bool TileFlagGrid::IsCovered(int32_t level, int32_t tileX, int32_t tileZ) const
{
    // On a raised tile the flags for a level are stored one level up or down from its number, so
    // the lookup moves to level - 1 here.
    if (level > 0 && IsRaisedTile(tileX, tileZ))
        --level;
    return Carries(GetFlags(level, tileX, tileZ), kCovered);
}

bool TileFlagGrid::IsDrawnOnLevel(int32_t viewLevel, int32_t tileLevel, int32_t tileX, int32_t tileZ) const
{
    const int32_t flags = GetFlags(tileLevel, tileX, tileZ);
    if (flags == -1)
        return true;
    // Tested before the raised flag, so a tile with both is drawn on level 0 only.
    if ((flags & kGroundLinked) != 0)
        return viewLevel == 0;
    // A raised tile of level 2 is drawn when level 1 is viewed.
    if (tileLevel > 0 && (flags & kRaised) != 0)
        return viewLevel == tileLevel - 1;
    return viewLevel == tileLevel;
}

int32_t TileFlagGrid::FindCoveringLevel(int32_t level, int32_t tileX, int32_t tileZ) const
{
    constexpr int32_t kNone = 4;
    if (level <= 0)
        return kNone;
    // Levels past the grid's have no flags, so the walk may start at the top grid level.
    const int32_t top = level < Scene::kLevels ? level : Scene::kLevels;
    // Walks down from the level beneath the given one. From level 3 on a raised tile it reads
    // levels 1, 0 and 0 for steps 2, 1 and 0, yet returns the step and not the level read.
    for (int32_t below = top - 1; below >= 0; --below) {
        const int32_t read = below > 0 && IsRaisedTile(tileX, tileZ) ? below - 1 : below;
        if (Carries(GetFlags(read, tileX, tileZ), kCovered))
            return below;
    }
    return kNone;
}

bool Scene::HiddenTileMask::IsHidden(const Scene& scene, int32_t level, int32_t tileX, int32_t tileZ) const
{
    if (stamp == 0 || level == -1 || count <= 0)
        return false;
    // Must come before the range check and the lookup, since both use the lowered level.
    if (level > 0 && Carries(hvn::TileFlagGrid(scene).GetFlags(level, tileX, tileZ), hvn::TileFlagGrid::kGroundLinked))
        --level;
    if (level < 0 || level >= kLevels)
        return false;
    // The window holds first x, first z, end x and end z; the ends are exclusive.
    if (tileX < tileWindow[0] || tileX >= tileWindow[2] || tileZ < tileWindow[1] || tileZ >= tileWindow[3])
        return false;
    const int32_t dx = tileX - tileWindow[0];
    const int32_t dz = tileZ - tileWindow[1];
    // Keeps dx and dz inside one side of the stamp table, so the index below can't run into
    // another row.
    if (dx >= kHiddenTileSide || dz >= kHiddenTileSide)
        return false;
    // Only cells with the current stamp are hidden; a cell left with another value counts as
    // visible.
    return stamps[level][dx * kHiddenTileSide + dz] == stamp;
}

int32_t SceneEntity::GetRenderLevelAt(int32_t x, int32_t z) const
{
    if (!m_scene)
        return m_level;
    // The opposite direction to IsDrawnOnLevel: an entity on level 0 over a raised tile renders as
    // level 1.
    return m_level + (TileFlagGrid(*m_scene).IsRaisedTile(x / kFlagGridTileSize, z / kFlagGridTileSize) ? 1 : 0);
}

int32_t SceneEntity::GetRenderLevel() const
{
    if (!m_scene || m_node == nullptr)
        return m_level;
    const Vector3f position = m_node->GetWorldPosition();
    return GetRenderLevelAt(int32_t(position.x), int32_t(position.z));
}

// On false, without a scene, node or square, `block` is left untouched.
bool SceneEntity::ApplySquareLighting(SphericalHarmonicsLighting& block, uint64_t now) const
{
    if (!m_scene || m_node == nullptr)
        return false;
    const Vector3f position = m_node->GetWorldPosition();
    const uint32_t tileX = uint32_t(int32_t(position.x) / kFlagGridTileSize);
    const uint32_t tileZ = uint32_t(int32_t(position.z) / kFlagGridTileSize);
    const MapSquare* square = MapSquare::FromCell(*m_scene, int32_t(tileX >> 6), int32_t(tileZ >> 6));
    if (square == nullptr)
        return false;
    // Blends between the square's two ambient states according to where `now` falls in the
    // transition.
    SphericalHarmonicsLighting::SampleRamp(block, square->ambientTransitionStart, square->ambientFrom,
                                           square->ambientTransitionEnd, square->ambientTo, now);
    return true;
}

bool SceneManager::QueryTileAt(const Vector3f& position, TileColumnHeights& out) const
{
    const SceneRef& scene = GetCurrentScene();
    if (!scene)
        return false;
    const int32_t x = int32_t(position.x);
    const int32_t z = int32_t(position.z);
    // 15 bits are 9 for the units in a tile plus 6 for the tiles in a square.
    const MapSquare* square = MapSquare::FromCell(*scene, x >> 15, z >> 15);
    if (square == nullptr)
        return false;
    // Keeps the tile's start within the square and adds half a tile, so heights are taken at the
    // centre: x 1000 gives 512 + 256 = 768.
    const int32_t cx = (x & 0x7e00) | 0x100;
    const int32_t cz = (z & 0x7e00) | 0x100;
    const TerrainEntity* terrain = TileFlagGrid::SettledTerrain(*square);
    for (int32_t level = 0; level < 4; ++level) {
        int32_t height = -1;
        // An empty terrain reports height 0 on every level, whereas -1 means that no height could
        // be sampled.
        if (terrain != nullptr && terrain->empty != 0) {
            height = 0;
        } else if (terrain != nullptr) {
            int32_t sampled = 0;
            if (terrain->SampleHeight(sampled, level, cx, cz, 0, 0) == ArchiveStatus::Ready)
                height = sampled;
        }
        out.heights[level] = height;
    }
    // Only level 0 decides the result, so level 3 may still be -1 on success, which puts the
    // ceiling at 4095.
    out.ceiling = out.heights[3] + kCeilingAbove;
    return out.heights[0] != -1;
}

} // namespace hvn

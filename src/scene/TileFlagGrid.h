#pragma once

#include <cstdint>

namespace hvn {

class Scene;
class TerrainEntity;
class MapSquare;

// The flag byte of every tile of a scene, read from the terrain of the tile's map square (the
// current terrain once it is settled, else the previous one). Bits read here: raised (0x02), covered
// (0x04) and ground-linked (0x08).
//
// A view over the scene's grid; main thread only.
class TileFlagGrid {
public:
    static constexpr uint8_t kRaised = 0x02;
    static constexpr uint8_t kCovered = 0x04;
    static constexpr uint8_t kGroundLinked = 0x08;

    explicit TileFlagGrid(const Scene& scene) : m_scene(scene) {}

    // The terrain a query of `square` reads: the current one when settled, else the previous
    // one when settled, else none.
    [[nodiscard]] static const TerrainEntity* SettledTerrain(const MapSquare& square);

    // The flag byte (0..255); 0 for a square without data; -1 outside the grid or the level's
    // grid.
    [[nodiscard]] int32_t GetFlags(int32_t level, int32_t tileX, int32_t tileZ) const;
    // The tile's level-1 flags carry the raised bit.
    [[nodiscard]] bool IsRaisedTile(int32_t tileX, int32_t tileZ) const;
    // The covered bit at `level`, read one level lower under a raised tile.
    [[nodiscard]] bool IsCovered(int32_t level, int32_t tileX, int32_t tileZ) const;
    // Whether a tile of `tileLevel` is drawn when the view shows `viewLevel`.
    [[nodiscard]] bool IsDrawnOnLevel(int32_t viewLevel, int32_t tileLevel, int32_t tileX, int32_t tileZ) const;
    // The highest level below `level` whose tile is covered (its flags read one level lower under
    // a raised tile, level 0 always its own); 4 when none is, and for a level of 0 or below.
    [[nodiscard]] int32_t FindCoveringLevel(int32_t level, int32_t tileX, int32_t tileZ) const;

private:
    const Scene& m_scene;
};

} // namespace hvn

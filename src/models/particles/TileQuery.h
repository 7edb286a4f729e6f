#pragma once

#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

// The ground heights at a tile's centre on levels 0..3 (-1 when unknown, 0 on a square without
// terrain data) and the ceiling 4,096 above the level-3 height.
struct TileColumnHeights {
    int32_t heights[4] { -1, -1, -1, -1 };
    int32_t ceiling { -1 };
};

// The tile test the renderer hands on to the particle emitters.
class TileQuery {
public:
    virtual ~TileQuery() = default;
    // The ground heights of the tile under `position`; false when its level-0 height is unknown.
    [[nodiscard]] virtual bool QueryTileAt(const Vector3f& position, TileColumnHeights& out) const = 0;
    // Whether two world positions lie on different tiles, or at different heights (in steps of
    // 256 units) on one tile.
    [[nodiscard]] virtual bool HasChangedTile(const Vector3f& a, const Vector3f& b) const = 0;
};

} // namespace hvn

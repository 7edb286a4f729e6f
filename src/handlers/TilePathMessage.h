#pragma once

#include "handlers/HandlerContext.h"

#include <cstdint>
#include <vector>

namespace hvn {

struct TilePathTile {
    int32_t x = 0;
    int32_t z = 0;

    bool operator==(const TilePathTile&) const = default;
};

// The tiles a path steps onto from the first listed point through every other one in order:
// each step moves x and z one tile towards the next point where they differ (diagonal steps),
// the first point itself is not a step. False, with `out` holding what was walked, once the path
// would grow past `limit` tiles.
[[nodiscard]] bool WalkTilePath(const std::vector<TilePathTile>& listed, size_t limit, std::vector<TilePathTile>& out);

// 34: shows a model on every tile of a path in one of the eight path slots (0x7FFF removes the
// slot's path). Waits while the local player has no character or there is no scene; a slot
// above 7, a point outside the scene, a path longer than kTilePathLimit tiles or a cut body is
// an error and changes nothing.
inline constexpr size_t kTilePathLimit = 4096;
[[nodiscard]] HandlerStatus HandleSetTilePath(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn

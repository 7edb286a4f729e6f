#pragma once

#include <cstdint>

namespace hvn {

class EntityTable;
class Scene;
struct PlayerRecords;

// What the server's diagnostic commands ask of the world. The local player's world x and z and
// its level: false while there is no local player or it has no entity in the world yet.
[[nodiscard]] bool LocalPlayerDebugPosition(const PlayerRecords* records, const EntityTable* players, float& x,
                                            float& z, int32_t& level);
// The ground height at a tile's corner: false without a scene or while the ground there is not
// known.
[[nodiscard]] bool TileGroundHeight(const Scene* scene, int32_t level, int32_t tileX, int32_t tileZ,
                                    int32_t& height);

} // namespace hvn

#pragma once

#include "scene/SceneryZone.h"

#include <cstdint>

namespace hvn {

class Scene;

// A box of the world on a span of levels: x and z in world units, every bound included.
struct EntityArea {
    int32_t minLevel { 0 };
    int32_t maxLevel { 0 };
    float minX { 0.0f };
    float maxX { 0.0f };
    float minZ { 0.0f };
    float maxZ { 0.0f };

    [[nodiscard]] bool Contains(int32_t level, const Vector3f& at) const
    {
        return level >= minLevel && level <= maxLevel && at.x >= minX && at.x <= maxX && at.z >= minZ && at.z <= maxZ;
    }
    // The 8 x 8-tile zone whose corner tile is (tileX, tileZ) on one level: from the corner to
    // 4,096 units on, both ends included.
    [[nodiscard]] static EntityArea OfZone(int32_t level, int32_t tileX, int32_t tileZ);
};

// Every object of the list that a placement change has matched and that stands in the area
// (node's world position) loses the match and goes back to its default state: its footprint is
// registered again and its default animation restarts. The others are left as they are.
void ResetEntityStatesInArea(SceneryZone::ObjectList& list, const EntityArea& area);

// What a zone clear does in the scene, in the scenery zone that holds the zone's corner tile: the
// objects placement changes made there (in the area) leave the zone, the map's own objects that
// changes matched go back to their default state.
void ClearZoneEntities(SceneryZone& zone, const EntityArea& area);
// The same through the scene: nothing when the square or its zone is not there.
void ClearZoneEntities(const Scene& scene, int32_t level, int32_t tileX, int32_t tileZ);

} // namespace hvn

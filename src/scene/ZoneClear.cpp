/*
 * Undoes placement changes in one zone. The scene overload finds the SceneryZone in the bucket of
 * the corner tile and passes it on with the box from OfZone. The zone overload then takes the
 * changed objects in that box out of the zone and resets the matched ones in the individual and
 * band lists.
 */
#include "scene/ZoneClear.h"

#include "scene/MapSquare.h"
#include "scene/PlacedObject.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

namespace hvn {

namespace {

constexpr int32_t kClearTileUnits = 512;
constexpr int32_t kZoneTiles = 8;
constexpr int32_t kClearTilesPerSquareShift = 6;
constexpr int32_t kClearTileInSquareMask = 63;

} // namespace

EntityArea EntityArea::OfZone(int32_t level, int32_t tileX, int32_t tileZ)
{
    EntityArea area;
    area.minLevel = level;
    area.maxLevel = level;
    // Corner tile 8 gives 4096 to 8192; with both bounds included, an object exactly at 8192 also
    // lies in the box of corner tile 16.
    area.minX = float(tileX) * float(kClearTileUnits);
    area.maxX = area.minX + float(kZoneTiles * kClearTileUnits);
    area.minZ = float(tileZ) * float(kClearTileUnits);
    area.maxZ = area.minZ + float(kZoneTiles * kClearTileUnits);
    return area;
}

void ResetEntityStatesInArea(SceneryZone::ObjectList& list, const EntityArea& area)
{
    for (const SharedPtr<PlacedObject>& object : list) {
        if (!object || object->placementMatched == 0 || object->Node() == nullptr)
            continue;
        if (!area.Contains(object->Level(), object->GetWorldPosition()))
            continue;
        object->ResetPlacementMatch();
    }
}

void ClearZoneEntities(SceneryZone& zone, const EntityArea& area)
{
    SceneryZone::ObjectList& changed = zone.changedObjects;
    size_t i = 0;
    while (i < changed.size()) {
        // A copy, so the object stays alive after its entry is erased.
        const SharedPtr<PlacedObject> object = changed[i];
        if (!object || object->Node() == nullptr || !area.Contains(object->Level(), object->GetWorldPosition())) {
            ++i;
            continue;
        }
        object->Dispose();
        object->LeaveScene();
        // Checked after LeaveScene: the node is removed here only if it still hangs under the
        // zone's node.
        if (SceneNode* node = object->Node(); node->parent != nullptr && node->parent == zone.Node())
            zone.Node()->RemoveChild(*node);
        // The next object moves into index i, so i is not advanced.
        changed.erase(changed.begin() + std::ptrdiff_t(i));
    }
    ResetEntityStatesInArea(zone.individualObjects, area);
    ResetEntityStatesInArea(zone.bandObjects, area);
}

void ClearZoneEntities(const Scene& scene, int32_t level, int32_t tileX, int32_t tileZ)
{
    if (tileX < 0 || tileZ < 0)
        return;
    // Tile 70 is tile 6 (70 & 63) of square 1 (70 >> 6).
    MapSquare* square = MapSquare::FromCell(scene, tileX >> kClearTilesPerSquareShift, tileZ >> kClearTilesPerSquareShift);
    if (square == nullptr)
        return;
    SceneEntity* bucket = *square->GetTileBucket(tileX & kClearTileInSquareMask, tileZ & kClearTileInSquareMask);
    auto* zone = dynamic_cast<SceneryZone*>(bucket);
    if (zone != nullptr)
        ClearZoneEntities(*zone, EntityArea::OfZone(level, tileX, tileZ));
}

} // namespace hvn

/*
 * Runs one placement pass over the scenery zones inside the square's window, streaming those whose
 * detail band differs from their target. The caller's settled flag is only ever cleared here, so
 * it must be set before the pass. Zones aimed at band 0 go first, and the others wait until the
 * scene reports its near zones settled.
 */
#include "scene/MapSquare.h"

#include "scene/Scene.h"
#include "scene/SceneryZone.h"

#include <algorithm>

namespace hvn {

void MapSquare::PlaceScenery(uint8_t& settled, SceneryModelSource& models, AssetRequestQueue* queue, int32_t tick,
                             bool keep, bool useJobs)
{
    bool nearSettled = true;
    const bool sceneNearSettled = GetScene() && GetScene()->nearZonesSettled != 0;
    const int32_t firstRow = std::max(zoneWindow[0], 0);
    const int32_t firstColumn = std::max(zoneWindow[1], 0);
    const auto endRow = std::min<int32_t>(zoneWindow[2], int32_t(zones.size()));
    for (int32_t row = firstRow; row < endRow; ++row) {
        const std::vector<SceneEntity*>& cells = zones[size_t(row)];
        const auto endColumn = std::min<int32_t>(zoneWindow[3], int32_t(cells.size()));
        for (int32_t column = firstColumn; column < endColumn; ++column) {
            SceneEntity* entity = cells[size_t(column)];
            if (entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
                continue;
            auto& zone = static_cast<SceneryZone&>(*entity);
            // Without a scene this wait applies as well, because sceneNearSettled is then false.
            if (zone.targetDetailBand != 0 && !sceneNearSettled) {
                settled = 0;
                continue;
            }
            if (zone.registered == 0) {
                zone.registered = 1;
                zone.AddDirtyRegion();
            }
            if (zone.detailBand != zone.targetDetailBand) {
                zone.StreamBands(models, queue, this, tick, keep, useJobs);
                // Even a zone that has reached its band leaves the pass unsettled while the scene
                // still holds changed areas.
                if (zone.detailBand != zone.targetDetailBand || (GetScene() && !GetScene()->changedAreas.IsEmpty()))
                    settled = 0;
            }
            if (zone.targetDetailBand == 0 && zone.detailBand != 0)
                nearSettled = false;
        }
    }
    // An empty window counts as near-settled, and the second flag is raised only where the first
    // is set.
    if (nearSettled && nearZoneFlags[0] != 0)
        nearZoneFlags[1] = 1;
}

} // namespace hvn

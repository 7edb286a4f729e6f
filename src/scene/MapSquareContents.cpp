// What a map square holds beyond its terrain and lights: the feature records of its files and the
// grid of scenery zones that show its placements.
#include "scene/MapSquare.h"

#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SceneryZone.h"
#include "scene/square/FeatureDefinitions.h"
#include "scene/square/MapSquareServices.h"
#include "scene/square/SquareFiles.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr int32_t kContentsSquareTiles = 64;
constexpr float kContentsTileUnits = 512.0f;
// The direction the feature reader measures record directions against.
constexpr std::array<float, 3> kFeatureReference {0.0f, 0.0f, 1.0f};

} // namespace

// Disposes the zone in a grid slot, detaches its node from the square's node and empties the slot.
// A zone held in ownedZones is destroyed as well; one that is not held there is left disposed and
// detached.
void MapSquare::ReleaseZone(SceneEntity*& zone)
{
    if (zone == nullptr)
        return;
    zone->Dispose();
    if (Node() != nullptr && zone->Node() != nullptr && zone->Node()->parent == Node())
        Node()->RemoveChild(*zone->Node());
    const auto owned = std::find_if(ownedZones.begin(), ownedZones.end(),
                                    [zone](const std::unique_ptr<SceneryZone>& held) { return held.get() == zone; });
    zone = nullptr;
    if (owned != ownedZones.end()) {
        // Erasing destroys the zone, so its node is fetched first and released once the zone is
        // gone.
        SceneNode* node = (*owned)->Node();
        ownedZones.erase(owned);
        SceneNode::Release(node);
    }
}

void MapSquare::ClearZones()
{
    for (std::vector<SceneEntity*>& row : zones)
        for (SceneEntity*& zone : row) {
            // Zones made elsewhere are only forgotten: their owner disposes them.
            const bool owned = std::any_of(ownedZones.begin(), ownedZones.end(),
                                           [zone](const std::unique_ptr<SceneryZone>& held) { return held.get() == zone; });
            if (owned)
                ReleaseZone(zone);
            zone = nullptr;
        }
    zones.clear();
    // Only zones that no grid cell pointed to are left here, since ReleaseZone has already erased
    // the others.
    for (std::unique_ptr<SceneryZone>& zone : ownedZones) {
        zone->Dispose();
        SceneNode* node = zone->Node();
        zone.reset();
        SceneNode::Release(node);
    }
    ownedZones.clear();
    sceneryPlacements.clear();
    zonesBuilt = 0;
}

// A failed read leaves the status short of Ready, so the next call tries again; once Ready, calls
// return at once. Without a file source the square becomes Ready with nothing read.
ArchiveStatus MapSquare::LoadFeatureRecords(SquareFileSource* files)
{
    if (featureStatus == ArchiveStatus::Ready)
        return featureStatus;
    if (files == nullptr) {
        featureStatus = ArchiveStatus::Ready;
        return featureStatus;
    }
    if (!zoneMap) {
        if (SquareFeatureRecords::Read(featureRecords, featureIds, *files, squareX, squareZ, kFeatureReference))
            featureStatus = ArchiveStatus::Ready;
        return featureStatus;
    }
    const std::vector<ZoneSourceMap::SourceSquare>& sources = zoneMap->sourceSquares;
    // A differing count marks each source unread. If the third of four sources fails, the flags
    // become 1, 1, 0, 1 and the status Pending; the next call then reads just the third.
    if (sourceLoaded.size() != sources.size())
        sourceLoaded.assign(sources.size(), 0);
    bool all = true;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sourceLoaded[i] != 0)
            continue;
        const size_t first = featureRecords.size();
        const bool read = SquareFeatureRecords::Read(featureRecords, featureIds, *files, sources[i].x, sources[i].z,
                                                     kFeatureReference);
        sourceLoaded[i] = read ? 1 : 0;
        // Remapping starts at the index taken before this read, so records of sources read earlier
        // are not remapped a second time.
        if (read)
            RemapFeatureRecords(featureRecords, first, *zoneMap);
        else
            all = false;
    }
    featureStatus = all ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    return featureStatus;
}

// Pairs record i with featureIds[i]; a record without an id or a found definition is skipped and
// makes the result false. The pass runs once: later calls return true without searching.
bool MapSquare::ApplyFeatureDefinitions(FeatureDefinitionLookup& definitions)
{
    if (featureDefinitionsApplied != 0)
        return true;
    featureDefinitionsApplied = 1;
    bool all = true;
    for (size_t i = 0; i < featureRecords.size(); ++i) {
        const Type76Definition* definition = i < featureIds.size() ? definitions.Find(featureIds[i]) : nullptr;
        if (definition == nullptr) {
            all = false;
            continue;
        }
        ApplyFeatureDefinition(featureRecords[i], *definition);
    }
    return all;
}

// Fills the empty cells of an 8 x 8 grid when there is a zone map, otherwise of a 4 x 4 one. A
// cell that already has a zone keeps it, so the call can be repeated.
void MapSquare::MakeZones(Scene& scene, const MapSquareServices& services)
{
    const int32_t side = zoneMap ? 8 : 4;
    const int32_t tiles = kContentsSquareTiles / side;
    // Surplus zones of a grid made with the other size go first.
    if (zones.size() > size_t(side)) {
        for (size_t row = size_t(side); row < zones.size(); ++row)
            for (SceneEntity*& zone : zones[row])
                ReleaseZone(zone);
    }
    zones.resize(size_t(side));
    for (int32_t row = 0; row < side; ++row) {
        std::vector<SceneEntity*>& cells = zones[size_t(row)];
        // Surplus cells are released before the resize, which would drop the pointers while
        // ownedZones kept the zones alive.
        for (size_t column = size_t(side); column < cells.size(); ++column)
            ReleaseZone(cells[column]);
        cells.resize(size_t(side), nullptr);
        for (int32_t column = 0; column < side; ++column) {
            if (cells[size_t(column)] != nullptr)
                continue;
            SceneNode* node = AllocateSceneNode();
            // With side 4 a zone spans 16 tiles: row 1, column 2 covers x tiles 16 to 31 and z
            // tiles 32 to 47, and sits at x 8192, z 16384 in the square's node.
            const int32_t x0 = row * tiles;
            const int32_t z0 = column * tiles;
            auto zone = std::make_unique<SceneryZone>(scene.Definitions(), services.variables, node, GetScene(),
                                                      squareX, squareZ, x0, z0, x0 + tiles - 1, z0 + tiles - 1,
                                                      sceneryPlacements);
            node->owner = zone.get();
            node->SetLocalPosition(Vector3f {float(x0) * kContentsTileUnits, 0.0f, float(z0) * kContentsTileUnits});
            node->MarkSubtreeDirty();
            if (Node() != nullptr)
                Node()->AddChild(*node);
            cells[size_t(column)] = zone.get();
            ownedZones.push_back(std::move(zone));
        }
    }
    zonesBuilt = 1;
}

// Gives each zone inside the window its target band. Zones outside the window are not touched, and
// with keep set neither is the target of a zone out of range.
void MapSquare::EvaluateZoneBands(const Scene& scene, const Vector3f& position, int32_t edgeFlags, bool keep)
{
    const auto side = int32_t(zones.size());
    // A square on the window's edge leaves out its outer row or column of zones.
    zoneWindow[0] = (edgeFlags & 0x8) != 0 ? 1 : 0;
    // The window holds first row, first column, end row and end column, ends exclusive. Side 4
    // with flags 0x9 gives 1, 0, 4, 3: rows 1 to 3 and columns 0 to 2.
    zoneWindow[1] = (edgeFlags & 0x4) != 0 ? 1 : 0;
    zoneWindow[2] = (edgeFlags & 0x2) != 0 ? side - 1 : side;
    zoneWindow[3] = (edgeFlags & 0x1) != 0 ? side - 1 : side;
    nearZoneFlags = {};
    for (int32_t row = zoneWindow[0]; row < zoneWindow[2]; ++row) {
        std::vector<SceneEntity*>& cells = zones[size_t(row)];
        for (int32_t column = zoneWindow[1]; column < std::min<int32_t>(zoneWindow[3], int32_t(cells.size()));
             ++column) {
            SceneEntity* zone = cells[size_t(column)];
            if (zone == nullptr)
                continue;
            // A detailMode from 0 to 4 is itself the band of each zone; above 4 the distance
            // decides, taken as 0 for a zone without a node.
            uint8_t band = scene.detailMode;
            if (band > 4) {
                const float distance =
                    zone->Node() != nullptr ? PlaneDistance(zone->Node()->GetWorldBounds(), position) : 0.0f;
                band = BandForDistance(scene, distance);
            }
            const bool inRange = band < Scene::kDrawDistanceCount && band <= scene.drawDistanceIndex;
            if (band == 0)
                nearZoneFlags[0] = 1;
            if (inRange) {
                zone->targetDetailBand = band;
            } else if (!keep) {
                zone->Dispose();
                // Nothing to stream for a zone out of range: it settles as disposed.
                zone->targetDetailBand = zone->detailBand;
            }
        }
    }
    zoneBandsDirty = 0;
}

} // namespace hvn

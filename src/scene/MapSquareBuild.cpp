// The build steps a map square of the window goes through on every update until it is finished
// for the detail band its distance asks for. Each step either completes or leaves the square
// pending for this update; the next update starts again at the first step and skips what is done.
#include "archive/ArchiveStore.h"
#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "scene/EnvironmentEntity.h"
#include "scene/MapSquare.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneryZone.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/square/FeatureDefinitions.h"
#include "scene/square/MapSquareServices.h"
#include "scene/square/SceneLookups.h"
#include "scene/square/SquareFiles.h"
#include "scene/square/SquareLights.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace hvn {

namespace {

// The highest band that still shows lights.
constexpr uint8_t kLastLitBand = 3;

} // namespace

float MapSquare::PlaneDistance(const BoundingBox& box, const Vector3f& point)
{
    const float dx = point.x < box.min.x ? box.min.x - point.x : (point.x > box.max.x ? point.x - box.max.x : 0.0f);
    const float dz = point.z < box.min.z ? box.min.z - point.z : (point.z > box.max.z ? point.z - box.max.z : 0.0f);
    return std::sqrt(dx * dx + dz * dz);
}

uint8_t MapSquare::BandForDistance(const Scene& scene, float distance)
{
    if (scene.detailMode <= 4)
        return scene.detailMode;
    const uint32_t d = uint32_t(int32_t(distance));
    for (uint8_t band = 0; band < Scene::kDrawDistanceCount; ++band)
        if (d < uint32_t(scene.drawDistances[band]))
            return band;
    return Scene::kDrawDistanceCount;
}

void MapSquare::ApplyGroundBlending(uint8_t value)
{
    groundBlending = value;
    if (terrain) {
        ReleasePreviousTerrain();
        previousTerrain = std::move(terrain);
        terrain = SharedPtr<TerrainEntity>();
        environmentCaptureRequested = 0;
    }
    detailBand = kNoBand;
}

void MapSquare::ApplyZoneMap(SharedPtr<ZoneSourceMap> map, bool all)
{
    if (environmentRequest)
        previousEnvironmentRequest = std::move(environmentRequest);
    environmentRequest = SharedPtr<SquareEnvironmentRequest>();
    if (terrain) {
        ReleasePreviousTerrain();
        previousTerrain = std::move(terrain);
        terrain = SharedPtr<TerrainEntity>();
    }
    environmentCaptureRequested = 0;
    if (environmentEntity) {
        ReleasePreviousEnvironmentEntity();
        previousEnvironmentEntity = std::move(environmentEntity);
        environmentEntity = SharedPtr<SceneEntity>();
    }
    zoneBandsDirty = 1;
    nearZoneFlags = {};
    requestReady = 1;

    // The scenery zones of the zones whose source changed go; with a table of 16-tile zones a
    // changed 8-tile zone takes its whole 16-tile zone.
    const size_t side = zones.size();
    for (size_t row = 0; row < side; ++row) {
        for (size_t column = 0; column < zones[row].size(); ++column) {
            SceneEntity*& zone = zones[row][column];
            if (zone == nullptr)
                continue;
            bool changed = all;
            const size_t span = side != 0 ? 8 / side : 1;
            for (size_t zx = row * span; !changed && zx < (row + 1) * span && zx < 8; ++zx)
                for (size_t zz = column * span; !changed && zz < (column + 1) * span && zz < 8; ++zz)
                    for (int32_t level = 0; !changed && level < ZoneSourceMap::kLevels; ++level)
                        changed = !IsSameZone(map.Get(), level, int32_t(zx) + 1, int32_t(zz) + 1);
            if (!changed)
                continue;
            ReleaseZone(zone);
        }
    }
    if (all)
        ClearZones();
    zonesBuilt = 0;
    // The records came from the old map's source squares: they are read again from the new ones.
    featureRecords.clear();
    featureIds.clear();
    featureStatus = ArchiveStatus::Pending;
    featureDefinitionsApplied = 0;

    zoneMap = std::move(map);
    sourceLoaded.assign(zoneMap ? zoneMap->sourceSquares.size() : 0, 0);
    detailBand = kNoBand;
}

void MapSquare::Refresh(uint8_t groundBlendingValue, bool placeholder)
{
    ApplyGroundBlending(groundBlendingValue);
    noMapData = placeholder ? 1 : 0;
}

ArchiveStatus MapSquare::RunBuildSteps(Scene& scene, const BuildContext& context)
{
    SceneNode* node = Node();
    ArchiveStore* store = scene.GetArchiveStore();
    ArchiveHandle* mapArchive = store != nullptr
        ? store->Handles().Find(SquareFileSource::kMapArchive)
        : nullptr;

    // Target band from the distance to the square's box.
    const float distance = node != nullptr ? PlaneDistance(node->GetWorldBounds(), context.position) : 0.0f;
    targetDetailBand = BandForDistance(scene, distance);
    if (context.zoneChanged)
        zoneBandsDirty = 1;

    // Environment records. A scene without archives has none to wait for.
    if (!environmentRequest)
        environmentRequest = SquareEnvironmentRequest::Create(squareX, squareZ, zoneMap);
    bool ready = true;
    if (environmentRequest && !environmentRequest->record && !environmentRequest->zoneGrid && mapArchive != nullptr)
        ready = environmentRequest->Load(*store, *mapArchive) == ArchiveStatus::Ready;
    if (environmentRequest && (environmentRequest->record || environmentRequest->zoneGrid))
        previousEnvironmentRequest = SharedPtr<SquareEnvironmentRequest>();

    // Feature records, from the square's file or its zone map's source squares; their
    // definitions are copied in once, the turn they are all read.
    const MapSquareServices& services = scene.squareServices;
    std::optional<ArchiveSquareFiles> archiveFiles;
    SquareFileSource* files = services.files;
    if (files == nullptr && mapArchive != nullptr)
        files = &archiveFiles.emplace(*store, *mapArchive);
    ConfigFeatureDefinitions registryFeatures(scene.Definitions());
    FeatureDefinitionLookup& features = services.features != nullptr ? *services.features : registryFeatures;
    if (featureStatus != ArchiveStatus::Ready) {
        if (LoadFeatureRecords(files) != ArchiveStatus::Ready)
            return ArchiveStatus::Pending;
        if (!ApplyFeatureDefinitions(features))
            return ArchiveStatus::Pending;
    }

    // Terrain: built once at band 0; a farther band keeps that build.
    if (!terrain) {
        TerrainEntity::BuildParameters parameters;
        parameters.squareX = squareX;
        parameters.squareZ = squareZ;
        parameters.zoneMap = zoneMap;
        parameters.environmentRecords = environmentRecords;
        parameters.groundBlending = groundBlending;
        parameters.texturePending = services.terrainTextures;
        parameters.definitions = scene.Definitions();
        SceneNode* terrainNode = AllocateSceneNode(0);
        terrain = MakeTerrainEntity(terrainNode, scene.SharedFromThis(), std::move(parameters));
        terrainNode->owner = terrain.Get();
        terrain->AdoptNode();
        if (node != nullptr)
            node->AddChild(*terrainNode);
        if (previousTerrain && terrain->fading != 0) {
            terrain->fading = 0;
            terrain->fade = 0.0f;
        }
    }
    terrain->targetDetailBand = targetDetailBand;
    if (terrain->detailBand != terrain->targetDetailBand) {
        terrain->targetDetailBand = 0;
        // A terrain not built yet has no box of its own: the square's stands for it.
        SceneNode* terrainNode = terrain->Node();
        SceneNode* boxNode = terrainNode != nullptr && terrainNode->HasFlag(SceneNode::kHasBounds) ? terrainNode : node;
        const bool visible = boxNode == nullptr || scene.InViewFrustum(boxNode->GetWorldBounds());
        if (terrain->detailBand != 0 && scene.AssetRequests() != nullptr
            && terrain->Build(*scene.AssetRequests(), context.priority, visible, FrameClock::Global().NowMilliseconds(),
                              scene.terrainAppliesLeft >= 0 ? &scene.terrainAppliesLeft : nullptr)) {
            terrain->detailBand = 0;
            terrain->UpdateBounds();
        }
        if (terrain->detailBand != terrain->targetDetailBand)
            return ArchiveStatus::Pending;
    }
    // Handover: the built terrain takes the object height offsets of the one it replaces, which
    // goes. A terrain found built at once hands over too, so that the old one never lingers.
    if (previousTerrain) {
        for (int32_t level = 0; level < TerrainEntity::kLevels; ++level) {
            const TerrainEntity::OffsetLevel* from = previousTerrain->GetTileOffsets(level);
            TerrainEntity::OffsetLevel* to = terrain->GetTileOffsets(level);
            if (from != nullptr && to != nullptr)
                *to = *from;
        }
        ReleasePreviousTerrain();
        terrain->fading = 0;
        terrain->fade = 0.0f;
    }
    // A terrain with its second ground surface over a square whose files hold no feature record
    // gets one at the square's corner from the default definition, so that the surface has the
    // environment that shows it. It takes no id: the ids stay those of the files' records.
    if (terrain->alternateGroundGrid && featureRecords.empty()) {
        if (const Type76Definition* fallback = features.FindDefault()) {
            SquareFeatureRecord& record = featureRecords.emplace_back();
            ApplyFeatureDefinition(record, *fallback);
        }
    }

    // A placeholder is finished with its terrain, which shows it as one.
    if (noMapData != 0) {
        detailBand = targetDetailBand;
        terrain->placeholder = 1;
    } else {
        // The terrain's textures.
        if (!terrain->AreResourcesReady())
            return ArchiveStatus::Pending;
        terrain->placeholder = 0;

        // The environment overlays of a square with feature records: built for the near bands,
        // let go of beyond them; the one it replaces stays until then.
        if (!featureRecords.empty() && !RunEnvironmentStep(scene, services.environments, targetDetailBand))
            ready = false;

        // Lights, for near enough bands, once.
        if (targetDetailBand <= kLastLitBand && targetDetailBand <= scene.drawDistanceIndex && lightsBuilt == 0
            && lightEntities.empty()) {
            bool built = true;
            if (files != nullptr) {
                SquareLightsContext lights;
                lights.squareX = squareX;
                lights.squareZ = squareZ;
                lights.zones = zoneMap.Get();
                const SceneGroundHeights ground(scene);
                built = SquareLights::Build(lights, *files, ground);
                if (built)
                    BuildLights(lights.output, nullptr, uint32_t(context.tick));
            } else {
                lightsBuilt = 1;
            }
            ready = ready && built;
        }

        // Scenery zones, for bands up to the draw-distance index; beyond it they go (scenes of
        // kinds 6 and 7 keep them).
        uint8_t placed = 1;
        const bool keep = scene.Kind() == 6 || scene.Kind() == 7;
        if (targetDetailBand <= 4 && targetDetailBand <= scene.drawDistanceIndex) {
            if (services.sceneryModels != nullptr)
                RunSceneryStep(scene, files, context, keep, placed);
        } else if (!keep && !zones.empty()) {
            ClearZones();
        }

        // Completion.
        if (terrain->detailBand == terrain->targetDetailBand && ready && placed != 0) {
            if (node != nullptr)
                node->MergeChildBounds(false);
            detailBand = targetDetailBand;
        } else {
            if (detailBand == targetDetailBand)
                detailBand = uint8_t(targetDetailBand + 1);
            requestReady = ready ? 1 : 0;
            return ArchiveStatus::Pending;
        }
    }
    requestReady = ready ? 1 : 0;

    // Lighting request: the square asks for its probe lighting once, unless faces are being
    // captured right now.
    if (environmentCaptureRequested == 0 && context.lightingRequest != 0) {
        MapSquareRequestQueue& queue = scene.LightingQueue();
        if (queue.capturing == 0 && squareX >= 0 && squareX <= 255 && squareZ >= 0 && squareZ <= 255)
            queue.Request(uint8_t(squareX), uint8_t(squareZ));
        environmentCaptureRequested = 1;
    }
    return ArchiveStatus::Ready;
}

bool MapSquare::RunEnvironmentStep(const Scene& scene, EnvironmentRequester* requester, uint8_t band)
{
    if (!environmentEntity) {
        SceneNode* node = AllocateSceneNode();
        SharedPtr<EnvironmentEntity> made = MakeEnvironmentEntity(node, GetScene(), squareX, squareZ);
        node->owner = made.Get();
        made->AdoptNode();
        if (Node() != nullptr)
            Node()->AddChild(*node);
        environmentEntity = made;
    }
    auto& environment = static_cast<EnvironmentEntity&>(*environmentEntity);
    environment.targetDetailBand = band;
    if (environment.detailBand != environment.targetDetailBand) {
        if (band <= 1) {
            // Without a builder of environment content none can ever come: the square does not
            // wait for it.
            SceneNode* node = environment.Node();
            const bool visible = node == nullptr || scene.InViewFrustum(node->GetWorldBounds());
            if (requester == nullptr || environment.Build(requester, this, visible))
                environment.detailBand = band;
        } else {
            environment.Dispose();
            environment.detailBand = band;
        }
    }
    if (environment.detailBand != environment.targetDetailBand)
        return false;
    ReleasePreviousEnvironmentEntity();
    return true;
}

void MapSquare::RunSceneryStep(Scene& scene, SquareFileSource* files, const BuildContext& context, bool keep,
                               uint8_t& placed)
{
    const MapSquareServices& services = scene.squareServices;
    if (zonesBuilt == 0 || zones.empty()) {
        sceneryPlacements.clear();
        bool built = files == nullptr;
        if (files != nullptr) {
            std::optional<ConfigSceneryDefinitions> registryDefinitions;
            SceneryDefinitionLookup* definitions = services.sceneryDefinitions;
            if (definitions == nullptr && scene.Definitions() != nullptr)
                definitions = &registryDefinitions.emplace(*scene.Definitions());
            SceneryBuildContext build;
            build.squareX = squareX;
            build.squareZ = squareZ;
            build.zones = zoneMap.Get();
            const SceneTileFlags tiles(scene);
            built = definitions != nullptr && SceneryPlacement::Build(build, sceneryPlacements, *files, *definitions, tiles);
        }
        if (!built) {
            placed = 0;
            return;
        }
        MakeZones(scene, services);
    }
    if (zones.empty())
        return;
    if (zoneBandsDirty != 0)
        EvaluateZoneBands(scene, context.position, context.edgeFlags, keep);
    PlaceScenery(placed, *services.sceneryModels, scene.AssetRequests(), context.tick, keep, true);
}

} // namespace hvn

#pragma once

#include "archive/ArchiveStatus.h"
#include "core/BoundingBox.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/Vector3f.h"
#include "models/render/SphericalHarmonicsLighting.h"
#include "scene/PointLightGrid.h"
#include "scene/SceneEntity.h"
#include "scene/TerrainEntity.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/square/SquareFeatureRecords.h"
#include "scene/square/SquareLightSpheres.h"
#include "scene/square/SquareLights.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class AssetRequestQueue;
class EnvironmentRecord;
class EnvironmentRequester;
class FeatureDefinitionLookup;
struct MapSquareServices;
class PointLightEntity;
struct PointLightRecord;
class SceneryModelSource;
class SceneryZone;
class SortedIdTable;
class SquareEnvironmentRequest;
class SquareFileSource;
struct SquareWaterSurfaceList;
class TileFlagLookup;

// The directions of a square's neighbours in spill-bucket order: N (z + 1), NE, E (x + 1), SE,
// S (z - 1), SW, W (x - 1), NW, with the neighbour's square offset.
struct SquareDirection {
    int32_t dx;
    int32_t dz;
};
inline constexpr std::array<SquareDirection, 8> kSquareDirections {
    {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}}};

// One map square of a scene (kind 10): 64 x 64 tiles whose corner lies at (x, z) * 32,768. It
// holds the square's terrain (and the previous one while a replacement builds), its scenery
// zone grid, its point lights sorted into own lights and spill buckets towards each neighbour,
// the point-light grid built from them, and the timed ambient light its terrain is lit with.
//
// Main thread only.
class MapSquare : private AdoptedNodeHolder, public SceneEntity {
public:
    using LightList = std::vector<SharedPtr<PointLightEntity>>;
    static constexpr int32_t kSquareSize = 32768;

    // What one window update hands the build steps of a square.
    struct BuildContext {
        Vector3f position;
        // The square's place in the window's processing order (smaller first).
        int32_t priority { 0 };
        // The window edges the square lies on (0x1 max z, 0x2 max x, 0x4 min z, 0x8 min x).
        int32_t edgeFlags { 0 };
        int32_t tick { 0 };
        int32_t lightingRequest { 0 };
        // The window was rebuilt: a zone change or a forced update.
        bool zoneChanged { false };
    };

    // Sets the node's bounds to the square's box and the default ambient in effect at once.
    MapSquare(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ, SharedPtr<ZoneSourceMap> zoneMap);
    ~MapSquare() override;

    [[nodiscard]] bool IsSingleObject() const override { return false; }
    // Empties the square when it leaves the scene; the object stays valid.
    void Dispose() override;
    // The square frees its node with its last reference (the scene that made the node calls this).
    void AdoptNode() { m_adoptedNode = Node(); }

    // Empties the four light lists and unregisters the square from its neighbour lights.
    void ClearLights(int32_t x, int32_t z, SceneNode* node);
    // The zone slot covering tile (x, z) of the square (0..63), or the shared empty slot.
    [[nodiscard]] SceneEntity** GetTileBucket(int32_t tileX, int32_t tileZ);
    // Whether this square's zone map and `other` describe the same zone at that place.
    // Cells compare by source level, zone and rotation; a cell without a source (level -1)
    // equals only another such cell. Places outside the maps compare equal when both lack them.
    [[nodiscard]] bool IsSameZone(const ZoneSourceMap* other, int32_t level, int32_t row, int32_t column) const;
    // Change the terrain's per-tile offset pairs over a rectangle of tiles, clipped to the square.
    void SubtractTileOffsets(int32_t level, int32_t x0, int32_t z0, int32_t width, int32_t depth, int32_t offset,
                             int32_t extra);
    void AddTileOffsets(int32_t level, int32_t x0, int32_t z0, int32_t width, int32_t depth, int32_t offset,
                        int32_t extra);
    void ReleasePreviousTerrain();

    // A new ground-blending value: the current terrain becomes the previous one (shown until its
    // replacement is built), the lighting is asked for again and the square counts as not placed.
    void ApplyGroundBlending(uint8_t value);
    // The same for a square made or examined again by the window, which also stores whether the
    // square is a placeholder without usable map data.
    void Refresh(uint8_t groundBlendingValue, bool placeholder);
    // A new zone source map from a region change: the environment request, terrain and
    // environment entity move to their previous slots (releasing what those held), the build
    // flags start over, the scenery zones of the changed zones (every one with `all`) are
    // disposed and let go of, and the square counts as not placed.
    void ApplyZoneMap(SharedPtr<ZoneSourceMap> map, bool all);
    // One turn of the build steps: the target band by distance, the environment records, the
    // terrain and its handover, the lights and the completion. Ready once the square is finished
    // for its target band, else Pending; never blocks.
    [[nodiscard]] ArchiveStatus RunBuildSteps(Scene& scene, const BuildContext& context);
    // The band of a distance: 0..4 below the scene's five draw distances, 5 beyond; the scene's
    // detail mode 0..4 fixes it.
    [[nodiscard]] static uint8_t BandForDistance(const Scene& scene, float distance);
    // The distance on the ground plane from a point to a box (0 inside its x-z extent).
    [[nodiscard]] static float PlaneDistance(const BoundingBox& box, const Vector3f& point);
    void ReleasePreviousEnvironmentEntity();

    // The square's light entities, once: binds the records through the scene's registry, sorts
    // them (BuildStepA) and builds the grid, telling the neighbours the square spills into.
    // Nothing when the lights are built already or the square holds light entities.
    void BuildLights(const LightRecordList& records, SortedIdTable* idTable, uint32_t stamp);
    // The per-frame lighting of a square near the focus: rebuilds the grid (uploading only on a
    // change), once per stamp rebuilds it again when one of its lights has a pending change or a
    // neighbour marked it dirty, and hands the lights' current strengths to the draw record.
    void UpdateFrameLighting(SortedIdTable* idTable, uint32_t stamp);
    // Sorts the light entities into own lights and the spill buckets of the neighbours they
    // reach; lights that miss the square leave the list and the square's node.
    void BuildStepA();
    // Gathers own and neighbour lights and rebuilds the point-light grid; `idTable` is the
    // renderer's table the draw record takes its type index from.
    void BuildLighting(SortedIdTable* idTable, bool notifyNeighbours, uint32_t stamp);
    // The ambient in effect at `now` (milliseconds of the frame clock).
    [[nodiscard]] SphericalHarmonicsLighting AmbientAt(uint64_t now) const;
    // The square's id as lights record it.
    [[nodiscard]] int32_t SquareId() const { return (squareX << 16) | squareZ; }
    // The square of `scene` at (x, z), or null.
    [[nodiscard]] static MapSquare* FromCell(const Scene& scene, int32_t x, int32_t z);
    // The level below `level` on which a footprint of sizeX x sizeZ tiles (swapped for odd
    // rotations), grown by one tile on each side, first meets a covered tile, counting raised
    // tiles as one level up; 255 when none does or for level 0.
    [[nodiscard]] static uint8_t FindLevelForFootprint(int32_t sizeX, int32_t sizeZ, const TileFlagLookup& tiles,
                                                       int32_t level, int32_t tileX, int32_t tileZ, int32_t rotation);

    // One pass of the scenery zones in the zone window: far bands wait until every near zone of
    // the scene is settled; each zone streams its bands towards its target band (keep: finer
    // bands are not dropped; useJobs: bands are built by band jobs on the asset workers rather
    // than at once) and activates its objects. Clears `settled` while anything is pending; sets
    // the square's near-settled flag when it has near zones and all of them are settled.
    void PlaceScenery(uint8_t& settled, SceneryModelSource& models, AssetRequestQueue* queue, int32_t tick, bool keep,
                      bool useJobs);
    // Disposes every scenery zone of the grid, takes its node off the square's node and lets it go
    // (zones the square made are deleted; others are only forgotten), then empties the grid and
    // the square's placement list.
    void ClearZones();
    // Takes one zone of the grid out as ClearZones does, leaving its cell empty.
    void ReleaseZone(SceneEntity*& zone);

    // The feature records from the square's file (or its zone map's source squares, moved to
    // where the map puts their zones): Ready once every file is read; Pending while one is not.
    // With `files` null the square has none to read.
    [[nodiscard]] ArchiveStatus LoadFeatureRecords(SquareFileSource* files);
    // Fills every record's definition parameters once: false (try again next turn, without
    // copying again) when a record had no definition.
    [[nodiscard]] bool ApplyFeatureDefinitions(FeatureDefinitionLookup& definitions);
    // The zone grid over the square's placements: 8 x 8 zones of 8 tiles with a zone map, else
    // 4 x 4 of 16, each from the heap with a node under the square's node.
    void MakeZones(Scene& scene, const MapSquareServices& services);
    // The target bands of the zones inside the window edges the square lies on: by distance (or
    // the scene's detail mode), out of range past the last distance or above the draw-distance
    // index. Out-of-range zones are disposed unless `keep`.
    void EvaluateZoneBands(const Scene& scene, const Vector3f& position, int32_t edgeFlags, bool keep);
    // The environment entity's turn for `band`: made when missing, built for bands 0 and 1 (its
    // request ranked higher while its box is in the scene's view) and disposed beyond; true once
    // it is at its band (the previous one is then let go of).
    [[nodiscard]] bool RunEnvironmentStep(const Scene& scene, EnvironmentRequester* requester, uint8_t band);
    // The scenery's turn: the placements and zones once, the zones' bands after a window change,
    // then the placing pass, which clears `placed` while anything is outstanding.
    void RunSceneryStep(Scene& scene, SquareFileSource* files, const BuildContext& context, bool keep,
                        uint8_t& placed);

    // The square's water-surface list: the one its built environment made, else the previous
    // environment's while a replacement builds; null before any environment is built.
    [[nodiscard]] const SquareWaterSurfaceList* WaterSurfaces() const;

    // What the last BuildPointLightGrid did with the texture.
    [[nodiscard]] PointLightGrid::Upload LastUpload() const { return m_lastUpload; }

    int32_t squareX;
    int32_t squareZ;
    // The square's zone source map; empty for a square built from its own data.
    SharedPtr<ZoneSourceMap> zoneMap;
    std::array<uint8_t, 2> nearZoneFlags {};
    std::array<int32_t, 4> zoneWindow {};
    uint8_t zoneBandsDirty { 1 };
    SharedPtr<TerrainEntity> terrain;
    uint8_t groundBlending { 1 };
    LightList lightEntities;
    LightList ownLights;
    LightList neighbourLights;
    std::array<LightList, 8> spillBuckets;
    std::vector<float> lightStrengths;
    PointLightGrid pointLightGrid;
    // The spheres of the square's lights that the last view saw, listed under the square's key
    // in SquareLightSpheres for as long as the square lives.
    std::shared_ptr<SquareLightRecord> lightSpheres;
    uint8_t lightsBuilt { 0 };
    // The build steps' request-ready answer of the last turn.
    uint8_t requestReady { 1 };
    uint8_t lightsDirty { 0 };
    uint32_t lightingStamp { 0 };
    SharedPtr<SceneEntity> environmentEntity;
    uint8_t zonesBuilt { 0 };
    // Rows by tile x / zone size, columns by tile z / zone size; the zones are owned elsewhere.
    std::vector<std::vector<SceneEntity*>> zones;
    // The zones the square made itself, deleted when they leave the grid.
    std::vector<std::unique_ptr<SceneryZone>> ownedZones;
    // The placements the zones show.
    SceneryList sceneryPlacements;
    // The square's feature records with their definition ids, and their state: Pending until
    // every file is read.
    std::vector<SquareFeatureRecord> featureRecords;
    std::vector<uint16_t> featureIds;
    ArchiveStatus featureStatus { ArchiveStatus::Pending };
    uint8_t featureDefinitionsApplied { 0 };
    SharedPtr<TerrainEntity> previousTerrain;
    SharedPtr<SceneEntity> previousEnvironmentEntity;
    uint64_t ambientTransitionStart { 0 };
    SphericalHarmonicsLighting ambientFrom;
    uint64_t ambientTransitionEnd { 0 };
    SphericalHarmonicsLighting ambientTo;
    uint32_t lightCheckStamp { 0 };
    uint8_t noMapData { 0 };
    int32_t spillCount { 0 };
    uint8_t environmentCaptureRequested { 0 };
    // The gathering of the square's environment records (current and, while the square is
    // rebuilt after a zone change, previous) and what the environment loader keeps.
    SharedPtr<SquareEnvironmentRequest> environmentRequest;
    SharedPtr<SquareEnvironmentRequest> previousEnvironmentRequest;
    ArchiveStatus environmentStatus { ArchiveStatus::Pending };
    // One flag per source square of the zone map.
    std::vector<uint8_t> sourceLoaded;
    std::vector<uint16_t> environmentIds;
    SharedPtr<std::vector<SharedPtr<EnvironmentRecord>>> environmentRecords;
    uint64_t environmentBlendStart { 0 };
    float environmentBlend { 1.0f };

private:
    void BuildPointLightGrid(SortedIdTable* idTable, const LightList& gathered, size_t ownCount,
                             LightList& neighbours, const std::vector<GridTileOffset>& offsets);
    void ChangeTileOffsets(int32_t level, int32_t x0, int32_t z0, int32_t width, int32_t depth, int32_t offset,
                           int32_t extra, int32_t sign);
    void DisposeChild(SharedPtr<SceneEntity>& child);

    PointLightGrid::Upload m_lastUpload { PointLightGrid::Upload::None };
};

// The ambient a new square lights its terrain with.
[[nodiscard]] SphericalHarmonicsLighting DefaultSquareAmbient();
// A new square from the pool of 32 (the heap when all are in use).
[[nodiscard]] SharedPtr<MapSquare> MakeMapSquare(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ,
                                                 SharedPtr<ZoneSourceMap> zoneMap);

} // namespace hvn

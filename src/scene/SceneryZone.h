#pragma once

#include "core/SharedPtr.h"
#include "scene/PlacedObject.h"
#include "scene/PlacementRecord.h"
#include "scene/SceneEntity.h"
#include "scene/square/PlacedSceneryRequest.h"
#include "scene/square/SceneryPlacement.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class AssetRequestQueue;
class ConfigDefinitions;
class MapSquare;
class ObjectGroupEntity;
class SceneryModelSource;
class SceneryDefinition;
class SceneryPlacement;
class TileFlagLookup;
class VariableReader;

// A placement of a zone's band with what the band's job needs of it, prepared pass by pass.
using ZonePlacement = SceneryPlacementEntry;

// One instance of a band batch as the zone's placement changes see it.
struct ZoneBatchInstance {
    int32_t instanceIndex { 0 };
    int32_t level { 0 };
    int32_t tileX { 0 };
    int32_t tileZ { 0 };
    uint8_t visible { 1 };
    int32_t objectId { -1 };
    uint8_t type { 0 };
    uint8_t rotation { 0 };
    // The object entity that owns the instance; may be null.
    ObjectEntity* owner { nullptr };
};

// What a zone needs of the instanced objects of one of its bands (the band's object groups).
// Main thread only.
class ZoneBatch {
public:
    virtual ~ZoneBatch() = default;
    [[nodiscard]] virtual size_t InstanceCount() const = 0;
    [[nodiscard]] virtual const ZoneBatchInstance& InstanceAt(size_t index) const = 0;
    // Whether the instance's owner has its footprint out of the scene's per-tile record.
    [[nodiscard]] virtual bool IsOwnerWithdrawn(size_t index) const = 0;
    // Takes the instance out of its instance lists: all three, or only the second and third.
    virtual void TakeOutOfLists(size_t index, bool allThree) = 0;
    // Gives a withdrawn owner back: clears bit 0 of its sorted-index entry (erasing an entry
    // left without flags), clears the withdrawn flag, registers the owner's footprint again and
    // marks the batch dirty.
    virtual void RestoreOwner(size_t index) = 0;
};

// One distance band of a zone: its placements, the job that builds them, what the job built
// and whether the band's content exists.
struct ZoneBand {
    SceneryPlacementList placements;
    // The band's build job. It keeps the nodes of the groups it made, so the band holds it for as
    // long as it holds the groups.
    SharedPtr<PlacedSceneryRequest> job;
    // The placement changes' view of the band's instanced objects: one batch per group.
    std::vector<SharedPtr<ZoneBatch>> batches;
    std::vector<SharedPtr<ObjectGroupEntity>> groups;
    uint8_t jobInFlight { 0 };
    uint8_t placed { 0 };
};

// The scenery of a rectangle of tiles of one map square (kind 9): individual objects, objects
// made by placement changes (the changed objects) and band objects, plus the batches of its
// bands. Finds, creates, replaces, hides and removes objects for placement changes.
//
// Main thread only.
class SceneryZone : public SceneEntity, public PlacementTarget {
public:
    using ObjectList = std::vector<SharedPtr<PlacedObject>>;
    static constexpr size_t kBandSlots = 7;
    static constexpr int32_t kSearchedBands = 5;

    // What ApplyCreate made: the new object, or the batch that took the change back.
    struct CreateResult {
        SharedPtr<PlacedObject> object;
        ZoneBatch* batch { nullptr };
    };

    static constexpr int32_t kBandCount = 5;
    // Queue priorities of the band jobs by band: near bands win queue room.
    static constexpr std::array<int32_t, kBandCount> kBandPriorities {32768, 32768, 16384, 16384, 4096};
    // Queue priority of a placed object's ground-fit job.
    static constexpr int32_t kGroundFitPriority = 8192;
    // Scene load flags the zones read besides kLoadSceneryZones: textures and programs of the
    // band groups' models count as steps, and only near zones of built squares are weighed.
    static constexpr uint64_t kLoadTextures = 0x8;
    static constexpr uint64_t kLoadPrograms = 0x10;
    static constexpr uint64_t kLoadNearSceneryOnly = 0x40;

    // The zone's tile rectangle within its square is (x0, z0) to (x1, z1), bounds included.
    SceneryZone(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ, int32_t x0, int32_t z0, int32_t x1,
                int32_t z1);
    // The same, sorting the square's placements that stand in the rectangle: those whose
    // definition has a variant table become individual placements, every other one goes to the
    // farthest band it is shown in (0 or 2 by the definition's band mode and override, the
    // placement type and, for free-standing objects, whether the tiles around them are covered;
    // the band is written into the placement). The node's bounds become the rectangle, 32,768
    // units high.
    SceneryZone(ConfigDefinitions* definitions, VariableReader* variables, SceneNode* node, SceneRef scene,
                int32_t squareX, int32_t squareZ, int32_t x0, int32_t z0, int32_t x1, int32_t z1,
                const SceneryList& placements);
    ~SceneryZone() override;

    [[nodiscard]] bool IsSingleObject() const override { return false; }
    // The zone's weight in the scene's loading progress: 10 while the scene's load flags ask for
    // zones (kLoadSceneryZones); with kLoadNearSceneryOnly only zones wanted at band 0 whose
    // square has its scenery built count.
    [[nodiscard]] float GetLoadWeight() const override;
    // 0 until the zone stands at its target band and every object's model is final; then one
    // step for that, one when the scene's flags ask for textures and every band group's model
    // has them, one when they ask for programs and every group's model has them: the fraction
    // of the steps asked for.
    [[nodiscard]] float GetLoadProgress() const override;
    // Gives back every object, batch and job; the placements stay, so the band pass can fill
    // the zone again. The zone's band and band floor become kNoBand, registered 0.
    void Dispose() override;

    // The band a placement goes to (0 or 2) by its definition and, for free-standing objects
    // without an override, the tile flags around its footprint on its level.
    [[nodiscard]] static uint8_t ChooseBand(const SceneryPlacement& placement, const SceneryDefinition& definition,
                                            const TileFlagLookup* tiles, int32_t squareX, int32_t squareZ);

    // Appends the zone's rectangle (global tiles) to the scene's dirty regions.
    void AddDirtyRegion();
    // The band pass of one zone (steps after the near-settled gate and registration): drops the
    // bands finer than the target (unless keep), loads the others (through band jobs with
    // useJobs), activates the three object lists and settles the zone when all is done.
    void StreamBands(SceneryModelSource& models, AssetRequestQueue* queue, MapSquare* square, int32_t tick, bool keep,
                     bool useJobs);
    // One activation pass over a list (a snapshot of it): true when every object is settled.
    bool ActivateObjects(ObjectList& list, SceneryModelSource& models, AssetRequestQueue* queue, int32_t tick);

    // Whether the record's type and the object's share a tile slot (PlacementRecord rules) and the
    // object stands on the record's level and tile.
    [[nodiscard]] static bool MatchesObject(const PlacementRecord& record, const PlacedObject& object);

    // The first live object at the record's place: individual objects, then (unless skipChanged)
    // changed objects, then band objects, then the owners of the batch instances of bands 0-4.
    [[nodiscard]] ObjectEntity* FindMatching(const PlacementRecord& record, bool skipChanged);
    // Removes the first object of `list` at the record's place other than `except` (and, with
    // loadingOnly, still loading); true when one went.
    bool RemoveMatching(ObjectList& list, const PlacementRecord& record, const PlacedObject* except,
                        bool loadingOnly);
    // Hides the first live object (or visible batch instance) at the record's place.
    bool HideMatching(const PlacementRecord& record);
    // Drops a loading replacement first, then removes the object at the record's place from the
    // changed, individual or band objects, else hides one.
    void RemoveObject(const PlacementRecord& record, const PlacedObject* except);
    // Creates (or replaces) the record's object, or takes the change back out of a band batch.
    CreateResult Create(const PlacementRecord& record);
    // The batch of `band` whose withdrawn instances at the record's place were given back, or null.
    ZoneBatch* TakeFromBatches(const PlacementRecord& record, int32_t band);

    // A band group's item: the record of a placement the group draws, whether or not it has an
    // item object of its own.
    struct BatchedScenery {
        SharedPtr<ObjectGroupEntity> group;
        size_t item { 0 };
    };
    // The first item of the groups of bands 0-4, in band order, that is in use (not taken out
    // of the group's first list by a placement change) and stands for scenery `id` on level
    // `level` (-1: any) at the global tile (tileX, tileZ); no group when none does.
    [[nodiscard]] BatchedScenery FindBatchedScenery(int32_t level, int32_t tileX, int32_t tileZ, int32_t id) const;

    // Disposes every changed object at the record's place and takes it out of the zone.
    void DropChangedMatching(const PlacementRecord& record);

    // The record's view of the zone.
    ObjectEntity* FindMatching(const PlacementRecord& record) override { return FindMatching(record, false); }
    ObjectEntity* ApplyCreate(const PlacementRecord& record) override { return Create(record).object.Get(); }
    void RemoveObject(const PlacementRecord& record) override { RemoveObject(record, nullptr); }

    ConfigDefinitions* definitions { nullptr };
    VariableReader* variables { nullptr };
    uint8_t bandFloor { kNoBand };
    int32_t squareX;
    int32_t squareZ;
    int32_t tileX0;
    int32_t tileZ0;
    int32_t tileX1;
    int32_t tileZ1;
    uint8_t registered { 0 };
    std::vector<SharedPtr<SceneryPlacement>> individualPlacements;
    ObjectList individualObjects;
    ObjectList changedObjects;
    ObjectList bandObjects;
    std::array<ZoneBand, kBandSlots> bands {};

private:
    void ResetBand(ZoneBand& band);
    void DropBand(int32_t index);
    // False while the band is not placed yet.
    bool LoadBandWithJob(int32_t index, SceneryModelSource& models, AssetRequestQueue* queue, MapSquare* square);
    void LoadBandDirect(int32_t index);
    void AdoptBandJob(ZoneBand& band, int32_t index);
    [[nodiscard]] SharedPtr<PlacedObject> MakeObject(const SceneryPlacement& placement);
    void MakeIndividualObjects();
    void Settle();
    void ActivateObject(PlacedObject& object, SceneryModelSource& models, AssetRequestQueue* queue, int32_t tick);
    void DisposeObjects(ObjectList& list);

    [[nodiscard]] PlacedObject* FindLive(ObjectList& list, const PlacementRecord& record, bool byId) const;
    void Drop(ObjectList& list, size_t index);
};

} // namespace hvn

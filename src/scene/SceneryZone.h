#pragma once

#include "core/SharedPtr.h"
#include "scene/PlacedObject.h"
#include "scene/PlacementRecord.h"
#include "scene/SceneEntity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class SceneryPlacement;
class VariableReader;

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

// One distance band of a zone: its batches and whether its content exists.
struct ZoneBand {
    std::vector<SharedPtr<ZoneBatch>> batches;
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

    // The zone's tile rectangle within its square is (x0, z0) to (x1, z1), bounds included.
    SceneryZone(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ, int32_t x0, int32_t z0, int32_t x1,
                int32_t z1);
    ~SceneryZone() override;

    [[nodiscard]] bool IsSingleObject() const override { return false; }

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
    [[nodiscard]] PlacedObject* FindLive(ObjectList& list, const PlacementRecord& record, bool byId) const;
    void Drop(ObjectList& list, size_t index);
};

} // namespace hvn

#pragma once

#include "core/SharedPtr.h"
#include "scene/ObjectEntity.h"

#include <cstdint>

namespace hvn {

// Where a placed object stands: level 0..3 (-1 when absent) and world tile x, z (0..16,383).
struct PlacementPosition {
    int32_t level { -1 };
    int32_t tileX { 0 };
    int32_t tileZ { 0 };
};

class PlacementRecord;
class SceneryPlacement;

// The entity list of the tiles a placement record changes (a scenery zone). The placed objects
// implement it; a record only finds, creates and removes through it. Main thread only.
class PlacementTarget {
public:
    virtual ~PlacementTarget() = default;
    // The entity at the record's position in the record's tile slot, or null.
    [[nodiscard]] virtual ObjectEntity* FindMatching(const PlacementRecord& record) = 0;
    // Creates the record's object, replacing what holds its slot; the new entity or null.
    virtual ObjectEntity* ApplyCreate(const PlacementRecord& record) = 0;
    // Removes (or hides) what holds the record's slot.
    virtual void RemoveObject(const PlacementRecord& record) = 0;
};

// One placed object of a map square and a change to make: create or replace it, remove it, or
// change its state. Small shared objects from a pool of 128 (the heap when it is full).
class PlacementRecord {
public:
    // Modes.
    static constexpr int32_t kStateChange = 1;
    static constexpr int32_t kFirstCreateMode = 2;
    static constexpr int32_t kLastCreateMode = 4;

    PlacementRecord() = default;
    PlacementRecord(int32_t mode, int32_t objectId, int32_t stateA, const PlacementPosition& position,
                    const ObjectPlacement& placement, bool creatorFlag);

    // A new record with the position and placement copied, creator flag (flag != 0), state value
    // B, cycle and tick 0. Any thread.
    [[nodiscard]] static SharedPtr<PlacementRecord> CreatePooled(int32_t mode, int32_t objectId, int32_t stateA,
                                                               const PlacementPosition& position,
                                                               const ObjectPlacement& placement, int32_t flag);

    // Whether two shapes take the same slot of a tile: walls (0-3, 23), wall decorations (4-8,
    // 24), 9-21, and the rest (22, 25-255); 23 and 24 only ever match themselves' kind.
    [[nodiscard]] static bool MatchesTypeClass(uint8_t a, uint8_t b);
    // The slot class of a shape: 0 for 0-3 and 23, 1 for 4-8 and 24, 2 for 9-21, 3 for the rest.
    [[nodiscard]] static int32_t TypeClass(uint8_t shape);
    // Wall decorations (4-8, 24) keep the offset distance of the object they replace.
    [[nodiscard]] static bool TakesLinkedValue(uint8_t shape);
    // Whether the entity's shape is in this record's slot.
    [[nodiscard]] bool MatchesSlot(const ObjectEntity& entity) const;

    // Mode 1 changes the state of the matching object (replacing a non-placed one by a placed
    // one of its definition first); modes 2-4 create or replace, or remove for object id -1.
    // Main thread only.
    void Apply(PlacementTarget& target) const;

    PlacementPosition position;
    ObjectPlacement placement;
    bool creatorFlag { false };
    int32_t objectId { -1 };
    int32_t stateA { -1 };
    int32_t stateB { 0 };
    int32_t mode { 0 };
    int32_t cycle { 0 };
    int32_t tick { 0 };
    // A replacement takes the record's placement values instead of the old object's.
    bool ownTransform { false };
    // The placement data the record's object is made with; may be empty.
    SharedPtr<SceneryPlacement> state;
    // Set when the record must be applied again after its tiles were rebuilt.
    uint8_t reapply { 0 };
};

} // namespace hvn

#pragma once

#include "core/SharedPtr.h"
#include "scene/ObjectEntity.h"

#include <cstdint>
#include <vector>

namespace hvn {

class PacketBuffer;

// Where a placed object stands: level 0..3 (-1 when absent) and world tile x, z (0..16,383).
struct PlacementPosition {
    int32_t level { -1 };
    int32_t tileX { 0 };
    int32_t tileZ { 0 };
};

// A tile of the world: level (signed), tile x and tile z, in that order.
struct TileLocation {
    int32_t level { 0 };
    int32_t x { 0 };
    int32_t z { 0 };

    // The tile's low corner in world units at height 0: {level, x * 512, 0, z * 512}, x and z
    // taken as unsigned.
    struct WorldCorner {
        int32_t level;
        float x;
        float y;
        float z;
    };
    [[nodiscard]] WorldCorner ToWorld() const
    {
        return {level, float(uint32_t(x)) * 512.0f, 0.0f, float(uint32_t(z)) * 512.0f};
    }
    bool operator==(const TileLocation&) const = default;
};

// The order of maps keyed by tile: three consecutive 32-bit fields, the first compared signed,
// the other two unsigned.
struct LessByTwoInts {
    bool operator()(const TileLocation& a, const TileLocation& b) const
    {
        if (a.level != b.level)
            return a.level < b.level;
        if (a.x != b.x)
            return uint32_t(a.x) < uint32_t(b.x);
        return uint32_t(a.z) < uint32_t(b.z);
    }
};

// Lists a server message attaches to a placed object, kept in wire order: 32-bit values and two
// lists of 16-bit values. Each has a serial id from a process-wide counter that starts at 1 and
// is never reused. Objects come from a pool of 32 (the heap beyond). Main thread only, apart
// from the pool.
class PlacementOverrides {
public:
    PlacementOverrides(int32_t id, std::vector<uint32_t> values, std::vector<uint16_t> firstShorts,
                       std::vector<uint16_t> secondShorts)
        : id(id)
        , values(std::move(values))
        , firstShorts(std::move(firstShorts))
        , secondShorts(std::move(secondShorts))
    {
    }

    // Takes the next serial id.
    [[nodiscard]] static SharedPtr<PlacementOverrides> Create(std::vector<uint32_t> values,
                                                              std::vector<uint16_t> firstShorts,
                                                              std::vector<uint16_t> secondShorts);
    // The id the next object will get.
    [[nodiscard]] static int32_t NextId();

    int32_t id;
    std::vector<uint32_t> values;
    std::vector<uint16_t> firstShorts;
    std::vector<uint16_t> secondShorts;
};

// Reads a placed object's shape byte into `transform`: rotation (bits 0-1) and shape (bits 2-6).
// With bit 7 set, a transform block follows in `buffer`: a flags byte, then signed 16-bit
// values for the flagged fields (bit 0 a quaternion of four values / 32768 with x and z negated,
// bits 1-3 offsets x, -y, z, bit 4 one uniform scale / 128 that stands for bits 5-7, else bits
// 5-7 scales x, y, z / 128). Unflagged fields take their defaults. Nothing more is read without
// bit 7. False when the buffer ran out.
bool ReadPlacementTransform(ObjectPlacement& transform, uint8_t shapeByte, PacketBuffer& buffer);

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
    // The key of the record's tile slot: layer << 30 | x << 14 | z | (level << 28 & 0x30000000),
    // plus bit 32 unless the shape is 23 or 24. x and z are ORed in unmasked: callers keep tiles
    // inside 0..16,383 (InTileRange), as larger ones spill into the other fields.
    [[nodiscard]] static uint64_t PlacementKey(int32_t level, int32_t tileX, int32_t tileZ, uint8_t shape);
    [[nodiscard]] uint64_t PlacementKey() const
    {
        return PlacementKey(position.level, position.tileX, position.tileZ, placement.shape);
    }
    // Tiles 0..16,383 on both axes.
    [[nodiscard]] static bool InTileRange(int32_t tileX, int32_t tileZ)
    {
        return tileX >= 0 && tileX <= kMaxTile && tileZ >= 0 && tileZ <= kMaxTile;
    }
    static constexpr int32_t kMaxTile = 16383;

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
    // Lists attached by the server; empty unless a message sent them.
    SharedPtr<PlacementOverrides> overrides;
    // Set when the record must be applied again after its tiles were rebuilt.
    uint8_t reapply { 0 };
};

} // namespace hvn

#pragma once

#include "core/SharedPtr.h"
#include "scene/PlacementRecord.h"

#include <cstdint>
#include <map>
#include <vector>

namespace hvn {

class Scene;
class SceneManager;
class SceneryZone;

// The placement changes the server sends (doors opening, trees falling, objects appearing) that
// wait until the map square and zone of their tile can take them. Applied changes that differ from
// the map are remembered by {type class, special, level, tile} and applied again whenever the
// scene rebuilds their tiles.
//
// Main thread only.
class PlacementChangeQueue {
public:
    // Area modes in which records outside the area wait instead of being dropped.
    static constexpr int32_t kKeepOutsideA = 6;
    static constexpr int32_t kKeepOutsideB = 7;

    struct Key {
        int32_t typeClass { 0 };
        uint8_t special { 0 };
        int32_t level { 0 };
        uint32_t tileX { 0 };
        uint32_t tileZ { 0 };
    };
    // Type class, then special, then level (signed), tile x and tile z (unsigned).
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const;
    };
    using AppliedMap = std::multimap<Key, SharedPtr<PlacementRecord>, KeyLess>;

    explicit PlacementChangeQueue(const SceneManager* scenes) : m_scenes(scenes) {}
    // The scene manager whose current scene the records apply to; null while there is none
    // (the records then wait).
    void SetScenes(const SceneManager* scenes) { m_scenes = scenes; }

    // The type class of a placement type: 0 for 0-3 and 23, 1 for 4-8 and 24, 2 for 9-21, 3 for 22
    // and above 24.
    [[nodiscard]] static int32_t TypeClass(uint8_t type);
    [[nodiscard]] static Key KeyOf(const PlacementRecord& record);
    // The zone holding the record's tile in `scene`, or null.
    [[nodiscard]] static SceneryZone* ZoneOf(const Scene& scene, const PlacementRecord& record);
    // The object a record names in `scene` for those who follow it rather than change it (an
    // interface shown over a placed object): what the record's zone finds in the record's tile
    // slot, when that is a placed or item object. A batch that owns the slot's instance, or
    // nothing there, gives null.
    [[nodiscard]] static ObjectEntity* FindStandingObject(const Scene& scene, const PlacementRecord& record);

    // The slot key of a remembered entry, computed from its key fields as from a record.
    [[nodiscard]] static uint64_t PlacementKeyOf(const Key& key);
    // What a remembered record becomes when its entry goes: level -1, tile 0, 0, rotation 0,
    // object id and state value -1, no overrides or held data; the shape stays.
    static void ResetRecord(PlacementRecord& record);

    void Push(SharedPtr<PlacementRecord> record) { pending.push_back(std::move(record)); }
    // Appends a record from a server message. A mode-4 record first removes the waiting mode-2
    // records of its slot (by PlacementKey); the rest keep their order.
    void Queue(SharedPtr<PlacementRecord> record);
    // Resets and forgets every remembered entry with min.level <= level <= max.level,
    // min.x <= x < max.x and min.z <= z < max.z. The waiting records stay.
    void ClearArea(const TileLocation& min, const TileLocation& max);
    // Empties a slot before a removal: the remembered entries with this key are reset, every
    // waiting record of the key (whatever its mode) is dropped, and the entries are forgotten.
    void ClearSlot(uint64_t placementKey);
    // Drops the waiting records on `level` inside [x, x + size) x [z, z + size).
    void RemoveWaitingInArea(int32_t level, int32_t x, int32_t z, int32_t size);
    // Forgets everything (world resets).
    void Clear();
    // Every application mode change: everything is forgotten and the kept region becomes empty.
    void OnAppModeChange();
    // The map region moved to [baseX, baseX + size] x [baseZ, baseZ + size]. Region kind 7 grows
    // a kept region that is not empty and forgets nothing; otherwise the region is replaced, and
    // unless the kind is 6 or 7 the remembered entries outside it (bounds inclusive) are reset
    // and forgotten.
    void UpdateRegion(int32_t baseX, int32_t baseZ, int32_t size);
    // Whether the zone can take the record now.
    [[nodiscard]] bool CanApply(SceneryZone& zone, const PlacementRecord& record) const;
    // Applies every pending record whose zone can take it; drops those outside the area that
    // cannot be applied (unless the area mode keeps them).
    void Update();
    // Marks the remembered records inside the scene's changed areas and applies the marked ones
    // their zones can take; those whose zone is changing band stay marked.
    void Recheck();
    [[nodiscard]] bool InArea(const PlacementRecord& record) const;

    uint8_t keepAll { 0 };
    // The region kind the scene messages set before a region update (3 until then).
    int32_t areaMode { 3 };
    // Min tile x, max tile x, min tile z, max tile z, inclusive.
    int32_t area[4] {};
    AppliedMap applied;
    std::vector<SharedPtr<PlacementRecord>> pending;

private:
    void Forget(const Key& key);
    [[nodiscard]] static bool SameAsMap(SceneryZone& zone, const PlacementRecord& record);

    const SceneManager* m_scenes;
};

} // namespace hvn

#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "definitions/GlobalRecords.h"
#include "models/requests/AppearancePartCache.h"
#include "models/requests/ModelRequest.h"
#include "models/requests/SlotCustomisation.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class ItemDefinition;
class ModelSetDefinition;
struct ModelRequestContext;

// Where an appearance build finds the definitions of its parts. Every lookup answers null while
// the registry is not ready, and for an id it does not know. Main thread.
class AppearancePartDefinitions {
public:
    virtual ~AppearancePartDefinitions() = default;
    [[nodiscard]] virtual SharedPtr<ModelSetDefinition> FindBodyPart(int32_t id) = 0;
    [[nodiscard]] virtual SharedPtr<ItemDefinition> FindItem(int32_t id) = 0;
    // The model of the definition that stands for the whole appearance, as that definition's own
    // model request answers; Pending while the definition cannot be found.
    [[nodiscard]] virtual ArchiveStatus RequestOverrideModel(int32_t id, AssetHandle& out) = 0;
    // The palette an appearance's colour row chooses from: list 1 holds model colours (row 1),
    // list 2 material ids (row 2). Per row entry, up to four values of the part models, each with
    // the replacements a choice picks from. Null while there is none.
    [[nodiscard]] virtual const GlobalRecord3::ListTable* Palette(int32_t list)
    {
        (void)list;
        return nullptr;
    }
    // The part models shared by every set that finds its parts here; null: each set builds its
    // own.
    [[nodiscard]] virtual AppearancePartCache* SharedParts() { return nullptr; }
};

// The slot replacements of one colour row over its palette: entry g's choice picks, for every
// value of the entry, the replacement at that index (a value without one keeps its colour). Empty
// without a palette or without a row.
[[nodiscard]] SlotReplacementSet PaletteReplacements(const Vector<uint8_t>& row, const GlobalRecord3::ListTable* palette);

// A block holding a copy of a built model's handle; from a pool of 256 (the heap beyond), safe to
// release on any thread.
struct BuiltModelHolder {
    explicit BuiltModelHolder(const AssetHandle& built) : handle(built) {}
    AssetHandle handle;
};

struct BuiltModelHolderPool {
    [[nodiscard]] static SharedPtr<BuiltModelHolder> Make(const AssetHandle& built);
    // Live holders in the pool (heap ones not counted).
    [[nodiscard]] static int32_t Count();
};

// A model assembled from slots (a figure dressed one item at a time): per slot two definition ids and
// an optional customisation, a variant and two byte strings; two built models (primary and
// secondary) with their per-slot part handles, and for each a cache of the four most recently
// built appearances. Owners lay two temporary overrides (kinds 1 and 0) over one slot each,
// hiding further slots, and take them off again. Main thread.
class ModelResourceSet {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kValueNone = 0xFFFF;
    static constexpr size_t kCacheEntries = 4;

    struct Slot {
        uint32_t firstId = kNone;
        uint32_t secondId = kNone;
    };
    // The appearance that builds are cached by.
    struct Appearance {
        Vector<Slot> slots;
        Vector<SharedPtr<SlotCustomisation>> customisations;
        Vector<uint8_t> bytes1;
        Vector<uint8_t> bytes2;
        uint32_t variant = 0;
    };
    // Which slot an override kind replaces (-1: none) and which slots it hides.
    struct OverrideLayout {
        int32_t slot = -1;
        Vector<uint32_t> hidden;
    };
    struct SavedSlot {
        uint32_t index = 0;
        uint32_t secondId = kNone;
        SharedPtr<SlotCustomisation> customisation;
    };
    struct OverrideRecord {
        uint8_t active = 0;
        uint32_t savedSecondId = kNone;
        SharedPtr<SlotCustomisation> savedCustomisation;
        std::vector<SavedSlot> savedHidden; // sorted by index, unique
    };
    struct BuiltModelCacheEntry {
        int64_t lastUsed = -1; // never filled
        uint32_t variant = 0;
        Vector<Slot> slots;
        Vector<SharedPtr<SlotCustomisation>> customisations;
        Vector<uint8_t> bytes1;
        Vector<uint8_t> bytes2;
        SharedPtr<BuiltModelHolder> holder;
    };
    enum class CacheGroup : uint8_t { Secondary = 0, Primary = 1 };

    // `slotCount` slots, all empty.
    explicit ModelResourceSet(size_t slotCount);

    // Lays an override of `kind` (1 or 0) over the layout's slot: saves what it changes once,
    // sets the slot's second id to `value` (0xFFFF: none), clears its customisation and empties
    // the hidden slots, resetting the part handles of every slot it changes and, when anything
    // changed, both model handles. A layout slot or hidden index at or past the slot count is
    // left alone (reported once per set). Answers whether anything changed.
    bool ApplyOverride(uint8_t kind, uint32_t value);
    // Restores what the kind's override saved and deactivates it; false when inactive or nothing
    // changed.
    bool RemoveOverride(uint8_t kind);
    // Records a finished build of the group for the current appearance: refreshes an equal
    // entry's time, else replaces the least recently used entry (never-filled ones first).
    void RememberBuiltModel(CacheGroup group, const AssetHandle& built);
    // The primary model of the appearance into `out`, polled: Ready once it is assembled, Pending
    // while parts are fetched or built (call again), NotFound when a part's model file does not
    // exist. Slot i is a body part when its first id is set, else a worn item by its second id,
    // else empty. Each part's model is built on the asset queue; once every part is there they
    // are merged, finished and remembered among the four recent appearances, so that a look worn
    // a moment ago is taken again without a build. A set with a single definition id shows that
    // definition's model instead. `out` keeps its contents on the NotFound and waiting paths.
    // When the part definitions share their parts, a part another set built (or is building)
    // under an equal key is taken instead of asked for again.
    [[nodiscard]] ArchiveStatus BuildModel(const ModelRequestContext& models, AssetHandle& out);
    // Drops every built model, part and cached appearance, keeping the appearance itself.
    void ReleaseAll();
    // The render device lost its objects unless `keep`: everything built is released.
    void OnDeviceReset(bool keep)
    {
        if (!keep)
            ReleaseAll();
    }

    // The entry of the group equal to the current appearance, or null.
    [[nodiscard]] const BuiltModelCacheEntry* FindBuiltModel(CacheGroup group) const;

    [[nodiscard]] bool Equals(const BuiltModelCacheEntry& entry) const;

    Appearance appearance;
    std::array<OverrideLayout, 2> layouts {}; // by kind
    std::array<OverrideRecord, 2> overrides {}; // by kind
    std::array<std::array<BuiltModelCacheEntry, kCacheEntries>, 2> builtModels {}; // by CacheGroup
    // Per slot: the part handles of the secondary and the primary model.
    Vector<std::array<AssetHandle, 2>> partHandles;
    std::array<AssetHandle, 2> modelHandles {}; // by CacheGroup
    uint32_t singleDefinitionId = kNone;
    // Added to the lightness factor of every part's build.
    uint16_t value16 = 0;
    // Where the builds look parts up; nothing is built without it. Borrowed.
    AppearancePartDefinitions* partDefinitions = nullptr;
    uint64_t lastBuildTime = 0;
    // The set's own model cache and pending builds.
    ResourceSet resources;
    // How many overrides were refused for a slot past the slot count (reported on the first).
    uint32_t refusedOverrides = 0;

    // The priority and level of part builds: parts come back with their materials applied and are
    // given their atlas materials and buffers once merged.
    static constexpr int32_t kPartPriority = 4096;
    static constexpr uint8_t kPartLevel = 2;

private:
    [[nodiscard]] BuiltModelCacheEntry* FindBuiltModelForUse(CacheGroup group);
    [[nodiscard]] ArchiveStatus PartStatus(size_t slot, const ModelRequestContext& models);
    // What slot i's part build depends on (the slot is filled).
    [[nodiscard]] AppearancePartKey PartKey(size_t slot) const;
    void Assemble(const ModelRequestContext& models);
    void ResetPartHandles(size_t slot);
    [[nodiscard]] bool SlotInRange(int64_t slot);
};

} // namespace hvn

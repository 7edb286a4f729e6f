#pragma once

#include "core/PooledHashTable.h"
#include "core/SharedPtr.h"
#include "gl/DeviceListener.h"
#include "shaders/AtlasGrid.h"
#include "shaders/RenderUtilities.h"
#include "textures/MaterialSettingsBlock.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class GpuTexture;
class MaterialTable;
class TextureManager;
struct MaterialRecord;

// The two families of shared atlases; a request of one kind is never served by the other. Rgba
// atlases always hold 32-bit RGBA texels, Default ones the device's compressed format.
enum class AtlasKind : uint8_t { Default = 0, Rgba = 1 };

// The atlas geometry every new atlas copies from its manager.
struct AtlasConfig {
    uint32_t cellSize = 16;
    uint32_t gridWidth = 256;
    uint32_t borderCells = 2;
    uint32_t borderCellsAlt = 2;
    // Level limits: (uncompressed, compressed) for the first and the second group of sampling
    // features.
    std::array<uint32_t, 4> mipLevelLimits {5, 5, 4, 4};
    // Top levels left out of every upload.
    uint32_t mipBias = 0;

    // Presets 0 to 3 (mip bias 2, 1, 0; preset 3 doubles the grid); others give preset 2.
    [[nodiscard]] static AtlasConfig Preset(int32_t preset);

    bool operator==(const AtlasConfig&) const = default;
};

// One material of a list admitted into an atlas. A texture with size 0 is absent; a negative
// texture id stands for the atlas's default texture of its position.
struct AtlasMaterialRequest {
    int32_t materialId = -1;
    // 0 or 2 may stage through a pixel-unpack buffer, 1 uploads at once; 2 leaves earlier
    // staged copies of the same rectangle alone.
    uint8_t uploadMode = 0;
    // The caller's request flag byte (the model's).
    uint8_t flag = 0;
    std::array<int32_t, 3> textureIds {-1, -1, -1};
    std::array<int32_t, 3> textureSizes {0, 0, 0};

    bool operator==(const AtlasMaterialRequest&) const = default;
};

// Largest sum of squared sizes first; the order admission expects.
void SortAtlasRequests(std::span<AtlasMaterialRequest> requests);
// The sum the order is by.
[[nodiscard]] int64_t AtlasRequestSortKey(const AtlasMaterialRequest& request);

// The texture detail rule: a material record's three (texture id, size) pairs at texture detail
// 0, 1 or 2 (ids -1 and sizes 0 where absent).
void MaterialTexturePairs(const MaterialRecord& record, int32_t detail, std::array<int32_t, 3>& ids,
                          std::array<int32_t, 3>& sizes);
// The request of one material record.
[[nodiscard]] AtlasMaterialRequest MaterialRequestFromRecord(const MaterialRecord& record, int32_t detail,
                                                             uint8_t flagByte);

// What the atlas's GPU side needs to know of the device.
struct AtlasDeviceFeatures {
    bool s3tc = false;
    bool etc2 = false;
    bool srgb = false;
    bool pixelUnpackBuffers = false;
    // Settings slots are reset by copying from the default slots instead of from the default
    // buffers (the main context defers its calls and this is not its thread).
    bool copyResets = false;
    // The three sampling features that pick the level-limit pair.
    bool samplingA = false;
    bool samplingB = false;
    bool samplingC = false;
};

// The features of the render device (none without one).
[[nodiscard]] AtlasDeviceFeatures AtlasFeaturesFromRenderDevice();

// One of an atlas's two textures on the device. The texture manager's device makes them; tests
// record what they are asked.
class AtlasSurface {
public:
    // Sampler choices of CreateStorage.
    static constexpr uint32_t kSamplerSettings = 0;
    static constexpr uint32_t kSamplerDefault2D = 1;
    // Replaces the sampler after the atlas texture's creation.
    static constexpr uint32_t kSamplerAtlas = 2;

    virtual ~AtlasSurface() = default;
    // Storage without pixels, dropping queued staged uploads; false when none could be made.
    virtual bool CreateStorage(uint32_t width, uint32_t height, uint32_t levels, bool mipmapped, uint32_t sampler,
                               uint32_t format, uint32_t usableLevels) = 0;
    virtual void SetSampler(uint32_t sampler) = 0;
    // One level's rectangle (null data: only the storage of that rectangle).
    virtual void UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                              const void* data, uint8_t uploadMode) = 0;
    // Drops the queued staged uploads and the storage.
    virtual void ReleaseStorage() = 0;
    [[nodiscard]] virtual bool HasStorage() const = 0;
    [[nodiscard]] virtual uint32_t LevelCount() const = 0;
    [[nodiscard]] virtual uint32_t Format() const = 0;
    // The device texture to bind, or null.
    [[nodiscard]] virtual GpuTexture* Texture() = 0;
};

// The device side the atlases of one manager share: their surfaces, the two default settings
// buffers and the two ways of resetting a settings slot.
class AtlasDevice {
public:
    virtual ~AtlasDevice() = default;
    [[nodiscard]] virtual AtlasDeviceFeatures Features() const = 0;
    [[nodiscard]] virtual std::unique_ptr<AtlasSurface> MakeSurface(const char* name) = 0;
    // Creates default buffer 0 (normal layout) or 1 (alternative) from a block unless it exists.
    virtual void CreateDefaultSettingsBuffer(uint32_t layout, const uint8_t* block48) = 0;
    // The two default blocks as just written to slots 1 and 3, whatever the device's buffers: a
    // device that can neither reset from a buffer nor copy texels writes these instead.
    virtual void RememberDefaultBlocks(const uint8_t* /*normal48*/, const uint8_t* /*alternative48*/) {}
    // Uploads default buffer `layout` into the 3 x 4 texels at (x, y) of the settings surface.
    virtual void ResetFromDefaultBuffer(AtlasSurface& settings, uint32_t layout, int32_t x, int32_t y) = 0;
    // Copies the 3 x 4 texels at (fromX, fromY) to (toX, toY) within the settings surface.
    virtual void CopySettingsTexels(AtlasSurface& settings, int32_t fromX, int32_t fromY, int32_t toX,
                                    int32_t toY) = 0;
    virtual void ReleaseDefaultSettingsBuffers() = 0;
};

struct AtlasTextureEntry {
    int32_t textureId = -1;
    uint32_t cellX = 0;
    uint32_t cellY = 0;
    uint32_t size = 0;
    // -1 for the permanent default textures.
    int32_t refCount = 0;
    uint8_t pending = 0;
};

struct AtlasMaterialEntry {
    int32_t materialId = -1;
    std::array<int32_t, 3> textureIds {-1, -1, -1};
    int32_t settingsSlot = -1;
    int32_t refCount = 0;
    uint8_t dirty = 0;
    uint8_t uploadMode = 0;
    // The first `slotCount` of `slots` are the entries of the textures of textureIds that are in
    // the atlas, in textureIds order, as a lookup found them in the atlas's slot epoch
    // `slotsEpoch` (0: never); counting references goes through them while that epoch holds.
    uint8_t slotCount = 0;
    uint32_t slotsEpoch = 0;
    std::array<AtlasTextureEntry*, 3> slots {};
};

// A texture id and material id list spilling to the heap past its inline room.
class AtlasIdList {
public:
    static constexpr size_t kInline = 256;
    void PushBack(int32_t id);
    void Clear();
    [[nodiscard]] size_t Size() const { return m_size; }
    [[nodiscard]] int32_t operator[](size_t index) const
    {
        return index < kInline ? m_inline[index] : m_heap[index - kInline];
    }

private:
    std::array<int32_t, kInline> m_inline {};
    std::vector<int32_t> m_heap;
    size_t m_size = 0;
};

// Packs the textures of up to 1,344 materials into the cells of one square atlas texture
// ("TextureAtlas") and gives each a 3 x 4-texel settings block in a 128 x 128 texture
// ("MaterialSettings"), so that many materials draw with one texture binding. Shared atlases
// belong to a TextureManager (which makes them through AcquireAtlasBinding); packing atlases,
// one per thread and kind, have no manager and no device storage and only simulate packing.
//
// Main thread for shared atlases; a packing atlas only on its own thread.
class TextureAtlas final : public DeviceListener {
public:
    static constexpr uint32_t kSettingsSlots = 1344;
    static constexpr uint32_t kSlotsPerRow = 42;
    static constexpr uint32_t kSettingsSize = 128;
    static constexpr uint32_t kReservedCount = 4;
    static constexpr uint32_t kReservedCells = 4;
    // Notifications a texture stays recent after its upload, and the age its materials' blocks
    // wait for.
    static constexpr uint32_t kRecentFrames = 8;
    static constexpr uint32_t kSettingsWaitFrames = 5;
    static constexpr size_t kSlotNodes = 513;
    static constexpr size_t kMaterialNodes = 757;
    static constexpr size_t kPendingTextureNodes = 129;
    static constexpr size_t kPendingSettingsNodes = 257;

    // A shared atlas (manager given, index >= 0) or a packing atlas (manager null, index -1).
    TextureAtlas(TextureManager* manager, int32_t atlasIndex, const AtlasConfig& config, AtlasKind kind,
                 bool useAltBorder);
    ~TextureAtlas() override;
    TextureAtlas(const TextureAtlas&) = delete;
    TextureAtlas& operator=(const TextureAtlas&) = delete;

    // The calling thread's packing atlas of the kind, made with the arguments on first use.
    [[nodiscard]] static TextureAtlas& GetThreadPackingAtlas(const AtlasConfig& config, AtlasKind kind,
                                                             bool useAltBorder);

    // Admission: true when every request is in the atlas afterwards; false, with the atlas as it
    // was, when it is full.
    [[nodiscard]] bool AdmitMaterials(std::span<const AtlasMaterialRequest> requests);
    // The packing simulation of a packing atlas: every request's textures placed and a settings
    // slot taken unless its material is in already. True when all are in; false when the atlas
    // ran out of cells or slots, and the atlas is then emptied (reserved entries included), so
    // the next simulation on the thread starts from the whole grid.
    [[nodiscard]] bool AddMaterialsForPacking(std::span<const AtlasMaterialRequest> requests);
    // Frees every cell, forgets every texture and material and every settings slot.
    void EmptyForPacking();
    void PlaceTexture(uint8_t pending, int32_t textureId, uint32_t size, const AtlasGrid::Block& region);
    void AddMaterialReference(const AtlasMaterialRequest& request);
    // One binding's release of its requests: counts go down, ids at 0 are queued for
    // ApplyReleases.
    void ReleaseMaterialReferences(std::span<const AtlasMaterialRequest> requests);

    // The binding side, which remembers the entries it counted so that its release needs no
    // lookup. A remembered entry stays valid while the reference epoch is unchanged: an entry is
    // erased only at count 0, and every decrement that is not the remembering binding's own
    // (a forced drop, or a release that found its material by id) starts a new epoch.
    //
    // Whether every request's material is present, with a reference unless its id is negative;
    // entries[i] is then request i's entry (null for negative ids). entries has the requests' size.
    [[nodiscard]] bool FindResidentMaterials(std::span<const AtlasMaterialRequest> requests,
                                             std::span<AtlasMaterialEntry*> entries);
    // AddMaterialReference for each request; entries[i], when not null, is request i's entry as
    // FindResidentMaterials found it. Afterwards entries[i] is the counted entry or null.
    void AddMaterialReferences(std::span<const AtlasMaterialRequest> requests, std::span<AtlasMaterialEntry*> entries);
    // Undoes AddMaterialReferences made in reference epoch `epoch` and slot epoch `slotEpoch`:
    // through the entries while the reference epoch holds, else as ReleaseMaterialReferences.
    void ReleaseCountedReferences(std::span<const AtlasMaterialRequest> requests,
                                  std::span<AtlasMaterialEntry* const> entries, uint32_t epoch,
                                  uint32_t slotEpoch);
    [[nodiscard]] uint32_t ReferenceEpoch() const { return m_referenceEpoch; }
    // Changes whenever texture entries come or go or a material names other textures.
    [[nodiscard]] uint32_t SlotEpoch() const { return m_slotEpoch; }
    // Packed (row << 8) | column of the material's settings slot; 0 and false when absent.
    [[nodiscard]] bool GetSettingsSlotXY(int32_t materialId, uint16_t& packed) const;
    [[nodiscard]] bool AreTexturesReady(std::span<const AtlasMaterialRequest> requests) const;
    // The (x, y, size) interior cells of the material's three textures; zeros when absent.
    [[nodiscard]] std::array<std::array<uint32_t, 3>, 3> GetMaterialTextureCoords(int32_t materialId,
                                                                                 uint32_t border) const;

    // The device side.
    void ChooseSourceFlags();
    // Levels and usable levels of a texture of edge `edge` in `flags`; answers the texel sum.
    [[nodiscard]] uint32_t ComputeLevelCount(uint32_t flags, uint32_t edge, uint32_t& levels,
                                             uint32_t& usableLevels) const;
    void InitReserved();
    void Rebuild();
    void UploadMipLevels(AtlasSurface& texture, bool compressed, uint8_t uploadMode, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t byteSize,
                         uint32_t levelCount);
    void ResetSettingsSlot(int32_t slot, bool altLayout);
    void WriteDefaultSettings();
    void FrameStep();
    void ApplyReleases();
    // The device's frame notification: ages the recent uploads.
    void OnFrame() override;
    // Drops the queued staged uploads and the storage of both textures.
    void ReleaseStorage();

    // What a draw binds.
    [[nodiscard]] TextureAtlasBinding DrawBinding() const;

    // Observers.
    [[nodiscard]] int32_t AtlasIndex() const { return m_atlasIndex; }
    [[nodiscard]] AtlasKind Kind() const { return m_kind; }
    [[nodiscard]] TextureManager* Manager() const { return m_manager; }
    [[nodiscard]] uint32_t SourceFlags() const { return m_sourceFlags; }
    [[nodiscard]] uint32_t AtlasSize() const { return uint32_t(m_grid.TextureSize()); }
    [[nodiscard]] uint32_t Border() const { return m_grid.BorderCells(); }
    [[nodiscard]] uint32_t CellSize() const { return m_config.cellSize; }
    [[nodiscard]] uint32_t GridWidth() const { return m_grid.CellsPerSide(); }
    [[nodiscard]] const AtlasGrid& Grid() const { return m_grid; }
    [[nodiscard]] int32_t SettingsSlotCount() const { return m_settingsSlotCount; }
    [[nodiscard]] const AtlasTextureEntry* FindSlot(int32_t textureId) const { return m_slots.FindValue(textureId); }
    [[nodiscard]] const AtlasMaterialEntry* FindMaterial(int32_t materialId) const
    {
        return m_materials.FindValue(materialId);
    }
    [[nodiscard]] size_t SlotCount() const { return size_t(m_slots.Size()); }
    [[nodiscard]] size_t MaterialCount() const { return size_t(m_materials.Size()); }
    [[nodiscard]] bool IsTexturePending(int32_t textureId) const { return m_pendingTextures.FindValue(textureId); }
    [[nodiscard]] bool HasPendingSettings(int32_t materialId) const
    {
        return m_pendingSettings.FindValue(materialId) != nullptr;
    }
    [[nodiscard]] bool UploadsPending() const { return m_uploadsPending != 0; }
    [[nodiscard]] const std::map<int32_t, uint32_t>& RecentUploads() const { return m_recentUploads; }
    [[nodiscard]] size_t SettingsResetCount() const { return m_settingsResets.size(); }
    [[nodiscard]] bool HasStorage() const;
    [[nodiscard]] AtlasSurface* AtlasTexture() const { return m_atlasTexture.get(); }
    [[nodiscard]] AtlasSurface* SettingsTexture() const { return m_settingsTexture.get(); }

private:
    struct Position {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct TempRecord {
        std::array<Position, 3> positions {};
    };

    [[nodiscard]] uint32_t RegionCells(uint32_t size) const;
    // Marks the lowest free settings slot used and answers it; the caller has checked that one is
    // free.
    [[nodiscard]] int32_t TakeSettingsSlot();
    void FreeRegion(const AtlasTextureEntry& slot);
    void Rollback();
    [[nodiscard]] const MaterialRecord* RecordFor(int32_t materialId) const;
    [[nodiscard]] AtlasDevice* Device() const;
    void WriteSettingsBlock(int32_t slot, const MaterialSettingsBlock& block, uint8_t uploadMode);
    // Resets a slot now or queues the reset, as the device allows.
    void ResetOrQueue(int32_t slot, bool altLayout);
    // Coordinates of texture j of a material for its block; `tempPosition` is the admission's
    // position of a texture with an id (null: the slot's).
    void BlockCoords(int32_t textureId, uint32_t j, const Position* tempPosition, uint32_t& x, uint32_t& y,
                     uint32_t& size) const;
    void UploadTexture(int32_t textureId, const AtlasTextureEntry& slot, uint8_t uploadMode, bool& uploaded);
    void DropMaterialReferences(AtlasMaterialEntry& material);
    void DropTextureReferences(int32_t textureId, int32_t count);
    void AddReference(AtlasMaterialEntry& material);
    void ReleaseReference(AtlasMaterialEntry& material);
    // Looks the material's texture entries up again unless they were found in the current slot
    // epoch.
    void RefreshMaterialSlots(AtlasMaterialEntry& material);
    void DropSlotReference(AtlasTextureEntry& slot);
    // Out of line: a count reaching 0 is the rare end of a release.
    void QueueReleasedMaterial(int32_t materialId);
    void QueueReleasedTexture(int32_t textureId);
    // A texture entry was added or erased, or a material names other textures: every material's
    // remembered texture entries are stale.
    void NewSlotEpoch();
    // A count was lowered that a binding may have counted: every binding's remembered entries are
    // stale.
    void NewReferenceEpoch();

    TextureManager* m_manager;
    int32_t m_atlasIndex;
    AtlasConfig m_config;
    AtlasKind m_kind;
    bool m_useAltBorder;
    AtlasGrid m_grid;
    uint32_t m_sourceFlags = 0;
    PooledHashTable<int32_t, AtlasTextureEntry, kSlotNodes, 2 * kSlotNodes> m_slots {kSlotNodes + 1};
    PooledHashTable<int32_t, AtlasMaterialEntry, kMaterialNodes, 2 * kMaterialNodes> m_materials {kMaterialNodes + 1};
    PooledHashTable<int32_t, uint8_t, kPendingTextureNodes, 2 * kPendingTextureNodes> m_pendingTextures {
        kPendingTextureNodes + 1};
    std::map<int32_t, uint32_t> m_recentUploads;
    uint8_t m_uploadsPending = 0;
    std::unique_ptr<AtlasSurface> m_atlasTexture;
    std::unique_ptr<AtlasSurface> m_settingsTexture;
    AtlasIdList m_releasedMaterials;
    AtlasIdList m_releasedTextures;
    PooledHashTable<int32_t, MaterialSettingsBlock, kPendingSettingsNodes, 2 * kPendingSettingsNodes>
        m_pendingSettings {kPendingSettingsNodes + 1};
    std::array<uint8_t, kSettingsSlots> m_settingsSlotUsed {};
    int32_t m_settingsSlotCount = 0;
    std::vector<int32_t> m_settingsResets;
    std::vector<TempRecord> m_temp;
    // Ids collected while a map is walked, erased afterwards; keeps its room between calls.
    std::vector<int32_t> m_scratchIds;
    // Both start at 1 so that a fresh entry's 0 never matches.
    uint32_t m_referenceEpoch = 1;
    uint32_t m_slotEpoch = 1;
};

// Whether the list certainly fits a fresh grid of the atlas's geometry: one region of the largest
// texture size for every non-empty texture of the list (counted per request) and the reserved
// ones. `reserveAtlasEdge` leaves the grid's last row and column out, as devices that need it do.
[[nodiscard]] bool EstimateAtlasFit(const TextureAtlas& atlas, std::span<const AtlasMaterialRequest> requests,
                                    bool reserveAtlasEdge = false);

// Whether a material list can share one page of the thread's packing atlas: a list of fewer than
// kSettingsSlots requests that the estimate accepts fits at once; any other list fits only when
// the packing simulation places it (which leaves it in the atlas, or empties the atlas when it
// does not fit). Thread that owns the packing atlas.
[[nodiscard]] bool FitsPackingAtlas(TextureAtlas& packing, std::span<const AtlasMaterialRequest> requests,
                                    bool reserveAtlasEdge = false);

// The handle a renderable keeps while it draws from an atlas: it keeps the atlas alive and its
// materials resident. Its destruction only lowers the counts; the atlas reclaims at its next
// frame step.
struct AtlasBinding {
    int32_t atlasIndex = -1;
    SharedPtr<TextureAtlas> atlas;
    std::vector<AtlasMaterialRequest> requests;
    // The entries the acquire counted, one per request (or none: the release then finds them by
    // id), and the atlas's reference epoch at that time.
    std::vector<AtlasMaterialEntry*> countedEntries;
    uint32_t countedEpoch = 0;
    // The atlas's slot epoch when the acquire counted.
    uint32_t countedSlotEpoch = 0;

    AtlasBinding() = default;
    AtlasBinding(const AtlasBinding&) = delete;
    AtlasBinding& operator=(const AtlasBinding&) = delete;
    ~AtlasBinding() { ReleaseReferences(); }

    // Lowers the counts this binding holds and drops the atlas; the lists stay as they are.
    void ReleaseReferences();
};

// A binding with room for `requestCount` requests and counted entries, empty otherwise. The
// calling thread keeps the blocks of its last released bindings (with their lists' room) and
// hands them out again, so that steady acquiring and dropping allocates nothing; an empty
// reference when memory runs out.
[[nodiscard]] SharedPtr<AtlasBinding> MakeRecycledAtlasBinding(size_t requestCount);
// Blocks the calling thread keeps for its next bindings.
[[nodiscard]] size_t KeptAtlasBindingBlocks();

} // namespace hvn

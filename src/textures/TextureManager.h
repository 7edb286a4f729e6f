#pragma once

#include "archive/ArchiveStatus.h"
#include "core/LruCache.h"
#include "core/SharedPtr.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureSource.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class ArchiveStore;
class MaterialTable;
class GpuTexture;
class SpriteAtlas;
struct ArchiveHandle;
class TextureGroupSource;

// What BindTextures reads of the device and the graphics settings.
struct TextureBindOptions {
    // The device's texture level; at most 2 binds nothing.
    uint32_t textureLevel = 3;
    // The graphics texture option (0, 1 or 2); 2 asks for uncompressed textures.
    int32_t textureOption = 0;
};

// A render object's four textures: descriptors 1 to 4 (texture id, -1 for none) feed slots 1
// to 4.
struct FourTextureBinding {
    static constexpr int32_t kNoTexture = -1;
    int32_t descriptors[4] { kNoTexture, kNoTexture, kNoTexture, kNoTexture };
    SharedPtr<GpuTexture> slots[4];
};

// Turns texture ids into device textures: reads the DDS, KTX, raw or sprite group the request's
// flags select, keeps decoded data (16 MiB) and device textures (32) in two least-recently-used
// caches, builds cube maps and colour-grading volumes, and ages both caches once per frame.
// Until a group arrives, callers get the empty texture and ask again on a later frame; nothing
// that is not ready is cached.
//
// Main thread only. GL work goes through the main render context (run at once or recorded).
class TextureManager {
public:
    // The debug label of every 2D texture the manager and the sprite atlas pages create.
    static constexpr const char* kTextureLabel = "TextureManager GetHALTexture 2D";

    // Runs texture creation where GL may be issued for the main context's objects: at once, or,
    // while the main context records from the calling thread, on its render thread, waiting
    // until it has run. Any thread.
    static void RunCreation(const std::function<void()>& create);
    // Whether RunCreation would hand the work to the render thread. Any thread.
    [[nodiscard]] static bool CreationNeedsRenderThread();

    static constexpr int32_t kDataBudget = 16 * 1024 * 1024;
    static constexpr int32_t kTextureBudget = 32;
    // Cache entries idle this many frames and held only by the cache are dropped.
    static constexpr uint64_t kIdleFrames = 100;

    // `groups` (not owned) serves the four texture archives; `spriteAtlas` (not owned, may be
    // null) is the interface atlas whose pending entries UpdateFrame steps.
    explicit TextureManager(TextureGroupSource& groups, SpriteAtlas* spriteAtlas = nullptr);
    ~TextureManager();
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // The readers: Ready fills `out`; a sprite asked of DDS or KTX is NotFound without asking the
    // archive; a group that does not hold what its lengths and counts state is NotFound.
    [[nodiscard]] ArchiveStatus ReadDds(TextureData& out, TextureType type, int32_t id);
    [[nodiscard]] ArchiveStatus ReadKtx(TextureData& out, TextureType type, int32_t id);
    [[nodiscard]] ArchiveStatus ReadRaw(TextureData& out, TextureType type, int32_t id);
    // The reader that the low flag bits select.
    [[nodiscard]] ArchiveStatus ReadSource(TextureData& out, TextureType type, int32_t id, uint32_t flags);

    // The cached device texture of the request, or the empty reference while it is not
    // available. A volume is a look-up strip of n slices of n x n texels side by side (n = width
    // / height) made a n x n x n texture. The reference stays valid until the next call that
    // caches a texture; callers copy it.
    [[nodiscard]] const SharedPtr<GpuTexture>& GetHALTexture(TextureType type, int32_t id, uint32_t flags,
                                                             bool mipmapped, bool isVolume);
    // The cached decoded source, or the empty reference while it is not available.
    [[nodiscard]] const SharedPtr<TextureData>& GetTextureData(TextureType type, int32_t id, uint32_t flags);

    // A material's cube map: the material of the id when the table has it valid, else the
    // table's default record when that is valid. It must use the legacy layout and have a cube
    // map; its primary texture id names the six faces. Not cached: the caller keeps it. `Table`
    // is the renderer's material table (Count and Lookup, which answers the default record for
    // -1, an id past the end and an invalid record).
    template <typename Table>
    [[nodiscard]] SharedPtr<GpuTexture> LoadMaterialCubeMap(const Table& table, int32_t materialId, uint32_t flags,
                                                            bool mipmapped)
    {
        if (table.Count() == 0)
            return SharedPtr<GpuTexture>();
        const auto& record = table.Lookup(materialId);
        if (!record.valid || record.altLayout || !record.hasCubeMap)
            return SharedPtr<GpuTexture>();
        return LoadCubeMap(record.primaryTextureId, flags, mipmapped);
    }
    // The cube map of texture id `id`: six faces, each a full chain, one after another.
    [[nodiscard]] SharedPtr<GpuTexture> LoadCubeMap(int32_t id, uint32_t flags, bool mipmapped);

    // Once per rendered frame, before drawing: runs the frame step of every material atlas with
    // storage and drops the atlases nobody binds that hold only their reserved materials
    // (prepared ones stay), steps the sprite atlas's pending entries (unless the main context is
    // suspended), then ages both caches.
    void UpdateFrame();

    // Material atlases.
    struct AtlasListEntry {
        int32_t atlasIndex = -1;
        SharedPtr<TextureAtlas> atlas;
        // Made by PrepareAtlas: stays in the list while nobody binds it.
        bool prepared = false;
    };
    // The material table the atlases encode settings from (not owned; null: none).
    void SetMaterialTable(const MaterialTable* table) { m_materialTable = table; }
    [[nodiscard]] const MaterialTable* GetMaterialTable() const { return m_materialTable; }
    // The texture detail setting (0, 1 or 2) the atlases apply; a change takes effect at the
    // next RebuildAtlases.
    void SetTextureDetail(int32_t detail) { m_textureDetail = detail; }
    [[nodiscard]] int32_t TextureDetail() const { return m_textureDetail; }
    // The geometry every new atlas copies.
    void SetAtlasConfig(const AtlasConfig& config) { m_atlasConfig = config; }
    [[nodiscard]] const AtlasConfig& GetAtlasConfig() const { return m_atlasConfig; }
    // The device side of the atlases; without one set, the GL device once a render device
    // exists (null before).
    void SetAtlasDevice(std::unique_ptr<AtlasDevice> device) { m_atlasDevice = std::move(device); }
    [[nodiscard]] AtlasDevice* GetAtlasDevice();
    // A binding whose atlas of the kind holds every request (sorted, largest first), with one
    // reference added to each material; empty for an empty list. Requests that do not fit even
    // a fresh atlas stay absent from the kind's first atlas.
    [[nodiscard]] SharedPtr<AtlasBinding> AcquireAtlasBinding(AtlasKind kind,
                                                             std::span<const AtlasMaterialRequest> requests);
    // Makes the kind's first atlas with its storage now, unless one exists, and keeps it while
    // nobody binds it, so that the first acquire of the kind (and every acquire after its
    // bindings all went) admits into it instead of making storage. Making storage on a deferred
    // context waits for the render thread to run every frame handed to it, which during play is
    // a long stall; at start-up it is not. Answers whether the kind has an atlas with storage
    // afterwards (false without a device). Main thread.
    bool PrepareAtlas(AtlasKind kind);
    // Drops the storage of every atlas's two textures and the default settings buffers.
    void ReleaseAtlasStorage();
    // ReleaseAtlasStorage, then every atlas rebuilt in list order.
    void RebuildAtlases();
    // The renderer's static-data step rebuilds the atlases when asked.
    void RequestAtlasRebuild() { m_rebuildRequested = true; }
    [[nodiscard]] bool TakeAtlasRebuildRequest() { return std::exchange(m_rebuildRequested, false); }
    [[nodiscard]] const std::vector<AtlasListEntry>& AtlasList() const { return m_atlasList; }

    // Asks for the four textures of a render object; a ready texture gets the default sampler
    // and replaces its slot, a missing one leaves the slot as it was and makes the answer false.
    // True also when the device's texture level is 2 or lower (nothing bound).
    [[nodiscard]] bool BindTextures(FourTextureBinding& binding, const TextureBindOptions& options);
    // The two flag words of BindTextures: [0] for descriptors 1 and 2, [1] for 3 and 4.
    static void BindFlags(uint32_t out[2], bool s3tc, bool etc2, int32_t textureOption);
    // The source flags of a cube texture: uncompressed RGBA for texture option 2 or a device with
    // neither compressed family, else DXT1 faces (S3TC) or KTX faces (ETC2); plus sRGB when the
    // device has sRGB textures.
    [[nodiscard]] static uint32_t CubeTextureFlags(bool s3tc, bool etc2, bool srgb, int32_t textureOption);
    // The mipmapped cube map of texture id `id` with the device's cube texture flags.
    [[nodiscard]] SharedPtr<GpuTexture> GetCubeTexture(int32_t id, int32_t textureOption);

    // An interface component's archive image: file `imageId` of group 2 of `archive`. Pending
    // answers false (ask again next frame). Otherwise true: a decodable PNG replaces `texture`
    // with a new RGBA texture of one level; a missing or undecodable file keeps the old one.
    [[nodiscard]] static bool LoadComponentPngTexture(ArchiveStore& store, ArchiveHandle& archive, int32_t imageId,
                                                      SharedPtr<GpuTexture>& texture);
    // The same for bytes already fetched: true with `texture` replaced when they decode.
    static bool ComponentTextureFromPng(const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>& texture);

    // Drops the cached device textures and decoded sources that nobody outside the manager
    // holds any more, whatever their age (a settings change made them stale); the ones in use
    // stay. Answers how many entries went.
    size_t ReleaseUnused();

    // Empties both caches, restoring their budgets (the renderer's release of its resources).
    void ClearCaches();

    // Cache keys.
    [[nodiscard]] static uint64_t DeviceTextureKey(TextureType type, int32_t id, uint32_t flags, bool isVolume);
    [[nodiscard]] static uint64_t DataKey(TextureType type, int32_t id, uint32_t flags);

    // Observers for tests and the developer overlays.
    [[nodiscard]] size_t CachedTextureCount() const { return m_deviceTextures.Size(); }
    [[nodiscard]] size_t CachedDataCount() const { return m_dataCache.Size(); }
    [[nodiscard]] int32_t DataBudgetRemaining() const { return m_dataCache.Remaining(); }
    [[nodiscard]] bool HasTexture(uint64_t key) const { return m_deviceTextures.Contains(key); }
    [[nodiscard]] bool HasData(uint64_t key) const { return m_dataCache.Contains(key); }
    [[nodiscard]] SpriteAtlas* GetSpriteAtlas() const { return m_spriteAtlas; }

private:
    // The table prime for this many nodes is 161, the data cache's first bucket count.
    static constexpr size_t kDataNodes = 160;
    static constexpr size_t kTextureNodes = kTextureBudget;

    [[nodiscard]] ArchiveStatus ReadGroup(TextureData& out, TextureArchive archive, TextureType type, int32_t id);
    [[nodiscard]] SharedPtr<GpuTexture> CreateTexture2D(const TextureData& data, uint32_t flags, bool mipmapped);
    [[nodiscard]] SharedPtr<GpuTexture> CreateVolume(TextureData& data, uint32_t flags, bool mipmapped);
    void StepSpriteAtlas();
    // The smallest atlas index no listed atlas has, and the list position it goes to.
    [[nodiscard]] int32_t FreeAtlasIndex(size_t& position) const;
    void PlaceAtlas(size_t position, int32_t index, const SharedPtr<TextureAtlas>& atlas, bool prepared);

    TextureGroupSource& m_groups;
    SpriteAtlas* m_spriteAtlas;
    LruCache<TextureData, kDataNodes> m_dataCache;
    LruCache<GpuTexture, kTextureNodes> m_deviceTextures;
    const MaterialTable* m_materialTable = nullptr;
    int32_t m_textureDetail = 1;
    AtlasConfig m_atlasConfig = AtlasConfig::Preset(2);
    std::vector<AtlasListEntry> m_atlasList;
    std::unique_ptr<AtlasDevice> m_atlasDevice;
    bool m_rebuildRequested = false;
};

// The binding of a list of material ids (-1: the empty request): their requests at the
// manager's texture detail, sorted, acquired from the manager. Empty for an empty list.
[[nodiscard]] SharedPtr<AtlasBinding> MakeMaterialBinding(TextureManager& manager, AtlasKind kind,
                                                          std::span<const int32_t> materialIds, uint8_t flagByte);

// The atlases' device side on the GL render device (staged textures, pixel-unpack default
// buffers).
[[nodiscard]] std::unique_ptr<AtlasDevice> MakeGlAtlasDevice();

} // namespace hvn

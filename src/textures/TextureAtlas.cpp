/*
 * Packs material textures into the cells of one atlas surface and writes a small block of settings
 * texels per material into a second one. AdmitMaterials places a whole list or none of it, keeping
 * new entries marked until the list is known to fit. Pixels that are not yet available and the
 * settings blocks that depend on them wait in two queues that FrameStep works off. References are
 * counted per material and per texture; a count that reaches 0 only queues the id, and
 * ApplyReleases frees it later. Two epoch counters tell holders of cached entry pointers when to
 * look them up again. An atlas without a manager has no surfaces and serves to test whether a list
 * fits.
 */
#include "textures/TextureAtlas.h"

#include "core/Assertions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureFillPatterns.h"
#include "textures/TextureManager.h"
#include "textures/TextureSource.h"

#include <algorithm>

namespace hvn {

namespace {

using TextureSourceFlags::kSourceDxt1;
using TextureSourceFlags::kSourceDxt5;
using TextureSourceFlags::kSourceKtx;
using TextureSourceFlags::kSourceRgb;
using TextureSourceFlags::kSourceRgba;
using TextureSourceFlags::kSourceSingleChannel;
using TextureSourceFlags::kSourceSrgb;
constexpr uint32_t kCompressedSources = kSourceDxt1 | kSourceDxt5 | kSourceKtx;
constexpr uint32_t kUncompressedSources = kSourceSingleChannel | kSourceRgb | kSourceRgba;
constexpr uint8_t kUploadDirect = 1;

// The reserved materials: texture ids and whether they use the alternative layout; material -k
// holds settings slot k - 1.
struct ReservedMaterial {
    std::array<int32_t, 3> textureIds;
    bool altLayout;
};
// The positions matter: entries 1 and 3, materials -2 and -4, are the blocks WriteDefaultSettings
// hands to the device as the reset contents of the normal and the alternative layout.
constexpr std::array<ReservedMaterial, 4> kReservedMaterials {{
    {{-1, -2, -3}, false},
    {{-4, -2, -3}, false},
    {{-1, -2, -3}, true},
    {{-4, -2, -3}, true},
}};
// The fill pattern of default texture -k.
constexpr std::array<uint8_t, 4> kReservedPatterns {0, 2, 3, 1};

// Index 1 is for AtlasKind::Rgba, index 0 for the rest. Each thread has its own pair, so packing
// trials take no lock.
thread_local std::unique_ptr<TextureAtlas> t_packingAtlases[2];

} // namespace

AtlasDeviceFeatures AtlasFeaturesFromRenderDevice()
{
    AtlasDeviceFeatures features;
    if (RenderDevice* device = RenderDevice::Get()) {
        const DeviceCapabilities& caps = device->Caps();
        features.s3tc = caps.s3tc;
        // Reported only without s3tc, so at most one compressed family is offered and the choice
        // of source format cannot waver between them.
        features.etc2 = caps.etc2 && !caps.s3tc;
        features.srgb = caps.srgbTextures;
        features.pixelUnpackBuffers = caps.pixelBufferObjects;
        features.samplingA = caps.shaderTextureLod;
        features.samplingB = caps.textureGather;
        features.samplingC = caps.shaderTextureLod2;
        RenderContext* main = device->MainContext();
        // Set when the main context is deferred and the caller is not on its owner thread;
        // ResetSettingsSlot then copies texels instead of using the default buffer.
        features.copyResets = main && main->IsDeferred() && !main->IsOwnerThread();
    }
    return features;
}

// Each step of mipBias halves the edge of the atlas storage, so preset 0 has a quarter of the
// default config's edge if that has no bias. Preset 3 widens the grid to 512 cells, the most that
// the 9-bit coordinates of a settings block can address. Other numbers give the default config.
AtlasConfig AtlasConfig::Preset(int32_t preset)
{
    AtlasConfig config;
    switch (preset) {
    case 0:
        config.mipBias = 2;
        break;
    case 1:
        config.mipBias = 1;
        break;
    case 3:
        config.gridWidth = 512;
        break;
    default:
        break;
    }
    return config;
}

int64_t AtlasRequestSortKey(const AtlasMaterialRequest& request)
{
    int64_t key = 0;
    // Widened before multiplying so that large sizes do not overflow. Sizes 1024, 512 and 0 give
    // 1048576 + 262144 = 1310720.
    for (int32_t size : request.textureSizes)
        key += int64_t(size) * int64_t(size);
    return key;
}

// Largest total area first. The sort is stable, so requests of equal area keep the caller's order
// and the same list is placed in the same order each time.
void SortAtlasRequests(std::span<AtlasMaterialRequest> requests)
{
    std::stable_sort(requests.begin(), requests.end(), [](const AtlasMaterialRequest& a, const AtlasMaterialRequest& b) {
        return AtlasRequestSortKey(a) > AtlasRequestSortKey(b);
    });
}

// At detail 0 a default-kind material without keepAtLowDetail asks for no textures. One of another
// kind still gets all three slots in the alternative layout, but just its primary texture in the
// legacy form. The outputs are reset first, so what the caller passed in does not matter.
void MaterialTexturePairs(const MaterialRecord& record, int32_t detail, std::array<int32_t, 3>& ids,
                          std::array<int32_t, 3>& sizes)
{
    ids = {-1, -1, -1};
    sizes = {0, 0, 0};
    const bool defaultKind = record.surfaceKind == 0;
    if (record.altLayout) {
        if (detail != 0 || record.keepAtLowDetail || !defaultKind) {
            for (size_t j = 0; j < 3; ++j) {
                ids[j] = record.altTextureIds[j];
                sizes[j] = record.altTextureSizes[j];
            }
        }
    } else if (detail != 0 || record.keepAtLowDetail) {
        if (record.hasPrimary) {
            ids[0] = record.primaryTextureId;
            sizes[0] = record.textureSize;
        }
        // Both secondary flags refer to the same texture, so either one is enough to request it,
        // and it shares the primary's size.
        if (record.hasSecondaryA || record.hasSecondaryB) {
            ids[1] = record.secondaryTextureId;
            sizes[1] = record.textureSize;
        }
    } else if (!defaultKind && record.hasPrimary) {
        ids[0] = record.primaryTextureId;
        sizes[0] = record.textureSize;
    }
    // A texture of no size is absent whatever its id; a negative size is none either.
    for (size_t j = 0; j < 3; ++j) {
        if (sizes[j] <= 0) {
            ids[j] = -1;
            sizes[j] = 0;
        }
    }
}

AtlasMaterialRequest MaterialRequestFromRecord(const MaterialRecord& record, int32_t detail, uint8_t flagByte)
{
    AtlasMaterialRequest request;
    request.materialId = record.id;
    request.flag = flagByte;
    MaterialTexturePairs(record, detail, request.textureIds, request.textureSizes);
    return request;
}

// Id number kInline + k of the list ends up at m_heap[k], which is why the size is tested before
// it is raised.
void AtlasIdList::PushBack(int32_t id)
{
    if (m_size < kInline)
        m_inline[m_size] = id;
    else
        m_heap.push_back(id);
    ++m_size;
}

void AtlasIdList::Clear()
{
    m_heap.clear();
    m_size = 0;
}

TextureAtlas::TextureAtlas(TextureManager* manager, int32_t atlasIndex, const AtlasConfig& config, AtlasKind kind,
                           bool useAltBorder)
    : m_manager(manager)
    , m_atlasIndex(atlasIndex)
    , m_config(config)
    , m_kind(kind)
    , m_useAltBorder(useAltBorder)
{
    AtlasDescriptor descriptor;
    descriptor.cellSize = config.cellSize;
    descriptor.cellsPerSide = config.gridWidth;
    descriptor.borderCells = {config.borderCells, config.borderCellsAlt};
    descriptor.shaderCounts = {config.mipLevelLimits[0], config.mipLevelLimits[1]};
    m_grid.Init(descriptor, useAltBorder);
    m_scratchIds.reserve(kMaterialNodes);
    m_temp.reserve(32);
    m_settingsResets.reserve(kPendingSettingsNodes);
    // Without a manager there is no device here, so a packing atlas gets no surfaces and is not
    // registered with the render device either.
    if (AtlasDevice* device = Device()) {
        m_atlasTexture = device->MakeSurface("TextureAtlas");
        m_settingsTexture = device->MakeSurface("MaterialSettings");
    }
    if (m_manager && RenderDevice::Get())
        Register();
}

TextureAtlas::~TextureAtlas()
{
    ReleaseStorage();
    m_pendingSettings.Clear();
    m_settingsTexture.reset();
    m_atlasTexture.reset();
    m_recentUploads.clear();
    m_pendingTextures.Clear();
    m_materials.Clear();
    m_slots.Clear();
    // The listener base takes the atlas off the device's list.
}

// One atlas per thread and kind, made on the first call. config and useAltBorder count only then;
// later calls return the same atlas with whatever earlier trials left in it.
TextureAtlas& TextureAtlas::GetThreadPackingAtlas(const AtlasConfig& config, AtlasKind kind, bool useAltBorder)
{
    std::unique_ptr<TextureAtlas>& place = t_packingAtlases[kind == AtlasKind::Rgba ? 1 : 0];
    if (!place) {
        place = std::make_unique<TextureAtlas>(nullptr, -1, config, kind, useAltBorder);
        place->InitReserved();
    }
    return *place;
}

AtlasDevice* TextureAtlas::Device() const
{
    return m_manager ? m_manager->GetAtlasDevice() : nullptr;
}

// The border lies on both sides of the texture. With cells of 16 texels and a border of 1, a
// 128-texel texture takes 2 + 8 = 10 cells a side.
uint32_t TextureAtlas::RegionCells(uint32_t size) const
{
    return 2 * m_grid.BorderCells() + size / m_config.cellSize;
}

const MaterialRecord* TextureAtlas::RecordFor(int32_t materialId) const
{
    const MaterialTable* table = m_manager ? m_manager->GetMaterialTable() : nullptr;
    if (!table)
        return nullptr;
    const MaterialRecord& record = table->Lookup(materialId);
    // Lookup answers with the default record for an id it does not have, so the valid flag has to
    // be checked before the result counts as this material's record.
    return record.valid ? &record : nullptr;
}

bool TextureAtlas::HasStorage() const
{
    return m_atlasTexture && m_settingsTexture && m_atlasTexture->HasStorage() && m_settingsTexture->HasStorage();
}

// Marks the region, border included, as taken and then adds the texture's entry with a count of 0.
// A pending value of 1 goes into both cells and entry, which is how Rollback recognises them. An
// entry that already exists for the id is left unchanged.
void TextureAtlas::PlaceTexture(uint8_t pending, int32_t textureId, uint32_t size, const AtlasGrid::Block& region)
{
    const uint32_t n = RegionCells(size);
    const uint32_t width = m_grid.CellsPerSide();
    for (uint32_t row = uint32_t(region.row); row < uint32_t(region.row) + n && row < width; ++row) {
        for (uint32_t column = uint32_t(region.column); column < uint32_t(region.column) + n && column < width;
             ++column)
            m_grid.Cell(column, row) = AtlasCell {textureId, size, pending};
    }
    auto inserted = m_slots.FindOrInsert(textureId);
    if (inserted.inserted) {
        inserted.iterator->value =
            AtlasTextureEntry {textureId, uint32_t(region.column), uint32_t(region.row), size, 0, pending};
        // A new entry changes what a material's texture ids resolve to, so pointers cached by
        // RefreshMaterialSlots have to be renewed.
        NewSlotEpoch();
    }
}

// Clears the same square that PlaceTexture marked. The entry itself stays, because ApplyReleases
// still reads its position afterwards.
void TextureAtlas::FreeRegion(const AtlasTextureEntry& slot)
{
    const uint32_t n = RegionCells(slot.size);
    const uint32_t width = m_grid.CellsPerSide();
    for (uint32_t row = slot.cellY; row < slot.cellY + n && row < width; ++row) {
        for (uint32_t column = slot.cellX; column < slot.cellX + n && column < width; ++column)
            m_grid.Cell(column, row) = AtlasCell {};
    }
}

// Undoes a half-admitted list. Cells, texture entries and material entries from earlier lists
// carry no pending or dirty mark by then and stay as they are.
void TextureAtlas::Rollback()
{
    for (AtlasCell& cell : m_grid.Cells()) {
        if (cell.imageId != -1 && cell.state != 0)
            cell = AtlasCell {};
    }
    std::vector<int32_t>& erase = m_scratchIds;
    erase.clear();
    // Ids are collected first and erased afterwards, so the map does not change while it is being
    // walked.
    for (const auto& node : m_slots) {
        if (node.value.pending)
            erase.push_back(node.key);
    }
    for (int32_t id : erase)
        m_slots.Erase(id);
    if (!erase.empty())
        NewSlotEpoch();
    erase.clear();
    for (const auto& node : m_materials) {
        if (node.value.dirty)
            erase.push_back(node.key);
    }
    for (int32_t id : erase) {
        const AtlasMaterialEntry* material = m_materials.FindValue(id);
        if (material->settingsSlot >= 0 && uint32_t(material->settingsSlot) < kSettingsSlots &&
            m_settingsSlotUsed[size_t(material->settingsSlot)]) {
            // The settings slot has to be given back before the entry goes, as the entry is where
            // its number is kept.
            m_settingsSlotUsed[size_t(material->settingsSlot)] = 0;
            --m_settingsSlotCount;
        }
        m_materials.Erase(id);
    }
    erase.clear();
}

// The first pass reserves cells, entries and settings slots and may fail at any request; the
// second clears the marks, uploads and writes settings, and has no failure return. Admission
// leaves new counts at 0: references are taken separately through AddMaterialReferences. On false
// the caller finds the atlas without any of the list's new materials.
bool TextureAtlas::AdmitMaterials(std::span<const AtlasMaterialRequest> requests)
{
    m_grid.ClearLastFit();
    m_temp.clear();
    m_temp.reserve(requests.size());
    for (const AtlasMaterialRequest& request : requests) {
        TempRecord record;
        // This also catches a material that appears twice in the list: the second time it is found
        // here and takes no further slot.
        if (const AtlasMaterialEntry* material = m_materials.FindValue(request.materialId)) {
            for (size_t j = 0; j < 3; ++j) {
                if (material->textureIds[j] < 0)
                    continue;
                if (const AtlasTextureEntry* slot = m_slots.FindValue(material->textureIds[j]))
                    record.positions[j] = Position {int32_t(slot->cellX), int32_t(slot->cellY)};
            }
            // Known materials add a record too, because the second pass reads m_temp by the
            // request's index.
            m_temp.push_back(record);
            continue;
        }
        if (m_settingsSlotCount >= int32_t(kSettingsSlots)) {
            Rollback();
            return false;
        }
        std::array<int32_t, 3> ids {-1, -1, -1};
        for (size_t j = 0; j < 3; ++j) {
            if (request.textureSizes[j] <= 0)
                continue;
            const int32_t id = request.textureIds[j];
            if (id < 0)
                continue;
            ids[j] = id;
            if (const AtlasTextureEntry* slot = m_slots.FindValue(id)) {
                record.positions[j] = Position {int32_t(slot->cellX), int32_t(slot->cellY)};
                continue;
            }
            const AtlasGrid::Block block = m_grid.FindFreeBlock(uint32_t(request.textureSizes[j]));
            if (block.column < 0 || block.row < 0) {
                Rollback();
                return false;
            }
            PlaceTexture(1, id, uint32_t(request.textureSizes[j]), block);
            record.positions[j] = Position {block.column, block.row};
        }
        // Taken after the textures are placed, so a request that fails above has no slot to
        // return. The count tested before guarantees that a free one exists.
        const int32_t slot = TakeSettingsSlot();
        auto inserted = m_materials.FindOrInsert(request.materialId);
        inserted.iterator->value = AtlasMaterialEntry {request.materialId, ids, slot, 0, 1, request.uploadMode};
        m_temp.push_back(record);
    }

    for (size_t i = 0; i < requests.size(); ++i) {
        AtlasMaterialEntry* material = m_materials.FindValue(requests[i].materialId);
        // Skips materials admitted earlier, and the repeat of a duplicate whose mark the first
        // occurrence has already cleared.
        if (!material || !material->dirty)
            continue;
        material->dirty = 0;
        uint32_t xs[3] {};
        uint32_t ys[3] {};
        uint32_t sizes[3] {};
        bool missing = false;
        for (uint32_t j = 0; j < 3; ++j) {
            const int32_t id = material->textureIds[j];
            BlockCoords(id, j, id >= 0 ? &m_temp[i].positions[j] : nullptr, xs[j], ys[j], sizes[j]);
            if (id < 0)
                continue;
            AtlasTextureEntry* slot = m_slots.FindValue(id);
            if (!slot)
                continue;
            // Only the first material that uses a new texture gets here; clearing the marks
            // commits the region, so a later Rollback will not remove it.
            if (slot->pending) {
                const uint32_t n = RegionCells(slot->size);
                for (uint32_t row = slot->cellY; row < slot->cellY + n; ++row) {
                    for (uint32_t column = slot->cellX; column < slot->cellX + n; ++column)
                        m_grid.Cell(column, row).state = 0;
                }
                slot->pending = 0;
                bool uploaded = false;
                UploadTexture(id, *slot, material->uploadMode, uploaded);
                if (!uploaded) {
                    if (m_manager) {
                        // No pixels yet: the id waits together with the upload mode for FrameStep
                        // to try again.
                        m_pendingTextures.FindOrInsert(id).iterator->value = material->uploadMode;
                        m_uploadsPending = 1;
                    }
                    missing = true;
                }
            } else if (m_pendingTextures.FindValue(id)) {
                // Placed by an earlier list and still waiting for its pixels: the block waits too.
                missing = true;
            }
        }
        if (!m_manager)
            continue;
        // Without a valid record the block stays zeroed in the normal layout and carries
        // coordinates alone.
        MaterialSettingsBlock block;
        if (const MaterialRecord* record = RecordFor(material->materialId))
            block.Encode(*record);
        block.StoreTextureCoords(xs, ys, sizes);
        if (!missing) {
            WriteSettingsBlock(material->settingsSlot, block, material->uploadMode);
        } else {
            // While pixels are missing the slot shows the default block, so the material does not
            // sample cells that have not been filled. The finished block is kept by material id
            // until FrameStep can write it.
            ResetOrQueue(material->settingsSlot, block.altLayout != 0);
            m_pendingSettings.FindOrInsert(material->materialId).iterator->value = block;
        }
    }
    m_temp.clear();
    return true;
}

// Tries whether the materials fit beside those of earlier successful calls and keeps them if they
// do. A failure empties the whole atlas, not just this list, so the next trial starts from
// nothing.
bool TextureAtlas::AddMaterialsForPacking(std::span<const AtlasMaterialRequest> requests)
{
    m_grid.ClearLastFit();
    for (const AtlasMaterialRequest& request : requests) {
        if (m_materials.FindValue(request.materialId) != nullptr)
            continue;
        if (m_settingsSlotCount >= int32_t(kSettingsSlots)) {
            EmptyForPacking();
            return false;
        }
        for (size_t j = 0; j < 3; ++j) {
            if (request.textureSizes[j] <= 0)
                continue;
            const int32_t id = request.textureIds[j];
            if (m_slots.FindValue(id) != nullptr)
                continue;
            const AtlasGrid::Block block = m_grid.FindFreeBlock(uint32_t(request.textureSizes[j]));
            if (block.column < 0 || block.row < 0) {
                EmptyForPacking();
                return false;
            }
            PlaceTexture(1, id, uint32_t(request.textureSizes[j]), block);
        }
        const int32_t slot = TakeSettingsSlot();
        auto inserted = m_materials.FindOrInsert(request.materialId);
        if (inserted.inserted)
            inserted.iterator->value = AtlasMaterialEntry {request.materialId, request.textureIds, slot, 0, 1,
                                                           request.uploadMode};
    }
    return true;
}

// Gives the lowest free slot. The caller must have checked that m_settingsSlotCount is below
// kSettingsSlots; on a full table the search would end one past the array.
int32_t TextureAtlas::TakeSettingsSlot()
{
    int32_t slot = 0;
    while (slot < int32_t(kSettingsSlots) && m_settingsSlotUsed[size_t(slot)])
        ++slot;
    m_settingsSlotUsed[size_t(slot)] = 1;
    ++m_settingsSlotCount;
    return slot;
}

// Clears the reserved entries along with the rest. Both epochs are renewed because pointers to
// material and texture entries would otherwise still look current.
void TextureAtlas::EmptyForPacking()
{
    for (AtlasCell& cell : m_grid.Cells())
        cell = AtlasCell {};
    m_slots.Clear();
    m_materials.Clear();
    m_settingsSlotUsed.fill(0);
    m_settingsSlotCount = 0;
    NewReferenceEpoch();
    NewSlotEpoch();
}

// Answers without placing anything, by pretending that all textures are as large as the largest.
// With 256 cells of 16 texels and a border of 1, a largest size of 128 gives 4096 / 160 = 25 per
// side, so up to 624 are accepted. n starts at 3 and shared textures are counted each time, which
// leans towards false.
bool EstimateAtlasFit(const TextureAtlas& atlas, std::span<const AtlasMaterialRequest> requests, bool reserveAtlasEdge)
{
    const uint64_t cell = atlas.CellSize();
    uint64_t largest = uint64_t(TextureAtlas::kReservedCells) * cell;
    uint64_t n = 3;
    for (const AtlasMaterialRequest& request : requests) {
        for (int32_t size : request.textureSizes) {
            if (size == 0)
                continue;
            largest = std::max<uint64_t>(largest, uint64_t(uint32_t(size)));
            ++n;
        }
    }
    const uint64_t usable = atlas.GridWidth() - (reserveAtlasEdge ? 1 : 0);
    // The division rounds down, so a strip too narrow for one more region is not counted.
    const uint64_t perSide = usable * cell / (largest + 2 * cell * atlas.Border());
    return n < perSide * perSide;
}

bool FitsPackingAtlas(TextureAtlas& packing, std::span<const AtlasMaterialRequest> requests, bool reserveAtlasEdge)
{
    // A yes from the estimate returns without touching the packing atlas; the real placement runs
    // only when the estimate is not enough. The size test comes first because each material also
    // needs a settings slot.
    if (requests.size() < TextureAtlas::kSettingsSlots && EstimateAtlasFit(packing, requests, reserveAtlasEdge))
        return true;
    return packing.AddMaterialsForPacking(requests);
}

// Gives the texture's inner corner and edge in cells. A region at column 10 with a border of 1
// gives x = 11, and 128 texels in cells of 16 give size 8. tempPosition replaces only the corner;
// the entry must exist all the same or the result is all zero.
void TextureAtlas::BlockCoords(int32_t textureId, uint32_t j, const Position* tempPosition, uint32_t& x, uint32_t& y,
                               uint32_t& size) const
{
    const uint32_t border = m_grid.BorderCells();
    // An absent texture is drawn with the default texture of its place: j = 0 uses -1, j = 1 uses
    // -2, j = 2 uses -3.
    const int32_t key = textureId < 0 ? -int32_t(j + 1) : textureId;
    const AtlasTextureEntry* slot = m_slots.FindValue(key);
    if (!slot) {
        x = y = size = 0;
        return;
    }
    if (tempPosition) {
        x = uint32_t(tempPosition->x) + border;
        y = uint32_t(tempPosition->y) + border;
    } else {
        x = slot->cellX + border;
        y = slot->cellY + border;
    }
    size = slot->size / m_config.cellSize;
}

// Sets uploaded only when the manager had pixels to give; otherwise the caller has to queue the
// id.
void TextureAtlas::UploadTexture(int32_t textureId, const AtlasTextureEntry& slot, uint8_t uploadMode, bool& uploaded)
{
    uploaded = false;
    if (!m_manager || !m_atlasTexture)
        return;
    const SharedPtr<TextureData>& data = m_manager->GetTextureData(TextureType::Texture2D, textureId, m_sourceFlags);
    if (!data || !data->pixels.Data())
        return;
    // The upload starts at the region's outer corner while BlockCoords points past the border, so
    // the pixel data is expected to bring its border texels along.
    UploadMipLevels(*m_atlasTexture, (m_sourceFlags & 7) != 0, uploadMode, slot.cellX * m_config.cellSize,
                    slot.cellY * m_config.cellSize, data->width, data->height, data->pixels.Data(), data->byteSize,
                    data->mipCount);
    uploaded = true;
}

void TextureAtlas::NewSlotEpoch()
{
    // The counter steps over 0 when it wraps, so a renewal does not make 0 the current epoch.
    if (++m_slotEpoch == 0)
        m_slotEpoch = 1;
}

// Called when references may be dropped or entries removed behind a binding's back. A changed
// value sends ReleaseCountedReferences back to looking materials up by id.
void TextureAtlas::NewReferenceEpoch()
{
    if (++m_referenceEpoch == 0)
        m_referenceEpoch = 1;
}

// Looks up the material's texture entries once per slot epoch and packs the ones found at the
// front of slots. An id that occurs twice is listed twice, so it is counted twice and later
// dropped twice. The pointers may be followed only while slotsEpoch equals m_slotEpoch.
__attribute__((noinline)) void TextureAtlas::RefreshMaterialSlots(AtlasMaterialEntry& material)
{
    if (material.slotsEpoch == m_slotEpoch)
        return;
    uint8_t count = 0;
    material.slots = {};
    for (int32_t id : material.textureIds) {
        if (id < 0)
            continue;
        if (AtlasTextureEntry* slot = m_slots.FindValue(id))
            material.slots[count++] = slot;
    }
    material.slotCount = count;
    material.slotsEpoch = m_slotEpoch;
}

inline void TextureAtlas::AddReference(AtlasMaterialEntry& material)
{
    ++material.refCount;
    RefreshMaterialSlots(material);
    for (uint8_t j = 0; j < material.slotCount; ++j) {
        AtlasTextureEntry& slot = *material.slots[j];
        // Reserved textures have a count of -1 and are left out of the counting.
        if (slot.refCount >= 0)
            ++slot.refCount;
    }
}

void TextureAtlas::AddMaterialReference(const AtlasMaterialRequest& request)
{
    if (request.materialId < 0)
        return;
    if (AtlasMaterialEntry* material = m_materials.FindValue(request.materialId))
        AddReference(*material);
}

// Succeeds when all requests are already held, which spares the caller an admission. Entries for
// reserved materials come back null. On false the entries before the failing request have been
// written and must not be relied on.
bool TextureAtlas::FindResidentMaterials(std::span<const AtlasMaterialRequest> requests,
                                         std::span<AtlasMaterialEntry*> entries)
{
    KILN_VERIFY(entries.size() == requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const int32_t id = requests[i].materialId;
        AtlasMaterialEntry* material = m_materials.FindValue(id);
        // A material with a count of 0 may be waiting in the release queue, so it is not treated
        // as resident.
        if (!material || (id >= 0 && material->refCount < 1))
            return false;
        entries[i] = id >= 0 ? material : nullptr;
    }
    return true;
}

void TextureAtlas::AddMaterialReferences(std::span<const AtlasMaterialRequest> requests,
                                         std::span<AtlasMaterialEntry*> entries)
{
    KILN_VERIFY(entries.size() == requests.size());
    // Nothing in the loop places or erases a texture, so the epoch read here holds for all the
    // requests.
    const uint32_t epoch = m_slotEpoch;
    for (size_t i = 0; i < requests.size(); ++i) {
        // An entry given is a resident one of a non-negative id; the others are looked up.
        AtlasMaterialEntry* material = entries[i];
        if (!material) {
            const int32_t id = requests[i].materialId;
            if (id < 0)
                continue;
            material = m_materials.FindValue(id);
            // The entry found is handed back so that the caller can release it later without a
            // lookup; it stays null for a material the atlas does not have.
            entries[i] = material;
            if (!material)
                continue;
        }
        ++material->refCount;
        if (material->slotsEpoch != epoch)
            RefreshMaterialSlots(*material);
        AtlasTextureEntry* const* slots = material->slots.data();
        for (uint32_t j = 0, count = material->slotCount; j < count; ++j) {
            if (slots[j]->refCount >= 0)
                ++slots[j]->refCount;
        }
    }
}

__attribute__((noinline)) void TextureAtlas::QueueReleasedMaterial(int32_t materialId)
{
    m_releasedMaterials.PushBack(materialId);
}

__attribute__((noinline)) void TextureAtlas::QueueReleasedTexture(int32_t textureId)
{
    m_releasedTextures.PushBack(textureId);
}

// Drops several references at once, for a material that gives up a texture with its whole count.
// Reserved textures and those already at 0 are passed over, so the id is queued only when the
// count falls to 0.
void TextureAtlas::DropTextureReferences(int32_t textureId, int32_t count)
{
    if (textureId < 0 || count <= 0)
        return;
    AtlasTextureEntry* slot = m_slots.FindValue(textureId);
    if (!slot || slot->refCount <= 0)
        return;
    slot->refCount = std::max(0, slot->refCount - count);
    if (slot->refCount == 0)
        m_releasedTextures.PushBack(textureId);
}

inline void TextureAtlas::DropSlotReference(AtlasTextureEntry& slot)
{
    // Covers reserved textures at -1 as well as a count already at 0, which would otherwise go
    // negative or be queued twice.
    if (slot.refCount <= 0)
        return;
    if (--slot.refCount == 0)
        QueueReleasedTexture(slot.textureId);
}

inline void TextureAtlas::ReleaseReference(AtlasMaterialEntry& material)
{
    if (material.refCount <= 0)
        return;
    // Queuing does not erase the entry, so it can still be used below. If the material is
    // referenced again before ApplyReleases runs, its count is no longer 0 and it stays.
    if (--material.refCount == 0)
        QueueReleasedMaterial(material.materialId);
    RefreshMaterialSlots(material);
    for (uint8_t j = 0; j < material.slotCount; ++j)
        DropSlotReference(*material.slots[j]);
}

void TextureAtlas::ReleaseMaterialReferences(std::span<const AtlasMaterialRequest> requests)
{
    for (const AtlasMaterialRequest& request : requests) {
        if (request.materialId < 0)
            continue;
        AtlasMaterialEntry* material = m_materials.FindValue(request.materialId);
        if (!material || material->refCount <= 0)
            continue;
        // The count may be another binding's, whose remembered entry could then be reclaimed.
        NewReferenceEpoch();
        ReleaseReference(*material);
    }
}

// Releases through remembered pointers instead of lookups. That works because ApplyReleases erases
// a material only at count 0, so an entry stays while the binding's own count is held. Any release
// by id renews the epoch, and a different epoch here means the pointers may be stale.
void TextureAtlas::ReleaseCountedReferences(std::span<const AtlasMaterialRequest> requests,
                                            std::span<AtlasMaterialEntry* const> entries, uint32_t epoch,
                                            uint32_t slotEpoch)
{
    if (epoch != m_referenceEpoch || entries.size() != requests.size()) {
        ReleaseMaterialReferences(requests);
        return;
    }
    // Counting brought every counted material's texture entries up to the slot epoch of that
    // time; while it holds they need no check one by one.
    const bool slotsCurrent = slotEpoch == m_slotEpoch;
    for (size_t i = 0; i < requests.size(); ++i) {
        AtlasMaterialEntry* material = entries[i];
        if (!material) {
            // No entry was remembered for an ordinary material, so this one is released by id.
            // That renews the reference epoch, but the loop erases nothing and the remaining
            // pointers still hold.
            if (requests[i].materialId >= 0)
                ReleaseMaterialReferences(requests.subspan(i, 1));
            continue;
        }
        if (material->refCount <= 0)
            continue;
        if (--material->refCount == 0)
            QueueReleasedMaterial(material->materialId);
        if (!slotsCurrent)
            RefreshMaterialSlots(*material);
        AtlasTextureEntry* const* slots = material->slots.data();
        for (uint32_t j = 0, count = material->slotCount; j < count; ++j)
            DropSlotReference(*slots[j]);
    }
}

// Takes away all of a material's references at once, each texture losing as many as the material
// had. The count is read before it is zeroed, and a material that had none is not queued again.
void TextureAtlas::DropMaterialReferences(AtlasMaterialEntry& material)
{
    const int32_t count = material.refCount;
    NewReferenceEpoch();
    for (int32_t id : material.textureIds)
        DropTextureReferences(id, count);
    if (count > 0) {
        material.refCount = 0;
        m_releasedMaterials.PushBack(material.materialId);
    }
}

bool TextureAtlas::GetSettingsSlotXY(int32_t materialId, uint16_t& packed) const
{
    packed = 0;
    const AtlasMaterialEntry* material = m_materials.FindValue(materialId);
    if (!material || material->settingsSlot < 0)
        return false;
    const auto slot = uint32_t(material->settingsSlot);
    // Row in the high byte, column in the low one. With 100 slots a row, slot 205 would be row 2,
    // column 5, so 2 * 256 + 5 = 517.
    packed = uint16_t((slot / kSlotsPerRow) * 256 + slot % kSlotsPerRow);
    return true;
}

bool TextureAtlas::AreTexturesReady(std::span<const AtlasMaterialRequest> requests) const
{
    for (const AtlasMaterialRequest& request : requests) {
        for (int32_t id : request.textureIds) {
            if (id < 0)
                continue;
            // A texture is ready once it has an entry, is not waiting for pixels, and its queued
            // upload has aged out of m_recentUploads in OnFrame.
            if (m_pendingTextures.FindValue(id) || m_recentUploads.contains(id) || !m_slots.FindValue(id))
                return false;
        }
    }
    return true;
}

std::array<std::array<uint32_t, 3>, 3> TextureAtlas::GetMaterialTextureCoords(int32_t materialId,
                                                                             uint32_t border) const
{
    std::array<std::array<uint32_t, 3>, 3> coords {};
    const AtlasMaterialEntry* material = m_materials.FindValue(materialId);
    if (!material)
        return coords;
    const uint32_t width = m_grid.CellsPerSide();
    for (uint32_t j = 0; j < 3; ++j) {
        int32_t id = material->textureIds[j];
        // Only -1 is replaced by the default of its place. Reserved materials name their textures
        // directly, so the -4 in the first place of material -2 is kept.
        if (id == -1)
            id = -int32_t(j + 1);
        const AtlasTextureEntry* slot = m_slots.FindValue(id);
        if (!slot || width == 0)
            continue;
        const uint32_t index = slot->cellY * width + slot->cellX;
        coords[j] = {border + index % width, border + index / width, slot->size / m_config.cellSize};
    }
    return coords;
}

// The device side.

void TextureAtlas::ChooseSourceFlags()
{
    const AtlasDevice* device = Device();
    const AtlasDeviceFeatures features = device ? device->Features() : AtlasFeaturesFromRenderDevice();
    const int32_t detail = m_manager ? m_manager->TextureDetail() : 0;
    uint32_t plain = kSourceRgba;
    if (m_kind == AtlasKind::Rgba) {
        plain = kSourceRgba;
    } else if (m_manager) {
        // With a manager, texture detail 2 stays uncompressed; otherwise the device's compressed
        // family is used, and RGBA if it has none.
        if (features.s3tc)
            plain = detail == 2 ? kSourceRgba : kSourceDxt5;
        else if (features.etc2 && detail != 2)
            plain = kSourceKtx;
    } else if (m_useAltBorder) {
        plain = features.s3tc ? kSourceDxt5 : (features.etc2 ? kSourceKtx : 0);
    }
    // The packing atlases have index -1, so they do not ask for sRGB sources.
    m_sourceFlags = (m_atlasIndex >= 0 && features.srgb) ? (plain | kSourceSrgb) : plain;
}

// Returns the texel count of the whole mip chain, levels its length, and usableLevels how many may
// be sampled. Uncompressed with edge 8 gives 64 + 16 + 4 + 1 = 85 texels in 4 levels.
uint32_t TextureAtlas::ComputeLevelCount(uint32_t flags, uint32_t edge, uint32_t& levels, uint32_t& usableLevels) const
{
    const bool uncompressed = (flags & kUncompressedSources) != 0;
    uint32_t count = 0;
    uint32_t sum = 0;
    if ((uncompressed && edge > 0) || (edge >= 4 && edge % 4 == 0)) {
        const uint32_t minimum = uncompressed ? 1 : 4;
        uint32_t side = edge;
        while (true) {
            ++count;
            sum += side * side;
            side /= 2;
            if (side < minimum || side % minimum != 0)
                break;
        }
    }
    // A 2 x 2 and a 1 x 1 level still take a full 4 x 4 block each, hence two levels and 32 texels
    // more. Edge 8 gives 64 + 16 + 32 = 112 texels in 4 levels.
    if (flags & kCompressedSources) {
        count += 2;
        sum += 32;
    }
    levels = count;
    const AtlasDevice* device = Device();
    const AtlasDeviceFeatures features = device ? device->Features() : AtlasFeaturesFromRenderDevice();
    size_t pair = 0;
    if (features.samplingA)
        pair = 0;
    else if (features.samplingC)
        pair = 2;
    else if (features.samplingB)
        pair = 0;
    else {
        usableLevels = std::min<uint32_t>(count, 1);
        return sum;
    }
    uint32_t value = m_config.mipLevelLimits[pair + (uncompressed ? 0 : 1)];
    // The levels cut off by the bias no longer count: a limit of 5 with a bias of 2 leaves 3.
    // Limits of 0 and 1 are not reduced.
    if (value > 1)
        value = value > m_config.mipBias ? value - m_config.mipBias : 0;
    usableLevels = std::min(value, count);
    return sum;
}

namespace {

// The bits are tested in a fixed order, so the first match decides when several are set. No format
// bit gives 0, and a format without an sRGB partner in the switch is returned unchanged.
uint32_t FormatFromSourceFlags(uint32_t flags, bool srgb)
{
    uint32_t format = 0;
    if (flags & kSourceDxt1)
        format = TextureFormatId::kDxt1;
    else if (flags & kSourceDxt5)
        format = TextureFormatId::kDxt5;
    else if (flags & kSourceKtx)
        format = TextureFormatId::kEtc2;
    else if (flags & kSourceRgb)
        format = TextureFormatId::kRgb8;
    else if (flags & kSourceRgba)
        format = TextureFormatId::kRgba8;
    else if (flags & kSourceSingleChannel)
        format = TextureFormatId::kR8;
    if ((flags & kSourceSrgb) && srgb) {
        switch (format) {
        case 7: return 8;
        case 16: return 17;
        case 25: return 26;
        case 27: return 28;
        case 31: return 32;
        default: break;
        }
    }
    return format;
}

} // namespace

// Sets up the default textures and materials under negative ids, side by side in the top row of
// the grid. Regions 10 cells wide would start at columns 0, 10, 20 and 30. It expects an atlas
// that holds nothing yet, since the slot count is added to and not set.
void TextureAtlas::InitReserved()
{
    ChooseSourceFlags();
    const uint32_t n = RegionCells(kReservedCells * m_config.cellSize);
    for (uint32_t k = 1; k <= kReservedCount; ++k) {
        const int32_t id = -int32_t(k);
        PlaceTexture(0, id, kReservedCells * m_config.cellSize, AtlasGrid::Block {int32_t((k - 1) * n), 0, 0});
        // A negative count takes the texture out of reference counting, so it is never queued for
        // release.
        m_slots.FindValue(id)->refCount = -1;
    }
    for (uint32_t k = 1; k <= kReservedCount; ++k) {
        const int32_t id = -int32_t(k);
        m_materials.FindOrInsert(id).iterator->value =
            AtlasMaterialEntry {id, kReservedMaterials[k - 1].textureIds, int32_t(k - 1), 0, 0, kUploadDirect};
    }
    m_settingsSlotUsed.fill(0);
    for (uint32_t k = 0; k < kReservedCount; ++k)
        m_settingsSlotUsed[k] = 1;
    m_settingsSlotCount += int32_t(kReservedCount);
}

// Makes new storage and refills it from what the atlas already holds. Placed textures keep their
// cells; each material is compared with its current record, and changed textures are swapped.
// Pixels and settings of ordinary materials go through the pending queues, so they appear over the
// following calls of FrameStep.
void TextureAtlas::Rebuild()
{
    ChooseSourceFlags();
    AtlasDevice* device = Device();
    if ((m_sourceFlags & 0x3F) != 0 && device && m_atlasTexture && m_settingsTexture) {
        const bool srgb = device->Features().srgb;
        const uint32_t format = FormatFromSourceFlags(m_sourceFlags, srgb);
        // Level 0 of the surface is the source's level mipBias: 4096 texels with a bias of 2 give
        // an edge of 1024.
        const uint32_t edge = AtlasSize() >> m_config.mipBias;
        uint32_t levels = 0;
        uint32_t usable = 0;
        (void)ComputeLevelCount(m_sourceFlags, edge, levels, usable);
        if (m_atlasTexture->CreateStorage(edge, edge, levels, levels > 1, AtlasSurface::kSamplerDefault2D, format,
                                          usable)) {
            m_atlasTexture->SetSampler(AtlasSurface::kSamplerAtlas);
            const bool compressed = (m_sourceFlags & 7) != 0;
            const FillLayout layout = !compressed ? FillLayout::Bytes4
                                      : (m_sourceFlags & kSourceKtx) ? FillLayout::Block16Second
                                                                      : FillLayout::Block16;
            const uint32_t bits = compressed ? 8 : 32;
            const uint32_t edgeTexels = RegionCells(kReservedCells * m_config.cellSize) * m_config.cellSize;
            uint32_t reservedLevels = 0;
            uint32_t unused = 0;
            const uint32_t sum = ComputeLevelCount(m_sourceFlags, edgeTexels, reservedLevels, unused);
            // Compressed data counts 8 bits a texel, 16 bytes a block. A region of edge 8 has 112
            // texels with its tail levels, so 112 bytes or 7 blocks.
            const uint32_t length = uint32_t(uint64_t(sum) * bits / 8);
            std::vector<uint8_t> fill(length);
            for (uint32_t k = 1; k <= kReservedCount; ++k) {
                const std::span<const uint8_t> pattern = TextureFillPattern(layout, kReservedPatterns[k - 1]);
                if (pattern.empty())
                    continue;
                // The pattern repeats through all levels without a break, since one buffer holds
                // the whole chain.
                for (size_t i = 0; i < fill.size(); ++i)
                    fill[i] = pattern[i % pattern.size()];
                UploadMipLevels(*m_atlasTexture, compressed, kUploadDirect, (k - 1) * edgeTexels, 0, edgeTexels,
                                edgeTexels, fill.data(), length, reservedLevels);
            }
        }
        if (m_settingsTexture->CreateStorage(kSettingsSize, kSettingsSize, 1, false, AtlasSurface::kSamplerSettings,
                                             TextureFormatId::kRgba8, 0))
            m_settingsTexture->SetSampler(AtlasSurface::kSamplerSettings);
        // Has to come before the loop below, whose resets take their contents from these default
        // blocks.
        WriteDefaultSettings();
    }
    // Settles the queued releases first, so dropped materials are not rebuilt and their cells are
    // free for the new textures.
    ApplyReleases();

    const int32_t detail = m_manager ? m_manager->TextureDetail() : 0;
    for (auto& node : m_materials) {
        AtlasMaterialEntry& material = node.value;
        if (material.materialId < 0)
            continue;
        const MaterialRecord* record = RecordFor(material.materialId);
        std::array<int32_t, 3> ids = material.textureIds;
        std::array<int32_t, 3> sizes {0, 0, 0};
        if (record) {
            MaterialTexturePairs(*record, detail, ids, sizes);
        } else {
            // With no record to ask, the material keeps its textures, and their sizes come from
            // the entries already placed.
            for (size_t j = 0; j < 3; ++j) {
                const AtlasTextureEntry* slot = ids[j] >= 0 ? m_slots.FindValue(ids[j]) : nullptr;
                sizes[j] = slot ? int32_t(slot->size) : 0;
            }
        }
        bool dropped = false;
        for (size_t j = 0; j < 3 && !dropped; ++j) {
            const int32_t before = material.textureIds[j];
            const int32_t after = ids[j] >= 0 ? ids[j] : -1;
            if (after == before)
                continue;
            // The old texture loses the material's whole count and the new one gains it, which
            // keeps texture counts equal to the sum over their materials. The id is cleared at
            // once, so a failure further down does not drop it a second time.
            DropTextureReferences(before, material.refCount);
            material.textureIds[j] = -1;
            NewSlotEpoch();
            if (after < 0)
                continue;
            if (AtlasTextureEntry* slot = m_slots.FindValue(after)) {
                if (slot->refCount >= 0)
                    slot->refCount += material.refCount;
                material.textureIds[j] = after;
                continue;
            }
            const AtlasGrid::Block block = m_grid.FindFreeBlock(uint32_t(sizes[j]));
            if (block.column < 0 || block.row < 0) {
                // No room for the new texture: the material gives up the references it still has
                // and, if it had any, is erased by the ApplyReleases after the loop.
                DropMaterialReferences(material);
                dropped = true;
                break;
            }
            // Not marked pending, because there is no list to roll back here; the pixels are
            // queued instead.
            PlaceTexture(0, after, uint32_t(sizes[j]), block);
            m_slots.FindValue(after)->refCount += material.refCount;
            material.textureIds[j] = after;
            m_pendingTextures.FindOrInsert(after).iterator->value = 0;
            m_uploadsPending = 1;
        }
        if (dropped)
            continue;
        uint32_t xs[3] {};
        uint32_t ys[3] {};
        uint32_t cellSizes[3] {};
        for (uint32_t j = 0; j < 3; ++j)
            BlockCoords(material.textureIds[j], j, nullptr, xs[j], ys[j], cellSizes[j]);
        MaterialSettingsBlock block;
        if (record)
            block.Encode(*record);
        block.StoreTextureCoords(xs, ys, cellSizes);
        ResetOrQueue(material.settingsSlot, block.altLayout != 0);
        m_pendingSettings.FindOrInsert(material.materialId).iterator->value = block;
    }
    ApplyReleases();
    // The new storage holds nothing but the reserved textures, so all the others are uploaded
    // again.
    for (const auto& node : m_slots) {
        if (node.key >= 0) {
            m_pendingTextures.FindOrInsert(node.key).iterator->value = 0;
            m_uploadsPending = 1;
        }
    }
}

// Walks the tightly packed mip levels of the source and uploads those from mipBias on. A
// levelCount of 0 means go on until the bytes are used up. With null pixels the size check is
// skipped and null is passed on for each region.
void TextureAtlas::UploadMipLevels(AtlasSurface& texture, bool compressed, uint8_t uploadMode, uint32_t x,
                                   uint32_t y, uint32_t width, uint32_t height, const uint8_t* pixels,
                                   uint32_t byteSize, uint32_t levelCount)
{
    const uint32_t format = texture.Format();
    const TextureFormatInfo* info = FindTextureFormat(format);
    const uint64_t bytesPerPixel = info ? info->bitsPerPixel / 8 : 0;
    const uint32_t bias = m_config.mipBias;
    const uint32_t textureLevels = texture.LevelCount();
    uint64_t offset = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        if (levelCount != 0 && i >= levelCount)
            break;
        const uint32_t lx = x >> i;
        const uint32_t ly = y >> i;
        const uint32_t lw = width >> i;
        const uint32_t lh = height >> i;
        if (lw == 0 || lh == 0)
            break;
        // Block formats are written in whole 4 x 4 blocks, so the chain ends at the first level
        // whose corner or size is not a multiple of 4.
        if (compressed && (lx % 4 != 0 || ly % 4 != 0 || lw % 4 != 0 || lh % 4 != 0))
            break;
        const uint64_t levelBytes = uint64_t(lw) * lh * bytesPerPixel;
        // Never read past the pixels the caller has, whatever the level count claims.
        if (pixels && offset + levelBytes > byteSize)
            break;
        // Position and size are shifted by the source level i, the target level by the bias. With
        // a bias of 2, x = 1024 at source level 2 lands at x = 256 on surface level 0. Skipped
        // levels still move the offset on.
        if (i >= bias) {
            if (i - bias >= textureLevels)
                break;
            texture.UploadRegion(int32_t(i - bias), int32_t(lx), int32_t(ly), lw, lh, format,
                                 pixels ? pixels + offset : nullptr, uploadMode);
        }
        offset += levelBytes;
        if (levelCount == 0 && offset >= byteSize)
            break;
    }
}

void TextureAtlas::WriteSettingsBlock(int32_t slot, const MaterialSettingsBlock& block, uint8_t uploadMode)
{
    if (!m_settingsTexture || !m_settingsTexture->HasStorage() || slot < 0)
        return;
    const std::array<uint8_t, MaterialSettingsBlock::kByteCount> bytes = block.Bytes();
    // A block is 3 texels wide and 4 high. With 100 slots a row, slot 205 would start at x = 15, y
    // = 8.
    m_settingsTexture->UploadRegion(0, int32_t((uint32_t(slot) % kSlotsPerRow) * 3),
                                    int32_t((uint32_t(slot) / kSlotsPerRow) * 4), 3, 4, TextureFormatId::kRgba8,
                                    bytes.data(), uploadMode);
}

void TextureAtlas::ResetSettingsSlot(int32_t slot, bool altLayout)
{
    AtlasDevice* device = Device();
    if (!device || !m_settingsTexture || !m_settingsTexture->HasStorage() || slot < 0)
        return;
    const int32_t x = int32_t((uint32_t(slot) % kSlotsPerRow) * 3);
    const int32_t y = int32_t((uint32_t(slot) / kSlotsPerRow) * 4);
    const AtlasDeviceFeatures features = device->Features();
    if (!features.pixelUnpackBuffers || features.copyResets)
        device->CopySettingsTexels(*m_settingsTexture, altLayout ? 9 : 3, 0, x, y);
    else
        device->ResetFromDefaultBuffer(*m_settingsTexture, altLayout ? 1 : 0, x, y);
}

void TextureAtlas::ResetOrQueue(int32_t slot, bool altLayout)
{
    if (TextureManager::CreationNeedsRenderThread())
        m_settingsResets.push_back(altLayout ? -slot : slot);
    else
        ResetSettingsSlot(slot, altLayout);
}

// Needs the reserved entries from InitReserved, as the coordinates are read from them.
void TextureAtlas::WriteDefaultSettings()
{
    AtlasDevice* device = Device();
    std::array<MaterialSettingsBlock, kReservedCount> blocks;
    for (uint32_t k = 0; k < kReservedCount; ++k) {
        MaterialRecord record;
        record.altLayout = kReservedMaterials[k].altLayout ? 1 : 0;
        record.emissiveScale = 1.0f;
        record.specularScale = 1.0f;
        record.normalScale = 1.0f;
        MaterialSettingsBlock& block = blocks[k];
        block.Encode(record);
        const auto coords = GetMaterialTextureCoords(-int32_t(k + 1), m_grid.BorderCells());
        const uint32_t xs[3] {coords[0][0], coords[1][0], coords[2][0]};
        const uint32_t ys[3] {coords[0][1], coords[1][1], coords[2][1]};
        const uint32_t sizes[3] {coords[0][2], coords[1][2], coords[2][2]};
        block.StoreTextureCoords(xs, ys, sizes);
        WriteSettingsBlock(int32_t(k), block, kUploadDirect);
    }
    if (device)
        device->RememberDefaultBlocks(blocks[1].Bytes().data(), blocks[3].Bytes().data());
    // Buffer 0 holds the normal layout and buffer 1 the alternative one, the numbers
    // ResetSettingsSlot asks for.
    if (device && device->Features().pixelUnpackBuffers) {
        device->CreateDefaultSettingsBuffer(0, blocks[1].Bytes().data());
        device->CreateDefaultSettingsBuffer(1, blocks[3].Bytes().data());
    }
}

// The order counts: resets go first so that they cannot overwrite a settings block written in the
// same call, and uploads precede settings because the blocks wait for them.
void TextureAtlas::FrameStep()
{
    for (int32_t value : m_settingsResets)
        ResetSettingsSlot(value < 0 ? -value : value, value < 0);
    m_settingsResets.clear();

    if (m_uploadsPending) {
        std::vector<int32_t>& done = m_scratchIds;
        done.clear();
        for (const auto& node : m_pendingTextures) {
            const AtlasTextureEntry* slot = m_slots.FindValue(node.key);
            if (!slot) {
                // The texture was released while it waited, so there is no region left to fill.
                done.push_back(node.key);
                continue;
            }
            bool uploaded = false;
            UploadTexture(node.key, *slot, node.value, uploaded);
            if (uploaded) {
                // Age 0 starts the delay; OnFrame raises it, and the settings below are held back
                // until it reaches kSettingsWaitFrames.
                m_recentUploads[node.key] = 0;
                done.push_back(node.key);
            }
        }
        for (int32_t id : done)
            m_pendingTextures.Erase(id);
        if (m_pendingTextures.IsEmpty())
            m_uploadsPending = 0;
    }

    // The same scratch vector serves both halves, so it has to be emptied before reuse.
    std::vector<int32_t>& written = m_scratchIds;
    written.clear();
    for (const auto& node : m_pendingSettings) {
        const AtlasMaterialEntry* material = m_materials.FindValue(node.key);
        if (!material) {
            written.push_back(node.key);
            continue;
        }
        bool wait = false;
        for (int32_t id : material->textureIds) {
            if (id < 0)
                continue;
            auto recent = m_recentUploads.find(id);
            if ((recent != m_recentUploads.end() && recent->second < kSettingsWaitFrames) ||
                m_pendingTextures.FindValue(id))
                wait = true;
        }
        if (wait)
            continue;
        WriteSettingsBlock(material->settingsSlot, node.value, material->uploadMode);
        written.push_back(node.key);
    }
    for (int32_t id : written)
        m_pendingSettings.Erase(id);
    written.clear();
    ApplyReleases();
}

// The queues may hold ids that have been referenced again or listed twice, so each is checked
// against its entry and its count before anything is freed.
void TextureAtlas::ApplyReleases()
{
    const uint32_t width = m_grid.CellsPerSide();
    for (size_t i = 0; i < m_releasedTextures.Size(); ++i) {
        const int32_t id = m_releasedTextures[i];
        const AtlasTextureEntry* slot = m_slots.FindValue(id);
        if (!slot || slot->refCount != 0)
            continue;
        FreeRegion(*slot);
        const AtlasGrid::Block last = m_grid.LastFit();
        const uint64_t freedIndex = uint64_t(slot->cellY) * width + slot->cellX;
        const uint64_t lastIndex = uint64_t(std::max(last.row, 0)) * width + uint64_t(std::max(last.column, 0));
        // A freed region of the same size that lies before the last fit becomes the new last fit;
        // otherwise the remembered place is cleared. In a grid 256 wide, row 1, column 4 is index
        // 260, which lies before row 2, column 0 at 512.
        if (freedIndex >= lastIndex || slot->size != last.size)
            m_grid.ClearLastFit();
        else
            m_grid.SetLastFit(AtlasGrid::Block {int32_t(slot->cellX), int32_t(slot->cellY), last.size});
        m_slots.Erase(id);
        m_pendingTextures.Erase(id);
        NewSlotEpoch();
    }
    m_releasedTextures.Clear();
    for (size_t i = 0; i < m_releasedMaterials.Size(); ++i) {
        const int32_t id = m_releasedMaterials[i];
        const AtlasMaterialEntry* material = m_materials.FindValue(id);
        if (!material || material->refCount != 0 || id < 0)
            continue;
        if (material->settingsSlot >= 0 && m_settingsSlotUsed[size_t(material->settingsSlot)]) {
            m_settingsSlotUsed[size_t(material->settingsSlot)] = 0;
            --m_settingsSlotCount;
        }
        m_materials.Erase(id);
        // A block still waiting would otherwise be looked up again under an id that is gone.
        m_pendingSettings.Erase(id);
    }
    m_releasedMaterials.Clear();
}

// Ages the recent uploads by one frame. An entry goes once its age exceeds kRecentFrames, and from
// then on AreTexturesReady no longer holds it back.
void TextureAtlas::OnFrame()
{
    for (auto it = m_recentUploads.begin(); it != m_recentUploads.end();) {
        if (++it->second > kRecentFrames)
            it = m_recentUploads.erase(it);
        else
            ++it;
    }
}

// Only the surfaces' storage goes. Grid, entries and counts stay, and Rebuild works from them.
void TextureAtlas::ReleaseStorage()
{
    if (m_atlasTexture)
        m_atlasTexture->ReleaseStorage();
    if (m_settingsTexture)
        m_settingsTexture->ReleaseStorage();
}

TextureAtlasBinding TextureAtlas::DrawBinding() const
{
    TextureAtlasBinding binding;
    // Points into this atlas, so the binding must not outlive it.
    binding.grid = &m_grid;
    binding.texture = m_atlasTexture ? m_atlasTexture->Texture() : nullptr;
    binding.settings = m_settingsTexture ? m_settingsTexture->Texture() : nullptr;
    return binding;
}

// Gives back the references once: the atlas pointer is reset at the end, so a second call does
// nothing. Entries remembered when counting allow the path without lookups.
void AtlasBinding::ReleaseReferences()
{
    if (!atlas)
        return;
    if (countedEntries.empty())
        atlas->ReleaseMaterialReferences(requests);
    else
        atlas->ReleaseCountedReferences(requests, countedEntries, countedEpoch, countedSlotEpoch);
    atlas.Reset();
}

} // namespace hvn

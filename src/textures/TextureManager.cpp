/*
 * Turns texture ids into device textures and hands out bindings to shared material atlases. A
 * texture request goes from cache key to archive group, parsed TextureData and device upload; the
 * result is cached, and a source that is not ready gives an empty reference, so callers ask again.
 * Uploads pass through RunCreation, which moves them to the render thread when the main context
 * defers its calls. Atlases live in m_atlasList, kept in ascending index order, which both the
 * index search and the insertion rely on. UpdateFrame has to run regularly: it steps the atlases,
 * drops unused ones and ages both caches.
 */
#include "textures/TextureManager.h"

#include "archive/ArchiveStore.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureGroupSource.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/PngImage.h"
#include "textures/sprites/SpriteAtlas.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hvn {

namespace {

// Sampler presets of the device layer's table: a look-up volume is filtered bilinearly without
// mipmaps and never wraps; cube maps sample trilinearly, clamped.
constexpr int32_t kLookUpTableSampler = 4;
constexpr int32_t kDefaultCubeSampler = 3;
constexpr int32_t kDefaultSampler = 0;
constexpr uint32_t kCubeFaces = 6;

// The getters return references, so their failure result must be a null pointer object that
// outlives the call.
const SharedPtr<GpuTexture>& EmptyTexture()
{
    static const SharedPtr<GpuTexture> empty;
    return empty;
}

const SharedPtr<TextureData>& EmptyData()
{
    static const SharedPtr<TextureData> empty;
    return empty;
}

// Without a render device the answer is a default-constructed set; it is static because a
// reference is returned.
const DeviceCapabilities& DeviceCaps()
{
    static const DeviceCapabilities none;
    RenderDevice* device = RenderDevice::Get();
    return device ? device->Caps() : none;
}

} // namespace

TextureManager::TextureManager(TextureGroupSource& groups, SpriteAtlas* spriteAtlas)
    : m_groups(groups)
    , m_spriteAtlas(spriteAtlas)
    , m_dataCache(kDataBudget)
    , m_deviceTextures(kTextureBudget)
{
}

TextureManager::~TextureManager() = default;

// Bits 0 to 31 hold the id, bit 32 the volume mark, one bit from 33 up the type, and bits from 40
// up the flags. Id 5 with type value 1 and flags 2 gives 5 | 1 << 34 | 2 << 40. A type value above
// 6 would run into the flags, and flags past 24 bits would be shifted out. The id is cast to 32
// bits first so that a negative one does not sign-extend over the upper fields.
uint64_t TextureManager::DeviceTextureKey(TextureType type, int32_t id, uint32_t flags, bool isVolume)
{
    return uint64_t(uint32_t(id)) | (uint64_t(1) << (33 + uint32_t(type))) | (isVolume ? uint64_t(1) << 32 : 0)
        | (uint64_t(flags) << 40);
}

// There is no volume bit here, so the type starts one bit lower than in DeviceTextureKey. The two
// keys are not interchangeable; each belongs to its own cache.
uint64_t TextureManager::DataKey(TextureType type, int32_t id, uint32_t flags)
{
    return uint64_t(uint32_t(id)) | (uint64_t(1) << (32 + uint32_t(type))) | (uint64_t(flags) << 40);
}

// Asks for the group first, which copies nothing, and fetches the bytes only once the request
// answers Ready. `out` is meaningful only when Ready comes back.
ArchiveStatus TextureManager::ReadGroup(TextureData& out, TextureArchive archive, TextureType type, int32_t id)
{
    ArchiveStatus status = m_groups.RequestGroup(archive, id);
    if (status == ArchiveStatus::NotFound)
        return ArchiveStatus::NotFound;
    // Whatever else the request answers is folded into Pending, which tells the caller to try
    // again later.
    if (status != ArchiveStatus::Ready)
        return ArchiveStatus::Pending;
    DataBlockRef group;
    status = m_groups.FetchGroup(group, archive, id);
    if (status != ArchiveStatus::Ready)
        return status;
    const uint8_t* bytes = group ? group->Data() : nullptr;
    size_t size = group ? group->Size() : 0;
    bool parsed = false;
    switch (archive) {
    case TextureArchive::Dds: parsed = TextureGroupFile::ParseDds(out, bytes, size); break;
    case TextureArchive::Ktx: parsed = TextureGroupFile::ParseKtx(out, bytes, size); break;
    case TextureArchive::Raw: parsed = TextureGroupFile::ParseRaw(out, bytes, size, type); break;
    case TextureArchive::Sprite: parsed = TextureGroupFile::ParseSprite(out, bytes, size); break;
    }
    // A group that does not parse is reported like one that does not exist.
    return parsed ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
}

ArchiveStatus TextureManager::ReadDds(TextureData& out, TextureType type, int32_t id)
{
    if (type == TextureType::TextureSprite)
        return ArchiveStatus::NotFound;
    return ReadGroup(out, TextureArchive::Dds, type, id);
}

ArchiveStatus TextureManager::ReadKtx(TextureData& out, TextureType type, int32_t id)
{
    if (type == TextureType::TextureSprite)
        return ArchiveStatus::NotFound;
    return ReadGroup(out, TextureArchive::Ktx, type, id);
}

ArchiveStatus TextureManager::ReadRaw(TextureData& out, TextureType type, int32_t id)
{
    return ReadGroup(out, type == TextureType::TextureSprite ? TextureArchive::Sprite : TextureArchive::Raw, type, id);
}

// Raw and Sprite both end in ReadRaw, which picks between those two archives again from the type.
ArchiveStatus TextureManager::ReadSource(TextureData& out, TextureType type, int32_t id, uint32_t flags)
{
    switch (SelectTextureArchive(type, flags)) {
    case TextureArchive::Ktx: return ReadKtx(out, type, id);
    case TextureArchive::Dds: return ReadDds(out, type, id);
    case TextureArchive::Raw:
    case TextureArchive::Sprite: break;
    }
    return ReadRaw(out, type, id);
}

// The result refers to the cache's own pointer or to the static empty one, so a caller that keeps
// the texture copies it, as BindTextures does.
const SharedPtr<GpuTexture>& TextureManager::GetHALTexture(TextureType type, int32_t id, uint32_t flags,
                                                           bool mipmapped, bool isVolume)
{
    // `mipmapped` is not part of the key: a cached texture comes back the way its first request
    // made it.
    uint64_t key = DeviceTextureKey(type, id, flags, isVolume);
    if (const SharedPtr<GpuTexture>* cached = m_deviceTextures.FindReference(key); cached && *cached)
        return *cached;
    TextureData data;
    // Pending and NotFound look the same to the caller. Nothing is cached for either, so the next
    // call reads the source again.
    if (ReadSource(data, type, id, flags) != ArchiveStatus::Ready)
        return EmptyTexture();
    SharedPtr<GpuTexture> texture = isVolume ? CreateVolume(data, flags, mipmapped)
                                             : CreateTexture2D(data, flags, mipmapped);
    if (!texture)
        return EmptyTexture();
    // Each texture weighs 1, so this cache's budget counts textures, whereas the data cache weighs
    // bytes.
    return m_deviceTextures.Put(texture, key, 1);
}

bool TextureManager::CreationNeedsRenderThread()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    return main && !main->RunsImmediately();
}

// Runs `create` in place, or on the render thread while the caller waits; the waiting is what lets
// the callers' lambdas capture locals by reference. No result is returned, so callers check their
// own: a Name() of 0, or a `created` flag that stayed false.
void TextureManager::RunCreation(const std::function<void()>& create)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (main && !main->RunsImmediately()) {
        // With fences, so that the recorded frames and other contexts see the finished texture.
        // When the render thread cannot run it, nothing is created and the caller sees no GL name.
        (void)main->RunAndWait([&](RenderContext&) { create(); }, true);
        return;
    }
    create();
}

// Null means failure and GetHALTexture does not cache it. The texture without storage made for an
// empty source is not null, so it is cached like any other.
SharedPtr<GpuTexture> TextureManager::CreateTexture2D(const TextureData& data, uint32_t flags, bool mipmapped)
{
    SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D(kTextureLabel);
    if (!texture)
        return SharedPtr<GpuTexture>();
    // An empty source (a KTX group of no images) is a texture without storage, as the upload
    // accepts a 0 x 0 picture without pixels.
    if (data.width == 0 && data.height == 0 && data.byteSize == 0)
        return texture;
    uint32_t format = GpuTexture::FormatFromFlags(flags);
    // The upload reads every level of the chain the header states; a group that holds fewer
    // bytes is refused rather than read past.
    if (!data.CoversLevels(format, 1))
        return SharedPtr<GpuTexture>();
    RunCreation([&] {
        texture->CreateFromPixels(data.width, data.height, data.pixels.Data(), data.mipCount, data.byteSize,
                                  mipmapped, false, flags, 0);
    });
    // Covers both an upload that failed and one that the render thread never ran.
    if (texture->Name() == 0)
        return SharedPtr<GpuTexture>();
    return texture;
}

// `data` is not const because its top level is rearranged in place from strip order to slice
// order. Lower levels are handed to the device as they lie in the data.
SharedPtr<GpuTexture> TextureManager::CreateVolume(TextureData& data, uint32_t flags, bool mipmapped)
{
    // The strip is n slices of n x n texels side by side: n x n wide and n high. Any other shape
    // (a height of 0 included) has no volume to make.
    uint32_t n = data.height;
    // A 1024 x 32 strip passes as 32 slices of 32 x 32. The product is taken in 64 bits because n
    // = 65536 would wrap to 0 in 32 bits and match a width of 0.
    if (n == 0 || uint64_t(data.width) != uint64_t(n) * n || n > 1024)
        return SharedPtr<GpuTexture>();
    uint32_t format = GpuTexture::FormatFromFlags(flags);
    const TextureFormatInfo* info = FindTextureFormat(format);
    // The reorder moves 4-byte texels.
    if (!info || info->blockCompressed || info->bitsPerPixel != 32 || data.pixels.Data() == nullptr)
        return SharedPtr<GpuTexture>();
    // A header count of 0 still means one stored level.
    uint32_t levels = std::max(data.mipCount, 1u);
    // Eleven levels are the full chain of the largest accepted edge, from 1024 down to 1.
    if (levels > 11)
        return SharedPtr<GpuTexture>();
    // Level m of the volume is (n >> m)^3 texels; the levels follow each other in the data.
    std::vector<TextureLevelData> levelData(levels);
    // For n = 32, level 0 takes 32 * 32 * 32 * 4 = 131072 bytes, so level 1 starts there; it takes
    // 16384, and level 2 starts at 147456.
    uint64_t offset = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        uint64_t side = n >> level;
        levelData[level].data = data.pixels.Data() + offset;
        offset += side * side * side * 4;
    }
    // This has to come before the reorder, which is the first code to read the pixels. Level 0 has
    // the same byte count as the whole strip, so the check covers the copies below as well.
    if (offset > data.byteSize)
        return SharedPtr<GpuTexture>();
    size_t sliceRow = size_t(n) * 4;
    size_t stripRow = size_t(data.width) * 4;
    std::vector<uint8_t> volume(size_t(n) * n * n * 4);
    // Each strip row holds row y of slice 0, then row y of slice 1, and so on. With n = 2 a slice
    // row is 8 bytes and a strip row 16: for z = 1, y = 0 the source offset is 8 and the target
    // offset (1 * 2 + 0) * 8 = 16.
    for (uint32_t z = 0; z < n; ++z) {
        for (uint32_t y = 0; y < n; ++y)
            std::memcpy(volume.data() + (size_t(z) * n + y) * sliceRow,
                        data.pixels.Data() + size_t(y) * stripRow + size_t(z) * sliceRow, sliceRow);
    }
    // Copied back because levelData[0] already points into these pixels. The separate buffer is
    // needed since source and target rows overlap during the reorder.
    std::memcpy(data.pixels.Data(), volume.data(), volume.size());

    SharedPtr<Texture3D> texture = MakeHeapShared<Texture3D>();
    if (!texture)
        return SharedPtr<GpuTexture>();
    TextureDesc desc;
    desc.width = n;
    desc.height = n;
    desc.depth = n;
    desc.format = format;
    desc.samples = 1;
    desc.mipLevels = data.mipCount;
    // Levels are generated only when the source has exactly one and the caller wants mipmaps; a
    // stored chain is used as it is.
    desc.autoMips = data.mipCount == 1 && mipmapped;
    bool created = false;
    if (CreationNeedsRenderThread()) {
        RunCreation([&] { created = texture->CreateStorage(desc, levelData.data()); });
    } else {
        created = texture->CreateStorage(desc, levelData.data());
    }
    if (!created)
        return SharedPtr<GpuTexture>();
    texture->SetSamplerState(PredefinedStates::Sampler(kLookUpTableSampler), false);
    return texture;
}

// Nothing is cached here: each call whose source is ready creates a new texture, so the caller
// should hold on to the result.
SharedPtr<GpuTexture> TextureManager::LoadCubeMap(int32_t id, uint32_t flags, bool mipmapped)
{
    TextureData data;
    if (ReadSource(data, TextureType::TextureCube, id, flags) != ArchiveStatus::Ready)
        return SharedPtr<GpuTexture>();
    // Handles the three source kinds CubeTextureFlags asks for; flags naming neither DXT1 nor KTX
    // are read as RGBA8.
    uint32_t format = TextureFormatId::kRgba8;
    if (flags & TextureSourceFlags::kSourceDxt1)
        format = TextureFormatId::kDxt1;
    else if (flags & TextureSourceFlags::kSourceKtx)
        format = TextureFormatId::kEtc2;
    // Each of these formats' sRGB twin is the id after it.
    if ((flags & TextureSourceFlags::kSourceSrgb) && DeviceCaps().srgbTextures)
        format += 1;
    // Checked for all six faces before any level pointer is formed.
    if (!data.CoversLevels(format, kCubeFaces))
        return SharedPtr<GpuTexture>();
    uint32_t levels = std::max(data.mipCount, 1u);
    uint64_t faceBytes = data.ChainBytes(format, 1);
    std::vector<TextureLevelData> levelData(size_t(levels) * kCubeFaces);
    const TextureLevelData* faces[kCubeFaces];
    for (uint32_t face = 0; face < kCubeFaces; ++face) {
        // The data holds one face's complete chain after another. An RGBA8 cube of edge 4 with 3
        // levels has 64 + 16 + 4 = 84 bytes per face, so face 2 starts at byte 168.
        uint64_t offset = faceBytes * face;
        uint32_t width = data.width;
        uint32_t height = data.height;
        for (uint32_t level = 0; level < levels; ++level) {
            TextureLevelData& entry = levelData[size_t(face) * levels + level];
            entry.data = data.pixels.Data() + offset;
            entry.size = TextureFormatSize(width, height, format);
            offset += entry.size;
            width /= 2;
            height /= 2;
        }
        // These pointers go into levelData, which was given its full size up front; growing it
        // later would leave them dangling.
        faces[face] = &levelData[size_t(face) * levels];
    }
    SharedPtr<TextureCube> texture = MakeHeapShared<TextureCube>();
    if (!texture)
        return SharedPtr<GpuTexture>();
    TextureDesc desc;
    desc.width = data.width;
    desc.height = data.height;
    desc.format = format;
    desc.samples = 1;
    desc.mipLevels = data.mipCount;
    desc.autoMips = mipmapped;
    bool created = false;
    // Storage and sampler are set in one task, so both happen on the thread that may use the
    // context.
    RunCreation([&] {
        created = texture->CreateStorage(desc, faces);
        if (created)
            texture->SetSamplerState(PredefinedStates::Sampler(kDefaultCubeSampler), false);
    });
    if (!created)
        return SharedPtr<GpuTexture>();
    return texture;
}

// Works like GetHALTexture but stops at the parsed data, and likewise returns a reference that
// must be copied to be kept.
const SharedPtr<TextureData>& TextureManager::GetTextureData(TextureType type, int32_t id, uint32_t flags)
{
    uint64_t key = DataKey(type, id, flags);
    if (const SharedPtr<TextureData>* cached = m_dataCache.FindReference(key); cached && *cached)
        return *cached;
    TextureData data;
    if (ReadSource(data, type, id, flags) != ArchiveStatus::Ready)
        return EmptyData();
    // Read before the move below, after which `data` should no longer be relied on.
    uint32_t weight = data.byteSize;
    SharedPtr<TextureData> shared = MakeHeapShared<TextureData>(std::move(data));
    if (!shared)
        return EmptyData();
    // A weight past the 32-bit budget arithmetic is clamped: such an entry empties the cache
    // either way.
    return m_dataCache.Put(shared, key, weight > uint32_t(kDataBudget) ? kDataBudget + 1 : int32_t(weight));
}

// Stepping comes before the removal because the frame step is where an atlas reclaims released
// materials; only then does its slot count show whether it is empty.
void TextureManager::UpdateFrame()
{
    for (AtlasListEntry& entry : m_atlasList) {
        if (entry.atlas && entry.atlas->HasStorage())
            entry.atlas->FrameStep();
    }
    // An atlas goes when the list holds its last reference, no more than the four reserved
    // settings slots are taken and PrepareAtlas has not marked it. Entries without an atlas go
    // too.
    std::erase_if(m_atlasList, [](const AtlasListEntry& entry) {
        return !entry.atlas || (!entry.prepared && entry.atlas.UseCount() <= 1 &&
                                entry.atlas->SettingsSlotCount() <= int32_t(TextureAtlas::kReservedCount));
    });
    StepSpriteAtlas();
    m_dataCache.ExpireIdle(kIdleFrames);
    m_deviceTextures.ExpireIdle(kIdleFrames);
}

size_t TextureManager::ReleaseUnused()
{
    return m_deviceTextures.DropUnheld() + m_dataCache.DropUnheld();
}

void TextureManager::StepSpriteAtlas()
{
    if (m_spriteAtlas)
        m_spriteAtlas->StepPending();
}

// True means there is nothing left to wait for, not that a texture was loaded: a negative id, a
// missing file and a PNG that does not decode also answer true and leave `texture` alone. Only
// false asks for another call.
bool TextureManager::LoadComponentPngTexture(ArchiveStore& store, ArchiveHandle& archive, int32_t imageId,
                                             SharedPtr<GpuTexture>& texture)
{
    constexpr uint32_t kComponentImageGroup = 2;
    if (imageId < 0)
        return true;
    DataBlockRef file;
    ArchiveStatus status = store.FetchFile(file, archive, kComponentImageGroup, uint32_t(imageId),
                                           ArchiveTextureGroups::kRequestClass, FetchUrgent);
    if (status == ArchiveStatus::Pending)
        return false;
    if (status == ArchiveStatus::Ready && file)
        ComponentTextureFromPng(file->Data(), file->Size(), texture);
    return true;
}

// `texture` is assigned as the last step, so on any failure the caller keeps the one it had.
bool TextureManager::ComponentTextureFromPng(const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>& texture)
{
    PacketBuffer data = PacketBuffer::View(bytes, size);
    DecodedImage image;
    if (!DecodePng(image, data))
        return false;
    SharedPtr<GpuTexture> made = GpuTexture::MakeShared2D(kTextureLabel);
    if (!made)
        return false;
    // Four bytes per texel, multiplied in 64 bits; a 256 x 128 image gives 131072.
    uint64_t byteCount = uint64_t(image.Width()) * uint64_t(image.Height()) * 4;
    RunCreation([&] {
        made->CreateFromPixels(uint32_t(image.Width()), uint32_t(image.Height()), image.Pixels(), 1, byteCount, false,
                               false, TextureSourceFlags::kSourceRgba, 0);
    });
    if (made->Name() == 0)
        return false;
    texture = made;
    return true;
}

// Atlases are not touched, and a texture or data block held elsewhere lives on through that
// reference.
void TextureManager::ClearCaches()
{
    m_dataCache.Clear();
    m_deviceTextures.Clear();
}

// out[0] is the plain source and out[1] the same source marked sRGB. S3TC wins when both families
// are available, and option 2 forces uncompressed texels. With ETC2 alone and option 0 the result
// is kSourceKtx and kSourceKtx | kSourceSrgb.
void TextureManager::BindFlags(uint32_t out[2], bool s3tc, bool etc2, int32_t textureOption)
{
    constexpr uint32_t kRgba = TextureSourceFlags::kSourceRgba;
    constexpr uint32_t kSrgb = TextureSourceFlags::kSourceSrgb;
    uint32_t compressed = 0;
    if (textureOption != 2) {
        if (s3tc)
            compressed = TextureSourceFlags::kSourceDxt5;
        else if (etc2)
            compressed = TextureSourceFlags::kSourceKtx;
    }
    out[0] = compressed ? compressed : kRgba;
    out[1] = (compressed ? compressed : kRgba) | kSrgb;
}

// Same choice as BindFlags, except that cubes take DXT1 instead of DXT5 and the sRGB mark depends
// on the device.
uint32_t TextureManager::CubeTextureFlags(bool s3tc, bool etc2, bool srgb, int32_t textureOption)
{
    uint32_t flags = TextureSourceFlags::kSourceRgba;
    if (textureOption != 2 && s3tc)
        flags = TextureSourceFlags::kSourceDxt1;
    else if (textureOption != 2 && etc2)
        flags = TextureSourceFlags::kSourceKtx;
    return srgb ? flags | TextureSourceFlags::kSourceSrgb : flags;
}

SharedPtr<GpuTexture> TextureManager::GetCubeTexture(int32_t id, int32_t textureOption)
{
    const DeviceCapabilities& caps = DeviceCaps();
    return LoadCubeMap(id, CubeTextureFlags(caps.s3tc, caps.etc2, caps.srgbTextures, textureOption), true);
}

// Fills the slots whose textures are available and answers false while one is missing, so the
// caller can repeat the call; finished textures then come from the cache. At texture level 2 or
// below nothing is bound and the answer is true.
bool TextureManager::BindTextures(FourTextureBinding& binding, const TextureBindOptions& options)
{
    if (options.textureLevel <= 2)
        return true;
    const DeviceCapabilities& caps = DeviceCaps();
    uint32_t flags[2];
    BindFlags(flags, caps.s3tc, caps.etc2, options.textureOption);
    bool ready = true;
    for (int32_t slot = 0; slot < 4; ++slot) {
        int32_t id = binding.descriptors[slot];
        if (id == FourTextureBinding::kNoTexture)
            continue;
        // Slots 0 and 1 use the plain source, slots 2 and 3 the sRGB one. The reference is copied
        // into the binding before the next turn can change the cache.
        const SharedPtr<GpuTexture>& texture
            = GetHALTexture(TextureType::Texture2D, id, flags[slot < 2 ? 0 : 1], true, false);
        if (!texture) {
            // Going on instead of returning lets the remaining slots request their groups in the
            // same call.
            ready = false;
            continue;
        }
        texture->UpdateSamplerDesc(PredefinedStates::Sampler(kDefaultSampler));
        binding.slots[slot] = texture;
    }
    return ready;
}

} // namespace hvn

namespace hvn {

// Made on first use once a render device exists; until then each call answers null and the next
// one tries again.
AtlasDevice* TextureManager::GetAtlasDevice()
{
    if (!m_atlasDevice && RenderDevice::Get())
        m_atlasDevice = MakeGlAtlasDevice();
    return m_atlasDevice.get();
}

// Tries the cheapest way first: an atlas that already holds all the materials, then one with room
// for them, then a new atlas. Null comes back for an empty list or when memory runs out.
SharedPtr<AtlasBinding> TextureManager::AcquireAtlasBinding(AtlasKind kind,
                                                            std::span<const AtlasMaterialRequest> requests)
{
    if (requests.empty())
        return SharedPtr<AtlasBinding>();
    SharedPtr<AtlasBinding> binding = MakeRecycledAtlasBinding(requests.size());
    if (!binding)
        return binding;
    std::vector<AtlasMaterialEntry*>& entries = binding->countedEntries;
    entries.assign(requests.size(), nullptr);
    SharedPtr<TextureAtlas> chosen;
    // Atlases that already hold every material with a live reference bind without packing; the
    // entries found are the ones counted below.
    for (const AtlasListEntry& entry : m_atlasList) {
        if (entry.atlas && entry.atlas->Kind() == kind && entry.atlas->FindResidentMaterials(requests, entries)) {
            chosen = entry.atlas;
            break;
        }
    }
    if (!chosen) {
        // The failed search may have left entries that belong to other atlases. Null entries make
        // the counting below find the materials by id.
        std::fill(entries.begin(), entries.end(), nullptr);
        // A refused admission leaves the atlas as it was, so trying the next one is harmless.
        // Lower indices are filled first.
        for (const AtlasListEntry& entry : m_atlasList) {
            if (entry.atlas && entry.atlas->Kind() == kind && entry.atlas->AdmitMaterials(requests)) {
                chosen = entry.atlas;
                break;
            }
        }
    }
    if (!chosen) {
        size_t position = 0;
        // `position` is where PlaceAtlas will put the new atlas, so m_atlasList must not change
        // between here and there.
        const int32_t index = FreeAtlasIndex(position);
        SharedPtr<TextureAtlas> atlas = MakeHeapShared<TextureAtlas>(this, index, m_atlasConfig, kind, false);
        if (!atlas)
            return SharedPtr<AtlasBinding>();
        // The reserved entries must be in place before the list is admitted, so that its textures
        // are packed around them.
        atlas->InitReserved();
        atlas->Rebuild();
        const bool admitted = atlas->AdmitMaterials(requests);
        SharedPtr<TextureAtlas> first;
        for (const AtlasListEntry& entry : m_atlasList) {
            if (entry.atlas && entry.atlas->Kind() == kind) {
                first = entry.atlas;
                break;
            }
        }
        if (!admitted && first) {
            // A list no fresh atlas can hold would make a new atlas on every call; its materials
            // that fit nowhere stay absent from the kind's first atlas instead.
            chosen = first;
        } else {
            // Also reached when the list was not admitted but the kind has no atlas yet. Keeping
            // this one gives later oversized lists a first atlas to fall back on.
            PlaceAtlas(position, index, atlas, false);
            chosen = atlas;
        }
    }
    binding->atlasIndex = chosen->AtlasIndex();
    // Taken before counting: should the counting itself start a new reference epoch, this value is
    // already stale and the release finds its materials by id. The slot epoch is taken afterwards,
    // because counting can make a material name other textures.
    binding->countedEpoch = chosen->ReferenceEpoch();
    binding->requests.assign(requests.begin(), requests.end());
    chosen->AddMaterialReferences(requests, entries);
    binding->countedSlotEpoch = chosen->SlotEpoch();
    // The move empties `chosen`, so everything read from it has to come earlier.
    binding->atlas = std::move(chosen);
    return binding;
}

// Finds the lowest unused index and its place in the sorted list. Indices 0, 1, 3 give index 2 at
// position 2, where the new entry is inserted. An entry whose atlas is null counts as free: if
// entry 1 is such a one, the answer is index 1 at position 1 and PlaceAtlas overwrites it.
int32_t TextureManager::FreeAtlasIndex(size_t& position) const
{
    position = 0;
    int32_t index = 0;
    while (position < m_atlasList.size() && m_atlasList[position].atlasIndex <= index) {
        if (m_atlasList[position].atlasIndex == index) {
            if (!m_atlasList[position].atlas)
                break;
            ++index;
        }
        ++position;
    }
    return index;
}

// Position and index must come from FreeAtlasIndex on the unchanged list; any other pair could
// break the ascending order that search depends on.
void TextureManager::PlaceAtlas(size_t position, int32_t index, const SharedPtr<TextureAtlas>& atlas, bool prepared)
{
    if (position < m_atlasList.size() && m_atlasList[position].atlasIndex == index)
        m_atlasList[position] = AtlasListEntry {index, atlas, prepared};
    else
        m_atlasList.insert(m_atlasList.begin() + std::ptrdiff_t(position), AtlasListEntry {index, atlas, prepared});
}

// Makes sure the kind has an atlas before anything draws from it. The prepared mark keeps
// UpdateFrame from dropping it while it has no users. An existing atlas is marked but not rebuilt,
// so the answer is false if it lacks storage.
bool TextureManager::PrepareAtlas(AtlasKind kind)
{
    if (!GetAtlasDevice())
        return false;
    for (AtlasListEntry& entry : m_atlasList) {
        if (entry.atlas && entry.atlas->Kind() == kind) {
            entry.prepared = true;
            return entry.atlas->HasStorage();
        }
    }
    size_t position = 0;
    const int32_t index = FreeAtlasIndex(position);
    SharedPtr<TextureAtlas> atlas = MakeHeapShared<TextureAtlas>(this, index, m_atlasConfig, kind, false);
    if (!atlas)
        return false;
    atlas->InitReserved();
    atlas->Rebuild();
    // Listed even when no storage could be made, so that a later call finds this atlas instead of
    // creating another.
    PlaceAtlas(position, index, atlas, true);
    return atlas->HasStorage();
}

// Only device storage goes; the atlases stay listed with their indices and bindings, and
// UpdateFrame skips stepping them until they have storage again.
void TextureManager::ReleaseAtlasStorage()
{
    for (AtlasListEntry& entry : m_atlasList) {
        if (entry.atlas)
            entry.atlas->ReleaseStorage();
    }
    if (m_atlasDevice)
        m_atlasDevice->ReleaseDefaultSettingsBuffers();
}

void TextureManager::RebuildAtlases()
{
    // All storage goes before the first rebuild because the atlases share the default settings
    // buffers; releasing them in between would take away buffers an already rebuilt atlas had
    // created.
    ReleaseAtlasStorage();
    for (AtlasListEntry& entry : m_atlasList) {
        if (entry.atlas)
            entry.atlas->Rebuild();
    }
}

SharedPtr<AtlasBinding> MakeMaterialBinding(TextureManager& manager, AtlasKind kind,
                                            std::span<const int32_t> materialIds, uint8_t flagByte)
{
    if (materialIds.empty())
        return SharedPtr<AtlasBinding>();
    std::vector<AtlasMaterialRequest> requests;
    requests.reserve(materialIds.size());
    const MaterialTable* table = manager.GetMaterialTable();
    for (int32_t id : materialIds) {
        // Such an id keeps a default request with material id -1 and no textures, so there is one
        // request per id.
        if (id == -1 || !table) {
            requests.emplace_back();
            continue;
        }
        requests.push_back(MaterialRequestFromRecord(table->Lookup(id), manager.TextureDetail(), flagByte));
    }
    // Admission expects the largest textures first. The binding's requests therefore do not follow
    // the order of materialIds.
    SortAtlasRequests(requests);
    return manager.AcquireAtlasBinding(kind, requests);
}

} // namespace hvn

/*
 * Packs the point lights reaching a map square into one texture image and publishes it through a
 * shared record. The image holds up to four light indices per tile and level, and from column 128
 * on six data words per light. FillPointLightGridImage also returns a hash, by which UploadImage
 * leaves an unchanged texture alone. UpdateRecord then hands the texture to the record, which the
 * registry finds by square key, so it has to follow the upload that creates the texture. Strengths
 * travel in the record, apart from the image, so changing them needs no upload.
 */
#include "scene/PointLightGrid.h"

#include "core/PooledShared.h"
#include "core/SortedIdTable.h"
#include "gl/GpuTexture.h"
#include "gl/SamplerState.h"
#include "gl/TextureDesc.h"
#include "scene/PointLight.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace hvn {

namespace {

constexpr const char* kTextureName = "MapSquarePointLightGridTexture";
constexpr int32_t kRecordPoolSize = 64;
struct GridRecordPoolTag;

// The result depends on the order of the calls, so the same values combined in another sequence
// give another hash.
void CombineGridKey(uint64_t& seed, uint64_t value)
{
    seed ^= value + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
}

void CombineSigned(uint64_t& seed, int32_t value)
{
    // Sign extension turns -1 into 64 set bits, distinct from the unsigned word 0xFFFFFFFF.
    CombineGridKey(seed, uint64_t(int64_t(value)));
}

// Writes the high byte first whatever the host's byte order, so the first channel always carries
// bits 24 to 31.
void PutWord(PointLightGridImage& image, uint32_t row, uint32_t column, uint32_t word)
{
    uint8_t* texel = image.data() + size_t(row) * PointLightGridLayout::kWidth * 4 + size_t(column) * 4;
    texel[0] = uint8_t(word >> 24);
    texel[1] = uint8_t(word >> 16);
    texel[2] = uint8_t(word >> 8);
    texel[3] = uint8_t(word);
}

void EnterTile(PointLightGridImage& image, int32_t level, int32_t x, int32_t z, uint8_t index)
{
    // The four levels lie as 64 x 64 quadrants: level 1 to the right of level 0, levels 2 and 3
    // below them. Level 3, x 5, z 10 lands in column 69, row 74.
    const size_t column = size_t(x) + 64 * size_t(level % 2);
    const size_t row = size_t(z) + (level >= 2 ? 64 : 0);
    uint8_t* texel = image.data() + row * PointLightGridLayout::kWidth * 4 + column * 4;
    for (int32_t k = 0; k < 4; ++k) {
        // Zero marks a free channel, which is why light indices start at 1. A fifth light on the
        // same tile finds none free and is left out there.
        if (texel[k] == 0) {
            texel[k] = index;
            return;
        }
    }
}

// Clips [centre - r, centre + r] to the square's tiles; `clip` is how far the low end moved.
void ClipRange(int32_t centre, int32_t r, int32_t& low, int32_t& high, int32_t& clip)
{
    // Centre 2 with r 5 gives -3 to 7, clipped to 0 to 7 with clip 3. A range wholly outside the
    // square ends with low above high, so loops over it do nothing.
    low = centre - r;
    high = centre + r;
    if (low < 0) {
        clip = -low;
        low = 0;
    } else {
        clip = 0;
    }
    high = std::min(high, 63);
}

std::map<int32_t, SharedPtr<PointLightGridRecord>>& Registry()
{
    static std::map<int32_t, SharedPtr<PointLightGridRecord>> registry;
    return registry;
}

} // namespace

uint32_t PointLightRadiusCode(uint32_t radius)
{
    // A radius of 512 gives 5957, the fraction being cut off.
    const float scaled = float(radius) * 11.636187f;
    // Radii above 5,632 units would wrap in 16 bits and shine as tiny lights.
    if (scaled >= 65535.0f)
        return 65535;
    return uint32_t(int32_t(scaled)) & 0xFFFFu;
}

uint32_t PointLightFalloffCode(float falloff)
{
    // The upper clamp keeps the code within 16 bits: 10.0 gives 65535, 1.0 gives 6553, and
    // anything below 0.1 gives 655.
    return uint32_t(int32_t(std::clamp(falloff, 0.1f, 10.0f) * 6553.5f)) & 0xFFFFu;
}

uint32_t PointLightWrapCode(float wrap)
{
    return uint32_t(int32_t(std::clamp(wrap, 0.0f, 1.0f) * 255.0f)) & 0xFFu;
}

uint64_t FillPointLightGridImage(PointLightGridImage& image, const SharedPtr<PointLightEntity>* gathered,
                                 size_t gatheredCount, size_t ownCount, const GridTileOffset* neighbourOffsets)
{
    image.fill(0);
    uint64_t hash = 0;
    // The square's own lights come first in the list, so neighbour lights are the first to be
    // dropped at the limit.
    const size_t count = std::min(gatheredCount, size_t(PointLightGridLayout::kMaxLights));
    FootprintMask mask;
    for (size_t n = 0; n < count; ++n) {
        // Follows the list position even past null entries, so it keeps matching the neighbour
        // offsets and the slots SetStrengths fills.
        const int32_t index = int32_t(n) + 1;
        PointLightEntity* light = gathered[n].Get();
        if (light == nullptr)
            continue;
        const PointLightRecord& record = light->record;
        const bool usable = light->FootprintUsable(mask);
        const int32_t r = record.footprintSize / 2;
        // A tile is 512 units, so the shift turns the position within the light's square into a
        // tile.
        int32_t cx = int32_t(record.x) >> 9;
        int32_t cz = int32_t(record.z) >> 9;
        if (n >= ownCount) {
            // Moves a neighbour's light into this square's tiles. With an offset of -64, tile 62
            // becomes -2; with r 5 that covers tiles 0 to 3, read from mask columns 7 to 10.
            cx += neighbourOffsets[n - ownCount].x;
            cz += neighbourOffsets[n - ownCount].z;
        }
        int32_t zlo = 0, zhi = 0, zclip = 0, xlo = 0, xhi = 0, xclip = 0;
        ClipRange(cz, r, zlo, zhi, zclip);
        ClipRange(cx, r, xlo, xhi, xclip);
        // Levels outside 0..3 have no texels.
        const int32_t lmin = record.extendsBelow != 0 ? 0 : record.level;
        const int32_t lmax = record.extendsAbove != 0 ? 3 : record.level;
        if (usable) {
            for (int32_t level = std::max(lmin, 0); level <= std::min(lmax, 3); ++level)
                for (int32_t z = zlo; z <= zhi; ++z)
                    for (int32_t x = xlo; x <= xhi; ++x)
                        if (mask.Cell(z - zlo + zclip, x - xlo + xclip))
                            EnterTile(image, level, x, z, uint8_t(index));
        }
        for (int32_t value : {index, lmin, lmax, zlo, zhi, xlo, xhi, zclip, xclip})
            CombineSigned(hash, value);

        const Vector3f position = light->Node() != nullptr ? light->Node()->GetWorldPosition() : Vector3f {};
        // Going through int32_t keeps negative coordinates as two's complement; converting a
        // negative float straight to unsigned is undefined.
        const uint32_t words[3] = {uint32_t(int32_t(position.x)), uint32_t(int32_t(position.y)),
                                   uint32_t(int32_t(position.z))};
        const uint32_t radiusCode = PointLightRadiusCode(light->radius);
        // 0xFFFF stands for no shadow slot.
        const uint32_t shadow = light->shadowSlot >= 0 ? uint32_t(light->shadowSlot) & 0xFFFFu : 0xFFFFu;
        const uint32_t c = light->colour;
        // Turns 0xAARRGGBB into 0xRRGGBBAA, which PutWord stores as red, green, blue, alpha.
        const uint32_t colourWord = ((c >> 16) & 0xFFu) << 24 | ((c >> 8) & 0xFFu) << 16 | (c & 0xFFu) << 8 | (c >> 24);
        const uint32_t falloffCode = PointLightFalloffCode(record.falloff);
        const uint32_t wrapCode = PointLightWrapCode(record.wrap);
        // Indices 1 to 127 use the block at column 128, higher ones the block at column 192: light
        // 130 sits in row 2 there.
        const uint32_t row = uint32_t(index) % 128;
        const uint32_t column = index < 128 ? 128 : 192;
        PutWord(image, row, column + 0, words[0]);
        PutWord(image, row, column + 1, words[1]);
        PutWord(image, row, column + 2, words[2]);
        // Radius 512 without a shadow gives 0x1745FFFF.
        PutWord(image, row, column + 3, radiusCode << 16 | shadow);
        PutWord(image, row, column + 4, colourWord);
        // Falloff 1.0 with wrap 1.0 gives 0x1999FF00; the low byte stays zero.
        PutWord(image, row, column + 5, falloffCode << 16 | wrapCode << 8);

        CombineSigned(hash, index);
        for (uint32_t word : words)
            CombineGridKey(hash, word);
        CombineGridKey(hash, radiusCode);
        CombineSigned(hash, light->shadowSlot >= 0 ? light->shadowSlot : -1);
        CombineGridKey(hash, colourWord);
        CombineGridKey(hash, falloffCode);
        CombineGridKey(hash, wrapCode);
    }
    return hash;
}

PointLightGridRecord::PointLightGridRecord()
{
    // SetStrengths never grows the list past this size, so its resizing stays within the reserved
    // memory.
    lightData.reserve(kMaxLightData);
    lightSpheres.reserve(64);
}

void PointLightGridRecord::SetClampBounds(int32_t squareX, int32_t squareZ)
{
    // A square is 64 tiles of 512 units, and the bounds lie half a tile inside its edges: square 1
    // runs from 33024 to 65280.
    clampBounds = {float(squareX) * 32768.0f + 256.0f, float(squareZ) * 32768.0f + 256.0f,
                   float(squareX + 1) * 32768.0f - 256.0f, float(squareZ + 1) * 32768.0f - 256.0f};
}

void PointLightGridRecord::SetStrengths(const float* strengths, size_t count)
{
    const size_t wanted = std::min(count + 1, kMaxLightData);
    if (lightData.size() < wanted)
        lightData.resize(wanted, 0.0f);
    // Slot 0 belongs to the index that means no light, so it has to stay dark; the strength at
    // position i goes to slot i + 1.
    if (!lightData.empty())
        lightData[0] = 0.0f;
    for (size_t i = 0; i + 1 < wanted; ++i)
        lightData[i + 1] = strengths[i];
}

void PointLightGridRegistry::Insert(int32_t key, SharedPtr<PointLightGridRecord> record)
{
    Registry()[key] = std::move(record);
}

SharedPtr<PointLightGridRecord> PointLightGridRegistry::Find(int32_t key)
{
    auto found = Registry().find(key);
    return found == Registry().end() ? SharedPtr<PointLightGridRecord>() : found->second;
}

void PointLightGridRegistry::Remove(int32_t key)
{
    Registry().erase(key);
}

size_t PointLightGridRegistry::Count()
{
    return Registry().size();
}

PointLightGrid::Upload PointLightGrid::UploadImage(const PointLightGridImage& image, uint64_t imageHash)
{
    // The stored hash counts only once a texture exists. After a failure the member stays empty,
    // so the next call tries the creation again.
    if (!texture) {
        SharedPtr<GpuTexture> created = GpuTexture::MakeShared2D(kTextureName);
        if (!created)
            return Upload::Failed;
        TextureDesc desc;
        desc.width = PointLightGridLayout::kWidth;
        desc.height = PointLightGridLayout::kHeight;
        desc.depth = 1;
        desc.format = PointLightGridLayout::kTextureFormat;
        desc.samples = 1;
        desc.mipLevels = 1;
        // One level only: the nearest-texel sampler must not wait for a mip chain.
        desc.maxLevelCount = 1;
        TextureLevelData level;
        level.data = image.data();
        level.size = image.size();
        if (!created->CreateStorage2D(desc, &level, image.size()))
            return Upload::Failed;
        // The shaders address texel centres: no filtering across texels.
        SamplerState sampler;
        sampler.filter = 0;
        created->SetSamplerState(sampler, true);
        texture = std::move(created);
        hash = imageHash;
        return Upload::Created;
    }
    if (imageHash == hash)
        return Upload::None;
    texture->UploadRegion(0, 0, 0, PointLightGridLayout::kWidth, PointLightGridLayout::kHeight,
                          PointLightGridLayout::kTextureFormat, image.data());
    hash = imageHash;
    return Upload::Updated;
}

void PointLightGrid::UpdateRecord(SortedIdTable* idTable, int32_t x, int32_t z)
{
    if (!record) {
        record = MakePooledShared<PointLightGridRecord, kRecordPoolSize, GridRecordPoolTag>();
        if (!record)
            return;
        if (idTable != nullptr)
            record->typeIndex = int32_t(idTable->FindOrInsert(7));
        // The bounds are set before the record becomes findable through the registry.
        record->SetClampBounds(x, z);
        PointLightGridRegistry::Insert(PointLightGridRegistry::Key(x, z), record);
    }
    // Refreshed on each call, since a record can outlast the texture it was first given.
    record->texture = texture;
    record->SetClampBounds(x, z);
}

void PointLightGrid::Release(int32_t x, int32_t z)
{
    texture = SharedPtr<GpuTexture>();
    if (record) {
        // Others may still hold the record from an earlier Find, so its texture reference is
        // cleared too.
        record->texture = SharedPtr<GpuTexture>();
        // Needs the same x and z that UpdateRecord registered the record with, or the entry stays
        // behind.
        PointLightGridRegistry::Remove(PointLightGridRegistry::Key(x, z));
        record = SharedPtr<PointLightGridRecord>();
    }
}

} // namespace hvn

/*
 * Turns material records into the render state of a model's parts and bakes face colours into
 * vertices. Model::ApplyMaterials looks up one record per part, by its first draw range, and
 * derives alpha mode, flags, keys and texture bindings from it. MeshPart::WriteBatchFlags then
 * condenses the flags and alpha mode into a byte on each vertex, so it runs last for a mesh part.
 * MeshPart::ApplyFaceColours is a separate step that works per draw range and tints each with its
 * own material.
 */
#include "core/HslToRgbTable.h"
#include "models/Model.h"
#include "models/SaturatingCast.h"
#include "settings/GraphicsOptions.h"
#include "textures/MaterialRecord.h"

#include <algorithm>

namespace hvn {

namespace {

// The pipeline state keys of quad batches, with and without the material feature.
constexpr uint64_t kQuadStateKeyExtended = 0x10A0400010000000ull;
constexpr uint64_t kQuadStateKey = 0x1020400010000000ull;
// The shader effects quads draw with: plain, or skinned when the batch has bones.
constexpr uint64_t kQuadEffect = 130;
constexpr uint64_t kSkinnedQuadEffect = 154;
constexpr uint32_t kQuadMaterialsApplied = 0x10;
// One unit of a material's animation period, as the shaders count time.
constexpr float kRateUnit = 1.000293f;

// Modes not listed here count as opaque.
AlphaMode AlphaModeOf(BlendMode mode)
{
    switch (mode) {
    case BlendMode::Masked:
        return AlphaMode::AlphaTest;
    case BlendMode::Translucent:
        return AlphaMode::Blend;
    default:
        return AlphaMode::Opaque;
    }
}

uint8_t ThresholdOf(const MaterialRecord& record)
{
    return record.blendMode == BlendMode::Masked ? uint8_t(record.alphaByte) : 0;
}

// Only the first range decides, so the part's whole render state follows that material even when
// later ranges name others.
const MaterialRecord& RecordOf(const MaterialTable& table, const Vector<DrawRange>& ranges)
{
    return ranges.IsEmpty() ? table.DefaultRecord() : table.Lookup(ranges[0].materialId);
}

// The texture slots a part gets from its material. Textures bind when texturing is on, when the
// material insists (flag 0x200), and for extended records also whenever the material is not
// opaque; with texturing off a see-through simple material keeps its first texture, which
// carries the alpha.
PartTextureBinding BindingOf(const MaterialRecord& record, int32_t texturingLevel)
{
    PartTextureBinding binding;
    // The key is set even when no texture gets bound.
    binding.bindingKey = uint32_t(record.id);
    const bool insists = record.tierFlag != 0;
    const bool seeThrough = AlphaModeOf(record.blendMode) != AlphaMode::Opaque;
    if (record.altLayout != 0) {
        if (texturingLevel != 0 || insists || seeThrough) {
            for (int slot = 0; slot < 3; ++slot) {
                binding.slotTextures[slot] = record.altTextureIds[slot];
                binding.slotParameters[slot] = record.altTextureSizes[slot];
            }
        }
        return binding;
    }
    const bool slotA = record.hasPrimary != 0;
    // Either secondary flag fills slot 1, with the same texture.
    const bool slotB = record.hasSecondaryA != 0 || record.hasSecondaryB != 0;
    if (texturingLevel != 0 || insists) {
        if (slotA) {
            binding.slotTextures[0] = record.primaryTextureId;
            binding.slotParameters[0] = record.textureSize;
        }
        if (slotB) {
            binding.slotTextures[1] = record.secondaryTextureId;
            binding.slotParameters[1] = record.textureSize;
        }
    } else if (seeThrough && slotA) {
        binding.slotTextures[0] = record.primaryTextureId;
        binding.slotParameters[0] = record.textureSize;
    }
    return binding;
}

// Clears the bits a material owns and sets them anew from the record, while bits outside
// kFromMaterial carry over. A bit added here must also be in that mask, or its value from an
// earlier run would stay set. Extended records never set 0x10 or 0x20.
uint64_t FlagsOf(const MaterialRecord& record, uint64_t flags)
{
    const bool extended = record.altLayout != 0;
    auto bit = [](uint8_t value, uint64_t mask) { return value != 0 ? mask : 0; };
    flags &= ~PartMaterialFlag::kFromMaterial;
    flags |= bit(record.altLayout, 0x1) | bit(record.hasCubeMap, 0x2) | bit(record.legacyFlag2, 0x4) |
             bit(record.legacyBlockPresent, 0x8) | bit(extended ? 0 : record.hasSecondaryB, 0x10) |
             bit(extended ? 0 : record.hasSecondaryA, 0x20) | bit(record.flagBit0, 0x40) |
             bit(record.flagBit2, 0x80) | bit(record.flagBit3, 0x100) | bit(record.tierFlag, 0x200) |
             bit(record.flagBit21, 0x1000) | bit(record.flagBit20, 0x2000);
    return flags;
}

// The RGB bytes of an HSL colour; black when the table cannot be built.
void RgbOf(uint16_t hsl, uint8_t rgb[3])
{
    // The table is built on first need. Entries are packed as 0xRRGGBB, so 0x123456 gives 0x12,
    // 0x34, 0x56.
    const uint32_t* table = HslToRgbTable();
    if (table == nullptr)
        table = BuildHslToRgbTable();
    const uint32_t colour = table != nullptr ? table[hsl] : 0;
    rgb[0] = uint8_t(colour >> 16);
    rgb[1] = uint8_t(colour >> 8);
    rgb[2] = uint8_t(colour);
}

// The tint of a material: a weight towards grey and a brightness boost.
struct Tint {
    uint32_t weight;
    uint32_t boost;
    uint32_t grey;

    // Mixes towards grey first, then brightens. With weight 64, grey 128 and boost 128, channel
    // 200 becomes (200 * 192 + 128 * 64) >> 8 = 182; 182 * 384 = 69888 is capped at 65535, giving
    // 255. Without the cap the cast to a byte would wrap. The weight must not pass 256, or 256 -
    // weight underflows.
    [[nodiscard]] uint8_t Apply(uint8_t channel) const
    {
        uint32_t x = channel;
        if (weight != 0)
            x = (x * (256 - weight) + grey * weight) >> 8;
        if (boost != 0)
            x = std::min<uint32_t>(x * (256 + boost), 0xFFFF) >> 8;
        return uint8_t(x);
    }
};

Tint TintOf(const MaterialRecord& m, int16_t greyLevel)
{
    Tint tint {};
    // For extended records a scalar4000 of 1 gives weight 0, no greying, and 0 gives 255, almost
    // entirely grey. The default grey level of 64 becomes grey 128 below.
    tint.weight = m.altLayout != 0 ? uint32_t(SaturatingInt32((1.0f - m.scalar4000) * 255.0f)) & 0xFF : m.legacyByteC;
    tint.boost = m.legacyByteB;
    // A negative level (a lightness factor above 32767) counts as black rather than wrapping.
    tint.grey = greyLevel > 127 ? 255 : uint32_t(std::max<int32_t>(0, 2 * greyLevel));
    return tint;
}

} // namespace

void Model::ApplyMaterials(const MaterialTable& table)
{
    // The mode is read once, so all parts are bound at the same texturing level.
    ApplyMaterials(table, TextureMode());
}

void Model::ApplyMaterials(const MaterialTable& table, int32_t texturingLevel)
{
    for (MeshPartRef& partRef : meshParts) {
        MeshPart& part = *partRef;
        PassRenderData& data = part.renderData;
        const MaterialRecord& record = RecordOf(table, part.drawRanges);
        // Such a part is only set to blend: it gets no binding, and its keys, flags and batch
        // bytes stay as they were.
        if (record.valid == 0) {
            data.alphaMode = AlphaMode::Blend;
            continue;
        }
        // Per-face alphas force blending even when the material is opaque.
        data.alphaMode = part.geometry->hasFaceAlphas != 0 ? AlphaMode::Blend : AlphaModeOf(record.blendMode);
        data.alphaThreshold = ThresholdOf(record);
        data.renderKey = record.renderKey;
        data.auxA = uint32_t(record.value40000);
        data.auxB = uint32_t(record.value80000);
        data.flags = FlagsOf(record, data.flags);
        data.paramA = record.scalar1000;
        // A period of 0 would give an infinite rate: such a material does not animate.
        data.rate = record.scalar2000 != 0.0f ? kRateUnit / record.scalar2000 : 0.0f;
        data.paramB = record.paramB;
        data.fourth = 0.0f;
        data.auxValue = record.auxValue;
        // Overrides the choice above, face alphas included. It must stay ahead of WriteBatchFlags,
        // which reads the alpha mode.
        if (data.paramA > 0.0f || data.paramB > 0.0f)
            data.alphaMode = AlphaMode::Opaque;
        part.textureBindings.PushBack(BindingOf(record, texturingLevel));
        // Moves flag bits 0x80 and 0x100 down to bits 0 and 1: flags of 0x100 give 2. The other
        // render flags are kept.
        part.renderFlags = (part.renderFlags & ~uint32_t(0x3)) | uint32_t((data.flags >> 7) & 0x3);
        part.WriteBatchFlags();
    }
    for (QuadBatchPartRef& partRef : quadParts) {
        QuadBatchPart& part = *partRef;
        PassRenderData& data = part.renderData;
        const MaterialRecord& record = RecordOf(table, part.drawRanges);
        // Reads the bit that is cleared further down in this loop, so the key has to be chosen
        // first.
        part.stateKey = (data.flags & PartMaterialFlag::kExtendedSlots) != 0 ? kQuadStateKeyExtended : kQuadStateKey;
        // Slot 0 means no bone and the count starts at 1, so only a count above 1 means the batch
        // has bones.
        part.effectId = part.geometry->boneSlotCount <= 1 ? kQuadEffect : kSkinnedQuadEffect;
        part.options |= kQuadMaterialsApplied;
        const AlphaMode mode = AlphaModeOf(record.blendMode);
        // Quads are never drawn opaque; only masked materials keep their alpha test.
        data.alphaMode = mode == AlphaMode::Opaque ? AlphaMode::Blend : mode;
        data.alphaThreshold = ThresholdOf(record);
        data.renderKey = record.renderKey;
        part.quadKeyA = record.quadKeyA;
        part.quadKeyB = record.quadKeyB;
        data.flags &= ~PartMaterialFlag::kExtendedSlots;
        part.textureBindings.PushBack(BindingOf(record, texturingLevel));
    }
    state = ModelState::MaterialsApplied;
}

void MeshPart::WriteBatchFlags()
{
    const uint64_t flags = renderData.flags;
    const bool seeThrough = renderData.alphaMode != AlphaMode::Opaque;
    uint8_t batch = 0;
    batch |= (flags & 0x2) != 0 ? 0x01 : 0;
    batch |= (flags & 0x4) != 0 ? 0x02 : 0;
    batch |= (flags & 0x8) != 0 ? 0x04 : 0;
    // Two causes share this bit. Flags 0x202 on an opaque part give 0x01 | 0x08 = 0x09.
    batch |= ((flags & 0x200) != 0 || seeThrough) ? 0x08 : 0;
    batch |= (flags & 0x10) != 0 ? 0x10 : 0;
    batch |= (flags & 0x20) != 0 ? 0x20 : 0;
    // New attribute records are already zero, so there is nothing to write; bytes set earlier are
    // not reset.
    if (batch == 0)
        return;
    for (VertexAttributes& a : geometry->attributes)
        a.batchFlags = batch;
}

void MeshPart::ApplyFaceColours(const std::map<int32_t, const MaterialRecord*>& materials)
{
    // The explicit template argument matters: a plain call would pick this overload again and
    // recurse without end.
    ApplyFaceColours<std::map<int32_t, const MaterialRecord*>>(materials);
}

// Colours are stored per face but drawn per vertex, so each face writes its colour to its three
// corners. A vertex shared by several faces ends up with the last one painted. Only the indices of
// level 0 are walked.
template <typename Lookup>
void MeshPart::ApplyFaceColours(const Lookup& materials)
{
    MeshGeometry& g = *geometry;
    const Vector<uint16_t>& indices = g.indexLists[0];
    const size_t faceCount = std::min(g.faceColours.Size(), g.faceAlphas.Size());
    auto paint = [&](size_t begin, size_t end, const Tint* tint) {
        // Ranges count indices, not triangles: index 7 belongs to face 7 / 3 = 2. The end is
        // clamped to the list, and entries without a matching vertex or face are skipped.
        end = std::min(end, indices.Size());
        for (size_t j = begin; j < end; ++j) {
            const uint16_t v = indices[j];
            const size_t f = j / 3;
            if (v >= g.attributes.Size() || f >= faceCount)
                continue;
            uint8_t rgb[3];
            RgbOf(g.faceColours[f], rgb);
            VertexAttributes& a = g.attributes[v];
            for (int k = 0; k < 3; ++k) {
                a.untintedColour[k] = rgb[k];
                a.colour[k] = tint != nullptr ? tint->Apply(rgb[k]) : rgb[k];
            }
            a.colour[3] = g.faceAlphas[f];
        }
    };
    // Without draw ranges there is no material to tint by, so the whole list gets its plain
    // colours.
    if (drawRanges.IsEmpty()) {
        paint(0, indices.Size(), nullptr);
        return;
    }
    for (const DrawRange& range : drawRanges) {
        auto found = materials.find(range.materialId);
        if (found != materials.end() && found->second != nullptr) {
            const Tint tint = TintOf(*found->second, range.greyLevel);
            paint(range.indexRanges[0].first, range.indexRanges[0].end, &tint);
        } else {
            // An unknown or null material still gets its faces painted, just untinted.
            paint(range.indexRanges[0].first, range.indexRanges[0].end, nullptr);
        }
    }
}

// The template body lives in this source file, so this instantiation lets other translation units
// link against it.
template void MeshPart::ApplyFaceColours<MaterialLookup>(const MaterialLookup&);

} // namespace hvn

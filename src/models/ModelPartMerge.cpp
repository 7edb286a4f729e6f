#include "models/Model.h"
#include "models/ModelBatch.h"
#include "models/MeshPart.h"
#include "models/QuadBatchPart.h"
#include "textures/TextureAtlas.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace hvn {

namespace {

// The most a merged part may hold and still draw with one program: 16-bit indices, the label
// colour deltas and the bone palette of the model shaders.
constexpr size_t kMaxMergedIndices = 65535;
constexpr uint32_t kMaxMergedLabels = 32;
constexpr uint32_t kMaxMergedBones = 56;
constexpr uint32_t kMaxMergedBillboardLabels = 10;

// A NaN on either side matches: the unordered comparison of the material floats.
bool SameFloat(float a, float b)
{
    return a == b || std::isnan(a) || std::isnan(b);
}

bool SameFlags(uint64_t a, uint64_t b, uint64_t mask)
{
    return (a & mask) == (b & mask);
}

// Whether two mesh parts draw with the same material state, tested in the order that decides
// how far a blended part's scan goes.
bool SameMeshMaterial(const MeshPart& a, const MeshPart& c)
{
    const PassRenderData& x = a.renderData;
    const PassRenderData& y = c.renderData;
    if (!SameFlags(x.flags, y.flags, 0x1) || x.auxA != y.auxA || x.alphaMode != y.alphaMode ||
        x.renderKey != y.renderKey || !SameFlags(x.flags, y.flags, 0x80 | 0x100) || x.auxValue != y.auxValue ||
        !SameFlags(x.flags, y.flags, 0x400 | 0x2000))
        return false;
    if (!SameFloat(x.paramA, y.paramA) || !SameFloat(x.rate, y.rate) || !SameFloat(x.paramB, y.paramB) ||
        !SameFloat(x.fourth, y.fourth))
        return false;
    // The alpha-test kind also keeps its threshold.
    if (x.alphaMode == AlphaMode::AlphaTest && x.alphaThreshold != y.alphaThreshold)
        return false;
    return x.auxB == y.auxB;
}

bool SameQuadMaterial(const QuadBatchPart& a, const QuadBatchPart& c)
{
    const PassRenderData& x = a.renderData;
    const PassRenderData& y = c.renderData;
    return x.alphaMode == y.alphaMode && x.renderKey == y.renderKey && x.alphaThreshold == y.alphaThreshold &&
           a.quadKeyA == c.quadKeyA && a.quadKeyB == c.quadKeyB && SameFlags(x.flags, y.flags, 0x1);
}

// How many bone ids two sorted palettes hold together.
uint32_t DistinctBones(const BoneMap& a, const BoneMap& b, uint32_t paletteSum)
{
    uint32_t shared = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < a.entries.Size() && j < b.entries.Size()) {
        if (a.entries[i].key < b.entries[j].key) {
            ++i;
        } else if (b.entries[j].key < a.entries[i].key) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return paletteSum > shared ? paletteSum - shared : 0;
}

bool MeshWithinLimits(const MeshGeometry& a, const MeshGeometry& c)
{
    if (a.indexLists[0].Size() + c.indexLists[0].Size() > kMaxMergedIndices)
        return false;
    if (uint32_t(a.labelSlotCount) + c.labelSlotCount > kMaxMergedLabels)
        return false;
    const uint32_t palettes = uint32_t(a.boneSlotCount) + c.boneSlotCount;
    if (palettes <= kMaxMergedBones)
        return true;
    if (a.boneMap.entries.IsEmpty() || c.boneMap.entries.IsEmpty())
        return false;
    return DistinctBones(a.boneMap, c.boneMap, palettes) <= kMaxMergedBones;
}

// The part order: surface kind, then the first draw range's order byte, a part without ranges
// before one with ranges.
template <typename PartRef>
bool DrawsBefore(const PartRef& left, const PartRef& right)
{
    const auto& a = *left;
    const auto& b = *right;
    if (a.renderData.alphaMode != b.renderData.alphaMode)
        return a.renderData.alphaMode < b.renderData.alphaMode;
    if (a.drawRanges.IsEmpty() || b.drawRanges.IsEmpty())
        return a.drawRanges.IsEmpty() && !b.drawRanges.IsEmpty();
    return a.drawRanges[0].sortKey < b.drawRanges[0].sortKey;
}

// Removes the handle at `position`, the handles behind it moving down one place; the part goes
// back to its pool.
template <typename PartRef>
void RemovePart(Vector<PartRef>& parts, size_t position)
{
    std::move(parts.begin() + position + 1, parts.end(), parts.begin() + position);
    parts.PopBack();
}

} // namespace

QuadMergeCheck QuadBatchPart::CanMergeWith(const QuadBatchPart& other, bool checkGeometry, bool checkLimits,
                                           TextureAtlas& packing, const BatchAtlasSettings& settings) const
{
    if (checkGeometry) {
        if (geometry->indices.Size() + other.geometry->indices.Size() > kMaxMergedIndices)
            return QuadMergeCheck::TooManyIndices;
        if (checkLimits) {
            const QuadGeometry& a = *geometry;
            const QuadGeometry& c = *other.geometry;
            if (uint32_t(a.boneSlotCount) + c.boneSlotCount > kMaxMergedBones)
                return QuadMergeCheck::TooManyBones;
            if (uint32_t(a.labelSlotCount) + c.labelSlotCount > kMaxMergedLabels)
                return QuadMergeCheck::TooManyLabels;
            if (uint32_t(a.billboardLabelSlotCount) + c.billboardLabelSlotCount > kMaxMergedBillboardLabels)
                return QuadMergeCheck::TooManyBillboardLabels;
        }
    }
    std::vector<AtlasMaterialRequest> merged;
    AppendBatchMaterialRequests(merged, *this, settings);
    AppendBatchMaterialRequests(merged, other, settings);
    return FitsPackingAtlas(packing, merged, settings.reserveAtlasEdge) ? QuadMergeCheck::Mergeable
                                                                        : QuadMergeCheck::SeparateAtlasPages;
}

void Model::MergeParts(const BatchAtlasSettings& settings, bool useAltBorder)
{
    std::sort(meshParts.begin(), meshParts.end(), DrawsBefore<MeshPartRef>);
    std::sort(quadParts.begin(), quadParts.end(), DrawsBefore<QuadBatchPartRef>);
    if (meshParts.Size() < 2 && quadParts.Size() < 2)
        return;

    const AtlasKind kind = atlasFlag != 0 ? AtlasKind::Rgba : AtlasKind::Default;
    TextureAtlas& packing = TextureAtlas::GetThreadPackingAtlas(settings.config, kind, useAltBorder);
    std::vector<AtlasMaterialRequest> requests;

    for (size_t i = 0; i + 1 < meshParts.Size(); ++i) {
        for (size_t j = i + 1; j < meshParts.Size();) {
            MeshPart& a = *meshParts[i];
            const MeshPart& c = *meshParts[j];
            // The list is in kind order: past the parts of A's kind none can pass the material
            // test, so the scan may end there with the same result.
            if (c.renderData.alphaMode != a.renderData.alphaMode)
                break;
            if (!a.geometry || !c.geometry || a.geometry->batchGroup != c.geometry->batchGroup) {
                ++j;
                continue;
            }
            if (!SameMeshMaterial(a, c)) {
                if (a.renderData.alphaMode == AlphaMode::Blend)
                    break;
                ++j;
                continue;
            }
            if (!MeshWithinLimits(*a.geometry, *c.geometry)) {
                ++j;
                continue;
            }
            requests.clear();
            AppendBatchMaterialRequests(requests, a, settings);
            AppendBatchMaterialRequests(requests, c, settings);
            // A merge the geometry refuses (vertices past 16-bit reach, packed positions) leaves
            // both parts as they were.
            if (!FitsPackingAtlas(packing, requests, settings.reserveAtlasEdge) ||
                (&a != &c && a.Merge(c, LabelMode::Keep) != MergeStatus::Merged)) {
                ++j;
                continue;
            }
            RemovePart(meshParts, j);
        }
    }

    for (size_t i = 0; i + 1 < quadParts.Size(); ++i) {
        for (size_t j = i + 1; j < quadParts.Size();) {
            QuadBatchPart& a = *quadParts[i];
            const QuadBatchPart& c = *quadParts[j];
            if (c.renderData.alphaMode != a.renderData.alphaMode)
                break;
            if (!a.geometry || !c.geometry) {
                ++j;
                continue;
            }
            if (!SameQuadMaterial(a, c)) {
                if (a.renderData.alphaMode == AlphaMode::Blend)
                    break;
                ++j;
                continue;
            }
            if (a.CanMergeWith(c, true, true, packing, settings) != QuadMergeCheck::Mergeable ||
                (&a != &c && a.Merge(c, LabelMode::Keep) != MergeStatus::Merged)) {
                ++j;
                continue;
            }
            RemovePart(quadParts, j);
        }
    }
}

} // namespace hvn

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

// What the merge compares of a mesh part's material state, gathered once a call so that the
// scan reads one small record per part.
struct MeshMergeKey {
    uint64_t renderKey = 0;
    uint64_t auxValue = 0;
    uint64_t flags = 0; // bits 0x1, 0x80, 0x100, 0x400 and 0x2000 only
    uint32_t auxA = 0;
    uint32_t auxB = 0;
    float floats[4] {};
    AlphaMode kind = AlphaMode::Opaque;
    uint8_t threshold = 0;
};

MeshMergeKey MergeKeyOf(const MeshPart& part)
{
    const PassRenderData& data = part.renderData;
    MeshMergeKey key;
    key.renderKey = data.renderKey;
    key.auxValue = data.auxValue;
    key.flags = data.flags & (0x1 | 0x80 | 0x100 | 0x400 | 0x2000);
    key.auxA = data.auxA;
    key.auxB = data.auxB;
    key.floats[0] = data.paramA;
    key.floats[1] = data.rate;
    key.floats[2] = data.paramB;
    key.floats[3] = data.fourth;
    key.kind = data.alphaMode;
    key.threshold = data.alphaThreshold;
    return key;
}

// Whether two mesh parts draw with the same material state: flag bits, values, kind (the alpha
// mode), keys and the four floats, and the threshold of the alpha-tested kind.
bool SameMeshMaterial(const MeshMergeKey& x, const MeshMergeKey& y)
{
    if (x.auxA != y.auxA || x.flags != y.flags || x.kind != y.kind || x.renderKey != y.renderKey ||
        x.auxValue != y.auxValue || x.auxB != y.auxB)
        return false;
    for (int k = 0; k < 4; ++k) {
        if (!SameFloat(x.floats[k], y.floats[k]))
            return false;
    }
    return x.kind != AlphaMode::AlphaTest || x.threshold == y.threshold;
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

// What the part order reads of a mesh part, with the part's place in the unsorted list. Sorting
// these records with the same comparisons as the parts yields the same order, without visiting
// the parts (far apart in memory) again on every comparison.
struct MeshOrderRecord {
    AlphaMode kind;
    bool hasRanges;
    uint8_t sortKey;
    uint16_t position;
};

bool RecordDrawsBefore(const MeshOrderRecord& a, const MeshOrderRecord& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (!a.hasRanges || !b.hasRanges)
        return !a.hasRanges && b.hasRanges;
    return a.sortKey < b.sortKey;
}

// How many parts ahead the gathering asks for a part's lines, and for what those lines point at.
constexpr size_t kPartsAhead = 8;
constexpr size_t kRangesAhead = 4;

void PrefetchPart(const MeshPart& part)
{
    __builtin_prefetch(&part.renderData.flags);
    __builtin_prefetch(&part.renderData.alphaMode);
    __builtin_prefetch(&part.renderData.auxValue);
    __builtin_prefetch(&part.drawRanges);
}

void PrefetchPartTargets(const MeshPart& part)
{
    if (!part.drawRanges.IsEmpty())
        __builtin_prefetch(part.drawRanges.Data());
    // The scan reads the geometry tag of blended parts only.
    if (part.renderData.alphaMode == AlphaMode::Blend && part.geometry)
        __builtin_prefetch(&part.geometry->batchGroup);
}

// Sorts the mesh parts into the part order and gathers their merge keys in that order. Lists too
// long for the records' positions sort the parts themselves.
void SortMeshParts(Vector<MeshPartRef>& parts, std::vector<MeshMergeKey>& keys)
{
    const size_t count = parts.Size();
    if (count > UINT16_MAX) {
        std::sort(parts.begin(), parts.end(),
                  [](const MeshPartRef& a, const MeshPartRef& b) { return DrawsBefore(a, b); });
        keys.reserve(count);
        for (const MeshPartRef& part : parts)
            keys.push_back(MergeKeyOf(*part));
        return;
    }
    std::vector<MeshOrderRecord> records(count);
    std::vector<MeshMergeKey> gathered(count);
    for (size_t i = 0; i < count && i < kPartsAhead; ++i)
        PrefetchPart(*parts[i]);
    for (size_t i = 0; i < count && i < kRangesAhead; ++i)
        PrefetchPartTargets(*parts[i]);
    for (size_t i = 0; i < count; ++i) {
        if (i + kPartsAhead < count)
            PrefetchPart(*parts[i + kPartsAhead]);
        if (i + kRangesAhead < count)
            PrefetchPartTargets(*parts[i + kRangesAhead]);
        const MeshPart& part = *parts[i];
        const bool hasRanges = !part.drawRanges.IsEmpty();
        records[i] = {part.renderData.alphaMode, hasRanges, hasRanges ? part.drawRanges[0].sortKey : uint8_t(0),
                      uint16_t(i)};
        gathered[i] = MergeKeyOf(part);
    }
    std::sort(records.begin(), records.end(), RecordDrawsBefore);
    std::vector<MeshPartRef> sorted;
    sorted.reserve(count);
    keys.reserve(count);
    for (const MeshOrderRecord& record : records) {
        sorted.push_back(std::move(parts[record.position]));
        keys.push_back(gathered[record.position]);
    }
    for (size_t i = 0; i < count; ++i)
        parts[i] = std::move(sorted[i]);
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
    std::vector<MeshMergeKey> keys;
    SortMeshParts(meshParts, keys);
    std::sort(quadParts.begin(), quadParts.end(),
              [](const QuadBatchPartRef& a, const QuadBatchPartRef& b) { return DrawsBefore(a, b); });
    if (meshParts.Size() < 2 && quadParts.Size() < 2)
        return;

    const AtlasKind kind = atlasFlag != 0 ? AtlasKind::Rgba : AtlasKind::Default;
    TextureAtlas& packing = TextureAtlas::GetThreadPackingAtlas(settings.config, kind, useAltBorder);
    std::vector<AtlasMaterialRequest> requests;

    for (size_t i = 0; i + 1 < meshParts.Size(); ++i) {
        const MeshMergeKey& x = keys[i];
        for (size_t j = i + 1; j < meshParts.Size();) {
            const MeshMergeKey& y = keys[j];
            // The list is in kind order: past the parts of A's kind none can pass the material
            // test, so the scan may end there with the same result.
            if (y.kind != x.kind)
                break;
            // Parts of another geometry tag are passed over before the material is looked at,
            // so a blended part ends its scan only at a part of its tag. The tag is read only
            // where it decides something: the geometries are far from the keys in memory.
            const bool sameMaterial = SameMeshMaterial(x, y);
            if (!sameMaterial && x.kind != AlphaMode::Blend) {
                ++j;
                continue;
            }
            MeshPart& a = *meshParts[i];
            const MeshPart& c = *meshParts[j];
            if (!a.geometry || !c.geometry || a.geometry->batchGroup != c.geometry->batchGroup) {
                ++j;
                continue;
            }
            if (!sameMaterial)
                break;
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
            keys.erase(keys.begin() + std::ptrdiff_t(j));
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

#include "core/Assertions.h"
#include "models/MeshPart.h"
#include "models/QuadBatchPart.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hvn {

namespace {

// Indices are 16-bit, so a merged geometry may hold vertices 0 to 65535.
constexpr size_t kMaxMergedVertices = 65536;
// A label counter is the next free slot and lives in a byte, as does the slot in each vertex.
constexpr uint32_t kByteCounterLimit = 255;
// The billboard-label byte holds its slot times 2, so its slots stop at 127.
constexpr uint32_t kDoubledCounterLimit = 128;

template <typename T>
void AppendCopy(Vector<T>& target, const Vector<T>& source)
{
    const size_t size = target.Size();
    target.AppendZeros(source.Size());
    if (source.Size() != 0)
        std::memcpy(target.Data() + size, source.Data(), source.Size() * sizeof(T));
}

// Appends the source indices moved past `base` vertices, wrapping in 16 bits as the lists do.
void AppendRebased(Vector<uint16_t>& target, const Vector<uint16_t>& source, size_t base)
{
    const size_t size = target.Size();
    target.AppendZeros(source.Size());
    uint16_t* out = target.Data() + size;
    const uint16_t* in = source.Data();
    const auto offset = uint16_t(base);
    for (size_t i = 0, n = source.Size(); i < n; ++i)
        out[i] = uint16_t(in[i] + offset);
}

// A box whose max is not at or above its min on every axis (empty, or holding a NaN) adds nothing.
void AddValidBox(BoundingBox& box, const BoundingBox& other)
{
    if (other.max.x >= other.min.x && other.max.y >= other.min.y && other.max.z >= other.min.z)
        BoundingBox::AddBox(box, other);
}

// How the slots of one label table of a source geometry map to the target's. Worked out over the
// appended vertices before anything changes, so that a merge that would overflow a counter is
// refused whole. Source slots are looked up through the inverse of the source table; a slot byte
// that the table does not name (or any slot when the source counter says it has no labels) maps
// to 0. New labels take the target's next slots in order of first appearance.
class LabelRemap {
public:
    LabelRemap(const LabelTable& source, uint8_t sourceCounter, const LabelTable& target, uint8_t targetCounter)
        : m_target(target)
        , m_next(targetCounter)
    {
        m_labels.fill(kNoLabel);
        m_slots.fill(kUnplanned);
        if (sourceCounter > 1) {
            for (const BoneMapEntry& entry : source.entries) {
                if (entry.slot != 0 && entry.slot < m_labels.size())
                    m_labels[entry.slot] = entry.key;
            }
        }
    }

    void Plan(uint8_t sourceSlot)
    {
        if (m_slots[sourceSlot] != kUnplanned)
            return;
        const int32_t label = m_labels[sourceSlot];
        if (label == kNoLabel) {
            m_slots[sourceSlot] = 0;
            return;
        }
        if (const BoneMapEntry* entry = m_target.Find(uint16_t(label))) {
            m_slots[sourceSlot] = entry->slot;
            return;
        }
        m_slots[sourceSlot] = int32_t(m_next++);
        m_created[sourceSlot] = true;
    }

    // The counter after the merge; above 255 it no longer fits its byte.
    [[nodiscard]] uint32_t NextSlot() const { return m_next; }
    // The target slot of a planned source slot, in the vertex byte's width.
    [[nodiscard]] uint8_t SlotOf(uint8_t sourceSlot) const { return uint8_t(m_slots[sourceSlot]); }
    [[nodiscard]] bool IsCreated(uint8_t sourceSlot) const { return m_created[sourceSlot]; }

    // Adds the labels the plan gave new slots to the target table.
    void InsertNewLabels(LabelTable& table) const
    {
        for (size_t slot = 0; slot < m_slots.size(); ++slot) {
            if (m_created[slot])
                (void)table.Insert(uint16_t(m_labels[slot]), uint16_t(m_slots[slot]));
        }
    }

private:
    static constexpr int32_t kNoLabel = -1;
    static constexpr int32_t kUnplanned = -1;

    const LabelTable& m_target;
    uint32_t m_next;
    std::array<int32_t, 256> m_labels {};  // source slot -> label
    std::array<int32_t, 256> m_slots {};   // source slot -> target slot
    std::array<bool, 256> m_created {};
};

void EmptyLabels(LabelTable& table)
{
    table.entries.ClearAndFree();
}

void EmptyLists(LabelVertexLists& lists)
{
    lists.lists.ClearAndFree();
}

} // namespace

void MeshGeometry::ReleaseUploads()
{
    for (VertexLayout& layout : layouts)
        layout.Init();
    for (IndexBuffer& buffer : indexBuffers)
        buffer.Release();
    attributeBuffer.Release();
    positionBuffer.Release();
}

MergeStatus MeshGeometry::Merge(const MeshGeometry& source, LabelMode mode)
{
    KILN_VERIFY(&source != this);
    const size_t base = attributes.Size();
    const size_t count = source.attributes.Size();
    // Once packed, the float positions are gone and (after an upload) so are the attributes, so
    // nothing lines up any more with the index lists that stay for CPU users.
    if (!packedPositions.IsEmpty() || !source.packedPositions.IsEmpty() || positions.Size() != base ||
        source.positions.Size() != count)
        return MergeStatus::PositionsPacked;
    if (base + count > kMaxMergedVertices)
        return MergeStatus::TooManyVertices;

    LabelRemap faceLabels(source.labelMap, source.labelSlotCount, labelMap, labelSlotCount);
    LabelRemap vertexLabels(source.boneMap, source.boneSlotCount, boneMap, boneSlotCount);
    if (mode == LabelMode::Keep) {
        for (const VertexPosition& position : source.positions) {
            faceLabels.Plan(position.labelSlot);
            vertexLabels.Plan(position.boneSlot);
        }
        if (faceLabels.NextSlot() > kByteCounterLimit || vertexLabels.NextSlot() > kByteCounterLimit)
            return MergeStatus::TooManyLabels;
    }

    ReleaseUploads();
    AddValidBox(bounds, source.bounds);
    changed |= source.changed;
    indexListCount = std::min(indexListCount, source.indexListCount);
    for (uint32_t level = 0; level < indexListCount && level < kMeshLevelCount; ++level)
        AppendRebased(indexLists[level], source.indexLists[level], base);
    AppendCopy(faceColours, source.faceColours);
    AppendCopy(faceAlphas, source.faceAlphas);
    hasFaceColours |= source.hasFaceColours;
    hasFaceAlphas |= source.hasFaceAlphas;
    batchGroup |= source.batchGroup;
    AppendCopy(attributes, source.attributes);
    AppendCopy(positions, source.positions);

    if (mode == LabelMode::Drop) {
        labelSlotCount = 1;
        boneSlotCount = 1;
        EmptyLabels(labelMap);
        EmptyLabels(boneMap);
        EmptyLists(boneVertexLists);
        return MergeStatus::Merged;
    }

    // Counted per target slot so each new slot's list is sized once before it is filled.
    std::array<uint32_t, 256> createdCounts {};
    VertexPosition* appended = positions.Data() + base;
    for (size_t k = 0; k < count; ++k) {
        VertexPosition& position = appended[k];
        position.labelSlot = faceLabels.SlotOf(position.labelSlot);
        const uint8_t sourceSlot = position.boneSlot;
        position.boneSlot = vertexLabels.SlotOf(sourceSlot);
        if (vertexLabels.IsCreated(sourceSlot))
            ++createdCounts[position.boneSlot];
    }
    faceLabels.InsertNewLabels(labelMap);
    vertexLabels.InsertNewLabels(boneMap);
    labelSlotCount = uint8_t(faceLabels.NextSlot());
    boneSlotCount = uint8_t(vertexLabels.NextSlot());

    for (size_t slot = 0; slot < createdCounts.size(); ++slot) {
        if (createdCounts[slot] != 0)
            boneVertexLists.FindOrInsert(uint16_t(slot)).vertices.Reserve(createdCounts[slot]);
    }
    for (size_t k = 0; k < count; ++k) {
        if (vertexLabels.IsCreated(source.positions[k].boneSlot))
            boneVertexLists.FindOrInsert(appended[k].boneSlot).vertices.PushBack(uint16_t(base + k));
    }
    return MergeStatus::Merged;
}

void QuadGeometry::ReleaseUploads()
{
    layout.Init();
    indexBuffer.Release();
    vertexBuffer.Release();
}

MergeStatus QuadGeometry::Merge(const QuadGeometry& source, LabelMode mode)
{
    KILN_VERIFY(&source != this);
    const size_t base = vertices.Size();
    const size_t count = source.vertices.Size();
    if (base + count > kMaxMergedVertices)
        return MergeStatus::TooManyVertices;

    LabelRemap bones(source.boneMap, source.boneSlotCount, boneMap, boneSlotCount);
    LabelRemap labels(source.labelMap, source.labelSlotCount, labelMap, labelSlotCount);
    LabelRemap billboardLabels(source.billboardLabelMap, source.billboardLabelSlotCount, billboardLabelMap,
                               billboardLabelSlotCount);
    if (mode == LabelMode::Keep) {
        for (const QuadVertex& vertex : source.vertices) {
            bones.Plan(vertex.boneSlot);
            labels.Plan(vertex.labelSlot);
            billboardLabels.Plan(uint8_t(vertex.billboardLabelSlot2 / 2));
        }
        if (bones.NextSlot() > kByteCounterLimit || labels.NextSlot() > kByteCounterLimit ||
            billboardLabels.NextSlot() > kDoubledCounterLimit)
            return MergeStatus::TooManyLabels;
    }

    ReleaseUploads();
    AddValidBox(bounds, source.bounds);
    AppendRebased(indices, source.indices, base);
    flags |= source.flags;
    AppendCopy(quadColours, source.quadColours);
    AppendCopy(quadAlphas, source.quadAlphas);
    AppendCopy(vertices, source.vertices);

    if (mode == LabelMode::Drop) {
        boneSlotCount = 1;
        labelSlotCount = 1;
        billboardLabelSlotCount = 1;
        EmptyLabels(boneMap);
        EmptyLabels(labelMap);
        EmptyLabels(billboardLabelMap);
        EmptyLists(boneVertexLists);
        return MergeStatus::Merged;
    }

    // Every appended vertex with a bone slot joins that slot's list, old slot or new.
    std::array<uint32_t, 256> boneCounts {};
    QuadVertex* appended = vertices.Data() + base;
    for (size_t i = 0; i < count; ++i) {
        QuadVertex& vertex = appended[i];
        vertex.boneSlot = bones.SlotOf(vertex.boneSlot);
        vertex.labelSlot = labels.SlotOf(vertex.labelSlot);
        vertex.billboardLabelSlot2 = uint8_t(billboardLabels.SlotOf(uint8_t(vertex.billboardLabelSlot2 / 2)) * 2);
        ++boneCounts[vertex.boneSlot];
    }
    bones.InsertNewLabels(boneMap);
    labels.InsertNewLabels(labelMap);
    billboardLabels.InsertNewLabels(billboardLabelMap);
    boneSlotCount = uint8_t(bones.NextSlot());
    labelSlotCount = uint8_t(labels.NextSlot());
    billboardLabelSlotCount = uint8_t(billboardLabels.NextSlot());

    for (size_t slot = 1; slot < boneCounts.size(); ++slot) {
        if (boneCounts[slot] != 0) {
            Vector<uint16_t>& list = boneVertexLists.FindOrInsert(uint16_t(slot)).vertices;
            list.Reserve(list.Size() + boneCounts[slot]);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (appended[i].boneSlot != 0)
            boneVertexLists.FindOrInsert(appended[i].boneSlot).vertices.PushBack(uint16_t(base + i));
    }
    return MergeStatus::Merged;
}

namespace {

bool SameMeshKey(const DrawRange& a, const DrawRange& b)
{
    return a.modelId == b.modelId && a.sortKey == b.sortKey && a.materialId == b.materialId &&
           a.greyLevel == b.greyLevel;
}

bool SameQuadKey(const DrawRange& a, const DrawRange& b)
{
    return SameMeshKey(a, b) && a.secondMaterialId == b.secondMaterialId;
}

DrawRange::Range Shifted(DrawRange::Range range, uint32_t offset)
{
    return { offset + range.first, offset + range.end };
}

void Extend(DrawRange::Range& range, const DrawRange::Range& more)
{
    range.end += more.end - more.first;
}

} // namespace

MergeStatus MeshPart::Merge(const MeshPart& other, LabelMode mode)
{
    KILN_VERIFY(&other != this);
    MeshGeometry& g = *geometry;
    const bool shared = geometry.Get() == other.geometry.Get();

    // Where the other part's ranges land: past this part's indices and vertices, or, when both
    // parts draw from one geometry, where they already are.
    uint32_t levelOffsets[kMeshLevelCount] {};
    uint32_t vertexOffset = 0;
    if (!shared) {
        for (uint32_t level = 0; level < kMeshLevelCount && g.indexListCount != 0; ++level)
            levelOffsets[level] = uint32_t(g.indexLists[std::min(level, g.indexListCount - 1)].Size());
        vertexOffset = uint32_t(g.attributes.Size());
        const MergeStatus status = g.Merge(*other.geometry, mode);
        if (status != MergeStatus::Merged)
            return status;
    } else {
        g.ReleaseUploads();
    }
    renderData.Clear();

    const uint32_t levels = std::min(g.indexListCount, kMeshLevelCount);
    for (const DrawRange& range : other.drawRanges) {
        if (drawRanges.Size() != 0 && SameMeshKey(drawRanges[drawRanges.Size() - 1], range)) {
            DrawRange& last = drawRanges[drawRanges.Size() - 1];
            for (uint32_t level = 0; level < levels; ++level)
                Extend(last.indexRanges[level], range.indexRanges[level]);
            Extend(last.vertexRange, range.vertexRange);
            continue;
        }
        DrawRange& added = drawRanges.EmplaceBack();
        added.modelId = range.modelId;
        added.sortKey = range.sortKey;
        added.materialId = range.materialId;
        added.secondMaterialId = 0;
        added.greyLevel = range.greyLevel;
        for (uint32_t level = 0; level < levels; ++level)
            added.indexRanges[level] = Shifted(range.indexRanges[level], levelOffsets[level]);
        added.vertexRange = Shifted(range.vertexRange, vertexOffset);
    }
    AppendCopy(textureBindings, other.textureBindings);
    renderData.flags |= other.renderData.flags;
    renderFlags = MirroredRenderFlags(renderFlags, renderData.flags);
    return MergeStatus::Merged;
}

MergeStatus QuadBatchPart::Merge(const QuadBatchPart& other, LabelMode mode)
{
    KILN_VERIFY(&other != this);
    QuadGeometry& g = *geometry;
    const bool shared = geometry.Get() == other.geometry.Get();
    uint32_t indexOffset = 0;
    uint32_t vertexOffset = 0;
    if (!shared) {
        indexOffset = uint32_t(g.indices.Size());
        vertexOffset = uint32_t(g.vertices.Size());
        const MergeStatus status = g.Merge(*other.geometry, mode);
        if (status != MergeStatus::Merged)
            return status;
    } else {
        g.ReleaseUploads();
    }
    renderData.Clear();

    for (const DrawRange& range : other.drawRanges) {
        if (drawRanges.Size() != 0 && SameQuadKey(drawRanges[drawRanges.Size() - 1], range)) {
            DrawRange& last = drawRanges[drawRanges.Size() - 1];
            Extend(last.indexRanges[0], range.indexRanges[0]);
            Extend(last.vertexRange, range.vertexRange);
            continue;
        }
        DrawRange& added = drawRanges.EmplaceBack();
        added.modelId = range.modelId;
        added.sortKey = range.sortKey;
        added.materialId = range.materialId;
        added.secondMaterialId = range.secondMaterialId;
        added.greyLevel = range.greyLevel;
        added.indexRanges[0] = Shifted(range.indexRanges[0], indexOffset);
        added.vertexRange = Shifted(range.vertexRange, vertexOffset);
    }
    AppendCopy(textureBindings, other.textureBindings);
    return MergeStatus::Merged;
}

} // namespace hvn

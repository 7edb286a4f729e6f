/*
 * Reorders the geometry of a model's parts so that their draw ranges lie in ascending sort key,
 * then summarises each part in a flat table. A part is sorted only if its ranges exactly tile its
 * index and vertex arrays; otherwise it stays as it was and is counted. Sorting derives one
 * permutation, packs new ranges from it, and moves indices, per-face data and vertices to match
 * before the bone vertex lists are rebuilt. The summary copies the first and last range's keys, so
 * it should be compiled after sorting if these are to be the lowest and highest.
 */
#include "models/Model.h"

#include <algorithm>

namespace hvn {

namespace {

using Range = DrawRange::Range;

// The draw ranges in ascending sort key; equal keys keep their order.
SmallVector<uint32_t, 32> SortedOrder(const Vector<DrawRange>& ranges)
{
    // Positions are sorted rather than the ranges themselves, because the same permutation is then
    // applied to the indices, face data and vertices.
    SmallVector<uint32_t, 32> order;
    order.Reserve(ranges.Size());
    for (uint32_t i = 0; i < ranges.Size(); ++i)
        order.PushBack(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return ranges[a].sortKey < ranges[b].sortKey; });
    return order;
}

// Whether the ranges, taken by `pick`, lie inside [0, size), do not overlap and cover all of it.
template <typename Pick>
bool Tiles(const Vector<DrawRange>& ranges, size_t size, Pick pick)
{
    SmallVector<Range, 32> sorted;
    sorted.Reserve(ranges.Size());
    for (const DrawRange& range : ranges) {
        const Range r = pick(range);
        // Rejecting reversed ranges here keeps the unsigned lengths computed later from wrapping.
        if (r.first > r.end || r.end > size)
            return false;
        sorted.PushBack(r);
    }
    // The tie on end puts an empty range before a filled one with the same start: {4,4} then {4,9}
    // passes, while the other order would fail because 4 is no longer the covered end.
    std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) {
        return a.first != b.first ? a.first < b.first : a.end < b.end;
    });
    // Each range must start exactly where the previous one ended. For size 9, {3,9} and {0,3} pass
    // in either order; {0,3} and {4,9} leave a gap and fail. No ranges at all pass only for size
    // 0.
    size_t covered = 0;
    for (const Range& r : sorted) {
        if (r.first != covered)
            return false;
        covered = r.end;
    }
    return covered == size;
}

// Appends in[first, end) clamped to the array, so that a short per-face array is never read past.
template <typename T>
void AppendSlice(Vector<T>& out, const Vector<T>& in, size_t first, size_t end)
{
    end = std::min(end, in.Size());
    for (size_t i = first; i < end; ++i)
        out.PushBack(in[i]);
}

// New draw ranges in `order`, packed from zero for the lists `packed` says.
Vector<DrawRange> PackedRanges(const Vector<DrawRange>& old, const SmallVector<uint32_t, 32>& order, uint32_t packedLists)
{
    Vector<DrawRange> fresh;
    fresh.Reserve(old.Size());
    // One running end per index list, and one for vertices. If A has indices [0,6) and vertices
    // [0,4), B has [6,18) and [4,12), and B sorts first, then B becomes [0,12) and [0,8), and A
    // becomes [12,18) and [8,12).
    uint32_t next[kMeshLevelCount] = {};
    uint32_t nextVertex = 0;
    for (uint32_t i : order) {
        // Working on a copy carries over the sort key, the model id and the index ranges of lists
        // that are not packed.
        DrawRange range = old[i];
        for (uint32_t k = 0; k < packedLists; ++k) {
            const uint32_t length = range.indexRanges[k].end - range.indexRanges[k].first;
            range.indexRanges[k] = Range {next[k], next[k] + length};
            next[k] += length;
        }
        const uint32_t vertices = range.vertexRange.end - range.vertexRange.first;
        range.vertexRange = Range {nextVertex, nextVertex + vertices};
        nextVertex += vertices;
        fresh.PushBack(range);
    }
    return fresh;
}

// Index list `list` laid out in the new order, each index moved by how far its range's vertices
// moved (16-bit arithmetic).
Vector<uint16_t> RebasedIndices(const Vector<uint16_t>& list, const Vector<DrawRange>& old,
                                const Vector<DrawRange>& fresh, const SmallVector<uint32_t, 32>& order, uint32_t k)
{
    Vector<uint16_t> out;
    out.Reserve(list.Size());
    for (size_t n = 0; n < order.Size(); ++n) {
        // The two arrays are indexed differently: fresh is already in the new order, while old
        // still needs the permutation.
        const DrawRange& was = old[order[n]];
        // A move towards the front wraps and still adds up: from vertex 4 to 0 the shift is 65532,
        // and index 5 becomes 65537, which is 1 in 16 bits.
        const auto shift = uint16_t(fresh[n].vertexRange.first - was.vertexRange.first);
        const size_t end = std::min<size_t>(was.indexRanges[k].end, list.Size());
        for (size_t i = was.indexRanges[k].first; i < end; ++i)
            out.PushBack(uint16_t(list[i] + shift));
    }
    return out;
}

// Bone vertex lists in ascending slot order, each list reserved to its final size.
template <typename Vertex>
void RebuildBoneLists(BoneVertexLists& lists, const Vector<Vertex>& vertices, bool reserve)
{
    lists.Clear();
    // The slot indexes both tables directly, so each boneSlot must be below 256.
    uint32_t counts[256] = {};
    for (const Vertex& v : vertices)
        ++counts[v.boneSlot];
    int32_t entryOf[256];
    for (int32_t slot = 0; slot < 256; ++slot) {
        entryOf[slot] = -1;
        if (counts[slot] == 0)
            continue;
        // Slots without vertices get no list, so a list's position differs from its slot. With
        // slots 2 and 5 in use, entryOf maps 2 to 0 and 5 to 1.
        entryOf[slot] = int32_t(lists.Size());
        BoneVertexList entry;
        entry.key = uint16_t(slot);
        if (reserve)
            entry.vertices.Reserve(counts[slot]);
        lists.lists.PushBack(std::move(entry));
    }
    // Walking the vertices in order leaves each list's vertex numbers ascending.
    for (size_t v = 0; v < vertices.Size(); ++v)
        lists[size_t(entryOf[vertices[v].boneSlot])].vertices.PushBack(uint16_t(v));
}

// Answers false with the part untouched when its ranges do not tile; all checks come before the
// first write.
bool SortMeshPart(MeshPart& part)
{
    MeshGeometry& g = *part.geometry;
    const Vector<DrawRange>& old = part.drawRanges;
    const uint32_t lists = std::min<uint32_t>(g.indexListCount, kMeshLevelCount);
    for (uint32_t k = 0; k < lists; ++k) {
        if (!Tiles(old, g.indexLists[k].Size(), [k](const DrawRange& r) { return r.indexRanges[k]; }))
            return false;
    }
    auto vertexRange = [](const DrawRange& r) { return r.vertexRange; };
    // Attributes and positions are parallel arrays cut by the same vertex ranges, so both must be
    // covered exactly, which also makes their sizes equal.
    if (!Tiles(old, g.attributes.Size(), vertexRange) || !Tiles(old, g.positions.Size(), vertexRange))
        return false;

    const SmallVector<uint32_t, 32> order = SortedOrder(old);
    Vector<DrawRange> fresh = PackedRanges(old, order, kMeshLevelCount);
    // Needs the old ranges to find each slice and the new ones for the shift, so part.drawRanges
    // must not be replaced yet.
    for (uint32_t k = 0; k < lists; ++k)
        g.indexLists[k] = RebasedIndices(g.indexLists[k], old, fresh, order, k);

    Vector<uint16_t> colours;
    Vector<uint8_t> alphas;
    Vector<VertexAttributes> attributes;
    Vector<VertexPosition> positions;
    colours.Reserve(g.faceColours.Size());
    alphas.Reserve(g.faceAlphas.Size());
    attributes.Reserve(g.attributes.Size());
    positions.Reserve(g.positions.Size());
    for (uint32_t i : order) {
        const DrawRange& was = old[i];
        // Three indices make one face, so list 0's range [6,18) selects faces 2 to 5. The other
        // index lists have no part in the face order.
        AppendSlice(colours, g.faceColours, was.indexRanges[0].first / 3, was.indexRanges[0].end / 3);
        AppendSlice(alphas, g.faceAlphas, was.indexRanges[0].first / 3, was.indexRanges[0].end / 3);
        AppendSlice(attributes, g.attributes, was.vertexRange.first, was.vertexRange.end);
        AppendSlice(positions, g.positions, was.vertexRange.first, was.vertexRange.end);
    }
    g.faceColours = std::move(colours);
    g.faceAlphas = std::move(alphas);
    g.attributes = std::move(attributes);
    g.positions = std::move(positions);
    // Vertex numbers changed with the move, so the lists are rebuilt from the reordered positions.
    RebuildBoneLists(g.boneVertexLists, g.positions, true);

    Vector<ModelIdRun> runs;
    bool anyModelId = false;
    // Without a model id of 0 or more in the part, the runs stay empty and replace whatever the
    // part held before.
    for (const DrawRange& range : fresh)
        anyModelId = anyModelId || range.modelId >= 0;
    if (anyModelId) {
        for (const DrawRange& range : fresh) {
            // Neighbours with one model id share a run. Packing made their index ranges adjacent,
            // so moving the end is enough: ids 3, 3, 5 ending at 6, 18, 24 give [0,18) and
            // [18,24). An id that returns after another one starts a second run.
            if (!runs.IsEmpty() && runs.Back().modelId == range.modelId) {
                for (uint32_t k = 0; k < kMeshLevelCount; ++k)
                    runs.Back().indexRanges[k].end = range.indexRanges[k].end;
                continue;
            }
            ModelIdRun run;
            run.modelId = range.modelId;
            for (uint32_t k = 0; k < kMeshLevelCount; ++k)
                run.indexRanges[k] = range.indexRanges[k];
            runs.PushBack(run);
        }
    }
    part.modelIdRuns = std::move(runs);
    // Comes last because old refers to this very vector.
    part.drawRanges = std::move(fresh);
    return true;
}

// The quad counterpart of SortMeshPart, with the same check-before-write rule but a single index
// list and no model id runs.
bool SortQuadPart(QuadBatchPart& part)
{
    QuadGeometry& g = *part.geometry;
    const Vector<DrawRange>& old = part.drawRanges;
    if (!Tiles(old, g.indices.Size(), [](const DrawRange& r) { return r.indexRanges[0]; }) ||
        !Tiles(old, g.vertices.Size(), [](const DrawRange& r) { return r.vertexRange; }))
        return false;

    const SmallVector<uint32_t, 32> order = SortedOrder(old);
    Vector<DrawRange> fresh = PackedRanges(old, order, 1);
    g.indices = RebasedIndices(g.indices, old, fresh, order, 0);
    Vector<uint16_t> colours;
    Vector<uint8_t> alphas;
    Vector<QuadVertex> vertices;
    colours.Reserve(g.quadColours.Size());
    alphas.Reserve(g.quadAlphas.Size());
    vertices.Reserve(g.vertices.Size());
    for (uint32_t i : order) {
        const DrawRange& was = old[i];
        // Six indices make one quad, so the index range [12,24) selects quads 2 and 3.
        AppendSlice(colours, g.quadColours, was.indexRanges[0].first / 6, was.indexRanges[0].end / 6);
        AppendSlice(alphas, g.quadAlphas, was.indexRanges[0].first / 6, was.indexRanges[0].end / 6);
        AppendSlice(vertices, g.vertices, was.vertexRange.first, was.vertexRange.end);
    }
    g.quadColours = std::move(colours);
    g.quadAlphas = std::move(alphas);
    g.vertices = std::move(vertices);
    RebuildBoneLists(g.boneVertexLists, g.vertices, false);
    part.drawRanges = std::move(fresh);
    return true;
}

} // namespace

uint32_t Model::SortDrawRanges()
{
    uint32_t untiled = 0;
    for (MeshPartRef& modelPart : meshParts) {
        // A part without ranges is skipped, not counted; with geometry present it would otherwise
        // fail the tiling test.
        if (!modelPart->drawRanges.IsEmpty() && !SortMeshPart(*modelPart))
            ++untiled;
    }
    for (QuadBatchPartRef& modelPart : quadParts) {
        if (!modelPart->drawRanges.IsEmpty() && !SortQuadPart(*modelPart))
            ++untiled;
    }
    return untiled;
}

void Model::CompileGeometry()
{
    // Rebuilt from scratch on each call, mesh parts first and quad parts after them.
    compiledGeometry.Clear();
    compiledGeometry.Reserve(meshParts.Size() + quadParts.Size());
    auto common = [](CompiledPartEntry& entry, const Vector<DrawRange>& ranges) {
        entry.drawRangeCount = int32_t(ranges.Size());
        // -1 stands for a part without draw ranges.
        entry.firstSortKey = ranges.IsEmpty() ? -1 : ranges[0].sortKey;
        entry.lastSortKey = ranges.IsEmpty() ? -1 : ranges[ranges.Size() - 1].sortKey;
        entry.firstModelId = ranges.IsEmpty() ? -1 : ranges[0].modelId;
    };
    for (size_t i = 0; i < meshParts.Size(); ++i) {
        const MeshGeometry& g = *meshParts[i]->geometry;
        CompiledPartEntry entry;
        entry.kind = CompiledPartEntry::Kind::Mesh;
        entry.partIndex = int32_t(i);
        common(entry, meshParts[i]->drawRanges);
        entry.vertexCount = int32_t(g.attributes.Size());
        // Clamped like the sort's list count, so the loop below stays within the kMeshLevelCount
        // lists.
        entry.levelCount = int32_t(std::min<uint32_t>(g.indexListCount, kMeshLevelCount));
        for (int32_t k = 0; k < entry.levelCount; ++k)
            entry.indexCounts[k] = int32_t(g.indexLists[k].Size());
        entry.faceCount = int32_t(g.faceColours.Size());
        entry.boneSlotCount = g.boneSlotCount;
        entry.labelSlotCount = g.labelSlotCount;
        compiledGeometry.PushBack(entry);
    }
    for (size_t i = 0; i < quadParts.Size(); ++i) {
        const QuadGeometry& g = *quadParts[i]->geometry;
        CompiledPartEntry entry;
        entry.kind = CompiledPartEntry::Kind::QuadBatch;
        // Counts from 0 again for quads, so an entry's part is found only by kind and partIndex
        // together.
        entry.partIndex = int32_t(i);
        common(entry, quadParts[i]->drawRanges);
        entry.vertexCount = int32_t(g.vertices.Size());
        entry.levelCount = 1;
        entry.indexCounts[0] = int32_t(g.indices.Size());
        entry.faceCount = int32_t(g.quadColours.Size());
        entry.boneSlotCount = g.boneSlotCount;
        entry.labelSlotCount = g.labelSlotCount;
        compiledGeometry.PushBack(entry);
    }
}

} // namespace hvn

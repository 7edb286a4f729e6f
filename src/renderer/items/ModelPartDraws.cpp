/*
 * Draws indexed mesh geometry while leaving out hidden groups. Per-group records are turned into
 * index ranges, clamped to the buffer's size and issued as one multi-draw; without a hidden list
 * or records, the whole buffer is drawn. The index type comes from the draw state's vertex layout,
 * not from the geometry, so the two must match. Level-of-detail draws can also be split across GPU
 * queries, but only on the whole-buffer path.
 */
#include "renderer/items/ModelPartDraws.h"

#include "gl/DrawState.h"
#include "gl/GpuQuery.h"
#include "gl/IndexBuffer.h"
#include "gl/RenderContext.h"
#include "gl/VertexLayout.h"
#include "textures/pools/MultiDrawRanges.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kTriangles = 0x0004;

const HiddenGroup* FindGroup(std::span<const HiddenGroup> hidden, int32_t groupId)
{
    // The binary search needs the list in ascending groupId order; an unsorted list could miss
    // entries.
    auto found = std::lower_bound(hidden.begin(), hidden.end(), groupId,
                                  [](const HiddenGroup& entry, int32_t id) { return entry.groupId < id; });
    return found != hidden.end() && found->groupId == groupId ? &*found : nullptr;
}

// Appends [first, end) clamped to the count; an empty range adds nothing.
void AddClamped(MultiDrawRanges& out, uint32_t first, uint32_t end, uint32_t indexCount, int32_t indexType)
{
    // With 100 indices, [90, 120) shrinks to 10 indices and [120, 150) becomes empty.
    first = std::min(first, indexCount);
    end = std::min(end, indexCount);
    if (end > first)
        out.AddRange(int32_t(end - first), first, indexType);
}

int32_t IndexTypeOf(const DrawState& drawState)
{
    const VertexLayout* layout = drawState.vertexLayout;
    if (layout == nullptr || layout->indexBuffer == nullptr)
        return MultiDrawRanges::kNoIndexType;
    return int32_t(layout->indexBuffer->IndexType());
}

} // namespace

bool GroupSkipped(std::span<const HiddenGroup> hidden, int32_t groupId, uint32_t mask)
{
    const HiddenGroup* entry = FindGroup(hidden, groupId);
    // A group without an entry is drawn only when no mask is asked for. With mask 4, an entry with
    // flags 6 is drawn and one with flags 3 is skipped.
    if (entry == nullptr)
        return mask != 0;
    return entry->hidden != 0 || (mask != 0 && (entry->flags & mask) == 0);
}

// Joins neighbouring drawn records into one range, so records must come in ascending index order.
// For [0, 30) drawn, [30, 60) skipped and [60, 90) drawn, the skip emits [0, 30) and moves the
// start to 60, and the end emits [60, 90). Any gap between drawn records is drawn with them, and
// the first run starts at index 0 whatever the first record says.
void CollectLodRuns(std::span<const DrawRange> records, uint32_t level, std::span<const HiddenGroup> hidden,
                    uint32_t mask, uint32_t indexCount, int32_t indexType, MultiDrawRanges& out)
{
    level = std::min(level, kMeshLevelCount - 1);
    uint32_t runStart = 0;
    bool drawnSinceSkip = false;
    uint32_t lastEnd = 0;
    for (const DrawRange& record : records) {
        const DrawRange::Range range = record.indexRanges[level];
        // An inverted range neither ends a run nor extends it.
        if (range.end < range.first)
            continue;
        if (GroupSkipped(hidden, record.materialId, mask)) {
            if (drawnSinceSkip)
                AddClamped(out, runStart, range.first, indexCount, indexType);
            runStart = range.end;
            drawnSinceSkip = false;
        } else {
            drawnSinceSkip = true;
            lastEnd = range.end;
        }
    }
    // The last run has no skipped record after it to close it.
    if (drawnSinceSkip)
        AddClamped(out, runStart, lastEnd, indexCount, indexType);
}

void CollectQuadRanges(std::span<const DrawRange> records, std::span<const HiddenGroup> hidden, uint32_t indexCount,
                       int32_t indexType, MultiDrawRanges& out)
{
    for (const DrawRange& record : records) {
        const DrawRange::Range range = record.indexRanges[0];
        // Mask 0 means only entries marked hidden are left out; unlisted groups are drawn.
        if (range.end < range.first || GroupSkipped(hidden, record.materialId, 0))
            continue;
        AddClamped(out, range.first, range.end, indexCount, indexType);
    }
}

std::vector<IndexChunk> QueryChunks(uint32_t indexCount, size_t queries)
{
    std::vector<IndexChunk> chunks;
    if (indexCount == 0)
        return chunks;
    if (queries < 2) {
        chunks.push_back({0, int32_t(indexCount)});
        return chunks;
    }
    const uint64_t triangles = indexCount / 3;
    // Rounded up, so the last chunk may be smaller and there may be fewer chunks than queries. 30
    // indices over 4 queries are 10 triangles, 3 per chunk: counts 9, 9, 9 and 3, starting at 0,
    // 9, 18 and 27.
    const uint64_t perChunk = (triangles + queries - 1) / queries;
    for (size_t i = 0; i < queries; ++i) {
        const uint64_t first = uint64_t(i) * perChunk;
        if (first >= triangles)
            break;
        const uint64_t count = std::min(perChunk, triangles - first);
        chunks.push_back({uint32_t(first * 3), int32_t(count * 3)});
    }
    return chunks;
}

uint32_t DrawnLevel(int32_t wanted, uint32_t levels)
{
    // A level count of 0 is treated as 1, so the subtraction cannot wrap.
    const uint32_t last = std::min(std::max(levels, 1u), kMeshLevelCount) - 1;
    return wanted < 0 ? 0 : std::min(uint32_t(wanted), last);
}

void DrawLod(RenderContext& context, DrawState& drawState, const MeshGeometry& geometry, int32_t level,
             std::span<const DrawRange> records, const HiddenGroupList& hidden, uint32_t mask,
             std::span<GpuQuery* const> queries)
{
    const uint32_t drawn = DrawnLevel(level, geometry.indexListCount);
    const int32_t indexType = IndexTypeOf(drawState);
    const uint32_t indexCount = geometry.indexBuffers[drawn].IndexCount();
    // A list that is present but empty still takes this path, where a nonzero mask skips every
    // record.
    if (hidden.has_value() && !records.empty()) {
        MultiDrawRanges ranges;
        CollectLodRuns(records, drawn, *hidden, mask, indexCount, indexType, ranges);
        // Checked before the draw state is applied, so a fully hidden part leaves the context
        // untouched.
        if (ranges.IsEmpty())
            return;
        context.ApplyDrawState(drawState);
        (void)ranges.Draw(context, indexType);
        return;
    }
    if (indexCount == 0)
        return;
    context.ApplyDrawState(drawState);
    const std::vector<IndexChunk> chunks = QueryChunks(indexCount, queries.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        // There are never more chunks than queries unless the span is empty, so the index stays in
        // range. Queries beyond the last chunk are not begun.
        GpuQuery* query = queries.empty() ? nullptr : queries[i];
        if (query != nullptr)
            query->Begin();
        context.DrawIndexed(kTriangles, chunks[i].count, chunks[i].firstIndex, uint32_t(indexType));
        if (query != nullptr)
            query->End();
    }
}

void DrawQuadRanges(const QuadGeometry& geometry, RenderContext& context, DrawState& drawState,
                    std::span<const DrawRange> records, const HiddenGroupList& hidden)
{
    const int32_t indexType = IndexTypeOf(drawState);
    const uint32_t indexCount = geometry.indexBuffer.IndexCount();
    MultiDrawRanges ranges;
    if (hidden.has_value() && !records.empty())
        CollectQuadRanges(records, *hidden, indexCount, indexType, ranges);
    else if (indexCount > 0)
        ranges.AddRange(int32_t(indexCount), 0, indexType);
    // GL indexes only with these types; a layout without an index buffer draws nothing.
    if (indexType != MultiDrawRanges::kUnsignedByte && indexType != MultiDrawRanges::kUnsignedShort
        && indexType != MultiDrawRanges::kUnsignedInt)
        return;
    context.ApplyDrawState(drawState);
    // One multi-draw also when every range was left out.
    context.MultiDrawElements(int32_t(ranges.Size()), ranges.Counts(),
                              reinterpret_cast<const void* const*>(ranges.Offsets()), uint32_t(indexType));
}

} // namespace hvn

#pragma once

#include "models/ModelGeometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hvn {

struct DrawState;
class GpuQuery;
class MultiDrawRanges;
class RenderContext;

// One entry of a render item's hidden-group list, sorted by group id ascending.
struct HiddenGroup {
    int32_t groupId = 0;
    uint8_t hidden = 0;
    // Bit 0: drawn in the first object-highlight group, bit 1 in the second.
    uint8_t flags = 0;
};

// The hidden-group list of an item: absent (std::nullopt) or a span of sorted entries.
using HiddenGroupList = std::optional<std::span<const HiddenGroup>>;

// Group masks of the draws: 0 draws every group that is not hidden; the object highlight pass
// draws the groups whose flags share a bit with the mask.
inline constexpr uint32_t kHighlightFirstGroups = 1;
inline constexpr uint32_t kHighlightSecondGroups = 2;
inline constexpr uint32_t kHighlightAllGroups = 3;

// Whether the record of `groupId` is left out: a listed group that is hidden, or that shares no
// flag with a non-zero mask; a group the list lacks only under a non-zero mask.
[[nodiscard]] bool GroupSkipped(std::span<const HiddenGroup> hidden, int32_t groupId, uint32_t mask);

// The index runs of one level of detail with hidden groups left out, appended to `out` as
// (count, byte offset) pairs for `indexType`. Consecutive drawn records merge into one run: the
// first run starts at index 0, later ones at the end of the record skipped last; a run ends at the
// first index of the next skipped record, or at the end of the last record. Records come from
// model files, so runs are clamped to `indexCount` and a record whose end lies below its first
// index is passed over (neither drawn nor a break); nothing past the count is ever drawn.
void CollectLodRuns(std::span<const DrawRange> records, uint32_t level, std::span<const HiddenGroup> hidden,
                    uint32_t mask, uint32_t indexCount, int32_t indexType, MultiDrawRanges& out);

// The quad batch form: one range per drawn record (first and end index of level 0), records of
// hidden groups left out, clamped and checked like CollectLodRuns.
void CollectQuadRanges(std::span<const DrawRange> records, std::span<const HiddenGroup> hidden, uint32_t indexCount,
                       int32_t indexType, MultiDrawRanges& out);

// The draws of `indexCount` indices split over `queries` queries: chunk i covers
// ceil((count / 3) / queries) triangles from triangle i times that; empty chunks are left out.
// One draw of every index without queries, or with one.
struct IndexChunk {
    uint32_t firstIndex;
    int32_t count;
};
[[nodiscard]] std::vector<IndexChunk> QueryChunks(uint32_t indexCount, size_t queries);

// The level of detail drawn for a wanted level: clamped to the geometry's levels.
[[nodiscard]] uint32_t DrawnLevel(int32_t wanted, uint32_t levels);

// Draws one level of detail of a mesh geometry with the draw state (whose vertex layout names the
// index buffer): with a hidden-group list and index-range records, one multi-draw of the runs
// (nothing when every group is left out); otherwise every index of the level, split over the
// queries when there are any, each chunk between its query's begin and end. Recording thread.
void DrawLod(RenderContext& context, DrawState& drawState, const MeshGeometry& geometry, int32_t level,
             std::span<const DrawRange> records, const HiddenGroupList& hidden, uint32_t mask,
             std::span<GpuQuery* const> queries);

// Draws a quad geometry's ranges with one multi-draw, also when none is left: without a list or
// records, one range over every index. Nothing without an index buffer of a GL index type.
void DrawQuadRanges(const QuadGeometry& geometry, RenderContext& context, DrawState& drawState,
                    std::span<const DrawRange> records, const HiddenGroupList& hidden);

} // namespace hvn

// Draw-range sorting: parts laid out again in sort-key order with indices rebased, bone lists
// rebuilt and model-id runs recomputed; ranges that do not tile a part leave it alone.

#include "ModelBuildFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace hvn::test {
namespace {

// Two quads (four vertices, two triangles each): the first range covers vertices 0-3, the second
// 4-7, each with its own key.
MeshPart& TwoRangePart(Model& model, uint8_t firstKey, uint8_t secondKey, int32_t firstId = -1, int32_t secondId = -1)
{
    // Each x is the vertex's original number, which lets a test see where it ended up. Bone slots
    // 1 and 2 tell the two quads apart.
    std::vector<TestVertex> vertices;
    for (int i = 0; i < 8; ++i)
        vertices.push_back({float(i), 0.0f, 0.0f, uint8_t(i < 4 ? 1 : 2)});
    MeshPart& part = AddMeshPart(model, vertices, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    // After the key come the index range and the vertex range, each with an exclusive end: indices
    // 0 to 6 over vertices 0 to 4.
    part.drawRanges.PushBack(MakeRange(firstKey, 0, 6, 0, 4, firstId));
    part.drawRanges.PushBack(MakeRange(secondKey, 6, 12, 4, 8, secondId));
    return part;
}

TEST(DrawRangeSortTest, LowerKeyComesFirstWithIndicesRebased)
{
    Model model;
    MeshPart& part = TwoRangePart(model, 5, 2);
    // The return value counts the parts that were refused, so 0 means that the part was accepted.
    EXPECT_EQ(model.SortDrawRanges(), 0u);
    const MeshGeometry& g = *part.geometry;
    // The list reads the same as before the sort. The second quad's 4, 5, 6 drop by 4 to 0, 1, 2,
    // and the first quad's rise by 4. The positions below are what prove that the quads changed
    // places.
    EXPECT_EQ(ToStd(g.indexLists[0]), (std::vector<uint16_t> {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(g.positions[0].x, 4.0f);
    EXPECT_EQ(g.positions[4].x, 0.0f);
    EXPECT_EQ(g.attributes[0].u, 4);
    // Each range covers two faces, so the second pair of colours, 102 and 103, moves to the front
    // along with its triangles.
    EXPECT_EQ(ToStd(g.faceColours), (std::vector<uint16_t> {102, 103, 100, 101}));
    EXPECT_EQ(ToStd(g.faceAlphas), (std::vector<uint8_t> {202, 203, 200, 201}));
    ASSERT_EQ(part.drawRanges.Size(), 2u);
    EXPECT_EQ(part.drawRanges[0].sortKey, 2);
    EXPECT_EQ(part.drawRanges[0].vertexRange.first, 0u);
    EXPECT_EQ(part.drawRanges[0].vertexRange.end, 4u);
    EXPECT_EQ(part.drawRanges[0].indexRanges[0].first, 0u);
    // Ranges are renumbered to the new layout: the key 5 range began at index 0 and now begins at
    // 6.
    EXPECT_EQ(part.drawRanges[1].indexRanges[0].first, 6u);
    EXPECT_EQ(part.drawRanges[1].vertexRange.first, 4u);
    // Bone lists follow the new vertex order: slot 2's vertices come first now.
    ASSERT_EQ(g.boneVertexLists.Size(), 2u);
    // Entries are ordered by slot, not by where their vertices lie, so slot 1 stays first although
    // its vertices are now 4 to 7.
    EXPECT_EQ(g.boneVertexLists[0].key, 1);
    EXPECT_EQ(ToStd(g.boneVertexLists[0].vertices), (std::vector<uint16_t> {4, 5, 6, 7}));
    EXPECT_EQ(ToStd(g.boneVertexLists[1].vertices), (std::vector<uint16_t> {0, 1, 2, 3}));
}

TEST(DrawRangeSortTest, SortedPartKeepsItsDataAndGetsBoneListsAndRuns)
{
    Model model;
    MeshPart& part = TwoRangePart(model, 1, 1, 7, 7);
    // Moving one vertex to slot 0 leaves three slots in use: 0, 1 and 2.
    part.geometry->positions[0].boneSlot = 0;
    EXPECT_EQ(model.SortDrawRanges(), 0u);
    const MeshGeometry& g = *part.geometry;
    EXPECT_EQ(ToStd(g.indexLists[0]), (std::vector<uint16_t> {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(g.positions[0].x, 0.0f);
    // Slot 0 gets an entry like any other slot.
    ASSERT_EQ(g.boneVertexLists.Size(), 3u);
    EXPECT_EQ(g.boneVertexLists[0].key, 0);
    EXPECT_EQ(ToStd(g.boneVertexLists[0].vertices), (std::vector<uint16_t> {0}));
    // Both ranges carry id 7 and adjoin, so they become one run over all 12 indices.
    ASSERT_EQ(part.modelIdRuns.Size(), 1u);
    EXPECT_EQ(part.modelIdRuns[0].modelId, 7);
    EXPECT_EQ(part.modelIdRuns[0].indexRanges[0].first, 0u);
    EXPECT_EQ(part.modelIdRuns[0].indexRanges[0].end, 12u);
}

TEST(DrawRangeSortTest, ModelIdRunsJoinEqualNeighbours)
{
    struct Case {
        std::vector<int32_t> ids;
        std::vector<int32_t> runIds;
    };
    // Only neighbours join, so 7, 9, 7 stays three runs. A part whose ids are all -1 gets no runs,
    // but -1 next to a real id gets a run of its own.
    const Case cases[] = {
        {{7, 7, 9}, {7, 9}},
        {{7, 9, 7}, {7, 9, 7}},
        {{-1, -1, -1}, {}},
        {{-1, 3, 3}, {-1, 3}},
    };
    for (const Case& c : cases) {
        Model model;
        std::vector<TestVertex> vertices;
        for (int i = 0; i < 9; ++i)
            vertices.push_back({float(i), 0.0f, 0.0f});
        MeshPart& part = AddMeshPart(model, vertices, {0, 1, 2, 3, 4, 5, 6, 7, 8});
        // Each range is one triangle over three vertices of its own, all with key 0, so the sort
        // keeps their order and only the ids decide the runs.
        for (uint32_t r = 0; r < 3; ++r)
            part.drawRanges.PushBack(MakeRange(0, 3 * r, 3 * r + 3, 3 * r, 3 * r + 3, c.ids[r]));
        EXPECT_EQ(model.SortDrawRanges(), 0u);
        std::vector<int32_t> runIds;
        for (const ModelIdRun& run : part.modelIdRuns)
            runIds.push_back(run.modelId);
        EXPECT_EQ(runIds, c.runIds);
        // Only the first row starts with 7, 7. Its first run covers two triangles, indices 0 to 6,
        // and the run of 9 starts at 6.
        if (c.ids[0] == 7 && c.ids[1] == 7) {
            EXPECT_EQ(part.modelIdRuns[0].indexRanges[0].end, 6u);
            EXPECT_EQ(part.modelIdRuns[1].indexRanges[0].first, 6u);
        }
    }
}

TEST(DrawRangeSortTest, PartWithoutRangesIsUntouched)
{
    Model model;
    MeshPart& part = AddMeshPart(model, {{1, 0, 0, 3}, {2, 0, 0, 3}, {3, 0, 0, 3}}, {2, 1, 0});
    EXPECT_EQ(model.SortDrawRanges(), 0u);
    EXPECT_EQ(ToStd(part.geometry->indexLists[0]), (std::vector<uint16_t> {2, 1, 0}));
    // The vertices have bone slot 3, yet no bone list is built, because a part without draw ranges
    // is passed over entirely.
    EXPECT_EQ(part.geometry->boneVertexLists.Size(), 0u);
}

TEST(DrawRangeSortTest, RangesThatDoNotTileLeaveThePartAsItWas)
{
    struct Case {
        const char* what;
        DrawRange a;
        DrawRange b;
    };
    // In each row the keys are 5 then 2, so a part that was wrongly accepted would be reordered
    // and noticed. The part has 12 indices and 8 vertices, which the ends 400 and 90 overrun.
    const Case cases[] = {
        {"gap in the indices", MakeRange(5, 0, 3, 0, 4), MakeRange(2, 6, 12, 4, 8)},
        {"overlapping vertices", MakeRange(5, 0, 6, 0, 5), MakeRange(2, 6, 12, 4, 8)},
        {"indices past the list", MakeRange(5, 0, 6, 0, 4), MakeRange(2, 6, 400, 4, 8)},
        {"vertices past the arrays", MakeRange(5, 0, 6, 0, 4), MakeRange(2, 6, 12, 4, 90)},
        {"reversed range", MakeRange(5, 6, 0, 0, 4), MakeRange(2, 6, 12, 4, 8)},
    };
    for (const Case& c : cases) {
        Model model;
        MeshPart& part = TwoRangePart(model, 5, 2);
        // Only the ranges are replaced; the geometry stays that of two whole quads.
        part.drawRanges[0] = c.a;
        part.drawRanges[1] = c.b;
        EXPECT_EQ(model.SortDrawRanges(), 1u) << c.what;
        // Key 5 and vertex 0 are still in front, so the refusal happens before anything has been
        // moved.
        EXPECT_EQ(part.drawRanges[0].sortKey, 5) << c.what;
        EXPECT_EQ(part.geometry->positions[0].x, 0.0f) << c.what;
    }
}

// The part has four faces but only three colours and one alpha. The sort still succeeds and must
// neither grow nor shrink the short arrays.
TEST(DrawRangeSortTest, ShortFaceArraysAreNotReadPast)
{
    Model model;
    MeshPart& part = TwoRangePart(model, 5, 2);
    part.geometry->faceColours.Resize(3);
    part.geometry->faceAlphas.Resize(1);
    EXPECT_EQ(model.SortDrawRanges(), 0u);
    EXPECT_EQ(part.geometry->faceColours.Size(), 3u);
    EXPECT_EQ(part.geometry->faceAlphas.Size(), 1u);
}

// Quad q is marked by centre x q, bone slot q, colour 10 + q and alpha 20 + q. The first range
// holds quad 0 with key 1 and the second holds quads 1 and 2 with key 0, so the expected order is
// 1, 2, 0.
TEST(DrawRangeSortTest, QuadRangesSwapTheirQuads)
{
    Model model;
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadBatchPart& part = *model.quadParts.Back();
    QuadGeometry& g = *part.geometry;
    for (uint16_t q = 0; q < 3; ++q) {
        for (uint16_t c = 0; c < 4; ++c) {
            QuadVertex v {};
            v.centreX = float(q);
            v.boneSlot = uint8_t(q);
            g.vertices.PushBack(v);
        }
        // Each quad has four vertices and six indices, so quad 1 uses indices 4, 6, 5, 4, 7, 6.
        for (uint16_t k : {0, 2, 1, 0, 3, 2})
            g.indices.PushBack(uint16_t(4 * q + k));
        g.quadColours.PushBack(uint16_t(10 + q));
        g.quadAlphas.PushBack(uint8_t(20 + q));
    }
    DrawRange first = MakeRange(1, 0, 6, 0, 4);
    // These numbers lie outside the 18 indices. They do not make the sort refuse the part, so only
    // the first index range takes part in the tiling check.
    first.indexRanges[1] = {77, 78};
    part.drawRanges.PushBack(first);
    part.drawRanges.PushBack(MakeRange(0, 6, 18, 4, 12));
    EXPECT_EQ(model.SortDrawRanges(), 0u);
    EXPECT_EQ(ToStd(g.quadColours), (std::vector<uint16_t> {11, 12, 10}));
    EXPECT_EQ(ToStd(g.quadAlphas), (std::vector<uint8_t> {21, 22, 20}));
    EXPECT_EQ(g.vertices[0].centreX, 1.0f);
    EXPECT_EQ(g.vertices[8].centreX, 0.0f);
    // Rebasing gives the same list again: quad 1's 4, 6, 5 become 0, 2, 1 at the front, while quad
    // 0's indices rise by 8.
    EXPECT_EQ(ToStd(g.indices), (std::vector<uint16_t> {0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6, 8, 10, 9, 8, 11, 10}));
    // Only the first index range is packed; the others move with their record.
    EXPECT_EQ(part.drawRanges[1].indexRanges[0].first, 12u);
    EXPECT_EQ(part.drawRanges[1].indexRanges[1].first, 77u);
    ASSERT_EQ(g.boneVertexLists.Size(), 3u);
    // Quad 0 now lies behind the eight vertices of the other two, so slot 0 lists 8 to 11.
    EXPECT_EQ(ToStd(g.boneVertexLists[0].vertices), (std::vector<uint16_t> {8, 9, 10, 11}));
}

// Random parts of 1 to 12 ranges with keys 0 to 3, each range a run of triangles over its own
// vertices; the result must be the concatenation in std::stable_sort order.
TEST(DrawRangeSortTest, AgreesWithStableSortOnRandomRanges)
{
    // The fixed seed gives the same parts on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(126);
    for (int round = 0; round < 200; ++round) {
        Model model;
        const int rangeCount = 1 + int(random() % 12);
        std::vector<TestVertex> vertices;
        std::vector<uint16_t> indices;
        std::vector<DrawRange> ranges;
        for (int r = 0; r < rangeCount; ++r) {
            const auto firstVertex = uint32_t(vertices.size());
            const auto firstIndex = uint32_t(indices.size());
            // At least one vertex per range keeps the modulo that picks indices below from
            // dividing by zero.
            const int vertexCount = 1 + int(random() % 6);
            // Zero triangles is possible, so ranges with vertices but an empty index range are
            // covered too.
            const int triangles = int(random() % 4);
            for (int v = 0; v < vertexCount; ++v)
                vertices.push_back({float(vertices.size()), float(r), 0.0f, uint8_t(random() % 4)});
            for (int t = 0; t < 3 * triangles; ++t)
                indices.push_back(uint16_t(firstVertex + random() % uint32_t(vertexCount)));
            // Each range starts where the last one ended, so the ranges tile the part. The model
            // id is the range's original position, which shows whether ranges with equal keys kept
            // their order.
            ranges.push_back(MakeRange(uint8_t(random() % 4), firstIndex, uint32_t(indices.size()), firstVertex,
                                       uint32_t(vertices.size()), int32_t(r)));
        }
        MeshPart& part = AddMeshPart(model, vertices, indices);
        for (const DrawRange& r : ranges)
            part.drawRanges.PushBack(r);

        std::vector<size_t> order(ranges.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Only the keys are compared. With four possible keys and up to 12 ranges ties are common,
        // and a stable sort leaves them in original order.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return ranges[a].sortKey < ranges[b].sortKey; });
        std::vector<float> expectedX;
        std::vector<uint16_t> expectedIndices;
        std::vector<int32_t> expectedIds;
        for (size_t i : order) {
            const DrawRange& r = ranges[i];
            // The range's vertices will start after those already laid out. If it held vertices 4
            // to 8 and comes first, index 6 becomes 6 - 4 + 0 = 2.
            const auto newFirst = uint32_t(expectedX.size());
            for (uint32_t v = r.vertexRange.first; v < r.vertexRange.end; ++v)
                expectedX.push_back(vertices[v].x);
            for (uint32_t k = r.indexRanges[0].first; k < r.indexRanges[0].end; ++k)
                expectedIndices.push_back(uint16_t(indices[k] - r.vertexRange.first + newFirst));
            expectedIds.push_back(r.modelId);
        }

        ASSERT_EQ(model.SortDrawRanges(), 0u);
        const MeshGeometry& g = *part.geometry;
        std::vector<float> gotX;
        for (const VertexPosition& p : g.positions)
            gotX.push_back(p.x);
        std::vector<int32_t> gotIds;
        for (const DrawRange& r : part.drawRanges)
            gotIds.push_back(r.modelId);
        // Each x is a vertex's original number and is unique in the part, so equal lists mean the
        // same vertex order.
        ASSERT_EQ(gotX, expectedX) << "round " << round;
        ASSERT_EQ(ToStd(g.indexLists[0]), expectedIndices) << "round " << round;
        ASSERT_EQ(gotIds, expectedIds) << "round " << round;
        // Every vertex is in the bone list of its slot.
        size_t listed = 0;
        for (size_t e = 0; e < g.boneVertexLists.Size(); ++e) {
            for (uint16_t v : g.boneVertexLists[e].vertices)
                ASSERT_EQ(g.positions[v].boneSlot, g.boneVertexLists[e].key);
            listed += g.boneVertexLists[e].vertices.Size();
        }
        // The total catches a vertex left out of the lists, which the slot check above cannot see.
        ASSERT_EQ(listed, g.positions.Size());
    }
}

// The compiled geometry after a sort: one entry per part, mesh parts before quad parts, each with
// its part's range count, first and last sort key, first model id and array extents.
TEST(DrawRangeSortTest, CompiledGeometryHasOneEntryPerPartWithItsRanges)
{
    Model model;
    TwoRangePart(model, 5, 2, 11, 12);
    // One vertex and no indices, so this part has no faces, yet it still has to receive an entry.
    AddMeshPart(model, {{0, 0, 0}}, {}); // no draw ranges
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadGeometry& quads = *model.quadParts[0]->geometry;
    for (int c = 0; c < 4; ++c)
        quads.vertices.PushBack(QuadVertex {});
    for (uint16_t k : {0, 2, 1, 0, 3, 2})
        quads.indices.PushBack(k);
    quads.quadColours.PushBack(1);
    quads.quadAlphas.PushBack(255);
    model.quadParts[0]->drawRanges.PushBack(MakeRange(3, 0, 6, 0, 4, 40));
    // Sorting before compiling matters for the first entry: its first key is then 2 with model id
    // 12, not 5 with 11.
    ASSERT_EQ(model.SortDrawRanges(), 0u);
    model.CompileGeometry();
    ASSERT_EQ(model.compiledGeometry.Size(), 3u);
    struct Row {
        CompiledPartEntry::Kind kind;
        int32_t partIndex;
        int32_t drawRangeCount;
        int32_t firstSortKey;
        int32_t firstModelId;
        int32_t vertexCount;
        int32_t indexCount;
        int32_t faceCount;
    };
    // The sorted two-range part, the part without ranges (one vertex, no faces), the quad part.
    const Row rows[] = {
        {CompiledPartEntry::Kind::Mesh, 0, 2, 2, 12, 8, 12, 4},
        {CompiledPartEntry::Kind::Mesh, 1, 0, -1, -1, 1, 0, 0},
        {CompiledPartEntry::Kind::QuadBatch, 0, 1, 3, 40, 4, 6, 1},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const CompiledPartEntry& entry = model.compiledGeometry[i];
        const Row& want = rows[i];
        EXPECT_EQ(entry.kind, want.kind);
        // The index counts within its own kind, so the quad part is 0 again although its entry is
        // the third.
        EXPECT_EQ(entry.partIndex, want.partIndex);
        EXPECT_EQ(entry.drawRangeCount, want.drawRangeCount);
        EXPECT_EQ(entry.firstSortKey, want.firstSortKey);
        EXPECT_EQ(entry.firstModelId, want.firstModelId);
        EXPECT_EQ(entry.vertexCount, want.vertexCount);
        EXPECT_EQ(entry.indexCounts[0], want.indexCount);
        EXPECT_EQ(entry.faceCount, want.faceCount);
    }
    // The ranges now run from key 2 to key 5, so the last key is the one that came first before
    // the sort.
    EXPECT_EQ(model.compiledGeometry[0].lastSortKey, 5);
    EXPECT_EQ(model.compiledGeometry[2].levelCount, 1);
    // Compiling again replaces the entries rather than adding to them.
    model.CompileGeometry();
    EXPECT_EQ(model.compiledGeometry.Size(), 3u);
}

} // namespace
} // namespace hvn::test

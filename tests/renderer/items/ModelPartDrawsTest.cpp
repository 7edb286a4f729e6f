/*
 * Checks the arithmetic behind drawing a model's parts, mostly with tables of inputs and expected
 * results. Index records go into CollectLodRuns or CollectQuadRanges, which fill a
 * MultiDrawRanges, and PairsOf turns that into pairs of count and byte offset that compare as a
 * whole. The later tests pass plain values to the functions that split indices among queries,
 * clamp the level and choose alpha threshold and tint. Each test builds its own inputs, so their
 * order does not matter.
 */
#include "renderer/items/ModelPartDraws.h"

#include "models/ModelDrawParams.h"
#include "renderer/items/PartDrawers.h"
#include "textures/pools/MultiDrawRanges.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace hvn {
namespace {

// The index type decides how an index position becomes a byte offset: index 60 starts at byte 120
// with shorts and at byte 240 with 32-bit indices.
constexpr int32_t kShort = MultiDrawRanges::kUnsignedShort;
constexpr int32_t kInt = MultiDrawRanges::kUnsignedInt;

// A record of group `id` covering [first, end) in level 0 and [first / 2, end / 2) in level 1.
DrawRange ModelPartDrawsRecord(int32_t id, uint32_t first, uint32_t end)
{
    DrawRange range;
    range.materialId = id;
    range.indexRanges[0] = {first, end};
    // Halving keeps neighbours touching in level 1: [0, 30) and [30, 60) become [0, 15) and [15,
    // 30), so runs can merge there as they do in level 0.
    range.indexRanges[1] = {first / 2, end / 2};
    return range;
}

using Pairs = std::vector<std::pair<int32_t, uint64_t>>;

Pairs PairsOf(const MultiDrawRanges& ranges)
{
    Pairs pairs;
    for (size_t i = 0; i < ranges.Size(); ++i)
        pairs.emplace_back(ranges.Counts()[i], ranges.Offsets()[i]);
    return pairs;
}

TEST(ModelPartDrawsTest, LodRunsMergeVisibleGroupsAndBreakAtSkippedOnes)
{
    const std::vector<DrawRange> three {ModelPartDrawsRecord(10, 0, 30), ModelPartDrawsRecord(20, 30, 60), ModelPartDrawsRecord(30, 60, 90)};
    const std::vector<DrawRange> five {ModelPartDrawsRecord(1, 0, 6), ModelPartDrawsRecord(2, 6, 12), ModelPartDrawsRecord(3, 12, 18), ModelPartDrawsRecord(4, 18, 24),
                                       ModelPartDrawsRecord(5, 24, 30)};
    struct Case {
        const char* what;
        const std::vector<DrawRange>* records;
        std::vector<HiddenGroup> hidden;
        uint32_t mask;
        uint32_t level;
        int32_t indexType;
        uint32_t indexCount;
        Pairs expected;
    };
    // With group 20 hidden, indices 30 to 59 drop out and the second run starts at index 60. Under
    // mask 1 the flags 1, 2 and 3 keep groups 10 and 30, because 2 & 1 is zero. With a count of 75
    // and group 10 hidden, the last record is cut to [60, 75), which leaves 45 indices from index
    // 30, byte 60.
    const Case cases[] = {
        {"nothing hidden", &three, {}, 0, 0, kShort, 90, {{90, 0}}},
        {"middle hidden", &three, {{20, 1, 0}}, 0, 0, kShort, 90, {{30, 0}, {30, 120}}},
        {"middle hidden, 32-bit", &three, {{20, 1, 0}}, 0, 0, kInt, 90, {{30, 0}, {30, 240}}},
        {"middle hidden, level 1", &three, {{20, 1, 0}}, 0, 1, kShort, 45, {{15, 0}, {15, 60}}},
        {"all hidden", &three, {{10, 1, 0}, {20, 1, 0}, {30, 1, 0}}, 0, 0, kShort, 90, {}},
        {"first hidden", &three, {{10, 1, 0}}, 0, 0, kShort, 90, {{60, 60}}},
        {"last hidden", &three, {{30, 1, 0}}, 0, 0, kShort, 90, {{60, 0}}},
        {"two apart", &five, {{2, 1, 0}, {4, 1, 0}}, 0, 0, kShort, 30, {{6, 0}, {6, 24}, {6, 48}}},
        {"two together", &five, {{2, 1, 0}, {3, 1, 0}}, 0, 0, kShort, 30, {{6, 0}, {12, 36}}},
        // Highlight masks: a group the list lacks is left out under a mask, listed ones by flag.
        {"mask 1", &three, {{10, 0, 1}, {20, 0, 2}, {30, 0, 3}}, 1, 0, kShort, 90, {{30, 0}, {30, 120}}},
        {"mask 2", &three, {{10, 0, 1}, {20, 0, 2}, {30, 0, 3}}, 2, 0, kShort, 90, {{60, 60}}},
        {"mask 3, one unlisted", &three, {{10, 0, 1}, {30, 0, 2}}, 3, 0, kShort, 90, {{30, 0}, {30, 120}}},
        {"hidden beats the mask", &three, {{10, 1, 3}}, 3, 0, kShort, 90, {}},
        // Records from a file: ends past the level's count are clamped, inverted records passed over.
        {"end past the count", &three, {{10, 1, 0}}, 0, 0, kShort, 75, {{45, 60}}},
        {"all past the count", &three, {{20, 1, 0}}, 0, 0, kShort, 20, {{20, 0}}},
    };
    for (const Case& c : cases) {
        MultiDrawRanges ranges;
        CollectLodRuns(*c.records, c.level, c.hidden, c.mask, c.indexCount, c.indexType, ranges);
        EXPECT_EQ(PairsOf(ranges), c.expected) << c.what;
    }
}

TEST(ModelPartDrawsTest, InvertedAndOversizedRecordsNeverReachPastTheIndexCount)
{
    // Against 18 indices, record 2 ends before it starts, record 3 starts inside but ends far
    // beyond, and record 4 lies wholly outside. The huge values fit uint32_t but not int32_t, so a
    // signed conversion before clamping would make them negative.
    const std::vector<DrawRange> bad {ModelPartDrawsRecord(1, 0, 12), ModelPartDrawsRecord(2, 40, 8), ModelPartDrawsRecord(3, 12, 4000000000u),
                                      ModelPartDrawsRecord(4, 4000000000u, 4000000006u), ModelPartDrawsRecord(5, 12, 18)};
    for (uint32_t mask : {0u, 1u}) {
        for (const std::vector<HiddenGroup>& hidden :
             {std::vector<HiddenGroup> {}, std::vector<HiddenGroup> {{3, 1, 1}}, std::vector<HiddenGroup> {{1, 0, 1}}}) {
            MultiDrawRanges ranges;
            CollectLodRuns(bad, 0, hidden, mask, 18, kShort, ranges);
            for (size_t i = 0; i < ranges.Size(); ++i) {
                // The next check relies on this one: a negative count cast to uint64_t wraps, and
                // adding the offset could bring the sum back under 18.
                EXPECT_GT(ranges.Counts()[i], 0);
                // Offsets are in bytes, so halving one gives the first index for shorts; first
                // index plus count must stay within the 18 indices.
                EXPECT_LE(ranges.Offsets()[i] / 2 + uint64_t(ranges.Counts()[i]), 18u);
            }
            MultiDrawRanges quads;
            CollectQuadRanges(bad, hidden, 18, kShort, quads);
            for (size_t i = 0; i < quads.Size(); ++i)
                EXPECT_LE(quads.Offsets()[i] / 2 + uint64_t(quads.Counts()[i]), 18u);
        }
    }
    // The inverted record is neither drawn nor a break: hiding group 3 leaves [0, 12) and the
    // clamped remainder nothing, so one run.
    MultiDrawRanges ranges;
    const std::vector<HiddenGroup> hide3 {{3, 1, 0}};
    CollectLodRuns(bad, 0, hide3, 0, 18, kShort, ranges);
    EXPECT_EQ(PairsOf(ranges), (Pairs {{12, 0}}));
}

TEST(ModelPartDrawsTest, QuadRangesAreOnePerDrawnRecord)
{
    const std::vector<DrawRange> records {ModelPartDrawsRecord(1, 0, 6), ModelPartDrawsRecord(2, 6, 18), ModelPartDrawsRecord(3, 18, 24)};
    struct Case {
        std::vector<HiddenGroup> hidden;
        Pairs expected;
    };
    // The records touch and still stay separate draws: [6, 18) gives 12 indices at byte 12 and
    // [18, 24) gives 6 at byte 36. Hiding group 2 removes its entry and leaves the other offsets
    // alone.
    const Case cases[] = {
        {{}, {{6, 0}, {12, 12}, {6, 36}}},
        {{{2, 1, 0}}, {{6, 0}, {6, 36}}},
        // Flags do not matter to quads.
        {{{1, 0, 2}, {3, 0, 1}}, {{6, 0}, {12, 12}, {6, 36}}},
        {{{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}, {}},
    };
    for (const Case& c : cases) {
        MultiDrawRanges ranges;
        CollectQuadRanges(records, c.hidden, 24, kShort, ranges);
        EXPECT_EQ(PairsOf(ranges), c.expected);
    }
}

TEST(ModelPartDrawsTest, QueryChunksSplitTrianglesEvenlyFromTheFront)
{
    struct Case {
        uint32_t indices;
        size_t queries;
        std::vector<std::pair<uint32_t, int32_t>> chunks;
    };
    // A chunk holds the triangle count divided by the queries, rounded up, times three indices.
    // Zero queries still give one chunk with all the indices, zero indices give no chunk, and
    // chunks that would be empty are not returned.
    const Case cases[] = {
        {30, 3, {{0, 12}, {12, 12}, {24, 6}}},  // 10 triangles: 4, 4, 2
        {30, 0, {{0, 30}}},
        {30, 1, {{0, 30}}},
        {9, 5, {{0, 3}, {3, 3}, {6, 3}}},       // 3 triangles over 5 queries: two empty chunks
        {12, 2, {{0, 6}, {6, 6}}},
        {0, 3, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint32_t, int32_t>> got;
        for (const IndexChunk& chunk : QueryChunks(c.indices, c.queries))
            got.emplace_back(chunk.firstIndex, chunk.count);
        EXPECT_EQ(got, c.chunks) << c.indices << " indices, " << c.queries << " queries";
    }
}

TEST(ModelPartDrawsTest, TheDrawnLevelIsClampedToTheGeometry)
{
    // Each input is a level and the number of levels there are. Level 7 of 3 gives the last one,
    // 2; a negative level or a count of zero gives 0; 9 of 9 gives 4, so a ceiling of 4 applies
    // besides the count.
    const std::pair<std::pair<int32_t, uint32_t>, uint32_t> cases[] = {
        {{7, 3}, 2}, {{2, 3}, 2}, {{0, 1}, 0}, {{-1, 3}, 0}, {{9, 9}, 4}, {{1, 0}, 0},
    };
    for (const auto& [input, level] : cases)
        EXPECT_EQ(DrawnLevel(input.first, input.second), level) << input.first << " of " << input.second;
}

TEST(ModelPartDrawsTest, AlphaTestThresholds)
{
    // This is -0.5 / 255, lower than any alpha from 0 to 1. Thresholds taken from a byte lie half
    // a step above it, such as 100.5 / 255.
    constexpr float kNone = -0.0019607844f;
    struct Case {
        const char* what;
        uint8_t byte;
        uint32_t pass;
        PartMaterialUse material;
        bool alphaEnabled;
        float fade;
        bool transitions;
        bool task;
        float expected;
    };
    // For the default material the byte counts once alpha is enabled, a task runs, or transitions
    // are on with a fade of -1; a fade of 0 does not qualify. The special material ignores its
    // byte in passes 0 and 9, where the result is 90.5 / 255, but uses it in pass 3.
    const Case cases[] = {
        {"own material", 100, 3, PartMaterialUse::Own, false, -1.0f, false, false, 100.5f / 255.0f},
        {"default, no alpha, not fading", 100, 3, PartMaterialUse::Default, false, -1.0f, false, false, kNone},
        {"default with a running task", 100, 3, PartMaterialUse::Default, false, -1.0f, false, true, 100.5f / 255.0f},
        {"default with alpha", 100, 3, PartMaterialUse::Default, true, -1.0f, false, false, 100.5f / 255.0f},
        {"default fading", 100, 3, PartMaterialUse::Default, false, -1.0f, true, false, 100.5f / 255.0f},
        {"default, fade 0 with transitions", 100, 3, PartMaterialUse::Default, false, 0.0f, true, false, kNone},
        {"special material, pass 0", 7, 0, PartMaterialUse::Special, false, -1.0f, false, false, 0.35490197f},
        {"special material, pass 9", 7, 9, PartMaterialUse::Special, true, -1.0f, false, false, 0.35490197f},
        {"special material, pass 3", 7, 3, PartMaterialUse::Special, false, -1.0f, false, false, 7.5f / 255.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(MeshPartAlphaThreshold(c.byte, c.pass, c.material, c.alphaEnabled, c.fade, c.transitions,
                                               c.task),
                        c.expected)
            << c.what;
    }
    // Quad batches pass no alpha, fade or task state, so for the default material byte 100 has no
    // effect.
    EXPECT_FLOAT_EQ(QuadBatchAlphaThreshold(100, PartMaterialUse::Default), kNone);
    EXPECT_FLOAT_EQ(QuadBatchAlphaThreshold(100, PartMaterialUse::Own), 100.5f / 255.0f);
}

TEST(ModelPartDrawsTest, TintAndHighlightChoice)
{
    ModelDrawParams plain;
    plain.tint[0] = 0.25f;
    ModelDrawParams lit = plain;
    lit.highlightColour[0] = 0.9f;
    lit.highlightColour[3] = 1.0f;
    lit.highlightScale = 2.0f;
    struct Case {
        const char* what;
        const ModelDrawParams* model;
        bool highlighted;
        bool tintActive;
        bool setTint;
        float tint0;
        bool setScale;
        float scale;
    };
    // With the highlight values set, a tint and a scale are set in each row, even for a part that
    // is neither highlighted nor tinted, where both are 0. The tints 0.25 and 0.9 differ, so the
    // first component alone shows which colour was taken.
    const Case cases[] = {
        {"no switch, tint", &plain, true, true, true, 0.25f, false, 0.0f},
        {"no switch, no tint", &plain, true, false, false, 0.0f, false, 0.0f},
        {"highlighted", &lit, true, false, true, 0.9f, true, 2.0f},
        {"switch on, not highlighted, tint", &lit, false, true, true, 0.25f, true, -0.5f},
        {"switch on, not highlighted, no tint", &lit, false, false, true, 0.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        const TintUniforms got = ChooseTint(*c.model, c.highlighted, c.tintActive);
        EXPECT_EQ(got.setTint, c.setTint) << c.what;
        EXPECT_FLOAT_EQ(got.tint[0], c.tint0) << c.what;
        EXPECT_EQ(got.setScale, c.setScale) << c.what;
        EXPECT_FLOAT_EQ(got.scale, c.scale) << c.what;
    }
}

} // namespace
} // namespace hvn

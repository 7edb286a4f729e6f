#include "console/ColourRamp.h"
#include "console/OverlayGraph.h"

#include "console/ConsoleTestSupport.h"
#include "core/ProcessOutput.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace hvn::test {
namespace {

TEST(ColourRamp, MatchesTheReferenceModel)
{
    struct Case {
        int64_t value, low, high;
    };
    const Case cases[] = {
        {60, 0, 60},      {0, 0, 60},           {30, 0, 60},        {29, 0, 60},      {31, 0, 60},
        {-10, 0, 60},     {61, 0, 60},          {90, 0, 60},        {1000, 0, 60},    {1, 0, 1},
        {250, 1000, 0},   {1000, 1000, 0},      {2000, 1000, 0},    {0, 1000, 0},     {-500, 1000, 0},
        {5, 5, 5},        {0, 0, 0},            {40, 0, 5120},      {2596864, 0x27a000, 0},
        {20, 0, 40},      {20, 40, 0},          {3000000000LL, 0x27a000, 0}, {-7, -20, -3}, {12, 10, 12},
    };
    std::string command = "python3 " + hvn::test::SourceDir() + "/tools/text_reference.py colour-ramp";
    for (const Case& c : cases)
        command += " " + std::to_string(c.value) + "," + std::to_string(c.low) + "," + std::to_string(c.high);
    const std::vector<std::string> expected = RunCommandLines(command);
    ASSERT_EQ(expected.size(), std::size(cases)) << "the reference model did not run";
    const uint32_t kUnchanged = 0x12345678;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const uint32_t colour = ColourRamp(c.value, c.low, c.high, kUnchanged);
        char text[16];
        std::snprintf(text, sizeof(text), "%08X", colour);
        EXPECT_EQ(colour == kUnchanged ? std::string("unchanged") : std::string(text), expected[i])
            << c.value << " over [" << c.low << ", " << c.high << "]";
    }
    // The named ends, spelled out.
    EXPECT_EQ(ColourRamp(60, 0, 60), 0x00ff40ffu);
    EXPECT_EQ(ColourRamp(0, 0, 60), 0xff0040ffu);
    EXPECT_EQ(ColourRamp(1000, 1000, 0), 0xff0040ffu);
}

TEST(OverlayGraph, SamplesOfTheSameValueAreNotRepeated)
{
    OverlayGraph graph(true);
    graph.AddSample(100, 5);
    graph.AddSample(110, 5);
    graph.AddSample(120, 6);
    EXPECT_EQ(graph.SampleCount(), 2u);
    EXPECT_EQ(graph.ScaleMaximum(), 6) << "raised to the largest value";
}

TEST(OverlayGraph, AddSampleKeepsOneSampleBeforeTheCutOff)
{
    RecordingConsoleCanvas canvas;
    OverlayGraph graph(false);
    graph.Draw(canvas, 0, 0, 10, 10, 1, 15, 255); // sets the 15 s window
    for (int32_t second = 0; second <= 20; ++second)
        graph.AddSample(uint64_t(second) * 1000 + 1000, second);
    // The last sample came at 21 s: the cut-off is 21 - 16.5 = 4.5 s; of the samples before it,
    // the one at 4 s stays.
    EXPECT_EQ(graph.OldestTime(), 4000u);
    EXPECT_EQ(graph.Oldest()->value, 3);
    EXPECT_EQ(graph.SampleCount(), 18u);
}

TEST(OverlayGraph, BarsSpreadToTheNextNewerSampleAndRunsDrawAsOneRectangle)
{
    RecordingConsoleCanvas canvas;
    OverlayGraph graph(true);
    const uint64_t now = 100000;
    graph.AddSample(now - 15000, 30); // exactly one window old: column 0
    graph.AddSample(now, 60);
    graph.SetScaleMaximum(60);
    graph.Draw(canvas, 10, 20, 100, 40, now, 15, 200);
    const std::vector<DrawOp> expected = {
        Op(DrawOp::kFill, 10, 20, 110, 60, 0x000000c8),
        // 30 of 60 is half of 40 pixels, from column 0 up to the newer sample's column.
        Op(DrawOp::kFill, 10, 40, 109, 60, WithAlpha(ColourRamp(20, 0, 40), 200)),
        Op(DrawOp::kFill, 109, 20, 110, 60, WithAlpha(ColourRamp(40, 0, 40), 200)),
    };
    EXPECT_EQ(canvas.ops, expected);
    EXPECT_EQ(graph.Average(), 45);
    EXPECT_EQ(graph.Lowest(), 30);
    EXPECT_EQ(graph.Highest(), 60);
}

TEST(OverlayGraph, ASampleOlderThanTheWindowEndsTheWalkAndOnlyOneBehindItStays)
{
    RecordingConsoleCanvas canvas;
    OverlayGraph graph(false);
    const uint64_t now = 100000;
    graph.Draw(canvas, 0, 0, 100, 20, now - 20000, 15, 255); // sets the 15 s window
    // All within the 16.5 s that sampling keeps, but three of them beyond the 15 s drawn.
    for (uint64_t age : {16400u, 16200u, 16000u, 1000u})
        graph.AddSample(now - age, int32_t(age / 1000) + int32_t(age % 1000 / 100));
    ASSERT_EQ(graph.SampleCount(), 4u);
    graph.SetScaleMaximum(20);
    canvas.ops.clear();
    graph.Draw(canvas, 0, 0, 100, 20, now, 15, 255);
    EXPECT_EQ(graph.SampleCount(), 3u);
    EXPECT_EQ(graph.OldestTime(), now - 16200);
    // Only the samples the walk reached count.
    EXPECT_EQ(graph.Lowest(), 1);
    EXPECT_EQ(graph.Highest(), 16);
    // The 16 s sample reaches column 0 and up to column 93, where the 1 s one starts; higher is
    // worse here, so the tall bar is red.
    ASSERT_EQ(canvas.ops.size(), 3u);
    EXPECT_EQ(canvas.ops[1], Op(DrawOp::kFill, 0, 4, 94, 20, ColourRamp(16, 20, 0)));
    EXPECT_EQ(canvas.ops[2], Op(DrawOp::kFill, 94, 19, 100, 20, ColourRamp(1, 20, 0)));
}

TEST(OverlayGraph, NodesPastThePoolComeFromTheHeapAndGoBack)
{
    OverlayGraph graph(true);
    RecordingConsoleCanvas canvas;
    graph.Draw(canvas, 0, 0, 10, 10, 1, 15, 255);
    for (int32_t i = 0; i < OverlayGraph::kPoolNodes + 28; ++i)
        graph.AddSample(1000 + uint64_t(i), i);
    EXPECT_EQ(graph.SampleCount(), size_t(OverlayGraph::kPoolNodes + 28));
    EXPECT_EQ(graph.HeapNodeCount(), 28u);
    graph.Clear();
    EXPECT_EQ(graph.HeapNodeCount(), 0u);
    EXPECT_EQ(graph.SampleCount(), 0u);
}

} // namespace
} // namespace hvn::test

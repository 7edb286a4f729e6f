// The developer overlays.
//
// OverlayGraphDraw3072: one draw of a graph holding 3,072 samples (the size of its node pool)
// against a plain loop that bins the same samples into the same columns, keeping the taller bar.
// The graph also spreads bars, keeps its statistics and colours runs; it should stay within 2x.
//
// FrameWithOverlaysAndPopup: a frame of the open console with its Tab-completion popup and five
// overlays with full graphs, against the same console frame without them. The font measures
// fixed widths and the canvas only counts, so that the layout and the walks are measured.

#include "BenchRatio.h"

#include "console/ConnectionOverlay.h"
#include "console/Console.h"
#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "console/DiskCacheOverlay.h"
#include "console/FpsOverlay.h"
#include "console/MemoryOverlay.h"
#include "console/OverlayGraph.h"
#include "console/OverlayManager.h"
#include "core/DisplayScale.h"
#include "core/FrameStats.h"
#include "core/InputDispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures one graph draw and one console frame, each beside a cheaper reference. KilnGraphDraw
// and ReferenceBinning build their samples from the same times and SampleValue, so they handle
// equal data. The frame pair shares ConsoleFrame, whose flag decides whether the popup is opened
// and the overlays are drawn; the setup is otherwise the same. The canvas, font and host classes
// replace real drawing with counters and fixed arithmetic. main redirects HOME before any console
// is built.
constexpr int32_t kSamples = hvn::OverlayGraph::kPoolNodes;
constexpr int32_t kGraphWidth = 250;
constexpr int32_t kGraphHeight = 48;
// Large enough that the unsigned subtraction for the oldest sample does not wrap: 20000 - 3072 * 4
// = 7712.
constexpr uint64_t kNow = 20000;
// 3,072 samples 4 ms apart fit in the 15 s window.
constexpr uint64_t kSpacing = 4;

// Gives values from 1 to 60. As 37 and 60 share no factor, 60 successive samples visit every value
// once: 1, 38, 15 and so on. The maximum must match the scale of 60 used by both graph benchmarks.
int32_t SampleValue(int32_t i)
{
    return 1 + (i * 37) % 60;
}

// Adds up textured rectangles and fills in quads, which the loops pass to DoNotOptimize; images
// are not counted.
class CountingCanvas final : public hvn::ConsoleCanvas {
public:
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, float, float, float, float, hvn::GpuTexture*,
                          bool) override
    {
        ++quads;
    }
    void FillRectWithBlend(int32_t, int32_t, int32_t, int32_t, uint32_t, bool) override { ++quads; }
    void DrawImage(int32_t, int32_t, int32_t, int32_t, hvn::GpuTexture*, float, float, float, float) override {}
    bool Opaque() const override { return false; }
    void UpdateViewportSize() override {}
    hvn::ClipRect SavedClip() const override { return m_clip; }
    // Replaces the stored clip without intersecting it with the old one, so a caller that nests
    // clips has to save and restore. Both far edges and sizes are kept: x 10 and width 50 give a
    // right edge of 60.
    void SetClip(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        m_clip = hvn::ClipRect {x, y, x + width, y + height, width, height};
    }
    void RestoreClip(const hvn::ClipRect& clip) override { m_clip = clip; }
    void Fill(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++quads; }
    size_t quads = 0;

private:
    hvn::ClipRect m_clip;
};

// Treats each byte as 8 pixels wide, markup included, so layout results depend on string lengths
// alone. The draw methods just add the bytes they were given to drawn.
class CountingFont final : public hvn::ConsoleFont {
public:
    int32_t TopExtent() const override { return 10; }
    int32_t BottomExtent() const override { return 4; }
    int32_t LineSpacing() const override { return 16; }
    int32_t CentringOffset() const override { return 3; }
    void WrapText(const hvn::String& text, int32_t wrapWidth, int32_t lineHeight, bool, int32_t& rows,
                  int32_t& height) const override
    {
        // The lower bound of 1 avoids dividing by zero when the width is under 8 pixels. Rows
        // round up, and empty text still takes one: 80 characters in 200 pixels fit 25 to a row,
        // so (80 + 24) / 25 gives 4 rows.
        int32_t perRow = std::max(1, wrapWidth / 8);
        rows = std::max<int32_t>(1, (int32_t(text.Length()) + perRow - 1) / perRow);
        height = rows * lineHeight;
    }
    int32_t MeasureText(const char* first, const char* last) const override { return int32_t(last - first) * 8; }
    int32_t MeasureMarkup(const char* first, const char* last) const override { return int32_t(last - first) * 8; }
    int32_t CaretIndexAtPoint(const hvn::String&, int32_t x) const override { return x / 8; }
    void DrawRow(hvn::TextCanvas&, const char* first, const char* last, int32_t, int32_t, uint32_t, const uint32_t*,
                 bool) override
    {
        drawn += size_t(last - first);
    }
    void DrawRowAtTop(hvn::TextCanvas&, const char* first, const char* last, int32_t, int32_t, uint32_t,
                      bool) override
    {
        drawn += size_t(last - first);
    }
    int32_t DrawAligned(hvn::TextCanvas&, const char* first, const char* last, int32_t, int32_t, int32_t, uint32_t,
                        const uint32_t*, bool) override
    {
        drawn += size_t(last - first);
        // Same width as MeasureText reports, so a caller that advances by it agrees with the
        // measured layout.
        return int32_t(last - first) * 8;
    }
    void DrawInBox(hvn::TextCanvas&, const hvn::String& text, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                   const uint32_t*, bool) override
    {
        drawn += text.Length();
    }
    size_t drawn = 0;
};

class BenchHost final : public hvn::ConsoleHost {
public:
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = 1280;
        height = 720;
    }
    const hvn::DisplayScale& Scale() const override { return m_scale; }
    int32_t LanguageId() const override { return 0; }
    int32_t Environment() const override { return 1; }
    // This clock stands still; the overlays get their time from the now value in ConsoleFrame
    // instead.
    uint64_t FrameMilliseconds() const override { return 0; }

private:
    hvn::DisplayScale m_scale;
};

void KilnGraphDraw(benchmark::State& state)
{
    CountingCanvas canvas;
    hvn::OverlayGraph graph(true);
    // Passes the window length to the graph before the first sample is added.
    graph.Draw(canvas, 0, 0, kGraphWidth, kGraphHeight, kNow, 15, 255); // the 15 s window
    // Goes from oldest to newest: the first sample is stamped 7712 and the last 19996.
    for (int32_t i = 0; i < kSamples; ++i)
        graph.AddSample(kNow - uint64_t(kSamples - i) * kSpacing, SampleValue(i));
    // Equals the largest SampleValue and the divisor in ReferenceBinning, so the tallest bar fills
    // the height on both sides.
    graph.SetScaleMaximum(60);
    for (auto _ : state) {
        graph.Draw(canvas, 0, 0, kGraphWidth, kGraphHeight, kNow, 15, 255);
        benchmark::DoNotOptimize(canvas.quads);
    }
    // Reported so that a reader can see whether the graph still held all the samples it was given.
    state.counters["samples"] = double(graph.SampleCount());
}

void ReferenceBinning(benchmark::State& state)
{
    struct Sample {
        uint64_t time;
        int32_t value;
    };
    std::vector<Sample> samples;
    for (int32_t i = 0; i < kSamples; ++i)
        samples.push_back({kNow - uint64_t(kSamples - i) * kSpacing, SampleValue(i)});
    std::vector<int32_t> columns(kGraphWidth);
    for (auto _ : state) {
        // Without this reset the maxima of the previous pass would remain and the bars would never
        // change.
        std::fill(columns.begin(), columns.end(), 0);
        for (const Sample& sample : samples) {
            const float age = float(kNow - sample.time);
            // Newer samples land further right. An age of 12,288 ms gives 250 - 204.8, column 45;
            // an age of 4 ms gives column 249. The clamp keeps an age of 0, which computes to 250,
            // inside the array.
            const int32_t column =
                std::clamp(int32_t(float(kGraphWidth) - age * float(kGraphWidth) / 15000.0f), 0, kGraphWidth - 1);
            // Integer division rounds down: value 38 gives 48 * 38 / 60 = 30 pixels, and value 1
            // gives none.
            const int32_t bar = kGraphHeight * sample.value / 60;
            columns[size_t(column)] = std::max(columns[size_t(column)], bar);
        }
        benchmark::DoNotOptimize(columns.data());
        benchmark::ClobberMemory();
    }
}

// An open console with five overlays and, when `extras` is set, the popup and the overlays drawn.
void ConsoleFrame(benchmark::State& state, bool extras)
{
    BenchHost host;
    hvn::InputDispatcher dispatcher;
    hvn::Console console(host, dispatcher, "bench-overlays");
    auto font = std::make_shared<CountingFont>();
    console.SetFont(font);
    console.ToggleVisible();
    hvn::String line(std::string(80, 'x').c_str());
    for (int i = 0; i < 200; ++i)
        console.AddLine(line, 1);
    // Four of these names start with "di", the text typed below, so the completion has several
    // candidates; "cls" does not match.
    for (const char* name : {"displayfps", "displayfpsfull", "displayfpssmall", "disableautoworldselect", "cls"})
        console.RegisterCommand(name, [](const hvn::StringList&) {});

    hvn::FrameStats mainStats;
    hvn::FrameStats renderStats;
    hvn::OverlayManager manager(1);
    manager.ApplyFont(font);
    manager.SetAnchor(1270, 10);
    // The lambda refers to mainStats by reference. Both stats objects are declared before manager,
    // so they are destroyed after it and stay valid while it holds the overlays.
    manager.AddOverlay(std::make_shared<hvn::FpsOverlay>(manager, "Main", [&] { return &mainStats; }));
    manager.AddOverlay(std::make_shared<hvn::FpsOverlay>(manager, "Render", [&] { return &renderStats; }));
    manager.AddOverlay(std::make_shared<hvn::MemoryOverlay>(manager));
    manager.AddOverlay(std::make_shared<hvn::DiskCacheOverlay>(manager, nullptr));
    auto connection = std::make_shared<hvn::ConnectionOverlay>(manager, nullptr);
    connection->SetVisible(true);
    manager.AddOverlay(connection);
    // The overlays exist in both variants; this branch and the DrawFrame call in step are the
    // whole difference between them.
    if (extras) {
        console.EditLine().SetText("di");
        // Puts the cursor after the two typed characters before completion runs.
        console.EditLine().cursor = 2;
        console.Complete();
    }

    CountingCanvas canvas;
    uint64_t now = 1000;
    uint32_t frame = 0;
    // Fill the graphs first: each overlay keeps about 16 s of samples.
    auto step = [&] {
        // The rates cycle through 40 to 62 and 30 to 40, so the graphs receive changing values.
        mainStats.fps = float(40 + frame % 23);
        renderStats.fps = float(30 + frame % 11);
        console.Draw(canvas, frame);
        if (extras)
            manager.DrawFrame(canvas, now, 0.0f, 0.0f);
        now += 16;
        ++frame;
    };
    // 1,100 steps of 16 ms span 17.6 s, longer than the graphs keep, so timing starts with full
    // graphs. The timed loop carries on with the same clock and frame number.
    for (int i = 0; i < 1100; ++i)
        step();
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(canvas.quads);
    }
}

void KilnFrame(benchmark::State& state)
{
    ConsoleFrame(state, true);
}

void ReferenceFrame(benchmark::State& state)
{
    ConsoleFrame(state, false);
}

} // namespace

int main(int argc, char** argv)
{
    // The console opens its history store under HOME; the benchmark keeps it out of the user's.
    char home[] = "/tmp/kiln-bench-overlays-XXXXXX";
    // mkdtemp replaces the X characters in place, hence the writable array. If it fails, HOME is
    // left as it was. This has to come before RunPairs, which leads to the console being
    // constructed.
    if (mkdtemp(home) != nullptr)
        setenv("HOME", home, 1);
    hvn::bench::RegisterPair("OverlayGraphDraw3072", KilnGraphDraw, ReferenceBinning);
    hvn::bench::RegisterPair("FrameWithOverlaysAndPopup", KilnFrame, ReferenceFrame);
    return hvn::bench::RunPairs(argc, argv);
}

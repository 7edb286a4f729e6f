// The console's output store: 200,000 lines of 80 bytes through Console::AddLine, against a
// std::deque<std::string> held to the same 1 MiB byte cap. After the run the store's text bytes
// are reported beside the cap (storedBytes).
//
// ConsoleDraw: one draw of the open console holding 1 MiB of lines against one holding a single
// screen of them: the walk stops at the first line above the area, so both should cost the same.
// The font measures fixed widths and the canvas only counts, so that the walk itself is measured.

#include "BenchRatio.h"

#include "console/Console.h"
#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "core/DisplayScale.h"
#include "core/InputDispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <memory>
#include <string>

namespace {

constexpr int kLines = 200000;
constexpr size_t kLineBytes = 80;
constexpr size_t kCap = 1048576;

class BenchHost final : public hvn::ConsoleHost {
public:
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = 1280;
        height = 720;
    }
    const hvn::DisplayScale& Scale() const override { return m_scale; }
    int32_t LanguageId() const override { return 0; }
    int32_t Environment() const override { return 0; }
    uint64_t FrameMilliseconds() const override { return 0; }

private:
    hvn::DisplayScale m_scale;
};

void KilnAddLine(benchmark::State& state)
{
    BenchHost host;
    hvn::InputDispatcher dispatcher;
    hvn::String line(std::string(kLineBytes, 'x').c_str());
    size_t bytes = 0;
    // Built once: opening its history store starts a database thread, which is not what is
    // measured. From the second run on both stores work at the cap.
    hvn::Console console(host, dispatcher, "bench");
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i)
            console.AddLine(line, 1);
        bytes = size_t(console.TotalBytes());
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["storedBytes"] = double(bytes);
}

class CountingFont final : public hvn::ConsoleFont {
public:
    int32_t TopExtent() const override { return 10; }
    int32_t BottomExtent() const override { return 4; }
    int32_t LineSpacing() const override { return 16; }
    int32_t CentringOffset() const override { return 3; }
    int32_t MeasureMarkup(const char* first, const char* last) const override { return int32_t(last - first) * 8; }
    int32_t DrawAligned(hvn::TextCanvas&, const char* first, const char* last, int32_t, int32_t, int32_t, uint32_t,
                        const uint32_t*, bool) override
    {
        drawn += size_t(last - first);
        return int32_t(last - first) * 8;
    }
    void WrapText(const hvn::String& text, int32_t wrapWidth, int32_t lineHeight, bool, int32_t& rows,
                  int32_t& height) const override
    {
        int32_t perRow = std::max(1, wrapWidth / 8);
        rows = std::max<int32_t>(1, (int32_t(text.Length()) + perRow - 1) / perRow);
        height = rows * lineHeight;
    }
    int32_t MeasureText(const char* first, const char* last) const override { return int32_t(last - first) * 8; }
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
    void DrawInBox(hvn::TextCanvas&, const hvn::String& text, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                   const uint32_t*, bool) override
    {
        drawn += text.Length();
    }
    size_t drawn = 0;
};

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

// Draws an open console holding `bytes` of 80-byte lines.
void DrawWithStored(benchmark::State& state, size_t bytes)
{
    BenchHost host;
    hvn::InputDispatcher dispatcher;
    hvn::Console console(host, dispatcher, "bench-draw");
    auto font = std::make_shared<CountingFont>();
    console.SetFont(font);
    console.ToggleVisible();
    hvn::String line(std::string(kLineBytes, 'x').c_str());
    for (size_t stored = 0; stored + kLineBytes <= bytes; stored += kLineBytes)
        console.AddLine(line, 1);
    CountingCanvas canvas;
    uint32_t frame = 0;
    for (auto _ : state) {
        console.Draw(canvas, frame++);
        benchmark::DoNotOptimize(canvas.quads);
    }
    state.counters["storedLines"] = double(console.Lines().size());
    state.counters["drawnBytesPerFrame"] = double(font->drawn) / double(std::max<uint64_t>(1, state.iterations()));
}

void DrawFullStore(benchmark::State& state)
{
    DrawWithStored(state, kCap);
}

void DrawOneScreen(benchmark::State& state)
{
    // 720 x 0.30769232 = 221 high: 14 rows of 14 fit above the input row.
    DrawWithStored(state, 14 * kLineBytes);
}

void DequeAddLine(benchmark::State& state)
{
    std::string line(kLineBytes, 'x');
    size_t bytes = 0;
    std::deque<std::string> lines;
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            lines.push_front(line);
            bytes += line.size();
            while (bytes > kCap) {
                bytes -= lines.back().size();
                lines.pop_back();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["storedBytes"] = double(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    // The console opens its history store under HOME; the benchmark keeps it out of the user's.
    char home[] = "/tmp/kiln-bench-console-XXXXXX";
    if (mkdtemp(home) != nullptr)
        setenv("HOME", home, 1);
    hvn::bench::RegisterPair("ConsoleAddLine200k", KilnAddLine, DequeAddLine);
    hvn::bench::RegisterPair("ConsoleDraw1MiBvsOneScreen", DrawFullStore, DrawOneScreen);
    return hvn::bench::RunPairs(argc, argv);
}

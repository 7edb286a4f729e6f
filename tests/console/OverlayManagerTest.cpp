/*
 * Checks how the OverlayManager switches, expands, lays out and draws its overlays together. Tests
 * add overlays to a fixture anchored at x 600, y 20, issue display commands or move the pointer,
 * and draw frames at times they choose. An overlay's visibility is its own flag, while enabled and
 * interactive belong to the manager, so an overlay can be visible and still not be drawn. Whether
 * graphs are shown is static state shared by all managers; the fixture turns it on at both ends so
 * that one test does not affect the next. The last test uses a canvas of its own to measure
 * allocations.
 */
#include "console/ColourRamp.h"
#include "console/ConnectionOverlay.h"
#include "console/DiskCacheOverlay.h"
#include "console/DiskCacheStatistics.h"
#include "console/FpsOverlay.h"
#include "console/MemoryOverlay.h"

#include "console/OverlayTestSupport.h"
#include "core/FrameStats.h"
#include "core/TypesAlloc.h"

#include <gtest/gtest.h>

#include <atomic>

namespace hvn::test {
namespace {

// The sizes are captured by value, so the reader stays valid after this function returns.
MemoryOverlay::HeapReader FixedHeap(uint64_t inUse, uint64_t peak)
{
    return [inUse, peak](uint64_t& current, uint64_t& high) {
        current = inUse;
        high = peak;
    };
}

// The manager is built directly here because the fixture is tied to environment 1. Environments 0
// and 10 start disabled, 1 and 2 enabled, and all four start interactive.
TEST(OverlayManager, StartsDisabledInTheLiveAndQuietEnvironments)
{
    struct Case {
        int32_t environment;
        bool enabled;
    };
    for (const Case& c : {Case {0, false}, Case {10, false}, Case {1, true}, Case {2, true}}) {
        OverlayManager manager(c.environment);
        EXPECT_EQ(manager.IsEnabled(), c.enabled) << c.environment;
        EXPECT_TRUE(manager.IsInteractive());
    }
}

TEST(OverlayManager, AnOverlayExpandsOverHalfASecondUnderThePointerAndItsLinesFadeIn)
{
    OverlayFixture f;
    auto memory = f.Add<MemoryOverlay>(FixedHeap(1500, 0));
    f.Frame(1000);
    // Collapsed: one line 16 high, right-aligned two pixels left of the 80-wide graph.
    EXPECT_EQ(f.Lines(), (std::vector<DrawnLine> {{"Memory: 1.465KB", 518, 20, ColourRamp(1, 0x27a000, 0), 0xff}}));
    EXPECT_EQ(memory->Width(), 80 + 15 * 8 + 2);
    // The overlay is 202 wide, 80 for the graph, 15 characters of 8 and a gap of 2, so its left
    // edge is at 398. The collapsed height of 16 covers rows 20 to 35; row 36 is already outside.
    EXPECT_TRUE(memory->HoverContains(600 - 202, 20 + 15));
    EXPECT_FALSE(memory->HoverContains(600 - 202, 20 + 16));

    f.Frame(1000, 500.0f, 25.4f); // the pointer comes over it: the expansion starts now
    EXPECT_TRUE(memory->IsExpanded());
    struct Step {
        uint64_t now;
        int32_t height, alpha, second, third;
    };
    // Height runs from 16 to 50 and alpha from 128 to 255 over 500 ms, cut to whole numbers. At
    // 1100 a fifth has passed: 16 + 34 / 5 gives 22 and 128 + 127 / 5 gives 153. A further line's
    // alpha fits the share of its 16-pixel row that the height has uncovered: at 22 the second
    // line has 6 rows, 6 * 255 / 16 = 95, and at 33 the third has 1 row, 15.
    const Step steps[] = {
        {1100, 22, 153, 95, 0},
        {1250, 33, 191, 255, 15},
        {1500, 50, 255, 255, 255},
        {1900, 50, 255, 255, 255},
    };
    for (const Step& step : steps) {
        // The pointer must be passed again each time, since Frame otherwise places it far away and
        // the overlay would begin to collapse.
        f.Frame(step.now, 500.0f, 25.0f);
        EXPECT_EQ(memory->Height(), step.height) << step.now;
        EXPECT_EQ(memory->Alpha(), step.alpha) << step.now;
        EXPECT_EQ(memory->LineAlpha(1), step.second) << step.now;
        EXPECT_EQ(memory->LineAlpha(2), step.third) << step.now;
    }
    // Expanded 50 high: the first line sits at the bottom, the second one row above it.
    const std::vector<DrawnLine> expanded = {
        {"Memory: 1.465KB", 600 - 250 - 2, 20 + 50 - 16, ColourRamp(1, 0x27a000, 0), 0xff},
        {"Peak Memory: 0 bytes", 600 - 250 - 2, 20 + 50 - 32, ColourRamp(0, 0x27a000, 0), 0xff},
    };
    EXPECT_EQ(f.Lines(), expanded);

    // With hovering switched off it collapses from the next frame on, unless kept expanded.
    f.manager.SetInteractive(false);
    // The pointer is still over the overlay, so the collapse can come only from the switched-off
    // hovering. It takes the same half second, which is why the size is checked at 2500.
    f.Frame(2000, 500.0f, 25.0f);
    EXPECT_FALSE(memory->IsExpanded());
    f.Frame(2500);
    EXPECT_EQ(memory->Height(), 16);
    EXPECT_EQ(memory->Alpha(), 128);
    *memory->KeepExpandedFlag() = 1;
    // The flag works with hovering still off: this frame starts the expansion, and the one 600 ms
    // later is past its end.
    f.Frame(2600);
    f.Frame(3200);
    EXPECT_TRUE(memory->IsExpanded());
    EXPECT_EQ(memory->Height(), 50);
}

// The fixture starts enabled, so the manager is disabled first to let DisplayFps switch it on. The
// command also shows the connection overlay, which starts hidden, and turns hovering off. Issued
// again, it disables the manager but leaves the overlays' flags alone.
TEST(OverlayManager, DisplayCommandsShowGroupsAndToggleTheOverlays)
{
    FrameStats stats;
    stats.fps = 60.0f;
    OverlayFixture f;
    f.manager.SetEnabled(false);
    f.Add<FpsOverlay>("Main", [&] { return &stats; });
    auto render = f.Add<FpsOverlay>("Render", [] { return static_cast<FrameStats*>(nullptr); });
    auto memory = f.Add<MemoryOverlay>(FixedHeap(1024, 0));
    f.Add<DiskCacheOverlay>(nullptr);
    auto connection = f.Add<ConnectionOverlay>(nullptr);
    EXPECT_FALSE(connection->IsVisible());

    f.manager.DisplayFps();
    EXPECT_TRUE(f.manager.IsEnabled());
    EXPECT_FALSE(f.manager.IsInteractive());
    f.Frame(1000);
    // Lines come in the order the overlays were added. The collapsed memory overlay gives one
    // line, without its peak, whereas the connection overlay gives all three of its own.
    const std::vector<std::string> all = {"Main FPS: <colour=1FF40FF>60.0 (16.67ms)", "Memory: 1024 bytes",
                                          "Disk Cache Not Available",                "Data : Disconnected",
                                          "Game : Disconnected",                     "Lobby : Disconnected"};
    EXPECT_EQ(f.Texts(), all);
    EXPECT_FALSE(render->IsVisible()) << "no render timer hides it";

    f.manager.DisplayFps();
    EXPECT_FALSE(f.manager.IsEnabled());
    EXPECT_TRUE(memory->IsVisible()) << "the flags stay set";
    f.Frame(1100);
    EXPECT_TRUE(f.canvas.ops.empty());

    // The small display hides the memory overlay that the previous command had left visible.
    // Without a graph the line ends at 600 - 2 = 598 instead of 518.
    f.manager.DisplayFpsSmall();
    f.Frame(1200);
    // Only the frame-rate line, without a graph: it ends two pixels left of the anchor.
    ASSERT_EQ(f.Lines().size(), 1u);
    EXPECT_EQ(f.Lines()[0].right, 598);
    EXPECT_EQ(f.Fills().size(), 0u);
    EXPECT_FALSE(memory->IsVisible());

    // The manager is still enabled by the small display, so this command switches it off, and
    // hovering is allowed again.
    f.manager.DisplayFpsFull();
    EXPECT_FALSE(f.manager.IsEnabled());
    EXPECT_TRUE(f.manager.IsInteractive());
}

TEST(OverlayManager, DiagnosticsShowsTheConnectionStatusWithGraphs)
{
    OverlayFixture f;
    auto memory = f.Add<MemoryOverlay>(FixedHeap(1024, 0));
    auto connection = f.Add<ConnectionOverlay>(nullptr);
    // Graphs are turned off beforehand so that the check below proves that ApplyDiagnostics(1)
    // turns them on.
    OverlayManager::SetGraphsShown(false);
    f.manager.ApplyDiagnostics(1);
    EXPECT_TRUE(f.manager.IsEnabled());
    EXPECT_FALSE(f.manager.IsInteractive());
    EXPECT_TRUE(OverlayManager::GraphsShown());
    EXPECT_TRUE(connection->IsVisible());
    EXPECT_TRUE(memory->IsVisible());
    f.manager.ApplyDiagnostics(0);
    EXPECT_FALSE(f.manager.IsEnabled());
}

TEST(OverlayManager, NothingIsDrawnUntilTheFontIsAppliedAgainAfterADeviceReset)
{
    OverlayFixture f;
    f.Add<MemoryOverlay>(FixedHeap(1024, 0));
    // An argument of 1 leaves the font applied; 0 drops it. Drawing then stops until ApplyFont,
    // after which the same overlay draws again without being added anew.
    f.manager.OnDeviceReset(1);
    EXPECT_TRUE(f.manager.IsFontApplied());
    f.manager.OnDeviceReset(0);
    EXPECT_FALSE(f.manager.IsFontApplied());
    f.Frame(1000);
    EXPECT_TRUE(f.canvas.ops.empty());
    f.manager.ApplyFont(std::make_shared<FixedWidthFont>());
    f.Frame(1100);
    EXPECT_EQ(f.Texts(), (std::vector<std::string> {"Memory: 1024 bytes"}));
}

// The archive cache as the overlay sees it; the count is raised like the cache thread does.
struct ManagerFakeCache final : DiskCacheStatistics {
    uint64_t TotalSize() const override { return size; }
    void QueueLengths(int32_t& first, int32_t& second) const override
    {
        first = reads;
        second = writes;
    }
    uint64_t TakeActivityCount() override { return activity.exchange(0, std::memory_order_relaxed); }
    uint64_t size = 0;
    int32_t reads = 0;
    int32_t writes = 0;
    std::atomic<uint64_t> activity {0};
};

struct ManagerFakeConnections final : ConnectionStatusSource {
    void TransferTotals(uint64_t& sentBytes, uint64_t& receivedBytes, int32_t& pendingBytes) const override
    {
        sentBytes = sent;
        receivedBytes = received;
        pendingBytes = pending;
    }
    bool IsArchiveConnectionOpen() const override { return open; }
    bool IsArchiveStoreReady() const override { return ready; }
    const char* AwaitedArchiveName() const override { return awaited; }
    ServerLink GameConnection() const override { return game; }
    ServerLink LobbyConnection() const override { return lobby; }
    uint64_t sent = 0;
    uint64_t received = 0;
    int32_t pending = 0;
    bool open = false;
    bool ready = false;
    const char* awaited = nullptr;
    ServerLink game;
    ServerLink lobby;
};

// Counts what it is given without keeping it, so that the test's own recording allocates nothing.
struct CountingCanvas final : ConsoleCanvas {
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, float, float, float, float, GpuTexture*,
                          bool) override
    {
    }
    // Both fill calls raise the same counter, so the total does not depend on which of them a
    // graph uses for its bars.
    void FillRectWithBlend(int32_t, int32_t, int32_t, int32_t, uint32_t, bool) override { ++fills; }
    void DrawImage(int32_t, int32_t, int32_t, int32_t, GpuTexture*, float, float, float, float) override {}
    bool Opaque() const override { return false; }
    void UpdateViewportSize() override {}
    ClipRect SavedClip() const override { return {}; }
    void SetClip(int32_t, int32_t, int32_t, int32_t) override {}
    void RestoreClip(const ClipRect&) override {}
    void Fill(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++fills; }
    uint64_t fills = 0;
};

// Measures a steady state: after a warm-up, 1200 more frames with changing values must leave the
// allocation counter where it was. The remainders 23, 11, 7, 5, 3 and 13 make the inputs change at
// different rhythms, so texts and graphs keep being renewed rather than reused.
TEST(OverlayManager, FiveOverlaysWithFullGraphsAllocateNothingPerFrame)
{
    CountingCanvas canvas;
    FrameStats mainStats;
    FrameStats renderStats;
    ManagerFakeCache cache;
    ManagerFakeConnections connections;
    connections.open = true;
    connections.ready = true;
    connections.game = {ConnectionStatusSource::LinkState::Connected, 1000, 2000, 250};
    uint64_t heap = 1 << 20;
    OverlayFixture f;
    f.Add<FpsOverlay>("Main", [&] { return &mainStats; });
    f.Add<FpsOverlay>("Render", [&] { return &renderStats; });
    f.Add<MemoryOverlay>([&](uint64_t& inUse, uint64_t& peak) {
        inUse = heap;
        peak = heap;
    });
    f.Add<DiskCacheOverlay>(&cache);
    auto connection = f.Add<ConnectionOverlay>(&connections);
    connection->SetVisible(true);
    *f.manager.Overlays()[0]->KeepExpandedFlag() = 1; // one overlay animates and draws three lines

    uint64_t now = 1000;
    auto frame = [&](int32_t i) {
        mainStats.fps = float(40 + i % 23);
        mainStats.runningFps = uint32_t(50 + i % 7);
        mainStats.intervalSample = 16666667;
        renderStats.fps = float(30 + i % 11);
        renderStats.intervalSample = 16666667;
        heap += 4096 * uint64_t(i % 5);
        cache.activity.fetch_add(uint64_t(i % 3), std::memory_order_relaxed);
        connections.pending = i % 13 * 1000;
        connections.received += 1500;
        f.manager.Tick(now);
        // The manager is called directly rather than through Frame, whose recording canvas stores
        // each operation and would allocate by itself.
        f.manager.DrawFrame(canvas, now, 590.0f, 30.0f);
        now += 16;
    };
    // Warming up fills the graphs past their 16.5 s and lets the expansion settle.
    for (int32_t i = 0; i < 1200; ++i)
        frame(i);
    // Both baselines are read after the warm-up of 1200 * 16 ms = 19.2 s, so allocations made
    // while the graphs fill up are not counted.
    const uint64_t fillsBefore = canvas.fills;
    const uint64_t before = types_alloc::AllocationCount();
    for (int32_t i = 1200; i < 2400; ++i)
        frame(i);
    EXPECT_EQ(types_alloc::AllocationCount(), before);
    EXPECT_GT(canvas.fills - fillsBefore, 1200u * 5) << "every overlay drew its graph";
    for (const auto& overlay : f.manager.Overlays()) {
        EXPECT_GT(overlay->Graph().SampleCount(), 1u);
        // No sample may sit in a heap node, even with the graphs full.
        EXPECT_EQ(overlay->Graph().HeapNodeCount(), 0u);
    }
}

} // namespace
} // namespace hvn::test

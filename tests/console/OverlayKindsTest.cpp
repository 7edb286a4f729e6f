/*
 * Checks what the frame-rate, memory, disk-cache and connection overlays draw and when they add
 * graph samples. Most tests add an overlay to an OverlayFixture, feed it from a FrameStats, a
 * reader lambda or a fake they own, and read back the recorded text, colours and positions. No
 * test waits on a real clock: each passes the milliseconds itself, through Frame to draw and
 * through Tick to drive the disk-cache and connection counters. Frame clears the recording first,
 * so Lines and Texts describe the latest frame alone. The overlays refer to the test's data, so
 * that data is declared before the fixture and outlives it.
 */
#include "console/ColourRamp.h"
#include "console/ConnectionOverlay.h"
#include "console/DiskCacheOverlay.h"
#include "console/DiskCacheStatistics.h"
#include "console/FpsOverlay.h"
#include "console/MemoryOverlay.h"
#include "console/WidgetButton.h"
#include "console/WidgetSlider.h"

#include "console/OverlayTestSupport.h"
#include "console/WidgetTestSupport.h"
#include "core/FrameStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>

namespace hvn::test {
namespace {

using Texts = std::vector<std::string>;

// The line keeps its own colour, 0x40ff40ff, while an inline tag colours the number; 1000 / 30
// gives the 33.33 ms. In these texts a tag is closed when something follows it and left open at
// the end of a line. The tag's hex value is not padded, so a rate of 60 gives the seven digits
// 1FF40FF for 0x01ff40ff.
TEST(FpsOverlay, FirstLineWithAndWithoutTheMeanBestAndWorst)
{
    FrameStats stats;
    stats.fps = 30.0f;
    OverlayFixture f;
    f.Add<FpsOverlay>("Main", [&] { return &stats; });
    f.Frame(1000);
    EXPECT_EQ(f.Texts(), (Texts {"Main FPS: <colour=FFFE40FF>30.0 (33.33ms)"})) << "no mean yet";
    EXPECT_EQ(f.Lines()[0].colour, 0x40ff40ffu);

    stats.runningFps = 60;
    stats.highestFps = 90;
    stats.lowestFps = 0;
    f.Frame(1016);
    EXPECT_EQ(f.Texts(), (Texts {"Main FPS: <colour=FFFE40FF>30.0 (33.33ms)</colour> [Mean:<colour=1FF40FF>60</colour>, "
                                 "Best:<colour=7F80FFFF>90</colour>, Worst:<colour=FF0040FF>0</colour>]"}));
}

// The frames run from 1000 to 1944 ms. At no more than one change per 250 ms, those 944 ms leave
// room for three changes after the first text, hence four distinct texts, although the rate itself
// differs in all 60 frames.
TEST(FpsOverlay, TheShownRateChangesAtMostFourTimesASecondWhileTheGraphSamplesEveryChange)
{
    FrameStats stats;
    stats.intervalSample = 16666667;
    OverlayFixture f;
    auto overlay = f.Add<FpsOverlay>("Main", [&] { return &stats; });
    std::set<std::string> shown;
    size_t samplesBefore = 0;
    for (int32_t i = 0; i < 60; ++i) {
        stats.fps = float(30 + i);
        f.Frame(1000 + uint64_t(i) * 16);
        shown.insert(f.Texts().at(0));
        // The baseline is taken after the first frame, so whatever that frame adds to the graph is
        // left out and the other 59 changes count one sample each.
        if (i == 0)
            samplesBefore = overlay->Graph().SampleCount();
    }
    EXPECT_EQ(shown.size(), 4u);
    EXPECT_EQ(overlay->Graph().SampleCount() - samplesBefore, 59u) << "one sample per changed rate";
    EXPECT_EQ(overlay->Graph().ScaleMaximum(), 80);
}

TEST(FpsOverlay, WithoutATimerTheOverlayHidesItselfAndShowsNotAvailable)
{
    FrameStats stats;
    stats.fps = 60.0f;
    bool present = true;
    OverlayFixture f;
    // The render context goes away between the frame's sample and its draw.
    int32_t calls = 0;
    // The parity of the counter picks which request fails. The first frame asks at calls 1 and 2.
    // With present false, the second frame still gets the timer at call 3, its sample, but null at
    // call 4, its draw, which gives the N/A text. An extra request per frame would shift this
    // pattern.
    auto overlay = f.Add<FpsOverlay>("Render", [&]() -> FrameStats* {
        ++calls;
        return present || calls % 2 == 1 ? &stats : nullptr;
    });
    f.Frame(1000);
    EXPECT_GT(overlay->Graph().SampleCount(), 0u);
    present = false;
    f.Frame(1016);
    EXPECT_EQ(f.Texts(), (Texts {"Render FPS: N/A"}));
    // The next request is then call 2, an even one, so the sample itself finds no timer: the
    // overlay hides, its graph is emptied and no line is drawn.
    calls = 1; // from now on there is none at the sample either
    f.Frame(1032);
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_EQ(overlay->Graph().SampleCount(), 0u);
    EXPECT_EQ(overlay->Graph().ScaleMaximum(), 0);
    EXPECT_TRUE(f.Texts().empty());
}

// The test fills just the tick ring, so the other refill values must come from the averages: 50
// frames per second is 20,000,000 ns per frame, and 2.5 ms of render time is 2,500,000 ns. The
// tick slots hold whole numbers, so the running total 3.5, 7, 10.5, 14 is cut to 3, 7, 10, 14, and
// its steps 3, 4, 3, 4 keep the sum at 4 * 3.5.
TEST(FpsOverlay, RingResizeKeepsTheAveragesAndASizeOfOneFollowsTheLastFrame)
{
    FrameStats stats;
    stats.capacity = 10;
    stats.tickRing.assign(10, 0);
    stats.tickRing[0] = 35; // an average of 3.5 ticks per frame
    stats.fps = 50.0f;
    stats.averageRender = 2.5f;
    FpsOverlay::ResizeRings(stats, 4);
    EXPECT_EQ(stats.capacity, 4u);
    EXPECT_EQ(stats.ringIndex, 0u);
    EXPECT_EQ(stats.intervalRing, (std::vector<uint64_t>(4, 20000000)));
    EXPECT_EQ(stats.renderRing, (std::vector<uint64_t>(4, 2500000)));
    EXPECT_EQ(stats.tickRing, (std::vector<uint32_t> {3, 4, 3, 4})) << "the fractions carry over";

    FpsOverlay::ResizeRings(stats, 1);
    // With a single slot there is nothing to average against, so one update moves the rate
    // straight to 1e9 / 25,000,000 = 40.
    stats.intervalSample = 25000000;
    stats.Update();
    EXPECT_FLOAT_EQ(stats.fps, 40.0f);
    // A size of 0 would divide by it in the next update: the ring keeps one slot.
    FpsOverlay::ResizeRings(stats, 0);
    EXPECT_EQ(stats.capacity, 1u);
    stats.Update();
}

TEST(FpsOverlay, OptionsBindTheCounterTheSampleCountTheDelayAndTheReset)
{
    FrameStats stats;
    OverlayFixture o;
    auto overlay = o.Add<FpsOverlay>("Main", [&] { return &stats; });
    PanelFixture f;
    overlay->BuildOptions(*f.panel->Root());
    f.Draw(0, 0, 5); // a first draw after missed frames asks every owner for its value
    f.NextFrame();
    auto group = std::static_pointer_cast<WidgetContainer>(f.panel->Root()->Children().at(0));
    EXPECT_EQ(Text(group->GetLabel()), "Main FPS");
    const auto& widgets = group->Children();
    // The widgets are found by position and cast without a check, so the order in BuildOptions is
    // part of what this test relies on. A wrong count stops the test here, before the indexing
    // below.
    ASSERT_EQ(widgets.size(), 5u);
    auto count = std::static_pointer_cast<WidgetSlider>(widgets[2]);
    auto delay = std::static_pointer_cast<WidgetSlider>(widgets[3]);
    EXPECT_FLOAT_EQ(count->Value(), 15.0f);
    EXPECT_FLOAT_EQ(delay->Value(), 0.25f);

    (void)widgets[0]->OnMouseButton(false, 0, 0); // "Display FPS Counter" off
    count->SetValue(7.0f);
    delay->SetValue(0.5f);
    // A low value is planted so that the reset shows: it must return to the largest signed 32-bit
    // number, which leaves any real rate free to become the new lowest.
    stats.lowestFps = 3;
    (void)widgets[4]->OnMouseButton(false, 0, 0); // "Reset FPS Counter"
    f.NextFrame();
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_EQ(stats.capacity, 7u);
    EXPECT_EQ(overlay->UpdateDelay(), 500000000u);
    EXPECT_EQ(stats.lowestFps, 0x7fffffffu);
}

// A size changes unit only above 1024 of the smaller one: 1024 stays in bytes, while 1500 / 1024
// becomes 1.465KB. Megabytes are the largest unit expected here, so 5 GiB reads 5120.000MB. Colour
// and graph work in whole KiB, where 1500 bytes count as 1.
TEST(MemoryOverlay, ByteSizesAndTheirColours)
{
    struct Case {
        uint64_t inUse;
        uint64_t peak;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {1500, 0, "Memory: 1.465KB", "Peak Memory: 0 bytes"},
        {1024, 2048, "Memory: 1024 bytes", "Peak Memory: 2.000KB"},
        // Beyond 2 GiB the figures stay right (they once wrapped to negative numbers).
        {3ull << 30, 5ull << 30, "Memory: 3072.000MB", "Peak Memory: 5120.000MB"},
    };
    for (const Case& c : cases) {
        OverlayFixture f;
        auto overlay = f.Add<MemoryOverlay>([&](uint64_t& inUse, uint64_t& peak) {
            inUse = c.inUse;
            peak = c.peak;
        });
        *overlay->KeepExpandedFlag() = 1;
        // The first frame starts the expansion and the second, a full second later, finds it
        // finished, so the peak line is drawn as well.
        f.Frame(1000);
        f.Frame(2000);
        ASSERT_EQ(f.Lines().size(), 2u);
        EXPECT_EQ(f.Lines()[0].text, c.first);
        EXPECT_EQ(f.Lines()[1].text, c.second);
        EXPECT_EQ(f.Lines()[0].colour, ColourRamp(int64_t(c.inUse / 1024), 0x27a000, 0));
        EXPECT_EQ(overlay->Graph().Newest()->value, int32_t(c.inUse / 1024));
        EXPECT_EQ(overlay->Graph().ScaleMaximum(), MemoryOverlay::kScaleKiB);
    }
    // Large heaps are red.
    EXPECT_EQ(ColourRamp(int64_t(3ull << 20), 0x27a000, 0), 0xff0040ffu);
}

struct FakeCache final : DiskCacheStatistics {
    uint64_t TotalSize() const override { return size; }
    void QueueLengths(int32_t& first, int32_t& second) const override
    {
        first = reads;
        second = writes;
    }
    // The exchange reads and clears the count in one atomic step, so activity added by another
    // thread lands either in this result or in the next one and is not lost. Relaxed order is
    // enough because the count guards no other data.
    uint64_t TakeActivityCount() override { return activity.exchange(0, std::memory_order_relaxed); }
    uint64_t size = 0;
    int32_t reads = 0;
    int32_t writes = 0;
    std::atomic<uint64_t> activity {0};
};

TEST(DiskCacheOverlay, TheActivityIsTakenEveryTenthTick)
{
    FakeCache cache;
    cache.size = 3ull << 30;
    cache.reads = 12;
    cache.writes = 30;
    OverlayFixture f;
    auto overlay = f.Add<DiskCacheOverlay>(&cache);
    *overlay->KeepExpandedFlag() = 1;
    // Nine ticks add 36 and must leave the graph empty. The tenth brings the count to 40, which is
    // taken at once: the graph gets the whole 40, the text gets 40 / 10 = 4.000 per tick, and the
    // cache's counter is back at 0.
    for (int32_t tick = 1; tick <= 9; ++tick) {
        cache.activity.fetch_add(4, std::memory_order_relaxed);
        overlay->Tick(1000 + uint64_t(tick) * 20);
    }
    EXPECT_EQ(overlay->Graph().SampleCount(), 0u);
    cache.activity.fetch_add(4, std::memory_order_relaxed);
    overlay->Tick(1200);
    EXPECT_FLOAT_EQ(overlay->ActivityPerTick(), 4.0f);
    EXPECT_EQ(overlay->Graph().Newest()->value, 40);
    EXPECT_EQ(overlay->Graph().ScaleMaximum(), 1000);
    EXPECT_EQ(cache.activity.load(), 0u);

    f.Frame(1200);
    f.Frame(2000);
    EXPECT_EQ(f.Texts(), (Texts {"Disk Cache : 3072.000MB", "Queue : 42", "Activity/Tick : 4.000"}));
    EXPECT_EQ(f.Lines()[0].colour, ColourRamp(3072, 0, 5120));
}

TEST(DiskCacheOverlay, WithoutACacheItShowsARedLineAndNoGraph)
{
    OverlayFixture f;
    auto overlay = f.Add<DiskCacheOverlay>(nullptr);
    for (int32_t tick = 0; tick < 30; ++tick)
        overlay->Tick(1000 + uint64_t(tick) * 20);
    f.Frame(2000);
    // Thirty ticks pass three sampling points without a sample. The line still ends at 600 - 80 -
    // 2 = 518, so the room for the graph is kept.
    EXPECT_EQ(f.Lines(), (std::vector<DrawnLine> {{"Disk Cache Not Available", 518, 20, 0xff0000ff, 0xff}}));
    EXPECT_EQ(overlay->Graph().SampleCount(), 0u);
}

struct FakeConnections final : ConnectionStatusSource {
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

// A ServerLink lists its state, bytes sent, bytes received and ping; a ping of -1 leaves the ping
// text out. The lobby line is expected while the game link is not connected and is missing in the
// two cases where it is. The rate reads 0 bytes/s throughout because no case calls Tick.
TEST(ConnectionOverlay, LinesForEachStateOfTheConnections)
{
    using State = ConnectionStatusSource::LinkState;
    struct Case {
        const char* name;
        bool open;
        const char* awaited;
        ConnectionStatusSource::ServerLink game;
        ConnectionStatusSource::ServerLink lobby;
        Texts texts;
    };
    const Case cases[] = {
        {"before any connection", false, nullptr, {}, {},
         {"Data : Disconnected", "Game : Disconnected", "Lobby : Disconnected"}},
        {"logging in", true, nullptr, {State::Connecting}, {State::Connected, 2048, 100, -1},
         {"Data : Sent: 10.000KB Rec: 1.500MB (0 bytes/s)", "Game : Connecting",
          "Lobby : Sent: 2.000KB Rec: 100 bytes"}},
        {"in game", true, nullptr, {State::Connected, 5000, 70000, 250}, {},
         {"Data : Sent: 10.000KB Rec: 1.500MB (0 bytes/s)",
          "Game : Sent: 4.883KB Rec: 68.359KB Ping: <colour=81FF40FF>250ms"}},
        {"awaiting an archive", true, "models", {State::Connected, 5000, 70000, 1200}, {},
         {"Data : Sent: 10.000KB Rec: 1.500MB (0 bytes/s)", "WAITING: models",
          "Game : Sent: 4.883KB Rec: 68.359KB Ping: <colour=FF0040FF>1200ms"}},
    };
    for (const Case& c : cases) {
        FakeConnections connections;
        connections.sent = 10240;
        connections.received = 1572864;
        connections.open = c.open;
        connections.awaited = c.awaited;
        connections.game = c.game;
        connections.lobby = c.lobby;
        OverlayFixture f;
        auto overlay = f.Add<ConnectionOverlay>(&connections);
        overlay->SetVisible(true);
        f.Frame(1000);
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
        EXPECT_EQ(overlay->Height(), 16 * int32_t(c.texts.size())) << c.name;
        // One line under the other; the later ones end at the anchor, under the graph.
        const std::vector<DrawnLine> lines = f.Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].top, 20 + 16 * int32_t(i)) << c.name << " line " << i;
            EXPECT_EQ(lines[i].right, i == 0 ? 600 - 80 - 2 : 598) << c.name << " line " << i;
        }
    }
}

// Ticks are 20 ms apart, so 50 of them make one second. Bytes that arrive while the connection is
// closed are not measured then, but they stay in the running total: the first step reports 50 *
// 1000 from the closed second plus 50 * 1000 from the open one. The next step reports just its own
// 50 * 2000. The 100 open ticks give the 10 graph samples.
TEST(ConnectionOverlay, TheRateStepsOncePerSecondAndOnlyWhileTheArchiveConnectionIsOpen)
{
    FakeConnections connections;
    OverlayFixture f;
    auto overlay = f.Add<ConnectionOverlay>(&connections);
    overlay->SetVisible(true);
    f.Frame(1000); // the first graph draw sets its window
    uint64_t now = 1000;
    // The clock and the totals are captured by reference, so each call carries on where the
    // previous one stopped.
    auto ticks = [&](int32_t count, uint64_t receivedPerTick) {
        for (int32_t i = 0; i < count; ++i) {
            connections.received += receivedPerTick;
            connections.pending = int32_t(connections.received % 100000);
            overlay->Tick(now += 20);
        }
    };
    ticks(50, 1000); // closed: nothing is measured
    EXPECT_EQ(overlay->ReceivedPerSecond(), 0);
    EXPECT_EQ(overlay->Graph().SampleCount(), 0u);
    connections.open = true;
    ticks(49, 1000);
    EXPECT_EQ(overlay->ReceivedPerSecond(), 0);
    ticks(1, 1000);
    EXPECT_EQ(overlay->ReceivedPerSecond(), 100000) << "everything since the start at tick 100";
    ticks(50, 2000);
    EXPECT_EQ(overlay->ReceivedPerSecond(), 100000);
    EXPECT_EQ(overlay->Graph().ScaleMaximum(), 0x400000);
    EXPECT_EQ(overlay->Graph().SampleCount(), 10u) << "a sample every tenth tick";
}

} // namespace
} // namespace hvn::test

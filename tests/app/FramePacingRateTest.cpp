// Measured pacing of the frame loop: the frame-rate cap, the fixed tick rate and an idle
// tick-only loop. The bounds are generous on purpose (the build is instrumented); the precise
// figures come from bench/FramePacingBench. CTest runs these alone (KILN_SERIAL_TIMING set, no
// other test beside them), since tests running beside them would take the time they measure.
#include "app/GlAppBase.h"
#include "gl/DeviceListener.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace hvn {
namespace {

// A loop without a render device: frames run the ticks and pace, and draw nothing.
class PacedApp final : public GlAppBase {
public:
    PacedApp() { ResetTickBase(); }
    void Tick() override {}
    void Render(float) override {}
};

// Skips unless CTest runs this test alone.
bool RunsAlone()
{
    return std::getenv("KILN_SERIAL_TIMING") != nullptr;
}

double SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct LoopRun {
    double seconds = 0;
    double cpuSeconds = 0;
    uint64_t frames = 0;
    uint64_t ticks = 0;
};

LoopRun RunFor(PacedApp& app, double seconds)
{
    LoopRun run;
    uint64_t frames = app.LoopFrames();
    uint64_t ticks = app.TotalTicks();
    double cpu = ProcessCpuSeconds();
    double start = SteadySeconds();
    while (SteadySeconds() - start < seconds)
        app.Frame(0.0f);
    run.seconds = SteadySeconds() - start;
    run.cpuSeconds = ProcessCpuSeconds() - cpu;
    run.frames = app.LoopFrames() - frames;
    run.ticks = app.TotalTicks() - ticks;
    return run;
}

TEST(FramePacingRate, CapHoldsTheFrameRateAndTicksStayAtFiftyPerSecond)
{
    if (!RunsAlone())
        GTEST_SKIP() << "measured only when run alone (the FramePacingRate test)";
    struct Case {
        int32_t cap;
        double seconds;
    };
    const Case cases[] = {
        {60, 2.0},
        {20, 1.0},
        {0,  1.0},
    };
    for (const Case& c : cases) {
        PacedApp app;
        app.SetTickOnly(false);
        app.SetFrameCaps(c.cap, c.cap);
        LoopRun run = RunFor(app, c.seconds);
        double fps = double(run.frames) / run.seconds;
        double tps = double(run.ticks) / run.seconds;
        if (c.cap > 0) {
            // Never faster than the cap (the mark advances by whole periods; the first frame and
            // the one under way when the time ran out come on top). How close a busy machine
            // comes to the cap is a figure of the pacing benchmark, not a check here.
            EXPECT_LE(double(run.frames), c.cap * run.seconds * 1.02 + 2.0) << "cap " << c.cap << ": " << fps << " frames/s";
        } else {
            // Uncapped frames do not wait for a period: more frames than ticks.
            EXPECT_GT(run.frames, run.ticks) << "uncapped: " << fps << " frames/s";
        }
        EXPECT_NEAR(tps, 50.0, 5.0) << "cap " << c.cap << ": " << tps << " ticks/s";
    }
}

TEST(FramePacingRate, TickOnlyModeIdlesWithoutSpinningACore)
{
    if (!RunsAlone())
        GTEST_SKIP() << "measured only when run alone (the FramePacingRate test)";
    PacedApp app;
    ASSERT_TRUE(app.IsTickOnly());
    LoopRun run = RunFor(app, 1.0);
    double share = run.cpuSeconds / run.seconds;
    // A loop that never slept would use a whole core.
    EXPECT_LT(share, 0.5) << "tick-only mode used " << share * 100.0 << "% of a core";
    EXPECT_NEAR(double(run.ticks) / run.seconds, 50.0, 5.0);
}

TEST(FramePacingRate, DrawnFramesMeasureTheTickRate)
{
    if (!RunsAlone())
        GTEST_SKIP() << "measured only when run alone (the FramePacingRate test)";
    // Frames drawn into a pbuffer context: the statistics see every drawn frame.
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    std::string failure;
    std::unique_ptr<RenderContext> context = RenderContext::Create(desc, failure);
    ASSERT_NE(context, nullptr) << failure;
    device.SetMainContext(std::move(context));
    // Above and below the tick rate. (Uncapped empty frames are so short that fifteen of them
    // may hold no tick at all, which the measurement reports as 0.)
    struct CountingListener final : DeviceListener {
        void OnFrame() override { ++frames; }
        uint64_t frames = 0;
    } listener;
    device.AddListener(listener);
    for (int32_t cap : {60, 25}) {
        listener.frames = 0;
        PacedApp app;
        app.SetTickOnly(false);
        app.SetFrameCaps(cap, cap);
        LoopRun run = RunFor(app, 1.0);
        const FrameStats& stats = app.GetFrameStats();
        EXPECT_NEAR(stats.tickRate, 50.0f, 10.0f) << "cap " << cap;
        uint32_t ringTicks = 0;
        for (uint32_t ticks : stats.tickRing)
            ringTicks += ticks;
        // Every tick run lands in the ring of the frame that followed it: the last fifteen frames
        // span at least fifteen periods of the cap, so they hold at least that many ticks (late
        // frames only add to them), and their rate never exceeds the cap.
        EXPECT_LE(stats.fps, float(cap) * 1.05f) << "cap " << cap;
        EXPECT_GE(double(ringTicks), 15.0 * 50.0 / cap - 4.0) << "cap " << cap;
        EXPECT_GT(stats.framesCounted, run.frames / 2);
        // The device's frame listeners hear of every normal-mode frame.
        EXPECT_EQ(listener.frames, run.frames);
    }
    device.RemoveListener(listener);
    RenderDevice::DestroySingleton();
}

} // namespace
} // namespace hvn

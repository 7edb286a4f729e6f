// Frame pacing as the frame loop runs it: interval jitter at a cap of 60 and uncapped over 600
// frames drawn into a pbuffer context, and the processor share of an idle tick-only loop. Each
// is printed beside a bare loop that does the same waiting or drawing without the application
// frame, as the reference. (Context creation with the device probe is in RenderDeviceBench.)
#include "app/GlAppBase.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kFrames = 600;

int64_t SteadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double ProcessCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class ClearingApp final : public GlAppBase {
public:
    ClearingApp() { ResetTickBase(); }
    void Tick() override {}
    void Render(float) override
    {
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The software renderer defers the clear; finishing makes each frame do its work.
        glFinish();
    }
};

// The device with a pbuffer main context, as the application has it without a window.
bool StartDevice(std::string& failure)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 256;
    desc.height = 256;
    std::unique_ptr<RenderContext> context = RenderContext::Create(desc, failure);
    if (!context) {
        RenderDevice::DestroySingleton();
        return false;
    }
    device.SetMainContext(std::move(context));
    return true;
}

void ReportIntervals(benchmark::State& state, const std::vector<int64_t>& stamps)
{
    std::vector<double> intervals;
    for (size_t i = 1; i < stamps.size(); ++i)
        intervals.push_back(double(stamps[i] - stamps[i - 1]) * 1e-6);
    if (intervals.empty())
        return;
    double sum = 0;
    for (double interval : intervals)
        sum += interval;
    double mean = sum / double(intervals.size());
    double squares = 0;
    for (double interval : intervals)
        squares += (interval - mean) * (interval - mean);
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    size_t p99 = std::min(sorted.size() - 1, size_t(std::ceil(0.99 * double(sorted.size()))) - 1);
    state.counters["mean_ms"] = mean;
    state.counters["sd_ms"] = std::sqrt(squares / double(intervals.size()));
    state.counters["p99_ms"] = sorted[p99];
    state.counters["fps"] = mean > 0 ? 1000.0 / mean : 0.0;
}

// The application's frame at the cap in the argument (0: uncapped).
void BM_FrameInterval_kiln(benchmark::State& state)
{
    std::string failure;
    if (!StartDevice(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::vector<int64_t> stamps;
    uint64_t ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        ClearingApp app;
        app.SetTickOnly(false);
        app.SetFrameCaps(int32_t(state.range(0)), int32_t(state.range(0)));
        stamps.clear();
        int64_t start = SteadyNs();
        for (int frame = 0; frame < kFrames; ++frame) {
            app.Frame(0.0f);
            stamps.push_back(SteadyNs());
        }
        seconds = double(SteadyNs() - start) * 1e-9;
        ticks = app.TotalTicks() - 1;
    }
    ReportIntervals(state, stamps);
    state.counters["ticks_per_s"] = double(ticks) / seconds;
    RenderDevice::DestroySingleton();
}
BENCHMARK(BM_FrameInterval_kiln)->Arg(60)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The reference: the same clear and swap, waiting for absolute deadlines one period apart.
void BM_FrameInterval_reference(benchmark::State& state)
{
    std::string failure;
    if (!StartDevice(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    RenderContext* context = RenderDevice::Get()->MainContext();
    int64_t period = state.range(0) > 0 ? 1000000000 / state.range(0) : 0;
    std::vector<int64_t> stamps;
    for (auto _ : state) {
        stamps.clear();
        timespec next {};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int frame = 0; frame < kFrames; ++frame) {
            if (period > 0) {
                next.tv_nsec += long(period);
                next.tv_sec += next.tv_nsec / 1000000000;
                next.tv_nsec %= 1000000000;
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
                }
            }
            glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
            context->Present();
            stamps.push_back(SteadyNs());
        }
    }
    ReportIntervals(state, stamps);
    RenderDevice::DestroySingleton();
}
BENCHMARK(BM_FrameInterval_reference)->Arg(60)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

constexpr double kIdleSeconds = 2.0;

// Tick-only mode before the first interface: ticks, nothing drawn, a millisecond's sleep when
// no tick is due.
void BM_TickOnlyIdle_kiln(benchmark::State& state)
{
    double cpu = 0;
    double seconds = 0;
    uint64_t ticks = 0;
    for (auto _ : state) {
        ClearingApp app;
        double cpuStart = ProcessCpuSeconds();
        int64_t start = SteadyNs();
        while (double(SteadyNs() - start) * 1e-9 < kIdleSeconds)
            app.Frame(0.0f);
        seconds = double(SteadyNs() - start) * 1e-9;
        cpu = ProcessCpuSeconds() - cpuStart;
        ticks = app.TotalTicks() - 1;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["ticks_per_s"] = double(ticks) / seconds;
}
BENCHMARK(BM_TickOnlyIdle_kiln)->Iterations(1)->Unit(benchmark::kSecond);

// The reference: a loop that only sleeps a millisecond per turn.
void BM_TickOnlyIdle_reference(benchmark::State& state)
{
    double cpu = 0;
    double seconds = 0;
    for (auto _ : state) {
        double cpuStart = ProcessCpuSeconds();
        int64_t start = SteadyNs();
        while (double(SteadyNs() - start) * 1e-9 < kIdleSeconds) {
            timespec millisecond {0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        seconds = double(SteadyNs() - start) * 1e-9;
        cpu = ProcessCpuSeconds() - cpuStart;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / seconds;
}
BENCHMARK(BM_TickOnlyIdle_reference)->Iterations(1)->Unit(benchmark::kSecond);

}

BENCHMARK_MAIN();

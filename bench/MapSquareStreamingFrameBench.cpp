// Frames of the running client while the map squares around the test world's centre tile stream
// in from a throttled archive stand-in (tools/archive_server.py --rate serving the world of
// tools/world_content.py), beside the idle frames of the same run once the area has loaded, with
// the main thread's share of both. See SquareStreamingFrames below.
#include "ServedWorldClient.h"

#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace hvn;
using hvn::bench::ServedWorldPercentile;
using Clock = std::chrono::steady_clock;

constexpr size_t kMinimumIdleFrames = 300;
// Bytes per second of each archive connection: slow enough that the squares take many frames.
constexpr const char* kRate = "200000";

double ThreadMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

// Frames of the running client while the map squares around the test world's centre tile stream
// in from a throttled archive stand-in, beside the idle frames of the same run once the area
// has loaded. The client runs in this process on SDL's offscreen video driver (EGL on the
// software renderer), in game over a connection to tools/game_server.py (which only listens),
// so that its frames draw the world; one frame is one call of the client's frame step. The area
// is asked for after a second of frames (SettleServedWorldClient: the stored settings arrive in
// them and the atlases are made again for their Texturing level). A streaming frame is one that
// begins while the area request is below 100; the idle frames are as many frames after it (at
// least 300). Prints the median and the 99th percentile of both and their ratios (target: at
// most 1.3), the main thread's share of each (its processor time over the frame's wall time) and
// the slowest frames with the main thread's processor time in each.
void SquareStreamingFrames(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-square-frames-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    int32_t centreX = 0;
    int32_t centreZ = 0;
    kiln_test::StandIn server;
    kiln_test::StandIn game;
    const std::filesystem::path script = home / "game-script.json";
    std::ofstream(script) << "{\"seed\": null, \"steps\": [{\"expect\": 1000000, \"timeout\": 600000}]}";
    if (!bench::GiveServedWorldKey(KILN_BENCH_WORLD_TREE) ||
        !bench::ServedWorldCentreTile(KILN_BENCH_WORLD_TREE, centreX, centreZ) ||
        !server.Start("archive_server.py",
                      {"--root", std::string(KILN_BENCH_WORLD_TREE) + "/defs", "--rate", kRate}) ||
        !game.Start("game_server.py", {"--script", script.string()})) {
        state.SkipWithError("the test world or its stand-ins are not available");
        return;
    }

    std::vector<double> streaming;
    std::vector<double> idle;
    std::vector<double> streamingCpuEach;
    std::vector<double> idleCpuEach;
    double streamingCpu = 0.0;
    double streamingWall = 0.0;
    double idleCpu = 0.0;
    double idleWall = 0.0;
    std::vector<int32_t> progress;
    size_t squares = 0;
    bool inGame = false;
    for (auto _ : state) {
        KilnApp app;
        HandlerContext* context = bench::StartServedWorldClient(app, server.Port(), game.Port());
        if (context == nullptr) {
            state.SkipWithError("the client did not start");
            break;
        }
        bench::SettleServedWorldClient(app);
        WorldAreaRequest& request = context->world.areaRequest;
        request.level = 0;
        request.x = centreX;
        request.y = centreZ;
        request.enable = true;

        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (request.IsActive() && Clock::now() < deadline) {
            const double cpu = ThreadMilliseconds();
            const auto begin = Clock::now();
            bench::FocusedFrame(app, 0.02f);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            streaming.push_back(ms);
            streamingCpuEach.push_back(ThreadMilliseconds() - cpu);
            streamingWall += ms;
            streamingCpu += streamingCpuEach.back();
            if (progress.empty() || progress.back() != request.progress)
                progress.push_back(request.progress);
        }
        if (request.IsActive()) {
            state.SkipWithError("the area did not load");
            app.Shutdown();
            break;
        }
        if (const SceneManager* manager = app.GetSceneManager())
            if (const SceneRef& scene = manager->GetCurrentScene())
                squares = scene->window.size();
        inGame = app.Mode() == AppMode::Game;
        const size_t idleFrames = std::max(kMinimumIdleFrames, streaming.size());
        for (size_t i = 0; i < idleFrames; ++i) {
            const double cpu = ThreadMilliseconds();
            const auto begin = Clock::now();
            bench::FocusedFrame(app, 0.02f);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            idle.push_back(ms);
            idleCpuEach.push_back(ThreadMilliseconds() - cpu);
            idleWall += ms;
            idleCpu += idleCpuEach.back();
        }
        app.Shutdown();
    }
    game.Stop();
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    if (streaming.empty() || idle.empty())
        return;

    const double idleMedian = ServedWorldPercentile(idle, 0.5);
    const double idleP99 = ServedWorldPercentile(idle, 0.99);
    const double streamingMedian = ServedWorldPercentile(streaming, 0.5);
    const double streamingP99 = ServedWorldPercentile(streaming, 0.99);
    const double streamingShare = streamingWall > 0.0 ? streamingCpu / streamingWall : 0.0;
    const double idleShare = idleWall > 0.0 ? idleCpu / idleWall : 0.0;
    bool neverFell = true;
    for (size_t i = 1; i < progress.size(); ++i)
        neverFell = neverFell && progress[i] >= progress[i - 1];
    state.counters["squares"] = double(squares);
    state.counters["streaming_frames"] = double(streaming.size());
    state.counters["idle_median_ms"] = idleMedian;
    state.counters["idle_p99_ms"] = idleP99;
    state.counters["streaming_median_ms"] = streamingMedian;
    state.counters["streaming_p99_ms"] = streamingP99;
    state.counters["median_ratio"] = streamingMedian / idleMedian;
    state.counters["p99_ratio"] = streamingP99 / idleP99;
    state.counters["streaming_main_share"] = streamingShare;
    state.counters["idle_main_share"] = idleShare;
    std::printf("in game %d; %zu squares at %s bytes/s, %zu progress values%s: %zu streaming frames median %.3f ms "
                "p99 %.3f ms; %zu idle frames median %.3f ms p99 %.3f ms; ratio %.2f / %.2f (target <= 1.3); main "
                "thread's processor time over wall time %.2f streaming, %.2f idle; %u cores\n",
                int(inGame), squares, kRate, progress.size(), neverFell ? " never falling" : " FELL", streaming.size(),
                streamingMedian, streamingP99, idle.size(), idleMedian, idleP99, streamingMedian / idleMedian,
                streamingP99 / idleP99, streamingShare, idleShare, std::thread::hardware_concurrency());
    bench::PrintSlowestFrames("streaming", streaming, streamingCpuEach);
    bench::PrintSlowestFrames("idle", idle, idleCpuEach);
}

BENCHMARK(SquareStreamingFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

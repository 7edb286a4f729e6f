// Frames of the running client while the 3 x 3 squares around the test world's centre tile stream
// their scenery bands, beside the idle frames of the same run once every zone has settled; and the
// same over a test world that places the centre square's scenery on the 4 x 4 squares from the
// world's first square, with the area asked for at the corner the four middle ones share and the
// draw distance one step further, so that exactly those 16 squares get scenery zones (the next
// ring lies beyond the distance) and the scenery of 16 squares streams in. The
// client runs in this process on SDL's offscreen video driver (EGL on the software renderer)
// against tools/archive_server.py serving the world of tools/world_content.py, in game over a
// connection to tools/game_server.py (which only listens), so that its frames draw the world;
// one frame is one call of the client's frame step (its due ticks, then the drawing); the area is
// asked for after a second of frames (SettleServedWorldClient). A streaming
// frame is one that begins while the scene has a scenery zone whose band has not settled (band
// jobs, ground fits and activations in flight); the idle frames are as many frames after
// everything settled (at least 300). Prints the median and the 99th percentile of both and their
// ratios (target: at most 1.3), and the slowest frames of each with the main thread's processor
// time in them.

#include "ServedWorldClient.h"

#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneryZone.h"

#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace hvn;
using Clock = std::chrono::steady_clock;

constexpr size_t kMinimumIdleFrames = 300;

// The squares' scenery zones: how many there are, how many have not settled, and how many of the
// window's squares have a zone with placements.
void CountZones(const Scene& scene, size_t& zones, size_t& unsettled, size_t& squaresWithScenery)
{
    zones = 0;
    unsettled = 0;
    squaresWithScenery = 0;
    for (const Scene::WindowEntry& entry : scene.window) {
        const MapSquare* square = MapSquare::FromCell(scene, entry.squareX, entry.squareZ);
        if (square == nullptr)
            continue;
        bool placed = false;
        for (const std::vector<SceneEntity*>& row : square->zones) {
            for (SceneEntity* entity : row) {
                if (entity == nullptr || entity->Kind() != int32_t(EntityKind::SceneryZone))
                    continue;
                ++zones;
                if (entity->detailBand != entity->targetDetailBand)
                    ++unsettled;
                for (const ZoneBand& band : static_cast<const SceneryZone*>(entity)->bands)
                    placed = placed || !band.placements.empty();
            }
        }
        squaresWithScenery += placed ? 1 : 0;
    }
}

// `tree` is the served test world; `drawDistance` the stored draw-distance index the scene takes
// (1, the default); `atCorner` asks for the area at the low corner of the centre tile's square
// instead of at the tile.
void SceneryStreamingFrames(benchmark::State& state, const char* tree, uint8_t drawDistance, bool atCorner)
{
    const uint8_t storedDrawDistance = Scene::StoredDrawDistanceIndex();
    Scene::StoreDrawDistanceIndex(drawDistance);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("kiln-scenery-frames-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    int32_t centreX = 0;
    int32_t centreZ = 0;
    kiln_test::StandIn server;
    kiln_test::StandIn game;
    const std::filesystem::path script = home / "game-script.json";
    std::ofstream(script) << "{\"seed\": null, \"steps\": [{\"expect\": 1000000, \"timeout\": 600000}]}";
    if (!bench::GiveServedWorldKey(tree) || !bench::ServedWorldCentreTile(tree, centreX, centreZ) ||
        !server.Start("archive_server.py", {"--root", std::string(tree) + "/defs"}) ||
        !game.Start("game_server.py", {"--script", script.string()})) {
        Scene::StoreDrawDistanceIndex(storedDrawDistance);
        state.SkipWithError("the test world or its stand-ins are not available");
        return;
    }

    std::vector<double> streaming;
    std::vector<double> idle;
    std::vector<double> streamingCpu;
    std::vector<double> idleCpu;
    size_t zoneCount = 0;
    size_t sceneryCount = 0;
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
        request.x = atCorner ? centreX & ~63 : centreX;
        request.y = atCorner ? centreZ & ~63 : centreZ;
        request.enable = true;

        const auto deadline = Clock::now() + std::chrono::seconds(180);
        bool settled = false;
        while (Clock::now() < deadline) {
            size_t unsettled = 0;
            if (const SceneManager* manager = app.GetSceneManager()) {
                if (const SceneRef& scene = manager->GetCurrentScene())
                    CountZones(*scene, zoneCount, unsettled, sceneryCount);
            }
            const bool loading = request.IsActive();
            if (!loading && zoneCount > 0 && unsettled == 0) {
                settled = true;
                break;
            }
            const double cpu = bench::ServedWorldThreadMilliseconds();
            const auto begin = Clock::now();
            bench::FocusedFrame(app, 0.02f);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            if (unsettled > 0) {
                streaming.push_back(ms);
                streamingCpu.push_back(bench::ServedWorldThreadMilliseconds() - cpu);
            }
        }
        if (!settled) {
            state.SkipWithError("the scenery did not settle");
            app.Shutdown();
            break;
        }
        inGame = app.Mode() == AppMode::Game;
        const size_t idleFrames = std::max(kMinimumIdleFrames, streaming.size());
        for (size_t i = 0; i < idleFrames; ++i) {
            const double cpu = bench::ServedWorldThreadMilliseconds();
            const auto begin = Clock::now();
            bench::FocusedFrame(app, 0.02f);
            idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            idleCpu.push_back(bench::ServedWorldThreadMilliseconds() - cpu);
        }
        app.Shutdown();
    }
    game.Stop();
    server.Stop();
    Scene::StoreDrawDistanceIndex(storedDrawDistance);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    if (streaming.empty() || idle.empty())
        return;

    const double idleMedian = bench::ServedWorldPercentile(idle, 0.5);
    const double idleP99 = bench::ServedWorldPercentile(idle, 0.99);
    const double streamingMedian = bench::ServedWorldPercentile(streaming, 0.5);
    const double streamingP99 = bench::ServedWorldPercentile(streaming, 0.99);
    state.counters["zones"] = double(zoneCount);
    state.counters["squares_with_scenery"] = double(sceneryCount);
    state.counters["streaming_frames"] = double(streaming.size());
    state.counters["idle_median_ms"] = idleMedian;
    state.counters["idle_p99_ms"] = idleP99;
    state.counters["streaming_median_ms"] = streamingMedian;
    state.counters["streaming_p99_ms"] = streamingP99;
    state.counters["median_ratio"] = streamingMedian / idleMedian;
    state.counters["p99_ratio"] = streamingP99 / idleP99;
    std::printf("in game %d; scenery of %zu zones, %zu squares placing some: %zu streaming frames median %.3f ms p99 %.3f ms; %zu idle frames median "
                "%.3f ms p99 %.3f ms; ratio %.2f / %.2f (target <= 1.3); %u cores\n",
                int(inGame), zoneCount, sceneryCount, streaming.size(), streamingMedian, streamingP99, idle.size(), idleMedian, idleP99,
                streamingMedian / idleMedian, streamingP99 / idleP99, std::thread::hardware_concurrency());
    bench::PrintSlowestFrames("streaming", streaming, streamingCpu);
    bench::PrintSlowestFrames("idle", idle, idleCpu);
}

BENCHMARK_CAPTURE(SceneryStreamingFrames, NineSquares, KILN_BENCH_WORLD_TREE, 1, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#ifdef KILN_BENCH_WORLD16_TREE
BENCHMARK_CAPTURE(SceneryStreamingFrames, SixteenSquares, KILN_BENCH_WORLD16_TREE, 2, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif

} // namespace

BENCHMARK_MAIN();

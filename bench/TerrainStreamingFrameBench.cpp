// How much 64 map squares' terrain streaming in through the asset queue stretches the main
// thread's frames. A minimal frame (clear and swap of a 1280 x 720 pbuffer on the software
// renderer, then glFinish, then the queue's Update, which runs the requests' Process and Finish)
// is timed while 64 kind-30 requests build their squares on the client's asset workers (four
// levels of hills, layers of every shape over bases, water on a third of level 0 and raised ground
// linked from it), and as many idle frames of the same run after each round (at least 200). Five
// rounds.
// The terrain files are already in the requests' inputs: what the archive store costs the frame
// is ArchivePrefetchFrameBench's subject. Prints the median and 99th percentile of both and their
// ratios (target: at most 1.3), the slowest streaming frames with their queue Update, their drawing
// and the main thread's processor time in them, the main thread's share (the queue's Update per
// streaming frame and per idle frame, its processor time per streaming frame, and one square's
// Process, whole and in slices, and Finish timed alone), the time the renderer's rasteriser threads
// spent waiting for a processor per frame, and the number of cores. A slow frame whose processor
// time stays small waited for those threads rather than worked.

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "models/terrain/TerrainRegistry.h"
#include "textures/MaterialRecord.h"

#include "FrameTimes.h"
#include "SurfacelessGl.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hvn;
using Clock = std::chrono::steady_clock;

constexpr int32_t kSquares = 64;
constexpr int32_t kRounds = 5;
constexpr size_t kMinimumIdleFrames = 200;
constexpr int32_t kDefinitions = 5;
constexpr int32_t kWaterLayer = 4;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpuMilliseconds() { return hvn::bench::FrameTimes::ThreadCpuSeconds() * 1e3; }

uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void PutSmart(std::vector<uint8_t>& out, int32_t value)
{
    if (value < 0x80) {
        out.push_back(uint8_t(value));
    } else {
        out.push_back(uint8_t(((value + 0x8000) >> 8) & 0xFF));
        out.push_back(uint8_t(value & 0xFF));
    }
}

// Level L covers the tiles x >= 16 L; level 0 has water in rows below 22 and links rows 30-40.
std::vector<uint8_t> SquareFile(uint32_t seed)
{
    std::vector<uint8_t> file;
    for (uint8_t level = 0; level < 4; ++level) {
        file.push_back(level);
        for (int32_t x = 0; x < 66; ++x) {
            for (int32_t z = 0; z < 66; ++z) {
                if (x < 16 * level) {
                    file.push_back(0);
                    file.push_back(0);
                    continue;
                }
                bool water = level == 0 && x < 22;
                bool linked = level == 0 && x >= 30 && x <= 40;
                uint8_t f = uint8_t(0x01 | (water ? 0x10 : 0) | (linked ? 0x08 : 0));
                file.push_back(f);
                file.push_back(uint8_t(water ? 4 : 2 + (x * 7 + z * 3 + int32_t(seed)) % 20));
                if (water)
                    file.push_back(0);
                PutSmart(file, int32_t(Next(seed) % (kDefinitions - 1)) + 1);
                file.push_back(uint8_t(Next(seed)));
                file.push_back(uint8_t(Next(seed)));
                int32_t layer = Next(seed) % 3 == 0 ? -1 : int32_t(Next(seed) % (kDefinitions - 1));
                PutSmart(file, layer + 1);
                if (water)
                    PutSmart(file, kWaterLayer + 1);
                if (layer != -1) {
                    file.push_back(uint8_t((Next(seed) % 12) * 4 + Next(seed) % 4));
                    if (water)
                        PutSmart(file, 0);
                }
            }
        }
    }
    return file;
}

// Layers 0-4 with a colour and materials 0-4; bases 0-4 with materials 5-9.
struct Definitions : test::TerrainRegistry {
    Definitions()
    {
        for (uint32_t id = 0; id < uint32_t(kDefinitions); ++id) {
            source.Put(test::kTileLayerType, id, { 1, uint8_t(0x40 + 0x20 * id), 0x60, 0x80, 3, 0, uint8_t(id), 0 });
            PutBase(id, int32_t(id) + kDefinitions);
        }
    }
};

struct Materials {
    Materials()
    {
        table.Records().Resize(2 * kDefinitions);
        MaterialRecord::InitArray(table.Records().Data(), 2 * kDefinitions);
        for (int32_t id = 0; id < 2 * kDefinitions; ++id) {
            MaterialRecord& record = table.Records()[size_t(id)];
            record.valid = 1;
            record.id = id;
            record.attributeValue = id;
            record.greyTint = uint8_t(id % 2);
            record.greyAmount = 40;
        }
    }
    MaterialTable table;
};

SharedPtr<TerrainBuildRequest> SquareRequest(int32_t index, const DataBlockRef& file, const MaterialTable& materials)
{
    auto request = MakeHeapShared<TerrainBuildRequest>(1, index % 8, index / 8, SharedPtr<TerrainChunkMap>(),
                                                       SharedPtr<std::vector<FlowArea>>(), 1, &materials, nullptr);
    request->Input()->files.push_back(file);
    return request;
}

using hvn::bench::Percentile;

// The software renderer's rasteriser threads ("llvmpipe-N") of this process, by their run-queue
// statistics: the time they have spent runnable but waiting for a processor, summed.
class RasteriserWaits {
public:
    RasteriserWaits()
    {
        DIR* tasks = opendir("/proc/self/task");
        if (tasks == nullptr)
            return;
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::string base = std::string("/proc/self/task/") + entry->d_name;
            std::FILE* comm = std::fopen((base + "/comm").c_str(), "r");
            if (comm == nullptr)
                continue;
            char name[32] = {};
            const bool read = std::fgets(name, sizeof(name), comm) != nullptr;
            std::fclose(comm);
            if (read && std::strncmp(name, "llvmpipe-", 9) == 0)
                m_files.push_back(base + "/schedstat");
        }
        closedir(tasks);
    }
    [[nodiscard]] size_t Threads() const { return m_files.size(); }
    // Milliseconds of waiting for a processor, all the threads together, so far.
    [[nodiscard]] double WaitMs() const
    {
        double total = 0.0;
        for (const std::string& path : m_files) {
            std::FILE* file = std::fopen(path.c_str(), "r");
            if (file == nullptr)
                continue;
            unsigned long long running = 0;
            unsigned long long waiting = 0;
            if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2)
                total += double(waiting) * 1e-6;
            std::fclose(file);
        }
        return total;
    }

private:
    std::vector<std::string> m_files;
};

// One square's main-thread work timed alone: Process until Ready, the job run off the clock,
// then Finish, and the release of the job, which the queue leaves to the main thread. False when
// the request does not get ready.
bool TimeOneSquare(ConfigDefinitions& definitions, const DataBlockRef& file, const MaterialTable& materials,
                   double& processMs, double& finishMs, double& releaseMs, int32_t& slices, double& sliceMs)
{
    // The same Process in slices, as the queue asks for it under a budget: the calls it takes and
    // the median over a few requests of each one's longest slice.
    std::vector<double> longestSlices;
    for (size_t i = 0; i < 15; ++i) {
        SharedPtr<TerrainBuildRequest> sliced = SquareRequest(0, file, materials);
        sliced->SetProcessInSlices(true);
        double longest = 0.0;
        slices = 0;
        ArchiveStatus status = ArchiveStatus::Pending;
        while (status == ArchiveStatus::Pending && slices < 1000) {
            auto began = Clock::now();
            status = sliced->Process(nullptr, &definitions);
            longest = std::max(longest, Milliseconds(Clock::now() - began));
            ++slices;
        }
        if (status != ArchiveStatus::Ready)
            return false;
        longestSlices.push_back(longest);
    }
    sliceMs = Percentile(longestSlices, 0.5);
    // Process of one square, the median of a few fresh requests: a single call measures the
    // machine's hiccups as much as the request.
    constexpr size_t kProcessSamples = 15;
    std::vector<double> processSamples;
    SharedPtr<TerrainBuildRequest> request;
    for (size_t i = 0; i < kProcessSamples; ++i) {
        request = SquareRequest(0, file, materials);
        auto began = Clock::now();
        ArchiveStatus status = request->Process(nullptr, &definitions);
        processSamples.push_back(Milliseconds(Clock::now() - began));
        if (status != ArchiveStatus::Ready)
            return false;
    }
    processMs = Percentile(processSamples, 0.5);
    auto start = Clock::now();
    SharedPtr<AssetJob> job = request->CreateJob();
    job->ConnectInput(StaticRefCast<AssetObject>(request->Input()));
    if (job->Execute(nullptr) != ArchiveStatus::Ready)
        return false;
    start = Clock::now();
    SharedPtr<AssetObject> result = request->Finish(job->Output());
    finishMs = Milliseconds(Clock::now() - start);
    start = Clock::now();
    job.Reset();
    releaseMs = Milliseconds(Clock::now() - start);
    return bool(result);
}

void BM_TerrainStreamingFrames(benchmark::State& state)
{
    hvn::bench::SurfacelessPbuffer gl;
    if (!gl.Create()) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    Definitions definitions;
    if (!definitions.BuildToReady()) {
        state.SkipWithError("the tile definitions did not load");
        return;
    }
    Materials materials;
    std::vector<DataBlockRef> files;
    for (int32_t i = 0; i < kSquares; ++i)
        files.push_back(MakeSharedBlock(SquareFile(uint32_t(17 + i))));
    double processMs = 0.0;
    double finishMs = 0.0;
    double releaseMs = 0.0;
    int32_t slices = 0;
    double sliceMs = 0.0;
    if (!TimeOneSquare(*definitions.registry, files[0], materials.table, processMs, finishMs, releaseMs, slices,
                       sliceMs)) {
        state.SkipWithError("a square did not build");
        return;
    }

    auto queue = AssetRequestQueue::Create(nullptr, definitions.registry.get());
    if (!queue) {
        state.SkipWithError("the asset workers did not start");
        return;
    }
    // The running client's share of a frame for the requests' Process.
    queue->SetProcessBudget(AssetRequestQueue::kFrameProcessBudget);
    queue->SetFrameShare(AssetRequestQueue::kFrameSharePercent);
    std::vector<double> idle;
    std::vector<double> streaming;
    // Each streaming frame's queue Update alone, beside `streaming`, to tell the main thread's
    // own work in the slowest frames from the rest of the frame.
    std::vector<double> streamingUpdates;
    double streamingUpdateMs = 0.0;
    double streamingTotalMs = 0.0;
    double idleUpdateMs = 0.0;
    int32_t built = 0;
    int32_t frame = 0;
    // Each streaming frame's Update in the main thread's processor time, which a busy machine
    // does not stretch the way it stretches the wall clock: the load-independent figure of the
    // queue's share.
    std::vector<double> streamingUpdateCpu;
    double updateCpuMs = 0.0;
    // The whole frame's processor time on the main thread and the wall clock of its drawing
    // (clear, swap, glFinish): a slow frame whose processor time stays small waited, on the
    // renderer's threads or for a processor, rather than worked.
    double frameCpuMs = 0.0;
    double drawMs = 0.0;
    std::vector<double> streamingCpu;
    std::vector<double> streamingDraw;
    std::vector<double> idleCpu;
    std::unique_ptr<RasteriserWaits> waits;
    double lastWait = 0.0;
    double frameWait = 0.0;
    std::vector<double> streamingWait;
    std::vector<double> idleWait;
    // The rasteriser threads' waits since the last call, read after a frame's time is taken, so
    // that the reads do not lengthen the frames they measure. The threads are found after the
    // first frame has started them.
    auto readWait = [&] {
        if (!waits) {
            waits = std::make_unique<RasteriserWaits>();
            lastWait = waits->WaitMs();
        }
        const double wait = waits->WaitMs();
        frameWait = wait - lastWait;
        lastWait = wait;
    };
    auto drawFrame = [&](double& updateMs) {
        const double frameCpuStart = ThreadCpuMilliseconds();
        const auto drawStart = Clock::now();
        glClearColor(float(frame++ % 2), 0.2f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        eglSwapBuffers(gl.display, gl.surface);
        glFinish();
        drawMs = Milliseconds(Clock::now() - drawStart);
        const double cpuStart = ThreadCpuMilliseconds();
        auto start = Clock::now();
        queue->Update();
        updateMs = Milliseconds(Clock::now() - start);
        updateCpuMs = ThreadCpuMilliseconds() - cpuStart;
        frameCpuMs = ThreadCpuMilliseconds() - frameCpuStart;
    };
    for (auto _ : state) {
        for (int32_t round = 0; round < kRounds; ++round) {
            std::vector<SharedPtr<TerrainBuildRequest>> requests;
            for (int32_t i = 0; i < kSquares; ++i) {
                requests.push_back(SquareRequest(i, files[size_t(i)], materials.table));
                queue->Push(StaticRefCast<AssetRequest>(requests.back()));
            }
            const size_t streamingBefore = streaming.size();
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            bool finished = false;
            while (!finished && Clock::now() < deadline) {
                auto start = Clock::now();
                double updateMs = 0.0;
                drawFrame(updateMs);
                streaming.push_back(Milliseconds(Clock::now() - start));
                streamingUpdates.push_back(updateMs);
                streamingUpdateCpu.push_back(updateCpuMs);
                streamingCpu.push_back(frameCpuMs);
                streamingDraw.push_back(drawMs);
                readWait();
                streamingWait.push_back(frameWait);
                streamingTotalMs += streaming.back();
                streamingUpdateMs += updateMs;
                finished = std::all_of(requests.begin(), requests.end(), [](const SharedPtr<TerrainBuildRequest>& r) {
                    return r->State() == AssetRequestState::Finished;
                });
            }
            if (!finished) {
                state.SkipWithError("the squares did not finish");
                return;
            }
            for (const SharedPtr<TerrainBuildRequest>& request : requests)
                built += request->Failure() == AssetFailure::None && request->Result() ? 1 : 0;
            requests.clear();
            // The work items the workers handed back are released here, not in the first idle frame.
            queue->Update();
            const size_t idleFrames = std::max(kMinimumIdleFrames, streaming.size() - streamingBefore);
            for (size_t i = 0; i < idleFrames; ++i) {
                auto start = Clock::now();
                double updateMs = 0.0;
                drawFrame(updateMs);
                idle.push_back(Milliseconds(Clock::now() - start));
                idleCpu.push_back(frameCpuMs);
                readWait();
                idleWait.push_back(frameWait);
                idleUpdateMs += updateMs;
            }
        }
    }
    if (built != kSquares * kRounds) {
        state.SkipWithError("a square failed");
        return;
    }

    const double idleMedian = Percentile(idle, 0.5);
    const double idleP99 = Percentile(idle, 0.99);
    const double streamingMedian = Percentile(streaming, 0.5);
    const double streamingP99 = Percentile(streaming, 0.99);
    const double updatePerFrame = streamingUpdateMs / double(streaming.size());
    const double idleUpdatePerFrame = idleUpdateMs / double(idle.size());
    state.counters["idle_median_ms"] = idleMedian;
    state.counters["idle_p99_ms"] = idleP99;
    state.counters["streaming_median_ms"] = streamingMedian;
    state.counters["streaming_p99_ms"] = streamingP99;
    state.counters["median_ratio"] = streamingMedian / idleMedian;
    state.counters["p99_ratio"] = streamingP99 / idleP99;
    state.counters["streaming_frames"] = double(streaming.size());
    state.counters["update_ms_per_frame"] = updatePerFrame;
    state.counters["idle_update_ms_per_frame"] = idleUpdatePerFrame;
    state.counters["process_ms"] = processMs;
    state.counters["process_slices"] = double(slices);
    state.counters["longest_slice_ms"] = sliceMs;
    state.counters["finish_ms"] = finishMs;
    state.counters["job_release_ms"] = releaseMs;
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    std::printf("%d rounds of %d squares: %zu streaming frames median %.3f ms p99 %.3f ms; %zu idle frames median "
                "%.3f ms p99 %.3f ms; ratio %.2f / %.2f (target <= 1.3); main thread: queue Update %.3f ms a "
                "streaming frame (%.1f%% of it; %.4f ms an idle frame); one square alone: Process %.3f ms (median of 15), "
                "in %d slices the longest %.3f ms, Finish %.4f ms, the job's release %.3f ms; "
                "%u cores\n",
                kRounds, kSquares, streaming.size(), streamingMedian, streamingP99, idle.size(), idleMedian, idleP99,
                streamingMedian / idleMedian, streamingP99 / idleP99, updatePerFrame,
                100.0 * streamingUpdateMs / streamingTotalMs, idleUpdatePerFrame, processMs, slices, sliceMs,
                finishMs, releaseMs, std::thread::hardware_concurrency());
    // The slowest 1 % of the streaming frames, each with its queue Update: when the Update is
    // most of such a frame, the main thread's own work makes the 99th percentile.
    std::vector<size_t> order(streaming.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const size_t slowest = std::max<size_t>(1, streaming.size() / 100);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(slowest), order.end(),
                      [&](size_t a, size_t b) { return streaming[a] > streaming[b]; });
    std::printf("slowest streaming frames (frame ms / its queue Update ms / its drawing ms / the main thread's "
                "processor ms):");
    // The first 20 of them printed; the averages below take them all.
    constexpr size_t kPrinted = 20;
    double slowCpuMs = 0.0;
    double slowWait = 0.0;
    for (size_t i = 0; i < slowest; ++i) {
        if (i < kPrinted) {
            std::printf(" %.2f/%.2f/%.2f/%.2f", streaming[order[i]], streamingUpdates[order[i]],
                        streamingDraw[order[i]], streamingCpu[order[i]]);
        }
        slowCpuMs += streamingCpu[order[i]];
        slowWait += streamingWait[order[i]];
    }
    std::printf("%s\n", slowest > kPrinted ? " ..." : "");
    slowCpuMs /= double(slowest);
    slowWait /= double(slowest);
    double streamingWaitSum = 0.0;
    for (double w : streamingWait)
        streamingWaitSum += w;
    double idleWaitSum = 0.0;
    for (double w : idleWait)
        idleWaitSum += w;
    const double streamingWaitMean = streamingWaitSum / double(streamingWait.size());
    const double idleWaitMean = idleWaitSum / double(idleWait.size());
    state.counters["slow_frame_cpu_ms"] = slowCpuMs;
    state.counters["streaming_cpu_median_ms"] = Percentile(streamingCpu, 0.5);
    state.counters["idle_cpu_median_ms"] = Percentile(idleCpu, 0.5);
    state.counters["raster_wait_streaming_ms"] = streamingWaitMean;
    state.counters["raster_wait_idle_ms"] = idleWaitMean;
    state.counters["raster_wait_slow_ms"] = slowWait;
    std::printf("main thread's processor time a frame: streaming median %.3f ms p99 %.3f ms, the slowest 1 %% "
                "%.3f ms on average; idle median %.3f ms p99 %.3f ms\n",
                Percentile(streamingCpu, 0.5), Percentile(streamingCpu, 0.99), slowCpuMs, Percentile(idleCpu, 0.5),
                Percentile(idleCpu, 0.99));
    std::printf("the %zu rasteriser threads' wait for a processor a frame, all together: streaming mean %.3f ms p99 "
                "%.3f ms, the slowest 1 %% %.3f ms on average; idle mean %.3f ms p99 %.3f ms\n",
                waits ? waits->Threads() : size_t(0), streamingWaitMean, Percentile(streamingWait, 0.99), slowWait,
                idleWaitMean, Percentile(idleWait, 0.99));
    state.counters["update_p99_ms"] = Percentile(streamingUpdates, 0.99);
    const double cpuP99 = Percentile(streamingUpdateCpu, 0.99);
    const double cpuLongest = *std::max_element(streamingUpdateCpu.begin(), streamingUpdateCpu.end());
    state.counters["update_cpu_p99_ms"] = cpuP99;
    state.counters["update_cpu_max_ms"] = cpuLongest;
    std::printf("queue Update in the main thread's processor time: median %.4f ms, p99 %.4f ms, longest %.4f ms\n",
                Percentile(streamingUpdateCpu, 0.5), cpuP99, cpuLongest);
}
BENCHMARK(BM_TerrainStreamingFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

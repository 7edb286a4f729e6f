// How much streaming asset requests stretch the main thread's frames. A minimal frame (clear and
// swap of a 1280 x 720 pbuffer on the software renderer, then glFinish, then the queue's Update)
// is timed 600 times, alternating blocks of idle frames with blocks during which 2,000 requests
// stream through the client's asset workers (half the usable cores, at most six; jobs of 2-5 ms
// of CPU that allocate a few hundred KiB; Process and Finish about 50 us each). Prints the median
// and 99th percentile of both and their ratio (target: at most 1.3), with the number of cores.

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"

#include "SurfacelessGl.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace hvn;
using Clock = std::chrono::steady_clock;

void Spin(std::chrono::microseconds length)
{
    auto end = Clock::now() + length;
    volatile uint64_t sink = 0;
    while (Clock::now() < end)
        sink = sink + 1;
}

struct Payload : AssetObject {
    int32_t micros = 0;
};

class BusyJob final : public AssetJob {
public:
    int32_t Kind() const override { return AssetKind::kSceneObjectData; }
    ArchiveStatus Execute(AssetJobScheduler*) override
    {
        auto* payload = static_cast<Payload*>(m_input.Get());
        std::vector<uint8_t> scratch(300 * 1024, 1);
        Spin(std::chrono::microseconds(payload->micros));
        benchmark::DoNotOptimize(scratch.data());
        m_output = m_input;
        return ArchiveStatus::Ready;
    }
};

class BusyRequest final : public AssetRequest {
public:
    explicit BusyRequest(int32_t micros) : AssetRequest(AssetKind::kSceneObjectData, 1), m_micros(micros) {}
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override
    {
        Spin(std::chrono::microseconds(50));
        auto payload = MakeHeapShared<Payload>();
        payload->micros = m_micros;
        m_jobInput = payload;
        return ArchiveStatus::Ready;
    }
    SharedPtr<AssetJob> CreateJob() override { return MakeHeapShared<BusyJob>(); }
    SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& output) override
    {
        Spin(std::chrono::microseconds(50));
        return output;
    }

private:
    int32_t m_micros;
};

using hvn::bench::Percentile;

void BM_FrameStall(benchmark::State& state)
{
    hvn::bench::SurfacelessPbuffer gl;
    if (!gl.Create()) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    auto queue = AssetRequestQueue::Create(nullptr, nullptr);
    constexpr int32_t kFrames = 600;
    constexpr int32_t kBlock = 75;
    constexpr int32_t kRequests = 2000;
    std::vector<double> idle;
    std::vector<double> loaded;
    std::mt19937 random(11);
    int32_t pushed = 0;
    std::vector<SharedPtr<AssetRequest>> live;
    for (auto _ : state) {
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            bool streaming = (frame / kBlock) % 2 == 1;
            auto start = Clock::now();
            if (streaming) {
                while (pushed < kRequests && queue->HasRoom(1) && queue->Count() < 64) {
                    live.push_back(MakeHeapShared<BusyRequest>(2000 + int32_t(random() % 3000)));
                    queue->Push(live.back());
                    ++pushed;
                }
                if (pushed == kRequests)
                    pushed = 0; // keep streaming through every loaded block
            }
            glClearColor(float(frame % 2), 0.2f, 0.3f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            eglSwapBuffers(gl.display, gl.surface);
            glFinish();
            queue->Update();
            live.erase(std::remove_if(live.begin(), live.end(),
                                      [](const SharedPtr<AssetRequest>& r) { return r->State() == AssetRequestState::Finished; }),
                       live.end());
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (streaming ? loaded : idle).push_back(ms);
            if (!streaming && frame % kBlock == kBlock - 1) {
                // Let the previous block's requests drain so idle frames are idle.
                while (queue->Count() != 0) {
                    queue->Update();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    }
    double idleMedian = Percentile(idle, 0.5);
    double loadedMedian = Percentile(loaded, 0.5);
    state.counters["idle_median_ms"] = idleMedian;
    state.counters["idle_p99_ms"] = Percentile(idle, 0.99);
    state.counters["loaded_median_ms"] = loadedMedian;
    state.counters["loaded_p99_ms"] = Percentile(loaded, 0.99);
    state.counters["median_ratio"] = loadedMedian / idleMedian;
    state.counters["p99_ratio"] = Percentile(loaded, 0.99) / Percentile(idle, 0.99);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    std::printf("frames: idle median %.3f ms p99 %.3f ms; streaming median %.3f ms p99 %.3f ms; ratio %.2f / %.2f (target <= 1.3); %u cores\n",
                idleMedian, Percentile(idle, 0.99), loadedMedian, Percentile(loaded, 0.99), loadedMedian / idleMedian,
                Percentile(loaded, 0.99) / Percentile(idle, 0.99), std::thread::hardware_concurrency());
}
BENCHMARK(BM_FrameStall)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

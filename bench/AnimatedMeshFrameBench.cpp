// How much requesting animated meshes stretches the main thread's frames. A minimal frame (clear
// and swap of a 1280 x 720 pbuffer on the software renderer, glFinish, the frame clock's tick and
// the asset queue's Update) is timed 600 times, alternating blocks of 75 idle frames with blocks
// during which 200 animated meshes are requested: 20 sequences, each naming its own skeletal
// animation of 100 ticks over a 20-bone chain (60 transforms), each asked for 10 model keys. Every
// frame of a loaded block asks again for each mesh not yet held, so the skeletal records are
// loaded through the animation caches, every key's ticks are baked on the background pool and
// every mesh is built on the asset workers while the frames are timed. Prints the median and 99th
// percentile of both kinds of frame and their ratio (target: at most 1.3), with the number of
// cores and how many meshes each loaded block finished. The renderer's start-up frames are run
// untimed before the first block.

#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "core/ThreadPool.h"
#include "definitions/ResourceCaches.h"
#include "definitions/SequenceDefinition.h"
#include "models/requests/AnimatedMeshRequests.h"
#include "models/requests/AnimationCaches.h"

#include "AnimationBenchData.h"
#include "SurfacelessGl.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace hvn;
using namespace hvn::bench;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBones = 20;
constexpr uint16_t kTicks = 100;
constexpr int32_t kSequences = 20;
constexpr uint32_t kKeysPerSequence = 10;
constexpr uint16_t kBaseId = 3;

// Every group is there at once: the benchmark measures the requests, not the archive traffic.
class ReadyArchives final : public AnimationArchives {
public:
    void Add(uint32_t archive, uint32_t group, std::vector<uint8_t> bytes) { m_groups[{ archive, group }] = std::move(bytes); }

    ArchiveStatus RequireIndex(uint32_t) override { return ArchiveStatus::Ready; }
    void ListFileIds(uint32_t, uint32_t, std::vector<uint32_t>& out) override { out.clear(); }
    ArchiveStatus RequestFile(uint32_t archive, uint32_t group, uint32_t) override { return RequestGroup(archive, group); }
    ArchiveStatus FetchFile(uint32_t archive, uint32_t group, uint32_t, std::vector<uint8_t>& out) override
    {
        return FetchGroup(archive, group, out);
    }
    ArchiveStatus RequestGroup(uint32_t archive, uint32_t group) override
    {
        return m_groups.count({ archive, group }) != 0 ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    ArchiveStatus FetchGroup(uint32_t archive, uint32_t group, std::vector<uint8_t>& out) override
    {
        auto found = m_groups.find({ archive, group });
        if (found == m_groups.end())
            return ArchiveStatus::NotFound;
        out = found->second;
        return ArchiveStatus::Ready;
    }

private:
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> m_groups;
};

// A skeletal animation record over the chain base: every translation and rotation component of
// every bone a curve of 10 keys over the ticks; `phase` makes the records differ.
std::vector<uint8_t> SkeletalRecord(float phase)
{
    Bytes r;
    r.U8(0).U16(kBaseId).U16(0).U16(kTicks).U8(0);
    r.U16(kBones * 6);
    for (uint32_t b = 0; b < kBones; ++b) {
        for (uint32_t kind = 1; kind <= 2; ++kind) {
            for (uint32_t axis = 0; axis < 3; ++axis) {
                r.U8(kind).Smart(int32_t(3 * b + kind)).U8(axis + 1);
                r.U16(10).U8(0).U8(0).U8(0).U8(0);
                for (int16_t k = 0; k < 10; ++k)
                    r.U16(uint32_t(k * kTicks / 10)).F32(std::sin(float(k + b + axis) + phase)).F32(1).F32(0.1f).F32(1).F32(0.1f);
            }
        }
    }
    return r.data;
}

void AnimatedMeshFrames(benchmark::State& state)
{
    SurfacelessPbuffer gl;
    if (!gl.Create()) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    ReadyArchives archives;
    archives.Add(AnimationArchives::kBaseArchive, kBaseId, ChainSkeletonBytes(kBones).data);
    for (int32_t s = 0; s < kSequences; ++s)
        archives.Add(AnimationArchives::kSkeletalArchive, uint32_t(100 + s), SkeletalRecord(0.1f * float(s)));
    // The bakes run on the process-wide background pool; it and "TPSingleton", which the client's
    // entry starts before anything else, are started here, so that the first loaded frame does
    // not time the start of their threads.
    (void)ThreadPool::Instance();
    (void)ThreadPool::Background();
    std::unique_ptr<AssetRequestQueue> queue = AssetRequestQueue::Create(nullptr, nullptr);
    if (!queue) {
        state.SkipWithError("no asset workers");
        return;
    }
    FrontEndMembers caches = MakeFrontEndMembers(12);
    AnimatedMeshContext context;
    context.queue = queue.get();
    context.archives = &archives;
    context.skeletalAnimations = &caches.resources[0];
    context.frameSets = &caches.resources[1];

    constexpr int32_t kFrames = 600;
    constexpr int32_t kBlock = 75;
    constexpr size_t kMeshes = size_t(kSequences) * kKeysPerSequence;
    std::vector<double> idle;
    std::vector<double> loaded;
    std::vector<size_t> finishedPerBlock;
    std::vector<std::unique_ptr<SequenceDefinition>> sequences;
    std::vector<AnimatedMeshHandle> handles;
    std::vector<bool> held;
    size_t heldCount = 0;

    // Fresh sequences for a loaded block: nothing of theirs is cached or baked yet.
    auto startBlock = [&] {
        sequences.clear();
        for (int32_t s = 0; s < kSequences; ++s) {
            sequences.push_back(std::make_unique<SequenceDefinition>(nullptr, s));
            sequences.back()->skeletalAnimationId = 100 + s;
        }
        handles.assign(kMeshes, {});
        held.assign(kMeshes, false);
        heldCount = 0;
    };
    // What a caller does each frame for a mesh it does not hold yet.
    auto requestAll = [&] {
        for (size_t i = 0; i < kMeshes; ++i) {
            if (held[i])
                continue;
            AnimatedMeshHandle& handle = handles[i];
            if (!handle.resource && !handle.request
                && RequestAnimatedMesh(*sequences[i / kKeysPerSequence], context, handle,
                                       uint32_t(i % kKeysPerSequence), {})
                       != ArchiveStatus::Ready)
                continue;
            if (handle.Poll() && handle.resource->IsReady()) {
                held[i] = true;
                ++heldCount;
            }
        }
    };

    // Untimed frames first: the first swaps of the pbuffer set up the renderer's surfaces and
    // threads and take several times a settled frame (the very first one tens of milliseconds),
    // which would otherwise decide the idle 99th percentile of some runs.
    constexpr int32_t kSettleFrames = 30;
    for (int32_t frame = 0; frame < kSettleFrames; ++frame) {
        FrameClock::Global().Tick();
        glClearColor(float(frame % 2), 0.2f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        eglSwapBuffers(gl.display, gl.surface);
        glFinish();
        queue->Update();
    }

    for (auto _ : state) {
        for (int32_t frame = 0; frame < kFrames; ++frame) {
            const bool requesting = (frame / kBlock) % 2 == 1;
            if (requesting && frame % kBlock == 0)
                startBlock();
            const auto start = Clock::now();
            FrameClock::Global().Tick();
            if (requesting)
                requestAll();
            glClearColor(float(frame % 2), 0.2f, 0.3f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            eglSwapBuffers(gl.display, gl.surface);
            glFinish();
            queue->Update();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (requesting ? loaded : idle).push_back(ms);
            if (requesting && frame % kBlock == kBlock - 1) {
                finishedPerBlock.push_back(heldCount);
                // Finish the block's meshes untimed, so the idle frames that follow are idle.
                const auto limit = Clock::now() + std::chrono::seconds(30);
                while (heldCount < kMeshes && Clock::now() < limit) {
                    FrameClock::Global().Tick();
                    requestAll();
                    queue->Update();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (heldCount < kMeshes) {
                    state.SkipWithError("the meshes were not built within 30 s");
                    return;
                }
            }
        }
    }
    sequences.clear();
    const double idleMedian = Percentile(idle, 0.5);
    const double idleP99 = Percentile(idle, 0.99);
    const double loadedMedian = Percentile(loaded, 0.5);
    const double loadedP99 = Percentile(loaded, 0.99);
    state.counters["idle_median_ms"] = idleMedian;
    state.counters["idle_p99_ms"] = idleP99;
    state.counters["loaded_median_ms"] = loadedMedian;
    state.counters["loaded_p99_ms"] = loadedP99;
    state.counters["median_ratio"] = loadedMedian / idleMedian;
    state.counters["p99_ratio"] = loadedP99 / idleP99;
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    std::printf("frames: idle median %.3f ms p99 %.3f ms; requesting %zu animated meshes median %.3f ms p99 %.3f ms; "
                "ratio %.2f / %.2f (target <= 1.3); %u cores; meshes finished inside each loaded block:",
                idleMedian, idleP99, kMeshes, loadedMedian, loadedP99, loadedMedian / idleMedian, loadedP99 / idleP99,
                std::thread::hardware_concurrency());
    for (size_t count : finishedPerBlock)
        std::printf(" %zu", count);
    std::printf("\n");
}
BENCHMARK(AnimatedMeshFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

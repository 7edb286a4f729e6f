// The light probe work of the square lighting queue.
//
// Projection: one probe's read-back (six 16 x 16 RGBA faces side by side) copied out of the
// mapping, cut into faces and projected onto the nine spherical-harmonic basis functions per
// channel. The reference copies the same bytes and sums each channel once in a plain loop, the
// least any use of every texel must do.
//
// Waiting squares: a frame's Process over 32 captured squares whose probes are not there yet (all
// kept for the next frame), against 32 reads of a flag each behind its own mutex, the cost of
// asking 32 read-backs whether they are ready.
#include "BenchRatio.h"

#include "scene/MapSquare.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/ProbeImageSet.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kSide = 16;
constexpr int32_t kWidth = 6 * kSide;
constexpr size_t kBytes = size_t(kWidth) * kSide * 4;
constexpr int32_t kWaitingSquares = 32;

std::vector<uint8_t> ProbeBytes()
{
    std::vector<uint8_t> bytes(kBytes);
    uint32_t seed = 161;
    for (uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    return bytes;
}

void CopyAndProject(benchmark::State& state)
{
    const std::vector<uint8_t> mapped = ProbeBytes();
    float red[9];
    float green[9];
    float blue[9];
    for (auto _ : state) {
        auto copy = std::make_unique<uint8_t[]>(kBytes);
        std::memcpy(copy.get(), mapped.data(), kBytes);
        ProbeImageSet images;
        if (!images.AdoptReadback(std::move(copy), kBytes, kWidth, kSide, 7))
            state.SkipWithError("read-back refused");
        benchmark::DoNotOptimize(ProjectToSphericalHarmonics(images, red, green, blue));
        benchmark::DoNotOptimize(red);
    }
}

void CopyAndSum(benchmark::State& state)
{
    const std::vector<uint8_t> mapped = ProbeBytes();
    for (auto _ : state) {
        auto copy = std::make_unique<uint8_t[]>(kBytes);
        std::memcpy(copy.get(), mapped.data(), kBytes);
        float sums[3] = {};
        for (size_t i = 0; i < kBytes; i += 4) {
            sums[0] += float(copy[i]) / 256.0f;
            sums[1] += float(copy[i + 1]) / 256.0f;
            sums[2] += float(copy[i + 2]) / 256.0f;
        }
        benchmark::DoNotOptimize(sums);
    }
}

struct WaitingWorld {
    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<MapSquare>> squares;

    WaitingWorld()
    {
        scene = manager.CreateScene({}, 0, 0, 7, 3);
        for (int32_t x = 0; x < 8; ++x) {
            for (int32_t z = 0; z < 4; ++z) {
                nodes.push_back(AllocateSceneNode());
                SharedPtr<MapSquare> square = MakeMapSquare(nodes.back(), scene, x, z, {});
                nodes.push_back(AllocateSceneNode());
                square->terrain = MakeTerrainEntity(nodes.back(), scene, {});
                scene->FindMapSquareCell(x, z)->square = square;
                squares.push_back(square);
                scene->LightingQueue().AppendCaptured(uint8_t(x), uint8_t(z));
            }
        }
    }
    ~WaitingWorld()
    {
        scene = SceneRef();
        squares.clear();
        manager.ResetScenes();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
    }
};

WaitingWorld* g_world = nullptr;

void ProcessWaitingSquares(benchmark::State& state)
{
    MapSquareRequestQueue& queue = g_world->scene->LightingQueue();
    for (auto _ : state) {
        queue.Process();
        benchmark::DoNotOptimize(queue.CapturedCount());
    }
    if (queue.CapturedCount() != size_t(kWaitingSquares))
        state.SkipWithError("a waiting square left the captured list");
}

void ReadGuardedFlags(benchmark::State& state)
{
    struct Guarded {
        std::mutex mutex;
        bool ready = false;
    };
    std::array<Guarded, kWaitingSquares> flags;
    for (auto _ : state) {
        int ready = 0;
        for (Guarded& flag : flags) {
            std::lock_guard<std::mutex> lock(flag.mutex);
            ready += flag.ready ? 1 : 0;
        }
        benchmark::DoNotOptimize(ready);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!SceneNodePools::Acquire())
        return 1;
    int result = 0;
    {
        WaitingWorld world;
        g_world = &world;
        hvn::bench::RegisterPair("ProbeCopyAndProjection", CopyAndProject, CopyAndSum);
        hvn::bench::RegisterPair("ProcessThirtyTwoWaitingSquares", ProcessWaitingSquares, ReadGuardedFlags);
        result = hvn::bench::RunPairs(argc, argv);
        g_world = nullptr;
    }
    SceneNodePools::Release();
    return result;
}

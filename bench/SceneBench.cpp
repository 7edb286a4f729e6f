// The scene manager's creation and reset of the default world scene against the bare
// allocation of the same bytes, and the scene's pooled shared objects against std::make_shared.
//
// Scene: each iteration creates the default scene (99 x 199 cells; the manager resets first) and
// resets it again. The reference callocs and frees one block of the scene's size and the 99 row
// arrays of its cells, the least any scene of that grid must allocate and clear.
//
// Pools: each iteration takes 32 map-square-sized shared objects and lets them go, from the
// map-square pool (32 slots), on one thread and on four threads at once (every thread then
// contends for the one pool and the heap takes what it cannot give); the reference makes the
// same objects with std::make_shared.
#include "BenchRatio.h"

#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using hvn::SceneManager;

void CreateAndReset(benchmark::State& state)
{
    SceneManager manager { SceneManager::Services {} };
    for (auto _ : state) {
        const hvn::SceneRef& scene = manager.CreateScene({}, 0, 0, SceneManager::kDefaultMaxSquareX,
                                                         SceneManager::kDefaultMaxSquareZ);
        benchmark::DoNotOptimize(scene.Get());
        manager.ResetScenes();
    }
}

void CallocSameBytes(benchmark::State& state)
{
    constexpr size_t kRows = SceneManager::kDefaultMaxSquareX + 1;
    constexpr size_t kCells = SceneManager::kDefaultMaxSquareZ + 1;
    std::array<void*, kRows> rows {};
    for (auto _ : state) {
        void* block = std::calloc(1, sizeof(hvn::Scene));
        for (void*& row : rows)
            row = std::calloc(kCells, sizeof(hvn::MapSquareCell));
        benchmark::DoNotOptimize(block);
        benchmark::DoNotOptimize(rows.data());
        for (void* row : rows)
            std::free(row);
        std::free(block);
    }
}

struct SquareLike {
    explicit SquareLike(int32_t x) : squareX(x) {}
    int32_t squareX;
    std::array<uint64_t, 40> body {};
};
struct BenchSquareTag {};
constexpr int kTaken = hvn::PoolCapacity::kMapSquare;

void PooledTakeRelease(benchmark::State& state)
{
    std::array<hvn::SharedPtr<SquareLike>, kTaken> taken;
    for (auto _ : state) {
        for (int i = 0; i < kTaken; ++i)
            taken[size_t(i)] = hvn::MakePooledShared<SquareLike, hvn::PoolCapacity::kMapSquare, BenchSquareTag>(i);
        benchmark::DoNotOptimize(taken.data());
        for (auto& square : taken)
            square.Reset();
    }
}

void MakeSharedTakeRelease(benchmark::State& state)
{
    std::array<std::shared_ptr<SquareLike>, kTaken> taken;
    for (auto _ : state) {
        for (int i = 0; i < kTaken; ++i)
            taken[size_t(i)] = std::make_shared<SquareLike>(i);
        benchmark::DoNotOptimize(taken.data());
        for (auto& square : taken)
            square.reset();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!hvn::SceneNodePools::Acquire())
        return 1;
    std::printf("scene block: %zu bytes\n", sizeof(hvn::Scene));
    hvn::bench::RegisterPair("CreateAndResetDefaultScene", CreateAndReset, CallocSameBytes);
    hvn::bench::RegisterPair("PooledTakeRelease1", PooledTakeRelease, MakeSharedTakeRelease);
    benchmark::RegisterBenchmark("PooledTakeRelease4/kiln", PooledTakeRelease)
        ->Threads(4)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PooledTakeRelease4/reference", MakeSharedTakeRelease)
        ->Threads(4)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    const int result = hvn::bench::RunPairs(argc, argv);
    hvn::SceneNodePools::Release();
    return result;
}

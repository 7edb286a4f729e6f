// The world tick of a scene whose 25 squares around the position are finished.
//
// FinishedSquares25/kiln: a 5 x 5 window of finished squares (terrain built, no scenery source,
// no archives); one iteration is one tick of the scene: Scene::Update (the lighting of the nine
// squares around the focus, the point-light cleanup, every entity below the root) and then
// Scene::UpdateMapSquares at the same position (every square walked through its build steps,
// all of them finding their work done, and the loading answer). The reference walks the same 25
// cells in a plain loop and reads each square's terrain bands, the least a tick that visits
// every square can do. Both print their share of the 20 ms tick; the heap allocations of the
// warmed-up ticks are counted (target 0).
#include "core/Allocator.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"

#include "BenchRatio.h"

#include <chrono>
#include <cstdint>

namespace {

using namespace hvn;

constexpr double kTickMicroseconds = 20000.0;

struct World {
    World()
    {
        (void)SceneNodePools::Acquire();
        scene = &*manager.CreateScene({}, 0, 0, 98, 198);
        scene->drawDistanceIndex = 2;
        for (int32_t pass = 0; pass < 3; ++pass) {
            answer = scene->UpdateMapSquares(++tick, position, 0, 0);
            for (const Scene::WindowEntry& entry : scene->window)
                if (MapSquare* square = MapSquare::FromCell(*scene, entry.squareX, entry.squareZ))
                    if (square->terrain)
                        square->terrain->detailBand = 0;
        }
        answer = scene->UpdateMapSquares(++tick, position, 0, 0);
    }
    ~World()
    {
        manager.ResetScenes();
        SceneNodePools::Release();
    }

    SceneManager manager {SceneManager::Services {}};
    Scene* scene { nullptr };
    const Vector3f position {10.5f * 32768.0f, 0.0f, 10.5f * 32768.0f};
    int32_t tick { 0 };
    int32_t answer { 0 };
};

void TickKiln(benchmark::State& state)
{
    World world;
    if (world.answer != 100 || world.scene->window.size() != 25) {
        state.SkipWithError("the window is not 25 finished squares");
        return;
    }
    for (int i = 0; i < 4; ++i) {
        world.scene->Update(++world.tick);
        (void)world.scene->UpdateMapSquares(world.tick, world.position, 0, 0);
    }
    const uint64_t before = SystemAllocator::AllocationCount();
    double seconds = 0.0;
    int32_t answers = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        world.scene->Update(++world.tick);
        answers += world.scene->UpdateMapSquares(world.tick, world.position, 0, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(answers);
    const double allocations = double(SystemAllocator::AllocationCount() - before);
    state.counters["heap_allocs_per_tick"] = allocations / double(state.iterations());
    state.counters["pct_of_20ms_tick"] = 100.0 * seconds * 1e6 / double(state.iterations()) / kTickMicroseconds;
}

void TickReference(benchmark::State& state)
{
    World world;
    double seconds = 0.0;
    int32_t settled = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const Scene::WindowEntry& entry : world.scene->window) {
            const MapSquareCell& cell = world.scene->GetMapSquareCell(entry.squareX, entry.squareZ);
            const MapSquare* square = MapSquare::FromCell(*world.scene, entry.squareX, entry.squareZ);
            settled += cell.status == ArchiveStatus::Ready && square != nullptr && square->terrain
                && square->terrain->detailBand == square->terrain->targetDetailBand;
        }
        benchmark::DoNotOptimize(settled);
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pct_of_20ms_tick"] = 100.0 * seconds * 1e6 / double(state.iterations()) / kTickMicroseconds;
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("FinishedSquares25", TickKiln, TickReference);
    return hvn::bench::RunPairs(argc, argv);
}

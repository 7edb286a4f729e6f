// One world tick of 2,000 idle non-player characters.
//
// IdleCharacters/kiln: 2,000 characters of four definitions with a movement set, standing on
// settled flat ground across a 3 x 3-square scene, each showing a model; one iteration is the
// world tick of every character: Tick (the empty queue, the standing animation), Update (the
// definition's size and variant, voices, node position, bounds, tilt and render transform, square
// lighting) and UpdateState (ordering code, animation state). The reference reads the ground
// height under each character and builds its translation matrix in a plain loop, the least any
// per-tick placement does. Both print their share of the 20 ms world tick; the heap allocations
// of the warmed-up ticks are counted (target 0).
#include "core/Allocator.h"
#include "core/Matrix44.h"

#include "BenchRatio.h"
#include "IdleCharacterScene.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kCharacters = 2000;
constexpr double kTickMicroseconds = 20000.0;

// The idle scene and one world tick of every character.
struct World : bench::IdleCharacterScene {
    World() : IdleCharacterScene(kCharacters) {}

    void Tick(int32_t tick)
    {
        services.frame = tick;
        const uint64_t nowMs = uint64_t(tick) * 20;
        for (const SharedPtr<NonPlayerCharacter>& npc : characters) {
            npc->currentTick = tick;
            (void)npc->Tick(tick);
            npc->Update(tick, tick, nowMs);
            (void)npc->UpdateState(tick, tick, nowMs);
        }
    }
};

void IdleKiln(benchmark::State& state)
{
    World world;
    int32_t tick = 0;
    // Warm up: the first ticks fetch the movement sets, size the footprints and settle the nodes.
    for (int i = 0; i < 4; ++i)
        world.Tick(++tick);
    if (!world.Settled()) {
        state.SkipWithError("a character has no definition or movement set");
        return;
    }
    const uint64_t before = SystemAllocator::AllocationCount();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        world.Tick(++tick);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double allocations = double(SystemAllocator::AllocationCount() - before);
    state.counters["heap_allocs_per_tick"] = allocations / double(state.iterations());
    state.counters["pct_of_20ms_tick"] = 100.0 * seconds * 1e6 / double(state.iterations()) / kTickMicroseconds;
}

void IdleReference(benchmark::State& state)
{
    World world;
    std::vector<Vector3f> at;
    for (const SharedPtr<NonPlayerCharacter>& npc : world.characters)
        at.push_back(npc->GetPositionXZ());
    std::vector<Matrix44> matrices(at.size());
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < at.size(); ++i) {
            int32_t height = 0;
            (void)world.scene->GetGroundHeight(height, 0, int32_t(at[i].x), int32_t(at[i].z), 1, 2);
            Matrix44& m = matrices[i];
            m = Matrix44 {};
            m.m[12] = at[i].x;
            m.m[13] = float(height + 5);
            m.m[14] = at[i].z;
        }
        benchmark::DoNotOptimize(matrices.data());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pct_of_20ms_tick"] = 100.0 * seconds * 1e6 / double(state.iterations()) / kTickMicroseconds;
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("IdleCharacters2000", IdleKiln, IdleReference);
    return hvn::bench::RunPairs(argc, argv);
}

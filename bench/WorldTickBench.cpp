// One steady 20 ms world tick.
//
// SteadyWorldTick/kiln: WorldState::Tick over a host holding 500 non-player characters of four
// definitions standing on settled flat ground across a 3 x 3-square scene, 100 projectiles, 200
// logged spot effects and 8 hint targets; one iteration is the whole tick: every character's
// step (its movement, ground, tilt, facing and state update), the projectiles' flight pass, the
// spot effects' log and frame pass, the scene's own tick (every entity's update), the focus and
// the loading hold. The projectiles and spot effects have no effect services, so they stay loading
// and stand for the list walks only; the host answers the map-square streaming with "loaded"
// (its cost belongs to MapSquareTickBench). The reference reads the ground height under each
// character and builds its translation matrix in a plain loop. Both print their share of the
// 20 ms world tick; the heap allocations of the warmed-up ticks are counted (target 0).
#include "core/Allocator.h"
#include "core/Matrix44.h"
#include "handlers/EffectController.h"
#include "handlers/PathEffectList.h"
#include "world/CharacterStep.h"
#include "world/WorldState.h"
#include "world/WorldTickHost.h"

#include "BenchRatio.h"
#include "IdleCharacterScene.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kCharacters = 500;
constexpr int32_t kProjectiles = 100;
constexpr int32_t kSpotEffects = 200;
constexpr int32_t kHints = 8;
constexpr double kTickMicroseconds = 20000.0;

class NoTargets final : public CharacterTargetResolver {
public:
    SharedPtr<Character> ResolveCharacter(int32_t) override { return {}; }
};

// The scene, the characters and the effect lists, and the world update's host over them.
class TickWorld final : public WorldTickHost {
public:
    TickWorld() : idle(kCharacters), scene(idle.scene), characters(idle.characters)
    {
        for (int32_t i = 0; i < kProjectiles; ++i) {
            PathEffectArguments a;
            a.effectId = 1 + i;
            a.startTick = 1 << 30;
            a.targetX = 64 + i;
            projectiles.Add(scene, a);
        }
        for (int32_t i = 0; i < kSpotEffects; ++i) {
            PositionedEffectRequest request;
            request.effectId = 1 + i;
            request.log = 1;
            spotEffects.SpawnAtPosition(scene, {(30 + i % 100) * 512 + 256, 0, (30 + i / 100) * 512 + 256, 0.0f, 0},
                                        request);
        }
    }
    ~TickWorld() override
    {
        projectiles.Clear();
        spotEffects.Clear();
    }

    void Run(int32_t tick)
    {
        idle.services.frame = tick;
        nowMs = uint64_t(tick) * 20;
        world.Tick(tick, tick, *this);
    }

    // WorldTickHost
    void ClearOverlayInstances() override {}
    WorldLocalPlayer LocalPlayer() override { return {}; }
    size_t ActivePlayerCount() override { return 0; }
    bool ActivePlayer(size_t, int32_t&) override { return false; }
    void StepPlayer(int32_t, const CharacterStepValues&) override {}
    size_t ActiveNpcCount() override { return characters.size(); }
    bool ActiveNpc(size_t position, int32_t& npcIndex) override
    {
        npcIndex = int32_t(position);
        return true;
    }
    void StepNpc(int32_t npcIndex, const CharacterStepValues& values) override
    {
        RunCharacterStep(*characters[size_t(npcIndex)], values, nowMs, targets);
    }
    size_t HintIconTargets(int32_t (&out)[8]) override
    {
        for (int32_t i = 0; i < kHints; ++i)
            out[i] = i * 50;
        return kHints;
    }
    void UpdateProjectiles(int32_t tick) override { projectiles.Step(tick, tick); }
    void UpdateItemStacks(int32_t) override {}
    void UpdateSpotEffects(int32_t tick) override { spotEffects.Tick(tick, int64_t(nowMs / 1000), scene); }
    void UpdatePlacementChanges() override {}
    void UpdateHints() override {}
    void UpdateModelEntities() override {}
    void UpdateMarkers() override {}
    int32_t AppMode() override { return 30; }
    bool HasDrawingSurface() override { return true; }
    double FrameDeltaSeconds() override { return 0.02; }
    SceneManager& Scenes() override { return idle.manager; }
    bool HasCurrentScene() override { return true; }
    void TickScene(int32_t tick) override { scene->Update(tick); }
    void ClearChangedAreas() override { scene->changedAreas.Clear(); }
    int32_t FocusThreshold() override { return 16384; }
    int32_t UpdateMapSquares(int32_t, const Vector3f&, uint64_t, int32_t) override { return 100; }
    WorldFocusCharacter FocusCharacter() override
    {
        WorldFocusCharacter focus;
        focus.present = true;
        focus.worldPosition = characters[0]->Node()->GetWorldPosition();
        return focus;
    }

    // Declared first: the effect lists go before the scene their nodes hang in.
    bench::IdleCharacterScene idle;
    const SceneRef& scene;
    const std::vector<SharedPtr<NonPlayerCharacter>>& characters;
    NoTargets targets;
    PathEffectList projectiles {nullptr};
    EffectController spotEffects {nullptr};
    WorldState world;
    uint64_t nowMs = 0;
};

void TickKiln(benchmark::State& state)
{
    TickWorld world;
    int32_t tick = 0;
    // Warm up: the first ticks fetch the movement sets, size the footprints and settle the nodes.
    for (int i = 0; i < 4; ++i)
        world.Run(++tick);
    if (world.projectiles.Size() != size_t(kProjectiles) || world.spotEffects.Size() != size_t(kSpotEffects)) {
        state.SkipWithError("the effect lists did not keep their effects");
        return;
    }
    if (!world.idle.Settled()) {
        state.SkipWithError("a character has no definition or movement set");
        return;
    }
    const uint64_t before = SystemAllocator::AllocationCount();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        world.Run(++tick);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double allocations = double(SystemAllocator::AllocationCount() - before);
    state.counters["heap_allocs_per_tick"] = allocations / double(state.iterations());
    state.counters["pct_of_20ms_tick"] = 100.0 * seconds * 1e6 / double(state.iterations()) / kTickMicroseconds;
}

void TickReference(benchmark::State& state)
{
    TickWorld world;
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
    hvn::bench::RegisterPair("SteadyWorldTick", TickKiln, TickReference);
    return hvn::bench::RunPairs(argc, argv);
}

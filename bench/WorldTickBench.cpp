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
#include "handlers/EffectController.h"
#include "handlers/PathEffectList.h"
#include "world/CharacterStep.h"
#include "world/WorldState.h"
#include "world/WorldTickHost.h"

#include "BenchRatio.h"
#include "IdleCharacterScene.h"

#include <cstdint>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kCharacters = 500;
constexpr int32_t kProjectiles = 100;
constexpr int32_t kSpotEffects = 200;
constexpr int32_t kHints = 8;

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
    bench::TimeWarmedTicks(state, [&world](int32_t tick) { world.Run(tick); }, [&world]() -> const char* {
        if (world.projectiles.Size() != size_t(kProjectiles) || world.spotEffects.Size() != size_t(kSpotEffects))
            return "the effect lists did not keep their effects";
        return world.idle.Settled() ? nullptr : "a character has no definition or movement set";
    });
}

void TickReference(benchmark::State& state)
{
    TickWorld world;
    bench::PlainPlacementLoop(state, world.idle);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("SteadyWorldTick", TickKiln, TickReference);
    return hvn::bench::RunPairs(argc, argv);
}

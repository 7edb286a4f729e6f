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
#include "BenchRatio.h"
#include "IdleCharacterScene.h"

#include <cstdint>

namespace {

using namespace hvn;

constexpr int32_t kCharacters = 2000;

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
    bench::TimeWarmedTicks(state, [&world](int32_t tick) { world.Tick(tick); }, [&world]() -> const char* {
        return world.Settled() ? nullptr : "a character has no definition or movement set";
    });
}

void IdleReference(benchmark::State& state)
{
    World world;
    bench::PlainPlacementLoop(state, world);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("IdleCharacters2000", IdleKiln, IdleReference);
    return hvn::bench::RunPairs(argc, argv);
}

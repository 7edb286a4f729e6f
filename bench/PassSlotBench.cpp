// Preparing the pass slots of a frame whose effects did not change: 10,000 slots that already
// hold their ready program, beside a loop doing the two word comparisons each of them needs.
#include "BenchRatio.h"
#include "gl/VertexAttributeSet.h"
#include "shaders/CachedProgram.h"
#include "shaders/PassStateTable.h"
#include "shaders/ShaderProgramCache.h"

#include <cstdint>
#include <vector>

namespace {

using namespace hvn;

// Measures the path through Prepare when nothing needs preparing. PrepareUnchanged fills slots
// whose active and prepared effects agree and whose entry is ready, then calls Prepare on them
// repeatedly; the reference compares equal pairs made by the same EffectsOf.
constexpr size_t kSlots = 10000;

// Varies the sets over bits 0 to 63 and 64 to 105. Bit 71 is common to all, so i = 7 sets it twice
// and has two bits instead of three.
ShaderEffectSet EffectsOf(size_t i)
{
    ShaderEffectSet set;
    set.Set(i % 64);
    set.Set(64 + i % 42);
    set.Set(71);
    return set;
}

void PrepareUnchanged(benchmark::State& state)
{
    ShaderProgramCache cache;
    VertexAttributeSet layout;
    CachedProgram program;
    program.ready = 1;
    std::vector<PassProgramSlot> slots(kSlots);
    for (size_t i = 0; i < kSlots; ++i) {
        slots[i].allowed = EffectsOf(i);
        slots[i].active = slots[i].allowed;
        slots[i].preparedFor = slots[i].active;
        slots[i].entry = &program;
    }
    for (auto _ : state) {
        for (PassProgramSlot& slot : slots)
            slot.Prepare(nullptr, cache, 2, layout, 3, PassProgramSlot::kCompileParallel);
        benchmark::DoNotOptimize(slots.data());
    }
    // The slots share one local program, so their pointers to it are cleared before they are
    // destroyed.
    for (PassProgramSlot& slot : slots)
        slot.entry = nullptr;
}

void CompareWordsReference(benchmark::State& state)
{
    struct Pair {
        ShaderEffectSet active;
        ShaderEffectSet preparedFor;
    };
    std::vector<Pair> pairs(kSlots);
    for (size_t i = 0; i < kSlots; ++i)
        pairs[i] = Pair {EffectsOf(i), EffectsOf(i)};
    for (auto _ : state) {
        size_t changed = 0;
        // The pairs are equal, so the first comparison is false and the second one always runs
        // too.
        for (const Pair& pair : pairs)
            changed += pair.active.words[0] != pair.preparedFor.words[0] || pair.active.words[1] != pair.preparedFor.words[1];
        benchmark::DoNotOptimize(changed);
        benchmark::DoNotOptimize(pairs.data());
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Prepare of 10000 unchanged slots vs two word compares", PrepareUnchanged,
                             CompareWordsReference);
    return hvn::bench::RunPairs(argc, argv);
}

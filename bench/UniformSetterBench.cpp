// An unchanged uniform value set by name: the program's location map and uniform cache decide
// that nothing is sent, beside the same decision made with a std::unordered_map lookup and a
// memcmp against a stored copy.
#include "BenchContext.h"
#include "BenchRatio.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

using namespace hvn;

// The key is built at compile time from the name, so the timed loop never hashes a string. The
// reference below looks up the same kColour.hash, which keeps both sides on one key.
constexpr UniformKey kColour = MakeUniformKey("uColour");
constexpr int kSetsPerIteration = 1000;

void UnchangedSetUniformVec4(benchmark::State& state)
{
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    {
        VertexAttributeDesc position;
        position.Init("aPos", 2, 0, 0, 0);
        // The program is declared after main and inside an inner block, so it is destroyed while
        // the context it was linked in still exists.
        ShaderProgram program("bench");
        if (!program.Init(bench::kColourVertexText, bench::kColourFragmentText, &position, 1)) {
            state.SkipWithError("program did not link");
        } else {
            std::array<float, 4> value {0.1f, 0.2f, 0.3f, 0.4f};
            // This first set, outside the timed loop, leaves the value known to the program.
            // Without it the first timed call would count as a change rather than a repeat.
            program.SetUniformVec4(kColour, value.data());
            for (auto _ : state) {
                for (int i = 0; i < kSetsPerIteration; ++i)
                    program.SetUniformVec4(kColour, value.data());
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(int64_t(state.iterations()) * kSetsPerIteration);
        }
    }
}

void UnorderedMapReference(benchmark::State& state)
{
    // Location 3 is arbitrary, but it has to be the key of the entry in values as well: the lookup
    // goes from hash to 3, then from 3 to the stored vector.
    std::unordered_map<uint64_t, int> locations {{kColour.hash, 3}};
    std::unordered_map<int, std::array<float, 4>> values {{3, {0.1f, 0.2f, 0.3f, 0.4f}}};
    std::array<float, 4> value {0.1f, 0.2f, 0.3f, 0.4f};
    int sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSetsPerIteration; ++i) {
            // This makes the compiler treat value as possibly changed on each pass, so it can't
            // settle the comparison once and drop it from the loop.
            benchmark::DoNotOptimize(value);
            int location = locations.find(kColour.hash)->second;
            std::array<float, 4>& stored = values[location];
            // Both arrays start from the same four literals, so the 16 bytes match and sent stays
            // 0; the branch is there to be tested, not taken.
            if (std::memcmp(stored.data(), value.data(), sizeof value) != 0) {
                stored = value;
                ++sent;
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sent);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSetsPerIteration);
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("unchanged vec4 x1000", UnchangedSetUniformVec4, UnorderedMapReference);
    return hvn::bench::RunPairs(argc, argv);
}

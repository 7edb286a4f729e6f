// Building the terrain of one full square on one thread: a terrain file of four levels (hills
// with layers of every shape over bases, water on a third of level 0, raised ground linked from
// level 0) decoded, filled, grouped and meshed with its water surface by a fresh kind-30 job,
// beside a plain loop writing as many 36-byte vertices as the job produced. Prints the heap
// allocations of one square.
#include "archive/DataBlock.h"
#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "models/terrain/TerrainBuildJob.h"

#include "BenchRatio.h"

#include <cstdio>
#include <vector>

namespace {

using namespace hvn;

// Measures a whole terrain build from encoded bytes to vertices. A generator with a fixed seed
// feeds the encoder of a four-level terrain file, which is wrapped once with its definitions into
// a shared input. Every measured build then runs a new job on that input and sums the vertices of
// the levels it produced. That sum also sets the length of the reference loop, so one build has to
// run before the pair is registered.
uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Values below 0x80 take one byte; larger ones, up to 0x7FFF, take two with the top bit of the
// first set: 300 becomes 81 2C. The first byte thus tells the length.
void PutSmart(std::vector<uint8_t>& out, int32_t value)
{
    if (value < 0x80) {
        out.push_back(uint8_t(value));
    } else {
        out.push_back(uint8_t(((value + 0x8000) >> 8) & 0xFF));
        out.push_back(uint8_t(value & 0xFF));
    }
}

// Level L covers the tiles x >= 16 L; level 0 has water in rows below 22 and links rows 30-40.
std::vector<uint8_t> SquareFile()
{
    std::vector<uint8_t> file;
    uint32_t seed = 31;
    for (uint8_t level = 0; level < 4; ++level) {
        file.push_back(level);
        for (int32_t x = 0; x < 66; ++x) {
            for (int32_t z = 0; z < 66; ++z) {
                // A tile outside the level still takes its two zero bytes, because tiles carry no
                // coordinates and are known only by their order. Level 3 starts at x = 48.
                if (x < 16 * level) {
                    file.push_back(0);
                    file.push_back(0);
                    continue;
                }
                bool water = level == 0 && x < 22;
                bool linked = level == 0 && x >= 30 && x <= 40;
                // The flags announce which optional fields follow, so they must agree with the
                // conditional writes below: a water tile gets 0x11, a linked one 0x09, a plain one
                // 0x01.
                uint8_t f = uint8_t(0x01 | (water ? 0x10 : 0) | (linked ? 0x08 : 0));
                file.push_back(f);
                file.push_back(uint8_t(water ? 4 : 2 + (x * 7 + z * 3) % 20));
                if (water)
                    file.push_back(uint8_t(level == 0 ? 0 : 1));
                int32_t base = int32_t(Next(seed) % 4);
                PutSmart(file, base + 1);
                file.push_back(uint8_t(Next(seed)));
                file.push_back(uint8_t(Next(seed)));
                // About a third of the tiles get no layer. The -1 is stored as 0 by the + 1 below,
                // and such a tile has no shape byte.
                int32_t layer = Next(seed) % 3 == 0 ? -1 : int32_t(Next(seed) % 4);
                PutSmart(file, layer + 1);
                if (water)
                    PutSmart(file, 4 + 1);
                if (layer != -1) {
                    // Shape and rotation share a byte, the rotation in the low two bits: shape 5
                    // with rotation 3 gives 23, and the largest is 47.
                    file.push_back(uint8_t((Next(seed) % 12) * 4 + Next(seed) % 4));
                    if (water)
                        PutSmart(file, 0);
                }
            }
        }
    }
    return file;
}

SharedPtr<TerrainBuildInput> SquareInput()
{
    SharedPtr<TerrainBuildInput> input = MakeTerrainBuildInput();
    input->files.push_back(MakeSharedBlock(SquareFile()));
    input->overrideFlag = 1;
    // Ids 0 to 4 cover all that the file refers to: random bases and layers stay within 0 to 3,
    // and water uses 4. They are added in id order, so position and id agree.
    for (int32_t id = 0; id < 5; ++id) {
        SharedRef<SurfaceDefinition> layer = MakeHeapShared<SurfaceDefinition>(nullptr, id);
        layer->colour = 0x406080FFu + uint32_t(id) * 0x10100000u;
        layer->textureId = id;
        layer->byteSetting11 = id;
        input->layerDefinitions.push_back(layer);
        SharedRef<Type1Definition> base = MakeHeapShared<Type1Definition>(nullptr, id);
        // Bases get 5 to 9, apart from the layers' textures 0 to 4.
        base->id2 = id + 5;
        input->baseDefinitions.push_back(base);
    }
    return input;
}

// The job is local, so its destruction falls within the measured time too. A job without output
// counts as 0 vertices, as does a level that is null; water vertices are not counted.
size_t BuildSquare(const SharedPtr<TerrainBuildInput>& input)
{
    TerrainBuildJob job(input);
    (void)job.Execute(nullptr);
    size_t vertices = 0;
    if (auto* result = static_cast<TerrainBuildResult*>(job.Output().Get())) {
        for (const auto& level : result->levels)
            vertices += level ? level->packedVertices.size() : 0;
    }
    return vertices;
}

void Square(benchmark::State& state, const SharedPtr<TerrainBuildInput>& input)
{
    size_t vertices = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vertices = BuildSquare(input));
    state.counters["vertices"] = double(vertices);
}

void PlainVertexLoop(benchmark::State& state, size_t count)
{
    std::vector<PackedTerrainVertex> out;
    uint32_t seed = 1;
    for (auto _ : state) {
        out.clear();
        // Gives the buffer back so that the reserve allocates again in each iteration, as a fresh
        // job has to; the reserve then keeps push_back from reallocating.
        out.shrink_to_fit();
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            PackedTerrainVertex v {};
            v.position[0] = int16_t(i);
            v.position[1] = int16_t(seed);
            v.colour[0] = uint8_t(seed >> 8);
            v.textureWeights[i % 3] = 1;
            out.push_back(v);
            seed = seed * 1664525u + 1013904223u;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    SharedPtr<TerrainBuildInput> input = SquareInput();
    size_t vertices = BuildSquare(input);
    // Counting starts after one complete build, so allocations made only on first use are left
    // out.
    uint64_t before = SystemAllocator::AllocationCount();
    (void)BuildSquare(input);
    uint64_t allocations = SystemAllocator::AllocationCount() - before;
    std::printf("one square: %zu packed vertices, %llu heap allocations\n", vertices,
                static_cast<unsigned long long>(allocations));
    // The lambda holds its own reference to the input for as long as the benchmark is registered.
    hvn::bench::RegisterPair("TerrainSquareOneWorker", [input](benchmark::State& s) { Square(s, input); },
                             [vertices](benchmark::State& s) { PlainVertexLoop(s, vertices); });
    return hvn::bench::RunPairs(argc, argv);
}

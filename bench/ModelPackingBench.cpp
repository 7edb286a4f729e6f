// Box computation and 16-bit packing of a million mesh vertices, beside a plain loop that finds
// the minimum and maximum and converts every coordinate into a new array (the least the job can
// cost). Target: within 1.5 times the plain loop.
#include "BenchRatio.h"
#include "models/Model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace hvn;

constexpr size_t kVertexCount = 1'000'000;

std::vector<VertexPosition> MakePositions()
{
    std::mt19937 random(11);
    // Beyond the 16-bit range, so packing scales.
    std::uniform_real_distribution<float> coordinate(-50000.0f, 50000.0f);
    std::vector<VertexPosition> positions(kVertexCount);
    for (VertexPosition& p : positions)
        p = VertexPosition {coordinate(random), coordinate(random), coordinate(random), 1, 2, {}};
    return positions;
}

const std::vector<VertexPosition>& Positions()
{
    static const std::vector<VertexPosition> positions = MakePositions();
    return positions;
}

void Ours(benchmark::State& state)
{
    Model model;
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshGeometry& g = *model.meshParts[0]->geometry;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh geometry each time: float positions only.
        g.packedPositions.ClearAndFree();
        g.positionScale = 1.0f;
        g.positions.Clear();
        g.positions.Reserve(kVertexCount);
        for (const VertexPosition& p : Positions())
            g.positions.PushBack(p);
        state.ResumeTiming();
        model.ComputeBounds();
        model.QuantisePartPositions();
        benchmark::DoNotOptimize(g.packedPositions.Data());
    }
}

void Plain(benchmark::State& state)
{
    for (auto _ : state) {
        // A new array each time, as a model's packing makes one: its first touch is part of the job.
        std::unique_ptr<PackedPosition[]> packed(new PackedPosition[kVertexCount]);
        const std::vector<VertexPosition>& positions = Positions();
        float low[3] = {3.4e38f, 3.4e38f, 3.4e38f};
        float high[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
        for (const VertexPosition& p : positions) {
            low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
            low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
            low[2] = std::min(low[2], p.z), high[2] = std::max(high[2], p.z);
        }
        const float m = std::max({-low[0], -low[1], -low[2], high[0], high[1], high[2]});
        const float k = 32767.0f / m;
        for (size_t i = 0; i < positions.size(); ++i) {
            const VertexPosition& p = positions[i];
            packed[i] = PackedPosition {int16_t(p.x * k), int16_t(p.y * k), int16_t(p.z * k), p.boneSlot, p.labelSlot};
        }
        benchmark::DoNotOptimize(packed.get());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("BoundsAndPacking1M", Ours, Plain);
    return hvn::bench::RunPairs(argc, argv);
}

// Merging 300 mesh parts of 600 indices and 200 vertices into one, with labels kept and with
// labels dropped, beside a plain routine that copies the same vertex and index bytes with memcpy
// and adds each part's base to its indices in a loop. Target: under 3 times the plain routine.
#include "BenchRatio.h"
#include "models/MeshPart.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr int kPartCount = 300;
constexpr int kVertexCount = 200;
constexpr int kIndexCount = 600;
// Every part uses the same eight labels, so the merged tables stay small in label mode.
constexpr int kLabelCount = 8;

std::vector<std::unique_ptr<MeshPart>>& Sources()
{
    static std::vector<std::unique_ptr<MeshPart>> parts = [] {
        std::vector<std::unique_ptr<MeshPart>> made;
        for (int p = 0; p < kPartCount; ++p) {
            auto meshPart = std::make_unique<MeshPart>(nullptr, 1);
            MeshGeometry& g = *meshPart->geometry;
            for (int v = 0; v < kVertexCount; ++v) {
                VertexPosition& position = g.positions.EmplaceBack();
                position.x = float(v);
                position.y = float(p);
                position.z = float(v % 7);
                position.boneSlot = uint8_t(1 + v % kLabelCount);
                position.labelSlot = uint8_t(1 + (v / 3) % kLabelCount);
                g.attributes.EmplaceBack().u = uint16_t(v);
                BoundingBox::AddPoint(g.bounds, {position.x, position.y, position.z});
            }
            for (int i = 0; i < kIndexCount; ++i)
                g.indexLists[0].PushBack(uint16_t((i * 7) % kVertexCount));
            for (int f = 0; f < kIndexCount / 3; ++f) {
                g.faceColours.PushBack(uint16_t(f));
                g.faceAlphas.PushBack(uint8_t(f));
            }
            g.labelSlotCount = kLabelCount + 1;
            g.boneSlotCount = kLabelCount + 1;
            for (int l = 1; l <= kLabelCount; ++l) {
                (void)g.labelMap.Insert(uint16_t(100 + l), uint16_t(l));
                (void)g.boneMap.Insert(uint16_t(200 + l), uint16_t(l));
            }
            DrawRange& range = meshPart->drawRanges.EmplaceBack();
            range.materialId = p % 3;
            range.indexRanges[0] = {0, kIndexCount};
            range.vertexRange = {0, kVertexCount};
            made.push_back(std::move(meshPart));
        }
        return made;
    }();
    return parts;
}

void MergeAll(benchmark::State& state, LabelMode mode)
{
    std::vector<std::unique_ptr<MeshPart>>& sources = Sources();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<MeshPart>(nullptr, 1);
        state.ResumeTiming();
        for (const std::unique_ptr<MeshPart>& source : sources) {
            if (target->Merge(*source, mode) != MergeStatus::Merged)
                state.SkipWithError("merge refused");
        }
        benchmark::DoNotOptimize(target->geometry->positions.Data());
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

void OursKeep(benchmark::State& state)
{
    MergeAll(state, LabelMode::Keep);
}

void OursDrop(benchmark::State& state)
{
    MergeAll(state, LabelMode::Drop);
}

void Plain(benchmark::State& state)
{
    std::vector<std::unique_ptr<MeshPart>>& sources = Sources();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<VertexPosition> positions;
        std::vector<VertexAttributes> attributes;
        std::vector<uint16_t> indices;
        state.ResumeTiming();
        for (const std::unique_ptr<MeshPart>& source : sources) {
            const MeshGeometry& g = *source->geometry;
            const size_t base = positions.size();
            positions.resize(base + g.positions.Size());
            std::memcpy(positions.data() + base, g.positions.Data(), g.positions.Size() * sizeof(VertexPosition));
            attributes.resize(base + g.attributes.Size());
            std::memcpy(attributes.data() + base, g.attributes.Data(), g.attributes.Size() * sizeof(VertexAttributes));
            const size_t first = indices.size();
            indices.resize(first + g.indexLists[0].Size());
            std::memcpy(indices.data() + first, g.indexLists[0].Data(), g.indexLists[0].Size() * 2);
            for (size_t i = first; i < indices.size(); ++i)
                indices[i] = uint16_t(indices[i] + base);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(indices.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Merge300PartsLabelsKept", OursKeep, Plain);
    hvn::bench::RegisterPair("Merge300PartsLabelsDropped", OursDrop, Plain);
    return hvn::bench::RunPairs(argc, argv);
}

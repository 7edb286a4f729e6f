// The model build job of kind 50, each part beside a reference measured in the same run:
//   ComposeFive: five 20,000-vertex component files composed into one model (decode, edits,
//       move, weld, compile) beside the five decodes alone, both from copies of the files made
//       outside the timing and both releasing everything outside it. Target: at most 1.5 times.
//   Tint: the tint's eight loops over one million colours beside a plain loop that applies the
//       rule field by field with a branch per field.
//   Weld: the seam weld of two 50,000-vertex parts that share every position beside the same
//       weld on std::unordered_map. Target: at most 1 times.
//   MaterialColours: the finishing step's face colours of a model whose 128 draw ranges use 64
//       materials, beside the same lookup in a std::vector and a std::map. Target: no heap block
//       (the "heap blocks/finish" counter).
#include "BenchRatio.h"
#include "core/Allocator.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "models/build/ModelBuildJob.h"
#include "textures/MaterialRecord.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr uint32_t kComponentVertices = 20000;
constexpr int kComponents = 5;
constexpr size_t kTintColours = 1 << 20;
constexpr uint32_t kWeldVertices = 50000;

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// One mesh part of `vertices` vertices on a grid, one triangle per vertex, face colours and a
// bone per row.
std::vector<uint8_t> ComponentFile(uint32_t vertices, int seed)
{
    std::vector<uint8_t> out = {'K', 'L', 'N'};
    Put16(out, 1);
    out.insert(out.end(), {0, 0, 0});
    const uint32_t flags = 0x01 | 0x08;
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(flags >> (8 * k)));
    out.push_back(uint8_t(seed));
    Put16(out, uint32_t(seed + 1));
    const uint32_t faces = vertices - 2;
    Put16(out, faces);
    for (uint32_t f = 0; f < faces; ++f)
        Put16(out, (f * 37 + uint32_t(seed)) & 0xFFFF);
    out.push_back(1);
    Put16(out, 3 * faces);
    for (uint32_t f = 0; f < faces; ++f) {
        Put16(out, f);
        Put16(out, f + 1);
        Put16(out, f + 2);
    }
    Put16(out, vertices);
    for (uint32_t v = 0; v < vertices; ++v) {
        Put16(out, v % 200);
        Put16(out, v / 200);
        Put16(out, uint32_t(seed));
    }
    for (uint32_t v = 0; v < vertices; ++v)
        out.insert(out.end(), {0, 127, 0});
    for (uint32_t v = 0; v < vertices; ++v)
        out.insert(out.end(), {127, 0, 0, 127});
    for (uint32_t v = 0; v < vertices; ++v)
        out.insert(out.end(), {0, 0, 0, 0});
    for (uint32_t v = 0; v < vertices; ++v)
        Put16(out, 10 + v / 200);
    return out;
}

const std::vector<std::vector<uint8_t>>& Components()
{
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> made;
        for (int c = 0; c < kComponents; ++c)
            made.push_back(ComponentFile(kComponentVertices, c));
        return made;
    }();
    return files;
}

void ComposeOurs(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ByteBufferList files;
        for (const std::vector<uint8_t>& file : Components())
            files.Append(file.data(), file.size());
        SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(files), 0, 1, MakePooledModel());
        input->scale[1] = 2.0f;
        std::optional<ModelBuildJob> job(std::in_place, input);
        state.ResumeTiming();
        if (job->Execute(nullptr) != ArchiveStatus::Ready)
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(input->target->meshParts.Data());
        state.PauseTiming();
        // The job holds the input and the result (and so the model) too: all three go outside
        // the timing, as the reference's decoded models do.
        job.reset();
        input.Reset();
        state.ResumeTiming();
    }
}

// The five decodes, each into its own model; the five stay alive together and are released
// outside the timing, as the composed model holds all five components' data until the build's
// input is dropped outside the timing above. Decoding one model at a time into the memory the
// previous one freed would time a smaller heap than the compose needs.
//
// The files are copied into a list of the same kind as the build's input first, outside the
// timing, as the build's are: both then decode from copies made on a heap in the same state.
void ComposeDecodesOnly(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ByteBufferList files;
        for (const std::vector<uint8_t>& file : Components())
            files.Append(file.data(), file.size());
        std::array<Model, kComponents> models;
        state.ResumeTiming();
        for (size_t c = 0; c < models.size(); ++c) {
            PacketBuffer data = PacketBuffer::View(files[c].data.begin(), files[c].data.Size());
            if (models[c].Decode(data) != ModelDecodeStatus::Decoded)
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(models[c].meshParts.Data());
        }
        state.PauseTiming();
        for (Model& model : models)
            model.InitEmpty();
        files.Free();
        state.ResumeTiming();
    }
}

std::vector<uint16_t>& TintInput()
{
    static std::vector<uint16_t> colours = [] {
        std::vector<uint16_t> made(kTintColours);
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = uint16_t(i * 2654435761u >> 7);
        return made;
    }();
    return colours;
}

constexpr TintTargets kTint {20, 3, 100, 64};

void TintOurs(benchmark::State& state)
{
    std::vector<uint16_t> colours = TintInput();
    for (auto _ : state) {
        ModelBuildJob::TintColours(colours.data(), colours.size(), kTint);
        benchmark::DoNotOptimize(colours.data());
    }
}

void TintScalar(benchmark::State& state)
{
    std::vector<uint16_t> colours = TintInput();
    const int32_t targets[3] = {kTint.hue, kTint.saturation, kTint.lightness};
    const int32_t shifts[3] = {10, 7, 0};
    const int32_t tops[3] = {63, 7, 127};
    for (auto _ : state) {
        for (uint16_t& c : colours) {
            uint32_t out = 0;
            for (int k = 0; k < 3; ++k) {
                int32_t field = (c >> shifts[k]) & tops[k];
                if (targets[k] != -1) {
                    field += (int32_t(kTint.amount) * (targets[k] - field)) >> 7;
                    field = field < 0 ? 0 : field > tops[k] ? tops[k] : field;
                }
                out |= uint32_t(field) << shifts[k];
            }
            c = uint16_t(out);
        }
        benchmark::DoNotOptimize(colours.data());
    }
}

// Two parts over the same positions: the first on bone 5, the second on bone 9.
void WeldModel(Model& model)
{
    for (uint16_t bone : {uint16_t(5), uint16_t(9)}) {
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshGeometry& g = *model.meshParts.Back()->geometry;
        const uint8_t slot = g.boneMap.SlotFor(bone, g.boneSlotCount);
        for (uint32_t v = 0; v < kWeldVertices; ++v)
            g.positions.PushBack(VertexPosition {float(v % 250), float(v / 250), 1.5f, slot, 0, {0, 0}});
    }
}

void WeldOurs(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Model model;
        WeldModel(model);
        state.ResumeTiming();
        model.WeldSeamBones();
        benchmark::DoNotOptimize(model.meshParts.Data());
        state.PauseTiming();
        model.InitEmpty();
        state.ResumeTiming();
    }
}

// The three coordinates' bits mixed as a 64-bit multiply-xorshift: a hash that spreads grid
// positions evenly, so the reference's buckets stay short.
struct KeyHash {
    size_t operator()(const std::array<float, 3>& p) const
    {
        uint32_t bits[3];
        std::memcpy(bits, p.data(), sizeof bits);
        uint64_t h = (uint64_t(bits[0]) << 32 | bits[1]) * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + uint64_t(bits[2]) * 0xC2B2AE3D27D4EB4Full;
        h *= 0xBF58476D1CE4E5B9ull;
        return size_t(h ^ (h >> 31));
    }
};

void WeldUnorderedMap(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Model model;
        WeldModel(model);
        state.ResumeTiming();
        std::unordered_map<std::array<float, 3>, uint16_t, KeyHash> seen;
        seen.reserve(2 * kWeldVertices);
        for (MeshPartRef& modelPart : model.meshParts) {
            MeshGeometry& g = *modelPart->geometry;
            uint16_t boneOfSlot[256];
            std::memset(boneOfSlot, 0xFF, sizeof boneOfSlot);
            for (const BoneMapEntry& e : g.boneMap.entries)
                boneOfSlot[e.slot & 0xFF] = e.key;
            for (VertexPosition& v : g.positions) {
                auto [it, inserted] = seen.try_emplace({v.x, v.y, v.z}, uint16_t(0));
                if (inserted) {
                    it->second = v.boneSlot == 0 ? 0xFFFF : boneOfSlot[v.boneSlot];
                    continue;
                }
                if (it->second == 0xFFFF) {
                    v.boneSlot = 0;
                } else if (const BoneMapEntry* e = g.boneMap.Find(it->second)) {
                    v.boneSlot = uint8_t(e->slot);
                } else if (g.boneSlotCount <= 55) {
                    (void)g.boneMap.Insert(it->second, g.boneSlotCount);
                    v.boneSlot = g.boneSlotCount++;
                }
            }
        }
        benchmark::DoNotOptimize(model.meshParts.Data());
        state.PauseTiming();
        model.InitEmpty();
        state.ResumeTiming();
    }
}

constexpr int32_t kFinishMaterials = 64;
constexpr int32_t kFinishRanges = 128;

// One part of 128 triangles, one draw range per triangle, the ranges cycling through 64 materials
// of a table that defines every one.
struct MaterialColourModel {
    Model model;
    MaterialTable table;

    MaterialColourModel()
    {
        table.Records().Resize(kFinishMaterials);
        for (int32_t id = 0; id < kFinishMaterials; ++id) {
            table.Records()[size_t(id)].valid = 1;
            table.Records()[size_t(id)].id = id;
            table.Records()[size_t(id)].legacyByteC = uint8_t(id * 3);
        }
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshPart& part = *model.meshParts[0];
        MeshGeometry& g = *part.geometry;
        for (int32_t f = 0; f < kFinishRanges; ++f) {
            for (int k = 0; k < 3; ++k) {
                g.positions.PushBack(VertexPosition {float(f), float(k), 0.0f, 0, 0, {0, 0}});
                g.attributes.PushBack(VertexAttributes {});
                g.indexLists[0].PushBack(uint16_t(3 * f + k));
            }
            g.faceColours.PushBack(uint16_t(f * 401));
            g.faceAlphas.PushBack(uint8_t(f));
            DrawRange range;
            range.materialId = f % kFinishMaterials;
            range.indexRanges[0] = {uint32_t(3 * f), uint32_t(3 * f + 3)};
            range.vertexRange = {uint32_t(3 * f), uint32_t(3 * f + 3)};
            part.drawRanges.PushBack(range);
        }
    }
};

// Times `finish` once an iteration and reports the heap blocks one call takes on average, so
// both sides of the pair are measured and counted the same way.
template <typename Finish>
void TimeMaterialFinish(benchmark::State& state, Finish&& finish)
{
    uint64_t blocks = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = SystemAllocator::ThreadAllocationCount();
        finish();
        blocks += SystemAllocator::ThreadAllocationCount() - before;
        ++calls;
    }
    state.counters["heap blocks/finish"] = calls != 0 ? double(blocks) / double(calls) : 0.0;
}

void MaterialColoursOurs(benchmark::State& state)
{
    MaterialColourModel bench;
    TimeMaterialFinish(state, [&] { benchmark::DoNotOptimize(ModelBuildJob::ApplyMaterialColours(bench.model, bench.table)); });
}

void MaterialColoursStdMap(benchmark::State& state)
{
    MaterialColourModel bench;
    TimeMaterialFinish(state, [&] {
        std::vector<int32_t> ids;
        for (const MeshPartRef& modelPart : bench.model.meshParts) {
            for (const DrawRange& range : modelPart->drawRanges)
                ids.push_back(range.materialId);
        }
        std::map<int32_t, const MaterialRecord*> lookup;
        for (int32_t id : ids)
            lookup.try_emplace(id, &bench.table.Lookup(id));
        for (MeshPartRef& modelPart : bench.model.meshParts)
            modelPart->ApplyFaceColours(lookup);
        benchmark::DoNotOptimize(lookup.size());
    });
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ComposeFive20kComponents", ComposeOurs, ComposeDecodesOnly);
    hvn::bench::RegisterPair("TintMillionColours", TintOurs, TintScalar);
    hvn::bench::RegisterPair("Weld100kVertices", WeldOurs, WeldUnorderedMap);
    hvn::bench::RegisterPair("MaterialColours64x128", MaterialColoursOurs, MaterialColoursStdMap);
    return hvn::bench::RunPairs(argc, argv);
}

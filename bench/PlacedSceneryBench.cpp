// Placed scenery of one map square, built on a worker:
//  - Job5000Placements: the kind-10 job on 5,000 placements of 50 templates (grouped, every group
//    merged, welded and packed) beside building one positioned instance per placement without
//    batching, the way a square would be drawn without the job.
//  - Build2000Placements: the same job on 2,000 placements beside one placed deep copy per
//    placement kept without merging (target: 1.5 times the copies' time, less memory).
//  - WeldPerVertex: the normal weld of a merged batch beside the same weld on std::unordered_map.
// Counters: peak_MiB is the growth of the process's peak resident memory during one run (the
// peak is reset before it), kept_MiB the growth still resident with the run's results held,
// draws the parts a square then draws (merged parts plus instances).
#include "BenchRatio.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/NormalWeld.h"
#include "models/placed/PlacedModelBuildJob.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int kTemplates = 50;
constexpr int kRings = 10;
constexpr int kSegments = 12;

// A smoothly shaded rock of (rings + 1) x (segments + 1) vertices, its seam and poles doubled, one
// material of four.
SharedPtr<Model> RockTemplate(int t)
{
    SharedPtr<Model> model = MakePooledModel();
    model->state = ModelState::AtlasMaterialBuilt;
    model->modelId = 1000 + t;
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshPart& part = *model->meshParts[0];
    MeshGeometry& g = *part.geometry;
    g.batchGroup = 1;
    const float radius = 40.0f + float(t % 7) * 10.0f;
    for (int r = 0; r <= kRings; ++r) {
        const float theta = 3.14159265f * float(r) / kRings;
        for (int s = 0; s <= kSegments; ++s) {
            const float phi = 6.2831853f * float(s) / kSegments;
            const float d[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            g.positions.PushBack(VertexPosition {std::round(d[0] * radius), std::round(d[1] * radius) + radius,
                                                 std::round(d[2] * radius), 0, 0, {0, 0}});
            VertexAttributes a {};
            for (int k = 0; k < 3; ++k)
                a.normal[k] = int8_t(d[k] * 127.0f);
            g.attributes.PushBack(a);
        }
    }
    const int row = kSegments + 1;
    for (int r = 0; r < kRings; ++r) {
        for (int s = 0; s < kSegments; ++s) {
            const int a = r * row + s;
            for (int i : {a, a + row, a + row + 1, a, a + row + 1, a + 1})
                g.indexLists[0].PushBack(uint16_t(i));
        }
    }
    for (uint32_t f = 0; f < g.indexLists[0].Size() / 3; ++f) {
        g.faceColours.PushBack(uint16_t(f));
        g.faceAlphas.PushBack(255);
    }
    DrawRange& range = part.drawRanges.EmplaceBack();
    range.modelId = model->modelId;
    range.materialId = t % 4;
    range.indexRanges[0] = {0, uint32_t(g.indexLists[0].Size())};
    range.vertexRange = {0, uint32_t(g.positions.Size())};
    model->ComputeBounds();
    return model;
}

// A square of `count` placements cycling over the templates, on every tile (more than one on a
// tile past 4,096), turned, scaled a little, some on sloped ground.
SharedPtr<PlacedModelSet> Square(int count)
{
    static std::vector<SharedPtr<Model>> templates = [] {
        std::vector<SharedPtr<Model>> made;
        for (int t = 0; t < kTemplates; ++t)
            made.push_back(RockTemplate(t));
        return made;
    }();
    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    std::vector<int32_t> slope;
    for (int r = 0; r < 4; ++r)
        slope.push_back(20 * r);
    for (int k = 0; k < count; ++k) {
        PlacedModelRecord record;
        record.objectId = k % kTemplates;
        record.rotation = uint8_t(k % 4);
        record.shape = k % 3 == 0 ? 11 : 10;
        const int tile = k % 4096;
        record.tileX = int8_t(tile % 64);
        record.tileZ = int8_t(tile / 64);
        record.localX = record.tileX * 512 + 256 + (k / 4096) * 128;
        record.localZ = record.tileZ * 512 + 256;
        record.height = int16_t(k % 200);
        record.placement[PlacementValue::kScale + 1] = 1.0f + float(k % 5) * 0.1f;
        if (k % 4 == 0) {
            record.contourMode = 1;
            record.ground.assign(4, slope);
        }
        set->templates.try_emplace(record.TemplateKey(),
                                   PlacedModelTemplate::FromModel(record.TemplateKey(), templates[size_t(record.objectId)]));
        set->records.push_back(std::move(record));
    }
    return set;
}

long StatusKib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return 0;
}

// Resets the peak resident size to the current one (Linux 4.0 and later), after giving freed
// memory back, so that each run measures its own peak.
long ResetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKib("VmRSS:");
}

void ReportPeak(benchmark::State& state, long startKib, size_t draws)
{
    state.counters["peak_MiB"] = double(StatusKib("VmHWM:") - startKib) / 1024.0;
    state.counters["kept_MiB"] = double(StatusKib("VmRSS:") - startKib) / 1024.0;
    state.counters["draws"] = double(draws);
}

size_t DrawsOf(const PlacedModelBatchResult& result)
{
    size_t draws = 0;
    for (const PlacedModelMergedBatch& batch : result.mergedBatches)
        draws += batch.model->meshParts.Size() + batch.model->quadParts.Size();
    for (const PlacedModelInstance& instance : result.instances)
        draws += instance.model->meshParts.Size() + instance.model->quadParts.Size();
    return draws;
}

void RunJob(benchmark::State& state, int count)
{
    SharedPtr<PlacedModelSet> set = Square(count);
    size_t draws = 0;
    long start = 0;
    for (auto _ : state) {
        state.PauseTiming();
        start = ResetPeak();
        PlacedModelBuildJob job(set);
        state.ResumeTiming();
        if (job.Execute(nullptr) != ArchiveStatus::Ready)
            state.SkipWithError("job failed");
        state.PauseTiming();
        draws = DrawsOf(*job.Result());
        ReportPeak(state, start, draws);
        state.ResumeTiming();
    }
}

// Every placement made into a model of its own by `make`, all kept until the square is done.
template <typename Make>
void RunPerPlacement(benchmark::State& state, int count, uint8_t batched, Make make)
{
    SharedPtr<PlacedModelSet> set = Square(count);
    for (PlacedModelRecord& record : set->records)
        record.batched = batched;
    for (auto _ : state) {
        state.PauseTiming();
        const long start = ResetPeak();
        std::vector<SharedPtr<Model>> models;
        models.reserve(set->records.size());
        state.ResumeTiming();
        for (const PlacedModelRecord& record : set->records)
            models.push_back(make(record, set->templates[record.TemplateKey()]));
        state.PauseTiming();
        size_t draws = 0;
        for (const SharedPtr<Model>& model : models)
            draws += model->meshParts.Size();
        ReportPeak(state, start, draws);
        models.clear();
        state.ResumeTiming();
    }
}

// Every placement as its own positioned instance (what a square draws without batching).
void RunInstances(benchmark::State& state, int count)
{
    RunPerPlacement(state, count, 0, PlacedModelBuildJob::BuildInstance);
}

// Every placement as its own placed copy (what the merge starts from), none merged.
void RunCopies(benchmark::State& state, int count)
{
    RunPerPlacement(state, count, 1, PlacedModelBuildJob::PlaceCopy);
}

// One merged batch of 90 rocks, its float positions kept, to weld again and again.
Model& WeldModel()
{
    static SharedPtr<Model> model = [] {
        SharedPtr<PlacedModelSet> set = Square(90);
        for (PlacedModelRecord& record : set->records) {
            record.objectId = 0;
            record.rotation = 0;
            record.shape = 10;
            record.contourMode = 0;
            record.localX = int32_t(256 * (&record - set->records.data()));
        }
        set->templates.try_emplace(set->records[0].TemplateKey(),
                                   PlacedModelTemplate::FromModel(set->records[0].TemplateKey(), RockTemplate(0)));
        SharedPtr<Model> merged = MakePooledModel();
        merged->meshParts.PushBack(MeshPartPool::Create(merged.Get(), 1));
        MeshPart& target = *merged->meshParts[0];
        target.geometry->batchGroup = 1;
        for (PlacedModelRecord& record : set->records) {
            record.batched = 1;
            SharedPtr<Model> copy = PlacedModelBuildJob::PlaceCopy(record, set->templates[record.TemplateKey()]);
            (void)target.Merge(*copy->meshParts[0], LabelMode::Drop);
        }
        return merged;
    }();
    return *model;
}

size_t WeldVertices()
{
    return WeldModel().meshParts[0]->geometry->positions.Size();
}

void OursWeld(benchmark::State& state)
{
    Model& model = WeldModel();
    for (auto _ : state) {
        WeldBatchNormals(model);
        benchmark::DoNotOptimize(model.meshParts[0]->geometry->attributes.Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(WeldVertices()));
}

// The same weld, its table a std::unordered_map from the position to its count and sum.
void ReferenceWeld(benchmark::State& state)
{
    struct Key {
        float x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return size_t(int64_t(k.x * 73856096.0f) ^ int64_t(k.y * 19349652.0f) ^ int64_t(k.z * 83492792.0f));
        }
    };
    struct Sum {
        uint32_t count = 0;
        float x = 0, y = 0, z = 0;
    };
    Model& model = WeldModel();
    for (auto _ : state) {
        std::unordered_map<Key, Sum, KeyHash> table;
        for (const MeshPartRef& meshPart : model.meshParts) {
            const MeshGeometry& g = *meshPart->geometry;
            for (size_t v = 0; v < g.positions.Size(); ++v) {
                const VertexPosition& p = g.positions[v];
                Sum& s = table[Key {p.x, p.y, p.z}];
                ++s.count;
                s.x += float(g.attributes[v].normal[0]) * 0.007874016f;
                s.y += float(g.attributes[v].normal[1]) * 0.007874016f;
                s.z += float(g.attributes[v].normal[2]) * 0.007874016f;
            }
        }
        for (auto& [key, s] : table) {
            const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
            if (s.count > 1 && length > 0.0f) {
                s.x /= length;
                s.y /= length;
                s.z /= length;
            }
        }
        for (const MeshPartRef& meshPart : model.meshParts) {
            MeshGeometry& g = *meshPart->geometry;
            std::vector<uint8_t> flat(g.positions.Size(), 0);
            const Vector<uint16_t>& indices = g.indexLists[0];
            for (size_t i = 0; i + 2 < indices.Size(); i += 3) {
                const int8_t* a = g.attributes[indices[i]].normal;
                const int8_t* b = g.attributes[indices[i + 1]].normal;
                const int8_t* c = g.attributes[indices[i + 2]].normal;
                if (std::memcmp(a, b, 3) == 0 && std::memcmp(a, c, 3) == 0)
                    flat[indices[i]] = flat[indices[i + 1]] = flat[indices[i + 2]] = 1;
            }
            for (size_t v = 0; v < g.positions.Size(); ++v) {
                const VertexPosition& p = g.positions[v];
                const Sum& s = table[Key {p.x, p.y, p.z}];
                if (flat[v] != 0 || s.count < 2 || (s.x == 0 && s.y == 0 && s.z == 0))
                    continue;
                g.attributes[v].normal[0] = int8_t(s.x * 127.0f);
                g.attributes[v].normal[1] = int8_t(s.y * 127.0f);
                g.attributes[v].normal[2] = int8_t(s.z * 127.0f);
            }
        }
        benchmark::DoNotOptimize(model.meshParts[0]->geometry->attributes.Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(WeldVertices()));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair(
        "Job5000Placements", [](benchmark::State& s) { RunJob(s, 5000); },
        [](benchmark::State& s) { RunInstances(s, 5000); });
    hvn::bench::RegisterPair(
        "Build2000Placements", [](benchmark::State& s) { RunJob(s, 2000); },
        [](benchmark::State& s) { RunCopies(s, 2000); });
    hvn::bench::RegisterPair("WeldPerVertex", OursWeld, ReferenceWeld);
    return hvn::bench::RunPairs(argc, argv);
}

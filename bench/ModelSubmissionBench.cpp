// Filing a model of 4,000 mesh parts into a five-pass view's render-item lists beside a loop that
// appends the same number of {key, item, source} records to a vector; the filing of a steady
// frame must allocate nothing once the lists and pools are warm. The 4,000 parts file 20,000
// items, more than the mesh-item pool holds, so the items past the pool come from the heap; the
// 800-part model files 4,000 items, which the pool holds, and shows the pooled path alone.
#include "core/Allocator.h"
#include "models/Model.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr size_t kParts = 4000;
constexpr size_t kPooledParts = 800;
constexpr uint32_t kPassIds[] = {0, 2, 3, 4, 5};

class IdlePass final : public RenderPass {
public:
    explicit IdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

struct SubmissionScene {
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    Model model;
    ModelSubmitSettings settings;
    ShaderEffectSet effects;

    explicit SubmissionScene(size_t parts)
    {
        for (uint32_t id : kPassIds) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
        for (size_t i = 0; i < parts; ++i) {
            model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
            MeshPart& part = *model.meshParts[model.meshParts.Size() - 1];
            part.renderData.flags = (1u << 7) | (1u << 8);
            part.renderFlags |= RenderFlag::kMarked;
            const float z = 100.0f + float(i);
            part.geometry->bounds.min = Vector4f {-10.0f, -10.0f, z - 10.0f, 0.0f};
            part.geometry->bounds.max = Vector4f {10.0f, 10.0f, z + 10.0f, 0.0f};
            part.geometry->indexListCount = 3;
        }
        model.bounds.min = Vector4f {-10.0f, -10.0f, 90.0f, 0.0f};
        model.bounds.max = Vector4f {10.0f, 10.0f, 110.0f + float(parts), 0.0f};
        model.BuildPartEffectSets();
        for (size_t id = 0; id < 106; id += 2)
            effects.Set(id);
    }
};

size_t FiledItems(const RenderItemLists& lists)
{
    size_t n = 0;
    for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
        for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
            n += lists.Bucket(p, b).entries.size();
    return n;
}

void SubmitModel(benchmark::State& state, size_t parts)
{
    SubmissionScene scene(parts);
    RenderItemLists lists;
    // Warm-up: the bucket arrays grow to their steady size, the item pools are made.
    SubmitModelToRenderLists(scene.model, lists, scene.settings, scene.view, scene.effects);
    const size_t items = FiledItems(lists);
    lists.ReleaseAll();
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state) {
        SubmitModelToRenderLists(scene.model, lists, scene.settings, scene.view, scene.effects);
        state.PauseTiming();
        lists.ReleaseAll();
        state.ResumeTiming();
    }
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    state.counters["items"] = double(items);
    state.counters["ns_per_item"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}

struct Record {
    RenderSortKey key;
    void* item;
    void* source;
};

void AppendRecords(benchmark::State& state, size_t parts)
{
    // The same number of records as the model files, appended to a reserved vector.
    SubmissionScene scene(parts);
    RenderItemLists lists;
    SubmitModelToRenderLists(scene.model, lists, scene.settings, scene.view, scene.effects);
    const size_t items = FiledItems(lists);
    std::vector<Record> records;
    records.reserve(items);
    for (auto _ : state) {
        records.clear();
        for (size_t i = 0; i < items; ++i)
            records.push_back(Record {RenderSortKey(i) << 8, &records, nullptr});
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_item"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (size_t parts : {kParts, kPooledParts}) {
        hvn::bench::RegisterPair(
            "ModelSubmission" + std::to_string(parts) + "Parts5Passes",
            [parts](benchmark::State& state) { SubmitModel(state, parts); },
            [parts](benchmark::State& state) { AppendRecords(state, parts); });
    }
    return hvn::bench::RunPairs(argc, argv);
}

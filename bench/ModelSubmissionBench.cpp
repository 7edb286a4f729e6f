// Filing a model of 4,000 mesh parts into a five-pass view's render-item lists beside a loop that
// appends the same number of {key, item, source} records to a vector, beside that loop writing an
// item of the mesh item's size for every record (the items' own memory), and beside a plain loop
// doing the filing's unavoidable work by hand: reading every part where it lives, measuring its
// box in the view, and for every pass setting the effects the pass's program slot in the part
// draws with (the allowed ones the view has on) and reading the program id the key carries,
// writing an item of the mesh item's size and appending its record to the pass's list. The bare
// append touches neither the parts, their slots nor any item, so most of the gap to it is their
// memory; the plain filing shows what the passes' own rules add. The filing of a steady frame
// must allocate nothing once the lists and pools are warm. The 4,000 parts file 20,000 entries;
// the five passes of a part share one item, so they are 4,000 items, which the mesh-item pool
// holds. The 800-part model files 4,000 entries over 800 items.
//
// The filing is measured four ways: without a kept filing (every part worked out every frame);
// with a kept filing in a steady view (every part files the entries kept from the frame before,
// after its inputs compare equal); in a view whose camera moves once after steady frames (every
// part worked out again and its entries kept: the frame that changed); and in a view whose camera
// moves every frame (nothing kept while the frames keep changing).
#include "core/Allocator.h"
#include "models/Model.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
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

enum class Filing { Uncached, KeptSteady, KeptCameraMovedOnce, KeptCameraMoving };

void SubmitModel(benchmark::State& state, size_t parts, Filing filing)
{
    SubmissionScene scene(parts);
    RenderItemLists lists;
    ModelFilingCache cache;
    uint64_t frame = 0;
    const auto submit = [&] {
        if (filing == Filing::Uncached) {
            SubmitModelToRenderLists(scene.model, lists, scene.settings, scene.view, scene.effects);
            return;
        }
        if (filing == Filing::KeptCameraMoving || filing == Filing::KeptCameraMovedOnce)
            scene.view.camera.view.m[14] = (frame++ & 1) != 0 ? 0.5f : -0.5f;
        SubmitModelToRenderLists(scene.model, lists, scene.settings, scene.view, scene.effects, cache);
    };
    // Warm-up: the bucket arrays grow to their steady size, the item pools are made, the kept
    // filing is made and then left as it found the parts.
    for (int i = 0; i < 3; ++i) {
        submit();
        lists.ReleaseAll();
    }
    submit();
    const size_t items = FiledItems(lists);
    lists.ReleaseAll();
    const uint64_t before = SystemAllocator::AllocationCount();
    size_t kept = 0;
    for (auto _ : state) {
        if (filing == Filing::KeptCameraMovedOnce) {
            // Three frames at the camera's last place (the first files without keeping, as the
            // one before it changed too; the second keeps; the third files what it kept), then
            // the measured frame at the other place.
            state.PauseTiming();
            for (int i = 0; i < 3; ++i) {
                --frame;
                submit();
                lists.ReleaseAll();
            }
            state.ResumeTiming();
        }
        submit();
        state.PauseTiming();
        kept += cache.KeptParts();
        lists.ReleaseAll();
        state.ResumeTiming();
    }
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    state.counters["kept_parts_per_frame"] = double(kept) / double(state.iterations());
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

// The bare append with the item memory the filing cannot do without: for every record an item as
// large as the mesh item is written (its part, level, depth and box set, the rest cleared) into a
// reserved array, in order, before its record is appended. Beside the bare append this shows how
// much of the gap the items' own bytes make, before any part is read.
void AppendRecordsWithItems(benchmark::State& state, size_t parts)
{
    SubmissionScene scene(parts);
    RenderItemLists lists;
    SubmitModelToRenderLists(scene.model, lists, scene.settings, scene.view, scene.effects);
    const size_t items = FiledItems(lists);
    lists.ReleaseAll();
    struct alignas(alignof(MeshPartRenderItem)) ItemBytes {
        unsigned char bytes[sizeof(MeshPartRenderItem)];
    };
    std::vector<ItemBytes> memory(items);
    std::vector<Record> records;
    records.reserve(items);
    MeshPart* part = scene.model.meshParts[0].Get();
    for (auto _ : state) {
        records.clear();
        for (size_t i = 0; i < items; ++i) {
            ItemBytes& item = memory[i];
            std::memset(item.bytes, 0, sizeof item.bytes);
            const float depth = float(i);
            const int32_t level = int32_t(i & 3);
            std::memcpy(item.bytes, &part, sizeof part);
            std::memcpy(item.bytes + sizeof part, &level, sizeof level);
            std::memcpy(item.bytes + sizeof part + sizeof level, &depth, sizeof depth);
            records.push_back(Record {RenderSortKey(i) << 8, &item, part});
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(memory.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_item"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The filing's work without its rules: each part read in place (its pass mask, flags, box and
// first layer), the box's nearest view depth measured, and for every pass of the view the part's
// slot for the pass given its active effects (allowed AND the view's), an item as large as the
// mesh item written into a reserved array and a {key, item, source} record, keyed by the slot's
// program, appended to the pass's list. The lists are cleared inside the timing (the filing's
// lists are released outside).
void FileByHand(benchmark::State& state, size_t parts)
{
    SubmissionScene scene(parts);
    struct alignas(alignof(MeshPartRenderItem)) PlainItem {
        MeshPart* part;
        int32_t level;
        float depth;
        Vector4f centre;
        Vector4f halfExtents;
        unsigned char rest[sizeof(MeshPartRenderItem) - sizeof(MeshPart*) - 8 - 2 * sizeof(Vector4f)];
    };
    static_assert(sizeof(PlainItem) == sizeof(MeshPartRenderItem));
    std::vector<PlainItem> items(parts * std::size(kPassIds));
    std::vector<std::vector<Record>> lists(std::size(kPassIds));
    for (std::vector<Record>& list : lists)
        list.reserve(parts);
    const float* m = scene.view.camera.view.m;
    const uint32_t viewMask = scene.view.ViewMask();
    for (auto _ : state) {
        for (std::vector<Record>& list : lists)
            list.clear();
        size_t next = 0;
        for (const MeshPartRef& ref : scene.model.meshParts) {
            MeshPart& part = *ref;
            if ((part.renderData.passMask & viewMask) == 0 || (part.renderData.flags & (1u << 10)) != 0)
                continue;
            const BoundingBox& box = part.geometry->bounds;
            const Vector4f centre {(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                   (box.min.z + box.max.z) * 0.5f, 1.0f};
            const Vector4f half {(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                                 (box.max.z - box.min.z) * 0.5f, 0.0f};
            const float depth = centre.x * m[2] + centre.y * m[6] + centre.z * m[10] + m[14]
                                - (std::fabs(half.x * m[2]) + std::fabs(half.y * m[6]) + std::fabs(half.z * m[10]));
            const uint8_t layer = part.submitTraits.layers.IsEmpty() ? 255 : part.submitTraits.layers[0];
            for (size_t p = 0; p < std::size(kPassIds); ++p) {
                PassProgramSlot& slot = part.renderData.passes[kPassIds[p]];
                slot.active = slot.allowed & scene.effects;
                PlainItem& item = items[next++];
                item.part = &part;
                item.level = 0;
                item.depth = depth;
                item.centre = centre;
                item.halfExtents = half;
                std::memset(item.rest, 0, sizeof item.rest);
                const RenderSortKey key = (RenderSortKey(kPassIds[p]) << 56) | (RenderSortKey(slot.ProgramId()) << 40)
                                          | (RenderSortKey(std::bit_cast<uint32_t>(depth) >> 8) << 8) | layer;
                lists[p].push_back(Record {key, &item, &part});
            }
        }
        benchmark::DoNotOptimize(items.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_item"] = benchmark::Counter(double(parts * std::size(kPassIds)) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (size_t parts : {kParts, kPooledParts}) {
        const std::string name = "ModelSubmission" + std::to_string(parts);
        hvn::bench::RegisterPair(
            name + "Parts5Passes",
            [parts](benchmark::State& state) { SubmitModel(state, parts, Filing::KeptSteady); },
            [parts](benchmark::State& state) { AppendRecords(state, parts); });
        hvn::bench::RegisterPair(
            name + "Parts5PassesCameraMovedOnce",
            [parts](benchmark::State& state) { SubmitModel(state, parts, Filing::KeptCameraMovedOnce); },
            [parts](benchmark::State& state) { AppendRecords(state, parts); });
        hvn::bench::RegisterPair(
            name + "Parts5PassesCameraMoving",
            [parts](benchmark::State& state) { SubmitModel(state, parts, Filing::KeptCameraMoving); },
            [parts](benchmark::State& state) { AppendRecords(state, parts); });
        hvn::bench::RegisterPair(
            name + "Parts5PassesUncached",
            [parts](benchmark::State& state) { SubmitModel(state, parts, Filing::Uncached); },
            [parts](benchmark::State& state) { AppendRecords(state, parts); });
        hvn::bench::RegisterPair(
            name + "PartsVsAppendWithItems",
            [parts](benchmark::State& state) { SubmitModel(state, parts, Filing::Uncached); },
            [parts](benchmark::State& state) { AppendRecordsWithItems(state, parts); });
        hvn::bench::RegisterPair(
            name + "PartsVsPlainFiling",
            [parts](benchmark::State& state) { SubmitModel(state, parts, Filing::Uncached); },
            [parts](benchmark::State& state) { FileByHand(state, parts); });
    }
    return hvn::bench::RunPairs(argc, argv);
}

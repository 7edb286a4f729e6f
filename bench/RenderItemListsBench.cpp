// Render-item lists: the program-depth pre-pass and key sort of 10,000 mode-2 entries beside
// std::sort of the same keys; a steady collection of 10,000 items (which must allocate nothing);
// and a view run of 5,000 trivial items on a direct llvmpipe context beside a plain loop that
// issues the same draws.
#include "core/Allocator.h"
#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"

#include "BenchContext.h"
#include "BenchRatio.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace hvn;

// Sets three parts of the render-item path beside plain equivalents: sorting a bucket, collecting
// items from a drawable, and running a view that draws triangles. The drawables here own their
// items in a vector and file pointers to them into RenderItemLists; SceneRenderer collects them,
// and a pass sorts its bucket and reaches the items' Draw. Since the lists only point at the
// items, they are emptied before the items go. The drawing pair shares WithDirectContext,
// PrepareTriangle and one glFinish per iteration, so what differs is the list handling.
constexpr size_t kSortEntries = 10000;
constexpr size_t kCollectedItems = 10000;
constexpr size_t kDrawnItems = 5000;

// An item that lives in the benchmark's own array: Release only counts.
class PlainItem final : public RenderItem {
public:
    // Must not free: the item is an element of a vector, not an allocation of its own.
    void Release() override { ++releases; }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override {}
    ~PlainItem() override = default;
    uint64_t releases = 0;
};

// Mode-2 keys over 200 programs with random depths, and their items.
struct SortInput {
    std::vector<PlainItem> items = std::vector<PlainItem>(kSortEntries);
    std::vector<RenderSortKey> keys = std::vector<RenderSortKey>(kSortEntries);

    SortInput()
    {
        // The fixed seed gives both sort benchmarks the same keys.
        std::mt19937 random(104);
        for (size_t i = 0; i < kSortEntries; ++i) {
            const uint32_t program = random() % 200;
            const float depth = float(random() % 100000) * 0.1f;
            items[i].viewDepth = depth;
            // Program from bit 40 up, depth in sixteenths from bit 8, eight random bits below. The
            // largest depth, 9999.9, gives 159998, which needs 18 bits and so stays clear of the
            // program. Program 3 at depth 100 gives (3 << 40) | (1600 << 8) plus the random bits.
            keys[i] = (uint64_t(program) << 40) | (uint64_t(uint32_t(depth * 16.0f)) << 8) | (random() & 0xFF);
        }
    }
};

// The sort leaves the bucket in order, so the entries are filed afresh and regrouped is cleared in
// each iteration; otherwise later rounds would start from sorted data. The refiling is inside the
// measured time.
void PrepassAndSort(benchmark::State& state)
{
    SortInput input;
    RenderItemLists lists;
    std::vector<RenderItemEntry>& entries = lists.Bucket(4, 0).entries;
    entries.resize(kSortEntries);
    for (auto _ : state) {
        // The filing a frame would make, then the pass's pre-pass and sort.
        for (size_t i = 0; i < kSortEntries; ++i)
            entries[i] = RenderItemEntry {input.keys[i], &input.items[i], nullptr};
        lists.Bucket(4, 0).regrouped = 0;
        benchmark::DoNotOptimize(lists.SortBucket(4, 0));
        benchmark::ClobberMemory();
    }
    // Drops the item pointers while input is still alive, ahead of the lists' own destruction.
    for (RenderItemEntry& entry : entries)
        entry.item = nullptr;
}

void StdSortOfKeys(benchmark::State& state)
{
    SortInput input;
    std::vector<RenderSortKey> keys(kSortEntries);
    for (auto _ : state) {
        // Restores the unsorted order, as the other side does by refiling; here only the bare keys
        // move, not whole entries.
        std::copy(input.keys.begin(), input.keys.end(), keys.begin());
        std::sort(keys.begin(), keys.end());
        benchmark::ClobberMemory();
    }
}

// Files the same 10,000 items into one bucket of each of two rows, as a scene of models would.
class SteadyDrawable final : public Drawable {
public:
    SteadyDrawable()
        : m_items(kCollectedItems)
    {
    }
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&) override
    {
        // 7919 shares no factor with 10000, so the keys are a permutation of 0 to 9999: items 1, 2
        // and 3 get 7919, 5838 and 3757. The i % 10 spreads the items evenly, 1000 to each of ten
        // values.
        for (size_t i = 0; i < kCollectedItems; ++i)
            lists.Add(RenderSortKey(i * 7919 % kCollectedItems), RenderItemPtr(&m_items[i]), this, uint32_t(i % 10),
                      3);
    }

private:
    std::vector<PlainItem> m_items;
};

void SteadyCollection(benchmark::State& state)
{
    const PassDescriptor descriptors[] = {{3, 1024, 0}};
    SceneRenderer renderer(nullptr, nullptr, descriptors, 16, 0);
    SteadyDrawable drawable;
    renderer.AddSubmitter(&drawable);
    RenderView view;
    // The first collection sizes the arrays; every later one must reuse them.
    renderer.CollectRenderItems(nullptr, view, nullptr, view.effects);
    // Read after the first collection, so growth of the arrays on first use is not counted.
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state)
        renderer.CollectRenderItems(nullptr, view, nullptr, view.effects);
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    state.counters["allocations"] = double(allocations);
    if (allocations != 0)
        state.SkipWithError("a steady collection allocated");
    // The drawable is declared after the renderer and so is destroyed first; the lists must let go
    // of its items before that.
    renderer.Lists().ReleaseAll();
}

void SteadyVectorFill(benchmark::State& state)
{
    std::vector<PlainItem> items(kCollectedItems);
    std::array<std::vector<RenderItemEntry>, 10> buckets;
    // Room for 10000 in each, though only 1000 arrive; clear keeps the capacity, so the loop never
    // reallocates.
    for (auto& bucket : buckets)
        bucket.reserve(kCollectedItems);
    for (auto _ : state) {
        for (auto& bucket : buckets)
            bucket.clear();
        for (size_t i = 0; i < kCollectedItems; ++i)
            buckets[i % 10].push_back({RenderSortKey(i * 7919 % kCollectedItems), &items[i], nullptr});
        benchmark::ClobberMemory();
    }
}

// ---- The view run of 5,000 trivial draws.

constexpr std::array<float, 21> kTriangle {-0.1f, -0.1f, 0.0f, 1, 0, 0, 1, 0.1f, -0.1f, 0.0f, 0, 1, 0, 1,
                                           0.0f,  0.1f,  0.0f, 0, 0, 1, 1};

// The layout is given the addresses of format and vertices, so they are declared before it, and
// the struct must stay where it is while the layout is in use.
struct TriangleSetup {
    VertexAttributeSet format;
    GpuBuffer vertices;
    VertexLayout layout;

    bool Create()
    {
        static VertexAttributeDesc attributes[2];
        attributes[0].Init("aPos", 2, 0, 0, 0);
        attributes[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(attributes, 2);
        if (!vertices.CreateVertexBuffer(sizeof kTriangle, kTriangle.data()))
            return false;
        layout.Init();
        layout.Assign(&format, &vertices);
        return true;
    }
};

// Used by both sides, so each draw has the same state changes. The program set and the predefined
// states must have been created.
void PrepareTriangle(DrawState& state, VertexLayout& layout)
{
    state.SetVertexLayout(&layout);
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.program = &PrimitiveProgramSet::Instance()->Program(0);
    pipeline.raster = &PredefinedStates::Instance()->rasterStates[3].state;
}

class TriangleItem final : public RenderItem {
public:
    void Release() override {}
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        RenderContext& context = *RenderDevice::Get()->MainContext();
        // The incoming state is const and belongs to the caller, so the changes go into a copy.
        DrawState own;
        own.CopyFrom(drawState);
        PrepareTriangle(own, *layout);
        context.ApplyDrawState(own);
        context.DrawArrays(GL_TRIANGLES, 0, 3);
    }
    ~TriangleItem() override = default;
    VertexLayout* layout = nullptr;
};

class TriangleDrawable final : public Drawable {
public:
    explicit TriangleDrawable(VertexLayout& layout)
        : m_items(kDrawnItems)
    {
        for (TriangleItem& item : m_items)
            item.layout = &layout;
    }
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&) override
    {
        // The keys rise with i, so the items are filed already in order; the 2 here is the bucket
        // TrianglePass asks for.
        for (size_t i = 0; i < kDrawnItems; ++i)
            lists.Add(RenderSortKey(i), RenderItemPtr(&m_items[i]), this, 2, 1);
    }

private:
    std::vector<TriangleItem> m_items;
};

class TrianglePass final : public RenderPass {
public:
    TrianglePass()
        : RenderPass(1)
    {
    }
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override
    {
        SortBucket(renderer, drawState, effects, view, lists, 2);
    }
};

// Runs body with a live context, the predefined states, the built-in programs and a triangle
// buffer. If the context, the programs or the buffer cannot be made, the benchmark is skipped with
// a message and body does not run.
template <typename Body>
void WithDirectContext(benchmark::State& state, Body&& body)
{
    bench::DirectMainContext direct;
    if (!direct.Ok()) {
        state.SkipWithError(direct.Failure());
        return;
    }
    PredefinedStates::CreateInstance();
    if (PrimitiveProgramSet::Create() == nullptr) {
        state.SkipWithError("no built-in programs");
    } else {
        // Scoped to this branch so the vertex buffer goes while the context and the program set
        // still exist.
        TriangleSetup setup;
        if (setup.Create())
            body(setup);
        else
            state.SkipWithError("no vertex buffer");
    }
    PrimitiveProgramSet::Destroy();
    PredefinedStates::DestroyInstance();
}

void ViewRunOfTrivialItems(benchmark::State& state)
{
    WithDirectContext(state, [&](TriangleSetup& setup) {
        SceneRenderer renderer(nullptr, nullptr, {}, 4, 0);
        TriangleDrawable drawable(setup.layout);
        renderer.AddSubmitter(&drawable);
        TrianglePass pass;
        RenderView view;
        view.AddPass(&pass);
        for (auto _ : state) {
            renderer.RenderView(nullptr, view, nullptr, view.effects, 0);
            glFinish();
        }
        // As in SteadyCollection, the drawable is destroyed before the renderer, so the lists are
        // emptied here.
        renderer.Lists().ReleaseAll();
    });
}

void PlainDrawLoop(benchmark::State& state)
{
    WithDirectContext(state, [&](TriangleSetup& setup) {
        RenderContext& context = *RenderDevice::Get()->MainContext();
        for (auto _ : state) {
            // One state per round takes the place of the pass's state, copied for each draw as
            // TriangleItem does.
            DrawState passState;
            for (size_t i = 0; i < kDrawnItems; ++i) {
                DrawState own;
                own.CopyFrom(passState);
                PrepareTriangle(own, setup.layout);
                context.ApplyDrawState(own);
                context.DrawArrays(GL_TRIANGLES, 0, 3);
            }
            glFinish();
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("PrepassAndSort10000", PrepassAndSort, StdSortOfKeys);
    hvn::bench::RegisterPair("SteadyCollection10000", SteadyCollection, SteadyVectorFill);
    hvn::bench::RegisterPair("ViewRun5000Items", ViewRunOfTrivialItems, PlainDrawLoop);
    return hvn::bench::RunPairs(argc, argv);
}

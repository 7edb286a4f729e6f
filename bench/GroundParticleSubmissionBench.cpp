// Expanding 2,047 particles into camera-facing quads on the CPU beside a memcpy of the same
// 262,016 bytes (four 32-byte vertices each); and filing 256 terrain meshes into a five-pass
// view's render-item lists beside a plain loop of the same number of RenderItemLists::Add calls
// with ready-made items. The filing of a steady frame must allocate nothing once the lists and
// item stores are warm; the 1,280 items of a frame are more than the 256 the terrain item pool
// holds.
#include "core/Allocator.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/particles/ParticleRenderItem.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/terrain/TerrainSubmission.h"
#include "shaders/ShaderEffectId.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

// Times two pairs, each a renderer step set against a simpler loop that handles the same amount of
// data. The particle pair shares only the particle count and the vertex size. The terrain pair
// shares GroundScene: both sides submit it once before timing and count the filed items, so the
// reference adds exactly as many items as the measured side files. Both terrain loops empty the
// lists after each run with the timer paused, so the emptying is not part of the result.
constexpr size_t kParticles = 2047;
constexpr size_t kMeshes = 256;
// The view gets one pass for each id, and AddReadyItems spreads its items over the same ids. Id 1
// is left out, so an index into this array is not a pass id.
constexpr uint32_t kPassIds[] = {0, 2, 3, 4, 5};

class IdlePass final : public RenderPass {
public:
    explicit IdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

class OneEmitterSource final : public ParticleDrawSource {
public:
    explicit OneEmitterSource(size_t count) : m_particles(count)
    {
        for (size_t i = 0; i < count; ++i) {
            Particle& p = m_particles[i];
            // The moduli make neighbouring particles differ: depth runs from 500 to 600 and size
            // from 2 to 8. Particle 20 sits at (20, 3, 520) with size 8.
            p.position = Vector3f {float(i), float(i % 17), 500.0f + float(i % 101)};
            p.size = 2.0f + float(i % 7);
            p.rotation = 0.01f * float(i);
            // The index is at most 2,046 (0x7fe), so the sum changes only the low 16 bits and the
            // top byte stays 0xff.
            p.packedColour = 0xff8040c0u + uint32_t(i);
        }
    }
    [[nodiscard]] size_t EmitterCount() const override { return 1; }
    [[nodiscard]] ParticleDrawEmitter Emitter(size_t) const override
    {
        ParticleDrawEmitter emitter;
        emitter.atlasSlot = 7;
        emitter.particles = m_particles;
        return emitter;
    }

private:
    std::vector<Particle> m_particles;
};

void ExpandParticles(benchmark::State& state)
{
    OneEmitterSource source(kParticles);
    std::vector<ParticleVertex> vertices(kParticleBatchCapacity * 4);
    size_t batches = 0;
    for (auto _ : state) {
        // The callback adds up the counts it is given, not the number of calls. The total runs on
        // over all iterations, and the division after the loop brings it back to one frame.
        ExpandParticleBatches(source, std::span<ParticleVertex>(vertices), [&](size_t count) { batches += count; });
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["particles_per_frame"] = double(batches) / double(state.iterations());
}

void CopyParticleBytes(benchmark::State& state)
{
    const size_t bytes = kParticles * 4 * sizeof(ParticleVertex);
    std::vector<uint8_t> from(bytes, 0x5a);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Nothing reads the destination, so without this and the clobber the compiler could drop
        // the copy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytes);
}

struct GroundScene {
    // Owns the passes, while the view is given raw pointers. Those stay valid as this vector grows
    // because each pass is its own heap object, and being declared before the view it is destroyed
    // after it.
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    std::vector<std::unique_ptr<TerrainMesh>> meshes;
    TerrainSubmitSettings settings;
    ShaderEffectSet effects;

    GroundScene()
    {
        for (uint32_t id : kPassIds) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
        for (size_t i = 0; i < kMeshes; ++i) {
            auto mesh = std::make_unique<TerrainMesh>();
            mesh->levelIndex = int32_t(i % 4);
            // Lays the meshes out as 16 by 16 squares of 512 units. Mesh 17 gets x = 512, z = 612
            // and level index 1.
            const float x = float(i % 16) * 512.0f;
            const float z = 100.0f + float(i / 16) * 512.0f;
            mesh->boundsMin = {x, 0.0f, z, 0.0f};
            mesh->boundsMax = {x + 512.0f, 2000.0f, z + 512.0f, 0.0f};
            mesh->renderPart.AssignLevelEffects();
            // Bits 0, 2, 3, 4, 5 and 9 are set. The first five match the ids in kPassIds; the view
            // has no pass with id 9.
            mesh->renderPart.passMask = 0x23d;
            meshes.push_back(std::move(mesh));
        }
        for (size_t id : {kEffectViewTransforms, kEffectVertexColour, kEffectSunlightDirectLighting, kEffectTextureAtlas,
                          kEffectTextureAlbedoGlobal, kEffectSunlightShadows, kEffectFogDistance, kEffectLightScattering})
            effects.Set(id);
    }

    void Submit(RenderItemLists& lists)
    {
        // Made anew on each call, so its construction is part of the timed cost.
        TerrainMeshSubmitter submitter(lists, view, effects, settings);
        for (const std::unique_ptr<TerrainMesh>& mesh : meshes)
            submitter.SubmitGroups(*mesh, {});
    }
};

// Sums the entries of every bucket in every pass row, whoever filed them. Call it after Submit and
// before ReleaseAll.
size_t FiledTerrainItems(const RenderItemLists& lists)
{
    size_t n = 0;
    for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
        for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
            n += lists.Bucket(p, b).entries.size();
    return n;
}

void SubmitTerrain(benchmark::State& state)
{
    GroundScene scene;
    RenderItemLists lists;
    // Warm-up: the bucket arrays grow to their steady size, the item stores are made.
    scene.Submit(lists);
    const size_t items = FiledTerrainItems(lists);
    lists.ReleaseAll();
    // The difference taken after the loop spans the untimed ReleaseAll calls as well, so an
    // allocation made there also shows in allocations_per_frame.
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state) {
        scene.Submit(lists);
        state.PauseTiming();
        lists.ReleaseAll();
        state.ResumeTiming();
    }
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    state.counters["items"] = double(items);
    // An inverted rate is time divided by items, in seconds: 1,280 items over 1,000 runs in 0.0128
    // s give 1e-8, which is 10 ns an item.
    state.counters["ns_per_item"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}

// An item that belongs to nobody: its release does nothing, so the reference's items can be
// added again frame after frame.
class KeptItem final : public RenderItem {
public:
    void Release() override {}
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override {}
};

void AddReadyItems(benchmark::State& state)
{
    GroundScene scene;
    RenderItemLists lists;
    scene.Submit(lists);
    const size_t items = FiledTerrainItems(lists);
    lists.ReleaseAll();
    // Sized once and never resized, because the lists are given pointers into it. It is destroyed
    // before the lists, so the ReleaseAll that ends each run has to come before this goes out of
    // scope.
    std::vector<KeptItem> kept(items);
    for (auto _ : state) {
        for (size_t i = 0; i < items; ++i) {
            // Deals the items out in turn: item 7 has 7 % 5 = 2 and goes to pass 3, with the sort
            // key 7 << 24.
            const uint32_t pass = kPassIds[i % std::size(kPassIds)];
            lists.Add(RenderSortKey(i) << 24, RenderItemPtr(&kept[i]), nullptr, 0, pass);
        }
        state.PauseTiming();
        lists.ReleaseAll();
        state.ResumeTiming();
    }
    state.counters["ns_per_item"] =
        benchmark::Counter(double(items) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ExpandParticles2047", ExpandParticles, CopyParticleBytes);
    hvn::bench::RegisterPair("SubmitTerrain256Meshes5Passes", SubmitTerrain, AddReadyItems);
    return hvn::bench::RunPairs(argc, argv);
}

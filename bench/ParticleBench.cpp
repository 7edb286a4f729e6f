// Particle definitions and systems: Load plus both conversions for 2,000 emitter files, beside a
// plain loop reading the same bytes; and one frame's step of 1,024 systems of 16 emitters split
// over the renderer's pool, beside the same updates on the calling thread (the ratio printed is
// the inverse of the speed-up); and the emitter step of 4,096 emitters of 128 particles (drag,
// acceleration, a force, sizes, fades and spin), beside a plain loop integrating the same arrays,
// with the heap allocations the step made.
#include "archive/ArchiveHandle.h"
#include "archive/StaticTableSource.h"
#include "core/Allocator.h"
#include "core/ThreadPool.h"
#include "models/particles/ParticleDefinitionSet.h"
#include "models/particles/ParticleSystem.h"

#include "BenchRatio.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

// Covers three costs of particles: loading definitions, stepping systems across threads, and
// stepping emitters one by one. MemorySource supplies generated files to both loading functions,
// and MakeSystems gives the split and single-thread steps equal starting data. EmitterStep and
// PlainIntegration start from the same positions, directions and speeds, though one keeps
// particles in emitters and the other in flat arrays. Setup comes before the timed loops, except
// that a new definition set is built on each loading pass.
constexpr uint32_t kEmitterFiles = 2000;
constexpr size_t kSystems = 1024;
constexpr size_t kEmittersPerSystem = 16;
// With the counts above, one frame steps 1024 * 16 * 64 = 1,048,576 particles.
constexpr size_t kParticlesPerEmitter = 64;

// A typical emitter file: ranges, colours, lifetimes, speeds, an angular range and a short list.
std::vector<uint8_t> EmitterFile(uint32_t i)
{
    std::vector<uint8_t> b;
    auto u8 = [&](uint32_t v) { b.push_back(uint8_t(v)); };
    // Multi-byte values are written high byte first: 900 is 0x0384 and becomes 0x03, 0x84. The
    // cast in u8 drops the higher bits, so no masking is needed.
    auto u16 = [&](uint32_t v) { u8(v >> 8); u8(v); };
    auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v); };
    // Several values depend on i, so the files differ in content while all have the same length.
    u8(1); u16(i % 2048); u16(2047); u16(10); u16(900);
    u8(3); u32(4000 + i); u32(90000);
    u8(4); u8(1); u8(200);
    u8(6); u32(0x80FF2010u + i); u32(0x4010FF20u);
    u8(18); u32(0xC0808080u);
    u8(7); u16(50); u16(150 + i % 100);
    u8(8); u16(64); u16(320);
    u8(22); u32(120000);
    u8(35); u8(1); u16(0x0123); u16(0x8456); u8(3);
    u8(10); u8(3); u16(1); u16(2); u16(3);
    u8(0);
    return b;
}

// Holds the files in memory and answers Ready to each request, so loading involves no waiting and
// no disk. Group 0 selects the emitter files and any other group the effectors; the file index is
// not checked and has to be below FileIdLimit.
class MemorySource final : public StaticTableSource {
public:
    MemorySource()
    {
        for (uint32_t i = 0; i < kEmitterFiles; ++i)
            emitters.push_back(MakeSharedBlock(EmitterFile(i)));
        const std::vector<uint8_t> effector = { 3, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 3, 4, 1, 0, 0, 16, 0, 0 };
        effectors.push_back(MakeSharedBlock(effector));
    }
    ArchiveStatus RequestGroup(ArchiveHandle&, uint32_t) override { return ArchiveStatus::Ready; }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    uint32_t FileIdLimit(const ArchiveHandle&, uint32_t group) const override
    {
        return uint32_t(group == 0 ? emitters.size() : effectors.size());
    }
    ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle&, uint32_t group, uint32_t file) override
    {
        out = group == 0 ? emitters[file] : effectors[file];
        return ArchiveStatus::Ready;
    }

    std::vector<DataBlockRef> emitters;
    std::vector<DataBlockRef> effectors;
};

void LoadAndBuild(benchmark::State& state)
{
    MemorySource source;
    ArchiveHandle handle;
    for (auto _ : state) {
        // A new set for each pass makes Load start from nothing; its construction and destruction
        // are therefore timed too.
        ParticleDefinitionSet set(&source, &handle, ParticleArchiveSettings {});
        // Aborts on a failed or partial load, which would otherwise show up as a fast result.
        if (!set.Load() || set.EmitterDefinitionCount() != kEmitterFiles)
            std::abort();
        set.BuildEmitters();
        set.BuildEffectors();
        // Comes after both conversions.
        set.FreeDecoded();
        benchmark::DoNotOptimize(set.Emitters().data());
    }
}

void ReadBytes(benchmark::State& state)
{
    MemorySource source;
    ArchiveHandle handle;
    for (auto _ : state) {
        uint64_t sum = 0;
        // Fetches the same files through the same source, so the reference also pays for the
        // lookups.
        for (uint32_t group : { 0u, 1u }) {
            for (uint32_t i = 0; i < source.FileIdLimit(handle, group); ++i) {
                DataBlockRef block;
                (void)source.FetchOrRequestFile(block, handle, group, i);
                for (uint8_t byte : block->Bytes())
                    sum += byte;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

std::vector<std::unique_ptr<ParticleSystem>> MakeSystems()
{
    std::vector<std::unique_ptr<ParticleSystem>> systems;
    for (size_t s = 0; s < kSystems; ++s) {
        auto system = std::make_unique<ParticleSystem>();
        for (size_t e = 0; e < kEmittersPerSystem; ++e) {
            ParticleEmitter emitter;
            // This and the particle lifetime below are set very high so that nothing is meant to
            // expire and the work per step stays level.
            emitter.lifetime = 1 << 30;
            for (size_t p = 0; p < kParticlesPerEmitter; ++p) {
                Particle particle;
                particle.position = Vector3f { float(s), float(e), float(p) };
                particle.lifetime = 1.0e9f;
                emitter.particles.PushBack(particle);
            }
            // Moved, so the emitter just filled need not be copied with its 64 particles.
            system->emitters.push_back(std::move(emitter));
        }
        systems.push_back(std::move(system));
    }
    return systems;
}

void SplitStep(benchmark::State& state)
{
    auto systems = MakeSystems();
    // Plain pointers for the split; systems keeps the ownership and has to outlive the loop.
    std::vector<ParticleSystem*> list;
    for (auto& s : systems)
        list.push_back(s.get());
    ThreadPool pool;
    // The workers are started before timing and shut down after it, so thread creation is not part
    // of the step.
    pool.Init(ThreadPool::ImmediateWorkerCount(), ThreadPool::kImmediateName);
    ParticleUpdateSplit split;
    for (auto _ : state)
        split.Run(pool, list, 0.02f);
    pool.Shutdown();
}

void MainThreadStep(benchmark::State& state)
{
    auto systems = MakeSystems();
    for (auto _ : state) {
        // The same step length as SplitStep uses, with one system after another on this thread.
        for (auto& s : systems)
            s->Update(0.02f);
    }
}

constexpr size_t kStepEmitters = 4096;
constexpr size_t kStepParticles = 128;

// The end values of 1.0e9 keep acceleration, size change and fading active for the whole run, so
// each step does the full work. The force index 0 refers to the single force that EmitterStep puts
// into its registry.
ParticleEmitterDefinition StepDefinition()
{
    ParticleEmitterDefinition def;
    def.dragMode = 1;
    def.dragFactor = 0.0001f;
    def.accelerationSwitch = 1.0f;
    def.accelerationEnd = 1.0e9f;
    def.accelerationRate = 2.0f;
    def.sizeChangeEnd = 1.0e9f;
    def.sizeRate = 0.5f;
    def.colourFadeEnd = 1.0e9f;
    def.alphaFadeEnd = 1.0e9f;
    def.fadeRate[0] = def.fadeRate[1] = def.fadeRate[2] = def.fadeRate[3] = 1.0f;
    def.forceIndices = { 0 };
    return def;
}

void EmitterStep(benchmark::State& state)
{
    const ParticleEmitterDefinition def = StepDefinition();
    // The emitters are given pointers to this registry, so it is declared ahead of them and
    // destroyed after them.
    ParticleRegistry registry;
    registry.forces.push_back({ Vector3f { 0.0f, -9.8f, 0.0f }, 0 });
    std::vector<ParticleEmitter> emitters;
    // Reserving the full count prevents reallocation while the vector fills, so the emitters are
    // not moved.
    emitters.reserve(kStepEmitters);
    for (size_t e = 0; e < kStepEmitters; ++e) {
        emitters.emplace_back(def, &registry, nullptr, nullptr);
        ParticleEmitter& emitter = emitters.back();
        emitter.SetPoints({ 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 1.0f });
        // Set so that no new particles join and the count remains at 128.
        emitter.emissionStopped = 1;
        for (size_t p = 0; p < kStepParticles; ++p) {
            Particle particle;
            particle.position = Vector3f { float(e), float(p), 1.0f };
            particle.direction = Vector3f { 0.1f, 1.0f, 0.2f };
            particle.speed = 5.0f;
            particle.lifetime = 1.0e9f;
            particle.angularSpeed = 0.5f;
            // Turns on the fades whose rates StepDefinition sets.
            particle.colourFading = 1;
            particle.alphaFading = 1;
            emitter.particles.PushBack(particle);
        }
    }
    // Read after the setup, so the counter shows what the steps allocated. The figure is the total
    // over all iterations, not per step.
    const uint64_t allocationsBefore = SystemAllocator::AllocationCount();
    BoundingBox box;
    for (auto _ : state) {
        for (ParticleEmitter& emitter : emitters)
            benchmark::DoNotOptimize(emitter.Update(box, 0.02f));
        benchmark::DoNotOptimize(box);
    }
    state.counters["heap_allocs"] = double(SystemAllocator::AllocationCount() - allocationsBefore);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kStepEmitters * kStepParticles));
}

void PlainIntegration(benchmark::State& state)
{
    const size_t n = kStepEmitters * kStepParticles;
    std::vector<float> px(n), py(n), pz(n), dx(n, 0.1f), dy(n, 1.0f), dz(n, 0.2f), speed(n, 5.0f), age(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        // Recreates the positions of EmitterStep from the flat index: 300 is emitter 2, particle
        // 44.
        px[i] = float(i / kStepParticles);
        py[i] = float(i % kStepParticles);
        pz[i] = 1.0f;
    }
    const float h = 0.02f;
    for (auto _ : state) {
        for (size_t e = 0; e < kStepEmitters; ++e) {
            // The bounds start inverted, so the first particle replaces both ends. They are reset
            // for each emitter, giving one box per 128 particles.
            float lo[3] = { 3.4e38f, 3.4e38f, 3.4e38f };
            float hi[3] = { -3.4e38f, -3.4e38f, -3.4e38f };
            for (size_t i = e * kStepParticles; i < (e + 1) * kStepParticles; ++i) {
                age[i] += h;
                // The direction changes before the position uses it. In the first step dy falls
                // from 1 to 0.804, and py then grows by 0.804 * 5 * 0.02 = 0.0804.
                dy[i] -= 9.8f * h;
                px[i] += dx[i] * speed[i] * h;
                py[i] += dy[i] * speed[i] * h;
                pz[i] += dz[i] * speed[i] * h;
                lo[0] = std::min(lo[0], px[i]);
                lo[1] = std::min(lo[1], py[i]);
                lo[2] = std::min(lo[2], pz[i]);
                hi[0] = std::max(hi[0], px[i]);
                hi[1] = std::max(hi[1], py[i]);
                hi[2] = std::max(hi[2], pz[i]);
            }
            benchmark::DoNotOptimize(lo);
            benchmark::DoNotOptimize(hi);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("LoadBuild2000", LoadAndBuild, ReadBytes);
    hvn::bench::RegisterPair("Step1024x16", SplitStep, MainThreadStep);
    hvn::bench::RegisterPair("EmitterUpdate4096x128", EmitterStep, PlainIntegration);
    return hvn::bench::RunPairs(argc, argv);
}

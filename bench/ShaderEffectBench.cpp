// Two per-draw costs of the shader effects. A block binding for a block the program lacks: the
// program's block-index cache answers -1 by name hash and name, beside the same decision made
// with a std::unordered_map keyed by the name's text. The per-draw effect pass: the registry
// walks the bits of (program set AND active set), beside a loop that asks a std::bitset about
// every one of the 106 ids.
#include "BenchContext.h"
#include "BenchRatio.h"
#include "gl/DrawState.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"
#include "gl/DeviceCapabilities.h"

#include <array>
#include <bitset>
#include <string>
#include <unordered_map>

namespace {

using namespace hvn;

// Times two lookups that usually end in nothing to do, each done 1,000 times per iteration so that
// a single call is large enough to measure. The block benchmark needs a linked program and so a
// real GL context, while the effect benchmarks run on a stub host with an unlinked program. Both
// effect functions enable the same effects and run them through the registry's objects, so they
// differ in how they find the effects to apply.
constexpr UniformBlockKey kBlock = MakeUniformBlockKey("ViewTransforms");
constexpr int kCallsPerIteration = 1000;

void CachedMissingBlock(benchmark::State& state)
{
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    {
        // The inner scope destroys the program while the GL context is still there; main is
        // destroyed after it.
        VertexAttributeDesc position;
        position.Init("aPos", 2, 0, 0, 0);
        ShaderProgram program("bench");
        if (!program.Init(bench::kColourVertexText, bench::kColourFragmentText, &position, 1)) {
            state.SkipWithError("program did not link");
        } else {
            // The first call does the real lookup and fills the cache; the timed calls then find
            // the stored -1.
            program.BindUniformBlock(0, kBlock);
            for (auto _ : state) {
                for (int i = 0; i < kCallsPerIteration; ++i)
                    program.BindUniformBlock(0, kBlock);
                // Makes the compiler treat memory as read and written here, so it cannot drop or
                // merge work across iterations.
                benchmark::ClobberMemory();
            }
            state.SetItemsProcessed(int64_t(state.iterations()) * kCallsPerIteration);
        }
    }
}

void StringMapReference(benchmark::State& state)
{
    // Holds the answer -1 for the name, just as the program's cache does after its first call.
    std::unordered_map<std::string, int> indices {{"ViewTransforms", -1}};
    int bound = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) {
            const char* name = kBlock.name;
            // Hides the pointer from the optimiser, so it cannot work out the lookup for a known
            // name ahead of time.
            benchmark::DoNotOptimize(name);
            // The map's key is a std::string, so each call builds one from the name and hashes its
            // text; that is the cost being compared. The result is used without an end check
            // because the name was put in above.
            int index = indices.find(name)->second;
            // Not taken with -1. The test stays so that both sides make the same decision, and
            // bound is kept alive after the loop.
            if (index >= 0)
                ++bound;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(bound);
    state.SetItemsProcessed(int64_t(state.iterations()) * kCallsPerIteration);
}

// No GPU work: the measured effects only append records and look up uniform locations.
class BenchHost : public ShaderEffectHost {
public:
    // Set in the constructor, so the capabilities are in place before a registry is built on this
    // host.
    BenchHost() { caps.shaderLevel = 3; }
    const DeviceCapabilities& Capabilities() const override { return caps; }
    int32_t ReserveSamplerSlot(int32_t slot) override { return slot + 1; }
    void KeepAlive(const RenderTargetPtr&) override {}
    RenderTargetPtr AcquireRenderTarget(const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        return RenderTargetPtr();
    }
    void MainContextSize(int32_t& width, int32_t& height) const override
    {
        width = 1;
        height = 1;
    }
    SkyBoxTable& SkyBoxes() override { return skyBoxes; }
    bool AllocateShadowAtlas(int32_t, const SunlightShadowSettings&) override { return false; }
    GpuTexture* ShadowAtlasTexture() override { return nullptr; }
    void ReleaseCausticsTechnique() override {}
    bool CreateCausticsTechnique(int32_t, int32_t) override { return false; }
    bool CreateDitherTexture(int32_t, const uint8_t*) override { return false; }
    bool BuildVolumetricPrograms(int32_t) override { return false; }
    void ReleaseVolumetricPrograms() override {}
    void ReleaseVolumetricResources() override {}
    bool CreateEnvironmentResources() override { return false; }
    void ReleaseEnvironmentResources() override {}

    // Handed out by reference, so the host must outlive the registry; both benchmarks declare it
    // first.
    DeviceCapabilities caps;
    SkyBoxTable skyBoxes;
};

// The two lists share deferred shadows and reflection, so a pass applies two effects. Ssao is
// active but not in the program, and the program's other six effects are not active, which gives
// both kinds of miss.
constexpr std::array<uint8_t, 3> kActive {kEffectDeferredShadows, kEffectSsao, kEffectReflection};
constexpr std::array<uint8_t, 8> kProgram {kEffectDeferredShadows, kEffectReflection, kEffectDiffuseMap,
                                           kEffectNormalMap,       kEffectFogDistance, kEffectViewTransforms,
                                           kEffectAlphaEnabled,    kEffectMsaa};

void RegistryEffectPass(benchmark::State& state)
{
    BenchHost host;
    ShaderEffectRegistry registry(host);
    for (uint8_t id : kActive)
        registry.Enable(id);
    // Built once before timing, as a program's effect set does not change from draw to draw.
    ShaderEffectSet programEffects = ShaderEffectSet::FromIdList(kProgram.data(), kProgram.size());
    // Never initialised, so no GL context is needed; the effects applied here just look up uniform
    // locations in it.
    ShaderProgram program("unlinked");
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) {
            // A new state for each pass, so the records start out empty and do not pile up over
            // the run.
            DrawState draw;
            registry.ForEachActive(draw, program, programEffects);
            benchmark::DoNotOptimize(draw.pipeline);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCallsPerIteration);
}

void BitsetScanReference(benchmark::State& state)
{
    BenchHost host;
    ShaderEffectRegistry registry(host);
    for (uint8_t id : kActive)
        registry.Enable(id);
    // The same two lists as plain bitsets, filled before the timing so that just the scan is
    // measured.
    std::bitset<kShaderEffectCount> active;
    std::bitset<kShaderEffectCount> inProgram;
    for (uint8_t id : kActive)
        active.set(id);
    for (uint8_t id : kProgram)
        inProgram.set(id);
    ShaderProgram program("unlinked");
    ShaderEffectSet programEffects = ShaderEffectSet::FromIdList(kProgram.data(), kProgram.size());
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) {
            DrawState draw;
            // Refers to this pass's own draw state, so it has to be made anew along with it.
            EffectDraw effectDraw {draw.MutablePipelineState(), program, programEffects};
            // Tests all 106 ids to find the two that are in both sets; the other 104 tests are the
            // overhead that walking the set bits avoids.
            for (size_t id = 0; id < kShaderEffectCount; ++id) {
                if (active.test(id) && inProgram.test(id))
                    registry.Effect(id).Apply(effectDraw);
            }
            benchmark::DoNotOptimize(draw.pipeline);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCallsPerIteration);
}

}

int main(int argc, char** argv)
{
    // The first name of a pair is followed by the measured function and then its reference;
    // swapping them would turn the comparison round.
    hvn::bench::RegisterPair("missing block binding x1000", CachedMissingBlock, StringMapReference);
    hvn::bench::RegisterPair("effect pass x1000", RegistryEffectPass, BitsetScanReference);
    return hvn::bench::RunPairs(argc, argv);
}

// Program source generation: both stages of the model program with the start-up feature set
// against copying strings of the same length, and both stages of a model program that the current
// GLSL library compiles whole against compiling them on llvmpipe (generation should stay far below
// one percent of compilation).
#include "BenchRatio.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/GlslCompiler.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectSet.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace hvn;

DeviceCapabilities Device()
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = 4;
    caps.shadingLanguageMinor = 50;
    caps.shaderTextureLod = true;
    caps.textureGather = true;
    caps.uniformBuffers = true;
    caps.multisampleTextures = true;
    caps.maxProgramTexelOffset = 7;
    caps.depthTextures = true;
    caps.shadowSamplers = true;
    caps.srgbTextures = true;
    caps.depthClamp = true;
    return caps;
}

ShaderEffectSet StartUpEffects()
{
    const uint8_t on[] = {7,  19, 20, 21, 22, 24, 55, 26, 60, 28, 38, 29, 33, 37, 48, 49, 53, 56, 23, 46, 47, 25, 51,
                          52, 57, 59, 63, 64, 66, 67, 68, 70, 69, 71, 72, 73, 74, 75, 76, 77, 78, 79, 83, 84, 87, 89,
                          88, 91, 93, 50, 43, 45, 101, 94, 95, 92};
    return ShaderEffectSet::FromIdList(on, sizeof(on));
}

// Features with which kind 0 compiles against the library as it stands.
ShaderEffectSet CompilingEffects()
{
    const uint8_t on[] = {28, 71, 73, 57, 59, 74};
    return ShaderEffectSet::FromIdList(on, sizeof(on));
}

void GenerateBothStages(benchmark::State& state, const ShaderEffectSet& effects)
{
    const ProgramCatalogue::Entry& entry = *ProgramCatalogue::Instance().Find(ProgramKind::ModelGeometry);
    DeviceCapabilities caps = Device();
    for (auto _ : state) {
        std::string vertex = entry.vertex->Generate(effects, caps);
        std::string fragment = entry.fragment->Generate(effects, caps);
        benchmark::DoNotOptimize(vertex.data());
        benchmark::DoNotOptimize(fragment.data());
    }
}

void Generate(benchmark::State& state) { GenerateBothStages(state, StartUpEffects()); }

void GenerateReference(benchmark::State& state)
{
    const ProgramCatalogue::Entry& entry = *ProgramCatalogue::Instance().Find(ProgramKind::ModelGeometry);
    const std::string vertex = entry.vertex->Generate(StartUpEffects(), Device());
    const std::string fragment = entry.fragment->Generate(StartUpEffects(), Device());
    for (auto _ : state) {
        std::string a = vertex;
        std::string b = fragment;
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}

void GenerateCompiling(benchmark::State& state) { GenerateBothStages(state, CompilingEffects()); }

void CompileReference(benchmark::State& state)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // Mesa would otherwise answer every compile after the first from its shader cache.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
    std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
    if (!gl) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    const ProgramCatalogue::Entry& entry = *ProgramCatalogue::Instance().Find(ProgramKind::ModelGeometry);
    const std::string vertex = entry.vertex->Generate(CompilingEffects(), Device());
    const std::string fragment = entry.fragment->Generate(CompilingEffects(), Device());
    for (auto _ : state) {
        std::string log = gl->Link(vertex, fragment);
        if (!log.empty()) {
            state.SkipWithError(log.c_str());
            return;
        }
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ModelSourceVsCopy", Generate, GenerateReference);
    hvn::bench::RegisterPair("ModelSourceVsCompile", GenerateCompiling, CompileReference);
    return hvn::bench::RunPairs(argc, argv);
}

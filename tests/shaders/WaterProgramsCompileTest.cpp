// The water programs (kind 10) for every feature set a water surface's slots can ask for: each
// slot's whole mask, each effect of a mask alone, and the masks with the flow and foam maps the
// key rules add. Every set must compile under the GLSL 1.30 and 4.50 headers with the reference
// front end and link on llvmpipe. A failure names the stage, the feature set and the log.
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/WaterProgramEffects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using test::Device;
using test::GlslStage;

constexpr int kWaterKind = 10;

std::string Generate(ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator = stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kWaterKind))
                                                                              : catalogue.Fragment(size_t(kWaterKind));
    return generator->Generate(effects, caps);
}

std::string Names(const ShaderEffectSet& effects)
{
    std::string names;
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (effects.Has(id))
            names += (names.empty() ? "" : " ") + std::string(ShaderEffectName(id));
    }
    return names.empty() ? "(none)" : names;
}

ShaderEffectSet With(ShaderEffectSet set, std::initializer_list<size_t> ids)
{
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// Debug views replace the colour; one at a time is what a device runs.
constexpr size_t kDebugViews[] = {kEffectDebugWireframe, kEffectDebugAlbedo, kEffectDebugNormals,
                                  kEffectDebugSunlightShadowCascade};

std::vector<ShaderEffectSet> FeatureSets()
{
    const std::span<const uint8_t> ids = WaterEffectIds();
    const std::span<const uint8_t> mapIds = WaterMapEffectIds();
    ShaderEffectSet lit = ShaderEffectSet::FromIdList(ids.data(), ids.size());
    for (size_t id : kDebugViews)
        lit.Clear(id);
    const ShaderEffectSet map = ShaderEffectSet::FromIdList(mapIds.data(), mapIds.size());
    const ShaderEffectSet reflected = With(lit, {kEffectClipPlane, kEffectClipPlaneClamp});
    const ShaderEffectSet caustics = With(lit, {kEffectCaustics, kEffectCausticsCompute, kEffectCausticsStencil});
    const ShaderEffectSet causticsStencil = With(lit, {kEffectCaustics, kEffectCausticsStencil});
    const ShaderEffectSet maps = With({}, {kEffectWaterNormalMaps, kEffectWaterFoamMap});
    std::vector<ShaderEffectSet> sets = {map, lit, reflected, caustics, causticsStencil, lit | maps, reflected | maps,
                                         caustics | maps, With(map, {kEffectWaterNormalMaps})};
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (lit.Has(id) || id == kEffectClipPlane || id == kEffectClipPlaneClamp || id == kEffectCaustics
            || id == kEffectCausticsCompute || id == kEffectCausticsStencil || id == kEffectWaterNormalMaps
            || id == kEffectWaterFoamMap) {
            sets.push_back(With(map, {id}));
        }
    }
    for (size_t id : kDebugViews)
        sets.push_back(With(lit, {id}));
    // Without the reflection image the environment cube reflects; without either nothing does.
    ShaderEffectSet environment = lit;
    environment.Clear(kEffectReflection);
    sets.push_back(environment);
    environment.Clear(kEffectGlobalEnvironmentmapping);
    sets.push_back(environment);
    return sets;
}

struct Source {
    std::string name;
    std::string vertex;
    std::string fragment;
};

std::vector<Source> Programs(int glslMajor, int glslMinor, Device device)
{
    const DeviceCapabilities caps = test::MakeDevice(device, glslMajor, glslMinor);
    std::vector<Source> sources;
    std::set<std::pair<std::string, std::string>> seen;
    for (const ShaderEffectSet& effects : FeatureSets()) {
        Source s {"GLSL " + std::to_string(glslMajor * 100 + glslMinor) + " [" + Names(effects) + "]",
                  Generate(ShaderStageType::Vertex, effects, caps), Generate(ShaderStageType::Fragment, effects, caps)};
        if (seen.insert({s.vertex, s.fragment}).second)
            sources.push_back(std::move(s));
    }
    return sources;
}

struct ProgramRun {
    int glslMajor;
    int glslMinor;
};
constexpr ProgramRun kRuns[] = {{1, 30}, {4, 50}};

std::string RunName(const ::testing::TestParamInfo<ProgramRun>& info)
{
    return "Glsl" + std::to_string(info.param.glslMajor * 100 + info.param.glslMinor);
}

class WaterProgramsRun : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(WaterProgramsRun, EveryFeatureSetCompilesWithTheReferenceFrontEnd)
{
    const ProgramRun& run = GetParam();
    std::vector<test::GlslSource> sources;
    for (Source& s : Programs(run.glslMajor, run.glslMinor, Device::Desktop)) {
        sources.push_back({s.name + " vertex", std::move(s.vertex), GlslStage::Vertex});
        sources.push_back({s.name + " fragment", std::move(s.fragment), GlslStage::Fragment});
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// GLSL 1.30 on a GL 3.0 compatibility context, 4.50 on a 4.5 core context.
TEST_P(WaterProgramsRun, EveryFeatureSetLinksOnLlvmpipe)
{
    const ProgramRun& run = GetParam();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    const bool core = run.glslMajor == 4;
    std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(
        core ? test::SurfacelessGl::Profile::Core : test::SurfacelessGl::Profile::Compatibility, core ? 4 : 3,
        core ? 5 : 0);
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    for (const Source& s : Programs(run.glslMajor, run.glslMinor, Device::Desktop)) {
        const std::string log = gl->Link(s.vertex, s.fragment);
        EXPECT_EQ(log, "") << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(WaterPrograms, WaterProgramsRun, ::testing::ValuesIn(kRuns), RunName);

// The bodies are real programs: the vertex stage places the packed position and the fragment
// stage lights the water colour, cuts at the clip plane and feeds the caustics image.
TEST(WaterGlsl, BodiesReadTheirInputs)
{
    const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    const ShaderEffectSet lit = With({}, {kEffectViewTransforms, kEffectWaterParameters});
    EXPECT_NE(Generate(ShaderStageType::Vertex, lit, caps).find("aWaterPosition_Depth.xyz"), std::string::npos);
    EXPECT_NE(Generate(ShaderStageType::Fragment, lit, caps).find("vColour.rgb * vVertexAlbedo.rgb"), std::string::npos);
    const std::string clipped = Generate(ShaderStageType::Fragment, With(lit, {kEffectClipPlane}), caps);
    EXPECT_NE(clipped.find("uClipPlane) < -0.5"), std::string::npos);
    const std::string compute = Generate(ShaderStageType::Fragment, With(lit, {kEffectCausticsCompute}), caps);
    EXPECT_NE(compute.find("imageAtomicAdd(uCausticsIntegerMap"), std::string::npos);
}

}
}

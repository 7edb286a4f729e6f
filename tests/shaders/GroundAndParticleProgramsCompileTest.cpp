// The ground programs (kinds 6 and 7) and the particle program (kind 11) for a table of feature
// sets: every set must compile under the GLSL 1.30 and 4.50 headers with the reference front end and
// link on llvmpipe. A failure names the kind, the stage, the feature set and the compiler's log.
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectId.h"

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

// Both suites walk this list through Programs, so a kind added here is compiled and linked with
// each feature set in each run.
constexpr int kKinds[] = {6, 7, 11};

// The kind indexes the catalogue, which must hold a generator for the stage asked for. Programs
// asks for both stages of each kind.
std::string Generate(int kind, ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator =
        stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator->Generate(effects, caps);
}

// Joins the names in id order with single spaces for the failure labels. An empty set reads
// "(none)", so its label never ends in bare brackets.
std::string Names(const ShaderEffectSet& effects)
{
    std::string names;
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (effects.Has(id))
            names += (names.empty() ? "" : " ") + std::string(ShaderEffectName(id));
    }
    return names.empty() ? "(none)" : names;
}

// The set comes in by value, so the caller's set is unchanged and one base can seed many variants.
ShaderEffectSet With(ShaderEffectSet set, std::initializer_list<size_t> ids)
{
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// Every feature the ground and particle files react to, alone and on a lit, textured draw; the
// start-up list; and the sets in which their texts meet.
std::vector<ShaderEffectSet> FeatureSets(bool kv8)
{
    // These 33 features each give two sets below. With the three opening sets and the six
    // combinations at the end that makes 75, or 225 programs for the three kinds before Programs
    // drops repeats.
    const size_t single[] = {kEffectTextureAtlas,       kEffectTextureAlbedoGlobal,  kEffectNormalMap,
                             kEffectCompressedNormals,  kEffectEtcChannelSwizzle,    kEffectGammaCorrectInputs,
                             kEffectSunlightDirectLighting, kEffectIrradianceLighting, kEffectAmbientLighting,
                             kEffectDiffuseLighting,    kEffectSpecularLighting,     kEffectAlbedoLighting,
                             kEffectPointLighting,      kEffectSsao,                 kEffectHdrScale,
                             kEffectFogDistance,        kEffectLightScattering,      kEffectCaustics,
                             kEffectClipPlane,          kEffectClipPlaneClamp,       kEffectViewportmap,
                             kEffectSunlightShadows,    kEffectDeferredShadows,      kEffectPointLightShadows,
                             kEffectStippleClipPlaneFade, kEffectSoftParticles,      kEffectRefraction,
                             kEffectVolumetricScattering, kEffectTransitions,        kEffectDebugNormals,
                             kEffectDebugTerrainSpecularMax, kEffectDebugTexelDensity, kEffectDepthOnlyGeometryPass};
    // Three of these four features are also in the list above, so adding one of them to the base
    // gives the base again. Programs drops such repeats by their generated text.
    const ShaderEffectSet base =
        With({}, {kEffectViewTransforms, kEffectTextureAtlas, kEffectSunlightDirectLighting, kEffectTextureAlbedoGlobal});
    std::vector<ShaderEffectSet> sets = {ShaderEffectSet {}, test::StartUpEffects(), base};
    // Alone, a feature's text must compile without leaning on declarations that another feature
    // brings; on the base it must also get along with lit, textured code.
    for (size_t id : single) {
        sets.push_back(With({}, {id}));
        sets.push_back(With(base, {id}));
    }
    // Lit ground with everything at once; scattered sunlight with fog; soft particles behind the
    // refraction image; deferred and direct sun shadows beside point lights.
    sets.push_back(With(base, {kEffectNormalMap, kEffectIrradianceLighting, kEffectPointLighting, kEffectSsao,
                               kEffectSunlightShadows, kEffectDeferredShadows, kEffectLightScattering,
                               kEffectFogDistance, kEffectViewportmap, kEffectCaustics, kEffectClipPlane,
                               kEffectStippleClipPlaneFade}));
    sets.push_back(With(base, {kEffectLightScattering, kEffectFogDistance}));
    // The pair from the line above again, now without sunlight or textures.
    sets.push_back(With({}, {kEffectViewTransforms, kEffectLightScattering, kEffectFogDistance}));
    sets.push_back(With(base, {kEffectSoftParticles, kEffectRefraction, kEffectFogDistance}));
    sets.push_back(With(base, {kEffectSunlightShadows, kEffectShadowsQualityHigh, kEffectPointLighting,
                               kEffectPointLightShadows}));
    sets.push_back(With(base, {kEffectNormalMap, kEffectIrradianceLighting}));
    if (kv8) {
        // Runs after the last push_back so that each set gets the flag, the empty one included. A
        // kv8 run therefore replaces the plain sets and does not add to them.
        for (ShaderEffectSet& set : sets)
            set.Set(kEffectKV8Material);
    }
    return sets;
}

struct Source {
    std::string name;
    std::string vertex;
    std::string fragment;
};

// The minor version is the two-digit GLSL one: 4 and 50 give 450 in the label, where 4 and 5 would
// give 405.
std::vector<Source> Programs(int glslMajor, int glslMinor, Device device, bool kv8)
{
    const DeviceCapabilities caps = test::MakeDevice(device, glslMajor, glslMinor);
    std::vector<Source> sources;
    // Many sets yield the same text for a kind that does not react to the feature. Only the first
    // set with a given pair of stage texts is kept, under that set's name. The memory lasts for
    // one call, so equal programs for two devices are both returned.
    std::set<std::pair<std::string, std::string>> seen;
    for (const ShaderEffectSet& effects : FeatureSets(kv8)) {
        for (int kind : kKinds) {
            Source s {"GLSL " + std::to_string(glslMajor * 100 + glslMinor) + " kind " + std::to_string(kind) + " [" +
                          Names(effects) + "]",
                      Generate(kind, ShaderStageType::Vertex, effects, caps),
                      Generate(kind, ShaderStageType::Fragment, effects, caps)};
            // The insert copies both texts into the key, so moving the source out afterwards
            // leaves the key whole.
            if (seen.insert({s.vertex, s.fragment}).second)
                sources.push_back(std::move(s));
        }
    }
    return sources;
}

struct ProgramRun {
    int glslMajor;
    int glslMinor;
    bool kv8;
};
constexpr ProgramRun kRuns[] = {{1, 30, false}, {1, 30, true}, {4, 50, false}, {4, 50, true}};

// GoogleTest needs unique parameter names of letters, digits and underscores. Without the suffix
// the two 1.30 runs would both be Glsl130.
std::string RunName(const ::testing::TestParamInfo<ProgramRun>& info)
{
    return "Glsl" + std::to_string(info.param.glslMajor * 100 + info.param.glslMinor) + (info.param.kv8 ? "Kv8" : "");
}

class GroundAndParticleProgramsRun : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(GroundAndParticleProgramsRun, EveryFeatureSetCompilesWithTheReferenceFrontEnd)
{
    const ProgramRun& run = GetParam();
    std::vector<test::GlslSource> sources;
    for (Device device : {Device::Desktop, Device::NoDepthTextures}) {
        for (Source& s : Programs(run.glslMajor, run.glslMinor, device, run.kv8)) {
            // Only the texts are moved out; the name is read again for the fragment entry.
            sources.push_back({s.name + " vertex", std::move(s.vertex), GlslStage::Vertex});
            sources.push_back({s.name + " fragment", std::move(s.fragment), GlslStage::Fragment});
        }
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    // Tested before the comparison with "", which would otherwise report a missing tool as a
    // compile error.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// GLSL 1.30 on a GL 3.0 compatibility context, 4.50 on a 4.5 core context.
TEST_P(GroundAndParticleProgramsRun, EveryFeatureSetLinksOnLlvmpipe)
{
    const ProgramRun& run = GetParam();
    // Set before the context is created, because Mesa picks its driver from the environment then.
    // The last argument 1 replaces values already set, and the settings stay for the rest of the
    // process.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // Any major version but 4 gets the 3.0 compatibility context, so a new entry in kRuns may need
    // its own case here.
    const bool core = run.glslMajor == 4;
    std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(
        core ? test::SurfacelessGl::Profile::Core : test::SurfacelessGl::Profile::Compatibility, core ? 4 : 3,
        core ? 5 : 0);
    // A missing context fails the test, unlike the missing tool above, which skips it.
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    for (const Source& s : Programs(run.glslMajor, run.glslMinor, Device::Desktop, run.kv8)) {
        // Each stage is compiled by itself first so that a failure can name its stage. The
        // continue then moves on to the next program, without a second report of the same error
        // from Link.
        std::string log = gl->Compile(s.vertex, GlslStage::Vertex);
        if (!log.empty()) {
            ADD_FAILURE() << s.name << " vertex:\n" << log;
            continue;
        }
        log = gl->Compile(s.fragment, GlslStage::Fragment);
        if (!log.empty()) {
            ADD_FAILURE() << s.name << " fragment:\n" << log;
            continue;
        }
        log = gl->Link(s.vertex, s.fragment);
        EXPECT_EQ(log, "") << s.name << " link";
    }
}

INSTANTIATE_TEST_SUITE_P(GroundAndParticlePrograms, GroundAndParticleProgramsRun, ::testing::ValuesIn(kRuns), RunName);

// The bodies are real programs, not empty mains: the ground writes its colour from its varyings and
// the particle expands its corner around the centre.
TEST(GroundAndParticleGlsl, BodiesReadTheirInputs)
{
    const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    const ShaderEffectSet effects = With({}, {kEffectViewTransforms, kEffectTextureAtlas});
    // The search includes the equals sign, so a mere declaration of the varying does not satisfy
    // it. These are exact text matches: a renamed identifier or changed spacing in the shader
    // needs the same change here.
    EXPECT_NE(Generate(6, ShaderStageType::Vertex, effects, caps).find("vMaterialSettingsSlots1D ="), std::string::npos);
    EXPECT_NE(Generate(6, ShaderStageType::Fragment, effects, caps).find("SampleTerrainTextures("), std::string::npos);
    EXPECT_NE(Generate(11, ShaderStageType::Vertex, effects, caps).find("RotateParticlePos("), std::string::npos);
}

}
}

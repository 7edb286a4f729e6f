// The world-model programs (kinds 0 to 5) for a table of feature sets: every set must compile under
// the GLSL 1.30 and 4.50 headers with the reference front end and link on llvmpipe. A failure names
// the kind, the stage, the feature set and the compiler's log.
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

std::string ModelCompileGenerate(int kind, ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    const ShaderSourceGenerator* generator = stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(kind)) : catalogue.Fragment(size_t(kind));
    return generator->Generate(effects, caps);
}

std::string ModelCompileNames(const ShaderEffectSet& effects)
{
    std::string names;
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (effects.Has(id))
            names += (names.empty() ? "" : " ") + std::string(ShaderEffectName(id));
    }
    return names.empty() ? "(none)" : names;
}

ShaderEffectSet ModelCompileWith(ShaderEffectSet set, std::initializer_list<size_t> ids)
{
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// The scene features (air, water, refraction, viewport maps, shadows) and the debug views, each alone
// and on a lit, textured, coloured draw, and the sets in which their texts meet.
std::vector<ShaderEffectSet> SceneFeatureSets()
{
    const size_t single[] = {kEffectFogDistance,          kEffectLightScattering,        kEffectCaustics,
                             kEffectCausticsOverwater,    kEffectRefraction,             kEffectViewportmap,
                             kEffectClipPlane,            kEffectVolumetricScattering,   kEffectSunlightShadows,
                             kEffectDeferredShadows,      kEffectPointLightShadows,      kEffectGouraudShading,
                             kEffectTextureAlphaUsage,    kEffectHdrScale,               kEffectDebugWireframe,
                             kEffectDebugTangents,        kEffectDebugBitangents,        kEffectDebugFresnel,
                             kEffectDebugEmissiveMap,     kEffectDebugEmissiveScale,     kEffectDebugSpecularMap,
                             kEffectDebugPointlights,     kEffectDebugPointlightsSpecular, kEffectDebugKV8Roughness,
                             kEffectDebugKV8Metalness,    kEffectDebugSunlightShadowCascade};
    const ShaderEffectSet base = ModelCompileWith({}, {kEffectViewTransforms, kEffectTextureAtlas, kEffectVertexColour, kEffectSunlightDirectLighting,
                                           kEffectPointLighting});
    std::vector<ShaderEffectSet> sets;
    for (size_t id : single) {
        sets.push_back(ModelCompileWith({}, {id}));
        sets.push_back(ModelCompileWith(base, {id}));
    }
    // Scattered sunlight with fog, on models and billboards alike; the same without the sun (the
    // fragment then reads no scattering varyings); fog alone without a sun.
    sets.push_back(ModelCompileWith(base, {kEffectLightScattering, kEffectFogDistance}));
    sets.push_back(ModelCompileWith({}, {kEffectViewTransforms, kEffectTextureAtlas, kEffectLightScattering, kEffectFogDistance}));
    sets.push_back(ModelCompileWith({}, {kEffectViewTransforms, kEffectLightScattering}));
    // Point-light shadows whose uniforms come before any sun-shadow text (deferred sun shadows), and
    // beside the sun's cascade lookups.
    sets.push_back(ModelCompileWith(base, {kEffectSunlightShadows, kEffectDeferredShadows, kEffectPointLightShadows}));
    sets.push_back(ModelCompileWith(base, {kEffectSunlightShadows, kEffectShadowsQualityHigh, kEffectPointLightShadows, kEffectTranslucentShadows}));
    // A normal-mapped, per-vertex-lit surface under water, behind refraction, showing a viewport map,
    // with alpha-tested texels and the HDR scale.
    sets.push_back(ModelCompileWith(base, {kEffectGouraudShading, kEffectCaustics, kEffectCausticsOverwater, kEffectRefraction, kEffectViewportmap,
                               kEffectTextureAlphaUsage, kEffectHdrScale, kEffectNormalMap, kEffectFogDistance, kEffectClipPlane}));
    return sets;
}

// The feature sets every model program must accept, with or without KV8_MATERIAL.
std::vector<ShaderEffectSet> ModelCompileFeatureSets(bool kv8, bool scene)
{
    if (scene) {
        std::vector<ShaderEffectSet> sets = SceneFeatureSets();
        if (kv8) {
            for (ShaderEffectSet& set : sets)
                set.Set(kEffectKV8Material);
        }
        return sets;
    }
    // The start-up list without its shadow bits and scene bits (fog, scattering, caustics, clip plane,
    // refraction, viewport maps); the scene table above covers those.
    const size_t shadowAndScene[] = {kEffectDeferredShadows,
                                     kEffectSunlightShadows,
                                     kEffectSunlightShadowsCascadeTextureSelection,
                                     kEffectShadowsQualityLow,
                                     kEffectShadowsQualityMed,
                                     kEffectShadowsQualityHigh,
                                     kEffectShadowsQualityUltra,
                                     kEffectPointLightShadows,
                                     kEffectPointLightShadowsPass,
                                     kEffectTranslucentShadows,
                                     kEffectCaustics,
                                     kEffectCausticsCompute,
                                     kEffectCausticsStencil,
                                     kEffectCausticsOverwater,
                                     kEffectLightScattering,
                                     kEffectSkyboxLightScattering,
                                     kEffectVolumetricScattering,
                                     kEffectViewportmap,
                                     kEffectFogDistance,
                                     kEffectFogDepth,
                                     kEffectClipPlane,
                                     kEffectClipPlaneClamp,
                                     kEffectReflection,
                                     kEffectRefraction};
    ShaderEffectSet startUp = test::StartUpEffects();
    ShaderEffectSet startUpPlain;
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        bool excluded = false;
        for (size_t s : shadowAndScene)
            excluded = excluded || s == id;
        if (startUp.Has(id) && !excluded)
            startUpPlain.Set(id);
    }
    // Surface, animation and lighting features, each alone and each beside a textured, coloured draw.
    const size_t single[] = {kEffectTextureAtlas,        kEffectTextureAlbedoGlobal,  kEffectTextureAlphaUsage,
                             kEffectNormalMap,           kEffectCompressedNormals,    kEffectEtcChannelSwizzle,
                             kEffectPerFragmentTangents, kEffectVertexColour,         kEffectTint,
                             kEffectAlphaEnabled,        kEffectForceOpaque,          kEffectStippleClipPlaneFade,
                             kEffectStippleTransparencyCutout, kEffectGammaCorrectInputs, kEffectAnimationVertex,
                             kEffectAnimationColourHsl,  kEffectAnimationColourRgb,   kEffectAnimationBillboard,
                             kEffectPushToFarplane,      kEffectSunlightDirectLighting, kEffectIrradianceLighting,
                             kEffectAmbientLighting,     kEffectDiffuseLighting,      kEffectSpecularLighting,
                             kEffectAlbedoLighting,      kEffectPointLighting,        kEffectPointLightingSpecular,
                             kEffectPointLightingVertexData, kEffectGouraudShading,   kEffectGlobalEnvironmentmapping,
                             kEffectSsao,                kEffectHdrScale,             kEffectDebugAlbedo,
                             kEffectDebugNormals,        kEffectDebugVertexBoneColour, kEffectDebugTexelDensity,
                             kEffectDebugGeometryInstanceColour, kEffectDebugKV8Emissive, kEffectLowPrecision};
    const ShaderEffectSet base = ModelCompileWith({}, {kEffectViewTransforms, kEffectTextureAtlas, kEffectVertexColour});
    // The whole start-up list as well: its shadow and scene texts must not break the model bodies.
    std::vector<ShaderEffectSet> sets = {ShaderEffectSet {}, startUpPlain, startUp, base};
    for (size_t id : single) {
        sets.push_back(ModelCompileWith({}, {id}));
        sets.push_back(ModelCompileWith(base, {id}));
    }
    // Sets that combine features whose texts meet: a lit, normal-mapped, animated draw with point
    // lights from the vertex data and deferred sun shadows; the pass-through of far-plane geometry
    // with the stipple features; the depth-only pass with and without alpha.
    sets.push_back(ModelCompileWith(base, {kEffectSunlightDirectLighting, kEffectNormalMap, kEffectPerFragmentTangents, kEffectAnimationVertex,
                               kEffectAnimationColourHsl, kEffectPointLighting, kEffectPointLightingVertexData,
                               kEffectPointLightingSpecular, kEffectIrradianceLighting, kEffectSsao, kEffectSunlightShadows,
                               kEffectDeferredShadows, kEffectGlobalEnvironmentmapping, kEffectTint, kEffectAlphaEnabled}));
    sets.push_back(ModelCompileWith(base, {kEffectPushToFarplane, kEffectStippleClipPlaneFade, kEffectStippleTransparencyCutout}));
    sets.push_back(ModelCompileWith({}, {kEffectDepthOnlyGeometryPass}));
    sets.push_back(ModelCompileWith(base, {kEffectDepthOnlyGeometryPass, kEffectAlphaEnabled, kEffectNormalMap}));
    // Every set also with the physically based materials.
    if (kv8) {
        for (ShaderEffectSet& set : sets)
            set.Set(kEffectKV8Material);
    }
    return sets;
}

struct ModelCompileSource {
    std::string name;
    std::string vertex;
    std::string fragment;
};

// The distinct programs of kinds 0 to 5 over the feature sets for one GLSL version and device.
std::vector<ModelCompileSource> ModelPrograms(int glslMajor, int glslMinor, Device device, bool kv8, bool scene)
{
    const DeviceCapabilities caps = test::MakeDevice(device, glslMajor, glslMinor);
    std::vector<ModelCompileSource> sources;
    std::set<std::pair<std::string, std::string>> seen;
    for (const ShaderEffectSet& effects : ModelCompileFeatureSets(kv8, scene)) {
        for (int kind = 0; kind <= 5; ++kind) {
            ModelCompileSource s {"GLSL " + std::to_string(glslMajor * 100 + glslMinor) + " kind " + std::to_string(kind) + " [" + ModelCompileNames(effects) + "]",
                      ModelCompileGenerate(kind, ShaderStageType::Vertex, effects, caps), ModelCompileGenerate(kind, ShaderStageType::Fragment, effects, caps)};
            if (seen.insert({s.vertex, s.fragment}).second)
                sources.push_back(std::move(s));
        }
    }
    return sources;
}

// One run per GLSL version and material kind, so that each stays short on a loaded machine.
struct ModelCompileProgramRun {
    int glslMajor;
    int glslMinor;
    bool kv8;
    bool scene;
};
constexpr ModelCompileProgramRun kModelCompileRuns[] = {{1, 30, false, false}, {1, 30, true, false}, {4, 50, false, false}, {4, 50, true, false},
                                {1, 30, false, true},  {1, 30, true, true},  {4, 50, false, true},  {4, 50, true, true}};

std::string ModelCompileRunName(const ::testing::TestParamInfo<ModelCompileProgramRun>& info)
{
    return "Glsl" + std::to_string(info.param.glslMajor * 100 + info.param.glslMinor) + (info.param.kv8 ? "Kv8" : "") + (info.param.scene ? "Scene" : "");
}

class ModelProgramsRun : public ::testing::TestWithParam<ModelCompileProgramRun> {};

TEST_P(ModelProgramsRun, EveryFeatureSetCompilesWithTheReferenceFrontEnd)
{
    const ModelCompileProgramRun& run = GetParam();
    std::vector<test::GlslSource> sources;
    for (Device device : {Device::Desktop, Device::NoDepthTextures}) {
        for (ModelCompileSource& s : ModelPrograms(run.glslMajor, run.glslMinor, device, run.kv8, run.scene)) {
            sources.push_back({s.name + " vertex", std::move(s.vertex), GlslStage::Vertex});
            sources.push_back({s.name + " fragment", std::move(s.fragment), GlslStage::Fragment});
        }
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// GLSL 1.30 on a GL 3.0 compatibility context, 4.50 on a 4.5 core context.
TEST_P(ModelProgramsRun, EveryFeatureSetLinksOnLlvmpipe)
{
    const ModelCompileProgramRun& run = GetParam();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    const bool core = run.glslMajor == 4;
    std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(
        core ? test::SurfacelessGl::Profile::Core : test::SurfacelessGl::Profile::Compatibility, core ? 4 : 3, core ? 5 : 0);
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    for (const ModelCompileSource& s : ModelPrograms(run.glslMajor, run.glslMinor, Device::Desktop, run.kv8, run.scene)) {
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

INSTANTIATE_TEST_SUITE_P(ModelPrograms, ModelProgramsRun, ::testing::ValuesIn(kModelCompileRuns), ModelCompileRunName);

// The tables above must be able to fail: a body that calls a function no library defines is named
// with its stage and feature set.
TEST(ModelProgramsGlsl, AFailingBodyIsNamed)
{
    const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    const ShaderEffectSet effects = ModelCompileWith({}, {kEffectTextureAtlas});
    std::string broken = ModelCompileGenerate(0, ShaderStageType::Fragment, effects, caps);
    broken += "float Broken()\n{\n   return getTexelMissing(0.0);\n}\n";
    std::string log = test::RunGlslangOnEach({{"kind 0 [TEXTURE_ATLAS] fragment", broken, GlslStage::Fragment}}, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_NE(log.find("kind 0 [TEXTURE_ATLAS] fragment"), std::string::npos) << log;
    EXPECT_NE(log.find("getTexelMissing"), std::string::npos) << log;
}

}
}

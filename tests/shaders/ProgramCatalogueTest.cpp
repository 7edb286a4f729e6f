/*
 * Checks how a program kind and a set of effects turn into the start of a shader. ProgramCatalogue
 * gives a generator for each kind and stage, and the generator's two masks decide which requested
 * effects become defines. EffectShaderSourceStream then writes the GLSL header, those defines and
 * the mandatory fragments. The last two tests guard the numbering that the rest relies on: file
 * indices against file names, and effect ids against define names. Expected masks, cells and
 * fragments come from the helpers in hvn::test.
 */
#include "ProgramSourceSupport.h"

#include "core/Base64.h"
#include "shaders/EffectShaderSourceStream.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "gl/ShaderLanguage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace hvn {
namespace {

// Joins the names of the set's effects with spaces, in id order. Two sets therefore give equal
// strings however their names were listed, and an empty set gives an empty string.
std::string CatalogueNames(const ShaderEffectSet& set)
{
    std::string names;
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (set.Has(id))
            names += std::string(names.empty() ? "" : " ") + ShaderEffectName(id);
    }
    return names;
}

TEST(ProgramCatalogue, EveryCellHoldsBothMasksOfTheProgramTable)
{
    // One vertex and one fragment cell for each kind. Without this count, a short or empty
    // expected table would let the loop below pass with little or nothing compared.
    ASSERT_EQ(test::CatalogueCells().size(), 2 * kProgramKindCount);
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    for (const test::CatalogueCell& cell : test::CatalogueCells()) {
        SCOPED_TRACE("kind " + std::to_string(cell.kind) + (cell.stage == ShaderStageType::Vertex ? " vertex" : " fragment"));
        const ShaderSourceGenerator* generator =
            cell.stage == ShaderStageType::Vertex ? catalogue.Vertex(size_t(cell.kind)) : catalogue.Fragment(size_t(cell.kind));
        // The generator is dereferenced below, so a missing one has to end the test.
        ASSERT_NE(generator, nullptr);
        // Compared as names so that a wrong number in the table shows which feature it is.
        EXPECT_EQ(CatalogueNames(generator->FirstMask()), CatalogueNames(test::EffectsFromNames(cell.first)));
        // The masks are compared one by one, because an effect moved from one to the other would
        // leave their union, and so the defines, unchanged.
        EXPECT_EQ(CatalogueNames(generator->SecondMask()), CatalogueNames(test::EffectsFromNames(cell.second)));
    }
}

TEST(ProgramCatalogue, KindsOutsideTheTableAnswerNoGenerator)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    // 25 is the first kind past the table, since DepthDownsample at 24 is still found below. The
    // largest size_t is included because adding 1 to it wraps to 0, which would slip past a bound
    // check written that way.
    for (size_t kind : {size_t(25), size_t(26), size_t(255), size_t(1) << 20, ~size_t(0)}) {
        EXPECT_EQ(catalogue.Find(kind), nullptr) << kind;
        EXPECT_EQ(catalogue.Vertex(kind), nullptr) << kind;
        EXPECT_EQ(catalogue.Fragment(kind), nullptr) << kind;
    }
    ASSERT_NE(catalogue.Find(ProgramKind::DepthDownsample), nullptr);
    // Find and Fragment must lead to the same generator object, not merely to equal ones.
    EXPECT_EQ(catalogue.Find(ProgramKind::DepthDownsample)->fragment.get(), catalogue.Fragment(24));
    EXPECT_NE(catalogue.Vertex(0), nullptr);
}

TEST(ProgramCatalogue, DefinesAreTheUnionOfBothMasksMetWithTheFeatures)
{
    // Kind 0's vertex: 28 in the first mask, 7 in the second, 29 and 105 in neither.
    const ShaderSourceGenerator& generator = *ProgramCatalogue::Instance().Vertex(0);
    struct Case {
        const char* effects;
        const char* defined;
    };
    // Each result is (first mask | second mask) & requested effects. In the fourth case
    // GAMMA_CORRECT_INPUTS and CLIP_PLANE are in the union and stay, while SUNLIGHT_SHADOWS is in
    // neither mask and drops out. Asking for nothing defines nothing, whatever the masks hold.
    const Case cases[] = {
        {"", ""},
        {"SUNLIGHT_SHADOWS DEBUG_TERRAIN_SPECULAR_MAX", ""},
        {"SUNLIGHT_DIRECT_LIGHTING", "SUNLIGHT_DIRECT_LIGHTING"},
        {"GAMMA_CORRECT_INPUTS SUNLIGHT_SHADOWS CLIP_PLANE", "GAMMA_CORRECT_INPUTS CLIP_PLANE"},
        {"GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS VERTEX_COLOUR",
         "GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING VERTEX_COLOUR"},
    };
    for (const Case& c : cases) {
        // Both sides pass through CatalogueNames, so the order of the names in the table above
        // does not matter.
        EXPECT_EQ(CatalogueNames(generator.DefinedEffects(test::EffectsFromNames(c.effects))), CatalogueNames(test::EffectsFromNames(c.defined)))
            << c.effects;
    }
}

TEST(EffectShaderSourceStream, WritesHeaderDefinesThenMandatoryFragments)
{
    DeviceCapabilities caps = test::MakeDevice(test::Device::Desktop);
    // The masks and the request overlap only in part: MSAA is allowed but not requested, and SSAO
    // is requested but not allowed. Only VIEW_TRANSFORMS and TINT are in both, so only they may be
    // defined.
    ShaderSourceGenerator generator(nullptr, test::EffectsFromNames("VIEW_TRANSFORMS"), test::EffectsFromNames("TINT MSAA"));
    ShaderEffectSet effects = test::EffectsFromNames("TINT SSAO VIEW_TRANSFORMS");
    // The constructor alone writes the whole text; the test calls nothing else on the stream
    // before reading it.
    EffectShaderSourceStream stream(ShaderStageType::Fragment, generator, effects, caps);
    std::ostringstream defines;
    WriteEffectDefines(test::EffectsFromNames("VIEW_TRANSFORMS TINT"), defines);
    // Whole-string equality also rules out a define for MSAA and any text between the three parts.
    EXPECT_EQ(stream.str(), MakeGlslHeader(ShaderStageType::Fragment, ShaderLanguage::From(caps)) + defines.str() +
                                test::ExpectedMandatoryFragments());
    // The expected defines above come from WriteEffectDefines itself, so this literal pins their
    // actual form. It also shows that their order does not follow the request, which names TINT
    // first.
    EXPECT_NE(stream.str().find("\n#define VIEW_TRANSFORMS\n#define TINT\n"), std::string::npos);
    // The newline in the search text keeps a longer name that merely begins with SSAO from
    // matching.
    EXPECT_EQ(stream.str().find("#define SSAO\n"), std::string::npos);
}

TEST(EffectShaderSourceStream, MandatoryFragmentsCanBeAppendedAgain)
{
    DeviceCapabilities caps = test::MakeDevice(test::Device::Desktop);
    // Empty masks and an empty request leave just the header and the mandatory fragments in the
    // stream.
    ShaderSourceGenerator generator(nullptr, {}, {});
    EffectShaderSourceStream stream(ShaderStageType::Vertex, generator, {}, caps);
    std::string once = stream.str();
    // A second call adds the fragments again in full at the end; the stream does not skip text it
    // has already written.
    stream.AppendMandatoryFragments();
    EXPECT_EQ(stream.str(), once + test::ExpectedMandatoryFragments());
}

// The generators name library files by index; each index must still name the file it stands for.
TEST(ShaderFileTable, IndicesNameTheirFiles)
{
    struct Case {
        size_t index;
        const char* name;
    };
    // clang-format off
    const Case cases[] = {
        {kShaderFileDeferredShadowsFs, "DeferredShadows.fs"}, {kShaderFileDeferredShadowsVs, "DeferredShadows.vs"},
        {kShaderFileGuiFs, "GUI.fs"}, {kShaderFileGuiVs, "GUI.vs"}, {kShaderFileGeometryAwareBlurFs, "GeometryAwareBlur.fs"},
        {kShaderFileHbaoFs, "HBAO.fs"}, {kShaderFileLuminanceUtils, "LuminanceUtils.inc"}, {kShaderFileMathUtils, "MathUtils.inc"},
        {kShaderFileModelBillboardFs, "ModelBillboard.fs"}, {kShaderFileModelBillboardVs, "ModelBillboard.vs"},
        {kShaderFileModelBillboardKV8Fs, "ModelBillboardKV8.fs"}, {kShaderFileModelGeometryFs, "ModelGeometry.fs"},
        {kShaderFileModelGeometryVs, "ModelGeometry.vs"}, {kShaderFileModelGeometryHighlightFs, "ModelGeometryHighlight.fs"},
        {kShaderFileModelGeometryHighlightVs, "ModelGeometryHighlight.vs"}, {kShaderFileModelGeometryNormalFs, "ModelGeometryNormal.fs"},
        {kShaderFileModelGeometryNormalVs, "ModelGeometryNormal.vs"}, {kShaderFileModelGeometryNormalKV8Fs, "ModelGeometryNormalKV8.fs"},
        {kShaderFileModelGeometryKV8Fs, "ModelGeometryKV8.fs"}, {kShaderFilePackUtils, "PackUtils.inc"},
        {kShaderFileParticleFs, "Particle.fs"}, {kShaderFileParticleVs, "Particle.vs"}, {kShaderFileParticleKV8Fs, "ParticleKV8.fs"},
        {kShaderFileParticleShadowVs, "ParticleShadow.vs"}, {kShaderFileSsaoFs, "SSAO.fs"}, {kShaderFileSsaoVs, "SSAO.vs"},
        {kShaderFileShadowCascadeSelectionVs, "ShadowCascadeSelection.vs"}, {kShaderFileClipPlaneUniforms, "Shared/ClipPlaneUniforms.inc"},
        {kShaderFileDistanceFogFunctions, "Shared/DistanceFog/Functions.inc"}, {kShaderFileDistanceFogUniforms, "Shared/DistanceFog/Uniforms.inc"},
        {kShaderFileLightScatteringFsFunctions, "Shared/LightScattering/FSFunctions.inc"},
        {kShaderFileLightScatteringFsVaryings, "Shared/LightScattering/FSVaryings.inc"},
        {kShaderFileLightScatteringVsFunctions, "Shared/LightScattering/VSFunctions.inc"},
        {kShaderFileLightScatteringVsUniforms, "Shared/LightScattering/VSUniforms.inc"},
        {kShaderFileLightScatteringVsVaryings, "Shared/LightScattering/VSVaryings.inc"},
        {kShaderFileModelGeometryVertexUtils, "Shared/ModelGeometryVertexUtils.inc"}, {kShaderFileMultisampleTexture, "Shared/MultisampleTexture.inc"},
        {kShaderFileRefraction, "Shared/Refraction/Refraction.inc"}, {kShaderFileRefractionUniforms, "Shared/Refraction/Uniforms.inc"},
        {kShaderFileTextureSettings, "Shared/TextureSettings.inc"}, {kShaderFileTextureSettingsKV8, "Shared/TextureSettingsKV8.inc"},
        {kShaderFileViewportLookupScaleUniforms, "Shared/ViewportLookupScale/Uniforms.inc"}, {kShaderFileSkyBoxFs, "SkyBox.fs"},
        {kShaderFileTerrainFs, "Terrain.fs"}, {kShaderFileTerrainVs, "Terrain.vs"}, {kShaderFileTerrainNormalFs, "TerrainNormal.fs"},
        {kShaderFileTerrainNormalVs, "TerrainNormal.vs"}, {kShaderFileTerrainNormalKV8Fs, "TerrainNormalKV8.fs"},
        {kShaderFileTerrainKV8Fs, "TerrainKV8.fs"}, {kShaderFileToneMapOperators, "ToneMapOperators.inc"},
        {kShaderFileUnpackUtils, "UnpackUtils.inc"}, {kShaderFileWaterFs, "Water.fs"}, {kShaderFileWaterVs, "Water.vs"},
        {kShaderFileBrdf, "lighting/brdf/BRDF.inc"}, {kShaderFileConversionUtils, "ConversionUtils.inc"},
    };
    // clang-format on
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    // A mismatch does not stop the loop, so one run reports every index that has moved, which
    // helps when a change to the table shifts many at once.
    for (const Case& c : cases) {
        const char* encoded = resolver.GetFileName(c.index);
        // The resolver returns names in Base64. Decoded text is never longer than its encoding, so
        // a buffer of the encoded length is large enough: the 6 characters of "GUI.fs" take 8 when
        // encoded.
        std::string decoded(std::strlen(encoded), '\0');
        // Decode fills the buffer before resize cuts it to the returned length. Without the cut,
        // the spare zero bytes at the end would make the comparison below fail.
        decoded.resize(Base64Codec::Instance().Decode(encoded, std::strlen(encoded), reinterpret_cast<uint8_t*>(decoded.data()),
                                                      decoded.size()));
        EXPECT_EQ(decoded, c.name) << c.index;
    }
}

// Samples the pairing of enumerators and names, so an id that drifts away from its define at one
// of these points is caught. EXPECT_STREQ compares the characters; plain equality on two C strings
// would compare their addresses.
TEST(ShaderEffectId, EnumeratorsNameTheirDefines)
{
    EXPECT_STREQ(ShaderEffectName(kEffectSunlightDirectLighting), "SUNLIGHT_DIRECT_LIGHTING");
    EXPECT_STREQ(ShaderEffectName(kEffectKV8Material), "KV8_MATERIAL");
    EXPECT_STREQ(ShaderEffectName(kEffectDepthOnlyGeometryPass), "DEPTH_ONLY_GEOMETRY_PASS");
    EXPECT_STREQ(ShaderEffectName(kEffectStippleTransparencyCutout), "STIPPLE_TRANSPARENCY_CUTOUT");
    EXPECT_STREQ(ShaderEffectName(kEffectDebugTerrainSpecularMax), "DEBUG_TERRAIN_SPECULAR_MAX");
}

}
}

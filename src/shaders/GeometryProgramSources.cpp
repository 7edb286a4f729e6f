/*
 * Builds GLSL source text for the vertex and fragment stages of models, terrain, water, particles,
 * the environment reflection and the deferred shadow pass. A builder opens a stream for its stage,
 * appends the declarations and helper functions that the effect set and device call for, then ends
 * with the text that holds main and returns the string. GLSL reads top to bottom, so uniforms and
 * varyings go in before the functions that use them, and the body goes last. The builders share no
 * mutable state: the two stages of a program agree only because both test the same effect bits, so
 * a varying changed in one must be changed in the other.
 */
#include "shaders/GeometryProgramSources.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/EffectShaderSourceStream.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShadowSources.h"
#include "shaders/TextureLookupSources.h"

namespace hvn {

namespace {

// Light scattering needs the sun as well; either feature alone adds no scattering text.
bool Scattering(const ShaderEffectSet& e)
{
    // Two builders do not go through this rule: ModelGeometryFragmentSource and
    // ParticleVertexSource test the light scattering bit by itself, so a change made here does not
    // reach them.
    return e.Has(kEffectSunlightDirectLighting) && e.Has(kEffectLightScattering);
}

bool Kv8(const ShaderEffectSet& e) { return e.Has(kEffectKV8Material); }

// Picks the material settings text by material kind. Callers append it after the atlas lookup
// functions and before the body, and it must follow the same KV8 choice as the body, which is why
// both go through Kv8.
const char* TextureSettingsFile(const ShaderEffectSet& e)
{
    return ExpandFile(Kv8(e) ? kShaderFileTextureSettingsKV8 : kShaderFileTextureSettings);
}

// Expands only the file that is chosen, so a builder hands over both table entries and stays free
// of the KV8 test. The KV8 entry comes first; both are plain size_t, so swapped arguments would
// compile without a warning.
const char* BodyFile(const ShaderEffectSet& e, size_t kv8File, size_t file)
{
    return ExpandFile(Kv8(e) ? kv8File : file);
}

// Depends on the device alone and not on the effect set, so two devices that differ in sRGB
// texture support can get different text for the same effects.
std::string CubeSrgbLookups(const DeviceCapabilities& caps) { return MakeTextureCubeSrgbFunctions(caps.srgbTextures); }

// Shared by the terrain colour and terrain normal vertex stages, so both passes declare the same
// vertex inputs. The adjacent literals join into one string; a line added without its own newline
// would run into the next declaration.
constexpr const char kTerrainAttributes[] = "attribute vec3 aVertexPosition;\n"
                                            "attribute vec4 aVertexNormal_FogProportion;\n"
                                            "attribute vec4 aMaterialSettingsSlotXY_MaterialSettingsSlotXY2;\n"
                                            "attribute vec2 aMaterialSettingsSlotXY3;\n"
                                            "attribute vec4 aTextureScale;\n"
                                            "attribute vec4 aVertexColour;\n"
                                            "attribute vec4 aTextureWeight;\n"
                                            "attribute vec4 aMaterialProperties;\n";

constexpr const char kParticleAttributes[] = "attribute vec3 aVertexPosition;\n"
                                             "attribute vec2 aParticleSize;\n"
                                             "attribute vec4 aVertexColour;\n"
                                             "attribute vec4 aMaterialSettingsSlotXY_Rotation;\n"
                                             "attribute vec2 aParticleUV;\n";

// A complete fragment stage that writes no colour. Depth testing and depth writes still happen as
// the render state sets them, which is all a depth-only pass needs.
constexpr const char kEmptyMain[] = "void main()\n{\n}\n";

}

// Vertex stage of the lit model pass. Uniforms come first, then the outputs, then the scattering
// and fog functions that the body calls. The outputs here are the inputs of
// ModelGeometryFragmentSource, which repeats the tests for the tangent, tile position, vertex
// colour and UV.
std::string ModelGeometryVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                      const DeviceCapabilities& caps)
{
    const bool scattering = Scattering(e);
    const bool fog = e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << ModelAttributes() << "uniform mat4 uModelMatrix;\nuniform float uVertexScale;\n" << ViewTransformsBlock();
    if (e.Has(kEffectAnimationVertex))
        s << BoneArrays();
    // Any of three effects brings in the sunlight block, but the scattering uniforms are nested so
    // that they come only with scattering. With shadows on and scattering off, for example, the
    // text gets the sunlight block and nothing more from here.
    if (e.Has(kEffectGouraudShading) || e.Has(kEffectSunlightShadows) || scattering) {
        s << SunlightBlock();
        if (scattering)
            s << ExpandFile(kShaderFileLightScatteringVsUniforms);
    }
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogUniforms);
    if (e.Has(kEffectTint))
        s << "uniform mediump vec4 uTint;\n";
    if (e.Has(kEffectClipPlane))
        s << ExpandFile(kShaderFileClipPlaneUniforms);
    s << "uniform float uFade;\n";
    s << "out highp vec3 vWorldPosition;\nout highp vec3 vNormal;\n";
    if (e.Has(kEffectNormalMap))
        s << "out vec4 vTangent;\n";
    // Both bits are needed: the vertex data bit without point lighting declares no tile position.
    // The fragment stage makes the same paired test, so the output and the input appear together.
    if (e.Has(kEffectPointLightingVertexData) && e.Has(kEffectPointLighting))
        s << "out vec3 vTilePosition;\n";
    if (e.Has(kEffectVertexColour))
        s << "out mediump vec4 vVertexAlbedo;\n";
    if (e.Has(kEffectTextureAtlas))
        s << "out vec2 vTextureUV;\n";
    s << "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;\n";
    // Fog and scattering share one set of varyings, so these are written once when either is on.
    // Fog alone gets the varyings without the scattering functions; its own functions follow in
    // the next step.
    if (fog || scattering) {
        s << ExpandFile(kShaderFileLightScatteringVsVaryings);
        if (scattering)
            s << ExpandFile(kShaderFileLightScatteringVsFunctions);
    }
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogFunctions);
    // The body comes last because it uses the declarations above, and GLSL does not allow a name
    // to be used before it is declared.
    s << ExpandFile(kShaderFileModelGeometryVs);
    return s.str();
}

// Fragment stage of the lit model pass. Most features are added in two halves, first their
// uniforms and later their functions, with the varyings in between. Both halves have to be guarded
// by the same condition, or the functions would name uniforms that were not declared.
std::string ModelGeometryFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                        const DeviceCapabilities& caps)
{
    // Reads the scattering bit directly, without the sunlight test that the vertex stage applies
    // through Scattering.
    const bool scatter = e.Has(kEffectLightScattering);
    const bool fog = e.Has(kEffectFogDistance);
    const bool atlas = e.Has(kEffectTextureAtlas);
    const bool sunShadows = e.Has(kEffectSunlightShadows);
    const bool deferred = e.Has(kEffectDeferredShadows);
    const bool pointShadows = e.Has(kEffectPointLightShadows);
    const bool pointLights = e.Has(kEffectPointLighting);
    const bool irradiance = e.Has(kEffectIrradianceLighting);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << "uniform highp float uTextureAnimationTime;\n" << ViewTransformsBlock();
    // Sunlight or scattering alone is enough to bring in all three texts, so the scattering
    // uniforms are declared here even when the scattering functions further down are left out.
    if (scatter || e.Has(kEffectSunlightDirectLighting))
        s << SunlightBlock() << ExpandFile(kShaderFileLightScatteringVsUniforms) << ExpandFile(kShaderFileBrdf);
    if (pointLights)
        s << PointLightDataUniforms();
    // Three outcomes: no sun shadows adds nothing, even if the deferred bit is set; sun shadows
    // with deferred adds one sampler; sun shadows without deferred adds the light transforms and
    // the shadow map uniforms, which the shadow library below relies on.
    if (sunShadows) {
        // Deferred shadows were resolved into a screen buffer by an earlier pass.
        if (deferred)
            s << "uniform sampler2D uShadowBuffer;\n";
        else
            s << SunlightViewTransformBlock() << MakeSunlightShadowUniforms(caps);
    }
    if (pointShadows)
        s << MakePointLightShadowUniforms(caps);
    s << "uniform float uAlphaTestThreshold;\n";
    // The atlas uniforms are only the first half of atlas support. The UV input, the lookup
    // functions and the material settings text follow further down under the same flag, in that
    // order.
    if (atlas)
        s << TextureAtlasUniforms(AtlasGridSize::Omitted);
    if (e.Has(kEffectViewportmap))
        s << "uniform sampler2D uViewportMap;\nuniform vec2 uViewportMapTextureSize;\n";
    s << "uniform samplerCube uGlobalEnvironmentMap;\nuniform vec4 uGlobalEnvironmentMappingParams;\n";
    if (irradiance)
        s << IrradianceCoefficients();
    if (e.Has(kEffectSsao))
        s << "\nuniform sampler2D uSSAOMap;\n";
    if (e.Has(kEffectRefraction))
        s << ExpandFile(kShaderFileRefractionUniforms) << ExpandFile(kShaderFileRefraction);
    if (e.Has(kEffectDebugGeometryInstanceColour))
        s << "uniform vec4 uDebugInstanceColour;\n";
    if (e.Has(kEffectClipPlane))
        s << ExpandFile(kShaderFileClipPlaneUniforms);
    if (e.Has(kEffectDebugTexelDensity))
        s << "uniform vec4 uDebugTexelDensity;\n";
    if (e.Has(kEffectDebugEmissiveScale))
        s << "uniform float uDebugEmissiveScale;\nuniform float uDebugEmissiveMaskMultiplier;\n";
    if (e.Has(kEffectTint))
        s << "uniform vec4 uTint;\n";
    if (e.Has(kEffectCaustics))
        s << CausticsUniforms();
    // Geometry pushed to the far plane is never faded or cut out by the stipple patterns.
    if (!e.Has(kEffectPushToFarplane)) {
        // A define acts only on the text after it, so these must stay ahead of the function
        // libraries and the body.
        if (e.Has(kEffectStippleClipPlaneFade))
            s << "#define STIPPLE_TRANSPARENCY_CLIP_NEAR\n#define STIPPLE_TRANSPARENCY_CLIP_FAR\n";
        if (e.Has(kEffectStippleTransparencyCutout))
            s << StippleCutoutUniforms();
    }
    // Stages are linked by name: an input that the shader reads needs an output of the same name
    // and type in the vertex stage. The flat qualifier below has to be kept in step in the same
    // way.
    s << "in highp vec3 vWorldPosition;\nin highp vec3 vNormal;\n";
    if (e.Has(kEffectNormalMap))
        s << "in vec4 vTangent;\n";
    if (e.Has(kEffectPointLightingVertexData) && pointLights)
        s << "in vec3 vTilePosition;\n";
    if (e.Has(kEffectVertexColour))
        s << "in mediump vec4 vVertexAlbedo;\n";
    if (atlas)
        s << "in vec2 vTextureUV;\n";
    s << "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;\n";
    if (scatter || fog)
        s << ExpandFile(kShaderFileLightScatteringFsVaryings);
    // Added without a condition, as the environment cube map uniform above is also declared for
    // every effect set.
    s << CubeSrgbLookups(caps);
    if (atlas)
        s << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Dynamic);
    // Must mirror the uniform choice above. With deferred shadows on, the shadow map uniforms were
    // not written, so the library that reads them has to stay out too.
    if (sunShadows && !deferred)
        s << MakeSunlightShadowLibrary(caps);
    if (pointShadows)
        s << MakePointLightShadowLibrary(caps);
    // The scattering branch also needs the functions shared with the vertex stage, placed ahead of
    // the fragment ones. The else matters: with scattering and fog both on, only the first branch
    // runs, so the fragment functions are defined once and not twice, which would not compile.
    if (scatter)
        s << ExpandFile(kShaderFileLightScatteringVsFunctions) << ExpandFile(kShaderFileLightScatteringFsFunctions);
    else if (fog)
        s << ExpandFile(kShaderFileLightScatteringFsFunctions);
    if (irradiance)
        s << SphericalHarmonicEvaluation();
    if (pointLights)
        s << MakePointLightIndicesLibrary(caps);
    if (e.Has(kEffectHdrScale))
        s << HdrScaleFunction();
    // Comes after the atlas lookup functions and before the body, and is left out for models
    // without an atlas.
    if (atlas)
        s << TextureSettingsFile(e);
    s << BodyFile(e, kShaderFileModelGeometryKV8Fs, kShaderFileModelGeometryFs);
    return s.str();
}

// Vertex stage of the model highlight pass. It reads the same attributes and the same model and
// view uniforms as the lit pass, and adds a highlight scale and a define that marks this variant
// for the text that follows.
std::string ModelGeometryHighlightVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                               const DeviceCapabilities& caps)
{
    const bool alpha = e.Has(kEffectAlphaEnabled);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << ModelAttributes() << "uniform mat4 uModelMatrix;\nuniform float uVertexScale;\n" << ViewTransformsBlock();
    // The array size is written out as text here and again in the model normal and billboard
    // vertex stages. Changing it in one place leaves the other two at the old size.
    if (e.Has(kEffectAnimationVertex))
        s << "uniform vec4 uBoneTransforms[168];\n";
    s << "uniform mediump float uHighlightScale;\n#define MODEL_GEOMETRY_HIGHLIGHT_VS\n";
    s << "out highp vec3 vWorldPosition;\nout vec3 vNormal;\n";
    // Vertex colour is passed on only when alpha is enabled too; a coloured but opaque model sends
    // none. The fragment stage tests the same two bits.
    if (e.Has(kEffectVertexColour) && alpha)
        s << "out vec4 vVertexAlbedo;\n";
    if (e.Has(kEffectTextureAtlas) && alpha)
        s << "out vec2 vTextureUV;\n";
    s << "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;\n" << ExpandFile(kShaderFileModelGeometryHighlightVs);
    return s.str();
}

// Fragment stage of the highlight pass. Unlike the lit pass it declares the tint in every case and
// turns on both stipple clip defines without looking at an effect bit. KV8 materials change only
// the settings text here, since the body is the same file for both material kinds.
std::string ModelGeometryHighlightFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                                 const DeviceCapabilities& caps)
{
    const bool atlas = e.Has(kEffectTextureAtlas);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << "uniform highp float uTextureAnimationTime;\n#define STIPPLE_TRANSPARENCY_CLIP_NEAR\n#define STIPPLE_TRANSPARENCY_CLIP_FAR\n"
      << ViewTransformsBlock() << "uniform float uAlphaTestThreshold;\n";
    if (atlas)
        s << TextureAtlasUniforms(AtlasGridSize::Omitted);
    s << "uniform vec4 uTint;\nin highp vec3 vWorldPosition;\nin vec3 vNormal;\n";
    if (e.Has(kEffectVertexColour) && e.Has(kEffectAlphaEnabled))
        s << "in vec4 vVertexAlbedo;\n";
    if (atlas)
        s << "in vec2 vTextureUV;\n";
    s << "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;\n";
    // The lookup functions go in ahead of the settings text, the same order as in the other atlas
    // users.
    if (atlas)
        s << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Dynamic) << TextureSettingsFile(e);
    s << ExpandFile(kShaderFileModelGeometryHighlightFs);
    return s.str();
}

// Vertex stage of the model normal pass, which also serves depth-only drawing. It keeps the
// attributes and transforms of the lit pass but leaves out the lighting, fog and tint uniforms.
std::string ModelGeometryNormalVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                            const DeviceCapabilities& caps)
{
    const bool alpha = e.Has(kEffectAlphaEnabled);
    const bool normalMap = e.Has(kEffectNormalMap);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << ModelAttributes() << "uniform mat4 uModelMatrix;\nuniform float uVertexScale;\n" << ViewTransformsBlock();
    if (e.Has(kEffectAnimationVertex))
        s << "uniform vec4 uBoneTransforms[168];\n";
    s << "out highp vec3 vWorldPosition;\nout vec3 vNormal;\n";
    // The tangent depends on the normal map bit alone, and the fragment stage tests that same bit,
    // so the pair stays matched whether or not alpha is enabled.
    if (normalMap)
        s << "out vec4 vTangent;\n";
    if (alpha && e.Has(kEffectVertexColour))
        s << "out vec4 vVertexAlbedo;\n";
    if (e.Has(kEffectTextureAtlas) && (normalMap || alpha))
        s << "out vec2 vTextureUV;\n";
    s << "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;\n" << ExpandFile(kShaderFileModelGeometryNormalVs);
    return s.str();
}

// Fragment stage of the model normal pass. It has two shapes: an empty main for plain depth-only
// geometry, or the full text with alpha test, stipple and atlas support. Depth-only with alpha
// enabled, for example, takes the full text, because the alpha test may discard pixels.
std::string ModelGeometryNormalFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                              const DeviceCapabilities& caps)
{
    const bool alpha = e.Has(kEffectAlphaEnabled);
    const bool cutout = e.Has(kEffectStippleTransparencyCutout);
    const bool fade = e.Has(kEffectStippleClipPlaneFade);
    const bool atlas = e.Has(kEffectTextureAtlas);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    // A depth-only pass needs the fragment stage only where something may be cut out.
    if (e.Has(kEffectDepthOnlyGeometryPass) && !alpha && !cutout && !fade) {
        // Returns at once because the body file brings its own main; carrying on would define main
        // twice.
        s << kEmptyMain;
        return s.str();
    }
    s << "uniform highp float uTextureAnimationTime;\n" << ViewTransformsBlock() << "uniform float uAlphaTestThreshold;\n";
    if (atlas)
        s << TextureAtlasUniforms(AtlasGridSize::Omitted);
    // The defines must precede the body, which comes last. Unlike the lit pass, this stage does
    // not look at the far plane bit before adding them.
    if (fade)
        s << "#define STIPPLE_TRANSPARENCY_CLIP_NEAR\n#define STIPPLE_TRANSPARENCY_CLIP_FAR\n";
    if (cutout)
        s << StippleCutoutUniforms();
    s << "in highp vec3 vWorldPosition;\nin vec3 vNormal;\n";
    if (e.Has(kEffectNormalMap))
        s << "in vec4 vTangent;\n";
    if (e.Has(kEffectVertexColour) && alpha)
        s << "in vec4 vVertexAlbedo;\n";
    // The flat slot varying is declared exactly once in either branch, since the vertex stage
    // always outputs it. Only the atlas branch adds the UV, the lookups and the material settings.
    if (atlas) {
        s << "in vec2 vTextureUV;\nflat in vec3 vMaterialSettingsSlotXY_BatchFlags;\n"
          << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Dynamic) << TextureSettingsFile(e);
    } else {
        s << "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;\n";
    }
    s << BodyFile(e, kShaderFileModelGeometryNormalKV8Fs, kShaderFileModelGeometryNormalFs);
    return s.str();
}

// Vertex stage for billboards attached to models. It declares its own attributes in place of the
// shared model ones, so it needs a vertex layout of its own. Bones and billboard labels are
// separate animation bits, and both sets of arrays are present when both are on.
std::string ModelBillboardVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                       const DeviceCapabilities& caps)
{
    const bool scattering = Scattering(e);
    const bool fog = e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << "attribute vec4 aVertexPositionDepthOffset;\nattribute vec4 aVertexColour;\nattribute vec2 aBillboardSize;\n"
         "attribute vec4 aMaterialSettingsSlotXY_UV;\nattribute vec3 aBone_Label_BillboardLabel;\n"
      << "uniform mat4 uModelMatrix;\n" << ViewTransformsBlock() << "uniform float uFade;\n";
    if (e.Has(kEffectAnimationVertex))
        s << "uniform vec4 uBoneTransforms[168];\n";
    if (e.Has(kEffectAnimationBillboard))
        s << "uniform vec4 uLabelDeltas[32];\nuniform vec4 uBillboardLabelTransforms[20];\n";
    if (scattering)
        s << SunlightBlock() << ExpandFile(kShaderFileLightScatteringVsUniforms);
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogUniforms);
    s << "out vec4 vVertexAlbedo;\nout vec2 vTextureUV;\nflat out vec2 vMaterialSettingsSlotXY;\n";
    // One copy of the varyings serves fog and scattering together. The functions of each then
    // follow under their own test, after the varyings and uniforms they may use.
    if (fog || scattering)
        s << ExpandFile(kShaderFileLightScatteringVsVaryings);
    if (scattering)
        s << ExpandFile(kShaderFileLightScatteringVsFunctions);
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogFunctions);
    s << ExpandFile(kShaderFileModelBillboardVs);
    return s.str();
}

std::string ModelBillboardFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                         const DeviceCapabilities& caps)
{
    // One flag is enough here because fog and scattering take the same varyings and the same
    // fragment functions. The vertex stage writes those varyings under the equivalent test, so the
    // two stages match.
    const bool scatteringOrFog = Scattering(e) || e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << "in vec4 vVertexAlbedo;\nin vec2 vTextureUV;\nflat in vec2 vMaterialSettingsSlotXY;\n";
    if (scatteringOrFog)
        s << ExpandFile(kShaderFileLightScatteringFsVaryings);
    // Billboards are treated as textured in every case: the atlas uniforms, lookups and settings
    // do not depend on the texture atlas bit, unlike in the model and terrain stages.
    s << TextureAtlasUniforms(AtlasGridSize::Omitted) << "uniform float uAlphaTestThreshold;\n"
      << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Dynamic);
    if (scatteringOrFog)
        s << ExpandFile(kShaderFileLightScatteringFsFunctions);
    if (e.Has(kEffectHdrScale))
        s << HdrScaleFunction();
    s << TextureSettingsFile(e) << BodyFile(e, kShaderFileModelBillboardKV8Fs, kShaderFileModelBillboardFs);
    return s.str();
}

// Vertex stage of the lit terrain pass. Irradiance is evaluated here as well as in the fragment
// stage, so the coefficients and the evaluation function go into both texts when that effect is
// on.
std::string TerrainVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                const DeviceCapabilities& caps)
{
    const bool scattering = Scattering(e);
    const bool irradiance = e.Has(kEffectIrradianceLighting);
    const bool atlas = e.Has(kEffectTextureAtlas);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << kTerrainAttributes << "uniform mat4 uModelMatrix;\n" << ViewTransformsBlock();
    // Irradiance pulls in the sunlight block and the scattering uniforms even with scattering off.
    // The coefficients are nested because they are needed for irradiance only.
    if (irradiance || scattering) {
        s << SunlightBlock() << ExpandFile(kShaderFileLightScatteringVsUniforms);
        if (irradiance)
            s << IrradianceCoefficients();
    }
    if (atlas)
        s << "uniform mediump vec4 uAtlasMeta;\n";
    s << "uniform float uFade;\nout highp vec4 vWorldPos_ViewSpaceDepth;\nout vec4 vVertexAlbedo;\n";
    // Any one of the three bits brings the normal across. The fragment stage repeats the same
    // test, so a fourth user of the normal has to be added in both places.
    if (e.Has(kEffectSunlightDirectLighting) || e.Has(kEffectNormalMap) || e.Has(kEffectDebugNormals))
        s << "out vec3 vWorldNormal;\n";
    // The ambient colour crosses as a varying only when there is no normal map. With one, neither
    // stage declares it, while the fragment stage still holds the coefficients and the evaluation
    // function.
    if (irradiance && !e.Has(kEffectNormalMap))
        s << "out vec3 vAmbientColour;\n";
    if (atlas)
        s << "flat out highp vec4 vMaterialSettingsSlots1D;\nflat out highp vec4 vTextureScale;\nout vec4 vTextureWeight;\n";
    s << "flat out vec4 vMaterialProperties;\n";
    // With scattering and fog both on, only the first branch runs, so the shared varyings are
    // declared once. Fog alone takes the varyings without the scattering functions.
    if (scattering)
        s << ExpandFile(kShaderFileLightScatteringVsVaryings) << ExpandFile(kShaderFileLightScatteringVsFunctions);
    else if (e.Has(kEffectFogDistance))
        s << ExpandFile(kShaderFileLightScatteringVsVaryings);
    if (irradiance)
        s << SphericalHarmonicEvaluation();
    s << ExpandFile(kShaderFileTerrainVs);
    return s.str();
}

// Fragment stage of the lit terrain pass, laid out like the model one: uniforms, inputs, function
// libraries, material settings, body. Here scattering counts only together with sunlight, the same
// rule as in the terrain vertex stage.
std::string TerrainFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                  const DeviceCapabilities& caps)
{
    const bool scattering = Scattering(e);
    const bool fog = e.Has(kEffectFogDistance);
    const bool irradiance = e.Has(kEffectIrradianceLighting);
    const bool atlas = e.Has(kEffectTextureAtlas);
    const bool sunShadows = e.Has(kEffectSunlightShadows);
    const bool deferred = e.Has(kEffectDeferredShadows);
    const bool pointShadows = e.Has(kEffectPointLightShadows);
    const bool pointLights = e.Has(kEffectPointLighting);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << ViewTransformsBlock();
    // Terrain turns on the far stipple define only, where models also get the near one.
    if (e.Has(kEffectStippleClipPlaneFade))
        s << "#define STIPPLE_TRANSPARENCY_CLIP_FAR\n";
    if (e.Has(kEffectSunlightDirectLighting) || scattering || irradiance) {
        s << SunlightBlock() << ExpandFile(kShaderFileLightScatteringVsUniforms) << ExpandFile(kShaderFileBrdf);
        if (irradiance)
            s << IrradianceCoefficients();
    }
    if (sunShadows) {
        if (deferred)
            s << "uniform sampler2D uShadowBuffer;\n";
        else
            s << SunlightViewTransformBlock() << MakeSunlightShadowUniforms(caps);
    }
    if (pointShadows)
        s << MakePointLightShadowUniforms(caps);
    if (pointLights)
        s << PointLightDataUniforms();
    // Terrain asks for the atlas uniforms with the grid size declared and, further down, for the
    // Repeat lookup. Models use Omitted and Dynamic instead, so these calls cannot be swapped
    // between the two.
    if (atlas)
        s << TextureAtlasUniforms(AtlasGridSize::Declared);
    // The animation time is declared along with the viewport map because nothing else in this
    // stage declares it. The model fragment stage declares it up front, so its own viewport block
    // leaves it out; copying this line there would declare it twice.
    if (e.Has(kEffectViewportmap))
        s << "uniform highp float uTextureAnimationTime;\nuniform sampler2D uViewportMap;\nuniform vec2 uViewportMapTextureSize;\n";
    if (e.Has(kEffectSsao))
        s << "\nuniform sampler2D uSSAOMap;\n";
    if (e.Has(kEffectClipPlane))
        s << ExpandFile(kShaderFileClipPlaneUniforms);
    if (e.Has(kEffectDebugTexelDensity))
        s << "uniform vec4 uDebugTexelDensity;\n";
    if (e.Has(kEffectDebugTerrainSpecularMax))
        s << "uniform vec4 uDebugTerrainSpecular;\n";
    if (e.Has(kEffectCaustics))
        s << CausticsUniforms();
    s << "in highp vec4 vWorldPos_ViewSpaceDepth;\nin vec4 vVertexAlbedo;\n";
    if (e.Has(kEffectSunlightDirectLighting) || e.Has(kEffectNormalMap) || e.Has(kEffectDebugNormals))
        s << "in vec3 vWorldNormal;\n";
    if (irradiance && !e.Has(kEffectNormalMap))
        s << "in vec3 vAmbientColour;\n";
    if (atlas)
        s << "flat in highp vec4 vMaterialSettingsSlots1D;\nflat in highp vec4 vTextureScale;\nin vec4 vTextureWeight;\n";
    s << "flat in vec4 vMaterialProperties;\n";
    if (scattering || fog)
        s << ExpandFile(kShaderFileLightScatteringFsVaryings);
    if (atlas)
        s << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Repeat);
    // Left out when deferred shadows are on, in step with the uniforms above, where the text then
    // holds only the screen shadow buffer.
    if (sunShadows && !deferred)
        s << MakeSunlightShadowLibrary(caps);
    if (pointShadows)
        s << MakePointLightShadowLibrary(caps);
    if (scattering)
        s << ExpandFile(kShaderFileLightScatteringVsFunctions) << ExpandFile(kShaderFileLightScatteringFsFunctions);
    else if (fog)
        s << ExpandFile(kShaderFileLightScatteringFsFunctions);
    if (pointLights)
        s << MakePointLightIndicesLibrary(caps);
    if (e.Has(kEffectHdrScale))
        s << HdrScaleFunction();
    if (irradiance)
        s << SphericalHarmonicEvaluation();
    if (atlas)
        s << TextureSettingsFile(e);
    s << BodyFile(e, kShaderFileTerrainKV8Fs, kShaderFileTerrainFs);
    return s.str();
}

// Vertex stage of the terrain normal and depth pass. It shares the attribute list with the lit
// pass, so the same vertex data can feed both.
std::string TerrainNormalVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                      const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << kTerrainAttributes << "uniform mat4 uModelMatrix;\n" << ViewTransformsBlock();
    // Material and texture data are passed on only when both a normal map and an atlas are in use.
    // Either bit alone gives just position and normal, and the fragment stage makes the same joint
    // test.
    if (e.Has(kEffectNormalMap) && e.Has(kEffectTextureAtlas))
        s << "uniform mediump vec4 uAtlasMeta;\nout highp vec3 vWorldPosition;\nout vec3 vNormal;\n"
             "flat out highp vec4 vMaterialSettingsSlots1D;\nflat out highp vec4 vTextureScale;\nout vec4 vTextureWeight;\n";
    else
        s << "out highp vec3 vWorldPosition;\nout vec3 vNormal;\n";
    s << ExpandFile(kShaderFileTerrainNormalVs);
    return s.str();
}

// Fragment stage of the terrain normal pass. In a depth-only pass the clip plane fade is the one
// effect that keeps the full text; alpha and stipple cutout are not consulted here, unlike for
// models.
std::string TerrainNormalFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                        const DeviceCapabilities& caps)
{
    const bool fade = e.Has(kEffectStippleClipPlaneFade);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    if (e.Has(kEffectDepthOnlyGeometryPass) && !fade) {
        // Stops here so that the body, with its own main, is not added after the empty one.
        s << kEmptyMain;
        return s.str();
    }
    s << ViewTransformsBlock();
    if (fade)
        s << "#define STIPPLE_TRANSPARENCY_CLIP_FAR\n";
    if (e.Has(kEffectNormalMap) && e.Has(kEffectTextureAtlas)) {
        s << TextureAtlasUniforms(AtlasGridSize::Declared)
          << "in highp vec3 vWorldPosition;\nin vec3 vNormal;\nflat in highp vec4 vMaterialSettingsSlots1D;\n"
             "flat in highp vec4 vTextureScale;\nin vec4 vTextureWeight;\n"
          << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Repeat) << TextureSettingsFile(e);
    } else {
        s << "in highp vec3 vWorldPosition;\nin vec3 vNormal;\n";
    }
    s << BodyFile(e, kShaderFileTerrainNormalKV8Fs, kShaderFileTerrainNormalFs);
    return s.str();
}

// Vertex stage of the water surface. Scattering enters in three steps: the sunlight block, the
// scattering uniforms, then the varyings and functions ahead of the body.
std::string WaterVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                              const DeviceCapabilities& caps)
{
    const bool scattering = Scattering(e);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << "uniform mat4 uModelMatrix;\n" << ViewTransformsBlock();
    if (scattering)
        s << SunlightBlock();
    s << "uniform mat3 uWaterRotMatrix;\nuniform mat3 uWaterUVRotationMatrix;\nuniform vec4 uWaterFlow_FlowSpeedInv_YTranslate;\n"
         "uniform vec4 uWaterColour;\nuniform vec4 uWaterWaveHeight_WaveLengthInv_GridRes_EdgeFadeSize;\n"
         "uniform vec3 uWaterDepthFadeAlphaInv_FadeWaveHeightInv_Offset;\nuniform vec4 uWaterFlowMeta;\n";
    if (scattering)
        s << ExpandFile(kShaderFileLightScatteringVsUniforms);
    if (e.Has(kEffectClipPlane))
        s << ExpandFile(kShaderFileClipPlaneUniforms);
    // Either caustics method needs the plane height, so one declaration covers both, and having
    // both bits set does not repeat it.
    if (e.Has(kEffectCausticsCompute) || e.Has(kEffectCausticsStencil))
        s << "uniform float uCausticsPlaneHeight;\n";
    s << "out highp vec3 vPosition;\nout vec4 vVertexAlbedo;\nout highp vec4 vVertexUV;\nout vec4 vColour;\n"
         "out highp vec3 vFlow_Depth;\n";
    if (scattering)
        s << ExpandFile(kShaderFileLightScatteringVsVaryings) << "out vec4 vNormal_ViewSpaceDepth;\n"
          << ExpandFile(kShaderFileLightScatteringVsFunctions);
    else if (e.Has(kEffectFogDistance))
        s << ExpandFile(kShaderFileLightScatteringVsVaryings) << "out vec4 vNormal_ViewSpaceDepth;\n";
    s << ExpandFile(kShaderFileWaterVs);
    return s.str();
}

// Fragment stage of the water surface. Reflection, refraction, environment map, texture maps,
// caustics and depth fog are independent switches that add uniforms, and the body file is the same
// for all of them. KV8 materials make no difference to this text.
std::string WaterFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                const DeviceCapabilities& caps)
{
    const bool reflection = e.Has(kEffectReflection);
    const bool refraction = e.Has(kEffectRefraction);
    const bool environment = e.Has(kEffectGlobalEnvironmentmapping);
    const bool compute = e.Has(kEffectCausticsCompute);
    const bool stencil = e.Has(kEffectCausticsStencil);
    const bool sunShadows = e.Has(kEffectSunlightShadows);
    const bool scatteringOrFog = Scattering(e) || e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << ViewTransformsBlock() << SunlightBlock();
    if (reflection)
        s << "uniform sampler2D uReflectionMap;\n";
    if (refraction)
        s << ExpandFile(kShaderFileRefractionUniforms);
    if (e.Has(kEffectClipPlane))
        s << ExpandFile(kShaderFileClipPlaneUniforms);
    if (environment)
        s << "uniform samplerCube uGlobalEnvironmentMap;\n";
    if (e.Has(kEffectWaterNormalMaps))
        s << "uniform sampler2D uWaterTextureFlow1;\nuniform sampler2D uWaterTextureFlow2;\n";
    if (e.Has(kEffectWaterDiffuseMaps))
        s << "uniform sampler2D uWaterTextureDiffuse1;\nuniform sampler2D uWaterTextureDiffuse2;\n";
    if (e.Has(kEffectWaterFoamMap))
        s << "uniform sampler2D uWaterTextureFoam;\n";
    // Image units come with GLSL 4.20; an older compiler never runs the caustics compute pass but
    // must still parse the program text.
    if (compute)
        s << "#if __VERSION__ >= 420\nlayout(binding = 0, r32ui) restrict uniform highp uimage2D uCausticsIntegerMap;\n"
             "#endif\n";
    // An unsigned integer sampler, because an integer texture cannot be read through a plain
    // sampler2D. It has its own name, so it can stand beside the compute pass image when both bits
    // are set.
    if (stencil)
        s << "uniform highp usampler2D uCausticsMap;\n";
    // Shared by both caustics methods and kept outside the version guard above, so these uniforms
    // are declared on older compilers as well.
    if (compute || stencil)
        s << "uniform highp vec2 uCausticsMapSize;\nuniform highp vec2 uCausticsComputeResolution;\n"
             "uniform highp float uCausticsScale;\nuniform highp float uCausticsRefractionScale;\nuniform highp vec4 uCausticsFade;\n";
    if (e.Has(kEffectWaterExtinction))
        s << "uniform vec3 uWaterExtinctionColour;\nuniform highp float uWaterExtinctionStrength;\n";
    s << "uniform vec4 uWaterNormalBRDFParams;\nuniform vec3 uWaterSpecularColour;\n";
    // Water has no deferred case: with sun shadows on, it always gets the shadow map uniforms here
    // and the library further down.
    if (sunShadows)
        s << MakeSunlightShadowUniforms(caps);
    s << "uniform float uWaterFoamScale;\n";
    // Exactly one of the two strengths is declared. Reflection together with the environment map
    // gives the Ref one; the environment map alone, or none of the three, gives the Env one. The
    // brackets are required, as the stream operator binds tighter than the conditional.
    s << (reflection || refraction ? "uniform float uWaterNormalMapStrengthRef;\n" : "uniform float uWaterNormalMapStrengthEnv;\n");
    if (reflection || refraction || environment)
        s << "uniform float uWaterReflectionMapContribution;\nuniform float uWaterReflectionStrength;\n";
    s << "uniform float uWaterDepthFoam;\nuniform vec4 uWaterDepthFoamRGBA;\n";
    if (e.Has(kEffectFogDepth))
        s << "uniform vec3 uDepthFogRGB;\nuniform float uDepthFogStartY;\nuniform float uDepthFogEndY;\n";
    s << "in highp vec3 vPosition;\nin vec4 vVertexAlbedo;\nin highp vec4 vVertexUV;\n";
    if (scatteringOrFog)
        s << ExpandFile(kShaderFileLightScatteringFsVaryings);
    s << "in vec4 vColour;\nin highp vec3 vFlow_Depth;\nin vec4 vNormal_ViewSpaceDepth;\n";
    s << CubeSrgbLookups(caps);
    // The light transforms are written here, later than the shadow uniforms, but still ahead of
    // the library that follows them.
    if (sunShadows)
        s << SunlightViewTransformBlock() << MakeSunlightShadowLibrary(caps);
    if (scatteringOrFog)
        s << ExpandFile(kShaderFileLightScatteringFsFunctions);
    s << ExpandFile(kShaderFileWaterFs);
    return s.str();
}

// Vertex stage of particles. Colour and material slot are flat outputs, so they are not
// interpolated over the quad, while the texture UV is.
std::string ParticleVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                 const DeviceCapabilities& caps)
{
    // Particles take the scattering texts from LIGHT_SCATTERING alone.
    const bool scatter = e.Has(kEffectLightScattering);
    const bool fog = e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << kParticleAttributes << ViewTransformsBlock();
    if (e.Has(kEffectSunlightDirectLighting))
        s << SunlightBlock();
    else if (scatter)
        // The scattering library names the sun direction; without the sun the body never calls
        // it, but the text must still compile.
        s << "uniform highp vec3 uInvSunDirection;\n";
    // Follows the sun declarations above. Those two branches exclude each other, so the sun
    // direction is not declared a second time when sunlight is on.
    if (scatter)
        s << ExpandFile(kShaderFileLightScatteringVsUniforms);
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogUniforms);
    s << "out highp vec4 vWorldPosition;\nflat out vec4 vVertexAlbedo;\nflat out vec2 vMaterialSettingsSlotXY;\nout vec2 vTextureUV;\n";
    if (e.Has(kEffectSoftParticles))
        s << "out float vViewSpaceDepth;\n";
    if (fog || scatter)
        s << ExpandFile(kShaderFileLightScatteringVsVaryings);
    if (scatter)
        s << ExpandFile(kShaderFileLightScatteringVsFunctions);
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogFunctions);
    s << ExpandFile(kShaderFileParticleVs);
    return s.str();
}

// Fragment stage of particles. Scattering counts here only with sunlight, while the vertex stage
// goes by the scattering bit alone. With scattering on and both sun and fog off, the vertex stage
// therefore writes varyings that this stage does not declare, which GLSL permits for outputs.
std::string ParticleFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                   const DeviceCapabilities& caps)
{
    const bool soft = e.Has(kEffectSoftParticles);
    const bool sunShadows = e.Has(kEffectSunlightShadows);
    const bool scatteringOrFog = Scattering(e) || e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << "in highp vec4 vWorldPosition;\nflat in vec4 vVertexAlbedo;\nflat in vec2 vMaterialSettingsSlotXY;\nin vec2 vTextureUV;\n";
    if (soft)
        s << "in float vViewSpaceDepth;\n";
    if (scatteringOrFog)
        s << ExpandFile(kShaderFileLightScatteringFsVaryings);
    s << ViewTransformsBlock() << TextureAtlasUniforms(AtlasGridSize::Omitted);
    if (sunShadows)
        s << SunlightViewTransformBlock(SunlightMatrixPrecision::Default) << MakeSunlightShadowUniforms(caps);
    // As in the terrain stage, the animation time comes with the viewport map because it is not
    // declared elsewhere in this text.
    if (e.Has(kEffectViewportmap))
        s << "uniform highp float uTextureAnimationTime;\nuniform sampler2D uViewportMap;\nuniform vec2 uViewportMapTextureSize;\n";
    if (e.Has(kEffectClipPlane))
        s << ExpandFile(kShaderFileClipPlaneUniforms);
    // Refraction reaches particles only through the soft-particle depth test.
    if (soft) {
        // Nested under soft particles, so setting the refraction bit alone changes nothing in this
        // stage.
        if (e.Has(kEffectRefraction))
            s << ExpandFile(kShaderFileRefractionUniforms);
        s << "uniform float uParticleInvSoftScale;\n";
    }
    if (e.Has(kEffectSunlightDirectLighting))
        s << SunlightBlock();
    // Particles use the Clamp lookup, where terrain uses Repeat and models Dynamic. The atlas
    // uniforms it reads are written above without a test of the atlas bit.
    s << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Clamp);
    if (scatteringOrFog)
        s << ExpandFile(kShaderFileLightScatteringFsFunctions);
    if (e.Has(kEffectHdrScale))
        s << HdrScaleFunction();
    if (sunShadows)
        s << MakeSunlightShadowLibrary(caps);
    s << TextureSettingsFile(e) << BodyFile(e, kShaderFileParticleKV8Fs, kShaderFileParticleFs);
    return s.str();
}

// Vertex stage of the environment reflection, with main written inline instead of taken from a
// file. The view direction runs from the surface to the camera: for a point at the origin and a
// camera at (0, 0, 5) the difference is (0, 0, -5), and normalizing and negating it gives (0, 0,
// 1).
std::string EnvironmentReflectionVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                              const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, e, caps);
    s << "attribute vec3 aVertexPosition;\nattribute vec3 aVertexNormal;\nuniform mat4 uModelMatrix;\n" << ViewTransformsBlock()
      << "out vec3 vInvViewDirection;\nout vec3 vNormal;\n"
         "void main()\n{\n"
         "   vec4 position = uModelMatrix * vec4(aVertexPosition, 1.0);\n"
         "   gl_Position = uViewProjMatrix * position;\n"
         "   vInvViewDirection = -normalize(position.xyz - uCameraPosition);\n"
         "   vNormal = aVertexNormal;\n"
         "}\n";
    return s.str();
}

// Fragment stage of the environment reflection. Reflecting the reversed view direction gives the
// mirrored ray pointing backwards, and negating x and y then leaves only z flipped. With direction
// (0.6, 0, 0.8) and normal (0, 0, 1), reflect gives (0.6, 0, -0.8) and the lookup uses (-0.6, 0,
// -0.8).
std::string EnvironmentReflectionFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                                const DeviceCapabilities& caps)
{
    // This is a different bit from kEffectIrradianceLighting, which models and terrain test;
    // setting that one has no effect here.
    const bool irradiance = e.Has(kEffectIrradiance);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << "uniform samplerCube uGlobalEnvironmentMap;\n";
    if (irradiance)
        s << IrradianceCoefficients();
    s << "in vec3 vInvViewDirection;\nin vec3 vNormal;\n";
    if (irradiance)
        s << SphericalHarmonicEvaluation();
    // The cube map is still sampled with irradiance on; the output is the irradiance instead.
    s << "void main()\n{\n"
         "   vec3 envMapDirection = reflect(vInvViewDirection, vNormal);\n"
         "   envMapDirection.xy = -envMapDirection.xy;\n"
         "   vec4 fragColour = vec4(textureCube(uGlobalEnvironmentMap, envMapDirection).rgb, 1.0);\n";
    // Uses the coefficients and the evaluation function added above under the same flag. Just one
    // of the two branches writes the output colour.
    if (irradiance)
        s << "   gl_FragColor = vec4(EvaluateSHLighting2ndOrder(vNormal, uIrradianceSHCoefs), 1.0);\n";
    else
        s << "   gl_FragColor = fragColour;\n";
    // Closes the main opened before the branch, so both variants share it and each branch must add
    // whole statements only.
    s << "}\n";
    return s.str();
}

// Fragment stage that evaluates sun shadows for the deferred path. It carries the shadow uniforms
// and library that the model and terrain stages leave out when deferred shadows are on.
std::string DeferredShadowsFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                          const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << ViewTransformsBlock();
    if (e.Has(kEffectSunlightDirectLighting))
        s << SunlightBlock();
    // The transforms and uniforms go in before the library that depends on them. Without sun
    // shadows all three are left out together, and the body is still appended.
    if (e.Has(kEffectSunlightShadows))
        s << SunlightViewTransformBlock(SunlightMatrixPrecision::Default) << MakeSunlightShadowUniforms(caps)
          << MakeSunlightShadowLibrary(caps);
    s << ExpandFile(kShaderFileDeferredShadowsFs);
    return s.str();
}

}

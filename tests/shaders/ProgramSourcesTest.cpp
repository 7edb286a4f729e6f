/*
 * Compares the text of the catalogue's generators with a hand-written table and checks rules that
 * hold across kinds, working on strings without a GL context. A row names a kind, stage, features
 * and device; the expected text is a prefix computed from the cell's masks, followed by the row's
 * lines, in which "@" items stand for longer snippets. Wider sweeps run the kinds with four
 * standard feature sets and check the prefix, include expansion, repeatable output and the match
 * of fragment inputs with vertex outputs. The helpers for features, prefix and generation are
 * shared, so a change to one shifts what several tests expect.
 */
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "shaders/ProgramCatalogue.h"
#include "gl/ShaderLanguage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::Device;

constexpr ShaderStageType kSourcesVertex = ShaderStageType::Vertex;
constexpr ShaderStageType kSourcesFragment = ShaderStageType::Fragment;

// How a stage's text begins after the GLSL header.
enum class Start { Plain, Defines, Effect };

// Which stream each stage starts from, as the program table gives it; kinds 3 and 4 write their
// vertex defines themselves.
Start StartOf(int kind, ShaderStageType stage)
{
    // Kinds 3 and 4 are in neither list below, so without this test their vertex stage would fall
    // through to Effect and the mandatory fragments would be expected there. Their fragment stage
    // does fall through and is an Effect stream.
    if (stage == kSourcesVertex && (kind == 3 || kind == 4))
        return Start::Defines;
    // A Plain stage has the GLSL header and nothing else before its own text. The stages of one
    // kind may differ: 15 is in this list but not in the fragment list, so its vertex text is
    // Plain and its fragment text is Effect. Kinds 8, 14, 16, 21 and 22 are Plain in both.
    const int plainVertex[] = {8, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24};
    const int plainFragment[] = {8, 14, 16, 21, 22};
    // The arrays have 11 and 5 elements and therefore different types; copying the chosen one into
    // a vector gives both branches of the conditional the same type. The temporary vector lives
    // until the loop ends.
    for (int k : stage == kSourcesVertex ? std::vector<int>(std::begin(plainVertex), std::end(plainVertex))
                            : std::vector<int>(std::begin(plainFragment), std::end(plainFragment))) {
        if (k == kind)
            return Start::Plain;
    }
    // A kind found in no list counts as Effect. A new kind is thus expected to begin with defines
    // and mandatory fragments until it is added above.
    return Start::Effect;
}

// Turns the features column of a row into a set; kind and stage matter only for "@masks". A marker
// has to be the whole string. Mixed with names, as in "@masks TINT", it would reach the name
// parser, where an unknown name fails the test.
ShaderEffectSet RowEffects(const std::string& effects, int kind, ShaderStageType stage)
{
    if (effects == "@masks") {
        // These are the masks of this stage's cell, so "@masks" may mean different sets in a
        // vertex row and a fragment row of the same kind. The space keeps the last name of one
        // mask from running into the first name of the other.
        const test::CatalogueCell& cell = test::CellOf(kind, stage);
        return test::EffectsFromNames(std::string(cell.first) + " " + cell.second);
    }
    // This list is not cut down to the cell's masks. The generator receives features it may have
    // no define for, and ExpectedPrefix does the filtering on the expected side.
    if (effects == "@startup")
        return test::StartUpEffects();
    return test::EffectsFromNames(effects);
}

// Header, then the effect defines of the cell's masks met with the features, then the mandatory
// fragments: the text every row of a cell begins with.
std::string ExpectedPrefix(int kind, ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    // The header depends on the stage and on the device's GLSL version. It is taken from the
    // function the library itself offers, so the comparison shows that the right header comes
    // first, not that its wording is right.
    std::string prefix = MakeGlslHeader(stage, ShaderLanguage::From(caps));
    Start start = StartOf(kind, stage);
    // Plain cells end here whatever features are on. The kind 16 fragment row with "@startup"
    // still expects the header alone before its own lines.
    if (start == Start::Plain)
        return prefix;
    const test::CatalogueCell& cell = test::CellOf(kind, stage);
    // A define is expected for a feature that is requested and also named by one of the cell's two
    // masks. SUNLIGHT_SHADOWS lies outside both vertex masks of kind 0, so that row expects no
    // define for it in the prefix, although it expects the Sunlight block in the text after it.
    ShaderEffectSet masked = test::EffectsFromNames(std::string(cell.first) + " " + cell.second) & effects;
    std::ostringstream defines;
    // The library's own writer settles the order and spelling of the defines. What the tests
    // compare is which defines appear and that they follow the header directly.
    WriteEffectDefines(masked, defines);
    prefix += defines.str();
    // The vertex stages of kinds 3 and 4 stop after the defines. The "absent" lists of their rows
    // rely on this: fragments written there would fall behind the prefix, in the part that is
    // searched.
    if (start == Start::Effect)
        prefix += test::ExpectedMandatoryFragments();
    return prefix;
}

std::string SourcesGenerate(int kind, ShaderStageType stage, const ShaderEffectSet& effects, const DeviceCapabilities& caps)
{
    const ShaderSourceGenerator* generator =
        stage == kSourcesVertex ? ProgramCatalogue::Instance().Vertex(size_t(kind)) : ProgramCatalogue::Instance().Fragment(size_t(kind));
    // ASSERT_NE returns without a value and so cannot be used in a function that returns a string.
    // A missing generator is recorded as a failure here, and the caller goes on with empty text.
    EXPECT_NE(generator, nullptr);
    return generator ? generator->Generate(effects, caps) : std::string();
}

// One case of the table: a catalogue cell, the features and device it is run with, and what its
// text must hold. Rows are written as positional braces, so the order of the fields is part of the
// table's format. The last two fields have defaults, which lets a row end after its lines.
struct SourceRow {
    int kind;
    ShaderStageType stage;
    // Define names separated by spaces, or one of the markers "@masks" and "@startup" that
    // RowEffects understands. "" runs the generator without features.
    const char* effects;
    // Decides the capabilities, which reach the header, the generator's own choices and the
    // resolving of items. Equal features can therefore give different text: the kind 9 fragment
    // without features is an empty main on Desktop but packs the depth into the colour on
    // NoDepthTextures.
    Device device;
    // The generator's own text in order; "@..." names a snippet, a library file or a helper.
    std::vector<std::string> lines;
    // Strings that must not occur after the prefix. They are matched as substrings, so part of a
    // declaration such as "uLabelDeltas" is enough to rule it out, and the kind 10 vertex row uses
    // the bare word "attribute" to rule out vertex attributes altogether.
    std::vector<std::string> absent = {};
    // The lines are the whole text after the prefix.
    bool whole = false;
};

// The declarations that open the kind 15 fragment text whatever its features are, kept once so
// that its rows list only what changes.
const char* const kSkyUniforms[] = {"uniform samplerCube uSkyBoxMap1;", "uniform samplerCube uSkyBoxMap2;",
                                    "uniform bool uSkyBoxUseFirst;", "uniform bool uSkyBoxUseSecond;",
                                    "uniform float uSkyBoxInterpolant;", "uniform float uExposure;"};

// Puts the six sky uniforms before the given items and keeps the order of both. The row with
// LIGHT_SCATTERING alone passes 3 items and so expects 9, of which the seventh is the
// vViewSpaceNormal input.
std::vector<std::string> SkyLines(std::vector<std::string> rest)
{
    std::vector<std::string> lines(std::begin(kSkyUniforms), std::end(kSkyUniforms));
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// clang-format off
const std::vector<SourceRow>& Rows()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A trailing true marks a whole row: its items joined together must equal the text
    // after the prefix. Without it the items need only appear in the given order, with other text
    // allowed between them. An empty item stands for a blank line, as before the main function of
    // the kind 24 fragment.
    static const std::vector<SourceRow> rows = {
    // Kind 14 VertexColour2D.
    {14, kSourcesVertex, "", Device::Desktop, {"attribute vec2 aVertexPosition2D;", "attribute vec4 aVertexColour;", "uniform mat4 uProjectionMatrix;",
        "void main()", "{", "   gl_Position = uProjectionMatrix * vec4(aVertexPosition2D, 1.0, 1.0);", "}"}, {"vColour"}, true},
    {14, kSourcesVertex, "@masks", Device::Desktop, {"attribute vec2 aVertexPosition2D;", "attribute vec4 aVertexColour;", "uniform mat4 uProjectionMatrix;",
        "out vec4 vColour;", "void main()", "{", "   vColour = aVertexColour;",
        "   gl_Position = uProjectionMatrix * vec4(aVertexPosition2D, 1.0, 1.0);", "}"}, {}, true},
    {14, kSourcesFragment, "@masks", Device::Desktop, {"in vec4 vColour;", "void main()", "{", "   gl_FragColor = vColour;", "}"}, {}, true},
    // Without VERTEX_COLOUR the fragment reads a vColour it does not declare: the text stays as it is.
    {14, kSourcesFragment, "", Device::Desktop, {"void main()", "{", "   gl_FragColor = vColour;", "}"}, {"in vec4 vColour;"}, true},
    // Kind 13 Gui.
    {13, kSourcesVertex, "@masks", Device::Desktop, {"attribute vec2 aVertexPosition2D;", "attribute vec4 aVertexColour;", "attribute vec2 aTextureUV;",
        "attribute vec2 aTextureUVAtlasMin;", "attribute vec2 aTextureUVAtlasExtents;", "uniform mat4 uProjectionMatrix;",
        "flat out vec4 vColour;", "out highp vec2 vTextureUV2D;", "flat out highp vec4 vTextureUVAtlasMin_Extents;", "@file:GUI.vs"}, {}, true},
    {13, kSourcesVertex, "", Device::Desktop, {"uniform mat4 uProjectionMatrix;", "@file:GUI.vs"}, {"flat out vec4 vColour;", "out highp vec2 vTextureUV2D;"}},
    {13, kSourcesFragment, "@masks", Device::Desktop, {"flat in vec4 vColour;", "in highp vec2 vTextureUV2D;",
        "flat in highp vec4 vTextureUVAtlasMin_Extents;", "uniform sampler2D uDiffuseMap;", "@file:GUI.fs"}, {}, true},
    {13, kSourcesFragment, "GUI_MIPMAP", Device::Desktop, {"@file:GUI.fs"}, {}, true},
    // Kind 8 VertexColour3D.
    {8, kSourcesVertex, "@masks", Device::Desktop, {"attribute vec3 aVertexPosition;", "attribute vec4 aVertexColour;", "uniform mat4 uModelMatrix;",
        "@ViewTransforms", "out vec4 vVertexAlbedo;", "void main()", "{", "   vec4 position = uModelMatrix * vec4(aVertexPosition, 1.0);",
        "   position = uViewProjMatrix * position;", "   vVertexAlbedo = aVertexColour;", "   gl_Position = position;", "}"}, {}, true},
    {8, kSourcesFragment, "", Device::Desktop, {"in vec4 vVertexAlbedo;", "void main()", "{", "   gl_FragColor = vVertexAlbedo;", "}"}, {}, true},
    // Kind 9 ShadowDepth.
    {9, kSourcesVertex, "@masks", Device::Desktop, {"attribute vec3 aVertexPosition;", "uniform mat4 uModelMatrix;", "@ViewTransforms", "void main()", "{",
        "   gl_Position = uModelMatrix * vec4(aVertexPosition, 1.0);", "@DepthRemap", "}"}, {"shadowProjMatNearClip"}, true},
    {9, kSourcesVertex, "", Device::NoDepthClamp, {"void main()", "{", "   gl_Position = uModelMatrix * vec4(aVertexPosition, 1.0);",
        "   gl_Position.z = (gl_Position.z - 0.5) * 2.0;", "    const float shadowProjMatNearClip = -1.0;",
        "    gl_Position.z = max(shadowProjMatNearClip, gl_Position.z);", "}"}},
    {9, kSourcesFragment, "", Device::Desktop, {"void main()", "{", "}"}, {}, true},
    {9, kSourcesFragment, "", Device::NoDepthTextures, {"void main()", "{", "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);", "}"}, {}, true},
    // Kind 3 ModelDepth.
    {3, kSourcesVertex, "@masks", Device::NoDepthClamp, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform float uVertexScale;", "@ViewTransforms",
        "@Bones", "out vec4 vVertexAlbedo;", "out vec2 vTextureUV;", "flat out vec2 vMaterialSettingsSlotXY;",
        "#define MODEL_GEOMETRY_SHADOW_VS", "@file:Shared/ModelGeometryVertexUtils.inc", "void main()", "{",
        "   vec3 vertexPosition = aVertexPosition_BoneLabel.xyz;", "   float label = floor(aVertexPosition_BoneLabel.w / 256.0);",
        "   float bone = aVertexPosition_BoneLabel.w - label * 256.0;", "   vVertexAlbedo = aVertexColour;",
        "   vVertexAlbedo += uLabelDeltas[int(label)];", "   vVertexAlbedo = clamp(vVertexAlbedo, 0.0, 1.0);",
        "   AssignTextureAtlasVaryings(vTextureUV, vMaterialSettingsSlotXY, aTextureUV, aMaterialSettingsSlotXY_TilePositionXZ.xy);",
        "   gl_Position = uModelMatrix * GetBoneFromIndex(bone) * vec4(vertexPosition * uVertexScale, 1.0);", "@DepthRemap", "}"},
        {"Mandatory Shader Fragments"}, true},
    {3, kSourcesVertex, "", Device::Desktop, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform float uVertexScale;", "@ViewTransforms",
        "#define MODEL_GEOMETRY_SHADOW_VS", "@file:Shared/ModelGeometryVertexUtils.inc",
        "   gl_Position = uModelMatrix * vec4(vertexPosition * uVertexScale, 1.0);", "@DepthRemap"},
        {"out vec4 vVertexAlbedo", "uniform vec4 uBoneTransforms", "Mandatory Shader Fragments"}},
    {3, kSourcesVertex, "ANIMATION_VERTEX", Device::Desktop, {"@Bones", "out vec4 vVertexAlbedo;", "   vVertexAlbedo = vec4(1.0, 1.0, 1.0, 1.0);",
        "   vVertexAlbedo += uLabelDeltas[int(label)];"}},
    {3, kSourcesFragment, "@masks", Device::NoDepthTextures, {"uniform highp float uTextureAnimationTime;", "@AtlasNoGrid", "uniform float uAlphaTestThreshold;",
        "in mediump vec4 vVertexAlbedo;", "in vec2 vTextureUV;", "flat in vec2 vMaterialSettingsSlotXY;", "@lookupDynamic",
        "@file:Shared/TextureSettingsKV8.inc", "void main()", "{", "   if (vVertexAlbedo.a == 0.0)", "      discard;", "   float alpha = 1.0;",
        "   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY);",
        "   getTexel(vTextureUV, textureSettings.textureMeta1, uAtlasMeta, textureSettings.wrapping, uTextureAtlas, texelAlbedo);",
        "   alpha = texelAlbedo.a;", "   alpha *= vVertexAlbedo.a;", "   if (alpha <= uAlphaTestThreshold)", "      discard;",
        "   gl_FragColor.r = 0.0;", "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);", "}"}},
    // REFRACTION alone makes the depth fragment alpha-tested like ALPHA_ENABLED.
    {3, kSourcesFragment, "REFRACTION VERTEX_COLOUR", Device::Desktop, {"uniform highp float uTextureAnimationTime;", "uniform float uAlphaTestThreshold;",
        "in mediump vec4 vVertexAlbedo;", "void main()", "   if (vVertexAlbedo.a == 0.0)", "   alpha *= vVertexAlbedo.a;",
        "   gl_FragColor.r = 0.0;", "}"}, {"uAtlasMeta", "PackFloatToRGBA(gl_FragCoord.z)"}},
    {3, kSourcesFragment, "VERTEX_COLOUR", Device::Desktop, {"@EmptyMain"}, {}, true},
    {3, kSourcesFragment, "ALPHA_ENABLED", Device::NoDepthTextures, {"void main()", "{", "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);", "}"}, {}, true},
    {3, kSourcesFragment, "ALPHA_ENABLED TEXTURE_ATLAS", Device::Desktop, {"uniform highp float uTextureAnimationTime;", "@AtlasNoGrid",
        "uniform float uAlphaTestThreshold;", "in vec2 vTextureUV;", "flat in vec2 vMaterialSettingsSlotXY;", "@lookupDynamic",
        "@file:Shared/TextureSettings.inc", "   float alpha = 1.0;", "   alpha = texelAlbedo.a;", "   if (alpha <= uAlphaTestThreshold)",
        "   gl_FragColor.r = 0.0;"}, {"vVertexAlbedo"}},
    // Kind 4 ModelPointLightShadow.
    {4, kSourcesVertex, "@masks", Device::Desktop, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform mat4 uWorldMatrix;", "uniform float uVertexScale;",
        "@ViewTransforms", "@Bones", "out highp vec4 vWorldPos;", "out vec4 vVertexAlbedo;", "out vec2 vTextureUV;",
        "flat out vec2 vMaterialSettingsSlotXY;", "#define MODEL_GEOMETRY_SHADOW_VS", "@file:Shared/ModelGeometryVertexUtils.inc",
        "   vec4 scaledVertexPos = vec4(vertexPosition * uVertexScale, 1.0);",
        "   gl_Position = uModelMatrix * GetBoneFromIndex(bone) * scaledVertexPos;", "   vWorldPos = uWorldMatrix * scaledVertexPos;",
        "@DepthRemap", "}"}, {"Mandatory Shader Fragments"}},
    {4, kSourcesFragment, "@masks", Device::NoDepthTextures, {"UNIFORM_BUFFER_BEGIN(PointLightShadowPass)",
        "   uniform highp mat4 uLightViewProjTrans;   uniform highp vec4 uLightPos;", "   uniform highp vec4 uLightNearFarClip;",
        "UNIFORM_BUFFER_END", "uniform highp float uTextureAnimationTime;", "@AtlasNoGrid", "uniform float uAlphaTestThreshold;",
        "in highp vec4 vWorldPos;", "in mediump vec4 vVertexAlbedo;", "in vec2 vTextureUV;", "@lookupDynamic",
        "@file:Shared/TextureSettingsKV8.inc", "   alpha *= vVertexAlbedo.a;", "   if (alpha <= uAlphaTestThreshold)", "      discard;",
        "   gl_FragColor.r = 0.0;", "   vec3 toLightVec = uLightPos.xyz - vWorldPos.xyz;",
        "   float dstToLightSqrd = dot(toLightVec, toLightVec);", "   gl_FragDepth = dstToLightSqrd * uLightNearFarClip.z;", "}"},
        {"PackFloatToRGBA(gl_FragCoord.z)"}},
    {4, kSourcesFragment, "ALPHA_ENABLED TEXTURE_ATLAS", Device::Desktop, {"uniform float uAlphaTestThreshold;", "in highp vec4 vWorldPos;",
        "   alpha = texelAlbedo.a;", "   if (alpha <= uAlphaTestThreshold)", "      discard;", "   gl_FragColor.r = 0.0;",
        "   gl_FragDepth = dstToLightSqrd * uLightNearFarClip.z;", "}"}, {"vVertexAlbedo", "PackFloatToRGBA(gl_FragCoord.z)"}},
    {4, kSourcesFragment, "", Device::NoDepthTextures, {"UNIFORM_BUFFER_BEGIN(PointLightShadowPass)", "UNIFORM_BUFFER_END", "in highp vec4 vWorldPos;",
        "void main()", "{", "   vec3 toLightVec = uLightPos.xyz - vWorldPos.xyz;", "   gl_FragDepth = dstToLightSqrd * uLightNearFarClip.z;", "}"},
        {"PackFloatToRGBA(gl_FragCoord.z)", "uAlphaTestThreshold"}},
    // Kind 12 ParticleShadow.
    {12, kSourcesVertex, "@masks", Device::Desktop, {"@ParticleAttributes", "@ViewTransforms", "out vec4 vVertexAlbedo;", "out vec2 vTextureUV;",
        "flat out vec2 vMaterialSettingsSlotXY;", "@file:ParticleShadow.vs"}, {}, true},
    {12, kSourcesFragment, "@masks", Device::Desktop, {"in vec4 vVertexAlbedo;", "in vec2 vTextureUV;", "flat in vec2 vMaterialSettingsSlotXY;",
        "@AtlasNoGrid", "@file:Shared/TextureSettingsKV8.inc", "@lookupClamp", "void main()",
        "   vec4 fragColour = vVertexAlbedo * texelAlbedo;", "   if (fragColour.a < 0.001)", "   gl_FragColor.r = 1.0 - fragColour.a;", "}"},
        {"PackFloatToRGBA(gl_FragCoord.z)"}},
    {12, kSourcesFragment, "", Device::NoDepthTextures, {"@AtlasNoGrid", "@file:Shared/TextureSettings.inc", "@lookupClamp", "void main()",
        "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);", "}"}, {"gl_FragColor.r"}},
    // Kind 0 ModelGeometry.
    {0, kSourcesVertex, "@masks", Device::Desktop, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform float uVertexScale;", "@ViewTransforms",
        "@Bones", "@Sunlight", "@file:Shared/LightScattering/VSUniforms.inc", "@file:Shared/DistanceFog/Uniforms.inc",
        "uniform mediump vec4 uTint;", "@file:Shared/ClipPlaneUniforms.inc", "uniform float uFade;", "out highp vec3 vWorldPosition;",
        "out highp vec3 vNormal;", "out vec4 vTangent;", "out vec3 vTilePosition;", "out mediump vec4 vVertexAlbedo;",
        "out vec2 vTextureUV;", "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;", "@file:Shared/LightScattering/VSVaryings.inc",
        "@file:Shared/LightScattering/VSFunctions.inc", "@file:Shared/DistanceFog/Functions.inc", "@file:ModelGeometry.vs"}},
    {0, kSourcesVertex, "", Device::Desktop, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform float uVertexScale;", "@ViewTransforms",
        "uniform float uFade;", "out highp vec3 vWorldPosition;", "out highp vec3 vNormal;", "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;",
        "@file:ModelGeometry.vs"}, {"UNIFORM_BUFFER_BEGIN(Sunlight)", "uniform vec4 uBoneTransforms", "out vec4 vTangent", "out mediump vec4 vVertexAlbedo"}, true},
    // SUNLIGHT_SHADOWS lies outside both vertex masks, yet declares the Sunlight block.
    {0, kSourcesVertex, "SUNLIGHT_SHADOWS", Device::Desktop, {"@ViewTransforms", "@Sunlight", "uniform float uFade;"}},
    {0, kSourcesVertex, "GOURAUD_SHADING", Device::Desktop, {"@ViewTransforms", "@Sunlight", "uniform float uFade;"}},
    {0, kSourcesFragment, "@startup", Device::Desktop, {"uniform highp float uTextureAnimationTime;", "@ViewTransforms", "@Sunlight",
        "@file:Shared/LightScattering/VSUniforms.inc", "@file:lighting/brdf/BRDF.inc", "@PointLightData", "@SunlightViewTransform",
        "@sunShadowUniforms", "uniform float uAlphaTestThreshold;", "@AtlasNoGrid", "uniform sampler2D uViewportMap;",
        "uniform vec2 uViewportMapTextureSize;", "uniform samplerCube uGlobalEnvironmentMap;", "uniform vec4 uGlobalEnvironmentMappingParams;",
        "@Irradiance", "@file:Shared/Refraction/Uniforms.inc", "@file:Shared/Refraction/Refraction.inc", "@file:Shared/ClipPlaneUniforms.inc",
        "uniform vec4 uTint;", "in highp vec3 vWorldPosition;", "in highp vec3 vNormal;", "in vec4 vTangent;", "in vec3 vTilePosition;",
        "in mediump vec4 vVertexAlbedo;", "in vec2 vTextureUV;", "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;",
        "@file:Shared/LightScattering/FSVaryings.inc", "@cubeSrgb", "@lookupDynamic", "@sunShadowLibrary",
        "@file:Shared/LightScattering/VSFunctions.inc", "@file:Shared/LightScattering/FSFunctions.inc", "@SH", "@pointIndices", "@HDR",
        "@file:Shared/TextureSettingsKV8.inc", "@file:ModelGeometryKV8.fs"}, {"uniform sampler2D uShadowBuffer", "uniform sampler2D uSSAOMap", "uPointLightSMConsts"}},
    // Deferred shadows read the prepared buffer instead of the cascades.
    {0, kSourcesFragment, "SUNLIGHT_SHADOWS DEFERRED_SHADOWS", Device::Desktop, {"uniform sampler2D uShadowBuffer;", "uniform float uAlphaTestThreshold;",
        "@file:ModelGeometry.fs"}, {"UNIFORM_BUFFER_BEGIN(SunlightViewTransform)", "uSunlightShadowMap", "UNIFORM_BUFFER_BEGIN(Sunlight)"}},
    {0, kSourcesFragment, "SUNLIGHT_SHADOWS", Device::NoDepthTextures, {"@SunlightViewTransform", "@sunShadowUniforms", "uniform float uAlphaTestThreshold;",
        "@cubeSrgb", "@sunShadowLibrary", "@file:ModelGeometry.fs"}, {"uniform sampler2D uShadowBuffer"}},
    {0, kSourcesFragment, "STIPPLE_CLIP_PLANE_FADE STIPPLE_TRANSPARENCY_CUTOUT", Device::Desktop, {"uniform samplerCube uGlobalEnvironmentMap;",
        "#define STIPPLE_TRANSPARENCY_CLIP_NEAR", "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "@Stipple", "in highp vec3 vWorldPosition;"}},
    // Pushed to the far plane: no stipple text whatever the stipple bits.
    {0, kSourcesFragment, "PUSH_TO_FARPLANE STIPPLE_CLIP_PLANE_FADE STIPPLE_TRANSPARENCY_CUTOUT", Device::Desktop, {"in highp vec3 vWorldPosition;"},
        {"#define STIPPLE_TRANSPARENCY_CLIP_NEAR", "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "uniform highp vec4 uStippleCutout"}},
    {0, kSourcesFragment, "POINT_LIGHT_SHADOWS SSAO CAUSTICS DEBUG_GEOMETRY_INSTANCE_COLOUR DEBUG_TEXEL_DENSITY DEBUG_EMISSIVE_SCALE FOG_DISTANCE",
        Device::NoSrgb, {"@pointShadowUniforms", "uniform float uAlphaTestThreshold;", "uniform samplerCube uGlobalEnvironmentMap;",
        "uniform vec4 uGlobalEnvironmentMappingParams;", "", "uniform sampler2D uSSAOMap;", "uniform vec4 uDebugInstanceColour;",
        "uniform vec4 uDebugTexelDensity;", "uniform float uDebugEmissiveScale;", "uniform float uDebugEmissiveMaskMultiplier;", "@Caustics",
        "in highp vec3 vWorldPosition;", "@file:Shared/LightScattering/FSVaryings.inc", "@cubeSrgb", "@pointShadowLibrary",
        "@file:Shared/LightScattering/FSFunctions.inc", "@file:ModelGeometry.fs"}, {"UNIFORM_BUFFER_BEGIN(Sunlight)"}},
    // Kind 1 ModelGeometryHighlight.
    {1, kSourcesVertex, "@masks", Device::Desktop, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform float uVertexScale;", "@ViewTransforms",
        "uniform vec4 uBoneTransforms[168];", "uniform mediump float uHighlightScale;", "#define MODEL_GEOMETRY_HIGHLIGHT_VS",
        "out highp vec3 vWorldPosition;", "out vec3 vNormal;", "out vec4 vVertexAlbedo;", "out vec2 vTextureUV;",
        "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;", "@file:ModelGeometryHighlight.vs"}, {"uLabelDeltas"}, true},
    {1, kSourcesFragment, "@masks", Device::Desktop, {"uniform highp float uTextureAnimationTime;", "#define STIPPLE_TRANSPARENCY_CLIP_NEAR",
        "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "@ViewTransforms", "uniform float uAlphaTestThreshold;", "@AtlasNoGrid", "uniform vec4 uTint;",
        "in highp vec3 vWorldPosition;", "in vec3 vNormal;", "in vec4 vVertexAlbedo;", "in vec2 vTextureUV;",
        "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;", "@lookupDynamic", "@file:Shared/TextureSettingsKV8.inc",
        "@file:ModelGeometryHighlight.fs"}, {}, true},
    {1, kSourcesFragment, "", Device::Desktop, {"uniform highp float uTextureAnimationTime;", "#define STIPPLE_TRANSPARENCY_CLIP_NEAR",
        "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "@ViewTransforms", "uniform float uAlphaTestThreshold;", "uniform vec4 uTint;",
        "in highp vec3 vWorldPosition;", "in vec3 vNormal;", "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;",
        "@file:ModelGeometryHighlight.fs"}, {}, true},
    // Kind 2 ModelGeometryNormal.
    {2, kSourcesVertex, "@masks", Device::Desktop, {"@ModelAttributes", "uniform mat4 uModelMatrix;", "uniform float uVertexScale;", "@ViewTransforms",
        "uniform vec4 uBoneTransforms[168];", "out highp vec3 vWorldPosition;", "out vec3 vNormal;", "out vec4 vTangent;",
        "out vec4 vVertexAlbedo;", "out vec2 vTextureUV;", "flat out vec3 vMaterialSettingsSlotXY_BatchFlags;",
        "@file:ModelGeometryNormal.vs"}, {"uHighlightScale"}, true},
    {2, kSourcesFragment, "@masks", Device::Desktop, {"uniform highp float uTextureAnimationTime;", "@ViewTransforms", "uniform float uAlphaTestThreshold;",
        "@AtlasNoGrid", "#define STIPPLE_TRANSPARENCY_CLIP_NEAR", "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "@Stipple",
        "in highp vec3 vWorldPosition;", "in vec3 vNormal;", "in vec4 vTangent;", "in vec4 vVertexAlbedo;", "in vec2 vTextureUV;",
        "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;", "@lookupDynamic", "@file:Shared/TextureSettingsKV8.inc",
        "@file:ModelGeometryNormalKV8.fs"}, {}, true},
    // The depth-only pass leaves an empty main unless something may be cut out.
    {2, kSourcesFragment, "DEPTH_ONLY_GEOMETRY_PASS TEXTURE_ATLAS NORMAL_MAP", Device::Desktop, {"@EmptyMain"}, {}, true},
    {2, kSourcesFragment, "DEPTH_ONLY_GEOMETRY_PASS STIPPLE_CLIP_PLANE_FADE", Device::Desktop, {"uniform highp float uTextureAnimationTime;",
        "#define STIPPLE_TRANSPARENCY_CLIP_NEAR", "flat in vec3 vMaterialSettingsSlotXY_BatchFlags;", "@file:ModelGeometryNormal.fs"}},
    // Kind 5 ModelBillboard.
    {5, kSourcesVertex, "@masks", Device::Desktop, {"attribute vec4 aVertexPositionDepthOffset;", "attribute vec4 aVertexColour;",
        "attribute vec2 aBillboardSize;", "attribute vec4 aMaterialSettingsSlotXY_UV;", "attribute vec3 aBone_Label_BillboardLabel;",
        "uniform mat4 uModelMatrix;", "@ViewTransforms", "uniform float uFade;", "uniform vec4 uBoneTransforms[168];",
        "uniform vec4 uLabelDeltas[32];", "uniform vec4 uBillboardLabelTransforms[20];", "@Sunlight",
        "@file:Shared/LightScattering/VSUniforms.inc", "@file:Shared/DistanceFog/Uniforms.inc", "out vec4 vVertexAlbedo;",
        "out vec2 vTextureUV;", "flat out vec2 vMaterialSettingsSlotXY;", "@file:Shared/LightScattering/VSVaryings.inc",
        "@file:Shared/LightScattering/VSFunctions.inc", "@file:Shared/DistanceFog/Functions.inc", "@file:ModelBillboard.vs"}, {}, true},
    {5, kSourcesFragment, "@masks", Device::Desktop, {"in vec4 vVertexAlbedo;", "in vec2 vTextureUV;", "flat in vec2 vMaterialSettingsSlotXY;",
        "@file:Shared/LightScattering/FSVaryings.inc", "@AtlasNoGrid", "uniform float uAlphaTestThreshold;", "@lookupDynamic",
        "@file:Shared/LightScattering/FSFunctions.inc", "@HDR", "@file:Shared/TextureSettingsKV8.inc", "@file:ModelBillboardKV8.fs"}},
    {5, kSourcesFragment, "", Device::Desktop, {"in vec4 vVertexAlbedo;", "in vec2 vTextureUV;", "flat in vec2 vMaterialSettingsSlotXY;", "@AtlasNoGrid",
        "uniform float uAlphaTestThreshold;", "@lookupDynamic", "@file:Shared/TextureSettings.inc", "@file:ModelBillboard.fs"}, {}, true},
    // Kind 6 Terrain.
    {6, kSourcesVertex, "@masks", Device::Desktop, {"@TerrainAttributes", "uniform mat4 uModelMatrix;", "@ViewTransforms", "@Sunlight",
        "@file:Shared/LightScattering/VSUniforms.inc", "@Irradiance", "uniform mediump vec4 uAtlasMeta;", "uniform float uFade;",
        "out highp vec4 vWorldPos_ViewSpaceDepth;", "out vec4 vVertexAlbedo;", "out vec3 vWorldNormal;",
        "flat out highp vec4 vMaterialSettingsSlots1D;", "flat out highp vec4 vTextureScale;", "out vec4 vTextureWeight;",
        "flat out vec4 vMaterialProperties;", "@file:Shared/LightScattering/VSVaryings.inc", "@file:Shared/LightScattering/VSFunctions.inc",
        "@SH", "@file:Terrain.vs"}, {"out vec3 vAmbientColour;"}},
    {6, kSourcesVertex, "IRRADIANCE_LIGHTING FOG_DISTANCE", Device::Desktop, {"@ViewTransforms", "@Sunlight", "@file:Shared/LightScattering/VSUniforms.inc",
        "@Irradiance", "uniform float uFade;", "out highp vec4 vWorldPos_ViewSpaceDepth;", "out vec4 vVertexAlbedo;", "out vec3 vAmbientColour;",
        "flat out vec4 vMaterialProperties;", "@file:Shared/LightScattering/VSVaryings.inc", "@SH", "@file:Terrain.vs"}, {"out vec3 vWorldNormal;"}},
    {6, kSourcesFragment, "@startup", Device::Desktop, {"@ViewTransforms", "@Sunlight", "@file:Shared/LightScattering/VSUniforms.inc",
        "@file:lighting/brdf/BRDF.inc", "@Irradiance", "@SunlightViewTransform", "@sunShadowUniforms", "@PointLightData", "@Atlas",
        "uniform highp float uTextureAnimationTime;", "uniform sampler2D uViewportMap;", "uniform vec2 uViewportMapTextureSize;",
        "@file:Shared/ClipPlaneUniforms.inc", "in highp vec4 vWorldPos_ViewSpaceDepth;", "in vec4 vVertexAlbedo;", "in vec3 vWorldNormal;",
        "flat in highp vec4 vMaterialSettingsSlots1D;", "flat in highp vec4 vTextureScale;", "in vec4 vTextureWeight;",
        "flat in vec4 vMaterialProperties;", "@file:Shared/LightScattering/FSVaryings.inc", "@lookupRepeat", "@sunShadowLibrary",
        "@file:Shared/LightScattering/VSFunctions.inc", "@file:Shared/LightScattering/FSFunctions.inc", "@pointIndices", "@HDR", "@SH",
        "@file:Shared/TextureSettingsKV8.inc", "@file:TerrainKV8.fs"}, {"in vec3 vAmbientColour;", "uniform sampler2D uShadowBuffer;"}},
    {6, kSourcesFragment, "SUNLIGHT_SHADOWS DEFERRED_SHADOWS POINT_LIGHT_SHADOWS SSAO STIPPLE_CLIP_PLANE_FADE DEBUG_TEXEL_DENSITY DEBUG_TERRAIN_SPECULAR_MAX CAUSTICS",
        Device::Desktop, {"@ViewTransforms", "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "uniform sampler2D uShadowBuffer;",
        "@pointShadowUniforms", "", "uniform sampler2D uSSAOMap;", "uniform vec4 uDebugTexelDensity;", "uniform vec4 uDebugTerrainSpecular;",
        "@Caustics", "in highp vec4 vWorldPos_ViewSpaceDepth;", "@pointShadowLibrary", "@file:Terrain.fs"},
        {"#define STIPPLE_TRANSPARENCY_CLIP_NEAR", "UNIFORM_BUFFER_BEGIN(SunlightViewTransform)", "UNIFORM_BUFFER_BEGIN(Sunlight)"}},
    // Kind 7 TerrainNormal.
    {7, kSourcesVertex, "@masks", Device::Desktop, {"@TerrainAttributes", "uniform mat4 uModelMatrix;", "@ViewTransforms", "uniform mediump vec4 uAtlasMeta;",
        "out highp vec3 vWorldPosition;", "out vec3 vNormal;", "flat out highp vec4 vMaterialSettingsSlots1D;",
        "flat out highp vec4 vTextureScale;", "out vec4 vTextureWeight;", "@file:TerrainNormal.vs"}, {}, true},
    {7, kSourcesVertex, "NORMAL_MAP", Device::Desktop, {"@ViewTransforms", "out highp vec3 vWorldPosition;", "out vec3 vNormal;", "@file:TerrainNormal.vs"},
        {"uAtlasMeta", "out vec4 vTextureWeight;"}},
    {7, kSourcesFragment, "@masks", Device::Desktop, {"@ViewTransforms", "#define STIPPLE_TRANSPARENCY_CLIP_FAR", "@Atlas", "in highp vec3 vWorldPosition;",
        "in vec3 vNormal;", "flat in highp vec4 vMaterialSettingsSlots1D;", "flat in highp vec4 vTextureScale;", "in vec4 vTextureWeight;",
        "@lookupRepeat", "@file:Shared/TextureSettingsKV8.inc", "@file:TerrainNormalKV8.fs"}, {}, true},
    {7, kSourcesFragment, "DEPTH_ONLY_GEOMETRY_PASS ALPHA_ENABLED", Device::Desktop, {"@EmptyMain"}, {}, true},
    // Kind 10 Water.
    {10, kSourcesVertex, "@masks", Device::Desktop, {"uniform mat4 uModelMatrix;", "@ViewTransforms", "@Sunlight", "uniform mat3 uWaterRotMatrix;",
        "uniform mat3 uWaterUVRotationMatrix;", "uniform vec4 uWaterFlow_FlowSpeedInv_YTranslate;", "uniform vec4 uWaterColour;",
        "uniform vec4 uWaterWaveHeight_WaveLengthInv_GridRes_EdgeFadeSize;", "uniform vec3 uWaterDepthFadeAlphaInv_FadeWaveHeightInv_Offset;",
        "uniform vec4 uWaterFlowMeta;", "@file:Shared/LightScattering/VSUniforms.inc", "@file:Shared/ClipPlaneUniforms.inc",
        "uniform float uCausticsPlaneHeight;", "out highp vec3 vPosition;", "out vec4 vVertexAlbedo;", "out highp vec4 vVertexUV;",
        "out vec4 vColour;", "out highp vec3 vFlow_Depth;", "@file:Shared/LightScattering/VSVaryings.inc", "out vec4 vNormal_ViewSpaceDepth;",
        "@file:Shared/LightScattering/VSFunctions.inc", "@file:Water.vs"}, {"attribute"}, true},
    {10, kSourcesVertex, "FOG_DISTANCE", Device::Desktop, {"uniform vec4 uWaterFlowMeta;", "out highp vec3 vFlow_Depth;",
        "@file:Shared/LightScattering/VSVaryings.inc", "out vec4 vNormal_ViewSpaceDepth;", "@file:Water.vs"},
        {"UNIFORM_BUFFER_BEGIN(Sunlight)", "uCausticsPlaneHeight"}},
    {10, kSourcesFragment, "@masks", Device::Desktop, {"@ViewTransforms", "@Sunlight", "uniform sampler2D uReflectionMap;",
        "@file:Shared/Refraction/Uniforms.inc", "uniform samplerCube uGlobalEnvironmentMap;", "uniform sampler2D uWaterTextureFlow1;",
        "uniform sampler2D uWaterTextureFlow2;", "uniform sampler2D uWaterTextureDiffuse1;", "uniform sampler2D uWaterTextureDiffuse2;",
        "uniform sampler2D uWaterTextureFoam;", "#if __VERSION__ >= 420",
        "layout(binding = 0, r32ui) restrict uniform highp uimage2D uCausticsIntegerMap;", "#endif",
        "uniform highp usampler2D uCausticsMap;", "uniform highp vec2 uCausticsMapSize;", "uniform highp vec2 uCausticsComputeResolution;",
        "uniform highp float uCausticsScale;", "uniform highp float uCausticsRefractionScale;", "uniform highp vec4 uCausticsFade;",
        "uniform vec3 uWaterExtinctionColour;", "uniform highp float uWaterExtinctionStrength;", "uniform vec4 uWaterNormalBRDFParams;",
        "uniform vec3 uWaterSpecularColour;", "@sunShadowUniforms", "uniform float uWaterFoamScale;", "uniform float uWaterNormalMapStrengthRef;",
        "uniform float uWaterReflectionMapContribution;", "uniform float uWaterReflectionStrength;", "uniform float uWaterDepthFoam;",
        "uniform vec4 uWaterDepthFoamRGBA;", "in highp vec3 vPosition;", "in vec4 vVertexAlbedo;", "in highp vec4 vVertexUV;",
        "@file:Shared/LightScattering/FSVaryings.inc", "in vec4 vColour;", "in highp vec3 vFlow_Depth;", "in vec4 vNormal_ViewSpaceDepth;",
        "@cubeSrgb", "@SunlightViewTransform", "@sunShadowLibrary", "@file:Shared/LightScattering/FSFunctions.inc", "@file:Water.fs"},
        {"uniform float uWaterNormalMapStrengthEnv;", "uDepthFogRGB"}, true},
    {10, kSourcesFragment, "", Device::Desktop, {"@ViewTransforms", "@Sunlight", "uniform vec4 uWaterNormalBRDFParams;", "uniform vec3 uWaterSpecularColour;",
        "uniform float uWaterFoamScale;", "uniform float uWaterNormalMapStrengthEnv;", "uniform float uWaterDepthFoam;",
        "uniform vec4 uWaterDepthFoamRGBA;", "in highp vec3 vPosition;", "in vec4 vVertexAlbedo;", "in highp vec4 vVertexUV;",
        "in vec4 vColour;", "in highp vec3 vFlow_Depth;", "in vec4 vNormal_ViewSpaceDepth;", "@cubeSrgb", "@file:Water.fs"}, {}, true},
    {10, kSourcesFragment, "FOG_DEPTH CLIP_PLANE GLOBAL_ENVIRONMENTMAPPING", Device::Desktop, {"@file:Shared/ClipPlaneUniforms.inc",
        "uniform samplerCube uGlobalEnvironmentMap;", "uniform float uWaterNormalMapStrengthEnv;", "uniform float uWaterReflectionMapContribution;",
        "uniform vec4 uWaterDepthFoamRGBA;", "uniform vec3 uDepthFogRGB;", "uniform float uDepthFogStartY;", "uniform float uDepthFogEndY;",
        "in highp vec3 vPosition;"}},
    // Kind 11 Particle.
    {11, kSourcesVertex, "@masks", Device::Desktop, {"@ParticleAttributes", "@ViewTransforms", "@Sunlight", "@file:Shared/LightScattering/VSUniforms.inc",
        "@file:Shared/DistanceFog/Uniforms.inc", "out highp vec4 vWorldPosition;", "flat out vec4 vVertexAlbedo;",
        "flat out vec2 vMaterialSettingsSlotXY;", "out vec2 vTextureUV;", "out float vViewSpaceDepth;",
        "@file:Shared/LightScattering/VSVaryings.inc", "@file:Shared/LightScattering/VSFunctions.inc", "@file:Shared/DistanceFog/Functions.inc",
        "@file:Particle.vs"}, {}, true},
    // LIGHT_SCATTERING alone selects the particle's scattering texts.
    {11, kSourcesVertex, "LIGHT_SCATTERING", Device::Desktop, {"@ViewTransforms", "@file:Shared/LightScattering/VSUniforms.inc", "out vec2 vTextureUV;",
        "@file:Shared/LightScattering/VSVaryings.inc", "@file:Shared/LightScattering/VSFunctions.inc", "@file:Particle.vs"},
        {"UNIFORM_BUFFER_BEGIN(Sunlight)", "out float vViewSpaceDepth;"}},
    {11, kSourcesFragment, "@masks", Device::Desktop, {"in highp vec4 vWorldPosition;", "flat in vec4 vVertexAlbedo;", "flat in vec2 vMaterialSettingsSlotXY;",
        "in vec2 vTextureUV;", "in float vViewSpaceDepth;", "@file:Shared/LightScattering/FSVaryings.inc", "@ViewTransforms", "@AtlasNoGrid",
        "@SunlightViewTransformPlain", "@sunShadowUniforms", "uniform highp float uTextureAnimationTime;", "uniform sampler2D uViewportMap;",
        "uniform vec2 uViewportMapTextureSize;", "@file:Shared/ClipPlaneUniforms.inc", "@file:Shared/Refraction/Uniforms.inc",
        "uniform float uParticleInvSoftScale;", "@Sunlight", "@lookupClamp", "@file:Shared/LightScattering/FSFunctions.inc", "@HDR",
        "@sunShadowLibrary", "@file:Shared/TextureSettingsKV8.inc", "@file:ParticleKV8.fs"}, {}, true},
    // Refraction reaches the particle only with soft particles.
    {11, kSourcesFragment, "REFRACTION", Device::Desktop, {"@ViewTransforms", "@AtlasNoGrid", "@lookupClamp", "@file:Shared/TextureSettings.inc",
        "@file:Particle.fs"}, {"uniform float uParticleInvSoftScale;", "in float vViewSpaceDepth;"}},
    // Kind 20 EnvironmentReflection.
    {20, kSourcesVertex, "@masks", Device::Desktop, {"attribute vec3 aVertexPosition;", "attribute vec3 aVertexNormal;", "uniform mat4 uModelMatrix;",
        "@ViewTransforms", "out vec3 vInvViewDirection;", "out vec3 vNormal;", "void main()", "{",
        "   vec4 position = uModelMatrix * vec4(aVertexPosition, 1.0);", "   gl_Position = uViewProjMatrix * position;",
        "   vInvViewDirection = -normalize(position.xyz - uCameraPosition);", "   vNormal = aVertexNormal;", "}"}, {}, true},
    // With irradiance the cube map is still sampled, but the output is the irradiance.
    {20, kSourcesFragment, "IRRADIANCE", Device::Desktop, {"uniform samplerCube uGlobalEnvironmentMap;", "@Irradiance", "in vec3 vInvViewDirection;",
        "in vec3 vNormal;", "@SH", "void main()", "{", "   vec3 envMapDirection = reflect(vInvViewDirection, vNormal);",
        "   envMapDirection.xy = -envMapDirection.xy;",
        "   vec4 fragColour = vec4(textureCube(uGlobalEnvironmentMap, envMapDirection).rgb, 1.0);",
        "   gl_FragColor = vec4(EvaluateSHLighting2ndOrder(vNormal, uIrradianceSHCoefs), 1.0);", "}"}, {"   gl_FragColor = fragColour;"}},
    {20, kSourcesFragment, "", Device::Desktop, {"uniform samplerCube uGlobalEnvironmentMap;", "in vec3 vInvViewDirection;", "in vec3 vNormal;",
        "void main()", "   gl_FragColor = fragColour;", "}"}, {"uIrradianceSHCoefs"}},
    // Kind 23 DeferredShadows.
    {23, kSourcesVertex, "@startup", Device::Desktop, {"@file:DeferredShadows.vs"}, {}, true},
    {23, kSourcesFragment, "@masks", Device::Desktop, {"@ViewTransforms", "@Sunlight", "@SunlightViewTransformPlain", "@sunShadowUniforms",
        "@sunShadowLibrary", "@file:DeferredShadows.fs"}, {}, true},
    {23, kSourcesFragment, "", Device::Desktop, {"@ViewTransforms", "@file:DeferredShadows.fs"}, {}, true},
    // Kind 15 SkyBox.
    {15, kSourcesVertex, "SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING", Device::Desktop, {"attribute vec2 aVertexPosition2D;", "attribute vec3 aVertexNormal;",
        "attribute vec3 aScatteringViewDirection;", "uniform mat4 uProjectionMatrix;", "out vec3 vViewSpaceNormal;",
        "out vec4 vViewVectorAndLength;", "void main()", "{", "   gl_Position = vec4(projVertex.x, projVertex.y, 1.0, 1.0);",
        "   vViewSpaceNormal = aVertexNormal;",
        "   vViewVectorAndLength = vec4(normalize(aScatteringViewDirection), length(aScatteringViewDirection));", "}"}},
    {15, kSourcesVertex, "LIGHT_SCATTERING", Device::Desktop, {"out vec3 vViewSpaceNormal;", "   vViewSpaceNormal = aVertexNormal;"}, {"vViewVectorAndLength"}},
    {15, kSourcesFragment, "SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING FOG_DISTANCE", Device::Desktop, SkyLines({"@Sunlight",
        "@file:Shared/DistanceFog/Uniforms.inc", "in vec3 vViewSpaceNormal;", "in vec4 vViewVectorAndLength;", "@cubeSrgb",
        "@file:Shared/DistanceFog/Functions.inc", "@file:Shared/LightScattering/VSUniforms.inc",
        "@file:Shared/LightScattering/VSFunctions.inc", "@file:Shared/LightScattering/FSFunctions.inc", "@file:SkyBox.fs"}), {}, true},
    // Either feature alone adds no scattering.
    {15, kSourcesFragment, "LIGHT_SCATTERING", Device::NoSrgb, SkyLines({"in vec3 vViewSpaceNormal;", "@cubeSrgb", "@file:SkyBox.fs"}), {}, true},
    {15, kSourcesFragment, "SUNLIGHT_DIRECT_LIGHTING", Device::Desktop, SkyLines({"in vec3 vViewSpaceNormal;", "@cubeSrgb", "@file:SkyBox.fs"}), {}, true},
    // Kind 16 TextureCopy.
    {16, kSourcesVertex, "", Device::Desktop, {"attribute vec2 aVertexPosition2D;", "attribute vec2 aTextureUV;", "uniform mat4 uProjectionMatrix;",
        "out vec2 vTextureUV;", "void main()", "{", "   gl_Position = uProjectionMatrix * vec4(aVertexPosition2D, 0.0, 1.0);",
        "   vTextureUV = aTextureUV;", "}"}, {}, true},
    {16, kSourcesFragment, "@startup", Device::Desktop, {"uniform sampler2D uColorTexture;", "in vec2 vTextureUV;", "void main()", "{",
        "   gl_FragColor = texture2D(uColorTexture, vTextureUV);", "}"}, {}, true},
    // Kinds 17, 18 and 19.
    {17, kSourcesVertex, "@startup", Device::Desktop, {"@file:SSAO.vs"}, {}, true},
    {18, kSourcesVertex, "", Device::Desktop, {"@file:SSAO.vs"}, {}, true},
    {19, kSourcesVertex, "", Device::Desktop, {"@file:SSAO.vs"}, {}, true},
    {17, kSourcesFragment, "@masks", Device::Desktop, {"@file:GeometryAwareBlur.fs"}, {}, true},
    {18, kSourcesFragment, "@masks", Device::Desktop, {"@file:HBAO.fs"}, {}, true},
    {19, kSourcesFragment, "@masks", Device::Desktop, {"@file:SSAO.fs"}, {}, true},
    // Kind 21 CubemapBlend.
    {21, kSourcesVertex, "", Device::Desktop, {"attribute vec3 aPos;", "attribute vec2 aTexCoord;", "uniform int uCubemapFace;", "out vec3 vTexCoord;",
        "const int CUBEMAP_FACE_POS_X = 0;", "const int CUBEMAP_FACE_NEG_Z = 5;", "void main()", "{", "   gl_Position = vec4(aPos, 1.0);",
        "      vTexCoord = vec3(1.0, 2.0 * s.y - 1.0, 2.0 * s.x - 1.0);", "      vTexCoord = vec3(-1.0, 2.0 * s.y - 1.0, 2.0 * s.x - 1.0);",
        "      vTexCoord = vec3(2.0 * s.x - 1.0, 1.0, 2.0 * s.y - 1.0);", "      vTexCoord = vec3(2.0 * s.x - 1.0, -1.0, 2.0 * s.y - 1.0);",
        "      vTexCoord = vec3(2.0 * s.x - 1.0, 2.0 * s.y - 1.0, 1.0);", "      vTexCoord = vec3(2.0 * s.x - 1.0, 2.0 * s.y - 1.0, -1.0);", "}"}},
    {21, kSourcesFragment, "", Device::Desktop, {"@cubeSrgb", "in vec3 vTexCoord;", "uniform samplerCube sTextureCubeA;", "uniform samplerCube sTextureCubeB;",
        "uniform float uLerpValue;", "void main()", "{", "   vec3 sampleA = textureCubeSRGB(sTextureCubeA, vTexCoord).rgb;",
        "   vec3 sampleB = textureCubeSRGB(sTextureCubeB, vTexCoord).rgb;",
        "   vec4 finalColour = vec4(LinearToSRGB(mix(sampleA, sampleB, uLerpValue)), 1.0);", "   gl_FragColor = finalColour;", "}"}, {}, true},
    // Without sRGB textures the stored values are blended as they are.
    {21, kSourcesFragment, "", Device::NoSrgb, {"in vec3 vTexCoord;", "uniform samplerCube sTextureCubeA;", "uniform samplerCube sTextureCubeB;",
        "uniform float uLerpValue;", "void main()", "{", "   vec3 sampleA = textureCube(sTextureCubeA, vTexCoord).rgb;",
        "   vec3 sampleB = textureCube(sTextureCubeB, vTexCoord).rgb;", "   vec4 finalColour = vec4(mix(sampleA, sampleB, uLerpValue), 1.0);",
        "   gl_FragColor = finalColour;", "}"}, {"textureCubeSRGB", "LinearToSRGB"}, true},
    // Kind 22 ShadowCascadeSelection: the index unpacking precedes the file that calls it.
    {22, kSourcesVertex, "", Device::Desktop, {"@cascadeIndex", "@file:ShadowCascadeSelection.vs"}, {}, true},
    {22, kSourcesFragment, "", Device::Desktop, {"flat in float vColor;", "void main()", "{", "   gl_FragColor.r = vColor;", "}"}, {}, true},
    // Kind 24 DepthDownsample.
    {24, kSourcesVertex, "", Device::Desktop, {"attribute vec3 aVertexPosition;", "attribute vec2 aTextureUV;", "out vec2 vTextureUV;", "void main()", "{",
        "   gl_Position = vec4(aVertexPosition.xy, 0.0, 1.0);", "   vTextureUV = aTextureUV;", "   vTextureUV.y = 1.0 - vTextureUV.y;", "}"}},
    {24, kSourcesFragment, "@masks", Device::Desktop, {"uniform vec2 uTexelSize;", "uniform SAMPLER_2D_AUTO_MULTISAMPLE uDepthTexture;", "in vec2 vTextureUV;",
        "", "void main()", "{", "    float x1 = float(texture2DMultisample(uDepthTexture, vTextureUV, uViewportLookupScale.zw));",
        "    float x2 = float(texture2DMultisample(uDepthTexture, vec2(vTextureUV.x + uTexelSize.x * 0.5, vTextureUV.y), uViewportLookupScale.zw));",
        "    x1 = clamp(x1, 0.0, 0.999999);", "    x2 = clamp(x2, 0.0, 0.999999);",
        "    gl_FragColor = vec4(PackFloatToVec2(x1), PackFloatToVec2(x2));", "}"}, {}, true},
    };
    // The order of the rows carries no meaning, since a row is checked only against its own text.
    // A row can be added at any place, and both table tests then run it without further changes.
    return rows;
}
// clang-format on

std::string RowName(const SourceRow& row)
{
    // The features appear as they are written in the table, so a marker such as "@masks" can be
    // searched for in the source. The device is printed as its position in the enum: kind 9
    // without features on NoDepthClamp reads "kind 9 vertex [] device 3".
    return "kind " + std::to_string(row.kind) + (row.stage == kSourcesVertex ? " vertex" : " fragment") + " [" + row.effects + "] device " +
           std::to_string(int(row.device));
}

// Cuts each text at the length of its expected prefix and checks the two parts in different ways:
// the beginning must be equal, the rest must hold the row's items. For the kind 16 vertex row, a
// Plain cell, the first part is the header alone and the second is exactly the nine lines listed
// in the table.
TEST(ProgramSources, EachRowWritesPrefixThenItsLinesInOrder)
{
    for (const SourceRow& row : Rows()) {
        SCOPED_TRACE(RowName(row));
        DeviceCapabilities caps = test::MakeDevice(row.device);
        // The same set goes to the generator and to ExpectedPrefix. The two have to agree, or the
        // prefix would list defines for features that the generator was not given.
        ShaderEffectSet effects = RowEffects(row.effects, row.kind, row.stage);
        std::string text = SourcesGenerate(row.kind, row.stage, effects, caps);
        std::string prefix = ExpectedPrefix(row.kind, row.stage, effects, caps);
        // Fatal, because the checks below cut the text at prefix.size() and mean nothing if the
        // beginning is wrong; rows after the failing one are then not run. substr takes what there
        // is when the text is too short, so that case is a mismatch and not an exception. Once the
        // check holds, the text is at least as long as the prefix, and the second substr cannot
        // throw.
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        std::vector<std::string> items;
        // Items are resolved with the row's capabilities, as a name may stand for different text
        // on different devices. A plain item gains its line break here, which is why the pieces
        // can simply be joined below.
        for (const std::string& line : row.lines)
            items.push_back(test::ResolveItem(line, caps));
        if (row.whole) {
            std::string expected;
            for (const std::string& item : items)
                expected += item;
            // An exact comparison, in which an extra line, a lost blank line or a changed order
            // fails. For the kind 9 fragment on Desktop the text after the prefix must be the
            // three lines of an empty main and nothing more.
            EXPECT_EQ(text.substr(prefix.size()), expected);
        } else {
            // Starting at the end of the prefix keeps an item from being found in the header, the
            // defines or the mandatory fragments. Gaps are allowed: the kind 9 row for
            // NoDepthClamp passes over the declarations and starts with "void main()". Comparing
            // the answer with "" makes a failure print the description of the first missing item.
            EXPECT_EQ(test::FindInOrder(text, prefix.size(), items), "");
        }
        // Names that the library files mention under their own conditions are listed by their
        // declarations, which only the generator writes.
        for (const std::string& absent : row.absent)
            EXPECT_EQ(text.find(absent, prefix.size()), std::string::npos) << absent;
    }
}

// Every row's text, written for the GLSL 1.20, 3.30 and 4.50 headers with the row's device flags,
// must preprocess: conditionals balanced, directives well formed.
TEST(ProgramSources, EveryRowPreprocessesUnderThreeVersions)
{
    std::vector<test::GlslSource> sources;
    for (const SourceRow& row : Rows()) {
        // Only the GLSL version is replaced; the row's device flags stay. The kind 10 fragment
        // shows why several versions matter: its block under "#if __VERSION__ >= 420" is dropped
        // for 1.20 and 3.30 and kept for 4.50, so both sides of the condition are preprocessed.
        for (auto [major, minor] : {std::pair {1, 20}, std::pair {3, 30}, std::pair {4, 50}}) {
            DeviceCapabilities caps = test::MakeDevice(row.device, major, minor);
            // The label is what ties a message in the common log to its row and version, for
            // example "kind 9 vertex [] device 3 GLSL 450".
            sources.push_back({RowName(row) + " GLSL " + std::to_string(major * 100 + minor),
                               SourcesGenerate(row.kind, row.stage, RowEffects(row.effects, row.kind, row.stage), caps),
                               row.stage == kSourcesVertex ? test::GlslStage::Vertex : test::GlslStage::Fragment});
        }
    }
    // The whole table goes through in one call after the loop. Preprocessing does not look at
    // undeclared names, which the kind 14 fragment row without VERTEX_COLOUR depends on: its
    // vColour has no declaration and would stop a full compile.
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Preprocess);
    // An absent validator is reported as a skipped test. This has to come before the comparison
    // below, where the marker text would count as an error log.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// The shapes every generator is run with besides the table rows.
std::vector<ShaderEffectSet> SweepSets(int kind, ShaderStageType stage)
{
    // Holds the ids from 0 to kShaderEffectCount - 1. It reaches branches in which one feature
    // overrides another, for instance DEFERRED_SHADOWS, which replaces the cascade lookup of
    // SUNLIGHT_SHADOWS in the kind 0 fragment.
    ShaderEffectSet all;
    for (size_t id = 0; id < kShaderEffectCount; ++id)
        all.Set(id);
    // The empty set shows a cell with its features off, and the masks switch on each feature it
    // can write a define for. The start-up list may hold features outside the masks, and the last
    // set is the extreme case. As the masks belong to a stage, the second set of a vertex sweep
    // may differ from that of a fragment sweep of the same kind.
    return {ShaderEffectSet {}, RowEffects("@masks", kind, stage), test::StartUpEffects(), all};
}

// Covers the whole catalogue and not just the cells and features chosen for the table: 4 devices,
// 2 stages and 4 sets give 32 texts for each kind. It knows nothing about the bodies and checks
// only rules that apply to all cells.
TEST(ProgramSources, EveryCellBeginsWithItsStreamAndExpandsEveryInclude)
{
    for (Device device : {Device::Desktop, Device::NoDepthTextures, Device::NoSrgb, Device::NoDepthClamp}) {
        DeviceCapabilities caps = test::MakeDevice(device);
        // The bound comes from the catalogue, so a new kind is swept without a change here. It
        // then needs a generator for both stages and an entry in the catalogue cells for each,
        // because SweepSets looks up the masks.
        for (int kind = 0; kind < int(kProgramKindCount); ++kind) {
            for (ShaderStageType stage : {kSourcesVertex, kSourcesFragment}) {
                for (const ShaderEffectSet& effects : SweepSets(kind, stage)) {
                    SCOPED_TRACE("kind " + std::to_string(kind) + (stage == kSourcesVertex ? " vertex" : " fragment") + " device " +
                                 std::to_string(int(device)));
                    std::string text = SourcesGenerate(kind, stage, effects, caps);
                    std::string prefix = ExpectedPrefix(kind, stage, effects, caps);
                    // Not fatal, unlike the same comparison in the table test. The checks below do
                    // not cut the text at the prefix, so they still mean something, and the sweep
                    // goes on to the remaining cells.
                    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
                    // Library files have to be pasted in by the time a generator returns. Core
                    // GLSL has no #include directive, so one left in the text would reach the
                    // driver as an error. The search covers the whole text, and even a mention
                    // inside a comment would fail it.
                    EXPECT_EQ(text.find("#include"), std::string::npos);
                    // Generators are objects shared through the catalogue, so a second call with
                    // the same arguments must give the same text. State kept from the first call,
                    // such as a stream that still holds its old content, would show up as a
                    // difference.
                    EXPECT_EQ(SourcesGenerate(kind, stage, effects, caps), text) << "not a pure function";
                    bool banner = text.find("Mandatory Shader Fragments") != std::string::npos;
                    // Works in both directions: an Effect cell must contain the banner, and a
                    // Plain or Defines cell must not contain it anywhere. The prefix comparison
                    // cannot show the second part, as it looks no further than the header or the
                    // defines. Kind 15 therefore has to lack the banner in its vertex text and
                    // carry it in its fragment text.
                    EXPECT_EQ(banner, StartOf(kind, stage) == Start::Effect);
                }
            }
        }
    }
}

// The pointer comparisons show separate catalogue entries, 17 against 18 and 18 against 19, while
// the loop shows that the entries write equal text. An edit to the vertex text of one of these
// kinds alone fails here, even if its own table row is updated to match.
TEST(ProgramSources, OcclusionVertexStagesAreThreeGeneratorsWithOneText)
{
    const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
    EXPECT_NE(catalogue.Vertex(17), catalogue.Vertex(18));
    EXPECT_NE(catalogue.Vertex(18), catalogue.Vertex(19));
    DeviceCapabilities caps = test::MakeDevice(Device::Desktop);
    // The sets come from the vertex cell of kind 17 and are handed unchanged to 18 and 19, since
    // the texts are comparable only when the features are the same.
    for (const ShaderEffectSet& effects : SweepSets(17, kSourcesVertex)) {
        std::string text = SourcesGenerate(17, kSourcesVertex, effects, caps);
        EXPECT_EQ(SourcesGenerate(18, kSourcesVertex, effects, caps), text);
        EXPECT_EQ(SourcesGenerate(19, kSourcesVertex, effects, caps), text);
    }
}

// Fragment inputs that the vertex generator leaves to its body file (or does not write) for the
// given features, as the program table gives them.
bool UnwrittenInputAllowed(int kind, const ShaderEffectSet& effects, const std::string& input)
{
    // Effects are tested by number here, so these conditions have to be kept in step with the
    // order of the effect list. This one holds when 59 is on and 62 is off; the set with all
    // features on therefore gets no exception from it.
    const bool atlasWithoutAlpha = effects.Has(59) && !effects.Has(62);
    // The input has to match in the form that Varyings gives, type and then name without the
    // precision. With 59 on and 62 off, kind 1 may read a vTextureUV that its vertex generator
    // does not declare. Kind 2 may do so as well, unless 57 is on; then the output is required
    // again.
    if ((kind == 1 || kind == 2) && input == "vec2 vTextureUV" && atlasWithoutAlpha && !(kind == 2 && effects.Has(57)))
        return true;
    // True when 28 and 46 are on together, or when 53 is on by itself. With 28 alone it stays
    // false, and the exception below applies.
    const bool scatteringOrFog = (effects.Has(28) && effects.Has(46)) || effects.Has(53);
    // The kind 10 fragment declares vNormal_ViewSpaceDepth even without features, as its table row
    // for "" shows, so the input is tolerated while nothing makes the vertex side write it. Once
    // 53 is on, the exception ends and a missing output is a failure. Any other input of kind 10,
    // and any kind besides 1, 2 and 10, gets false.
    return kind == 10 && input == "vec4 vNormal_ViewSpaceDepth" && !scatteringOrFog;
}

// The atlas lookup declares the wrap varying of the dynamic mode for vertex stages that write it;
// the model programs pass the material's wrap bits instead and must never read it.
bool DeclaredOnly(const std::string& fragment, const std::string& input)
{
    // Takes what follows the last space, so "flat float vSamplerWrap" gives "vSamplerWrap".
    // Without a space, rfind gives npos and adding 1 wraps to 0, so the whole string is the name.
    const std::string name = input.substr(input.rfind(' ') + 1);
    size_t first = fragment.find(name);
    // True when the name occurs exactly once: the first search must succeed, and a second one from
    // the end of that match must not. Matching is by substring, so a longer identifier that
    // contains the name, or a mention in a comment, counts as a use and gives false. The input is
    // then checked like the others and not passed over.
    return first != std::string::npos && fragment.find(name, first + name.size()) == std::string::npos;
}

// Works in one direction: an input of the fragment stage has to be among the outputs of the vertex
// stage, while an output that nothing reads is accepted. In GL such a gap would come to light when
// the pair is linked; here it is found from the two texts alone, for feature sets that the link
// tests do not use.
TEST(ProgramSources, FragmentInputsAreWrittenByTheVertexGenerator)
{
    // Kinds whose vertex varyings come from a body file alone are left out.
    const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 20, 24};
    // Only Desktop capabilities are used, so a varying that depends on a lacking capability is
    // outside this test.
    DeviceCapabilities caps = test::MakeDevice(Device::Desktop);
    for (int kind : kinds) {
        // One feature set feeds both stages, but the masks belong to a stage, so the sweeps of
        // both are joined into 4 + 4 = 8 sets. The empty, start-up and full sets come up twice,
        // which repeats the check without changing its outcome.
        std::vector<ShaderEffectSet> sets = SweepSets(kind, kSourcesVertex);
        for (const ShaderEffectSet& s : SweepSets(kind, kSourcesFragment))
            sets.push_back(s);
        for (const ShaderEffectSet& effects : sets) {
            // Declarations are compared as strings of interpolation, type and name. Precision is
            // dropped, so "out vec4 vVertexAlbedo" of kind 3 matches "in mediump vec4
            // vVertexAlbedo". The interpolation is kept, so a flat output does not satisfy an
            // input that lacks the word flat.
            std::vector<std::string> outs = test::Varyings(SourcesGenerate(kind, kSourcesVertex, effects, caps), "out");
            const std::string fragment = SourcesGenerate(kind, kSourcesFragment, effects, caps);
            for (const std::string& in : test::Varyings(fragment, "in")) {
                bool written = std::find(outs.begin(), outs.end(), in) != outs.end();
                // The wrap varying is passed over only while the fragment text names it once, at
                // its declaration. If the name occurs again, the input takes the ordinary path
                // below and has to be written by the vertex stage.
                if (in == "flat float vSamplerWrap" && DeclaredOnly(fragment, in))
                    continue;
                // The exceptions are consulted only for an input that was not found, so they cost
                // nothing when the output exists and do not demand that it be missing. ADD_FAILURE
                // does not stop the loops, so one run lists the unmatched inputs of all the kinds
                // above. The message ends with the first two words of the feature set, which helps
                // to repeat the case.
                if (!written && !UnwrittenInputAllowed(kind, effects, in))
                    ADD_FAILURE() << "kind " << kind << ": " << in << " with " << effects.words[0] << " " << effects.words[1];
            }
        }
    }
}

}
}

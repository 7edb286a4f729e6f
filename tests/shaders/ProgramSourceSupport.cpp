/*
 * Builds the fixed inputs and expected texts that tests of the shader generators compare against,
 * and the small text searches that go with them. A device is described by MakeDevice and a set of
 * effects by EffectsFromNames or StartUpEffects. Expected pieces of source are written as table
 * items: ResolveItem turns one into text for a given device, and FindInOrder checks that a list of
 * texts occurs in sequence. CatalogueCells holds the effect lists of each program kind and stage.
 * Unknown names and kinds are reported as gtest failures, so the helpers belong inside a running
 * test.
 */
#include "ProgramSourceSupport.h"

#include "core/Base64.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "shaders/ShadowSources.h"
#include "shaders/TextureLookupSources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

namespace hvn::test {

// The version is folded into one number the way GLSL writes it, so the minor part needs its two
// digits: 1 and 30 give 130, 4 and 0 give 400. Several capabilities switch on from a fixed version
// upwards. The Device value takes others away whatever the version: NoDepthTextures removes shadow
// samplers along with depth textures, NoSrgb and NoDepthClamp remove one each, and other values
// remove none.
DeviceCapabilities MakeDevice(Device device, int glslMajor, int glslMinor)
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = glslMajor;
    caps.shadingLanguageMinor = glslMinor;
    int version = glslMajor * 100 + glslMinor;
    caps.shaderTextureLod = version >= 130;
    caps.uniformBuffers = version >= 140;
    caps.textureGather = version >= 400;
    caps.multisampleTextures = version >= 150;
    caps.maxProgramTexelOffset = version >= 130 ? 7 : 0;
    caps.depthTextures = device != Device::NoDepthTextures;
    caps.shadowSamplers = caps.depthTextures;
    caps.srgbTextures = device != Device::NoSrgb;
    caps.depthClamp = device != Device::NoDepthClamp;
    caps.vendor = GpuVendor::NVIDIA;
    return caps;
}

// Works backwards from ShaderEffectName: each word is compared with the effect names in turn until
// one is equal, so the match is exact and case counts. An empty string gives an empty set.
ShaderEffectSet EffectsFromNames(const std::string& names)
{
    ShaderEffectSet set;
    std::istringstream in(names);
    std::string name;
    while (in >> name) {
        size_t id = 0;
        while (id < kShaderEffectCount && name != ShaderEffectName(id))
            ++id;
        // EXPECT_LT records the failure but lets execution go on, so the test after it is what
        // keeps an id past the end from reaching Set. The names that follow are still added.
        EXPECT_LT(id, kShaderEffectCount) << "no feature named " << name;
        if (id < kShaderEffectCount)
            set.Set(id);
    }
    return set;
}

// The ids belong to the same numbering that EffectsFromNames searches by name. Renumbering the
// effects changes what this list means without any compile error, so the two have to be altered
// together. As 84 is in the list, the set describes a vendor other than ARM, which agrees with the
// vendor MakeDevice sets.
ShaderEffectSet StartUpEffects()
{
    // In switching order; 36 and 35 are switched off, 84 on for every vendor but ARM.
    const size_t on[] = {7,  19, 20, 21, 22, 24, 55, 26, 60, 28, 38, 29, 33, 37, 48, 49, 53, 56, 23, 46, 47, 25, 51,
                         52, 57, 59, 63, 64, 66, 67, 68, 70, 69, 71, 72, 73, 74, 75, 76, 77, 78, 79, 83, 84, 87, 89,
                         88, 91, 93, 50, 43, 45, 101, 94, 95, 92};
    ShaderEffectSet set;
    for (size_t id : on)
        set.Set(id);
    return set;
}

namespace {

// The resolver hands out its file names in Base64, so each is decoded before it is compared with
// the plain `name`. The index found is the one Expand takes. An unknown name records a failure and
// returns the file count, one past the last index.
size_t FileIndex(const std::string& name)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    for (size_t i = 0; i < resolver.FileCount(); ++i) {
        const char* encoded = resolver.GetFileName(i);
        // Base64 turns four characters into at most three bytes, so a buffer as long as the
        // encoded text is large enough: 24 characters give 18 bytes at most. The resize then drops
        // the zero characters left at the end, which would otherwise make the comparison fail.
        std::string decoded(std::strlen(encoded), '\0');
        decoded.resize(Base64Codec::Instance().Decode(encoded, std::strlen(encoded),
                                                      reinterpret_cast<uint8_t*>(decoded.data()), decoded.size()));
        if (decoded == name)
            return i;
    }
    ADD_FAILURE() << "no library file " << name;
    return resolver.FileCount();
}

// Fixed pieces of expected source, keyed by the item names ResolveItem accepts. Leading newlines,
// indents and precision words are part of each text and count when it is searched for. Some
// entries differ in little else: @SunlightViewTransformPlain is @SunlightViewTransform without
// `highp`, and @AtlasNoGrid is @Atlas without uGridSize and without precision words. @SH holds a
// function's heading alone, with no body.
const std::map<std::string, std::string>& Snippets()
{
    // Built on the first call and kept for the whole run, so references into it stay valid. As a
    // worked value, @HDR multiplies the colour by 1 for a ratio of 0 and by 32 for a ratio of 1,
    // leaving alpha unchanged.
    static const std::map<std::string, std::string> snippets = {
        {"@ViewTransforms", "\nUNIFORM_BUFFER_BEGIN(ViewTransforms)\n   uniform highp vec3 uCameraPosition;\n"
                            "   uniform highp mat4 uViewMatrix;\n   uniform highp mat4 uProjectionMatrix;\n"
                            "   uniform highp mat4 uViewProjMatrix;\n   uniform highp vec4 uZBufferParams;\nUNIFORM_BUFFER_END\n"},
        {"@Sunlight", "\nUNIFORM_BUFFER_BEGIN(Sunlight)\n   uniform highp vec3 uInvSunDirection;\n"
                      "   uniform mediump vec3 uAmbientColour;\n   uniform mediump vec3 uSunColour;\n"
                      "   uniform mediump float uDummy;\nUNIFORM_BUFFER_END\n"},
        {"@SunlightViewTransform",
         "UNIFORM_BUFFER_BEGIN(SunlightViewTransform)\n   uniform highp mat4 uSunlightViewMatrix;\nUNIFORM_BUFFER_END\n"},
        {"@SunlightViewTransformPlain",
         "UNIFORM_BUFFER_BEGIN(SunlightViewTransform)\n   uniform mat4 uSunlightViewMatrix;\nUNIFORM_BUFFER_END\n"},
        {"@PointLightData", "   uniform float uPointLightData[256];\nuniform sampler2D uPointLightIndicesMap;\n"
                            "#if !defined(POINT_LIGHTING_VERTEX_DATA)\nuniform float uPointLightIndicesLevel;\n"
                            "uniform highp vec4 uPointLightIndicesClampLimits;\n#endif\n"},
        {"@Irradiance", "#define IRRADIANCE_COEFFICIENT_TERMS 7\n#define IRRADIANCE_LINEAR_RED_COEF_INDEX 0\n"
                        "#define IRRADIANCE_LINEAR_GREEN_COEF_INDEX 1\n#define IRRADIANCE_LINEAR_BLUE_COEF_INDEX 2\n"
                        "#define IRRADIANCE_QUADRATIC_RED_COEF_INDEX 3\n#define IRRADIANCE_QUADRATIC_GREEN_COEF_INDEX 4\n"
                        "#define IRRADIANCE_QUADRATIC_BLUE_COEF_INDEX 5\n#define IRRADIANCE_QUADRATIC_RGB_COEF_INDEX 6\n\n"
                        "uniform mediump vec4 uIrradianceSHCoefs[IRRADIANCE_COEFFICIENT_TERMS];\n"},
        {"@SH", "vec3 EvaluateSHLighting2ndOrder(vec3 normal, mediump vec4 irradianceSHCoefs[IRRADIANCE_COEFFICIENT_TERMS])\n"},
        {"@HDR", "\nvec4 HDRScale(vec4 inputColour, float hdrScaleRatio)\n{\n"
                 "   return vec4(inputColour.rgb * (1.0 + (hdrScaleRatio * 31.0)), inputColour.a);\n}\n"},
        {"@Atlas", "uniform highp float uGridSize;\nuniform mediump vec4 uAtlasMeta;\nuniform sampler2D uTextureAtlas;\n"
                   "uniform sampler2D uTextureAtlasSettings;\n"},
        {"@AtlasNoGrid", "uniform vec4 uAtlasMeta;\nuniform sampler2D uTextureAtlas;\nuniform sampler2D uTextureAtlasSettings;\n"},
        {"@Caustics", "uniform sampler2D uCausticsMap;\nuniform highp float uCausticsPlaneHeight;\n"
                      "uniform highp mat4 uCausticsViewProjMatrix;\nuniform vec2 uCausticsOverWaterFade;\n"},
        {"@Stipple", "   uniform highp vec4 uStippleCutoutPosDepthVisibility;\n   uniform highp vec4 uStippleCutoutStartRangeAndMinAlpha;\n"},
        {"@Bones", "uniform vec4 uBoneTransforms[168];\nuniform vec4 uLabelDeltas[32];\n"},
        {"@ModelAttributes", "attribute vec4 aVertexPosition_BoneLabel;\nattribute vec2 aTextureUV;\n"
                             "attribute vec4 aVertexNormal_BatchFlags;\nattribute vec4 aVertexTangent;\n"
                             "attribute vec4 aVertexColour;\nattribute vec4 aVertexColourUnwhitenedRGB_TilePositionLevel;\n"
                             "attribute vec4 aMaterialSettingsSlotXY_TilePositionXZ;\n"},
        {"@TerrainAttributes", "attribute vec3 aVertexPosition;\nattribute vec4 aVertexNormal_FogProportion;\n"
                               "attribute vec4 aMaterialSettingsSlotXY_MaterialSettingsSlotXY2;\n"
                               "attribute vec2 aMaterialSettingsSlotXY3;\nattribute vec4 aTextureScale;\n"
                               "attribute vec4 aVertexColour;\nattribute vec4 aTextureWeight;\nattribute vec4 aMaterialProperties;\n"},
        {"@ParticleAttributes", "attribute vec3 aVertexPosition;\nattribute vec2 aParticleSize;\nattribute vec4 aVertexColour;\n"
                                "attribute vec4 aMaterialSettingsSlotXY_Rotation;\nattribute vec2 aParticleUV;\n"},
        {"@EmptyMain", "void main()\n{\n}\n"},
    };
    return snippets;
}

}

// Text without a leading @ is a literal line and gets a newline, so an empty item stands for a
// blank line. Items that depend on the device or on a library file are made by the shader
// library's own functions, so comparing with them shows where a piece stands and not whether its
// wording is right. The remaining items come from Snippets, and a name not found there records a
// failure.
std::string ResolveItem(const std::string& item, const DeviceCapabilities& caps)
{
    if (item.empty() || item[0] != '@')
        return item + "\n";
    // Searching backwards from position 0 can match nowhere but at the start, which makes this a
    // prefix test. @file:MathUtils.inc then looks up MathUtils.inc.
    if (item.rfind("@file:", 0) == 0)
        return ShaderIncludeResolver::Instance().Expand(FileIndex(item.substr(6)));
    if (item == "@DepthRemap") {
        // Maps a depth of 0..1 onto the clip range -1..1: 0 becomes -1, 0.75 becomes 0.5 and 1
        // stays 1.
        std::string s = "   gl_Position.z = (gl_Position.z - 0.5) * 2.0;\n";
        // Without depth clamping, geometry in front of the near plane would be clipped away.
        // Raising z to at least -1 flattens it onto that plane instead: -1.4 becomes -1, which is
        // the plane itself when w is 1.
        if (!caps.depthClamp)
            s += "    const float shadowProjMatNearClip = -1.0;\n    gl_Position.z = max(shadowProjMatNearClip, gl_Position.z);\n";
        return s;
    }
    if (item == "@sunShadowUniforms")
        return MakeSunlightShadowUniforms(caps);
    if (item == "@sunShadowLibrary")
        return MakeSunlightShadowLibrary(caps);
    if (item == "@pointShadowUniforms")
        return MakePointLightShadowUniforms(caps);
    if (item == "@pointShadowLibrary")
        return MakePointLightShadowLibrary(caps);
    if (item == "@pointIndices")
        return MakePointLightIndicesLibrary(caps);
    if (item == "@cubeSrgb")
        return MakeTextureCubeSrgbFunctions(caps.srgbTextures);
    if (item == "@lookupClamp")
        return MakeTextureAtlasLookupSource(caps, TextureLookupMode::Clamp);
    if (item == "@lookupRepeat")
        return MakeTextureAtlasLookupSource(caps, TextureLookupMode::Repeat);
    if (item == "@lookupDynamic")
        return MakeTextureAtlasLookupSource(caps, TextureLookupMode::Dynamic);
    if (item == "@cascadeIndex")
        return MakeShadowCascadeIndexFunctions();
    auto found = Snippets().find(item);
    if (found == Snippets().end()) {
        ADD_FAILURE() << "unknown table item " << item;
        return item;
    }
    return found->second;
}

// Returns an empty string on success, otherwise a message with the first item missing and its
// index, counted from 0. Taking the earliest place for each item leaves the most text for those
// after it, so a sequence that exists is found. Source between the items is not looked at, so
// extra lines there go unnoticed.
std::string FindInOrder(const std::string& text, size_t from, const std::vector<std::string>& items)
{
    size_t position = from;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        size_t at = position;
        for (;;) {
            at = text.find(item, at);
            if (at == std::string::npos)
                return "item " + std::to_string(i) + " not found in order:\n" + item;
            // A match has to begin a line, so `vec4 uTint;` is not accepted inside `uniform vec4
            // uTint;`. An item that begins with a newline carries its own line start and needs no
            // such test.
            if (at == 0 || text[at - 1] == '\n' || item[0] == '\n')
                break;
            ++at;
        }
        position = at + item.size();
    }
    return "";
}

std::string ExpectedMandatoryFragments()
{
    const std::string rule = "/***************************************************/\n";
    std::string s = "\n" + rule + "/********** Mandatory Shader Fragments *************/\n" + rule;
    s += "\n#define GRAPHICS_QUALITY_LOW 0\n#define GRAPHICS_QUALITY_MEDIUM 1\n#define GRAPHICS_QUALITY_HIGH 2\n"
         "#define GRAPHICS_QUALITY_ULTRA 3\n";
    // The slot numbers fit together: 42 slots of 3 pixels take 126 of the 128 columns, and 32
    // slots of 4 pixels fill all 128 rows.
    s += "\n#define MATERIAL_SETTINGS_SLOT_PIXEL_RESOLUTION_X 3.0\n#define MATERIAL_SETTINGS_SLOT_PIXEL_RESOLUTION_Y 4.0\n"
         "#define MATERIAL_SETTINGS_SLOTS_DIMENSION_COUNT_X 42.0\n#define MATERIAL_SETTINGS_SLOTS_DIMENSION_COUNT_Y 32.0\n"
         "#define MATERIAL_SETTINGS_TEXTURE_RESOLUTION 128.0\n";
    for (const char* file : {"MathUtils.inc", "ConversionUtils.inc", "PackUtils.inc", "UnpackUtils.inc",
                             "Shared/MultisampleTexture.inc", "Shared/ViewportLookupScale/Uniforms.inc"})
        s += ShaderIncludeResolver::Instance().Expand(FileIndex(file));
    s += "\n" + rule + "\n";
    return s;
}

// One row for each stage of kinds 0 to 24, 50 rows in all, with a kind's vertex row ahead of its
// fragment row. Both strings hold effect names separated by spaces, the form EffectsFromNames
// reads, so a misspelt name shows up as a failure once it is parsed there. Kinds 16, 21 and 22
// have empty lists in both stages.
const std::vector<CatalogueCell>& CatalogueCells()
{
    // clang-format off
    static const std::vector<CatalogueCell> cells = {
{ 0, ShaderStageType::Vertex,   "SUNLIGHT_DIRECT_LIGHTING VIEW_TRANSFORMS VERTEX_COLOUR",
         "GAMMA_CORRECT_INPUTS DEBUG_VERTEX_BONE_COLOUR POINT_LIGHTING TEXTURE_ALBEDO_GLOBAL GOURAUD_SHADING LIGHT_SCATTERING POINT_LIGHTING_VERTEX_DATA FOG_DISTANCE NORMAL_MAP TEXTURE_ATLAS ANIMATION_VERTEX ANIMATION_COLOUR_HSL ANIMATION_COLOUR_RGB TINT PUSH_TO_FARPLANE CLIP_PLANE"},
    { 0, ShaderStageType::Fragment, "SUNLIGHT_DIRECT_LIGHTING VIEW_TRANSFORMS",
         "DEBUG_WIREFRAME DEBUG_ALBEDO DEBUG_NORMALS DEBUG_TANGENTS DEBUG_BITANGENTS DEBUG_FRESNEL DEBUG_SUNLIGHT_SHADOW_CASCADE GAMMA_CORRECT_INPUTS DEBUG_EMISSIVE_MAP DEBUG_EMISSIVE_SCALE DEBUG_SPECULAR_MAP DEBUG_POINTLIGHTS DEBUG_POINTLIGHTS_SPECULAR DEBUG_GEOMETRY_INSTANCE_COLOUR DEBUG_VERTEX_BONE_COLOUR DEBUG_TEXEL_DENSITY DEBUG_KV8_EMISSIVE DEBUG_KV8_ROUGHNESS DEBUG_KV8_METALNESS IRRADIANCE_LIGHTING AMBIENT_LIGHTING DIFFUSE_LIGHTING SPECULAR_LIGHTING ALBEDO_LIGHTING POINT_LIGHTING TEXTURE_ALBEDO_GLOBAL DEFERRED_SHADOWS SUNLIGHT_SHADOWS SUNLIGHT_SHADOWS_CASCADE_TEXTURE_SELECTION SHADOWS_QUALITY_LOW SHADOWS_QUALITY_MED SHADOWS_QUALITY_HIGH SHADOWS_QUALITY_ULTRA POINT_LIGHT_SHADOWS TRANSLUCENT_SHADOWS GOURAUD_SHADING CAUSTICS CAUSTICS_OVERWATER LIGHT_SCATTERING SKYBOX_LIGHT_SCATTERING VOLUMETRIC_SCATTERING GLOBAL_ENVIRONMENTMAPPING VIEWPORTMAP POINT_LIGHTING_VERTEX_DATA POINT_LIGHTING_SPECULAR FOG_DISTANCE KV8_MATERIAL NORMAL_MAP PER_FRAGMENT_TANGENTS TEXTURE_ATLAS HDR_SCALE TEXTURE_ALPHA_USAGE ALPHA_ENABLED COMPRESSED_NORMALS ETC_CHANNEL_SWIZZLE VERTEX_COLOUR TINT PUSH_TO_FARPLANE CLIP_PLANE FORCE_OPAQUE VIEWPORTLOOKUPSCALE REFRACTION SSAO STIPPLE_CLIP_PLANE_FADE STIPPLE_TRANSPARENCY_CUTOUT"},
    { 1, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         "TEXTURE_ATLAS ALPHA_ENABLED ANIMATION_VERTEX VERTEX_COLOUR PUSH_TO_FARPLANE"},
    { 1, ShaderStageType::Fragment, "VIEW_TRANSFORMS",
         "TEXTURE_ALBEDO_GLOBAL KV8_MATERIAL PER_FRAGMENT_TANGENTS TEXTURE_ATLAS ALPHA_ENABLED VERTEX_COLOUR VIEWPORTLOOKUPSCALE"},
    { 2, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         "NORMAL_MAP TEXTURE_ATLAS ALPHA_ENABLED ANIMATION_VERTEX VERTEX_COLOUR PUSH_TO_FARPLANE"},
    { 2, ShaderStageType::Fragment, "VIEW_TRANSFORMS",
         "TEXTURE_ALBEDO_GLOBAL KV8_MATERIAL NORMAL_MAP PER_FRAGMENT_TANGENTS TEXTURE_ATLAS ALPHA_ENABLED COMPRESSED_NORMALS ETC_CHANNEL_SWIZZLE VERTEX_COLOUR DEPTH_ONLY_GEOMETRY_PASS VIEWPORTLOOKUPSCALE STIPPLE_CLIP_PLANE_FADE STIPPLE_TRANSPARENCY_CUTOUT"},
    { 3, ShaderStageType::Vertex,   "",
         "TEXTURE_ATLAS ALPHA_ENABLED ANIMATION_VERTEX VIEW_TRANSFORMS VERTEX_COLOUR"},
    { 3, ShaderStageType::Fragment, "",
         "KV8_MATERIAL TEXTURE_ATLAS TEXTURE_ALPHA_USAGE ALPHA_ENABLED VERTEX_COLOUR"},
    { 4, ShaderStageType::Vertex,   "",
         "POINT_LIGHT_SHADOWS_PASS TEXTURE_ATLAS ALPHA_ENABLED ANIMATION_VERTEX VIEW_TRANSFORMS VERTEX_COLOUR"},
    { 4, ShaderStageType::Fragment, "",
         "POINT_LIGHT_SHADOWS_PASS KV8_MATERIAL TEXTURE_ATLAS TEXTURE_ALPHA_USAGE ALPHA_ENABLED VERTEX_COLOUR"},
    // Billboards also take GAMMA_CORRECT_INPUTS, so that their display colours are made linear as
    // every other world program's are.
    { 5, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         "GAMMA_CORRECT_INPUTS LOW_PRECISION SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING FOG_DISTANCE ANIMATION_VERTEX ANIMATION_BILLBOARD ANIMATION_COLOUR_HSL ANIMATION_COLOUR_RGB PUSH_TO_FARPLANE"},
    { 5, ShaderStageType::Fragment, "",
         "GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING FOG_DISTANCE KV8_MATERIAL HDR_SCALE ETC_CHANNEL_SWIZZLE"},
    { 6, ShaderStageType::Vertex,   "VIEW_TRANSFORMS VERTEX_COLOUR",
         "DEBUG_NORMALS DEBUG_TANGENTS DEBUG_BITANGENTS GAMMA_CORRECT_INPUTS IRRADIANCE_LIGHTING SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS LIGHT_SCATTERING FOG_DISTANCE NORMAL_MAP TEXTURE_ATLAS"},
    { 6, ShaderStageType::Fragment, "SUNLIGHT_DIRECT_LIGHTING VERTEX_COLOUR",
         "DEBUG_WIREFRAME DEBUG_ALBEDO DEBUG_NORMALS DEBUG_TANGENTS DEBUG_BITANGENTS DEBUG_FRESNEL DEBUG_SUNLIGHT_SHADOW_CASCADE GAMMA_CORRECT_INPUTS DEBUG_EMISSIVE_MAP DEBUG_SPECULAR_MAP DEBUG_POINTLIGHTS DEBUG_POINTLIGHTS_SPECULAR DEBUG_TEXEL_DENSITY DEBUG_KV8_EMISSIVE DEBUG_KV8_ROUGHNESS DEBUG_KV8_METALNESS IRRADIANCE_LIGHTING AMBIENT_LIGHTING DIFFUSE_LIGHTING SPECULAR_LIGHTING ALBEDO_LIGHTING POINT_LIGHTING DEFERRED_SHADOWS SUNLIGHT_SHADOWS SUNLIGHT_SHADOWS_CASCADE_TEXTURE_SELECTION SHADOWS_QUALITY_LOW SHADOWS_QUALITY_MED SHADOWS_QUALITY_HIGH SHADOWS_QUALITY_ULTRA POINT_LIGHT_SHADOWS TRANSLUCENT_SHADOWS CAUSTICS LIGHT_SCATTERING VOLUMETRIC_SCATTERING VIEWPORTMAP POINT_LIGHTING_SPECULAR FOG_DISTANCE KV8_MATERIAL NORMAL_MAP PER_FRAGMENT_TANGENTS TEXTURE_ATLAS HDR_SCALE TEXTURE_FORCED_FLAG COMPRESSED_NORMALS ETC_CHANNEL_SWIZZLE CLIP_PLANE CLIP_PLANE_CLAMP VIEWPORTLOOKUPSCALE SSAO STIPPLE_CLIP_PLANE_FADE DEBUG_TERRAIN_SPECULAR_MAX"},
    { 7, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         "NORMAL_MAP TEXTURE_ATLAS COMPRESSED_NORMALS"},
    { 7, ShaderStageType::Fragment, "VIEW_TRANSFORMS",
         "KV8_MATERIAL NORMAL_MAP PER_FRAGMENT_TANGENTS TEXTURE_ATLAS COMPRESSED_NORMALS ETC_CHANNEL_SWIZZLE DEPTH_ONLY_GEOMETRY_PASS STIPPLE_CLIP_PLANE_FADE"},
    { 8, ShaderStageType::Vertex,   "VIEW_TRANSFORMS VERTEX_COLOUR",
         ""},
    { 8, ShaderStageType::Fragment, "VERTEX_COLOUR",
         ""},
    { 9, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         ""},
    { 9, ShaderStageType::Fragment, "",
         ""},
    {10, ShaderStageType::Vertex,   "VIEW_TRANSFORMS WATER_PARAMETERS",
         "GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS CAUSTICS_COMPUTE CAUSTICS_STENCIL LIGHT_SCATTERING FOG_DISTANCE CLIP_PLANE CLIP_PLANE_CLAMP WATER_NORMAL_MAPS WATER_FOAM_MAP"},
    {10, ShaderStageType::Fragment, "VIEW_TRANSFORMS",
         "DEBUG_WIREFRAME DEBUG_ALBEDO DEBUG_NORMALS DEBUG_SUNLIGHT_SHADOW_CASCADE SPECULAR_LIGHTING SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS SHADOWS_QUALITY_LOW SHADOWS_QUALITY_MED SHADOWS_QUALITY_HIGH SHADOWS_QUALITY_ULTRA TRANSLUCENT_SHADOWS CAUSTICS CAUSTICS_COMPUTE CAUSTICS_STENCIL LIGHT_SCATTERING GLOBAL_ENVIRONMENTMAPPING FOG_DISTANCE COMPRESSED_NORMALS ETC_CHANNEL_SWIZZLE CLIP_PLANE_CLAMP MSAA WATER_NORMAL_MAPS WATER_DIFFUSE_MAPS WATER_FOAM_MAP WATER_EXTINCTION VIEWPORTLOOKUPSCALE REFLECTION REFRACTION"},
    {11, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         "GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING FOG_DISTANCE SOFT_PARTICLES"},
    {11, ShaderStageType::Fragment, "",
         "GAMMA_CORRECT_INPUTS SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS SHADOWS_QUALITY_LOW SHADOWS_QUALITY_MED SHADOWS_QUALITY_HIGH SHADOWS_QUALITY_ULTRA LIGHT_SCATTERING VOLUMETRIC_SCATTERING VIEWPORTMAP FOG_DISTANCE KV8_MATERIAL HDR_SCALE ETC_CHANNEL_SWIZZLE VIEW_TRANSFORMS CLIP_PLANE SOFT_PARTICLES VIEWPORTLOOKUPSCALE REFRACTION"},
    {12, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         ""},
    {12, ShaderStageType::Fragment, "",
         "KV8_MATERIAL"},
    {13, ShaderStageType::Vertex,   "VERTEX_TRANSFORMS2D",
         "DIFFUSE_MAP VERTEX_COLOUR"},
    {13, ShaderStageType::Fragment, "",
         "DIFFUSE_MAP GUI_MIPMAP VERTEX_COLOUR"},
    {14, ShaderStageType::Vertex,   "VERTEX_TRANSFORMS2D",
         "VERTEX_COLOUR"},
    {14, ShaderStageType::Fragment, "",
         "VERTEX_COLOUR"},
    {15, ShaderStageType::Vertex,   "",
         ""},
    {15, ShaderStageType::Fragment, "",
         "SUNLIGHT_DIRECT_LIGHTING LIGHT_SCATTERING SKYBOX_LIGHT_SCATTERING FOG_DISTANCE SKYBOX_TRANSITION"},
    {16, ShaderStageType::Vertex,   "",
         ""},
    {16, ShaderStageType::Fragment, "",
         ""},
    {17, ShaderStageType::Vertex,   "",
         ""},
    {17, ShaderStageType::Fragment, "",
         "MSAA VIEWPORTLOOKUPSCALE BLUR_VERTICAL"},
    {18, ShaderStageType::Vertex,   "",
         ""},
    {18, ShaderStageType::Fragment, "",
         "MSAA VIEWPORTLOOKUPSCALE"},
    {19, ShaderStageType::Vertex,   "",
         ""},
    {19, ShaderStageType::Fragment, "",
         "MSAA VIEWPORTLOOKUPSCALE"},
    {20, ShaderStageType::Vertex,   "VIEW_TRANSFORMS",
         "ANIMATION_VERTEX"},
    {20, ShaderStageType::Fragment, "",
         "IRRADIANCE"},
    {21, ShaderStageType::Vertex,   "",
         ""},
    {21, ShaderStageType::Fragment, "",
         ""},
    {22, ShaderStageType::Vertex,   "",
         ""},
    {22, ShaderStageType::Fragment, "",
         ""},
    {23, ShaderStageType::Vertex,   "",
         ""},
    {23, ShaderStageType::Fragment, "SUNLIGHT_DIRECT_LIGHTING",
         "DEBUG_SUNLIGHT_SHADOW_CASCADE SUNLIGHT_SHADOWS SHADOWS_QUALITY_LOW SHADOWS_QUALITY_MED SHADOWS_QUALITY_HIGH SHADOWS_QUALITY_ULTRA TRANSLUCENT_SHADOWS VIEW_TRANSFORMS MSAA VIEWPORTLOOKUPSCALE"},
    {24, ShaderStageType::Vertex,   "",
         ""},
    {24, ShaderStageType::Fragment, "",
         "MSAA VIEWPORTLOOKUPSCALE"},
    };
    // clang-format on
    return cells;
}

// The reference points into the static table, so it can be kept after the call. A pair that is not
// listed records a failure and returns the first row, the vertex stage of kind 0, so that the
// caller still has a valid object.
const CatalogueCell& CellOf(int kind, ShaderStageType stage)
{
    for (const CatalogueCell& cell : CatalogueCells()) {
        if (cell.kind == kind && cell.stage == stage)
            return cell;
    }
    ADD_FAILURE() << "no cell for kind " << kind;
    return CatalogueCells().front();
}

// Reads declarations line by line as an optional `flat`, the `direction` word, an optional
// precision, the type and the name. Precision is dropped and `flat` kept, so lists from two stages
// can be compared even where their precisions differ: with `varying`, `flat varying highp vec2
// vSlot;` gives `flat vec2 vSlot`. Results stay in source order, and each declaration needs a line
// of its own with one name.
std::vector<std::string> Varyings(const std::string& text, const char* direction)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    const std::string word = direction;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string token;
        while (words >> token)
            tokens.push_back(token);
        size_t i = 0;
        std::string flat;
        if (i < tokens.size() && tokens[i] == "flat") {
            flat = "flat ";
            ++i;
        }
        // The direction word has to come first, or right after `flat`. A line with anything else
        // in front of it, such as a uniform or a comment, is passed over.
        if (i >= tokens.size() || tokens[i] != word)
            continue;
        ++i;
        if (i < tokens.size() && (tokens[i] == "highp" || tokens[i] == "mediump" || tokens[i] == "lowp"))
            ++i;
        if (i + 1 < tokens.size()) {
            std::string name = tokens[i + 1];
            if (!name.empty() && name.back() == ';')
                name.pop_back();
            found.push_back(flat + tokens[i] + " " + name);
        }
    }
    return found;
}

// Of the 480 combinations the loops visit, 280 are kept. For each of the 5 operators, the 8 bit
// patterns with colour correction give 3 * 2 sets each and the 8 without it give one each, so 5 *
// (48 + 8). The operators are all listed even where toneMapping is off.
std::vector<ToneMapBloomSwitches> EveryCompositeSwitchSet()
{
    std::vector<ToneMapBloomSwitches> sets;
    for (int op = 0; op < 5; ++op) {
        for (int bits = 0; bits < 16; ++bits) {
            for (int remaps : {1, 2, 3}) {
                for (bool volume : {false, true}) {
                    ToneMapBloomSwitches switches;
                    switches.toneMapOperator = op;
                    // Each bit of the counter is one switch, so 5 (binary 0101) means bloom and
                    // srgbOutput on, toneMapping and colourCorrection off.
                    switches.bloom = (bits & 1) != 0;
                    switches.toneMapping = (bits & 2) != 0;
                    switches.srgbOutput = (bits & 4) != 0;
                    switches.colourCorrection = (bits & 8) != 0;
                    switches.remapCount = remaps;
                    switches.volumeTextures = volume;
                    // Without colour correction the remap count stays at 1 and volume textures
                    // stay off, so sets differing just in those two are not repeated.
                    if (!switches.colourCorrection && (remaps != 1 || volume))
                        continue;
                    sets.push_back(switches);
                }
            }
        }
    }
    return sets;
}

}

/*
 * Builds GLSL for shadow lookups by joining strings, with pieces chosen by what a ShaderLanguage
 * derived from the device can do. DepthTap writes a single shader statement, and
 * MakeShadowMapFilteringLibrary calls it once per texel, so the box filters hold unrolled taps and
 * no shader loops. The point-light and sunlight libraries put that text ahead of an expanded
 * shader file, and the uniform makers write declarations to go with them. The filters name
 * SHADOW_SAMPLER without defining it, so a definition, such as the default in the uniform text,
 * must come before the library in the shader.
 */
#include "shaders/ShadowSources.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "gl/ShaderLanguage.h"
#include "shaders/ShaderSourceStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace hvn {

namespace {

// Fractional offsets of the disk filter's eight taps.
constexpr float kDiskOffsets[8][2] = {
    {0.0f, 0.0f},
    {0.527837f, -0.085868f},
    {-0.040088f, 0.536087f},
    {-0.670445f, -0.179949f},
    {-0.419418f, -0.616039f},
    {0.440453f, -0.639399f},
    {-0.757088f, 0.349334f},
    {0.574619f, 0.685879f},
};

// The four corners of the 4x4 approximation, then the twelve other cells of the -2..1 grid,
// row by row.
constexpr int kApproxCorners[4][2] = {{-2, -2}, {-2, 1}, {1, -2}, {1, 1}};
// Together with the corners these visit each of the sixteen cells once, which is why the full sum
// can be scaled by 0.0625.
constexpr int kApproxRest[12][2] = {{-1, -2}, {0, -2}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1},
                                    {-2, 0},  {-1, 0}, {0, 0},   {1, 0},   {-1, 1}, {0, 1}};

// Keeps six significant digits and prints whole numbers bare: 1.0 becomes "1", which a vec2
// constructor accepts but which is not a float literal on its own.
std::string G(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string Pair(double x, double y) { return G(x) + ", " + G(y); }

// The statement adds to shadowTotal and uses shadowDepthMap, texCoords, texelSize and uvExtents by
// name, so the shader function it is pasted into must have them in scope. The offset form writes
// only the integers and the function form only the floats.
std::string DepthTap(const ShaderLanguage& language, int x, int y, float offsetX, float offsetY)
{
    // The floor of 1 lets a limit of 0 rule out even the centre tap: (0, 0) gets reach 1, and 1 <=
    // 0 fails. A tap at (-4, 3) has reach 4 and needs a limit of at least 4.
    int reach = std::max({std::abs(x), std::abs(y), 1});
    bool offsetForm = reach <= language.maxTexelOffset && language.vendor != GpuVendor::AMD;
    std::string ints = std::to_string(x) + ", " + std::to_string(y);
    std::string floats = Pair(offsetX, offsetY);
    if (language.Pcf()) {
        // This form does not clamp to uvExtents, so the filter must first move texCoords far
        // enough inside. The vec4 wrapper gives .r something to select when the comparing lookup
        // returns a plain float.
        if (offsetForm)
            return "   shadowTotal += vec4(textureLodOffset(shadowDepthMap, texCoords.xyz, 0.0, ivec2(" + ints + "))).r;\n";
        return "   shadowTotal += ShadowDepthMapOffsetTapPCF(shadowDepthMap, texCoords, vec2(" + floats +
               "), texelSize, uvExtents);\n";
    }
    // Without hardware comparison, step does the test: for texCoords.z 0.4, a stored depth of 0.5
    // adds 1 (lit) and 0.3 adds 0 (shadowed).
    if (offsetForm)
        return "   shadowTotal += step(texCoords.z, UnpackRGBAToFloat(textureLodOffset(shadowDepthMap, texCoords.xy, 0.0, ivec2(" +
               ints + "))));\n";
    return "   shadowTotal += step(texCoords.z, ShadowDepthMapOffsetTap(shadowDepthMap, texCoords, vec2(" + floats +
           "), texelSize, uvExtents));\n";
}

// The fractional generator's offset form keeps only the integer part of the offset; a tap whose
// fraction matters is written in the function form instead, so no fraction is silently dropped.
std::string FractionalDepthTap(const ShaderLanguage& language, int x, int y, float fx, float fy)
{
    return DepthTap(language, x, y, float(x) + fx, float(y) + fy);
}

std::string FunctionFormDepthTap(const ShaderLanguage& language, int x, int y, float fx, float fy)
{
    // Only the copy gets the limit of 0, which no tap can meet because DepthTap counts a reach of
    // at least 1.
    ShaderLanguage noOffsets = language;
    noOffsets.maxTexelOffset = 0;
    return DepthTap(noOffsets, x, y, float(x) + fx, float(y) + fy);
}

// uvExtents holds the lower bounds in x and y and the upper bounds in z and w. Stopping half a
// texel short of each keeps a linearly filtered read from blending in texels beyond the edge.
constexpr const char kClampBlock[] =
    "     vec2 halfTexelSize = vec2(texelSize * 0.5);\n"
    "     texCoords.x = clamp(texCoords.x, uvExtents.x + halfTexelSize.x, uvExtents.z - halfTexelSize.x);\n"
    "     texCoords.y = clamp(texCoords.y, uvExtents.y + halfTexelSize.y, uvExtents.w - halfTexelSize.y);\n";

std::string ExpandedFile(size_t index)
{
    return ShaderIncludeResolver::Instance().Expand(index);
}

}

std::string MakeShadowDepthTap(const DeviceCapabilities& capabilities, int x, int y)
{
    return DepthTap(ShaderLanguage::From(capabilities), x, y, float(x), float(y));
}

// The choice of form decides whether the fraction appears: (1, 0) with 0.5, 0.5 gives ivec2(1, 0)
// in the offset form, but vec2(1.5, 0.5) in the function form.
std::string MakeShadowDepthTapFractional(const DeviceCapabilities& capabilities, int x, int y, float fx, float fy)
{
    return FractionalDepthTap(ShaderLanguage::From(capabilities), x, y, fx, fy);
}

// Needs minTranslucency, texCoords and texelSize in scope, and keeps the smallest value read so
// far. It always calls the helper, which does not clamp, so staying inside the map is up to the
// filter.
std::string MakeShadowTranslucencyTap(int x, int y, float fx, float fy)
{
    return "   minTranslucency = min(ShadowTranslucencyMapOffsetTap(shadowTranslucencyMap, vec2(texCoords.x, texCoords.y), vec2(" +
           Pair(float(x) + fx, float(y) + fy) + "), texelSize), minTranslucency);\n";
}

// GLSL needs a function declared before it is called, so the tap helpers are written first and the
// filters after them.
std::string MakeShadowMapFilteringLibrary(const DeviceCapabilities& capabilities)
{
    const ShaderLanguage language = ShaderLanguage::From(capabilities);
    const bool depthTextures = language.depthTextures;
    const bool pcf = language.Pcf();
    const bool halfTexelShift = language.maxTexelOffset > 1;
    // Shared tail of both ShadowDepthMapOffsetTap overloads. Depth textures carry the depth in
    // red; otherwise it is unpacked from all four channels.
    const char* depthRead = depthTextures
        ? "   vec4 shadowTexel = texture2DLodCompat(shadowDepthMap, texCoords.xy, 0.0);\n   return shadowTexel.r;\n"
        : "     return UnpackRGBAToFloat(texture2DLodCompat(shadowDepthMap, texCoords.xy, 0.0));\n";
    std::string s;
    s += "#ifndef SHADOW_MAP_FILTERING_INC\n#define SHADOW_MAP_FILTERING_INC\n";
    s += "\n#if defined(SHADER_TYPE_PIXEL)\n";

    s += "\nfloat ShadowDepthMapTap(sampler2D shadowDepthMap, vec2 texCoords)\n{\n";
    s += depthTextures ? "   vec4 shadowTexel = texture2DLodCompat(shadowDepthMap, texCoords, 0.0);\n   return shadowTexel.r;\n"
                       : "    return UnpackRGBAToFloat(texture2DLodCompat(shadowDepthMap, texCoords, 0.0));\n";
    s += "}\n";
    if (pcf) {
        s += "\nfloat ShadowDepthMapTapPCF(sampler2DShadow shadowDepthMap, vec4 texCoords)\n{\n"
             "   return shadow2DLodCompat(shadowDepthMap, texCoords.xyz, 0.0);\n}\n";
    }
    s += "\nfloat ShadowDepthMapOffsetTap(sampler2D shadowDepthMap, vec4 texCoords, vec2 texelOffset, vec2 texelSize)\n{\n"
         "   texCoords.xy += (texelOffset * texelSize);\n";
    s += depthRead;
    s += "}\n";
    if (pcf) {
        s += "\nfloat ShadowDepthMapOffsetTapPCF(sampler2DShadow shadowDepthMap, vec4 texCoords, vec2 texelOffset, vec2 texelSize)\n{\n"
             "   texCoords.xy += (texelOffset * texelSize);\n"
             "   return shadow2DLodCompat(shadowDepthMap, texCoords.xyz, 0.0);\n}\n";
    }
    s += "\nfloat ShadowDepthMapOffsetTap(sampler2D shadowDepthMap, vec4 texCoords, vec2 texelOffset, vec2 texelSize, vec4 uvExtents)\n{\n"
         "     texCoords.xy += (texelOffset * texelSize);\n";
    s += kClampBlock;
    s += depthRead;
    s += "}\n";
    // DepthTap calls this overload under the same Pcf test, so the two conditions must change
    // together or the filters would call an undeclared function.
    if (pcf) {
        s += "\nfloat ShadowDepthMapOffsetTapPCF(sampler2DShadow shadowDepthMap, vec4 texCoords, vec2 texelOffset, vec2 texelSize, vec4 uvExtents)\n{\n"
             "     texCoords.xy += (texelOffset * texelSize);\n";
        s += kClampBlock;
        s += "     return shadow2DLodCompat(shadowDepthMap, texCoords.xyz, 0.0);\n}\n";
    }
    s += "\nfloat ShadowTranslucencyMapOffsetTap(sampler2D shadowTranslucencyMap, vec2 texCoords, vec2 texelOffset, vec2 texelSize)\n{\n"
         "   texCoords += (texelOffset * texelSize);\n"
         "   return texture2DLodCompat(shadowTranslucencyMap, texCoords, 0.0).r;\n}\n";

    s += "\nfloat ShadowDepthMapFilter1x1(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords)\n{\n";
    s += pcf ? "   return ShadowDepthMapTapPCF(shadowDepthMap, texCoords);\n"
             : "   return step(texCoords.z, ShadowDepthMapTap(shadowDepthMap, texCoords.xy));\n";
    s += "}\n";

    s += "\nfloat ShadowDepthMapFilter2x2Box(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float shadowTotal = 0.0;\n";
    // The shift centres the taps: offsets -1 and 0 then read at -0.5 and 0.5 texels. It comes
    // before the clamp, so it cannot push a tap over the edge.
    if (halfTexelShift)
        s += "   texCoords.xy += vec2(texelSize * 0.5);\n";
    // The border is the farthest tap, 1 texel, plus half a texel for filtering. GLSL leaves clamp
    // undefined when its bounds cross, so the extents must span at least 3 texels.
    s += "   vec2 borderSize = vec2(texelSize * 1.5);\n"
         "   texCoords.xy = clamp(texCoords.xy, uvExtents.xy + borderSize, uvExtents.zw - borderSize);\n";
    for (int y = -1; y <= 0; ++y) {
        for (int x = -1; x <= 0; ++x)
            s += DepthTap(language, x, y, float(x), float(y));
    }
    s += "   return shadowTotal * 0.25;\n}\n";

    s += "\nfloat ShadowDepthMapFilter4x4BoxApprox(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float shadowTotal = 0.0;\n";
    // For taps in the offset form this shift stands in for the 0.5 they leave out: the corner at
    // -2 reads at -1.5.
    if (halfTexelShift)
        s += "   texCoords.xy += vec2(texelSize * 0.5);\n";
    s += "   vec2 borderSize = vec2(texelSize * 2.5);\n"
         "   texCoords.xy = clamp(texCoords.xy, uvExtents.xy + borderSize, uvExtents.zw - borderSize);\n";
    for (const auto& corner : kApproxCorners)
        s += FractionalDepthTap(language, corner[0], corner[1], 0.5f, 0.5f);
    // Agreeing corners settle the result after four taps, so an occluder that falls between them
    // is missed. The 3.9 leaves room for rounding below 4. Otherwise the corner sum is kept and
    // twelve taps join it: 2 from the corners plus 6 more gives 8 * 0.0625 = 0.5.
    s += "   if (shadowTotal == 0.0 || shadowTotal >= 3.9)\n   {\n      return shadowTotal * 0.25;\n   }\n";
    for (const auto& cell : kApproxRest)
        s += FractionalDepthTap(language, cell[0], cell[1], 0.5f, 0.5f);
    s += "   return shadowTotal *= 0.0625;\n}\n";

    s += "\nfloat ShadowDepthMapFilter4x4Box(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float shadowTotal = 0.0;\n"
         "   vec2 borderSize = vec2(texelSize * 5.0);\n"
         "   texCoords.xy = clamp(texCoords.xy, uvExtents.xy + borderSize, uvExtents.zw - borderSize);\n";
    // The 5-texel border exceeds the farthest tap, 2 texels, so offset-form taps stay inside
    // without a clamp of their own.
    for (int y = -2; y <= 1; ++y) {
        for (int x = -2; x <= 1; ++x)
            s += DepthTap(language, x, y, float(x), float(y));
    }
    s += "   return shadowTotal *= 0.0625;\n}\n";

    s += "\nfloat ShadowDepthMapFilter8x8Box(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float shadowTotal = 0.0;\n"
         "   vec2 borderSize = vec2(texelSize * 5.0);\n"
         "   texCoords.xy = clamp(texCoords.xy, uvExtents.xy + borderSize, uvExtents.zw - borderSize);\n";
    // The form is chosen per tap: with a limit of 2, the inner cells can use offsets while those
    // at reach 3 or 4 call the helper.
    for (int y = -4; y <= 3; ++y) {
        for (int x = -4; x <= 3; ++x)
            s += DepthTap(language, x, y, float(x), float(y));
    }
    // Not a plain average of the 64 taps: totals up to 2 give 0, totals from 58 give 1, and 32 lit
    // taps give about 0.55.
    s += "   return smoothstep(2.0, 58.0, shadowTotal);\n}\n";

    // The disk's offsets are pure fractions: the offset form would read the centre texel eight
    // times, so its taps always take the function form.
    s += "\nfloat ShadowDepthMapDiskFilter(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float shadowTotal = 0.0;\n";
    // No border clamp is needed here, since the function form clamps each tap. The offsets are in
    // texels and stay within 0.9 of the centre.
    for (const auto& offset : kDiskOffsets)
        s += FunctionFormDepthTap(language, 0, 0, offset[0], offset[1]);
    s += "    return shadowTotal * 0.125;\n}\n";

    s += "float ShadowDepthMapFilterExp(SHADOW_SAMPLER shadowDepthMap, vec4 texCoords, vec2 texelSize)\n{\n"
         "    float occluderDepth = ShadowDepthMapFilter1x1(shadowDepthMap, texCoords);\n"
         "    float recieverDepth = texCoords.z;\n"
         "    const float darkeningFactor = 100.0;\n"
         "    return exp(darkeningFactor * (occluderDepth - recieverDepth));\n}\n";

    // Starting from 1.0 leaves the first tap's minimum unchanged for values up to 1. A minimum
    // needs no scaling by the number of taps.
    s += "\nfloat ShadowTranslucencyMapFilter2x2Box(sampler2D shadowTranslucencyMap, vec2 texCoords, vec2 texelSize)\n{\n"
         "   float minTranslucency = 1.0;\n";
    for (int y = -1; y <= 0; ++y) {
        for (int x = -1; x <= 0; ++x)
            s += MakeShadowTranslucencyTap(x, y, 0.0f, 0.0f);
    }
    s += "   return minTranslucency;\n}\n";

    s += "\nfloat ShadowTranslucencyMapFilter4x4BoxApprox(sampler2D shadowTranslucencyMap, vec2 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float minTranslucency = 1.0;\n"
         "   vec2 borderSize = vec2(texelSize * 2.5);\n"
         "   texCoords.xy = clamp(texCoords.xy, uvExtents.xy + borderSize, uvExtents.zw - borderSize);\n";
    for (const auto& corner : kApproxCorners)
        s += MakeShadowTranslucencyTap(corner[0], corner[1], 0.5f, 0.5f);
    // The early exit works one way only: a corner below 1.0 ends the search with the corners'
    // minimum, even if an inner cell is lower. Four corners at 1.0 lead to the other twelve reads.
    s += "   if (minTranslucency < 1.0)\n   {\n      return minTranslucency;\n   }\n";
    for (const auto& cell : kApproxRest)
        s += MakeShadowTranslucencyTap(cell[0], cell[1], 0.5f, 0.5f);
    s += "   return minTranslucency;\n}\n";

    s += "\nfloat ShadowTranslucencyMapFilter4x4Box(sampler2D shadowTranslucencyMap, vec2 texCoords, vec2 texelSize, vec4 uvExtents)\n{\n"
         "   float minTranslucency = 1.0;\n"
         "   vec2 borderSize = vec2(texelSize * 5.0);\n"
         "   texCoords.xy = clamp(texCoords.xy, uvExtents.xy + borderSize, uvExtents.zw - borderSize);\n";
    // These taps have no clamp of their own, so the border above is all that keeps them within
    // uvExtents.
    for (int y = -2; y <= 1; ++y) {
        for (int x = -2; x <= 1; ++x)
            s += MakeShadowTranslucencyTap(x, y, 0.0f, 0.0f);
    }
    s += "   return minTranslucency;\n}\n";

    // Closes the pixel-shader test and then the include guard; other shader stages get no
    // functions from this text.
    s += "\n#endif\n\n#endif\n";
    return s;
}

std::string MakePointLightShadowLibrary(const DeviceCapabilities& capabilities)
{
    // The light limit and the filters come first so that the expanded file can use both.
    return "#define MAX_SHADOW_CASTING_POINT_LIGHTS " + std::to_string(kMaxShadowCastingPointLights) + "\n" +
           MakeUndefineInOut(capabilities) + MakeShadowMapFilteringLibrary(capabilities) +
           ExpandedFile(kShaderFilePointLightShadowMapping);
}

std::string MakePointLightIndicesLibrary(const DeviceCapabilities& capabilities)
{
    const ShaderLanguage language = ShaderLanguage::From(capabilities);
    // "%f" gives "10.000000", a float literal, where G would give "10", an integer.
    char attenuation[32];
    std::snprintf(attenuation, sizeof(attenuation), "%f", 10.0);
    std::string s = MakeUndefineInOut(language);
    if (language.maxTexelOffset > 3)
        s += "\n#define POINT_LIGHT_INDICES_USE_TEXEL_OFFSETS\n";
    s += "\n#define POINT_LIGHT_INDICES_INV_TILE_FINESIZE " + G(1.0f / 512.0f);
    // The ".0" is added for the same reason. The two inverses can go through G because they are
    // fractions: 1/32768 prints as 3.05176e-05, which GLSL reads as a float.
    s += "\n#define POINT_LIGHT_INDICES_MAPSQUARE_FINESIZE " + std::to_string(32768) + ".0";
    s += "\n#define POINT_LIGHT_INDICES_INV_MAPSQUARE_FINESIZE " + G(1.0f / 32768.0f) + "\n";
    s += "\n#define POINT_LIGHT_INDICES_ATTENUATION_FALLOFF_MAX " + std::string(attenuation) + "\n";
    s += ExpandedFile(kShaderFilePointLightIndices);
    // Defines the two macros again after the file, so that text following the library can still
    // declare varyings with in and out.
    if (language.VaryingInOut())
        s += "\n#define in varying\n#define out varying\n";
    return s;
}

std::string MakeSunlightShadowLibrary(const DeviceCapabilities& capabilities)
{
    return "#define MAX_ATLAS_CASCADES " + std::to_string(kMaxAtlasCascades) + "\n" + MakeUndefineInOut(capabilities) +
           MakeShadowMapFilteringLibrary(capabilities) + MakeShadowCascadeIndexFunctions() +
           ExpandedFile(kShaderFileDirLightShadowMapping);
}

namespace {

// The depth-map sampler type of the shadow libraries, unless a text before it chose one: the
// comparing sampler where the device compares depths in hardware, else a plain sampler holding
// packed depths (the only type the filtering library's taps accept there).
std::string ShadowSamplerDefault(const DeviceCapabilities& capabilities)
{
    // The #ifndef also lets both uniform texts stand in one shader: the second finds the macro
    // already set.
    return ShaderLanguage::From(capabilities).Pcf() ? "\n#ifndef SHADOW_SAMPLER\n#define SHADOW_SAMPLER sampler2DShadow\n#endif\n"
                                                   : "\n#ifndef SHADOW_SAMPLER\n#define SHADOW_SAMPLER sampler2D\n#endif\n";
}

}

std::string MakePointLightShadowUniforms(const DeviceCapabilities& capabilities)
{
    // The same constant sets MAX_SHADOW_CASTING_POINT_LIGHTS in the library, which keeps the array
    // length and that limit equal.
    std::string lights = std::to_string(kMaxShadowCastingPointLights);
    return ShadowSamplerDefault(capabilities) +
           "\nstruct PointLightSMConsts\n{\n    highp vec4 EnabledFadeViewParams;\n    highp vec4 FilterBiasParams;\n"
           "    highp vec2 AtlasFaceUVScale;\n    highp vec2 AtlasFaceUVTexelSize;\n    highp vec4 AtlasFaceUVExtents[" +
           std::to_string(kCubeFaces) + "];\n};\n" +
           "\nUNIFORM_BUFFER_BEGIN(PointLightShadows)\n   uniform PointLightSMConsts uPointLightSMConsts[" + lights +
           "];\nUNIFORM_BUFFER_END\n" + "\nuniform SHADOW_SAMPLER uPointLightShadowMap;\n\n";
}

std::string MakeSunlightShadowUniforms(const DeviceCapabilities& capabilities)
{
    // Sizes all six per-cascade arrays, and matches MAX_ATLAS_CASCADES in the sunlight library.
    const std::string n = std::to_string(kMaxAtlasCascades);
    std::string s = ShadowSamplerDefault(capabilities);
    s += "UNIFORM_BUFFER_BEGIN(SunlightShadows)\n   uniform highp vec4 uCascadeFrustumViewDepths;\n   uniform vec4 uMappingParams;\n"
         "   uniform highp vec4 uSunlightFadeAttenParams;\n   uniform highp vec4 uSunlightProjTexMatScale[" + n +
         "];\n   uniform highp vec4 uSunlightProjTexMatOffset[" + n + "];\n   uniform highp mat4 uSunlightViewProjTexMatrix[" + n +
         "];\n   uniform highp vec4 uCascadeWorldBoundingSpheres[" + n + "];\n   uniform highp vec4 uCascadeMinAtlasExtents[" + n +
         "];\n   uniform highp vec4 uCascadeMaxAtlasExtents[" + n +
         "];\n   uniform vec4 uCascadeSplitSelectionFlags;\n   uniform vec3 uSunlightShadowsDummy;\n"
         "   uniform highp float uLowShadowQualityDepth;\nUNIFORM_BUFFER_END\n";
    // The translucency map stays a plain sampler2D even with hardware comparison, because its taps
    // read a value instead of testing a depth.
    s += "\nuniform float uObjectShadowAtten;\n\nuniform SHADOW_SAMPLER uSunlightShadowMap;\n"
         "uniform sampler2D uSunlightShadowTranslucencyMap;\nuniform SAMPLER_2D_AUTO_MULTISAMPLE uSunlightShadowCascadeSelection;\n";
    return s;
}

std::string MakeShadowCascadeIndexFunctions()
{
    const std::string n = std::to_string(kMaxAtlasCascades);
    // Cascades are stored downwards from 1.0 in steps of a quarter: 0.75 gives 0.25 * 4 + 0.0625 =
    // 1.0625, so index 1. The 0.0625 absorbs storage rounding; 192/255 would otherwise give 0.988
    // and truncate to 0. The count is also pasted into the helper names, so changing it requires
    // helpers with the new suffix.
    return "\nint UnpackShadowCascadeIndex(const float cascadeIndex)\n{\n   return int((1.0 - cascadeIndex) * float(" + n +
           ") + 0.0625);\n}\n" + "\n#define GetConstantCascadeIndex(index) GetConstantIndex" + n +
           "(index)\n#define GetCascadeArrayElementByNonConst(index, vectorArray) GetVec4ArrayElementByNonConstHighP" + n +
           "(index, vectorArray)\n";
}

}

/*
 * Assembles the GLSL texts of the full-screen programs. Most fragment programs are rows of one
 * table, a define prefix plus a library file, picked by the program's enum value. The tone-mapping
 * composite and the anti-aliasing filter are put together piece by piece instead, from a set of
 * switches or from the device's GLSL version and a quality type. The order of the pieces matters
 * throughout, since the preprocessor reads from top to bottom and a define only affects tests that
 * come after it.
 */
#include "shaders/PostProcessProgramSources.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/PostProcessSources.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShaderSourceStream.h"

#include <cstddef>

namespace hvn {

namespace {

// Library files by their index in the embedded table.
constexpr size_t kDepthDownsampleFs = 12;
constexpr size_t kDepthOfFieldFs = 13;
constexpr size_t kDepthOfFieldFilterFs = 14;
constexpr size_t kDepthOfFieldFocusFs = 15;
constexpr size_t kDepthOfFieldSceneBlurFs = 16;
constexpr size_t kDualFilteringBlurFs = 18;
constexpr size_t kEquirectangularFromCubemapFs = 19;
constexpr size_t kGaussianBlurFs = 22;
constexpr size_t kKawaseBlurFs = 25;
constexpr size_t kOutlineAndShadowFs = 40;
constexpr size_t kToneMapBloomFs = 100;

// A fragment program as a define prefix and a library file. Programs may share a file and differ
// only in the prefix, as the two Gaussian blurs do. The table's rows must stay in enum order; a
// row left out at the end would compile, but leave a null prefix and file index 0.
struct ProgramText {
    const char* defines;
    size_t file;
};

// Indexed by PostProcessProgram. The switches are written without a trailing semicolon: a
// "#define X;" would still satisfy #ifdef but breaks any #if that tests the name.
constexpr ProgramText kPrograms[kPostProcessProgramCount] = {
    {"", kGaussianBlurFs},
    {"#define USE_TEXTURE_ARRAY\n", kGaussianBlurFs},
    {"", kKawaseBlurFs},
    {"#define DOWNSAMPLE_PASS\n", kDualFilteringBlurFs},
    {"", kDualFilteringBlurFs},
    {"\n#define DEPTH_DOWNSAMPLE_OP min\n", kDepthDownsampleFs},
    {"\n#define DEPTH_DOWNSAMPLE_OP max\n", kDepthDownsampleFs},
    {"", kOutlineAndShadowFs},
    {"", kEquirectangularFromCubemapFs},
    {"", kDepthOfFieldFs},
    {"", kDepthOfFieldFocusFs},
    {"", kDepthOfFieldFilterFs},
    {"\n#define SCENE_BLUR_NEAR\n", kDepthOfFieldSceneBlurFs},
    {"\n#define SCENE_BLUR_FAR\n", kDepthOfFieldSceneBlurFs},
};

// The anti-aliasing filter: defaults for every switch, then a luma-edge filter that blends each
// pixel across its local edge. Quality presets differ in how far the edge search reaches.
constexpr const char kFxaaDefaults[] = R"(#ifndef FXAA_PC
#define FXAA_PC 1
#endif
#ifndef FXAA_GLSL_120
#define FXAA_GLSL_120 0
#endif
#ifndef FXAA_GLSL_130
#define FXAA_GLSL_130 0
#endif
#ifndef FXAA_WebGL
#define FXAA_WebGL 0
#endif
#ifndef FXAA_QUALITY_PRESET
#define FXAA_QUALITY_PRESET 12
#endif
)";

// Only written for GLSL 4 and newer, where the gather and offset functions these switch on exist.
constexpr const char kFxaaShader5Defaults[] = R"(#ifndef FXAA_FAST_PIXEL_OFFSET
#if defined(GL_EXT_gpu_shader4) || defined(GL_NV_gpu_shader5) || defined(GL_ARB_gpu_shader5)
#define FXAA_FAST_PIXEL_OFFSET 1
#endif
#endif
#ifndef FXAA_GATHER4_ALPHA
#if defined(GL_NV_gpu_shader5) || defined(GL_ARB_gpu_shader5)
#define FXAA_GATHER4_ALPHA 1
#endif
#endif
)";

// The filter itself. In the edge walk a distance equal to the step count doubles as "end not found
// yet", so each direction keeps the first step at which the contrast is lost. The nearer end
// decides the shift: distances 1 and 3 give 0.5 - 1/4 = 0.25 pixel, equal distances give 0. The
// early return for low contrast also keeps the later division by the luma range away from zero as
// long as the minimum threshold is above zero.
constexpr const char kFxaaBody[] = R"(#ifndef FXAA_FAST_PIXEL_OFFSET
#define FXAA_FAST_PIXEL_OFFSET 0
#endif
#ifndef FXAA_GATHER4_ALPHA
#define FXAA_GATHER4_ALPHA 0
#endif
#if FXAA_QUALITY_PRESET < 20
#define FXAA_SEARCH_STEPS 4
#elif FXAA_QUALITY_PRESET < 30
#define FXAA_SEARCH_STEPS 8
#else
#define FXAA_SEARCH_STEPS 12
#endif
float FxaaLuma(vec3 rgb)
{
   return dot(rgb, vec3(0.299, 0.587, 0.114));
}
vec3 FxaaTap(sampler2D tex, vec2 uv)
{
   return texture2DLodCompat(tex, uv, 0.0).rgb;
}
vec4 FxaaPixelShader(vec2 pos, sampler2D tex, vec2 rcpFrame, float subpix, float edgeThreshold, float edgeThresholdMin)
{
   vec3 rgbM = FxaaTap(tex, pos);
   float lumaM = FxaaLuma(rgbM);
   float lumaN = FxaaLuma(FxaaTap(tex, pos + vec2(0.0, -rcpFrame.y)));
   float lumaS = FxaaLuma(FxaaTap(tex, pos + vec2(0.0, rcpFrame.y)));
   float lumaW = FxaaLuma(FxaaTap(tex, pos + vec2(-rcpFrame.x, 0.0)));
   float lumaE = FxaaLuma(FxaaTap(tex, pos + vec2(rcpFrame.x, 0.0)));
   float lumaMax = max(max(max(lumaN, lumaS), max(lumaW, lumaE)), lumaM);
   float lumaMin = min(min(min(lumaN, lumaS), min(lumaW, lumaE)), lumaM);
   float range = lumaMax - lumaMin;
   if (range < max(edgeThresholdMin, lumaMax * edgeThreshold))
      return vec4(rgbM, 1.0);
   // A horizontal edge has its contrast across y; blend towards the side with the larger step.
   bool horizontal = abs(lumaN + lumaS - 2.0 * lumaM) >= abs(lumaW + lumaE - 2.0 * lumaM);
   float stepLength = horizontal ? rcpFrame.y : rcpFrame.x;
   float luma1 = horizontal ? lumaN : lumaW;
   float luma2 = horizontal ? lumaS : lumaE;
   if (abs(luma1 - lumaM) < abs(luma2 - lumaM))
      luma1 = luma2;
   else
      stepLength = -stepLength;
   float lumaEdge = 0.5 * (luma1 + lumaM);
   float gradient = 0.25 * abs(luma1 - lumaM);
   vec2 along = horizontal ? vec2(rcpFrame.x, 0.0) : vec2(0.0, rcpFrame.y);
   vec2 edgePos = pos + (horizontal ? vec2(0.0, stepLength * 0.5) : vec2(stepLength * 0.5, 0.0));
   // Walk both ways along the edge until its contrast is lost.
   float distanceNeg = float(FXAA_SEARCH_STEPS);
   float distancePos = float(FXAA_SEARCH_STEPS);
   for (int i = 1; i <= FXAA_SEARCH_STEPS; ++i) {
      if (distanceNeg == float(FXAA_SEARCH_STEPS) && abs(FxaaLuma(FxaaTap(tex, edgePos - along * float(i))) - lumaEdge) >= gradient)
         distanceNeg = float(i);
      if (distancePos == float(FXAA_SEARCH_STEPS) && abs(FxaaLuma(FxaaTap(tex, edgePos + along * float(i))) - lumaEdge) >= gradient)
         distancePos = float(i);
   }
   float edgeLength = distanceNeg + distancePos;
   float pixelOffset = 0.5 - min(distanceNeg, distancePos) / edgeLength;
   // Sub-pixel aliasing: a lone bright or dark pixel is pulled towards its neighbours' mean.
   float lumaAverage = 0.25 * (lumaN + lumaS + lumaW + lumaE);
   float subpixBlend = clamp(abs(lumaAverage - lumaM) / range, 0.0, 1.0);
   subpixBlend = subpixBlend * subpixBlend * subpix;
   float offset = max(pixelOffset, subpixBlend);
   vec2 finalPos = pos + (horizontal ? vec2(0.0, stepLength * offset) : vec2(stepLength * offset, 0.0));
   return vec4(FxaaTap(tex, finalPos), 1.0);
}
uniform sampler2D sSourceTex;
uniform vec4 uFxaaQualityRcpFrame;
uniform float uFxaaQualitySubpix;
uniform float uFxaaQualityEdgeThreshold;
uniform float uFxaaQualityEdgeThresholdMin;
in vec2 vTexCoord;
void main()
{
   gl_FragColor = FxaaPixelShader(vTexCoord, sSourceTex, uFxaaQualityRcpFrame.xy, uFxaaQualitySubpix,
                                  uFxaaQualityEdgeThreshold, uFxaaQualityEdgeThresholdMin);
}
)";

}

std::string FullScreenVertexSource(const DeviceCapabilities& capabilities)
{
    ShaderSourceStream s(ShaderStageType::Vertex, capabilities);
    // The position is passed on without a matrix and with w = 1, so the quad's vertices must
    // already be in clip space, -1 to 1 in x and y to cover the whole viewport.
    s << "attribute vec3 aPos;\nattribute vec2 aTexCoord;\nout vec2 vTexCoord;\n"
         "void main()\n{\n   vTexCoord = aTexCoord;\n   gl_Position = vec4(aPos.x, aPos.y, aPos.z, 1.0);\n}\n";
    return s.str();
}

const char* PostProcessProgramDefines(PostProcessProgram program)
{
    // The enum value is the table index and is not range-checked, so only the declared enumerators
    // may be passed.
    return kPrograms[size_t(program)].defines;
}

std::string FragmentWithHeader(const DeviceCapabilities& capabilities, const std::string& body)
{
    ShaderSourceStream s(ShaderStageType::Fragment, capabilities);
    s << body;
    return s.str();
}

std::string PostProcessFragmentSource(PostProcessProgram program, const DeviceCapabilities& capabilities)
{
    const ProgramText& text = kPrograms[size_t(program)];
    ShaderSourceStream s(ShaderStageType::Fragment, capabilities);
    // The prefix must precede the library text, whose #ifdef tests would otherwise not see it.
    s << text.defines << ExpandFile(text.file);
    return s.str();
}

int32_t ColourRemapCount(int32_t /*firstId*/, int32_t secondId, int32_t thirdId)
{
    // The third id decides alone, whatever the second is: ids (5, -1, 7) give 3, (5, 2, -1) give 2
    // and (5, -1, -1) give 1. An id of 0 counts as a texture.
    if (thirdId >= 0)
        return 3;
    return secondId >= 0 ? 2 : 1;
}

uint64_t ColourCorrectionVariantKey(const ToneMapBloomSwitches& switches)
{
    // The order of this list is part of the key, so moving an entry changes the keys. Booleans
    // widen to 0 or 1.
    const int64_t values[] = {switches.bloom, switches.toneMapping, switches.srgbOutput, switches.toneMapOperator,
                              switches.colourCorrection, switches.remapCount, switches.volumeTextures,
                              switches.luminanceEncoding};
    uint64_t key = 0;
    // The right side is computed in full from the old key before the XOR, and overflow wraps in 64
    // bits. A zero value still changes the key: from 0, a first value of 0 gives 0x9E3779B9 and a
    // first value of 1 gives 0x9E3779BA.
    for (int64_t value : values)
        key ^= uint64_t(value) + 0x9E3779B9u + (key << 6) + (key >> 2);
    return key;
}

std::string ToneMapBloomSource::Build(const ToneMapBloomSwitches& switches)
{
    // The operator and luminance texts come first, ahead of the switch defines, so they cannot
    // test those defines themselves.
    std::string s = ToneMapOperatorSource(switches.toneMapOperator);
    s += LuminanceUnpackSource(switches.luminanceEncoding);
    if (switches.toneMapping)
        s += "#define TONE_MAPPING_ENABLED\n";
    if (switches.bloom)
        s += "#define BLOOM_ENABLED\n";
    if (switches.srgbOutput)
        s += "#define OUTPUT_SRGB\n";
    // Volume tables and the remap count affect the text only with colour correction on. With it
    // off, switches differing just in these two give the same text, although they still compare as
    // different and both enter the key.
    if (switches.colourCorrection) {
        s += "#define COLOUR_CORRECTION_ENABLED\n";
        if (switches.volumeTextures)
            s += "#define VOLUME_TEXTURES\n";
        // The remap defines build on each other: a count of 3 writes both, 2 writes only the first
        // and 1 writes neither. Any other count is treated like 2.
        if (switches.remapCount != 1) {
            s += "#define COLOUR_REMAPS_2\n";
            if (switches.remapCount == 3)
                s += "#define COLOUR_REMAPS_3\n";
        }
    }
    s += ExpandFile(kToneMapBloomFs);
    return s;
}

bool FxaaSupported(const DeviceCapabilities& capabilities)
{
    // The text builders below do not consult this answer; they produce a text for any device.
    return capabilities.shaderLevel > 2;
}

std::string FxaaFragmentText(const DeviceCapabilities& capabilities, int32_t qualityType)
{
    const int32_t major = capabilities.shadingLanguageMajor;
    const int32_t minor = capabilities.shadingLanguageMinor;
    std::string s = "#define FXAA_PC 1\n";
    // Exactly one of the three language switches ends up as 1: version 1.30 or 3.0 takes the first
    // branch, 1.20 the second, and 1.10 or anything lower the last.
    if (major > 1 || (major == 1 && minor > 20))
        s += "\n#define FXAA_GLSL_130 1\n#define FXAA_GLSL_120 0\n#define FXAA_WebGL 0\n";
    else if (major == 1 && minor == 20)
        s += "\n#define FXAA_GLSL_130 0\n#define FXAA_GLSL_120 1\n#define FXAA_WebGL 0\n";
    else
        s += "\n#define FXAA_GLSL_130 0\n#define FXAA_GLSL_120 0\n#define FXAA_WebGL 1\n";
    // Defining the switch as 0 here makes the later #ifndef blocks skip it, so the GLSL 4 defaults
    // cannot turn gathering on for a device without it.
    if (!capabilities.textureGather)
        s += "#define FXAA_GATHER4_ALPHA 0\n";
    // The filter body turns presets 10 and 15 into 4 search steps, 25 into 8 and 39 into 12. Any
    // quality type outside 0 to 2, negative ones included, gets the longest search.
    switch (qualityType) {
    case 0: s += "#define FXAA_QUALITY_PRESET 10\n"; break;
    case 1: s += "#define FXAA_QUALITY_PRESET 15\n"; break;
    case 2: s += "#define FXAA_QUALITY_PRESET 25\n"; break;
    default: s += "#define FXAA_QUALITY_PRESET 39\n"; break;
    }
    // The defaults fill in only what is still undefined, so they must follow the choices above.
    // Placed first, they would set preset 12 and the chosen preset would then be a conflicting
    // redefinition.
    s += kFxaaDefaults;
    if (major > 3)
        s += kFxaaShader5Defaults;
    // The body comes last because it sets the fast-offset and gather switches to 0 if nothing
    // before has defined them; ahead of the GLSL 4 defaults it would keep those from taking
    // effect.
    s += kFxaaBody;
    return s;
}

std::string FxaaFragmentSource(const DeviceCapabilities& capabilities, int32_t qualityType)
{
    ShaderSourceStream s(ShaderStageType::Fragment, capabilities);
    s << FxaaFragmentText(capabilities, qualityType);
    return s.str();
}

}

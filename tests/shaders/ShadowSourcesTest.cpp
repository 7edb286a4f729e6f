/*
 * Checks the text that the shadow source builders generate by comparing strings; nothing here is
 * compiled. ShadowSourcesDevice describes a device, a builder turns it into GLSL, and Function and
 * Count cut out one function and count its taps. Depth taps come in two forms, a textureLodOffset
 * with a constant offset and a call to a helper function, and the device's offset reach and vendor
 * decide which is written. Expected strings include spacing and number formatting, so a change of
 * layout alone in a builder can fail a test.
 */
#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderIncludeResolver.h"
#include "shaders/ShadowSources.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// The pcf flag sets only the shadow samplers. Depth textures have their own argument, so the tests
// can describe comparing samplers, readable depth without comparison, and packed depth.
DeviceCapabilities ShadowSourcesDevice(bool pcf, int texelOffset, GpuVendor vendor, bool depthTextures = true)
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = 3;
    caps.shadingLanguageMinor = 30;
    caps.depthTextures = depthTextures;
    caps.shadowSamplers = pcf;
    caps.maxProgramTexelOffset = texelOffset;
    caps.vendor = vendor;
    return caps;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The body of one generated function, from its signature to the closing brace.
std::string Function(const std::string& library, const std::string& signature)
{
    size_t start = library.find(signature);
    EXPECT_NE(start, std::string::npos) << signature;
    // EXPECT_NE records the failure but does not stop, so this return keeps substr from throwing
    // on a start of npos. The caller then sees an empty body, in which Count finds no taps.
    if (start == std::string::npos)
        return "";
    // The function ends at the first closing brace in column zero, so the braces of indented inner
    // blocks do not cut it short; the 3 keeps that brace and its line ends. Signatures passed in
    // include the opening parenthesis, so 4x4Box( does not match 4x4BoxApprox(.
    return library.substr(start, library.find("\n}\n", start) + 3 - start);
}

// The prefix stops just before the offset numbers, so it counts taps of one form at any position,
// or pins a single tap when numbers are appended.
constexpr const char kPcfOffset[] = "   shadowTotal += vec4(textureLodOffset(shadowDepthMap, texCoords.xyz, 0.0, ivec2(";
constexpr const char kPcfFunction[] = "   shadowTotal += ShadowDepthMapOffsetTapPCF(shadowDepthMap, texCoords, vec2(";
constexpr const char kPlainOffset[] = "   shadowTotal += step(texCoords.z, UnpackRGBAToFloat(textureLodOffset(shadowDepthMap, texCoords.xy, 0.0, ivec2(";
constexpr const char kPlainFunction[] = "   shadowTotal += step(texCoords.z, ShadowDepthMapOffsetTap(shadowDepthMap, texCoords, vec2(";

struct TapCase {
    const char* name;
    bool pcf;
    int texelOffset;
    GpuVendor vendor;
    int x, y;
    float fx, fy;
    bool fractional;
    const char* expected;
};

// clang-format off
const TapCase kTaps[] = {
    {"PCF offset",         true,  7, GpuVendor::NVIDIA, -1, -1, 0.0f, 0.0f, false,
     "   shadowTotal += vec4(textureLodOffset(shadowDepthMap, texCoords.xyz, 0.0, ivec2(-1, -1))).r;\n"},
    {"PCF AMD",            true,  7, GpuVendor::AMD,    -1,  0, 0.0f, 0.0f, false,
     "   shadowTotal += ShadowDepthMapOffsetTapPCF(shadowDepthMap, texCoords, vec2(-1, 0), texelSize, uvExtents);\n"},
    {"PCF beyond reach",   true,  1, GpuVendor::Intel,  -2,  1, 0.0f, 0.0f, false,
     "   shadowTotal += ShadowDepthMapOffsetTapPCF(shadowDepthMap, texCoords, vec2(-2, 1), texelSize, uvExtents);\n"},
    {"PCF centre, T=1",    true,  1, GpuVendor::Intel,   0,  0, 0.0f, 0.0f, false,
     "   shadowTotal += vec4(textureLodOffset(shadowDepthMap, texCoords.xyz, 0.0, ivec2(0, 0))).r;\n"},
    {"PCF centre, T=0",    true,  0, GpuVendor::Intel,   0,  0, 0.0f, 0.0f, false,
     "   shadowTotal += ShadowDepthMapOffsetTapPCF(shadowDepthMap, texCoords, vec2(0, 0), texelSize, uvExtents);\n"},
    {"packed offset",      false, 7, GpuVendor::NVIDIA,  1, -2, 0.0f, 0.0f, false,
     "   shadowTotal += step(texCoords.z, UnpackRGBAToFloat(textureLodOffset(shadowDepthMap, texCoords.xy, 0.0, ivec2(1, -2))));\n"},
    {"packed function",    false, 0, GpuVendor::NVIDIA,  1, -2, 0.0f, 0.0f, false,
     "   shadowTotal += step(texCoords.z, ShadowDepthMapOffsetTap(shadowDepthMap, texCoords, vec2(1, -2), texelSize, uvExtents));\n"},
    {"fraction offset",    true,  7, GpuVendor::NVIDIA, -2,  1, 0.5f, 0.5f, true,
     "   shadowTotal += vec4(textureLodOffset(shadowDepthMap, texCoords.xyz, 0.0, ivec2(-2, 1))).r;\n"},
    {"fraction function",  true,  1, GpuVendor::NVIDIA, -2,  1, 0.5f, 0.5f, true,
     "   shadowTotal += ShadowDepthMapOffsetTapPCF(shadowDepthMap, texCoords, vec2(-1.5, 1.5), texelSize, uvExtents);\n"},
    {"disk value",         false, 0, GpuVendor::AMD,     0,  0, 0.527837f, -0.085868f, true,
     "   shadowTotal += step(texCoords.z, ShadowDepthMapOffsetTap(shadowDepthMap, texCoords, vec2(0.527837, -0.085868), texelSize, uvExtents));\n"},
};
// clang-format on

TEST(ShadowSources, DepthTapFormFollowsReachVendorAndDepthCompare)
{
    // In these cases a tap takes the offset form when the vendor is not AMD, the reach is above
    // zero and both |x| and |y| fit in it. With reach 1, (-2, 1) falls back to the function and
    // (0, 0) does not; with reach 0 even (0, 0) does. The offset form takes integers, so -2 + 0.5
    // is written as -2 there and as -1.5 in the function form.
    for (const TapCase& c : kTaps) {
        SCOPED_TRACE(c.name);
        DeviceCapabilities caps = ShadowSourcesDevice(c.pcf, c.texelOffset, c.vendor);
        std::string tap = c.fractional ? MakeShadowDepthTapFractional(caps, c.x, c.y, c.fx, c.fy)
                                       : MakeShadowDepthTap(caps, c.x, c.y);
        EXPECT_EQ(tap, c.expected);
    }
}

TEST(ShadowSources, TranslucencyTapAddsTheFraction)
{
    // The translucency tap takes no capabilities, so its form does not depend on the device. The
    // fraction is added to the whole offset, -2 + 0.5 = -1.5 and 1 + 0.5 = 1.5, and the tap keeps
    // a minimum where depth taps build a sum.
    EXPECT_EQ(MakeShadowTranslucencyTap(-2, 1, 0.5f, 0.5f),
              "   minTranslucency = min(ShadowTranslucencyMapOffsetTap(shadowTranslucencyMap, vec2(texCoords.x, texCoords.y), "
              "vec2(-1.5, 1.5), texelSize), minTranslucency);\n");
}

TEST(ShadowSources, NvidiaBoxGetsTheHalfTexelShiftAndOffsetTaps)
{
    std::string library = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(true, 7, GpuVendor::NVIDIA));
    std::string box = Function(library, "float ShadowDepthMapFilter2x2Box(");
    // The four offsets are -1 and 0 on each axis, so shifting by half a texel centres them: the
    // taps land at -0.5 and +0.5 around the original coordinate.
    EXPECT_NE(box.find("   texCoords.xy += vec2(texelSize * 0.5);\n   vec2 borderSize = vec2(texelSize * 1.5);\n"), std::string::npos);
    EXPECT_EQ(Count(box, kPcfOffset), 4u);
    EXPECT_NE(box.find(std::string(kPcfOffset) + "-1, -1))).r;\n" + kPcfOffset + "0, -1))).r;\n" + kPcfOffset + "-1, 0))).r;\n" +
                       kPcfOffset + "0, 0))).r;\n   return shadowTotal * 0.25;\n}\n"),
              std::string::npos);
}

TEST(ShadowSources, AmdUsesTheFunctionFormEverywhere)
{
    std::string library = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(true, 8, GpuVendor::AMD));
    EXPECT_EQ(Count(library, "textureLodOffset"), 0u);
    // AMD gets helper calls even with a reach of 8. The terms are the 2x2 box, the two 4x4
    // filters, the 8x8 box and the disk, 108 taps over the whole library, so a new filter with
    // such taps has to be added to this sum.
    EXPECT_EQ(Count(library, kPcfFunction), 4u + 16u + 16u + 64u + 8u);
    EXPECT_NE(Function(library, "float ShadowDepthMapFilter2x2Box(").find("   texCoords.xy += vec2(texelSize * 0.5);\n"), std::string::npos);
}

TEST(ShadowSources, OffsetOfOneSplitsTheFourByFourBox)
{
    std::string library = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(true, 1, GpuVendor::Intel));
    // The box spans -2 to 1 on each axis, so the row and the column at -2 hold four cells each and
    // share the corner: 4 + 4 - 1 = 7.
    std::string box = Function(library, "float ShadowDepthMapFilter4x4Box(");
    // Cells with |x| or |y| = 2: 7 of 16; the other 9 reach at most one texel.
    EXPECT_EQ(Count(box, kPcfFunction), 7u);
    EXPECT_EQ(Count(box, kPcfOffset), 9u);
    EXPECT_NE(box.find(std::string(kPcfFunction) + "-2, -2)"), std::string::npos);
    EXPECT_NE(box.find(std::string(kPcfOffset) + "-1, -1))"), std::string::npos);
    EXPECT_EQ(Function(library, "float ShadowDepthMapFilter2x2Box(").find("texelSize * 0.5"), std::string::npos);
    EXPECT_EQ(Function(library, "float ShadowDepthMapFilter4x4BoxApprox(").find("texelSize * 0.5"), std::string::npos);
}

// Without a shadow sampler the comparison is done in the shader: step(texCoords.z, depth) gives 1
// when the stored depth is at or beyond the receiver and 0 when it is nearer. The search for PCF
// covers the whole library, so even an uncalled comparing helper would fail.
TEST(ShadowSources, WithoutDepthTexturesDepthIsUnpackedAndNoPcfFunctionsExist)
{
    std::string library = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(false, 7, GpuVendor::NVIDIA, false));
    EXPECT_EQ(library.find("PCF"), std::string::npos);
    EXPECT_EQ(library.find("sampler2DShadow"), std::string::npos);
    EXPECT_NE(library.find("    return UnpackRGBAToFloat(texture2DLodCompat(shadowDepthMap, texCoords, 0.0));\n"), std::string::npos);
    EXPECT_NE(Function(library, "float ShadowDepthMapFilter1x1(")
                  .find("   return step(texCoords.z, ShadowDepthMapTap(shadowDepthMap, texCoords.xy));\n"),
              std::string::npos);
    // Depth textures without shadow samplers: the depth is read from .r, still without PCF.
    std::string depthOnly = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(false, 7, GpuVendor::NVIDIA, true));
    EXPECT_EQ(depthOnly.find("PCF"), std::string::npos);
    EXPECT_NE(depthOnly.find("   return shadowTexel.r;\n"), std::string::npos);
}

struct FilterCount {
    const char* signature;
    size_t taps;
};

TEST(ShadowSources, EveryFilterWritesItsNumberOfTaps)
{
    const FilterCount counts[] = {
        {"float ShadowDepthMapFilter2x2Box(", 4},      {"float ShadowDepthMapFilter4x4BoxApprox(", 16},
        {"float ShadowDepthMapFilter4x4Box(", 16},     {"float ShadowDepthMapFilter8x8Box(", 64},
        {"float ShadowDepthMapDiskFilter(", 8},
    };
    for (bool pcf : {true, false}) {
        std::string library = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(pcf, 7, GpuVendor::NVIDIA, pcf));
        for (const FilterCount& f : counts)
            EXPECT_EQ(Count(Function(library, f.signature), "   shadowTotal += "), f.taps) << f.signature << " pcf " << pcf;
        std::string approx = Function(library, "float ShadowDepthMapFilter4x4BoxApprox(");
        // The approximate filter tests its sum after four taps: 0 means all four are in shadow,
        // and 3.9 or more out of 4 counts as lit. Counting the taps in the text before this line
        // pins those four, which leaves 12 after it.
        size_t exit = approx.find("   if (shadowTotal == 0.0 || shadowTotal >= 3.9)\n");
        ASSERT_NE(exit, std::string::npos);
        EXPECT_EQ(Count(approx.substr(0, exit), "   shadowTotal += "), 4u);
        EXPECT_EQ(Count(Function(library, "float ShadowTranslucencyMapFilter4x4BoxApprox("), "   minTranslucency = min("), 16u);
        EXPECT_EQ(Count(Function(library, "float ShadowTranslucencyMapFilter4x4Box("), "   minTranslucency = min("), 16u);
        EXPECT_EQ(Count(Function(library, "float ShadowTranslucencyMapFilter2x2Box("), "   minTranslucency = min("), 4u);
    }
}

// The disk's offsets have no integer part: written in the offset form every tap would read the
// centre texel, so they keep the function form wherever offsets are usable.
TEST(ShadowSources, DiskTapsKeepTheirFractionsOnOffsetCapableDevices)
{
    std::string disk = Function(MakeShadowMapFilteringLibrary(ShadowSourcesDevice(true, 8, GpuVendor::NVIDIA)), "float ShadowDepthMapDiskFilter(");
    EXPECT_EQ(Count(disk, "textureLodOffset"), 0u);
    EXPECT_EQ(Count(disk, kPcfFunction), 8u);
    EXPECT_NE(disk.find("vec2(0.527837, -0.085868)"), std::string::npos);
    EXPECT_NE(disk.find("vec2(0.574619, 0.685879)"), std::string::npos);
    EXPECT_NE(disk.find("    return shadowTotal * 0.125;\n}\n"), std::string::npos);
}

TEST(ShadowSources, LibraryIsGuardedAndFragmentOnly)
{
    std::string library = MakeShadowMapFilteringLibrary(ShadowSourcesDevice(true, 7, GpuVendor::NVIDIA));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The 16 characters compared at the end are two #endif lines, which close the pixel-stage
    // block and then the include guard.
    EXPECT_EQ(library.rfind("#ifndef SHADOW_MAP_FILTERING_INC\n#define SHADOW_MAP_FILTERING_INC\n\n#if defined(SHADER_TYPE_PIXEL)\n", 0), 0u);
    EXPECT_EQ(library.substr(library.size() - 16), "\n#endif\n\n#endif\n");
    EXPECT_NE(library.find("}\nfloat ShadowDepthMapFilterExp("), std::string::npos);
    EXPECT_NE(library.find("    float recieverDepth = texCoords.z;\n"), std::string::npos);
}

TEST(ShadowSources, PointLightIndicesConstantsAndTexelOffsets)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    // Reaches 3 and 4 sit on either side of the threshold: the texel-offset define appears at 4
    // and not at 3.
    for (int texelOffset : {3, 4}) {
        DeviceCapabilities caps = ShadowSourcesDevice(true, texelOffset, GpuVendor::NVIDIA);
        std::string text = MakePointLightIndicesLibrary(caps);
        EXPECT_EQ(text.find("POINT_LIGHT_INDICES_USE_TEXEL_OFFSETS") != std::string::npos, texelOffset == 4);
        // The inverses are compared as printed with six significant digits: 1 / 512 = 0.001953125
        // appears as 0.00195312 and 1 / 32768 as 3.05176e-05.
        EXPECT_NE(text.find("\n#define POINT_LIGHT_INDICES_INV_TILE_FINESIZE 0.00195312"
                            "\n#define POINT_LIGHT_INDICES_MAPSQUARE_FINESIZE 32768.0"
                            "\n#define POINT_LIGHT_INDICES_INV_MAPSQUARE_FINESIZE 3.05176e-05\n"
                            "\n#define POINT_LIGHT_INDICES_ATTENUATION_FALLOFF_MAX 10.000000\n"),
                  std::string::npos);
        EXPECT_EQ(text.substr(text.size() - std::string(resolver.Expand(74)).size()), resolver.Expand(74));
    }
    // In GLSL 1.20 in and out qualify function parameters, so the macros that turn them into
    // varying are removed at the start of the text and put back in its last 40 characters. Left
    // defined in between, they would rewrite parameter declarations too.
    DeviceCapabilities old = ShadowSourcesDevice(false, 0, GpuVendor::NVIDIA);
    old.shadingLanguageMajor = 1;
    old.shadingLanguageMinor = 20;
    std::string text = MakePointLightIndicesLibrary(old);
    EXPECT_EQ(text.rfind("\n#ifdef in\n#undef in\n#endif\n#ifdef out\n#undef out\n#endif\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 40), "\n#define in varying\n#define out varying\n");
}

// Whole texts are compared, so the order is fixed: the limit define, the filtering library, the
// cascade index functions for sunlight only, then the stored file. Both preambles carry the
// filtering library and rely on its guard when one source uses the two.
TEST(ShadowSources, PreamblesPutTheirPiecesInOrder)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    DeviceCapabilities caps = ShadowSourcesDevice(true, 7, GpuVendor::NVIDIA);
    EXPECT_EQ(MakePointLightShadowLibrary(caps),
              "#define MAX_SHADOW_CASTING_POINT_LIGHTS 4\n" + MakeShadowMapFilteringLibrary(caps) + resolver.Expand(75));
    EXPECT_EQ(MakeSunlightShadowLibrary(caps), "#define MAX_ATLAS_CASCADES 4\n" + MakeShadowMapFilteringLibrary(caps) +
                                                   MakeShadowCascadeIndexFunctions() + resolver.Expand(54));
}

// Both uniform texts define SHADOW_SAMPLER under #ifndef, so whichever comes first in a source
// decides the sampler type for both. Each must therefore pick it from the same capability.
TEST(ShadowSources, UniformTextsAndCascadeIndex)
{
    std::string sun = MakeSunlightShadowUniforms(ShadowSourcesDevice(true, 7, GpuVendor::NVIDIA));
    EXPECT_EQ(sun.rfind("\n#ifndef SHADOW_SAMPLER\n#define SHADOW_SAMPLER sampler2DShadow\n#endif\nUNIFORM_BUFFER_BEGIN(SunlightShadows)\n", 0), 0u);
    EXPECT_NE(sun.find("   uniform highp mat4 uSunlightViewProjTexMatrix[4];\n"), std::string::npos);
    EXPECT_NE(sun.find("uniform SAMPLER_2D_AUTO_MULTISAMPLE uSunlightShadowCascadeSelection;\n"), std::string::npos);
    std::string packed = MakeSunlightShadowUniforms(ShadowSourcesDevice(false, 7, GpuVendor::NVIDIA));
    EXPECT_EQ(packed.rfind("\n#ifndef SHADOW_SAMPLER\n#define SHADOW_SAMPLER sampler2D\n#endif\n", 0), 0u);

    std::string point = MakePointLightShadowUniforms(ShadowSourcesDevice(true, 7, GpuVendor::NVIDIA));
    EXPECT_EQ(point.rfind("\n#ifndef SHADOW_SAMPLER\n#define SHADOW_SAMPLER sampler2DShadow\n#endif\n", 0), 0u);
    // Without depth textures the filtering library's taps read packed depths from a plain sampler, so
    // a point-light text that comes first (deferred sun shadows) must not pick the comparing one.
    std::string packedPoint = MakePointLightShadowUniforms(ShadowSourcesDevice(false, 7, GpuVendor::NVIDIA));
    EXPECT_EQ(packedPoint.rfind("\n#ifndef SHADOW_SAMPLER\n#define SHADOW_SAMPLER sampler2D\n#endif\n", 0), 0u);
    EXPECT_NE(point.find("    highp vec4 AtlasFaceUVExtents[6];\n};\n"), std::string::npos);
    EXPECT_NE(point.find("\nUNIFORM_BUFFER_BEGIN(PointLightShadows)\n   uniform PointLightSMConsts uPointLightSMConsts[4];\nUNIFORM_BUFFER_END\n"
                         "\nuniform SHADOW_SAMPLER uPointLightShadowMap;\n\n"),
              std::string::npos);

    // Conversion to int truncates, so the 0.0625 keeps a value just under a whole number from
    // dropping to the cascade before. Rounding to 8 bits moves the stored value by at most 0.5 /
    // 255, about 0.0078 after the factor of 4, well within that margin.
    EXPECT_EQ(MakeShadowCascadeIndexFunctions(),
              "\nint UnpackShadowCascadeIndex(const float cascadeIndex)\n{\n   return int((1.0 - cascadeIndex) * float(4) + 0.0625);\n}\n"
              "\n#define GetConstantCascadeIndex(index) GetConstantIndex4(index)\n"
              "#define GetCascadeArrayElementByNonConst(index, vectorArray) GetVec4ArrayElementByNonConstHighP4(index, vectorArray)\n");
}

}
}

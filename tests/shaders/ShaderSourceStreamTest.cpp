/*
 * Checks the GLSL header that a shader source stream starts with. A small device record is turned
 * into capabilities, a header is made from them, and exact pieces of text are searched in it, so a
 * table row shows which pieces a device switches on. Vertex and fragment headers are also compared
 * with each other. The later tests cover text written after the header, the separate macro helpers
 * and the texture flags of ShaderLanguage.
 */
#include "gl/DeviceCapabilities.h"
#include "gl/ShaderLanguage.h"
#include "shaders/ShaderSourceStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace hvn {
namespace {

// Filled by position in the tables below, so the order of the fields matters. The minor version
// counts in hundredths: 3.30 is {3, 30} and 4.05 is {4, 5}.
struct StreamDevice {
    int major;
    int minor;
    bool gather;
    bool lod;
    bool multisample;
    int texelOffset;
    bool uniformBuffers;
};

// Capabilities not set here keep their defaults, so the cases differ in these seven values alone.
DeviceCapabilities Caps(const StreamDevice& d)
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = d.major;
    caps.shadingLanguageMinor = d.minor;
    caps.textureGather = d.gather;
    caps.shaderTextureLod = d.lod;
    caps.multisampleTextures = d.multisample;
    caps.maxProgramTexelOffset = d.texelOffset;
    caps.uniformBuffers = d.uniformBuffers;
    return caps;
}

bool Has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

constexpr const char kGather[] = "\n#ifdef GL_ARB_texture_gather\n    #extension GL_ARB_texture_gather : enable\n#endif\n";
constexpr const char kAttribute[] = "\n#undef attribute\n#define attribute in\n";
// From GLSL 1.30 on, texture() on a shadow sampler returns a float, so a rename is enough. The
// older shadow2D returns a vec4, hence the function form that takes x.
constexpr const char kShadowTexture[] = "\n#define shadow2DCompat texture\n";
constexpr const char kShadowFunction[] = "\nfloat shadow2DCompat(sampler2DShadow shadowMap, vec3 texCoord)\n{\n    return shadow2D(shadowMap, texCoord).x;\n}\n";
constexpr const char kRenames[] = "\n#undef textureCube\n#define textureCube texture\n";
// GLSL before 1.30 has no in and out for variables passed between stages, so both words become
// varying.
constexpr const char kVarying[] = "#define in varying\n#define out varying\n\n#if !defined(flat)\n";
constexpr const char kStd140[] = "\n#define UNIFORM_BUFFER_BEGIN(name) layout (std140) uniform name { \n#define UNIFORM_BUFFER_END }; \n";
// The newline right after the space keeps this from matching the std140 form, which has "layout"
// there.
constexpr const char kPlainBlocks[] = "\n#define UNIFORM_BUFFER_BEGIN(name) \n#define UNIFORM_BUFFER_END\n";
// GLSL 1.10 cannot construct a matrix from another matrix, so it gets the element-by-element form;
// 1.20 and later use the short one.
constexpr const char kMatShort[] = "    return mat3(inputMatrix);\n";
constexpr const char kMatLong[] = "inputMatrix[2][1], inputMatrix[2][2]);\n";
// isnan is built in from GLSL 1.30 on; older versions get a function written out in the header.
constexpr const char kIsNanMacro[] = "\n#define isNaN isnan\n";
constexpr const char kIsNanFunction[] = "\nbool isNaN(float val)\n";
constexpr const char kOffsets[] = "\n#define TEXTURE_OFFSET_AVAILABLE\n";
constexpr const char kMsaa[] = "\n#define MSAA_AVAILABLE\n";
constexpr const char kFragColor[] = "\nout vec4 gl_FragColor;\n";

// The bools follow the column heads of the table. Std140 blocks need both uniform buffers and a
// late enough version: 1.30 with buffers and 4.05 without them get the plain macros, 1.40 with
// buffers gets std140. Texel offsets are off at a limit of 1 and on at 2.
struct HeaderCase {
    const char* name;
    StreamDevice device;
    const char* version; // nullptr: no version line
    bool gather, attribute, shadowAsTexture, renames, varying, std140, shortMat, isNanMacro, offsets, msaa;
};

// clang-format off
const HeaderCase kHeaderCases[] = {
    //  name          M  N   G      L      MS     T  UB        version              gath   attr   shTex  renam  vary   std140 mat3   isnan  offs   msaa
    {"4.60 all",    {4, 60, true,  true,  true,  8, true},  "\n#version 460\n", true,  true,  true,  true,  false, true,  true,  true,  true,  true},
    {"1.10 bare",   {1, 10, false, false, false, 0, false}, "\n#version 110\n", false, false, false, false, true,  false, false, false, false, false},
    {"1.20",        {1, 20, false, false, false, 0, true},  "\n#version 120\n", false, false, false, false, true,  false, true,  false, false, false},
    {"1.30 UB",     {1, 30, false, true,  false, 7, true},  "\n#version 130\n", false, true,  true,  true,  false, false, true,  true,  true,  false},
    {"1.40 UB",     {1, 40, false, true,  false, 7, true},  "\n#version 140\n", false, true,  true,  true,  false, true,  true,  true,  true,  false},
    {"3.20",        {3, 20, true,  true,  true,  7, true},  nullptr,            true,  true,  true,  true,  false, true,  true,  true,  true,  true},
    {"3.30",        {3, 30, true,  true,  true,  7, true},  "\n#version 330\n", true,  true,  true,  true,  false, true,  true,  true,  true,  true},
    {"4.05",        {4, 5,  false, true,  false, 1, false}, nullptr,            false, true,  true,  true,  false, false, true,  true,  false, false},
    {"4.00 T=2",    {4, 0,  false, true,  false, 2, true},  "\n#version 400\n", false, true,  true,  true,  false, true,  true,  true,  true,  false},
    {"2.00",        {2, 0,  false, false, false, 0, false}, nullptr,            false, true,  true,  true,  false, false, true,  true,  false, false},
};
// clang-format on

TEST(ShaderSourceStream, HeaderRulesFollowTheDevice)
{
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        ShaderSourceStream vertex(ShaderStageType::Vertex, Caps(c.device));
        std::string text = vertex.str();
        // rfind with position 0 can match at the very start alone, so this is a prefix test.
        // Versions 2.00, 3.20 and 4.05 get no version line, and their header starts with the
        // comment rule instead.
        if (c.version)
            EXPECT_EQ(text.rfind(c.version, 0), 0u);
        else
            EXPECT_EQ(text.rfind("\n/*****", 0), 0u) << text.substr(0, 40);
        EXPECT_FALSE(!c.version && Has(text, "#version"));
        EXPECT_EQ(Has(text, kGather), c.gather);
        EXPECT_EQ(Has(text, kAttribute), c.attribute);
        EXPECT_EQ(Has(text, "\n#undef gl_FragColor\n#define gl_FragColor FragColor\n"), c.attribute);
        EXPECT_EQ(Has(text, kShadowTexture), c.shadowAsTexture);
        EXPECT_EQ(Has(text, kShadowFunction), !c.shadowAsTexture);
        EXPECT_EQ(Has(text, kRenames), c.renames);
        EXPECT_EQ(Has(text, kVarying), c.varying);
        EXPECT_EQ(Has(text, kStd140), c.std140);
        EXPECT_EQ(Has(text, kPlainBlocks), !c.std140);
        EXPECT_EQ(Has(text, kMatShort), c.shortMat);
        EXPECT_EQ(Has(text, kMatLong), !c.shortMat);
        EXPECT_EQ(Has(text, kIsNanMacro), c.isNanMacro);
        EXPECT_EQ(Has(text, kIsNanFunction), !c.isNanMacro);
        EXPECT_EQ(Has(text, kOffsets), c.offsets);
        EXPECT_EQ(Has(text, kMsaa), c.msaa);
        EXPECT_FALSE(Has(text, "SHADER_TYPE_PIXEL"));
        EXPECT_TRUE(Has(text, "\n#define OGL_BACKEND\n"));
        EXPECT_TRUE(Has(text, "#define GetVec4ArrayElementByNonConstHighP32(index, vectorArray) (vectorArray[index])\n"));
        // 56 is the length of the closing text, so nothing may follow it in the header.
        EXPECT_EQ(text.substr(text.size() - 56), "\n/***************************************************/\n\n");

        ShaderSourceStream fragment(ShaderStageType::Fragment, Caps(c.device));
        // The attribute flag serves here too: the fragment output is declared for the same
        // versions that turn attribute into in.
        EXPECT_EQ(Has(fragment.str(), kFragColor), c.attribute);
    }
}

// The vertex header is the fragment header without its stage block, which sits between the
// quality levels and the uniform-block macros.
TEST(ShaderSourceStream, StagesDifferOnlyByTheFragmentBlock)
{
    const char* kSplit = "#define GRAPHICS_QUALITY_ULTRA 3\n";
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        std::string vertex = ShaderSourceStream(ShaderStageType::Vertex, Caps(c.device)).str();
        std::string fragment = ShaderSourceStream(ShaderStageType::Fragment, Caps(c.device)).str();
        size_t split = vertex.find(kSplit);
        ASSERT_NE(split, std::string::npos);
        // Moves past the marker, so head ends with it and tail begins where the fragment header
        // has its extra block.
        split += std::strlen(kSplit);
        std::string head = vertex.substr(0, split);
        std::string tail = vertex.substr(split);
        // Stops the test before the subtractions below, which are unsigned and would wrap if the
        // fragment header were the shorter one.
        ASSERT_GT(fragment.size(), vertex.size());
        EXPECT_EQ(fragment.substr(0, split), head);
        EXPECT_EQ(fragment.substr(fragment.size() - tail.size()), tail);
        // With head and tail matched, the difference in length is the whole block: 1300 characters
        // against 1000 would leave 300 at the split.
        std::string block = fragment.substr(split, fragment.size() - vertex.size());
        EXPECT_EQ(block.rfind("\n#define SHADER_TYPE_PIXEL\n", 0), 0u);
    }
}

struct FragmentCase {
    const char* name;
    StreamDevice device;
    const char* shadowLod;
    const char* textureLod;
    // textureGather returns the texels at offsets (0,1), (1,1), (1,0), (0,0), and wzxy reorders
    // them to (0,0), (1,0), (0,1), (1,1). Without gather the text is the start of a function that
    // samples at its own offsets.
    const char* gather;
};

// clang-format off
const FragmentCase kFragmentCases[] = {
    {"LOD and gather", {4, 50, true,  true,  false, 0, false},
     "\n#define shadow2DLodCompat texture2DLod\n",
     "\n#define texture2DLodCompat texture2DLod\n",
     "\n#define textureGatherCompat(sampler, texCoord, viewportScale) textureGather(sampler, texCoord).wzxy\n"},
    {"neither",        {1, 10, false, false, false, 0, false},
     "\n#define shadow2DLodCompat(shadowMap, texCoord, lod) shadow2DCompat(shadowMap, texCoord)\n",
     "\n#define texture2DLodCompat(sampler, texCoord, lod) texture2D(sampler, texCoord, lod)\n",
     "\nvec4 textureGatherCompat(sampler2D sampler, vec2 texCoord, vec2 viewportScale)\n{\n   vec2 uv10 = texCoord + vec2(viewportScale.x, 0.0);\n"},
    // GLSL 1.20 has no texture2DLod for shadow samplers: the shadow fetch keeps the plain form.
    {"1.20 with LOD",  {1, 20, false, true,  false, 0, false},
     "\n#define shadow2DLodCompat(shadowMap, texCoord, lod) shadow2DCompat(shadowMap, texCoord)\n",
     "\n#define texture2DLodCompat texture2DLod\n",
     "\nvec4 textureGatherCompat(sampler2D sampler, vec2 texCoord, vec2 viewportScale)\n"},
};
// clang-format on

TEST(ShaderSourceStream, FragmentBlockFollowsLodAndGather)
{
    for (const FragmentCase& c : kFragmentCases) {
        SCOPED_TRACE(c.name);
        std::string text = ShaderSourceStream(ShaderStageType::Fragment, Caps(c.device)).str();
        EXPECT_TRUE(Has(text, c.shadowLod));
        EXPECT_TRUE(Has(text, c.textureLod));
        EXPECT_TRUE(Has(text, c.gather));
        // The cube form depends on the LOD flag alone, so GLSL 1.20 gets it although its shadow
        // fetch keeps the plain form.
        EXPECT_EQ(Has(text, "\n#define textureCubeLodCompat textureCubeLod\n"), c.device.lod);
    }
}

TEST(ShaderSourceStream, UnreadableVersionIsGlsl110)
{
    // Left as constructed, with no version filled in, which has to count as 1.10.
    DeviceCapabilities caps;
    EXPECT_EQ(ShaderSourceStream(ShaderStageType::Vertex, caps).str().rfind("\n#version 110\n", 0), 0u);
}

TEST(ShaderSourceStream, TextWrittenAfterTheHeaderFollowsIt)
{
    DeviceCapabilities caps = Caps({3, 30, false, false, false, 0, false});
    ShaderSourceStream stream(ShaderStageType::Fragment, caps);
    // The write has to append. A standard string stream given its first text at construction
    // writes over it from the start unless opened at the end.
    stream << "void main() {}\n";
    EXPECT_EQ(stream.str(), MakeGlslHeader(ShaderStageType::Fragment, ShaderLanguage::From(caps)) + "void main() {}\n");
}

TEST(ShaderSourceStream, NonConstIndexMacrosAndInOutUndefinition)
{
    // The number becomes part of the macro names, so sets made for different numbers can stand in
    // one shader.
    EXPECT_EQ(MakeNonConstIndexMacros(7),
              "\n#define GetConstantIndex7(index) (index)\n#define GetVec4ArrayElementByNonConst7(index, vectorArray) "
              "(vectorArray[index])\n#define GetVec4ArrayElementByNonConstHighP7(index, vectorArray) (vectorArray[index])\n");
    const char* kBoth = "\n#ifdef in\n#undef in\n#endif\n#ifdef out\n#undef out\n#endif\n";
    struct Case {
        int major, minor;
        const char* expected;
    };
    // This takes back the in and out macros that the header defines for old versions. The limit is
    // the same as there: 1.20 still needs it, 1.30 does not.
    const Case cases[] = {{1, 10, kBoth}, {1, 20, kBoth}, {1, 30, ""}, {3, 30, ""}, {2, 10, ""}};
    for (const Case& c : cases) {
        DeviceCapabilities caps;
        caps.shadingLanguageMajor = c.major;
        caps.shadingLanguageMinor = c.minor;
        EXPECT_EQ(MakeUndefineInOut(caps), c.expected) << c.major << "." << c.minor;
    }
}

TEST(ShaderLanguage, TextureGradNeedsGlsl130AndMipLimitIsNeverSet)
{
    struct Case {
        int major, minor;
        bool lod, grad;
    };
    // Both conditions count: 1.20 with LOD fails on the version, and 4.50 without LOD fails on the
    // capability.
    const Case cases[] = {{1, 10, true, false}, {1, 20, true, false}, {1, 30, true, true}, {4, 50, true, true}, {4, 50, false, false}};
    for (const Case& c : cases) {
        DeviceCapabilities caps;
        caps.shadingLanguageMajor = c.major;
        caps.shadingLanguageMinor = c.minor;
        caps.shaderTextureLod = c.lod;
        ShaderLanguage language = ShaderLanguage::From(caps);
        EXPECT_EQ(language.textureGrad, c.grad) << c.major << "." << c.minor;
        EXPECT_FALSE(language.textureMipLimit);
    }
}

}
}

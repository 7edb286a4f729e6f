/*
 * Checks the GLSL text assembled for texture lookups. The atlas test feeds device capabilities and
 * a lookup mode to the generator and compares the whole result: defines, then the shared lookup
 * file, then an optional tail. The cube test checks that both variants start with the shared
 * conversion code and differ in what their fetch functions return. Shared text comes from the
 * resolver, so editing those shader files needs no change here.
 */
#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderIncludeResolver.h"
#include "shaders/TextureLookupSources.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

struct AtlasCase {
    const char* name;
    int major, minor;
    bool srgb, lod;
    // A limit of 7 turns on the texel offset define; 0 and 1 do not.
    int texelOffset;
    // Kept as an int so that a value such as 5, which must fall back to clamp, can be cast to the
    // enum.
    int mode;
    const char* expectedDefines;
    // Set for GLSL 1.20, where shader inputs and outputs are declared varying rather than in and
    // out.
    bool varyingTail;
};

// clang-format off
const AtlasCase kAtlasCases[] = {
    {"4.50 repeat",   4, 50, true,  true,  7, 1, "#define SRGB_TEXTURES\n#define STANDARD_DERIVATIVES\n#define TEXTURE_LOD\n#define TEXTURE_GRAD\n#define LOOKUP_MODE_REPEAT\n\n#define TEXTURE_SETTINGS_USE_TEXEL_OFFSETS\n", false},
    {"1.20 LOD",      1, 20, false, true,  0, 2, "#define STANDARD_DERIVATIVES\n#define TEXTURE_LOD\n#define LOOKUP_MODE_DYNAMIC\n", true},
    {"clamp, T=1",    3, 30, false, false, 1, 0, "#define STANDARD_DERIVATIVES\n#define LOOKUP_MODE_CLAMP\n", false},
    {"mode 5 clamps", 3, 30, false, false, 1, 5, "#define STANDARD_DERIVATIVES\n#define LOOKUP_MODE_CLAMP\n", false},
};
// clang-format on

TEST(TextureLookupSources, AtlasPreambleFollowsDeviceAndMode)
{
    // An empty expansion would let the comparisons below pass without any lookup code, so the test
    // stops here.
    std::string lookup = ShaderIncludeResolver::Instance().Expand(83);
    ASSERT_FALSE(lookup.empty());
    for (const AtlasCase& c : kAtlasCases) {
        SCOPED_TRACE(c.name);
        DeviceCapabilities caps;
        caps.shadingLanguageMajor = c.major;
        caps.shadingLanguageMinor = c.minor;
        caps.srgbTextures = c.srgb;
        caps.shaderTextureLod = c.lod;
        caps.maxProgramTexelOffset = c.texelOffset;
        std::string expected = std::string(c.expectedDefines) + lookup;
        if (c.varyingTail)
            expected += "\n#define in varying\n#define out varying\n";
        EXPECT_EQ(MakeTextureAtlasLookupSource(caps, static_cast<TextureLookupMode>(c.mode)), expected);
    }
}

TEST(TextureLookupSources, CubeFetchesConvertUnlessTexelsAreLinear)
{
    std::string conversion = ShaderIncludeResolver::Instance().Expand(7);
    std::string linear = MakeTextureCubeSrgbFunctions(true);
    std::string converted = MakeTextureCubeSrgbFunctions(false);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(linear.rfind(conversion, 0), 0u);
    EXPECT_EQ(converted.rfind(conversion, 0), 0u);
    EXPECT_EQ(linear.substr(conversion.size()),
              "\nvec4 textureCubeSRGB(samplerCube sampler, vec3 reflDir)\n{\n   vec4 texel = textureCube(sampler, reflDir);\n return texel;\n}\n"
              "\nvec4 textureCubeSRGB(samplerCube sampler, vec3 reflDir, float lod)\n{\n   vec4 texel = textureCube(sampler, reflDir, lod);\n return texel;\n}\n"
              "\nvec4 textureCubeLodSRGB(samplerCube sampler, vec3 reflDir, float lod)\n{\n   vec4 texel = textureCubeLodCompat(sampler, reflDir, lod);\n return texel;\n}\n");
    // With conversion, only the colour goes through SRGBToLinear; alpha passes unchanged. The
    // count of 3 stands for the two textureCubeSRGB overloads and textureCubeLodSRGB.
    std::string convert = " return vec4(SRGBToLinear(texel.rgb), texel.a);\n}\n";
    size_t count = 0;
    for (size_t at = converted.find(convert); at != std::string::npos; at = converted.find(convert, at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

}
}

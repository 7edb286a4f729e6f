// The sun and point-light shadow lookups as the model generators place them (uniforms, then the
// shadow libraries with their stored files expanded), called from a fragment main at every
// shadow quality, compiled by the reference front end.

#include "GlslCompiler.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderSourceStream.h"
#include "shaders/ShadowSources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using test::GlslStage;

// One flag sets depth textures and shadow samplers together, so true gives comparing lookups and
// false gives depths packed in RGBA. The other capabilities stay fixed, which leaves this flag and
// the quality define as the differences between sources.
DeviceCapabilities ShadowLookupShadowDevice(bool pcf)
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = 3;
    caps.shadingLanguageMinor = 30;
    caps.shaderTextureLod = true;
    caps.uniformBuffers = true;
    caps.multisampleTextures = true;
    caps.maxProgramTexelOffset = 7;
    caps.depthTextures = pcf;
    caps.shadowSamplers = pcf;
    caps.vendor = GpuVendor::NVIDIA;
    return caps;
}

// The sampler and unpack definitions come first because the texts after them use those names, and
// the uniforms declare what main reads. Both libraries bring in the same filtering text, whose
// include guard drops the second copy.
std::string LookupHarness(const DeviceCapabilities& caps, const char* qualityDefine)
{
    ShaderSourceStream stream(ShaderStageType::Fragment, caps);
    // The quality name becomes a #define without a value, so it works as a presence flag.
    stream << "\n#define SAMPLER_2D_AUTO_MULTISAMPLE sampler2D\n#define " << qualityDefine << "\n"
           << "float UnpackRGBAToFloat(vec4 value) { return dot(value, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0)); }\n";
    stream << MakeSunlightShadowUniforms(caps) << MakePointLightShadowUniforms(caps);
    stream << MakeSunlightShadowLibrary(caps) << MakePointLightShadowLibrary(caps);
    // Main folds the results of the cascade selectors and shadow filters into gl_FragColor.
    // Nothing is drawn with it, so the repeated c argument and the fixed 0.1 and 100.0 need only
    // have the right types; a changed library signature shows up here as a compile error.
    stream << "\nin vec4 vWorld;\nin float vDepth;\nvoid main()\n{\n"
              "   vec2 texel = vec2(1.0 / 2048.0);\n"
              "   int bySplit = ShadowMapSelectCascadeBySplit(vDepth, uCascadeFrustumViewDepths);\n"
              "   int bySphere = ShadowMapSelectCascadeBySphere(vWorld.xyz, uCascadeWorldBoundingSpheres[0],\n"
              "      uCascadeWorldBoundingSpheres[1], uCascadeWorldBoundingSpheres[2], uCascadeWorldBoundingSpheres[3]);\n"
              "   vec3 c = (uSunlightViewProjTexMatrix[0] * vWorld).xyz;\n"
              "   int byMap = ShadowMapSelectCascadeByMap(c, c, c, c, uCascadeMinAtlasExtents[0], uCascadeMaxAtlasExtents[0],\n"
              "      uCascadeMinAtlasExtents[1], uCascadeMaxAtlasExtents[1], uCascadeMinAtlasExtents[2],\n"
              "      uCascadeMaxAtlasExtents[2], uCascadeMinAtlasExtents[3], uCascadeMaxAtlasExtents[3]);\n"
              "   float encoded = texture2D(uSunlightShadowCascadeSelection, vWorld.xy).r;\n"
              "   int byTexture = ShadowMapSelectCascadeByTexture(encoded)\n"
              "      + ShadowMapSelectCascadeByTextureDepth(encoded, vDepth, uCascadeFrustumViewDepths);\n"
              "   float sun = DirLightShadowAtten(uSunlightShadowMap, vWorld, uSunlightViewProjTexMatrix[1],\n"
              "      uCascadeMinAtlasExtents[1], uCascadeMaxAtlasExtents[1], texel);\n"
              "   PointLightSMConsts light = uPointLightSMConsts[0];\n"
              "   float point = PointLightShadowAtten(uPointLightShadowMap, vWorld.xyz, light.AtlasFaceUVExtents[0],\n"
              "      light.AtlasFaceUVExtents[1], light.AtlasFaceUVExtents[2], light.AtlasFaceUVExtents[3],\n"
              "      light.AtlasFaceUVExtents[4], light.AtlasFaceUVExtents[5], light.AtlasFaceUVTexelSize,\n"
              "      0.1, 100.0, light.FilterBiasParams.x);\n"
              "   float disk = ShadowMapCubeDiskFilter(uPointLightShadowMap, vWorld, texel, light.AtlasFaceUVExtents[0]);\n"
              "   vec3 tint = ShadowMapCascadeColour(bySplit + bySphere + byMap + byTexture);\n"
              "   gl_FragColor = vec4(tint * ShadowFade(sun * point * disk, vDepth), 1.0);\n}\n";
    return stream.str();
}

TEST(ShadowLookupGlsl, EveryQualityCompilesWithGlslang)
{
    const char* qualities[] = {"SHADOWS_QUALITY_LOW", "SHADOWS_QUALITY_MED", "SHADOWS_QUALITY_HIGH",
                               "SHADOWS_QUALITY_ULTRA", "KILN_MOBILE"};
    std::vector<test::GlslSource> sources;
    for (bool pcf : {true, false}) {
        for (const char* quality : qualities) {
            // Names come out like SHADOWS_QUALITY_LOW-pcf.frag, which tells apart the ten
            // combinations of two devices and five defines.
            sources.push_back(test::GlslSource {std::string(quality) + (pcf ? "-pcf" : "-packed") + ".frag",
                                                LookupHarness(ShadowLookupShadowDevice(pcf), quality), GlslStage::Fragment});
        }
    }
    const std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    // The skip marker has to be tested before the comparison below, since it is not an empty log
    // and would otherwise count as a compile failure.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

}
}

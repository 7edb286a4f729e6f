/*
 * Checks the GLSL generated for the volumetric light programs at three depths: by searching its
 * text, by compiling and linking it, and by reading back the layout of one uniform block. The
 * compile and link tests draw on the same list of named fragment sources, so a failure tells which
 * variant broke. The text and reflection tests ask for the ray march directly with their own
 * settings. Each test builds its own device description, but the link test changes environment
 * variables that stay set for the process.
 */
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/VolumetricPrograms.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::Device;
using test::GlslStage;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(VolumetricRayMarchSource, DitherLinesQualityAndSwitches)
{
    const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    struct Case {
        int32_t quality;
        bool multisampled;
        int32_t dither;
        bool scatteringOnly;
        const char* qualityDefine;
        const char* ditherLine;
        const char* inverseLine;
    };
    // Qualities outside 0 to 3 are expected to fall back to the low define, as 9 and -1 show. The
    // inverse is 1 / dither to six digits: 3 gives 0.333333, 7 gives 0.142857, while 8 gives
    // exactly 0.125.
    const Case cases[] = {
        // q   msaa   dither only   quality define                    dither line                       inverse line
        {0,  false, 4,     false, "#define SHADOWS_QUALITY_LOW",   "vec2 DITHER_SIZE = vec2(4.0);\n", "vec2 INV_DITHER_SIZE = vec2(0.25);\n"},
        {1,  true,  3,     false, "#define SHADOWS_QUALITY_MED",   "vec2 DITHER_SIZE = vec2(3.0);\n", "vec2 INV_DITHER_SIZE = vec2(0.333333);\n"},
        {2,  false, 8,     true,  "#define SHADOWS_QUALITY_HIGH",  "vec2 DITHER_SIZE = vec2(8.0);\n", "vec2 INV_DITHER_SIZE = vec2(0.125);\n"},
        {3,  true,  7,     false, "#define SHADOWS_QUALITY_ULTRA", "vec2 DITHER_SIZE = vec2(7.0);\n", "vec2 INV_DITHER_SIZE = vec2(0.142857);\n"},
        {9,  false, 4,     false, "#define SHADOWS_QUALITY_LOW",   "vec2 DITHER_SIZE = vec2(4.0);\n", "vec2 INV_DITHER_SIZE = vec2(0.25);\n"},
        {-1, false, 4,     false, "#define SHADOWS_QUALITY_LOW",   "vec2 DITHER_SIZE = vec2(4.0);\n", "vec2 INV_DITHER_SIZE = vec2(0.25);\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string text = VolumetricRayMarchFragmentSource(caps, c.quality, c.multisampled, c.dither,
                                                                  c.scatteringOnly);
        EXPECT_TRUE(Contains(text, c.qualityDefine));
        int qualityDefines = 0;
        // The newline ends each name, so only a define without a value counts. The sum catches a
        // second quality define beside the expected one, which would make it 2.
        for (const char* name : {"SHADOWS_QUALITY_LOW\n", "SHADOWS_QUALITY_MED\n", "SHADOWS_QUALITY_HIGH\n",
                                 "SHADOWS_QUALITY_ULTRA\n"})
            qualityDefines += Contains(text, std::string("#define ") + name);
        EXPECT_EQ(qualityDefines, 1);
        // Comparing with the flag checks both directions: the define must also be absent when the
        // flag is off.
        EXPECT_EQ(Contains(text, "#define MSAA\n"), c.multisampled);
        EXPECT_EQ(Contains(text, "#define OUTPUT_SCATTERING_ONLY 1\n"), c.scatteringOnly);
        // Searching for the joined text requires the inverse line to follow the dither line
        // directly.
        EXPECT_TRUE(Contains(text, std::string(c.ditherLine) + c.inverseLine));
        EXPECT_TRUE(Contains(text, "#define MAX_ATLAS_CASCADES 4\n"));
        // The ray march declares the sun's matrix without a precision of its own.
        EXPECT_TRUE(Contains(text, "UNIFORM_BUFFER_BEGIN(SunlightViewTransform)\n   uniform mat4 uSunlightViewMatrix;\n"
                                   "UNIFORM_BUFFER_END\n"));
        EXPECT_TRUE(Contains(text, "\nUNIFORM_BUFFER_BEGIN(Sunlight)\n   uniform highp vec3 uInvSunDirection;\n"
                                   "   uniform mediump vec3 uAmbientColour;\n   uniform mediump vec3 uSunColour;\n"
                                   "   uniform mediump float uDummy;\nUNIFORM_BUFFER_END\n"));
        // Every define precedes the blocks and the body that test it.
        EXPECT_LT(text.find(c.qualityDefine), text.find("UNIFORM_BUFFER_BEGIN(SunlightViewTransform)"));
        // An absent text is found at npos, the largest position; the searches above have already
        // required both texts, so this compares real positions.
        EXPECT_LT(text.find("UNIFORM_BUFFER_BEGIN(Sunlight)\n"), text.find("vec2 DITHER_SIZE"));
    }
}

// Returns 15 sources: 4 qualities x 2 MSAA states, one scattering-only march, and 3 other programs
// x 2 MSAA states. The dither size stays at 4.
std::vector<std::pair<std::string, std::string>> VolumetricEveryFragment(const DeviceCapabilities& caps)
{
    std::vector<std::pair<std::string, std::string>> fragments;
    for (int quality = 0; quality < 4; ++quality) {
        for (bool msaa : {false, true}) {
            const std::string name = "ray march " + std::to_string(quality) + (msaa ? " msaa" : "");
            fragments.emplace_back(name, VolumetricRayMarchFragmentSource(caps, quality, msaa, 4, false));
        }
    }
    fragments.emplace_back("scattering only", VolumetricRayMarchFragmentSource(caps, 2, false, 4, true));
    for (bool msaa : {false, true}) {
        for (VolumetricProgram program :
             {VolumetricProgram::DepthDownsample, VolumetricProgram::BilateralBlur, VolumetricProgram::Composite})
            fragments.emplace_back("program " + std::to_string(int(program)) + (msaa ? " msaa" : ""),
                                   VolumetricFragmentSource(caps, program, msaa));
    }
    return fragments;
}

TEST(VolumetricRayMarchSource, EveryProgramCompiles)
{
    std::vector<test::GlslSource> sources;
    for (int glsl : {130, 450}) {
        // The version splits into major and minor: 130 gives 1 and 30, 450 gives 4 and 50.
        DeviceCapabilities caps = test::MakeDevice(Device::Desktop, glsl / 100, glsl % 100);
        for (const auto& [name, text] : VolumetricEveryFragment(caps))
            sources.push_back({"GLSL " + std::to_string(glsl) + " " + name, text, GlslStage::Fragment});
    }
    const std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    // The "skip" answer must be handled before the comparison below, which takes any non-empty log
    // as a failure.
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

TEST(VolumetricRayMarchSource, EveryProgramLinksOnLlvmpipe)
{
    // Mesa reads these variables while it sets up its driver, so they must be set before the
    // context is created.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(test::SurfacelessGl::Profile::Core, 4, 5);
    ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
    DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    // Linking against the full-screen vertex stage also shows mismatches between the stages'
    // interfaces, which compiling a fragment source alone cannot.
    for (const auto& [name, text] : VolumetricEveryFragment(caps))
        EXPECT_EQ(gl->Link(FullScreenVertexSource(caps), text), "") << name;
}

// The reference front end's reflection of the ray-march program with uniform buffers: the
// "Sunlight" block the effect fills measures 48 bytes and uDummy sits at byte 44, beside the sun
// colour in the last row. The block is only reflected when the body reads it.
TEST(VolumetricRayMarchSource, TheSunlightBlockMeasuresFortyEightBytes)
{
#ifndef KILN_GLSLANG_VALIDATOR
    GTEST_SKIP() << "glslangValidator not found at configure time";
#else
    DeviceCapabilities caps = test::MakeDevice(Device::Desktop, 4, 50);
    // Without uniform buffers there would be no block whose layout could be measured.
    ASSERT_TRUE(caps.uniformBuffers);
    for (bool scatteringOnly : {false, true}) {
        SCOPED_TRACE(scatteringOnly ? "scattering only" : "scene through the air");
        const std::string path = ::testing::TempDir() + "volumetric-ray-march.frag";
        {
            // The inner scope closes the stream, so the whole text is on disk before the validator
            // opens the file. The .frag extension tells the validator the stage.
            std::ofstream out(path);
            out << VolumetricRayMarchFragmentSource(caps, 2, false, 4, scatteringOnly);
        }
        // Reflection needs the linked program, hence -l beside -q. Error output is merged in so
        // that a failure message can show it.
        const std::string command = std::string(KILN_GLSLANG_VALIDATOR) + " -l -q --reflect-all-block-variables " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 4096> chunk {};
        size_t read = 0;
        // Reads to the end of the output before pclose, so the validator is not cut off while
        // still writing. Only the bytes read are appended, as the chunk is not NUL-terminated.
        while ((read = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            output.append(chunk.data(), read);
        EXPECT_EQ(pclose(pipe), 0) << output;
        std::remove(path.c_str());
        // Under std140 each vec3 starts on a 16-byte boundary, giving offsets 0, 16 and 32. The
        // float fits in the 4 bytes after the third, at 32 + 12 = 44, and ends the block at 48.
        EXPECT_TRUE(Contains(output, "\nSunlight: offset -1, type ffffffff, size 48,")) << output;
        EXPECT_TRUE(Contains(output, "\nuDummy: offset 44,")) << output;
        EXPECT_TRUE(Contains(output, "\nuSunColour: offset 32,")) << output;
    }
#endif
}

} // namespace
} // namespace hvn

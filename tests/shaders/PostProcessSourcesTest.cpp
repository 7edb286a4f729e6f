/*
 * Compares generated post-process shader text with literals and with library files expanded
 * through ShaderIncludeResolver. Tone mapping and luminance storage are checked as whole strings.
 * The downsample shader is checked in pieces: first a prefix rebuilt from MakeGlslHeader and
 * LuminanceUtilsSource, then the declarations, taps and output that follow it. The text is only
 * compared; nothing here hands it to a shader compiler.
 */
#include "ProgramSourceSupport.h"

#include "shaders/PostProcessSources.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "gl/ShaderLanguage.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// Expected strings take library files from the resolver, so they need no change when the content
// of a file is edited.
std::string File(size_t index) { return ShaderIncludeResolver::Instance().Expand(index); }

TEST(PostProcessSources, ToneMapOperatorWritesItsDefineBeforeTheOperatorsFile)
{
    struct Case {
        int toneMapOperator;
        const char* define;
    };
    // Values outside 0..4 write no define: the operators file then stops compilation itself.
    const Case cases[] = {{0, "#define REINHARD_ADVANCED_RGB\n"}, {1, "#define REINHARD_ADVANCED_LUM\n"},
                          {2, "#define FILMIC_HEJL_DAWSON\n"},    {3, "#define FILMIC_UNCHARTED2\n"},
                          {4, "#define FILMIC_HABLE\n"},          {5, ""},
                          {-1, ""},                               {1000, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ToneMapOperatorSource(c.toneMapOperator), c.define + File(kShaderFileToneMapOperators)) << c.toneMapOperator;
}

TEST(PostProcessSources, LuminanceStorageDecidesTheUnpackAndOutputFunctions)
{
    // Expected for every storage, even 1 and 7, which add no functions. The utilities come first
    // because GLSL needs a function declared before it is called.
    const std::string utilities = File(kShaderFilePackUtils) + File(kShaderFileUnpackUtils);
    struct Case {
        int storage;
        const char* unpack;
        const char* output;
    };
    // Storage 0 keeps the plain value in red. Storage 2 packs it into all four channels and maps a
    // log value from -16..16 to 0..1: 4 becomes 4 * 0.03125 + 0.5 = 0.625, and unpacking gives
    // (0.625 - 0.5) * 32 = 4 again. The exp pair is packed without that scaling.
    const Case cases[] = {
        {0,
         "float UnpackLuminanceLogFloat(vec4 valueToUnpack)\n{\n   return valueToUnpack.r;\n}\n"
         "float UnpackLuminanceExpFloat(vec4 valueToUnpack)\n{\n   return valueToUnpack.r;\n}\n",
         "void OutputLuminanceLogFloat(float valueToOutput)\n{\n   gl_FragColor.r = valueToOutput;\n}\n"
         "void OutputLuminanceExpFloat(float valueToOutput)\n{\n   gl_FragColor.r = valueToOutput;\n}\n"},
        {2,
         "float UnpackLuminanceLogFloat(vec4 valueToUnpack)\n{\n   return (UnpackRGBAToFloat(valueToUnpack) - 0.5) * 32.0;\n}\n"
         "float UnpackLuminanceExpFloat(vec4 valueToUnpack)\n{\n   return UnpackRGBAToFloat(valueToUnpack);\n}\n",
         "void OutputLuminanceLogFloat(float valueToOutput)\n{\n   gl_FragColor = PackFloatToRGBA(valueToOutput * 0.03125 + 0.5);\n}\n"
         "void OutputLuminanceExpFloat(float valueToOutput)\n{\n   gl_FragColor = PackFloatToRGBA(valueToOutput);\n}\n"},
        {1, "", ""},
        {7, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage);
        EXPECT_EQ(LuminanceUnpackSource(c.storage), utilities + c.unpack);
        EXPECT_EQ(LuminanceUtilsSource(c.storage), File(kShaderFileLuminanceUtils) + utilities + c.unpack + c.output);
    }
}

TEST(PostProcessSources, LogLuminanceDownsampleAveragesSixteenTapsInOffsetOrder)
{
    DeviceCapabilities caps = test::MakeDevice(test::Device::Desktop);
    for (bool exponent : {false, true}) {
        SCOPED_TRACE(exponent);
        std::string text = LogLuminanceDownsampleSource(caps, 2, exponent);
        std::string prefix = MakeGlslHeader(ShaderStageType::Fragment, ShaderLanguage::From(caps)) + LuminanceUtilsSource(2);
        // The later searches start at prefix.size(), so a wrong prefix has to end the test here.
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_EQ(test::FindInOrder(text, prefix.size(),
                                    {"uniform vec4 uSampleOffsets4x4[8];\n", "in vec2 vTexCoord;\n", "uniform sampler2D sLogLumTex;\n",
                                     "void main()\n"}),
                  "");
        // The taps in the order they are summed: "index and half" of each offset read in the main.
        const std::string tap = "UnpackLuminanceLogFloat(texture2DLodCompat(sLogLumTex, vTexCoord + uSampleOffsets4x4[";
        std::string order;
        for (size_t at = text.find(tap); at != std::string::npos; at = text.find(tap, at + 1)) {
            // In "0].xy, 0.0));" the digit is at index, the swizzle at index + 3 and the closing
            // text at index + 5. This works only while offset indices have one digit.
            size_t index = at + tap.size();
            EXPECT_EQ(text.compare(index + 5, 9, ", 0.0));\n"), 0) << text.substr(at, 120);
            order += text.substr(index, 1) + text.substr(index + 3, 2) + " ";
        }
        // Eight vec4 offsets carry two taps each, xy then zw: 8 * 2 = 16, which matches the 0.0625
        // weight.
        EXPECT_EQ(order, "0xy 0zw 1xy 1zw 2xy 2zw 3xy 3zw 4xy 4zw 5xy 5zw 6xy 6zw 7xy 7zw ");
        EXPECT_EQ(test::FindInOrder(text, prefix.size(),
                                    {"   avgLuminance *= 0.0625;\n",
                                     exponent ? "   OutputLuminanceExpFloat(exp(avgLuminance));\n"
                                              : "   OutputLuminanceLogFloat(avgLuminance);\n",
                                     "}\n"}),
                  "");
        // The prefix defines both output functions, so the search includes the argument to match a
        // call and not a definition.
        EXPECT_EQ(text.find(exponent ? "OutputLuminanceLogFloat(avgLuminance)" : "OutputLuminanceExpFloat(exp"), std::string::npos);
    }
}

}
}

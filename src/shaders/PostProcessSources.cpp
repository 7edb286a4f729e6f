/*
 * Builds GLSL text for tone mapping and average luminance by joining expanded shader files with
 * short functions written here. The luminance builders nest: LogLuminanceDownsampleSource includes
 * LuminanceUtilsSource, which includes LuminanceUnpackSource, so a program takes one of them and
 * not two, or the functions would be defined twice. The storage value picks matching read and
 * write functions, so the pass that writes a luminance target and the pass that reads it must be
 * built with the same value.
 */
#include "shaders/PostProcessSources.h"

#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShaderSourceStream.h"

#include <iterator>

namespace hvn {

namespace {

constexpr const char* kToneMapOperatorDefines[] = {
    "REINHARD_ADVANCED_RGB", "REINHARD_ADVANCED_LUM", "FILMIC_HEJL_DAWSON", "FILMIC_UNCHARTED2", "FILMIC_HABLE",
};

constexpr int kPackedLuminance = 2;
constexpr int kFloatLuminance = 0;

}

std::string ToneMapOperatorSource(int toneMapOperator)
{
    std::string s;
    if (toneMapOperator >= 0 && toneMapOperator < int(std::size(kToneMapOperatorDefines)))
        s = std::string("#define ") + kToneMapOperatorDefines[toneMapOperator] + "\n";
    // The define has to come before the operators file, because the preprocessor tests in that
    // file see just what was defined above them.
    s += ExpandFile(kShaderFileToneMapOperators);
    return s;
}

std::string LuminanceUnpackSource(int luminanceStorage)
{
    std::string s = ExpandFile(kShaderFilePackUtils);
    s += ExpandFile(kShaderFileUnpackUtils);
    if (luminanceStorage == kFloatLuminance) {
        s += "float UnpackLuminanceLogFloat(vec4 valueToUnpack)\n{\n   return valueToUnpack.r;\n}\n"
             "float UnpackLuminanceExpFloat(vec4 valueToUnpack)\n{\n   return valueToUnpack.r;\n}\n";
    } else if (luminanceStorage == kPackedLuminance) {
        // The log form was stored as v / 32 + 0.5 so that negative logarithms fit in 0..1.
        s += "float UnpackLuminanceLogFloat(vec4 valueToUnpack)\n{\n   return (UnpackRGBAToFloat(valueToUnpack) - 0.5) * 32.0;\n}\n"
             "float UnpackLuminanceExpFloat(vec4 valueToUnpack)\n{\n   return UnpackRGBAToFloat(valueToUnpack);\n}\n";
    }
    return s;
}

std::string LuminanceUtilsSource(int luminanceStorage)
{
    std::string s = ExpandFile(kShaderFileLuminanceUtils);
    s += LuminanceUnpackSource(luminanceStorage);
    if (luminanceStorage == kFloatLuminance) {
        s += "void OutputLuminanceLogFloat(float valueToOutput)\n{\n   gl_FragColor.r = valueToOutput;\n}\n"
             "void OutputLuminanceExpFloat(float valueToOutput)\n{\n   gl_FragColor.r = valueToOutput;\n}\n";
    } else if (luminanceStorage == kPackedLuminance) {
        // The factor 0.03125 is 1/32, the inverse of the reader's scale. A logarithm of -4 is
        // stored as 0.375 and read back as (0.375 - 0.5) * 32 = -4. The range that fits in 0..1 is
        // -16 to 16.
        s += "void OutputLuminanceLogFloat(float valueToOutput)\n{\n   gl_FragColor = PackFloatToRGBA(valueToOutput * 0.03125 + 0.5);\n}\n"
             "void OutputLuminanceExpFloat(float valueToOutput)\n{\n   gl_FragColor = PackFloatToRGBA(valueToOutput);\n}\n";
    }
    return s;
}

std::string LogLuminanceDownsampleSource(const DeviceCapabilities& capabilities, int luminanceStorage, bool outputExponent)
{
    ShaderSourceStream s(ShaderStageType::Fragment, capabilities);
    // These functions go ahead of main, since GLSL needs a function declared before it is called.
    s << LuminanceUtilsSource(luminanceStorage);
    s << "uniform vec4 uSampleOffsets4x4[8];\nin vec2 vTexCoord;\nuniform sampler2D sLogLumTex;\n"
         "void main()\n{\n   float avgLuminance = 0.0;\n";
    // Sixteen taps, two offsets per vector, each weighted 1/16.
    for (int i = 0; i < 8; ++i) {
        for (const char* half : {".xy", ".zw"})
            s << "   avgLuminance += UnpackLuminanceLogFloat(texture2DLodCompat(sLogLumTex, vTexCoord + uSampleOffsets4x4[" << i
              << "]" << half << ", 0.0));\n";
    }
    s << "   avgLuminance *= 0.0625;\n";
    // The exponential of a mean logarithm is the geometric mean: luminances 1 and 4 give 2, not
    // 2.5, so a few very bright texels do not dominate. A target written this way must be read
    // with the Exp function.
    s << (outputExponent ? "   OutputLuminanceExpFloat(exp(avgLuminance));\n" : "   OutputLuminanceLogFloat(avgLuminance);\n");
    s << "}\n";
    return s.str();
}

}

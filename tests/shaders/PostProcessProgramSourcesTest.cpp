/*
 * Checks the GLSL text generated for the post-processing programs, along with the numeric tables
 * and keys that go with it. The text is compiled by glslangValidator under the GLSL 1.30 and 4.50
 * headers, linked on Mesa's software renderer, and in places compared with literal strings.
 * EveryFragment and the composite switch sets feed the compile and link tests, which expect an
 * empty log. The remaining tests compare blur kernels, remap counts, defines and variant keys with
 * fixed values, so a deliberate change to those rules needs new numbers here.
 */
#include "GlslCompiler.h"
#include "ProgramSourceSupport.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/AverageLuminance.h"
#include "shaders/BlurKernels.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ShaderSnippets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::Device;
using test::GlslStage;

// Labels a source by its number, which is how a failing program can be found in the log.
std::string ProgramName(int program)
{
    return "program " + std::to_string(program);
}

// Every post-processing program: the library programs, the anti-aliasing at each quality and the
// tone-mapping composite in two switch sets.
std::vector<std::pair<std::string, std::string>> EveryFragment(const DeviceCapabilities& caps)
{
    std::vector<std::pair<std::string, std::string>> fragments;
    // The cast from the loop index relies on the programs being numbered from zero without gaps.
    for (int p = 0; p < kPostProcessProgramCount; ++p) {
        // Folds the version into one number, so 1.30 becomes 130 and 1.20 becomes 120. The array
        // variant is left out below 130, where GLSL has no array textures in its core language.
        if (PostProcessProgram(p) == PostProcessProgram::GaussianBlurArray && caps.shadingLanguageMajor * 100 + caps.shadingLanguageMinor < 130)
            continue;
        fragments.emplace_back(ProgramName(p), PostProcessFragmentSource(PostProcessProgram(p), caps));
    }
    // The anti-aliasing text depends on the quality, so each of the four settings is a source of
    // its own.
    for (int quality = 0; quality < 4; ++quality)
        fragments.emplace_back("fxaa " + std::to_string(quality), FxaaFragmentSource(caps, quality));
    // Each operator with every switch off and with every switch on (three strip or volume tables).
    for (int op = 0; op < 5; ++op) {
        ToneMapBloomSwitches off;
        off.toneMapOperator = op;
        // Cleared explicitly so that this variant does not depend on the defaults of the struct.
        off.toneMapping = off.bloom = off.srgbOutput = false;
        fragments.emplace_back("composite off " + std::to_string(op), FragmentWithHeader(caps, ToneMapBloomSource::Build(off)));
        for (bool volume : {false, true}) {
            ToneMapBloomSwitches on;
            on.toneMapOperator = op;
            on.colourCorrection = true;
            on.remapCount = 3;
            on.volumeTextures = volume;
            // Tied to the kind of table, so the two texts per operator also cover two luminance
            // encodings without a further loop. With the plain variant, each operator adds three
            // texts, 15 in all.
            on.luminanceEncoding = volume ? 2 : 0;
            fragments.emplace_back("composite on " + std::to_string(op) + (volume ? " volume" : " strip"),
                                   FragmentWithHeader(caps, ToneMapBloomSource::Build(on)));
        }
    }
    // The luminance programs are built once per encoding, as the storage format changes how their
    // text is written.
    for (int encoding : {AverageLuminance::kFloatEncoding, AverageLuminance::kPackedEncoding}) {
        for (size_t program = 0; program < AverageLuminance::kProgramCount; ++program)
            fragments.emplace_back("luminance " + std::to_string(encoding) + " " + std::to_string(program),
                                   AverageLuminance::FragmentSource(caps, AverageLuminance::Program(program), encoding));
    }
    return fragments;
}

TEST(PostProcessProgramSources, EveryProgramCompilesUnderTheOldestAndNewestHeaders)
{
    std::vector<test::GlslSource> sources;
    // Division and remainder split the number into major and minor version: 130 gives 1 and 30,
    // 450 gives 4 and 50.
    for (int glsl : {130, 450}) {
        DeviceCapabilities caps = test::MakeDevice(Device::Desktop, glsl / 100, glsl % 100);
        sources.push_back({"GLSL " + std::to_string(glsl) + " vertex", FullScreenVertexSource(caps), GlslStage::Vertex});
        for (const auto& [name, text] : EveryFragment(caps))
            sources.push_back({"GLSL " + std::to_string(glsl) + " " + name, text, GlslStage::Fragment});
    }
    // The result is the word "skip" if the validator was not found, and otherwise the log, which
    // stays empty when every source is accepted. Skipping has to be handled first, or a machine
    // without the tool would report a failure.
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

TEST(PostProcessProgramSources, EveryCompositeVariantCompilesUnderTheOldestAndNewestHeaders)
{
    std::vector<test::GlslSource> sources;
    for (int glsl : {130, 450}) {
        DeviceCapabilities caps = test::MakeDevice(Device::Desktop, glsl / 100, glsl % 100);
        for (ToneMapBloomSwitches switches : test::EveryCompositeSwitchSet()) {
            // The luminance storage changes the text only where the luminance is read.
            for (int32_t encoding : {AverageLuminance::kFloatEncoding, AverageLuminance::kPackedEncoding}) {
                // Without tone mapping the second encoding would only repeat a text that is
                // already in the list.
                if (!switches.toneMapping && encoding != AverageLuminance::kFloatEncoding)
                    continue;
                switches.luminanceEncoding = encoding;
                sources.push_back({"GLSL " + std::to_string(glsl) + " composite " + std::to_string(ColourCorrectionVariantKey(switches)) +
                                       " encoding " + std::to_string(encoding),
                                   FragmentWithHeader(caps, ToneMapBloomSource::Build(switches)), GlslStage::Fragment});
            }
        }
    }
    // Guards against a switch list that shrinks unnoticed. Each operator has 8 + 8 * 6 = 56 texts
    // with tone mapping and 4 + 4 * 6 = 28 without, half as many because only one encoding is used
    // there. Five operators give 420, and two headers 840.
    EXPECT_EQ(sources.size(), size_t(2 * (5 * (8 + 8 * 6) + 5 * (4 + 4 * 6))));
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// Every composite the variant cache can be asked for links on llvmpipe under the oldest and the
// newest header, with either luminance storage; an operator outside 0..4 stops compilation with
// the operators file's error, in the driver and in the reference front end alike.
TEST(PostProcessProgramSources, EveryCompositeVariantLinksOnLlvmpipeAndOperatorFiveStops)
{
    // Must be set before the first context is created, since Mesa reads these variables when it
    // picks a driver. The last argument overwrites values from the caller's environment, so the
    // test runs on the software renderer even on a machine with a GPU.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    struct Context {
        test::SurfacelessGl::Profile profile;
        int glMajor;
        int glMinor;
        int glsl;
    };
    // Pairs each header with a context that accepts it: GL 3.0 goes with GLSL 1.30, GL 4.5 with
    // 4.50.
    const Context contexts[] = {
        {test::SurfacelessGl::Profile::Compatibility, 3, 0, 130},
        {test::SurfacelessGl::Profile::Core, 4, 5, 450},
    };
    std::vector<test::GlslSource> missing;
    for (const Context& c : contexts) {
        SCOPED_TRACE(c.glsl);
        // Owned by the loop body, so the first context is destroyed before the second is created.
        std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(c.profile, c.glMajor, c.glMinor);
        // Stops the test, because the pointer is used right below. A missing context counts as a
        // failure here, whereas a missing validator only skips.
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        const DeviceCapabilities caps = test::MakeDevice(Device::Desktop, c.glsl / 100, c.glsl % 100);
        const std::string vertex = FullScreenVertexSource(caps);
        // Counted so that an empty or shortened switch list cannot pass: 5 * 56 + 5 * 28 = 420
        // links are expected for each context.
        size_t linked = 0;
        for (ToneMapBloomSwitches switches : test::EveryCompositeSwitchSet()) {
            for (int32_t encoding : {AverageLuminance::kFloatEncoding, AverageLuminance::kPackedEncoding}) {
                if (!switches.toneMapping && encoding != AverageLuminance::kFloatEncoding)
                    continue;
                switches.luminanceEncoding = encoding;
                const std::string log = gl->Link(vertex, FragmentWithHeader(caps, ToneMapBloomSource::Build(switches)));
                EXPECT_EQ(log, "") << "variant " << ColourCorrectionVariantKey(switches) << " encoding " << encoding;
                linked += log.empty() ? 1 : 0;
            }
        }
        EXPECT_EQ(linked, size_t(5 * (8 + 8 * 6) + 5 * (4 + 4 * 6)));
        // The range check on the operator must not depend on tone mapping being on, so both
        // settings have to fail with the same message.
        for (bool toneMapping : {true, false}) {
            ToneMapBloomSwitches five;
            five.toneMapOperator = 5;
            five.toneMapping = toneMapping;
            const std::string text = FragmentWithHeader(caps, ToneMapBloomSource::Build(five));
            const std::string log = gl->Link(vertex, text);
            EXPECT_NE(log.find("No tone-mapping operator"), std::string::npos) << toneMapping << ": " << log;
            // Kept for the reference front end, which runs after both contexts are done. Two
            // contexts with two settings give four texts.
            missing.push_back({"GLSL " + std::to_string(c.glsl) + " operator 5", text, GlslStage::Fragment});
        }
    }
    for (const test::GlslSource& source : missing) {
        // Each text is run alone, so the error from one cannot satisfy the check for another.
        const std::string log = test::RunGlslangOnEach({source}, test::GlslangMode::Compile);
        if (log == "skip")
            GTEST_SKIP() << "glslangValidator not found at configure time";
        // The front end prints the directive's text token by token ("No tone - mapping ...").
        EXPECT_NE(log.find("'#error' : No tone"), std::string::npos) << source.name << ": " << log;
    }
}

// Linking covers what compiling a single stage cannot: the outputs of the full-screen vertex
// shader must match the inputs of each fragment shader.
TEST(PostProcessProgramSources, EveryProgramLinksOnLlvmpipe)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    struct Context {
        test::SurfacelessGl::Profile profile;
        int glMajor;
        int glMinor;
        int glsl;
    };
    const Context contexts[] = {
        {test::SurfacelessGl::Profile::Compatibility, 3, 0, 130},
        {test::SurfacelessGl::Profile::Core, 4, 5, 450},
    };
    for (const Context& c : contexts) {
        std::unique_ptr<test::SurfacelessGl> gl = test::SurfacelessGl::Create(c.profile, c.glMajor, c.glMinor);
        ASSERT_NE(gl, nullptr) << "no surfaceless EGL context";
        DeviceCapabilities caps = test::MakeDevice(Device::Desktop, c.glsl / 100, c.glsl % 100);
        // The vertex text comes from the same capabilities as the fragment, so both stages carry
        // the same GLSL version.
        for (const auto& [name, text] : EveryFragment(caps))
            EXPECT_EQ(gl->Link(FullScreenVertexSource(caps), text), "") << "GLSL " << c.glsl << " " << name;
    }
}

// The switches are tested with #if by the library files, which a trailing ';' breaks.
TEST(PostProcessProgramSources, SwitchDefinesAreUsableInIfTests)
{
    struct Case {
        PostProcessProgram program;
        const char* defines;
    };
    const Case cases[] = {
        {PostProcessProgram::GaussianBlur,         ""},
        {PostProcessProgram::GaussianBlurArray,    "#define USE_TEXTURE_ARRAY\n"},
        {PostProcessProgram::DualFilteringDown,    "#define DOWNSAMPLE_PASS\n"},
        {PostProcessProgram::DualFilteringUp,      ""},
        {PostProcessProgram::DepthDownsampleMin,   "\n#define DEPTH_DOWNSAMPLE_OP min\n"},
        {PostProcessProgram::DepthDownsampleMax,   "\n#define DEPTH_DOWNSAMPLE_OP max\n"},
        {PostProcessProgram::DepthOfFieldBlurNear, "\n#define SCENE_BLUR_NEAR\n"},
        {PostProcessProgram::DepthOfFieldBlurFar,  "\n#define SCENE_BLUR_FAR\n"},
    };
    std::vector<test::GlslSource> sources;
    for (const Case& c : cases) {
        // The comparison is exact, including the leading line break that some entries have and
        // others lack.
        EXPECT_STREQ(PostProcessProgramDefines(c.program), c.defines);
        // An #if on a defined switch must preprocess.
        std::string probe = std::string("#version 130\n") + c.defines +
                            "#if defined(USE_TEXTURE_ARRAY) && (USE_TEXTURE_ARRAY + 1 == 1)\n#endif\n"
                            "#if defined(DOWNSAMPLE_PASS) && (DOWNSAMPLE_PASS + 1 == 1)\n#endif\nvoid main() {}\n";
        // The probe adds 1 to a switch that is defined as empty, so the test reads "+ 1 == 1" and
        // is valid. A stray semicolon in the define would land inside that expression and make the
        // preprocessor reject it. Only preprocessing is needed to see this.
        sources.push_back({ProgramName(int(c.program)), probe, GlslStage::Fragment});
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Preprocess);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

// The kernel has 13 taps, stored as the centre and six weights for one side. A sigma of zero or
// less falls back to equal weights of 1/13, or 0.076923. For sigma 5 the weights fall off as
// exp(-k * k / 50), so the second is 0.098853 * 0.9802 = 0.096896.
TEST(GaussianKernel, WeightsFollowTheNormalisedDensity)
{
    struct Case {
        float sigma;
        float weights[7];
    };
    const Case cases[] = {
        {0.0f, {0.076923f, 0.076923f, 0.076923f, 0.076923f, 0.076923f, 0.076923f, 0.076923f}},
        {-1.0f, {0.076923f, 0.076923f, 0.076923f, 0.076923f, 0.076923f, 0.076923f, 0.076923f}},
        {5.0f, {0.098853f, 0.096896f, 0.091253f, 0.082569f, 0.071782f, 0.059957f, 0.048117f}},
    };
    for (const Case& c : cases) {
        std::array<float, 7> weights = GaussianWeights(c.sigma);
        // The centre counts once and each other weight twice, for its two sides. The sum must be
        // 1, or the blur would brighten or darken the image.
        float total = weights[0];
        for (size_t k = 0; k < 7; ++k) {
            EXPECT_NEAR(weights[k], c.weights[k], 2e-6f) << "sigma " << c.sigma << " k " << k;
            if (k > 0)
                total += 2.0f * weights[k];
        }
        EXPECT_NEAR(total, 1.0f, 1e-6f);
    }
    // A small sigma concentrates the weight at the centre.
    std::array<float, 7> narrow = GaussianWeights(0.5f);
    // At sigma 0.5 the falloff is exp(-2 * k * k), which leaves about 0.79 at the centre and about
    // 5e-32 of that at k = 6.
    EXPECT_GT(narrow[0], 0.75f);
    EXPECT_LT(narrow[6], 1e-30f);
}

// Each tap fills four floats: the x offset, the y offset, the weight and a constant 1. An offset
// is the tap's position divided by the source size along the blur axis, so the first tap lies at
// 6/64 = 0.09375 horizontally and at 6/32 = 0.1875 vertically. The other axis stays at zero.
TEST(GaussianKernel, TapsRunFromTheFarPositiveSideThroughTheCentreToTheNegativeSide)
{
    const std::array<float, 7> weights = GaussianWeights(2.0f);
    GaussianTapTable horizontal = GaussianTaps(2.0f, BlurAxis::Horizontal, 64);
    GaussianTapTable vertical = GaussianTaps(2.0f, BlurAxis::Vertical, 32);
    const int order[13] = {6, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6};
    for (size_t i = 0; i < 13; ++i) {
        const float* h = &horizontal.values[i * 4];
        const float* v = &vertical.values[i * 4];
        EXPECT_FLOAT_EQ(h[0], float(order[i]) / 64.0f) << i;
        EXPECT_FLOAT_EQ(h[1], 0.0f);
        EXPECT_FLOAT_EQ(v[0], 0.0f);
        EXPECT_FLOAT_EQ(v[1], float(order[i]) / 32.0f) << i;
        // Weights are stored for one side only, so taps at 4 and -4 both read entry 4.
        EXPECT_FLOAT_EQ(h[2], weights[size_t(std::abs(order[i]))]);
        EXPECT_FLOAT_EQ(h[3], 1.0f);
    }
    // A source without width gets no offsets.
    GaussianTapTable empty = GaussianTaps(2.0f, BlurAxis::Horizontal, 0);
    // A size of zero must give zero offsets instead of a division by zero.
    for (size_t i = 0; i < 13; ++i)
        EXPECT_FLOAT_EQ(empty.values[i * 4], 0.0f);
}

// The passes bounce between two surfaces, and the last must land in the target. A pass therefore
// writes the target when the number of passes left, itself included, is odd: with 3 passes the
// order is target, other, target, and with 4 it starts on the other surface. Types above 5 fall
// back to the kernel of type 0.
TEST(KawaseKernel, PassesAlternateSoThatTheLastWritesTheTarget)
{
    struct Case {
        uint32_t type;
        uint32_t passes;
        std::vector<float> distances;
        // Which passes write the target, first to last.
        std::vector<bool> writesTarget;
    };
    const Case cases[] = {
        {0, 2, {0, 0}, {false, true}},
        {1, 3, {0, 1, 1}, {true, false, true}},
        {2, 4, {0, 1, 1, 2}, {false, true, false, true}},
        {3, 5, {0, 1, 2, 2, 3}, {true, false, true, false, true}},
        {4, 7, {0, 1, 2, 3, 4, 4, 5}, {true, false, true, false, true, false, true}},
        {5, 10, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}, {false, true, false, true, false, true, false, true, false, true}},
        {6, 2, {0, 0}, {false, true}},
        {0xFFFFFFFFu, 2, {0, 0}, {false, true}},
    };
    for (const Case& c : cases) {
        const KawaseKernel& kernel = KawaseKernelFor(c.type);
        // Stops here on a mismatch, because the loop below indexes the expected vectors by the
        // kernel's own pass count.
        ASSERT_EQ(kernel.passCount, c.passes) << "type " << c.type;
        for (uint32_t pass = 0; pass < kernel.passCount; ++pass) {
            EXPECT_FLOAT_EQ(kernel.distances[pass], c.distances[pass]) << "type " << c.type << " pass " << pass;
            EXPECT_EQ(KawasePassWritesTarget(pass, kernel.passCount), c.writesTarget[pass]) << "type " << c.type << " pass " << pass;
        }
    }
}

// The count is the position of the last slot in use, never less than 1. An id of -1 marks an
// unused slot, while 0 is a valid id. Gaps still count: with only the third slot set the result is
// 3.
TEST(ToneMapBloomSource, RemapCountFollowsTheLastTextureInUse)
{
    struct Case {
        int32_t ids[3];
        int32_t count;
    };
    const Case cases[] = {
        {{-1, -1, -1}, 1},
        {{4, -1, -1}, 1},
        {{-1, 5, -1}, 2},
        {{-1, -1, 3}, 3},
        {{1, 2, 0}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColourRemapCount(c.ids[0], c.ids[1], c.ids[2]), c.count) << c.ids[0] << " " << c.ids[1] << " " << c.ids[2];
}

// The defines of the composite lie between the luminance text and the library file.
std::string CompositeDefines(const ToneMapBloomSwitches& switches)
{
    // The position of the composite's main file in the library. The suffix check below fails if
    // this number no longer points at the file that ends the text.
    constexpr size_t kToneMapBloomFs = 100;
    ToneMapBloomSwitches none;
    // The operator and the encoding are copied because they affect the text in front of the
    // defines; the two builds may differ only in the defines themselves.
    none.toneMapOperator = switches.toneMapOperator;
    none.luminanceEncoding = switches.luminanceEncoding;
    none.toneMapping = none.bloom = none.srgbOutput = none.colourCorrection = false;
    const std::string bare = ToneMapBloomSource::Build(none);
    const std::string full = ToneMapBloomSource::Build(switches);
    const std::string file = ExpandFile(kToneMapBloomFs);
    EXPECT_EQ(full.substr(full.size() - file.size()), file);
    // The bare build has no defines, so the spot where its main file begins is where they start in
    // the full build. Their length is the difference between the two sizes: with bloom as the only
    // switch that is 22 characters, one define line with its line break.
    const size_t start = bare.size() - file.size();
    EXPECT_EQ(full.substr(0, start), bare.substr(0, start));
    return full.substr(start, full.size() - bare.size());
}

// Volume and remap settings only show up together with colour correction: the first row asks for
// both and gets neither define. Remap defines add up, so a count of 3 emits the lines for 2 and 3,
// and a count of 1 emits none.
TEST(ToneMapBloomSource, SwitchDefinesComeInTheirOrder)
{
    struct Case {
        bool toneMapping, bloom, srgb, correction, volume;
        int32_t remaps;
        const char* defines;
    };
    // clang-format off
    const Case cases[] = {
        {true,  true,  true,  false, true,  3, "#define TONE_MAPPING_ENABLED\n#define BLOOM_ENABLED\n#define OUTPUT_SRGB\n"},
        {false, true,  false, true,  false, 1, "#define BLOOM_ENABLED\n#define COLOUR_CORRECTION_ENABLED\n"},
        {false, false, false, true,  true,  2, "#define COLOUR_CORRECTION_ENABLED\n#define VOLUME_TEXTURES\n#define COLOUR_REMAPS_2\n"},
        {true,  false, false, true,  false, 3, "#define TONE_MAPPING_ENABLED\n#define COLOUR_CORRECTION_ENABLED\n#define COLOUR_REMAPS_2\n#define COLOUR_REMAPS_3\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        ToneMapBloomSwitches switches;
        switches.toneMapOperator = 3;
        switches.toneMapping = c.toneMapping;
        switches.bloom = c.bloom;
        switches.srgbOutput = c.srgb;
        switches.colourCorrection = c.correction;
        switches.volumeTextures = c.volume;
        switches.remapCount = c.remaps;
        EXPECT_EQ(CompositeDefines(switches), c.defines);
    }
    ToneMapBloomSwitches hable;
    hable.toneMapOperator = 4;
    // A search that may only match at position 0 is a prefix test: the operator's define must come
    // before everything else in the text.
    EXPECT_EQ(ToneMapBloomSource::Build(hable).rfind("#define FILMIC_HABLE\n", 0), 0u);
}

// Version 1.20 selects the 120 line, 1.30 and newer the 130 line, and the rows 0.0 and 1.10 the
// WebGL line. The line that turns gather off is only written when the device lacks it. Qualities
// 0, 1 and 2 map to presets 10, 15 and 25, while the out-of-range values 7 and -1 both give 39.
TEST(FxaaSource, TargetLinesFollowTheReportedGlslVersion)
{
    struct Case {
        int major, minor;
        bool gather;
        int32_t quality;
        const char* head;
    };
    // clang-format off
    const Case cases[] = {
        {1, 20, false, 0,  "#define FXAA_PC 1\n\n#define FXAA_GLSL_130 0\n#define FXAA_GLSL_120 1\n#define FXAA_WebGL 0\n#define FXAA_GATHER4_ALPHA 0\n#define FXAA_QUALITY_PRESET 10\n"},
        {1, 30, false, 1,  "#define FXAA_PC 1\n\n#define FXAA_GLSL_130 1\n#define FXAA_GLSL_120 0\n#define FXAA_WebGL 0\n#define FXAA_GATHER4_ALPHA 0\n#define FXAA_QUALITY_PRESET 15\n"},
        {4, 50, true,  2,  "#define FXAA_PC 1\n\n#define FXAA_GLSL_130 1\n#define FXAA_GLSL_120 0\n#define FXAA_WebGL 0\n#define FXAA_QUALITY_PRESET 25\n"},
        {0, 0,  true,  7,  "#define FXAA_PC 1\n\n#define FXAA_GLSL_130 0\n#define FXAA_GLSL_120 0\n#define FXAA_WebGL 1\n#define FXAA_QUALITY_PRESET 39\n"},
        {1, 10, true,  -1, "#define FXAA_PC 1\n\n#define FXAA_GLSL_130 0\n#define FXAA_GLSL_120 0\n#define FXAA_WebGL 1\n#define FXAA_QUALITY_PRESET 39\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        DeviceCapabilities caps;
        caps.shadingLanguageMajor = c.major;
        caps.shadingLanguageMinor = c.minor;
        caps.textureGather = c.gather;
        std::string text = FxaaFragmentText(caps, c.quality);
        // Compares only as many characters as the expected head has, so the body after it can
        // change freely.
        EXPECT_EQ(text.substr(0, std::string(c.head).size()), c.head) << c.major << "." << c.minor;
        // The gpu_shader5 switches only exist for GLSL 4 and newer.
        EXPECT_EQ(text.find("GL_ARB_gpu_shader5") != std::string::npos, c.major > 3) << c.major << "." << c.minor;
    }
}

}
}

namespace hvn {
namespace {

// Keys from an independent evaluation of the combining rule (64-bit wrap-around).
TEST(ToneMapBloomSource, VariantKeysCombineTheSwitchesInTheirOrder)
{
    // A key stands for one set of switches, so each row sets all eight fields. Reordering the
    // fields or changing the arithmetic shows up here as a different number.
    struct Case {
        bool bloom, toneMapping, srgb;
        int32_t op;
        bool correction;
        int32_t remaps;
        bool volume;
        int32_t encoding;
        uint64_t key;
    };
    // clang-format off
    const Case cases[] = {
        {false, false, false, 0, false, 1, false, 0, 0xebe54d10660e5544ull},
        {true,  true,  true,  0, false, 1, false, 0, 0xebe211c350a6078aull},
        {false, true,  false, 3, true,  2, true,  2, 0xebe54d9fb71c4a7aull},
        {true,  false, true,  4, true,  3, false, 1, 0xebe2004f2641cb88ull},
    };
    // clang-format on
    for (const Case& c : cases) {
        ToneMapBloomSwitches switches;
        switches.bloom = c.bloom;
        switches.toneMapping = c.toneMapping;
        switches.srgbOutput = c.srgb;
        switches.toneMapOperator = c.op;
        switches.colourCorrection = c.correction;
        switches.remapCount = c.remaps;
        switches.volumeTextures = c.volume;
        switches.luminanceEncoding = c.encoding;
        EXPECT_EQ(ColourCorrectionVariantKey(switches), c.key) << c.op << " " << c.remaps;
    }
}

// Every combination of the five switches and the three remap counts compiles under the oldest
// and newest headers.
TEST(ToneMapBloomSource, EverySwitchCombinationCompiles)
{
    std::vector<test::GlslSource> sources;
    for (int glsl : {130, 450}) {
        DeviceCapabilities caps = test::MakeDevice(Device::Desktop, glsl / 100, glsl % 100);
        // Each of the five low bits is one switch, so 0 to 31 covers every combination. This
        // includes volume tables or extra remaps without colour correction. With three remap
        // counts and two headers the list holds 32 * 3 * 2 = 192 sources.
        for (uint32_t bits = 0; bits < 32; ++bits) {
            for (int32_t remaps = 1; remaps <= 3; ++remaps) {
                ToneMapBloomSwitches switches;
                switches.toneMapping = (bits & 1) != 0;
                switches.bloom = (bits & 2) != 0;
                switches.srgbOutput = (bits & 4) != 0;
                switches.colourCorrection = (bits & 8) != 0;
                switches.volumeTextures = (bits & 16) != 0;
                switches.remapCount = remaps;
                // The operator is derived from the bits instead of having its own loop, which
                // would make the list five times as long. For example, bits 13 turns on tone
                // mapping, sRGB output and colour correction, and picks operator 3.
                switches.toneMapOperator = int32_t(bits % 5);
                sources.push_back({"GLSL " + std::to_string(glsl) + " switches " + std::to_string(bits) + " remaps "
                                       + std::to_string(remaps),
                                   FragmentWithHeader(caps, ToneMapBloomSource::Build(switches)), GlslStage::Fragment});
            }
        }
    }
    std::string log = test::RunGlslangOnEach(sources, test::GlslangMode::Compile);
    if (log == "skip")
        GTEST_SKIP() << "glslangValidator not found at configure time";
    EXPECT_EQ(log, "");
}

}
}

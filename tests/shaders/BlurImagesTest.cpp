// The blur, dual-filtering and depth down-sample programs drawn on llvmpipe into float targets,
// pass by pass as the filters run them, and compared with what python computes from the
// formulas alone (tools/glsl_reference.py).
#include "FullScreenPassImages.h"
#include "ProgramSourceSupport.h"

#include "shaders/BlurKernels.h"
#include "shaders/ToneMapBloomEffect.h"

#include <algorithm>

namespace hvn {
namespace {

using test::Near;
using test::ReadFloats;
using test::Target;

// Side of the colour and depth inputs. The level chains shift it right by 1 and 2, giving 32 and
// 16, so a change has to keep it divisible by 4 and needs new reference files.
constexpr int kBlurSize = 64;

// Runs the passes by hand with the base fixture's helpers, without the filter classes. A mismatch
// here therefore points at the shaders or the kernel tables rather than at how a filter orders its
// draws or handles its temporaries.
class BlurImagesTest : public test::FullScreenPassImages {
protected:
    Target Input()
    {
        std::vector<float> pixels = ReadFloats("blur-input.f32");
        // A non-fatal check, because the fatal ASSERT form can only be used in functions that
        // return void.
        EXPECT_EQ(pixels.size(), size_t(kBlurSize * kBlurSize * 4));
        return NewTarget(kBlurSize, kBlurSize, false, pixels.data());
    }
};

// Each iteration is a horizontal pass into the temporary followed by a vertical pass into the
// target. Two iterations run source, temporary, target, temporary, target, so no pass reads the
// texture it writes.
TEST_F(BlurImagesTest, GaussianBlurMatchesTheReference)
{
    const Target source = Input();
    const Target temporary = NewTarget(kBlurSize, kBlurSize);
    const Target target = NewTarget(kBlurSize, kBlurSize);
    const GLuint program = Program(PostProcessProgram::GaussianBlur);
    const GLint taps = glGetUniformLocation(program, "uSampleOffsetsWeights");
    struct Case {
        float sigma;
        int iterations;
        const char* reference;
    };
    const Case cases[] = {
        {0.0f, 1, "gauss-s0-i1.f32"}, {0.0f, 2, "gauss-s0-i2.f32"}, {2.0f, 1, "gauss-s2-i1.f32"},
        {2.0f, 2, "gauss-s2-i2.f32"}, {5.0f, 1, "gauss-s5-i1.f32"}, {5.0f, 0, "gauss-s5-i1.f32"},
        {5.0f, 2, "gauss-s5-i2.f32"},
    };
    for (const Case& c : cases) {
        // The taps depend on sigma, axis and size but not on the iteration, so one pair of tables
        // serves the whole case.
        const GaussianTapTable horizontal = GaussianTaps(c.sigma, BlurAxis::Horizontal, source.width);
        const GaussianTapTable vertical = GaussianTaps(c.sigma, BlurAxis::Vertical, temporary.height);
        // A count of 0 still draws one pair, which is why the case {5.0f, 0} expects the reference
        // for one iteration.
        for (int i = 0; i < std::max(1, c.iterations); ++i) {
            glUseProgram(program);
            // Uploads 13 vectors, that is 52 floats. Both axes share one program and a uniform
            // keeps its last value, so the table has to be set again before every pass.
            glUniform4fv(taps, 13, horizontal.values.data());
            Pass(program, i == 0 ? source : target, temporary);
            glUniform4fv(taps, 13, vertical.values.data());
            Pass(program, temporary, target);
        }
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference << " iterations " << c.iterations;
    }
}

// Chains the passes of a kernel between two targets, each pass reading what the one before it
// wrote. Only the sampling distance changes from pass to pass.
TEST_F(BlurImagesTest, KawaseBlurMatchesTheReference)
{
    const Target source = Input();
    const Target temporary = NewTarget(kBlurSize, kBlurSize);
    const Target target = NewTarget(kBlurSize, kBlurSize);
    const GLuint program = Program(PostProcessProgram::KawaseBlur);
    struct Case {
        uint32_t type;
        const char* reference;
    };
    const Case cases[] = {{0, "kawase-0.f32"}, {3, "kawase-3.f32"}, {5, "kawase-5.f32"}};
    for (const Case& c : cases) {
        const KawaseKernel& kernel = KawaseKernelFor(c.type);
        const Target* input = &source;
        for (uint32_t pass = 0; pass < kernel.passCount; ++pass) {
            // Writes must alternate and end in the target. With 2 passes the first therefore has
            // to go to the temporary; with 5 passes it has to go to the target.
            const Target& output = KawasePassWritesTarget(pass, kernel.passCount) ? target : temporary;
            glUseProgram(program);
            // The texel size of the source, 1 / 64 = 0.015625, holds for every pass because all
            // three textures have the same size.
            glUniform4f(glGetUniformLocation(program, "uSamplePixelSizeAndIteration"), 1.0f / float(source.width),
                        1.0f / float(source.height), kernel.distances[pass], 0.0f);
            Pass(program, *input, output);
            // The address taken is that of target or temporary themselves, not of the loop's
            // reference, so it stays valid in the next round.
            input = &output;
        }
        EXPECT_EQ(input, &target) << "the last pass writes the target";
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference;
    }
}

TEST_F(BlurImagesTest, DualFilteringMatchesTheReference)
{
    const Target source = Input();
    const Target destination = NewTarget(kBlurSize, kBlurSize);
    const Target levels[2] = {NewTarget(kBlurSize >> 1, kBlurSize >> 1), NewTarget(kBlurSize >> 2, kBlurSize >> 2)};
    const GLuint down = Program(PostProcessProgram::DualFilteringDown);
    const GLuint up = Program(PostProcessProgram::DualFilteringUp);
    // Passes the texel size of the texture being read and half of it: 0.015625 and 0.0078125 for a
    // width of 64. The program is made current first because glUniform4f acts on the current
    // program.
    auto sizes = [](GLuint program, const Target& input) {
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "uSamplePixelAndHalfPixelSizes"), 1.0f / float(input.width),
                    1.0f / float(input.height), 0.5f / float(input.width), 0.5f / float(input.height));
    };
    // The chain is 64, 32, 64 for n = 0 and 64, 32, 16, 32, 64 for n = 1.
    for (int n : {0, 1}) {
        for (int k = 0; k <= n; ++k) {
            const Target& input = k == 0 ? source : levels[k - 1];
            sizes(down, input);
            Pass(down, input, levels[k]);
        }
        // Going up overwrites the levels filled on the way down. That does no harm, since the next
        // n starts again from the source. For n = 0 the loop is skipped and only the final draw
        // into the destination remains.
        for (int k = n; k > 0; --k) {
            sizes(up, levels[k]);
            Pass(up, levels[k], levels[k - 1]);
        }
        sizes(up, levels[0]);
        Pass(up, levels[0], destination);
        const std::string reference = "dual-" + std::to_string(n) + ".f32";
        EXPECT_TRUE(Near(ReadColour(destination), ReadFloats(reference.c_str()), 1e-3f)) << reference;
    }
}

TEST_F(BlurImagesTest, DepthLevelsKeepTheMinimumOrMaximumOfEachBlock)
{
    std::vector<float> depth = ReadFloats("depth-input.f32");
    ASSERT_EQ(depth.size(), size_t(kBlurSize * kBlurSize));
    const Target source = NewTarget(kBlurSize, kBlurSize, true, depth.data());
    // GL writes depth only while the depth test is enabled. GL_ALWAYS then stores the shader's
    // value whatever the target held before.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    for (const char* op : {"min", "max"}) {
        const GLuint program = Program(std::string(op) == "min" ? PostProcessProgram::DepthDownsampleMin : PostProcessProgram::DepthDownsampleMax);
        const Target levels[2] = {NewTarget(kBlurSize >> 1, kBlurSize >> 1, true), NewTarget(kBlurSize >> 2, kBlurSize >> 2, true)};
        for (int k = 0; k < 2; ++k) {
            // The second level is built from the first, not from the source, so an error in level
            // 0 carries over into level 1.
            const Target& input = k == 0 ? source : levels[k - 1];
            glUseProgram(program);
            glUniform4f(glGetUniformLocation(program, "uViewportLookupScale"), 1.0f / float(input.width), 1.0f / float(input.height),
                        float(input.width), float(input.height));
            Pass(program, input, levels[k], "sDepthTex");
            const std::string reference = std::string("depth-") + op + std::to_string(k) + ".f32";
            // The bound is tighter than one step of 16-bit depth, 1 / 65535 or about 1.5e-5, so
            // these levels need a finer depth format than that.
            EXPECT_TRUE(Near(ReadDepth(levels[k]), ReadFloats(reference.c_str()), 1e-6f)) << reference;
        }
    }
    glDisable(GL_DEPTH_TEST);
}

std::string CompositeText(const DeviceCapabilities& caps, const ToneMapBloomSwitches& switches)
{
    return FragmentWithHeader(caps, ToneMapBloomSource::Build(switches));
}

// Draws ten variants, five operators each without and with bloom, over the same 8 x 8 scene.
// Colour correction stays on throughout, with an identity table that should leave the colours
// alone apart from rounding.
TEST_F(BlurImagesTest, TheCompositeMatchesTheReferenceForEveryOperatorWithAndWithoutBloom)
{
    std::vector<float> scenePixels = ReadFloats("composite-scene.f32");
    std::vector<float> bloomPixels = ReadFloats("composite-bloom.f32");
    ASSERT_EQ(scenePixels.size(), 8u * 8u * 4u);
    const Target scene = NewTarget(8, 8, false, scenePixels.data());
    const Target bloom = NewTarget(8, 8, false, bloomPixels.data());
    const float average[4] = {0.5f, 0.0f, 0.0f, 1.0f};
    const Target luminance = NewTarget(1, 1, false, average);
    const Target destination = NewTarget(8, 8);
    // The identity table as a 256 x 16 strip, sampled bilinearly with clamp to edge.
    GLuint identity = 0;
    glGenTextures(1, &identity);
    glBindTexture(GL_TEXTURE_2D, identity);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
    // the texture would be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const auto strip = ToneMapBloomEffect::IdentityRemapStrip();
    // The upload reads 256 * 16 * 4 = 16384 bytes, which the strip has to provide.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, strip.data());
    for (int op = 0; op < 5; ++op) {
        for (int withBloom = 0; withBloom < 2; ++withBloom) {
            ToneMapBloomSwitches switches;
            switches.toneMapOperator = op;
            switches.bloom = withBloom != 0;
            switches.colourCorrection = true;
            const GLuint program = Program(CompositeText(caps, switches));
            glUseProgram(program);
            const float tone[5] = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f};
            const char* names[5] = {"uMinBlackLum", "uMaxWhiteLum", "uExposureKey", "uMinAutoExposure", "uMaxAutoExposure"};
            for (int i = 0; i < 5; ++i)
                glUniform1f(glGetUniformLocation(program, names[i]), tone[i]);
            // A uniform that a variant does not use has location -1, and GL ignores writes to it.
            // The same calls therefore serve the variants with and without bloom.
            glUniform1f(glGetUniformLocation(program, "uBloomScale"), 0.75f);
            glUniform4f(glGetUniformLocation(program, "uColourRemapWeightings"), 0.5f, 0.5f, 0.0f, 0.0f);
            const std::pair<const char*, GLuint> bound[] = {
                {"sBloomTex", bloom.texture}, {"sAvgLumTex", luminance.texture}, {"sColourRemapTex1", identity}};
            // Units 1 to 3 hold the extra textures, leaving unit 0 for the scene. The loop ends
            // with unit 3 active, so unit 0 is selected again afterwards.
            for (int unit = 0; unit < 3; ++unit) {
                glActiveTexture(GLenum(GL_TEXTURE1 + unit));
                glBindTexture(GL_TEXTURE_2D, bound[unit].second);
                glUniform1i(glGetUniformLocation(program, bound[unit].first), unit + 1);
            }
            glActiveTexture(GL_TEXTURE0);
            Pass(program, scene, destination, "sSceneHDRTex");
            const std::string reference = "composite-" + std::to_string(op) + "-" + std::to_string(withBloom) + ".f32";
            // The table has 8 bits per channel, so the tolerance is two of its steps, wider than
            // for the float-only blurs.
            EXPECT_TRUE(Near(ReadColour(destination), ReadFloats(reference.c_str()), 2.0f / 255.0f)) << reference;
        }
    }
    glDeleteTextures(1, &identity);
}

TEST_F(BlurImagesTest, TheCubeUnwrapShowsEachFaceInItsRegion)
{
    // One colour per face, in GL's face order +X, -X, +Y, -Y, +Z, -Z.
    const uint8_t faces[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                 {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255}};
    GLuint cube = 0;
    glGenTextures(1, &cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    // The six face targets are consecutive enumerants, so adding the index to +X walks the faces
    // in the order of the colour table.
    for (GLenum face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, faces[face]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    const GLuint program = Program(PostProcessProgram::Equirectangular);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    glUniform1i(glGetUniformLocation(program, "sCubeMap"), 0);
    const Target destination = NewTarget(64, 32);
    // Every channel of the face colours is 0 or 255, so a texel the draw missed keeps 0.5 and
    // fails its probe.
    Clear(destination, 0.5f);
    glBindFramebuffer(GL_FRAMEBUFFER, destination.framebuffer);
    glViewport(0, 0, destination.width, destination.height);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    const std::vector<float> image = ReadColour(destination);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDeleteTextures(1, &cube);
    // Longitude runs from -Z at the left edge through -X, +Z at the centre and +X back to -Z;
    // the top rows look up (+Y), the bottom rows down (-Y).
    struct Probe {
        // Rows count from the bottom, as GL reads them, so y = 31 is the top row and shows face 2,
        // +Y.
        int x, y, face;
    };
    const Probe probes[] = {
        {0, 16, 5}, {16, 16, 1}, {32, 16, 4}, {47, 16, 0}, {63, 16, 5}, {20, 31, 2}, {50, 0, 3}, {8, 10, 1}, {36, 18, 4},
    };
    // Some probes sit close to a face edge. The centre of (8, 10) lies at 8.5 / 64 of a turn,
    // about 48 degrees from -Z towards -X and just past the 45 degree edge, so it must show face
    // 1.
    for (const Probe& probe : probes) {
        const float* texel = &image[size_t(probe.y * 64 + probe.x) * 4];
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(texel[i], float(faces[probe.face][i]) / 255.0f, 1e-3f) << probe.x << ", " << probe.y << " channel " << i;
    }
}

TEST_F(BlurImagesTest, TheBrightPassKeepsTexelsAboveTheThresholdClampedToTheLargestExposure)
{
    std::vector<float> scenePixels = ReadFloats("composite-scene.f32");
    ASSERT_EQ(scenePixels.size(), 8u * 8u * 4u);
    const Target scene = NewTarget(8, 8, false, scenePixels.data());
    const float average[4] = {0.5f, 0.0f, 0.0f, 1.0f};
    const Target luminance = NewTarget(1, 1, false, average);
    const Target destination = NewTarget(8, 8);
    // The pass reads neither the operator nor the luminance: every operator and storage draws alike.
    for (int32_t op = 0; op < 5; ++op) {
        for (int32_t encoding : {0, 2}) {
            const GLuint program = Program(FragmentWithHeader(caps, ToneMapBloomEffect::BrightPassSource(op, encoding)));
            glUseProgram(program);
            glUniform1f(glGetUniformLocation(program, "uBrightnessThreshold"), 0.4f);
            glUniform1f(glGetUniformLocation(program, "uMaxAutoExposure"), 1.5f);
            Bind(program, 1, "sAvgLumTex", luminance);
            // Without the clear, a draw that wrote nothing could pass on the picture left by the
            // previous program.
            Clear(destination, 0.5f);
            Pass(program, scene, destination, "sSceneHDRTex");
            EXPECT_TRUE(Near(ReadColour(destination), ReadFloats("bright-pass.f32"), 1e-3f)) << op << " " << encoding;
        }
    }
}

TEST_F(BlurImagesTest, EveryCompositeVariantLinksAndAMissingOperatorStopsWithItsError)
{
    int linked = 0;
    for (const ToneMapBloomSwitches& switches : test::EveryCompositeSwitchSet()) {
        // Names the variant in any failure reported inside the loop; with hundreds of programs the
        // message alone would not tell them apart.
        SCOPED_TRACE(ToneMapBloomEffect::VariantKey(switches));
        Program(CompositeText(caps, switches));
        ++linked;
    }
    // Comes to 5 * 56 = 280 and guards the enumeration itself: a switch set that dropped out would
    // otherwise go unnoticed.
    EXPECT_EQ(linked, 5 * (8 + 8 * 6));
    ToneMapBloomSwitches missing;
    // The composite test covers operators 0 to 4, so 5 is the first value past them.
    missing.toneMapOperator = 5;
    std::string log;
    Program(CompositeText(caps, missing), false, &log);
    // Looks for the shader's own message, so that a build failing for some unrelated reason does
    // not count as the expected error.
    EXPECT_NE(log.find("No tone-mapping operator"), std::string::npos) << log;
}

}
}

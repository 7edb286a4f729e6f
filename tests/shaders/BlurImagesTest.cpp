// The blur, dual-filtering and depth down-sample programs drawn on llvmpipe into float targets,
// pass by pass as the filters run them, and compared with what python computes from the
// formulas alone (tools/glsl_reference.py).
#include "FullScreenPassImages.h"

#include "shaders/BlurKernels.h"

#include <algorithm>

namespace hvn {
namespace {

using test::Near;
using test::ReadFloats;
using test::Target;

constexpr int kSize = 64;

class BlurImagesTest : public test::FullScreenPassImages {
protected:
    Target Input()
    {
        std::vector<float> pixels = ReadFloats("blur-input.f32");
        EXPECT_EQ(pixels.size(), size_t(kSize * kSize * 4));
        return NewTarget(kSize, kSize, false, pixels.data());
    }
};

TEST_F(BlurImagesTest, GaussianBlurMatchesTheReference)
{
    const Target source = Input();
    const Target temporary = NewTarget(kSize, kSize);
    const Target target = NewTarget(kSize, kSize);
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
        const GaussianTapTable horizontal = GaussianTaps(c.sigma, BlurAxis::Horizontal, source.width);
        const GaussianTapTable vertical = GaussianTaps(c.sigma, BlurAxis::Vertical, temporary.height);
        for (int i = 0; i < std::max(1, c.iterations); ++i) {
            glUseProgram(program);
            glUniform4fv(taps, 13, horizontal.values.data());
            Pass(program, i == 0 ? source : target, temporary);
            glUniform4fv(taps, 13, vertical.values.data());
            Pass(program, temporary, target);
        }
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference << " iterations " << c.iterations;
    }
}

TEST_F(BlurImagesTest, KawaseBlurMatchesTheReference)
{
    const Target source = Input();
    const Target temporary = NewTarget(kSize, kSize);
    const Target target = NewTarget(kSize, kSize);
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
            const Target& output = KawasePassWritesTarget(pass, kernel.passCount) ? target : temporary;
            glUseProgram(program);
            glUniform4f(glGetUniformLocation(program, "uSamplePixelSizeAndIteration"), 1.0f / float(source.width),
                        1.0f / float(source.height), kernel.distances[pass], 0.0f);
            Pass(program, *input, output);
            input = &output;
        }
        EXPECT_EQ(input, &target) << "the last pass writes the target";
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference;
    }
}

TEST_F(BlurImagesTest, DualFilteringMatchesTheReference)
{
    const Target source = Input();
    const Target destination = NewTarget(kSize, kSize);
    const Target levels[2] = {NewTarget(kSize >> 1, kSize >> 1), NewTarget(kSize >> 2, kSize >> 2)};
    const GLuint down = Program(PostProcessProgram::DualFilteringDown);
    const GLuint up = Program(PostProcessProgram::DualFilteringUp);
    auto sizes = [](GLuint program, const Target& input) {
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "uSamplePixelAndHalfPixelSizes"), 1.0f / float(input.width),
                    1.0f / float(input.height), 0.5f / float(input.width), 0.5f / float(input.height));
    };
    for (int n : {0, 1}) {
        for (int k = 0; k <= n; ++k) {
            const Target& input = k == 0 ? source : levels[k - 1];
            sizes(down, input);
            Pass(down, input, levels[k]);
        }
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
    ASSERT_EQ(depth.size(), size_t(kSize * kSize));
    const Target source = NewTarget(kSize, kSize, true, depth.data());
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    for (const char* op : {"min", "max"}) {
        const GLuint program = Program(std::string(op) == "min" ? PostProcessProgram::DepthDownsampleMin : PostProcessProgram::DepthDownsampleMax);
        const Target levels[2] = {NewTarget(kSize >> 1, kSize >> 1, true), NewTarget(kSize >> 2, kSize >> 2, true)};
        for (int k = 0; k < 2; ++k) {
            const Target& input = k == 0 ? source : levels[k - 1];
            glUseProgram(program);
            glUniform4f(glGetUniformLocation(program, "uViewportLookupScale"), 1.0f / float(input.width), 1.0f / float(input.height),
                        float(input.width), float(input.height));
            Pass(program, input, levels[k], "sDepthTex");
            const std::string reference = std::string("depth-") + op + std::to_string(k) + ".f32";
            EXPECT_TRUE(Near(ReadDepth(levels[k]), ReadFloats(reference.c_str()), 1e-6f)) << reference;
        }
    }
    glDisable(GL_DEPTH_TEST);
}

}
}

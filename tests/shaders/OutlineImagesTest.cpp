// The outline-and-shadow program drawn on llvmpipe with the pass plan of the effect, compared
// with the CPU dilation tools/glsl_reference.py computes from the same input.
#include "FullScreenPassImages.h"

#include "shaders/OutlineAndShadowEffect.h"

#include <cstdio>

namespace hvn {
namespace {

using test::Near;
using test::ReadFloats;
using test::Target;

// The size of the stored input image: 38 * 34 pixels of four floats, 5168 values in all.
constexpr int kWidth = 38;
constexpr int kHeight = 34;

class OutlineImagesTest : public test::FullScreenPassImages {
protected:
    // Draws every pass of the plan from `input`, each into the target or the temporary as the
    // plan says, and answers the target's pixels.
    std::vector<float> RunPasses(GLuint program, const Target& input, const Target& target, const Target& temporary,
                                 int32_t rings, int32_t width, uint32_t shadow)
    {
        // The count depends on the same three values as each pass, so both calls must get
        // identical arguments.
        const uint32_t count = OutlineAndShadowEffect::PassCount(rings, width, shadow);
        const Target* source = &input;
        for (uint32_t i = 0; i < count; ++i) {
            const OutlineAndShadowPass pass = OutlineAndShadowEffect::PassAt(i, count, rings, width, shadow);
            // The previous output is the next source, so the plan has to alternate between the two
            // images: a pass that sampled the image it draws into would have undefined results in
            // GL.
            const Target& output = pass.writesTarget ? target : temporary;
            glUseProgram(program);
            // glUniform calls act on the program in use, hence glUseProgram first.
            glUniform4fv(glGetUniformLocation(program, "uOutlineAndShadowColour"), 1, pass.colour.data());
            // The size of one texel in texture coordinates, here 1/38 and 1/34.
            glUniform4f(glGetUniformLocation(program, "uOutlineAndShadowRcpFrame"), 1.0f / float(kWidth), 1.0f / float(kHeight),
                        0.0f, 0.0f);
            glUniform1f(glGetUniformLocation(program, "uOutlineAndShadowSwitch"), pass.shadow ? 1.0f : 0.0f);
            glUniform1f(glGetUniformLocation(program, "uOutlineAndShadowClampSwitch"), pass.clamp ? 1.0f : 0.0f);
            Pass(program, *source, output);
            source = &output;
        }
        // Compares addresses, so it also fails for a plan of no passes, where the source is still
        // the input.
        EXPECT_EQ(source, &target) << "the last pass writes the target";
        return ReadColour(target);
    }
};

TEST_F(OutlineImagesTest, RingsAndShadowsMatchTheCpuDilation)
{
    std::vector<float> pixels = ReadFloats("outline-input.f32");
    // NewTarget gets a bare pointer without a length, so a short file has to end the test here.
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight * 4));
    const Target input = NewTarget(kWidth, kHeight, false, pixels.data());
    const Target target = NewTarget(kWidth, kHeight);
    const Target temporary = NewTarget(kWidth, kHeight);
    const GLuint program = Program(PostProcessProgram::OutlineAndShadow);
    struct Case {
        // The width is that of a ring, not of the image; it becomes the "r" part of the reference
        // name, while the rings become the "p" part.
        int32_t rings, width;
        uint32_t shadow;
    };
    // OUTLINE_CASES of tools/glsl_reference.py.
    const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {1, 1, 0x80402010}, {2, 1, 0xff336699}, {1, 2, 0x80000000}};
    for (const Case& c : cases) {
        char name[64];
        // The shadow is padded to eight hex digits: {2, 1, 0xff336699} reads
        // outline-p2-r1-sff336699.f32, and a shadow of 0 reads s00000000.
        std::snprintf(name, sizeof name, "outline-p%d-r%d-s%08x.f32", c.rings, c.width, c.shadow);
        // Grey in both images keeps the result of one case from passing for the next if a pass
        // draws nothing.
        Clear(target, 0.5f);
        Clear(temporary, 0.5f);
        // The tolerance is two steps of an 8-bit channel, about 0.0078.
        EXPECT_TRUE(Near(RunPasses(program, input, target, temporary, c.rings, c.width, c.shadow), ReadFloats(name), 2.0f / 255.0f))
            << name;
    }
}

TEST_F(OutlineImagesTest, ARingWidthOfZeroOrLessStillWritesTheClampedInput)
{
    std::vector<float> pixels = ReadFloats("outline-input.f32");
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight * 4));
    const Target input = NewTarget(kWidth, kHeight, false, pixels.data());
    const Target target = NewTarget(kWidth, kHeight);
    const Target temporary = NewTarget(kWidth, kHeight);
    const GLuint program = Program(PostProcessProgram::OutlineAndShadow);
    // Two rings and a shadow are requested, yet the expected image is that of no rings and no
    // shadow, so a width below 1 must drop both.
    for (int32_t width : {0, -3}) {
        Clear(target, 0.5f);
        EXPECT_TRUE(Near(RunPasses(program, input, target, temporary, 2, width, 0xff000000), ReadFloats("outline-p0-r1-s00000000.f32"),
                         2.0f / 255.0f))
            << width;
    }
}

}
}

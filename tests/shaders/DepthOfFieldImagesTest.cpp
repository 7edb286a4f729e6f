// The depth-of-field programs drawn on llvmpipe pass by pass as the effect runs them (focus map,
// its softening, the far and near scene blurs through the Kawase passes, the composite), with the
// uniforms the effect computes, and compared with what tools/glsl_reference.py computes from the
// formulas alone for a scene of a receding background, an object in focus and one in front.
#include "FullScreenPassImages.h"

#include "shaders/BlurKernels.h"
#include "shaders/DepthOfFieldEffect.h"

namespace hvn {
namespace {

using test::Near;
using test::ReadFloats;
using test::Target;

// The full-size inputs and the composite are 64x64, while dof-level0.f32 is loaded at half that,
// 32x32. The stored reference files have to match these sizes.
constexpr int kDepthOfFieldSize = 64;
constexpr float kNearClip = 1.0f;
constexpr float kFarClip = 1000.0f;
// Two steps of an 8-bit channel, about 0.0078.
constexpr float kTolerance = 2.0f / 255.0f;

// DOF_CASES of tools/glsl_reference.py: near blur, far blur, half-resolution flag, near and far
// level, bokeh, focus shift, focus kernel. Focus 100, near ramp 20 + 40, far ramp 50 + 100,
// kernels far 0 and near 3.
struct DofCase {
    // Also the key to the reference data: "far-half" is compared with dof-focus-far-half.f32 and
    // dof-far-half.f32, so a renamed case needs its files renamed too.
    const char* name;
    bool nearBlur, farBlur, halfResolution;
    // Given to the effect as both the near and the far level, which lets one input texture serve
    // both blurs.
    int32_t level;
    bool bokeh;
    // "both-defaults" differs from "both-half" in these two alone: shift 3 and kernel 2 instead of
    // 2 and 0.
    int32_t shift, focusKernel;
};
// clang-format off
constexpr DofCase kCases[] = {
    {"far-half",      false, true,  true,  1, false, 2, 0},
    {"far-full",      false, true,  false, 0, false, 2, 0},
    {"both-half",     true,  true,  true,  1, false, 2, 0},
    {"near-full",     true,  false, false, 0, false, 2, 0},
    {"both-full",     true,  true,  false, 0, false, 2, 0},
    {"both-level",    true,  true,  false, 1, false, 2, 0},
    {"bokeh-half",    true,  true,  true,  1, true,  2, 0},
    {"both-defaults", true,  true,  true,  1, false, 3, 2},
};
// clang-format on

class DepthOfFieldImagesTest : public test::FullScreenPassImages {
protected:
    // One setter serves programs that declare different subsets of these uniforms: a name the
    // program lacks gives location -1, which glUniform* silently ignores. The program must be
    // current first, since glUniform* writes to the one in use. The values stay with the program,
    // so they survive the later glUseProgram calls in Kawase.
    static void SetUniforms(GLuint program, const DepthOfFieldUniforms& values)
    {
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "uDofFocalPoint"), values.focalPoint);
        glUniform4fv(glGetUniformLocation(program, "uZBufferParams"), 1, values.zBufferParams.data());
        glUniform4fv(glGetUniformLocation(program, "uDofParams"), 1, values.dofParams.data());
        glUniform4fv(glGetUniformLocation(program, "uBokehParams"), 1, values.bokehParams.data());
        glUniform2fv(glGetUniformLocation(program, "uFocusSize"), 1, values.focusSize.data());
    }

    // The Kawase procedure: the passes of the kernel alternate between `target` and `temporary`
    // so that the last writes the target; the texel size is the source's throughout.
    static void Kawase(GLuint program, const Target& source, const Target& target, const Target& temporary, uint32_t kernelType)
    {
        const KawaseKernel& kernel = KawaseKernelFor(kernelType);
        const Target* input = &source;
        for (uint32_t pass = 0; pass < kernel.passCount; ++pass) {
            // With three passes the order is target, temporary, target; with two it is temporary,
            // target. A pass thus never reads the texture it is drawing into, and the source is
            // left untouched.
            const Target& output = KawasePassWritesTarget(pass, kernel.passCount) ? target : temporary;
            glUseProgram(program);
            // For a 64-wide source the step is 1/64 = 0.015625 in every pass, even when the
            // targets are smaller. Only the distance changes from pass to pass.
            glUniform4f(glGetUniformLocation(program, "uSamplePixelSizeAndIteration"), 1.0f / float(source.width),
                        1.0f / float(source.height), kernel.distances[pass], 0.0f);
            Pass(program, *input, output);
            input = &output;
        }
    }

    Target Load(const char* name, int width, int height, bool depth = false)
    {
        std::vector<float> pixels = ReadFloats(name);
        // A 64x64 colour file holds 16384 floats, a depth file 4096. EXPECT is used because
        // gtest's ASSERT macros need a function returning void.
        EXPECT_EQ(pixels.size(), size_t(width * height * (depth ? 1 : 4))) << name;
        return NewTarget(width, height, depth, pixels.data());
    }
};

TEST_F(DepthOfFieldImagesTest, FocusMapAndCompositeMatchTheReference)
{
    const Target colour = Load("dof-colour.f32", kDepthOfFieldSize, kDepthOfFieldSize);
    const Target depth = Load("dof-depth.f32", kDepthOfFieldSize, kDepthOfFieldSize, true);
    const Target level0 = Load("dof-level0.f32", kDepthOfFieldSize / 2, kDepthOfFieldSize / 2);
    const GLuint focusProgram = Program(PostProcessProgram::DepthOfFieldFocus);
    const GLuint filterProgram = Program(PostProcessProgram::DepthOfFieldFilter);
    const GLuint nearProgram = Program(PostProcessProgram::DepthOfFieldBlurNear);
    const GLuint farProgram = Program(PostProcessProgram::DepthOfFieldBlurFar);
    const GLuint composite = Program(PostProcessProgram::DepthOfField);
    const Target result = NewTarget(kDepthOfFieldSize, kDepthOfFieldSize);

    for (const DofCase& c : kCases) {
        // Names the case in any failure below. A failed ASSERT leaves the whole test, so later
        // cases do not run, whereas a failed EXPECT lets the loop go on.
        SCOPED_TRACE(c.name);
        // The effect's settings and computations; the passes are drawn here.
        DepthOfFieldEffect effect;
        effect.SetBlur(c.nearBlur, c.farBlur);
        effect.SetLevels(c.level, c.level, 0, c.halfResolution);
        effect.SetFocus(100.0f, 20.0f, 40.0f, 50.0f, 100.0f);
        effect.SetBokeh(c.bokeh, 0.5f, 0.9f, 1.5f, 1.25f);
        // The far and near kernels 0 and 3 are repeated in the blurs table below; change both
        // together.
        effect.SetKernels(0, 3, c.focusKernel);
        effect.SetFocusShift(c.shift);
        ASSERT_TRUE(effect.CanFocus(kNearClip, kFarClip));
        const std::array<uint32_t, 2> focusSize = effect.FocusSize(kDepthOfFieldSize, kDepthOfFieldSize);
        const DepthOfFieldUniforms uniforms = effect.UniformValues(kNearClip, kFarClip, focusSize[0], focusSize[1]);

        const Target focus1 = NewTarget(int(focusSize[0]), int(focusSize[1]));
        const Target focus2 = NewTarget(int(focusSize[0]), int(focusSize[1]));
        const Target focusTemporary = NewTarget(int(focusSize[0]), int(focusSize[1]));
        SetUniforms(focusProgram, uniforms);
        Pass(focusProgram, depth, focus1, "sSourceDepthTex");
        // focus2 holds the softened map that the blurs, the composite and the comparison all read;
        // focus1 is only the source of this step.
        Kawase(filterProgram, focus1, focus2, focusTemporary, uint32_t(c.focusKernel));

        // Both blurs draw from the single input chosen next, which is right only while the two
        // levels agree.
        ASSERT_EQ(effect.EffectiveNearLevel(), effect.EffectiveFarLevel());
        const Target& input = effect.EffectiveFarLevel() == 0 ? colour : level0;
        const std::array<uint32_t, 2> blurSize = effect.BlurSize(uint32_t(input.width), uint32_t(input.height));
        const Target blurFar = NewTarget(int(blurSize[0]), int(blurSize[1]));
        const Target blurNear = NewTarget(int(blurSize[0]), int(blurSize[1]));
        const Target blurTemporary = NewTarget(int(blurSize[0]), int(blurSize[1]));
        // The composite binds both blur textures in every case. In "near-full" nothing draws
        // blurFar, so without this clear it would sample whatever the new texture held.
        for (const Target* t : {&blurFar, &blurNear})
            Clear(*t);
        const struct {
            bool on;
            GLuint program;
            const Target* target;
            uint32_t kernel;
        } blurs[2] = {{c.farBlur, farProgram, &blurFar, 0}, {c.nearBlur, nearProgram, &blurNear, 3}};
        for (const auto& blur : blurs) {
            if (!blur.on)
                continue;
            Clear(blurTemporary);
            SetUniforms(blur.program, uniforms);
            // Depth and focus are bound once ahead of the passes, as Kawase changes only the input
            // it hands to Pass.
            Bind(blur.program, 1, "sSourceDepthTex", depth);
            Bind(blur.program, 2, "sFocusTex", focus2);
            Kawase(blur.program, input, *blur.target, blurTemporary, blur.kernel);
        }

        // The programs are shared by all cases and keep their uniforms, so each case has to set
        // its own again before drawing.
        SetUniforms(composite, uniforms);
        Bind(composite, 1, "sBlurFarTex", blurFar);
        Bind(composite, 2, "sBlurNearTex", blurNear);
        Bind(composite, 3, "sFocusTex", focus2);
        Bind(composite, 4, "sSourceDepthTex", depth);
        Pass(composite, colour, result);

        // Checking the focus map apart from the composite shows whether a mismatch starts in the
        // focus passes or in the blurs and composite after them.
        EXPECT_TRUE(Near(ReadColour(focus2), ReadFloats((std::string("dof-focus-") + c.name + ".f32").c_str()), kTolerance));
        EXPECT_TRUE(Near(ReadColour(result), ReadFloats((std::string("dof-") + c.name + ".f32").c_str()), kTolerance));
    }
}

}
}

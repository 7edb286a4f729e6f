// The blur holders and the depth down-sampler drawing through the render context on llvmpipe,
// with their temporaries from a render-target set, compared with what python computes from the
// formulas alone (tools/glsl_reference.py).
#include "shaders/BlurFilters.h"

#include "ProgramCacheSupport.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Side of the square inputs. The reference files are bare floats without a header, so a colour
// file must hold 64 * 64 * 4 = 16384 values and a depth file 64 * 64 = 4096.
constexpr uint32_t kSize = 64;
constexpr uint32_t kRgba32F = 1;

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// Takes the length from the end position, then rewinds and reads everything at once. A file that
// cannot be opened reports position -1, which is clamped to 0, so the result is an empty vector
// that Near refuses when it is the expected side.
std::vector<float> ReadFloats(const std::string& name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<float> values(size_t(std::max<std::streamoff>(0, in.tellg())) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

::testing::AssertionResult Near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    // An empty expectation fails even against an empty result, otherwise a missing reference file
    // could pass as a match.
    if (actual.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        // Written as a negated "within tolerance" because every comparison with NaN is false: a
        // NaN pixel fails here, while a plain "greater than tolerance" test would let it through.
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure() << "value " << i << ": " << actual[i] << " against " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// Supplies the filters with what they need from outside: a render-target set for their temporaries
// and a full-screen quad. Inputs and outputs come from Colour and Depth; the Read functions fetch
// results as floats in the layout of the reference files.
class BlurFiltersTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
        ProgramCacheFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked before anything here relies on the context.
        if (HasFatalFailure())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        // The strip in the winding the full-screen presets keep.
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        // Twenty floats make four vertices of x, y, z, u, v. Corner (-1, -1) carries (0, 0) and
        // corner (1, 1) carries (1, 1), so the strip covers the viewport and the picture is not
        // flipped.
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
    }

    void TearDown() override
    {
        // Members are destroyed only after TearDown returns, when the state library, the program
        // cache and the base fixture have already been taken down. The targets and the buffer are
        // therefore emptied by hand first.
        made.clear();
        targets.Clear();
        quadVertices.Release();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
    }

    // Makes a float target with one colour texture and no depth. When given, pixels must hold
    // width * height * 4 floats, since the upload reads that many; without it the contents are
    // left unset and a draw has to fill them.
    FrameBuffer& Colour(uint32_t width, uint32_t height, const std::vector<float>* pixels = nullptr)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = kRgba32F;
        desc.mipLevels = 1;
        made.push_back(FrameBuffer::CreateShared("BlurTestTarget", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent));
        EXPECT_TRUE(made.back());
        GpuTexture* texture = made.back()->GetColourTextures()[0];
        // Sampled bilinearly with clamp to edge, as the reference samples.
        texture->SetSamplerState(PredefinedStates::Sampler(4), true);
        if (pixels != nullptr) {
            glBindTexture(GL_TEXTURE_2D, texture->Name());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, pixels->data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        // The reference stays valid when later calls grow the vector: that moves the shared
        // pointers, not the frame buffers they own.
        return *made.back();
    }

    // The depth-only counterpart of Colour, with one float per texel in pixels. The format is the
    // caller's choice, because the test reads from 32-bit depth and writes into 16-bit depth.
    FrameBuffer& Depth(uint32_t width, uint32_t height, uint32_t format, const std::vector<float>* pixels = nullptr)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.mipLevels = 1;
        made.push_back(FrameBuffer::CreateShared("BlurTestDepth", GL_TEXTURE_2D, nullptr, 0, desc, FrameBuffer::kPersistent));
        EXPECT_TRUE(made.back());
        if (pixels != nullptr) {
            glBindTexture(GL_TEXTURE_2D, made.back()->GetDepthTexture()->Name());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT, pixels->data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        return *made.back();
    }

    // Reads the whole first colour texture, four floats per texel. Only the read binding is
    // touched. The tests call Finish on the context first, so that the draws are complete before
    // this direct GL read.
    static std::vector<float> ReadColour(FrameBuffer& target)
    {
        const TextureDesc& desc = target.GetColourTextures()[0]->Desc();
        std::vector<float> values(size_t(desc.width) * desc.height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Name());
        glReadPixels(0, 0, GLsizei(desc.width), GLsizei(desc.height), GL_RGBA, GL_FLOAT, values.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return values;
    }

    static std::vector<float> ReadDepth(FrameBuffer& target)
    {
        const TextureDesc& desc = target.GetDepthTexture()->Desc();
        std::vector<float> values(size_t(desc.width) * desc.height);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Name());
        glReadPixels(0, 0, GLsizei(desc.width), GLsizei(desc.height), GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return values;
    }

    // Also true for a set without entries, so on its own it does not show that a temporary was
    // ever taken.
    bool AllTargetsFree() const
    {
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            if (!entry.IsFree())
                return false;
        }
        return true;
    }

    RenderTargetSet targets {"GlobalRTManager"};
    GpuBuffer quadVertices;
    // Keeps every target made by Colour and Depth alive until TearDown, since the tests hold plain
    // references.
    std::vector<SharedPtr<FrameBuffer>> made;
};

TEST_F(BlurFiltersTest, GaussianBlurMatchesTheReferenceAndReusesItsTemporary)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    ASSERT_EQ(input.size(), size_t(kSize * kSize * 4));
    FrameBuffer& source = Colour(kSize, kSize, &input);
    FrameBuffer& target = Colour(kSize, kSize);
    GaussianBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildPrograms());
    struct Case {
        float sigma;
        int32_t iterations;
        const char* reference;
    };
    // An iteration count of 0 or less still draws one pair.
    const Case cases[] = {
        {0.0f, 1, "gauss-s0-i1.f32"}, {0.0f, 2, "gauss-s0-i2.f32"}, {2.0f, 1, "gauss-s2-i1.f32"}, {2.0f, 2, "gauss-s2-i2.f32"},
        {5.0f, 1, "gauss-s5-i1.f32"}, {5.0f, -3, "gauss-s5-i1.f32"}, {5.0f, 2, "gauss-s5-i2.f32"},
    };
    // In an AddressSanitizer build leak tracking stays off until the test returns. Elsewhere the
    // struct is empty and the variable has no effect, hence the attribute.
    [[maybe_unused]] LeakCheckPause pause;
    for (const Case& c : cases) {
        blur.Run(*context, &target, *source.GetColourTextures()[0], c.iterations, -1, c.sigma);
        context->Gl().Finish();
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference << " iterations " << c.iterations;
    }
    // Seven runs of one size must leave a single entry, which shows that each run handed the
    // temporary back and the next one took it again.
    ASSERT_EQ(targets.Entries().size(), 1u);
    EXPECT_STREQ(targets.Entries()[0].frameBuffer->DebugName(), "GaussianBlurRT");
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(BlurFiltersTest, KawaseBlurMatchesTheReferenceWithTheLastPassInTheTarget)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    FrameBuffer& source = Colour(kSize, kSize, &input);
    FrameBuffer& target = Colour(kSize, kSize);
    KawaseBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildProgram());
    DrawState base;
    PredefinedStates* library = PredefinedStates::Instance();
    // These pointers lead into the tables of the state library, so base may only be used while the
    // instance made in SetUp exists.
    base.MutablePipelineState().blend = &library->blendStates[0].state;
    base.MutablePipelineState().raster = &library->rasterStates[0].state;
    base.MutablePipelineState().depthStencil = &library->depthStencilStates[6].state;
    [[maybe_unused]] LeakCheckPause pause;
    for (uint32_t type : {0u, 3u, 5u, 9u}) {
        const uint32_t drawsBefore = context->Statistics().drawCalls;
        blur.Run(*context, base, &target, *source.GetColourTextures()[0], type);
        context->Gl().Finish();
        // Types above 5 fall back to kernel 0: type 9 must draw 2 passes and match kawase-0, while
        // type 3 must draw 5 and type 5 must draw 10.
        const uint32_t reference = type > 5 ? 0 : type;
        constexpr uint32_t kPasses[] = {2, 3, 4, 5, 7, 10};
        // The counter keeps running across draws, so each run is measured as a difference.
        EXPECT_EQ(context->Statistics().drawCalls - drawsBefore, kPasses[reference]) << type;
        EXPECT_TRUE(Near(ReadColour(target), ReadFloats("kawase-" + std::to_string(reference) + ".f32"), 1e-3f)) << type;
    }
    base.Release();
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(BlurFiltersTest, DualFilteringMatchesTheReferenceOverNPlusOneLevels)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    FrameBuffer& source = Colour(kSize, kSize, &input);
    FrameBuffer& destination = Colour(kSize, kSize);
    DualFilteringBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildPrograms());
    [[maybe_unused]] LeakCheckPause pause;
    for (int32_t n : {0, 1}) {
        const uint32_t drawsBefore = context->Statistics().drawCalls;
        blur.Run(*context, *source.GetColourTextures()[0], destination, n);
        context->Gl().Finish();
        // Each level is drawn once on the way down and once on the way up: n = 0 gives 2 draws, n
        // = 1 gives 4.
        EXPECT_EQ(context->Statistics().drawCalls - drawsBefore, uint32_t(2 * (n + 1)));
        EXPECT_TRUE(Near(ReadColour(destination), ReadFloats("dual-" + std::to_string(n) + ".f32"), 1e-3f)) << n;
    }
    EXPECT_TRUE(AllTargetsFree());
    size_t levels = 0;
    for (const RenderTargetSet::Entry& entry : targets.Entries())
        levels += std::string(entry.frameBuffer->DebugName()) == "DualFilteringBlurFilterRT" ? 1 : 0;
    // The run with n = 0 needs one level and the run with n = 1 needs two. A total of 2 rather
    // than 3 shows that the second run reused the first level.
    EXPECT_EQ(levels, 2u);
}

TEST_F(BlurFiltersTest, DepthLevelsKeepTheNearestOrFarthestOfEachBlock)
{
    const std::vector<float> input = ReadFloats("depth-input.f32");
    ASSERT_EQ(input.size(), size_t(kSize * kSize));
    FrameBuffer& source = Depth(kSize, kSize, TextureFormatId::kDepth32F, &input);
    DepthDownsampler downsampler(targets, quadVertices);
    ASSERT_TRUE(downsampler.BuildPrograms());
    [[maybe_unused]] LeakCheckPause pause;
    for (const char* op : {"min", "max"}) {
        // Fresh targets for each operation, 32 and 16 texels wide, so the "max" round cannot pass
        // on depths left by the "min" round.
        FrameBuffer* levels[2] = {&Depth(kSize / 2, kSize / 2, TextureFormatId::kDepth16),
                                  &Depth(kSize / 4, kSize / 4, TextureFormatId::kDepth16)};
        downsampler.Run(*context, levels, 2, *source.GetDepthTexture(), 2, std::string(op) == "max");
        context->Gl().Finish();
        for (int k = 0; k < 2; ++k) {
            const std::string reference = std::string("depth-") + op + std::to_string(k) + ".f32";
            // 16-bit depth holds each value within half a step.
            EXPECT_TRUE(Near(ReadDepth(*levels[k]), ReadFloats(reference), 1.0f / 65535.0f)) << reference;
        }
    }
}

}
}

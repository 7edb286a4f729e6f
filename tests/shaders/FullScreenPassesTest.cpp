// The blur holders, the depth down-sampler and the average luminance drawing through the render
// context on llvmpipe, with their targets from a render-target set, compared with what python
// computes from the formulas alone (tools/glsl_reference.py).
#include "shaders/AverageLuminance.h"
#include "shaders/BlurFilters.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ToneMapBloomEffect.h"

#include "ProgramCacheSupport.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/DeviceCapabilities.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "core/HeapShared.h"
#include "shaders/SourceProgramCache.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr uint32_t kFullScreenSize = 64;
constexpr uint32_t kFullScreenRgba32F = 1;

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit.
struct FullScreenLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    FullScreenLeakCheckPause() { __lsan_disable(); }
    ~FullScreenLeakCheckPause() { __lsan_enable(); }
#endif
};

std::vector<float> ReadFloats(const std::string& name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<float> values(size_t(std::max<std::streamoff>(0, in.tellg())) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

::testing::AssertionResult FullScreenNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    if (actual.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure() << "value " << i << ": " << actual[i] << " against " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

class FullScreenPassesTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
        ProgramCacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        // The strip in the winding the full-screen presets keep.
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
    }

    void TearDown() override
    {
        made.clear();
        targets.Clear();
        quadVertices.Release();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
    }

    FrameBuffer& Colour(uint32_t width, uint32_t height, const std::vector<float>* pixels = nullptr)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = kFullScreenRgba32F;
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
        return *made.back();
    }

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

    // The input of the blur references as a target; left unfilled (and the test failed) when the
    // file does not hold 64 x 64 RGBA values.
    FrameBuffer& BlurInput()
    {
        const std::vector<float> input = ReadFloats("blur-input.f32");
        const bool whole = input.size() == size_t(kFullScreenSize * kFullScreenSize * 4);
        EXPECT_TRUE(whole) << input.size() << " values";
        return Colour(kFullScreenSize, kFullScreenSize, whole ? &input : nullptr);
    }

    // The state a caller of the Kawase blur draws on: the first blend and raster presets and
    // depth preset 6.
    static void SetKawaseBaseState(DrawState& base)
    {
        PredefinedStates* library = PredefinedStates::Instance();
        base.MutablePipelineState().blend = &library->blendStates[0].state;
        base.MutablePipelineState().raster = &library->rasterStates[0].state;
        base.MutablePipelineState().depthStencil = &library->depthStencilStates[6].state;
    }

    bool AllTargetsFree() const
    {
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            if (!entry.IsFree())
                return false;
        }
        return true;
    }

    // A composite drawn through the tone-map effect into an 8 x 8 RGBA8 destination, from the
    // scene and with the tone parameters the composite references were computed with. The run
    // arguments point at the frame, so the whole is filled in place and never copied.
    struct Composite {
        FrameBuffer* scene = nullptr;
        SharedPtr<FrameBuffer> destination;
        PostProcessFrame frame;
        PostProcessRunArgs args;
    };

    void PrepareComposite(Composite& composite, const char* destinationName)
    {
        const std::vector<float> scenePixels = ReadFloats("composite-scene.f32");
        ASSERT_EQ(scenePixels.size(), 8u * 8u * 4u);
        composite.scene = &Colour(8, 8, &scenePixels);
        TextureDesc desc;
        desc.width = 8;
        desc.height = 8;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        composite.destination = FrameBuffer::CreateShared(destinationName, GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
        ASSERT_TRUE(composite.destination);
        composite.frame.toneParameters = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};
        composite.frame.targets = &targets;
        composite.args.context = context;
        composite.args.target = composite.destination.Get();
        composite.args.source = composite.scene->GetColourTextures()[0];
        composite.args.viewport = ViewportRect {0, 0, 8, 8, 0.0f, 1.0f};
        composite.args.quadVertices = &quadVertices;
        composite.args.frame = &composite.frame;
    }

    // The 1 x 1 average luminance the composite reads. Made before a draw where it can be: the
    // fill binds a texture behind the context's back.
    void SetCompositeAverage(Composite& composite, float average)
    {
        const std::vector<float> pixels {average, 0.0f, 0.0f, 1.0f};
        composite.frame.luminanceTexture = Colour(1, 1, &pixels).GetColourTextures()[0];
    }

    // The destination cleared to magenta, the effect run once, and what it drew as 0..1 values.
    std::vector<float> DrawComposite(ToneMapBloomEffect& effect, Composite& composite)
    {
        context->ClearColour(composite.destination.Get(), 1.0f, 0.0f, 1.0f, 1.0f);
        effect.Run(composite.args);
        context->Gl().Finish();
        std::vector<uint8_t> bytes(8 * 8 * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, composite.destination->Name());
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        std::vector<float> drawn(bytes.begin(), bytes.end());
        for (float& value : drawn)
            value /= 255.0f;
        return drawn;
    }

    // Bloom and tone mapping switched on with the bloom settings of the composite-bloom
    // references: the first tone operator, a threshold of 0.4 and a scale of 0.75, each filter's
    // reference strength (Kawase kernel 3, one dual-filtering iteration, Gaussian sigma 5 in one
    // pair), read from `level` and blurred by `filter`.
    static ToneMapBloomSettings& SetReferenceBloom(ToneMapBloomEffect& effect, int32_t filter, int32_t level)
    {
        effect.SetEnabled(true);
        effect.SetBloomEnabled(true);
        effect.SetToneMappingEnabled(true);
        ToneMapBloomSettings& settings = effect.Settings();
        settings.toneOperator = 0;
        settings.bloomFilter = filter;
        settings.kawaseKernel = 3;
        settings.dualIterations = 1;
        settings.gaussianSigma = 5.0f;
        settings.gaussianIterations = 0;
        settings.brightPassLevel = level;
        settings.brightnessThreshold = 0.4f;
        settings.bloomScale = 0.75f;
        return settings;
    }

    RenderTargetSet targets {"GlobalRTManager"};
    GpuBuffer quadVertices;
    std::vector<SharedPtr<FrameBuffer>> made;
};

TEST_F(FullScreenPassesTest, GaussianBlurMatchesTheReferenceAndReusesItsTemporary)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    ASSERT_EQ(input.size(), size_t(kFullScreenSize * kFullScreenSize * 4));
    FrameBuffer& source = Colour(kFullScreenSize, kFullScreenSize, &input);
    FrameBuffer& target = Colour(kFullScreenSize, kFullScreenSize);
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
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const Case& c : cases) {
        blur.Run(*context, &target, *source.GetColourTextures()[0], c.iterations, -1, c.sigma);
        context->Gl().Finish();
        EXPECT_TRUE(FullScreenNear(ReadColour(target), ReadFloats(c.reference), 1e-3f)) << c.reference << " iterations " << c.iterations;
    }
    ASSERT_EQ(targets.Entries().size(), 1u);
    EXPECT_STREQ(targets.Entries()[0].frameBuffer->DebugName(), "GaussianBlurRT");
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(FullScreenPassesTest, GaussianBlurOfAnArrayReadsTheGivenSlice)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    ASSERT_EQ(input.size(), size_t(kFullScreenSize * kFullScreenSize * 4));
    // Two layers: a flat grey one, then the blur input.
    TextureDesc desc;
    desc.width = kFullScreenSize;
    desc.height = kFullScreenSize;
    desc.depth = 2;
    desc.format = kFullScreenRgba32F;
    desc.mipLevels = 1;
    Texture2DArray layers;
    ASSERT_TRUE(layers.CreateStorage(desc));
    layers.SetSamplerState(PredefinedStates::Sampler(4), true);
    const std::vector<float> grey(input.size(), 0.25f);
    glBindTexture(GL_TEXTURE_2D_ARRAY, layers.Name());
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, GLsizei(kFullScreenSize), GLsizei(kFullScreenSize), 1, GL_RGBA, GL_FLOAT, grey.data());
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 1, GLsizei(kFullScreenSize), GLsizei(kFullScreenSize), 1, GL_RGBA, GL_FLOAT, input.data());
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    FrameBuffer& target = Colour(kFullScreenSize, kFullScreenSize);
    GaussianBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildPrograms());
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    blur.Run(*context, &target, layers, 1, 1, 2.0f);
    context->Gl().Finish();
    EXPECT_TRUE(FullScreenNear(ReadColour(target), ReadFloats("gauss-s2-i1.f32"), 1e-3f));
    // The grey layer blurs into itself (alpha is always written as 1).
    blur.Run(*context, &target, layers, 2, 0, 5.0f);
    context->Gl().Finish();
    std::vector<float> flat(input.size(), 0.25f);
    for (size_t i = 3; i < flat.size(); i += 4)
        flat[i] = 1.0f;
    EXPECT_TRUE(FullScreenNear(ReadColour(target), flat, 1e-3f));
    EXPECT_TRUE(AllTargetsFree());
    layers.ReleaseGLTexture();
}

TEST_F(FullScreenPassesTest, KawaseBlurMatchesTheReferenceWithTheLastPassInTheTarget)
{
    FrameBuffer& source = BlurInput();
    FrameBuffer& target = Colour(kFullScreenSize, kFullScreenSize);
    KawaseBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildProgram());
    DrawState base;
    SetKawaseBaseState(base);
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (uint32_t type : {0u, 3u, 5u, 9u}) {
        const uint32_t drawsBefore = context->Statistics().drawCalls;
        blur.Run(*context, base, &target, *source.GetColourTextures()[0], type);
        context->Gl().Finish();
        const uint32_t reference = type > 5 ? 0 : type;
        constexpr uint32_t kPasses[] = {2, 3, 4, 5, 7, 10};
        EXPECT_EQ(context->Statistics().drawCalls - drawsBefore, kPasses[reference]) << type;
        EXPECT_TRUE(FullScreenNear(ReadColour(target), ReadFloats("kawase-" + std::to_string(reference) + ".f32"), 1e-3f)) << type;
    }
    base.Release();
    EXPECT_TRUE(AllTargetsFree());
}

// The depth of field draws its own programs through the chain's Kawase blur and may give them
// back (and the cache destroy them) between two runs; the blur must not hold on to anything of a
// program past its pass. Under AddressSanitizer a stale reference shows as a read of freed memory.
TEST_F(FullScreenPassesTest, KawaseBlurKeepsNothingOfACallersProgramBetweenRuns)
{
    FrameBuffer& source = BlurInput();
    FrameBuffer& target = Colour(kFullScreenSize, kFullScreenSize);
    KawaseBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildProgram());
    DrawState base;
    SetKawaseBaseState(base);
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (int round = 0; round < 2; ++round) {
        SharedPtr<ShaderProgram> callers = PostProcessEffect::ObtainProgram(PostProcessProgram::DepthOfFieldFilter);
        ASSERT_TRUE(callers);
        blur.Run(*context, base, &target, *source.GetColourTextures()[0], 0, callers.Get());
        context->Gl().Finish();
        // The caller's program is the cache's only other user: giving it back destroys it.
        PostProcessEffect::GiveBackAndDrop(callers);
        EXPECT_EQ(SourceProgramCache::Instance()->Size(), 1u);
        blur.Run(*context, base, &target, *source.GetColourTextures()[0], 0);
        context->Gl().Finish();
        EXPECT_TRUE(FullScreenNear(ReadColour(target), ReadFloats("kawase-0.f32"), 1e-3f)) << round;
    }
    base.Release();
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(FullScreenPassesTest, DualFilteringMatchesTheReferenceOverNPlusOneLevels)
{
    FrameBuffer& source = BlurInput();
    FrameBuffer& destination = Colour(kFullScreenSize, kFullScreenSize);
    DualFilteringBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildPrograms());
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (int32_t n : {0, 1}) {
        const uint32_t drawsBefore = context->Statistics().drawCalls;
        blur.Run(*context, *source.GetColourTextures()[0], destination, n);
        context->Gl().Finish();
        EXPECT_EQ(context->Statistics().drawCalls - drawsBefore, uint32_t(2 * (n + 1)));
        EXPECT_TRUE(FullScreenNear(ReadColour(destination), ReadFloats("dual-" + std::to_string(n) + ".f32"), 1e-3f)) << n;
    }
    EXPECT_TRUE(AllTargetsFree());
    size_t levels = 0;
    for (const RenderTargetSet::Entry& entry : targets.Entries())
        levels += std::string(entry.frameBuffer->DebugName()) == "DualFilteringBlurFilterRT" ? 1 : 0;
    EXPECT_EQ(levels, 2u);
}

TEST_F(FullScreenPassesTest, DepthLevelsKeepTheNearestOrFarthestOfEachBlock)
{
    const std::vector<float> input = ReadFloats("depth-input.f32");
    ASSERT_EQ(input.size(), size_t(kFullScreenSize * kFullScreenSize));
    FrameBuffer& source = Depth(kFullScreenSize, kFullScreenSize, TextureFormatId::kDepth32F, &input);
    DepthDownsampler downsampler(targets, quadVertices);
    ASSERT_TRUE(downsampler.BuildPrograms());
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const char* op : {"min", "max"}) {
        FrameBuffer* levels[2] = {&Depth(kFullScreenSize / 2, kFullScreenSize / 2, TextureFormatId::kDepth16),
                                  &Depth(kFullScreenSize / 4, kFullScreenSize / 4, TextureFormatId::kDepth16)};
        downsampler.Run(*context, levels, 2, *source.GetDepthTexture(), 2, std::string(op) == "max");
        context->Gl().Finish();
        for (int k = 0; k < 2; ++k) {
            const std::string reference = std::string("depth-") + op + std::to_string(k) + ".f32";
            // 16-bit depth holds each value within half a step.
            EXPECT_TRUE(FullScreenNear(ReadDepth(*levels[k]), ReadFloats(reference), 1.0f / 65535.0f)) << reference;
        }
    }
}

// One row of luminance.txt: the measured value, ten adapted values at 1/60 s, the value after a
// step of 0 and after an instant adaptation.
struct LuminanceRow {
    float measured = 0.0f;
    std::vector<float> adapted;
    float still = 0.0f;
    float instant = 0.0f;
};

LuminanceRow ReadLuminanceRow(const std::string& storage)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / "luminance.txt");
    std::string line;
    LuminanceRow row;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != storage)
            continue;
        fields >> row.measured;
        row.adapted.resize(10);
        for (float& value : row.adapted)
            fields >> value;
        fields >> row.still >> row.instant;
    }
    return row;
}

// The value of a 1 x 1 luminance target: red of a float target, or the packed RGBA8 bytes.
float ReadLuminance(GpuTexture& texture, int32_t encoding)
{
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.Name(), 0);
    float value = -1.0f;
    if (encoding == AverageLuminance::kPackedEncoding) {
        uint8_t bytes[4] = {};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
        value = (float(bytes[0]) / 16777216.0f + float(bytes[1]) / 65536.0f + float(bytes[2]) / 256.0f + float(bytes[3])) / 256.0f;
    } else {
        float rgba[4] = {};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, rgba);
        value = rgba[0];
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &frameBuffer);
    return value;
}

// Whether GL samples the texture with nearest filtering and clamp to edge (its binding put back).
bool ReadTexelForTexel(GpuTexture* texture)
{
    if (texture == nullptr)
        return false;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture->Name());
    GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return minFilter == GL_NEAREST && magFilter == GL_NEAREST && wrapS == GL_CLAMP_TO_EDGE && wrapT == GL_CLAMP_TO_EDGE;
}

bool RelativelyNear(float actual, float expected, float tolerance = 1e-3f)
{
    return std::fabs(actual - expected) <= tolerance * std::max(std::fabs(expected), 1e-6f);
}

TEST_F(FullScreenPassesTest, LuminanceIsMeasuredAndAdaptedAsTheReferenceForBothStorages)
{
    const std::vector<float> level = ReadFloats("lum-level1.f32");
    ASSERT_EQ(level.size(), size_t(16 * 16 * 4));
    FrameBuffer& source = Colour(16, 16, &level);
    struct Case {
        uint32_t format;
        const char* storage;
        int32_t encoding;
    };
    const Case cases[] = {{11, "float", AverageLuminance::kFloatEncoding}, {7, "packed", AverageLuminance::kPackedEncoding}};
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage);
        const LuminanceRow row = ReadLuminanceRow(c.storage);
        ASSERT_EQ(row.adapted.size(), 10u);
        AverageLuminance luminance(targets, quadVertices);
        ASSERT_TRUE(luminance.Init(c.format));
        EXPECT_EQ(luminance.Encoding(), c.encoding);
        for (size_t reduction = 0; reduction < AverageLuminance::kReductionCount; ++reduction)
            EXPECT_TRUE(ReadTexelForTexel(luminance.ReductionTexture(reduction))) << "reduction " << reduction;
        for (size_t step = 0; step < 10; ++step) {
            luminance.Run(*context, *source.GetColourTextures()[0], 1.0f / 60.0f, 0.5f);
            context->Gl().Finish();
            // The current and the previous adapted target take turns.
            if (step < 2) {
                EXPECT_TRUE(ReadTexelForTexel(luminance.AdaptedTexture())) << "adapted " << step;
            }
            if (step == 0) {
                const float measured = ReadLuminance(*luminance.MeasuredTexture(), c.encoding);
                EXPECT_TRUE(RelativelyNear(measured, row.measured)) << measured << " against " << row.measured;
            }
            const float adapted = ReadLuminance(*luminance.AdaptedTexture(), c.encoding);
            EXPECT_TRUE(RelativelyNear(adapted, row.adapted[step])) << step << ": " << adapted << " against " << row.adapted[step];
        }
        // A fresh start: a step of 0 keeps the first frame's 1; a speed of 0 adapts at once.
        ASSERT_TRUE(luminance.Init(c.format));
        luminance.Run(*context, *source.GetColourTextures()[0], 0.0f, 0.5f);
        context->Gl().Finish();
        EXPECT_TRUE(RelativelyNear(ReadLuminance(*luminance.AdaptedTexture(), c.encoding), row.still));
        // Steps that are negative or not finite pass no time either.
        for (float step : {-1.0f / 60.0f, std::nanf(""), INFINITY, -INFINITY}) {
            luminance.Run(*context, *source.GetColourTextures()[0], step, 0.5f);
            context->Gl().Finish();
            const float adapted = ReadLuminance(*luminance.AdaptedTexture(), c.encoding);
            EXPECT_TRUE(RelativelyNear(adapted, row.still)) << step << ": " << adapted << " against " << row.still;
        }
        for (float speed : {0.0f, -2.0f, std::nanf(""), INFINITY}) {
            luminance.Run(*context, *source.GetColourTextures()[0], 1.0f / 60.0f, speed);
            context->Gl().Finish();
            const float adapted = ReadLuminance(*luminance.AdaptedTexture(), c.encoding);
            EXPECT_TRUE(RelativelyNear(adapted, row.instant)) << speed << ": " << adapted << " against " << row.instant;
        }
        luminance.Release();
    }
    EXPECT_TRUE(AllTargetsFree());
}

// Uniform scenes of luminance-uniform.txt: the time constant follows the measured brightness
// (one step from the first frame's 1.0 shows it), and the packed storage keeps a log value of 0
// as 0.5 and saturates logarithms beyond 16 where the float storage keeps them.
TEST_F(FullScreenPassesTest, UniformScenesAdaptWithTheirTimeConstantAndPackedLogValuesSaturate)
{
    struct Row {
        std::string name;
        std::string storage;
        float value = 0.0f;
        float logValue = 0.0f;
        float measured = 0.0f;
        float adapted = 0.0f;
        FrameBuffer* source = nullptr;
    };
    std::vector<Row> rows;
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / "luminance-uniform.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row row;
        fields >> row.name >> row.storage >> row.value >> row.logValue >> row.measured >> row.adapted;
        ASSERT_TRUE(fields) << line;
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 6u);
    // Every source is filled before the first run, while the context's texture bindings are not
    // yet in use: the fill binds textures behind its back.
    for (Row& row : rows) {
        const std::vector<float> pixels(16 * 16 * 4, row.value);
        row.source = &Colour(16, 16, &pixels);
    }
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + row.storage);
        const bool packed = row.storage == "packed";
        const int32_t encoding = packed ? AverageLuminance::kPackedEncoding : AverageLuminance::kFloatEncoding;
        AverageLuminance luminance(targets, quadVertices);
        ASSERT_TRUE(luminance.Init(packed ? 7 : 11));
        luminance.Run(*context, *row.source->GetColourTextures()[0], 1.0f / 60.0f, 0.5f);
        context->Gl().Finish();
        ASSERT_NE(luminance.ReductionTexture(0), nullptr);
        const float stored = ReadLuminance(*luminance.ReductionTexture(0), encoding);
        const float readLog = packed ? (stored - 0.5f) * 32.0f : stored;
        EXPECT_LE(std::fabs(readLog - row.logValue), 1e-3f * std::max(1.0f, std::fabs(row.logValue)))
            << readLog << " against " << row.logValue;
        if (row.name == "zero-log") {
            EXPECT_NEAR(stored, 0.5f, 1e-6f);
        }
        const float measured = ReadLuminance(*luminance.MeasuredTexture(), encoding);
        EXPECT_TRUE(RelativelyNear(measured, row.measured)) << measured << " against " << row.measured;
        const float adapted = ReadLuminance(*luminance.AdaptedTexture(), encoding);
        EXPECT_TRUE(RelativelyNear(adapted, row.adapted)) << adapted << " against " << row.adapted;
        luminance.Release();
    }
    EXPECT_TRUE(AllTargetsFree());
}

// A format no target can be made in leaves nothing held: Init fails, the stage has no textures
// and a run draws nothing; a later Init with a usable format works.
TEST_F(FullScreenPassesTest, ALuminanceFormatWithoutTargetsFailsAndHoldsNothing)
{
    AverageLuminance luminance(targets, quadVertices);
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    EXPECT_FALSE(luminance.Init(kTextureFormatCount + 5));
    EXPECT_EQ(luminance.Format(), 0u);
    EXPECT_EQ(luminance.AdaptedTexture(), nullptr);
    EXPECT_EQ(luminance.MeasuredTexture(), nullptr);
    for (const SharedPtr<ShaderProgram>& program : luminance.Programs())
        EXPECT_FALSE(program);
    EXPECT_TRUE(AllTargetsFree());
    const std::vector<float> pixels(16 * 16 * 4, 0.5f);
    FrameBuffer& source = Colour(16, 16, &pixels);
    luminance.Run(*context, *source.GetColourTextures()[0], 1.0f / 60.0f, 0.5f);
    EXPECT_TRUE(AllTargetsFree());
    ASSERT_TRUE(luminance.Init(11));
    EXPECT_EQ(luminance.Encoding(), AverageLuminance::kFloatEncoding);
    EXPECT_NE(luminance.AdaptedTexture(), nullptr);
    luminance.Release();
    EXPECT_TRUE(AllTargetsFree());
}

TEST(AverageLuminanceRules, CandidateFormatsAndTheExposureSpeedMultiplier)
{
    DeviceCapabilities caps;
    EXPECT_EQ(AverageLuminance::CandidateFormats(caps), (std::vector<uint32_t> {7}));
    caps.renderableRGBA32F = true;
    EXPECT_EQ(AverageLuminance::CandidateFormats(caps), (std::vector<uint32_t> {11, 7}));
    caps.renderableRGBA16F = true;
    EXPECT_EQ(AverageLuminance::CandidateFormats(caps), (std::vector<uint32_t> {21, 11, 4, 7}));
    caps.renderableRGBA32F = false;
    EXPECT_EQ(AverageLuminance::CandidateFormats(caps), (std::vector<uint32_t> {21, 4, 7}));
    EXPECT_FLOAT_EQ(AverageLuminance::ExposureSpeedMultiplier(0.5f), 2.0f);
    for (float unusable : {0.0f, -1.0f, std::nanf(""), INFINITY, -INFINITY, 1e-40f})
        EXPECT_EQ(AverageLuminance::ExposureSpeedMultiplier(unusable), 0.0f) << unusable;
}

// The bloom through each filter the settings can choose: the bright pass of the input blurred by
// the chain's Kawase, dual-filtering or Gaussian holder, added to the scene before the tone curve.
TEST_F(FullScreenPassesTest, TheBloomIsBlurredByTheFilterTheSettingsChoose)
{
    Composite composite;
    ASSERT_NO_FATAL_FAILURE(PrepareComposite(composite, "BloomDestination"));
    SetCompositeAverage(composite, 0.5f);
    KawaseBlur kawase(targets, quadVertices);
    DualFilteringBlur dual(targets, quadVertices);
    GaussianBlur gaussian(targets, quadVertices);
    ASSERT_TRUE(kawase.BuildProgram());
    ASSERT_TRUE(dual.BuildPrograms());
    ASSERT_TRUE(gaussian.BuildPrograms());
    composite.frame.kawaseBlur = &kawase;
    composite.frame.dualFilteringBlur = &dual;
    composite.frame.gaussianBlur = &gaussian;
    struct Case {
        int32_t filter;
        const char* reference;
    };
    // Any filter value but 1 and 2 chooses the Gaussian.
    const Case cases[] = {{1, "kawase3"}, {2, "dual1"}, {0, "gauss5"}, {7, "gauss5"}};
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        ToneMapBloomEffect effect(&targets);
        SetReferenceBloom(effect, c.filter, -1);
        ASSERT_TRUE(effect.CreatePrograms());
        EXPECT_TRUE(FullScreenNear(DrawComposite(effect, composite), ReadFloats(std::string("composite-bloom-") + c.reference + ".f32"),
                                   2.0f / 255.0f));
        effect.ReleaseResources();
    }
    EXPECT_TRUE(AllTargetsFree());
}

// A colour-remap table of tools/glsl_reference.py, as a 256 x 16 strip or a 16 x 16 x 16 volume,
// sampled bilinearly with clamp to edge as the effect's own identity table is.
SharedPtr<GpuTexture> RemapTable(const std::string& name, bool volume)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / ("remap-" + name + (volume ? ".volume" : ".strip")),
                     std::ios::binary);
    std::vector<uint8_t> texels(16 * 16 * 16 * 4);
    in.read(reinterpret_cast<char*>(texels.data()), std::streamsize(texels.size()));
    if (!in)
        return {};
    TextureDesc desc;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    const TextureLevelData level {texels.data(), texels.size(), false};
    SharedPtr<GpuTexture> table;
    if (volume) {
        desc.width = desc.height = desc.depth = 16;
        SharedPtr<Texture3D> made = MakeHeapShared<Texture3D>();
        if (!made || !made->CreateStorage(desc, &level))
            return {};
        table = made;
    } else {
        desc.width = 256;
        desc.height = 16;
        table = GpuTexture::MakeShared2D("RemapTable");
        if (!table || !table->CreateStorage2D(desc, &level, texels.size()))
            return {};
    }
    table->SetSamplerState(PredefinedStates::Sampler(4), true);
    return table;
}

// The composite through the effect: the tables it is given mixed by their weights, in both table
// forms, an empty slot before a used one taking the identity table, and the exposure clamp of a
// filmic operator over a dark average.
TEST_F(FullScreenPassesTest, TheCompositeMixesItsRemapTablesAndClampsTheExposureAsTheReference)
{
    Composite composite;
    ASSERT_NO_FATAL_FAILURE(PrepareComposite(composite, "RemapDestination"));
    // REMAP_CASES of tools/glsl_reference.py; an empty name leaves the slot empty.
    struct Case {
        const char* name;
        int32_t op;
        float average;
        std::array<const char*, 3> slots;
        std::array<float, 3> weights;
    };
    // clang-format off
    const Case cases[] = {
        {"op3-clamp",   3, 0.1f, {"",    "",    ""},    {0.0f,  0.0f, 0.0f}},
        {"one",         0, 0.5f, {"gbr", "",    ""},    {0.25f, 0.0f, 0.0f}},
        {"empty-first", 0, 0.5f, {"",    "brg", ""},    {0.3f,  0.4f, 0.0f}},
        {"three",       0, 0.5f, {"gbr", "brg", "gbr"}, {0.2f,  0.3f, 0.1f}},
    };
    // clang-format on
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const Case& c : cases) {
        for (bool volume : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (volume ? " volume" : " strip"));
            SetCompositeAverage(composite, c.average);
            ToneMapBloomEffect effect(&targets);
            effect.SetEnabled(true);
            effect.SetToneMappingEnabled(true);
            ToneMapBloomSettings& settings = effect.Settings();
            settings.toneOperator = c.op;
            settings.volumeTextures = volume;
            settings.remapWeights = c.weights;
            for (size_t slot = 0; slot < 3; ++slot) {
                if (*c.slots[slot] == '\0')
                    continue;
                // The ids only say which slots are in use; the tables are handed in loaded.
                settings.remapIds[slot] = int32_t(slot) + 5;
                SharedPtr<GpuTexture> table = RemapTable(c.slots[slot], volume);
                ASSERT_TRUE(table);
                effect.SetRemapTexture(slot, table);
            }
            ASSERT_TRUE(effect.CreatePrograms());
            EXPECT_TRUE(FullScreenNear(DrawComposite(effect, composite), ReadFloats(std::string("composite-remap-") + c.name + ".f32"),
                                       2.0f / 255.0f));
            effect.ReleaseResources();
        }
    }
    EXPECT_TRUE(AllTargetsFree());
}

// A bloom filter whose holder the chain lacks is not replaced by another filter: the bloom is
// skipped, both of its targets handed back, and the composite drawn without it.
TEST_F(FullScreenPassesTest, ABloomFilterTheChainDoesNotHoldSkipsTheBloom)
{
    Composite composite;
    ASSERT_NO_FATAL_FAILURE(PrepareComposite(composite, "BloomHolderDestination"));
    SetCompositeAverage(composite, 0.5f);
    // Only the Gaussian holder is there.
    GaussianBlur gaussian(targets, quadVertices);
    ASSERT_TRUE(gaussian.BuildPrograms());
    composite.frame.gaussianBlur = &gaussian;
    struct Case {
        int32_t filter;
        const char* reference;
        bool bloomHeld;
    };
    const Case cases[] = {{1, "composite-0-0.f32", false}, {2, "composite-0-0.f32", false}, {0, "composite-bloom-gauss5.f32", true}};
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        ToneMapBloomEffect effect(&targets);
        SetReferenceBloom(effect, c.filter, -1);
        ASSERT_TRUE(effect.CreatePrograms());
        EXPECT_TRUE(FullScreenNear(DrawComposite(effect, composite), ReadFloats(c.reference), 2.0f / 255.0f));
        EXPECT_FALSE(effect.Targets()[0]);
        EXPECT_EQ(bool(effect.Targets()[1]), c.bloomHeld);
        effect.ReleaseResources();
    }
    EXPECT_TRUE(AllTargetsFree());
}

// The bright pass reads the colour level the settings choose: its targets take that level's
// size, and the bloom blurred there is read back over the full-size composite.
TEST_F(FullScreenPassesTest, TheBloomIsMadeOnTheChosenColourLevel)
{
    Composite composite;
    ASSERT_NO_FATAL_FAILURE(PrepareComposite(composite, "BloomLevelDestination"));
    const std::vector<float> levelPixels = ReadFloats("composite-level0.f32");
    ASSERT_EQ(levelPixels.size(), 4u * 4u * 4u);
    FrameBuffer& level = Colour(4, 4, &levelPixels);
    SetCompositeAverage(composite, 0.5f);
    KawaseBlur kawase(targets, quadVertices);
    ASSERT_TRUE(kawase.BuildProgram());
    composite.frame.kawaseBlur = &kawase;
    composite.frame.colourLevels[0] = &level;

    ToneMapBloomEffect effect(&targets);
    SetReferenceBloom(effect, 1, 0);
    ASSERT_TRUE(effect.CreatePrograms());
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    EXPECT_TRUE(FullScreenNear(DrawComposite(effect, composite), ReadFloats("composite-bloom-level0.f32"), 2.0f / 255.0f));
    ASSERT_TRUE(effect.Targets()[1]);
    EXPECT_EQ(effect.Targets()[1]->GetColourTextures()[0]->Desc().width, 4u);
    EXPECT_EQ(effect.Targets()[1]->GetColourTextures()[0]->Desc().height, 4u);
    effect.ReleaseResources();
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(FullScreenPassesTest, ToneMappingWithoutItsBloomLevelStillDrawsTheComposite)
{
    Composite composite;
    ASSERT_NO_FATAL_FAILURE(PrepareComposite(composite, "ToneMapDestination"));
    SetCompositeAverage(composite, 0.5f);
    KawaseBlur kawase(targets, quadVertices);
    ASSERT_TRUE(kawase.BuildProgram());
    composite.frame.kawaseBlur = &kawase;

    ToneMapBloomEffect effect(&targets);
    effect.SetEnabled(true);
    effect.SetBloomEnabled(true);
    effect.SetToneMappingEnabled(true);
    ToneMapBloomSettings& settings = effect.Settings();
    settings.toneOperator = 0;
    settings.remapWeights = {0.5f, 0.0f, 0.0f};
    settings.bloomScale = 0.75f;
    // Level 1 is asked for and missing.
    settings.brightPassLevel = 1;
    ASSERT_TRUE(effect.CreatePrograms());
    ASSERT_TRUE(effect.IdentityRemap());

    [[maybe_unused]] FullScreenLeakCheckPause pause;
    // The identity table reproduces the tone-mapped, clamped, sRGB colour (the reference without bloom).
    EXPECT_TRUE(FullScreenNear(DrawComposite(effect, composite), ReadFloats("composite-0-0.f32"), 2.0f / 255.0f));
    EXPECT_EQ(effect.BrightPassBuilds(), 0u);
    EXPECT_FALSE(effect.Targets()[1]);

    // From the input itself the bloom is drawn: the bright pass is built once, the blur target
    // stays held, and an operator change rebuilds the bright pass on the next run only.
    const PostProcessRunArgs& args = composite.args;
    settings.brightPassLevel = -1;
    effect.Run(args);
    effect.Run(args);
    EXPECT_EQ(effect.BrightPassBuilds(), 1u);
    ASSERT_TRUE(effect.Targets()[1]);
    EXPECT_STREQ(effect.Targets()[1]->DebugName(), "BloomBrightPassBlurRT");
    EXPECT_FALSE(effect.Targets()[0]);
    settings.toneOperator = 3;
    EXPECT_EQ(effect.BrightPassBuilds(), 1u);
    effect.Run(args);
    effect.Run(args);
    context->Gl().Finish();
    EXPECT_EQ(effect.BrightPassBuilds(), 2u);
    effect.ReleaseResources();
    EXPECT_TRUE(AllTargetsFree());
}

}
}

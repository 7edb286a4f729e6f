// The blur holders, the depth down-sampler and the average luminance drawing through the render
// context on llvmpipe, with their targets from a render-target set, compared with what python
// computes from the formulas alone (tools/glsl_reference.py).
#include "shaders/AverageLuminance.h"
#include "shaders/BlurFilters.h"
#include "shaders/PostProcessFrame.h"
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
#include "shaders/SourceProgramCache.h"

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

TEST_F(FullScreenPassesTest, KawaseBlurMatchesTheReferenceWithTheLastPassInTheTarget)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    FrameBuffer& source = Colour(kFullScreenSize, kFullScreenSize, &input);
    FrameBuffer& target = Colour(kFullScreenSize, kFullScreenSize);
    KawaseBlur blur(targets, quadVertices);
    ASSERT_TRUE(blur.BuildProgram());
    DrawState base;
    PredefinedStates* library = PredefinedStates::Instance();
    base.MutablePipelineState().blend = &library->blendStates[0].state;
    base.MutablePipelineState().raster = &library->rasterStates[0].state;
    base.MutablePipelineState().depthStencil = &library->depthStencilStates[6].state;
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

TEST_F(FullScreenPassesTest, DualFilteringMatchesTheReferenceOverNPlusOneLevels)
{
    const std::vector<float> input = ReadFloats("blur-input.f32");
    FrameBuffer& source = Colour(kFullScreenSize, kFullScreenSize, &input);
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
        for (size_t step = 0; step < 10; ++step) {
            luminance.Run(*context, *source.GetColourTextures()[0], 1.0f / 60.0f, 0.5f);
            context->Gl().Finish();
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

TEST_F(FullScreenPassesTest, ToneMappingWithoutItsBloomLevelStillDrawsTheComposite)
{
    const std::vector<float> scenePixels = ReadFloats("composite-scene.f32");
    ASSERT_EQ(scenePixels.size(), 8u * 8u * 4u);
    FrameBuffer& scene = Colour(8, 8, &scenePixels);
    const std::vector<float> average {0.5f, 0.0f, 0.0f, 1.0f};
    FrameBuffer& luminance = Colour(1, 1, &average);
    TextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    SharedPtr<FrameBuffer> destination = FrameBuffer::CreateShared("ToneMapDestination", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
    ASSERT_TRUE(destination);
    KawaseBlur kawase(targets, quadVertices);
    ASSERT_TRUE(kawase.BuildProgram());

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

    PostProcessFrame frame;
    frame.toneParameters = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};
    frame.luminanceTexture = luminance.GetColourTextures()[0];
    frame.targets = &targets;
    frame.kawaseBlur = &kawase;
    PostProcessRunArgs args;
    args.context = context;
    args.target = destination.Get();
    args.source = scene.GetColourTextures()[0];
    args.viewport = ViewportRect {0, 0, 8, 8, 0.0f, 1.0f};
    args.quadVertices = &quadVertices;
    args.frame = &frame;
    [[maybe_unused]] FullScreenLeakCheckPause pause;
    context->ClearColour(destination.Get(), 1.0f, 0.0f, 1.0f, 1.0f);
    effect.Run(args);
    context->Gl().Finish();
    std::vector<uint8_t> bytes(8 * 8 * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, destination->Name());
    glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<float> drawn(bytes.begin(), bytes.end());
    for (float& value : drawn)
        value /= 255.0f;
    // The identity table reproduces the tone-mapped, clamped, sRGB colour (the reference without bloom).
    EXPECT_TRUE(FullScreenNear(drawn, ReadFloats("composite-0-0.f32"), 2.0f / 255.0f));
    EXPECT_EQ(effect.BrightPassBuilds(), 0u);
    EXPECT_FALSE(effect.Targets()[1]);

    // From the input itself the bloom is drawn: the bright pass is built once, the blur target
    // stays held, and an operator change rebuilds the bright pass on the next run only.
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

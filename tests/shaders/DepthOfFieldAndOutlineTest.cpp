// The depth-of-field and outline-and-shadow effects: their tables (uniforms, target sizes,
// requirements, pass plans) and their runs through the render context on llvmpipe with the
// chain's render-target set, Kawase blur and texture copier, compared with the input they must
// keep and with the references of tools/glsl_reference.py.
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/OutlineAndShadowEffect.h"

#include "ProgramCacheSupport.h"
#include "core/CameraMatrices.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "shaders/BlurFilters.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/SourceProgramCache.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr uint32_t kRgba32F = 1;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// A file of tools/glsl_reference.py. The readers of FullScreenPassImages.h cannot be included
// here: its helpers bring the source stream's ShaderStageType, which clashes with the GL layer's.
std::vector<float> Reference(const std::string& name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<float> values(size_t(std::max<std::streamoff>(0, in.tellg())) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

::testing::AssertionResult DofOutlineNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    if (actual.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure() << "value " << i << ": " << actual[i] << " against " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// A perspective projection looking along +z with clip distances 1 and 1000.
CameraMatrices Camera(float nearClip = 1.0f, float farClip = 1000.0f)
{
    Matrix44 projection;
    for (float& value : projection.m)
        value = 0.0f;
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = (farClip + nearClip) / (farClip - nearClip);
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * farClip * nearClip / (farClip - nearClip);
    CameraMatrices camera;
    CameraMatrices::Set(camera, Matrix44 {}, projection);
    return camera;
}

// How a depth-of-field result compares with its reference in the scene of tools/glsl_reference.py:
// the band on the left lies before the far ramp and away from the near object, so it must be the
// sharp input exactly; the far background at the right is blurred, and there the result must lie
// much closer to the reference than the input does. The effect's focus map holds RGB565 steps
// where the reference keeps floats, so the blurred region is compared on average.
struct DofOutlineAgreement {
    size_t kept = 0;
    size_t blurred = 0;
    double difference = 0.0;
    double change = 0.0;
};

DofOutlineAgreement DofOutlineCompare(const std::vector<float>& result, const std::vector<float>& input,
                                      const std::vector<float>& expected)
{
    DofOutlineAgreement agreement;
    if (result.size() != size_t(64 * 64 * 4) || input.size() != result.size() || expected.size() != result.size())
        return agreement;
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            for (size_t i = 0; i < 3; ++i) {
                const size_t at = (y * 64 + x) * 4 + i;
                if (x < 8) {
                    agreement.kept += result[at] == input[at];
                } else if (x >= 56 && y >= 40) {
                    agreement.blurred += result[at] != input[at];
                    agreement.difference += std::fabs(result[at] - expected[at]);
                    agreement.change += std::fabs(expected[at] - input[at]);
                }
            }
        }
    }
    return agreement;
}

// The effect with one of its programs given back, as when a program failed to link.
class DofOutlineMissingProgram final : public DepthOfFieldEffect {
public:
    void Drop(size_t index) { GiveBackAndDrop(m_programs[index]); }
};

// --- Tables ------------------------------------------------------------------------------------

TEST(DepthOfFieldTable, UniformsFollowTheBlursAndTheBokehSwitch)
{
    DepthOfFieldEffect effect;
    effect.SetFocus(5500.0f, 2500.0f, 1000.0f, 9800.0f, 9000.0f);
    struct Case {
        bool nearBlur, farBlur, bokeh;
        std::array<float, 4> dofParams, bokehParams;
    };
    // clang-format off
    const Case cases[] = {
        {false, true,  false, {-1.0f,   -1.0f,   9800.0f, 9000.0f}, {1000000.0f, 1000000.0f, 1.0f, 1.0f}},
        {true,  false, false, {2500.0f, 1000.0f, -1.0f,   -1.0f},   {1000000.0f, 1000000.0f, 1.0f, 1.0f}},
        {true,  true,  true,  {2500.0f, 1000.0f, 9800.0f, 9000.0f}, {0.25f,      0.6f,       1.0f, 1.0f}},
    };
    // clang-format on
    for (const Case& c : cases) {
        effect.SetBlur(c.nearBlur, c.farBlur);
        effect.SetBokeh(c.bokeh, 0.25f, 0.6f, 1.0f, 1.0f);
        const DepthOfFieldUniforms values = effect.UniformValues(2.0f, 50000.0f, 240, 135);
        EXPECT_EQ(values.dofParams, c.dofParams);
        EXPECT_EQ(values.bokehParams, c.bokehParams);
        EXPECT_EQ(values.focalPoint, 5500.0f);
        EXPECT_EQ(values.zBufferParams, (std::array<float, 4> {100000.0f, -49998.0f, 50000.0f, 0.0f}));
        EXPECT_EQ(values.focusSize, (std::array<float, 2> {1.0f / 240.0f, 1.0f / 135.0f}));
    }
}

TEST(DepthOfFieldTable, TargetsAndRequirementsFollowTheLevels)
{
    DepthOfFieldEffect effect;
    // The settings at creation: far blur, levels (1, 1) halved, focus shift 3.
    EXPECT_EQ(effect.FocusSize(1920, 1080), (std::array<uint32_t, 2> {240, 135}));
    EXPECT_EQ(effect.Requirements(), kPostProcessNeedsDepth);
    EXPECT_EQ(effect.EffectiveFarLevel(), 0);
    EXPECT_EQ(effect.BlurSize(1920, 1080), (std::array<uint32_t, 2> {960, 540}));
    // Without halving, far level 1 reads the first colour level at its own size.
    effect.SetLevels(1, 1, 0, false);
    EXPECT_EQ(effect.EffectiveFarLevel(), 1);
    EXPECT_EQ(effect.Requirements(), kPostProcessNeedsDepth | kPostProcessNeedsColourLevels);
    EXPECT_EQ(effect.BlurSize(960, 540), (std::array<uint32_t, 2> {960, 540}));
    // Shifts outside 0..15 are clamped.
    effect.SetFocusShift(-2);
    EXPECT_EQ(effect.FocusSize(64, 32), (std::array<uint32_t, 2> {64, 32}));
    effect.SetFocusShift(40);
    EXPECT_EQ(effect.FocusSize(1u << 20, 1u << 16), (std::array<uint32_t, 2> {32, 2}));
}

TEST(DepthOfFieldTable, ZeroOrNonFiniteDistancesCannotFocus)
{
    struct Case {
        bool nearBlur, farBlur;
        float focal, nearStart, nearRange, farStart, farRange, nearClip, farClip;
        bool focus;
    };
    // clang-format off
    const Case cases[] = {
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,   1.0f,  1000.0f,   true},
        {true,  true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,   1.0f,  1000.0f,   true},
        {false, true,  5500.0f, 2500.0f,   0.0f,    9800.0f, 9000.0f,   1.0f,  1000.0f,   true},   // the near side is off
        {true,  true,  5500.0f, 2500.0f,   0.0f,    9800.0f, 9000.0f,   1.0f,  1000.0f,   false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 0.0f,      1.0f,  1000.0f,   false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, -5.0f,     1.0f,  1000.0f,   false},
        {false, true,  kNaN,    2500.0f,   1000.0f, 9800.0f, 9000.0f,   1.0f,  1000.0f,   false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, kInfinity, 9000.0f, 1.0f,  1000.0f,   false},
        {true,  false, 5500.0f, kNaN,      1000.0f, 9800.0f, 9000.0f,   1.0f,  1000.0f,   false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,   0.0f,  1000.0f,   false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,   1.0f,  kNaN,      false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,  -1.0f,  1000.0f,   false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,   1.0f,  1.0f,      false},
        {false, true,  5500.0f, 2500.0f,   1000.0f, 9800.0f, 9000.0f,   1000.0f, 1.0f,    true},
    };
    // clang-format on
    for (const Case& c : cases) {
        DepthOfFieldEffect effect;
        effect.SetBlur(c.nearBlur, c.farBlur);
        effect.SetFocus(c.focal, c.nearStart, c.nearRange, c.farStart, c.farRange);
        EXPECT_EQ(effect.CanFocus(c.nearClip, c.farClip), c.focus)
            << c.focal << " " << c.nearRange << " " << c.farStart << " " << c.farRange << " " << c.nearClip << " " << c.farClip;
    }
}

TEST(OutlineAndShadowTable, PassesAlternateSoThatTheLastClampsIntoTheTarget)
{
    constexpr std::array<float, 4> kFirst {0.0f, 0.0f, 0.007843138f, 1.0f};
    constexpr std::array<float, 4> kWhite {1.0f, 1.0f, 1.0f, 1.0f};
    constexpr std::array<float, 4> kHalfBlack {0.0f, 0.0f, 0.0f, 128 * 0.003921569f};
    struct Case {
        int32_t rings, width;
        uint32_t shadow;
        uint32_t count;
        // Per pass: 'F' first ring, 'W' later ring, 'S' shadow; lower case writes the temporary.
        const char* plan;
    };
    // clang-format off
    const Case cases[] = {
        {0,  1, 0,          1, "S"},
        {1,  1, 0,          2, "fS"},
        {2,  1, 0,          3, "FwS"},
        {1,  2, 0x80000000, 6, "fFsSsS"},
        {1,  0, 0x80000000, 1, "S"},
        {3, -2, 0,          1, "S"},
        {-4, 1, 0,          1, "S"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const uint32_t count = OutlineAndShadowEffect::PassCount(c.rings, c.width, c.shadow);
        ASSERT_EQ(count, c.count) << c.rings << " " << c.width;
        for (uint32_t i = 0; i < count; ++i) {
            const OutlineAndShadowPass pass = OutlineAndShadowEffect::PassAt(i, count, c.rings, c.width, c.shadow);
            const char kind = c.plan[i];
            SCOPED_TRACE(std::string(c.plan) + " pass " + std::to_string(i));
            EXPECT_EQ(pass.writesTarget, kind >= 'A' && kind <= 'Z');
            EXPECT_EQ(pass.clamp, i + 1 == count);
            EXPECT_EQ(pass.shadow, kind == 'S' || kind == 's');
            if (kind == 'F' || kind == 'f') {
                EXPECT_EQ(pass.colour, kFirst);
            } else if (kind == 'W' || kind == 'w') {
                EXPECT_EQ(pass.colour, kWhite);
            } else if (c.shadow == 0x80000000) {
                EXPECT_EQ(pass.colour, kHalfBlack);
            }
        }
    }
    const OutlineAndShadowPass shadow = OutlineAndShadowEffect::PassAt(1, 2, 0, 1, 0x11223344);
    EXPECT_EQ(shadow.colour,
              (std::array<float, 4> {0x22 * 0.003921569f, 0x33 * 0.003921569f, 0x44 * 0.003921569f, 0x11 * 0.003921569f}));
}

// --- Runs --------------------------------------------------------------------------------------

class EffectRunTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
        ProgramCacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        ASSERT_TRUE(copier.Create());
        // The strip in the winding the full-screen presets keep.
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
        kawase = std::make_unique<KawaseBlur>(targets, quadVertices);
        ASSERT_TRUE(kawase->BuildProgram());
        camera = Camera();
        frame.targets = &targets;
        frame.copier = &copier;
        frame.kawaseBlur = kawase.get();
        frame.viewTransforms = &camera;
    }

    void TearDown() override
    {
        made.clear();
        kawase.reset();
        targets.Clear();
        quadVertices.Release();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
    }

    FrameBuffer& Colour(uint32_t width, uint32_t height, const std::vector<float>* pixels = nullptr)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = kRgba32F;
        desc.mipLevels = 1;
        made.push_back(FrameBuffer::CreateShared("EffectTestColour", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent));
        EXPECT_TRUE(made.back());
        GpuTexture* texture = made.back()->GetColourTextures()[0];
        texture->SetSamplerState(PredefinedStates::Sampler(3), true);
        glBindTexture(GL_TEXTURE_2D, texture->Name());
        if (pixels != nullptr) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, pixels->data());
        } else {
            const std::vector<float> grey(size_t(width) * height * 4, 0.25f);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, grey.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return *made.back();
    }

    FrameBuffer& Depth(uint32_t width, uint32_t height, const std::vector<float>& pixels)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = TextureFormatId::kDepth32F;
        desc.mipLevels = 1;
        made.push_back(FrameBuffer::CreateShared("EffectTestDepth", GL_TEXTURE_2D, nullptr, 0, desc, FrameBuffer::kPersistent));
        EXPECT_TRUE(made.back());
        made.back()->GetDepthTexture()->SetSamplerState(PredefinedStates::Sampler(3), true);
        glBindTexture(GL_TEXTURE_2D, made.back()->GetDepthTexture()->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return *made.back();
    }

    std::vector<float> Read(FrameBuffer& target, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        context->Gl().Finish();
        std::vector<float> values(size_t(width) * size_t(height) * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Name());
        glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, values.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return values;
    }

    PostProcessRunArgs Args(FrameBuffer& target, FrameBuffer& source, FrameBuffer* depth, ViewportRect viewport)
    {
        PostProcessRunArgs args;
        args.context = context;
        args.target = &target;
        args.source = source.GetColourTextures()[0];
        args.viewport = viewport;
        args.quadVertices = &quadVertices;
        args.depth = depth != nullptr ? depth->GetDepthTexture() : nullptr;
        args.frame = &frame;
        return args;
    }

    // The 64 x 64 colour and depth the depth-of-field references were computed from, as
    // values and as the targets the effect reads.
    struct DofInputs {
        std::vector<float> colour;
        std::vector<float> depthValues;
        FrameBuffer* source = nullptr;
        FrameBuffer* depth = nullptr;
    };

    DofInputs DofReferenceInputs()
    {
        DofInputs inputs;
        inputs.colour = Reference("dof-colour.f32");
        inputs.depthValues = Reference("dof-depth.f32");
        inputs.source = &Colour(64, 64, &inputs.colour);
        inputs.depth = &Depth(64, 64, inputs.depthValues);
        return inputs;
    }

    // The focus distances, kernels and focus shift the depth-of-field blur references were
    // computed with (tools/glsl_reference.py).
    static void SetDofReferenceFocus(DepthOfFieldEffect& effect)
    {
        effect.SetFocus(100.0f, 20.0f, 40.0f, 50.0f, 100.0f);
        effect.SetKernels(0, 3, 0);
        effect.SetFocusShift(2);
    }

    bool EveryTargetFree() const
    {
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            if (!entry.IsFree())
                return false;
        }
        return true;
    }

    const RenderTargetSet::Entry* EntryNamed(const char* name) const
    {
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            if (std::string(entry.name.CStr()) == name)
                return &entry;
        }
        return nullptr;
    }

    RenderTargetSet targets {"GlobalRTManager"};
    TextureCopier copier;
    GpuBuffer quadVertices;
    std::unique_ptr<KawaseBlur> kawase;
    CameraMatrices camera;
    PostProcessFrame frame;
    std::vector<SharedPtr<FrameBuffer>> made;
};

TEST_F(EffectRunTest, TheTestCameraHasTheClipDistancesOfTheReference)
{
    float nearClip = 0.0f;
    float farClip = 0.0f;
    CameraMatrices::NearFar(camera, nearClip, farClip);
    EXPECT_NEAR(nearClip, 1.0f, 1e-4f);
    EXPECT_NEAR(farClip, 1000.0f, 0.5f);
}

TEST_F(EffectRunTest, DepthOfFieldThatCannotFocusCopiesItsInput)
{
    [[maybe_unused]] LeakCheckPause pause;
    const DofInputs dof = DofReferenceInputs();
    // Clip distances 0 and 1000 make a singular projection whose depth says nothing: both clip
    // distances come out as 1.
    const CameraMatrices flat = Camera(0.0f, 1000.0f);
    struct Case {
        const char* what;
        float focal, nearRange, farRange;
        const CameraMatrices* view;
        bool withDepth;
    };
    const Case cases[] = {
        {"far range 0", 100.0f, 40.0f, 0.0f, &camera, true},
        {"near range 0", 100.0f, 0.0f, 100.0f, &camera, true},
        {"focal point not a number", kNaN, 40.0f, 100.0f, &camera, true},
        {"equal clip distances", 100.0f, 40.0f, 100.0f, &flat, true},
        {"no view", 100.0f, 40.0f, 100.0f, nullptr, true},
        {"no depth", 100.0f, 40.0f, 100.0f, &camera, false},
    };
    // A grey target per case, so that every case's copy is seen; all are made before the first
    // run, while the context's texture bindings are not yet in use.
    std::vector<FrameBuffer*> caseTargets;
    for (size_t i = 0; i < std::size(cases); ++i)
        caseTargets.push_back(&Colour(64, 64));
    for (const Case& c : cases) {
        FrameBuffer& target = *caseTargets[size_t(&c - cases)];
        DepthOfFieldEffect effect;
        effect.CreatePrograms();
        ASSERT_TRUE(effect.Programs()[DepthOfFieldEffect::kCompositeProgram]);
        effect.SetBlur(true, true);
        effect.SetFocus(c.focal, 20.0f, c.nearRange, 50.0f, c.farRange);
        frame.viewTransforms = c.view;
        effect.Run(Args(target, *dof.source, c.withDepth ? dof.depth : nullptr, ViewportRect {0, 0, 64, 64, 0.0f, 1.0f}));
        EXPECT_TRUE(DofOutlineNear(Read(target, 0, 0, 64, 64), dof.colour, 0.0f)) << c.what;
        EXPECT_EQ(EntryNamed("DoFFocusRT1"), nullptr) << c.what;
        EXPECT_TRUE(EveryTargetFree()) << c.what;
    }
    frame.viewTransforms = &camera;
}

TEST_F(EffectRunTest, DepthOfFieldBlursOutsideTheFocusAndHandsItsTargetsBack)
{
    [[maybe_unused]] LeakCheckPause pause;
    const DofInputs dof = DofReferenceInputs();
    FrameBuffer& target = Colour(64, 64);
    DepthOfFieldEffect effect;
    effect.CreatePrograms();
    effect.SetEnabled(true);
    effect.SetBlur(true, true);
    ASSERT_TRUE(effect.IsEnabled());
    SetDofReferenceFocus(effect);
    // Full resolution, where the Kawase passes' texel size is the input's in every reading.
    effect.SetLevels(0, 0, 0, false);
    effect.SetKeepTargets(false, true);
    effect.Run(Args(target, *dof.source, dof.depth, ViewportRect {0, 0, 64, 64, 0.0f, 1.0f}));
    const std::vector<float> result = Read(target, 0, 0, 64, 64);

    // The sharp band on the left lies before the far ramp and away from the near object: kept
    // exactly. The far background on the right is blurred, close to the reference on average:
    // the effect's focus map holds RGB565 steps where the reference keeps floats.
    const std::vector<float> expected = Reference("dof-both-full.f32");
    ASSERT_EQ(expected.size(), result.size());
    size_t kept = 0;
    size_t blurred = 0;
    double difference = 0.0;
    double change = 0.0;
    for (size_t y = 0; y < 64; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            for (size_t i = 0; i < 3; ++i) {
                const size_t at = (y * 64 + x) * 4 + i;
                if (x < 8) {
                    kept += result[at] == dof.colour[at];
                } else if (x >= 56 && y >= 40) {
                    blurred += result[at] != dof.colour[at];
                    difference += std::fabs(result[at] - expected[at]);
                    change += std::fabs(expected[at] - dof.colour[at]);
                }
            }
        }
    }
    EXPECT_EQ(kept, size_t(8 * 64 * 3));
    EXPECT_GT(blurred, size_t(8 * 24 * 3 / 2));
    EXPECT_LT(difference, change / 10.0) << "mean difference " << difference / (8 * 24 * 3) << ", mean change "
                                         << change / (8 * 24 * 3);

    // Kept targets: the focus maps of a quarter of the depth's size in RGB565, the blurs of the
    // input's size.
    ASSERT_TRUE(effect.Targets()[DepthOfFieldEffect::kFocusTarget2]);
    const GpuTexture* focus = effect.Targets()[DepthOfFieldEffect::kFocusTarget2]->GetColourTextures()[0];
    EXPECT_EQ(focus->Desc().width, 16u);
    EXPECT_EQ(focus->Desc().format, uint32_t(DepthOfFieldEffect::kFocusFormat));
    const GpuTexture* blur = effect.Targets()[DepthOfFieldEffect::kBlurFarTarget]->GetColourTextures()[0];
    EXPECT_EQ(blur->Desc().width, 64u);
    EXPECT_FALSE(EveryTargetFree());
    // Without the keep flags the next run hands them back at its end.
    effect.SetKeepTargets(false, false);
    effect.Run(Args(target, *dof.source, dof.depth, ViewportRect {0, 0, 64, 64, 0.0f, 1.0f}));
    EXPECT_TRUE(DofOutlineNear(Read(target, 0, 0, 64, 64), result, 0.0f));
    for (const RenderTargetPtr& held : effect.Targets())
        EXPECT_FALSE(held);
    EXPECT_TRUE(EveryTargetFree());
    EXPECT_NE(EntryNamed("DoFBlurNearRT"), nullptr);
}

TEST_F(EffectRunTest, DepthOfFieldIsActiveAndDrawsOnlyWithItsComposite)
{
    [[maybe_unused]] LeakCheckPause pause;
    const DofInputs dof = DofReferenceInputs();
    struct Case {
        size_t dropped;
        bool nearBlur, farBlur;
        bool active;
        // What the target shows: the grey it had (nothing drawn), the input copied, or the blur.
        enum { kGrey, kCopy, kBlur } shows;
    };
    // clang-format off
    const Case cases[] = {
        {DepthOfFieldEffect::kProgramCount,     true,  true,  true,  Case::kBlur},
        // Inactive without a blur; run all the same, the composite leaves the sharp picture.
        {DepthOfFieldEffect::kProgramCount,     false, false, false, Case::kCopy},
        {DepthOfFieldEffect::kCompositeProgram, true,  true,  false, Case::kGrey},
        {DepthOfFieldEffect::kFocusProgram,     true,  true,  true,  Case::kCopy},
        {DepthOfFieldEffect::kFilterProgram,    true,  true,  true,  Case::kCopy},
        {DepthOfFieldEffect::kNearBlurProgram,  true,  true,  true,  Case::kCopy},
        {DepthOfFieldEffect::kFarBlurProgram,   true,  true,  true,  Case::kCopy},
        // The blur whose program is missing is off: the other still draws.
        {DepthOfFieldEffect::kNearBlurProgram,  false, true,  true,  Case::kBlur},
    };
    // clang-format on
    std::vector<FrameBuffer*> caseTargets;
    for (size_t i = 0; i < std::size(cases); ++i)
        caseTargets.push_back(&Colour(64, 64));
    const std::vector<float> grey(64 * 64 * 4, 0.25f);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dropped " << c.dropped << " near " << c.nearBlur << " far " << c.farBlur);
        FrameBuffer& target = *caseTargets[size_t(&c - cases)];
        DofOutlineMissingProgram effect;
        effect.CreatePrograms();
        for (const SharedPtr<ShaderProgram>& program : effect.Programs())
            ASSERT_TRUE(program);
        if (c.dropped < DepthOfFieldEffect::kProgramCount)
            effect.Drop(c.dropped);
        effect.SetEnabled(true);
        effect.SetBlur(c.nearBlur, c.farBlur);
        EXPECT_EQ(effect.IsEnabled(), c.active);
        SetDofReferenceFocus(effect);
        effect.SetLevels(0, 0, 0, false);
        effect.Run(Args(target, *dof.source, dof.depth, ViewportRect {0, 0, 64, 64, 0.0f, 1.0f}));
        const std::vector<float> result = Read(target, 0, 0, 64, 64);
        if (c.shows == Case::kGrey) {
            EXPECT_TRUE(DofOutlineNear(result, grey, 0.0f));
        } else if (c.shows == Case::kCopy) {
            EXPECT_TRUE(DofOutlineNear(result, dof.colour, 0.0f));
        } else {
            const DofOutlineAgreement agreement =
                DofOutlineCompare(result, dof.colour, Reference(c.nearBlur ? "dof-both-full.f32" : "dof-far-full.f32"));
            EXPECT_EQ(agreement.kept, size_t(8 * 64 * 3));
            EXPECT_GT(agreement.blurred, size_t(8 * 24 * 3 / 2));
            EXPECT_LT(agreement.difference, agreement.change / 10.0);
        }
        EXPECT_TRUE(EveryTargetFree());
    }
}

TEST_F(EffectRunTest, DepthOfFieldReadsTheColourAndDepthLevelsItsSettingsName)
{
    [[maybe_unused]] LeakCheckPause pause;
    const DofInputs dof = DofReferenceInputs();
    const std::vector<float> level0Values = Reference("dof-level0.f32");
    ASSERT_EQ(level0Values.size(), size_t(32 * 32 * 4));
    // The nearest of each 2 x 2 block, as the chain's depth-minimum level holds it.
    std::vector<float> depthMinValues(32 * 32);
    for (size_t y = 0; y < 32; ++y) {
        for (size_t x = 0; x < 32; ++x) {
            const size_t at = y * 2 * 64 + x * 2;
            depthMinValues[y * 32 + x] =
                std::min(std::min(dof.depthValues[at], dof.depthValues[at + 1]), std::min(dof.depthValues[at + 64], dof.depthValues[at + 65]));
        }
    }
    FrameBuffer& level0 = Colour(32, 32, &level0Values);
    // A colour level no blur of these cases may read: were it read, the blur would be far off.
    const std::vector<float> bright(32 * 32 * 4, 50.0f);
    FrameBuffer& brightLevel = Colour(32, 32, &bright);
    FrameBuffer& depthMin = Depth(32, 32, depthMinValues);
    struct Case {
        const char* what;
        bool halfResolution;
        int32_t level, depthLevel;
        FrameBuffer* colourLevel;
        FrameBuffer* depthLevelTarget;
        // The reference of tools/glsl_reference.py, or null where only the sizes are known;
        // "copy" where the input must come out unchanged.
        const char* reference;
        uint32_t blurWidth, focusWidth;
    };
    const Case cases[] = {
        // Levels (1, 1) halved: both blurs read the input and draw at half its size.
        {"half resolution", true, 1, 0, &brightLevel, nullptr, "dof-both-half.f32", 32, 16},
        // Level 1 not halved: both blurs read the chain's first colour level at its own size.
        {"first colour level", false, 1, 0, &level0, nullptr, "dof-both-level.f32", 32, 16},
        // Depth level 1: the focus map comes from the half-size nearest depth.
        {"first depth level", true, 1, 1, &brightLevel, &depthMin, nullptr, 32, 8},
        {"missing depth level", true, 1, 1, &brightLevel, nullptr, "copy", 0, 0},
    };
    std::vector<FrameBuffer*> caseTargets;
    for (size_t i = 0; i < std::size(cases); ++i)
        caseTargets.push_back(&Colour(64, 64));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameBuffer& target = *caseTargets[size_t(&c - cases)];
        frame.colourLevels = {c.colourLevel, nullptr};
        frame.depthMinLevels = {c.depthLevelTarget, nullptr};
        DepthOfFieldEffect effect;
        effect.CreatePrograms();
        effect.SetBlur(true, true);
        SetDofReferenceFocus(effect);
        effect.SetLevels(c.level, c.level, c.depthLevel, c.halfResolution);
        effect.SetKeepTargets(true, false);
        effect.Run(Args(target, *dof.source, dof.depth, ViewportRect {0, 0, 64, 64, 0.0f, 1.0f}));
        const std::vector<float> result = Read(target, 0, 0, 64, 64);
        if (std::string(c.reference != nullptr ? c.reference : "") == "copy") {
            EXPECT_TRUE(DofOutlineNear(result, dof.colour, 0.0f));
            for (const RenderTargetPtr& held : effect.Targets())
                EXPECT_FALSE(held);
            continue;
        }
        const DofOutlineAgreement agreement =
            DofOutlineCompare(result, dof.colour, c.reference != nullptr ? Reference(c.reference) : Reference("dof-both-half.f32"));
        EXPECT_EQ(agreement.kept, size_t(8 * 64 * 3));
        EXPECT_GT(agreement.blurred, size_t(8 * 24 * 3 / 2));
        if (c.reference != nullptr) {
            EXPECT_LT(agreement.difference, agreement.change / 10.0)
                << "mean difference " << agreement.difference / (8 * 24 * 3) << ", mean change " << agreement.change / (8 * 24 * 3);
        }
        for (DepthOfFieldEffect::TargetIndex index : {DepthOfFieldEffect::kBlurFarTarget, DepthOfFieldEffect::kBlurNearTarget}) {
            ASSERT_TRUE(effect.Targets()[index]);
            EXPECT_EQ(effect.Targets()[index]->GetColourTextures()[0]->Desc().width, c.blurWidth);
        }
        for (DepthOfFieldEffect::TargetIndex index : {DepthOfFieldEffect::kFocusTarget1, DepthOfFieldEffect::kFocusTarget2}) {
            ASSERT_TRUE(effect.Targets()[index]);
            EXPECT_EQ(effect.Targets()[index]->GetColourTextures()[0]->Desc().width, c.focusWidth);
        }
    }
    frame.colourLevels = {};
    frame.depthMinLevels = {};
}

TEST_F(EffectRunTest, OutlineRunsMatchTheCpuDilation)
{
    [[maybe_unused]] LeakCheckPause pause;
    const std::vector<float> input = Reference("outline-input.f32");
    ASSERT_EQ(input.size(), size_t(38 * 34 * 4));
    FrameBuffer& source = Colour(38, 34, &input);
    FrameBuffer& target = Colour(38, 34);
    OutlineAndShadowEffect effect;
    ASSERT_TRUE(effect.CreatePrograms());
    struct Case {
        int32_t rings, width;
        uint32_t shadow;
        bool withTargets;
        const char* reference;
    };
    const Case cases[] = {
        {1, 2, 0x80000000, true, "outline-p1-r2-s80000000.f32"},
        {2, 1, 0xff336699, true, "outline-p2-r1-sff336699.f32"},
        // A ring width of 0 and a missing temporary both leave the clamp pass alone.
        {2, 0, 0xff336699, true, "outline-p0-r1-s00000000.f32"},
        {2, 1, 0xff336699, false, "outline-p0-r1-s00000000.f32"},
    };
    for (const Case& c : cases) {
        effect.SetOutline(c.rings, c.width, c.shadow);
        frame.targets = c.withTargets ? &targets : nullptr;
        effect.Run(Args(target, source, nullptr, ViewportRect {0, 0, 38, 34, 0.0f, 1.0f}));
        EXPECT_TRUE(DofOutlineNear(Read(target, 0, 0, 38, 34), Reference(c.reference), 2.0f / 255.0f)) << c.reference;
    }
    frame.targets = &targets;
    EXPECT_TRUE(EveryTargetFree());
}

TEST_F(EffectRunTest, OutlineIntoAViewportOfALargerTargetReadsATemporaryInstead)
{
    [[maybe_unused]] LeakCheckPause pause;
    const std::vector<float> input = Reference("outline-input.f32");
    FrameBuffer& source = Colour(38, 34, &input);
    // The caller's target holds more than the viewport: a grey frame around the sprite.
    FrameBuffer& target = Colour(64, 64);
    OutlineAndShadowEffect effect;
    ASSERT_TRUE(effect.CreatePrograms());
    // Four passes: the second writes what the third reads.
    effect.SetOutline(2, 1, 0xff336699);
    ASSERT_EQ(OutlineAndShadowEffect::PassCount(2, 1, 0xff336699), 4u);
    effect.Run(Args(target, source, nullptr, ViewportRect {10, 12, 38, 34, 0.0f, 1.0f}));
    EXPECT_TRUE(DofOutlineNear(Read(target, 10, 12, 38, 34), Reference("outline-p2-r1-sff336699.f32"), 2.0f / 255.0f));
    EXPECT_TRUE(DofOutlineNear(Read(target, 0, 0, 64, 12), std::vector<float>(64 * 12 * 4, 0.25f), 0.0f));
    EXPECT_TRUE(EveryTargetFree());
    size_t temporaries = 0;
    for (const RenderTargetSet::Entry& entry : targets.Entries())
        temporaries += std::string(entry.name.CStr()) == "OutlineAndShadowRT";
    EXPECT_EQ(temporaries, 2u);
}

}
}

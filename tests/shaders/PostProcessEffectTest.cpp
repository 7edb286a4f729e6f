/*
 * Runs the post-processing effects on a live GL context and checks when each one draws, which
 * uniforms it sends, which inputs it asks for and when its programs leave the shared cache. Small
 * subclasses replace CreatePrograms, and often Run, so that a test decides which program an effect
 * holds; the library subclasses keep more of the real effect. For every test the fixture creates
 * the cache, the predefined states, a quad and a source texture, and swaps two entries of the
 * context's GL table for functions that log to a global and then forward the call. Many tests read
 * the cache size around a release, because an entry disappears once its last user lets go.
 */
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/EquirectangularFromCubemapEffect.h"
#include "shaders/FxaaEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/SourceProgramCache.h"
#include "shaders/ToneMapBloomEffect.h"

#include "ProgramCacheSupport.h"
#include "core/HeapShared.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"

#include <array>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

using test::kQuadVertex;

// Mesa's draw path keeps two small records that LeakSanitizer reports as lost at exit; they
// belong to the driver.
struct PostProcessLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    // Ties the pause to a scope. The tests declare it ahead of the effect, so it is destroyed last
    // and also covers what happens in the effect's destructor. Without AddressSanitizer the struct
    // is empty, which is why its uses are marked maybe_unused.
    PostProcessLeakCheckPause() { __lsan_disable(); }
    ~PostProcessLeakCheckPause() { __lsan_enable(); }
#endif
};

// Every uniform contributes to the result, because a linker may drop an unused one and its
// location with it. The one vec4 and three floats here are the counts that the uniform log is
// checked against.
constexpr const char* kFxaaFragment = "#version 140\n"
                                      "in vec2 vTexCoord;\n"
                                      "out vec4 colour;\n"
                                      "uniform vec4 uFxaaQualityRcpFrame;\n"
                                      "uniform float uFxaaQualitySubpix;\n"
                                      "uniform float uFxaaQualityEdgeThreshold;\n"
                                      "uniform float uFxaaQualityEdgeThresholdMin;\n"
                                      "uniform sampler2D sSourceTex;\n"
                                      "void main() { colour = texture(sSourceTex, vTexCoord + uFxaaQualityRcpFrame.xy)"
                                      " * (uFxaaQualitySubpix + uFxaaQualityEdgeThreshold + uFxaaQualityEdgeThresholdMin); }\n";
constexpr const char* kCubeFragment = "#version 140\n"
                                      "in vec2 vTexCoord;\n"
                                      "out vec4 colour;\n"
                                      "uniform samplerCube sCubeMap;\n"
                                      "void main() { colour = texture(sCubeMap, vec3(vTexCoord, 1.0)); }\n";
// Differs from the other two texts, so it gets a cache entry of its own.
constexpr const char* kPlainFragment = "#version 140\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";

// The vertex text is the same for every caller, so the fragment alone decides whether two effects
// end up with one shared program or with two cache entries.
SharedPtr<ShaderProgram> CachedProgramFor(const char* fragment)
{
    return SourceProgramCache::Instance()->GetOrCreate(kQuadVertex.c_str(), fragment);
}

// The effects with the small programs these tests give them in place of the chain's own.
class TestFxaa final : public FxaaEffect {
public:
    bool CreatePrograms() override
    {
        m_program = CachedProgramFor(kFxaaFragment);
        // CreatePrograms receives no quality argument, so the override records the type itself. It
        // is the value the rebuild tests pass to SetQuality and read back from QualityType.
        m_qualityType = 1;
        return static_cast<bool>(m_program);
    }
};

class TestEquirectangular final : public EquirectangularFromCubemapEffect {
public:
    bool CreatePrograms() override
    {
        m_program = CachedProgramFor(kCubeFragment);
        return static_cast<bool>(m_program);
    }
};

// Only the program handle and the enabled state matter for this effect here, so Run draws nothing.
class TestOutline final : public OutlineAndShadowEffect {
public:
    void Run(const PostProcessRunArgs&) override {}
    bool CreatePrograms() override
    {
        m_program = CachedProgramFor(kPlainFragment);
        return static_cast<bool>(m_program);
    }
};

class TestDepthOfField final : public DepthOfFieldEffect {
public:
    void Run(const PostProcessRunArgs&) override {}
    bool CreatePrograms() override
    {
        // Every slot takes its own handle on the same program. The effect therefore adds several
        // users to one cache entry, which the sharing test relies on.
        for (SharedPtr<ShaderProgram>& program : m_programs)
            program = CachedProgramFor(kPlainFragment);
        return true;
    }
    // Pinned to zero because the table of kinds expects no required inputs from any of the five
    // effects.
    [[nodiscard]] uint32_t Requirements() const override { return 0; }
};

class TestToneMapBloom final : public ToneMapBloomEffect {
public:
    using ToneMapBloomEffect::ToneMapBloomEffect;
    void Run(const PostProcessRunArgs&) override {}
    bool CreatePrograms() override
    {
        // Two different fragments give two cache entries, so the release test can tell whether
        // both variants were let go.
        m_variants[1].program = CachedProgramFor(kPlainFragment);
        m_variants[2].program = CachedProgramFor(kFxaaFragment);
        TextureDesc colour;
        colour.width = 8;
        colour.height = 8;
        colour.format = TextureFormatId::kRgba8;
        colour.mipLevels = 1;
        // Without a target set the effect keeps empty target handles. The two targets share one
        // description but have different names, and the release test expects two entries in the
        // set.
        if (m_targetSet != nullptr) {
            m_targets[0] = m_targetSet->Acquire("bloom0", 0x0DE1, colour, 1, TextureDesc {});
            m_targets[1] = m_targetSet->Acquire("bloom1", 0x0DE1, colour, 1, TextureDesc {});
        }
        return true;
    }
    [[nodiscard]] uint32_t Requirements() const override { return 0; }
};

// Uniform calls that reach GL, counted behind the context's own table.
struct UniformLog {
    // Keeps the vector values, since the tests compare them with the viewport; of the float
    // uniforms only the number of calls matters.
    std::vector<std::array<float, 4>> vec4;
    int floats = 0;
};
// Global because the GL table holds plain function pointers, which leave no room for a pointer to
// the fixture. The fixture clears the log and refills the saved table in SetUp.
UniformLog g_uniforms;
GlFunctions g_realGl;

// Logs the first vector of the call and then forwards it unchanged, so the program still receives
// its values.
void CountUniform4fv(int32_t location, int32_t count, const float* values)
{
    g_uniforms.vec4.push_back({values[0], values[1], values[2], values[3]});
    g_realGl.Uniform4fv(location, count, values);
}

void CountUniform1f(int32_t location, float value)
{
    ++g_uniforms.floats;
    g_realGl.Uniform1f(location, value);
}

class PostProcessEffectTest : public test::ProgramCacheFixture {
protected:
    // The base fixture goes first because the context is used right after it. The real table is
    // saved before the swap, and the counting table starts as a copy of it, so every entry except
    // the two replaced ones behaves as before.
    void SetUp() override
    {
        ProgramCacheFixture::SetUp();
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        g_realGl = context->Gl();
        GlFunctions counting = g_realGl;
        counting.Uniform4fv = CountUniform4fv;
        counting.Uniform1f = CountUniform1f;
        context->ReplaceGlFunctions(counting);
        // The log outlives each fixture, so counts from an earlier test would otherwise leak into
        // this one.
        g_uniforms = {};
        // Four corners of a strip: position, then texture coordinate.
        const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        // Each corner takes five floats, three for the position and two for the texture
        // coordinate, so the strip is 20 floats long. It runs bottom left, bottom right, top left,
        // top right.
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
        TextureDesc desc;
        desc.width = 2;
        desc.height = 2;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        ASSERT_TRUE(source.CreateStorage(desc));
    }

    // Undoes SetUp in reverse: the texture and buffer go while the context still exists, and the
    // real GL table returns before the base fixture is torn down. Effects are locals of the test
    // body, so they are gone before the cache is destroyed.
    void TearDown() override
    {
        source.ReleaseGLTexture();
        quadVertices.Release();
        context->ReplaceGlFunctions(g_realGl);
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
    }

    // The result points at the fixture's own texture and quad, so it must not outlive the test.
    // Width and height are what the anti-aliasing turns into its reciprocal frame.
    PostProcessRunArgs Args(int32_t width, int32_t height)
    {
        PostProcessRunArgs args;
        args.context = context;
        args.source = &source;
        args.viewport = ViewportRect {0, 0, width, height, 0.0f, 1.0f};
        args.quadVertices = &quadVertices;
        return args;
    }

    // The count keeps running, so tests take a value beforehand and compare against it.
    uint32_t Draws() const { return context->Statistics().drawCalls; }

    GpuBuffer quadVertices;
    Texture2D source;
};

TEST_F(PostProcessEffectTest, TheFiveEffectsCarryTheirKindsAndChainValues)
{
    // Declared before the effects because the tone-mapping effect is given its address; locals are
    // destroyed in reverse order, so the set outlives its user.
    RenderTargetSet targets("GlobalRTManager");
    struct Case {
        SharedPtr<PostProcessEffect> effect;
        uint32_t kind;
        uint32_t chainValue;
    };
    const Case cases[] = {
        {MakeHeapShared<TestToneMapBloom>(&targets), 1, 1},
        {MakeHeapShared<TestFxaa>(), 2, 0},
        {MakeHeapShared<TestOutline>(), 3, 0},
        {MakeHeapShared<TestEquirectangular>(), 4, 10},
        {MakeHeapShared<TestDepthOfField>(), 6, 5},
    };
    for (const Case& test : cases) {
        ASSERT_TRUE(test.effect);
        EXPECT_EQ(test.effect->Kind(), test.kind);
        EXPECT_EQ(test.effect->ChainValue(), test.chainValue);
        EXPECT_FALSE(test.effect->Enabled()) << test.kind;
        EXPECT_EQ(test.effect->Requirements(), 0u);
    }
}

// Follows one effect through its life: enabled without a program, first frame, repeated frame,
// resized frame, release. The uniform log is never cleared in between, so each expected count is a
// running total.
TEST_F(PostProcessEffectTest, FxaaSetsTheReciprocalFrameOnceAndDrawsAStrip)
{
    [[maybe_unused]] PostProcessLeakCheckPause pause;
    TestFxaa fxaa;
    fxaa.SetEnabled(true);
    // The switch alone is not enough: IsEnabled also needs a program, and none has been created
    // yet.
    EXPECT_FALSE(fxaa.IsEnabled());
    // Without a program nothing is drawn or sent.
    uint32_t before = Draws();
    fxaa.Run(Args(1920, 1080));
    EXPECT_EQ(Draws(), before);
    EXPECT_TRUE(g_uniforms.vec4.empty());

    ASSERT_TRUE(fxaa.CreatePrograms());
    ASSERT_EQ(fxaa.Program()->ProgramState(), ShaderProgram::kReady);
    EXPECT_TRUE(fxaa.IsEnabled());
    // The first frame with a program sends everything: one frame vector holding 1/1920 and 1/1080,
    // and the three quality floats.
    fxaa.Run(Args(1920, 1080));
    EXPECT_EQ(Draws(), before + 1);
    ASSERT_EQ(g_uniforms.vec4.size(), 1u);
    EXPECT_EQ(g_uniforms.vec4[0], (std::array<float, 4> {1.0f / 1920.0f, 1.0f / 1080.0f, 0.0f, 0.0f}));
    EXPECT_EQ(g_uniforms.floats, 3);
    // The layout points into the program's attributes, so it has to be cleared together with the
    // program; the release checks below look for that null.
    EXPECT_EQ(fxaa.Layout().format, &fxaa.Program()->Attributes());

    // A second frame with the same viewport sends no uniform.
    fxaa.Run(Args(1920, 1080));
    EXPECT_EQ(Draws(), before + 2);
    EXPECT_EQ(g_uniforms.vec4.size(), 1u);
    EXPECT_EQ(g_uniforms.floats, 3);
    // Another size sends the frame vector alone.
    fxaa.Run(Args(1280, 720));
    ASSERT_EQ(g_uniforms.vec4.size(), 2u);
    // Entry 0 is still the vector of the first size, so the new one is at index 1. The three
    // floats do not depend on the size and stay at 3.
    EXPECT_EQ(g_uniforms.vec4[1][0], 1.0f / 1280.0f);
    EXPECT_EQ(g_uniforms.floats, 3);

    fxaa.ReleaseResources();
    EXPECT_FALSE(fxaa.Program());
    EXPECT_EQ(fxaa.Layout().format, nullptr);
    EXPECT_FALSE(fxaa.IsEnabled());
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 0u);
}

// A ready program is not enough for this effect. Run also needs storage behind the cube map, and
// until then it leaves the draw count alone.
TEST_F(PostProcessEffectTest, TheCubeMapConversionDrawsNothingBeforeItsCubeMapExists)
{
    [[maybe_unused]] PostProcessLeakCheckPause pause;
    TestEquirectangular effect;
    ASSERT_TRUE(effect.CreatePrograms());
    uint32_t before = Draws();
    effect.Run(Args(64, 32));
    EXPECT_EQ(Draws(), before);

    TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    ASSERT_TRUE(effect.CubeMap().CreateStorage(desc, nullptr));
    ASSERT_NE(effect.CubeMap().Name(), 0u);
    // The same call as before now draws once, so the cube map's storage is what made the
    // difference.
    effect.Run(Args(64, 32));
    EXPECT_EQ(Draws(), before + 1);
}

// Checks the cache from both sides: an entry with one user goes with that user, while an entry
// with several stays until the last of them releases it.
TEST_F(PostProcessEffectTest, ReleasingTheOnlyUsersProgramRemovesTheEntryAndASharedOneStays)
{
    SourceProgramCache& cache = *SourceProgramCache::Instance();
    TestOutline only;
    ASSERT_TRUE(only.CreatePrograms());
    only.ReleaseResources();
    EXPECT_FALSE(only.Program());
    EXPECT_EQ(cache.Size(), 0u);
    // ReleaseResources leaves the effect usable: the programs come back, newly made.
    ASSERT_TRUE(only.CreatePrograms());
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(only.Program()->ProgramState(), ShaderProgram::kReady);

    // Depth of field holds the same program five times, the outline once more.
    TestDepthOfField depth;
    // The outline already holds this program, so the call adds users to the existing entry and the
    // cache size stays at 1.
    ASSERT_TRUE(depth.CreatePrograms());
    depth.SetEnabled(true);
    // With both blur flags off the effect counts as disabled, although it is switched on and has
    // its programs. One flag is enough to turn it on.
    depth.SetBlur(false, false);
    EXPECT_FALSE(depth.IsEnabled());
    depth.SetBlur(false, true);
    EXPECT_TRUE(depth.IsEnabled());
    depth.ReleaseResources();
    // Every slot has to be emptied; a single forgotten handle would keep the shared program in the
    // cache for good.
    for (const SharedPtr<ShaderProgram>& program : depth.Programs())
        EXPECT_FALSE(program);
    EXPECT_FALSE(depth.IsEnabled());
    EXPECT_EQ(cache.Size(), 1u);
    // The handles from depth of field no longer count, and the entry survives because the outline
    // still uses it. It goes with the release that follows.
    EXPECT_EQ(only.Program().UseCount(), 2);
    only.ReleaseResources();
    EXPECT_EQ(cache.Size(), 0u);
}

// The outline runs last: without its program it must drop out of the chain, which then lets the
// effects before it (or its own copy) write the target.
TEST_F(PostProcessEffectTest, TheOutlineRunsOnlyWithItsProgram)
{
    TestOutline outline;
    outline.SetEnabled(true);
    EXPECT_FALSE(outline.IsEnabled());
    ASSERT_TRUE(outline.CreatePrograms());
    EXPECT_TRUE(outline.IsEnabled());
    outline.SetEnabled(false);
    EXPECT_FALSE(outline.IsEnabled());
    outline.SetEnabled(true);
    outline.ReleaseResources();
    // Release drops the program but keeps the switch, so the effect becomes active again as soon
    // as its program is rebuilt, without another SetEnabled.
    EXPECT_TRUE(outline.Enabled());
    EXPECT_FALSE(outline.IsEnabled());
}

TEST_F(PostProcessEffectTest, ToneMappingGivesItsTargetsAndVariantsBack)
{
    RenderTargetSet targets("GlobalRTManager");
    TestToneMapBloom effect(&targets);
    ASSERT_TRUE(effect.CreatePrograms());
    ASSERT_TRUE(effect.Targets()[0]);
    // One entry for each of the two fragments the variants were given.
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 2u);
    effect.ReleaseResources();
    EXPECT_FALSE(effect.Targets()[0]);
    EXPECT_FALSE(effect.Targets()[1]);
    EXPECT_TRUE(effect.Variants().empty());
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 0u);
    // The set keeps both targets, free for the next user.
    ASSERT_EQ(targets.Entries().size(), 2u);
    EXPECT_TRUE(targets.Entries()[0].IsFree());
}

TEST_F(PostProcessEffectTest, TheLastHandleDestroysTheEffectAndGivesItsProgramBack)
{
    SharedPtr<PostProcessEffect> renderer = MakeHeapShared<TestEquirectangular>();
    ASSERT_TRUE(renderer->CreatePrograms());
    // A second handle on the same effect, not a second effect. The first Reset therefore changes
    // nothing in the cache, and the program leaves only when the other handle destroys the effect,
    // with no call to ReleaseResources.
    SharedPtr<PostProcessEffect> chain = renderer;
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 1u);
    renderer.Reset();
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 1u);
    chain.Reset();
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 0u);
}

// The effects with their own library programs; only the drawing is left out.
class LibraryDepthOfField final : public DepthOfFieldEffect {
public:
    void Run(const PostProcessRunArgs&) override {}
};

class LibraryOutline final : public OutlineAndShadowEffect {
public:
    void Run(const PostProcessRunArgs&) override {}
};

// Reports success without building anything, because the requirements under test follow from the
// two switches alone.
class LibraryToneMapBloom final : public ToneMapBloomEffect {
public:
    using ToneMapBloomEffect::ToneMapBloomEffect;
    void Run(const PostProcessRunArgs&) override {}
    bool CreatePrograms() override { return true; }
};

// The expected masks follow from the levels. Bit 0x02 is set in every row, 0x01 joins when the
// near or far level is above zero after the shift, and 0x04 when the depth level is above zero.
// The shift lowers near and far by one: near 2 becomes 1 and still gives 0x03, while near and far
// 1 become 0 and leave 0x02. Depth level 1 keeps its bit under the shift.
TEST_F(PostProcessEffectTest, DepthOfFieldAsksForTheChainsItsLevelsRead)
{
    struct Case {
        int32_t nearLevel, farLevel, depthLevel;
        bool shift;
        uint32_t inputs;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, false, 0x02},
        {1, 0, 0, false, 0x03},
        {0, 2, 0, false, 0x03},
        {1, 1, 0, true,  0x02},
        {1, 1, 1, true,  0x06},
        {2, 0, 0, true,  0x03},
        {0, 0, 1, false, 0x06},
        {0, 0, 0, true,  0x02},
    };
    // clang-format on
    LibraryDepthOfField depth;
    ASSERT_TRUE(depth.CreatePrograms());
    ASSERT_TRUE(depth.Programs()[DepthOfFieldEffect::kCompositeProgram]);
    depth.SetEnabled(true);
    depth.SetBlur(true, false);
    EXPECT_TRUE(depth.IsEnabled());
    for (const Case& c : cases) {
        depth.SetLevels(c.nearLevel, c.farLevel, c.depthLevel, c.shift);
        EXPECT_EQ(depth.Requirements(), c.inputs) << c.nearLevel << " " << c.farLevel << " " << c.depthLevel << " " << c.shift;
    }
    // The shift stops at full resolution.
    depth.SetLevels(0, 3, 0, true);
    // Near is already 0 and must not go negative, while far drops from 3 to 2.
    EXPECT_EQ(depth.EffectiveNearLevel(), 0);
    EXPECT_EQ(depth.EffectiveFarLevel(), 2);
}

// Separates what the effect asks for from what the chain prepares. Bloom asks for 0x01 and tone
// mapping for 0x10, and preparing 0x10 brings 0x01 along, so tone mapping alone turns 0x10 into
// 0x11.
TEST_F(PostProcessEffectTest, ToneMappingAsksForLevelsAndLuminanceAndTheChainWidensThem)
{
    RenderTargetSet targets("GlobalRTManager");
    LibraryToneMapBloom tone(&targets);
    struct Case {
        bool bloom, toneMapping;
        uint32_t inputs;
        uint32_t prepared;
    };
    const Case cases[] = {
        {false, false, 0x00, 0x00},
        {true, false, 0x01, 0x01},
        {false, true, 0x10, 0x11},
        {true, true, 0x11, 0x11},
    };
    for (const Case& c : cases) {
        tone.SetBloomEnabled(c.bloom);
        tone.SetToneMappingEnabled(c.toneMapping);
        EXPECT_EQ(tone.Requirements(), c.inputs);
        EXPECT_EQ(PostProcessPreparedInputs(tone.Requirements()), c.prepared);
    }
    struct Widen {
        uint32_t asked, prepared;
    };
    // Both 0x04 and 0x08 pull in 0x02, and 0x10 pulls in 0x01, so 0x14 widens to 0x17. A request
    // for 0x02 alone adds nothing.
    const Widen widen[] = {{0x04, 0x06}, {0x08, 0x0A}, {0x0C, 0x0E}, {0x02, 0x02}, {0x14, 0x17}};
    for (const Widen& w : widen)
        EXPECT_EQ(PostProcessPreparedInputs(w.asked), w.prepared) << w.asked;
}

TEST_F(PostProcessEffectTest, BuildingTwiceYieldsOneRegistryProgram)
{
    LibraryOutline first;
    LibraryOutline second;
    ASSERT_TRUE(first.CreatePrograms());
    // Building again on the same effect must not leave an extra user behind: one release per
    // effect has to empty the cache at the end.
    ASSERT_TRUE(first.CreatePrograms());
    ASSERT_TRUE(second.CreatePrograms());
    EXPECT_EQ(first.Program().Get(), second.Program().Get());
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 1u);
    first.ReleaseResources();
    second.ReleaseResources();
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 0u);
}

// Device loss gives the program back; the same quality type builds it again on restore.
TEST_F(PostProcessEffectTest, AntiAliasingBuildsAgainForTheSameQualityAfterItsProgramWentBack)
{
    TestFxaa holder;
    FxaaEffect* fxaa = &holder;
    DeviceCapabilities caps = device->Caps();
    // Set by hand so that the result does not depend on the device the test runs on.
    caps.shaderLevel = 3;
    fxaa->SetQuality(1, caps);
    ASSERT_TRUE(fxaa->Program());
    fxaa->ReleaseResources();
    ASSERT_FALSE(fxaa->Program());
    // The requested type equals the recorded one, so a comparison of types alone would skip the
    // build; the missing program has to trigger it.
    fxaa->SetQuality(1, caps);
    EXPECT_TRUE(fxaa->Program());
    EXPECT_EQ(fxaa->QualityType(), 1);
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 1u);
}

TEST_F(PostProcessEffectTest, AntiAliasingQualityRebuildsOnlyOnAChangeAndNeedsShadingLevelThree)
{
    TestFxaa holder;
    FxaaEffect* fxaa = &holder;
    DeviceCapabilities caps = device->Caps();
    caps.shaderLevel = 3;
    fxaa->SetQuality(1, caps);
    ASSERT_TRUE(fxaa->Program());
    EXPECT_EQ(fxaa->Program()->ProgramState(), ShaderProgram::kReady);
    const ShaderProgram* built = fxaa->Program().Get();
    // Same type with the program still present: the handle must keep pointing at the same object.
    fxaa->SetQuality(1, caps);
    EXPECT_EQ(fxaa->Program().Get(), built);
    fxaa->SetEnabled(true);
    EXPECT_TRUE(fxaa->IsEnabled());

    caps.shaderLevel = 2;
    // Below shader level 3 the effect takes on the new type but gives up its program. The old one
    // leaves the cache, and IsEnabled turns false although the switch is still on.
    fxaa->SetQuality(0, caps);
    EXPECT_FALSE(fxaa->Program());
    EXPECT_EQ(fxaa->QualityType(), 0);
    EXPECT_FALSE(fxaa->IsEnabled());
    EXPECT_EQ(SourceProgramCache::Instance()->Size(), 0u);
}

}
}

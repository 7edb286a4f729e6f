// The renderer's post-processing set-up on llvmpipe: the five effects it makes and chains with
// their starting state, the default look of the stack, a measurement that cannot be made, a
// second set-up, and the effects' programs through device loss and restore.

#include "renderer/postprocess/PostProcessSetUp.h"

#include "../passes/RendererGlFixture.h"
#include "gl/GlFunctions.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "shaders/AverageLuminance.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/EquirectangularFromCubemapEffect.h"
#include "shaders/FxaaEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/SourceProgramCache.h"
#include "shaders/ToneMapBloomEffect.h"

#include <GL/glew.h>

#include <set>
#include <vector>

namespace hvn {
namespace {

// Starts a renderer on the context of the base fixture and leaves the post-processing set-up to
// each test. Whatever a test changes before it calls CreatePostProcessing, such as the stage, the
// device capabilities or the GL table, therefore shapes what that call builds.
class PostProcessSetUpTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        // A fatal assertion in the base SetUp ends only that function, so without this check the
        // code below would go on with a half-made fixture.
        if (HasFatalFailure())
            return;
        // The chain's texture copier draws with the built-in programs.
        ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        // The program set is a single shared instance. It is made here just when nobody has made
        // it yet, and the flag lets TearDown leave an instance alone that this fixture did not
        // create.
        if (ownsPrimitives) {
            ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        }
        ASSERT_TRUE(renderer->Start(""));
    }

    void TearDown() override
    {
        // The renderer goes first, while the built-in programs and the base fixture's context that
        // its objects depend on still exist.
        renderer.reset();
        if (ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        RendererGlFixture::TearDown();
    }

    // Installs a stage whose luminance targets take `format` before the set-up runs.
    void UseLuminanceFormat(uint32_t format)
    {
        // Replaces whatever stage is in the slot. This works because CreatePostProcessing keeps a
        // stage it finds there, as the second set-up test checks, so the call must come before the
        // set-up.
        renderer->SetMember(RendererSlot::PostProcessChain,
                            std::make_unique<PostProcessStage>(renderer->SharedTargets(), format));
    }

    // Gives the chained effects by address, without their order, for comparison with Members. A
    // set hides an effect that is chained twice, which is why the callers also check that the
    // chain's list has five entries.
    static std::set<const PostProcessEffect*> Chained(PostProcessStage& stage)
    {
        std::set<const PostProcessEffect*> chained;
        for (const SharedPtr<PostProcessEffect>& effect : stage.Chain().Effects())
            chained.insert(effect.Get());
        return chained;
    }

    // Keeps order and repeats, unlike Chained, so that the loss test can show that the same
    // objects stand in the same places afterwards.
    static std::vector<const PostProcessEffect*> InChainOrder(PostProcessStage& stage)
    {
        std::vector<const PostProcessEffect*> order;
        for (const SharedPtr<PostProcessEffect>& effect : stage.Chain().Effects())
            order.push_back(effect.Get());
        return order;
    }

    // The addresses of the effects the renderer's set holds. Equality with Chained means that
    // nothing is missing from the chain and nothing foreign is left in it.
    static std::set<const PostProcessEffect*> Members(const PostProcessEffectSet& effects)
    {
        std::set<const PostProcessEffect*> members;
        for (const SharedPtr<PostProcessEffect>& effect : effects.InOrder())
            members.insert(effect.Get());
        return members;
    }

    bool ownsPrimitives = false;
};

// Checks the parts of the default look that do not depend on the device or the measurement.
// volumeTextures, bloomEnabled and toneMappingEnabled do depend on them, so they are not checked
// here and the callers compare them. The checks are EXPECT, so one call reports each field that
// differs.
void ExpectDefaultLookValues(const PostProcessSettings& look)
{
    EXPECT_EQ(look.rendererFlag, 1);
    const float tone[6] = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};
    for (size_t i = 0; i < 6; ++i) {
        // A start value of 0 with both times at 0 leaves no transition in progress, so only the
        // target carries a value. The streamed index names the parameter that differs.
        EXPECT_FLOAT_EQ(look.toneParameters[i].target, tone[i]) << i;
        EXPECT_EQ(look.toneParameters[i].startValue, 0.0f) << i;
        EXPECT_EQ(look.toneParameters[i].startTime, 0u) << i;
        EXPECT_EQ(look.toneParameters[i].endTime, 0u) << i;
    }
    EXPECT_TRUE(look.useAdaptedLuminance);
    const ToneMapBloomSettings& toneMap = look.toneMap;
    EXPECT_EQ(toneMap.bloomFilter, 1);
    EXPECT_EQ(toneMap.kawaseKernel, 3);
    EXPECT_EQ(toneMap.dualIterations, 1);
    EXPECT_TRUE(toneMap.srgbOutput);
    EXPECT_TRUE(toneMap.colourCorrection);
    EXPECT_FALSE(toneMap.identityRemaps);
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces. An id of -1 stands for a slot without a table:
    // the settings stack requests nothing for it.
    EXPECT_EQ(toneMap.remapIds, (std::array<int32_t, 3> {-1, -1, -1}));
    EXPECT_EQ(toneMap.remapWeights, (std::array<float, 3> {0.0f, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(toneMap.brightnessThreshold, 1.35f);
    EXPECT_FLOAT_EQ(toneMap.gaussianSigma, 5.0f);
    EXPECT_FLOAT_EQ(toneMap.bloomScale, 1.0f);
    EXPECT_EQ(toneMap.brightPassLevel, 0);
    EXPECT_EQ(toneMap.toneOperator, 3);
    EXPECT_EQ(look.fxaaValue, 0);
    EXPECT_EQ(look.fxaaSetting, 1);
    EXPECT_EQ(look.outline.enabled, 0);
    EXPECT_EQ(look.outline.ringCount, 0);
    EXPECT_EQ(look.outline.ringWidth, 1);
    EXPECT_EQ(look.outline.shadowColour, 0u);
    EXPECT_EQ(look.effect4Value, 0);
    const DepthOfFieldSettings& depth = look.depthOfField;
    EXPECT_EQ(depth.enabled, 0);
    // The five distances are gathered into one array to be compared in one check, in the order
    // near start 2500, near range 1000, far start 9800, far range 9000 and focal point 5500.
    EXPECT_EQ((std::array<float, 5> {depth.nearStart, depth.nearRange, depth.farStart, depth.farRange, depth.focalPoint}),
              (std::array<float, 5> {2500.0f, 1000.0f, 9800.0f, 9000.0f, 5500.0f}));
    EXPECT_EQ(depth.bokehParams, (std::array<float, 4> {0.25f, 0.6f, 1.0f, 1.0f}));
    EXPECT_EQ((std::array<int32_t, 4> {depth.nearLevel, depth.farLevel, depth.depthLevel, depth.focusShift}),
              (std::array<int32_t, 4> {1, 1, 0, 3}));
    EXPECT_EQ((std::array<bool, 4> {depth.bokeh, depth.halfResolution, depth.nearBlur, depth.farBlur}),
              (std::array<bool, 4> {false, true, false, true}));
    EXPECT_EQ((std::array<int32_t, 3> {depth.farKernel, depth.nearKernel, depth.focusKernel}),
              (std::array<int32_t, 3> {0, 3, 2}));
}

// The switches that follow the device and the luminance measurement, the rest field by field.
TEST(DefaultPostProcessSettings, FollowsTheDeviceAndTheMeasurement)
{
    // The first five fields are the input, four device capabilities and whether luminance is
    // measured. The last three are the switches expected from them.
    struct Case {
        bool textures3D;
        bool r11g11b10;
        bool rgba16;
        bool rgba32;
        bool luminance;
        bool volume;
        bool bloom;
        bool toneMapping;
    };
    // The rows show three rules. Volume textures follow textures3D alone. Tone mapping follows the
    // measurement alone. Bloom needs the measurement and at least one of the three renderable
    // float formats: rows one to three each offer a single format and get bloom, row four offers
    // none and loses bloom but keeps tone mapping, and row five has all formats but no
    // measurement, so both are off.
    const Case cases[] = {
        {true, true, false, false, true, true, true, true},
        {false, false, true, false, true, false, true, true},
        {false, false, false, true, true, false, true, true},
        {true, false, false, false, true, true, false, true},
        {true, true, true, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, so no capability carries over. The default look is computed
        // from this record and the flag, which is why the test needs neither the fixture nor a GL
        // context.
        DeviceCapabilities caps;
        caps.textures3D = c.textures3D;
        caps.renderableR11FG11FB10F = c.r11g11b10;
        caps.renderableRGBA16F = c.rgba16;
        caps.renderableRGBA32F = c.rgba32;
        const PostProcessSettings look = DefaultPostProcessSettings(caps, c.luminance);
        SCOPED_TRACE(testing::Message() << c.textures3D << c.r11g11b10 << c.rgba16 << c.rgba32 << c.luminance);
        EXPECT_EQ(look.toneMap.volumeTextures, c.volume);
        EXPECT_EQ(look.bloomEnabled, c.bloom);
        EXPECT_EQ(look.toneMappingEnabled, c.toneMapping);
        ExpectDefaultLookValues(look);
    }
}

// One set-up, then its results in turn: the effects, the chain, the programs, the stack of looks
// and the tone-map slot. The ASSERT checks guard pointers that later lines dereference.
TEST_F(PostProcessSetUpTest, FiveEffectsAreMadeAndChainedWithOnlyTheToneMappingOn)
{
    ASSERT_TRUE(renderer->CreatePostProcessing());
    PostProcessStage* stage = renderer->PostProcessing();
    PostProcessEffectSet* effects = renderer->PostProcessEffects();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(effects, nullptr);
    EXPECT_NE(stage->Quad().Name(), 0u);
    EXPECT_NE(SourceProgramCache::Instance(), nullptr);

    std::vector<uint32_t> kinds;
    std::vector<bool> enabled;
    // InOrder gives a fixed order, so kinds and switches can be compared as whole lists. Position
    // 0 is kind 1, the tone mapping, and it is the one switched on.
    for (const SharedPtr<PostProcessEffect>& effect : effects->InOrder()) {
        ASSERT_TRUE(effect);
        kinds.push_back(effect->Kind());
        enabled.push_back(effect->Enabled());
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t> {1, 2, 3, 4, 6}));
    EXPECT_EQ(enabled, (std::vector<bool> {true, false, false, false, false}));
    EXPECT_EQ(Chained(*stage), Members(*effects));
    EXPECT_EQ(stage->Chain().Effects().size(), 5u);

    // What the chain runs right after the set-up: the tone mapping alone, measuring luminance.
    std::vector<uint32_t> active;
    // IsEnabled is asked here instead of Enabled because the two can differ: the settings stack
    // test allows an enabled depth of field to answer false while its composite program is
    // missing.
    for (const SharedPtr<PostProcessEffect>& effect : stage->Chain().Effects()) {
        if (effect->IsEnabled())
            active.push_back(effect->Kind());
    }
    EXPECT_EQ(active, (std::vector<uint32_t> {1}));
    // With the tone mapping alone active, exactly its two inputs are prepared. The depth input,
    // which the depth of field would ask for, must not appear.
    EXPECT_EQ(stage->Chain().PreparedInputs(), kPostProcessNeedsLuminance | kPostProcessNeedsColourLevels);

    // Every program exists; the anti-aliasing one at quality 1.
    const AverageLuminance* luminance = stage->Chain().Luminance();
    ASSERT_NE(luminance, nullptr);
    // Compared with the chain's own value and not with a constant, because the encoding depends on
    // the luminance format and this test leaves the format to the renderer.
    EXPECT_EQ(effects->toneMap->LuminanceEncoding(), luminance->Encoding());
    EXPECT_FALSE(effects->toneMap->Variants().empty());
    EXPECT_TRUE(effects->toneMap->IdentityRemap());
    EXPECT_EQ(effects->fxaa->QualityType(), 1);
    EXPECT_TRUE(effects->fxaa->Program());
    EXPECT_TRUE(effects->outline->Program());
    EXPECT_TRUE(effects->cubeMap->Program());
    for (const SharedPtr<ShaderProgram>& program : effects->depthOfField->Programs())
        EXPECT_TRUE(program);

    // The stack holds the default look alone, not applied: the effects keep their own values.
    ASSERT_EQ(stage->Settings().Size(), 1u);
    ExpectDefaultLookValues(stage->Settings().Top());
    EXPECT_EQ(stage->Settings().Top().toneMap.volumeTextures, device->Caps().textures3D);
    EXPECT_TRUE(stage->Settings().Top().toneMappingEnabled);
    // The record on the stack has tone operator 3 and near level 1, so reading 0 for both proves
    // that it was not applied. Half resolution and ring width 1 have the same value in the record
    // and in the effects, so they cannot tell the two apart.
    EXPECT_EQ(effects->toneMap->Settings().toneOperator, 0);
    EXPECT_EQ(effects->depthOfField->EffectiveNearLevel(), 0);
    EXPECT_TRUE(effects->depthOfField->HalfResolution());
    EXPECT_EQ(effects->outline->RingWidth(), 1);

    // The tone-map slot holds the chain's tone mapping.
    auto* lookup = dynamic_cast<ToneMapLookup*>(renderer->Member(RendererSlot::ToneMap));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->Effect(), effects->toneMap.Get());
}

// Without a luminance measurement the chain has none, the look has neither bloom nor tone
// mapping and the tone mapping keeps encoding 0; with one its encoding reaches the tone mapping.
TEST_F(PostProcessSetUpTest, TheLuminanceMeasurementDecidesTheLookAndTheToneEncoding)
{
    struct Case {
        uint32_t format;
        bool measured;
        int32_t encoding;
    };
    // A depth format cannot be a colour target: the measurement cannot be made.
    const Case cases[] = {
        {TextureFormatId::kRgba8, true, AverageLuminance::kPackedEncoding},
        {TextureFormatId::kDepth16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // On the second pass these slots still hold the effects and the lookup of the first one.
        // They are emptied before the stage is replaced, so that each pass starts from its own
        // stage alone.
        renderer->SetMember(RendererSlot::PostProcessEffects, nullptr);
        renderer->SetMember(RendererSlot::ToneMap, nullptr);
        UseLuminanceFormat(c.format);
        // True is expected in both rows: a measurement that cannot be made changes the look but
        // does not count as a failed set-up.
        EXPECT_TRUE(renderer->CreatePostProcessing());
        PostProcessStage& stage = *renderer->PostProcessing();
        EXPECT_EQ(stage.Chain().Luminance() != nullptr, c.measured);
        const PostProcessSettings& look = stage.Settings().Top();
        EXPECT_EQ(look.toneMappingEnabled, c.measured);
        EXPECT_EQ(look.bloomEnabled, c.measured);
        EXPECT_EQ(renderer->PostProcessEffects()->toneMap->LuminanceEncoding(), c.encoding);
        // The effect's own switch stays on even where the look turns tone mapping off, because the
        // set-up stores the look without applying it.
        EXPECT_TRUE(renderer->PostProcessEffects()->toneMap->Enabled());
    }
}

TEST_F(PostProcessSetUpTest, ASecondSetUpLeavesOneDefaultLookAndOnlyTheNewEffectsChained)
{
    ASSERT_TRUE(renderer->CreatePostProcessing());
    PostProcessStage* stage = renderer->PostProcessing();
    // Only addresses are kept. They do not keep the effects alive, so after the second set-up they
    // may be compared but not dereferenced.
    const std::set<const PostProcessEffect*> first = Members(*renderer->PostProcessEffects());
    PostProcessSettings look = stage->Settings().Top();
    look.outline.enabled = 1;
    look.fxaaValue = 1;
    // Two extra records bring the stack to three, so removing just the top one would not be
    // enough. Their outline and fxaaValue of 1 would fail the default look check, which expects 0
    // for both.
    stage->Settings().Push(look);
    stage->Settings().Push(look);
    ASSERT_EQ(stage->Settings().Size(), 3u);

    ASSERT_TRUE(renderer->CreatePostProcessing());
    // The stage is reused, which keeps the pointer taken before the second call valid. The effects
    // are replaced, so they are fetched from the renderer again.
    EXPECT_EQ(renderer->PostProcessing(), stage);
    ASSERT_EQ(stage->Settings().Size(), 1u);
    ExpectDefaultLookValues(stage->Settings().Top());
    const std::set<const PostProcessEffect*> second = Members(*renderer->PostProcessEffects());
    EXPECT_EQ(Chained(*stage), second);
    for (const PostProcessEffect* effect : first)
        EXPECT_EQ(second.count(effect), 0u);
    EXPECT_EQ(stage->Chain().Effects().size(), 5u);
}

TEST_F(PostProcessSetUpTest, LossDropsTheProgramsAndRestoreBuildsThemAgain)
{
    ASSERT_TRUE(renderer->CreatePostProcessing());
    PostProcessStage& stage = *renderer->PostProcessing();
    PostProcessEffectSet& effects = *renderer->PostProcessEffects();
    // The set-up does not apply the default look, so the effect's own setting has to be matched to
    // the device by hand. The restore builds the identity table from it, and the depth check near
    // the end relies on that.
    effects.toneMap->Settings().volumeTextures = device->Caps().textures3D;
    const std::vector<const PostProcessEffect*> chained = InChainOrder(stage);

    // Notice 0 is the loss and notice 1 further down is the restore. Effects, chain and luminance
    // stage stay alive through both and give up just their GL objects, so the references taken
    // above remain usable.
    renderer->OnDeviceReset(0);
    EXPECT_EQ(stage.Quad().Name(), 0u);
    EXPECT_TRUE(effects.toneMap->Variants().empty());
    EXPECT_FALSE(effects.fxaa->Program());
    EXPECT_FALSE(effects.outline->Program());
    EXPECT_FALSE(effects.cubeMap->Program());
    EXPECT_FALSE(effects.depthOfField->Programs()[DepthOfFieldEffect::kCompositeProgram]);
    ASSERT_NE(stage.Chain().Luminance(), nullptr);
    EXPECT_FALSE(stage.Chain().Luminance()->Programs()[0]);
    // A notice other than loss or restore changes nothing.
    renderer->OnDeviceReset(2);
    EXPECT_FALSE(effects.outline->Program());

    renderer->OnDeviceReset(1);
    EXPECT_NE(stage.Quad().Name(), 0u);
    EXPECT_FALSE(effects.toneMap->Variants().empty());
    EXPECT_TRUE(effects.fxaa->Program());
    EXPECT_TRUE(effects.outline->Program());
    EXPECT_TRUE(effects.cubeMap->Program());
    EXPECT_TRUE(effects.depthOfField->Programs()[DepthOfFieldEffect::kCompositeProgram]);
    ASSERT_NE(stage.Chain().Luminance(), nullptr);
    EXPECT_TRUE(stage.Chain().Luminance()->Programs()[0]);
    ASSERT_TRUE(effects.toneMap->IdentityRemap());
    // A volume table has a depth above 1 and a flat strip does not, so the comparison must hold
    // exactly when the device has 3D textures.
    EXPECT_EQ(effects.toneMap->IdentityRemap()->Desc().depth > 1, device->Caps().textures3D);
    // The restore refills the same effect objects in their old places. It neither chains them
    // again nor pushes another look.
    EXPECT_EQ(InChainOrder(stage), chained);
    EXPECT_EQ(stage.Settings().Size(), 1u);
}

// Programs that will not link only make the set-up answer false: the five effects are still made
// and chained, the look and the tone-map slot are in place, and a later set-up on a working device
// builds every program. Programs are made on this thread, so that every link goes through the
// failing table.
TEST_F(PostProcessSetUpTest, ProgramsThatFailToLinkOnlyMakeTheResultFalse)
{
    DeviceCapabilities caps = device->Caps();
    caps.threadedContexts[2] = false;
    device->SetCaps(caps);
    const GlFunctions working = context->Gl();
    GlFunctions failing = working;
    // The GL table holds plain function pointers, and a lambda converts to one only if it captures
    // nothing. A static variable can be reached without a capture.
    static void (*s_realGetProgramiv)(uint32_t, uint32_t, int32_t*) = nullptr;
    s_realGetProgramiv = working.GetProgramiv;
    failing.GetProgramiv = [](uint32_t program, uint32_t name, int32_t* values) {
        // The real query runs first, so every other property keeps its true value. Only the link
        // status is overwritten, which makes a program that did link look as if it had failed.
        s_realGetProgramiv(program, name, values);
        if (name == GL_LINK_STATUS)
            *values = GL_FALSE;
    };
    context->ReplaceGlFunctions(failing);
    // The result is stored and not asserted at once, so that the working table is back in place
    // before any check can leave the test early.
    const bool result = renderer->CreatePostProcessing();
    context->ReplaceGlFunctions(working);
    EXPECT_FALSE(result);

    PostProcessStage* stage = renderer->PostProcessing();
    PostProcessEffectSet* effects = renderer->PostProcessEffects();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(effects, nullptr);
    for (const SharedPtr<PostProcessEffect>& effect : effects->InOrder())
        ASSERT_TRUE(effect);
    EXPECT_EQ(Chained(*stage), Members(*effects));
    EXPECT_EQ(stage->Chain().Effects().size(), 5u);
    EXPECT_TRUE(effects->toneMap->Enabled());
    ASSERT_EQ(stage->Settings().Size(), 1u);
    ExpectDefaultLookValues(stage->Settings().Top());
    auto* lookup = dynamic_cast<ToneMapLookup*>(renderer->Member(RendererSlot::ToneMap));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->Effect(), effects->toneMap.Get());

    // Runs the set-up again with the working table. The programs are then read through the
    // renderer, because this call replaces the effects that the pointer above refers to.
    ASSERT_TRUE(renderer->CreatePostProcessing());
    EXPECT_TRUE(renderer->PostProcessEffects()->fxaa->Program());
    EXPECT_TRUE(renderer->PostProcessEffects()->outline->Program());
    EXPECT_EQ(renderer->PostProcessing()->Chain().Effects().size(), 5u);
}

} // namespace
} // namespace hvn

// The stack of post-processing looks on llvmpipe: what applying a record sets in the chain's
// effects, the composite variants it builds, the remap tables it asks the texture manager for,
// and the pop rule.
#include "renderer/postprocess/PostProcessSettingsStack.h"

#include "core/HeapShared.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderTargetSet.h"
#include "shaders/AverageLuminance.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/EquirectangularFromCubemapEffect.h"
#include "shaders/FxaaEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/ProgramCacheSupport.h"
#include "shaders/SourceProgramCache.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Writes down which groups the texture manager asks for; has none of them.
class CountingGroups final : public TextureGroupSource {
public:
    // Notes the id and reports the group as missing, so no remap table ever arrives. FetchGroup
    // notes it too, so a request is seen whichever way the manager asks, and the set counts a
    // repeated id once.
    ArchiveStatus RequestGroup(TextureArchive, int32_t group) override
    {
        requested.insert(group);
        return ArchiveStatus::NotFound;
    }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t group) override
    {
        requested.insert(group);
        return ArchiveStatus::NotFound;
    }
    std::set<int32_t> requested;
};

// Builds a chain with all five effects by hand, without a renderer, and a settings stack that
// works on it. The chain has no luminance stage until a test calls InitLuminance, and this decides
// which composite variant a look leads to.
class PostProcessSettingsStackTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's compiler keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        // Mesa reads these variables when it loads its driver, so they are set before the base
        // set-up. The last argument replaces a value that is already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        ProgramCacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        // Four strip vertices of five floats, a position followed by a texture coordinate. Corner
        // (-1, -1) maps to (0, 0) and corner (1, 1) to (1, 1), so the quad covers the whole target
        // once.
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
        chain = std::make_unique<PostProcessChain>(targets, quadVertices);
        tone = MakeHeapShared<ToneMapBloomEffect>(&targets);
        fxaa = MakeHeapShared<FxaaEffect>();
        outline = MakeHeapShared<OutlineAndShadowEffect>();
        unwrap = MakeHeapShared<EquirectangularFromCubemapEffect>();
        depth = MakeHeapShared<DepthOfFieldEffect>();
        // The list type is spelled out because the five pointers have different types, from which
        // a bare braced list could not deduce a common one.
        for (const SharedPtr<PostProcessEffect>& effect : std::initializer_list<SharedPtr<PostProcessEffect>> {
                 tone, fxaa, outline, unwrap, depth})
            chain->AddEffect(effect);
        stack = std::make_unique<PostProcessSettingsStack>(*chain, &manager);
    }

    void TearDown() override
    {
        // Released from the user down to the used: the stack refers to the chain, and the chain to
        // the targets and the quad. All of it must go before the base TearDown, while the GL
        // context still exists, and not later when the members are destroyed.
        stack.reset();
        chain.reset();
        tone = nullptr;
        fxaa = nullptr;
        outline = nullptr;
        unwrap = nullptr;
        depth = nullptr;
        targets.Clear();
        quadVertices.Release();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        // Pairs with the disable in SetUp. The sanitizer counts these calls, so each disable needs
        // its enable.
        __lsan_enable();
#endif
    }

    RenderTargetSet targets {"GlobalRTManager"};
    GpuBuffer quadVertices;
    // Must stay declared before the manager, which is constructed from it, because members are
    // initialised in the order of their declaration.
    CountingGroups groups;
    TextureManager manager {groups};
    std::unique_ptr<PostProcessChain> chain;
    SharedPtr<ToneMapBloomEffect> tone;
    SharedPtr<FxaaEffect> fxaa;
    SharedPtr<OutlineAndShadowEffect> outline;
    SharedPtr<EquirectangularFromCubemapEffect> unwrap;
    SharedPtr<DepthOfFieldEffect> depth;
    std::unique_ptr<PostProcessSettingsStack> stack;
};

// A look that switches on every effect and gives each distinctive values, so that a field which is
// not passed on shows up. The colour goes into vectors 0 and 11 to tell looks apart, and the
// correction flag chooses between two composite variants.
PostProcessSettings Look(float colour, bool correction)
{
    PostProcessSettings look;
    look.rendererFlag = 1;
    look.colourValues.vectors[0] = {colour, 0.5f, 0.25f, 1.0f};
    look.colourValues.vectors[11] = {0.0f, 0.0f, colour, 2.0f};
    look.colourValues.flag = 1;
    look.toneMap.colourCorrection = correction;
    look.toneMap.srgbOutput = true;
    look.toneMap.toneOperator = 2;
    look.toneMap.remapWeights = {0.5f, 0.25f, 0.0f};
    look.bloomEnabled = true;
    look.toneMappingEnabled = true;
    look.fxaaValue = 1;
    look.fxaaSetting = 2;
    look.outline = {1, 2, 3, 0x80ff0000u};
    look.effect4Value = 1;
    look.depthOfField.enabled = 1;
    look.depthOfField.nearBlur = true;
    look.depthOfField.focalPoint = 1234.0f;
    return look;
}

TEST_F(PostProcessSettingsStackTest, PushCopiesTheLookIntoTheChainAndItsEffects)
{
    const PostProcessSettings look = Look(0.75f, true);
    // Push also applies the record, so the chain and the effects can be checked without a call to
    // Apply.
    stack->Push(look);
    EXPECT_EQ(chain->ColourValues(), look.colourValues);
    EXPECT_TRUE(tone->BloomEnabled());
    EXPECT_TRUE(tone->ToneMappingEnabled());
    EXPECT_EQ(tone->Settings().toneOperator, 2);
    EXPECT_TRUE(tone->Settings().colourCorrection);
    EXPECT_EQ(tone->Settings().remapWeights[1], 0.25f);
    EXPECT_TRUE(fxaa->Enabled());
    EXPECT_EQ(fxaa->QualityType(), 2);
    EXPECT_TRUE(outline->Enabled());
    EXPECT_EQ(outline->RingCount(), 2);
    EXPECT_EQ(outline->RingWidth(), 3);
    EXPECT_EQ(outline->ShadowColour(), 0x80ff0000u);
    EXPECT_TRUE(unwrap->Enabled());
    EXPECT_TRUE(depth->Enabled());
    // Accepts a depth of field that is ready to run, or one whose composite program is missing and
    // which therefore cannot run.
    EXPECT_TRUE(depth->IsEnabled() || !depth->Programs()[DepthOfFieldEffect::kCompositeProgram]);

    // Without a luminance stage in the chain, the composite is built with tone mapping and bloom
    // off whatever the look says.
    ASSERT_EQ(tone->Variants().size(), 1u);
    const ToneMapBloomSwitches& built = tone->Variants().begin()->second.switches;
    EXPECT_FALSE(built.toneMapping);
    EXPECT_FALSE(built.bloom);
    EXPECT_TRUE(built.colourCorrection);
    EXPECT_EQ(built.toneMapOperator, 2);
    EXPECT_TRUE(tone->Variants().begin()->second.program);
    // The key is worked out from the switches alone, so a variant must be stored under the key of
    // the switches it was built with.
    EXPECT_EQ(tone->Variants().begin()->first, ColourCorrectionVariantKey(built));
}

// The tone parameters with their adapted-luminance flag reach the chain, and the depth of
// field takes its levels, focus-map shift and kernels from the record.
TEST_F(PostProcessSettingsStackTest, ALookWithTheRendererFlagClearRunsOnlyTheOutlineUntilPopped)
{
    // Reset stores a bottom record without applying it, and the push that follows applies a second
    // one. The flagged look becomes the third, so Pop has an ordinary look to return to.
    stack->Reset(Look(0.5f, false));
    stack->Push(Look(0.5f, false));
    EXPECT_TRUE(tone->Enabled());
    EXPECT_TRUE(fxaa->Enabled());

    PostProcessSettings icon = Look(0.5f, false);
    // The record still asks for all five effects. The four that go off do so because of this flag
    // alone, and the outline is exempt from it.
    icon.rendererFlag = 0;
    stack->Push(icon);
    EXPECT_FALSE(tone->Enabled());
    EXPECT_FALSE(fxaa->Enabled());
    EXPECT_FALSE(unwrap->Enabled());
    EXPECT_FALSE(depth->Enabled());
    EXPECT_TRUE(outline->Enabled());

    stack->Pop();
    EXPECT_TRUE(tone->Enabled());
    EXPECT_TRUE(fxaa->Enabled());
    EXPECT_TRUE(unwrap->Enabled());
    EXPECT_TRUE(depth->Enabled());
}

TEST_F(PostProcessSettingsStackTest, ToneParametersAndDepthOfFieldLevelsAreApplied)
{
    PostProcessSettings look = Look(0.5f, true);
    for (size_t i = 0; i < look.toneParameters.size(); ++i)
        look.toneParameters[i].SetTarget(float(i) + 0.5f, 0, 0);
    // Parameter 2 already stands at 2.5 and now moves to 8 over 100 time units from time 0. At
    // time 50 it is halfway, (2.5 + 8) / 2 = 5.25, while the others, set with a duration of 0,
    // already read their targets.
    look.toneParameters[2].SetTarget(8.0f, 100, 0);
    look.useAdaptedLuminance = false;
    look.depthOfField.nearLevel = 3;
    look.depthOfField.farLevel = 0;
    look.depthOfField.depthLevel = 2;
    look.depthOfField.halfResolution = false;
    look.depthOfField.focusShift = 1;
    stack->Push(look);
    const std::array<float, 6> at50 = chain->ToneParameterValues(50);
    EXPECT_EQ(at50, (std::array<float, 6> {0.5f, 1.5f, 5.25f, 3.5f, 4.5f, 5.5f}));
    EXPECT_FALSE(chain->UseAdaptedLuminance());
    EXPECT_EQ(depth->EffectiveNearLevel(), 3);
    EXPECT_EQ(depth->EffectiveFarLevel(), 0);
    EXPECT_FALSE(depth->HalfResolution());
    // The focus map is the given size shifted right by focusShift. With a shift of 1, 64 x 32
    // becomes 32 x 16.
    EXPECT_EQ(depth->FocusSize(64, 32), (std::array<uint32_t, 2> {32, 16}));
    // Colour level 2 and the depth-minimum levels, with the depth.
    EXPECT_EQ(depth->Requirements(), kPostProcessNeedsDepth | kPostProcessNeedsColourLevels | kPostProcessNeedsDepthMinLevels);

    // Reset keeps one record and applies nothing.
    PostProcessSettings base = Look(0.25f, false);
    // The chain currently holds false. If Reset applied the record, the check below would read
    // true.
    base.useAdaptedLuminance = true;
    stack->Reset(base);
    EXPECT_EQ(stack->Size(), 1u);
    EXPECT_EQ(stack->Top().colourValues, base.colourValues);
    EXPECT_FALSE(chain->UseAdaptedLuminance());
    stack->Pop();
    EXPECT_EQ(stack->Size(), 1u);
}

TEST_F(PostProcessSettingsStackTest, ApplyingOneRecordTwiceBuildsOneProgram)
{
    const PostProcessSettings look = Look(0.5f, true);
    // The builds are counted step by step: the first look builds one and its repeat none, the
    // plain look builds the second, and the two returns find their variants already stored.
    // Variants are kept, so switching between looks costs no new link.
    stack->Apply(look);
    stack->Apply(look);
    EXPECT_EQ(tone->CompositeBuilds(), 1u);
    EXPECT_EQ(tone->Variants().size(), 1u);
    // Another look builds its own variant once; going back builds nothing.
    const PostProcessSettings plain = Look(0.5f, false);
    stack->Apply(plain);
    stack->Apply(look);
    stack->Apply(plain);
    EXPECT_EQ(tone->CompositeBuilds(), 2u);
    EXPECT_EQ(tone->Variants().size(), 2u);

    // With the luminance stage, the same look asks for tone mapping and bloom.
    ASSERT_TRUE(chain->InitLuminance());
    // The record is unchanged, but a chain that measures luminance lets its tone mapping and bloom
    // through. This gives different switches, thus a new key and a third build.
    stack->Apply(look);
    EXPECT_EQ(tone->CompositeBuilds(), 3u);
    bool found = false;
    for (const auto& [key, variant] : tone->Variants())
        found = found || (variant.switches.toneMapping && variant.switches.bloom);
    EXPECT_TRUE(found);
}

TEST_F(PostProcessSettingsStackTest, RemapIdsCountByTheLastAndLoadEachTable)
{
    struct Case {
        std::array<int32_t, 3> ids;
        int32_t count;
        std::set<int32_t> loaded;
    };
    // The count is the last used slot plus one, and at least 1. Ids {5, -1, 7} give 3 although the
    // middle slot is empty, {-1, 9, -1} gives 2, and no ids at all still give 1. No id appears in
    // two rows, so a table asked for earlier cannot hide a request.
    const Case cases[] = {
        {{5, -1, 7}, 3, {5, 7}},
        {{-1, 9, -1}, 2, {9}},
        {{4, -1, -1}, 1, {4}},
        {{-1, -1, -1}, 1, {}},
    };
    for (const Case& c : cases) {
        groups.requested.clear();
        PostProcessSettings look = Look(0.5f, true);
        look.toneMap.remapIds = c.ids;
        stack->Apply(look);
        EXPECT_EQ(ColourRemapCount(c.ids[0], c.ids[1], c.ids[2]), c.count);
        // Rebuilds the key from the effect's present settings, with tone mapping and bloom off as
        // this chain has no luminance stage, to find the variant that Apply has just used.
        EXPECT_EQ(tone->Variants().find(ColourCorrectionVariantKey(tone->CompositeSwitches(false, false, 0)))
                      ->second.switches.remapCount,
                  c.count);
        EXPECT_EQ(groups.requested, c.loaded) << c.ids[0] << " " << c.ids[1] << " " << c.ids[2];
        // Nothing arrived: every slot stays empty (the composite reads the identity table).
        for (size_t k = 0; k < 3; ++k)
            EXPECT_FALSE(tone->RemapTexture(k));
    }
}

TEST_F(PostProcessSettingsStackTest, TheBottomRecordIsNeverPopped)
{
    const PostProcessSettings base = Look(0.25f, true);
    stack->Push(base);
    // With a single record there is nothing to go back to, so Pop leaves both the stack and the
    // applied values as they are.
    stack->Pop();
    EXPECT_EQ(stack->Size(), 1u);
    EXPECT_EQ(chain->ColourValues(), base.colourValues);

    PostProcessSettings view = Look(0.9f, false);
    view.outline.ringCount = 5;
    stack->Push(view);
    EXPECT_EQ(chain->ColourValues(), view.colourValues);
    EXPECT_EQ(outline->RingCount(), 5);
    stack->Pop();
    EXPECT_EQ(stack->Size(), 1u);
    EXPECT_EQ(chain->ColourValues(), base.colourValues);
    // The ring count goes back from 5 to 2 and the colour correction from off to on, so Pop
    // applies the record beneath again and does not merely drop the top one.
    EXPECT_EQ(outline->RingCount(), 2);
    EXPECT_TRUE(tone->Settings().colourCorrection);
}

// A chain without the effect kinds is left with its colour values only.
TEST_F(PostProcessSettingsStackTest, MissingKindsAreSkipped)
{
    // This chain shares the targets and the quad but has no effects, and its stack has no texture
    // manager. Push must still finish and set the colour values.
    PostProcessChain bare(targets, quadVertices);
    PostProcessSettingsStack own(bare, nullptr);
    const PostProcessSettings look = Look(0.5f, true);
    own.Push(look);
    EXPECT_EQ(bare.ColourValues(), look.colourValues);
    // These effects belong to the fixture's other chain, so a push on the bare one must leave them
    // untouched.
    EXPECT_FALSE(tone->BloomEnabled());
    EXPECT_FALSE(outline->Enabled());
}

} // namespace
} // namespace hvn

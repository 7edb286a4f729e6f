// Non-player characters and their definition's models: the requests the animation state builds
// the shown model from, the bounds, level visibility and the draw into a view, and a device reset
// that drops and rebuilds the models.
#include "core/HeapShared.h"
#include "definitions/AnimationSetDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPools.h"
#include "scene/CharacterServices.h"
#include "scene/RenderSubmission.h"
#include "CharacterFixture.h"
#include "PlacedObjectFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace hvn {
namespace {

template <typename V>
Vector3f Xyz(const V& v)
{
    return {v.x, v.y, v.z};
}

class CharacterModelSequences final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t id) override
    {
        auto at = byId.find(id);
        return at != byId.end() ? at->second : SharedPtr<SequenceDefinition> {};
    }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
    std::map<int32_t, SharedPtr<SequenceDefinition>> byId;
};

class CharacterModelDefinitions final : public CharacterDefinitionLookup {
public:
    SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override
    {
        auto at = byId.find(id);
        return at != byId.end() ? at->second : SharedPtr<TransformableDefinition> {};
    }
    std::map<int32_t, SharedPtr<TransformableDefinition>> byId;
};

// Answers every definition with its model (one per definition and list), counting the asks.
class Services final : public CharacterServices {
public:
    ArchiveStatus RequestDefinitionModel(const TransformableDefinition& d, bool alternative, AssetHandle& handle) override
    {
        ++asked[{d.Id(), alternative}];
        if (status != ArchiveStatus::Ready)
            return status;
        SharedPtr<Model>& model = models[{d.Id(), alternative}];
        if (!model) {
            model = MakeHeapShared<Model>();
            model->state = ModelState::Finalised;
            model->bounds.min = {-100.0f, 0.0f, -60.0f};
            model->bounds.max = {100.0f, 300.0f, 60.0f};
            model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
        }
        handle.Assign(model);
        return ArchiveStatus::Ready;
    }
    int32_t FrameCounter() const override { return 1; }
    float FrameSeconds() const override { return 0.02f; }
    ParticleBatchFinder* ParticleBatches() override { return nullptr; }
    OverlayInstanceList* Overlays() override { return overlays; }
    bool ResolveScreen(SceneView*, CharacterScreenView&) override { return false; }
    SharedPtr<AnimationSetDefinition> FindMovementSet(int32_t id) override
    {
        ++setsAsked[id];
        auto at = sets.find(id);
        return at != sets.end() ? at->second : SharedPtr<AnimationSetDefinition> {};
    }

    std::map<int32_t, SharedPtr<AnimationSetDefinition>> sets;
    std::map<int32_t, int> setsAsked;
    ArchiveStatus status = ArchiveStatus::Ready;
    OverlayInstanceList* overlays = nullptr;
    std::map<std::pair<int32_t, bool>, int> asked;
    std::map<std::pair<int32_t, bool>, SharedPtr<Model>> models;
};

class Target final : public SceneDrawTarget {
public:
    void DrawModel(Model& model) override { drawn.push_back(&model); }
    int32_t DrawAttached(ParticleBatch&) override { return 0; }
    std::vector<Model*> drawn;
};

class CharacterModelTest : public CharacterFixture {
protected:
    TransformableDefinition& Define(int32_t id)
    {
        auto d = MakeHeapShared<TransformableDefinition>(nullptr, id);
        lookup.byId[id] = d;
        return *d;
    }
    NonPlayerCharacter& Shown(int32_t index, int32_t definitionId)
    {
        NonPlayerCharacter& npc = Npc(index, 10496.0f, 10496.0f);
        npc.definitions = &lookup;
        npc.services = &services;
        npc.EnableAnimation(sequences, nullptr, nullptr);
        npc.SetDefinitionId(definitionId);
        return npc;
    }
    void AddSequence(int32_t id)
    {
        sequences.byId[id] = MakeHeapShared<SequenceDefinition>(nullptr, id);
    }

    CharacterModelDefinitions lookup;
    Services services;
    CharacterModelSequences sequences;
};

// Without a definition nothing is asked and the animations have no model; with one the
// alternative model is requested once, marks the bounds, and the animation state shows a private
// copy of it. A device reset drops the copies and the requests; the next load asks again.
TEST_F(CharacterModelTest, TheAnimatedModelComesFromTheDefinitionsAlternativeModel)
{
    AddSequence(5);
    NonPlayerCharacter& npc = Shown(1, 40);
    AnimationLoadResult load;
    EXPECT_FALSE(npc.Animation()->LoadBaseAnimation(load, 5));
    EXPECT_TRUE(services.asked.empty());

    Define(40);
    ASSERT_TRUE(npc.RefreshDefinition());
    npc.modelDirty = 0;
    ASSERT_TRUE(npc.Animation()->LoadBaseAnimation(load, 5));
    const SharedPtr<Model>& alternative = services.models[{40, true}];
    EXPECT_EQ(load.frameModel.Get(), alternative.Get());
    ASSERT_TRUE(load.model);
    EXPECT_NE(load.model.Get(), alternative.Get());
    EXPECT_EQ(npc.modelDirty, 1);
    // A ready request answers without asking the definition again.
    AnimationLoadResult again;
    ASSERT_TRUE(npc.Animation()->LoadActionAnimation(again, 5));
    EXPECT_EQ((services.asked[{40, true}]), 1);
    EXPECT_EQ(services.asked.count({40, false}), 0u);
    AssetHandle primary;
    EXPECT_EQ(npc.RequestModel(primary), ArchiveStatus::Ready);
    EXPECT_EQ(primary.GetModel().Get(), (services.models[{40, false}].Get()));

    npc.OnDeviceReset(0);
    EXPECT_FALSE(npc.Animation()->PrimaryCache().instance);
    EXPECT_FALSE(npc.Animation()->SecondaryCache().instance);
    ASSERT_TRUE(npc.Animation()->LoadBaseAnimation(load, 5));
    EXPECT_EQ((services.asked[{40, true}]), 2);

    // A request under way: no model yet.
    services.status = ArchiveStatus::Pending;
    npc.OnDeviceReset(0);
    EXPECT_FALSE(npc.Animation()->LoadBaseAnimation(load, 5));
}

// The bounds: the definition's fixed box (oriented, unpickable); without one and without a shown
// model a box of the character's size that stays marked; with a shown model whose base animation
// is not waiting, the model's box.
TEST_F(CharacterModelTest, BoundsComeFromTheFixedBoxTheModelOrTheSize)
{
    TransformableDefinition& boxed = Define(41);
    boxed.bounds = std::make_unique<std::array<float, 8>>(std::array<float, 8> {-1, -2, -3, 0, 4, 5, 6, -1});
    NonPlayerCharacter& fixed = Shown(1, 41);
    fixed.UpdateBounds();
    EXPECT_EQ(Xyz(fixed.Node()->localBox.min), (Vector3f {-1, -2, -3}));
    EXPECT_EQ(Xyz(fixed.Node()->localBox.max), (Vector3f {4, 5, 6}));
    EXPECT_TRUE(fixed.Node()->HasFlag(SceneNode::kTestOrientedBox));
    EXPECT_EQ(fixed.modelDirty, 0);
    EXPECT_FALSE(fixed.IsPickable());

    Define(42).size = 2;
    NonPlayerCharacter& sized = Shown(2, 42);
    ASSERT_TRUE(sized.SetSize(2));
    sized.UpdateBounds();
    EXPECT_EQ(Xyz(sized.Node()->localBox.min), (Vector3f {-512, 0, -512}));
    EXPECT_EQ(Xyz(sized.Node()->localBox.max), (Vector3f {512, 1024, 512}));
    EXPECT_EQ(sized.modelDirty, 1);
    EXPECT_TRUE(sized.IsPickable());

    AssetHandle model;
    ASSERT_EQ(sized.RequestAltModel(model), ArchiveStatus::Ready);
    sized.Animation()->shownModel = model.GetModel();
    sized.UpdateBounds();
    EXPECT_EQ(Xyz(sized.Node()->localBox.max), (Vector3f {100, 300, 60}));
    EXPECT_TRUE(sized.Node()->HasFlag(SceneNode::kTestOrientedBox));
    EXPECT_EQ(sized.modelDirty, 0);
}

// Drawn only with an active definition, a shown model with parts, an ordering code, not culled,
// on a level the scene shows, and in secondary views only when the definition allows it.
TEST_F(CharacterModelTest, SubmissionNeedsADefinitionAModelAnOrderingCodeAndAShownLevel)
{
    TransformableDefinition& d = Define(43);
    NonPlayerCharacter& npc = Shown(1, 43);
    Target target;
    RenderSubmission submission;
    submission.target = &target;
    npc.culled = 0;
    npc.stateCode = 100;
    npc.SubmitForRender(submission);
    EXPECT_TRUE(target.drawn.empty()) << "no shown model";

    AssetHandle model;
    ASSERT_EQ(npc.RequestAltModel(model), ArchiveStatus::Ready);
    npc.Animation()->shownModel = model.GetModel();
    EXPECT_TRUE(npc.IsVisibleOnLevel());
    npc.SubmitForRender(submission);
    ASSERT_EQ(target.drawn.size(), 1u);
    EXPECT_EQ(target.drawn[0], model.GetModel().Get());

    struct Case {
        const char* what;
        uint8_t culled;
        uint16_t code;
        uint32_t flags;
        bool secondaryAllowed;
        int32_t visibleLevel;
        int32_t level;
        int32_t renderLevel;
        bool drawn;
    } cases[] = {
        {"culled", 1, 100, 0, true, 4, 0, 0, false},
        {"no ordering code", 0, 0xFFFF, 0, true, 4, 0, 0, false},
        {"secondary view allowed", 0, 100, RenderSubmission::kFlagSecondary, true, 4, 0, 0, true},
        {"secondary view refused", 0, 100, RenderSubmission::kFlagSecondary, false, 4, 0, 0, false},
        {"level above the shown one", 0, 100, 0, true, 1, 2, 2, false},
        {"drawn on a level below the shown one", 0, 100, 0, true, 1, 2, 0, true},
        {"no render level", 0, 100, 0, true, 1, 2, -1, true},
    };
    for (const Case& c : cases) {
        target.drawn.clear();
        npc.culled = c.culled;
        npc.stateCode = c.code;
        submission.flags = c.flags;
        d.flag169 = c.secondaryAllowed;
        scene->visibleLevel = c.visibleLevel;
        npc.SetLevel(c.level);
        npc.SetRenderLevel(c.renderLevel);
        npc.SubmitForRender(submission);
        EXPECT_EQ(target.drawn.size(), c.drawn ? 1u : 0u) << c.what;
    }
}

// The shown model joins the overlay list at the tick's update and again at the state update,
// which is what brings its animator up to each drawn frame; the entry is the shown model itself
// (the frame's walk evaluates its fade). Services without a list list nothing.
TEST_F(CharacterModelTest, TheShownModelJoinsTheOverlayListAtBothUpdates)
{
    Define(46);
    NonPlayerCharacter& npc = Shown(1, 46);
    AssetHandle model;
    ASSERT_EQ(npc.RequestAltModel(model), ArchiveStatus::Ready);
    npc.Animation()->shownModel = model.GetModel();
    Model& shown = *model.GetModel();
    shown.fade.startValue = -1.0f;
    shown.fade.target = 0.25f;
    shown.drawParams.fade = 1.0f;

    OverlayInstanceList list;
    npc.Character::Update(3, 1);
    (void)npc.UpdateState(1, 3, 0);
    EXPECT_EQ(list.Size(), 0u) << "no list was given";

    services.overlays = &list;
    npc.Character::Update(3, 1);
    ASSERT_EQ(list.Size(), 1u) << "the tick's update lists the shown model";
    EXPECT_EQ(list.UpdateFrames(2, 0), 1u);
    EXPECT_EQ(shown.drawParams.fade, 0.25f) << "the entry is not the shown model";
    (void)npc.UpdateState(2, 4, 0);
    EXPECT_EQ(list.Size(), 2u) << "the state update lists it too";

    // A character without a shown model lists nothing.
    list.Clear();
    npc.Animation()->shownModel = SharedPtr<Model>();
    npc.Character::Update(5, 3);
    EXPECT_EQ(list.Size(), 0u);
}

// The character answers its animation state: an ended action drops the override set, and the
// resting record is written only once the forced move is over and nothing is queued.
TEST_F(CharacterModelTest, AnEndedActionRecordsTheRestOnlyAfterTheMovement)
{
    NonPlayerCharacter& npc = Shown(1, 44);
    npc.expectedSequences = {7, 8};
    npc.forcedMove.startTick = 10;
    npc.forcedMove.endTick = 20;
    npc.currentTick = 15;
    npc.restingRecord = {9, -1.0, -1.0, -1.0};
    npc.Animation()->OnAnimationEnded(8);
    EXPECT_TRUE(npc.expectedSequences.empty());
    EXPECT_EQ(npc.restingRecord.word, 9u);

    npc.currentTick = 20;
    npc.Animation()->OnAnimationEnded(3);
    EXPECT_EQ(npc.restingRecord.word, 0u);
    EXPECT_DOUBLE_EQ(npc.restingRecord.x, double(npc.GetPositionXZ().x));
    EXPECT_DOUBLE_EQ(npc.restingRecord.z, double(npc.GetPositionXZ().z));
}

// Movement sounds follow the pace of the movement animation: the other sound for walking, the run
// sound once the run animation plays (the other one fading out), nothing new while the wanted one
// plays, the default sound for the ready animation; without an active definition every voice
// stops.
TEST_F(CharacterModelTest, MovementSoundsFollowThePaceOfTheMovementAnimation)
{
    RecordingAudio audio;
    SoundEmitter::SetBackend(&audio);
    struct Uninstall {
        ~Uninstall() { SoundEmitter::SetBackend(nullptr); }
    } uninstall;
    TransformableDefinition& d = Define(45);
    d.values134 = {50, 51, 52, 53};
    d.has134Values = true;
    d.byte134 = 10;
    d.byte168 = 2;
    d.byte140 = 200;
    NonPlayerCharacter& npc = Shown(1, 45);
    auto set = MakeHeapShared<AnimationSetDefinition>(nullptr, 1);
    set->standAnimation = 100;
    set->baseMove = {110, 111, 112, 113};
    set->modeBMove = {120, 121, 122, 123};
    set->modeAMove = {130, 131, 132, 133};
    npc.movementSet = set;
    AnimationLayerState& base = npc.Animation()->base.current;

    struct Step {
        int32_t animation;
        uint8_t option;
        int32_t sound;
        size_t voices;
    } steps[] = {
        {110, 0, 52, 1}, {110, 0, 52, 1}, {121, 0, 53, 2}, {132, 0, 51, 3}, {100, 1, 50, 4}, {-1, 0, 50, 4},
    };
    for (const Step& step : steps) {
        base.id = step.animation;
        base.playerByte = step.option;
        EXPECT_TRUE(npc.UpdateSounds()) << step.animation;
        ASSERT_EQ(audio.voices.size(), step.voices) << step.animation;
        const RecordingAudio::Voice& newest = audio.voices.back();
        EXPECT_EQ(newest.sound.id, step.sound) << step.animation;
        EXPECT_EQ(newest.sound.loops, -1);
        EXPECT_EQ(newest.sound.kind, NonPlayerCharacter::kMovementSoundKind);
        EXPECT_EQ(newest.sound.innerDistance, 1024);
        EXPECT_EQ(newest.sound.outerDistance, 5120);
        EXPECT_EQ(newest.sound.volume, 200);
        for (size_t i = 0; i + 1 < audio.voices.size(); ++i)
            EXPECT_TRUE(audio.voices[i].faded) << step.animation << " voice " << i;
    }
    // The sounds off: nothing new plays.
    d.has134Values = false;
    base.id = 120;
    base.playerByte = 0;
    EXPECT_TRUE(npc.UpdateSounds());
    EXPECT_EQ(audio.voices.size(), 4u);
    // Hidden: every voice stops.
    npc.SetDefinitionId(-1);
    EXPECT_FALSE(npc.UpdateSounds());
    EXPECT_EQ(audio.voices.back().state, 6);
}

// The style: the definition's 0..7 as it is, 8 none, the alternative byte 7, and the automatic
// style from three bit positions of the mask (values outside 0..31 are clear bits); re-evaluated
// only every 250 ticks.
TEST_F(CharacterModelTest, HighlightStylesComeFromTheDefinitionAndTheMask)
{
    TransformableDefinition& d = Define(46);
    NonPlayerCharacter& npc = Shown(1, 46);
    AssetHandle model;
    ASSERT_EQ(npc.RequestAltModel(model), ArchiveStatus::Ready);
    npc.Animation()->shownModel = model.GetModel();
    struct Case {
        int32_t style;
        uint8_t alternative;
        int32_t a, b, c;
        uint32_t mask;
        bool drawn;
        int32_t chosen;
    } cases[] = {
        {5, 0, -1, -1, -1, 0, true, 5},
        {8, 0, -1, -1, -1, 0, false, 8},
        {8, 1, -1, -1, -1, 0, true, 7},
        {9, 0, 3, 1, 4, 0, true, 4},
        {9, 0, 3, 1, 4, 1u << 1, true, 3},
        {9, 0, 3, 1, 4, 1u << 1 | 1u << 3 | 1u << 5, false, 8},
        {9, 0, 6, 6, 0, 0, false, 8},
        {9, 0, 7, 8, 9, 0, false, 8},
        {9, 0, -1, -1, -1, 0x3f, true, 3},
        {9, 0, 0, 40, -1, 0, true, 3},
        {9, 0, 0, -1, 40, 0, true, 4},
        {9, 0, 2, 40, 40, 0xffffffffu, false, 8},
    };
    int32_t tick = 0;
    for (const Case& c : cases) {
        d.byte184 = c.style;
        npc.alternativeStyle = c.alternative;
        d.number123 = c.a;
        d.number142 = c.b;
        d.number95 = c.c;
        npc.highlightMask = c.mask;
        tick += NonPlayerCharacter::kStyleInterval;
        EXPECT_EQ(npc.ChooseHighlightStyle(tick), c.drawn) << c.style << " " << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(npc.highlightStyle, c.chosen) << c.style << " " << c.a << " " << c.b << " " << c.c;
    }
    // Within the interval the choice stands.
    d.byte184 = 2;
    EXPECT_FALSE(npc.ChooseHighlightStyle(tick + NonPlayerCharacter::kStyleInterval - 1));
    EXPECT_TRUE(npc.ChooseHighlightStyle(tick + NonPlayerCharacter::kStyleInterval));
    EXPECT_EQ(npc.highlightStyle, 2);
}

// With the three switches on, a stamped style outlines the shown model; with them off the
// outline goes.
TEST_F(CharacterModelTest, TheFadeOutlinesTheShownModelWhileTheSwitchesAreOn)
{
    HighlightSettings& settings = HighlightSettings::Process();
    const HighlightSettings saved = settings;
    struct Restore {
        HighlightSettings& settings;
        HighlightSettings saved;
        ~Restore() { settings = saved; }
    } restore {settings, saved};
    settings.enabled[0] = settings.enabled[1] = settings.enabled[2] = 1;
    Define(47).byte184 = 0;
    NonPlayerCharacter& npc = Shown(1, 47);
    AssetHandle model;
    ASSERT_EQ(npc.RequestAltModel(model), ArchiveStatus::Ready);
    npc.Animation()->shownModel = model.GetModel();
    npc.StartHighlightPulse(1);
    for (int32_t tick = 1; tick < 200; ++tick)
        npc.UpdateHighlight(tick);
    const ModelDrawParams& params = model.GetModel()->drawParams;
    EXPECT_GT(params.highlightColour[3], 0.0f);
    settings.enabled[1] = 0;
    npc.UpdateHighlight(200);
    EXPECT_EQ(params.highlightColour[3], 0.0f);
    EXPECT_EQ(params.highlightScale, 0.0f);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// The marked style of the automatic rule shows only where the view's mode admits it: never in
// modes 2 and 3; in mode 1 when the view's value reaches the level the base definition gives, or
// when the definition does not ask for it. Refused, the rule falls to the plain style.
TEST_F(CharacterModelTest, TheViewModeAdmitsTheMarkedStyle)
{
    HighlightSettings& settings = HighlightSettings::Process();
    const HighlightSettings saved = settings;
    struct Restore {
        HighlightSettings& settings;
        HighlightSettings saved;
        ~Restore() { settings = saved; }
    } restore {settings, saved};
    TransformableDefinition& d = Define(48);
    d.byte184 = 9;
    d.number123 = 3;
    d.number142 = 1;
    d.number95 = 4;
    NonPlayerCharacter& npc = Shown(1, 48);
    AssetHandle model;
    ASSERT_EQ(npc.RequestAltModel(model), ArchiveStatus::Ready);
    npc.Animation()->shownModel = model.GetModel();
    struct Case {
        int32_t mode, value, level, gate;
        int32_t chosen;
    } cases[] = {
        {0, 0, 50, 1, 4},
        {2, 99, 50, 0, 3},
        {3, 99, 50, 0, 3},
        {1, 50, 50, 1, 4},
        {1, 49, 50, 1, 3},
        {1, 0, 50, 0, 4},
        {1, -1, -1, 1, 4},
        {4, 0, 50, 1, 4},
    };
    int32_t tick = 0;
    for (const Case& c : cases) {
        settings.viewMode = c.mode;
        settings.viewModeValue = c.value;
        d.number181 = c.level;
        d.byte181 = c.gate;
        npc.ApplyDefinition();
        EXPECT_EQ(npc.markedStyleLevel, c.level);
        tick += NonPlayerCharacter::kStyleInterval;
        EXPECT_TRUE(npc.ChooseHighlightStyle(tick)) << c.mode << " " << c.value << " " << c.level << " " << c.gate;
        EXPECT_EQ(npc.highlightStyle, c.chosen) << c.mode << " " << c.value << " " << c.level << " " << c.gate;
    }
}

// The movement set comes through the services by the id the definitions give (an override
// first), is kept once found and asked for again while it is missing; the height is the
// definition's, else the movement set's, else the shown model's, else 200.
TEST_F(CharacterModelTest, MovementSetAndHeightComeFromTheDefinitions)
{
    TransformableDefinition& base = Define(49);
    base.number127 = 3;
    NonPlayerCharacter& npc = Shown(1, 49);
    EXPECT_EQ(npc.GetMovementSetId(), 3);
    EXPECT_EQ(npc.GetHeight(), Character::kDefaultHeight);
    EXPECT_EQ(npc.ResolveMovementSet(), nullptr);
    EXPECT_EQ(npc.ResolveMovementSet(), nullptr);
    EXPECT_EQ(services.setsAsked[3], 2) << "a missing set is asked for again";

    auto set = MakeHeapShared<AnimationSetDefinition>(nullptr, 3);
    set->extraValue = 250;
    services.sets[3] = set;
    EXPECT_EQ(npc.ResolveMovementSet(), set.Get());
    EXPECT_EQ(npc.ResolveMovementSet(), set.Get());
    EXPECT_EQ(services.setsAsked[3], 3) << "a found set is kept";
    EXPECT_EQ(npc.GetHeight(), 250);

    set->extraValue = -1;
    AssetHandle model;
    ASSERT_EQ(npc.RequestAltModel(model), ArchiveStatus::Ready);
    npc.Animation()->shownModel = model.GetModel();
    EXPECT_EQ(npc.GetHeight(), 300) << "the shown model's box is 300 high";
    base.id139 = 120;
    EXPECT_EQ(npc.GetHeight(), 120);

    // The override wins over the kept id; the kept id over the definitions.
    npc.movementSetOverride = 9;
    EXPECT_EQ(npc.GetMovementSetId(), 9);
    npc.movementSetOverride = -1;
    npc.movementSetId = -1;
    base.number127 = 5;
    EXPECT_EQ(npc.GetMovementSetId(), 5);
    npc.ApplyDefinition();
    EXPECT_EQ(npc.movementSetId, 5);
    EXPECT_EQ(npc.MovementSet(), nullptr) << "a new id drops the kept set";
    EXPECT_TRUE(npc.UsesCurvedMovement());
    base.flag178 = false;
    EXPECT_FALSE(npc.UsesCurvedMovement());
}

} // namespace
} // namespace hvn

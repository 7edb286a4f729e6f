#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "definitions/SequenceDefinition.h"
#include "gl/RenderDevice.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationPlayer.h"
#include "models/Animator.h"
#include "models/Model.h"
#include "scene/SoundEmitter.h"
#include "models/requests/ModelRequest.h"
#include "ui/BasicComponents.h"
#include "ui/InterfaceStore.h"
#include "ui/ModelSourceHost.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <span>
#include <vector>

namespace hvn {
namespace {

// A source answering from a table: models by file id and by item (variant, count threshold
// picked by the test), definition models, keyed records; everything counted.
class FakeModelSource final : public ModelSourceHost {
public:
    bool IsModelRenderingEnabled() override { return renderingEnabled; }
    ArchiveStatus RequestItemModel(int32_t itemId, int32_t count, bool, AssetHandle& handle, int32_t& variantId) override
    {
        ++itemRequests;
        lastItemCount = count;
        if (itemStatus != ArchiveStatus::Ready)
            return itemStatus;
        auto found = itemModels.find(count);
        if (found == itemModels.end())
            return ArchiveStatus::NotFound;
        variantId = itemId * 100 + count;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }
    ArchiveStatus BuildModelFile(const ModelComponent& component, SharedPtr<Model>& out) override
    {
        ++fileBuilds;
        if (fileStatus != ArchiveStatus::Ready)
            return fileStatus;
        out = MakeModel();
        if (finaliseFiles)
            out->state = ModelState::Finalised;
        lastBuiltId = component.modelId;
        return ArchiveStatus::Ready;
    }
    ArchiveStatus RequestDefinitionModel(int32_t, bool secondaryList, const ModelCustomisation*,
                                         AssetHandle& handle) override
    {
        ++definitionRequests;
        lastSecondary = secondaryList;
        handle.Assign(definitionModel);
        return ArchiveStatus::Ready;
    }
    bool HasKeyedRecord(int32_t key) override { return key == keyedRecord; }
    bool FindCharacter(int32_t index, std::string& name, bool& ownIndex) override
    {
        auto found = characters.find(index);
        if (found == characters.end())
            return false;
        name = found->second;
        ownIndex = index == localIndex;
        return true;
    }

    ArchiveStatus RequestCharacterModel(int32_t index, AssetHandle& handle) override
    {
        ++characterRequests;
        auto found = characterModels.find(index);
        if (found == characterModels.end())
            return ArchiveStatus::NotFound;
        if (!found->second)
            return ArchiveStatus::Pending;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }

    ArchiveStatus RequestCharacterVariant(int32_t index, std::span<const ModelVariantRequest> requests,
                                          AssetHandle& handle) override
    {
        variantRequests.emplace_back(requests.begin(), requests.end());
        if (!variants)
            return RequestCharacterModel(index, handle);
        auto found = variantModels.find(index);
        if (found == variantModels.end())
            return ArchiveStatus::NotFound;
        if (!found->second)
            return ArchiveStatus::Pending;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }

    bool BindCharacterPasses(int32_t index, int32_t first, int32_t second) override
    {
        passBinds.push_back({index, first, second});
        return false;
    }

    AnimationSource* Animations() override { return animations; }

    static SharedPtr<Model> MakeModel()
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->InitEmpty();
        return model;
    }

    bool renderingEnabled = true;
    ArchiveStatus fileStatus = ArchiveStatus::Ready;
    ArchiveStatus itemStatus = ArchiveStatus::Ready;
    std::map<int32_t, SharedPtr<Model>> itemModels;
    SharedPtr<Model> definitionModel = MakeModel();
    int32_t keyedRecord = 55;
    std::map<int32_t, std::string> characters;
    // Null: still being built.
    std::map<int32_t, SharedPtr<Model>> characterModels;
    int32_t characterRequests = 0;
    int32_t localIndex = 3;
    int32_t fileBuilds = 0;
    int32_t itemRequests = 0;
    int32_t definitionRequests = 0;
    int32_t lastItemCount = -1;
    int32_t lastBuiltId = -1;
    bool lastSecondary = false;
    AnimationSource* animations = nullptr;
    // Variant builds of their own (else the main build answers), null: still being built; the
    // request list of every variant asked for.
    bool variants = false;
    std::map<int32_t, SharedPtr<Model>> variantModels;
    std::vector<std::vector<ModelVariantRequest>> variantRequests;
    // (index, first, second) of every pass bind asked for.
    std::vector<std::array<int32_t, 3>> passBinds;
    // Model files come finalised, as animated models must be.
    bool finaliseFiles = false;
};

// Sequences for components: one definition for every id, its frames (four of two ticks, over a
// built mesh) once the test says they are ready; the frame keys asked for are kept.
class ComponentAnimationSource final : public AnimationSource {
public:
    ComponentAnimationSource()
    {
        mesh = MakeHeapShared<AnimatedMesh>();
        EXPECT_TRUE(mesh->Build({}, {}, {}, nullptr));
        timeline = MakeHeapShared<FrameTimeline>();
        timeline->lengths = { 2, 2, 2, 2 };
        timeline->mesh = mesh;
        definition->number2 = 4;
        definition->byte8 = 99;
    }
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return definition; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t frameKey, const SharedPtr<Model>&) override
    {
        keys.push_back(frameKey);
        return framesReady ? SharedPtr<const FrameTimeline>(timeline) : SharedPtr<const FrameTimeline>();
    }
    // Frames 0 .. 3 each with one sound: id 100 + frame, A = frame, B = 5.
    void SoundTable()
    {
        definition->extension = MakeHeapShared<SequenceDefinition::Extension>();
        definition->extension->frameLists.Resize(4);
        for (size_t f = 0; f < 4; ++f)
            definition->extension->frameLists.Data()[f].PushBack(int32_t((100 + f) << 8 | 5 << 5 | f));
    }

    SharedPtr<SequenceDefinition> definition = MakeHeapShared<SequenceDefinition>(nullptr, 12);
    SharedPtr<AnimatedMesh> mesh;
    SharedPtr<FrameTimeline> timeline;
    bool framesReady = false;
    std::vector<int32_t> keys;
};

// Keeps what the component plays instead of playing it.
class ComponentSoundRecorder final : public SoundEmitter {
public:
    struct Played {
        int32_t id, volume, flags, inner, outer, loops, group, kind, level, finalValue;
        float x, y, z;
    };
    void PlaySound(int32_t id, int32_t volume, int32_t flags, int32_t inner, int32_t outer, const float* position,
                   int32_t loops, int32_t group, int32_t kind, int32_t level, int32_t finalValue) override
    {
        played.push_back({ id, volume, flags, inner, outer, loops, group, kind, level, finalValue, position[0],
                           position[1], position[2] });
    }
    void StopAll() override { ++stops; }

    std::vector<Played> played;
    int32_t stops = 0;
};

// The frame clock at an animation tick (20 ms each).
void ComponentClockAtTick(uint64_t tick) { FrameClock::Global().TickAt(tick * 20000000); }

struct ResolveFixture {
    ComponentPtr made = MakeRecordComponent(nullptr, 6, 0);
    ModelComponent& m = *static_cast<ModelComponent*>(made.Get());
    FakeModelSource host;
};

TEST(ModelComponentResolve, AModelFileIsBuiltOncePerChangeAndDrawnAsACopy)
{
    ResolveFixture f;
    f.m.modelId = -1;
    EXPECT_FALSE(f.m.ResolveModel(f.host)) << "kind 1 with id -1 draws nothing";
    EXPECT_EQ(f.host.fileBuilds, 0);
    EXPECT_EQ(f.m.modelDirty, 0);

    f.m.SetModelId(12);
    f.host.fileStatus = ArchiveStatus::Pending;
    EXPECT_FALSE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.modelDirty, 1) << "still waiting for the file";
    f.host.fileStatus = ArchiveStatus::Ready;
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.resolvedId, 12);
    EXPECT_EQ(f.m.modelDirty, 0);
    EXPECT_FALSE(f.m.modelHandle.HoldsAnything()) << "the built model is let go once copied";
    const Model* shown = f.m.shownModel.Get();
    const int32_t builds = f.host.fileBuilds;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.host.fileBuilds, builds) << "not decoded again while nothing changed";
    EXPECT_EQ(f.m.shownModel.Get(), shown);

    // A missing file leaves the previous model on screen and keeps asking.
    f.m.SetRecolour(0, 1, 2);
    f.host.fileStatus = ArchiveStatus::NotFound;
    EXPECT_FALSE(f.m.ResolveModel(f.host)) << "a recolour drops the model it replaces";
    EXPECT_EQ(f.m.modelDirty, 1);
}

TEST(ModelComponentResolve, ACountChangeKeepsTheOldModelUntilTheNewVariantIsBuilt)
{
    ResolveFixture f;
    const SharedPtr<Model> one = FakeModelSource::MakeModel();
    const SharedPtr<Model> seven = FakeModelSource::MakeModel();
    f.host.itemModels[1] = one;
    f.m.SetItemId(40);
    f.m.SetItemCount(1);
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.resolvedId, 4001);
    const Model* first = f.m.shownModel.Get();
    EXPECT_NE(first, one.Get()) << "a private copy";

    f.m.SetItemCount(7);
    EXPECT_EQ(f.m.shownModel.Get(), first);
    f.host.itemStatus = ArchiveStatus::Pending;
    EXPECT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.shownModel.Get(), first) << "the old model stays while the variant loads";
    EXPECT_EQ(f.host.lastItemCount, 7);
    f.host.itemStatus = ArchiveStatus::Ready;
    f.host.itemModels[7] = seven;
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_NE(f.m.shownModel.Get(), first);
    EXPECT_EQ(f.m.resolvedId, 4007);

    // A new item drops the model at once.
    f.m.SetItemId(41);
    EXPECT_FALSE(f.m.shownModel);
}

TEST(ModelComponentResolve, DeviceLossEmptiesAndTheNextDrawRebuilds)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    {
        ResolveFixture f;
        f.m.SetModelId(12);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        device.NotifyDeviceReset(0);
        EXPECT_FALSE(f.m.shownModel);
        EXPECT_EQ(f.m.modelDirty, 1);
        EXPECT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.fileBuilds, 2);
    }
    RenderDevice::DestroySingleton();
}

TEST(ModelComponentResolve, OtherKinds)
{
    {
        // A stack of ten; the installed model stays when the kind is switched off.
        ResolveFixture f;
        f.host.itemModels[10] = FakeModelSource::MakeModel();
        f.m.modelSourceKind = 4;
        f.m.modelId = 3;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.resolvedId, 310);
        f.m.modelSourceKind = 0;
        f.m.ResetSource();
        EXPECT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.modelDirty, 1);
    }
    {
        // Definitions are asked every draw, dirty or not.
        ResolveFixture f;
        f.m.SetModelKind(6);
        f.m.SetModelId(384);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_TRUE(f.host.lastSecondary);
        EXPECT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.definitionRequests, 2);
        EXPECT_EQ(f.m.resolvedId, 384);
    }
    for (int32_t kind : {8, 9}) {
        SCOPED_TRACE(kind);
        ResolveFixture f;
        f.m.SetModelKind(kind);
        f.m.SetModelId(55);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.resolvedId, kind == 9 ? (55 | 0x10000) : 55);
        f.m.SetModelId(56);
        EXPECT_FALSE(f.m.ResolveModel(f.host)) << "no record: nothing";
    }
    {
        // With model rendering off nothing is resolved: the installed model is drawn.
        ResolveFixture f;
        f.m.SetModelId(12);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        f.host.renderingEnabled = false;
        f.m.SetModelId(13);
        EXPECT_FALSE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.fileBuilds, 1);
    }
}

TEST(ModelComponentResolve, NameHashTakesBytesAsSigned)
{
    EXPECT_EQ(ModelSource::NameHash(""), 0);
    EXPECT_EQ(ModelSource::NameHash("Ab"), 65 * 31 + 98);
    EXPECT_EQ(ModelSource::NameHash("\xe9"), -23);
    // 31^7 and more wrap in 32 bits.
    uint32_t h = 0;
    for (char c : std::string("Zezima the Great"))
        h = h * 31u + uint32_t(uint8_t(c));
    EXPECT_EQ(ModelSource::NameHash("Zezima the Great"), int32_t(h));
}

// A character kind shows something only while its character is there and, for another player's
// slot, still the player it was set up for; the old model is not kept otherwise.
TEST(ModelComponentResolve, CharactersMustStillBeTheOnesSetUpFor)
{
    struct Case {
        const char* name;
        int32_t index;
        const char* character;  // null: no character at that index
        bool drawn;
    };
    const Case cases[] = {
        {"the same player", 5, "Bob", true},
        {"another player in the slot", 5, "Rob", false},
        {"nobody in the slot", 5, nullptr, false},
        {"the local player's own index", 3, "Someone", true},
        {"the local player", -1, "Anyone", true},
        {"an extra character", -4, "Other", true},
        {"no extra character", -4, nullptr, false},
    };
    for (int32_t kind : {3, 5, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            ResolveFixture f;
            f.m.SetModelId(12);
            ASSERT_TRUE(f.m.ResolveModel(f.host));
            // The source changes the way the server's changes write it: the model on screen stays.
            f.m.modelSourceKind = kind;
            f.m.modelId = c.index;
            f.m.ownerNameHash = ModelSource::NameHash("Bob");
            if (c.character != nullptr)
                f.host.characters[c.index] = c.character;
            EXPECT_EQ(f.m.ResolveModel(f.host), c.drawn);
            EXPECT_TRUE(f.m.shownModel) << "only not drawn; dropping is the setters'";
        }
    }
}

// A character kind shows a copy of its character's appearance build, copied once per build: the
// same build is not copied again, a new one (the appearance changed) replaces it, and while the
// next build is on its way the old copy stays.
TEST(ModelComponentResolve, CharacterKindsShowTheirCharactersBuildAndFollowItsChanges)
{
    for (int32_t kind : {3, 5, 7}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        ResolveFixture f;
        f.m.SetModelKind(kind);
        f.m.SetModelId(-1);
        f.m.ownerNameHash = 0x12;
        f.host.characters[-1] = "Me";
        SharedPtr<Model> first = FakeModelSource::MakeModel();
        first->modelId = 0x345;
        f.host.characterModels[-1] = SharedPtr<Model>();
        EXPECT_FALSE(f.m.ResolveModel(f.host)) << "nothing while the first build is on its way";
        f.host.characterModels[-1] = first;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.resolvedId, kind == 7 ? 0x120345 : 0x345);
        EXPECT_EQ(f.m.modelDirty, 0);
        const Model* shown = f.m.shownModel.Get();
        EXPECT_NE(shown, first.Get()) << "a private copy is drawn";
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.shownModel.Get(), shown) << "the same build is not copied again";
        EXPECT_FALSE(f.m.modelHandle.HoldsAnything());

        // The appearance changes: its next build replaces the copy once it is there.
        f.host.characterModels[-1] = SharedPtr<Model>();
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.shownModel.Get(), shown) << "the old look stays while the new one builds";
        SharedPtr<Model> second = FakeModelSource::MakeModel();
        second->modelId = 0x346;
        f.host.characterModels[-1] = second;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_NE(f.m.shownModel.Get(), shown);
        EXPECT_EQ(f.m.resolvedId, kind == 7 ? 0x120346 : 0x346);

        // A device loss drops the copy and the next draw copies the build again.
        f.m.InvalidateModel();
        EXPECT_FALSE(f.m.shownModel);
        EXPECT_TRUE(f.m.ResolveModel(f.host));
    }
}

// Kinds 3 and 7 show the set's variant build, not its main build: kind 3 the plain variant, kind
// 7 the one of its character index (the two halves) and of the name it was set up for, asked only
// while the look is new. A variant on its way keeps the old picture and the component dirty;
// kind 5 asks for no variant.
TEST(ModelComponentResolve, CharacterKindsThreeAndSevenShowTheSetsVariantBuild)
{
    constexpr int32_t kIndex = 0x30002;
    for (int32_t kind : {3, 5, 7}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        ResolveFixture f;
        f.host.variants = true;
        f.m.SetModelKind(kind);
        f.m.SetModelId(kIndex);
        f.m.ownerNameHash = ModelSource::NameHash("Bob");
        f.host.characters[kIndex] = "Bob";
        SharedPtr<Model> main = FakeModelSource::MakeModel();
        main->modelId = 0x345;
        f.host.characterModels[kIndex] = main;
        f.host.variantModels[kIndex] = SharedPtr<Model>();
        if (kind == 5) {
            ASSERT_TRUE(f.m.ResolveModel(f.host));
            EXPECT_EQ(f.m.shownModel->modelId, 0x345);
            EXPECT_TRUE(f.host.variantRequests.empty());
            continue;
        }
        EXPECT_FALSE(f.m.ResolveModel(f.host)) << "nothing while the variant is built";
        EXPECT_EQ(f.m.modelDirty, 1);
        SharedPtr<Model> variant = FakeModelSource::MakeModel();
        variant->modelId = 0x777;
        f.host.variantModels[kIndex] = variant;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        ASSERT_TRUE(f.m.shownModel);
        EXPECT_EQ(f.m.shownModel->modelId, 0x777) << "a copy of the variant is shown";
        EXPECT_EQ(f.m.resolvedId, kind == 7 ? int32_t((uint32_t(f.m.ownerNameHash) << 16) | 0x345u) : 0x345);
        const std::vector<ModelVariantRequest> expected =
            kind == 7 ? std::vector<ModelVariantRequest> {{3, -1}, {2, -1}, {f.m.ownerNameHash, -1}}
                      : std::vector<ModelVariantRequest> {};
        ASSERT_EQ(f.host.variantRequests.size(), 2u);
        EXPECT_EQ(f.host.variantRequests[0], expected);
        EXPECT_EQ(f.host.variantRequests[1], expected);

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.variantRequests.size(), 2u) << "no variant is asked for while the look stays";

        // The look changes: the variant is asked for again and the old picture stays meanwhile.
        const Model* shown = f.m.shownModel.Get();
        SharedPtr<Model> next = FakeModelSource::MakeModel();
        next->modelId = 0x346;
        f.host.characterModels[kIndex] = next;
        f.host.variantModels[kIndex] = SharedPtr<Model>();
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.shownModel.Get(), shown);
        EXPECT_EQ(f.host.variantRequests.size(), 3u);
        EXPECT_EQ(f.m.modelDirty, 1);
    }
}

TEST(ModelComponentResolve, KindFiveBindsTheCharactersPassesFromThePlayingSequenceBeforeEachBuild)
{
    using Bind = std::array<int32_t, 3>;
    for (int32_t kind : {3, 7}) {
        ResolveFixture f;
        f.m.SetModelKind(kind);
        f.m.SetModelId(-1);
        f.host.characters[-1] = "Me";
        f.host.characterModels[-1] = FakeModelSource::MakeModel();
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_TRUE(f.host.passBinds.empty()) << "kind " << kind << " leaves the passes alone";
    }

    ResolveFixture f;
    ComponentAnimationSource animations;
    animations.definition->number6 = 20;
    animations.definition->number7 = 30;
    animations.framesReady = true;
    f.host.animations = &animations;
    ComponentClockAtTick(2000);
    f.m.SetModelKind(5);
    f.m.SetModelId(-1);
    f.host.characters[-1] = "Me";
    SharedPtr<Model> built = FakeModelSource::MakeModel();
    built->state = ModelState::Finalised;
    built->modelId = 0x345;
    f.host.characterModels[-1] = built;
    // Nothing plays yet: both passes reset before the build is asked for.
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    ASSERT_EQ(f.host.passBinds.size(), 1u);
    EXPECT_EQ(f.host.passBinds[0], (Bind {-1, -1, -1}));

    f.m.SetAnimation(7);
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    ASSERT_TRUE(f.m.currentAnimation);
    // The sequence now playing gives pass 1 its first value and pass 0 its second.
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.host.passBinds.back(), (Bind {-1, 20, 30}));

    // A sequence whose definition has not loaded binds nothing of its own.
    f.m.currentAnimation->definition = SharedPtr<SequenceDefinition>();
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.host.passBinds.back(), (Bind {-1, -1, -1}));
}

TEST(ModelComponentResolve, AnAnimatedModelWaitsForItsAnimationAndANewModelOfItGoesOnFromTheSameFrame)
{
    ResolveFixture f;
    ComponentAnimationSource animations;
    f.host.animations = &animations;
    f.host.finaliseFiles = true;
    ComponentClockAtTick(1000);
    f.m.SetModelId(12);
    f.m.SetAnimation(7);
    // The model is built, but its frames are not there yet: nothing is installed.
    EXPECT_FALSE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.modelDirty, 1);
    ASSERT_TRUE(f.m.pendingAnimation);
    EXPECT_EQ(f.m.pendingAnimation->animationId, 7);
    ASSERT_FALSE(animations.keys.empty());
    EXPECT_EQ(animations.keys.back(), 12) << "the frames are asked for the resolved id";
    animations.framesReady = true;
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.modelDirty, 0);
    EXPECT_FALSE(f.m.pendingAnimation);
    ASSERT_TRUE(f.m.currentAnimation && f.m.currentAnimation->cursor);

    // Each draw steps the animation to the clock's tick and hands its frames to the animator.
    for (uint64_t tick = 1001; tick <= 1005; ++tick) {
        ComponentClockAtTick(tick);
        f.m.AnimateShownModel(ModelSource::AnimationTickNow());
    }
    ASSERT_TRUE(f.m.animator);
    const AnimationCursor& first = *f.m.currentAnimation->cursor;
    EXPECT_EQ(first.ElapsedFrameTicks(), 5u);
    EXPECT_EQ(first.frame, 2u);
    EXPECT_EQ(f.m.animator->requested[0].asset.Get(), animations.mesh.Get());
    EXPECT_EQ(f.m.animator->requested[0].start, int64_t(first.clock));

    // The device went: the next model plays the same sequence and takes over where it stood.
    const SharedPtr<AnimatedModel> before = f.m.currentAnimation;
    f.m.InvalidateModel();
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    ASSERT_TRUE(f.m.currentAnimation && f.m.currentAnimation->cursor);
    EXPECT_NE(f.m.currentAnimation.Get(), before.Get());
    EXPECT_EQ(f.m.currentAnimation->cursor->ElapsedFrameTicks(), 5u);
    EXPECT_EQ(f.m.currentAnimation->cursor->frame, 2u);

    // Another animation id starts from its first frame.
    f.m.SetAnimation(8);
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    ASSERT_TRUE(f.m.currentAnimation && f.m.currentAnimation->cursor);
    EXPECT_EQ(f.m.currentAnimation->animationId, 8);
    EXPECT_EQ(f.m.currentAnimation->cursor->ElapsedFrameTicks(), 0u);

    // Without an animation id the model is shown still.
    f.m.SetAnimation(-1);
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_FALSE(f.m.currentAnimation);
    f.m.AnimateShownModel(ModelSource::AnimationTickNow());
}

TEST(ModelComponentResolve, TheAnimationsFrameSoundsPlayThroughTheComponentsEmitter)
{
    ResolveFixture f;
    ComponentAnimationSource animations;
    animations.framesReady = true;
    animations.SoundTable();
    f.host.animations = &animations;
    f.host.finaliseFiles = true;
    auto recorder = std::make_unique<ComponentSoundRecorder>();
    ComponentSoundRecorder& sounds = *recorder;
    f.m.soundEmitter = std::move(recorder);
    ComponentClockAtTick(2000);
    f.m.SetModelId(12);
    f.m.SetAnimation(7);
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    for (uint64_t tick = 2000; tick <= 2003; ++tick) {
        ComponentClockAtTick(tick);
        f.m.AnimateShownModel(ModelSource::AnimationTickNow());
    }
    // Frames 0 and 1 were reached: their sounds, not positional, at the origin, on any level,
    // B as the loop count, in group 12 of kind 14, with the random value of a frame without bounds.
    ASSERT_EQ(sounds.played.size(), 2u);
    for (size_t i = 0; i < sounds.played.size(); ++i) {
        const ComponentSoundRecorder::Played& p = sounds.played[i];
        EXPECT_EQ(p.id, int32_t(100 + i));
        EXPECT_EQ(p.volume, 255);
        EXPECT_EQ(p.flags, SoundEmitter::kNotPositional);
        EXPECT_EQ(p.inner, 0);
        EXPECT_EQ(p.outer, 0);
        EXPECT_EQ(p.loops, 5);
        EXPECT_EQ(p.group, 12);
        EXPECT_EQ(p.kind, 14);
        EXPECT_EQ(p.level, -1);
        EXPECT_EQ(p.finalValue, 256);
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.z, 0.0f);
    }

    // An interface opened again stops the sounds only of a component loading an animated model.
    f.m.ResetModelState();
    EXPECT_EQ(sounds.stops, 0);
    animations.framesReady = false;
    f.m.InvalidateModel();
    EXPECT_FALSE(f.m.ResolveModel(f.host));
    ASSERT_TRUE(f.m.pendingAnimation);
    f.m.ResetModelState();
    EXPECT_EQ(sounds.stops, 1);
}

} // namespace
} // namespace hvn

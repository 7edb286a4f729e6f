// The composition of a scene object's two animation layers through an animator of its own: each
// layer's player hands its built frames to one channel of the animator, the shown model is bound
// to it, and a model the object lets go of, or outlives it, no longer points at the animator.

#include "scene/AnimatorFrameComposer.h"

#include "core/HeapShared.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationPlayer.h"
#include "models/Animator.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelBufferSlots.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace hvn {
namespace {

// Sequences by id, each over frames of its own built mesh; ids in `unbuilt` have lengths alone.
class ComposerSource final : public AnimationSource {
public:
    void Add(int32_t id, std::vector<uint32_t> lengths, bool built = true)
    {
        definitions[id] = MakeHeapShared<SequenceDefinition>(nullptr, id);
        auto timeline = MakeHeapShared<FrameTimeline>();
        timeline->lengths = std::move(lengths);
        if (built) {
            auto mesh = MakeHeapShared<AnimatedMesh>();
            EXPECT_TRUE(mesh->Build({}, {}, {}, nullptr));
            timeline->mesh = mesh;
            meshes[id] = mesh;
        }
        timelines[id] = timeline;
    }
    SharedPtr<SequenceDefinition> Definition(int32_t id) override
    {
        auto it = definitions.find(id);
        return it == definitions.end() ? SharedPtr<SequenceDefinition>() : it->second;
    }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t, const SharedPtr<Model>&) override
    {
        return timelines[definition.Id()];
    }

    std::map<int32_t, SharedPtr<SequenceDefinition>> definitions;
    std::map<int32_t, SharedPtr<const FrameTimeline>> timelines;
    std::map<int32_t, SharedPtr<AnimatedMesh>> meshes;
};

// A skinned model: one part of three bone slots, which an animator drives.
SharedPtr<Model> ComposerSkinnedModel()
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->meshParts.PushBack(MeshPartRef::Create(model.Get(), uint16_t(1)));
    model->meshParts[0]->geometry->boneSlotCount = 3;
    return model;
}

// An owner without a composer of its own: the state makes one. Every id loads one shared model.
class ComposerOwner final : public SceneObjectState {
public:
    explicit ComposerOwner(ComposerSource& source) : SceneObjectState(source, nullptr, nullptr) {}
    ~ComposerOwner() override = default;
    bool LoadBaseAnimation(AnimationLoadResult& result, int32_t) override { return Load(result); }
    bool LoadActionAnimation(AnimationLoadResult& result, int32_t) override { return Load(result); }
    bool Load(AnimationLoadResult& result)
    {
        result.model = model;
        result.frameModel = model;
        result.frameKey = 3;
        return true;
    }
    void RequestBase(int32_t id, int32_t tick)
    {
        base.next.id = id;
        base.next.requestTick = tick;
    }
    void RequestAction(int32_t id, int32_t tick)
    {
        action.next.id = id;
        action.next.requestTick = tick;
    }

    SharedPtr<Model> model = ComposerSkinnedModel();
};

// The channels an update of the animator finds active.
uint8_t ActiveAfterUpdate(Animator& animator)
{
    animator.Update(nullptr, nullptr);
    return uint8_t(animator.stateFlags & (Animator::kBaseActive | Animator::kOverlayActive));
}

TEST(AnimatorFrameComposer, LayersPlayOnTheirChannelsFromTheirPlayersFirstFrame)
{
    ComposerSource source;
    source.Add(7, { 2, 2 });
    source.Add(8, { 3 });
    source.Add(9, { 1 }, false);
    SharedPtr<AnimatedModel> base = AnimatedModel::Create(source, 7, 0, 0, false, false);
    SharedPtr<AnimatedModel> action = AnimatedModel::Create(source, 8, 0, 0, false, false);
    SharedPtr<AnimatedModel> unbuilt = AnimatedModel::Create(source, 9, 0, 0, false, false);
    AnimationClock::Set(4000000000);
    ASSERT_TRUE(base->Prepare(source, 3, nullptr, 10));
    AnimationClock::Set(4100000000);
    ASSERT_TRUE(action->Prepare(source, 3, nullptr, 15));
    ASSERT_TRUE(unbuilt->Prepare(source, 3, nullptr, 15));

    AnimatorFrameComposer composer;
    Animator& animator = *composer.ComposingAnimator();
    composer.Compose(*base, 0, false);
    EXPECT_EQ(animator.requested[0].asset.Get(), source.meshes[7].Get());
    EXPECT_EQ(animator.requested[0].start, int64_t(base->cursor->clock));
    EXPECT_EQ(ActiveAfterUpdate(animator), Animator::kBaseActive);

    composer.Compose(*base, 0, false);
    composer.Compose(*action, 1, false);
    EXPECT_EQ(animator.requested[1].asset.Get(), source.meshes[8].Get());
    EXPECT_EQ(animator.requested[1].start, int64_t(action->cursor->clock));
    EXPECT_EQ(ActiveAfterUpdate(animator), Animator::kBaseActive | Animator::kOverlayActive);

    // The base alone again: the overlay stops, its request kept for the fade back.
    composer.Compose(*base, 0, false);
    EXPECT_EQ(ActiveAfterUpdate(animator), Animator::kBaseActive);
    EXPECT_EQ(animator.requested[1].asset.Get(), source.meshes[8].Get());

    // An action composed without the base under it plays alone.
    composer.Compose(*action, 1, true);
    EXPECT_EQ(ActiveAfterUpdate(animator), Animator::kOverlayActive);
    EXPECT_FALSE(animator.requested[0].asset);

    // Frames that are lengths alone play nothing.
    composer.Compose(*unbuilt, 0, false);
    EXPECT_EQ(ActiveAfterUpdate(animator), 0);

    // A keyframe range plays from its first key: the built frames before it are skipped, one
    // tick each for built frames without a start table; a player that never loops holds.
    source.Add(10, {}, true);
    auto ranged = MakeHeapShared<FrameTimeline>(*source.timelines[10]);
    ranged->hasRange = true;
    ranged->rangeStart = 3;
    ranged->rangeEnd = 9;
    source.timelines[10] = ranged;
    SharedPtr<AnimatedModel> rangePlayer
        = AnimatedModel::Create(source, 10, 0, AnimationCursor::kNeverLoop, false, false);
    ASSERT_TRUE(rangePlayer->Prepare(source, 3, nullptr, 20));
    AnimationRequest ranging;
    ASSERT_TRUE(ModelBufferSlots::RequestOf(*rangePlayer, ranging));
    EXPECT_EQ(ranging.start, int64_t(rangePlayer->cursor->clock) - 3 * 20000000);
    EXPECT_EQ(ranging.mode, 2);
    EXPECT_EQ(ranging.loopLength, -1);

    SharedPtr<Model> model = ComposerSkinnedModel();
    composer.Bind(*model);
    EXPECT_EQ(model->meshParts[0]->animator, &animator);
    composer.Unbind(*model);
    EXPECT_EQ(model->meshParts[0]->animator, nullptr);
}

TEST(AnimatorFrameComposer, AStateWithoutAComposerBindsItsModelAndLetsItGoWhenItEnds)
{
    ComposerSource source;
    source.Add(7, { 2, 2 });
    source.Add(8, { 1, 1 });
    SharedPtr<Model> outliving;
    {
        ComposerOwner owner(source);
        outliving = owner.model;
        int32_t tick = 100;
        owner.RequestBase(7, tick);
        (void)owner.Update(tick, tick, false, 0);
        ++tick;
        (void)owner.Update(tick, tick, false, 0);
        Animator* animator = owner.ComposingAnimator();
        ASSERT_NE(animator, nullptr);
        EXPECT_EQ(owner.shownModel.Get(), outliving.Get());
        EXPECT_EQ(outliving->meshParts[0]->animator, animator);
        EXPECT_EQ(animator->requested[0].asset.Get(), source.meshes[7].Get());

        owner.RequestAction(8, tick);
        ++tick;
        (void)owner.Update(tick, tick, false, 0);
        ASSERT_EQ(owner.action.current.id, 8);
        EXPECT_EQ(animator->requested[1].asset.Get(), source.meshes[8].Get());
        EXPECT_EQ(ActiveAfterUpdate(*animator), Animator::kBaseActive | Animator::kOverlayActive);
    }
    // The model outlives the state: nothing of it points at the state's animator any more.
    EXPECT_EQ(outliving->meshParts[0]->animator, nullptr);
}

} // namespace
} // namespace hvn

// Spot and attached effects through their whole life with effect services answering from tables:
// loading, ticket order, start delay, level rules, and the end once the particles have died.

#include "handlers/EffectEntity.h"

#include "EffectSceneTestSupport.h"
#include "core/Matrix44.h"
#include "scene/GroundSceneFixture.h"
#include "scene/RenderSubmission.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace hvn {
namespace {

using test::FakeEffectServices;

constexpr int32_t kGroup = 5;

class EffectEntityLifecycleTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        services.tickets = &tickets;
        // The effects' tickets are taken in the server cycle of their group.
        for (int32_t i = 0; i < kGroup; ++i)
            tickets.AdvanceCycle();
    }
    void TearDown() override
    {
        effects.clear();
        OneSceneFixture::TearDown();
    }

    // A spot effect under the scene's root, at tile (3, 4) of level `level`.
    EffectEntity& Spot(int32_t effectId, int32_t level = 0, bool useTicket = false, int32_t startDelay = 0)
    {
        SceneNode* node = AllocateSceneNode(0);
        scene->Root()->AddChild(*node);
        EffectParameters parameters;
        parameters.effectId = effectId;
        parameters.useTicket = useTicket;
        parameters.ticketGroup = kGroup;
        parameters.startDelay = startDelay;
        EffectSpot spot {3 * 512 + 100, 0, 4 * 512 + 100, 0.0f};
        effects.push_back(std::make_unique<EffectEntity>(&services, node, scene, spot, level, parameters));
        return *effects.back();
    }
    // One frame (= tick) of the effect's owner and of the scene's update walk.
    void Frame(int32_t frame, std::initializer_list<EffectEntity*> which)
    {
        services.frame = frame;
        for (EffectEntity* effect : which) {
            (void)effect->Prepare(frame);
            effect->Update(nullptr, frame, Matrix44 {});
        }
    }
    // How many models a submission hands over.
    size_t Submitted(EffectEntity& effect)
    {
        RenderSubmission submission;
        const size_t before = services.submitted.size();
        effect.SubmitForRender(submission);
        return services.submitted.size() - before;
    }

    CompletionTicketRegistry tickets;
    FakeEffectServices services;
    std::vector<std::unique_ptr<EffectEntity>> effects;
};

// A model the archive lacks: the effect never becomes active or draws, and its ticket goes, so
// the next effect of the group starts. While the model is only pending, that effect waits.
TEST_F(EffectEntityLifecycleTest, AMissingModelNeverShowsAndFreesItsGroup)
{
    services.Define(1, 10, 100);
    services.Define(2, 20, 100);
    services.Animate(100, {5, 5});
    services.SetModel(20, ArchiveStatus::Ready);
    EffectEntity& missing = Spot(1, 0, true);
    EffectEntity& next = Spot(2, 0, true);
    EXPECT_EQ(missing.Ticket().index, 1);
    EXPECT_EQ(next.Ticket().index, 2);
    // A group completes only once its cycle is over.
    tickets.AdvanceCycle();

    for (int32_t frame = 1; frame <= 4; ++frame)
        Frame(frame, {&missing, &next});
    EXPECT_TRUE(next.IsActive());
    EXPECT_FALSE(next.IsStarted()) << "waits while the first effect's model is pending";

    services.SetModel(10, ArchiveStatus::NotFound);
    for (int32_t frame = 5; frame <= 8; ++frame)
        Frame(frame, {&missing, &next});
    EXPECT_TRUE(missing.Prepare(9)) << "nothing left to prepare";
    EXPECT_FALSE(missing.IsActive());
    EXPECT_EQ(missing.Ticket().index, -1);
    EXPECT_EQ(Submitted(missing), 0u);
    EXPECT_FALSE(missing.SettleFinished()) << "an inactive effect never reports finished";
    EXPECT_TRUE(next.IsStarted());
    EXPECT_EQ(Submitted(next), 1u);
}

// The later effect of a group loads first but starts only once the earlier one is ready.
TEST_F(EffectEntityLifecycleTest, EffectsOfAGroupStartInTicketOrder)
{
    services.Define(1, 10, 100);
    services.Define(2, 20, 100);
    services.Animate(100, {5, 5});
    services.SetModel(20, ArchiveStatus::Ready);
    EffectEntity& first = Spot(1, 0, true);
    EffectEntity& second = Spot(2, 0, true);
    tickets.AdvanceCycle();
    int32_t frame = 0;
    for (; frame < 5; ++frame) {
        Frame(frame, {&second, &first});
        ASSERT_FALSE(second.IsStarted()) << "frame " << frame;
    }
    services.SetModel(10, ArchiveStatus::Ready);
    for (; frame < 10 && !second.IsStarted(); ++frame) {
        Frame(frame, {&second, &first});
        if (second.IsStarted()) {
            EXPECT_TRUE(first.IsStarted()) << "the later ticket started first, at frame " << frame;
        }
    }
    EXPECT_TRUE(first.IsStarted());
    EXPECT_TRUE(second.IsStarted());
}

// A definition without animation: prepared, never active, never updated or drawn.
TEST_F(EffectEntityLifecycleTest, WithoutAnAnimationTheEffectStaysInactive)
{
    services.Define(1, 10, -1);
    services.SetModel(10, ArchiveStatus::Ready);
    EffectEntity& effect = Spot(1, 0, true);
    for (int32_t frame = 1; frame <= 3; ++frame)
        Frame(frame, {&effect});
    EXPECT_TRUE(effect.Prepare(4));
    EXPECT_FALSE(effect.IsActive());
    EXPECT_TRUE(services.overlay.empty());
    EXPECT_EQ(Submitted(effect), 0u);
    EXPECT_FALSE(effect.SettleFinished());
}

// A start delay of 3 ticks keeps the effect from drawing until the cursor's delay has run out;
// a restart request puts it back to frame 0 with the delay again.
TEST_F(EffectEntityLifecycleTest, AStartDelayKeepsTheEffectInvisible)
{
    services.Define(1, 10, 100);
    services.Animate(100, {50, 50});
    services.SetModel(10, ArchiveStatus::Ready);
    EffectEntity& effect = Spot(1, 0, false, 3);
    std::vector<int32_t> drawnAt;
    for (int32_t frame = 10; frame <= 15; ++frame) {
        Frame(frame, {&effect});
        if (Submitted(effect) != 0)
            drawnAt.push_back(frame);
    }
    EXPECT_EQ(drawnAt, (std::vector<int32_t> {13, 14, 15}));
    EXPECT_EQ(effect.RepeatMode(), EffectEntity::kRepeatOnce) << "the repeat byte is clear";

    effect.Restart(2, 0);
    drawnAt.clear();
    for (int32_t frame = 16; frame <= 19; ++frame) {
        Frame(frame, {&effect});
        if (Submitted(effect) != 0)
            drawnAt.push_back(frame);
    }
    EXPECT_EQ(effect.Player()->cursor->frame, 0u);
    EXPECT_EQ(drawnAt, (std::vector<int32_t> {18, 19}));
}

// Spot effects above the visible level hide; attached ones never do. With tiles hidden one by one
// and none hidden, everything shows.
TEST_F(EffectEntityLifecycleTest, SpotEffectsAboveTheVisibleLevelHide)
{
    services.Define(1, 10, 100);
    services.Animate(100, {50});
    services.SetModel(10, ArchiveStatus::Ready);
    EffectEntity& low = Spot(1, 0);
    EffectEntity& high = Spot(1, 2);
    SceneNode* node = AllocateSceneNode(0);
    scene->Root()->AddChild(*node);
    EffectParameters parameters;
    parameters.effectId = 1;
    parameters.attached = true;
    effects.push_back(std::make_unique<EffectEntity>(&services, node, scene, EffectSpot {}, 2, parameters));
    EffectEntity& attached = *effects.back();
    EXPECT_FALSE(high.IsVisibleOnLevel()) << "not started";
    Frame(1, {&low, &high, &attached});
    EXPECT_EQ(high.upperLevel, 4) << "nothing covers the tile";
    EXPECT_EQ(attached.upperLevel, -1);

    struct Case {
        int32_t visibleLevel;
        bool low;
        bool high;
    };
    const Case cases[] = {{4, true, true}, {3, true, true}, {2, true, true}, {1, true, false}, {0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visibleLevel);
        scene->visibleLevel = c.visibleLevel;
        EXPECT_EQ(low.IsVisibleOnLevel(), c.low);
        EXPECT_EQ(high.IsVisibleOnLevel(), c.high);
        EXPECT_TRUE(attached.IsVisibleOnLevel());
        EXPECT_EQ(Submitted(high), c.high ? 1u : 0u);
    }
    scene->upperLevelsHidden = 1;
    scene->visibleLevel = 0;
    EXPECT_TRUE(high.IsVisibleOnLevel()) << "an empty hidden-tile mask hides nothing";
}

// A finished effect stays in its character's slot while its particles live; then the slot empties.
TEST_F(EffectEntityLifecycleTest, AFinishedEffectGoesOnceItsParticlesHaveDied)
{
    services.Define(1, 10, 100);
    services.Animate(100, {1, 1});
    services.SetModel(10, ArchiveStatus::Ready);
    services.withParticles = true;
    services.liveParticles = 3;
    struct Host final : CharacterEffectHost {
        using CharacterEffectHost::CharacterEffectHost;
        std::optional<EffectDefinitionFields> EffectDefinition(int32_t) override { return std::nullopt; }
        std::optional<EffectAnimationFields> AnimationDefinition(int32_t) override { return std::nullopt; }
    };
    test::ParentNode character;
    Host host(&services, *character.node, scene);
    CharacterEffectSlots slots;
    EffectRequest request;
    request.effectId = 1;
    ASSERT_TRUE(slots.SetEffectSlot(3, 0x10007, {}, request, host));
    auto* effect = static_cast<EffectEntity*>(slots.Slot(3));
    int32_t frame = 1;
    for (; frame < 20 && !effect->IsFinished(); ++frame) {
        Frame(frame, {effect});
        EXPECT_EQ(slots.RemoveEnded(), 0);
    }
    ASSERT_TRUE(effect->IsFinished()) << "the two one-tick frames have played";
    ASSERT_EQ(effect->ParticleSystems().size(), 1u);
    const int submitsBefore = services.particleSubmits;
    EXPECT_EQ(Submitted(*effect), 0u) << "a finished effect no longer draws its model";
    EXPECT_EQ(services.particleSubmits, submitsBefore + 1) << "but its particles still draw";
    for (int i = 0; i < 3; ++i, ++frame) {
        Frame(frame, {effect});
        EXPECT_EQ(slots.RemoveEnded(), 0);
        EXPECT_NE(slots.Slot(3), nullptr);
    }
    services.liveParticles = 0;
    EXPECT_EQ(slots.RemoveEnded(), 1);
    EXPECT_EQ(slots.Slot(3), nullptr);
    EXPECT_EQ(character.node->ChildCount(), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Views with flag 1 draw only effects whose definition admits them; other flags do not matter.
TEST_F(EffectEntityLifecycleTest, ViewsWithFlagOneDrawOnlyAdmittedEffects)
{
    services.Define(1, 10, 100);
    services.Define(2, 10, 100)->flag46 = false;
    services.Animate(100, {50});
    services.SetModel(10, ArchiveStatus::Ready);
    EffectEntity& admitted = Spot(1);
    EffectEntity& refused = Spot(2);
    Frame(1, {&admitted, &refused});
    struct Case {
        uint32_t flags;
        size_t admitted;
        size_t refused;
    };
    const Case cases[] = {{0, 1, 1}, {1, 1, 0}, {4, 1, 1}, {5, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        services.viewFlags = c.flags;
        EXPECT_EQ(Submitted(admitted), c.admitted);
        EXPECT_EQ(Submitted(refused), c.refused);
    }
    refused.SetHidden(true);
    services.viewFlags = 0;
    EXPECT_EQ(Submitted(refused), 0u) << "hidden";
}

} // namespace
} // namespace hvn

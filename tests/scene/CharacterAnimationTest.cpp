// Characters choosing their movement animation, competing override sets, and action animations
// that hold the character in place.
#include "core/HeapShared.h"
#include "definitions/AnimationSetDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimationPlayer.h"
#include "scene/CharacterAnimationRequest.h"
#include "scene/CharacterObjectState.h"
#include "CharacterFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <numbers>
#include <optional>
#include <vector>

namespace hvn {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

class Sequences final : public AnimationSource {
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
    // An animation of a priority that lets the character walk unless `holds`.
    void Add(int32_t id, int32_t priority, bool holds = false)
    {
        auto d = MakeHeapShared<SequenceDefinition>(nullptr, id);
        d->byte5 = priority;
        d->mode9 = holds ? 0 : 2;
        d->mode10 = holds ? 0 : 2;
        byId[id] = d;
    }
    std::map<int32_t, SharedPtr<SequenceDefinition>> byId;
};

class CharacterAnimationTest : public CharacterFixture {
protected:
    NonPlayerCharacter& Animated(int32_t index)
    {
        NonPlayerCharacter& npc = Npc(index, 10496.0f, 10496.0f);
        npc.EnableAnimation(sequences, nullptr, nullptr);
        auto set = MakeHeapShared<AnimationSetDefinition>(nullptr, 1);
        set->standAnimation = 100;
        set->turnInPlace = {101, 102};
        set->baseMove = {110, 111, 112, 113};
        set->modeBMove = {120, 121, 122, -1};
        npc.movementSet = set;
        return npc;
    }
    Sequences sequences;
};

TEST_F(CharacterAnimationTest, StandingCharactersShowReadyOrTurnInPlace)
{
    NonPlayerCharacter& npc = Animated(1);
    npc.ChooseMovementAnimation(MoveType::Default, 0.0f);
    EXPECT_EQ(npc.Animation()->base.next.id, 100);
    for (const auto& [yaw, turning] : {std::pair {-kPi / 2, 101}, std::pair {kPi / 2, 102}}) {
        npc.turn.start = npc.Node()->rotation;
        npc.turn.stepAngle = kPi / 32;
        npc.turn.Start(yaw);
        npc.ChooseMovementAnimation(MoveType::Default, 0.0f);
        EXPECT_EQ(npc.Animation()->base.next.id, turning) << yaw;
    }
}

// Facing its target, a running character stepping 90 degrees from its facing shows the run
// positive quarter; stepping the other way, without a negative quarter, run forward; walking
// straight without facing a target, walk forward.
TEST_F(CharacterAnimationTest, MovingCharactersChooseByPaceAndDirection)
{
    NonPlayerCharacter& npc = Animated(1);
    npc.facingMode = Character::Facing::Target;
    npc.targetKind = 1;
    struct Case {
        MoveType speed;
        float angle;
        int32_t id;
    } cases[] = {{MoveType::Run, kPi / 2, 122},  {MoveType::Run, -kPi / 2, 120}, {MoveType::Run, 0.1f, 120},
                 {MoveType::Run, kPi, 121},       {MoveType::Walk, kPi / 2, 112}, {MoveType::Walk, -kPi / 2, 113},
                 {MoveType::Slow, 0.0f, 110}};
    for (const Case& c : cases) {
        npc.ChooseMovementAnimation(c.speed, c.angle);
        EXPECT_EQ(npc.Animation()->base.next.id, c.id) << int(c.speed) << " " << c.angle;
    }
    npc.facingMode = Character::Facing::Once;
    npc.ChooseMovementAnimation(MoveType::Walk, 1.0f);
    EXPECT_EQ(npc.Animation()->base.next.id, 110);
}

// Override sets compete index by index by unsigned priority: a set losing every index is
// ignored; a set whose first index wins is taken whole; four -1 empty the set.
TEST_F(CharacterAnimationTest, OverrideSetsCompeteByPriority)
{
    NonPlayerCharacter& npc = Animated(1);
    for (int32_t id : {1, 2, 3, 4})
        sequences.Add(id, 5);
    for (int32_t id : {11, 12, 13, 14})
        sequences.Add(id, 4);
    sequences.Add(21, 6);
    sequences.Add(22, 1);
    sequences.Add(30, -1); // 0xFFFFFFFF unsigned: above everything
    npc.SetMovementAnimations({1, 2, 3, 4}, 0, false, 0);
    ASSERT_TRUE(npc.MovementOverrides());
    EXPECT_EQ(npc.Animation()->action.next.priority, 5);
    npc.SetMovementAnimations({11, 12, 13, 14}, 0, false, 0);
    EXPECT_EQ((*npc.MovementOverrides())[0], 1) << "every index lost";
    npc.SetMovementAnimations({21, 22, 22, 22}, 3, false, 0);
    EXPECT_EQ(*npc.MovementOverrides(), (std::array<int32_t, 4> {21, 22, 22, 22}));
    EXPECT_EQ(npc.Animation()->action.next.priority, 6);
    EXPECT_EQ(npc.Animation()->action.next.startDelay, 3);
    npc.SetMovementAnimations({30, 22, 22, 22}, 0, false, 0);
    EXPECT_EQ((*npc.MovementOverrides())[0], 30) << "priorities compare unsigned";
    npc.SetMovementAnimations({-1, -1, -1, -1}, 0, false, 0);
    EXPECT_FALSE(npc.MovementOverrides());
}

// An action animation whose movement mode is 0 holds the steps: they stay queued, the catch-up
// counter grows each tick and the ready animation shows.
TEST_F(CharacterAnimationTest, AHoldingActionKeepsStepsQueued)
{
    NonPlayerCharacter& npc = Animated(1);
    npc.SetMovementKind(MovementController::Kind::Stepping);
    npc.QueueStep({0, 10496.0f + 512.0f, 0.0f, 10496.0f}, MoveType::Walk, false);
    sequences.Add(50, 5, true);
    ASSERT_TRUE(npc.Animation()->RequestSecondary(false, 50, 0, 0));
    for (int32_t tick = 1; tick <= 3; ++tick) {
        npc.currentTick = tick;
        EXPECT_FALSE(npc.Tick(tick));
        EXPECT_EQ(npc.Movement().CatchUpCounter(), tick);
    }
    EXPECT_EQ(npc.Movement().Count(), 1u);
    EXPECT_EQ(npc.targetPosition.x, 10496.0f);
    EXPECT_EQ(npc.Animation()->base.next.id, 100);

    sequences.Add(51, 5, false);
    npc.Animation()->action.next.Reset(nullptr);
    ASSERT_TRUE(npc.Animation()->RequestSecondary(false, 51, 0, 0));
    EXPECT_TRUE(npc.Tick(4));
    EXPECT_GT(npc.targetPosition.x, 10496.0f) << "a walking action lets the steps go";
}

// With movement overrides each tick asks for the override of the pace it moved at (standing,
// slow, walk, run), unless that one is already pending; an accepted request counts the queued
// steps as walked under it.
TEST_F(CharacterAnimationTest, EachTickRequestsTheOverrideOfItsPace)
{
    for (int32_t id = 60; id <= 63; ++id)
        sequences.Add(id, 5);
    struct Case {
        std::optional<MoveType> speed; // none: nothing queued
        int32_t requested;
        uint32_t pending;
        int32_t shown; // the movement animation: ready, or forward at the pace
    } cases[] = {{std::nullopt, 60, 0, 100}, {MoveType::Slow, 61, 2, 130}, {MoveType::Walk, 62, 2, 110},
                 {MoveType::Run, 63, 2, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        NonPlayerCharacter& npc = Animated(c.requested);
        npc.movementSet->modeAMove = {130, 131, 132, 133};
        npc.SetMovementKind(MovementController::Kind::Stepping);
        npc.Movement().Reset({});
        npc.SetMovementAnimations({60, 61, 62, 63}, 0, false, 0);
        if (c.speed) {
            npc.QueueStep({0, 10496.0f + 512.0f, 0.0f, 10496.0f}, *c.speed, false);
            npc.QueueStep({0, 10496.0f + 1024.0f, 0.0f, 10496.0f}, *c.speed, false);
        }
        npc.pendingSteps = 7;
        EXPECT_TRUE(npc.Tick(1));
        EXPECT_EQ(npc.Animation()->action.next.id, c.requested);
        EXPECT_EQ(npc.pendingSteps, int32_t(c.pending));
        EXPECT_EQ(npc.Animation()->base.next.id, c.shown);
        npc.pendingSteps = 7;
        EXPECT_TRUE(npc.Tick(2));
        EXPECT_EQ(npc.pendingSteps, 7) << "already pending: not asked again";
    }
}

// A correction while an action animation holds the character sets its target only: where it is
// shown stays, and nothing marks it moved. An action that lets it walk takes the correction.
TEST_F(CharacterAnimationTest, ACorrectionUnderAHoldingActionOnlySetsTheTarget)
{
    for (const bool holds : {true, false}) {
        SCOPED_TRACE(holds);
        NonPlayerCharacter& npc = Animated(holds ? 1 : 2);
        sequences.Add(holds ? 50 : 51, 5, holds);
        ASSERT_TRUE(npc.Animation()->RequestSecondary(false, holds ? 50 : 51, 0, 0));
        npc.positionDirty = 0;
        npc.SetPosition({10496.0f + 1000.0f, 0.0f, 10496.0f});
        EXPECT_EQ(npc.targetPosition.x, 10496.0f + 1000.0f);
        EXPECT_EQ(npc.GetPositionXZ().x, holds ? 10496.0f : 10496.0f + 1000.0f);
        EXPECT_EQ(npc.positionDirty, holds ? 0 : 1);
    }
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// A device reset (phase 0) or a release of GL objects drops the models: the base animation is
// requested again at once and a running action is requested again, to resume at its cursor, by
// the next state update. Phase 1 changes nothing.
TEST_F(CharacterAnimationTest, ADeviceResetRequestsTheAnimationsAgain)
{
    for (int phase : {0, 1, 2}) {
        NonPlayerCharacter& npc = Animated(phase + 1);
        SceneObjectState& state = *npc.Animation();
        state.base.current.id = 100;
        state.action.current.id = 50;
        state.action.current.priority = 7;
        if (phase == 2)
            npc.ReleaseGLObjects();
        else
            npc.OnDeviceReset(phase);
        if (phase == 1) {
            EXPECT_EQ(npc.restartAction, 0);
            EXPECT_EQ(state.base.next.id, -1);
            EXPECT_TRUE(npc.movementSet);
            continue;
        }
        EXPECT_FALSE(npc.movementSet) << "the movement set is fetched again";
        EXPECT_EQ(npc.restartAction, 1);
        EXPECT_EQ(state.base.next.id, 100);
        EXPECT_EQ(state.action.next.id, -1) << "not before the state update";
        npc.UpdateState(1, 1, 0, false);
        EXPECT_EQ(npc.restartAction, 0);
        EXPECT_EQ(state.action.next.id, 50);
        EXPECT_EQ(state.action.next.priority, 7);
        EXPECT_TRUE(state.action.next.timedRestart);
    }
}

// The overhead text goes at the first update after its expiry.
TEST_F(CharacterAnimationTest, TheOverheadTextExpires)
{
    NonPlayerCharacter& npc = Animated(1);
    npc.overheadText = "Hello";
    npc.overheadExpiry = 4000;
    npc.UpdateState(1, 1, 4000, false);
    EXPECT_EQ(npc.overheadText, "Hello");
    npc.UpdateState(2, 2, 4001, false);
    EXPECT_EQ(npc.overheadText, "");
    EXPECT_EQ(npc.stateCode, 0xFFFF) << "no definition: no ordering code";
}

// Requests applied between frames: a slot without a current animation lets a weaker request in,
// a set whose every slot is stronger refuses it, equal priority wins and four -1 empty the set.
TEST_F(CharacterAnimationTest, AnimationRequestsFollowTheFourSlotRule)
{
    sequences.Add(10, 5);
    sequences.Add(12, 5);
    sequences.Add(13, 5);
    sequences.Add(14, 5);
    sequences.Add(11, 3);
    sequences.Add(15, 5);
    using Ids = std::array<int32_t, 4>;
    struct Case {
        const char* name;
        Ids current;
        Ids request;
        std::optional<Ids> after;
    };
    const std::vector<Case> cases = {
        {"an empty slot lets it in",    {10, -1, -1, -1}, {11, -1, -1, -1}, Ids {11, -1, -1, -1}},
        {"every slot stronger",         {10, 12, 13, 14}, {11, -1, -1, -1}, Ids {10, 12, 13, 14}},
        {"equal priority wins",         {10, 12, 13, 14}, {15, -1, -1, -1}, Ids {15, -1, -1, -1}},
        {"unknown request, empty slot", {10, -1, -1, -1}, {99, -1, -1, -1}, Ids {99, -1, -1, -1}},
        {"four -1 empty the set",       {10, 12, 13, 14}, {-1, -1, -1, -1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NonPlayerCharacter& npc = Animated(int32_t(characters.size()) + 1);
        npc.SetMovementAnimations(c.current, 0, false, 0);
        CharacterAnimationRequest request;
        request.ids = c.request;
        request.startDelay = 2;
        npc.ApplyAnimationRequest(request);
        EXPECT_EQ(npc.MovementOverrides(), c.after);
    }
}

// The set already in place is not taken again: the action playing restarts by its replay mode.
TEST_F(CharacterAnimationTest, ARequestForTheCurrentSetReplaysTheAction)
{
    struct Case {
        int32_t replayMode;
        uint32_t frame;
        uint32_t loops;
        uint32_t delay;
    };
    const Case cases[] = {
        {1, 0, 0, 4}, // from the start, after the request's delay
        {2, 6, 0, 0}, // the loop count starts again where it stands
        {3, 6, 2, 0}, // nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replayMode);
        sequences.Add(40, 5);
        sequences.byId[40]->byte11 = c.replayMode;
        NonPlayerCharacter& npc = Animated(int32_t(characters.size()) + 1);
        npc.SetMovementAnimations({40, -1, -1, -1}, 0, false, 0);
        AnimationLayerState& action = npc.Animation()->action.current;
        action.id = 40;
        action.player = AnimatedModel::Create(sequences, 40, 0, 0, false, false);
        action.player->cursor = AnimationCursorRef::Create();
        AnimationCursor& cursor = *action.player->cursor;
        cursor.frame = 6;
        cursor.loopsDone = 2;
        CharacterAnimationRequest request;
        request.ids = {40, -1, -1, -1};
        request.startDelay = 4;
        npc.ApplyAnimationRequest(request);
        EXPECT_EQ(*npc.MovementOverrides(), (std::array<int32_t, 4> {40, -1, -1, -1}));
        EXPECT_EQ(cursor.frame, c.frame);
        EXPECT_EQ(cursor.loopsDone, c.loops);
        EXPECT_EQ(cursor.delay, c.delay);
    }
}

} // namespace
} // namespace hvn

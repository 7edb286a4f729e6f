#include "world/CharacterStep.h"

#include "core/HeapShared.h"
#include "definitions/AnimationSetDefinition.h"
#include "handlers/PlayerTableFakes.h"
#include "scene/CharacterFixture.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "world/WorldTickHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

class TableResolver final : public CharacterTargetResolver {
public:
    SharedPtr<Character> ResolveCharacter(int32_t reference) override
    {
        asked.push_back(reference);
        return reference == known ? answer : SharedPtr<Character>();
    }
    std::vector<int32_t> asked;
    int32_t known = -1;
    SharedPtr<Character> answer;
};

CharacterStepValues ValuesAt(int32_t tick)
{
    CharacterStepValues values;
    values.tick = tick;
    values.frame = 3;
    return values;
}

TEST(CharacterStepTest, OnlyAStaleTargetIsResolvedAgain)
{
    SharedPtr<Character> target = MakeHeapShared<NonPlayerCharacter>(7);
    TableResolver resolver;
    resolver.known = 0x10007;
    resolver.answer = target;

    NonPlayerCharacter stale(3);
    stale.SetInteractionTarget(7, 1);
    RunCharacterStep(stale, ValuesAt(10), 0, resolver);
    EXPECT_EQ(resolver.asked, std::vector<int32_t> { 0x10007 });
    EXPECT_EQ(stale.interactionTarget.Lock().Get(), target.Get());

    // A live reference is kept as it is; no target asks nothing.
    resolver.asked.clear();
    RunCharacterStep(stale, ValuesAt(11), 0, resolver);
    NonPlayerCharacter none(4);
    RunCharacterStep(none, ValuesAt(11), 0, resolver);
    EXPECT_TRUE(resolver.asked.empty());

    // A player target is looked up with kind 2.
    NonPlayerCharacter follower(5);
    follower.SetInteractionTarget(12, 2);
    RunCharacterStep(follower, ValuesAt(12), 0, resolver);
    EXPECT_EQ(resolver.asked, std::vector<int32_t> { 0x2000C });
    EXPECT_TRUE(follower.interactionTarget.Lock().Get() == nullptr);
}

TEST(CharacterStepTest, TargetReferencesCoverSlotsZeroToFFFFOfKindsOneAndTwo)
{
    struct Case {
        int32_t kind;
        int32_t index;
        bool asked;
    };
    const Case cases[] = {
        { 1, 0, true }, { 2, 0, true }, { 1, 0xFFFF, true }, { 2, 0xFFFF, true },
        { 1, -1, false }, { 1, 0x10000, false }, { 0, 5, false }, { 3, 5, false },
    };
    for (const Case& c : cases) {
        TableResolver resolver;
        (void)ResolveCharacterAt(resolver, c.kind, c.index);
        const std::vector<int32_t> expected = c.asked ? std::vector<int32_t> { c.kind << 16 | c.index }
                                                      : std::vector<int32_t> {};
        EXPECT_EQ(resolver.asked, expected) << "kind " << c.kind << " index " << c.index;
    }
}

TEST(CharacterStepTest, NpcsTakeTheTickAndTheirOrderingValues)
{
    TableResolver resolver;
    NonPlayerCharacter npc(9);
    CharacterStepValues values = ValuesAt(77);
    values.updateMode = 1;
    values.hintTarget = true;
    values.interactionTarget = true;
    RunCharacterStep(npc, values, 0, resolver);
    EXPECT_EQ(npc.currentTick, 77);
    EXPECT_EQ(npc.codeInfo.mode, 1);
    EXPECT_EQ(npc.codeInfo.hintTarget, 1);
    EXPECT_EQ(npc.codeInfo.interactionTarget, 1);
    EXPECT_EQ(npc.codeInfo.localPlayer, 0);
}

// A character hung in a tree settles on the ground (no scene: height 0) once no forced move lifts
// it between levels; a character outside a tree or at its parent's origin keeps its height.
TEST(CharacterStepTest, SettlesOnTheGroundOutsideAForcedMoveBetweenLevels)
{
    struct Case {
        bool hung;
        Vector3f local;
        int32_t startTick;
        int32_t endTick;
        int32_t level2;
        bool settles;
    };
    const Case cases[] = {
        // hung   local                     start end  level2 settles
        { true,  { 1000.0f, 0.0f, 900.0f },  -1,   -1,  0,     true },
        { true,  { 1000.0f, 0.0f, 900.0f },  10,   20,  1,     false },
        { true,  { 1000.0f, 0.0f, 900.0f },  10,   14,  1,     true },
        { true,  { 1000.0f, 0.0f, 900.0f },  10,   20,  0,     true },
        // At the tick both ticks name the move is over.
        { true,  { 1000.0f, 0.0f, 900.0f },  10,   15,  1,     true },
        { true,  { 1000.0f, 0.0f, 900.0f },  15,   14,  1,     true },
        { true,  { 1000.0f, 0.0f, 900.0f },  16,   14,  1,     false },
        { true,  { 0.0f, 0.0f, 0.0f },       -1,   -1,  0,     false },
        { false, { 1000.0f, 0.0f, 900.0f },  -1,   -1,  0,     false },
    };
    TableResolver resolver;
    for (const Case& c : cases) {
        SceneNode* root = AllocateSceneNode();
        NonPlayerCharacter npc(2);
        if (c.hung)
            root->AddChild(*npc.Node());
        npc.Node()->SetLocalPosition(c.local);
        npc.forcedMove.startTick = c.startTick;
        npc.forcedMove.endTick = c.endTick;
        npc.forcedMove.level1 = 0;
        npc.forcedMove.level2 = c.level2;
        npc.targetPosition.y = 55.0f;
        RunCharacterStep(npc, ValuesAt(15), 0, resolver);
        EXPECT_EQ(npc.targetPosition.y, c.settles ? 0.0f : 55.0f)
            << "hung " << c.hung << " start " << c.startTick << " end " << c.endTick << " level2 " << c.level2;
        npc.Node()->Detach();
        SceneNode::Release(root);
    }
}

TEST(CharacterStepTest, StepInDirectionQueuesOneTileFromTheQueuesEnd)
{
    struct Case {
        int32_t direction;
        float dx;
        float dz;
    };
    const Case cases[] = {
        { 0, 0, 512 }, { 1, 512, 512 }, { 2, 512, 0 }, { 3, 512, -512 }, { 4, 0, -512 },
        { 5, -512, -512 }, { 6, -512, 0 }, { 7, -512, 512 }, { 8, 0, 0 }, { -1, 0, 0 },
    };
    for (const Case& c : cases) {
        NonPlayerCharacter npc(1);
        npc.SetLevel(0);
        npc.SetMovementKind(MovementController::Kind::Stepping);
        npc.targetPosition = { 5120.0f, 0.0f, 7168.0f };
        StepInDirection(npc, c.direction, MoveType::Run);
        MovePoint end;
        ASSERT_EQ(npc.GetQueuedEndPosition(end), 1u) << c.direction;
        EXPECT_EQ(end.x, 5120.0f + c.dx) << c.direction;
        EXPECT_EQ(end.z, 7168.0f + c.dz) << c.direction;
        EXPECT_EQ(npc.Movement().Newest()->moveType, MoveType::Run) << c.direction;
    }
    // A second step starts where the first one ends.
    NonPlayerCharacter npc(1);
    npc.SetLevel(0);
    npc.SetMovementKind(MovementController::Kind::Stepping);
    npc.targetPosition = { 5120.0f, 0.0f, 7168.0f };
    StepInDirection(npc, 2, MoveType::Walk);
    StepInDirection(npc, 0, MoveType::Walk);
    MovePoint end;
    ASSERT_EQ(npc.GetQueuedEndPosition(end), 2u);
    EXPECT_EQ(end.x, 5632.0f);
    EXPECT_EQ(end.z, 7680.0f);
}

class CharacterStepSceneTest : public CharacterFixture {};

// In a scene the step walks the character along its queue: one tick of a walk moves it towards
// its queued tile and no further than the tick's distance.
TEST_F(CharacterStepSceneTest, InASceneTheStepWalksTheQueue)
{
    TableResolver resolver;
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.SetMovementKind(MovementController::Kind::Stepping);
    npc.QueueStep({0, 10496.0f + 512.0f, 0.0f, 10496.0f}, MoveType::Walk, false);
    RunCharacterStep(npc, ValuesAt(1), 0, resolver);
    EXPECT_GT(npc.targetPosition.x, 10496.0f) << "the tick's movement ran";
    EXPECT_LT(npc.targetPosition.x, 10496.0f + 512.0f);
    EXPECT_EQ(npc.targetPosition.z, 10496.0f);
    EXPECT_EQ(npc.targetPosition.y, kGround + 5.0f) << "standing on the flat ground";
}

// A movement set with tilt lengths tilts a character standing on a slope in the same step; one
// without them leaves it upright.
TEST_F(CharacterStepSceneTest, TheStepTiltsACharacterOnASlopeWhenItsMovementSetAsks)
{
    for (int32_t cx = -1; cx < 65; ++cx)
        for (int32_t cz = -1; cz < 65; ++cz)
            SetCorner(0, cx, cz, kGround + 64 * cz);
    TableResolver resolver;
    for (const int32_t length : { 0, 256 }) {
        NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
        npc.Movement().Reset({});
        auto set = MakeHeapShared<AnimationSetDefinition>(nullptr, 5);
        set->scaledPairA = { length, length };
        npc.movementSet = set;
        RunCharacterStep(npc, ValuesAt(1), 0, resolver);
        EXPECT_EQ(npc.tiltActive, length != 0 ? 1 : 0) << length;
    }
}


// Both kinds end their step with the state update at the step's clock: an overhead text whose
// time has passed is taken down, one still due stays, and the ordering code is taken afresh.
TEST(CharacterStepTest, BothKindsRunTheStateUpdateAtTheStepsClock)
{
    TableResolver resolver;
    kiln_test::NoHighlightContext highlight;
    PlayerCharacter player(3, highlight);
    NonPlayerCharacter npc(4);
    for (Character* character : { static_cast<Character*>(&player), static_cast<Character*>(&npc) }) {
        for (const uint64_t now : { uint64_t(59), uint64_t(61) }) {
            character->overheadText = "Hello";
            character->overheadExpiry = 60;
            character->stateCode = 0x1234;
            RunCharacterStep(*character, ValuesAt(20), now, resolver);
            EXPECT_EQ(character->overheadText, now > 60 ? "" : "Hello") << character->Kind() << " at " << now;
            EXPECT_EQ(character->stateCode, character->OrderingCode(20)) << character->Kind();
        }
    }
}

} // namespace
} // namespace hvn

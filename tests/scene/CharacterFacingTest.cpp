// Characters turning toward what they face, and tilting to the ground under them.
#include "core/HeapShared.h"
#include "definitions/AnimationSetDefinition.h"
#include "CharacterFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace hvn {
namespace {

constexpr float kCharacterFacingPi = std::numbers::pi_v<float>;

// How far apart two yaws are, the shorter way round.
float Gap(float a, float b)
{
    return std::fabs(std::remainder(a - b, 2.0f * kCharacterFacingPi));
}

class CharacterFacingTest : public CharacterFixture {
protected:
    // Runs facing updates until the turn stops; answers how many turned the node.
    static int32_t UpdatesUntilStill(Character& c, int32_t limit = 100)
    {
        int32_t updates = 0;
        for (; updates < limit; ++updates) {
            const Quaternion before = c.Node()->rotation;
            c.UpdateFacing();
            if (c.turn.active == 0 && c.Node()->rotation == before)
                break;
        }
        return updates;
    }
};

// With the default rate (pi/32 per tick) a quarter turn takes 16 updates; the 17th answers the
// target and ends the turn.
TEST_F(CharacterFacingTest, AQuarterTurnTakesSixteenUpdates)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.Movement().Reset({});
    npc.faceFixed = kCharacterFacingPi / 2;
    for (int32_t i = 1; i <= 16; ++i) {
        npc.UpdateFacing();
        EXPECT_EQ(npc.turn.active, 1) << i;
        EXPECT_NEAR(std::fabs(Character::YawOf(npc.Node()->rotation)), kCharacterFacingPi / 2 * float(i) / 16.0f, 0.1f) << i;
    }
    npc.UpdateFacing();
    EXPECT_EQ(npc.turn.active, 0);
    EXPECT_NEAR(Character::YawOf(npc.Node()->rotation), kCharacterFacingPi / 2, 1e-5);
    EXPECT_EQ(npc.facingMode, Character::Facing::Fixed);
    EXPECT_EQ(npc.faceFixed, Character::kNoDirection) << "consumed";
}

// A rate of 0, or a scale of 0, keeps the rotation whatever the character is asked to face.
TEST_F(CharacterFacingTest, WithoutATurnRateNothingTurns)
{
    for (const auto& [rate, scale] : {std::pair {0.0f, 1.0f}, std::pair {kCharacterFacingPi / 32, 0.0f}}) {
        NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
        npc.turnRate = rate;
        npc.turnRateScale = scale;
        npc.faceOnce = 1.0f;
        npc.UpdateFacing();
        npc.UpdateFacing();
        EXPECT_EQ(npc.Node()->rotation, Quaternion {});
    }
}

// A tile to face that arrives while the character walks waits until its queue is empty; the
// tile it stands on does not turn it.
TEST_F(CharacterFacingTest, ATileIsFacedOnceTheCharacterStands)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.faceTileX = 20.0f;
    npc.faceTileZ = 22.0f;
    npc.faceTileLevel = 0.0f;
    ASSERT_FALSE(npc.Movement().IsEmpty());
    npc.UpdateFacing();
    EXPECT_EQ(npc.faceTileX, 20.0f) << "still waiting while moving";
    EXPECT_EQ(npc.Node()->rotation, Quaternion {});

    npc.Movement().Reset({});
    npc.UpdateFacing();
    EXPECT_EQ(npc.faceTileX, Character::kNoDirection);
    EXPECT_EQ(npc.facingMode, Character::Facing::Tile);
    UpdatesUntilStill(npc);
    // Tile (20, 20) faces (0, +2): the front (-z) points along +z.
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(0.0f, 2.0f)), 0.0f, 1e-5);

    NonPlayerCharacter& other = Npc(2, 10496.0f, 10496.0f);
    other.Movement().Reset({});
    other.faceTileX = 20.0f;
    other.faceTileZ = 20.0f;
    other.faceTileLevel = 0.0f;
    EXPECT_EQ(UpdatesUntilStill(other), 0);
    EXPECT_EQ(other.Node()->rotation, Quaternion {});
}

// Without an interaction target a tile comes first, then a fixed direction, then the direction
// to face once; the tile and the fixed direction wait while the character walks (a character
// held with steps to catch up stands), the direction to face once is used up by every update. A
// tile differing from the character's only in level faces yaw 0; its own tile keeps the rotation.
TEST_F(CharacterFacingTest, WhatToFaceWithoutATarget)
{
    const float none = Character::kNoDirection;
    struct Case {
        const char* name;
        float tileX, tileZ, tileLevel, fixed, once;
        bool queued;
        int32_t catchUp;
        Character::Facing mode;
        float yaw;
        float tileAfter, fixedAfter;
    } cases[] = {
        {"tile first", 20, 22, 0, 1.0f, 2.0f, false, 0, Character::Facing::Tile, Character::YawFacing(0.0f, 2.0f), none, 1.0f},
        {"fixed next", none, 0, 0, 1.0f, 2.0f, false, 0, Character::Facing::Fixed, 1.0f, none, none},
        {"once while walking", 20, 22, 0, 1.0f, 2.0f, true, 0, Character::Facing::Once, 2.0f, 20, 1.0f},
        {"held stands", 22, 20, 0, none, none, true, 1, Character::Facing::Tile, Character::YawFacing(2.0f, 0.0f), none, none},
        {"fixed while held", none, 0, 0, 1.0f, none, true, 2, Character::Facing::Fixed, 1.0f, none, none},
        {"only the level differs", 20, 20, 1, none, none, false, 0, Character::Facing::Tile, 0.0f, none, none},
        {"its own tile", 20, 20, 0, none, none, false, 0, Character::Facing::Tile, 0.5f, none, none},
    };
    int32_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NonPlayerCharacter& npc = Npc(index++, 10496.0f, 10496.0f);
        npc.SetRotationY(0.5f);
        npc.Movement().Reset({});
        if (c.queued)
            npc.QueueStep({0, 10496.0f + 512.0f, 0.0f, 10496.0f}, MoveType::Walk, false);
        for (int32_t i = 0; i < c.catchUp; ++i)
            npc.Movement().RaiseCatchUp();
        npc.faceTileX = c.tileX;
        npc.faceTileZ = c.tileZ;
        npc.faceTileLevel = c.tileLevel;
        npc.faceFixed = c.fixed;
        npc.faceOnce = c.once;
        npc.UpdateFacing();
        EXPECT_EQ(npc.facingMode, c.mode);
        EXPECT_NEAR(Gap(Character::YawOf(npc.turn.target), c.yaw), 0.0f, 1e-4);
        EXPECT_EQ(npc.faceTileX, c.tileAfter);
        EXPECT_EQ(npc.faceFixed, c.fixedAfter);
        EXPECT_EQ(npc.faceOnce, none);
    }
}

// A new interaction target of a known kind is aimed at and its index taken; without a kind the
// index stays, though the character still turns toward where the target stands.
TEST_F(CharacterFacingTest, ANewTargetIsTakenOnlyWithAKind)
{
    for (const int32_t kind : {1, Character::kNoTargetKind}) {
        SCOPED_TRACE(kind);
        NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
        Npc(2, 10496.0f + 1024.0f, 10496.0f);
        const SharedPtr<Character> first = characters.back();
        Npc(3, 10496.0f, 10496.0f + 1024.0f);
        const SharedPtr<Character> second = characters.back();
        npc.faceFixed = 1.0f;
        npc.interactionTarget = WeakPtr<Character>(first);
        npc.targetKind = kind;
        npc.UpdateFacing();
        EXPECT_EQ(npc.facingMode, Character::Facing::Target) << "a target comes before a fixed direction";
        EXPECT_EQ(npc.targetIndex, 2);
        EXPECT_EQ(npc.faceFixed, 1.0f);
        npc.interactionTarget = WeakPtr<Character>(second);
        UpdatesUntilStill(npc);
        EXPECT_EQ(npc.targetIndex, kind == 1 ? 3 : 2);
        EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(0.0f, 1.0f)), 0.0f, 1e-4);
    }
}

// Facing the interaction target keeps re-aiming while the target walks around the character.
TEST_F(CharacterFacingTest, TheInteractionTargetIsFollowedAsItMoves)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    NonPlayerCharacter& target = Npc(2, 10496.0f + 1024.0f, 10496.0f);
    npc.interactionTarget = WeakPtr<Character>(characters.back());
    npc.targetKind = 1;
    UpdatesUntilStill(npc);
    EXPECT_EQ(npc.facingMode, Character::Facing::Target);
    EXPECT_EQ(npc.targetIndex, 2);
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(1.0f, 0.0f)), 0.0f, 1e-4);
    target.Node()->SetLocalPosition({10496.0f, 0.0f, 10496.0f - 1024.0f});
    UpdatesUntilStill(npc);
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(0.0f, -1.0f)), 0.0f, 1e-4);
}

// A target first aimed at while it stands on the character's own spot gives no direction, yet
// that aim sets the rate in use: once the target steps away the character turns to follow it.
TEST_F(CharacterFacingTest, ATargetFirstAimedAtFromTheSameSpotIsFollowedOnceItMoves)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    NonPlayerCharacter& target = Npc(2, 10496.0f, 10496.0f);
    npc.interactionTarget = WeakPtr<Character>(characters.back());
    npc.targetKind = 1;
    npc.UpdateFacing();
    EXPECT_EQ(npc.facingMode, Character::Facing::Target);
    EXPECT_EQ(npc.Node()->rotation, Quaternion {}) << "no direction to face yet";
    target.Node()->SetLocalPosition({10496.0f + 1024.0f, 0.0f, 10496.0f});
    EXPECT_GT(UpdatesUntilStill(npc), 0);
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(1.0f, 0.0f)), 0.0f, 1e-4);
}

// The yaw of a rotation is where it turns the z axis, atan2(x, z), in (-pi, pi]; a half turn
// about the up axis, or about the x axis, is pi.
TEST_F(CharacterFacingTest, TheYawOfARotation)
{
    const float s = std::sqrt(0.5f);
    struct Case {
        Quaternion rotation;
        float yaw;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f},
        {{0.0f, s, 0.0f, s}, kCharacterFacingPi / 2},
        {{0.0f, -s, 0.0f, s}, -kCharacterFacingPi / 2},
        {{0.0f, 1.0f, 0.0f, 0.0f}, kCharacterFacingPi},
        {{1.0f, 0.0f, 0.0f, 0.0f}, kCharacterFacingPi},
        {{0.0f, std::sin(0.5f), 0.0f, std::cos(0.5f)}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        EXPECT_NEAR(Character::YawOf(c.rotation), c.yaw, 1e-5);
    }
}

// A rotation set directly, as a forced move does, stays while there is nothing to face.
TEST_F(CharacterFacingTest, ARotationSetDirectlyStaysWithNothingToFace)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.faceFixed = 0.5f;
    npc.Movement().Reset({});
    UpdatesUntilStill(npc);
    npc.SetRotationY(1.0f);
    for (int32_t i = 0; i < 3; ++i)
        npc.UpdateFacing();
    EXPECT_NEAR(Character::YawOf(npc.Node()->rotation), 1.0f, 1e-5);
    EXPECT_EQ(npc.turn.active, 0);
}

// Facing the interaction target also re-aims when the character itself walks around the target.
TEST_F(CharacterFacingTest, TheTargetIsFollowedAsTheCharacterMoves)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f - 1024.0f, 10496.0f);
    Npc(2, 10496.0f, 10496.0f);
    npc.interactionTarget = WeakPtr<Character>(characters.back());
    npc.targetKind = 1;
    UpdatesUntilStill(npc);
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(1.0f, 0.0f)), 0.0f, 1e-4);
    npc.Node()->SetLocalPosition({10496.0f, 0.0f, 10496.0f - 1024.0f});
    EXPECT_GT(UpdatesUntilStill(npc), 0);
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(0.0f, 1.0f)), 0.0f, 1e-4);
}

// An interaction target that is gone leaves the turn toward it to finish, also while the
// character walks.
TEST_F(CharacterFacingTest, ATargetThatIsGoneLeavesTheTurnToFinish)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    Npc(2, 10496.0f + 1024.0f, 10496.0f);
    npc.interactionTarget = WeakPtr<Character>(characters.back());
    npc.targetKind = 1;
    npc.UpdateFacing();
    ASSERT_EQ(npc.turn.active, 1);
    characters.pop_back();
    npc.Node()->SetLocalPosition({10496.0f, 0.0f, 10496.0f + 512.0f});
    EXPECT_GT(UpdatesUntilStill(npc), 0);
    EXPECT_EQ(npc.facingMode, Character::Facing::Target);
    EXPECT_NEAR(Gap(Character::YawOf(npc.Node()->rotation), Character::YawFacing(1.0f, 0.0f)), 0.0f, 1e-4);
}

// A turn step, and a rotation set directly, mark the node and everything under it to be placed
// again (bounds, matrix, rotation).
TEST_F(CharacterFacingTest, TurningMarksTheNodeAndItsChildren)
{
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
        npc.Movement().Reset({});
        SceneNode* child = Node();
        npc.Node()->AddChild(*child);
        npc.Node()->ClearFlags(0xFF);
        child->ClearFlags(0xFF);
        if (direct) {
            npc.SetRotationY(1.0f);
        } else {
            npc.faceFixed = 1.0f;
            npc.UpdateFacing();
        }
        for (SceneNode* node : {npc.Node(), child}) {
            EXPECT_TRUE(node->HasFlag(SceneNode::kBoundsDirty));
            EXPECT_TRUE(node->HasFlag(SceneNode::kMatrixDirty));
            EXPECT_TRUE(node->HasFlag(SceneNode::kRotationScaleDirty));
        }
        npc.Node()->RemoveChild(*child);
    }
}

// The render transform puts the node where the character is shown now, on the ground; without a
// tilt the node's own world matrix is the answer.
TEST_F(CharacterFacingTest, TheRenderTransformPlacesTheNodeWhereTheCharacterIsShown)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.glide.SnapTo({11000.0f, 0.0f, 12000.0f});
    const Matrix44& world = npc.UpdateRenderTransform();
    EXPECT_EQ(npc.Node()->localPosition, (Vector3f {11000.0f, kGround + 5.0f, 12000.0f}));
    EXPECT_EQ(world.m[12], 11000.0f);
    EXPECT_EQ(world.m[13], kGround + 5.0f);
    EXPECT_EQ(world.m[14], 12000.0f);
    EXPECT_EQ(npc.tiltedMatrixValid, 0);
    EXPECT_NE(&world, &npc.tiltedWorldMatrix);
}

// A movement set with tilt lengths tilts the character on a slope; with lengths 0 and 0 it stays
// upright.
TEST_F(CharacterFacingTest, ASlopeTiltsOnlyCharactersWhoseMovementSetAsksForIt)
{
    // Level 0 of square (0, 0) rises by 64 per tile along z.
    for (int32_t cx = -1; cx < 65; ++cx)
        for (int32_t cz = -1; cz < 65; ++cz)
            SetCorner(0, cx, cz, kGround + 64 * cz);
    for (const int32_t length : {0, 256}) {
        NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
        auto set = MakeHeapShared<AnimationSetDefinition>(nullptr, 5);
        set->scaledPairA = {length, length};
        npc.movementSet = set;
        npc.UpdateRenderTransform();
        npc.UpdateGroundTilt();
        EXPECT_EQ(npc.tiltActive, length != 0 ? 1 : 0) << length;
        if (length == 0) {
            EXPECT_EQ(std::memcmp(npc.tiltMatrix.m, Matrix44 {}.m, sizeof(Matrix44)), 0);
            continue;
        }
        // Rising 32 over 256 units along z: a pitch of atan2(-32, 256) about x, no roll.
        const float pitch = std::atan2(-32.0f, 256.0f);
        EXPECT_NEAR(npc.tiltMatrix.m[5], std::cos(pitch), 1e-3);
        EXPECT_NEAR(npc.tiltMatrix.m[6], std::sin(pitch), 1e-3);
        EXPECT_NEAR(npc.tiltMatrix.m[0], 1.0f, 1e-6) << "no roll across a slope along z";
        const Matrix44& shown = npc.UpdateRenderTransform();
        EXPECT_EQ(npc.tiltedMatrixValid, 1);
        EXPECT_EQ(&shown, &npc.tiltedWorldMatrix);
    }
}

// The movement set's maximum pitch and roll (16384ths of a turn, taken modulo a turn, above a half
// turn as negative, 0 for none) cap the tilt from above: a plain minimum with the pitch, and with
// the negated roll.
TEST_F(CharacterFacingTest, TheTiltIsCappedByTheMovementSetsMaximum)
{
    const float unit = 0.0003834952f;
    const float slope = std::atan2(32.0f, 256.0f);
    struct Case {
        bool roll; // the ground falls along z (a pitch), or rises along x (a roll)
        int32_t maximum;
        float angle;
        bool oneLength = false; // a length on the tilting axis only
    } cases[] = {
        {false, 100, 100 * unit, true}, {true, 100, 100 * unit, true}, {false, -1, -1 * unit},
        {false, 0, slope},           {false, 100, 100 * unit},     {false, 16484, 100 * unit},
        {false, -16284, 100 * unit}, {false, -16384, slope},       {false, 16000, -384 * unit},
        {false, 8192, slope},        {false, 8193, -8191 * unit},  {true, 0, slope},
        {true, 100, 100 * unit},     {true, -16284, 100 * unit},   {true, 16000, -384 * unit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.roll ? "roll " : "pitch ") << c.maximum);
        for (int32_t cx = -1; cx < 65; ++cx)
            for (int32_t cz = -1; cz < 65; ++cz)
                SetCorner(0, cx, cz, c.roll ? kGround + 64 * cx : kGround + 64 * (64 - cz));
        NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
        auto set = MakeHeapShared<AnimationSetDefinition>(nullptr, 5);
        set->scaledPairA = {c.oneLength && !c.roll ? 0 : 256, c.oneLength && c.roll ? 0 : 256};
        set->scaledPairB = {c.roll ? 0 : c.maximum, c.roll ? c.maximum : 0};
        npc.movementSet = set;
        npc.UpdateRenderTransform();
        npc.UpdateGroundTilt();
        EXPECT_EQ(npc.tiltActive, 1);
        const float* m = npc.tiltMatrix.m;
        // About x: m[5] = m[10] = cos, m[6] = sin; about z: m[0] = m[5] = cos, m[1] = sin.
        EXPECT_NEAR(m[c.roll ? 0 : 5], std::cos(c.angle), 1e-4);
        EXPECT_NEAR(m[c.roll ? 1 : 6], std::sin(c.angle), 1e-4);
        EXPECT_NEAR(m[c.roll ? 10 : 0], 1.0f, 1e-6) << "no turn about the other axis";
    }
}

} // namespace
} // namespace hvn

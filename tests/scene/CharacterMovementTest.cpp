// Characters walking, placed, moved by script and resized on flat ground.
#include "core/BoundingBox.h"
#include "core/FrameClock.h"
#include "CharacterFixture.h"
#include "login/PlayerHighlight.h"
#include "scene/PlayerCharacter.h"
#include "scene/TileFlagGrid.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

namespace hvn {
namespace {

constexpr float kStand = CharacterFixture::kGround + 5.0f;

class CharacterMovementTest : public CharacterFixture {};

TEST_F(CharacterMovementTest, AFreshCharacterStandsAtTheOriginWithOneQueuedStep)
{
    NonPlayerCharacter npc(4);
    EXPECT_EQ(npc.Kind(), int32_t(EntityKind::NonPlayerCharacter));
    EXPECT_EQ(npc.Level(), -1);
    EXPECT_EQ(npc.Size(), 1);
    EXPECT_FLOAT_EQ(npc.turnRate, std::numbers::pi_v<float> / 32.0f);
    EXPECT_EQ(npc.targetPosition, (Vector3f {0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(npc.faceOnce, Character::kNoDirection);
    EXPECT_EQ(npc.faceFixed, Character::kNoDirection);
    EXPECT_EQ(npc.faceTileX, Character::kNoDirection);
    EXPECT_EQ(npc.Movement().ControllerKind(), MovementController::Kind::Smoothing);
    ASSERT_EQ(npc.Movement().Count(), 1u);
    const MoveStep& step = *npc.Movement().Head();
    EXPECT_EQ(step.level, 0);
    EXPECT_EQ(step.x, 0.0f);
    EXPECT_EQ(step.z, 0.0f);
    EXPECT_EQ(step.moveType, MoveType::Default);
    EXPECT_EQ(npc.Node()->owner, &npc);
    EXPECT_FALSE(npc.Node()->HasFlag(SceneNode::kTestOrientedBox));
}

// A placement within 4,096 units (in x and in z, same level) walks there; farther, or on another
// level, or a teleport, puts the character there at once.
TEST_F(CharacterMovementTest, NearPlacementsWalkAndFarOnesJump)
{
    struct Case {
        int32_t level;
        float dx;
        float dz;
        bool teleport;
        bool walks;
    } cases[] = {
        {0, 4096.0f, 0.0f, false, true},   {0, 4097.0f, 0.0f, false, false}, {0, 0.0f, -4096.0f, false, true},
        {0, 0.0f, 4097.0f, false, false},  {1, 10.0f, 0.0f, false, false},   {0, 10.0f, 0.0f, true, false},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        NonPlayerCharacter& npc = Npc(index++, 30000.0f, 30000.0f);
        const MovePoint destination {c.level, 30000.0f + c.dx, 0.0f, 30000.0f + c.dz};
        npc.PlaceAt(destination, c.teleport);
        const MoveStep& newest = *npc.Movement().Newest();
        EXPECT_EQ(newest.x, destination.x) << c.dx << " " << c.dz;
        EXPECT_EQ(newest.z, destination.z) << c.dx << " " << c.dz;
        if (c.walks) {
            EXPECT_EQ(npc.targetPosition, (Vector3f {30000.0f, kStand, 30000.0f})) << c.dx << " " << c.dz;
            EXPECT_EQ(newest.moveType, MoveType::Walk);
        } else {
            EXPECT_EQ(npc.Level(), c.level);
            EXPECT_EQ(npc.Movement().Count(), 1u) << c.dx << " " << c.dz;
            EXPECT_EQ(npc.targetPosition.x, destination.x);
            EXPECT_EQ(npc.targetPosition.z, destination.z);
            EXPECT_EQ(npc.GetPositionXZ().x, destination.x) << "a jump does not glide";
        }
    }
}

// A placement that does not walk but lands within 1,024 units (in x and in z) of where the
// character was, on its level and without teleport, lets the smoothing run on; anything else
// snaps to the new place.
TEST_F(CharacterMovementTest, APlacementNearThePreviousTargetKeepsTheSmoothing)
{
    struct Case {
        int32_t level;
        float dx;
        float dz;
        bool teleport;
        bool keeps;
    } cases[] = {
        {0, -1024.0f, 0.0f, false, true}, {0, -1025.0f, 0.0f, false, false}, {0, 0.0f, -1024.0f, false, true},
        {0, 0.0f, -1025.0f, false, false}, {0, -1000.0f, 0.0f, true, false},  {1, -1000.0f, 0.0f, false, false},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.dx << " " << c.dz << " " << c.teleport);
        NonPlayerCharacter& npc = Npc(index++, 30000.0f, 30000.0f);
        // The queue ends more than 4,096 units from every destination, so none of them walks.
        npc.QueueStep({0, 34000.0f, 0.0f, 34000.0f}, MoveType::Walk, false);
        npc.pendingSteps = 2;
        npc.Movement().RaiseCatchUp();
        const MovePoint destination {c.level, 30000.0f + c.dx, 0.0f, 30000.0f + c.dz};
        npc.PlaceAt(destination, c.teleport);
        EXPECT_EQ(npc.Movement().Count(), 1u);
        EXPECT_EQ(npc.pendingSteps, 0);
        EXPECT_EQ(npc.Movement().CatchUpCounter(), 0);
        EXPECT_EQ(npc.targetPosition.x, destination.x);
        const Vector3f shown = npc.glide.At(0);
        EXPECT_EQ(shown.x, c.keeps ? 30000.0f : destination.x);
        EXPECT_EQ(shown.z, c.keeps ? 30000.0f : destination.z);
    }
}

// A smoothing that never had a place (its end still at the origin) snaps to the first placement,
// however near; an end with any coordinate set keeps running.
TEST_F(CharacterMovementTest, AnUnplacedSmoothingSnapsToTheFirstPlacement)
{
    struct Case {
        double x, y, z;
        bool keeps;
    } cases[] = {{0, 0, 0, false}, {1, 0, 0, true}, {0, 1, 0, true}, {0, 0, 1, true}};
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        NonPlayerCharacter& npc = Npc(index++, 30000.0f, 30000.0f);
        npc.QueueStep({0, 34000.0f, 0.0f, 34000.0f}, MoveType::Walk, false);
        npc.glide.endTime = 0;
        npc.glide.end[0] = c.x;
        npc.glide.end[1] = c.y;
        npc.glide.end[2] = c.z;
        npc.PlaceAt({0, 29500.0f, 0.0f, 29500.0f}, false);
        EXPECT_EQ(npc.glide.At(0).x, c.keeps ? float(c.x) : 29500.0f);
        EXPECT_EQ(npc.glide.At(0).z, c.keeps ? float(c.z) : 29500.0f);
    }
}

// A forced move measures from the newest queued step, in whole units, and keeps only that step.
TEST_F(CharacterMovementTest, AForcedMoveStartsFromTheNewestQueuedStep)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.QueueStep({0, 10496.0f + 5000.7f, 0.0f, 10496.0f}, MoveType::Walk, false);
    // Both far steps are queued whole.
    npc.QueueStep({0, 10496.0f + 7000.7f, 0.0f, 10496.0f + 100.4f}, MoveType::Walk, false);
    npc.pendingSteps = 2;
    ASSERT_EQ(npc.Movement().Count(), 3u);
    npc.SetForcedMove(1, 0, 2, -1, 0, 0.5f, 0, 5, 10, 100);
    ASSERT_EQ(npc.Movement().Count(), 1u);
    EXPECT_EQ(npc.Movement().Head()->x, 10496.0f + 7000.7f);
    EXPECT_EQ(npc.pendingSteps, 0);
    EXPECT_EQ(npc.forcedMove.startTick, 105);
    EXPECT_EQ(npc.forcedMove.endTick, 110);
    EXPECT_EQ(npc.forcedMove.position1.x, 10496.0f + 7000.0f + 512.0f);
    EXPECT_EQ(npc.forcedMove.position1.z, 10496.0f + 100.0f);
    EXPECT_EQ(npc.forcedMove.position2.x, 10496.0f + 7000.0f + 1024.0f);
    EXPECT_EQ(npc.forcedMove.position2.z, 10496.0f + 100.0f - 512.0f);
}

// A forced move with start delay 0 and end delay 30 moves linearly from its first point to its
// second over 30 ticks and leaves the character at the second.
TEST_F(CharacterMovementTest, AForcedMoveGoesLinearlyOverItsTicks)
{
    NonPlayerCharacter& npc = Npc(1, 10240.0f + 256.0f, 10240.0f + 256.0f);
    npc.SetForcedMove(0, 0, 6, -3, 0, 1.0f, 0, 0, 30, 100);
    EXPECT_EQ(npc.Movement().Count(), 1u) << "the queue is collapsed to its newest step";
    const Vector3f from {10496.0f, kStand, 10496.0f};
    const Vector3f to {10496.0f + 6 * 512.0f, kStand, 10496.0f - 3 * 512.0f};
    EXPECT_EQ(npc.forcedMove.position1, from);
    EXPECT_EQ(npc.forcedMove.position2, to);
    for (int32_t tick = 100; tick <= 130; ++tick) {
        npc.currentTick = tick;
        EXPECT_TRUE(npc.Tick(tick));
        if (tick > 100) {
            const Vector3f shown = npc.glide.At(0);
            const float share = float(tick - 100) / 30.0f;
            EXPECT_NEAR(shown.x, from.x + (to.x - from.x) * share, 1e-2) << tick;
            EXPECT_NEAR(shown.z, from.z + (to.z - from.z) * share, 1e-2) << tick;
            EXPECT_NEAR(Character::YawOf(npc.Node()->rotation), 1.0f, 1e-5);
        }
    }
    EXPECT_EQ(npc.forcedMove.startTick, -1);
    EXPECT_EQ(npc.forcedMove.endTick, -1);
    EXPECT_EQ(npc.targetPosition, to);
}

// From one tick before its start to one tick after it, a forced move shows the character at its
// first point; outside that window the character is shown where its smoothing puts it.
TEST_F(CharacterMovementTest, AForcedMoveShowsItsFirstPointWithinATickOfItsStart)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.SetForcedMove(4, 0, 8, 0, 0, 0.5f, 0, 10, 20, 100);
    const float first = 10496.0f + 4 * 512.0f;
    struct Case {
        int32_t tick;
        float x;
    } cases[] = {{108, 10496.0f}, {109, first}, {110, first}, {111, first}, {112, 10496.0f}};
    for (const Case& c : cases) {
        npc.currentTick = c.tick;
        const Vector3f shown = npc.GetPositionXZ();
        EXPECT_EQ(shown.x, c.x) << c.tick;
        EXPECT_EQ(shown.z, 10496.0f) << c.tick;
    }
}

// Which ticks a forced move handles: before its start it approaches the first point, at the start
// nothing moves, up to its end it goes from the first point to the second, and at the end it is
// over. A tick past the end that never came leaves the move as it was and walks the queue.
TEST_F(CharacterMovementTest, AForcedMoveHandlesTheTicksUpToItsEnd)
{
    const float base = 10496.0f;
    const float first = base + 4 * 512.0f;
    const float second = base + 8 * 512.0f;
    struct Case {
        int32_t endDelay;
        int32_t tick;
        int32_t startAfter;
        float targetX;
        float shownX;
        int32_t catchUpAfter; // from 3
    } cases[] = {
        {20, 105, 110, second, base + (first - base) / 5.0f, 0},
        {20, 110, 110, base, base, 3},
        {20, 115, 110, second, first + (second - first) / 2.0f, 0},
        {20, 120, -1, second, second, 0},
        {20, 121, 110, base, base, 0}, // the queue's last step is reached: standing clears it
        {10, 110, -1, second, base, 3},
    };
    int32_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end delay " << c.endDelay << " tick " << c.tick);
        NonPlayerCharacter& npc = Npc(index++, base, base);
        npc.SetForcedMove(4, 0, 8, 0, 0, 0.5f, 0, 10, c.endDelay, 100);
        for (int32_t i = 0; i < 3; ++i)
            npc.Movement().RaiseCatchUp();
        npc.currentTick = c.tick;
        EXPECT_TRUE(npc.Tick(c.tick));
        EXPECT_EQ(npc.Movement().CatchUpCounter(), c.catchUpAfter);
        EXPECT_EQ(npc.forcedMove.startTick, c.startAfter);
        EXPECT_EQ(npc.forcedMove.endTick, c.startAfter == -1 ? -1 : 100 + c.endDelay);
        EXPECT_EQ(npc.targetPosition.x, c.targetX);
        EXPECT_NEAR(npc.glide.At(0).x, c.shownX, 1e-2);
        EXPECT_EQ(npc.targetPosition.z, base);
    }
}

// Below level 3 a raised tile is measured on the level above; level 3 has none above it.
TEST_F(CharacterMovementTest, GroundHeightOnARaisedTileIsTakenOneLevelUp)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    SetTileFlags(1, 2, 2, TileFlagGrid::kRaised);
    for (int32_t cx = 2; cx <= 3; ++cx)
        for (int32_t cz = 2; cz <= 3; ++cz) {
            SetCorner(1, cx, cz, 300);
            SetCorner(2, cx, cz, 500);
        }
    const Vector3f raised {1280.0f, 0.0f, 1280.0f};
    const Vector3f plain {2304.0f, 0.0f, 1280.0f};
    struct Case {
        int32_t level;
        Vector3f point;
        int32_t height;
    } cases[] = {{0, raised, 305}, {1, raised, 505}, {2, raised, kGround + 5}, {3, raised, kGround + 5},
                 {1, plain, kGround + 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(npc.GetGroundHeight(c.level, c.point), c.height) << c.level << " " << c.point.x;
    }
}

// Before its start the character approaches the first point a share of the remaining way each
// tick and is aimed at the move's facing.
TEST_F(CharacterMovementTest, BeforeItsStartAForcedMoveApproachesTheFirstPoint)
{
    NonPlayerCharacter& npc = Npc(1, 10496.0f, 10496.0f);
    npc.SetForcedMove(4, 0, 8, 0, 0, 0.5f, 0, 4, 10, 0);
    npc.currentTick = 0;
    EXPECT_TRUE(npc.Tick(0));
    EXPECT_NEAR(npc.glide.At(0).x, 10496.0f + 4 * 512.0f / 4.0f, 1e-3);
    EXPECT_NE(npc.Node()->rotation, Quaternion {}) << "turning toward the forced facing";
}

// Sizes are kept within 1..64 tiles: a change moves the target and the queue by half the change
// in tiles; a size out of range is refused and changes nothing.
TEST_F(CharacterMovementTest, SizeChangesShiftByHalfTheChangeAndBadSizesAreRefused)
{
    struct Case {
        int32_t size;
        bool accepted;
        float shift;
    } cases[] = {{3, true, 512.0f}, {64, true, 63 * 256.0f}, {0, false, 0.0f}, {65, false, 0.0f},
                 {INT32_MAX, false, 0.0f}, {-1, false, 0.0f}, {INT32_MIN, false, 0.0f}};
    int32_t index = 0;
    for (const Case& c : cases) {
        NonPlayerCharacter& npc = Npc(index++, 20000.0f, 20000.0f);
        npc.QueueStep({0, 21000.0f, 0.0f, 21000.0f}, MoveType::Walk, false);
        const MoveStep before = *npc.Movement().Newest();
        EXPECT_EQ(npc.SetSize(c.size), c.accepted) << c.size;
        EXPECT_EQ(npc.Size(), c.accepted ? c.size : 1);
        EXPECT_EQ(npc.targetPosition.x, 20000.0f + c.shift) << c.size;
        EXPECT_EQ(npc.targetPosition.z, 20000.0f + c.shift) << c.size;
        EXPECT_EQ(npc.Movement().Newest()->x, before.x + c.shift) << c.size;
        EXPECT_EQ(npc.Movement().Newest()->z, before.z + c.shift) << c.size;
    }
}

// A correction within 256 units glides over twice the smoothing setting; a farther one, or any
// without the setting, jumps.
TEST_F(CharacterMovementTest, NearCorrectionsGlideAndFarOnesSnap)
{
    FrameClock clock;
    clock.TickAt(5'000'000'000);
    struct Case {
        float distance;
        int32_t smoothingMs;
        bool glides;
    } cases[] = {{200.0f, 50, true}, {255.0f, 50, true}, {256.0f, 50, false}, {300.0f, 50, false}, {200.0f, 0, false}};
    int32_t index = 0;
    for (const Case& c : cases) {
        NonPlayerCharacter& npc = Npc(index++, 20000.0f, 20000.0f);
        npc.timing = {&clock, c.smoothingMs};
        npc.SetPosition({20000.0f + c.distance, 0.0f, 20000.0f});
        EXPECT_EQ(npc.targetPosition, (Vector3f {20000.0f + c.distance, kStand, 20000.0f}));
        EXPECT_EQ(npc.positionDirty, 1);
        if (!c.glides) {
            EXPECT_EQ(npc.GetPositionXZ().x, 20000.0f + c.distance) << c.distance << " " << c.smoothingMs;
            continue;
        }
        EXPECT_EQ(npc.GetPositionXZ().x, 20000.0f) << "the glide starts where the character is shown";
        clock.TickAt(5'000'000'000 + 50'000'000);
        EXPECT_NEAR(npc.GetPositionXZ().x, 20000.0f + c.distance / 2, 1e-2) << "halfway after S ms";
        clock.TickAt(5'000'000'000 + 100'000'000);
        EXPECT_EQ(npc.GetPositionXZ().x, 20000.0f + c.distance);
        EXPECT_EQ(npc.GetPositionXZ().y, kStand);
        clock.TickAt(5'000'000'000);
    }
}

// A character shown at the origin has no place yet: a correction snaps however near it is.
// Shown anywhere else, also on an axis, a near correction glides, with any smoothing setting
// but 0.
TEST_F(CharacterMovementTest, ANearCorrectionGlidesFromAPlaceWithASmoothingSetting)
{
    FrameClock clock;
    clock.TickAt(5'000'000'000);
    struct Case {
        float x, z;
        int32_t smoothingMs;
        bool glides;
    } cases[] = {{0.0f, 0.0f, 50, false}, {0.0f, 100.0f, 50, true}, {100.0f, 0.0f, 50, true},
                 {100.0f, 100.0f, 50, true}, {100.0f, 100.0f, 1, true}};
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.z << " " << c.smoothingMs);
        NonPlayerCharacter& npc = Npc(index++, 20000.0f, 20000.0f);
        npc.timing = {&clock, c.smoothingMs};
        npc.glide.SnapTo({c.x, kStand, c.z});
        npc.SetPosition({c.x + 100.0f, 0.0f, c.z});
        EXPECT_EQ(npc.GetPositionXZ().x, c.glides ? c.x : c.x + 100.0f);
        EXPECT_EQ(npc.glide.endTime, c.glides ? 5'000'000'000u + 2'000'000u * uint64_t(c.smoothingMs) : 0u);
    }
}

TEST_F(CharacterMovementTest, TileCoordinatesAndTileCentres)
{
    NonPlayerCharacter& npc = Npc(1, 1024.0f, 1024.0f);
    ASSERT_TRUE(npc.SetSize(2));
    npc.targetPosition = {1024.0f, kStand, 1024.0f};
    EXPECT_EQ(npc.GetTileCoordinates(false).x, 1);
    EXPECT_EQ(npc.GetTileCoordinates(false).z, 1);
    EXPECT_EQ(npc.GetTileCoordinates(true).x, 2);
    EXPECT_EQ(npc.GetTileCoordinates(true).z, 2);

    struct Case {
        int32_t size;
        float x;
        float z;
        bool off;
    } cases[] = {{1, 1280.0f, 1280.0f, false}, {1, 1281.0f, 1280.0f, true}, {1, 1024.0f, 1280.0f, true},
                 {2, 1024.0f, 1536.0f, false}, {2, 1280.0f, 1536.0f, true}, {3, 1792.0f, 256.0f, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(npc.SetSize(c.size));
        npc.Node()->SetLocalPosition({c.x, 0.0f, c.z});
        EXPECT_EQ(npc.IsOffTileCentre(), c.off) << c.size << " " << c.x << " " << c.z;
    }
}

// Each tick walks the queue: the character moves towards its steps, faces its way and stops on
// the last one. The consumed step lowers the pending-step count by one, never below 0.
TEST_F(CharacterMovementTest, TicksWalkTheQueuedStepsToTheEnd)
{
    struct Case {
        int32_t pendingBefore;
        int32_t pendingAfter;
    } cases[] = {{1, 0}, {3, 2}, {0, 0}};
    int32_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pendingBefore);
        NonPlayerCharacter& npc = Npc(index++, 10496.0f, 10496.0f);
        npc.SetMovementKind(MovementController::Kind::Stepping);
        npc.QueueStep({0, 10496.0f + 100.0f, 0.0f, 10496.0f}, MoveType::Walk, false);
        npc.pendingSteps = c.pendingBefore;
        for (int32_t tick = 0; tick < 7; ++tick) {
            npc.currentTick = tick;
            EXPECT_TRUE(npc.Tick(tick));
        }
        EXPECT_EQ(npc.targetPosition, (Vector3f {10596.0f, kStand, 10496.0f}));
        EXPECT_TRUE(npc.Movement().IsEmpty());
        EXPECT_EQ(npc.pendingSteps, c.pendingAfter);
    }
}

// A queued step more than 1,024 units away, or on another level, is not walked: the tick puts the
// character at the last queued step at once.
TEST_F(CharacterMovementTest, ATickJumpsToTheLastStepWhenTheNextIsTooFar)
{
    struct Case {
        int32_t level;
        float dx;
        bool jumps;
    } cases[] = {{0, 1024.0f, false}, {0, 1025.0f, true}, {1, 100.0f, true}};
    int32_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.dx);
        NonPlayerCharacter& npc = Npc(index++, 10496.0f, 10496.0f);
        npc.SetMovementKind(MovementController::Kind::Stepping);
        npc.QueueStep({c.level, 10496.0f + c.dx, 0.0f, 10496.0f}, MoveType::Walk, false);
        npc.QueueStep({c.level, 10496.0f + c.dx, 0.0f, 10496.0f + 300.0f}, MoveType::Walk, false);
        npc.currentTick = 1;
        EXPECT_TRUE(npc.Tick(1));
        if (!c.jumps) {
            EXPECT_EQ(npc.targetPosition.x, 10496.0f + 24.0f) << "two steps queued: 24 units a tick";
            EXPECT_EQ(npc.Movement().Count(), 2u);
            continue;
        }
        EXPECT_EQ(npc.Level(), c.level);
        EXPECT_EQ(npc.targetPosition.x, 10496.0f + c.dx);
        EXPECT_EQ(npc.targetPosition.z, 10496.0f + 300.0f);
        EXPECT_EQ(npc.glide.At(0).x, 10496.0f + c.dx) << "a jump does not glide";
        ASSERT_EQ(npc.Movement().Count(), 1u);
        EXPECT_EQ(npc.Movement().Head()->z, 10496.0f + 300.0f);
    }
}

// A character outside any scene does not move.
TEST_F(CharacterMovementTest, WithoutASceneATickDoesNothing)
{
    NonPlayerCharacter npc(3);
    npc.QueueStep({0, 100.0f, 0.0f, 0.0f}, MoveType::Walk, false);
    EXPECT_FALSE(npc.Tick(1));
    EXPECT_EQ(npc.targetPosition, (Vector3f {}));
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Rays against a character's box (-50..50 in x and z, 0..200 in y) at (1000, 0, 1000).
TEST(CharacterRayTest, RaysHitTheNodesBoxWithinRange)
{
    NonPlayerCharacter npc(1);
    BoundingBox box;
    box.min = {-50.0f, 0.0f, -50.0f, 0.0f};
    box.max = {50.0f, 200.0f, 50.0f, 0.0f};
    npc.Node()->SetLocalBounds(box);
    npc.Node()->SetLocalPosition({1000.0f, 0.0f, 1000.0f});
    struct Case {
        Vector3f origin;
        Vector3f through;
        bool hits;
    } cases[] = {
        {{1000, 100, 1000}, {1001, 100, 1000}, true},      // inside: the interval starts at 0
        {{0, 100, 1000}, {1, 100, 1000}, true},            // straight at it along x
        {{0, 100, 1000}, {-1, 100, 1000}, false},          // away from it
        {{0, 100, 1100}, {1, 100, 1100}, false},           // parallel to the z faces, outside that slab
        {{0, 100, 1049}, {1, 100, 1049}, true},            // parallel, inside the slab
        {{0, 250, 1000}, {1, 250, 1000}, false},           // parallel to the top, above it
        {{-200000, 100, 1000}, {-199999, 100, 1000}, false}, // beyond 100,000 units
        {{1000, 100, 1000}, {1000, 100, 1000}, true},      // no direction, from inside
    };
    for (const Case& c : cases)
        EXPECT_EQ(npc.IntersectsRay(c.origin, c.through), c.hits)
            << c.origin.x << " " << c.origin.y << " " << c.origin.z;
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

class CharacterUpdateTest : public CharacterFixture {};

// A player's highlight context with nothing to highlight.
class CharacterMovementNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

// After a move the render level is the highest level below the character's whose tile under the
// footprint carries flag 4; without one it keeps its value.
TEST_F(CharacterUpdateTest, TheRenderLevelFollowsCoveredTiles)
{
    NonPlayerCharacter& npc = Npc(1, 20 * 512 + 256, 20 * 512 + 256);
    npc.SetLevel(3);
    npc.SetRenderLevel(3);
    SetTileFlags(1, 20, 20, 4);
    SetTileFlags(0, 20, 20, 4);
    npc.positionDirty = 1;
    npc.Update(1, 1);
    EXPECT_EQ(npc.RenderLevel(), 1);
    EXPECT_EQ(npc.positionDirty, 0);
    EXPECT_EQ(npc.Node()->localPosition, npc.GetPositionXZ());

    SetTileFlags(1, 20, 20, 0);
    npc.SetRenderLevel(3);
    npc.Update(2, 2);
    EXPECT_EQ(npc.RenderLevel(), 3) << "nothing searched until the character moves";
    npc.positionDirty = 1;
    npc.Update(3, 3);
    EXPECT_EQ(npc.RenderLevel(), 0);

    SetTileFlags(0, 20, 20, 0);
    npc.positionDirty = 1;
    npc.Update(4, 4);
    EXPECT_EQ(npc.RenderLevel(), 0) << "no flagged tile: unchanged";
}

// The scene's own per-tick walk over its entities reaches a character's update: a player hung in
// the scene (which needs no definition) has its node brought to its shown position, and after a
// move the render level is searched again, by Scene::Update alone.
TEST_F(CharacterUpdateTest, TheScenesTickRunsTheCharacterUpdate)
{
    CharacterMovementNoHighlight highlight;
    characters.push_back(MakeHeapShared<PlayerCharacter>(7, highlight, nullptr, scene));
    Character& player = *characters.back();
    player.SetLevel(2);
    player.AttachToScene(scene);
    player.PlaceAt({2, 20 * 512 + 256, 0.0f, 21 * 512 + 256}, true);
    player.Node()->SetLocalPosition({0.0f, 0.0f, 0.0f});
    player.SetRenderLevel(2);
    SetTileFlags(1, 20, 21, 4);
    player.positionDirty = 1;

    scene->Update(1);
    EXPECT_EQ(player.Node()->localPosition, player.GetPositionXZ());
    EXPECT_EQ(player.RenderLevel(), 1);
    EXPECT_EQ(player.positionDirty, 0);
}

} // namespace
} // namespace hvn

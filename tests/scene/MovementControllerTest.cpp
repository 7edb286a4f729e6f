/*
 * Drives the two kinds of movement controller, stepping and smoothing, by pushing steps into their
 * queue and ticking a clock by hand. A small walker owns the clock, the controller and a position,
 * and applies each answer to that position, since the controller is handed the position on every
 * step. The direct tests pin down pace, jumps, queue limits, waypoints and how a segment restarts.
 * The last test plays random scripts to a controller and to a Python model, and compares one line
 * of state per tick.
 */
#include "scene/MovementController.h"

#include "core/Allocator.h"
#include "core/FrameClock.h"

#include "support/PythonModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr float kMovementControllerPi = std::numbers::pi_v<float>;

MovePoint At(float x, float z, int32_t level = 0) { return { level, x, 0.0f, z }; }

// A character as far as movement goes: it applies every answer the way the scene's characters do.
struct Walker {
    // The clock is declared before the controller because Create takes it, and members are built
    // in declaration order. The callback captures this, so a Walker has to stay at the address
    // where it was built. The clock starts at 1000 ms.
    explicit Walker(MovementController::Kind kind, MovePoint start = At(20480.0f, 20480.0f))
        : controller(MovementController::Create(kind, clock))
        , position(start)
    {
        controller->SetStepCallback([this] { ++pops; });
        clock.TickAt(1'000'000'000);
    }

    // The argument is an absolute time in milliseconds, not a delta; the clock takes nanoseconds.
    MoveResult Tick(uint64_t ms)
    {
        clock.TickAt(ms * 1'000'000);
        MoveResult result;
        controller->Step(result, position, animationRate, size);
        if (result.state == MoveResult::State::Move) {
            position.x = result.x;
            position.y = result.y;
            position.z = result.z;
        } else if (result.state == MoveResult::State::Jump) {
            // A jump leaves the queue untouched, so the newest step is still there to supply the
            // level, which the result does not carry here. It has to be read before Reset starts
            // the controller afresh from the new position.
            position = { controller->Newest()->level, result.x, result.y, result.z };
            controller->Reset(position);
        } else {
            controller->ClearCatchUp();
        }
        return result;
    }

    FrameClock clock;
    std::unique_ptr<MovementController> controller;
    MovePoint position;
    float animationRate = 1.0f;
    int32_t size = 1;
    int pops = 0;
};

TEST(MovementController, SteppingWalksAHundredUnitsInSevenTicks)
{
    Walker walker(MovementController::Kind::Stepping, At(1000.0f, 1000.0f));
    walker.controller->PushStep(walker.position, At(1100.0f, 1000.0f), MoveType::Walk);
    // Walking covers 16 units a tick: six ticks reach 1096, and the seventh takes the remaining 4
    // instead of overshooting to 1112. The first tick is at 1000 ms, where the clock already
    // stood, so the stride does not depend on elapsed time.
    const float expected[] = { 1016, 1032, 1048, 1064, 1080, 1096, 1100 };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const MoveResult r = walker.Tick(1000 + 20 * i);
        EXPECT_EQ(r.state, MoveResult::State::Move);
        EXPECT_EQ(r.x, expected[i]);
        EXPECT_EQ(r.z, 1000.0f);
        EXPECT_EQ(r.moveType, MoveType::Walk);
        EXPECT_FLOAT_EQ(r.heading, -kMovementControllerPi / 2);
        // The callback fires only on the tick that reaches the step, which is also when the queue
        // empties.
        EXPECT_EQ(walker.pops, i == 6 ? 1 : 0);
    }
    EXPECT_TRUE(walker.controller->IsEmpty());
    EXPECT_EQ(walker.Tick(1200).state, MoveResult::State::Stay);
}

TEST(MovementController, SteppingPaceByQueueLengthMoveTypeAndCatchUp)
{
    struct Case {
        MoveType type;
        int queued;
        int catchUp;
        float distance;
    };
    // One queued step gives the plain pace: 8, 16 or 32. Two multiply it by 1.5 and three by 2, so
    // Run goes 32, 48, 64. A raised catch-up lifts two queued Run steps from 48 to 64 but leaves a
    // single one at 32. None paces like Walk.
    const Case cases[] = {
        { MoveType::Slow,    1, 0,  8 }, { MoveType::Walk,    1, 0, 16 }, { MoveType::Run, 1, 0, 32 },
        { MoveType::Slow,    2, 0, 12 }, { MoveType::Default, 2, 0, 24 }, { MoveType::Run, 2, 0, 48 },
        { MoveType::Slow,    3, 0, 16 }, { MoveType::Walk,    3, 0, 32 }, { MoveType::Run, 3, 0, 64 },
        { MoveType::Run,     2, 1, 64 }, { MoveType::Run,     1, 1, 32 }, { MoveType::None, 1, 0, 16 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " queued " << c.queued << " catch-up " << c.catchUp);
        Walker walker(MovementController::Kind::Stepping, At(1000.0f, 1000.0f));
        // Steps are 500 apart, far more than the longest stride of 64, so one tick shows the full
        // pace without being cut short by an arrival.
        for (int i = 1; i <= c.queued; ++i)
            walker.controller->PushStep(walker.position, At(1000.0f, 1000.0f + 500.0f * i), c.type);
        for (int i = 0; i < c.catchUp; ++i)
            walker.controller->RaiseCatchUp();
        const MoveResult r = walker.Tick(1000);
        EXPECT_EQ(r.z - 1000.0f, c.distance);
        EXPECT_FLOAT_EQ(r.heading, kMovementControllerPi); // straight north: atan2(0, +) = 0, turned by pi
        // The walker clears the counter only when told to stay, so a zero after this move means
        // that Step itself used it up.
        EXPECT_EQ(walker.controller->CatchUpCounter(), 0);
    }
}

TEST(MovementController, FarOrOtherLevelHeadJumpsToTheNewestStepWithoutPopping)
{
    struct Case {
        MovePoint head;
        bool jump;
    };
    // From 1000, a distance of exactly 1024 on either axis is still walked and 1025 jumps. Another
    // level jumps at any distance; here the head is only 100 away.
    const Case cases[] = {
        { At(2024.0f, 1000.0f), false }, { At(2025.0f, 1000.0f), true }, { At(1000.0f, 2024.0f), false },
        { At(1000.0f, 2025.0f), true },  { At(1100.0f, 1000.0f, 1), true },
    };
    for (auto kind : { MovementController::Kind::Stepping, MovementController::Kind::Smoothing }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << int(kind) << " head " << c.head.x << "," << c.head.z << " level " << c.head.level);
            Walker walker(kind, At(1000.0f, 1000.0f));
            // The smoothing kind cuts near steps into waypoints; a far head is pushed as it is.
            walker.controller->PushStep(walker.position, c.head, MoveType::Walk);
            // The newest step lies 5000 further on at height 7, so a jump answering with those
            // values cannot have come from the head.
            walker.controller->PushStep(walker.position, { c.head.level, c.head.x + 5000.0f, 7.0f, c.head.z }, MoveType::Walk);
            const uint32_t queued = walker.controller->Count();
            MoveResult r;
            float rate = 1.0f;
            // Step is called directly because Walker::Tick would reset the controller after a jump
            // and hide whether the queue had been left alone.
            walker.controller->Step(r, walker.position, rate, 1);
            if (c.jump) {
                EXPECT_EQ(r.state, MoveResult::State::Jump);
                EXPECT_EQ(r.x, c.head.x + 5000.0f);
                EXPECT_EQ(r.y, 7.0f);
            } else {
                EXPECT_NE(r.state, MoveResult::State::Jump);
            }
            EXPECT_EQ(walker.controller->Count(), queued);
            EXPECT_EQ(walker.pops, 0);
        }
    }
}

// A position or step is usable on levels 0 to 3 with x and z not negative; the smoothing kind
// stands still from anywhere else.
TEST(MovementController, SmoothingMovesOnlyFromAUsablePosition)
{
    struct Case {
        MovePoint from;
        float dx, dz;
        bool moves;
    };
    // Level 3 and a coordinate of exactly 0 are the last usable values; levels 4 and -1 and a
    // coordinate of -1 are just outside. The step shares the level of its start, so a change of
    // level cannot turn the answer into a jump.
    const Case cases[] = {
        { At(4096.0f, 4096.0f, 3), 256, 0, true },  { At(0.0f, 4096.0f), 256, 0, true },
        { At(4096.0f, 0.0f), 0, 256, true },        { At(4096.0f, 4096.0f, 4), 256, 0, false },
        { At(-1.0f, 4096.0f), 256, 0, false },      { At(4096.0f, -1.0f), 0, 256, false },
        { At(4096.0f, 4096.0f, -1), 256, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.from.level << " at " << c.from.x << "," << c.from.z);
        Walker walker(MovementController::Kind::Smoothing, c.from);
        const MovePoint step { c.from.level, c.from.x + c.dx, 0.0f, c.from.z + c.dz };
        walker.controller->PushStep(walker.position, step, MoveType::Walk);
        // The push is accepted even from an unusable position; the refusal comes later, when
        // ticking. 256 units make a single waypoint.
        ASSERT_EQ(walker.controller->Count(), 1u);
        // The first tick only sets the pace.
        walker.Tick(2000);
        const MoveResult r = walker.Tick(2020);
        EXPECT_EQ(r.state, c.moves ? MoveResult::State::Move : MoveResult::State::Stay);
        if (c.moves) {
            // Each moving case goes along one axis in the positive direction, so the sum of x and
            // z grows whichever axis it is.
            EXPECT_GT(walker.position.x + walker.position.z, c.from.x + c.from.z);
        } else {
            EXPECT_EQ(walker.position.x, c.from.x);
        }
    }
}

TEST(MovementController, TheTwentyFirstPushDropsTheOldestStep)
{
    SteppingMovementController controller;
    for (int i = 0; i < 21; ++i)
        controller.PushStep({}, At(100.0f * i, 0.0f), MoveType::Walk);
    // The queue holds 20 steps. Pushing x = 0 to 2000 drops the 0, leaving 100 at the head; one
    // more push drops the 100 and leaves 200.
    EXPECT_EQ(controller.Count(), 20u);
    EXPECT_EQ(controller.Head()->x, 100.0f);
    EXPECT_EQ(controller.Newest()->x, 2000.0f);
    controller.PushStep({}, At(5.0f, 0.0f), MoveType::Walk);
    EXPECT_EQ(controller.Count(), 20u);
    EXPECT_EQ(controller.Head()->x, 200.0f);
    controller.KeepNewestStep();
    EXPECT_EQ(controller.Count(), 1u);
    EXPECT_EQ(controller.Head()->x, 5.0f);
    // After the queue is cut down to its newest step, a push must land right behind it, at index
    // 1.
    controller.PushStep({}, At(6.0f, 0.0f), MoveType::Walk);
    EXPECT_EQ(controller.StepAt(1).x, 6.0f);
}

TEST(MovementController, ShiftForSizeMovesEveryStepAndTheSegmentStart)
{
    for (auto kind : { MovementController::Kind::Stepping, MovementController::Kind::Smoothing }) {
        SCOPED_TRACE(int(kind));
        FrameClock clock;
        auto controller = MovementController::Create(kind, clock);
        const MovePoint from = At(1024.0f, 1024.0f);
        controller->PushStep(from, At(1536.0f, 1024.0f), MoveType::Walk);
        controller->PushStep(from, At(1536.0f, 2048.0f), MoveType::Walk);
        std::vector<MoveStep> before;
        for (uint32_t i = 0; i < controller->Count(); ++i)
            before.push_back(controller->StepAt(i));
        // Going from size 1 to 3 shifts x and z by 512. The count must stay the same: the steps
        // are moved in place, not cut into waypoints again.
        controller->ShiftForSize(1, 3);
        ASSERT_EQ(controller->Count(), before.size());
        for (uint32_t i = 0; i < controller->Count(); ++i) {
            EXPECT_EQ(controller->StepAt(i).x, before[i].x + 512.0f);
            EXPECT_EQ(controller->StepAt(i).z, before[i].z + 512.0f);
        }
        if (kind == MovementController::Kind::Smoothing) {
            const auto& smooth = static_cast<const SmoothMovementController&>(*controller);
            // The segment start, 1024 before the shift, has to move along with the steps;
            // otherwise the stretch being walked would change its direction and length.
            EXPECT_EQ(smooth.SegmentStart().x, 1536.0f);
            EXPECT_EQ(smooth.SegmentStart().z, 1536.0f);
        }
    }
}

TEST(MovementController, SmoothingCutsNearStepsIntoHalfTileWaypoints)
{
    struct Case {
        float dx, dz;
        std::vector<std::pair<float, float>> waypoints; // relative to the start
    };
    // Each axis advances by at most 256 per waypoint, independently of the other. For -300, 600
    // the x axis is done after -256 and -300, while z goes on through 256, 512 and 600. A distance
    // of 1025 is kept whole, and a step of no length still queues one waypoint.
    const Case cases[] = {
        { 1024, 0, { { 256, 0 }, { 512, 0 }, { 768, 0 }, { 1024, 0 } } },
        { 1025, 0, { { 1025, 0 } } },
        { -300, 600, { { -256, 256 }, { -300, 512 }, { -300, 600 } } },
        { 0, 0, { { 0, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dz);
        FrameClock clock;
        SmoothMovementController controller(clock);
        const MovePoint from = At(4096.0f, 4096.0f);
        controller.PushStep(from, At(from.x + c.dx, from.z + c.dz), MoveType::Run);
        ASSERT_EQ(controller.Count(), c.waypoints.size());
        for (uint32_t i = 0; i < controller.Count(); ++i) {
            EXPECT_EQ(controller.StepAt(i).x - from.x, c.waypoints[i].first);
            EXPECT_EQ(controller.StepAt(i).z - from.z, c.waypoints[i].second);
            EXPECT_EQ(controller.StepAt(i).moveType, MoveType::Run);
        }
        EXPECT_EQ(controller.SegmentStart().x, from.x);
        // With an empty queue the segment starts where the character stands, with the Default type
        // rather than the Run of the pushed step.
        EXPECT_EQ(controller.SegmentStart().moveType, MoveType::Default);
    }
}

// A rebuild from where the steps were queued keeps the queue as it was, and takes no heap
// memory: it runs for placements of the character messages.
TEST(MovementController, SmoothingRebuildKeepsTheQueueAndTakesNoHeapMemory)
{
    FrameClock clock;
    SmoothMovementController controller(clock);
    const MovePoint from = At(4096.0f, 4096.0f);
    // The first step is 4904 away and stays whole. The next ones are measured from the step before
    // them: 604 along z gives three waypoints and 300 along x gives two, six entries in all.
    const MovePoint steps[] = { At(9000.0f, 4096.0f), At(9000.0f, 4700.0f), At(9300.0f, 4700.0f) };
    for (const MovePoint& step : steps)
        controller.PushStep(from, step, MoveType::Walk);
    std::vector<MoveStep> before;
    for (uint32_t i = 0; i < controller.Count(); ++i)
        before.push_back(controller.StepAt(i));
    ASSERT_GT(before.size(), 3u) << "the near steps are cut into waypoints";

    // The counter is read after the copies are made, since growing that vector allocates too; only
    // Rebuild lies between the two readings.
    const uint64_t allocations = SystemAllocator::ThreadAllocationCount();
    controller.Rebuild(from);
    EXPECT_EQ(SystemAllocator::ThreadAllocationCount(), allocations);
    ASSERT_EQ(controller.Count(), before.size());
    for (uint32_t i = 0; i < controller.Count(); ++i) {
        EXPECT_EQ(controller.StepAt(i).x, before[i].x) << i;
        EXPECT_EQ(controller.StepAt(i).z, before[i].z) << i;
        EXPECT_EQ(controller.StepAt(i).moveType, MoveType::Walk) << i;
    }
}

TEST(MovementController, SmoothingSameStepTwiceKeepsTheSegment)
{
    Walker walker(MovementController::Kind::Smoothing, At(4096.0f, 4096.0f));
    auto& smooth = static_cast<SmoothMovementController&>(*walker.controller);
    walker.controller->PushStep(walker.position, At(4352.0f, 4096.0f), MoveType::Walk);
    // The first tick only sets the pace, so the other three bring the character part of the way
    // without reaching the step.
    for (int i = 0; i < 4; ++i)
        walker.Tick(2000 + 20 * i);
    const float progress = smooth.Progress();
    ASSERT_GT(progress, 0.0f);
    ASSERT_EQ(walker.controller->Count(), 1u);
    // Pushing the step that is already newest must change nothing: a second entry or a new segment
    // start would make the character lose its progress.
    walker.controller->PushStep(walker.position, At(4352.0f, 4096.0f), MoveType::Walk);
    EXPECT_EQ(walker.controller->Count(), 1u);
    EXPECT_EQ(smooth.Progress(), progress);
    EXPECT_EQ(smooth.SegmentStart().x, 4096.0f);

    // A different step restarts the rest of the segment from where the character stands.
    walker.controller->PushStep(walker.position, At(4608.0f, 4096.0f), MoveType::Walk);
    // Progress returns to 0 and the length shrinks to the share still to walk: with 0.25 done,
    // 0.75 would remain. Starting at the character's own position keeps it from leaping.
    EXPECT_EQ(smooth.SegmentStart().x, walker.position.x);
    EXPECT_EQ(smooth.Progress(), 0.0f);
    EXPECT_FLOAT_EQ(smooth.SegmentLength(), 1.0f - progress);
}

TEST(MovementController, SmoothingStartsFromStandingAfterIdling)
{
    Walker walker(MovementController::Kind::Smoothing, At(4096.0f, 4096.0f));
    auto& smooth = static_cast<SmoothMovementController&>(*walker.controller);
    walker.controller->PushStep(walker.position, At(4608.0f, 4096.0f), MoveType::Run);
    uint64_t ms = 2000;
    int ticks = 0;
    // The limit on ticks turns a character that does not arrive into a failed assertion instead of
    // an endless loop.
    while (!walker.controller->IsEmpty() && ticks < 200) {
        walker.Tick(ms += 20);
        ++ticks;
    }
    ASSERT_TRUE(walker.controller->IsEmpty());
    EXPECT_EQ(walker.position.x, 4608.0f);
    // Arriving does not clear the speed, so a step pushed at once would carry on at pace. It is
    // the following tick with an empty queue that brings it to 0.
    EXPECT_GT(smooth.Speed().ValueAt(ms), 0.0f);
    EXPECT_EQ(walker.Tick(ms += 20).state, MoveResult::State::Stay);
    EXPECT_EQ(smooth.Speed().ValueAt(ms), 0.0f);

    // The next move: the first tick only sets the target; the speed then rises over 200 ms.
    walker.controller->PushStep(walker.position, At(5120.0f, 4096.0f), MoveType::Run);
    EXPECT_EQ(walker.Tick(ms += 20).state, MoveResult::State::Stay);
    const float target = smooth.Speed().target;
    // The 512 units are cut into two waypoints, and each waypoint below three takes a tenth off
    // the pace: 32 x 0.9 = 28.8. The rise is linear, so it stands at 14.4 after 100 ms and the
    // first moving tick covers 2.88.
    EXPECT_FLOAT_EQ(target, 32.0f * (1.0f + 0.1f * (2 - 3)));
    EXPECT_FLOAT_EQ(smooth.Speed().ValueAt(ms + 100), target / 2);
    EXPECT_EQ(smooth.Speed().ValueAt(ms + 200), target);
    const MoveResult r = walker.Tick(ms += 20);
    EXPECT_EQ(r.state, MoveResult::State::Move);
    // A tenth of the eased speed after 20 ms, along a straight segment of one tile.
    EXPECT_NEAR(walker.position.x - 4608.0f, target / 10, 1e-3);
    EXPECT_FLOAT_EQ(r.heading, -kMovementControllerPi / 2);
}

// A single half-tile step from rest, or after the queue ran dry, used to stop halfway for good
// while answering "move" with heading 0 on every tick.
TEST(MovementController, SmoothingHalfTileStepFromRestArrivesInsteadOfStoppingHalfway)
{
    for (bool afterAWalk : { false, true }) {
        SCOPED_TRACE(afterAWalk);
        Walker walker(MovementController::Kind::Smoothing, At(4096.0f, 4096.0f));
        uint64_t ms = 2000;
        if (afterAWalk) {
            // This walk runs the queue dry first, so the half-tile step is then pushed without an
            // idle tick in between, while the speed may still be up.
            walker.controller->PushStep(walker.position, At(4096.0f, 4608.0f), MoveType::Walk);
            for (int i = 0; i < 200 && !walker.controller->IsEmpty(); ++i)
                walker.Tick(ms += 20);
            ASSERT_EQ(walker.position.z, 4608.0f);
        }
        const float startZ = walker.position.z;
        walker.controller->PushStep(walker.position, At(4352.0f, startZ), MoveType::Walk);
        ASSERT_EQ(walker.controller->Count(), 1u);
        for (int i = 0; i < 200 && !walker.controller->IsEmpty(); ++i) {
            const MoveResult r = walker.Tick(ms += 20);
            // The first ticks may answer Stay while the speed rises from 0, so the heading is
            // checked only on moves.
            if (r.state == MoveResult::State::Move) {
                EXPECT_FLOAT_EQ(r.heading, -kMovementControllerPi / 2) << "tick " << i;
            }
        }
        EXPECT_TRUE(walker.controller->IsEmpty());
        // Arrival is exact: the last move lands on the step's own coordinates, with no rounding
        // left over.
        EXPECT_EQ(walker.position.x, 4352.0f);
        EXPECT_EQ(walker.position.z, startZ);
    }
}

// A step without a pace second in the queue leaves the segment start invalid, so every later
// push pushes the queue again, and each of those pushes again every prefix of it: 2^n rebuilds
// for n steps, and again on every tick while the character stands. One pass does it all now,
// with the same outcome: the queue as it was, the start at the character without a pace, and
// the character standing.
TEST(MovementController, SmoothingStepWithoutPaceCostsNoRebuildPerPrefix)
{
    // 20 is the queue's capacity, so no step is dropped, and doubling per step would show there as
    // about a million rebuilds.
    for (uint32_t n : { 4u, 8u, 12u, 16u, 20u }) {
        SCOPED_TRACE(n);
        Walker walker(MovementController::Kind::Smoothing, At(4096.0f, 4096.0f));
        auto& smooth = static_cast<SmoothMovementController&>(*walker.controller);
        for (uint32_t i = 1; i <= n; ++i) {
            // Steps are 256 apart, one waypoint each, so the count equals n. The second one has no
            // pace.
            walker.controller->PushStep(walker.position, At(4096.0f + 256.0f * static_cast<float>(i), 4096.0f),
                                        i == 2 ? MoveType::None : MoveType::Walk);
        }
        // The allowance is one rebuild per push. The same bound is tested again after three ticks,
        // so pushing and standing together have to stay within it.
        EXPECT_LE(smooth.RebuildCount(), n);
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_EQ(walker.Tick(2000 + 20 * tick).state, MoveResult::State::Stay);
        EXPECT_LE(smooth.RebuildCount(), n);

        ASSERT_EQ(walker.controller->Count(), n);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(walker.controller->StepAt(i).x, 4096.0f + 256.0f * static_cast<float>(i + 1)) << i;
            EXPECT_EQ(walker.controller->StepAt(i).moveType, i == 1 ? MoveType::None : MoveType::Walk) << i;
        }
        EXPECT_EQ(smooth.SegmentStart().x, 4096.0f);
        EXPECT_EQ(smooth.SegmentStart().moveType, MoveType::None);
        EXPECT_EQ(smooth.Progress(), 0.0f);
        EXPECT_EQ(smooth.SegmentLength(), 1.0f);
        EXPECT_EQ(walker.position.x, 4096.0f);
        EXPECT_EQ(walker.pops, 0);
    }
}

// --- random scripts against the model in tools/movement_reference.py ---

// Numbers within 1e-3, everything else exactly.
bool SameLine(const std::string& ours, const std::string& model)
{
    // The lines are compared word by word, split at white space, so differences in spacing do not
    // matter but a missing or extra word does.
    std::istringstream a(ours), b(model);
    std::string x, y;
    while (true) {
        const bool moreA = static_cast<bool>(a >> x);
        const bool moreB = static_cast<bool>(b >> y);
        if (moreA != moreB)
            return false;
        if (!moreA)
            return true;
        char* endX = nullptr;
        char* endY = nullptr;
        const double dx = std::strtod(x.c_str(), &endX);
        const double dy = std::strtod(y.c_str(), &endY);
        // Two words count as numbers only if both parse to their last character. Separators and
        // the dashes of an empty queue do not, and fall through to the exact comparison.
        if (*endX == '\0' && *endY == '\0' && endX != x.c_str() && endY != y.c_str()) {
            if (std::fabs(dx - dy) > 1e-3)
                return false;
        } else if (x != y) {
            return false;
        }
    }
}

// Push uses point and type, Shift takes the old size in a and the new one in b, and Tick uses ms;
// the other kinds need no data.
struct ScriptOp {
    enum class Kind { Push, CatchUp, Shift, Keep, Reset, Tick } kind;
    MovePoint point {};
    MoveType type = MoveType::None;
    int32_t a = 0, b = 0;
    uint64_t ms = 0;
};

// The order of the fields has to match what the model prints. The position is taken after the
// walker has applied the answer, so a mistake in one tick carries into the lines after it.
std::string Line(const Walker& walker, const MoveResult& r)
{
    const MovementController& c = *walker.controller;
    char head[64];
    // An empty queue writes two dashes, which keeps the number of words the same as for a head's x
    // and z.
    if (c.Head() != nullptr)
        std::snprintf(head, sizeof head, "%.6f %.6f", c.Head()->x, c.Head()->z);
    else
        std::snprintf(head, sizeof head, "- -");
    char text[256];
    std::snprintf(text, sizeof text, "%d %.6f %.6f %.6f %d %.6f | %u %d %d | %s | %.6f", static_cast<int>(r.state),
                  walker.position.x, walker.position.y, walker.position.z, static_cast<int>(r.moveType), r.heading,
                  c.Count(), c.CatchUpCounter(), walker.pops, head, walker.animationRate);
    return text;
}

TEST(MovementController, RandomScriptsMatchTheModelEveryTick)
{
    // The fixed seed makes a failing round repeatable with the same standard library; the
    // distribution's mapping may differ in another one.
    std::mt19937 random(152);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const MoveType types[] = { MoveType::Default, MoveType::Slow, MoveType::Walk, MoveType::Run, MoveType::None };
    for (int round = 0; round < 12; ++round) {
        // Even rounds use the stepping kind and odd ones the smoothing kind, six rounds each.
        const auto kind = round % 2 == 0 ? MovementController::Kind::Stepping : MovementController::Kind::Smoothing;
        SCOPED_TRACE(testing::Message() << "round " << round << " kind " << int(kind));
        const MovePoint start = At(20480.0f, 20480.0f);
        std::vector<ScriptOp> ops;
        std::ostringstream script;
        script << "kind " << int(kind) << "\nstart 0 20480 0 20480\n";
        // The model does not see positions, so the script aims steps at a point it tracks itself.
        float aimX = start.x, aimZ = start.z;
        int32_t size = 1;
        const uint64_t base = 5000;
        for (int tick = 0; tick < 500; ++tick) {
            if (pick(0, 5) == 0) {
                const int steps = pick(1, 4);
                for (int i = 0; i < steps; ++i) {
                    const int far = pick(0, 9);
                    // One push in ten may reach 2000, beyond the 1024 where jumps begin, three in
                    // ten reach 512 and the rest 256. Aligned steps are whole multiples of 256, so
                    // the longest of those is 7 x 256 = 1792.
                    const int reach = far == 0 ? 2000 : far < 4 ? 512 : 256;
                    // Whole tiles most of the time, so straight runs and bends both occur.
                    const bool aligned = pick(0, 3) != 0;
                    float dx = aligned ? 256.0f * pick(-reach / 256, reach / 256) : static_cast<float>(pick(-reach, reach));
                    float dz = aligned ? 256.0f * pick(-reach / 256, reach / 256) : static_cast<float>(pick(-reach, reach));
                    // The aim is held at 0 or above because the smoothing kind stands still at
                    // negative coordinates. The next step starts from this clamped aim.
                    aimX = std::max(aimX + dx, 0.0f);
                    aimZ = std::max(aimZ + dz, 0.0f);
                    const int32_t level = pick(0, 40) == 0 ? 1 : 0;
                    // About one push in 41 has no pace, index 4 in the table; the others pick
                    // evenly among the first four types.
                    const MoveType type = types[pick(0, 40) == 0 ? 4 : pick(0, 3)];
                    ScriptOp op { ScriptOp::Kind::Push, { level, aimX, 0.0f, aimZ }, type };
                    ops.push_back(op);
                    script << "push " << level << " " << aimX << " 0 " << aimZ << " " << int(type) << "\n";
                }
            }
            if (pick(0, 7) == 0) {
                ops.push_back({ ScriptOp::Kind::CatchUp });
                script << "catchup\n";
            }
            if (pick(0, 60) == 0) {
                const int32_t next = pick(1, 3);
                ops.push_back({ ScriptOp::Kind::Shift, {}, MoveType::None, size, next });
                // The model gets the new size on a line of its own after the shift, in the same
                // order as the replay below. The new size can equal the old one.
                script << "shift " << size << " " << next << "\nsize " << next << "\n";
                size = next;
            }
            if (pick(0, 80) == 0) {
                ops.push_back({ ScriptOp::Kind::Keep });
                script << "keep\n";
            }
            if (pick(0, 150) == 0) {
                ops.push_back({ ScriptOp::Kind::Reset });
                script << "reset\n";
            }
            ScriptOp op { ScriptOp::Kind::Tick };
            op.ms = base + 20 * static_cast<uint64_t>(tick);
            // Only ticks yield a line of output, and each round has 500 of them, 20 ms apart.
            ops.push_back(op);
            script << "tick " << op.ms << "\n";
        }

        const std::vector<std::string> model = kiln_test::RunPythonModel("movement_reference.py", script.str());
        // The comparison below indexes the model's lines by tick, so a short answer has to stop
        // the test here.
        ASSERT_EQ(model.size(), 500u) << "the model failed";
        Walker walker(kind, start);
        size_t line = 0;
        for (const ScriptOp& op : ops) {
            switch (op.kind) {
            case ScriptOp::Kind::Push:
                walker.controller->PushStep(walker.position, op.point, op.type);
                break;
            case ScriptOp::Kind::CatchUp:
                walker.controller->RaiseCatchUp();
                break;
            case ScriptOp::Kind::Shift:
                walker.controller->ShiftForSize(op.a, op.b);
                walker.size = op.b;
                break;
            case ScriptOp::Kind::Keep:
                walker.controller->KeepNewestStep();
                break;
            case ScriptOp::Kind::Reset:
                walker.controller->Reset(walker.position);
                break;
            case ScriptOp::Kind::Tick: {
                const MoveResult r = walker.Tick(op.ms);
                const std::string ours = Line(walker, r);
                // The assertion ends the test at the first tick that differs, since later lines
                // build on the same state and would only repeat the difference.
                ASSERT_TRUE(SameLine(ours, model[line])) << "tick " << line << "\nours:  " << ours << "\nmodel: " << model[line];
                ++line;
                break;
            }
            }
        }
    }
}

} // namespace
} // namespace hvn

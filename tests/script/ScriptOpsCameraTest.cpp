// The camera operations through assembled scripts over the real world state and cameras: effect
// keys and angles, the follow-camera checks that suspend a run, the tile moves that keep their
// values for the resumed run, the camera paths and the view sizes and motion values.

#include "script/ScriptOpsCamera.h"

#include "ScriptCameraFixture.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::OpLine;
using kiln_test::PushLine;

// Runs short scripts assembled as text against the fixture's world and compares the integer stack,
// the object stack and the camera state with expected values. A script is a chain of PushLine and
// OpLine strings: Run expects it to finish, Suspends expects it to stop part way, and Start hands
// back the status so that a script error can be checked. Each Run begins with a fresh integer
// stack, but the world carries over, so queued effects, their keys and the controllers persist
// between runs within one test. The world camera does not follow the player until FollowPlayer is
// called, which the suspension checks rely on. Effect and roll angles use 16384 units to a full
// turn, and this constant is one such unit in radians.
constexpr double kUnitRadians = 2.0 * std::numbers::pi / 16384.0;

class ScriptOpsCameraTest : public kiln_test::ScriptCameraFixture {};

TEST_F(ScriptOpsCameraTest, TurnOffsetAnglesTakeTheShorterWayRound)
{
    struct Row {
        int32_t units;
        double radians;
    };
    // Half a turn is the boundary: 8192 stays at plus pi, while 8193 becomes 8193 - 16384 = -8191
    // units. Whole turns drop out first, so 16384 + 12288 is read as 12288 and then as -4096, a
    // quarter turn backwards.
    const Row rows[] = {
        { 0, 0.0 },
        { 4096, std::numbers::pi / 2 },
        { 8192, std::numbers::pi },
        { 8193, -8191 * kUnitRadians },
        { -1, -kUnitRadians },
        { 16384 + 12288, -std::numbers::pi / 2 },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(row.units) + OpLine(147))) << row.units;
        // Every run queues another turn under a new key, so the key has to be read from the stack
        // and not assumed to be 0.
        const int32_t key = harness.TopInt();
        const CameraTurn* turn = Effect<CameraTurn>(key);
        ASSERT_NE(turn, nullptr) << row.units;
        EXPECT_NEAR(turn->angle, row.radians, 1e-6) << row.units;
    }
}

TEST_F(ScriptOpsCameraTest, EffectKeysWrapFromTheLastAndReplaceTheQueuedEffect)
{
    // One script queues 126 turns, which uses each key from 0 to 125 once and leaves all the keys
    // on the stack in order.
    std::string body;
    for (int i = 0; i < 126; ++i)
        body += PushLine(i) + OpLine(147);
    ASSERT_TRUE(Run(body));
    const std::vector<int32_t> keys = Ints();
    ASSERT_EQ(keys.size(), 126u);
    for (int32_t i = 0; i < 126; ++i)
        EXPECT_EQ(keys[size_t(i)], i);
    EXPECT_EQ(world.alternateCamera->Effects().Count(), 126u);

    // The 127th effect takes key 0 again and replaces the turn queued under it.
    ASSERT_TRUE(Run(PushLine(3) + PushLine(-4096) + PushLine(1500) + OpLine(922)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });
    // The count stays at 126 because the new sway takes the place of the old turn and does not sit
    // beside it.
    EXPECT_EQ(world.alternateCamera->Effects().Count(), 126u);
    const CameraSway* sway = Effect<CameraSway>(0);
    ASSERT_NE(sway, nullptr);
    // A sway's angle is not taken the shorter way round as a turn's is: -4096 units wrap to 12288,
    // which is three quarters of a turn, or 3 pi / 2.
    EXPECT_NEAR(sway->amplitude, 3.0 * std::numbers::pi / 2.0, 1e-6);
    // The rate is given in thousandths, so 1500 is stored as 1.5.
    EXPECT_FLOAT_EQ(sway->rate, 1.5f);
    EXPECT_EQ(sway->axisKind, 3);

    // Clearing empties the queue but the keys go on.
    ASSERT_TRUE(Run(OpLine(677) + PushLine(0) + PushLine(-7) + PushLine(20) + OpLine(922)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 1 });
    EXPECT_EQ(world.alternateCamera->Effects().Count(), 1u);
    // The assertion must come before the amplitude is read, since the lookup yields null when the
    // key holds no effect of the requested type.
    ASSERT_NE(Effect<CameraSway>(1), nullptr);
    // A translating sway keeps its amplitude as a plain number.
    EXPECT_FLOAT_EQ(Effect<CameraSway>(1)->amplitude, -7.0f);
}

TEST_F(ScriptOpsCameraTest, FollowCameraOperationsSuspendWithoutThePlayerAndLeaveTheStack)
{
    // 190 and 1655 push, the nudges and 998 / 281 / 1219 need the world camera on the player.
    const std::string bodies[] = {
        OpLine(190), OpLine(1655), OpLine(1033), OpLine(172), OpLine(1026), OpLine(486),
        PushLine(1) + PushLine(2) + PushLine(3) + PushLine(4) + OpLine(998),
        PushLine(1) + PushLine(2) + PushLine(3) + PushLine(4) + OpLine(281),
        PushLine(256) + PushLine(512) + OpLine(1219),
    };
    for (const std::string& body : bodies) {
        ASSERT_TRUE(Suspends(body)) << body;
        const std::vector<int32_t> ints = Ints();
        // Whatever the body pushed is still there, nothing more.
        const size_t pushed = size_t(std::count(body.begin(), body.end(), 'P'));
        EXPECT_EQ(ints.size(), pushed) << body;
    }
    // Operation 136 reports whether the camera is on the player, so it finishes with 0 where the
    // operations above suspend.
    ASSERT_TRUE(Run(OpLine(136)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });

    FollowPlayer();
    ASSERT_TRUE(Run(OpLine(136) + OpLine(1033) + OpLine(486)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 1 });
    // Both nudges have run by now and the expected value is still 1, so it must not be read as a
    // count of operations.
    EXPECT_EQ(world.anglesChanged, 1);
    EXPECT_NE(world.camera->yawNudged, 0);
    EXPECT_NE(world.camera->pitchNudged, 0);
}

TEST_F(ScriptOpsCameraTest, AnglesSetByScriptReadBackThroughPitchAndYaw)
{
    FollowPlayer();
    // The yaw scripts read is (3072 - camera yaw) mod 2048 and the angle operation stores the
    // camera yaw as 1024 - yaw, so a script's own yaw (up to a quarter turn, where that stays
    // positive) comes back unchanged.
    struct Row {
        int32_t pitch;
        int32_t yaw;
    };
    // For yaw 700 the stored camera yaw is 1024 - 700 = 324, and (3072 - 324) mod 2048 gives 700
    // again. Yaw 0 is stored as 1024 and reads back as 2048 mod 2048 = 0. Yaw 1024 is the upper
    // edge, where the stored value reaches 0.
    const Row rows[] = { { 256, 0 }, { 300, 1024 }, { 128, 700 }, { 384, 5 } };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(row.pitch) + PushLine(row.yaw) + OpLine(1219) + OpLine(190) + OpLine(1655)));
        EXPECT_EQ(Ints(), (std::vector<int32_t> { row.pitch, row.yaw })) << row.pitch << ' ' << row.yaw;
    }
}

TEST_F(ScriptOpsCameraTest, RefusedTileMoveKeepsItsFourValuesForTheResumedRun)
{
    const SceneRef& scene = NewScene();
    FlatGroundSquare(scene, 0, 0, 800);
    host.scene = scene.Get();
    FollowPlayer();
    // Tile x 100 lies in square 1, which is not loaded yet.
    const int32_t tile = 100 << 14 | 5;
    ASSERT_TRUE(Suspends(PushLine(tile) + PushLine(3) + PushLine(7) + PushLine(120) + OpLine(998)));
    // The values must survive in their original order, because the operation reads them again when
    // the run resumes.
    EXPECT_EQ(Ints(), (std::vector<int32_t> { tile, 3, 7, 120 }));
    // The pending target is the centre of the tile in world units: 100 * 512 + 256 = 51456 for x
    // and 5 * 512 + 256 = 2816 for z.
    EXPECT_EQ(world.pendingGroundTarget.x, float(100 * 512 + 256));
    EXPECT_EQ(world.pendingGroundTarget.z, float(5 * 512 + 256));
    EXPECT_EQ(world.anglesChanged, 0);

    FlatGroundSquare(scene, 1, 0, 800);
    // The same suspended state is interpreted further here. A call to Run would start a new script
    // and would not show that the kept values are enough to complete the move.
    ASSERT_TRUE(harness.Finished(harness.runner.Interpret(*harness.state, ScriptRunner::kDefaultLimit)));
    EXPECT_TRUE(Ints().empty());
    // A completed move clears the pending target.
    EXPECT_EQ(world.pendingGroundTarget.x, 0.0f);
    EXPECT_EQ(world.anglesChanged, 1);
    // A rate of 100 or more places the eye at once: the ground plus the height times 4.
    const SharedPtr<CameraEyeController>& eye = world.camera->EyeControllerRef();
    ASSERT_TRUE(eye);
    // The type has to be confirmed before the static_cast below, which makes no check of its own.
    ASSERT_EQ(eye->Type(), CameraEyeController::kFixed);
    const Vector3d at = static_cast<FixedEyeController*>(eye.Get())->wanted;
    EXPECT_EQ(at.x, 100.0 * 512 + 256);
    EXPECT_EQ(at.z, 5.0 * 512 + 256);
    // The pushed height of 3 becomes 3 * 4 = 12 units above the flat ground at 800, so the eye
    // stands at 812.
    EXPECT_EQ(at.y, 800.0 + 12.0);
}

TEST_F(ScriptOpsCameraTest, LookTargetIsTheFixedLookPointOrTheUnplacedCoordinate)
{
    // Reads the topmost object as a coordinate. The stack must hold at least one object, or the
    // index falls outside it, which is why the count is asserted before each first use.
    auto top = [this] { return harness.state->objectStack[harness.state->objectCount - 1].value.AsCoord(); };
    // The alternate camera's look starts as an orbit: the unplaced coordinate, not an empty stack.
    ASSERT_TRUE(Run(OpLine(86)));
    ASSERT_EQ(harness.state->objectCount, 1u);
    EXPECT_EQ(top().level, -1);
    EXPECT_EQ(top().x, 0.0f);

    ASSERT_TRUE(Run(PushLine(0) + OpLine(1335)));
    EXPECT_EQ(world.alternateCamera->eyeType, CameraEyeController::kFixed);
    EXPECT_EQ(world.anglesChanged, 1);
    auto* fixed = static_cast<FixedEyeController*>(world.alternateCamera->EyeControllerRef().Get());
    ASSERT_NE(fixed, nullptr);
    fixed->SetWanted({ 1000.0, 200.0, 3000.0 });
    // A level other than the unplaced -1 shows that the operation passes on the controller's own
    // level.
    fixed->level = 2;
    ASSERT_TRUE(Run(OpLine(86)));
    ASSERT_EQ(harness.state->objectCount, 1u);
    EXPECT_EQ(top().level, 2);
    EXPECT_EQ(top().x, 1000.0f);
    EXPECT_EQ(top().z, 3000.0f);
}

TEST_F(ScriptOpsCameraTest, PathPointsBuildPiecesThroughTheStartPoints)
{
    // A limit of 3 allows the point indexes 0, 1 and 2, so index 3 is the first one refused.
    world.cameraPaths.Reset(0, 3);
    const int32_t a = 10 << 14 | 20;
    const int32_t b = 11 << 14 | 20;
    const int32_t c = 12 << 14 | 21;
    // Builds one point as path, index, start tile, start height, end tile, end height and angle.
    // Both heights are fixed at 100, which comes out as 400 in the curve because heights are
    // multiplied by 4.
    auto point = [](int32_t path, int32_t index, int32_t start, int32_t end, int32_t angle) {
        return PushLine(path) + PushLine(index) + PushLine(start) + PushLine(100) + PushLine(end) + PushLine(100) + PushLine(angle) + OpLine(581);
    };
    // Refused: path 2, a negative point, a point at the limit.
    ASSERT_TRUE(Run(point(2, 0, a, b, 0) + point(0, -1, a, b, 0) + point(0, 3, a, b, 0)));
    // Refused points do not fail the script. They are dropped without leaving a pending point
    // behind.
    EXPECT_EQ(world.cameraPaths.paths[0].pending.present, 0);

    ASSERT_TRUE(Run(point(0, 0, a, b, 0)));
    EXPECT_EQ(world.cameraPaths.paths[0].pending.present, 1);
    // A piece needs two start points, so the first point can only wait as pending.
    EXPECT_TRUE(world.cameraPaths.paths[0].curve.pieces.empty());
    // Point 1 closes the piece from a to b and point 2 the piece from b to c. Point 2 is also the
    // last the limit allows, after which nothing is pending. Its end tile, a, does not appear as
    // an end of either piece.
    ASSERT_TRUE(Run(point(0, 1, b, c, 4096) + point(0, 2, c, a, 8192)));
    const CameraCurve& curve = world.cameraPaths.paths[0].curve;
    EXPECT_EQ(world.cameraPaths.paths[0].pending.present, 0);
    ASSERT_EQ(curve.pieces.size(), 2u);
    const Vector3d pa { 10.5 * 512, 400.0, 20.5 * 512 };
    const Vector3d pb { 11.5 * 512, 400.0, 20.5 * 512 };
    const Vector3d pc { 12.5 * 512, 400.0, 21.5 * 512 };
    EXPECT_EQ(curve.pieces[0].p0, pa);
    EXPECT_EQ(curve.pieces[0].p3, pb);
    EXPECT_EQ(curve.pieces[1].p0, pb);
    EXPECT_EQ(curve.pieces[1].p3, pc);
    // Smooth at the joint: the handles on either side of b are mirror images.
    EXPECT_EQ(curve.pieces[0].p2 + curve.pieces[1].p1, pb * 2.0);
    // There is one roll for each point, so one more than there are pieces. The angles 4096 and
    // 8192 convert to a quarter and a half turn, while the first point's angle of 0 is expected as
    // 1.0.
    ASSERT_EQ(curve.rolls.size(), 3u);
    EXPECT_EQ(curve.rolls[0], 1.0);
    EXPECT_NEAR(curve.rolls[1], std::numbers::pi / 2, 1e-6);
    EXPECT_NEAR(curve.rolls[2], std::numbers::pi, 1e-6);
}

TEST_F(ScriptOpsCameraTest, ViewSizesAndFieldsOfView)
{
    ASSERT_TRUE(Run(PushLine(256) + PushLine(0) + OpLine(1220) + OpLine(871)));
    // The field of view is 23040 divided by the value: 23040 / 256 = 90. The 0 falls back to 205,
    // and 23040 / 205 is about 112.39, which the script reads back as the whole number 112.
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 90, 112 }));
    EXPECT_EQ(world.camera->GetFieldOfViewSmall(), 90.0f);
    EXPECT_EQ(world.camera->GetFieldOfViewLarge(), 23040.0f / 205.0f);
    ASSERT_TRUE(Run(PushLine(-3) + PushLine(128) + OpLine(1220) + OpLine(871)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 90, 180 }));

    ASSERT_TRUE(Run(PushLine(0) + PushLine(-1) + OpLine(619) + OpLine(1406) + PushLine(300) + PushLine(400) + OpLine(619) + OpLine(1406)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 256, 320, 300, 400 }));

    // The two pairs use different constants: 23040 / 256 = 90 and 23040 / 128 = 180 for the first,
    // 35318.8046875 / 392 for the third value. The trailing 0 yields 0 and is not divided by.
    ASSERT_TRUE(Run(PushLine(256) + PushLine(128) + PushLine(392) + PushLine(0) + OpLine(848)));
    EXPECT_EQ(world.camera->fieldOfViewLimits[0], 90.0f);
    EXPECT_EQ(world.camera->fieldOfViewLimits[1], 180.0f);
    EXPECT_EQ(world.camera->fieldOfViewLimits[2], 35318.8046875f / 392.0f);
    EXPECT_EQ(world.camera->fieldOfViewLimits[3], 0.0f);
    // Without a first value the window is unset.
    ASSERT_TRUE(Run(PushLine(0) + PushLine(128) + PushLine(392) + PushLine(5) + OpLine(848)));
    // A first value of 0 unsets all four limits, even though the other three would be usable.
    for (float limit : world.camera->fieldOfViewLimits)
        EXPECT_EQ(limit, -1.0f);
}

TEST_F(ScriptOpsCameraTest, SizesAndFieldsOfViewTakeTheirDefaultsOnlyBelowOne)
{
    // A size or field-of-view value of 1 is a real value; 0 and below stand for the defaults.
    struct Row {
        int32_t a;
        int32_t b;
        int32_t sizeA;
        int32_t sizeB;
        float fieldA;
        float fieldB;
    };
    // The same pair goes to both operations because their second defaults differ: sizes fall back
    // to 256 and 320, fields of view to the values 256 and 205. In the last row, 2 gives 23040 / 2
    // = 11520, so large results are not capped, and -5 takes the defaults.
    const Row rows[] = {
        { 1, 1, 1, 1, 23040.0f, 23040.0f },
        { 0, 1, 256, 1, 90.0f, 23040.0f },
        { 1, 0, 1, 320, 23040.0f, 23040.0f / 205.0f },
        { 2, -5, 2, 320, 11520.0f, 23040.0f / 205.0f },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(row.a) + PushLine(row.b) + OpLine(619) + OpLine(1406))) << row.a << ' ' << row.b;
        EXPECT_EQ(Ints(), (std::vector<int32_t> { row.sizeA, row.sizeB })) << row.a << ' ' << row.b;
        ASSERT_TRUE(Run(PushLine(row.a) + PushLine(row.b) + OpLine(1220))) << row.a << ' ' << row.b;
        EXPECT_EQ(world.camera->GetFieldOfViewSmall(), row.fieldA) << row.a << ' ' << row.b;
        EXPECT_EQ(world.camera->GetFieldOfViewLarge(), row.fieldB) << row.a << ' ' << row.b;
    }
}

TEST_F(ScriptOpsCameraTest, MotionValuesOfTheAlternateCamera)
{
    const ControlledCamera& camera = *world.alternateCamera;
    // An acceleration of -1 means no limit and is stored as infinity, separately for each axis.
    // The fourth value is in thousandths, so 20 becomes 0.02.
    ASSERT_TRUE(Run(PushLine(-1) + PushLine(500) + PushLine(-1) + PushLine(20) + OpLine(198)));
    EXPECT_EQ(camera.target.acceleration[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(camera.target.acceleration[1], 500.0);
    EXPECT_EQ(camera.target.acceleration[2], std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(camera.smoothingRate, 0.02);

    ASSERT_TRUE(Run(PushLine(3) + OpLine(1364)));
    // Mode 3 is stored as 1, whereas the mode 2 set next is kept as it is.
    EXPECT_EQ(camera.smoothingMode, 1);
    ASSERT_TRUE(Run(PushLine(2) + OpLine(1364) + PushLine(1250) + OpLine(162) + PushLine(7) + PushLine(8) + PushLine(9) + OpLine(1274)));
    EXPECT_EQ(camera.smoothingMode, 2);
    EXPECT_DOUBLE_EQ(camera.eyeSmoothingRate, 1.25);
    EXPECT_EQ(camera.snapDistance, 7);
    EXPECT_EQ(camera.stopDistance, 8);
    EXPECT_EQ(camera.springStopDistance, 9);
    // Operation 647 takes no values and puts the three distances back to their defaults, so they
    // have to be set to something else beforehand.
    ASSERT_TRUE(Run(OpLine(647)));
    EXPECT_EQ(camera.snapDistance, 5120);
    EXPECT_EQ(camera.stopDistance, 10);
    EXPECT_EQ(camera.springStopDistance, 1);

    // The three stiffness values are stored unscaled and only the fourth, the damping, is divided
    // by 1000: 4 becomes 0.004 and 500 becomes 0.5. Operation 273 writes the target side and 1075
    // the eye side.
    ASSERT_TRUE(Run(PushLine(1) + PushLine(2) + PushLine(3) + PushLine(4) + OpLine(273) + PushLine(5) + PushLine(6) + PushLine(7) + PushLine(500) + OpLine(1075)));
    EXPECT_EQ(camera.target.stiffness[2], 3.0);
    EXPECT_DOUBLE_EQ(camera.target.damping, 0.004);
    EXPECT_EQ(camera.eye.stiffness[0], 5.0);
    EXPECT_DOUBLE_EQ(camera.eye.damping, 0.5);

    // A near plane of 0 stands for the default of 460. The second value is the same in both runs
    // and does not show up in the near plane.
    ASSERT_TRUE(Run(PushLine(0) + PushLine(9) + OpLine(1646)));
    EXPECT_EQ(camera.nearPlane, 460.0);
    ASSERT_TRUE(Run(PushLine(50) + PushLine(9) + OpLine(1646)));
    EXPECT_EQ(camera.nearPlane, 50.0);
}

TEST_F(ScriptOpsCameraTest, PointsTakeThreeValuesAndIgnoreTheFourth)
{
    // Each side's limits are set first; writing its point must leave them as they were.
    const ControlledCamera& camera = *world.alternateCamera;
    struct Row {
        int32_t limitOpcode;
        int32_t pointOpcode;
        const CameraSmoothing* side;
    };
    const Row rows[] = { { 198, 1139, &camera.target }, { 1228, 1386, &camera.eye } };
    for (const Row& row : rows) {
        // Limits and point use different numbers, so a write to the wrong array would show. The -5
        // must be kept as a plain negative number and not be turned into infinity as a limit of -1
        // is.
        ASSERT_TRUE(Run(PushLine(11) + PushLine(12) + PushLine(13) + PushLine(40) + OpLine(row.limitOpcode) + PushLine(4) + PushLine(-5)
                        + PushLine(6) + PushLine(777) + OpLine(row.pointOpcode)))
            << row.pointOpcode;
        // An empty stack shows that the ignored fourth value is still popped.
        EXPECT_TRUE(Ints().empty()) << row.pointOpcode;
        for (int i = 0; i < 3; ++i) {
            // The parentheses around the array keep the macro from splitting its argument at the
            // commas inside the braces.
            EXPECT_EQ(row.side->maxSpeed[i], (std::array<double, 3> { 4.0, -5.0, 6.0 })[size_t(i)]) << row.pointOpcode << ' ' << i;
            EXPECT_EQ(row.side->acceleration[i], double(11 + i)) << row.pointOpcode << ' ' << i;
        }
    }
}

TEST_F(ScriptOpsCameraTest, WithoutAWorldTheOperationsKeepTheStackShape)
{
    host.world = nullptr;
    // Without a world nothing suspends, not even 190 and 998. Operation 147 swaps its value for a
    // 0, 190 pushes one 0, 1406 pushes two, and 998 pops its four values and pushes nothing, which
    // leaves four zeros. Operation 86 still pushes one object.
    ASSERT_TRUE(Run(PushLine(8192) + OpLine(147) + OpLine(190) + OpLine(1406) + PushLine(1) + PushLine(2) + PushLine(3) + PushLine(4) + OpLine(998) + OpLine(86)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 0, 0, 0 }));
    EXPECT_EQ(harness.state->objectCount, 1u);
}

} // namespace

namespace {

TEST_F(ScriptOpsCameraTest, PathResetsAndUniformValues)
{
    // A limit below 2 or a path other than 0 and 1 changes nothing.
    world.cameraPaths.Reset(1, 5);
    // The first pair is path 1 with limit 1, which is too low, and the second is path 2 with a
    // valid limit. Both leave the script running and the limit of 5 in place.
    ASSERT_TRUE(Run(PushLine(1) + PushLine(1) + OpLine(770) + PushLine(2) + PushLine(8) + OpLine(770)));
    EXPECT_EQ(world.cameraPaths.paths[1].pointLimit, 5);
    ASSERT_TRUE(Run(PushLine(1) + PushLine(2) + OpLine(770)));
    EXPECT_EQ(world.cameraPaths.paths[1].pointLimit, 2);

    const ControlledCamera& camera = *world.alternateCamera;
    // These operations spread one value over all three axes: 1687 sets the eye's acceleration and
    // 411 the target's speed. The -1 again becomes infinity, and the 30 is a rate in thousandths,
    // 0.03.
    ASSERT_TRUE(Run(PushLine(-1) + PushLine(30) + OpLine(1687) + PushLine(250) + PushLine(9) + OpLine(411)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(camera.eye.acceleration[i], std::numeric_limits<double>::infinity());
        EXPECT_EQ(camera.target.maxSpeed[i], 250.0);
    }
    EXPECT_DOUBLE_EQ(camera.eyeSmoothingRate, 0.03);
    // The pair 0, 1 must end each of these operations in a script error, where refused path resets
    // simply carry on.
    for (int32_t opcode : { 1762, 411, 1687, 336 })
        EXPECT_TRUE(harness.Failed(Start(PushLine(0) + PushLine(1) + OpLine(opcode)), ScriptStatusCode::ScriptError)) << opcode;
}

TEST_F(ScriptOpsCameraTest, TurnAngleChangesOnlyAQueuedTurn)
{
    // Keys start at 0 in this test, so the turn lies under key 0 and the sway under key 1. Both
    // stay queued for the runs that follow.
    ASSERT_TRUE(Run(PushLine(100) + OpLine(147) + PushLine(0) + PushLine(5) + PushLine(10) + OpLine(922)));
    ASSERT_TRUE(Run(PushLine(0) + PushLine(-4096) + OpLine(1559)));
    EXPECT_NEAR(Effect<CameraTurn>(0)->angle, -std::numbers::pi / 2, 1e-6);
    // A sway under the key, or no effect at all, is an error.
    EXPECT_TRUE(harness.Failed(Start(PushLine(1) + PushLine(5) + OpLine(1559)), ScriptStatusCode::ScriptError));
    EXPECT_TRUE(harness.Failed(Start(PushLine(9) + PushLine(5) + OpLine(1559)), ScriptStatusCode::ScriptError));
}

TEST_F(ScriptOpsCameraTest, ControllerKindChecks)
{
    struct Row {
        int32_t opcode;
        int32_t setOpcode;
        int32_t type;
        bool passes;
    };
    // Operation 1424 checks the eye controller that 1335 sets and accepts kinds 2 and 4. Operation
    // 315 checks the target controller and accepts 2 and 5. The 0 in the set column is a real
    // opcode, not a blank.
    const Row rows[] = {
        { 1424, 1335, 1, false }, { 1424, 1335, 2, true }, { 1424, 1335, 4, true }, { 1424, 1335, 0, false },
        { 315, 0, 3, false },     { 315, 0, 5, true },     { 315, 0, 2, true },     { 315, 0, 1, false },
    };
    for (const Row& row : rows) {
        // Both controllers go back to fixed for each row, so a kind left by an earlier row cannot
        // decide the result.
        world.alternateCamera->SetEyeController(CameraEyeController::kFixed, true);
        world.alternateCamera->SetTargetController(CameraTargetController::kFixed, true);
        ASSERT_TRUE(Run(PushLine(row.type) + OpLine(row.setOpcode))) << row.opcode << ' ' << row.type;
        // Setting a controller can mark the angles as changed too, so the mark is cleared to make
        // sure that the checked operation sets it.
        world.anglesChanged = 0;
        const ScriptStatus* status = Start(OpLine(row.opcode));
        if (row.passes) {
            EXPECT_TRUE(harness.Finished(status)) << row.opcode << ' ' << row.type;
            EXPECT_EQ(world.anglesChanged, 1) << row.opcode << ' ' << row.type;
        } else {
            EXPECT_TRUE(harness.Failed(status, ScriptStatusCode::ScriptError)) << row.opcode << ' ' << row.type;
        }
    }
}

TEST_F(ScriptOpsCameraTest, PathMovementPlaysOnePieceOfEachPath)
{
    // The third and fourth values are the eye's start and end speeds, chosen unequal so that a
    // swap would show.
    const std::string move = PushLine(0) + PushLine(1) + PushLine(65535) + PushLine(32768) + PushLine(1) + PushLine(0) + OpLine(1773);
    ASSERT_TRUE(Suspends(move));
    // The camera check comes before the path check: with no paths built the move still suspends,
    // and its six values stay on the stack.
    EXPECT_EQ(Ints().size(), 6u);
    FollowPlayer();
    // Without segments the move is an error.
    EXPECT_TRUE(harness.Failed(Start(move), ScriptStatusCode::ScriptError));

    world.cameraPaths.Reset(0, 5);
    world.cameraPaths.Reset(1, 5);
    // Builds a point at height 0 and angle 0 on row 10. The end tile is x + 1, but pieces run
    // between start tiles, so it does not decide where they end.
    auto point = [](int32_t path, int32_t index, int32_t x) {
        return PushLine(path) + PushLine(index) + PushLine(x << 14 | 10) + PushLine(0) + PushLine((x + 1) << 14 | 10) + PushLine(0) + PushLine(0)
            + OpLine(581);
    };
    // Three points give path 0 two pieces and two points give path 1 a single piece. Path 0 needs
    // the second piece so that the test can tell which one is played.
    ASSERT_TRUE(Run(point(0, 0, 10) + point(0, 1, 12) + point(0, 2, 14) + point(1, 0, 30) + point(1, 1, 31)));
    ASSERT_EQ(world.cameraPaths.paths[0].curve.pieces.size(), 2u);
    ASSERT_TRUE(Run(move));
    EXPECT_EQ(world.camera->GetState(), WorldCamera::kPath);
    const SharedPtr<CameraEyeController>& eye = world.camera->EyeControllerRef();
    ASSERT_TRUE(eye);
    // Every type from kPathAccelerated upwards is taken to be a path controller here, and the cast
    // below depends on that numbering.
    ASSERT_TRUE(eye->Type() >= CameraEyeController::kPathAccelerated);
    const CameraPath& path = static_cast<PathEyeController*>(eye.Get())->path;
    ASSERT_EQ(path.segments.size(), 1u);
    // The eye's piece is the second of path 0: from tile 12 to tile 14.
    ASSERT_EQ(path.segments[0].pieces.size(), 1u);
    EXPECT_EQ(path.segments[0].pieces[0].p0.x, 12.5 * 512);
    EXPECT_EQ(path.segments[0].pieces[0].p3.x, 14.5 * 512);
    ASSERT_EQ(path.startSpeeds.size(), 1u);
    // The factor is about 1 / 65535, so speeds map onto 0 to 1: 65535 gives about 1.0 and 32768
    // about 0.500008.
    EXPECT_FLOAT_EQ(float(path.startSpeeds[0]), 65535 * 1.5259022e-05f);
    EXPECT_FLOAT_EQ(float(path.endSpeeds[0]), 32768 * 1.5259022e-05f);
}

} // namespace

// The operations on the alternate camera's controllers through assembled scripts over the real
// world state and cameras: fixed points that only move while their controller is a point, the
// free flight's values, following and orbiting entities with their blends, the angles and
// distances read back, the fields of view, effects removed by key and the loading hold.

#include "script/ScriptOpsCamera.h"

#include "ScriptCameraFixture.h"
#include "core/Quaterniond.h"
#include "script/ScriptVMState.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::OpLine;
using kiln_test::PushLine;

constexpr double kPi = std::numbers::pi;

std::string Pushes(const std::vector<int32_t>& values)
{
    std::string body;
    for (int32_t v : values)
        body += PushLine(v);
    return body;
}

// A character subject the way the run's subject slot 1 holds one.
class CharacterSubject final : public ScriptSubject {
public:
    CharacterSubject(int32_t kind, int32_t index) : m_kind(kind), m_index(index) {}
    int32_t Kind() const override { return m_kind; }
    int32_t EntityIndex() const override { return m_index; }

private:
    int32_t m_kind;
    int32_t m_index;
};

class ScriptOpsCameraRigTest : public kiln_test::ScriptCameraFixture {
protected:
    ControlledCamera& Rig() { return *world.alternateCamera; }
    FixedEyeController* FixedEye() { return dynamic_cast<FixedEyeController*>(Rig().EyeControllerRef().Get()); }
    FixedTargetController* FixedTarget()
    {
        return dynamic_cast<FixedTargetController*>(Rig().TargetControllerRef().Get());
    }
    OrbitEyeController* Orbit() { return dynamic_cast<OrbitEyeController*>(Rig().EyeControllerRef().Get()); }
    FollowTargetController* Follow()
    {
        return dynamic_cast<FollowTargetController*>(Rig().TargetControllerRef().Get());
    }
    FreeFlightTargetController* Flight()
    {
        return dynamic_cast<FreeFlightTargetController*>(Rig().TargetControllerRef().Get());
    }
    // Runs a body with subject 1 set to the character of kind and index.
    const ScriptStatus* StartWithSubject(int32_t kind, int32_t index, const std::string& body)
    {
        CharacterSubject subject(kind, index);
        const ScriptStatus* status = StartWith(body, [&subject](ScriptVMState& state) {
            state.Subject(1).Point(&subject);
            return true;
        });
        return status;
    }
    // The alternate camera's look follows `entity` (target type 1) from `look`, and its orbit
    // circles `base` at `offset`, turned by pitch and yaw (16384 units) at once.
    void BothFollow(const SharedPtr<camera_test::TestEntity>& entity, const Vector3d& look, const Vector3d& base,
                    const Vector3d& offset, int32_t pitch, int32_t yaw)
    {
        Rig().SetTargetController(CameraTargetController::kFollow, true);
        Follow()->Bind(entity, {}, false);
        Follow()->SetOutput(look);
        FollowTargetValues values;
        values.offset = offset;
        values.pitch = pitch;
        values.yaw = yaw;
        world.SetFollowTarget(entity, values);
        Orbit()->basePoint = base;
    }
};

TEST_F(ScriptOpsCameraRigTest, HoldsAreTheControllerTypesAndControlIsTheEnabledFlag)
{
    ASSERT_TRUE(Run(OpLine(1095) + OpLine(642) + OpLine(166)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, 1, 1 }));
    ASSERT_TRUE(Run(PushLine(0) + OpLine(1335) + PushLine(3) + OpLine(0) + OpLine(1095) + OpLine(642)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 3 }));
    Rig().controllersChangeable = 0;
    ASSERT_TRUE(Run(OpLine(166)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });
}

TEST_F(ScriptOpsCameraRigTest, LookAtAndMoveToPlaceAnUnplacedPointAndThenOnlyMoveItsTarget)
{
    struct Row {
        int32_t opcode;
        int32_t setController;
    };
    for (const Row& row : { Row { 1409, 1335 }, Row { 196, 0 } }) {
        world.ReplaceCameras();
        world.anglesChanged = 0;
        // While the controller is no point (the default types are 1) nothing moves or changes.
        ASSERT_TRUE(harness.Finished(StartWithCoord({ 2, 1.0f, 2.0f, 3.0f }, OpLine(row.opcode)))) << row.opcode;
        EXPECT_EQ(world.anglesChanged, 0) << row.opcode;
        EXPECT_EQ(harness.state->objectCount, 0u) << row.opcode;

        ASSERT_TRUE(Run(PushLine(0) + OpLine(row.setController))) << row.opcode;
        world.anglesChanged = 0;
        ASSERT_TRUE(harness.Finished(StartWithCoord({ 2, 100.0f, 200.0f, 300.0f }, OpLine(row.opcode)))) << row.opcode;
        EXPECT_EQ(world.anglesChanged, 1) << row.opcode;
        const Vector3d first { 100.0, 200.0, 300.0 };
        const Vector3d second { 700.0, 800.0, 900.0 };
        if (row.opcode == 1409) {
            ASSERT_NE(FixedEye(), nullptr);
            EXPECT_EQ(FixedEye()->current, first);
            EXPECT_EQ(FixedEye()->wanted, first);
            EXPECT_EQ(FixedEye()->level, 2);
        } else {
            ASSERT_NE(FixedTarget(), nullptr);
            EXPECT_EQ(FixedTarget()->output, first);
            EXPECT_EQ(FixedTarget()->smoothed, first);
            EXPECT_EQ(FixedTarget()->level, 2);
        }
        // Placed once, a point moves toward the next target from where it is.
        ASSERT_TRUE(harness.Finished(StartWithCoord({ 3, 700.0f, 800.0f, 900.0f }, OpLine(row.opcode)))) << row.opcode;
        if (row.opcode == 1409) {
            EXPECT_EQ(FixedEye()->current, first);
            EXPECT_EQ(FixedEye()->wanted, second);
            EXPECT_EQ(FixedEye()->level, 3);
        } else {
            EXPECT_EQ(FixedTarget()->output, first);
            EXPECT_EQ(FixedTarget()->wanted, second);
            EXPECT_EQ(FixedTarget()->level, 3);
        }
        // With control off the point stays, but the camera is still told to look again.
        Rig().controllersChangeable = 0;
        world.anglesChanged = 0;
        ASSERT_TRUE(harness.Finished(StartWithCoord({ 4, 5.0f, 5.0f, 5.0f }, OpLine(row.opcode)))) << row.opcode;
        EXPECT_EQ(world.anglesChanged, 1) << row.opcode;
        if (row.opcode == 1409)
            EXPECT_EQ(FixedEye()->wanted, second);
        else
            EXPECT_EQ(FixedTarget()->wanted, second);
        // No coordinate to take is an error.
        EXPECT_TRUE(harness.Failed(Start(OpLine(row.opcode)), ScriptStatusCode::ScriptError)) << row.opcode;
        EXPECT_TRUE(harness.Failed(Start(PushLine(5) + OpLine(row.opcode)), ScriptStatusCode::ScriptError)) << row.opcode;
    }
}

TEST_F(ScriptOpsCameraRigTest, LookLockIsTheFixedPointsGroundFlag)
{
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1400)));
    ASSERT_TRUE(Run(PushLine(0) + OpLine(1335) + PushLine(1) + OpLine(1400)));
    ASSERT_NE(FixedEye(), nullptr);
    EXPECT_EQ(FixedEye()->groundFlag, 1);
    ASSERT_TRUE(Run(PushLine(2) + OpLine(1400)));
    EXPECT_EQ(FixedEye()->groundFlag, 0);
    Rig().controllersChangeable = 0;
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1400)));
    EXPECT_EQ(FixedEye()->groundFlag, 0);
}

TEST_F(ScriptOpsCameraRigTest, RemoveEntryDropsTheEffectUnderTheKey)
{
    ASSERT_TRUE(Run(PushLine(10) + OpLine(147) + PushLine(20) + OpLine(147) + PushLine(30) + OpLine(147)));
    ASSERT_EQ(Ints(), (std::vector<int32_t> { 0, 1, 2 }));
    ASSERT_TRUE(Run(PushLine(1) + OpLine(785) + PushLine(9) + OpLine(785)));
    EXPECT_EQ(Rig().Effects().Count(), 2u);
    EXPECT_EQ(Effect<CameraTurn>(1), nullptr);
    ASSERT_NE(Effect<CameraTurn>(0), nullptr);
    ASSERT_NE(Effect<CameraTurn>(2), nullptr);
    EXPECT_NEAR(Effect<CameraTurn>(2)->angle, 30 * 2 * kPi / 16384, 1e-6);
}

TEST_F(ScriptOpsCameraRigTest, GateThresholdsLevelAndFlagAreTheLoadingHolds)
{
    struct Row {
        bool on;
        int32_t minimum;
        int32_t last;
        int32_t low;
        int32_t high;
        bool stillOn;
        int32_t level;
    };
    const Row rows[] = {
        { true, 40, 60, 10, 50, true, 40 },
        // A minimum already at the new high switches the hold off.
        { true, 50, 60, 10, 50, false, 50 },
        { true, 95, 30, 20, 90, false, 30 },
        { false, 10, 5, 20, 90, false, 5 },
    };
    for (const Row& row : rows) {
        world.loadingHold = HysteresisFlag { 20, 90, row.last, row.minimum, 7, row.on };
        ASSERT_TRUE(Run(PushLine(row.low) + PushLine(row.high) + OpLine(1626) + OpLine(221) + OpLine(1726))) << row.minimum;
        EXPECT_EQ(Ints(), (std::vector<int32_t> { row.level, row.stillOn ? 1 : 0 })) << row.minimum;
        EXPECT_EQ(world.loadingHold.low, row.low);
        EXPECT_EQ(world.loadingHold.high, row.high);
        EXPECT_EQ(world.loadingHold.counter, row.on && !row.stillOn ? 0 : 7) << row.minimum;
    }
}

TEST_F(ScriptOpsCameraRigTest, FreeFlightValuesNeedTheFreeFlightTarget)
{
    // Checked before the operand is taken: a refused value stays for the script's error report.
    for (int32_t opcode : { 1767, 834, 527, 592 }) {
        EXPECT_TRUE(harness.Failed(Start(PushLine(5) + OpLine(opcode)), ScriptStatusCode::ScriptError)) << opcode;
        EXPECT_EQ(Ints(), std::vector<int32_t> { 5 }) << opcode;
    }
    EXPECT_TRUE(harness.Failed(Start(Pushes({ 1, 2, 3 }) + OpLine(1392)), ScriptStatusCode::ScriptError));
    EXPECT_TRUE(Ints().empty());
    EXPECT_TRUE(harness.Failed(StartWithCoord({ 0, 0.0f, 0.0f, 0.0f }, Pushes({ 1, 1, 1, 1, 1, 1 }) + OpLine(1044)),
                               ScriptStatusCode::ScriptError));

    ASSERT_TRUE(Run(PushLine(3) + OpLine(0) + PushLine(7) + OpLine(834) + PushLine(9) + OpLine(1767) + PushLine(11) + OpLine(527) + PushLine(13) + OpLine(592)));
    ASSERT_NE(Flight(), nullptr);
    EXPECT_EQ(Flight()->strafe, 7.0f);
    EXPECT_EQ(Flight()->forward, 9.0f);
    EXPECT_EQ(Flight()->pendingPitch, 11);
    EXPECT_EQ(Flight()->pendingYaw, 13);

    ASSERT_TRUE(Run(Pushes({ 5, 0, 0 }) + OpLine(1392)));
    const Quaternion& q = Flight()->orientation;
    const Vector3d ahead = Quaterniond::Rotate({ q.x, q.y, q.z, q.w }, { 0.0, 0.0, 1.0 });
    EXPECT_NEAR(ahead.x, 1.0, 1e-5);
    EXPECT_NEAR(ahead.z, 0.0, 1e-5);
    EXPECT_EQ(Flight()->ready, 1);
}

TEST_F(ScriptOpsCameraRigTest, BoundsAreTilesAroundTheCoordinateAndMinusOneIsUnbounded)
{
    ASSERT_TRUE(Run(PushLine(3) + OpLine(0)));
    struct Row {
        int32_t operands[6];
        double bounds[6];
    };
    // Operands: x low, x high, z low, z high, y low, y high. Bounds: min x, y, z, max x, y, z.
    const Row rows[] = {
        { { 1, 2, 3, -1, -1, 4 }, { 488.0, -1.0, 1464.0, 2024.0, 4048.0, -1.0 } },
        { { -1, -1, -1, -1, -1, -1 }, { -1.0, -1.0, -1.0, -1.0, -1.0, -1.0 } },
        { { 0, 0, 0, 0, 0, 0 }, { 1000.0, 2000.0, 3000.0, 1000.0, 2000.0, 3000.0 } },
    };
    for (const Row& row : rows) {
        const std::vector<int32_t> operands(std::begin(row.operands), std::end(row.operands));
        ASSERT_TRUE(harness.Finished(StartWithCoord({ 1, 1000.0f, 2000.0f, 3000.0f }, Pushes(operands) + OpLine(1044))));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Flight()->bounds[i], row.bounds[i]) << row.operands[0] << " bound " << i;
    }
}

TEST_F(ScriptOpsCameraRigTest, FieldOfViewForAViewSize)
{
    // Up to 1080 lines the distance is taken as it is; above, it grows with the height, so the
    // same distance gives the same vertical angle on a 2160-line view.
    const float vertical = 4.0f * std::atan(540.0f / 1000.0f);
    struct Row {
        int32_t width;
        int32_t height;
        int32_t distance;
        float vertical;
        float aspect;
        float factor;
    };
    const Row rows[] = {
        { 1920, 1080, 500, vertical, 1920.0f / 1080.0f, 1.0f },
        { 3840, 2160, 500, vertical, 3840.0f / 2160.0f, 1.0f },
        // One line above 1080 is already scaled.
        { 2162, 1081, 500, vertical, 2.0f, 1.125f },
        { 2000, 1000, 1000, 4.0f * std::atan(0.25f), 2.0f, 1.125f },
        { 500, 500, 250, 4.0f * std::atan(0.5f), 1.0f, 1.0f },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(Pushes({ row.width, row.height, row.distance }) + OpLine(1642))) << row.height;
        EXPECT_NEAR(Rig().fieldOfView, row.vertical, 1e-5) << row.height;
        EXPECT_NEAR(Rig().aspect, row.aspect, 1e-6) << row.height;
        EXPECT_NEAR(Rig().orbitScale, row.factor, 1e-6) << row.height;
        // The horizontal angle's half-tangent is the vertical's stretched by the aspect.
        EXPECT_NEAR(std::tan(Rig().secondFieldOfView / 4.0f), std::tan(row.vertical / 4.0f) * row.aspect, 1e-5)
            << row.height;
    }
    // A distance of 0, or a height that would divide by zero, is refused.
    for (const std::vector<int32_t>& operands : { std::vector<int32_t> { 100, 100, 0 }, std::vector<int32_t> { 100, 0, 5 } })
        EXPECT_TRUE(harness.Failed(Start(Pushes(operands) + OpLine(1642)), ScriptStatusCode::ScriptError));
    EXPECT_NEAR(Rig().fieldOfView, 4.0f * std::atan(0.5f), 1e-5);
}

TEST_F(ScriptOpsCameraRigTest, FieldOfViewFromAnAngleWidensWithTheWindow)
{
    struct Row {
        int32_t angle;
        double vertical;
    };
    // Three quarters of a turn is a quarter turn back, then half a turn on.
    const Row rows[] = { { 12288, kPi / 2 }, { 4096, kPi / 2 }, { 2048, kPi / 4 }, { 0, 0.0 }, { -4096, kPi / 2 } };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(77) + PushLine(row.angle) + OpLine(138))) << row.angle;
        EXPECT_TRUE(Ints().empty());
        EXPECT_NEAR(Rig().fieldOfView, row.vertical, 1e-6) << row.angle;
        EXPECT_NEAR(Rig().secondFieldOfView, row.vertical * 1280.0 / 720.0, 1e-5) << row.angle;
    }
    host.windowHeight = 0;
    EXPECT_TRUE(harness.Failed(Start(PushLine(0) + PushLine(4096) + OpLine(138)), ScriptStatusCode::ScriptError));
    host.windowHeight = 720;
    host.hasWindow = false;
    EXPECT_TRUE(harness.Failed(Start(PushLine(0) + PushLine(4096) + OpLine(138)), ScriptStatusCode::ScriptError));
}

TEST_F(ScriptOpsCameraRigTest, FollowingAndOrbitingNeedTheOrbitAndKeepTheOperandsWhenRefused)
{
    ASSERT_TRUE(Run(PushLine(0) + OpLine(1335)));
    struct Row {
        int32_t opcode;
        int32_t operands;
    };
    const Row rows[] = { { 420, 4 }, { 222, 4 }, { 271, 8 }, { 274, 8 }, { 195, 0 }, { 1329, 0 }, { 789, 0 } };
    for (const Row& row : rows) {
        const std::vector<int32_t> operands(size_t(row.operands), 3);
        EXPECT_TRUE(harness.Failed(Start(Pushes(operands) + OpLine(row.opcode)), ScriptStatusCode::ScriptError)) << row.opcode;
        EXPECT_EQ(Ints(), operands) << row.opcode;
    }
    // The orbit yaw takes its height first.
    EXPECT_TRUE(harness.Failed(Start(PushLine(3) + OpLine(1624)), ScriptStatusCode::ScriptError));
    EXPECT_TRUE(Ints().empty());
    // An orbit alone is not enough for the distance and yaw operations: the look must follow too.
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1335) + PushLine(0) + OpLine(0)));
    for (int32_t opcode : { 1329, 789 })
        EXPECT_TRUE(harness.Failed(Start(OpLine(opcode)), ScriptStatusCode::ScriptError)) << opcode;
}

TEST_F(ScriptOpsCameraRigTest, FollowTheSubjectOrThePlayerWithAnOffset)
{
    const SharedPtr<camera_test::TestEntity> subject = Entity(1, 7);
    ASSERT_TRUE(harness.Finished(StartWithSubject(1, 7, Pushes({ 10, 20, 30, 1 }) + OpLine(420))));
    ASSERT_NE(Follow(), nullptr);
    EXPECT_EQ(Rig().targetType, CameraTargetController::kFollow);
    EXPECT_EQ(Follow()->entity.Lock().Get(), static_cast<SceneEntity*>(subject.Get()));
    EXPECT_EQ(Follow()->offset, (Vector3d { 10.0, 20.0, 30.0 }));
    EXPECT_EQ(Follow()->entityFrame, 1);
    EXPECT_EQ(Follow()->entityKind, 1);
    EXPECT_EQ(Follow()->entityIndex, 7);
    EXPECT_EQ(world.anglesChanged, 1);

    // No subject, or a subject the cameras cannot find, is an error.
    EXPECT_TRUE(harness.Failed(Start(Pushes({ 1, 2, 3, 0 }) + OpLine(420)), ScriptStatusCode::ScriptError));
    EXPECT_TRUE(harness.Failed(StartWithSubject(1, 8, Pushes({ 1, 2, 3, 0 }) + OpLine(420)), ScriptStatusCode::ScriptError));
    EXPECT_EQ(Follow()->entityIndex, 7);

    // Without the player's entity the operands go and nothing changes.
    ASSERT_TRUE(Run(Pushes({ 1, 2, 3, 0 }) + OpLine(222)));
    EXPECT_TRUE(Ints().empty());
    EXPECT_EQ(Follow()->entityIndex, 7);
    player = Entity(2, 5);
    host.player = player;
    ASSERT_TRUE(Run(Pushes({ 1, 2, 3, 0 }) + OpLine(222)));
    EXPECT_EQ(Follow()->entity.Lock().Get(), static_cast<SceneEntity*>(player.Get()));
    EXPECT_EQ(Follow()->offset, (Vector3d { 1.0, 2.0, 3.0 }));
    EXPECT_EQ(Follow()->entityFrame, 0);
}

TEST_F(ScriptOpsCameraRigTest, LookAtAnEntityPlacesTheOrbitAtOnceOrBlendsFromWhereItIs)
{
    player = Entity(2, 5);
    host.player = player;
    const int32_t pitch = 2048;
    const int32_t yaw = 4096;
    ASSERT_TRUE(Run(Pushes({ 0, 400, -4500, pitch, yaw, 1, 300, 0 }) + OpLine(274)));
    OrbitEyeController* orbit = Orbit();
    ASSERT_NE(orbit, nullptr);
    EXPECT_EQ(orbit->entity.Lock().Get(), static_cast<SceneEntity*>(player.Get()));
    const uint64_t start = Rig().Now();
    const Vector3d first { 0.0, 400.0, -4500.0 };
    EXPECT_EQ(orbit->OffsetAt(start), first);
    const Quaterniond turned = QuaternionFromPitchYaw(pitch, yaw);
    EXPECT_EQ(orbit->OrientationAt(start), turned);
    EXPECT_EQ(orbit->currentOrientation, turned);
    EXPECT_EQ(orbit->alignWithEntity, 1);
    EXPECT_EQ(orbit->parameter, 300);
    EXPECT_EQ(orbit->cachedPitch, 256);
    EXPECT_EQ(orbit->cachedYaw, 512);
    EXPECT_EQ(orbit->angleCached, 1);
    EXPECT_EQ(world.anglesChanged, 1);

    // Over 1000 ms to a new offset and the identity orientation: half-way at 500 ms.
    ASSERT_TRUE(Run(Pushes({ 0, 800, -500, 0, 0, 0, 200, 1000 }) + OpLine(274)));
    EXPECT_EQ(orbit->OffsetAt(start), first);
    EXPECT_EQ(orbit->alignWithEntity, 0);
    clock.TickAt(5500000000ull);
    const Vector3d middle { 0.0, 600.0, -2500.0 };
    EXPECT_EQ(orbit->OffsetAt(start + 500), middle);
    const Quaterniond half = orbit->OrientationAt(start + 500);
    EXPECT_NEAR(half.y, float(turned.y * 0.5), 1e-6);
    EXPECT_NEAR(half.w, float(turned.w + (1.0 - turned.w) * 0.5), 1e-6);

    // A second call during the blend starts from the blended offset, not the old end.
    ASSERT_TRUE(Run(Pushes({ 100, 0, 0, 0, 0, 0, 200, 1000 }) + OpLine(274)));
    EXPECT_EQ(orbit->OffsetAt(start + 500), middle);
    EXPECT_EQ(orbit->OffsetAt(start + 1000), (Vector3d { 50.0, 300.0, -1250.0 }));
    EXPECT_EQ(orbit->OffsetAt(start + 1500), (Vector3d { 100.0, 0.0, 0.0 }));

    // The subject's entity the same way; without a subject an error.
    const SharedPtr<camera_test::TestEntity> subject = Entity(1, 3);
    ASSERT_TRUE(harness.Finished(StartWithSubject(1, 3, Pushes({ 0, 0, -900, 0, 0, 0, 0, 0 }) + OpLine(271))));
    EXPECT_EQ(Orbit()->entity.Lock().Get(), static_cast<SceneEntity*>(subject.Get()));
    EXPECT_EQ(Orbit()->OffsetAt(start + 500), (Vector3d { 0.0, 0.0, -900.0 }));
    EXPECT_TRUE(harness.Failed(Start(Pushes({ 0, 0, 0, 0, 0, 0, 0, 0 }) + OpLine(271)), ScriptStatusCode::ScriptError));
    // Without the player's entity 274 takes its operands and changes nothing.
    host.player = {};
    ASSERT_TRUE(Run(Pushes({ 0, 0, -1, 0, 0, 0, 0, 0 }) + OpLine(274)));
    EXPECT_TRUE(Ints().empty());
    EXPECT_EQ(Orbit()->entity.Lock().Get(), static_cast<SceneEntity*>(subject.Get()));
}

TEST_F(ScriptOpsCameraRigTest, PitchAndYawReadBackFromTheOrbit)
{
    player = Entity(2, 5);
    host.player = player;
    struct Row {
        int32_t pitch;
        int32_t yaw;
    };
    const Row rows[] = { { 0, 0 }, { 0, 4096 }, { 0, 12288 }, { 1024, 2000 }, { 3000, 9000 } };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(Pushes({ 0, 0, -1000, row.pitch, row.yaw, 0, 0, 0 }) + OpLine(274) + OpLine(195))) << row.yaw;
        const std::vector<int32_t> angles = Ints();
        ASSERT_EQ(angles.size(), 2u);
        // Truncation may take a unit off.
        EXPECT_NEAR(angles[0], row.pitch, 1) << row.pitch << ' ' << row.yaw;
        EXPECT_NEAR(angles[1], row.yaw, 1) << row.pitch << ' ' << row.yaw;
    }
}

TEST_F(ScriptOpsCameraRigTest, DistanceAndYawFromTheEyeToTheLookPoint)
{
    const SharedPtr<camera_test::TestEntity> entity = Entity(1, 2);
    const Vector3d look { 1000.0, 0.0, 1000.0 };
    struct Row {
        int32_t yaw;
        int32_t distance;
        int32_t lookYaw;
        int32_t orbitYaw;
    };
    // The eye is 3000 behind the look point, the orbit turned by the yaw: straight behind, a
    // quarter turn round. With no height the orbit sphere is met on the far side of the point.
    const Row rows[] = {
        { 0, 3000, 0, 8192 },
        { 4096, 3000, 12288, 4096 },
    };
    for (const Row& row : rows) {
        BothFollow(entity, look, look, { 0.0, 0.0, -3000.0 }, 0, row.yaw);
        ASSERT_TRUE(Run(OpLine(1329) + OpLine(789) + PushLine(0) + OpLine(1624))) << row.yaw;
        const std::vector<int32_t> values = Ints();
        ASSERT_EQ(values.size(), 4u);
        EXPECT_EQ(values[0], row.distance) << row.yaw;
        EXPECT_NEAR(values[1], row.lookYaw, 1) << row.yaw;
        EXPECT_EQ(values[2], 0);
        EXPECT_NEAR(values[3], row.orbitYaw, 1) << row.yaw;
    }
    // The look point 6000 from the eye and the line lowered as far as it runs: the 3000 sphere
    // around the look point is missed.
    BothFollow(entity, { 1000.0, 0.0, 4000.0 }, look, { 0.0, 0.0, -3000.0 }, 0, 0);
    EXPECT_TRUE(harness.Failed(Start(PushLine(6000) + OpLine(1624)), ScriptStatusCode::ScriptError));
    // Without the height the line runs through the point and meets the sphere.
    ASSERT_TRUE(Run(PushLine(0) + OpLine(1624)));
    EXPECT_EQ(Ints().size(), 2u);
}

} // namespace

namespace {

TEST_F(ScriptOpsCameraRigTest, AnglesSetBeyondAQuarterTurnReadBackUnchanged)
{
    FollowPlayer();
    // The yaw a script sets, read back through the camera's yaw; the camera's own yaw is
    // 1024 - yaw, negative beyond a quarter turn, and read back from the orientation in 0..2047.
    struct Row {
        int32_t yaw;
        int32_t readBack;
    };
    const Row rows[] = { { 2000, 2000 }, { 1025, 1025 }, { 2047, 2047 }, { 1500, 1500 }, { -48, 2000 }, { 4096, 0 } };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(256) + PushLine(row.yaw) + OpLine(1219) + OpLine(190) + OpLine(1655))) << row.yaw;
        EXPECT_EQ(Ints(), (std::vector<int32_t> { 256, row.readBack })) << row.yaw;
    }
}

} // namespace

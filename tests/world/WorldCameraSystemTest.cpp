// The world state's cameras: the reset onto the local player, the server's orbit angles, the
// restore into the alternate camera, the mode changes that make them again, and the starting
// values; the pitch-and-yaw orientation against an independent Hamilton-product model.

#include "world/WorldState.h"

#include "../camera/CameraTestSupport.h"
#include "core/FrameClock.h"
#include "core/Quaterniond.h"
#include "scene/SceneManager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hvn {
namespace {

using camera_test::EntityTest;
using camera_test::TestEntity;

// Runs each test against a world whose two cameras exist but have no controllers yet, on a clock
// that moves only when a test ticks it. A time read twice without a tick in between is therefore
// the same, which lets the tests compare blend times exactly.
class WorldCameraSystemTest : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // The tick is given in nanoseconds: 5000000000 is 5000 ms. Tests that move time multiply
        // their milliseconds by 1000000 to match.
        clock.TickAt(5000000000ull);
        // The lookup passed here finds nothing, so an entity reaches a camera only when a test
        // hands it over directly.
        world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
    }
    // The cameras let go of the entities before their nodes' pools go.
    void TearDown() override
    {
        world.camera.reset();
        world.alternateCamera.reset();
        EntityTest::TearDown();
    }
    // Looks at the world camera only, not the alternate one. The type is checked before the cast,
    // so an absent eye controller or one of another kind gives nullptr. The pointer does not own
    // the controller and lasts only as long as the camera keeps it.
    OrbitEyeController* Orbit()
    {
        const SharedPtr<CameraEyeController>& eye = world.camera->EyeControllerRef();
        return eye && eye->Type() == CameraEyeController::kOrbit ? static_cast<OrbitEyeController*>(eye.Get())
                                                                 : nullptr;
    }

    // Declared before the world because the cameras keep its address: members are destroyed in
    // reverse order, so the clock outlives them.
    FrameClock clock;
    WorldState world;
};

TEST_F(WorldCameraSystemTest, ResetFollowsThePlayerAndKeepsControllersThatAlreadyDo)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 5);
    // The first argument picks the mode: false gives following, true gives alternate.
    world.ResetCamera(false, player);
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraFollowing);
    ASSERT_NE(Orbit(), nullptr);
    EXPECT_EQ(Orbit()->GetEntity().Get(), player.Get());
    // The raw addresses are kept to prove identity later: controllers rebuilt for the same player
    // would behave alike and could only be told apart by address.
    const CameraEyeController* eye = Orbit();
    const CameraTargetController* target = world.camera->TargetControllerRef().Get();
    ASSERT_EQ(target->Type(), CameraTargetController::kFollow);

    // Same player, other mode: the mode must change while the world camera's eye and target
    // controllers stay the very same objects.
    world.ResetCamera(true, player);
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraAlternate);
    EXPECT_EQ(world.camera->EyeControllerRef().Get(), eye);
    EXPECT_EQ(world.camera->TargetControllerRef().Get(), target);

    // Without a player the world camera starts over, at the same address.
    WorldCamera* before = world.camera.get();
    world.ResetCamera(false, {});
    EXPECT_EQ(world.camera.get(), before);
    EXPECT_FALSE(world.camera->EyeControllerRef());
    EXPECT_FALSE(world.camera->TargetControllerRef());
    // The mode is set to following even though no player was given and no controller is left to
    // follow with.
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraFollowing);
}

// The alternate camera's target follow: with duration 0 the orbit takes its offset and
// orientation at once; with a duration it blends from where it is at that moment, so a second
// call during a blend starts from the blended offset and orientation, not from either end.
TEST_F(WorldCameraSystemTest, FollowTargetPlacesAtOnceOrBlendsFromWhereTheOrbitIs)
{
    SharedPtr<TestEntity> guard = MakeEntity(1, 3);
    // The counterpart of Orbit() for the alternate camera, which is the one SetFollowTarget works
    // on.
    const auto orbitOf = [this]() -> OrbitEyeController* {
        const SharedPtr<CameraEyeController>& eye = world.alternateCamera->EyeControllerRef();
        return eye && eye->Type() == CameraEyeController::kOrbit ? static_cast<OrbitEyeController*>(eye.Get())
                                                                 : nullptr;
    };
    // Blended orientations are rounded to single precision.
    const auto near = [](const Quaterniond& a, const Quaterniond& b) {
        // Compares component by component, so q and -q count as different here although they are
        // the same rotation.
        return std::fabs(a.x - b.x) < 1e-6 && std::fabs(a.y - b.y) < 1e-6 && std::fabs(a.z - b.z) < 1e-6
            && std::fabs(a.w - b.w) < 1e-6;
    };
    // One set of values serves all three calls, and a field not assigned again carries over. The
    // duration is still untouched for the first call, which is the immediate case.
    FollowTargetValues values;
    values.offset = { 0, 0, 1000 };
    values.pitch = 1500;
    world.SetFollowTarget(guard, values);
    // This pointer is read until the end of the test, so the later calls for the same guard have
    // to keep this orbit controller rather than make a new one.
    OrbitEyeController* orbit = orbitOf();
    ASSERT_NE(orbit, nullptr);
    EXPECT_EQ(orbit->GetEntity().Get(), guard.Get());
    const uint64_t t0 = clock.NowMilliseconds();
    const Quaterniond first = QuaternionFromPitchYaw(1500, 0);
    EXPECT_EQ(orbit->OffsetAt(t0), (Vector3d { 0, 0, 1000 }));
    // Exact equality holds here because nothing was blended, so no rounding to single precision
    // took place.
    EXPECT_EQ(orbit->currentOrientation, first);
    EXPECT_EQ(orbit->OrientationAt(t0), first);

    values.offset = { 0, 0, 2000 };
    values.pitch = 2500;
    values.duration = 400;
    // The clock has not moved, so this blend runs from t0 to t0 + 400. At t0 the orbit must still
    // show the old values, although the new ones are already set.
    world.SetFollowTarget(guard, values);
    const Quaterniond second = QuaternionFromPitchYaw(2500, 0);
    EXPECT_EQ(orbit->OffsetAt(t0), (Vector3d { 0, 0, 1000 }));
    EXPECT_TRUE(near(orbit->OrientationAt(t0), first));
    // Guards the check above it: if the two orientations lay within the tolerance, that check
    // would pass even if the orbit had jumped straight to the new one.
    EXPECT_FALSE(near(first, second));
    EXPECT_EQ(orbit->OffsetAt(t0 + 400), (Vector3d { 0, 0, 2000 }));
    // Compared exactly, not with near: once the blend is over, the orbit gives the wanted
    // orientation itself and not a rounded blend result.
    EXPECT_EQ(orbit->OrientationAt(t0 + 400), second);

    // Half-way through, a third call blends on from the half-way values.
    clock.TickAt(uint64_t(t0 + 200) * 1000000ull);
    // Both values are read before the third call, since that call replaces the blend they come
    // from. Half-way the offset is 1000 + (2000 - 1000) * 200 / 400 = 1500.
    const Vector3d halfOffset = orbit->OffsetAt(t0 + 200);
    const Quaterniond halfOrientation = orbit->OrientationAt(t0 + 200);
    EXPECT_EQ(halfOffset, (Vector3d { 0, 0, 1500 }));
    values.offset = { 0, 0, 3000 };
    values.pitch = 1000;
    // The duration of 400 carries over from the second call, so this blend runs from t0 + 200 to
    // t0 + 600.
    world.SetFollowTarget(guard, values);
    EXPECT_EQ(orbit->OffsetAt(t0 + 200), halfOffset);
    EXPECT_TRUE(near(orbit->OrientationAt(t0 + 200), halfOrientation));
    // With the half-way orientation distinct from both ends, the match above cannot come from a
    // blend that restarted at either of them.
    EXPECT_FALSE(near(halfOrientation, first));
    EXPECT_FALSE(near(halfOrientation, second));
    // Half-way through the third blend: 1500 + (3000 - 1500) * 200 / 400 = 2250. A start from 1000
    // would give 2000 here, and a start from 2000 would give 2500.
    EXPECT_EQ(orbit->OffsetAt(t0 + 400), (Vector3d { 0, 0, 2250 }));
    EXPECT_EQ(orbit->OffsetAt(t0 + 600), (Vector3d { 0, 0, 3000 }));
    EXPECT_EQ(orbit->OrientationAt(t0 + 600), QuaternionFromPitchYaw(1000, 0));
}

TEST_F(WorldCameraSystemTest, AnglesAreClampedOnlyForAPitchLimitedOrbit)
{
    struct Row {
        bool limited;
        int32_t pitch;
        int32_t yaw;
        int32_t cachedPitch;
        int32_t cachedYaw;
    };
    // A limited pitch is held to 128..384, so 0 becomes 128 and 500 becomes 384. An unlimited
    // pitch only wraps, so -8 becomes 2040. Yaw is treated alike in both cases: for 2049, 1024 -
    // 2049 = -1025, and adding 2048 gives 1023.
    const Row rows[] = {
        // limited  pitch  yaw    pitch'  (1024 - yaw') mod 2048: the cache is compared with
        //                               angles read back in 0..2047
        { true,     0,     2049,  128,    1023 },
        { true,     500,   0,     384,    1024 },
        { true,     128,   2048,  128,    1024 },
        { true,     200,   700,   200,    324 },
        { false,    0,     2049,  0,      1023 },
        { false,    500,   0,     500,    1024 },
        { false,    -8,    1500,  2040,   1572 },
    };
    SharedPtr<TestEntity> player = MakeEntity(2, 5);
    world.ResetCamera(false, player);
    ASSERT_TRUE(world.camera->IsReady());
    for (const Row& row : rows) {
        // The rows share one orbit, so what a row depends on is set again each time. Clearing
        // anglesChanged makes the check at the end of the loop speak for this row's call alone.
        Orbit()->pitchLimited = row.limited ? 1 : 0;
        Orbit()->blendDuration = 0;
        world.anglesChanged = 0;
        world.SetAngles(row.pitch, row.yaw);
        EXPECT_EQ(Orbit()->cachedPitch, row.cachedPitch) << row.pitch << ' ' << row.yaw;
        EXPECT_EQ(Orbit()->cachedYaw, row.cachedYaw) << row.pitch << ' ' << row.yaw;
        // Cached angles count 2048 steps to a turn, while QuaternionFromPitchYaw counts 16384,
        // hence the factor 8. A cached pitch of 128 becomes 1024, which is 22.5 degrees.
        const Quaterniond q = QuaternionFromPitchYaw(row.cachedPitch * 8, row.cachedYaw * 8);
        EXPECT_EQ(Orbit()->wantedOrientation, q) << row.pitch << ' ' << row.yaw;
        EXPECT_EQ(world.anglesChanged, 1);
    }
}

TEST_F(WorldCameraSystemTest, RestoreWithTheAlternateFlagBlendsTheAlternateCameraIn)
{
    // Neither camera ready: nothing changes, and the restore is done.
    EXPECT_TRUE(world.RestoreCamera(true, true, {}));
    EXPECT_NE(world.CameraMode(), WorldState::kCameraAlternate);

    SharedPtr<TestEntity> player = MakeEntity(2, 5);
    world.ResetCamera(false, player);
    // Taken after the reset and used to the end of the test, so the restores below must keep this
    // camera object.
    ControlledCamera& alternate = *world.alternateCamera;
    alternate.SetEyeController(CameraEyeController::kFixed, true);
    alternate.SetTargetController(CameraTargetController::kFixed, true);
    // Distinct positions for eye and target give the alternate camera a view of its own, so the
    // blend start checked below can only have come from the world camera.
    static_cast<FixedEyeController*>(alternate.eyeController.Get())->SetWanted({ 1.0, 2.0, 3.0 });
    static_cast<FixedTargetController*>(alternate.targetController.Get())->SetWanted({ 4.0, 5.0, 6.0 });
    Vector3d eye, look;
    // Read before the restore, because the blend has to begin where the world camera stood at that
    // moment.
    ASSERT_TRUE(world.camera->GetEyePosition(eye));
    ASSERT_TRUE(world.camera->GetTargetPosition(look));

    EXPECT_TRUE(world.RestoreCamera(true, true, player));
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraAlternate);
    EXPECT_EQ(alternate.eyeStart, eye);
    EXPECT_EQ(alternate.targetStart, look);
    EXPECT_EQ(alternate.eyeTransitionMs, ControlledCamera::kTransitionMs);
    // The clock stands still during the test, so the start time can be compared exactly.
    EXPECT_EQ(alternate.eyeTransitionStart, clock.NowMilliseconds());
    EXPECT_EQ(alternate.transitionActive, 1);
    EXPECT_EQ(world.ActiveCamera(), &alternate);

    // Without the flag: a retry while there is no player information, else the player is
    // followed with a blend.
    EXPECT_FALSE(world.RestoreCamera(false, false, player));
    // True means the restore is finished, and false, as in the call before, that it has to be
    // tried again.
    EXPECT_TRUE(world.RestoreCamera(false, true, player));
    EXPECT_EQ(world.CameraMode(), WorldCamera::kFollowingWithBlend);
}

TEST_F(WorldCameraSystemTest, ModeChangesReplaceCamerasResetScenesAndRaiseTheLoadingHold)
{
    struct Row {
        int32_t from;
        int32_t to;
        bool camerasMade;
        bool scenesReset;
        bool holdRaised;
    };
    // The pair decides, not the target alone: 37 and 36 to 30 make new cameras, but 35 to 30 does
    // not. Likewise 30, 35 and 36 to 10 reset the scenes, while 20 to 10 does not.
    const Row rows[] = {
        // from  to   cameras  scenes  hold
        { 10,    37,  false,   false,  true },
        { 37,    30,  true,    false,  true },
        { 30,    35,  false,   false,  false },
        { 35,    36,  false,   false,  false },
        { 36,    30,  true,    false,  true },
        { 35,    30,  false,   false,  true },
        { 30,    10,  false,   true,   true },
        { 35,    10,  false,   true,   true },
        { 36,    10,  false,   true,   true },
        { 20,    10,  false,   false,  false },
    };
    // The counter outlives the manager, whose destructor runs the hook once more.
    int32_t resets = 0;
    SceneManager scenes { SceneManager::Services {} };
    // The hook captures the counter by reference, so it counts the resets of this manager as they
    // happen.
    scenes.AddResetHook([&resets] { ++resets; });
    for (const Row& row : rows) {
        // Each field starts at a value that differs from what a change would write, so both an
        // unwanted write and a missing one show up. The region size is the exception: it must come
        // through as 256.
        world.sceneBaseX = 100;
        world.sceneBaseZ = 200;
        world.regionSize = 256;
        world.freeCameraFlag = 1;
        world.loadingHold.on = false;
        world.loadingHold.lastValue = 55;
        world.transitionValues[0] = 9;
        // Any mode other than kBuilt would do here: finding kBuilt afterwards then proves that the
        // world camera was made again.
        world.camera->SetState(WorldState::kCameraDirected);
        // The eye controllers serve as markers. A camera made anew has none, so a missing
        // controller means replacement and a present one means the camera was left alone.
        world.camera->SetEyeController(CameraEyeController::kFixed, true);
        world.alternateCamera->SetEyeController(CameraEyeController::kFixed, true);
        resets = 0;

        world.OnAppModeChange(row.from, row.to, &scenes);
        const std::string what = std::to_string(row.from) + " -> " + std::to_string(row.to);
        // Checked for each row, including 20 to 10, which otherwise changes neither cameras,
        // scenes nor hold: the scene base and the free camera flag are cleared regardless.
        EXPECT_EQ(world.sceneBaseX, 0) << what;
        EXPECT_EQ(world.sceneBaseZ, 0) << what;
        EXPECT_EQ(world.regionSize, 256) << what;
        EXPECT_EQ(world.freeCameraFlag, 0) << what;
        EXPECT_EQ(!world.camera->EyeControllerRef(), row.camerasMade) << what;
        EXPECT_EQ(!world.alternateCamera->EyeControllerRef(), row.camerasMade) << what;
        EXPECT_EQ(world.CameraMode() == WorldCamera::kBuilt, row.camerasMade) << what;
        EXPECT_EQ(world.transitionValues[0], row.camerasMade ? -1 : 9) << what;
        EXPECT_EQ(resets, row.scenesReset ? 1 : 0) << what;
        EXPECT_EQ(world.loadingHold.on, row.holdRaised) << what;
        // Raising the hold also clears its last value. When it is not raised, the 55 from the
        // setup must survive.
        EXPECT_EQ(world.loadingHold.lastValue, row.holdRaised ? 0 : 55) << what;
    }
}

TEST_F(WorldCameraSystemTest, ControllerDrivenByModeAndControllers)
{
    struct Row {
        int32_t mode;
        int32_t eye;    // -1: none
        bool eyeReady;
        int32_t target; // -1: none
        bool driven;
    };
    // Directed and path modes are driven whatever the controllers, and following is not. In
    // alternate mode a ready eye suffices, while an eye that is present but not ready blocks even
    // a timed path target. Without an eye, the target decides: timed path and timeline drive, free
    // flight does not.
    const Row rows[] = {
        // mode                         eye                               ready  target                                    driven
        { WorldState::kCameraDirected,  -1,                               false, -1,                                       true },
        { WorldCamera::kPath,           -1,                               false, -1,                                       true },
        { WorldState::kCameraFollowing, CameraEyeController::kFixed,      true,  CameraTargetController::kPathTimed,      false },
        { WorldState::kCameraAlternate, CameraEyeController::kFixed,      true,  -1,                                       true },
        { WorldState::kCameraAlternate, CameraEyeController::kFixed,      false, CameraTargetController::kPathTimed,      false },
        { WorldState::kCameraAlternate, -1,                               false, CameraTargetController::kPathTimed,      true },
        { WorldState::kCameraAlternate, -1,                               false, CameraTargetController::kTimeline,       true },
        { WorldState::kCameraAlternate, -1,                               false, CameraTargetController::kFreeFlight,     false },
        { WorldState::kCameraAlternate, -1,                               false, -1,                                       false },
    };
    for (const Row& row : rows) {
        // A new camera for each row keeps controllers from leaking into the next one, where -1 has
        // to mean that none is set.
        ControlledCamera camera([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
        if (row.eye >= 0) {
            camera.SetEyeController(row.eye, true);
            // A fixed eye becomes ready by being given a position, so leaving that out yields the
            // case of an eye that is present but not ready.
            if (row.eyeReady)
                static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted({ 1.0, 2.0, 3.0 });
        }
        if (row.target >= 0)
            camera.SetTargetController(row.target, true);
        // The mode is read from the world camera, whereas the controllers are those of the camera
        // passed in.
        world.camera->SetState(row.mode);
        EXPECT_EQ(world.IsControllerDriven(camera), row.driven) << row.mode << ' ' << row.eye << ' ' << row.target;
    }
}

// The world view and the minimap turn by the camera that drives the view: the alternate camera
// in mode 6, the world camera otherwise. A camera that is not ready answers 0 and false, and a
// camera kind with a value of its own is answered as it says.
TEST_F(WorldCameraSystemTest, TheControllerValueIsTheActiveCamerasHeadingOnceReady)
{
    // A start value other than 0 shows that the output is written even when the answer is false.
    float value = 7.0f;
    EXPECT_FALSE(world.QueryControllerValue(value)) << "made, without controllers";
    EXPECT_EQ(value, 0.0f);

    SharedPtr<TestEntity> player = MakeEntity(2, 5);
    world.ResetCamera(false, player);
    ControlledCamera& alternate = *world.alternateCamera;
    alternate.SetEyeController(CameraEyeController::kFixed, true);
    alternate.SetTargetController(CameraTargetController::kFixed, true);
    static_cast<FixedEyeController*>(alternate.eyeController.Get())->SetWanted({ 1000.0, 2.0, -3000.0 });
    static_cast<FixedTargetController*>(alternate.targetController.Get())->SetWanted({ 4.0, 5.0, 6.0 });
    ASSERT_TRUE(world.camera->IsReady());
    ASSERT_TRUE(alternate.IsReady());
    // Narrowed to float like the query's output, so that the two can be compared exactly.
    const float worldHeading = float(world.camera->GetHeading());
    const float alternateHeading = float(alternate.GetHeading());
    ASSERT_NE(worldHeading, alternateHeading) << "the cameras must be told apart";

    EXPECT_TRUE(world.QueryControllerValue(value));
    EXPECT_EQ(value, worldHeading);
    // Only the mode changes here. Both cameras stay ready, so the new answer comes from the choice
    // of camera alone.
    world.camera->SetState(WorldState::kCameraAlternate);
    EXPECT_TRUE(world.QueryControllerValue(value));
    EXPECT_EQ(value, alternateHeading);

    // In mode 6 an alternate camera that is not ready answers, not the ready world camera.
    alternate.eyeController = {};
    value = 7.0f;
    EXPECT_FALSE(world.QueryControllerValue(value));
    EXPECT_EQ(value, 0.0f);

    // Pairs a nonzero value with false, which the default never does: it writes 0 when it answers
    // false. The world must therefore pass on both results unchanged.
    struct OwnValueCamera : ControlledCamera {
        using ControlledCamera::ControlledCamera;
        bool QueryControllerValue(float& out) override
        {
            out = 2.5f;
            return false;
        }
    };
    // The assignment destroys the previous alternate camera, so the reference to it taken above
    // must not be used from here on. The world camera is still in mode 6, which is why the new one
    // gets asked.
    world.alternateCamera =
        std::make_unique<OwnValueCamera>([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
    EXPECT_FALSE(world.QueryControllerValue(value));
    EXPECT_EQ(value, 2.5f);

    // CreateCameras is never called on this world, and the query must still write 0 and answer
    // false.
    WorldState withoutCameras;
    value = 7.0f;
    EXPECT_FALSE(withoutCameras.QueryControllerValue(value));
    EXPECT_EQ(value, 0.0f);
}

TEST_F(WorldCameraSystemTest, StartingValues)
{
    // A separate world is needed because the fixture's own has already been through CreateCameras.
    // This one has not, and its camera mode reads 0.
    const WorldState fresh;
    EXPECT_EQ(fresh.regionSize, 256);
    EXPECT_EQ(fresh.loadingHold.low, 20);
    EXPECT_EQ(fresh.loadingHold.high, 90);
    EXPECT_FALSE(fresh.loadingHold.on);
    EXPECT_EQ(fresh.squareUpdateFlags, 0x6Fu);
    EXPECT_EQ(fresh.transitionValues[0], -1);
    EXPECT_EQ(fresh.transitionsEnabled, 1);
    EXPECT_EQ(fresh.CameraMode(), 0);
}

TEST_F(WorldCameraSystemTest, ControlFlagsKeepTheSteadyBits)
{
    // Starting from 0 shows that the call sets the steady bits itself instead of relying on their
    // being there.
    world.squareUpdateFlags = 0;
    world.SetControlFlags(true);
    EXPECT_EQ(world.squareUpdateFlags, 0x6Fu);
    // Follows the call with true on purpose: 0x6F to 0x64 drops the bits 0x0B and keeps the rest.
    world.SetControlFlags(false);
    EXPECT_EQ(world.squareUpdateFlags, 0x64u);
}

// Expected values from a python3 model: the yaw about world y, the pitch about the world x axis
// turned by the yaw (a positive pitch raising the forward axis), their Hamilton product with the
// pitch on the left, and the forward axis (0, 0, 1) turned by it.
TEST(QuaternionFromPitchYawTest, MatchesTheHamiltonProductModel)
{
    // The quaternion is listed as x, y, z, w. Both angles count 16384 steps to a turn.
    struct Row {
        int32_t pitch;
        int32_t yaw;
        double q[4];
        double forward[3];
    };
    // In the first row the pitch is 22.5 degrees and the yaw 180, so forward has y = sin 22.5 =
    // 0.3827 and z = -cos 22.5 = -0.9239. The tiny entries matter: -0.000000012167 is larger than
    // the tolerance of 1e-9, so rounding it to 0 would fail the test.
    const Row rows[] = {
        { 1024, 8192, { 0.000000002420, 0.980785280101, 0.195090323537, -0.000000012167 },
          { -0.000000022922, 0.382683435230, -0.923879531324 } },
        { 3072, 8200, { -0.000852226850, -0.831468631470, -0.555569583243, 0.001275447602 },
          { -0.001174046713, 0.923879536072, -0.382681622818 } },
        { -1024, -20000, { 0.150044618292, -0.626843851805, 0.124686995550, 0.754325229007 },
          { -0.908271038822, -0.382683435230, 0.169106795951 } },
        { 8192, 49157, { -0.999999540411, -0.000000000012, 0.000958737853, -0.000000012405 },
          { -0.001917474825, -0.000000024810, -0.999998161643 } },
        { 0, 0, { 0.0, 0.0, 0.0, 1.0 }, { 0.0, 0.0, 1.0 } },
        { 8000, -1, { -0.999322366663, -0.000007057694, -0.000191617668, 0.036807210159 },
          { 0.000382456094, 0.073564539437, -0.997290385126 } },
    };
    for (const Row& row : rows) {
        // The angles go in unwrapped, both negative and beyond a turn: 49157 is three turns of
        // 16384 plus 5 steps.
        const Quaterniond q = QuaternionFromPitchYaw(row.pitch, row.yaw);
        // q and -q are the same rotation.
        const double sign = q.x * row.q[0] + q.y * row.q[1] + q.z * row.q[2] + q.w * row.q[3] < 0.0 ? -1.0 : 1.0;
        EXPECT_NEAR(q.x * sign, row.q[0], 1e-9) << row.pitch << ' ' << row.yaw;
        EXPECT_NEAR(q.y * sign, row.q[1], 1e-9) << row.pitch << ' ' << row.yaw;
        EXPECT_NEAR(q.z * sign, row.q[2], 1e-9) << row.pitch << ' ' << row.yaw;
        EXPECT_NEAR(q.w * sign, row.q[3], 1e-9) << row.pitch << ' ' << row.yaw;
        Vector3d forward { 0.0, 0.0, 1.0 };
        // The same vector is source and destination, so the rotation has to work in place. No sign
        // correction is needed, since q and -q turn the axis alike.
        Vector3d::RotateByQuaternion(forward, forward, q);
        EXPECT_NEAR(forward.x, row.forward[0], 1e-9) << row.pitch << ' ' << row.yaw;
        EXPECT_NEAR(forward.y, row.forward[1], 1e-9) << row.pitch << ' ' << row.yaw;
        EXPECT_NEAR(forward.z, row.forward[2], 1e-9) << row.pitch << ' ' << row.yaw;
    }
}

} // namespace
} // namespace hvn

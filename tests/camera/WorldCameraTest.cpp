#include "camera/WorldCamera.h"

#include "CameraTestSupport.h"
#include "core/FrameClock.h"

#include <gtest/gtest.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <utility>

namespace hvn {
namespace {

using namespace camera_test;

class WorldCameraTest : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        Advance(0);
    }
    // Moves the test clock to t milliseconds past its start.
    void Advance(uint64_t ms)
    {
        now = ms;
        clock.TickAt((1000000 + ms) * 1000000ull);
    }
    uint64_t Ms() const { return clock.NowMilliseconds(); }
    CameraEntityResolver Resolver()
    {
        return [this](int32_t kind, int32_t index) -> SharedPtr<SceneEntity> {
            for (const SharedPtr<TestEntity>& e : entities) {
                if (e->GetEntityType() == kind && e->GetEntityIndex() == index)
                    return e;
            }
            return {};
        };
    }
    // A ready camera of a fixed eye and a fixed look-at point.
    void MakeFixed(ControlledCamera& camera, const Vector3d& eye, const Vector3d& target)
    {
        camera.SetEyeController(CameraEyeController::kFixed, true);
        camera.SetTargetController(CameraTargetController::kFixed, true);
        static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
    }

    FrameClock clock;
    uint64_t now { 0 };
};

void ExpectMatrixNear(const Matrix44& m, const glm::mat4& g)
{
    const float* expected = glm::value_ptr(g);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], expected[i], 1e-5f * std::max(1.0f, std::fabs(expected[i]))) << "element " << i;
}

TEST_F(WorldCameraTest, Defaults)
{
    WorldCamera camera(Resolver(), &clock);
    EXPECT_NEAR(camera.GetFieldOfView(), std::numbers::pi / 4.0, 1e-6);
    EXPECT_FALSE(std::isfinite(camera.GetAspectRatio()));
    EXPECT_EQ(camera.GetNearPlane(), 460.0);
    camera.farPlaneDirty = 0;
    EXPECT_EQ(camera.GetFarPlane(nullptr), 920.0);
    camera.SetNearPlane(0.0);
    EXPECT_EQ(camera.GetNearPlane(), 460.0);
    EXPECT_EQ(camera.farPlaneDirty, 1);
    // Only a plane below one unit is refused.
    camera.SetNearPlane(1.0);
    EXPECT_EQ(camera.GetNearPlane(), 1.0);
    camera.SetNearPlane(1.5);
    EXPECT_EQ(camera.GetNearPlane(), 1.5);
    camera.SetNearPlane(0.999);
    EXPECT_EQ(camera.GetNearPlane(), 460.0);
    EXPECT_FALSE(camera.IsReady());
    Matrix44 view;
    EXPECT_FALSE(camera.GetViewMatrix(view));
    EXPECT_EQ(camera.GetHeading(), 0.0);
    ControlledCamera free(Resolver(), &clock);
    EXPECT_EQ(free.smoothingRate, double(0.05f));
}

TEST_F(WorldCameraTest, FitViewport)
{
    struct Case {
        int32_t height;
        int32_t width;
        float limits[4];
        float vertical;
        float horizontal;
        int32_t fittedWidth;
        int32_t fittedHeight;
    };
    const float none[4] = { -1.0f, -1.0f, -1.0f, -1.0f };
    const Case cases[] = {
        { 300, 400, { none[0], none[1], none[2], none[3] }, 60.0f, 80.0f, 400, 300 },
        { 434, 800, { none[0], none[1], none[2], none[3] }, 90.0f, 90.0f * 800.0f / 434.0f, 800, 434 },
        { 384, 300, { none[0], none[1], none[2], none[3] }, 75.0f, 75.0f * 300.0f / 384.0f, 300, 384 },
        // The horizontal minimum binds: the vertical limit applies and the height shrinks.
        { 600, 400, { 50.0f, 40.0f, 70.0f, 100.0f }, 40.0f, 70.0f, 400, 228 },
        // The horizontal maximum binds: the width shrinks.
        { 334, 2000, { 50.0f, 40.0f, 70.0f, 100.0f }, 50.0f, 100.0f, 668, 334 },
        // Sizes and limits of 0 or below never divide.
        { 0, 0, { 50.0f, 40.0f, 70.0f, 100.0f }, 60.0f, 60.0f, 0, 0 },
        { -7, 640, { 50.0f, 40.0f, 70.0f, 100.0f }, 60.0f, 60.0f, 640, -7 },
        { 480, 640, { 50.0f, 0.0f, 0.0f, 0.0f }, 90.0f, 120.0f, 640, 480 },
        { 480, 640, { 50.0f, 40.0f, -3.0f, 70.0f }, 50.0f, 70.0f, 640, 480 },
        { 480, 640, { 50.0f, 40.0f, 200.0f, 300.0f }, 40.0f, 200.0f, 640, 128 },
        { 480, 640, { 50.0f, 40.0f, 70.0f, 1.0f }, 50.0f, 1.0f, 8, 480 },
        { 480, 640, { 50.0f, -40.0f, 70.0f, 100.0f }, 50.0f, 100.0f, 640, 480 },
        // One side of 0 is enough to skip the division; a side of 1 is a real viewport.
        { 0, 640, { 50.0f, 40.0f, 70.0f, 100.0f }, 60.0f, 60.0f, 640, 0 },
        { 480, 0, { 50.0f, 40.0f, 70.0f, 100.0f }, 90.0f, 90.0f, 0, 480 },
        { 1, 2, { none[0], none[1], none[2], none[3] }, 60.0f, 120.0f, 2, 1 },
        { 480, 1, { none[0], none[1], none[2], none[3] }, 90.0f, 0.1875f, 1, 480 },
        // Any positive minimum applies, 1 as well.
        { 480, 2, { 50.0f, 40.0f, 1.0f, 100.0f }, 40.0f, 1.0f, 2, 80 },
        // A horizontal view exactly at the minimum or the maximum is left alone.
        { 480, 640, { 50.0f, 40.0f, 120.0f, 200.0f }, 90.0f, 120.0f, 640, 480 },
        { 480, 640, { 50.0f, 40.0f, 70.0f, 120.0f }, 90.0f, 120.0f, 640, 480 },
        // The minimum makes the vertical view 112.5: a vertical limit up to 2 away keeps it,
        // one further away replaces it and shrinks the height.
        { 480, 640, { 50.0f, 110.5f, 150.0f, 200.0f }, 112.5f, 150.0f, 640, 480 },
        { 480, 640, { 50.0f, 110.0f, 150.0f, 200.0f }, 110.0f, 150.0f, 640, 468 },
        // The maximum makes the vertical view 75: the same 2-unit tolerance, then the width shrinks.
        { 480, 640, { 73.0f, 40.0f, 70.0f, 100.0f }, 75.0f, 100.0f, 640, 480 },
        { 480, 640, { 73.5f, 40.0f, 70.0f, 100.0f }, 75.0f, 100.0f, 640, 480 },
        { 480, 640, { 77.5f, 40.0f, 70.0f, 100.0f }, 77.5f, 100.0f, 618, 480 },
        // A fitted side too large for an integer leaves the viewport as it is.
        { 480, 640, { 50.0f, 1e30f, 200.0f, 300.0f }, 1e30f, 200.0f, 640, 480 },
        { 480, 640, { 1e-30f, 40.0f, 70.0f, 100.0f }, 1e-30f, 100.0f, 640, 480 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << "x" << c.width << " limits " << c.limits[0]);
        WorldCamera camera(Resolver(), &clock);
        camera.SetFieldOfViewRange(60.0f, 90.0f);
        camera.SetFieldOfViewLimits(c.limits[0], c.limits[1], c.limits[2], c.limits[3]);
        camera.FitViewport(c.height, c.width);
        if (c.vertical != 0.0f) {
            EXPECT_NEAR(camera.verticalFieldOfView, c.vertical, 1e-3f);
        }
        EXPECT_NEAR(camera.horizontalFieldOfView, c.horizontal, 1e-3f);
        EXPECT_TRUE(std::isfinite(camera.verticalFieldOfView));
        if (c.fittedWidth != 0) {
            EXPECT_EQ(camera.GetViewportSize().width, c.fittedWidth);
        }
        EXPECT_EQ(camera.GetViewportSize().height, c.fittedHeight);
    }
    WorldCamera camera(Resolver(), &clock);
    camera.SetFieldOfViewLimits(0.0f, 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(camera.fieldOfViewLimits[3], -1.0f);
}

TEST_F(WorldCameraTest, ViewMatrixIsTheLeftHandedLookAt)
{
    const Vector3d eyes[] = { { 0, 0, 0 }, { 3200, 900, -4500 }, { -120.5, 33, 7000 }, { 10, 2000, 10 } };
    const Vector3d targets[] = { { 0, 0, 100 }, { 3300, 400, -200 }, { 5000, -800, 2 }, { 11, 0, 13 } };
    for (size_t i = 0; i < std::size(eyes); ++i) {
        ControlledCamera camera(Resolver(), &clock);
        MakeFixed(camera, eyes[i], targets[i]);
        Matrix44 view;
        ASSERT_TRUE(camera.GetViewMatrix(view));
        const glm::vec3 e(eyes[i].x, eyes[i].y, eyes[i].z);
        const glm::vec3 t(targets[i].x, targets[i].y, targets[i].z);
        ExpectMatrixNear(view, glm::lookAtLH(e, t, glm::vec3(0, 1, 0)));
    }
    // Looking straight down the up axis takes z as up instead.
    ControlledCamera down(Resolver(), &clock);
    MakeFixed(down, { 0, 1000, 0 }, { 0, 0, 0 });
    Matrix44 view;
    ASSERT_TRUE(down.GetViewMatrix(view));
    ExpectMatrixNear(view, glm::lookAtLH(glm::vec3(0, 1000, 0), glm::vec3(0), glm::vec3(0, 0, 1)));
}

TEST_F(WorldCameraTest, RollTurnsUpAboutTheViewDirection)
{
    for (double roll : { 0.3, -1.2, 1.0, 2.5 }) {
        ControlledCamera camera(Resolver(), &clock);
        camera.SetEyeController(CameraEyeController::kPathTimed, true);
        camera.SetTargetController(CameraTargetController::kFixed, true);
        CameraCurve curve = StraightCurve({ { 100, 200, 300 }, { 900, 200, 300 } });
        curve.rolls = { roll, roll };
        static_cast<PathEyeController*>(camera.eyeController.Get())->path.AppendSegment(curve);
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted({ 400, -100, 2300 });
        Matrix44 view;
        ASSERT_TRUE(camera.GetViewMatrix(view));
        const glm::vec3 eye(100, 200, 300);
        const glm::vec3 target(400, -100, 2300);
        const glm::vec3 direction = glm::normalize(target - eye);
        const glm::vec3 up = glm::vec3(glm::rotate(glm::mat4(1.0f), float(roll), direction) * glm::vec4(0, 1, 0, 0));
        ExpectMatrixNear(view, glm::lookAtLH(eye, target, up));
    }
}

// A follow with a transition blends the look-at point with 1 - (remaining / 2000)^3.
TEST_F(WorldCameraTest, TransitionIsSevenEighthsOfTheWayAfterOneSecond)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 5);
    player->position = { 10000.0f, 0.0f, 5000.0f };
    WorldCamera camera(Resolver(), &clock);
    MakeFixed(camera, { 0, 3000, 0 }, { 0, 0, 0 });
    camera.AddShake(1, 10, 1, 0, 0);
    camera.FollowEntityWithTransition(player);
    EXPECT_EQ(camera.GetState(), WorldCamera::kFollowingWithBlend);
    EXPECT_EQ(camera.Effects().Count(), 0u);
    EXPECT_EQ(camera.followedEntity.Get(), player.Get());
    struct Check {
        uint64_t ms;
        double share;
    };
    const Check checks[] = { { 500, 1.0 - 0.75 * 0.75 * 0.75 }, { 1000, 0.875 }, { 2000, 1.0 } };
    for (const Check& check : checks) {
        Advance(check.ms);
        camera.Tick(nullptr, 300, 400, 0.02f);
        Vector3d lookAt;
        ASSERT_TRUE(camera.GetTargetPosition(lookAt));
        EXPECT_NEAR(lookAt.x, 10000.0 * check.share, 1e-6) << check.ms;
        EXPECT_NEAR(lookAt.y, 400.0 * check.share, 1e-6) << check.ms;
        EXPECT_NEAR(lookAt.z, 5000.0 * check.share, 1e-6) << check.ms;
    }
    EXPECT_EQ(camera.transitionActive, 0);
}

TEST_F(WorldCameraTest, FixedLook)
{
    struct Case {
        const char* what;
        Vector3d eye;
        Vector3d current;
        Vector3d wanted;
        int32_t step;
        int32_t rate;
        Vector3d smoothed; // after ten frames
        Vector3d output;
    };
    const double sideways = 1000.0 * 0.41421361;
    const Case cases[] = {
        { "rate 100 jumps", { 0, 1500, -3000 }, { 0, 0, 0 }, { 500, 0, 0 }, 0, 100, { 500, 0, 0 }, { 500, 0, 0 } },
        { "rate 0 step 0 holds", { 0, 1500, -3000 }, { 0, 0, 0 }, { 500, 0, 0 }, 0, 0, { 0, 0, 0 }, { 0, 0, 0 } },
        { "straight above looks aside", { 0, 1000, 0 }, { 0, 0, 0 }, { 0, 0, 0 }, 0, 100, { 0, 0, 0 }, { 0, 0, sideways } },
        { "too flat is pitched down", { 0, 0, -3000 }, { 0, 0, 0 }, { 0, 0, 0 }, 0, 100, { 0, 0, 0 }, { 0, -3000 * 0.41421357, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldCamera camera(Resolver(), &clock);
        MakeFixed(camera, c.eye, c.current);
        camera.LookAtPoint(c.wanted.x, c.wanted.y, c.wanted.z, c.step, c.rate, false, c.current);
        ASSERT_EQ(camera.GetState(), WorldCamera::kFixedLook);
        for (int frame = 0; frame < 10; ++frame)
            camera.Tick(nullptr, 300, 400, 0.02f);
        auto* fixed = static_cast<FixedTargetController*>(camera.targetController.Get());
        EXPECT_LT(Distance(fixed->smoothed, c.smoothed), 1e-6);
        EXPECT_LT(Distance(fixed->output, c.output), 1e-3);
    }
    // A turn rate of 50 per mille moves the point 5% of the chord in the first frame.
    WorldCamera camera(Resolver(), &clock);
    MakeFixed(camera, { 0, 2000, -2000 }, { -1000, 0, 0 });
    camera.LookAtPoint(1000, 0, 0, 0, 50, false, { -1000, 0, 0 });
    camera.Tick(nullptr, 300, 400, 0.02f);
    auto* fixed = static_cast<FixedTargetController*>(camera.targetController.Get());
    EXPECT_NEAR(fixed->smoothed.x, -900.0, 1e-9);
    // A turn step of a quarter turn (512 x 8 of 16384) is more than the 0.68 rad between the
    // two points: the point arrives in one frame and goes no further.
    WorldCamera wide(Resolver(), &clock);
    MakeFixed(wide, { 0, 2000, -2000 }, { -1000, 0, 0 });
    wide.LookAtPoint(1000, 0, 0, 512, 0, false, { -1000, 0, 0 });
    wide.Tick(nullptr, 300, 400, 0.02f);
    auto* arrived = static_cast<FixedTargetController*>(wide.targetController.Get());
    EXPECT_EQ(arrived->smoothed, (Vector3d { 1000, 0, 0 }));
}

// A fixed look-at point set twice: the first set places it, the second is reached by smoothing
// in every mode (no jump on the first frame, arrival in the end).
TEST_F(WorldCameraTest, FixedPointSetTwiceJumpsThenSmooths)
{
    for (int32_t mode : { 0, 1, 2 }) {
        SCOPED_TRACE(mode);
        ControlledCamera camera(Resolver(), &clock);
        camera.smoothingMode = mode;
        camera.target.acceleration[0] = 2000.0;
        camera.target.acceleration[1] = 2000.0;
        camera.target.acceleration[2] = 2000.0;
        for (double& m : camera.target.maxSpeed)
            m = 5000.0;
        for (double& k : camera.target.stiffness)
            k = 50.0;
        camera.target.damping = 2.0;
        MakeFixed(camera, { 0, 3000, -3000 }, { 100, 0, 0 });
        auto* fixed = static_cast<FixedTargetController*>(camera.targetController.Get());
        EXPECT_EQ(fixed->output, (Vector3d { 100, 0, 0 }));
        fixed->SetWanted({ 1100, 0, 0 });
        EXPECT_EQ(fixed->output, (Vector3d { 100, 0, 0 }));
        camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_GT(fixed->output.x, 100.0);
        EXPECT_LT(fixed->output.x, 600.0);
        for (int frame = 0; frame < 3000 && !(fixed->output == fixed->wanted); ++frame)
            camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_EQ(fixed->output, (Vector3d { 1100, 0, 0 }));
    }
}

// The smoothing step as the camera's own frame runs it, without a controller in between.
class SmoothingCamera : public ControlledCamera {
public:
    using ControlledCamera::ControlledCamera;
    using ControlledCamera::Smooth;
};

// One axis of the accelerate/brake smoothing: an axis brakes toward zero (never past it) when its
// speed cannot stop within the gap, v * v / (2 * a) > |gap|; else, below the maximum, it speeds up
// by a * dt toward the gap and stops at the maximum; at the maximum it keeps its speed. The gap
// and the speed are on x; y and z have neither and must stay put.
TEST_F(WorldCameraTest, AxisStepBrakesOrSpeedsUpTowardTheGap)
{
    struct Case {
        const char* what;
        double gap;
        double speed;
        double acceleration;
        double maximum;
        double newSpeed; // the axis speed the rule gives, before the 0.8 blend
    };
    // dt 0.5: the speed changes by half the acceleration.
    const Case cases[] = {
        { "from rest toward a positive gap", 1000.0, 0.0, 100.0, 1000.0, 50.0 },
        { "from rest toward a negative gap", -1000.0, 0.0, 100.0, 1000.0, -50.0 },
        { "a gap below one unit still pulls", 0.5, 0.0, 100.0, 1000.0, 50.0 },
        { "speeding up stops at the maximum", 4000.0, 800.0, 1000.0, 1000.0, 1000.0 },
        { "at the maximum the speed holds even away from the gap", -4000.0, 1000.0, 1000.0, 1000.0, 1000.0 },
        { "stopping exactly within the gap still speeds up", 50.0, 100.0, 100.0, 1000.0, 150.0 },
        { "stopping just past the gap brakes", 40.0, 100.0, 100.0, 1000.0, 50.0 },
        { "a negative speed brakes toward zero", -40.0, -100.0, 100.0, 1000.0, -50.0 },
        { "a speed away from the gap brakes toward zero", -40.0, 100.0, 100.0, 1000.0, 50.0 },
        { "braking stops at zero instead of reversing", 1.0, 20.0, 100.0, 1000.0, 0.0 },
        { "braking a negative speed stops at zero", -1.0, -20.0, 100.0, 1000.0, 0.0 },
        { "a slow speed brakes by the step", 0.25, 1.0, 1.0, 1000.0, 0.5 },
    };
    const float dt = 0.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmoothingCamera camera(Resolver(), &clock);
        camera.smoothingMode = 0;
        camera.stopDistance = 0; // never settle: the step itself is under test
        CameraSmoothing side;
        for (int axis = 0; axis < 3; ++axis) {
            side.acceleration[axis] = c.acceleration;
            side.maxSpeed[axis] = c.maximum;
        }
        const Vector3d start { 300.0, 200.0, 100.0 };
        Vector3d cur = start;
        Vector3d vel { c.speed, 0.0, 0.0 };
        camera.Smooth(cur, start + Vector3d { c.gap, 0.0, 0.0 }, vel, side, Quaterniond {}, dt);
        // The velocity moves 0.8 of the way to the new speed; the point moves by it for dt.
        const double blended = c.speed + (c.newSpeed - c.speed) * 0.8;
        EXPECT_NEAR(vel.x, blended, 1e-9);
        EXPECT_NEAR(cur.x, start.x + blended * 0.5, 1e-9);
        EXPECT_EQ(vel.y, 0.0);
        EXPECT_EQ(vel.z, 0.0);
        EXPECT_EQ(cur.y, start.y);
        EXPECT_EQ(cur.z, start.z);
    }
}

// Mode 0 smooths each world axis with its own acceleration; mode 1 first turns the gap into the
// frame of the look-at point and the eye, (a x b, a . b + sqrt(|a| |b|)) normalised. With the
// look-at point at (0, 0, 1) and the eye at (1, 0, 0) that frame turns a quarter about y: a
// gap along world z is smoothed by the x acceleration (or, as a spring, the x stiffness) and the
// result turned back onto z. Both the target and the eye side smooth so, each with its own
// parameters.
TEST_F(WorldCameraTest, FrameModeSmoothsEachSideInTheFrameOfTheLookAtAndTheEye)
{
    struct Case {
        const char* what;
        int32_t mode;
        bool eyeSide;
        double moved; // along z after one frame of 0.5 s
    };
    // Only x accelerates, by 1000: on world axes the z gap does not move; in the frame the speed
    // becomes 0.8 x 1000 x dt and the point moves by it for dt. The spring's x stiffness 0.001
    // gives the speed 0.001 x dt^2 x 2000 x 50 = 25.
    const Case cases[] = {
        { "target, world axes", 0, false, 0.0 },
        { "target, in the frame", 1, false, 0.8 * 500.0 * 0.5 },
        { "target, spring in the frame", 2, false, 25.0 * 0.5 },
        { "eye, world axes", 0, true, 0.0 },
        { "eye, in the frame", 1, true, 0.8 * 500.0 * 0.5 },
        { "eye, spring in the frame", 2, true, 25.0 * 0.5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlledCamera camera(Resolver(), &clock);
        camera.smoothingMode = c.mode;
        CameraSmoothing& side = c.eyeSide ? camera.eye : camera.target;
        side.acceleration[0] = 1000.0;
        side.acceleration[1] = 0.0;
        side.acceleration[2] = 0.0;
        for (double& m : side.maxSpeed)
            m = 10000.0;
        side.stiffness[0] = 0.001;
        MakeFixed(camera, { 1, 0, 0 }, { 0, 0, 1 });
        auto* fixedEye = static_cast<FixedEyeController*>(camera.eyeController.Get());
        auto* fixedTarget = static_cast<FixedTargetController*>(camera.targetController.Get());
        if (c.eyeSide)
            fixedEye->SetWanted({ 1, 0, 2000 });
        else
            fixedTarget->SetWanted({ 0, 0, 2001 });
        camera.Tick(nullptr, 300, 400, 0.5f);
        const Vector3d start = c.eyeSide ? Vector3d { 1, 0, 0 } : Vector3d { 0, 0, 1 };
        const Vector3d& moved = c.eyeSide ? fixedEye->current : fixedTarget->output;
        EXPECT_NEAR(moved.x, start.x, 1e-9);
        EXPECT_NEAR(moved.y, start.y, 1e-9);
        EXPECT_NEAR(moved.z, start.z + c.moved, 1e-9);
        // The other side had nothing to do.
        EXPECT_EQ(c.eyeSide ? fixedTarget->output : fixedEye->current, c.eyeSide ? (Vector3d { 0, 0, 1 }) : (Vector3d { 1, 0, 0 }));
    }
}

// The move routines on a camera that is ready and one that is not.
TEST_F(WorldCameraTest, MoveAndLookRoutines)
{
    struct Case {
        const char* what;
        bool eyeSide;
        int32_t rate;
        bool force;
        bool startsAtTarget;
    };
    const Case cases[] = {
        { "eye rate 100 forced", true, 100, true, true },
        { "eye rate 100 unforced", true, 100, false, false },
        { "eye rate 99 forced", true, 99, true, false },
        { "look rate 100", false, 100, false, true },
        { "look rate 99", false, 99, true, false },
    };
    const Vector3d wanted { 700, 800, 900 };
    const Vector3d current { 1, 2, 3 };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedPtr<TestEntity> player = MakeEntity(2, 1);
        WorldCamera camera(Resolver(), &clock);
        camera.FollowEntity(player, false);
        ASSERT_TRUE(camera.IsReady());
        if (c.eyeSide) {
            camera.MoveEyeTo(wanted.x, wanted.z, wanted.y, 10, c.rate, c.force, current);
            auto* fixed = static_cast<FixedEyeController*>(camera.eyeController.Get());
            EXPECT_EQ(fixed->wanted, wanted);
            EXPECT_EQ(fixed->current, c.startsAtTarget ? wanted : current);
            EXPECT_EQ(camera.savedEye->Type(), CameraEyeController::kOrbit);
        } else {
            camera.LookAtPoint(wanted.x, wanted.y, wanted.z, 10, c.rate, c.force, current);
            auto* fixed = static_cast<FixedTargetController*>(camera.targetController.Get());
            EXPECT_EQ(fixed->wanted, wanted);
            EXPECT_EQ(fixed->smoothed, c.startsAtTarget ? wanted : current);
            EXPECT_EQ(camera.savedTarget->Type(), CameraTargetController::kFollow);
        }
        EXPECT_EQ(camera.GetState(), WorldCamera::kFixedLook);
        // Back to following restores the saved controllers.
        camera.ReturnToFollow(player);
        EXPECT_EQ(camera.eyeController->Type(), CameraEyeController::kOrbit);
        EXPECT_EQ(camera.targetController->Type(), CameraTargetController::kFollow);
        EXPECT_EQ(camera.GetState(), WorldCamera::kReturningToFollow);
    }
    WorldCamera idle(Resolver(), &clock);
    idle.MoveEyeTo(1, 2, 3, 4, 100, true, current);
    idle.LookAtPoint(1, 2, 3, 4, 100, true, current);
    EXPECT_EQ(idle.GetState(), WorldCamera::kBuilt);
    EXPECT_FALSE(idle.eyeController);
    EXPECT_FALSE(idle.targetController);
}

// The player walks a square for 600 frames while the camera follows and the yaw is nudged.
TEST_F(WorldCameraTest, FollowingAWalkingEntityKeepsTheOrbitDistance)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 9);
    player->position = { 3200.0f, 0.0f, 3200.0f };
    WorldCamera camera(Resolver(), &clock);
    camera.FitViewport(300, 400);
    camera.FollowEntity(player, false);
    ASSERT_EQ(camera.GetState(), WorldCamera::kFollowing);
    double distance = -1.0;
    for (int frame = 0; frame < 600; ++frame) {
        const int side = (frame / 150) % 4;
        const float step = 16.0f;
        const float dx[] = { step, 0.0f, -step, 0.0f };
        const float dz[] = { 0.0f, step, 0.0f, -step };
        player->position = player->position + Vector3f { dx[side], 0.0f, dz[side] };
        if (frame % 40 < 10)
            camera.NudgeYawRight();
        Advance(20 * uint64_t(frame + 1));
        camera.Tick(nullptr, 300, 400, 0.02f);
        Vector3d eye;
        Vector3d base;
        Vector3d lookAt;
        ASSERT_TRUE(camera.GetEyePosition(eye));
        ASSERT_TRUE(camera.GetEyeAnchor(base));
        ASSERT_TRUE(camera.GetTargetPosition(lookAt));
        const Vector3d at { player->position.x, player->position.y, player->position.z };
        ASSERT_LT(Distance(base, at), 1e-6) << frame;
        ASSERT_LT(Distance(lookAt, at + Vector3d { 0, 400, 0 }), 1e-6) << frame;
        const double d = Distance(eye, base);
        if (frame > 0) {
            ASSERT_NEAR(d, distance, 1e-6) << frame;
        }
        distance = d;
        Matrix44 view;
        ASSERT_TRUE(camera.GetViewMatrix(view));
        for (float v : view.m)
            ASSERT_TRUE(std::isfinite(v)) << frame;
    }
    // zoom 256 at this height: 256 x ((pitch >> 3) x 12 + 2400) / 256 at the default pitch of
    // 1024 units, which reads back as 1023 or 1024.
    const double near3924 = std::sqrt(400.0 * 400.0 + 3924.0 * 3924.0);
    const double near3936 = std::sqrt(400.0 * 400.0 + 3936.0 * 3936.0);
    EXPECT_TRUE(std::fabs(distance - near3924) < 1e-6 || std::fabs(distance - near3936) < 1e-6) << distance;
    EXPECT_NE(camera.GetHeading(), 0.0);
}

// A jump and a new target each restart the move: from the value jumped to towards the target
// kept, or from the current value towards the new target; a jump clears the running terms but
// for the second, which takes the value.
TEST_F(WorldCameraTest, TransitionJumpsAndTargetsRestartTheMove)
{
    WorldCamera camera(Resolver(), &clock);
    struct Step {
        bool jump;
        int32_t value;
        int32_t current, target;
        double start, end, second;
    };
    const Step steps[] = {
        { false, 40, 0, 40, 0.0, 40.0, 0.0 },
        { true, -7, -7, 40, -7.0, 40.0, -7.0 },
        { false, 1000, -7, 1000, -7.0, 1000.0, -7.0 },
        { true, 2147483647, 2147483647, 1000, 2147483647.0, 1000.0, 2147483647.0 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        camera.transition.progress = 0.5;
        camera.transition.terms[0] = 3.0;
        camera.transition.terms[2] = 4.0;
        if (step.jump)
            camera.JumpTransitionTo(step.value);
        else
            camera.SetTransitionTarget(step.value);
        const WorldCamera::ValueTransition& t = camera.transition;
        EXPECT_EQ(camera.GetTransitionCurrent(), step.current);
        EXPECT_EQ(camera.GetTransitionTarget(), step.target);
        EXPECT_EQ(t.progress, 0.0);
        EXPECT_EQ(t.start, step.start);
        EXPECT_EQ(t.end, step.end);
        EXPECT_EQ(t.terms[1], step.second);
        // A new target leaves the running terms alone; a jump clears them.
        EXPECT_EQ(t.terms[0], step.jump ? 0.0 : 3.0);
        EXPECT_EQ(t.terms[2], step.jump ? 0.0 : 4.0);
    }
}

TEST_F(WorldCameraTest, NudgesActOncePerUpdate)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 9);
    WorldCamera camera(Resolver(), &clock);
    camera.NudgeYawRight();
    EXPECT_EQ(camera.yawVelocity, 0.0); // state 0: nudges do not act
    camera.FollowEntity(player, false);
    camera.NudgeYawRight();
    camera.NudgeYawRight();
    EXPECT_EQ(camera.yawVelocity, 12.0);
    camera.NudgePitchDown();
    EXPECT_EQ(camera.pitchVelocity, -6.0);
    camera.Tick(nullptr, 300, 400, 0.02f);
    camera.NudgeYawRight();
    EXPECT_EQ(camera.yawVelocity, 18.0);
    camera.StopRotation();
    EXPECT_EQ(camera.yawVelocity, 0.0);
    camera.controllersChangeable = 0;
    camera.Tick(nullptr, 300, 400, 0.02f);
    camera.NudgeYawLeft();
    EXPECT_EQ(camera.yawVelocity, 0.0);
}

// A scripted path from two curves runs to its end and reports it once.
TEST_F(WorldCameraTest, PlayedPathRunsToItsEnd)
{
    WorldCamera camera(Resolver(), &clock);
    const CameraCurve eyeCurve = StraightCurve({ { 0, 1000, 0 }, { 1000, 1000, 0 }, { 2000, 1000, 500 } });
    const CameraCurve targetCurve = StraightCurve({ { 0, 0, 3000 }, { 1000, 0, 3000 }, { 2000, 0, 3000 } });
    camera.PlayPath(CameraCurve::SubCurve(eyeCurve, 0, -1), targetCurve, 0.5f, 0.5f, 0.5f, 0.5f);
    ASSERT_TRUE(camera.IsReady());
    int frames = 0;
    while (!camera.TakePathFinished() && frames < 100) {
        camera.Tick(nullptr, 300, 400, 0.02f);
        ++frames;
    }
    // Two pieces at half a piece per tick; 50 x the single-precision tick falls a hair short of
    // a whole one, so the last hair takes a fifth frame.
    EXPECT_GE(frames, 4);
    EXPECT_LE(frames, 5);
    Vector3d eye;
    ASSERT_TRUE(camera.GetEyePosition(eye));
    EXPECT_LT(Distance(eye, { 2000, 1000, 500 }), 1e-6);
    Vector3d lookAt;
    ASSERT_TRUE(camera.GetTargetPosition(lookAt));
    EXPECT_LT(Distance(lookAt, { 2000, 0, 3000 }), 1e-6);
    EXPECT_FALSE(camera.TakePathFinished());
}

// The free camera advances a path target along its path each update, half a piece per tick
// here, and ends on the path's last point.
TEST_F(WorldCameraTest, FreeCameraAdvancesItsPathTarget)
{
    ControlledCamera camera(Resolver(), &clock);
    camera.SetEyeController(CameraEyeController::kFixed, true);
    static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted({ 0, 1000, 0 });
    camera.SetTargetController(CameraTargetController::kPathPieceRate, true);
    auto* target = static_cast<PathTargetController*>(camera.targetController.Get());
    target->path.AppendSegment(StraightCurve({ { 0, 0, 3000 }, { 1000, 0, 3000 }, { 2000, 0, 3000 } }));
    target->path.startSpeeds.push_back(0.5f);
    target->path.endSpeeds.push_back(0.5f);
    ASSERT_TRUE(camera.IsReady());
    Vector3d lookAt;
    ASSERT_TRUE(camera.GetTargetPosition(lookAt));
    EXPECT_LT(Distance(lookAt, { 0, 0, 3000 }), 1e-6);
    camera.Tick(nullptr, 300, 400, 0.02f);
    ASSERT_TRUE(camera.GetTargetPosition(lookAt));
    EXPECT_GT(lookAt.x, 0.0);
    EXPECT_LT(lookAt.x, 1000.0);
    for (int frame = 0; frame < 10; ++frame)
        camera.Tick(nullptr, 300, 400, 0.02f);
    ASSERT_TRUE(camera.GetTargetPosition(lookAt));
    EXPECT_LT(Distance(lookAt, { 2000, 0, 3000 }), 1e-6);
}

// The free camera fed by server bodies: a timed eye path drives a timeline target. A decoded
// path has no event ids, so entering its segments posts nothing.
TEST_F(WorldCameraTest, DecodedPathCameraRunsToItsEnd)
{
    const CameraCase& path = FindCase("path", "timed");
    const CameraCase& curve = FindCase("curve", "bend");
    ControlledCamera camera(Resolver(), &clock);
    camera.SetEyeController(CameraEyeController::kPathTimed, false);
    camera.SetTargetController(CameraTargetController::kTimeline, false);
    PacketBuffer eyeBody = BufferOf(path.body, path.body.size());
    ASSERT_TRUE(camera.eyeController->Decode(eyeBody, Resolver(), Ms()));
    PacketBuffer targetBody = BufferOf(curve.body, curve.body.size());
    ASSERT_TRUE(camera.targetController->Decode(targetBody, Resolver()));
    auto* eyePath = static_cast<PathEyeController*>(camera.eyeController.Get());
    eyePath->path.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 100, 0, 0 } }));
    eyePath->path.durations.push_back(0.5);
    eyePath->path.startSpeeds.push_back(1.0);
    eyePath->path.endSpeeds.push_back(1.0);
    ASSERT_TRUE(camera.IsReady());
    std::vector<int32_t> events;
    int frames = 0;
    for (; frames < 2000 && !eyePath->path.IsAtEnd(); ++frames) {
        camera.Tick(nullptr, 300, 400, 0.05f);
        camera.TakeEvents(events);
        Vector3d lookAt;
        ASSERT_TRUE(camera.GetTargetPosition(lookAt));
        Matrix44 view;
        ASSERT_TRUE(camera.GetViewMatrix(view));
    }
    EXPECT_LT(frames, 2000);
    EXPECT_EQ(eyePath->path.segmentIndex, 2);
    EXPECT_TRUE(events.empty());
    Vector3d eye;
    ASSERT_TRUE(camera.GetEyePosition(eye));
    EXPECT_LT(Distance(eye, { 100, 0, 0 }), 1e-6);
    // The timeline target reads the driver's distance (100 units into its last segment) on the
    // driver's first segment, the straight 1000 units: a tenth of the way along its own curve.
    Vector3d lookAt;
    ASSERT_TRUE(camera.GetTargetPosition(lookAt));
    auto* timeline = static_cast<TimelineTargetController*>(camera.targetController.Get());
    EXPECT_LT(Distance(lookAt, timeline->curve.PointAt(0.1)), 1e-3);
    // Unlinked, a timeline target has no look-at point.
    TimelineTargetController alone;
    alone.curve = timeline->curve;
    Vector3d untouched { 7, 7, 7 };
    EXPECT_FALSE(alone.GetLookAt(untouched));
    EXPECT_EQ(untouched, (Vector3d { 7, 7, 7 }));
    EXPECT_EQ(alone.GetAnchor(), (Vector3d {}));
}

TEST_F(WorldCameraTest, DecodedFreeFlightCameraStopsAtItsBounds)
{
    const CameraCase& flight = FindCase("flight", "orientation");
    const CameraCase& fixed = FindCase("fixed", "point");
    ControlledCamera camera(Resolver(), &clock);
    camera.SetEyeController(CameraEyeController::kFixed, false);
    camera.SetTargetController(CameraTargetController::kFreeFlight, false);
    PacketBuffer eyeBody = BufferOf(fixed.body, fixed.body.size());
    ASSERT_TRUE(camera.eyeController->Decode(eyeBody, Resolver(), Ms()));
    PacketBuffer flightBody = BufferOf(flight.body, flight.body.size());
    ASSERT_TRUE(camera.targetController->Decode(flightBody, Resolver()));
    auto* free = static_cast<FreeFlightTargetController*>(camera.targetController.Get());
    free->bounds[3] = 5000.0; // max x: the orientation turns forward onto +x
    for (int frame = 0; frame < 100; ++frame) {
        free->forward = 100.0f;
        camera.Tick(nullptr, 300, 400, 0.02f);
        Matrix44 view;
        ASSERT_TRUE(camera.GetViewMatrix(view));
        for (float v : view.m)
            ASSERT_TRUE(std::isfinite(v));
        // The free-flight view is the view of the free camera's pose.
        Matrix44 posed;
        ASSERT_TRUE(CameraTransform::ToViewMatrix(free->Pose(), posed));
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(view.m[k], posed.m[k]) << k;
    }
    camera.Tick(nullptr, 300, 400, 0.02f);
    Vector3d eye;
    ASSERT_TRUE(camera.GetEyePosition(eye));
    EXPECT_NEAR(eye.x, 5000.0, 1e-3);
    EXPECT_NEAR(eye.y, -33.25, 1e-3);
}

TEST_F(WorldCameraTest, Effects)
{
    WorldCamera camera(Resolver(), &clock);
    camera.AddShake(2, 10, 1, 0, 0);
    camera.AddShake(0, 5, 1, 0, 0);
    camera.AddShake(2, 30, 1, 0, 0);
    ASSERT_EQ(camera.Effects().Count(), 2u);
    auto* shake = static_cast<CameraShake*>(camera.Effects().Find(2));
    EXPECT_EQ(shake->amplitude, 30.0f);
    // Jitter 0 still adds a random offset in 0..1.
    for (int i = 0; i < 50; ++i) {
        shake->Advance(0.1f);
        const float base = std::sin(shake->phase) * shake->amplitude;
        EXPECT_GE(shake->value - base, 0.0f);
        EXPECT_LT(shake->value - base, 1.0f + 1e-5f);
    }
    // Script keys run 0..125 and wrap: the 127th effect replaces the one keyed 0.
    ControlledCamera free(Resolver(), &clock);
    CameraEffectKeys keys;
    for (int i = 0; i < 126; ++i)
        free.InsertEffect(CameraTurn::FromScript(keys.Next(), 100));
    EXPECT_EQ(free.Effects().Count(), 126u);
    const int32_t again = keys.Next();
    EXPECT_EQ(again, 0);
    free.InsertEffect(CameraSway::FromScript(again, 4, 4096, 2000));
    EXPECT_EQ(free.Effects().Count(), 126u);
    auto* sway = static_cast<CameraSway*>(free.Effects().Find(0));
    ASSERT_EQ(sway->Tag(), CameraEffect::kSway);
    EXPECT_NEAR(sway->amplitude, std::numbers::pi / 2.0, 1e-6);
    EXPECT_NEAR(sway->rate, 2.0f, 1e-6f);
    // A turn effect rotates the view about y: the view matrix equals the plain one turned.
    ControlledCamera turned(Resolver(), &clock);
    MakeFixed(turned, { 0, 0, 0 }, { 0, 0, 100 });
    turned.InsertEffect(CameraTurn::FromScript(1, 4096));
    Matrix44 view;
    ASSERT_TRUE(turned.GetViewMatrix(view));
    const glm::mat4 expected = glm::lookAtLH(glm::vec3(0), glm::vec3(0, 0, 100), glm::vec3(0, 1, 0));
    const glm::mat4 turnY = glm::rotate(glm::mat4(1.0f), float(std::numbers::pi / 2.0), glm::vec3(0, 1, 0));
    ExpectMatrixNear(view, turnY * expected);
}

class FlatGround : public CameraGround {
public:
    bool GetGroundHeight(int32_t level, double, double, double& height) override
    {
        levels.push_back(level);
        height = ground;
        return true;
    }
    bool IsRaisedTile(int32_t, int32_t) override { return raised; }
    double ground { 0.0 };
    bool raised { false };
    std::vector<int32_t> levels;
};

TEST_F(WorldCameraTest, EyeKeepsAboveTheGround)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 3, 1);
    player->position = { 5000.0f, 1000.0f, 5000.0f };
    WorldCamera camera(Resolver(), &clock);
    camera.FollowEntity(player, false);
    camera.Tick(nullptr, 300, 400, 0.02f);
    Vector3d eye;
    ASSERT_TRUE(camera.GetEyePosition(eye));
    const double lowEye = eye.y;
    FlatGround ground;
    ground.ground = lowEye + 600.0;
    ground.raised = true;
    camera.Tick(&ground, 300, 400, 0.02f);
    camera.Tick(&ground, 300, 400, 0.02f);
    ASSERT_TRUE(camera.GetEyePosition(eye));
    EXPECT_GT(eye.y, lowEye + 600.0);
    ASSERT_FALSE(ground.levels.empty());
    EXPECT_EQ(ground.levels.front(), 2); // level 1, one higher on a raised tile

    ControlledCamera fixed(Resolver(), &clock);
    MakeFixed(fixed, { 100, 50, 100 }, { 0, 0, 0 });
    static_cast<FixedEyeController*>(fixed.eyeController.Get())->groundFlag = 1;
    FlatGround flat;
    flat.ground = 300.0;
    fixed.Tick(&flat, 300, 400, 0.02f);
    ASSERT_TRUE(fixed.GetEyePosition(eye));
    EXPECT_EQ(eye.y, 812.0);
}

TEST_F(WorldCameraTest, RebindEntitiesFindsTheRecreatedEntity)
{
    SharedPtr<TestEntity> first = MakeEntity(2, 42);
    WorldCamera camera(Resolver(), &clock);
    camera.FollowEntity(first, false);
    entities.clear();
    first = {};
    EXPECT_FALSE(camera.targetController->GetEntity());
    SharedPtr<TestEntity> second = MakeEntity(2, 42);
    camera.RebindEntities();
    EXPECT_EQ(camera.targetController->GetEntity().Get(), second.Get());
    EXPECT_EQ(camera.eyeController->GetEntity().Get(), second.Get());
}

// Following another entity binds the target and the orbiting eye to it, also when the entity
// followed before is gone.
TEST_F(WorldCameraTest, FollowingAnotherEntityBindsBothControllersToIt)
{
    SharedPtr<TestEntity> first = MakeEntity(2, 1);
    SharedPtr<TestEntity> second = MakeEntity(2, 2);
    WorldCamera camera(Resolver(), &clock);
    camera.FollowEntity(first, false);
    ASSERT_EQ(camera.targetController->GetEntity().Get(), first.Get());
    ASSERT_EQ(camera.eyeController->GetEntity().Get(), first.Get());
    camera.FollowEntity(second, false);
    EXPECT_EQ(camera.targetController->GetEntity().Get(), second.Get());
    EXPECT_EQ(camera.eyeController->GetEntity().Get(), second.Get());

    entities.erase(entities.begin() + 1);
    second = {};
    ASSERT_FALSE(camera.targetController->GetEntity());
    SharedPtr<TestEntity> third = MakeEntity(2, 3);
    camera.FollowEntity(third, false);
    EXPECT_EQ(camera.targetController->GetEntity().Get(), third.Get());
    EXPECT_EQ(camera.eyeController->GetEntity().Get(), third.Get());
}

// A ground whose heights are known per level and whose raised tiles are listed.
class TiledGround : public CameraGround {
public:
    bool GetGroundHeight(int32_t level, double, double, double& height) override
    {
        const auto found = heights.find(level);
        if (found == heights.end())
            return false;
        height = found->second;
        return true;
    }
    bool IsRaisedTile(int32_t tileX, int32_t tileZ) override { return raised.count({ tileX, tileZ }) != 0; }
    std::map<int32_t, double> heights;
    std::set<std::pair<int32_t, int32_t>> raised;
};

// A fixed eye with its ground flag keeps at least 512 above the ground of its level, read one
// level higher on a raised tile (tile = world unit >> 9); it is never pulled down, and where no
// height is known it stays.
TEST_F(WorldCameraTest, FixedEyeKeepsAboveTheGroundOfItsTile)
{
    struct Case {
        const char* what;
        Vector3d eye;
        bool knownHeights;
        double expectedY;
    };
    // Level 0 lies at 300, level 1 at 1000; only tile (1, 2) is raised.
    const Case cases[] = {
        { "below the ground plus 512 rises to it", { 100, 50, 100 }, true, 812.0 },
        { "already high enough stays", { 100, 2000, 100 }, true, 2000.0 },
        { "no known height leaves it", { 100, 50, 100 }, false, 50.0 },
        { "a raised tile reads the level above", { 700, 50, 1100 }, true, 1512.0 },
        { "the last unit of a raised tile", { 1023, 50, 1535 }, true, 1512.0 },
        { "the tile after a raised one", { 1024, 50, 1100 }, true, 812.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlledCamera camera(Resolver(), &clock);
        MakeFixed(camera, c.eye, { 0, 0, 0 });
        static_cast<FixedEyeController*>(camera.eyeController.Get())->groundFlag = 1;
        TiledGround ground;
        if (c.knownHeights)
            ground.heights = { { 0, 300.0 }, { 1, 1000.0 } };
        ground.raised = { { 1, 2 } };
        camera.Tick(&ground, 300, 400, 0.02f);
        Vector3d eye;
        ASSERT_TRUE(camera.GetEyePosition(eye));
        EXPECT_EQ(eye.y, c.expectedY);
        EXPECT_EQ(eye.x, c.eye.x);
        EXPECT_EQ(eye.z, c.eye.z);
    }
}

// The orbit's angles in 2048 units: read from its wanted orientation, or the cached pair when
// the orbit holds one and both read values lie within 2 of it (across the wrap too); a cache
// further off is dropped. Only a ready orbit answers; SetEyeOrientation also needs changeable
// controllers.
TEST_F(WorldCameraTest, EyeAnglesReportTheCacheOnlyWhileTheOrientationStaysNearIt)
{
    struct Case {
        const char* what;
        int32_t pitch; // 2048 units
        int32_t yaw;
        int32_t pitchOff; // the cache, relative to the read angles
        int32_t yawOff;
        bool cacheKept;
    };
    const Case cases[] = {
        { "both 2 away", 128, 1024, 2, -2, true },
        { "pitch 3 away", 128, 1024, 3, 0, false },
        { "yaw 3 away", 128, 1024, 0, -3, false },
        { "yaw 2 below, near the wrap", 128, 0, 0, -2, true },
        { "yaw 2 above, near the wrap", 128, 0, 0, 2, true },
        { "yaw 3 above, near the wrap", 128, 0, 0, 3, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedPtr<TestEntity> player = MakeEntity(2, 1);
        WorldCamera camera(Resolver(), &clock);
        camera.FollowEntity(player, false);
        ASSERT_TRUE(camera.IsReady());
        auto* orbit = static_cast<OrbitEyeController*>(camera.eyeController.Get());
        const Quaterniond q = QuaternionFromPitchYaw(c.pitch * 8, c.yaw * 8);
        orbit->BlendOrientation(q, 0, 0);
        Quaterniond orientation;
        ASSERT_TRUE(camera.GetEyeOrientation(orientation));
        EXPECT_EQ(orientation, q);
        // Without a cache: read back from the quaternion, at most a unit off what was set.
        int32_t read[2] = { -1, -1 };
        ASSERT_TRUE(camera.GetEyeAngles(orientation, read));
        EXPECT_EQ(orientation, q);
        EXPECT_LE(std::abs(read[0] - c.pitch), 1);
        EXPECT_LE(std::min((read[1] - c.yaw) & 2047, (c.yaw - read[1]) & 2047), 1);
        const int32_t cachedPitch = (read[0] + c.pitchOff) & 2047;
        const int32_t cachedYaw = (read[1] + c.yawOff) & 2047;
        camera.SetEyeOrientation(q, cachedPitch, cachedYaw);
        EXPECT_EQ(orbit->angleCached, 1);
        int32_t angles[2] = { -1, -1 };
        ASSERT_TRUE(camera.GetEyeAngles(orientation, angles));
        EXPECT_EQ(angles[0], c.cacheKept ? cachedPitch : read[0]);
        EXPECT_EQ(angles[1], c.cacheKept ? cachedYaw : read[1]);
        EXPECT_EQ(orbit->angleCached, c.cacheKept ? 1 : 0);
    }

    // Unchangeable controllers keep the orientation and take no cache.
    SharedPtr<TestEntity> player = MakeEntity(2, 2);
    WorldCamera locked(Resolver(), &clock);
    locked.FollowEntity(player, false);
    locked.controllersChangeable = 0;
    Quaterniond before;
    ASSERT_TRUE(locked.GetEyeOrientation(before));
    locked.SetEyeOrientation(QuaternionFromPitchYaw(2000, 3000), 250, 375);
    Quaterniond after;
    ASSERT_TRUE(locked.GetEyeOrientation(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(static_cast<OrbitEyeController*>(locked.eyeController.Get())->angleCached, 0);
    // Changeable again, the same call turns the orbit and takes the cache.
    locked.controllersChangeable = 1;
    locked.SetEyeOrientation(QuaternionFromPitchYaw(2000, 3000), 250, 375);
    ASSERT_TRUE(locked.GetEyeOrientation(after));
    EXPECT_EQ(after, QuaternionFromPitchYaw(2000, 3000));
    EXPECT_EQ(static_cast<OrbitEyeController*>(locked.eyeController.Get())->angleCached, 1);

    // A fixed eye has no orientation: the identity and false.
    ControlledCamera fixed(Resolver(), &clock);
    MakeFixed(fixed, { 0, 0, 0 }, { 0, 0, 100 });
    Quaterniond none { 1, 2, 3, 4 };
    EXPECT_FALSE(fixed.GetEyeOrientation(none));
    EXPECT_EQ(none, Quaterniond {});
    int32_t angles[2] = { -1, -1 };
    none = { 1, 2, 3, 4 };
    EXPECT_FALSE(fixed.GetEyeAngles(none, angles));
    EXPECT_EQ(none, Quaterniond {});
}

// While following, with or without a blend, each update turns the orbit by the nudge velocity:
// the update right after a nudge keeps the velocity and lets the next nudge act; an update
// without one halves it.
TEST_F(WorldCameraTest, NudgesSettleWhileFollowingWithOrWithoutABlend)
{
    for (const bool blend : { false, true }) {
        SCOPED_TRACE(blend ? "following with a blend" : "following");
        SharedPtr<TestEntity> player = MakeEntity(2, 9);
        WorldCamera camera(Resolver(), &clock);
        if (blend)
            camera.FollowEntityWithTransition(player);
        else
            camera.FollowEntity(player, false);
        ASSERT_EQ(camera.GetState(), blend ? WorldCamera::kFollowingWithBlend : WorldCamera::kFollowing);
        camera.NudgeYawRight();
        EXPECT_EQ(camera.yawVelocity, 12.0);
        camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_EQ(camera.yawVelocity, 12.0);
        camera.NudgeYawRight();
        EXPECT_EQ(camera.yawVelocity, 18.0);
        camera.Tick(nullptr, 300, 400, 0.02f);
        camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_EQ(camera.yawVelocity, 9.0);
        // Only the return to following ends in plain following.
        EXPECT_EQ(camera.GetState(), blend ? WorldCamera::kFollowingWithBlend : WorldCamera::kFollowing);
    }
}

// A fixed eye move steps each axis by step + rate / 1000 of what is left toward the wanted point,
// never past it; an axis already there stays.
TEST_F(WorldCameraTest, FixedEyeMoveStepsEachAxisTowardTheWantedPoint)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 4);
    WorldCamera camera(Resolver(), &clock);
    camera.FollowEntity(player, false);
    ASSERT_TRUE(camera.IsReady());
    // Wanted (1000, -1000, 5); step 10, rate 50 (0.05 of the gap).
    camera.MoveEyeTo(1000, 5, -1000, 10, 50, false, { 0, 0, 0 });
    auto* fixed = static_cast<FixedEyeController*>(camera.eyeController.Get());
    ASSERT_EQ(fixed->current, (Vector3d { 0, 0, 0 }));
    camera.Tick(nullptr, 300, 400, 0.02f);
    EXPECT_DOUBLE_EQ(fixed->current.x, 0.0 + 10.0 + 0.05 * 1000.0);
    EXPECT_DOUBLE_EQ(fixed->current.y, 0.0 - 10.0 - 0.05 * 1000.0);
    EXPECT_EQ(fixed->current.z, 5.0); // 10.25 would pass the wanted 5
    camera.MoveEyeTo(60, 5, 7, 10, 50, false, fixed->current);
    camera.Tick(nullptr, 300, 400, 0.02f);
    EXPECT_EQ(fixed->current.x, 60.0);
    EXPECT_DOUBLE_EQ(fixed->current.y, -60.0 + 10.0 + 0.05 * 67.0);
    EXPECT_EQ(fixed->current.z, 5.0);
}

// Each axis moves by the step plus the rate's share of its own gap, whatever the gap's size:
// a gap of one unit or less is still closed gradually, in the gap's direction.
TEST_F(WorldCameraTest, FixedEyeMoveClosesSmallGapsByTheRateShare)
{
    struct Case {
        Vector3d wanted;
        int32_t step;
        int32_t rate;
        Vector3d afterOneUpdate;
    };
    const Case cases[] = {
        { { 1.0, -0.5, 0.5 }, 0, 50, { 0.05, -0.025, 0.025 } },
        { { -1.0, 0.5, -0.5 }, 0, 50, { -0.05, 0.025, -0.025 } },
        { { 1.0, -1.0, 0.0 }, 1, 50, { 1.0, -1.0, 0.0 } },
        { { 4.0, -4.0, 0.0 }, 1, 50, { 1.2, -1.2, 0.0 } },
        // A rate of 100 places the eye at once, started from the given point or not.
        { { 700.0, 800.0, 900.0 }, 10, 100, { 700.0, 800.0, 900.0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wanted " << c.wanted.x << ", " << c.wanted.y << ", " << c.wanted.z);
        SharedPtr<TestEntity> player = MakeEntity(2, 4);
        WorldCamera camera(Resolver(), &clock);
        camera.FollowEntity(player, false);
        ASSERT_TRUE(camera.IsReady());
        camera.MoveEyeTo(c.wanted.x, c.wanted.z, c.wanted.y, c.step, c.rate, false, { 0, 0, 0 });
        ASSERT_EQ(camera.GetState(), WorldCamera::kFixedLook);
        auto* fixed = static_cast<FixedEyeController*>(camera.eyeController.Get());
        ASSERT_EQ(fixed->current, (Vector3d { 0, 0, 0 }));
        camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_NEAR(fixed->current.x, c.afterOneUpdate.x, 1e-12);
        EXPECT_NEAR(fixed->current.y, c.afterOneUpdate.y, 1e-12);
        EXPECT_NEAR(fixed->current.z, c.afterOneUpdate.z, 1e-12);
    }
}

// Following plainly, with a blend or returning from a fixed look, the orbit distance is set
// from the viewport height: zoom = 256 + t x 64 / 100 with t = clamp(height - 334, 0, 100),
// distance = zoom x 2400 / 256 at a level orbit.
TEST_F(WorldCameraTest, OrbitDistanceIsSetInEveryFollowingState)
{
    enum class Start { kPlain, kBlend, kReturn };
    struct Case {
        const char* what;
        Start start;
        int32_t height;
        int32_t state;
        double distance;
    };
    const Case cases[] = {
        { "following, small", Start::kPlain, 300, WorldCamera::kFollowing, 2400.0 },
        { "following, large", Start::kPlain, 434, WorldCamera::kFollowing, 3000.0 },
        { "blend, half way", Start::kBlend, 384, WorldCamera::kFollowingWithBlend, 2700.0 },
        { "returning, large", Start::kReturn, 500, WorldCamera::kReturningToFollow, 3000.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedPtr<TestEntity> player = MakeEntity(2, 4);
        WorldCamera camera(Resolver(), &clock);
        camera.FollowEntity(player, false);
        camera.Tick(nullptr, 300, 400, 0.02f);
        if (c.start == Start::kBlend) {
            camera.FollowEntityWithTransition(player);
        } else if (c.start == Start::kReturn) {
            camera.MoveEyeTo(100, 200, 300, 0, 100, true, { 0, 0, 0 });
            camera.ReturnToFollow(player);
        }
        ASSERT_EQ(camera.eyeController->Type(), CameraEyeController::kOrbit);
        auto* orbit = static_cast<OrbitEyeController*>(camera.eyeController.Get());
        orbit->wantedOrientation = {};
        orbit->currentOrientation = {};
        orbit->offsetEnd.z = 0.0;
        camera.Tick(nullptr, c.height, 400, 0.02f);
        EXPECT_EQ(camera.GetState(), c.state);
        EXPECT_EQ(orbit->offsetEnd.z, c.distance);
    }
}

// The heading is the orbit's yaw (pi - atan2 of the turned offset's x and z when that is
// positive, else -(atan2 + pi)) with 2 pi added to a negative one; the yaw query answers the
// yaw itself. A camera that is not ready answers 0 and leaves the angles alone.
TEST_F(WorldCameraTest, HeadingIsTheOrbitYawMadePositive)
{
    const double pi = std::numbers::pi;
    struct Case {
        Vector3d offset;
        double yaw;
        double heading;
    };
    const Case cases[] = {
        { { 0.0, 400.0, -4500.0 }, 0.0, 0.0 },
        { { 4500.0 * std::sin(2.6), 400.0, 4500.0 * std::cos(2.6) }, pi - 2.6, pi - 2.6 },
        { { 4500.0, 400.0, 0.0 }, pi / 2.0, pi / 2.0 },
        { { -4500.0, 400.0, 0.0 }, -pi / 2.0, 1.5 * pi },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset.x << ", " << c.offset.z);
        SharedPtr<TestEntity> player = MakeEntity(2, 4);
        WorldCamera camera(Resolver(), &clock);
        camera.FollowEntity(player, false);
        ASSERT_TRUE(camera.IsReady());
        ASSERT_EQ(camera.eyeController->Type(), CameraEyeController::kOrbit);
        auto* orbit = static_cast<OrbitEyeController*>(camera.eyeController.Get());
        orbit->currentOrientation = {};
        orbit->offsetEnd = c.offset;
        orbit->cachedPitch = 11;
        orbit->cachedYaw = 22;
        EXPECT_NEAR(camera.GetHeading(), c.heading, 1e-12);
        float value = -1.0f;
        EXPECT_TRUE(camera.QueryControllerValue(value));
        EXPECT_NEAR(value, float(c.heading), 1e-6f);
        double yaw = 9.0;
        int32_t angles[2] = { 0, 0 };
        EXPECT_TRUE(camera.GetYawAndAngles(yaw, angles));
        EXPECT_NEAR(yaw, c.yaw, 1e-12);
        EXPECT_EQ(angles[0], 11);
        EXPECT_EQ(angles[1], 22);
    }
    ControlledCamera idle(Resolver(), &clock);
    ASSERT_FALSE(idle.IsReady());
    double yaw = 9.0;
    int32_t angles[2] = { 7, 8 };
    EXPECT_FALSE(idle.GetYawAndAngles(yaw, angles));
    EXPECT_EQ(yaw, 0.0);
    EXPECT_EQ(angles[0], 7);
    EXPECT_EQ(angles[1], 8);
    float value = 5.0f;
    EXPECT_FALSE(idle.QueryControllerValue(value));
    EXPECT_EQ(value, 0.0f);
}

// Returning to following blends for two seconds; only when the blend has run out does the
// camera follow plainly again.
TEST_F(WorldCameraTest, ReturnToFollowBecomesFollowingWhenTheBlendEnds)
{
    SharedPtr<TestEntity> player = MakeEntity(2, 6);
    WorldCamera camera(Resolver(), &clock);
    camera.FollowEntity(player, false);
    camera.LookAtPoint(700, 800, 900, 10, 100, false, { 1, 2, 3 });
    ASSERT_EQ(camera.GetState(), WorldCamera::kFixedLook);
    camera.ReturnToFollow(player);
    ASSERT_EQ(camera.transitionActive, 1);
    for (const uint64_t ms : { uint64_t { 1000 }, uint64_t { 1999 } }) {
        Advance(ms);
        camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_EQ(camera.GetState(), WorldCamera::kReturningToFollow) << ms;
        EXPECT_EQ(camera.transitionActive, 1) << ms;
    }
    Advance(2000);
    camera.Tick(nullptr, 300, 400, 0.02f);
    EXPECT_EQ(camera.transitionActive, 0);
    EXPECT_EQ(camera.GetState(), WorldCamera::kFollowing);
}

// The limits of one smoothing step on x (dt 0.5, from rest, acceleration a on every axis, no
// maximum in reach): a gap larger than the snap distance (5120) jumps, one of exactly that
// length is smoothed; modes 0 and 1 settle (jump) only below the stop distance (10), mode 0 also
// needs the speed below it; the spring settles below its stop distance (1), and damps only when
// its damping is above 1.
TEST_F(WorldCameraTest, SmoothingSnapsAndSettlesOnlyPastItsDistances)
{
    struct Case {
        const char* what;
        int32_t mode;
        double gap;
        double acceleration; // also the spring's stiffness
        double damping;
        bool jumps;
        double speed; // after the step, when it does not jump
    };
    // Accelerate/brake from rest: the axis speed becomes a x dt and the velocity 0.8 of it. The
    // spring adds stiffness x dt^2 x gap x 50; damping d > 1 divides by (50 x dt x sqrt(d - 1))^2
    // + 1, which is 626 for d = 2.
    const Case cases[] = {
        { "a gap past the snap distance jumps", 0, 5121.0, 10.0, 0.0, true, 0.0 },
        { "a gap of the snap distance is smoothed", 0, 5120.0, 10.0, 0.0, false, 4.0 },
        { "a gap below the stop distance and a slow speed settle", 0, 9.5, 10.0, 0.0, true, 0.0 },
        { "a gap of the stop distance does not settle", 0, 10.0, 10.0, 0.0, false, 4.0 },
        { "a speed of the stop distance does not settle", 0, 5.0, 25.0, 0.0, false, 10.0 },
        { "in the frame the speed does not matter", 1, 5.0, 25.0, 0.0, true, 0.0 },
        { "in the frame a gap of the stop distance does not settle", 1, 10.0, 10.0, 0.0, false, 4.0 },
        { "a spring gap below its stop distance settles", 2, 0.5, 0.01, 0.0, true, 0.0 },
        { "a spring gap of its stop distance is a spring step", 2, 1.0, 0.01, 0.0, false, 0.125 },
        { "a damping of 1 or less does not damp", 2, 100.0, 0.01, 0.5, false, 12.5 },
        { "a damping of 2 divides by 626", 2, 100.0, 0.01, 2.0, false, 12.5 / 626.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmoothingCamera camera(Resolver(), &clock);
        camera.smoothingMode = c.mode;
        CameraSmoothing side;
        for (int axis = 0; axis < 3; ++axis) {
            side.acceleration[axis] = c.acceleration;
            side.maxSpeed[axis] = 100000.0;
            side.stiffness[axis] = c.acceleration;
        }
        side.damping = c.damping;
        const Vector3d start { 300.0, 200.0, 100.0 };
        const Vector3d wanted = start + Vector3d { c.gap, 0.0, 0.0 };
        Vector3d cur = start;
        Vector3d vel;
        camera.Smooth(cur, wanted, vel, side, Quaterniond {}, 0.5f);
        if (c.jumps) {
            EXPECT_EQ(cur, wanted);
            EXPECT_EQ(vel, (Vector3d {}));
            continue;
        }
        EXPECT_NEAR(vel.x, c.speed, 1e-12);
        EXPECT_NEAR(cur.x, start.x + c.speed * 0.5, 1e-9);
        EXPECT_EQ(cur.y, start.y);
        EXPECT_EQ(cur.z, start.z);
    }
}

// A transition ends when either side's own duration has run out: the flag and both saved start
// points are cleared then, and the side that still had time left follows its wanted point.
TEST_F(WorldCameraTest, EitherSideEndsTheTransitionWhenItsDurationHasRunOut)
{
    for (const bool targetFirst : { true, false }) {
        SCOPED_TRACE(targetFirst ? "target 500 ms, eye 2000 ms" : "eye 500 ms, target 2000 ms");
        Advance(0);
        ControlledCamera camera(Resolver(), &clock);
        MakeFixed(camera, { 0, 3000, -3000 }, { 0, 0, 0 });
        camera.Tick(nullptr, 300, 400, 0.02f);
        static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted({ 1000, 3000, -3000 });
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted({ 1000, 0, 0 });
        camera.transitionActive = 1;
        camera.targetTransitionMs = targetFirst ? 500 : 2000;
        camera.eyeTransitionMs = targetFirst ? 2000 : 500;
        camera.targetTransitionStart = camera.eyeTransitionStart = Ms();
        camera.eyeStart = { 0, 3000, -3000 };
        camera.targetStart = { 0, 0, 0 };
        Advance(250);
        camera.Tick(nullptr, 300, 400, 0.02f);
        ASSERT_EQ(camera.transitionActive, 1);
        Advance(500);
        camera.Tick(nullptr, 300, 400, 0.02f);
        EXPECT_EQ(camera.transitionActive, 0);
        EXPECT_EQ(camera.eyeStart, (Vector3d {}));
        EXPECT_EQ(camera.targetStart, (Vector3d {}));
        Advance(520);
        camera.Tick(nullptr, 300, 400, 0.02f);
        Vector3d eye;
        Vector3d lookAt;
        ASSERT_TRUE(camera.GetEyePosition(eye));
        ASSERT_TRUE(camera.GetTargetPosition(lookAt));
        EXPECT_EQ(eye, (Vector3d { 1000, 3000, -3000 }));
        EXPECT_EQ(lookAt, (Vector3d { 1000, 0, 0 }));
    }
}

// The frame quaternion is taken only from a ready camera: with an eye that is not ready, the
// frame mode smooths the look-at point on the world axes (only x accelerates, so a gap along z
// stays where it is).
TEST_F(WorldCameraTest, ACameraThatIsNotReadySmoothsOnTheWorldAxes)
{
    for (const bool eyeReady : { true, false }) {
        SCOPED_TRACE(eyeReady ? "ready" : "eye not ready");
        ControlledCamera camera(Resolver(), &clock);
        camera.smoothingMode = 1;
        camera.target.acceleration[0] = 1000.0;
        camera.target.acceleration[1] = 0.0;
        camera.target.acceleration[2] = 0.0;
        for (double& m : camera.target.maxSpeed)
            m = 10000.0;
        MakeFixed(camera, { 1, 0, 0 }, { 0, 0, 1 });
        auto* eye = static_cast<FixedEyeController*>(camera.eyeController.Get());
        eye->ready = eyeReady ? 1 : 0;
        auto* target = static_cast<FixedTargetController*>(camera.targetController.Get());
        target->SetWanted({ 0, 0, 2001 });
        camera.Tick(nullptr, 300, 400, 0.5f);
        EXPECT_NEAR(target->output.z, eyeReady ? 1.0 + 0.8 * 500.0 * 0.5 : 1.0, 1e-9);
    }
}

// The view direction of a ready camera is the unit vector from the eye to the look-at point, the
// zero vector when they coincide; a camera that is not ready answers false.
TEST_F(WorldCameraTest, ViewDirectionIsTheUnitVectorFromTheEyeToTheLookAtPoint)
{
    struct Case {
        Vector3d eye;
        Vector3d target;
        Vector3d direction;
    };
    const Case cases[] = {
        { { 0, 0, 0 }, { 0, 0, 250 }, { 0, 0, 1 } },
        { { 100, 200, 300 }, { 400, 200, -100 }, { 0.6, 0, -0.8 } },
        { { 7, 8, 9 }, { 7, 8, 9 }, { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        ControlledCamera camera(Resolver(), &clock);
        MakeFixed(camera, c.eye, c.target);
        Vector3d out { 5, 5, 5 };
        ASSERT_TRUE(camera.GetViewDirection(out));
        EXPECT_LT(Distance(out, c.direction), 1e-12);
    }
    ControlledCamera idle(Resolver(), &clock);
    idle.SetTargetController(CameraTargetController::kFixed, true);
    Vector3d out { 5, 5, 5 };
    EXPECT_FALSE(idle.GetViewDirection(out));
}

// The free camera's field of view is divided by the orbit scale only for an orbiting eye.
TEST_F(WorldCameraTest, OrbitScaleNarrowsTheFieldOfViewOfAnOrbitOnly)
{
    struct Case {
        int32_t eyeType;
        float scale;
        double fieldOfView;
    };
    const Case cases[] = {
        { CameraEyeController::kOrbit, 2.0f, double(1.5707964f / 2.0f) },
        { CameraEyeController::kOrbit, 1.0f, double(1.5707964f) },
        { CameraEyeController::kFixed, 2.0f, double(1.5707964f) },
    };
    for (const Case& c : cases) {
        ControlledCamera camera(Resolver(), &clock);
        camera.SetEyeController(c.eyeType, true);
        camera.orbitScale = c.scale;
        EXPECT_EQ(camera.GetFieldOfView(), c.fieldOfView) << c.eyeType << " scale " << c.scale;
    }
}

// An orbit whose wanted eye is less than 614 above the ground (a positive count: ground - eye y
// + 614) searches its pitch by ten halvings between the current pitch and straight down: one
// probe and ten more, and the eye ends clear of the ground by less than the last halving moves
// it. The probe reads the orbit's level, one higher on a raised tile while the level counts
// (the camera's flag is set and the entity's render level is below 3).
TEST_F(WorldCameraTest, OrbitEyeSearchesThePitchThatClearsTheGround)
{
    struct Case {
        const char* what;
        int32_t level;
        uint8_t levelCounts;
        bool raised;
        double count; // of the first probe
        int32_t levelRead;
        size_t probes;
    };
    const Case cases[] = {
        { "level 1 on a raised tile reads level 2", 1, 1, true, 600.0, 2, 11 },
        { "level 1 elsewhere reads level 1", 1, 1, false, 600.0, 1, 11 },
        { "level 3 does not count the raised tile", 3, 1, true, 600.0, 3, 11 },
        { "with the flag off the raised tile does not count", 1, 0, true, 600.0, 1, 11 },
        { "half a unit too low still searches", 0, 1, false, 0.5, 0, 11 },
        { "exactly 614 above needs nothing", 0, 1, false, 0.0, 0, 1 },
        { "well above needs nothing", 0, 1, false, -300.0, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedPtr<TestEntity> player = MakeEntity(2, 7, c.level);
        player->position = { 5000.0f, 1000.0f, 5000.0f };
        ControlledCamera camera(Resolver(), &clock);
        camera.levelCounts = c.levelCounts;
        camera.SetTargetController(CameraTargetController::kFixed, true);
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted({ 5000, 1000, 5000 });
        camera.SetEyeController(CameraEyeController::kOrbit, true);
        auto* orbit = static_cast<OrbitEyeController*>(camera.eyeController.Get());
        orbit->Bind(player, { 0.0, 0.0, 3000.0 }, QuaternionFromPitchYawRadians(0.3, 0.7));
        const auto wantedEye = [orbit] {
            return orbit->basePoint + Quaterniond::Rotate(orbit->wantedOrientation, orbit->offsetEnd);
        };
        const Vector3d start = wantedEye();
        FlatGround ground;
        ground.ground = start.y - 614.0 + c.count;
        ground.raised = c.raised;
        camera.Tick(&ground, 300, 400, 0.02f);
        EXPECT_EQ(ground.levels.size(), c.probes);
        for (const int32_t level : ground.levels)
            EXPECT_EQ(level, c.levelRead);
        if (c.probes == 1) {
            EXPECT_LT(Distance(wantedEye(), start), 1e-9) << "the orientation is left alone";
            continue;
        }
        // The last of ten halvings of the 1.27 rad from pitch 0.3 to straight down turns the
        // 3000-unit offset by at most 3000 x 1.27 / 1024 < 3.8 units.
        const double clearance = wantedEye().y - (ground.ground + 614.0);
        EXPECT_GE(clearance, 0.0);
        EXPECT_LT(clearance, 3.8);
    }
}

// Each side is described only while its own controller is ready: a fixed point that was never
// set describes nothing, and the description is left as it was.
TEST_F(WorldCameraTest, DescriptionsComeOnlyFromReadyControllers)
{
    for (const bool set : { true, false }) {
        SCOPED_TRACE(set ? "points set" : "points never set");
        ControlledCamera camera(Resolver(), &clock);
        camera.SetEyeController(CameraEyeController::kFixed, true);
        camera.SetTargetController(CameraTargetController::kFixed, true);
        if (set) {
            static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted({ 1, 2, 3 });
            static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted({ 4, 5, 6 });
        }
        ControllerDescription eye { 77, 9.0f, 9.0f, 9.0f };
        ControllerDescription target { 77, 9.0f, 9.0f, 9.0f };
        EXPECT_EQ(camera.DescribeEye(eye), set);
        EXPECT_EQ(camera.DescribeTarget(target), set);
        EXPECT_EQ(eye.x, set ? 1.0f : 9.0f);
        EXPECT_EQ(target.x, set ? 4.0f : 9.0f);
        EXPECT_EQ(eye.tag, set ? 0 : 77);
        EXPECT_EQ(target.tag, set ? 0 : 77);
    }
}

// The events of both paths are collected, the eye's first; the answer says whether any moved.
TEST_F(WorldCameraTest, EventsOfBothPathsAreCollected)
{
    struct Case {
        std::vector<int32_t> eye;
        std::vector<int32_t> target;
        bool any;
        std::vector<int32_t> taken;
    };
    const Case cases[] = {
        { { 4 }, { 9, 10 }, true, { 4, 9, 10 } },
        { { 4 }, {}, true, { 4 } },
        { {}, { 9 }, true, { 9 } },
        { {}, {}, false, {} },
    };
    for (const Case& c : cases) {
        ControlledCamera camera(Resolver(), &clock);
        camera.SetEyeController(CameraEyeController::kPathTimed, true);
        camera.SetTargetController(CameraTargetController::kPathPieceRate, true);
        static_cast<PathEyeController*>(camera.eyeController.Get())->path.pendingEvents = c.eye;
        static_cast<PathTargetController*>(camera.targetController.Get())->path.pendingEvents = c.target;
        std::vector<int32_t> taken;
        EXPECT_EQ(camera.TakeEvents(taken), c.any);
        EXPECT_EQ(taken, c.taken);
        EXPECT_FALSE(camera.TakeEvents(taken)) << "taken once";
    }
}

// A scripted-point target follows the eye path whichever of the two is set first, and a new eye
// path takes over from the one it replaces.
TEST_F(WorldCameraTest, AScriptedPointTargetFollowsTheEyePathSetBeforeOrAfterIt)
{
    for (const bool eyeFirst : { true, false }) {
        SCOPED_TRACE(eyeFirst ? "eye first" : "target first");
        ControlledCamera camera(Resolver(), &clock);
        if (eyeFirst)
            camera.SetEyeController(CameraEyeController::kPathTimed, true);
        camera.SetTargetController(CameraTargetController::kTimeline, true);
        if (!eyeFirst)
            camera.SetEyeController(CameraEyeController::kPathTimed, true);
        auto* timeline = static_cast<TimelineTargetController*>(camera.targetController.Get());
        EXPECT_TRUE(timeline->IsLinked());
        timeline->curve = StraightCurve({ { 0, 0, 0 }, { 1000, 0, 0 } });
        camera.SetEyeController(CameraEyeController::kPathTimed, true);
        auto* eyePath = static_cast<PathEyeController*>(camera.eyeController.Get());
        eyePath->path.AppendSegment(StraightCurve({ { 0, 0, 0 }, { 0, 0, 400 } }));
        eyePath->path.distance = 100.0;
        Vector3d lookAt;
        ASSERT_TRUE(timeline->GetLookAt(lookAt)) << "linked to the new eye path";
        EXPECT_LT(Distance(lookAt, timeline->curve.PointAt(0.25)), 1e-3);
    }
}

} // namespace
} // namespace hvn

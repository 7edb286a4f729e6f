// The world camera's script positions (1604, 1720) and the tile-centre point a script makes the
// camera look at (110), which waits for the player, a ready camera and the ground.

#include "ScriptCameraFixture.h"
#include "camera/CameraControllers.h"
#include "camera/WorldCamera.h"
#include "scene/SceneEntity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::OpLine;
using kiln_test::PushLine;

class ScriptOpsCameraPositionsTest : public kiln_test::ScriptCameraFixture {};

int32_t CameraPositionsPacked(int32_t level, int32_t x, int32_t z) { return level << 28 | x << 14 | z; }

TEST_F(ScriptOpsCameraPositionsTest, TheFirstPositionKeepsItsReferenceUntilItChanges)
{
    WorldCamera& camera = *world.camera;
    ASSERT_TRUE(Run(PushLine(CameraPositionsPacked(2, 3200, 3201)) + OpLine(1604)));
    EXPECT_EQ(camera.firstScriptPosition, (WorldCamera::ScriptPosition { 2, 3200, 3201 }));
    SharedPtr<SceneEntity> held = Entity(1, 9);
    camera.firstScriptReference = held;
    // The same position, and -1, keep the reference.
    ASSERT_TRUE(Run(PushLine(CameraPositionsPacked(2, 3200, 3201)) + OpLine(1604) + PushLine(-1) + OpLine(1604)));
    EXPECT_EQ(camera.firstScriptReference.Get(), held.Get());
    EXPECT_EQ(camera.firstScriptPosition, (WorldCamera::ScriptPosition { 2, 3200, 3201 }));
    ASSERT_TRUE(Run(PushLine(CameraPositionsPacked(2, 3200, 3202)) + OpLine(1604)));
    EXPECT_FALSE(camera.firstScriptReference);
    EXPECT_EQ(camera.firstScriptPosition, (WorldCamera::ScriptPosition { 2, 3200, 3202 }));
}

TEST_F(ScriptOpsCameraPositionsTest, TheSecondPositionIsSetAndClearedByMinusOne)
{
    WorldCamera& camera = *world.camera;
    ASSERT_TRUE(Run(PushLine(CameraPositionsPacked(1, 5, 6)) + OpLine(1720)));
    EXPECT_TRUE(camera.secondScriptPositionSet);
    EXPECT_EQ(camera.secondScriptPosition, (WorldCamera::ScriptPosition { 1, 5, 6 }));
    ASSERT_TRUE(Run(PushLine(-1) + OpLine(1720)));
    EXPECT_FALSE(camera.secondScriptPositionSet);
    EXPECT_EQ(camera.secondScriptPosition, (WorldCamera::ScriptPosition { -1, 0, 0 }));
}

// Tile x 100 lies in square 1, which is not loaded: the run waits with the position back on the
// stack and goes on at each resume until the ground is there.
TEST_F(ScriptOpsCameraPositionsTest, TheTargetPointWaitsForThePlayerTheCameraAndTheGround)
{
    const int32_t p = 1 << 28 | 100 << 14 | 5;
    // No local player yet: nothing popped.
    ASSERT_TRUE(Suspends(PushLine(p) + OpLine(110)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { p }));

    const SceneRef& scene = NewScene();
    FlatGroundSquare(scene, 0, 0, 800);
    host.scene = scene.Get();
    FollowPlayer();
    ASSERT_TRUE(Suspends(PushLine(p) + OpLine(110)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { p }));
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_TRUE(harness.Failed(harness.runner.Interpret(*harness.state, ScriptRunner::kDefaultLimit),
                                   ScriptStatusCode::Suspend));
        EXPECT_EQ(Ints(), (std::vector<int32_t> { p })) << tick;
    }
    EXPECT_FALSE(world.camera->scriptTarget);

    // A loaded tile: the point stands 200 above the ground at the tile's centre, whatever the level.
    const int32_t q = 3 << 28 | 10 << 14 | 20;
    ASSERT_TRUE(Run(PushLine(q) + OpLine(110)));
    EXPECT_TRUE(Ints().empty());
    const SharedPtr<SceneEntity>& point = world.camera->scriptTarget;
    ASSERT_TRUE(point);
    EXPECT_EQ(point->Kind(), -1);
    const Vector3f at = point->Node()->GetWorldPosition();
    EXPECT_EQ(at.x, float(10 * 512 + 256));
    EXPECT_EQ(at.y, 1000.0f);
    EXPECT_EQ(at.z, float(20 * 512 + 256));
    EXPECT_EQ(world.camera->targetChanged, 1);
    const SharedPtr<CameraTargetController>& target = world.camera->TargetControllerRef();
    ASSERT_TRUE(target);
    ASSERT_EQ(target->Type(), CameraTargetController::kFollow);
    EXPECT_EQ(target->GetEntity().Get(), point.Get()) << "the follow controller looks at the point";

    // The square arrives: the waiting run goes on and the camera takes the new point.
    const int32_t r = 0 << 28 | 140 << 14 | 5;
    ASSERT_TRUE(Suspends(PushLine(r) + OpLine(110)));
    FlatGroundSquare(scene, 2, 0, 800);
    ASSERT_TRUE(harness.Finished(harness.runner.Interpret(*harness.state, ScriptRunner::kDefaultLimit)));
    EXPECT_EQ(world.camera->scriptTarget->Node()->GetWorldPosition().x, float(140 * 512 + 256));
}

} // namespace
} // namespace hvn

// The world frame over the application: the audio listener and the reports follow the camera
// the frame looks through, the load acknowledgement reaches the stand-in game server once after
// the loading hold, and a frame without a connection drops it.
#include "app/AppWorldRenderHost.h"

#include "app/AppWorldHost.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "audio/AudioManager.h"
#include "camera/WorldCamera.h"
#include "core/Clock.h"
#include "core/FrameClock.h"
#include "net/ClientMessage.h"
#include "net/GameStandIn.h"
#include "net/MessageTables.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace hvn;

namespace {

void Ready(ControlledCamera& camera, const Vector3d& eye, const Vector3d& target)
{
    camera.SetEyeController(CameraEyeController::kFixed, true);
    camera.SetTargetController(CameraTargetController::kFixed, true);
    static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
    static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
}

class AppWorldRenderHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.TickAt(5000000000ull);
        world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
        Ready(*world.camera, {0.0, 500.0, 0.0}, {0.0, 0.0, 2000.0});
        Ready(*world.alternateCamera, {100.0, 500.0, 0.0}, {100.0, 0.0, 2000.0});
        world.camera->SetState(WorldState::kCameraFollowing);
        subsystems.audio = std::make_unique<AudioManager>(AudioManager::Setup {});
        worldHost = std::make_unique<AppWorldHost>(AppWorldHost::Objects {}, AppWorldHost::Hooks {});
        host = std::make_unique<AppWorldRenderHost>(subsystems, *worldHost, AppWorldRenderHost::Hooks {});
    }
    void TearDown() override
    {
        host.reset();
        subsystems.audio.reset();
    }

    FrameClock clock;
    WorldState world;
    // The host's own objects beside an application that makes none of its own.
    std::unique_ptr<KilnApp> app = std::make_unique<KilnApp>();
    Subsystems subsystems { *app };
    std::unique_ptr<AppWorldHost> worldHost;
    std::unique_ptr<AppWorldRenderHost> host;
};

TEST_F(AppWorldRenderHostTest, TheListenerFollowsTheCameraTheFrameLooksThrough)
{
    EXPECT_EQ(host->Listener().Camera(), nullptr);
    EXPECT_EQ(host->Listener().GetListenerYaw(), 0.0f);
    world.Render({0, 0, 64, 64}, *host);
    EXPECT_EQ(host->Listener().Camera(), world.camera.get());
    EXPECT_EQ(host->Listener().GetListenerYaw(), float(world.camera->GetHeading()));

    world.camera->SetState(WorldState::kCameraAlternate);
    world.Render({0, 0, 64, 64}, *host);
    EXPECT_EQ(host->Listener().Camera(), world.alternateCamera.get());

    // A frame whose camera is not ready keeps the listener where it was.
    static_cast<FixedEyeController*>(world.alternateCamera->eyeController.Get())->ready = 0;
    world.camera->SetState(WorldState::kCameraFollowing);
    static_cast<FixedEyeController*>(world.camera->eyeController.Get())->ready = 0;
    world.Render({0, 0, 64, 64}, *host);
    EXPECT_EQ(host->Listener().Camera(), world.alternateCamera.get());
}

// The frame places the local player's cut-out from its node's box and the frame's view, and
// without the free camera's see-through the player counts as wholly visible; without a local
// player the cut-out is empty.
TEST_F(AppWorldRenderHostTest, TheFramePlacesTheLocalPlayersCutOutFromItsBoxAndTheView)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        EntityTable players(16);
        LocalPlayerInfo local;
        bool hasLocal = false;
        AppWorldHost::Objects objects;
        objects.players = &players;
        AppWorldHost::Hooks hooks;
        hooks.localPlayer = [&]() -> const LocalPlayerInfo* { return hasLocal ? &local : nullptr; };
        AppWorldHost withPlayer(objects, hooks);
        AppWorldRenderHost frames(subsystems, withPlayer, AppWorldRenderHost::Hooks {});

        world.Render({0, 0, 64, 64}, frames);
        EXPECT_EQ(frames.SeeThroughOutput().depth, -1.0f);
        EXPECT_EQ(frames.SeeThroughOutput().radii, (Vector4f {0.0f, 1.0f, 0.0f, 0.0f}));

        // The player stands 3,000 units ahead of the eye (0, 500, 0) on the camera's line.
        SceneNode* node = AllocateSceneNode();
        SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(3, node);
        BoundingBox box;
        box.min = {-60.0f, 0.0f, -60.0f, 0.0f};
        box.max = {60.0f, 240.0f, 60.0f, BoundingBox::NoRadius};
        node->SetLocalBounds(box);
        node->SetLocalPosition({0.0f, 0.0f, 3000.0f});
        local.entity = character;
        hasLocal = true;
        world.Render({0, 0, 64, 64}, frames);
        const SeeThroughValues& values = frames.SeeThroughOutput();
        // The camera looks from (0, 500, 0) toward (0, 0, 2000): the farthest corner in view
        // space is the box's lower far edge, (500 x 500 + 2000 x 3060) / |(0, -500, 2000)|.
        EXPECT_NEAR(values.depth, (500.0f * 500.0f + 2000.0f * 3060.0f) / std::sqrt(500.0f * 500.0f + 2000.0f * 2000.0f),
                    1.0f);
        // The eye is above the box, so the column point is at 80 % of its height, (0, 192,
        // 3000); the cut-out point lies the box's larger horizontal extent (120) from it toward
        // the eye.
        const float toEye = std::sqrt(308.0f * 308.0f + 3000.0f * 3000.0f);
        EXPECT_NEAR(values.cutOut.z, toEye - 120.0f, 1.0f);
        EXPECT_NEAR(values.radii.x, 0.2f * 2000.0f / values.cutOut.z, 1e-5f);
        EXPECT_NEAR(values.radii.y, 1.25f * 2000.0f / values.cutOut.z, 1e-4f);
        EXPECT_EQ(values.radii.z, 0.1f);
        // On the camera's vertical plane: the centre is on the view's middle column.
        EXPECT_NEAR(values.cutOut.x, 0.0f, 1e-4f);
        EXPECT_EQ(values.cutOut.w, 1.0f);
        EXPECT_FALSE(frames.SeeThroughState().measured);
        local.entity = {};
        character = {};
        SceneNode::Release(node);
    }
    SceneNodePools::Release();
}

// The current scene takes the player-distance fade of each frame: 1 without a local player,
// falling from 1,860 units to 0 at 7,600.
TEST_F(AppWorldRenderHostTest, TheCurrentSceneTakesThePlayersDistanceFade)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        subsystems.sceneManager = std::make_unique<SceneManager>(SceneManager::Services {});
        const SceneRef scene = subsystems.sceneManager->CreateScene({}, 0, 0, 1, 1);
        ASSERT_TRUE(scene);
        EntityTable players(16);
        LocalPlayerInfo local;
        bool hasLocal = false;
        AppWorldHost::Objects objects;
        objects.players = &players;
        AppWorldHost::Hooks hooks;
        hooks.localPlayer = [&]() -> const LocalPlayerInfo* { return hasLocal ? &local : nullptr; };
        AppWorldHost withPlayer(objects, hooks);
        AppWorldRenderHost frames(subsystems, withPlayer, AppWorldRenderHost::Hooks {});

        SceneNode* node = AllocateSceneNode();
        SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(3, node);
        node->SetLocalPosition({0.0f, 0.0f, 3000.0f});
        local.entity = character;
        hasLocal = true;
        world.Render({0, 0, 64, 64}, frames);
        // From the eye (0, 500, 0): 3,041 units, rounded.
        EXPECT_NEAR(scene->playerDistanceFade, (7600.0f - 3041.0f) / 5740.0f, 1e-5f);

        hasLocal = false;
        world.Render({0, 0, 64, 64}, frames);
        EXPECT_EQ(scene->playerDistanceFade, 1.0f);
        local.entity = {};
        character = {};
        SceneNode::Release(node);
        subsystems.sceneManager.reset();
    }
    SceneNodePools::Release();
}

TEST_F(AppWorldRenderHostTest, WithoutAGameConnectionTheAcknowledgementIsDropped)
{
    PickingRecord picking;
    picking.entity = 12;
    AppWorldHost::Objects objects;
    objects.picking = &picking;
    worldHost->SetObjects(objects);
    world.ackPending = 1;
    world.Render({0, 0, 64, 64}, *host);
    EXPECT_EQ(world.ackPending, 0);
    EXPECT_EQ(picking.entity, 0);
}

// Message 59 goes out in the first frame after the loading hold ends, once, carrying the
// milliseconds since the load started as a big-endian u32; the frames during the hold and after
// it send nothing. A focus report queued after the frames shows that everything before it has
// arrived.
TEST_F(AppWorldRenderHostTest, TheLoadAcknowledgementReachesTheServerOnceAfterTheHold)
{
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    ASSERT_TRUE(server.Serve("{\"expect\": 2, \"timeout\": 4000}"));
    AppWorldHost::Hooks hooks;
    hooks.gameConnection = [&server]() { return &server.Connection(); };
    AppWorldHost connected(AppWorldHost::Objects {}, hooks);
    AppWorldRenderHost frames(subsystems, connected, AppWorldRenderHost::Hooks {});

    const uint64_t start = MonotonicMilliseconds() - 5000;
    world.ackPending = 1;
    world.ackStartMs = start;
    world.loadingHold.on = true;
    world.Render({0, 0, 64, 64}, frames);
    EXPECT_EQ(world.ackPending, 1) << "held while the world loads";
    world.loadingHold.on = false;
    world.Render({0, 0, 64, 64}, frames);
    const uint64_t sentBy = MonotonicMilliseconds();
    EXPECT_EQ(world.ackPending, 0);
    world.Render({0, 0, 64, 64}, frames);

    SharedPtr<ClientMessage> sentinel = ClientMessage::Begin(server.Connection(), 55);
    ASSERT_TRUE(sentinel);
    sentinel->Buffer().WriteU8(1);
    ASSERT_TRUE(ClientMessage::Send(server.Connection(), sentinel));
    ASSERT_TRUE(server.AwaitRecorded(55, 1));
    const std::vector<kiln_test::RecordedMessage> acks = server.Recorded(59);
    ASSERT_EQ(acks.size(), 1u);
    ASSERT_EQ(acks[0].body.size(), 8u) << acks[0].body;
    const uint64_t elapsed = std::stoull(acks[0].body, nullptr, 16);
    EXPECT_GE(elapsed, 5000u);
    EXPECT_LE(elapsed, sentBy - start);
}

} // namespace

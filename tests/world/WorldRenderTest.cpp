/*
 * Drives whole frames of WorldState::Render against a host double that records what it is asked to
 * do. The fixture gives the world two cameras with fixed eyes and targets, and each test sets
 * fields on the world or the host, renders through Frame and reads back the call list or the
 * values handed over. World and host live on between frames of one test, so a loop over rows has
 * to set again what an earlier row may have changed. The expected lists are exact: adding,
 * dropping or moving a recorded host call in Render means changing them too.
 */
#include "core/FrameClock.h"
#include "world/WorldRenderHost.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The application, scene and renderer as a recording double: each step appends its name, so a
// test reads the frame's order and what each step was handed.
class RecordingRenderHost final : public WorldRenderHost {
public:
    // Emptied by Frame before each render; the other recorded fields keep their last values from
    // frame to frame.
    std::vector<std::string> calls;
    bool scene = true;
    // 3 is the build mode in which a far focus jump turns the loading hold on, so tests start with
    // that check active.
    int32_t buildMode = 3;
    bool connected = true;
    // A fixed time, so the elapsed time in the load acknowledgement is an exact number.
    uint64_t now = 10000;
    WorldRenderPlayer player;
    int32_t outputHeight = 600;

    // Not owned; kept only to compare which camera's address was handed over.
    ControlledCamera* activeCamera = nullptr;
    // Starts outside the 0 to 1 range of the expected fades, so a frame that sets no fade cannot
    // pass for one that does.
    float fade = -1.0f;
    Vector3f sceneFocus;
    // One entry a send, in order; the size shows whether a frame sent anything.
    std::vector<std::array<uint8_t, 4>> sent;
    std::vector<int32_t> triggers;
    WorldRenderRect postOutput;
    WorldRenderView mainView;
    int32_t tileX = 0;
    int32_t tileZ = 0;

    int32_t FrameNumber() override { return 7; }
    uint64_t NowMs() override { return now; }
    float FrameDeltaSeconds() override { return 0.02f; }
    void StartAnimations(int32_t, uint64_t) override { calls.push_back("animations"); }
    void JoinAnimations() override { calls.push_back("join"); }
    void ViewportSize(int32_t& width, int32_t& height) override
    {
        width = viewWidth;
        height = viewHeight;
    }
    int32_t viewWidth = 800;
    int32_t viewHeight = 600;
    bool HasCurrentScene() override { return scene; }
    int32_t SceneBuildMode() override { return buildMode; }
    CameraGround* SceneGround() override { return nullptr; }
    // The projection test uses this same 20000 as its far plane; change both together.
    double FarPlane(ControlledCamera&) override { return 20000.0; }
    void AcknowledgeViewStamp() override { calls.push_back("stamp"); }
    void RunCameraTrigger(int32_t id) override { triggers.push_back(id); }
    void UpdateCharacterTransforms(int32_t) override { calls.push_back("transforms"); }
    WorldRenderPlayer LocalPlayer() override { return player; }
    void Declutter(int32_t x, int32_t z) override
    {
        calls.push_back("declutter");
        tileX = x;
        tileZ = z;
    }
    void SetBobOffset(float) override { calls.push_back("bob"); }
    void SetActiveCamera(ControlledCamera* camera) override
    {
        calls.push_back("active");
        activeCamera = camera;
    }
    // The returned 2 is what the main view must carry as its visible level.
    int32_t UpdateVisibleLevel(ControlledCamera&, const WorldRenderPlayer&) override
    {
        calls.push_back("level");
        return 2;
    }
    // Hands the far plane back unchanged, so the projection can be worked out from FarPlane alone.
    float WidenFarPlane(const Matrix44&, float farPlane) override { return farPlane; }
    void SetSceneFocus(const Vector3f& position) override
    {
        calls.push_back("focus");
        sceneFocus = position;
    }
    void UpdateSeeThrough(const CameraMatrices&, float) override { calls.push_back("seethrough"); }
    void SetPlayerDistanceFade(float value) override
    {
        calls.push_back("fade");
        fade = value;
    }
    void HoldScene(const WorldFocus&, float, float) override { calls.push_back("hold"); }
    void ClearMainTarget() override { calls.push_back("clear"); }
    void CaptureEnvironmentFaces(const WorldRenderView&) override { calls.push_back("faces"); }
    void RenderMainView(const WorldRenderView& view, const WorldFocus&) override
    {
        calls.push_back("main");
        // A copy, so tests can read the view after Render has returned.
        mainView = view;
    }
    void PostProcess(const WorldRenderRect& output, float, const CameraMatrices&) override
    {
        calls.push_back("post");
        postOutput = output;
    }
    void DrawOverlays(const WorldRenderRect&) override { calls.push_back("overlays"); }
    int32_t OutputHeight() override { return outputHeight; }

    bool IsConnected() override { return connected; }
    void SendLoadAcknowledgement(const std::array<uint8_t, 4>& body) override
    {
        calls.push_back("ack");
        sent.push_back(body);
    }
    void ResetPicking() override { calls.push_back("picking"); }
};

class WorldRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is ticked before the cameras are created with its address.
        clock.TickAt(5000000000ull);
        // The entity lookup answers with an empty pointer whatever it is asked, so no camera can
        // depend on an entity here.
        world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
        // The two cameras stand at opposite x, 1000 and -1000, with the same height and z, so
        // their views cannot be mistaken for each other.
        Ready(*world.camera, { 1000.0, 500.0, 1000.0 }, { 1000.0, 0.0, 3000.0 });
        Ready(*world.alternateCamera, { -1000.0, 500.0, 1000.0 }, { -1000.0, 0.0, 3000.0 });
        // Following is the plain starting state: the main camera drives and the wide near plane of
        // 460 applies.
        world.camera->SetState(WorldState::kCameraFollowing);
    }

    // Puts fixed controllers on the camera and then tells them where to be. The static casts are
    // valid only because the kFixed controllers were set just before; with another kind in place
    // they would be undefined behaviour.
    static void Ready(ControlledCamera& camera, const Vector3d& eye, const Vector3d& target)
    {
        camera.SetEyeController(CameraEyeController::kFixed, true);
        camera.SetTargetController(CameraTargetController::kFixed, true);
        static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
    }

    // Renders one frame and returns a copy of its calls, so a test may render again and still hold
    // the earlier list. The rectangle has its origin at the top left; the projection test checks
    // how it is turned for the post step.
    std::vector<std::string> Frame()
    {
        host.calls.clear();
        world.Render({ 10, 20, 300, 200 }, host);
        return host.calls;
    }

    // Declared before the world, which makes it outlive the world: members are destroyed in
    // reverse order, and the cameras were created with this clock's address.
    FrameClock clock;
    WorldState world;
    RecordingRenderHost host;
};

using Calls = std::vector<std::string>;

TEST_F(WorldRenderTest, TheFrameRunsItsStepsInOrderForEachSituation)
{
    // Each field is one condition that changes the step list; the rows differ from the first in
    // one condition each.
    struct Row {
        const char* name;
        bool scene;
        bool hold;
        bool ready;
        bool player;
        Calls expected;
    };
    // Against the first row: a hold puts one "hold" in place of "faces" and "main"; a missing
    // scene drops "focus", "fade", "faces" and "main" and clears the target instead; a missing
    // player drops only "declutter".
    const Row rows[] = {
        { "scene", true, false, true, true,
          { "animations", "transforms", "declutter", "bob", "active", "level", "focus", "seethrough", "fade", "faces",
            "main", "post", "overlays", "join" } },
        { "hold", true, true, true, true,
          { "animations", "transforms", "declutter", "bob", "active", "level", "focus", "seethrough", "fade", "hold",
            "post", "overlays", "join" } },
        { "no scene", false, false, true, true,
          { "animations", "transforms", "declutter", "bob", "active", "level", "seethrough", "clear", "post",
            "overlays", "join" } },
        { "no player", true, false, true, false,
          { "animations", "transforms", "bob", "active", "level", "focus", "seethrough", "fade", "faces", "main",
            "post", "overlays", "join" } },
        // The camera not ready: nothing is drawn, not even a clear, and nothing is joined.
        { "not ready", true, false, false, true, { "animations", "transforms", "declutter", "bob" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.scene = row.scene;
        host.player = { row.player, { 1000.0f, 0.0f, 2000.0f }, 1, 1 };
        world.loadingHold.on = row.hold;
        // Written for each row because the flag stays on the controller. The cast relies on the
        // fixed eye controller installed by SetUp.
        static_cast<FixedEyeController*>(world.camera->eyeController.Get())->ready = row.ready ? 1 : 0;
        EXPECT_EQ(Frame(), row.expected);
    }
}

// The choice is made again each frame from the main camera's state, which is why the state is set
// on world.camera even to bring in the alternate one.
TEST_F(WorldRenderTest, TheActiveCameraIsTheAlternateOneInModeSix)
{
    Frame();
    EXPECT_EQ(host.activeCamera, world.camera.get());
    world.camera->SetState(WorldState::kCameraAlternate);
    Frame();
    EXPECT_EQ(host.activeCamera, world.alternateCamera.get());
}

TEST_F(WorldRenderTest, AFocusJumpBeyondOneMapSquareHoldsTheWorldOnlyInBuildModeThree)
{
    struct Row {
        int32_t buildMode;
        float jump;
        bool hold;
    };
    // The limit itself does not hold: 32768 passes and 32769 is the first whole step beyond it. In
    // mode 2 even 90000 leaves the hold off.
    const Row rows[] = {
        { 3, 32769.0f, true },
        { 3, 32768.0f, false },
        { 2, 90000.0f, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.jump);
        // A hold turned on by one row would otherwise still be on in the next.
        world.loadingHold = HysteresisFlag { 20, 90, 0, 0, 0, false };
        // Render measures the jump from the focus left by the frame before, so that focus is
        // planted here.
        world.focus.x = 5000.0f;
        world.focus.y = 0.0f;
        world.focus.z = 5000.0f;
        // The override fixes the new focus exactly, whatever the camera's anchor is. The jump is
        // along x alone, so its length is the row's number.
        world.focusOverride = { 5000.0f + row.jump, 0.0f, 5000.0f };
        host.buildMode = row.buildMode;
        const Calls calls = Frame();
        EXPECT_EQ(world.loadingHold.on, row.hold);
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "hold") != calls.end(), row.hold);
        // The focus moves to the new place even when the jump starts a hold.
        EXPECT_EQ(world.focus.x, 5000.0f + row.jump);
    }
}

TEST_F(WorldRenderTest, AnyNonZeroOverrideIsTheFocusAndZeroMeansTheCamerasAnchor)
{
    // Only z is set, which would catch a test for zero that looked at x alone.
    world.focusOverride = { 0.0f, 0.0f, 1.0f };
    Frame();
    EXPECT_EQ(world.focus.Position(), (Vector3f { 0.0f, 0.0f, 1.0f }));
    world.focusOverride = {};
    Frame();
    Vector3d anchor;
    ASSERT_TRUE(world.camera->GetEyeAnchor(anchor));
    // The anchor is in doubles and the focus in floats, so it is narrowed before the exact
    // comparison.
    EXPECT_EQ(world.focus.Position(), (Vector3f { float(anchor.x), float(anchor.y), float(anchor.z) }));
}

TEST_F(WorldRenderTest, TheNearPlaneSwitchesBetween460And204ForCloseUpCameras)
{
    struct Row {
        int32_t mode;
        double before;
        double after;
    };
    // The switch acts only on the two known values: a close-up mode turns 460 into 204 and the
    // following mode turns 204 back into 460. A near plane of 300 is neither, and stays as set in
    // both kinds of mode.
    const Row rows[] = {
        { WorldState::kCameraDirected, 460.0, 204.0 },
        { WorldCamera::kPath, 460.0, 204.0 },
        { WorldState::kCameraFollowing, 204.0, 460.0 },
        { WorldState::kCameraDirected, 300.0, 300.0 },
        { WorldState::kCameraFollowing, 300.0, 300.0 },
        { WorldState::kCameraFollowing, 460.0, 460.0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        SCOPED_TRACE(row.before);
        world.camera->SetState(row.mode);
        world.camera->SetNearPlane(row.before);
        Frame();
        EXPECT_EQ(world.camera->GetNearPlane(), row.after);
        // The view drawn in the same frame already has the new value, so the switch must come
        // before the view is built.
        EXPECT_EQ(host.mainView.nearPlane, float(row.after));
    }
}

TEST_F(WorldRenderTest, TheMainViewTakesThePerspectiveOfTheCamerasValues)
{
    Frame();
    const WorldRenderView& view = host.mainView;
    // The cotangent of half the field of view scales y; x is divided by the aspect ratio as well.
    const float c = 1.0f / std::tan(0.5f * float(world.camera->GetFieldOfView()));
    const float a = float(world.camera->GetAspectRatio());
    const float n = float(world.camera->GetNearPlane());
    const float f = 20000.0f;
    EXPECT_FLOAT_EQ(view.transforms.projection.m[0], c / a);
    EXPECT_FLOAT_EQ(view.transforms.projection.m[5], c);
    // With m[14] this maps depth to -1 at the near plane and 1 at the far one: at z = n the sum is
    // (n(n + f) - 2nf) / (f - n) = -n, and dividing by w = n gives -1.
    EXPECT_FLOAT_EQ(view.transforms.projection.m[10], (n + f) / (f - n));
    // A positive 1 makes w equal to view-space z, so the camera looks along +z.
    EXPECT_EQ(view.transforms.projection.m[11], 1.0f);
    EXPECT_FLOAT_EQ(view.transforms.projection.m[14], -2.0f * n * f / (f - n));
    Matrix44 cameraView;
    ASSERT_TRUE(world.camera->GetViewMatrix(cameraView));
    EXPECT_EQ(view.transforms.view, cameraView);
    EXPECT_EQ(view.visibleLevel, 2);
    // The free camera's controllers may change: flags 2 alone; fixed controllers add 1.
    EXPECT_EQ(view.flags, 2u);
    // The extra bit comes from the alternate camera's field although the main camera drives this
    // frame.
    world.alternateCamera->controllersChangeable = 0;
    Frame();
    EXPECT_EQ(host.mainView.flags, 3u);
    // The rectangle turned to a bottom-left origin: 600 - (20 + 200).
    EXPECT_EQ(host.postOutput.x, 10);
    EXPECT_EQ(host.postOutput.y, 380);
    EXPECT_EQ(host.postOutput.width, 300);
    EXPECT_EQ(host.postOutput.height, 200);
}

TEST_F(WorldRenderTest, ThePlayerFadesWithItsDistanceFromTheEye)
{
    Vector3d eye;
    // The eye is read after a frame has run; the fixed controllers keep it there for the frames
    // below.
    Frame();
    ASSERT_TRUE(world.camera->GetEyePosition(eye));
    struct Row {
        float distance;
        float fade;
    };
    // The fade falls in a straight line from 1 at 1860 to 0 at 7600: at 4730 it is (7600 - 4730) /
    // 5740 = 0.5. Beyond 7600 it stays at 0 and does not go negative.
    const Row rows[] = { { 1860.0f, 1.0f }, { 4730.0f, 0.5f }, { 7600.0f, 0.0f }, { 9000.0f, 0.0f } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        // The player is moved from the eye along x only, so the offset is the distance.
        host.player = { true, { float(eye.x) + row.distance, float(eye.y), float(eye.z) }, 0, 1 };
        Frame();
        EXPECT_NEAR(host.fade, row.fade, 1e-4f);
        EXPECT_EQ(host.sceneFocus, host.player.position);
    }
}

TEST_F(WorldRenderTest, TheLoadAcknowledgementGoesOnceAfterTheDrawWhenTheHoldIsOff)
{
    world.ackPending = 1;
    // The start is negative as an int, so that the time elapsed at 10000 comes to 0x01020304. Its
    // four bytes all differ, which shows the body's order: highest byte first.
    world.ackStartMs = 10000 - 0x01020304;
    world.loadingHold.on = true;
    Frame();
    EXPECT_TRUE(host.sent.empty());
    // A hold delays the acknowledgement without dropping it; the request is still pending for the
    // next frame.
    EXPECT_EQ(world.ackPending, 1);

    world.loadingHold.on = false;
    const Calls calls = Frame();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0], (std::array<uint8_t, 4> { 0x01, 0x02, 0x03, 0x04 }));
    EXPECT_EQ(world.ackPending, 0);
    // The last five calls place the send after the picture is finished and the picking reset, but
    // before the animations are joined.
    const Calls tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (Calls { "post", "overlays", "picking", "ack", "join" }));

    // The request was used up by the send, so a further frame adds nothing.
    Frame();
    EXPECT_EQ(host.sent.size(), 1u);

    // Disconnected: nothing goes out and the request is dropped.
    world.ackPending = 1;
    host.connected = false;
    Frame();
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(world.ackPending, 0);
}

TEST_F(WorldRenderTest, DeclutterStartsFromTheTileUnderTheCharactersSouthWestCorner)
{
    // The corner moves both tiles: 1488 / 512 is 2.9 and gives 2, 188 / 512 is 0.37 and gives 0.
    // Taken from the position itself they would be 3 and 1.
    host.player = { true, { 2000.0f, 0.0f, 700.0f }, 0, 2 };
    Frame();
    // (2000 - 512) / 512 and (700 - 512) / 512, truncated toward zero.
    EXPECT_EQ(host.tileX, 2);
    EXPECT_EQ(host.tileZ, 0);
}

TEST_F(WorldRenderTest, TheStampIsAcknowledgedOnceAndNotWhileTheAlternateCameraDrives)
{
    // Set only once: the request has to survive the alternate camera's frame and be used up by the
    // first frame of the main one.
    world.viewStampAckRequested = 1;
    world.camera->SetState(WorldState::kCameraAlternate);
    Calls calls = Frame();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stamp"), 0);
    world.camera->SetState(WorldState::kCameraFollowing);
    calls = Frame();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stamp"), 1);
    calls = Frame();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stamp"), 0);
}

// A world view of no size still draws its frame, with a finite view and projection: the camera
// keeps its field of view for an empty viewport instead of dividing by its size.
TEST_F(WorldRenderTest, AZeroSizeViewDrawsWithAFiniteProjection)
{
    host.player = { true, { 1000.0f, 0.0f, 2000.0f }, 0, 1 };
    // Both sizes zero, then each alone, since either could end up as a divisor.
    for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 0, 600 }, std::pair { 800, 0 } }) {
        host.viewWidth = w;
        host.viewHeight = h;
        // Cleared so that values from an earlier size cannot be read again; the check for "main"
        // then proves that this frame filled it.
        host.mainView = WorldRenderView {};
        const Calls calls = Frame();
        ASSERT_NE(std::find(calls.begin(), calls.end(), "main"), calls.end()) << w << " x " << h;
        for (int i = 0; i < 16; ++i) {
            EXPECT_TRUE(std::isfinite(host.mainView.transforms.projection.m[i])) << w << " x " << h << " [" << i << "]";
            EXPECT_TRUE(std::isfinite(host.mainView.transforms.view.m[i])) << w << " x " << h << " [" << i << "]";
        }
    }
}

TEST_F(WorldRenderTest, NoCamerasYetDrawsNothing)
{
    // A world on which CreateCameras was not called. The steps that need no camera still run, and
    // the frame ends before one is made active, without a join.
    WorldState bare;
    host.calls.clear();
    bare.Render({ 0, 0, 0, 0 }, host);
    EXPECT_EQ(host.calls, (Calls { "animations", "transforms", "bob" }));
}

// The mouse pick casts its rays through the picture on screen: the frame keeps the view it drew
// with, a frame whose camera is not ready keeps the last one, and a mode change forgets it.
TEST_F(WorldRenderTest, TheFrameKeepsTheViewItDrewWithForThePick)
{
    host.scene = true;
    EXPECT_FALSE(world.lastViewSet);
    (void)Frame();
    ASSERT_TRUE(world.lastViewSet);
    EXPECT_EQ(world.lastViewWidth, 800);
    EXPECT_EQ(world.lastViewHeight, 600);
    // Compared exactly, element by element: the kept view must be the very one handed to the main
    // view, not one worked out again.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(world.lastView.view.m[i], host.mainView.transforms.view.m[i]) << i;
        EXPECT_EQ(world.lastView.projection.m[i], host.mainView.transforms.projection.m[i]) << i;
        EXPECT_EQ(world.lastView.viewProjection.m[i], host.mainView.transforms.viewProjection.m[i]) << i;
    }
    // The main camera's eye as SetUp placed it.
    EXPECT_EQ(world.lastView.eye.x, 1000.0f);
    EXPECT_EQ(world.lastView.eye.z, 1000.0f);

    // The camera moves but is not ready: the view of the last drawn frame stays.
    const CameraMatrices before = world.lastView;
    Ready(*world.camera, { 5000.0, 500.0, 1000.0 }, { 5000.0, 0.0, 3000.0 });
    // Cleared after Ready, so that the controller the frame reads is the not ready one. Had the
    // frame drawn, the kept eye would be at x 5000 instead of 1000.
    static_cast<FixedEyeController*>(world.camera->eyeController.Get())->ready = 0;
    (void)Frame();
    EXPECT_EQ(world.lastView.eye.x, before.eye.x);

    // Leaving the in-game mode is what forgets the view; the mode it changes to is simply a
    // different number.
    world.OnAppModeChange(WorldState::kInGameMode, WorldState::kInGameMode + 1, nullptr);
    EXPECT_FALSE(world.lastViewSet);
}

} // namespace
} // namespace hvn

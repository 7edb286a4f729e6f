#include "core/Vector3d.h"
#include "world/WorldFrame.h"
#include "world/WorldRenderHost.h"
#include "world/WorldState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace hvn {

namespace {

// The view flags of the main view, and the bit added while the free camera's controllers may not
// be changed by the server.
constexpr uint32_t kMainViewFlags = 2;
constexpr uint32_t kFixedControllersFlag = 1;
constexpr int32_t kBobPeriodUnits = 360000000;
// One 360th of a second: the bob's sine runs on the clock in those units.
constexpr float kBobAngleScale = 0.0027777778f;
constexpr float kBobAmplitude = 25.0f;
constexpr int32_t kHalfTile = 256;
constexpr int32_t kTileUnits = 512;

// The target controller's path events run first; the eye controller's wait while it has some.
void RunCameraEvents(ControlledCamera& active, WorldState& world, WorldRenderHost& host)
{
    std::vector<int32_t> targetIds;
    std::vector<int32_t> eyeIds;
    bool any = false;
    if (const SharedPtr<CameraTargetController>& target = active.TargetControllerRef())
        any = target->TakeEvents(targetIds);
    if (!any && world.camera) {
        if (const SharedPtr<CameraEyeController>& eye = world.camera->EyeControllerRef())
            any = eye->TakeEvents(eyeIds);
    }
    if (!any)
        return;
    const size_t count = std::max(targetIds.size(), eyeIds.size());
    for (size_t i = 0; i < count; ++i) {
        if (i < targetIds.size())
            host.RunCameraTrigger(targetIds[i]);
        if (i < eyeIds.size())
            host.RunCameraTrigger(eyeIds[i]);
    }
}

// The output rectangle with a bottom-left origin, as the post-processing viewport takes it.
WorldRenderRect OutputRect(const WorldRenderRect& rect, int32_t outputHeight)
{
    return { rect.x, outputHeight - (rect.y + rect.height), rect.width, rect.height };
}

} // namespace

bool WorldState::UsesCloseNearPlane(const ControlledCamera& active) const
{
    const int32_t mode = CameraMode();
    if (mode != kCameraAlternate)
        return mode == kCameraDirected || mode == WorldCamera::kPath;
    if (const SharedPtr<CameraEyeController>& eye = active.EyeControllerRef(); eye && eye->MovesItself())
        return true;
    const SharedPtr<CameraTargetController>& target = active.TargetControllerRef();
    if (!target)
        return false;
    switch (target->Type()) {
    case CameraTargetController::kPathAccelerated:
    case CameraTargetController::kPathTimed:
    case CameraTargetController::kTimeline:
    case CameraTargetController::kPathPieceRate:
        return true;
    default:
        return false;
    }
}

void WorldState::Render(const WorldRenderRect& rect, WorldRenderHost& host)
{
    const int32_t frame = host.FrameNumber();
    const uint64_t now = host.NowMs();
    const float dt = host.FrameDeltaSeconds();

    // The animation work runs on the pool while the rest of the frame is built.
    host.StartAnimations(frame, now);

    const bool hasScene = host.HasCurrentScene();
    int32_t width = 0;
    int32_t height = 0;
    host.ViewportSize(width, height);

    // Without cameras (before the start-up made them) the frame goes on as with one not ready.
    ControlledCamera* active = ActiveCamera();
    const bool fixed = fixedPoseSet;
    if (!fixed && active != nullptr) {
        camera->FitViewport(height, width);
        active->Tick(hasScene ? host.SceneGround() : nullptr, height, width, dt);
    }
    if (CameraMode() != kCameraAlternate && viewStampAckRequested != 0) {
        viewStampAckRequested = 0;
        host.AcknowledgeViewStamp();
    }
    if (active != nullptr)
        RunCameraEvents(*active, *this, host);

    // The scene switch a message asked for lives one frame.
    transitionValues[0] = -1;
    transitionValues[1] = 0;
    transitionValues[2] = 0;
    transitionReference.Reset();

    host.UpdateCharacterTransforms(frame);
    const WorldRenderPlayer player = host.LocalPlayer();
    if (player.present) {
        const int32_t offset = player.sizeTiles * kHalfTile;
        host.Declutter(int32_t((player.position.x - float(offset)) / float(kTileUnits)),
                       int32_t((player.position.z - float(offset)) / float(kTileUnits)));
    }
    host.SetBobOffset(std::sin(float(now % uint64_t(kBobPeriodUnits)) * kBobAngleScale) * kBobAmplitude);

    // A camera that is not ready leaves the targets as they are; the animation work started above
    // is joined by the next frame or the model's next update.
    if (active == nullptr || (!active->IsReady() && !fixed))
        return;
    host.SetActiveCamera(active);

    // The focus; a jump of more than one map square in a streamed scene holds the world.
    Vector3d anchor;
    (void)active->GetEyeAnchor(anchor);
    const double anchorValues[3] { anchor.x, anchor.y, anchor.z };
    const Vector3f newFocus = ChooseFocus(focusOverride, anchorValues);
    if (hasScene && IsFocusJump(host.SceneBuildMode(), focus.Position(), newFocus))
        loadingHold.Update(0, true);
    focus.x = newFocus.x;
    focus.y = newFocus.y;
    focus.z = newFocus.z;

    const float nearNow = float(active->GetNearPlane());
    const float nearWanted = ChooseNearPlane(UsesCloseNearPlane(*active), nearNow);
    if (nearWanted != nearNow)
        active->SetNearPlane(nearWanted);

    if (player.present)
        focus.level = player.level;
    WorldRenderView view;
    view.visibleLevel = host.UpdateVisibleLevel(*active, player);

    // The view and projection.
    Vector3d eye;
    (void)active->GetEyePosition(eye);
    view.nearPlane = float(active->GetNearPlane());
    view.farPlane = float(host.FarPlane(*active));
    Matrix44 viewMatrix;
    if (!fixed)
        (void)active->GetViewMatrix(viewMatrix);
    else
        (void)CameraTransform::ToViewMatrix(fixedPose, viewMatrix);
    view.farPlane = host.WidenFarPlane(viewMatrix, view.farPlane);
    Matrix44 projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    if (active->GetProjectionMode() == 0)
        projection = PerspectiveProjection(float(active->GetFieldOfView()), float(active->GetAspectRatio()),
                                           view.nearPlane, view.farPlane);
    CameraMatrices::Set(view.transforms, viewMatrix, projection);

    // The eye and the scene's focus.
    const Vector3f eyePoint = fixed ? fixedPose.position : Vector3f { float(eye.x), float(eye.y), float(eye.z) };
    view.transforms.eye.x = eyePoint.x;
    view.transforms.eye.y = eyePoint.y;
    view.transforms.eye.z = eyePoint.z;
    lastView = view.transforms;
    lastViewWidth = width;
    lastViewHeight = height;
    lastViewSet = true;
    if (hasScene)
        host.SetSceneFocus(!fixed && player.present ? player.position : eyePoint);

    host.UpdateSeeThrough(view.transforms, dt);

    float fade = 1.0f;
    if (player.present) {
        const float dx = eyePoint.x - player.position.x;
        const float dy = eyePoint.y - player.position.y;
        const float dz = eyePoint.z - player.position.z;
        fade = PlayerDistanceFade(dx * dx + dy * dy + dz * dz);
    }
    if (hasScene)
        host.SetPlayerDistanceFade(fade);

    // The scene views.
    if (loadingHold.on) {
        if (hasScene)
            host.HoldScene(focus, view.nearPlane, view.farPlane);
    } else if (!hasScene) {
        host.ClearMainTarget();
    } else {
        view.flags = kMainViewFlags;
        if (alternateCamera && alternateCamera->controllersChangeable == 0)
            view.flags |= kFixedControllersFlag;
        host.CaptureEnvironmentFaces(view);
        host.RenderMainView(view, focus);
    }

    const WorldRenderRect output = OutputRect(rect, host.OutputHeight());
    host.PostProcess(output, dt, view.transforms);
    host.DrawOverlays(output);

    (void)AcknowledgeLoad(now, host);
    host.JoinAnimations();
}

} // namespace hvn

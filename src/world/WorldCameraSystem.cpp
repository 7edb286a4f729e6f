/*
 * Creates the world's two cameras and turns requests for moves, angles and follow targets into
 * calls on them. The state of the world camera selects which one is active, so the alternate
 * camera takes part in the view only while that state is kCameraAlternate. Ground moves always
 * drive the world camera, starting from the pose of the camera in use; angles go to the active
 * camera, and follow targets to the alternate one. CreateCameras comes first, since it stores the
 * resolver and clock from which later resets rebuild the cameras.
 */
#include "camera/ControlledCamera.h"
#include "core/Quaterniond.h"
#include "scene/Character.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/TileFlagGrid.h"
#include "world/CharacterStep.h"
#include "world/WorldState.h"

#include <algorithm>
#include <memory>

namespace hvn {

namespace {

constexpr int32_t kTileUnits = 512;
// The pitch window (2048 units a turn) of a pitch-limited orbit, and the turn.
constexpr int32_t kLowestPitch = 128;
constexpr int32_t kHighestPitch = 384;
constexpr int32_t kTurn = 2048;

Vector3d EyeOf(ControlledCamera& camera)
{
    Vector3d eye;
    (void)camera.GetEyePosition(eye);
    return eye;
}

Vector3d LookPointOf(ControlledCamera& camera)
{
    Vector3d look;
    (void)camera.GetTargetPosition(look);
    return look;
}

} // namespace

// Any non-zero `isNpc` asks the resolver for kind 1, zero for kind 2.
SharedPtr<SceneEntity> WorldState::ResolveEntity(CharacterTargetResolver& resolver, int32_t isNpc, int32_t index)
{
    return ResolveCharacterAt(resolver, isNpc != 0 ? 1 : 2, index);
}

void WorldState::CreateCameras(CameraEntityResolver resolver, const FrameClock* clock)
{
    // The members are filled before the cameras are built, because the parameter is moved from
    // here and the later rebuilds need the same resolver and clock.
    cameraResolver = std::move(resolver);
    cameraClock = clock;
    camera = std::make_unique<WorldCamera>(cameraResolver, cameraClock);
    alternateCamera = std::make_unique<ControlledCamera>(cameraResolver, cameraClock);
}

void WorldState::ReplaceCameras()
{
    // In place, not a new allocation: the frame and the app hold the cameras by address.
    if (camera) {
        // Destroying and constructing in the same storage keeps outside pointers valid, but
        // everything set on the camera is lost, its state and controllers included.
        std::destroy_at(camera.get());
        std::construct_at(camera.get(), cameraResolver, cameraClock);
    }
    if (alternateCamera) {
        std::destroy_at(alternateCamera.get());
        std::construct_at(alternateCamera.get(), cameraResolver, cameraClock);
    }
}

// Falls back to the world camera when the alternate state is set but no alternate camera exists.
// Without a world camera the result is null, even if the alternate one is there, so callers must
// test it.
ControlledCamera* WorldState::ActiveCamera()
{
    if (camera && camera->GetState() == kCameraAlternate && alternateCamera)
        return alternateCamera.get();
    return camera.get();
}

bool WorldState::QueryControllerValue(float& value)
{
    ControlledCamera* active = ActiveCamera();
    if (active == nullptr) {
        value = 0.0f;
        return false;
    }
    return active->QueryControllerValue(value);
}

void WorldState::ResetCamera(bool alternate, const SharedPtr<SceneEntity>& player)
{
    if (!camera)
        return;
    if (player) {
        // Keeps follow controllers that already follow the player, retargets or makes the
        // others, and lets go of the saved controllers and the transition's entity.
        camera->FollowEntity(player, false);
    } else {
        std::destroy_at(camera.get());
        std::construct_at(camera.get(), cameraResolver, cameraClock);
    }
    // Must come last: without a player the camera has just been rebuilt, which would discard a
    // state set earlier.
    camera->SetState(alternate ? kCameraAlternate : kCameraFollowing);
}

// Distinguishes two failures: no scene answers 0, which callers take as a real height, while a
// scene whose query writes no height leaves kUnknownHeight, which makes them postpone the move.
int32_t WorldState::GroundHeightAt(const Scene* scene, const SceneEntity* player, int32_t x, int32_t z)
{
    int32_t level = 0;
    if (player != nullptr) {
        level = player->Level();
        // On a raised tile the ground is read one level above the player's. The tile tested is
        // that of the point, not the player's: x = 1300 lies in tile 2.
        if (scene != nullptr && TileFlagGrid(*scene).IsRaisedTile(x / kTileUnits, z / kTileUnits))
            ++level;
    }
    if (scene == nullptr)
        return 0;
    int32_t height = kUnknownHeight;
    (void)scene->GetGroundHeight(height, level, x, z, 1, 0);
    return height;
}

// Returns whether the ground height was known, not whether a camera moved: a missing camera still
// answers true. On false the point is left in pendingGroundTarget, with y unused at 0; a known
// height clears it.
bool WorldState::MoveToGround(const Scene* scene, const SceneEntity* player, int32_t x, int32_t z,
                              int32_t heightOffset, int32_t step, int32_t rate)
{
    const int32_t ground = GroundHeightAt(scene, player, x, z);
    if (ground == kUnknownHeight) {
        pendingGroundTarget = { float(x), 0.0f, float(z) };
        return false;
    }
    pendingGroundTarget = {};
    if (!camera)
        return true;
    const double height = double(ground) + double(heightOffset);
    if (CameraMode() != kCameraAlternate || !alternateCamera) {
        // MoveEyeTo takes x, z and then the height, whereas LookAtPoint takes x, height, z; all
        // are doubles, so a swap would compile unnoticed.
        camera->MoveEyeTo(double(x), double(z), height, step, rate, true, EyeOf(*camera));
        return true;
    }
    // The move starts from the alternate camera's eye, since that is the pose in use in this mode.
    camera->MoveEyeTo(double(x), double(z), height, step, rate, true, EyeOf(*alternateCamera));
    // The world camera takes over the alternate camera's look at once.
    const Vector3d look = LookPointOf(*alternateCamera);
    // The destination is cut to whole units toward zero (100.9 becomes 100, -3.7 becomes -3),
    // while the uncut point is passed along as the last argument.
    const Vector3d whole { double(int32_t(look.x)), double(int32_t(look.y)), double(int32_t(look.z)) };
    camera->LookAtPoint(whole.x, whole.y, whole.z, step, WorldCamera::kJumpRate, true, look);
    return true;
}

// The counterpart of MoveToGround for the look point, with the same return value and pending rule.
// Here the caller decides about `snap`, and in the alternate mode it is the eye that is carried
// over.
bool WorldState::LookAtGround(const Scene* scene, const SceneEntity* player, int32_t x, int32_t z,
                              int32_t heightOffset, int32_t step, int32_t rate, bool snap)
{
    const int32_t ground = GroundHeightAt(scene, player, x, z);
    if (ground == kUnknownHeight) {
        pendingGroundTarget = { float(x), 0.0f, float(z) };
        return false;
    }
    pendingGroundTarget = {};
    if (!camera)
        return true;
    const double height = double(ground) + double(heightOffset);
    if (CameraMode() != kCameraAlternate || !alternateCamera) {
        camera->LookAtPoint(double(x), height, double(z), step, rate, snap, LookPointOf(*camera));
        return true;
    }
    camera->LookAtPoint(double(x), height, double(z), step, rate, snap, LookPointOf(*alternateCamera));
    // The world camera takes over the alternate camera's eye at once.
    const Vector3d eye = EyeOf(*alternateCamera);
    camera->MoveEyeTo(double(int32_t(eye.x)), double(int32_t(eye.z)), double(int32_t(eye.y)), step,
                      WorldCamera::kJumpRate, true, eye);
    return true;
}

void WorldState::SetAngles(int32_t pitch, int32_t yaw)
{
    ControlledCamera* active = ActiveCamera();
    if (active == nullptr)
        return;
    // Limits apply only to a pitch-limited eye; otherwise the angles pass through as given.
    if (active->IsEyePitchLimited()) {
        pitch = pitch <= kLowestPitch ? kLowestPitch : pitch >= kHighestPitch ? kHighestPitch : pitch;
        // The remainder keeps the sign of the yaw, so -100 stays -100 and needs a turn added to
        // become 1948.
        yaw %= kTurn;
        if (yaw < 0)
            yaw += kTurn;
    }
    // The subtraction is unsigned so that an extreme yaw wraps instead of overflowing. A yaw of
    // 2000 gives -976, which is turned by -976 * 8 = -7808 and cached as 1072.
    const int32_t turnedYaw = int32_t(1024u - uint32_t(yaw));
    // 16384 units a turn; the products are taken modulo 2^32 as the angle reduction expects.
    const Quaterniond q = QuaternionFromPitchYaw(int32_t(uint32_t(pitch) * 8u), int32_t(uint32_t(turnedYaw) * 8u));
    // The cache is compared with angles read back from the orientation, which lie in 0..2047: an
    // unwrapped yaw (1024 - 2000 = -976) never matched, and the read-back was a unit off.
    active->SetEyeOrientation(q, pitch & (kTurn - 1), turnedYaw & (kTurn - 1));
    anglesChanged = 1;
}

void WorldState::SetFollowTarget(const SharedPtr<SceneEntity>& target, const FollowTargetValues& values)
{
    if (!alternateCamera)
        return;
    ControlledCamera& rig = *alternateCamera;
    // An orbit controller already in place is kept; anything else is replaced. The static_cast
    // below relies on the controller being an orbit after this test.
    if (rig.eyeType != CameraEyeController::kOrbit || !rig.eyeController
        || rig.eyeController->Type() != CameraEyeController::kOrbit)
        rig.SetEyeController(CameraEyeController::kOrbit, true);
    auto* orbit = static_cast<OrbitEyeController*>(rig.eyeController.Get());
    const Quaterniond orientation = QuaternionFromPitchYaw(values.pitch, values.yaw);
    orbit->Aim(target, values.offset, orientation, values.duration, rig.Now());
    // The cache holds 2048-unit angles, as the orientation query reports them.
    orbit->cachedPitch = (values.pitch >> 3) & (kTurn - 1);
    orbit->cachedYaw = (values.yaw >> 3) & (kTurn - 1);
    orbit->angleCached = 1;
    orbit->alignWithEntity = values.alignWithEntity ? 1 : 0;
    // Clamping comes before the narrowing, which would otherwise wrap: 70000 is stored as 65535,
    // not 4464.
    orbit->parameter = uint16_t(std::clamp(values.parameter, 0, 0xffff));
    orbit->blendDuration = uint16_t(std::clamp(values.duration, 0, 0xffff));
    anglesChanged = 1;
}

// A request for the alternate camera always answers true, even when a camera is not ready and no
// switch takes place. A request for the world camera answers false until the player info is there
// and the camera is ready.
bool WorldState::RestoreCamera(bool defaultAlternate, bool hasPlayerInfo, const SharedPtr<SceneEntity>& player)
{
    if (defaultAlternate) {
        if (!camera || CameraMode() == kCameraAlternate)
            return true;
        if (alternateCamera && camera->IsReady() && alternateCamera->IsReady()) {
            // The alternate camera blends in from where the world camera looks now.
            const uint64_t now = alternateCamera->Now();
            // Both start points are read from the world camera and share one time stamp, so eye
            // and target blend together.
            alternateCamera->eyeStart = EyeOf(*camera);
            alternateCamera->targetStart = LookPointOf(*camera);
            alternateCamera->eyeTransitionMs = ControlledCamera::kTransitionMs;
            alternateCamera->targetTransitionMs = ControlledCamera::kTransitionMs;
            alternateCamera->eyeTransitionStart = now;
            alternateCamera->targetTransitionStart = now;
            alternateCamera->transitionActive = 1;
            // The server may have switched it off; taking over switches it on again.
            alternateCamera->controllersChangeable = 1;
            camera->SetState(kCameraAlternate);
        }
        return true;
    }
    if (!hasPlayerInfo || !camera || !camera->IsReady())
        return false;
    // A missing player leaves the camera as it is and still counts as success.
    if (player)
        camera->FollowEntityWithTransition(player);
    return true;
}

// The mode comes from the world camera, the controllers from `driven`. Directed and path modes are
// decided by the mode alone; in the alternate mode an eye controller settles the answer, ready or
// not, and the target controller is consulted only when there is none.
bool WorldState::IsControllerDriven(const ControlledCamera& driven) const
{
    const int32_t mode = CameraMode();
    if (mode == kCameraDirected || mode == WorldCamera::kPath)
        return true;
    if (mode != kCameraAlternate)
        return false;
    if (const SharedPtr<CameraEyeController>& eye = driven.EyeControllerRef())
        return eye->IsReady();
    const SharedPtr<CameraTargetController>& target = driven.TargetControllerRef();
    if (!target)
        return false;
    return target->IsPath() || target->Type() == CameraTargetController::kTimeline;
}

void WorldState::SetControlFlags(bool on)
{
    if (on)
        squareUpdateFlags |= kLoadingSquareFlags;
    else
        squareUpdateFlags &= ~kLoadingSquareFlags;
    // Set after the loading flags are cleared, so a bit present in both masks survives switching
    // off.
    squareUpdateFlags |= kSteadySquareFlags;
}

} // namespace hvn

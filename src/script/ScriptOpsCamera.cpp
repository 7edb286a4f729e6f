/*
 * Carries out the camera operations of interface scripts on the two cameras of a WorldState: the
 * world camera, which follows the local player, and the alternate camera, which is steered by
 * controllers, effects and motion limits. Operations reach the world through the script's runner
 * and camera host, and without a world they still consume their operands so that the script's
 * stack stays balanced. Those that need a ready camera suspend the script with its operands still
 * on the stack, so the operation can run again. State passes between operations through the world:
 * path points added earlier are travelled later, and the key returned for a turn is used to change
 * its angle.
 */
#include "script/ScriptOpsCamera.h"

#include "camera/CameraEffect.h"
#include "camera/WorldCamera.h"
#include "core/AnyValue.h"
#include "core/Quaterniond.h"
#include "scene/SceneEntity.h"
#include "script/ScriptCameraHost.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "world/WorldState.h"

#include <limits>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// A tile's side in world units, which puts its centre 256 units in from the edge.
constexpr int32_t kTileUnits = 512;
// Script heights are in quarters of a world unit's height step.
constexpr int32_t kHeightScale = 4;
// A full turn in script angle units. It is a power of two, so masking with kTurn - 1 wraps an
// angle.
constexpr int32_t kTurn = 2048;

// The world state while it has its cameras; null otherwise.
WorldState* CameraWorld(ScriptCameraHost* host)
{
    WorldState* world = host != nullptr ? host->World() : nullptr;
    // Both cameras are checked here, which is why the operations use world->camera and
    // world->alternateCamera without testing them again.
    if (world == nullptr || !world->camera || !world->alternateCamera)
        return nullptr;
    return world;
}

using ScriptOp::CameraWorldOf;

// The world camera follows the local player and can answer for its view.
bool FollowCameraActive(ScriptCameraHost& host, WorldState& world)
{
    return host.HasLocalPlayer() && world.camera->IsReady();
}

// A packed tile holds x in bits 14 to 27 and z in bits 0 to 13; higher bits are dropped. For
// example 16387 is x 1, z 3, whose centre is at 768, 1792.
int32_t TileX(int32_t packed) { return (packed >> 14) & 0x3fff; }
int32_t TileZ(int32_t packed) { return packed & 0x3fff; }
int32_t TileCentre(int32_t tile) { return tile * kTileUnits + kTileUnits / 2; }

// This file pairs the look with the camera's eye controller and the position with its target
// controller, here and in the two controller checks further down.
const ScriptStatus* SetLookControllerOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (WorldState* world = CameraWorldOf(state)) {
        world->alternateCamera->SetEyeController(v[0], false);
        world->anglesChanged = 1;
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetPositionControllerOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (WorldState* world = CameraWorldOf(state)) {
        world->alternateCamera->SetTargetController(v[0], false);
        world->anglesChanged = 1;
    }
    return ScriptStatuses::Ok();
}

void FollowLocalPlayer(const ScriptVMState& state, bool alternate)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    // A null host gives a null world, so the host can be used inside this branch without its own
    // test.
    if (WorldState* world = CameraWorld(host))
        world->ResetCamera(alternate, host->LocalPlayerEntity());
}

const ScriptStatus* FollowLocalPlayerOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Only 1 chooses the alternate camera; any other value chooses the world camera's side of the
    // reset.
    FollowLocalPlayer(state, v[0] == 1);
    return ScriptStatuses::Ok();
}

// Takes no operand: the host's default decides between the cameras, and a missing host counts as
// not alternate.
const ScriptStatus* FollowLocalPlayerDefaultOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    FollowLocalPlayer(state, host != nullptr && host->DefaultAlternateCamera());
    return ScriptStatuses::Ok();
}

const ScriptStatus* ResetCameraToPlayerOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    if (world == nullptr)
        return ScriptStatuses::Ok();
    // A refused restore suspends the script. No operand has been taken, so the operation can
    // simply be repeated.
    if (!world->RestoreCamera(host->DefaultAlternateCamera(), host->HasLocalPlayer(), host->LocalPlayerEntity()))
        return ScriptStatuses::Suspend();
    return ScriptStatuses::Ok();
}

// Answers at once instead of suspending, and asks only whether the world camera is ready, not
// whether there is a local player. Scripts can therefore use it to poll.
const ScriptStatus* FollowCameraActiveOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    return PushIntResult(state, world != nullptr && world->camera->IsReady() ? 1 : 0);
}

// The active camera's (pitch, yaw) in 2048 units; false while it has no orientation to report.
bool ActiveAngles(WorldState& world, int32_t angles[2])
{
    // GetEyeAngles fills this too, but only the two angles are passed on to the caller.
    Quaterniond orientation;
    ControlledCamera* active = world.ActiveCamera();
    return active != nullptr && active->GetEyeAngles(orientation, angles);
}

const ScriptStatus* CameraPitchOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    // No world answers 0, whereas a world whose camera is not ready yet suspends the script until
    // there is a real angle.
    if (world == nullptr)
        return PushIntResult(state, 0);
    int32_t angles[2] {};
    if (!FollowCameraActive(*host, *world) || !ActiveAngles(*world, angles))
        return ScriptStatuses::Suspend();
    // The mask brings the pitch into 0..2047, also from below zero: -100 becomes 1948.
    return PushIntResult(state, angles[0] & (kTurn - 1));
}

// One body serves the four opcodes, two directions on each of two axes. It moves the world camera
// even while the alternate one is active.
template <bool PitchAxis, bool Positive>
const ScriptStatus* NudgeOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    if (world == nullptr)
        return ScriptStatuses::Ok();
    if (!FollowCameraActive(*host, *world))
        return ScriptStatuses::Suspend();
    world->camera->Nudge(PitchAxis, Positive);
    world->anglesChanged = 1;
    return ScriptStatuses::Ok();
}

// Moves the eye to, or turns the view towards, a tile's centre. A refused move (the ground there
// is not loaded yet) puts the four values back so the resumed run asks again with them.
template <bool Look>
const ScriptStatus* CameraToTileOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    // Must come before PopInts: suspending here leaves the four operands on the stack for the next
    // attempt.
    if (world != nullptr && !FollowCameraActive(*host, *world))
        return ScriptStatuses::Suspend();
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Tested only after the pop, so that a script running without a world still has its four
    // operands consumed.
    if (world == nullptr)
        return ScriptStatuses::Ok();
    const int32_t x = TileCentre(TileX(v[0]));
    const int32_t z = TileCentre(TileZ(v[0]));
    // Multiplying as unsigned makes a huge script height wrap rather than overflow a signed
    // integer, which is undefined in C++. A height of 100 becomes 400.
    const int32_t height = int32_t(uint32_t(v[1]) * uint32_t(kHeightScale));
    // Held for the length of the call, because the world is given only the raw pointer.
    const SharedPtr<SceneEntity> player = host->LocalPlayerEntity();
    const bool moved = Look ? world->LookAtGround(host->CurrentScene(), player.Get(), x, z, height, v[2], v[3], false)
                            : world->MoveToGround(host->CurrentScene(), player.Get(), x, z, height, v[2], v[3]);
    if (!moved) {
        // Raising the count again is enough because the popped values still lie in their stack
        // places. Nothing may push an integer between PopInts and this line, or they would be
        // overwritten.
        state.intCount += 4;
        return ScriptStatuses::Suspend();
    }
    world->anglesChanged = 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraAnglesOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    if (world != nullptr) {
        ControlledCamera* active = world->ActiveCamera();
        // Asks the active camera, whichever of the two it is, and does so before the pop so that a
        // suspended script keeps both angles on its stack.
        if (!host->HasLocalPlayer() || active == nullptr || !active->IsReady())
            return ScriptStatuses::Suspend();
    }
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (world != nullptr)
        world->SetAngles(v[0], v[1]);
    return ScriptStatuses::Ok();
}

// The alternate camera's fixed look point as a coordinate. A camera whose look is not a fixed
// point, or has not been placed, answers the unplaced coordinate (level -1 at the origin) rather
// than nothing, so that the script's stack keeps the shape it expects.
const ScriptStatus* CameraLookTargetOp(KilnApp*, ScriptVMState& state)
{
    AnyCoord coordinate { -1, 0.0f, 0.0f, 0.0f };
    WorldState* world = CameraWorldOf(state);
    ControlledCamera* camera = world != nullptr ? world->alternateCamera.get() : nullptr;
    // Only a fixed eye controller has a single point to report; for the other kinds the coordinate
    // set above is pushed unchanged.
    if (camera != nullptr && camera->eyeType == CameraEyeController::kFixed) {
        ControllerDescription description;
        if (camera->DescribeEye(description))
            coordinate = { description.tag, description.x, description.y, description.z };
    }
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeCoord;
    slot->value.SetCoord(coordinate);
    return ScriptStatuses::Ok();
}

// Adds a turn to the alternate camera and returns its key, which the script must keep to change
// the angle later through SetCameraTurnAngleOp. Without a world the operand is consumed and the
// key is 0.
const ScriptStatus* AddTurnOffsetOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldState* world = CameraWorldOf(state);
    if (world == nullptr)
        return PushIntResult(state, 0);
    const int32_t key = world->effectKeys.Next();
    world->alternateCamera->InsertEffect(CameraTurn::FromScript(key, v[0]));
    return PushIntResult(state, key);
}

// Removes turns and oscillations alike, since both are held as effects of the alternate camera.
const ScriptStatus* ClearModifiersOp(KilnApp*, ScriptVMState& state)
{
    if (WorldState* world = CameraWorldOf(state))
        world->alternateCamera->ClearEffects();
    return ScriptStatuses::Ok();
}

const ScriptStatus* AddOscillationOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldState* world = CameraWorldOf(state);
    if (world == nullptr)
        return PushIntResult(state, 0);
    // Drawn from the same counter as the keys of turns, so one key space covers both kinds of
    // effect.
    const int32_t key = world->effectKeys.Next();
    world->alternateCamera->InsertEffect(CameraSway::FromScript(key, v[0], v[1], v[2]));
    return PushIntResult(state, key);
}

// Gives the same centre as TileCentre but in doubles: tile 10 lies at 10.5 * 512 = 5376.
// Converting the height before scaling it means the product cannot overflow an integer.
Vector3d PathPoint(int32_t packed, int32_t height)
{
    return { (double(TileX(packed)) + 0.5) * kTileUnits, double(height) * kHeightScale,
             (double(TileZ(packed)) + 0.5) * kTileUnits };
}

const ScriptStatus* AddPathPointOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[7];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Operands 2 and 3 are the tile and height of one point, 4 and 5 those of a second, and 6 is
    // an angle that is stored in radians.
    if (WorldState* world = CameraWorldOf(state))
        world->cameraPaths.AddPoint(v[0], v[1], PathPoint(v[2], v[3]), PathPoint(v[4], v[5]), AngleUnitsToRadians(v[6]));
    return ScriptStatuses::Ok();
}

// The world camera's view sizes and fields of view.

const ScriptStatus* CameraSizeOp(KilnApp*, ScriptVMState& state)
{
    // Leaves two integers on the stack, the small size below the large one. Both are pushed even
    // without a world, as zeros, because the script expects two results.
    WorldState* world = CameraWorldOf(state);
    const int32_t small = world != nullptr ? world->camera->GetZoomSmall() : 0;
    const int32_t large = world != nullptr ? world->camera->GetZoomLarge() : 0;
    if (!state.PushInt(small))
        return ScriptError::Raise();
    return PushIntResult(state, large);
}

const ScriptStatus* SetCameraSizeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Each size falls back by itself when it is below 1: operands 0 and 400 set 256 and 400.
    if (WorldState* world = CameraWorldOf(state))
        world->camera->SetZoomRange(v[0] < 1 ? 256 : v[0], v[1] < 1 ? 320 : v[1]);
    return ScriptStatuses::Ok();
}

// Answers in whole degrees, with the fraction cut off: 112.39 is reported as 112. The matching
// setter takes sizes, not degrees, so the result cannot be fed back to it.
const ScriptStatus* CameraFieldOfViewOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    const float small = world != nullptr ? world->camera->GetFieldOfViewSmall() : 0.0f;
    const float large = world != nullptr ? world->camera->GetFieldOfViewLarge() : 0.0f;
    if (!state.PushInt(int32_t(small)))
        return ScriptError::Raise();
    return PushIntResult(state, int32_t(large));
}

// A size of 256 is a right angle: 23040 / 256 = 90 degrees.
constexpr float kSizeDegrees = 23040.0f;
// The same for the vertical limits of the view window.
constexpr float kWindowDegrees = 35318.8046875f;
// The larger field of view a size of 0 stands for.
constexpr int32_t kDefaultLargeSize = 205;

const ScriptStatus* SetCameraFieldOfViewOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (WorldState* world = CameraWorldOf(state)) {
        // A larger size means a narrower view: 512 gives 45 degrees. Sizes of 0 or less would
        // divide by zero or turn negative, so the small one becomes 90 degrees and the large one
        // 23040 / 205, about 112.4.
        const float small = v[0] <= 0 ? 90.0f : kSizeDegrees / float(v[0]);
        const float large = kSizeDegrees / float(v[1] <= 0 ? kDefaultLargeSize : v[1]);
        world->camera->SetFieldOfViewRange(small, large);
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraViewWindowOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldState* world = CameraWorldOf(state);
    if (world == nullptr)
        return ScriptStatuses::Ok();
    // A size of 0 or less turns into a limit of 0 instead of a division by zero. A vertical size
    // of 320 gives about 110.4 degrees.
    const auto quotient = [](float numerator, int32_t size) { return size <= 0 ? 0.0f : numerator / float(size); };
    // The camera treats a first value of 0 as "no window" and sets all four to -1 itself.
    world->camera->SetFieldOfViewLimits(quotient(kSizeDegrees, v[0]), quotient(kSizeDegrees, v[1]),
                                        quotient(kWindowDegrees, v[2]), quotient(kWindowDegrees, v[3]));
    return ScriptStatuses::Ok();
}

// This and the next operation compare the world's camera mode with one value each, so both can
// answer 0 in some other mode or without a world.
const ScriptStatus* AlternateCameraActiveOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    return PushIntResult(state, world != nullptr && world->CameraMode() == WorldState::kCameraAlternate ? 1 : 0);
}

const ScriptStatus* CameraFollowingOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    return PushIntResult(state, world != nullptr && world->CameraMode() == WorldState::kCameraFollowing ? 1 : 0);
}

// The yaw scripts see runs the other way round from the camera's, a quarter turn on.
const ScriptStatus* CameraYawOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    if (world == nullptr)
        return PushIntResult(state, 0);
    int32_t angles[2] {};
    // Unlike the pitch, this does not require the world camera to be ready; a local player and an
    // active camera that reports its angles are enough.
    if (!host->HasLocalPlayer() || !ActiveAngles(*world, angles))
        return ScriptStatuses::Suspend();
    // Adds one and a half turns, 3072, before subtracting, since % keeps the sign of its left
    // side; yaws up to 3072 therefore give no negative result. Camera yaw 0 reads 1024, 512 reads
    // 512 and 1024 reads 0.
    return PushIntResult(state, (3 * kTurn / 2 - angles[1]) % kTurn);
}

// The alternate camera's motion values: smoothing mode and rates, the distances it snaps and
// stops at, the speed and acceleration limits and the spring values of its two sides.

constexpr double kPerMille = 0.001;

// Null only when there is no usable world, because CameraWorld already requires an alternate
// camera.
ControlledCamera* AlternateCameraOf(const ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    return world != nullptr ? world->alternateCamera.get() : nullptr;
}

const ScriptStatus* SetCameraFlagsOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state)) {
        // Exactly 1 switches a flag on; any other value switches it off.
        camera->levelCounts = v[0] == 1 ? 1 : 0;
        camera->groundAdjust = v[1] == 1 ? 1 : 0;
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraStyleOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ControlledCamera* camera = AlternateCameraOf(state);
    // Modes outside 0..2 leave the current mode in place and raise no error.
    if (camera != nullptr && v[0] >= 0 && v[0] <= 2)
        camera->smoothingMode = v[0];
    return ScriptStatuses::Ok();
}

// Sets one side's smoothing rate in thousandths, so 250 is stored as 0.25. The limit operations
// write the same two fields with their last operand, so whichever runs last decides the rate.
template <bool Eye>
const ScriptStatus* SetCameraRateOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state))
        (Eye ? camera->eyeSmoothingRate : camera->smoothingRate) = double(v[0]) * kPerMille;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraStyleOneOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state)) {
        // The distance is taken in whole units while the factor is in thousandths: 1500 means 1.5.
        camera->accelerationScaleDistance = v[0];
        camera->accelerationScaleFactor = double(v[1]) * kPerMille;
    }
    return ScriptStatuses::Ok();
}

void SetDistances(ControlledCamera& camera, int32_t snap, int32_t stop, int32_t springStop)
{
    camera.snapDistance = snap;
    camera.stopDistance = stop;
    camera.springStopDistance = springStop;
}

const ScriptStatus* SetCameraDistancesOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state))
        SetDistances(*camera, v[0], v[1], v[2]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* ResetCameraDistancesOp(KilnApp*, ScriptVMState& state)
{
    // Puts back a snap distance of 5120, which is ten tiles, a stop distance of 10 and a spring
    // stop distance of 1.
    if (ControlledCamera* camera = AlternateCameraOf(state))
        SetDistances(*camera, 5120, 10, 1);
    return ScriptStatuses::Ok();
}

// Returns a reference into the camera, so what callers write through it changes the camera
// directly.
CameraSmoothing& Side(ControlledCamera& camera, bool eye) { return eye ? camera.eye : camera.target; }

template <bool Eye>
const ScriptStatus* SetCameraPointOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state)) {
        // The speeds are stored as given, one per axis; -1 has no special meaning here, unlike in
        // the limit operations.
        double* speed = Side(*camera, Eye).maxSpeed;
        for (int i = 0; i < 3; ++i)
            speed[i] = double(v[i]);
    }
    return ScriptStatuses::Ok();
}

// A limit of -1 is no limit.
template <bool Eye>
const ScriptStatus* SetCameraLimitOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state)) {
        double* limit = Side(*camera, Eye).acceleration;
        // The detour through float rounds values beyond 24 bits: 16777217 is stored as 16777216.
        // The uniform form below converts straight to double and keeps it exact.
        for (int i = 0; i < 3; ++i)
            limit[i] = v[i] == -1 ? std::numeric_limits<double>::infinity() : double(float(v[i]));
        (Eye ? camera->eyeSmoothingRate : camera->smoothingRate) = double(v[3]) * kPerMille;
    }
    return ScriptStatuses::Ok();
}

// The array is taken by reference with its size, so passing anything but four operands fails to
// compile. The first three are the stiffness per axis, the last is the damping in thousandths, 500
// giving 0.5.
void SetSpring(CameraSmoothing& side, const int32_t (&v)[4])
{
    for (int i = 0; i < 3; ++i)
        side.stiffness[i] = double(v[i]);
    side.damping = double(v[3]) * kPerMille;
}

// Which sides a spring operation sets: the target's, the eye's or both.
template <bool Target, bool Eye>
const ScriptStatus* SetCameraSpringOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* camera = AlternateCameraOf(state)) {
        // Both tests are on template arguments, so each opcode has its sides fixed; the form with
        // both writes the same four values to each side.
        if (Target)
            SetSpring(camera->target, v);
        if (Eye)
            SetSpring(camera->eye, v);
    }
    return ScriptStatuses::Ok();
}

// Path resets, the turn of a queued effect, uniform points and limits, controller kind checks
// and the world camera's movement along the script-built paths.

const ScriptStatus* ResetCameraPathOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // A path needs two points before it has a piece, so a smaller limit is ignored.
    WorldState* world = CameraWorldOf(state);
    if (world != nullptr && v[1] > 1)
        world->cameraPaths.Reset(v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraTurnAngleOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldState* world = CameraWorldOf(state);
    if (world == nullptr)
        return ScriptStatuses::Ok();
    // The key may belong to an oscillation, as both kinds share one key sequence. The cast then
    // gives null, just as for an effect that is not found, and the script gets an error.
    auto* turn = dynamic_cast<CameraTurn*>(world->alternateCamera->Effects().Find(v[0]));
    if (turn == nullptr)
        return ScriptError::Raise();
    // Changes the turn in place, so its key stays valid for further calls.
    turn->angle = float(AngleUnitsToRadians(v[1]));
    return ScriptStatuses::Ok();
}

// A uniform value of 0 is refused; -1 is no limit.
template <bool Eye, bool Limit>
const ScriptStatus* SetCameraUniformOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Tested before the camera is looked up, so a 0 raises an error even when there is no world.
    if (v[0] == 0)
        return ScriptError::Raise();
    ControlledCamera* camera = AlternateCameraOf(state);
    if (camera == nullptr)
        return ScriptStatuses::Ok();
    CameraSmoothing& side = Side(*camera, Eye);
    // The speed form ends here and leaves the smoothing rate untouched; only the limit form goes
    // on to set it from the second operand.
    if (!Limit) {
        side.maxSpeed[0] = side.maxSpeed[1] = side.maxSpeed[2] = double(v[0]);
        return ScriptStatuses::Ok();
    }
    const double limit = v[0] == -1 ? std::numeric_limits<double>::infinity() : double(v[0]);
    side.acceleration[0] = side.acceleration[1] = side.acceleration[2] = limit;
    (Eye ? camera->eyeSmoothingRate : camera->smoothingRate) = double(v[1]) * kPerMille;
    return ScriptStatuses::Ok();
}

// The alternate camera's look must be a path (types 2..4) to be driven on.
const ScriptStatus* LookControllerCheckOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    if (world == nullptr)
        return ScriptStatuses::Ok();
    const SharedPtr<CameraEyeController>& look = world->alternateCamera->EyeControllerRef();
    // A missing controller counts as type -1, which lies below the accepted range and so raises
    // the error too.
    const int32_t type = look ? look->Type() : -1;
    // Relies on the path types having consecutive values between these two constants; a different
    // kind numbered in between would be accepted as a path.
    if (type < CameraEyeController::kPathAccelerated || type > CameraEyeController::kPathPieceRate)
        return ScriptError::Raise();
    world->anglesChanged = 1;
    return ScriptStatuses::Ok();
}

// The alternate camera's position must move by itself: a path or a timeline.
const ScriptStatus* PositionControllerKindCheckOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = CameraWorldOf(state);
    if (world == nullptr)
        return ScriptStatuses::Ok();
    const SharedPtr<CameraTargetController>& position = world->alternateCamera->TargetControllerRef();
    const int32_t type = position ? position->Type() : -1;
    // The accepted kinds are named one by one, so a new self-moving controller is refused until it
    // is added here.
    if (type != CameraTargetController::kPathAccelerated && type != CameraTargetController::kPathTimed
        && type != CameraTargetController::kTimeline && type != CameraTargetController::kPathPieceRate)
        return ScriptError::Raise();
    world->anglesChanged = 1;
    return ScriptStatuses::Ok();
}

// Speeds are 16-bit fractions of a piece per tick.
constexpr float kPathSpeedScale = 1.5259022e-05f;

// The world camera travels one piece of each script path: the eye along the position path from
// point pi, the look along the look path from point li.
const ScriptStatus* MoveCameraAlongPathsOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = CameraWorld(host);
    // Comes before the pop, so a suspended script keeps its six operands for the next run.
    if (world != nullptr && !FollowCameraActive(*host, *world))
        return ScriptStatuses::Suspend();
    int32_t v[6];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (world == nullptr)
        return ScriptStatuses::Ok();
    const CameraPathSet::Path* position = world->cameraPaths.Find(v[0]);
    const CameraPathSet::Path* look = world->cameraPaths.Find(v[4]);
    // An unknown path, or one that has too few points to form a piece, raises an error before any
    // part of its curve is cut out.
    if (position == nullptr || look == nullptr || position->curve.pieces.empty() || look->curve.pieces.empty())
        return ScriptError::Raise();
    // Each sub-curve runs from the given point to the next one: point 2 selects the stretch from 2
    // to 3. Here the eye is the camera's position, unlike the eye controller above, which this
    // file uses for the look.
    const CameraCurve eyeCurve = CameraCurve::SubCurve(position->curve, v[1], v[1] + 1);
    const CameraCurve lookCurve = CameraCurve::SubCurve(look->curve, v[5], v[5] + 1);
    // An operand of 65535 is one whole piece per tick, and 32768 about half a piece.
    const float start = float(v[2]) * kPathSpeedScale;
    const float end = float(v[3]) * kPathSpeedScale;
    // The same start and end speeds go to both curves, so the position and the look are driven at
    // equal rates.
    world->camera->PlayPath(eyeCurve, lookCurve, start, end, start, end);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraRangeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (WorldState* world = CameraWorldOf(state)) {
        // Sets the near plane of the alternate camera only; the operand is in whole units and is
        // not scaled.
        world->alternateCamera->SetNearPlane(double(v[0]));
        world->anglesChanged = 1;
    }
    return ScriptStatuses::Ok();
}

// clang-format off
constexpr ScriptOp::OpBinding kCameraBindings[] = {
    { 1335, SetLookControllerOp },            { 0, SetPositionControllerOp },
    { 247, FollowLocalPlayerOp },             { 1241, FollowLocalPlayerDefaultOp },
    { 29, ResetCameraToPlayerOp },            { 136, FollowCameraActiveOp },
    { 190, CameraPitchOp },                   { 1033, NudgeOp<false, true> },
    { 172, NudgeOp<false, false> },           { 1026, NudgeOp<true, false> },
    { 486, NudgeOp<true, true> },             { 998, CameraToTileOp<false> },
    { 281, CameraToTileOp<true> },            { 1219, SetCameraAnglesOp },
    { 86, CameraLookTargetOp },               { 147, AddTurnOffsetOp },
    { 677, ClearModifiersOp },                { 922, AddOscillationOp },
    { 581, AddPathPointOp },
    { 954, SetCameraFlagsOp },                { 1364, SetCameraStyleOp },
    { 829, SetCameraRateOp<false> },          { 162, SetCameraRateOp<true> },
    { 1533, SetCameraStyleOneOp },            { 1274, SetCameraDistancesOp },
    { 647, ResetCameraDistancesOp },          { 1139, SetCameraPointOp<false> },
    { 1386, SetCameraPointOp<true> },         { 198, SetCameraLimitOp<false> },
    { 1228, SetCameraLimitOp<true> },         { 1506, SetCameraSpringOp<true, false> },
    { 1075, SetCameraSpringOp<false, true> }, { 273, SetCameraSpringOp<true, true> },
    { 1646, SetCameraRangeOp },               { 1406, CameraSizeOp },
    { 619, SetCameraSizeOp },                 { 871, CameraFieldOfViewOp },
    { 1220, SetCameraFieldOfViewOp },         { 848, SetCameraViewWindowOp },
    { 251, AlternateCameraActiveOp },         { 401, CameraFollowingOp },
    { 1655, CameraYawOp },
    { 770, ResetCameraPathOp },                    { 1559, SetCameraTurnAngleOp },
    { 1762, SetCameraUniformOp<true, false> },     { 411, SetCameraUniformOp<false, false> },
    { 1687, SetCameraUniformOp<true, true> },      { 336, SetCameraUniformOp<false, true> },
    { 1424, LookControllerCheckOp },               { 315, PositionControllerKindCheckOp },
    { 1773, MoveCameraAlongPathsOp },
};
// clang-format on

} // namespace

namespace ScriptOp {

// Without a runner this gives null and does not fall back to a default environment, so the camera
// operations act as if there were no world.
ScriptCameraHost* CameraHostOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment().Camera() : nullptr;
}

WorldState* CameraWorldOf(const ScriptVMState& state)
{
    return CameraWorld(CameraHostOf(state));
}

// Also registers the camera rig and world coordinate operations in the same table, so one call
// covers all three groups and their opcodes must not overlap.
void RegisterCameraOps(ScriptOpTable::Table& table)
{
    BindOps(table, kCameraBindings);
    RegisterCameraRigOps(table);
    RegisterWorldCoordOps(table);
}

} // namespace ScriptOp

} // namespace hvn

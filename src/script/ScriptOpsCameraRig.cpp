// The camera operations on the alternate camera's controllers themselves: the fixed points it
// moves to and looks at, the free flight's bounds and steps, following and orbiting entities,
// the angles and distances read back from it, its fields of view, its effects by key and the
// loading hold's thresholds.

#include "camera/CameraEffect.h"
#include "camera/ControlledCamera.h"
#include "core/AnyValue.h"
#include "core/Quaterniond.h"
#include "scene/SceneEntity.h"
#include "script/ScriptCameraHost.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptVMState.h"
#include "world/WorldState.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

constexpr double kRigTileUnits = 512.0;

// The alternate camera while the world has both cameras; null otherwise.
ControlledCamera* Rig(WorldState* world) { return world != nullptr ? world->alternateCamera.get() : nullptr; }

// Pops a coordinate value; false when the object stack is empty or its top is no coordinate.
bool PopCoord(ScriptVMState& state, AnyCoord& out)
{
    const TypedValue* slot = state.PopObject();
    if (slot == nullptr || slot->baseType != &kVarBaseTypeCoord)
        return false;
    out = slot->value.AsCoord();
    return true;
}

// Radians pushed as angles: taken into [0, 2 pi), 2607.59... units a radian, truncated.
int32_t RadiansToUnits(double radians)
{
    constexpr double kTwoPi = 6.283185307;
    constexpr double kUnitsPerRadian = 2607.5945876921437;
    if (radians < 0.0)
        radians += kTwoPi;
    return int32_t(radians * kUnitsPerRadian);
}

// A script angle (16384 units) as radians in (-pi, pi].
double UnitsToRadians(int32_t units) { return AngleUnitsToRadians(units); }

// The points the rig reads back: where it looks and where it sees from.
bool RigPoints(ControlledCamera& rig, Vector3d& look, Vector3d& eye)
{
    return rig.GetTargetPosition(look) && rig.GetEyePosition(eye);
}

// The look and move operations steer the alternate camera's fixed points. A controller type
// other than 0 holds them off: the controller is then not a point to move.
const ScriptStatus* CameraLookAtOp(KilnApp*, ScriptVMState& state)
{
    AnyCoord v;
    if (!PopCoord(state, v))
        return ScriptError::Raise();
    WorldState* world = ScriptOp::CameraWorldOf(state);
    ControlledCamera* rig = Rig(world);
    if (rig == nullptr || rig->eyeType != CameraEyeController::kFixed)
        return ScriptStatuses::Ok();
    const SharedPtr<CameraEyeController>& eye = rig->EyeControllerRef();
    if (rig->controllersChangeable != 0 && eye && eye->Type() == CameraEyeController::kFixed) {
        auto* point = static_cast<FixedEyeController*>(eye.Get());
        // A point never placed is placed at the target at once.
        point->SetWanted({ double(v.x), double(v.y), double(v.z) });
        point->level = v.level;
    }
    world->anglesChanged = 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* CameraMoveToOp(KilnApp*, ScriptVMState& state)
{
    AnyCoord v;
    if (!PopCoord(state, v))
        return ScriptError::Raise();
    WorldState* world = ScriptOp::CameraWorldOf(state);
    ControlledCamera* rig = Rig(world);
    if (rig == nullptr || rig->targetType != CameraTargetController::kFixed)
        return ScriptStatuses::Ok();
    const SharedPtr<CameraTargetController>& target = rig->TargetControllerRef();
    if (rig->controllersChangeable != 0 && target && target->Type() == CameraTargetController::kFixed) {
        auto* point = static_cast<FixedTargetController*>(target.Get());
        point->SetWanted({ double(v.x), double(v.y), double(v.z) });
        point->level = v.level;
    }
    world->anglesChanged = 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraLookLockOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr || rig->controllersChangeable == 0)
        return ScriptStatuses::Ok();
    const SharedPtr<CameraEyeController>& eye = rig->EyeControllerRef();
    if (eye && eye->Type() == CameraEyeController::kFixed)
        static_cast<FixedEyeController*>(eye.Get())->groundFlag = v[0] == 1 ? 1 : 0;
    return ScriptStatuses::Ok();
}

const ScriptStatus* CameraLookHoldOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    return PushIntResult(state, rig != nullptr ? rig->eyeType : 0);
}

const ScriptStatus* CameraPositionHoldOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    return PushIntResult(state, rig != nullptr ? rig->targetType : 0);
}

const ScriptStatus* CameraControlEnabledOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    return PushIntResult(state, rig != nullptr ? rig->controllersChangeable : 0);
}

const ScriptStatus* RemoveCameraEntryOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state)))
        (void)rig->effects.Remove(v[0]);
    return ScriptStatuses::Ok();
}

// The loading hold's thresholds, its level and whether it holds the world view.

const ScriptStatus* SetCameraGateOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (WorldState* world = ScriptOp::CameraWorldOf(state))
        world->loadingHold.SetThresholds(v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* CameraGateLevelOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = ScriptOp::CameraWorldOf(state);
    return PushIntResult(state, world != nullptr ? world->loadingHold.Level() : 0);
}

const ScriptStatus* CameraGateFlagOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = ScriptOp::CameraWorldOf(state);
    return PushIntResult(state, world != nullptr && world->loadingHold.on ? 1 : 0);
}

// The free flight (target type 3): operations on it are errors while the alternate camera's
// target is anything else.

FreeFlightTargetController* FreeFlight(ControlledCamera& rig)
{
    const SharedPtr<CameraTargetController>& target = rig.TargetControllerRef();
    if (rig.targetType != CameraTargetController::kFreeFlight || !target
        || target->Type() != CameraTargetController::kFreeFlight)
        return nullptr;
    return static_cast<FreeFlightTargetController*>(target.Get());
}

// An operand of -1 leaves the side unbounded.
double Bound(float centre, int32_t tiles, double direction)
{
    return tiles == -1 ? -1.0 : double(centre) + direction * double(tiles) * kRigTileUnits;
}

const ScriptStatus* SetCameraControllerBoundsOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[6];
    AnyCoord c;
    if (!PopInts(state, v) || !PopCoord(state, c))
        return ScriptError::Raise();
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr)
        return ScriptStatuses::Ok();
    FreeFlightTargetController* flight = FreeFlight(*rig);
    if (flight == nullptr)
        return ScriptError::Raise();
    // Operands: x low, x high, z low, z high, y low, y high, in tiles from the coordinate.
    flight->bounds[0] = Bound(c.x, v[0], -1.0);
    flight->bounds[3] = Bound(c.x, v[1], 1.0);
    flight->bounds[2] = Bound(c.z, v[2], -1.0);
    flight->bounds[5] = Bound(c.z, v[3], 1.0);
    flight->bounds[1] = Bound(c.y, v[4], -1.0);
    flight->bounds[4] = Bound(c.y, v[5], 1.0);
    return ScriptStatuses::Ok();
}

// The free flight's pending step: strafe and forward amounts and the pitch and yaw to turn by.
// The controller is checked before the operand is taken, so a refused value stays on the stack.
enum class FlightValue { Strafe, Forward, Pitch, Yaw };

template <FlightValue Value>
const ScriptStatus* SetFreeFlightValueOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    FreeFlightTargetController* flight = rig != nullptr ? FreeFlight(*rig) : nullptr;
    if (rig != nullptr && flight == nullptr)
        return ScriptError::Raise();
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (flight == nullptr)
        return ScriptStatuses::Ok();
    switch (Value) {
    case FlightValue::Strafe:
        flight->strafe = float(v[0]);
        break;
    case FlightValue::Forward:
        flight->forward = float(v[0]);
        break;
    case FlightValue::Pitch:
        flight->pendingPitch = v[0];
        break;
    case FlightValue::Yaw:
        flight->pendingYaw = v[0];
        break;
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetCameraControllerPointOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr)
        return ScriptStatuses::Ok();
    FreeFlightTargetController* flight = FreeFlight(*rig);
    if (flight == nullptr)
        return ScriptError::Raise();
    flight->SetOrientationFromDirection(float(v[0]), float(v[1]), float(v[2]));
    return ScriptStatuses::Ok();
}

// Fields of view of the alternate camera.

// The angle that fits a view of height h at a distance z scaled to a 1080-line screen; a width
// twice the height gives an aspect factor of 1.125.
const ScriptStatus* SetFieldOfViewForSizeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // A height of 0 or less divides by zero into a non-finite view.
    if (v[2] == 0 || v[1] <= 0)
        return ScriptError::Raise();
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr)
        return ScriptStatuses::Ok();
    const float width = float(v[0]);
    const float height = float(v[1]);
    const float distance = v[1] <= 1080 ? float(v[2]) : float(v[2]) * height * 0.0009259259f;
    const float half = std::atan(height * 0.5f / (distance * 2.0f));
    const float aspect = width / height;
    rig->fieldOfView = 4.0f * half;
    rig->aspect = aspect;
    rig->secondFieldOfView = 4.0f * std::atan(std::tan(half) * aspect);
    rig->orbitScale = std::max(0.5625f * aspect, 1.0f);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetFieldOfViewOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr)
        return ScriptStatuses::Ok();
    int32_t width = 0;
    int32_t height = 0;
    if (!host->WindowSize(width, height) || height == 0)
        return ScriptError::Raise();
    float angle = float(UnitsToRadians(v[1]));
    if (angle < 0.0f)
        angle += 3.1415927f;
    rig->fieldOfView = angle;
    rig->secondFieldOfView = float(width) * angle / float(height);
    return ScriptStatuses::Ok();
}

// Following entities. The orbit (eye type 1) must be in use; it is checked before the operands
// are taken.

bool OrbitInUse(const ControlledCamera& rig) { return rig.eyeType == CameraEyeController::kOrbit; }

// The character the run concerns (subject 1), through the cameras' entity lookup.
SharedPtr<SceneEntity> SubjectEntity(const ScriptVMState& state, const WorldState& world)
{
    const ScriptSubject* subject = state.SubjectOf(1);
    if (subject == nullptr || subject->Kind() == 0 || subject->EntityIndex() < 0 || !world.cameraResolver)
        return {};
    return world.cameraResolver(subject->Kind(), subject->EntityIndex());
}

// Makes the alternate camera's target follow the entity with the offset.
void FollowWithTarget(WorldState& world, const SharedPtr<SceneEntity>& entity, const Vector3d& offset, bool inEntityFrame)
{
    ControlledCamera& rig = *world.alternateCamera;
    const SharedPtr<CameraTargetController>& target = rig.TargetControllerRef();
    if (rig.targetType != CameraTargetController::kFollow || !target || target->Type() != CameraTargetController::kFollow)
        rig.SetTargetController(CameraTargetController::kFollow, true);
    static_cast<FollowTargetController*>(rig.TargetControllerRef().Get())->Bind(entity, offset, inEntityFrame);
    world.anglesChanged = 1;
}

const ScriptStatus* FollowSubjectEntityOp(KilnApp*, ScriptVMState& state)
{
    WorldState* world = ScriptOp::CameraWorldOf(state);
    if (world != nullptr && !OrbitInUse(*world->alternateCamera))
        return ScriptError::Raise();
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (world == nullptr)
        return ScriptStatuses::Ok();
    // Without a character to follow the script asked for something that cannot be.
    const SharedPtr<SceneEntity> entity = SubjectEntity(state, *world);
    if (!entity)
        return ScriptError::Raise();
    FollowWithTarget(*world, entity, { double(v[0]), double(v[1]), double(v[2]) }, v[3] == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* FollowLocalPlayerWithOffsetOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = ScriptOp::CameraWorldOf(state);
    if (world != nullptr && !OrbitInUse(*world->alternateCamera))
        return ScriptError::Raise();
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (world == nullptr)
        return ScriptStatuses::Ok();
    const SharedPtr<SceneEntity> player = host->LocalPlayerEntity();
    if (player)
        FollowWithTarget(*world, player, { double(v[0]), double(v[1]), double(v[2]) }, v[3] == 1);
    return ScriptStatuses::Ok();
}

// Eight operands: the offset, pitch and yaw (16384 units), whether the orbit turns with the
// entity, the orbit's parameter and the blend duration.
FollowTargetValues FollowValues(const int32_t (&v)[8])
{
    FollowTargetValues values;
    values.offset = { double(v[0]), double(v[1]), double(v[2]) };
    values.pitch = v[3];
    values.yaw = v[4];
    values.alignWithEntity = v[5] == 1;
    values.parameter = v[6];
    values.duration = v[7];
    return values;
}

template <bool Subject>
const ScriptStatus* LookAtEntityOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = ScriptOp::CameraWorldOf(state);
    if (world != nullptr && !OrbitInUse(*world->alternateCamera))
        return ScriptError::Raise();
    int32_t v[8];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (world == nullptr)
        return ScriptStatuses::Ok();
    const SharedPtr<SceneEntity> entity = Subject ? SubjectEntity(state, *world) : host->LocalPlayerEntity();
    if (!entity)
        return Subject ? ScriptError::Raise() : ScriptStatuses::Ok();
    world->SetFollowTarget(entity, FollowValues(v));
    return ScriptStatuses::Ok();
}

// Angles and distances read back from the alternate camera.

const ScriptStatus* CameraPitchYawOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig != nullptr && !OrbitInUse(*rig))
        return ScriptError::Raise();
    int32_t pitch = 0;
    int32_t yaw = 0;
    if (rig != nullptr) {
        Quaterniond orientation;
        (void)rig->GetEyeOrientation(orientation);
        const Vector3d ahead = Quaterniond::Rotate(orientation, { 0.0, 0.0, 1.0 });
        pitch = RadiansToUnits(1.570796327 - std::acos(std::clamp(ahead.y, -1.0, 1.0)));
        yaw = RadiansToUnits(std::atan2(ahead.x, ahead.z));
    }
    if (!state.PushInt(pitch))
        return ScriptError::Raise();
    return PushIntResult(state, yaw);
}

// Both of the alternate camera's controllers follow entities.
bool BothFollow(const ControlledCamera& rig)
{
    return rig.eyeType == CameraEyeController::kOrbit && rig.targetType == CameraTargetController::kFollow;
}

const ScriptStatus* CameraTargetDistanceOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr)
        return PushIntResult(state, 0);
    if (!BothFollow(*rig))
        return ScriptError::Raise();
    Vector3d look;
    Vector3d eye;
    if (!RigPoints(*rig, look, eye))
        return PushIntResult(state, 0);
    return PushIntResult(state, int32_t(Vector3d::Length(look - eye)));
}

const ScriptStatus* CameraTargetYawOp(KilnApp*, ScriptVMState& state)
{
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr)
        return PushIntResult(state, 0);
    if (!BothFollow(*rig))
        return ScriptError::Raise();
    Vector3d look;
    Vector3d eye;
    if (!RigPoints(*rig, look, eye))
        return PushIntResult(state, 0);
    return PushIntResult(state, RadiansToUnits(-std::atan2(look.x - eye.x, look.z - eye.z)));
}

// Below this the view line only touches the offset sphere.
constexpr double kTouchingDiscriminant = 0.0009765625;

// The yaw from which the camera, kept on the sphere of the orbit's offset around the look point,
// would see along the line from the eye lowered by h through the look point.
const ScriptStatus* CameraOrbitYawOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ControlledCamera* rig = Rig(ScriptOp::CameraWorldOf(state));
    if (rig == nullptr) {
        if (!state.PushInt(0))
            return ScriptError::Raise();
        return PushIntResult(state, 0);
    }
    if (!BothFollow(*rig))
        return ScriptError::Raise();
    Vector3d look;
    Vector3d eye;
    (void)RigPoints(*rig, look, eye);
    const Vector3d d = eye - look;
    Vector3d u { d.x, d.y - double(v[0]), d.z };
    const double length = Vector3d::Length(u);
    u = length > 0.0 ? u * (1.0 / length) : Vector3d {};
    double radiusSquared = 0.0;
    if (const SharedPtr<CameraEyeController>& orbit = rig->EyeControllerRef();
        orbit && orbit->Type() == CameraEyeController::kOrbit && orbit->IsReady()) {
        const Vector3d offset = static_cast<OrbitEyeController*>(orbit.Get())->offsetEnd;
        radiusSquared = Vector3d::Dot(offset, offset);
    }
    const double t = Vector3d::Dot(d, u);
    const double discriminant = radiusSquared - Vector3d::Dot(d, d) + t * t;
    if (discriminant < 0.0)
        return ScriptError::Raise();
    double s = -t;
    if (discriminant >= kTouchingDiscriminant) {
        const double root = std::sqrt(discriminant);
        const double s1 = root - t;
        const double s2 = -(t + root);
        s = std::fabs(s1) <= std::fabs(s2) ? s2 : s1;
    }
    const Vector3d x = eye + u * s;
    if (!state.PushInt(0))
        return ScriptError::Raise();
    return PushIntResult(state, RadiansToUnits(-std::atan2(look.x - x.x, look.z - x.z)));
}

// clang-format off
constexpr ScriptOp::OpBinding kCameraRigBindings[] = {
    { 1409, CameraLookAtOp },                                 { 196, CameraMoveToOp },
    { 1400, SetCameraLookLockOp },                            { 1095, CameraLookHoldOp },
    { 642, CameraPositionHoldOp },                            { 166, CameraControlEnabledOp },
    { 785, RemoveCameraEntryOp },                             { 1626, SetCameraGateOp },
    { 221, CameraGateLevelOp },                               { 1726, CameraGateFlagOp },
    { 1044, SetCameraControllerBoundsOp },                    { 1767, SetFreeFlightValueOp<FlightValue::Forward> },
    { 834, SetFreeFlightValueOp<FlightValue::Strafe> },       { 527, SetFreeFlightValueOp<FlightValue::Pitch> },
    { 592, SetFreeFlightValueOp<FlightValue::Yaw> },          { 1392, SetCameraControllerPointOp },
    { 1642, SetFieldOfViewForSizeOp },                        { 138, SetFieldOfViewOp },
    { 420, FollowSubjectEntityOp },                           { 222, FollowLocalPlayerWithOffsetOp },
    { 271, LookAtEntityOp<true> },                            { 274, LookAtEntityOp<false> },
    { 195, CameraPitchYawOp },                                { 1329, CameraTargetDistanceOp },
    { 789, CameraTargetYawOp },                               { 1624, CameraOrbitYawOp },
};
// clang-format on

} // namespace

namespace ScriptOp {

void RegisterCameraRigOps(ScriptOpTable::Table& table)
{
    BindOps(table, kCameraRigBindings);
}

} // namespace ScriptOp

} // namespace hvn

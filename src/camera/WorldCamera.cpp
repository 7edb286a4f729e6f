/*
 * Drives the game view's camera each frame, choosing by state between following an entity, looking
 * from a fixed eye at a fixed point, and playing a path. Requests such as FollowEntity,
 * LookAtPoint or PlayPath swap the target and eye controllers and set the state; Update and
 * UpdateEye then read that state to move the look-at point and the eye. The controllers set aside
 * by a fixed look are kept so that ReturnToFollow can put them back. Nudge only stores velocities,
 * which UpdateEye turns into orbit rotation. FitViewport works separately, deriving the field of
 * view and the usable viewport from the window size.
 */
#include "camera/WorldCamera.h"

#include "camera/CameraCurve.h"
#include "core/HeapShared.h"
#include "scene/SceneEntity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace hvn {

namespace {

// Update compares the downward angle with these limits, 22.5 and 67.5 degrees, and uses their
// tangents, about 0.4142 and 2.4142, as literals.
constexpr double kEighthPi = std::numbers::pi / 8.0;
constexpr double kThreeEighthsPi = 3.0 * std::numbers::pi / 8.0;

// A float that converts to int32_t without undefined behaviour.
bool FitsInt(double v)
{
    return std::isfinite(v) && v > double(std::numeric_limits<int32_t>::min()) && v < double(std::numeric_limits<int32_t>::max());
}

// An expired entity matches nothing, not even a null argument, so the callers bind again in that
// case.
bool SameEntity(const WeakPtr<SceneEntity>& held, const SharedPtr<SceneEntity>& entity)
{
    const SharedPtr<SceneEntity> locked = held.Lock();
    return locked && locked.Get() == entity.Get();
}

} // namespace

WorldCamera::WorldCamera(CameraEntityResolver resolver, const FrameClock* clock)
    : ControlledCamera(std::move(resolver), clock)
    , followEyeOrientation(QuaternionFromPitchYaw(1024, 8192))
{
    // The base class starts both rates at 0.05, so they have to be overwritten once it is
    // constructed.
    smoothingRate = 1.0;
    eyeSmoothingRate = 1.0;
}

double WorldCamera::GetFieldOfView()
{
    // The factor is pi / 360, so a stored value of 90 gives about 0.785 radians.
    return double(verticalFieldOfView) * 0.008726646;
}

double WorldCamera::GetAspectRatio()
{
    // These are the sizes FitViewport settled on, which can be smaller than the window it was
    // given.
    return double(viewportWidth) / double(viewportHeight);
}

// Moves the look-at point. Path and timeline targets advance themselves, the other states use the
// base smoothing, and a fixed look turns toward the wanted point by angle as seen from the eye,
// which is why it needs a ready eye controller.
void WorldCamera::Update(uint64_t now, const Quaterniond& frame, float dt)
{
    const int32_t type = targetController->Type();
    if (state == kPath || targetController->IsPath() || type == CameraTargetController::kTimeline) {
        targetController->Advance(target.maxSpeed, target.acceleration, dt);
        return;
    }
    SmoothingPoints points;
    if (!targetController->GetSmoothingPoints(points))
        return;
    if (state != kFixedLook) {
        UpdateTargetPoints(points, now, frame, dt);
        // The blend has run out, so the return is complete and the plain follow state takes over.
        // UpdateEye makes the same check.
        if (state == kReturningToFollow && transitionActive == 0)
            state = kFollowing;
        return;
    }
    if (!eyeController || !eyeController->IsReady())
        return;
    const Vector3d eyePoint = eyeController->GetEyePoint(now);
    Vector3d& a = *points.smoothed;
    const Vector3d& c = *points.wanted;
    if (targetTurnRate >= kJumpRate) {
        a = c;
    } else if (!(a == c)) {
        const double stepAngle = AngleUnitsToRadians(targetTurnStep * 8);
        const Vector3d from = Vector3d::Normalized(a - eyePoint);
        const Vector3d to = Vector3d::Normalized(c - eyePoint);
        // Rounding can push the dot product of two unit vectors just past 1, where acos would give
        // NaN.
        const double theta = std::acos(std::clamp(Vector3d::Dot(from, to), -1.0, 1.0));
        // The turn is a share of the remaining angle plus a constant step. With theta 0.5, rate 50
        // and a step of 0.01 radians, s is 0.025 + 0.01 = 0.035, so the point covers 7 percent of
        // the line to the wanted point.
        const double s = targetTurnRate * 0.001 * theta + stepAngle;
        // Snaps when the step would reach or pass the target. The negated comparison also catches
        // a NaN angle, and both cases avoid a bad division by theta.
        if (!(theta > 0.0) || s >= theta)
            a = c;
        else
            a = a + (c - a) * (s / theta);
    }
    // The pitch limit is applied to a copy, so the smoothed point keeps heading for the real
    // wanted point and only the output is bent.
    Vector3d b = a;
    const double dx = a.x - eyePoint.x;
    const double dz = a.z - eyePoint.z;
    const double h = std::sqrt(dx * dx + dz * dz);
    const double drop = eyePoint.y - a.y;
    // The view may look down between pi/8 and 3pi/8; straight above the point it looks aside.
    const double e = std::atan2(drop, h);
    // With h 1000 and a drop of 100 the angle is about 6 degrees, so the output is lowered to 414
    // below the eye, which is exactly pi/8.
    if (e < kEighthPi) {
        b.y = eyePoint.y - h * 0.41421357;
    } else if (e > kThreeEighthsPi) {
        // With no horizontal distance, scaling h would put the output on the eye itself. Shifting
        // z by 0.414 of the drop gives the 3pi/8 slope instead.
        if (h == 0.0)
            b.z = eyePoint.z + drop * 0.41421361;
        else
            b.y = eyePoint.y - h * 2.41421358;
    }
    *points.output = b;
}

// Turns the orbit by the stored velocities, each divided by 600 to give radians per call, whatever
// the frame time: 12 turns it by 0.02. Yaw turns about the vertical axis, pitch about the orbit's
// own sideways axis.
void WorldCamera::ApplyNudges(uint64_t now)
{
    OrbitEyeController* orbit = Orbit();
    if (orbit == nullptr)
        return;
    // A velocity nudged since the last call is kept for one more call; otherwise it halves and
    // ends below 1. From 12 it goes 6, 3, 1.5, then 0.
    const auto settle = [](double& velocity, uint8_t& nudged) {
        if (nudged != 0) {
            nudged = 0;
            return;
        }
        velocity *= 0.5;
        if (std::fabs(velocity) < 1.0)
            velocity = 0.0;
    };
    if (yawVelocity != 0.0) {
        Quaterniond turn;
        Quaterniond::FromAxisAngle(turn, { 0.0, 1.0, 0.0 }, yawVelocity / 600.0);
        orbit->Rotate(turn, now);
        settle(yawVelocity, yawNudged);
    } else {
        // A flag left set without velocity, as StopRotation leaves the yaw one, is cleared here;
        // until then Nudge ignores that axis.
        yawNudged = 0;
    }
    if (pitchVelocity != 0.0) {
        const Vector3d axis = Quaterniond::Rotate(orbit->wantedOrientation, { 1.0, 0.0, 0.0 });
        Quaterniond turn;
        Quaterniond::FromAxisAngle(turn, Vector3d::Normalized(axis), pitchVelocity / 600.0);
        orbit->Rotate(turn, now);
        settle(pitchVelocity, pitchNudged);
    } else {
        pitchNudged = 0;
    }
}

// Nudges go in before the base update so that it works with the turned orbit. Path playback and a
// fixed look return early; only the follow states reach the zoom distance at the end.
void WorldCamera::UpdateEye(uint64_t now, CameraGround*, const Quaterniond& frame, int32_t height, int32_t, float dt)
{
    const bool movesItself = eyeController->MovesItself();
    if (state != kPath && !movesItself && (state == kFollowing || state == kFollowingWithBlend) && IsReady())
        ApplyNudges(now);
    if (state == kPath || movesItself) {
        eyeController->Advance(eye.maxSpeed, eye.acceleration, dt);
        // The cast relies on MovesItself being true for path eyes only. The flag is set on each
        // update spent at the end, so it can come back after TakePathFinished clears it.
        if (movesItself && static_cast<PathEyeController*>(eyeController.Get())->path.IsAtEnd())
            pathFinished = 1;
        return;
    }
    if (state == kFixedLook) {
        SmoothingPoints points;
        if (!eyeController->GetSmoothingPoints(points, eyeSmoothingRate, double(dt)))
            return;
        Vector3d& p = *points.output;
        const Vector3d& w = *points.wanted;
        if (eyeMoveRate >= kJumpRate) {
            p = w;
            return;
        }
        double* current[3] = { &p.x, &p.y, &p.z };
        const double wanted[3] = { w.x, w.y, w.z };
        for (int i = 0; i < 3; ++i) {
            const double gap = wanted[i] - *current[i];
            if (gap == 0.0)
                continue;
            const double sign = gap > 0.0 ? 1.0 : -1.0;
            // Each axis moves on its own by a constant step plus rate thousandths of the gap. With
            // a gap of 1000, step 5 and rate 20 that is 5 + 20 = 25 units.
            const double moved = *current[i] + sign * eyeMoveStep + eyeMoveRate * 0.001 * gap;
            // Never past the wanted value.
            *current[i] = sign > 0.0 ? std::min(moved, wanted[i]) : std::max(moved, wanted[i]);
        }
        return;
    }
    BaseUpdateEye(now, frame, dt);
    if (state == kReturningToFollow && transitionActive == 0)
        state = kFollowing;
    if (state != kFollowing && state != kFollowingWithBlend && state != kReturningToFollow)
        return;
    OrbitEyeController* orbit = Orbit();
    if (orbit == nullptr)
        return;
    // Viewport heights from 334 to 434 slide the zoom from zoomSmall to zoomLarge. Height 384
    // gives t = 50, so a range of 256 to 320 yields 288.
    const int32_t t = std::clamp(height - 334, 0, 100);
    const int32_t zoom = zoomSmall + t * (zoomLarge - zoomSmall) / 100;
    // The pitch lies in -pi..pi: taken modulo 2 pi and made positive, a negative one gains 2 pi.
    double pitch = orbit->GetPitch();
    if (pitch < 0.0)
        pitch += 2.0 * std::numbers::pi;
    // The factor makes a full turn 16384 units, and the shift below brings that to 2048. For 1024
    // units and zoom 256 the distance is 256 * (128 * 12 + 2400) / 256 = 3936, so a steeper pitch
    // moves the eye further out.
    const int32_t units = int32_t(pitch * 2607.5945);
    const int32_t distance = zoom * ((units >> 3) * 12 + 2400) / 256;
    // Only x and y come from followEyeOffset. Its z matters just when FollowEntity binds a new
    // orbit, since the distance replaces it here.
    orbit->offsetEnd = { followEyeOffset.x, followEyeOffset.y, double(distance) };
    orbit->offsetEndTime = 0;
}

// Records where the view is now as the start of a blend, so it must run before the controllers are
// replaced. Both sides share one start time; halfway through the two seconds the blend weight is
// already 1 - 0.5^3 = 0.875.
void WorldCamera::StartTransition(uint64_t now)
{
    savedEyePoint = eyeController->GetEyePoint(now);
    targetController->GetLookAt(savedTargetPoint);
    eyeStart = savedEyePoint;
    targetStart = savedTargetPoint;
    eyeTransitionStart = now;
    targetTransitionStart = now;
    eyeTransitionMs = kTransitionMs;
    targetTransitionMs = kTransitionMs;
    transitionActive = 1;
}

// Switches to a fixed eye heading for a point. The coordinates come as x, z, y, unlike in
// LookAtPoint.
void WorldCamera::MoveEyeTo(double x, double z, double y, int32_t step, int32_t rate, bool force, const Vector3d& currentEye)
{
    if (!IsReady())
        return;
    if (state == kFollowing) {
        pitchVelocity = 0.0;
        yawVelocity = 0.0;
    }
    if (eyeController->Type() != CameraEyeController::kFixed) {
        // Only the first orbit is kept, so repeated moves do not lose the one to return to.
        if (!savedEye && eyeController->Type() == CameraEyeController::kOrbit)
            savedEye = eyeController;
        SetEyeController(CameraEyeController::kFixed, force);
        // Without force the change is refused while controllers are fixed; the cast below needs
        // the right type, and the state stays as it was.
        if (eyeController->Type() != CameraEyeController::kFixed)
            return;
    }
    auto* fixed = static_cast<FixedEyeController*>(eyeController.Get());
    fixed->SetWanted({ x, y, z });
    // The eye starts from the caller's position unless a forced move has a rate of 100 or more.
    if (!(rate > 99 && force))
        fixed->current = currentEye;
    eyeMoveStep = step;
    eyeMoveRate = rate;
    state = kFixedLook;
}

void WorldCamera::LookAtPoint(double x, double y, double z, int32_t step, int32_t rate, bool force,
                              const Vector3d& currentTarget)
{
    if (!IsReady())
        return;
    if (targetController->Type() != CameraTargetController::kFixed) {
        // While following, the current target is saved whatever its type. In other states, for
        // instance after MoveEyeTo has set kFixedLook, only a follow target is saved, and only if
        // none is held.
        if (state == kFollowing || (!savedTarget && targetController->Type() == CameraTargetController::kFollow))
            savedTarget = targetController;
        SetTargetController(CameraTargetController::kFixed, force);
        if (targetController->Type() != CameraTargetController::kFixed)
            return;
    }
    auto* fixed = static_cast<FixedTargetController*>(targetController.Get());
    fixed->SetWanted({ x, y, z });
    // A jump rate starts on the wanted point at once. The output is seeded too, so it holds a
    // usable point before the next Update.
    fixed->smoothed = rate < kJumpRate ? currentTarget : fixed->wanted;
    fixed->output = fixed->smoothed;
    targetTurnStep = step;
    targetTurnRate = rate;
    state = kFixedLook;
}

// Makes both controllers follow the entity, reusing what fits. A saved controller is put back as
// it was, without being bound to the entity passed in.
void WorldCamera::FollowEntity(const SharedPtr<SceneEntity>& entity, bool restoreSaved)
{
    if (restoreSaved && savedTarget) {
        // Assigned directly, so this works even while controllers are fixed, and the type field
        // has to be kept in step by hand.
        targetController = savedTarget;
        targetType = savedTarget->Type();
    } else if (!(targetController && targetController->Type() == CameraTargetController::kFollow
                 && SameEntity(static_cast<FollowTargetController*>(targetController.Get())->entity, entity))) {
        // An existing follow target keeps its own offset when it changes entity; the default
        // offset serves only a newly made one.
        Vector3d offset = followTargetOffset;
        if (targetController && targetController->Type() == CameraTargetController::kFollow)
            offset = static_cast<FollowTargetController*>(targetController.Get())->offset;
        else
            SetTargetController(CameraTargetController::kFollow, false);
        // The type is checked again because the unforced change above may have done nothing.
        if (targetController && targetController->Type() == CameraTargetController::kFollow)
            static_cast<FollowTargetController*>(targetController.Get())->Bind(entity, offset, false);
    }
    if (restoreSaved && savedEye) {
        eyeController = savedEye;
        eyeType = savedEye->Type();
    } else if (OrbitEyeController* orbit = Orbit()) {
        if (!SameEntity(orbit->entity, entity))
            orbit->Bind(entity, orbit->offsetEnd, orbit->wantedOrientation);
    } else {
        SetEyeController(CameraEyeController::kOrbit, false);
        if (OrbitEyeController* made = Orbit())
            made->Bind(entity, followEyeOffset, followEyeOrientation);
    }
    // Dropped whichever branch ran, so a saved set-up can be restored only once.
    savedEye = {};
    savedTarget = {};
    followedEntity = {};
    state = kFollowing;
}

// The start points are taken before FollowEntity swaps controllers. The entity and state are set
// after it, because it clears the one and overwrites the other.
void WorldCamera::FollowEntityWithTransition(const SharedPtr<SceneEntity>& entity)
{
    if (IsReady())
        StartTransition(Now());
    ClearEffects();
    FollowEntity(entity, false);
    followedEntity = entity;
    state = kFollowingWithBlend;
}

void WorldCamera::ReturnToFollow(const SharedPtr<SceneEntity>& entity)
{
    const bool ready = IsReady();
    if (ready)
        StartTransition(Now());
    ClearEffects();
    FollowEntity(entity, true);
    // The saved points are fresh only if the camera was ready before, and the restored controllers
    // must be ready to be moved.
    if (ready && IsReady()) {
        targetController->SetOutput(savedTargetPoint - targetController->GetOffset());
        const uint64_t now = Now();
        // Moves the anchor so that the eye lands where it was. On one axis, with a saved eye at
        // 1000, a restored eye at 700 and its anchor at 500, the offset is 200 and the anchor
        // becomes 800.
        const Vector3d offset = eyeController->GetEyePoint(now) - eyeController->GetAnchor();
        eyeController->SetAnchor(savedEyePoint - offset);
    }
    state = kReturningToFollow;
}

void WorldCamera::PlayPath(const CameraCurve& eyeCurve, const CameraCurve& targetCurve, float eyeStartSpeed,
                           float eyeEndSpeed, float targetStartSpeed, float targetEndSpeed)
{
    // Forced, so a path plays even while controllers are fixed. The state changes only once both
    // sides have the path type that the casts below need.
    SetEyeController(CameraEyeController::kPathPieceRate, true);
    SetTargetController(CameraTargetController::kPathPieceRate, true);
    if (!eyeController || eyeController->Type() != CameraEyeController::kPathPieceRate || !targetController
        || targetController->Type() != CameraTargetController::kPathPieceRate)
        return;
    state = kPath;
    CameraPath& eyePath = static_cast<PathEyeController*>(eyeController.Get())->path;
    eyePath.AppendSegment(eyeCurve);
    // One start and one end speed go in with each segment, keeping the speed lists in step with
    // the curve.
    eyePath.startSpeeds.push_back(eyeStartSpeed);
    eyePath.endSpeeds.push_back(eyeEndSpeed);
    CameraPath& targetPath = static_cast<PathTargetController*>(targetController.Get())->path;
    targetPath.AppendSegment(targetCurve);
    targetPath.startSpeeds.push_back(targetStartSpeed);
    targetPath.endSpeeds.push_back(targetEndSpeed);
}

// Reading clears the flag, so one caller should own this query.
bool WorldCamera::TakePathFinished()
{
    const bool finished = pathFinished != 0;
    pathFinished = 0;
    return finished;
}

void WorldCamera::AddShake(int32_t kind, int32_t amplitude, int32_t rate, int32_t phase, int32_t jitter)
{
    InsertEffect(MakeHeapShared<CameraShake>(kind, float(amplitude), float(rate), float(phase), float(jitter)));
}

// Both offset setters rebuild the whole eye offset from the two stored numbers, so neither loses
// the other's value. A target already following keeps its old offset, while the orbit takes the
// new height at its next follow update.
void WorldCamera::SetHeightOffset(int32_t h)
{
    heightOffset = h;
    followTargetOffset = { 0.0, double(h), 0.0 };
    followEyeOffset = { 0.0, double(h), double(distanceOffset) };
}

void WorldCamera::SetDistanceOffset(int32_t d)
{
    distanceOffset = d;
    followEyeOffset = { 0.0, double(heightOffset), double(d) };
}

void WorldCamera::SetZoomRange(int32_t small, int32_t large)
{
    zoomSmall = small;
    zoomLarge = large;
}

// Sets the current value at once and restarts progress from it toward the target already set.
void WorldCamera::JumpTransitionTo(int32_t v)
{
    transition.current = v;
    transition.progress = 0.0;
    transition.terms[0] = 0.0;
    transition.terms[2] = 0.0;
    transition.start = double(v);
    transition.terms[1] = double(v);
    transition.end = double(transition.target);
}

// Restarts from the current value, so a change of target midway causes no jump.
void WorldCamera::SetTransitionTarget(int32_t v)
{
    transition.target = v;
    transition.progress = 0.0;
    transition.start = double(transition.current);
    transition.end = double(v);
}

void WorldCamera::SetFieldOfViewRange(float small, float large)
{
    fieldOfViewSmall = small;
    fieldOfViewLarge = large;
}

void WorldCamera::SetFieldOfViewLimits(float a, float b, float c, float d)
{
    // Zero as the first limit turns all four off; FitViewport recognises that by the -1 in the
    // first slot.
    if (a == 0.0f) {
        std::fill(std::begin(fieldOfViewLimits), std::end(fieldOfViewLimits), -1.0f);
        return;
    }
    fieldOfViewLimits[0] = a;
    fieldOfViewLimits[1] = b;
    fieldOfViewLimits[2] = c;
    fieldOfViewLimits[3] = d;
}

// Picks the vertical field of view from the height, derives the horizontal one from the aspect,
// then applies the limits. Where a limit cannot be met closely, the viewport is shrunk instead.
void WorldCamera::FitViewport(int32_t height, int32_t width)
{
    viewportWidth = width;
    viewportHeight = height;
    // Raising the height first keeps the subtraction from overflowing for extreme negative values.
    const int32_t t = std::clamp(height, INT32_MIN + 334, INT32_MAX) - 334;
    const float share = float(std::clamp(t, 0, 100));
    float vertical = fieldOfViewSmall + (fieldOfViewLarge - fieldOfViewSmall) * 0.01f * share;
    // Without a real area there is no aspect to divide by, so both angles take the same value.
    if (height <= 0 || width <= 0) {
        verticalFieldOfView = vertical;
        horizontalFieldOfView = vertical;
        return;
    }
    float horizontal = vertical * float(width) / float(height);
    if (fieldOfViewLimits[0] == -1.0f) {
        verticalFieldOfView = vertical;
        horizontalFieldOfView = horizontal;
        return;
    }
    const float forMaximum = fieldOfViewLimits[0];
    const float forMinimum = fieldOfViewLimits[1];
    const float minimum = fieldOfViewLimits[2];
    const float maximum = fieldOfViewLimits[3];
    if (minimum > 0.0f && horizontal < minimum) {
        horizontal = minimum;
        vertical = float(height) * minimum / float(width);
        // A 500 by 500 window with minimum 80 and forMinimum 70 needs a vertical of 80, more than
        // 2 off, so 70 is used and the height becomes 437.5, cut to the even 436.
        if (std::fabs(vertical - forMinimum) > 2.0f) {
            vertical = forMinimum;
            const double fitted = double(forMinimum) * double(width) / double(minimum);
            if (FitsInt(fitted))
                viewportHeight = std::min(viewportHeight, int32_t(fitted) & ~1);
        }
    }
    if (maximum > 0.0f && horizontal > maximum) {
        horizontal = maximum;
        const float bound = float(height) * maximum / float(width);
        // For 1000 by 500 with maximum 90 and forMaximum 50 the bound is 45, so 50 is used and the
        // width shrinks to 900. Within 2 units the bound is accepted and the width stays.
        if (std::fabs(bound - forMaximum) > 2.0f) {
            vertical = forMaximum;
            if (forMaximum > 0.0f) {
                const double fitted = double(height) * double(maximum) / double(forMaximum);
                if (FitsInt(fitted))
                    viewportWidth = std::min(viewportWidth, int32_t(fitted) & ~1);
            }
        } else {
            vertical = bound;
        }
    }
    verticalFieldOfView = vertical;
    horizontalFieldOfView = horizontal;
}

// Accepts one nudge per axis until ApplyNudges clears the flag, so repeated input within a frame
// does not add up. Each closes half the gap to the limit: yaw goes 12, 18, 21 toward 24.
void WorldCamera::Nudge(bool pitchAxis, bool positive)
{
    if (controllersChangeable == 0 || (state != kFollowing && state != kFollowingWithBlend))
        return;
    double& velocity = pitchAxis ? pitchVelocity : yawVelocity;
    uint8_t& nudged = pitchAxis ? pitchNudged : yawNudged;
    if (nudged != 0)
        return;
    const double limit = pitchAxis ? (positive ? 12.0 : -12.0) : (positive ? 24.0 : -24.0);
    velocity = velocity + (limit - velocity) * 0.5;
    nudged = 1;
}

// Stops at once, without the halving that ApplyNudges uses to settle a turn.
void WorldCamera::StopRotation()
{
    pitchVelocity = 0.0;
    yawVelocity = 0.0;
    pitchNudged = 0;
    yawNudged = 1;
}

// Looks the entities up again by stored kind and index, where -1 means none. Only the reference is
// replaced; unlike Bind, no offset or orientation is passed, so the view carries on from where it
// is.
void WorldCamera::RebindEntities()
{
    if (!resolver)
        return;
    if (targetController && targetController->Type() == CameraTargetController::kFollow) {
        auto* follow = static_cast<FollowTargetController*>(targetController.Get());
        if (follow->entityIndex != -1 && follow->IsReady())
            follow->entity = resolver(follow->entityKind, follow->entityIndex);
    }
    if (OrbitEyeController* orbit = Orbit()) {
        if (orbit->entityIndex != -1 && orbit->IsReady())
            orbit->entity = resolver(orbit->entityKind, orbit->entityIndex);
    }
}

} // namespace hvn

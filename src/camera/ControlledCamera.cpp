/*
 * Drives a camera from two exchangeable controllers, one for the eye and one for the point looked
 * at, and builds the view matrix from them. Tick moves the target first, then lifts the wanted eye
 * pose off the ground and moves the eye, and lastly advances the effects. A side either moves
 * itself, blends through a timed transition or is smoothed towards its wanted point. The getters
 * work on the controllers' current state between ticks, and most of them refuse until the
 * controllers they need are ready.
 */
#include "camera/ControlledCamera.h"

#include "core/FrameClock.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace hvn {

namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;

// One axis of the accelerate/brake rule: brake when the speed cannot stop within the gap, else
// speed up toward the gap up to the maximum.
double AxisSpeed(double gap, double speed, double acceleration, double maximum, double dt)
{
    const double step = acceleration * dt;
    // This is the stopping distance, v * v / (2a), compared with the gap without dividing by the
    // acceleration. With speed 100, acceleration 50 and gap 80, 10000 exceeds 8000, so the axis
    // brakes; at dt 0.02 the speed drops to 99.
    if (speed * speed > 2.0 * acceleration * std::fabs(gap)) {
        // Clamping at zero from either side keeps braking from turning into movement the other
        // way.
        if (speed > 0.0)
            return std::max(speed - step, 0.0);
        return std::min(speed + step, 0.0);
    }
    if (std::fabs(speed) < maximum) {
        const double toward = gap > 0.0 ? 1.0 : gap < 0.0 ? -1.0 : 0.0;
        return std::clamp(speed + step * toward, -maximum, maximum);
    }
    return speed;
}

} // namespace

// The clock is held by plain pointer and not owned, so one passed in must outlive the camera. Null
// selects the global clock.
ControlledCamera::ControlledCamera(CameraEntityResolver resolver, const FrameClock* clock)
    : resolver(std::move(resolver))
    , m_clock(clock != nullptr ? clock : &FrameClock::Global())
{
}

uint64_t ControlledCamera::Now() const
{
    return m_clock->NowMilliseconds();
}

// Doubles as the test for an orbit eye: the type check is what makes the static_cast valid, and
// callers take null to mean another kind of controller or none.
OrbitEyeController* ControlledCamera::Orbit() const
{
    if (!eyeController || eyeController->Type() != CameraEyeController::kOrbit)
        return nullptr;
    return static_cast<OrbitEyeController*>(eyeController.Get());
}

bool ControlledCamera::IsReady()
{
    if (!targetController || !targetController->IsReady() || !eyeController)
        return false;
    return eyeController->IsReady();
}

void ControlledCamera::Tick(CameraGround* ground, int32_t viewportHeight, int32_t viewportWidth, float dt)
{
    const uint64_t now = Now();
    // Stays at its default value when the mode does not need it or the controllers are not ready.
    // It is worked out before either side moves, so target and eye are smoothed in the same frame.
    Quaterniond frame;
    // Only the frame-oriented and spring modes read the frame, and only while a side smooths:
    // with both accelerations jumping nothing does.
    const bool frameRead = (smoothingMode == 1 || smoothingMode == 2) && !(Jumps(target) && Jumps(eye));
    if (frameRead && IsReady() && targetController->Type() != CameraTargetController::kFreeFlight) {
        Vector3d a;
        targetController->GetLookAt(a);
        const Vector3d b = eyeController->GetEyePoint(now);
        const Vector3d axis = Vector3d::Cross(a, b);
        const double w = Vector3d::Dot(a, b) + std::sqrt(Vector3d::Length(a) * Vector3d::Length(b));
        frame = Quaterniond::Normalized({ axis.x, axis.y, axis.z, w });
    }
    if (targetController)
        Update(now, frame, dt);
    if (eyeController) {
        // This changes the wanted eye pose, so it has to run before UpdateEye, which moves the eye
        // towards that pose.
        if (ground != nullptr && groundAdjust == 1)
            AdjustEyeToGround(*ground);
        UpdateEye(now, ground, frame, viewportHeight, viewportWidth, dt);
    }
    effects.Advance(dt);
}

void ControlledCamera::AdjustEyeToGround(CameraGround& ground)
{
    if (OrbitEyeController* orbit = Orbit()) {
        if (!orbit->IsReady())
            return;
        const SharedPtr<SceneEntity> entity = orbit->GetEntity();
        bool counts = false;
        if (entity) {
            const int32_t renderLevel = CameraEntityView::RenderLevel(*entity);
            orbit->level = renderLevel;
            counts = levelCounts != 0 && renderLevel < 3 && renderLevel == orbit->level;
        }
        double count = 0.0;
        if (!orbit->Probe(ground, counts, count) || !(count > 0.0))
            return;
        // The eye is less than 614 above the ground: search the pitch that clears it between the
        // current one and straight down, by halving.
        const Vector3d f = Quaterniond::Rotate(orbit->wantedOrientation, { 0.0, 0.0, 1.0 });
        const double yaw = std::atan2(f.x, f.z);
        // Rounding can leave the component slightly beyond 1, where asin would give NaN; hence the
        // clamp.
        double low = std::asin(std::clamp(f.y, -1.0, 1.0));
        double high = kHalfPi;
        bool cleared = false;
        // Each round halves the pitch interval, so ten rounds narrow it 1024 times: a quarter turn
        // shrinks to about 0.09 degrees. The yaw stays fixed throughout. A middle that is still
        // too low becomes the new low, and one that clears becomes the new high.
        for (int round = 0; round < 10; ++round) {
            const double middle = (low + high) * 0.5;
            orbit->BlendOrientation(QuaternionFromPitchYawRadians(middle, yaw), 0, 0);
            if (!orbit->Probe(ground, counts, count))
                return;
            if (count > 0.0) {
                low = middle;
            } else {
                high = middle;
                cleared = true;
            }
        }
        // The last pitch tried may be on the wrong side, so the orientation is set once more. high
        // has been probed as clear if any round cleared; otherwise low is the steepest pitch
        // tried.
        orbit->BlendOrientation(QuaternionFromPitchYawRadians(cleared ? high : low, yaw), 0, 0);
        return;
    }
    if (!eyeController || eyeController->Type() != CameraEyeController::kFixed || !eyeController->IsReady())
        return;
    auto* fixed = static_cast<FixedEyeController*>(eyeController.Get());
    if (fixed->groundFlag == 0)
        return;
    const Vector3d& p = fixed->wanted;
    // Converting a non-finite or too large double to int32_t is undefined, so such positions leave
    // before the tile lookup. The bound of 1e9 lies within the int32_t range.
    if (!std::isfinite(p.x) || !std::isfinite(p.z) || std::fabs(p.x) > 1e9 || std::fabs(p.z) > 1e9)
        return;
    // The shift divides by 512 and rounds down, also below zero: 1300 gives tile 2 and -100 gives
    // tile -1.
    const bool raised = ground.IsRaisedTile(int32_t(p.x) >> 9, int32_t(p.z) >> 9);
    double height = 0.0;
    // On a raised tile the height is asked for one level up. Over ground at 1000 a wanted height
    // of 1200 becomes 1512, while an eye already higher is left alone.
    if (ground.GetGroundHeight(fixed->level + (raised ? 1 : 0), p.x, p.z, height) && p.y < height + 512.0)
        fixed->wanted.y = height + 512.0;
}

// Cubic ease-out from 0 to 1, fast at first and slow at the end: halfway through 1000 ms the
// remaining part is 0.5, so the weight is 1 - 0.125 = 0.875. A start in the future gives 0 and is
// tested before the subtraction, which would wrap around in unsigned arithmetic.
double ControlledCamera::BlendWeight(uint64_t now, uint64_t start, int32_t duration)
{
    if (duration <= 0 || now < start)
        return now < start ? 0.0 : 1.0;
    const uint64_t elapsed = now - start;
    if (elapsed >= uint64_t(duration))
        return 1.0;
    const double remaining = double(uint64_t(duration) - elapsed) / double(duration);
    return 1.0 - remaining * remaining * remaining;
}

// Moves cur towards tgt by one frame and keeps vel between calls. vel is stored in world axes;
// modes 1 and 2 turn it and the gap into the frame, work per axis there and turn the result back
// with the conjugate. Each way of arriving sets cur to exactly tgt and clears vel, so the next
// call leaves at the equality test.
void ControlledCamera::Smooth(Vector3d& cur, const Vector3d& tgt, Vector3d& vel, const CameraSmoothing& side,
                              const Quaterniond& frame, float dt) const
{
    if (cur == tgt)
        return;
    if (Jumps(side)) {
        cur = tgt;
        vel = {};
        return;
    }
    const Vector3d gap = tgt - cur;
    const double distance = Vector3d::Length(gap);
    // A snapDistance of 0 switches off the jump for large gaps. The finiteness test lets a cur
    // that has become NaN or infinite recover as soon as the target is finite.
    if ((snapDistance > 0 && distance > snapDistance) || !std::isfinite(distance)) {
        cur = tgt;
        vel = {};
        return;
    }
    const double step = double(dt);
    if (smoothingMode == 2) {
        if (distance < springStopDistance) {
            cur = tgt;
            vel = {};
            return;
        }
        const Vector3d g = Quaterniond::Rotate(frame, gap);
        Vector3d v = Quaterniond::Rotate(frame, vel);
        // At a step of 0.02 s the factor step * step * 50 equals the step itself, so stiffness
        // then acts as a plain acceleration per unit of gap.
        v.x += side.stiffness[0] * step * step * g.x * 50.0;
        v.y += side.stiffness[1] * step * step * g.y * 50.0;
        v.z += side.stiffness[2] * step * step * g.z * 50.0;
        if (side.damping > 1.0) {
            // At 0.02 s, k * k + 1 is exactly the damping value, so the velocity is divided by it.
            // Shorter frames damp less: damping 1.25 divides by 1.25 at 0.02 s and by 1.0625 at
            // 0.01 s. Values of 1 or less do not damp.
            const double k = 50.0 * step * std::sqrt(side.damping - 1.0);
            v = v * (1.0 / (k * k + 1.0));
        }
        vel = Quaterniond::Rotate(Quaterniond::Conjugate(frame), v);
        // A move longer than the gap would overshoot, so it ends on the target instead.
        if (Vector3d::Length(vel * step) > distance) {
            cur = tgt;
            vel = {};
            return;
        }
        cur = cur + vel * step;
        return;
    }
    const bool inFrame = smoothingMode == 1;
    const Vector3d g = inFrame ? Quaterniond::Rotate(frame, gap) : gap;
    Vector3d v = inFrame ? Quaterniond::Rotate(frame, vel) : vel;
    double scale = 1.0;
    // The acceleration grows with the distance still to go: at distance 200, with a scale distance
    // of 400 and a factor of 2, the scale is 1.
    if (inFrame && accelerationScaleDistance > 0)
        scale = distance / accelerationScaleDistance * accelerationScaleFactor;
    const Vector3d wanted { AxisSpeed(g.x, v.x, side.acceleration[0] * scale, side.maxSpeed[0], step),
                            AxisSpeed(g.y, v.y, side.acceleration[1] * scale, side.maxSpeed[1], step),
                            AxisSpeed(g.z, v.z, side.acceleration[2] * scale, side.maxSpeed[2], step) };
    // Only 80 percent of the speed change is taken in each call, whatever the frame time, which
    // softens the switch between speeding up and braking.
    v = v + (wanted - v) * 0.8;
    vel = inFrame ? Quaterniond::Rotate(Quaterniond::Conjugate(frame), v) : v;
    // Outside the frame-oriented mode being near is not enough: the speed must be low too, so a
    // fast pass close to the target is not cut short.
    const bool settled = distance < stopDistance && (inFrame || Vector3d::Length(vel) < stopDistance);
    if (settled) {
        cur = tgt;
        vel = {};
        return;
    }
    cur = cur + vel * step;
}

void ControlledCamera::Update(uint64_t now, const Quaterniond& frame, float dt)
{
    BaseUpdate(now, frame, dt);
}

void ControlledCamera::BaseUpdate(uint64_t now, const Quaterniond& frame, float dt)
{
    // Paths and timelines follow their own motion and get just the speed limits; neither smoothing
    // nor transitions touch them.
    if (targetController->IsPath() || targetController->Type() == CameraTargetController::kTimeline) {
        targetController->Advance(target.maxSpeed, target.acceleration, dt);
        return;
    }
    SmoothingPoints points;
    if (!targetController->GetSmoothingPoints(points))
        return;
    UpdateTargetPoints(points, now, frame, dt);
}

void ControlledCamera::UpdateTargetPoints(const SmoothingPoints& points, uint64_t now, const Quaterniond& frame, float dt)
{
    // The flag is shared with the eye side: whichever blend reaches weight 1 first ends the
    // transition for both, and the other side goes on with Smooth.
    if (transitionActive == 0) {
        Smooth(*points.output, *points.wanted, *points.velocity, target, frame, dt);
        return;
    }
    Vector3d wanted;
    if (!targetController->GetWantedLookAt(wanted))
        return;
    const double w = BlendWeight(now, targetTransitionStart, targetTransitionMs);
    const Vector3d point = targetStart + (wanted - targetStart) * w;
    // The blend runs on the look-at point, while SetOutput takes the point without the
    // controller's offset, so the offset is taken off first.
    targetController->SetOutput(point - targetController->GetOffset());
    if (w >= 1.0) {
        transitionActive = 0;
        eyeStart = {};
        targetStart = {};
    }
}

void ControlledCamera::UpdateEye(uint64_t now, CameraGround*, const Quaterniond& frame, int32_t, int32_t, float dt)
{
    BaseUpdateEye(now, frame, dt);
}

void ControlledCamera::BaseUpdateEye(uint64_t now, const Quaterniond& frame, float dt)
{
    if (eyeController->MovesItself()) {
        eyeController->Advance(eye.maxSpeed, eye.acceleration, dt);
        return;
    }
    SmoothingPoints points;
    // Called ahead of the transition test, so the controller receives the smoothing rate and frame
    // time during a blend as well.
    if (!eyeController->GetSmoothingPoints(points, eyeSmoothingRate, double(dt)))
        return;
    if (transitionActive == 0) {
        Smooth(*points.output, *points.wanted, *points.velocity, eye, frame, dt);
        return;
    }
    Vector3d wanted;
    if (!eyeController->GetWantedEyePoint(wanted))
        return;
    const double w = BlendWeight(now, eyeTransitionStart, eyeTransitionMs);
    const Vector3d point = eyeStart + (wanted - eyeStart) * w;
    // Place the anchor so that the eye point lands on the blended point.
    const Vector3d offset = eyeController->GetEyePoint(now) - eyeController->GetAnchor();
    eyeController->SetAnchor(point - offset);
    if (w >= 1.0) {
        transitionActive = 0;
        eyeStart = {};
        targetStart = {};
    }
}

double ControlledCamera::GetFieldOfView()
{
    // The scale applies to orbit eyes alone, and zero means no scaling: a scale of 2 halves the
    // field of view.
    if (Orbit() != nullptr && orbitScale != 0.0f)
        return double(fieldOfView / orbitScale);
    return double(fieldOfView);
}

double ControlledCamera::GetFarPlane(const Scene* scene)
{
    // The far plane is cached until marked dirty. Without a scene the old value is returned and
    // the mark stays, so a later call with a scene still refreshes it.
    if (farPlaneDirty != 0 && scene != nullptr) {
        const size_t level = std::min<size_t>(scene->drawDistanceIndex, Scene::kDrawDistanceCount - 1);
        farPlane = double(scene->drawDistances[level]) + 1024.0;
        farPlaneDirty = 0;
    }
    return farPlane;
}

void ControlledCamera::SetNearPlane(double n)
{
    // Values below 1 and non-finite ones fall back to 460.
    nearPlane = (n < 1.0 || !std::isfinite(n)) ? 460.0 : n;
    farPlaneDirty = 1;
}

// For a free-flight target this is more than a query: it copies the eye point into the flight
// controller, runs its step with zero time and may set a fixed eye's wanted point. Other targets
// get a look-at matrix built from eye, target and roll. The effects go on last in both cases.
bool ControlledCamera::GetViewMatrix(Matrix44& out)
{
    if (!IsReady())
        return false;
    const uint64_t now = Now();
    if (targetController->Type() == CameraTargetController::kFreeFlight) {
        auto* flight = static_cast<FreeFlightTargetController*>(targetController.Get());
        flight->position = eyeController->GetEyePoint(now);
        if (flight->Step(0.0f) && eyeController->Type() == CameraEyeController::kFixed)
            static_cast<FixedEyeController*>(eyeController.Get())->SetWanted(flight->nextPosition);
        CameraTransform::ToViewMatrix(flight->Pose(), out);
    } else {
        const OrbitEyeController* orbit = Orbit();
        const Vector3d eyePoint = orbit != nullptr ? eyeController->GetEyePointScaled(now, orbitScale) : eyeController->GetEyePoint(now);
        Vector3d lookAt;
        targetController->GetLookAt(lookAt);
        const Vector3d forward = Vector3d::Normalized(lookAt - eyePoint);
        Vector3d up { 0.0, 1.0, 0.0 };
        const double roll = eyeController->GetRoll();
        if (roll != 0.0 && std::isfinite(roll)) {
            Quaterniond turn;
            Quaterniond::FromAxisAngle(turn, forward, roll);
            up = Quaterniond::Rotate(turn, up);
        }
        Vector3d side = Vector3d::Cross(up, forward);
        double sideSquared = Vector3d::Dot(side, side);
        // Looking straight up or down makes forward parallel to the up axis, and the cross product
        // vanishes. The z axis then serves as up: with forward (0, -1, 0) the side becomes (1, 0,
        // 0) and upward (0, 0, 1).
        if (sideSquared < 1e-18) {
            up = { 0.0, 0.0, 1.0 };
            side = Vector3d::Cross(up, forward);
            sideSquared = Vector3d::Dot(side, side);
        }
        if (sideSquared > 0.0 && std::isfinite(sideSquared))
            side = side * (1.0 / std::sqrt(sideSquared));
        // Two perpendicular unit axes: their cross product is a unit axis already (to the last
        // bit of a double, well below the float the matrix holds).
        const Vector3d upward = Vector3d::Cross(forward, side);
        const Vector3d axes[3] = { side, upward, forward };
        for (int i = 0; i < 3; ++i) {
            // The axes fill the columns, as row vectors require, and the last row holds the
            // negated eye position along each axis, so the eye point maps to the origin.
            out.m[0 + i] = float(axes[i].x);
            out.m[4 + i] = float(axes[i].y);
            out.m[8 + i] = float(axes[i].z);
            out.m[12 + i] = float(-Vector3d::Dot(axes[i], eyePoint));
        }
        out.m[3] = 0.0f;
        out.m[7] = 0.0f;
        out.m[11] = 0.0f;
        out.m[15] = 1.0f;
    }
    effects.Apply(out);
    return true;
}

bool ControlledCamera::GetViewDirection(Vector3d& out)
{
    if (!IsReady())
        return false;
    Vector3d lookAt;
    targetController->GetLookAt(lookAt);
    const Vector3d d = lookAt - eyeController->GetEyePoint(Now());
    // With eye and target at the same point there is no direction, so the result is the zero
    // vector, still answered with true.
    out = Vector3d::Length(d) > 0.0 ? Vector3d::Normalized(d) : Vector3d {};
    return true;
}

double ControlledCamera::GetHeading()
{
    if (!IsReady())
        return 0.0;
    const double yaw = eyeController->GetYaw();
    // Shifts negative yaws up by a full turn: -pi/2 becomes 3 pi/2.
    return yaw < 0.0 ? yaw + 2.0 * std::numbers::pi : yaw;
}

bool ControlledCamera::QueryControllerValue(float& value)
{
    if (!IsReady()) {
        value = 0.0f;
        return false;
    }
    value = float(GetHeading());
    return true;
}

bool ControlledCamera::GetYawAndAngles(double& yaw, int32_t angles[2])
{
    if (!IsReady()) {
        yaw = 0.0;
        return false;
    }
    yaw = eyeController->GetYaw();
    // The two angles are written for an orbit eye alone. With other controllers the call still
    // answers true and leaves the array as the caller filled it.
    if (const OrbitEyeController* orbit = Orbit()) {
        angles[0] = orbit->cachedPitch;
        angles[1] = orbit->cachedYaw;
    }
    return true;
}

bool ControlledCamera::GetEyePosition(Vector3d& out)
{
    if (!eyeController || !eyeController->IsReady())
        return false;
    // Applies the same orbit scale as GetViewMatrix, so the position agrees with the one the
    // matrix is built from.
    out = Orbit() != nullptr ? eyeController->GetEyePointScaled(Now(), orbitScale) : eyeController->GetEyePoint(Now());
    return true;
}

bool ControlledCamera::GetTargetPosition(Vector3d& out)
{
    if (!IsReady())
        return false;
    return targetController->GetLookAt(out);
}

bool ControlledCamera::GetEyeAnchor(Vector3d& out)
{
    if (!eyeController || !eyeController->IsReady())
        return false;
    out = eyeController->GetAnchor();
    return true;
}

bool ControlledCamera::GetTargetAnchor(Vector3d& out)
{
    if (!targetController || !targetController->IsReady())
        return false;
    out = targetController->GetAnchor();
    return true;
}

bool ControlledCamera::GetEyeOrientation(Quaterniond& out)
{
    OrbitEyeController* orbit = Orbit();
    if (orbit == nullptr || !orbit->IsReady()) {
        out = {};
        return false;
    }
    out = orbit->wantedOrientation;
    return true;
}

bool ControlledCamera::GetEyeAngles(Quaterniond& out, int32_t angles[2])
{
    OrbitEyeController* orbit = Orbit();
    if (orbit == nullptr || !orbit->IsReady()) {
        out = {};
        return false;
    }
    out = orbit->wantedOrientation;
    int32_t pitch = 0;
    int32_t yaw = 0;
    OrbitEyeController::PitchYawUnits(out, pitch, yaw);
    pitch /= 8;
    yaw /= 8;
    // The angles are read back from a quaternion and may land a unit either side of what was
    // set, across the wrap too (0 read as 2047).
    const auto near = [](int32_t a, int32_t b) {
        // The mask takes the difference modulo 2048, also when it is negative: 0 against 2047
        // gives 1, and 2047 against 0 gives 2047, and both count as near.
        const int32_t d = (a - b) & 2047;
        return d <= 2 || d >= 2046;
    };
    // While the orientation still matches, the caller gets back exactly the angles that were set,
    // so reading and setting again does not drift. Once it has moved away the cache is dropped and
    // the computed angles are used.
    if (orbit->angleCached != 0 && near(pitch, orbit->cachedPitch) && near(yaw, orbit->cachedYaw)) {
        pitch = orbit->cachedPitch;
        yaw = orbit->cachedYaw;
    } else {
        orbit->angleCached = 0;
    }
    angles[0] = pitch;
    angles[1] = yaw;
    return true;
}

void ControlledCamera::SetEyeOrientation(const Quaterniond& q, int32_t pitchCache, int32_t yawCache)
{
    OrbitEyeController* orbit = Orbit();
    if (!IsReady() || controllersChangeable == 0 || orbit == nullptr)
        return;
    // The cached angles must describe the same orientation as q, in the units of 2048 to a turn
    // that GetEyeAngles compares, or that method will discard them.
    orbit->BlendOrientation(q, orbit->blendDuration, Now());
    orbit->cachedPitch = pitchCache;
    orbit->cachedYaw = yawCache;
    orbit->angleCached = 1;
}

bool ControlledCamera::DescribeEye(ControllerDescription& out)
{
    if (!eyeController || !eyeController->IsReady())
        return false;
    return eyeController->Describe(out, Now());
}

bool ControlledCamera::DescribeTarget(ControllerDescription& out)
{
    if (!targetController || !targetController->IsReady())
        return false;
    return targetController->Describe(out);
}

bool ControlledCamera::IsEyePitchLimited()
{
    const OrbitEyeController* orbit = Orbit();
    return orbit != nullptr && orbit->pitchLimited != 0;
}

bool ControlledCamera::TakeEvents(std::vector<int32_t>& out)
{
    bool any = false;
    // The call stands left of the || so that it runs regardless of any. The eye's events come
    // before the target's in out.
    if (eyeController)
        any = eyeController->TakeEvents(out) || any;
    if (targetController)
        any = targetController->TakeEvents(out) || any;
    return any;
}

void ControlledCamera::SetTargetController(int32_t type, bool force)
{
    if (!force && controllersChangeable == 0)
        return;
    // An unknown type yields no controller, and the present one then stays in place along with its
    // type.
    SharedPtr<CameraTargetController> made = CameraTargetController::Create(type);
    if (!made)
        return;
    targetController = std::move(made);
    targetType = type;
    // Both setters link, so a timeline target and a path eye find each other in whichever order
    // they are set, and a replaced eye is linked anew.
    LinkTimeline();
}

void ControlledCamera::SetEyeController(int32_t type, bool force)
{
    if (!force && controllersChangeable == 0)
        return;
    SharedPtr<CameraEyeController> made = CameraEyeController::Create(type);
    if (!made)
        return;
    eyeController = std::move(made);
    eyeType = type;
    LinkTimeline();
}

void ControlledCamera::LinkTimeline()
{
    // The cast below relies on an eye that moves itself being a PathEyeController; a new
    // self-moving eye of another class would break it.
    if (!targetController || targetController->Type() != CameraTargetController::kTimeline || !eyeController
        || !eyeController->MovesItself())
        return;
    // The eye is a path controller: share its block under the derived type.
    eyeController.Block()->AddRef();
    // Adopt takes over the reference added above; without it the block would be released once too
    // often.
    const SharedPtr<PathEyeController> driver = SharedPtr<PathEyeController>::Adopt(eyeController.Block(), static_cast<PathEyeController*>(eyeController.Get()));
    static_cast<TimelineTargetController*>(targetController.Get())->Link(driver);
}

} // namespace hvn

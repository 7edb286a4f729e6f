/*
 * Supplies the camera with a point to look at and a point to see from, through interchangeable
 * target and eye controllers. Create picks a class by type number, then a server body or a direct
 * setter fills it in. Fixed, follow and orbit controllers lend pointers to their own points, which
 * the camera eases in place before it asks for the resulting look-at or eye point; lending also
 * refreshes the wanted point from a followed entity, so it has to come first in a frame. Path
 * controllers move through Advance instead, and a timeline target takes its place on the curve
 * from a linked eye path. Followed entities and the linked path are held weakly, so each use has
 * to cope with them being gone.
 */
#include "camera/CameraControllers.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hvn {

namespace {

// Writes out even when a component is NaN or infinite, so callers read into a local and copy it to
// a member only after a true result. Running out of data is a separate matter, which they check
// with HasError.
bool ReadFinitePoint(PacketBuffer& buffer, Vector3d& out)
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    buffer.ReadVector3f(x, y, z);
    out = { x, y, z };
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

bool ReadFiniteQuaternion(PacketBuffer& buffer, Quaterniond& out)
{
    const float x = buffer.ReadF32();
    const float y = buffer.ReadF32();
    const float z = buffer.ReadF32();
    const float w = buffer.ReadF32();
    out = { x, y, z, w };
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w);
}

ControllerDescription DescribePoint(int32_t tag, const Vector3d& p)
{
    return { tag, float(p.x), float(p.y), float(p.z) };
}

Quaterniond Widen(const Quaternion& q)
{
    return { q.x, q.y, q.z, q.w };
}

// Rotates a single-precision quaternion's z axis etc. in double precision.
Vector3d RotateF(const Quaternion& q, const Vector3d& v)
{
    return Quaterniond::Rotate(Widen(q), v);
}

// The camera keeps its speeds in double precision; paths move in single precision.
bool AdvanceNarrowed(CameraPath& path, const double maxSpeed[3], const double acceleration[3], float dt)
{
    const float speed[3] = { float(maxSpeed[0]), float(maxSpeed[1]), float(maxSpeed[2]) };
    const float accel[3] = { float(acceleration[0]), float(acceleration[1]), float(acceleration[2]) };
    return path.Advance(speed, accel, dt);
}

// The two families number their path types differently, so each constructor passes its own
// constants: type 4 is timed for a target but piece rate for an eye. A type matching neither
// constant falls to piece rate.
int32_t PathRule(int32_t type, int32_t accelerated, int32_t timed)
{
    return type == accelerated ? CameraPath::kAccelerated : type == timed ? CameraPath::kTimed : CameraPath::kPieceRate;
}

} // namespace

// ---------------------------------------------------------------------------------------------

Vector3d CameraEntityView::Position(SceneEntity& entity)
{
    const Vector3f p = entity.GetPosition();
    return { p.x, p.y, p.z };
}

Quaterniond CameraEntityView::Orientation(SceneEntity& entity)
{
    // An entity may have no scene node; it then counts as having the default orientation.
    if (entity.Node() == nullptr)
        return {};
    return Widen(entity.Node()->rotation);
}

int32_t CameraEntityView::RenderLevel(SceneEntity& entity)
{
    return entity.Level();
}

// ---------------------------------------------------------------------------------------------

bool CameraTargetController::Advance(const double*, const double*, float)
{
    // Only the path controllers override this, so other targets report that they did not move.
    return false;
}

SharedPtr<CameraTargetController> CameraTargetController::Create(int32_t type)
{
    switch (type) {
    case kFixed:
        return MakeHeapShared<FixedTargetController>();
    case kFollow:
        return MakeHeapShared<FollowTargetController>();
    case kPathAccelerated:
    case kPathTimed:
    case kPathPieceRate:
        // The type goes along because one class serves three path types and its constructor
        // chooses the path's rule from it.
        return MakeHeapShared<PathTargetController>(type);
    case kFreeFlight:
        return MakeHeapShared<FreeFlightTargetController>();
    case kTimeline:
        return MakeHeapShared<TimelineTargetController>();
    // An unknown type number gives an empty pointer, which the caller has to test before use.
    default:
        return {};
    }
}

bool FixedTargetController::GetSmoothingPoints(SmoothingPoints& out)
{
    if (ready == 0)
        return false;
    // These point into this controller, so the camera's writes land directly in its members and
    // the pointers must not outlive it.
    out = { &smoothed, &output, &wanted, &velocity };
    return true;
}

bool FixedTargetController::GetLookAt(Vector3d& out)
{
    out = output;
    return true;
}

bool FixedTargetController::GetWantedLookAt(Vector3d& out)
{
    out = wanted;
    return true;
}

bool FixedTargetController::Describe(ControllerDescription& out)
{
    out = DescribePoint(level, output);
    return true;
}

bool FixedTargetController::Decode(PacketBuffer& buffer, const CameraEntityResolver&)
{
    Vector3d point;
    if (!ReadFinitePoint(buffer, point) || buffer.HasError())
        return false;
    // Only the wanted point is replaced; output stays put and eases over. The level is left alone
    // too, so a first SetWanted after this still places every point at once.
    wanted = point;
    ready = 1;
    return true;
}

void FixedTargetController::SetWanted(const Vector3d& p)
{
    ready = 1;
    wanted = p;
    // A level of -1 marks a controller that was never placed. The first call then jumps every
    // point to p with no velocity, so the camera does not glide in from the default point; later
    // calls change only wanted.
    if (level == -1) {
        smoothed = p;
        output = p;
        velocity = {};
        level = 0;
    }
}

// ---------------------------------------------------------------------------------------------

Vector3d FollowTargetController::TurnedOffset()
{
    if (entityFrame == 0)
        return offset;
    // The lock holds the entity alive while its orientation is read. Once the entity is gone, the
    // offset is used unturned.
    const SharedPtr<SceneEntity> target = entity.Lock();
    if (!target)
        return offset;
    return Quaterniond::Rotate(CameraEntityView::Orientation(*target), offset);
}

bool FollowTargetController::GetSmoothingPoints(SmoothingPoints& out)
{
    if (ready == 0)
        return false;
    const SharedPtr<SceneEntity> target = entity.Lock();
    if (!target)
        return false;
    // Wanted is refreshed from the entity at each call and leaves the offset out. The offset is
    // added after smoothing, in GetLookAt, so a turning entity swings its offset at once while its
    // movement is eased.
    wanted = CameraEntityView::Position(*target);
    out = { &smoothed, &output, &wanted, &velocity };
    return true;
}

bool FollowTargetController::GetLookAt(Vector3d& out)
{
    out = output + TurnedOffset();
    return true;
}

void FollowTargetController::SetOutput(const Vector3d& p)
{
    output = p;
    // The eased point moves along with the output, otherwise the next smoothing step would start
    // from the old place.
    smoothed = p;
}

bool FollowTargetController::GetWantedLookAt(Vector3d& out)
{
    const SharedPtr<SceneEntity> target = entity.Lock();
    // When the entity is gone, the last position stored by GetSmoothingPoints stands in for it.
    out = (target ? CameraEntityView::Position(*target) : wanted) + TurnedOffset();
    return true;
}

bool FollowTargetController::Describe(ControllerDescription& out)
{
    out = DescribePoint(renderLevel, output);
    return true;
}

bool FollowTargetController::Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver)
{
    const int32_t kind = buffer.ReadU8();
    const int32_t index = buffer.ReadU16();
    Vector3d readOffset;
    const bool finite = ReadFinitePoint(buffer, readOffset);
    const uint8_t flag = buffer.ReadU8();
    // All fields are read into locals first, so a short or non-finite body leaves the previous
    // binding whole.
    if (buffer.HasError() || !finite)
        return false;
    const SharedPtr<SceneEntity> target = resolver ? resolver(kind, index) : SharedPtr<SceneEntity> {};
    entity = target;
    entityKind = kind;
    entityIndex = index;
    offset = readOffset;
    // Only the value 1 selects the entity's own frame; any other flag means world axes.
    entityFrame = flag == 1 ? 1 : 0;
    // An entity that cannot be resolved keeps the previous render level here, while Bind resets it
    // to -1.
    if (target)
        renderLevel = CameraEntityView::RenderLevel(*target);
    ready = 1;
    return true;
}

void FollowTargetController::Bind(const SharedPtr<SceneEntity>& target, const Vector3d& withOffset, bool inEntityFrame)
{
    ready = 1;
    entity = target;
    entityKind = target ? target->GetEntityType() : -1;
    entityIndex = target ? target->GetEntityIndex() : -1;
    offset = withOffset;
    entityFrame = inEntityFrame ? 1 : 0;
    renderLevel = target ? CameraEntityView::RenderLevel(*target) : -1;
}

// ---------------------------------------------------------------------------------------------

bool FreeFlightTargetController::GetLookAt(Vector3d& out)
{
    out = position;
    return true;
}

bool FreeFlightTargetController::GetWantedLookAt(Vector3d& out)
{
    out = nextPosition;
    return true;
}

bool FreeFlightTargetController::Describe(ControllerDescription& out)
{
    out = DescribePoint(-1, position);
    return true;
}

// The body carries an orientation only; position, bounds and pending steps stay as they are.
bool FreeFlightTargetController::Decode(PacketBuffer& buffer, const CameraEntityResolver&)
{
    Quaterniond q;
    if (!ReadFiniteQuaternion(buffer, q) || buffer.HasError())
        return false;
    orientation = { float(q.x), float(q.y), float(q.z), float(q.w) };
    ready = 1;
    return true;
}

// Turns come before moves, so a move in the same step follows the new heading. The pending values
// are one-shot amounts, not speeds: they are not scaled by time and are cleared once used. A step
// that only turns returns false.
bool FreeFlightTargetController::Step(float)
{
    if (pendingPitch != 0 || pendingYaw != 0) {
        Quaterniond q = Widen(orientation);
        Quaterniond pitch;
        Quaterniond::FromAxisAngle(pitch, { 1.0, 0.0, 0.0 }, AngleUnitsToRadians(pendingPitch));
        // Multiplying on the right turns about the camera's own x axis. The world y axis below has
        // to be taken from this already pitched q, or the yaw would tilt the horizon.
        q = Quaterniond::Multiply(q, pitch);
        // The world y axis seen from the camera's own frame.
        const Vector3d up = Vector3d::Normalized(Quaterniond::Rotate(Quaterniond::Conjugate(q), { 0.0, 1.0, 0.0 }));
        Quaterniond yaw;
        Quaterniond::FromAxisAngle(yaw, up, -AngleUnitsToRadians(pendingYaw));
        // Normalising keeps rounding errors from building up over many small turns.
        q = Quaterniond::Normalized(Quaterniond::Multiply(q, yaw));
        orientation = { float(q.x), float(q.y), float(q.z), float(q.w) };
        pendingPitch = 0;
        pendingYaw = 0;
    }
    if (forward == 0.0f && strafe == 0.0f)
        return false;
    const Vector3d along = RotateF(orientation, { 0.0, 0.0, 1.0 });
    const Vector3d side = RotateF(orientation, { 1.0, 0.0, 0.0 });
    // The move starts from position, which is not changed here. A second step taken before
    // position has caught up therefore replaces the earlier target instead of adding to it.
    Vector3d next = position + along * double(forward) + side * double(strafe);
    double* axes[3] = { &next.x, &next.y, &next.z };
    for (int i = 0; i < 3; ++i) {
        // Each axis is clamped on its own: with bounds[0] = 100, a next.x of 40 becomes 100. Since
        // -1.0 means unbounded, it cannot serve as a real limit. The maximum is applied last and
        // wins if the two cross.
        if (bounds[i] != -1.0)
            *axes[i] = std::max(*axes[i], bounds[i]);
        if (bounds[i + 3] != -1.0)
            *axes[i] = std::min(*axes[i], bounds[i + 3]);
    }
    nextPosition = next;
    forward = 0.0f;
    strafe = 0.0f;
    return true;
}

CameraTransform FreeFlightTargetController::Pose() const
{
    CameraTransform pose;
    pose.orientation = orientation;
    pose.position = { float(position.x), float(position.y), float(position.z) };
    return pose;
}

// Builds a right-handed frame around the direction and converts it to a quaternion. For (0, 0, 2)
// the length squared is 4, f is (0, 0, 1), s is (1, 0, 0) and u is (0, 1, 0), so the matrix is the
// identity: z is the forward axis, as in Step.
void FreeFlightTargetController::SetOrientationFromDirection(float dx, float dy, float dz)
{
    ready = 1;
    orientation = Quaternion {};
    const float lengthSquared = dx * dx + dy * dy + dz * dz;
    // A direction too short to normalise, or not finite, keeps the default orientation set above,
    // and the controller still counts as ready.
    if (lengthSquared < 1e-12f || !std::isfinite(lengthSquared))
        return;
    const float inverse = 1.0f / std::sqrt(lengthSquared);
    const Vector3f f { dx * inverse, dy * inverse, dz * inverse };
    // The side vector is normally world y cross f. For the unit direction (0, 1, 0) that product
    // is zero, so x cross f is taken instead and gives (0, 0, 1).
    Vector3f s = std::fabs(dy) > 0.9999999f ? Vector3f { 0.0f, -f.z, f.y } : Vector3f { f.z, 0.0f, -f.x };
    const float sideSquared = s.x * s.x + s.y * s.y + s.z * s.z;
    if (sideSquared > 0.0f)
        s = s * (1.0f / std::sqrt(sideSquared));
    const Vector3f u { f.y * s.z - f.z * s.y, f.z * s.x - f.x * s.z, f.x * s.y - f.y * s.x };
    // Columns s, f x s, f: rows of the row-vector matrix are the transposed columns.
    Matrix33 m;
    m.m[0] = s.x;
    m.m[3] = s.y;
    m.m[6] = s.z;
    m.m[1] = u.x;
    m.m[4] = u.y;
    m.m[7] = u.z;
    m.m[2] = f.x;
    m.m[5] = f.y;
    m.m[8] = f.z;
    Quaternion q;
    Matrix33ToQuaternion(q, m);
    // Negating x, y and z of a unit quaternion gives the inverse turn.
    orientation = { -q.x, -q.y, -q.z, q.w };
}

// ---------------------------------------------------------------------------------------------

PathTargetController::PathTargetController(int32_t type)
    : CameraTargetController(type)
    , path(PathRule(type, kPathAccelerated, kPathTimed))
{
}

bool PathTargetController::Advance(const double maxSpeed[3], const double acceleration[3], float dt)
{
    return AdvanceNarrowed(path, maxSpeed, acceleration, dt);
}

Vector3d PathTargetController::GetAnchor()
{
    return path.CurrentPoint();
}

bool PathTargetController::GetLookAt(Vector3d& out)
{
    out = path.CurrentPoint();
    return true;
}

bool PathTargetController::Decode(PacketBuffer& buffer, const CameraEntityResolver&)
{
    return path.Decode(buffer);
}

// ---------------------------------------------------------------------------------------------

bool TimelineTargetController::DriverPosition(double& u)
{
    // The link does not keep the driving path alive. Without it GetLookAt fails and leaves out
    // untouched, while the anchor falls back to a default point and the roll to zero.
    const SharedPtr<PathEyeController> driver = m_driver.Lock();
    if (!driver)
        return false;
    // The position is read afresh at each query, so the target keeps pace with the eye path and
    // has no progress of its own to advance.
    u = driver->path.FirstSegmentPosition();
    return true;
}

Vector3d TimelineTargetController::GetAnchor()
{
    double u = 0.0;
    return DriverPosition(u) ? curve.PointAt(u) : Vector3d {};
}

bool TimelineTargetController::GetLookAt(Vector3d& out)
{
    double u = 0.0;
    if (!DriverPosition(u))
        return false;
    out = curve.PointAt(u);
    return true;
}

double TimelineTargetController::GetRoll()
{
    double u = 0.0;
    return DriverPosition(u) ? curve.RollAt(u) : 0.0;
}

bool TimelineTargetController::Decode(PacketBuffer& buffer, const CameraEntityResolver&)
{
    return curve.Decode(buffer);
}

// ---------------------------------------------------------------------------------------------

bool CameraEyeController::Advance(const double*, const double*, float)
{
    return false;
}

SharedPtr<CameraEyeController> CameraEyeController::Create(int32_t type)
{
    switch (type) {
    case kFixed:
        return MakeHeapShared<FixedEyeController>();
    case kOrbit:
        return MakeHeapShared<OrbitEyeController>();
    case kPathAccelerated:
    case kPathTimed:
    case kPathPieceRate:
        return MakeHeapShared<PathEyeController>(type);
    default:
        return {};
    }
}

bool FixedEyeController::GetSmoothingPoints(SmoothingPoints& out, double, double)
{
    if (ready == 0)
        return false;
    // An eye has no separate eased point, so the first pointer is null and must be tested before
    // use.
    out = { nullptr, &current, &wanted, &velocity };
    return true;
}

bool FixedEyeController::GetWantedEyePoint(Vector3d& out)
{
    out = wanted;
    return true;
}

bool FixedEyeController::Describe(ControllerDescription& out, uint64_t)
{
    out = DescribePoint(level, current);
    return true;
}

bool FixedEyeController::Decode(PacketBuffer& buffer, const CameraEntityResolver&, uint64_t)
{
    Vector3d point;
    if (!ReadFinitePoint(buffer, point) || buffer.HasError())
        return false;
    wanted = point;
    ready = 1;
    return true;
}

void FixedEyeController::SetWanted(const Vector3d& p)
{
    ready = 1;
    wanted = p;
    // As with the fixed target, -1 means not yet placed: the first point is taken at once and
    // later ones are eased toward.
    if (level == -1) {
        current = p;
        velocity = {};
        level = 0;
    }
}

// ---------------------------------------------------------------------------------------------

Vector3d OrbitEyeController::OffsetAt(uint64_t now) const
{
    // An end time of 0 means no blend is running, since any time is at or past it.
    if (fixedOffset != 0 || now >= offsetEndTime)
        return offsetEnd;
    if (now < offsetStartTime)
        return offsetStart;
    // The checks above ensure start <= now < end, so the unsigned subtraction cannot wrap and the
    // divisor is not zero. With start 1000, end 1200 and now 1050 the share is 0.25, and a y going
    // from 100 to 300 stands at 150.
    const double share = double(now - offsetStartTime) / double(offsetEndTime - offsetStartTime);
    return offsetStart + (offsetEnd - offsetStart) * share;
}

Quaterniond OrbitEyeController::OrientationAt(uint64_t now) const
{
    if (now >= orientationEndTime)
        return wantedOrientation;
    if (now < orientationStartTime)
        return orientationStart;
    const double share = double(now - orientationStartTime) / double(orientationEndTime - orientationStartTime);
    // Each component is narrowed to single precision after mixing. The signs of the two
    // quaternions are not compared, so the mix does not look for the shorter way round.
    const auto mix = [share](double a, double b) { return double(float(a + (b - a) * share)); };
    return { mix(orientationStart.x, wantedOrientation.x), mix(orientationStart.y, wantedOrientation.y),
             mix(orientationStart.z, wantedOrientation.z), mix(orientationStart.w, wantedOrientation.w) };
}

Vector3d OrbitEyeController::GetEyePointScaled(uint64_t now, double scale)
{
    // The scale shortens or lengthens the arm from the base point: 0.5 puts the eye halfway in,
    // along the same line.
    return basePoint + Quaterniond::Rotate(currentOrientation, OffsetAt(now) * scale);
}

bool OrbitEyeController::GetWantedEyePoint(Vector3d& out)
{
    // Uses the end values of both blends and the entity position last stored, so it shows where
    // the eye is heading and not where it is.
    out = entityPosition + Quaterniond::Rotate(wantedOrientation, offsetEnd);
    return true;
}

bool OrbitEyeController::Describe(ControllerDescription& out, uint64_t now)
{
    out = DescribePoint(level, GetEyePoint(now));
    return true;
}

// Does more than lend points: it also turns currentOrientation one step toward the wanted
// orientation. Calling it twice in a frame would ease twice.
bool OrbitEyeController::GetSmoothingPoints(SmoothingPoints& out, double rate, double frameSeconds)
{
    if (ready == 0)
        return false;
    const SharedPtr<SceneEntity> target = entity.Lock();
    if (!target)
        return false;
    // A rate of exactly 1 means no smoothing at all, so the offset blend is skipped as well as the
    // orientation easing.
    fixedOffset = rate == 1.0 ? 1 : 0;
    Quaterniond wantedNow = wantedOrientation;
    if (alignWithEntity != 0) {
        const Vector3d ahead = Quaterniond::Rotate(CameraEntityView::Orientation(*target), { 0.0, 0.0, 1.0 });
        Quaterniond heading;
        // Only the entity's heading is taken, as a turn about world y, so its pitch and roll do
        // not tilt the camera. An entity facing (1, 0, 0) gives a quarter turn.
        Quaterniond::FromAxisAngle(heading, { 0.0, 1.0, 0.0 }, std::atan2(ahead.x, ahead.z));
        wantedNow = Quaterniond::Multiply(heading, wantedOrientation);
    }
    if (rate == 1.0) {
        currentOrientation = wantedNow;
    } else {
        // The weight is the square root of this, capped at 1 so the step cannot overshoot. A rate
        // of 0.5 with a 0.02 s frame gives f = 0.25 and a weight of 0.5, which covers half the
        // remaining way.
        const double f = 50.0 * frameSeconds * rate * rate;
        if (f > 0.0) {
            Quaterniond to = wantedNow;
            double dot = Quaterniond::Dot(currentOrientation, to);
            // q and -q are the same rotation; flipping the sign makes the mix take the shorter
            // way.
            if (dot < 0.0) {
                to = { -to.x, -to.y, -to.z, -to.w };
                dot = -dot;
            }
            // Orientations this close are treated as equal, and currentOrientation is left as it
            // is.
            if (std::fabs(1.0 - dot) >= 1e-6) {
                const double w = std::min(std::sqrt(f), 1.0);
                const Quaterniond& c = currentOrientation;
                currentOrientation = Quaterniond::Normalized({ c.x + (to.x - c.x) * w, c.y + (to.y - c.y) * w,
                                                               c.z + (to.z - c.z) * w, c.w + (to.w - c.w) * w });
            }
        }
    }
    entityPosition = CameraEntityView::Position(*target);
    out = { nullptr, &basePoint, &entityPosition, &velocity };
    return true;
}

bool OrbitEyeController::Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver, uint64_t now)
{
    const int32_t kind = buffer.ReadU8();
    const int32_t index = buffer.ReadU16();
    Vector3d readOffset;
    Quaterniond readOrientation;
    bool finite = ReadFinitePoint(buffer, readOffset);
    // The read stands before && so the quaternion's bytes are consumed even after a bad offset;
    // otherwise the fields that follow would be read from the wrong place.
    finite = ReadFiniteQuaternion(buffer, readOrientation) && finite;
    const uint8_t align = buffer.ReadU8();
    const uint16_t readParameter = buffer.ReadU16();
    const uint16_t duration = buffer.ReadU16();
    if (buffer.HasError() || !finite)
        return false;
    const SharedPtr<SceneEntity> target = resolver ? resolver(kind, index) : SharedPtr<SceneEntity> {};
    entity = target;
    entityKind = kind;
    entityIndex = index;
    alignWithEntity = align == 1 ? 1 : 0;
    parameter = readParameter;
    // Kept beyond this body, because later Rotate calls blend over the same duration.
    blendDuration = duration;
    StartBlends(readOffset, readOrientation, duration, now);
    ready = 1;
    return true;
}

void OrbitEyeController::StartBlends(const Vector3d& offset, const Quaterniond& orientation, int32_t duration,
                                     uint64_t now)
{
    if (duration > 0) {
        // Has to be taken before the times and the end offset are overwritten, since OffsetAt
        // reads them. A blend cut short thus goes on from its present value without a jump.
        offsetStart = OffsetAt(now);
        offsetStartTime = now;
        offsetEndTime = now + uint64_t(duration);
        offsetEnd = offset;
        BlendOrientation(orientation, duration, now);
        return;
    }
    offsetStart = offset;
    offsetEnd = offset;
    offsetEndTime = 0;
    BlendOrientation(orientation, 0, now);
    // Without a duration the visible orientation jumps too; in the blended case above it is left
    // for GetSmoothingPoints to turn.
    currentOrientation = orientation;
}

void OrbitEyeController::Aim(const SharedPtr<SceneEntity>& target, const Vector3d& offset,
                             const Quaterniond& orientation, int32_t duration, uint64_t now)
{
    ready = 1;
    entity = target;
    entityKind = target ? target->GetEntityType() : -1;
    entityIndex = target ? target->GetEntityIndex() : -1;
    // Without an entity the old level stays; a negative render level is raised to 0. The base
    // point is not touched, so the eye eases over to the new entity.
    if (target)
        level = std::max(CameraEntityView::RenderLevel(*target), 0);
    StartBlends(offset, orientation, duration, now);
}

void OrbitEyeController::Bind(const SharedPtr<SceneEntity>& target, const Vector3d& offset, const Quaterniond& orientation)
{
    ready = 1;
    entity = target;
    entityKind = target ? target->GetEntityType() : -1;
    entityIndex = target ? target->GetEntityIndex() : -1;
    offsetStart = offset;
    offsetEnd = offset;
    offsetEndTime = 0;
    wantedOrientation = orientation;
    orientationEndTime = 0;
    currentOrientation = orientation;
    if (target) {
        level = CameraEntityView::RenderLevel(*target);
        if (level < 0)
            level = 0;
        const Vector3d position = CameraEntityView::Position(*target);
        // The base point is placed on the entity only while it still has its default value.
        // Binding again later keeps it, so the camera glides from the old entity to the new one.
        if (basePoint == Vector3d {})
            basePoint = position;
        entityPosition = position;
    }
}

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// 16384 units make a full turn, so this is 16384 divided by two pi.
constexpr double kUnitsPerRadian = 2607.5945876921437;

// The z axis turned by q; false when it is not finite.
bool ForwardOf(const Quaterniond& q, Vector3d& f)
{
    f = Quaterniond::Rotate(q, { 0.0, 0.0, 1.0 });
    return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z);
}

int32_t PitchUnitsOf(const Vector3d& f)
{
    // Rounding can push f.y slightly past 1, where acos would return NaN, hence the clamp.
    const double lift = std::acos(std::clamp(f.y, -1.0, 1.0));
    double p = std::numbers::pi / 2.0 - lift;
    if (p < 0.0)
        p += kTwoPi;
    return int32_t(p * kUnitsPerRadian) % 16384;
}

} // namespace

void OrbitEyeController::PitchYawUnits(const Quaterniond& q, int32_t& pitch, int32_t& yaw)
{
    Vector3d f;
    if (!ForwardOf(q, f)) {
        pitch = 0;
        yaw = 0;
        return;
    }
    pitch = PitchUnitsOf(f);
    double y = std::atan2(f.x, f.z);
    if (y < 0.0)
        y += kTwoPi;
    // A tiny negative angle plus a full turn can round to the full turn itself; the remainder
    // brings 16384 back to 0.
    yaw = int32_t(y * kUnitsPerRadian) % 16384;
}

int32_t OrbitEyeController::PitchUnits(const Quaterniond& q)
{
    Vector3d f;
    return ForwardOf(q, f) ? PitchUnitsOf(f) : 0;
}

bool OrbitEyeController::Rotate(const Quaterniond& q, uint64_t now)
{
    const Quaterniond turned = Quaterniond::Multiply(q, wantedOrientation);
    if (pitchLimited != 0) {
        int32_t pitch = 0;
        int32_t yaw = 0;
        PitchYawUnits(turned, pitch, yaw);
        // The range 1024 to 3079 is about 22.5 to 67.7 degrees. Directions below the horizon wrap
        // to high values and fail the upper limit, and a non-finite turn reports pitch 0 and fails
        // the lower one. A refusal changes nothing.
        if (pitch < kMinPitch || pitch > kMaxPitch)
            return false;
    }
    BlendOrientation(Quaterniond::Normalized(turned), blendDuration, now);
    return true;
}

void OrbitEyeController::BlendOrientation(const Quaterniond& q, int32_t duration, uint64_t now)
{
    if (duration <= 0) {
        wantedOrientation = q;
        orientationEndTime = 0;
        return;
    }
    // Read the running blend before its times and end value are replaced, as OrientationAt depends
    // on them.
    orientationStart = OrientationAt(now);
    orientationStartTime = now;
    orientationEndTime = now + uint64_t(duration);
    wantedOrientation = q;
}

bool OrbitEyeController::Probe(CameraGround& ground, bool levelCounts, double& count) const
{
    const Vector3d eye = basePoint + Quaterniond::Rotate(wantedOrientation, offsetEnd);
    // The limit of 1e9 keeps x and z within int32_t for the tile conversion below.
    if (!std::isfinite(eye.x) || !std::isfinite(eye.z) || std::fabs(eye.x) > 1e9 || std::fabs(eye.z) > 1e9)
        return false;
    // The shift by 9 divides by 512, so x = 1300 lies on tile 2. The tile is queried only when
    // levelCounts is set.
    const bool raised = levelCounts && ground.IsRaisedTile(int32_t(eye.x) >> 9, int32_t(eye.z) >> 9);
    const int32_t probeLevel = level + (raised ? 1 : 0);
    double height = 0.0;
    if (!ground.GetGroundHeight(probeLevel, eye.x, eye.z, height))
        return false;
    // Zero when the eye's y is exactly 614 over the ground height, positive when it is less:
    // ground 1000 and eye 900 give 714.
    count = height - eye.y + 614.0;
    return true;
}

double OrbitEyeController::GetYaw()
{
    const Vector3d v = Quaterniond::Rotate(currentOrientation, offsetEnd);
    // An eye straight above or below the base point has no heading, so yaw is 0.
    if (v.x == 0.0 && v.z == 0.0)
        return 0.0;
    const double a = std::atan2(v.x, v.z);
    // Yaw is 0 when the eye sits on the -z side of the base point. An offset along +x gives pi/2,
    // along -x gives -pi/2 and along +z gives -pi.
    return a > 0.0 ? std::numbers::pi - a : -(a + std::numbers::pi);
}

double OrbitEyeController::GetPitch()
{
    // Goes through whole angle units, so the result moves in steps of 1/16384 of a turn.
    return AngleUnitsToRadians(PitchUnits(currentOrientation));
}

// ---------------------------------------------------------------------------------------------

PathEyeController::PathEyeController(int32_t type)
    : CameraEyeController(type)
    , path(PathRule(type, kPathAccelerated, kPathTimed))
{
}

bool PathEyeController::Advance(const double maxSpeed[3], const double acceleration[3], float dt)
{
    return AdvanceNarrowed(path, maxSpeed, acceleration, dt);
}

bool PathEyeController::Decode(PacketBuffer& buffer, const CameraEntityResolver&, uint64_t)
{
    // The path reads its own body; neither an entity nor the current time plays a part.
    return path.Decode(buffer);
}

} // namespace hvn

/*
 * Turns a character toward what it should face, tilts it to the ground under it and builds the
 * matrix it is drawn with. UpdateFacing picks one aim per call, an interaction target before a
 * tile, a fixed yaw or a one-time yaw, and steps the shared turn state toward it.
 * SetInteractionTarget stores who to face and ResolveInteractionTarget finds the character that
 * UpdateFacing then locks. UpdateGroundTilt reads the node's yaw and leaves a tilt matrix, which
 * UpdateRenderTransform puts in front of the node's world matrix.
 */
#include "scene/Character.h"

#include "definitions/AnimationSetDefinition.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hvn {

namespace {

constexpr float kFacingPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kFacingPi;
// Radians per unit of an angle in 16384ths of a turn.
constexpr float kAngleUnit = 0.0003834952f;

// A limit in 16384ths of a turn as radians; 0 = no limit.
float TiltLimit(int32_t maximum)
{
    // Brings the angle into the half-open turn -8191..8192, so 16284 and -100 both end as -100
    // units. The 64-bit copy lets the lowest int32 value be negated without overflow.
    int64_t m = maximum;
    if (m < 0) {
        const int64_t r = (-m) % 16384;
        m = r == 0 ? 0 : 16384 - r;
    } else {
        m %= 16384;
    }
    if (m > 8192)
        m -= 16384;
    return float(m) * kAngleUnit;
}

Matrix44 RotationAboutX(float angle)
{
    // Only the y and z block is written; the other elements keep what a default matrix holds.
    Matrix44 r;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

Matrix44 RotationAboutZ(float angle)
{
    Matrix44 r;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

} // namespace

float Character::YawOf(const Quaternion& rotation)
{
    Vector3f axis {0.0f, 0.0f, 1.0f};
    Vector3f::RotateByQuaternion(axis, rotation);
    // An axis pointing straight up or down has no yaw, so 0 stands in for it.
    if (axis.x == 0.0f && axis.z == 0.0f)
        return 0.0f;
    return std::atan2(axis.x, axis.z);
}

float Character::YawFacing(float dx, float dz)
{
    // Turns the direction by half a turn, because the node's negative z axis is the one brought
    // onto the target: an offset of (0, 1) gives pi and (1, 0) gives -pi/2. The sign test keeps
    // the answer within -pi..pi.
    const float a = std::atan2(dx, dz);
    return a > 0.0f ? a - kFacingPi : a + kFacingPi;
}

void Character::UpdateFacing()
{
    SceneNode& node = *Node();
    const TileCoordinates own = GetTileCoordinates(true);
    // Steps that wait behind a catch-up count do not make the character moving, so a held
    // character can still turn to a tile or fixed yaw.
    const bool moving = !Movement().IsEmpty() && Movement().CatchUpCounter() == 0;
    const float once = faceOnce;
    // The one-time yaw lasts for a single call: it is dropped here even when another aim wins
    // below, whereas a tile or fixed yaw stays pending until its branch takes it.
    faceOnce = kNoDirection;

    bool stepped = false;
    Quaternion answer = node.rotation;
    // Every new aim turns from where the node points now at the rate in use, also an aim that
    // keeps the rotation: a later re-aim at the interaction target reads that rate.
    auto keepRotation = [&] {
        turn.start = node.rotation;
        turn.stepAngle = turnRate * turnRateScale;
        turn.target = node.rotation;
    };
    auto aim = [&](float yaw) {
        keepRotation();
        if (turn.stepAngle > 0.0f)
            turn.Start(yaw);
    };
    auto aimAtTarget = [&](Character& target) {
        aimOwnPosition = node.localPosition;
        aimTargetPosition = target.Node()->localPosition;
        const float dx = aimTargetPosition.x - aimOwnPosition.x;
        const float dz = aimTargetPosition.z - aimOwnPosition.z;
        if (dx != 0.0f || dz != 0.0f)
            aim(YawFacing(dx, dz));
        else
            keepRotation();
    };
    auto step = [&] {
        answer = turn.Step();
        stepped = true;
    };

    SharedPtr<Character> target = interactionTarget.Lock();
    // Aims afresh when the mode was something else or a different character is now targeted; while
    // the same target stays, the follow-up further down handles it.
    if (target && (facingMode != Facing::Target || (target->CharacterIndex() != targetIndex && targetKind != kNoTargetKind))) {
        aimAtTarget(*target);
        facingMode = Facing::Target;
        targetIndex = target->CharacterIndex();
    } else if (!target && faceTileX != kNoDirection && !moving) {
        const int32_t tileX = int32_t(faceTileX);
        const int32_t tileZ = int32_t(faceTileZ);
        if (tileX != own.x || tileZ != own.z || int32_t(faceTileLevel) != own.level) {
            // Reached with equal tiles only when the levels differ. Yaw 0 is chosen then, as
            // YawFacing(0, 0) would answer pi.
            const bool sameTile = tileX == own.x && tileZ == own.z;
            aim(sameTile ? 0.0f : YawFacing(float(tileX - own.x), float(tileZ - own.z)));
        } else {
            keepRotation();
        }
        facingMode = Facing::Tile;
        // Clearing x alone uses up the request, since the branch tests only x.
        faceTileX = kNoDirection;
        if (turn.active != 0)
            step();
    } else if (!target && faceFixed != kNoDirection && !moving) {
        aim(faceFixed);
        facingMode = Facing::Fixed;
        faceFixed = kNoDirection;
        if (turn.active != 0)
            step();
    } else if (!target && once != kNoDirection) {
        aim(once);
        facingMode = Facing::Once;
        if (turn.active != 0)
            step();
    }
    if (facingMode == Facing::Target && !stepped) {
        // Re-aims only after one of the two has moved from the positions aimAtTarget recorded, and
        // only if the last aim had a turn rate. The step below runs in either case, so a turn
        // already begun goes on.
        if (target && turn.stepAngle > 0.0f &&
            (!(node.localPosition == aimOwnPosition) || !(target->Node()->localPosition == aimTargetPosition))) {
            turn.start = node.rotation;
            aimAtTarget(*target);
        }
        step();
    } else if (!stepped && turn.active != 0 && facingMode != Facing::Target) {
        step();
    }
    // Without a step the answer is still the default quaternion and must not reach the node.
    if (!stepped)
        return;
    node.rotation = answer;
    node.SetFlags(SceneNode::kTurned);
    node.MarkSubtree(SceneNode::kTurned);
}

void Character::SetRotationY(float yaw)
{
    SceneNode& node = *Node();
    // A quaternion about y holds the half angle, so a yaw of pi gives (0, 1, 0, 0). The node turns
    // at once and the turn state is not touched.
    node.rotation = {0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
    node.MarkSubtree(SceneNode::kTurned);
}

void Character::UpdateGroundTilt()
{
    // Starts from no tilt, so when an early return below leaves tiltActive set, the render
    // transform still equals the plain world matrix.
    tiltMatrix = Matrix44 {};
    const AnimationSetDefinition* set = MovementSet();
    if (set == nullptr)
        return;
    const int32_t across = set->scaledPairA[0];
    const int32_t along = set->scaledPairA[1];
    if (across == 0 && along == 0)
        return;
    tiltActive = 0;
    SceneNode& node = *Node();
    const float yaw = YawOf(node.rotation);
    const float s = std::sin(yaw);
    const float c = std::cos(yaw);
    const Vector3f centre = node.GetWorldPosition();
    const float hx = float(across / 2);
    const float hz = float(along / 2);
    float h[4];
    const float corners[4][2] = {{-hx, -hz}, {hx, -hz}, {-hx, hz}, {hx, hz}};
    for (int i = 0; i < 4; ++i) {
        const float a = corners[i][0];
        const float b = corners[i][1];
        // Turns the corner by the node's yaw and cuts the offset to whole units. At a quarter turn
        // the corner (-hx, -hz) lands at (-hz, hx) from the centre.
        const Vector3f at {centre.x + float(int32_t(a * c + b * s)), 0.0f, centre.z + float(int32_t(b * c - a * s))};
        h[i] = GetCurrentHeight(at, 0) - centre.y;
    }
    if (along != 0) {
        // Pitch comes from the higher corner of each end edge, so one low corner does not tip the
        // character. Edges 512 apart in height over a length of 512 give pi/4.
        float p = std::remainder(std::atan2(std::max(h[0], h[1]) - std::max(h[2], h[3]), float(along)), kTwoPi);
        if (p != 0.0f) {
            const float limit = TiltLimit(set->scaledPairB[0]);
            if (limit != 0.0f)
                p = std::min(p, limit);
            Matrix44::Multiply(tiltMatrix, tiltMatrix, RotationAboutX(p));
            tiltActive = 1;
        }
    }
    if (across != 0) {
        const float r = std::remainder(std::atan2(std::max(h[0], h[2]) - std::max(h[1], h[3]), float(across)), kTwoPi);
        if (r != 0.0f) {
            // The sign is flipped before the limit applies, so the limit acts on the roll as it is
            // used.
            float roll = -r;
            const float limit = TiltLimit(set->scaledPairB[1]);
            if (limit != 0.0f)
                roll = std::min(roll, limit);
            Matrix44::Multiply(tiltMatrix, tiltMatrix, RotationAboutZ(roll));
            tiltActive = 1;
        }
    }
}

const Matrix44& Character::UpdateRenderTransform()
{
    SceneNode& node = *Node();
    node.SetLocalPosition(GetPositionXZ());
    const Matrix44& world = node.UpdateWorldMatrix();
    if (tiltActive != 0) {
        // With the tilt as the left factor it acts in the model's own space, before the node turns
        // and places it. The returned reference points to a member that the next call overwrites.
        Matrix44::Multiply(tiltedWorldMatrix, tiltMatrix, world);
        tiltedMatrixValid = 1;
        return tiltedWorldMatrix;
    }
    tiltedMatrixValid = 0;
    return world;
}

void Character::SetInteractionTarget(int32_t index, int32_t kind)
{
    if (index == targetIndex && kind == targetKind)
        return;
    // The old character is let go at once, so until ResolveInteractionTarget runs UpdateFacing
    // sees no target. An unchanged pair returns above and keeps the resolved one.
    interactionTarget = WeakPtr<Character>();
    targetIndex = index;
    targetKind = kind;
}

void Character::ResolveInteractionTarget(const std::function<SharedPtr<Character>(int32_t kind, int32_t index)>& find)
{
    SharedPtr<Character> found;
    switch (targetKind) {
    case 2:
        if (targetIndex != -1 && find)
            found = find(2, targetIndex);
        break;
    case 1:
        if (find)
            found = find(1, targetIndex);
        break;
    default:
        // Other kinds leave the reference as it is; for kinds 1 and 2 a failed search empties it.
        return;
    }
    // The new weak count is raised before the assignment lets the old one go.
    WeakPtr<Character> fresh(found);
    interactionTarget = std::move(fresh);
}

} // namespace hvn

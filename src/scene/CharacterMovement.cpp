/*
 * Moves characters over the tile grid and carries the result to the node each frame. Tick lets a
 * forced move run first, otherwise takes a step from the movement controller and hands it to
 * ApplyMoveResult, which sets targetPosition, the place the character logically stands.
 * SetPosition starts a timed glide toward that place, and Update reads the glide through
 * GetPositionXZ, so the shown position trails the logical one. PlaceAt, SetSize and
 * SetMovementKind change the queue, targetPosition and glide together, and must keep them in
 * agreement.
 */
#include "scene/Character.h"
#include "scene/PlayerCharacter.h"

#include "core/FrameClock.h"
#include "models/Model.h"
#include "scene/CharacterObjectState.h"
#include "scene/CharacterServices.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hvn {

namespace {

constexpr int32_t kTileSize = 512;
// Characters stand this far above the ground.
constexpr float kStandHeight = 5.0f;

MovePoint PointOf(int32_t level, const Vector3f& position)
{
    return {level, position.x, position.y, position.z};
}

bool Within(float a, float b, int32_t range)
{
    return std::fabs(double(a) - double(b)) <= double(range);
}

} // namespace

uint64_t CharacterTiming::NowNanoseconds() const
{
    return clock != nullptr ? clock->LastTick() : 0;
}

Vector3f PositionGlide::At(uint64_t now) const
{
    // The end is tested first, so an endTime of 0 gives the end point at any time. Past both tests
    // now lies in startTime..endTime, which keeps the divisor above zero: from 100 to 300, a time
    // of 150 gives 0.25.
    if (now >= endTime)
        return {float(end[0]), float(end[1]), float(end[2])};
    if (now < startTime)
        return {float(start[0]), float(start[1]), float(start[2])};
    const double f = double(now - startTime) / double(endTime - startTime);
    return {float(start[0] + (end[0] - start[0]) * f), float(start[1] + (end[1] - start[1]) * f),
            float(start[2] + (end[2] - start[2]) * f)};
}

void PositionGlide::SnapTo(const Vector3f& point)
{
    // A time of 0 is over by definition, so At answers the end point and the old start values no
    // longer matter.
    endTime = 0;
    end[0] = point.x;
    end[1] = point.y;
    end[2] = point.z;
}

void Character::BindStepCallback()
{
    // The callback holds a bare this, so the controller must not outlive the character. The test
    // keeps the count from going below zero.
    m_movement->SetStepCallback([this] {
        if (pendingSteps > 0)
            --pendingSteps;
    });
}

void Character::AttachToScene(const SceneRef& scene)
{
    if (!scene || scene->Root() == nullptr)
        return;
    // The node joins the tree before the scene is replaced; Tick calls this again for as long as
    // the node has no parent.
    scene->Root()->AddChild(*Node());
    ReplaceScene(scene);
}

void PlayerCharacter::AttachToScene(const SceneRef& scene)
{
    // The same test as in the base, repeated so that the hook is not told of an attachment the
    // base turned down.
    if (!scene || scene->Root() == nullptr)
        return;
    Character::AttachToScene(scene);
    if (m_attachHook != nullptr)
        m_attachHook->OnPlayerAttached(*this);
}

bool Character::Tick(int32_t tick)
{
    const SceneRef& scene = GetScene();
    if (!scene)
        return false;
    if (Node()->parent == nullptr)
        AttachToScene(scene);
    // A forced move that handles the tick leaves the queued steps untouched.
    if (forcedMove.startTick != -1 && TickForcedMove(tick))
        return true;

    bool moved = false;
    MoveType speed = MoveType::Default;
    if (MovementHeld()) {
        // An action animation holds the character: the steps wait and are caught up later.
        m_movement->RaiseCatchUp();
        ChooseMovementAnimation(MoveType::Default, 0.0f);
    } else {
        MoveResult result;
        float animationRate = 1.0f;
        // The step starts from the logical target, not from the shown position, which may still be
        // gliding.
        m_movement->Step(result, PointOf(Level(), targetPosition), animationRate, m_size);
        ApplyMoveResult(tick, result);
        speed = result.moveType;
        ChooseMovementAnimation(result.moveType, result.heading);
        moved = true;
    }
    RequestMovementOverride(speed);
    return moved;
}

void Character::RequestMovementOverride(MoveType speed)
{
    if (!m_overrides || !m_anim)
        return;
    // The speed picks an entry shifted by one and held to 0..3: value 0 gives entry 1, and 2 or
    // more gives entry 3.
    const int32_t index = std::clamp(int32_t(speed) + 1, 0, 3);
    const int32_t id = (*m_overrides)[size_t(index)];
    // An override already playing or waiting is not asked for again, which would otherwise happen
    // on each tick.
    if (m_anim->action.next.id == id || m_anim->action.current.id == id)
        return;
    // Remembers how many steps were queued when the request was accepted; the step callback counts
    // them down.
    if (m_anim->RequestSecondary(true, id, 0, 0))
        pendingSteps = int32_t(m_movement->Count());
}

void Character::ApplyMoveResult(int32_t tick, const MoveResult& result)
{
    switch (result.state) {
    case MoveResult::State::Stay:
        m_movement->ClearCatchUp();
        SetPosition({result.x, result.y, result.z});
        break;
    case MoveResult::State::Move:
        // Left for UpdateFacing, which uses it up on its next call.
        faceOnce = result.heading;
        SetPosition({result.x, result.y, result.z});
        break;
    case MoveResult::State::Jump: {
        // A jump goes to the newest queued point, and placing the character there resets the steps
        // in between.
        MovePoint newest;
        GetQueuedEndPosition(newest);
        JumpTo(tick, newest, true);
        break;
    }
    }
}

bool Character::TickForcedMove(int32_t tick)
{
    ForcedMove& f = forcedMove;
    if (tick < f.startTick) {
        // Approach the start point, a share of the way each tick.
        const Vector3f now = Node()->localPosition;
        // At least 1 here. With start tick 14, tick 10 covers a quarter of the remaining way, and
        // tick 13 covers all of it, so the character arrives in time.
        const float remaining = float(f.startTick - tick);
        Vector3f next {now.x + (f.position1.x - now.x) / remaining, 0.0f, now.z + (f.position1.z - now.z) / remaining};
        next.y = float(GetGroundHeight(f.level1, next)) + (f.position1.y - now.y) / remaining;
        glide.SnapTo(next);
        // The logical place is already the far end, so tile coordinates answer the destination
        // while the character is still shown approaching the start.
        targetPosition = f.position2;
        m_movement->ClearCatchUp();
        // Must come before UpdateFacing, which reads and clears it.
        faceOnce = f.facing;
        UpdateFacing();
        return true;
    }
    if (tick > f.startTick && tick <= f.endTick) {
        // Heights are read again on each tick of the move, so both ends follow the ground as the
        // scene has it now.
        f.position1.y = float(GetGroundHeight(f.level1, f.position1));
        f.position2.y = float(GetGroundHeight(f.level2, f.position2));
        targetPosition = f.position2;
        // The branch needs a tick after the start and not past the end, so the divisor is at least
        // 1. From 10 to 14, tick 12 gives 0.5.
        const float share = float(tick - f.startTick) / float(f.endTick - f.startTick);
        glide.SnapTo(f.position1 + (f.position2 - f.position1) * share);
        m_movement->ClearCatchUp();
        SetRotationY(f.facing);
    }
    // The start tick is accepted on its own, so a move whose end does not lie after its start
    // still finishes there.
    if (tick == f.startTick || tick <= f.endTick) {
        if (tick >= f.endTick) {
            // A start tick of -1 marks that no move is set, which Tick and GetPositionXZ test.
            f.startTick = -1;
            f.endTick = -1;
            targetPosition = f.position2;
        }
        return true;
    }
    // A tick past the end that was never handled: the move is left as it is.
    return false;
}

void Character::QueueStep(const MovePoint& destination, MoveType speed, bool placement)
{
    m_movement->PushStep(PointOf(Level(), targetPosition), destination, speed);
    (void)placement;
}

uint32_t Character::GetQueuedEndPosition(MovePoint& out) const
{
    // With nothing queued the logical target is the end of the path, so the caller gets a usable
    // point even when the count is 0.
    if (const MoveStep* newest = m_movement->Newest())
        out = newest->Point();
    else
        out = PointOf(Level(), targetPosition);
    return m_movement->Count();
}

void Character::PlaceAt(const MovePoint& destination, bool teleport)
{
    MovePoint end;
    GetQueuedEndPosition(end);
    // A near placement on the same level becomes an ordinary walking step. The distance is
    // measured from the end of the queue, since that is where the character will be when the step
    // runs.
    if (!teleport && destination.level == Level() && Within(destination.x, end.x, kWalkingPlacementRange) &&
        Within(destination.z, end.z, kWalkingPlacementRange)) {
        QueueStep(destination, MoveType::Walk, true);
        return;
    }
    // Both are saved before they are overwritten, for the glide decision at the end.
    const int32_t previousLevel = Level();
    const Vector3f previousTarget = targetPosition;
    m_movement->Reset(teleport ? destination : end);
    pendingSteps = 0;
    m_movement->ClearCatchUp();
    SetLevel(destination.level);
    const Vector3f ground {destination.x, 0.0f, destination.z};
    // Set before QueueStep, which passes targetPosition on as the step's origin, and after
    // SetLevel, so the height is read on the new level.
    targetPosition = {destination.x, GetCurrentHeight(ground, 1) + kStandHeight, destination.z};
    QueueStep(destination, MoveType::Default, true);
    // An end point of exactly zero is taken as a glide that was never set, so the character
    // appears at its place instead of sliding in from the origin.
    if (glide.end[0] == 0.0 && glide.end[1] == 0.0 && glide.end[2] == 0.0) {
        glide.SnapTo(targetPosition);
        return;
    }
    // A short move on the same level leaves the running glide alone, so the shown position does
    // not jump; a teleport, another level or a longer way snaps it.
    if (destination.level == previousLevel && !teleport && Within(destination.x, previousTarget.x, kKeepGlideRange) &&
        Within(destination.z, previousTarget.z, kKeepGlideRange))
        return;
    glide.SnapTo(targetPosition);
}

void Character::JumpTo(int32_t tick, const MovePoint& destination, bool teleport)
{
    (void)tick;
    PlaceAt(destination, teleport);
}

void Character::SetForcedMove(int32_t x1, int32_t z1, int32_t x2, int32_t z2, int32_t levelOffset1, float facing,
                              int32_t levelOffset2, int32_t startDelay, int32_t endDelay, int32_t baseTick)
{
    ForcedMove& f = forcedMove;
    f.facing = facing;
    f.startTick = baseTick + startDelay;
    f.endTick = baseTick + endDelay;
    Vector3f base = Node()->localPosition;
    // The offsets count from where the queued path ends. Only the newest step is kept, so the
    // character does not walk the earlier ones after the move.
    if (!m_movement->IsEmpty()) {
        m_movement->KeepNewestStep();
        const MoveStep& newest = *m_movement->Newest();
        base = {newest.x, newest.y, newest.z};
    }
    // Tile offsets are whole tiles from the base's whole-unit position.
    const double baseX = double(int64_t(base.x));
    // The fraction is cut before the offset is added: a base of 1300.7 with an offset of -2 tiles
    // gives 1300 - 1024 = 276.
    const double baseZ = double(int64_t(base.z));
    f.position1 = {float(double(x1) * kTileSize + baseX), 0.0f, float(double(z1) * kTileSize + baseZ)};
    f.position2 = {float(double(x2) * kTileSize + baseX), 0.0f, float(double(z2) * kTileSize + baseZ)};
    f.level1 = Level() + levelOffset1;
    f.level2 = Level() + levelOffset2;
    // The heights need x and z of both points and both levels, so they come last.
    f.position1.y = float(GetGroundHeight(f.level1, f.position1));
    f.position2.y = float(GetGroundHeight(f.level2, f.position2));
    pendingSteps = 0;
}

void Character::SetPosition(const Vector3f& position)
{
    // The height passed in is not used as the final y; it comes from the ground. The logical
    // target moves even when the character is held.
    targetPosition = {position.x, GetCurrentHeight(position, 0) + kStandHeight, position.z};
    // An action animation that holds the character keeps it where it is shown until it lets go.
    if (MovementHeld())
        return;
    const uint64_t now = timing.NowNanoseconds();
    // A new glide starts from the place shown at this moment, so cutting an earlier one short
    // causes no jump.
    const Vector3f p = glide.At(now);
    const Vector3f d = targetPosition - p;
    const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
    // Glides only if the character has been shown away from the origin, the way is short enough
    // and smoothing is on; otherwise it snaps.
    if ((p.x != 0.0f || p.z != 0.0f) && squared < kGlideRangeSquared && timing.positionSmoothingMs != 0) {
        glide.startTime = now;
        glide.start[0] = p.x;
        glide.start[1] = p.y;
        glide.start[2] = p.z;
        // The glide lasts twice the smoothing time, turned from milliseconds into nanoseconds: 50
        // ms gives 100,000,000.
        glide.endTime = now + 2 * uint64_t(uint32_t(timing.positionSmoothingMs)) * 1000000u;
        glide.end[0] = targetPosition.x;
        glide.end[1] = targetPosition.y;
        glide.end[2] = targetPosition.z;
    } else {
        glide.SnapTo(targetPosition);
    }
    // Tells Update to search for the render level again.
    positionDirty = 1;
}

Vector3f Character::GetPositionXZ() const
{
    Vector3f p;
    const int32_t untilStart = forcedMove.startTick - currentTick;
    // Around the start of a forced move the start point itself is shown: with start tick 20 that
    // covers ticks 19 to 21.
    if (forcedMove.startTick != -1 && untilStart >= -1 && untilStart <= 1)
        p = forcedMove.position1;
    else
        p = glide.At(timing.NowNanoseconds());
    // The glide's own y is dropped, so the character follows the ground between the two ends.
    p.y = GetCurrentHeight(p, 1) + kStandHeight;
    return p;
}

bool Character::SetSize(int32_t size)
{
    if (size == m_size)
        return true;
    if (size < 1 || size > kMaxSize) {
        std::fprintf(stderr, "character %d: size %d refused (1..%d tiles)\n", m_index, size, kMaxSize);
        return false;
    }
    // Moves the centre by half the growth so that the lowest corner tile stays the same. Growing
    // from 1 to 2 at tile 10 shifts the centre by 256, from 5376 to 5632, and the corner is still
    // tile 10.
    const float d = float((size - m_size) * kTileSize / 2);
    SetPosition({targetPosition.x + d, targetPosition.y, targetPosition.z + d});
    m_movement->ShiftForSize(m_size, size);
    m_size = size;
    return true;
}

int32_t Character::GetGroundHeight(int32_t level, const Vector3f& point) const
{
    const SceneRef& scene = GetScene();
    if (!scene)
        return 0;
    const int32_t x = int32_t(point.x);
    const int32_t z = int32_t(point.z);
    // A raised tile takes its ground from the level above; the test against 3 keeps the level from
    // rising past 3.
    if (level < 3 && TileFlagGrid(*scene).IsRaisedTile(x / kTileSize, z / kTileSize))
        ++level;
    int32_t height = 0;
    (void)scene->GetGroundHeight(height, level, x, z, 1, 0);
    // The stand height is already included, so callers must not add it again.
    return height + int32_t(kStandHeight);
}

TileCoordinates Character::GetTileCoordinates(bool wholeTile) const
{
    // The whole-tile answer is the tile holding the centre; the other is the lowest corner, half
    // the size back and rounded down, so size 3 goes back by 1.
    const float h = wholeTile ? 0.0f : float(m_size / 2);
    return {Level(), int32_t(targetPosition.x / kTileSize - h), int32_t(targetPosition.z / kTileSize - h)};
}

bool Character::IsOffTileCentre() const
{
    const Vector3f p = Node()->GetWorldPosition();
    // The mask gives the place within a 512-unit tile. An odd size rests on a tile's middle, such
    // as 1280 with 256, and an even size on a tile edge, such as 1024 with 0.
    const int32_t rx = int32_t(p.x) & 511;
    const int32_t rz = int32_t(p.z) & 511;
    const int32_t centre = (m_size & 1) != 0 ? 256 : 0;
    return rx != centre || rz != centre;
}

void Character::Update(Renderer*, int32_t tick, const Matrix44&)
{
    Update(tick, services != nullptr ? services->FrameCounter() : 0);
}

void Character::Update(int32_t tick, int32_t frame)
{
    (void)tick;
    (void)frame;
    UpdateVoicePositions();
    // Done before the hidden test, so a hidden character's node keeps moving with it.
    Node()->SetLocalPosition(GetPositionXZ());
    if (IsHidden())
        return;
    UpdateBounds();
    const Matrix44& world = UpdateRenderTransform();
    // A shown model comes out of m_anim, so m_anim can be used here without a test.
    if (Model* shown = ShownModel()) {
        (void)ApplySquareLighting(shown->lighting, timing.NowNanoseconds() / 1000000u);
        ParticleBatchFinder* batches = services != nullptr ? services->ParticleBatches() : nullptr;
        if (batches != nullptr)
            m_anim->SetTransform(world, services->FrameCounter(), *batches);
        else
            m_anim->worldMatrix = world;
    }
    const SceneRef& scene = GetScene();
    if (positionDirty != 0 && scene) {
        const TileFlagGrid grid(*scene);
        const int32_t tx = int32_t(targetPosition.x / kTileSize);
        const int32_t tz = int32_t(targetPosition.z / kTileSize);
        bool searching = true;
        // Looks from the level below downward over the character's footprint. The first tile with
        // flag 4 gives the render level that IsVisibleOnLevel reads, a -1 ends the whole search,
        // and without a match the earlier render level stays.
        for (int32_t level = Level() - 1; level >= 0 && searching; --level)
            for (int32_t x = tx; x < tx + m_size && searching; ++x)
                for (int32_t z = tz; z < tz + m_size && searching; ++z) {
                    const int32_t flags = grid.GetFlags(level, x, z);
                    if (flags == -1) {
                        searching = false;
                    } else if ((flags & 4) != 0) {
                        m_renderLevel = level;
                        searching = false;
                    }
                }
        // Cleared even when nothing was found; without a scene it stays set, so the search waits
        // for one.
        positionDirty = 0;
    }
    ListShownModel();
}

void Character::SetMovementKind(MovementController::Kind kind)
{
    if (m_movement->ControllerKind() == kind)
        return;
    // The queue goes away with the old controller, so the character is first placed at its last
    // queued point, or that part of its path would be lost.
    if (!m_movement->IsEmpty()) {
        m_movement->KeepNewestStep();
        const MovePoint newest = m_movement->Newest()->Point();
        PlaceAt(newest, true);
    }
    m_movement = timing.clock != nullptr ? MovementController::Create(kind, *timing.clock)
                                         : MovementController::Create(kind);
    // The callback belongs to the controller, so the new one needs its own or pendingSteps would
    // stop counting down.
    BindStepCallback();
}

} // namespace hvn

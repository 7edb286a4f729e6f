/*
 * Picks and queues what a character's two animation layers play. ChooseMovementAnimation turns
 * speed, heading and turn progress into one id for the base layer. SetMovementAnimations weighs a
 * requested set by priority, keeps the winner in m_overrides and prepares the action layer's next
 * entry, until OnActionEnded drops the set. UpdateState runs per frame: it renews the ordering
 * code, turns a restart flagged by ResetAnimation into a queued action, then advances both layers.
 * Until EnableAnimation has created m_anim, the choosing and setting methods do nothing.
 */
#include "scene/Character.h"

#include "definitions/AnimationSetDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hvn {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float Wrap(float angle)
{
    // std::remainder lands in -pi to pi with both ends possible, and the next line moves -pi to pi
    // so that each heading has one value. For example, 3.5 becomes about -2.78.
    angle = std::remainder(angle, 2.0f * kPi);
    return angle <= -kPi ? angle + 2.0f * kPi : angle;
}

// The movement set's animations of one pace: forward, back, negative and positive quarter, and
// turning toward negative and positive angles.
struct PaceAnimations {
    // Both members refer into the AnimationSetDefinition, so a PaceAnimations must not outlive the
    // set it was made from.
    const AnimationSetDefinition::Moves& moves;
    const std::array<int32_t, 2>& turning;
};

PaceAnimations Walk(const AnimationSetDefinition& set)
{
    return {set.baseMove, set.baseMoveTurn};
}
PaceAnimations Run(const AnimationSetDefinition& set)
{
    return {set.modeBMove, set.modeBMoveTurn};
}
PaceAnimations Slow(const AnimationSetDefinition& set)
{
    return {set.modeAMove, set.modeAMoveTurn};
}

int32_t OrForward(int32_t id, const PaceAnimations& pace)
{
    // The fallback can itself be -1 when the pace has no forward animation.
    return id != -1 ? id : pace.moves.forward;
}

// Priorities of animations compared as unsigned numbers; 0 for none or an unknown definition.
uint32_t PriorityOf(AnimationSource& source, int32_t id)
{
    if (id == -1)
        return 0;
    const SharedPtr<SequenceDefinition> d = source.Definition(id);
    return d ? uint32_t(d->byte5) : 0u;
}

// The movement mode of an animation that applies now: its walking mode while earlier steps are
// walked, else its standing mode. 0 holds the character in place.
bool Holds(const SequenceDefinition& d, int32_t pendingSteps)
{
    return (pendingSteps >= 1 ? d.mode9 : d.mode10) == 0;
}

} // namespace

void Character::EnableAnimation(AnimationSource& source, CompletionTicketRegistry* tickets, FrameComposer* composer)
{
    m_animationSource = &source;
    // Callers that find m_anim set use m_animationSource without checking it, so the two must be
    // set together. Enabling again replaces the earlier layer state.
    m_anim = std::make_unique<CharacterObjectState>(*this, source, tickets, composer);
}

bool Character::TimedMovementOver() const
{
    return currentTick >= forcedMove.startTick && currentTick >= forcedMove.endTick;
}

void Character::CurrentPosition(float& x, float& y, float& z) const
{
    const Vector3f at = GetPositionXZ();
    x = at.x;
    y = at.y;
    z = at.z;
}

ArchiveStatus Character::FetchModel(AssetHandle*& handle)
{
    // The caller gets the address of a member, so the handle is valid only while this character
    // lives, and repeated calls share it.
    handle = &m_modelAnswer;
    return RequestAltModel(m_modelAnswer);
}

ArchiveStatus Character::RequestAltModel(AssetHandle&)
{
    return ArchiveStatus::Pending;
}

void Character::OnActionEnded()
{
    // While the set is kept, asking for the same ids counts as a replay and other ids must win on
    // priority. Clearing it lets the next set in unconditionally.
    m_overrides.reset();
    glide.endTime = 0;
}

void Character::ChooseMovementAnimation(MoveType speed, float angle)
{
    const AnimationSetDefinition* set = ResolveMovementSet();
    if (set == nullptr || !m_anim)
        return;
    SceneObjectState& state = *m_anim;
    const bool turning = turn.totalSteps > float(turn.stepsTaken);
    // Index 0 holds the negative turn and 1 the positive one, for turnInPlace and the pace's
    // turning pair alike.
    const size_t direction = turn.negative != 0 ? 0 : 1;
    if (speed == MoveType::Default || speed == MoveType::None) {
        if (turning) {
            if (set->turnInPlace[direction] != -1)
                state.RequestPrimary(set->turnInPlace[direction], 0, false);
            // Without a turn animation for this direction the base layer keeps what it has, since
            // the standing logic below is skipped during a turn.
            return;
        }
        const int32_t current = state.base.current.id;
        const auto& idles = set->randomStandAnimations;
        const bool idling = current != -1 && std::find(idles.Data(), idles.Data() + idles.Size(), current) !=
                                                 idles.Data() + idles.Size();
        if (idling) {
            // A random idle plays through one loop before the stand animation is asked for.
            // Zeroing the count keeps the next call from asking again before another loop is
            // counted.
            if (state.base.current.loopCount >= 1) {
                state.base.current.loopCount = 0;
                state.RequestPrimary(set->standAnimation, 1, true);
            }
            return;
        }
        if (set->standAnimation != -1) {
            // A stand animation that is current but has no model yet is requested again.
            if (!(current == set->standAnimation && state.base.current.model))
                state.RequestPrimary(set->standAnimation, 1, true);
        } else if (state.base.next.id == -1) {
            // With no stand animation the layer is emptied, but only when nothing is queued, so a
            // waiting animation is not lost.
            state.base.current.Reset(nullptr);
            state.base.next.Reset(nullptr);
        }
        return;
    }
    const float yaw = YawOf(Node()->rotation);
    const float remaining = Wrap(turn.TargetHeading() - yaw);
    // Running and slow movement use their own animations only if the set has a forward one for
    // them; otherwise the walking ones serve.
    const PaceAnimations pace = speed == MoveType::Run && set->modeBMove.forward != -1    ? Run(*set)
                                : speed == MoveType::Slow && set->modeAMove.forward != -1 ? Slow(*set)
                                                                                          : Walk(*set);
    int32_t chosen = -1;
    // Facing a target and within 45 degrees of the wanted heading, the character may move sideways
    // or backward, so the animation follows the movement angle relative to its yaw. With angle 3.0
    // and yaw -3.0 the difference 6.0 wraps to about -0.28, which is forward; exactly pi/4 already
    // counts as sideA.
    if (facingMode == Facing::Target && targetKind != kNoTargetKind && std::fabs(remaining) <= kPi / 4) {
        const float m = Wrap(angle - yaw);
        if (m > -kPi / 4 && m < kPi / 4)
            chosen = pace.moves.forward;
        else if (m >= kPi / 4 && m <= 3 * kPi / 4)
            chosen = OrForward(pace.moves.sideA, pace);
        else if (m >= -3 * kPi / 4 && m <= -kPi / 4)
            chosen = OrForward(pace.moves.sideB, pace);
        else
            chosen = OrForward(pace.moves.backward, pace);
    } else if (!turning) {
        chosen = speed == MoveType::Run ? set->modeBMove.forward
                 : speed == MoveType::Slow ? set->modeAMove.forward
                                           : set->baseMove.forward;
    } else {
        chosen = OrForward(pace.turning[direction], pace);
    }
    state.RequestPrimary(chosen, 0, false);
}

void Character::SetMovementAnimations(const std::array<int32_t, 4>& ids, int32_t startDelay, bool updateCount,
                                      int32_t ticketGroup)
{
    if (!m_anim)
        return;
    SceneObjectState& state = *m_anim;
    AnimationSource& source = *m_animationSource;
    // The same set is ignored here; ApplyAnimationRequest handles a replay before it would get
    // this far.
    if (m_overrides && *m_overrides == ids)
        return;
    const bool allNone = std::all_of(ids.begin(), ids.end(), [](int32_t id) { return id == -1; });
    // Index of the first slot whose new priority is at least the old one; ids.size() means that no
    // slot won.
    size_t won = ids.size();
    if (!m_overrides) {
        won = 0;
    } else {
        for (size_t i = 0; i < ids.size(); ++i)
            if (PriorityOf(source, ids[i]) >= PriorityOf(source, (*m_overrides)[i])) {
                won = i;
                break;
            }
    }
    if (won == ids.size() && !allNone)
        return;
    // Done only after the set has been accepted, so a rejected request leaves pendingSteps, and
    // with it the mode that Holds reads, unchanged.
    if (updateCount)
        pendingSteps = int32_t(m_movement->Count());
    if (allNone) {
        m_overrides.reset();
        state.StopSecondary();
        return;
    }
    uint32_t priority = 0;
    if (!m_overrides) {
        for (int32_t id : ids)
            priority = std::max(priority, PriorityOf(source, id));
    } else {
        // Slots before the winner lost and are left out of the maximum. New priorities 3, 6, 0, 0
        // against 5, 5, 0, 0 win at slot 1 and give priority 6.
        priority = PriorityOf(source, ids[won]);
        for (size_t i = won + 1; i < ids.size(); ++i)
            priority = std::max(priority, PriorityOf(source, ids[i]));
    }
    state.action.next.priority = int32_t(priority);
    state.action.next.startDelay = startDelay;
    state.action.next.ticketGroup = ticketGroup;
    m_overrides = ids;
}

void Character::ResetAnimation()
{
    movementSet = {};
    StopAll();
    if (!m_anim)
        return;
    m_anim->ReleaseModelCaches();
    SceneObjectState& state = *m_anim;
    // The action layer is only flagged here and restarts in the next UpdateState, while the base
    // animation is requested again at once.
    if (state.action.current.id != -1)
        restartAction = 1;
    if (state.base.current.id != -1)
        state.RequestPrimary(state.base.current.id, state.base.current.playerByte, true);
}

bool Character::UpdateState(int32_t frame, int32_t tick, uint64_t nowMs, bool definitionPending)
{
    // Renewed even without animation state, and it replaces the 0xFFFF that CharacterDeclutter may
    // have stored.
    stateCode = OrderingCode(tick);
    // An expiry of 0 means that no text is timed; text whose expiry equals nowMs stays until a
    // later update.
    if (overheadExpiry != 0 && uint64_t(overheadExpiry) < nowMs) {
        overheadText = String();
        overheadExpiry = 0;
    }
    if (!m_anim)
        return false;
    SceneObjectState& state = *m_anim;
    if (restartAction != 0) {
        AnimationLayerState& current = state.action.current;
        // An action already queued takes precedence over the restart, and the flag is cleared
        // either way.
        if (current.id != -1 && state.action.next.id == -1) {
            // Resume from where the cursor stood.
            AnimationLayerState& next = state.action.next;
            next.id = current.id;
            next.priority = current.priority;
            next.ticketGroup = current.ticketGroup;
            next.timedRestart = true;
            next.restartElapsed = 0;
            next.restartLoops = 0;
            // Without a cursor the restart keeps elapsed time and loops at 0, so it plays from the
            // beginning.
            if (current.player && current.player->cursor) {
                next.restartElapsed = int32_t(current.player->cursor->ElapsedFrameTicks());
                next.restartLoops = int32_t(current.player->cursor->loopsDone);
            }
        }
        restartAction = 0;
    }
    const bool shown = state.Update(frame, tick, definitionPending, pendingSteps);
    // Listed here also while hidden, when Character::Update leaves the model off the list.
    ListShownModel();
    if (!shown)
        return false;
    UpdateHighlight(tick);
    return true;
}

bool Character::MovementHeld() const
{
    if (!m_anim)
        return false;
    const SceneObjectState& state = *m_anim;
    const AnimationLayerState& current = state.action.current;
    if (current.id != -1 && current.player && current.player->definition &&
        Holds(*current.player->definition, pendingSteps))
        return true;
    const AnimationLayerState& next = state.action.next;
    if (next.id == -1)
        return false;
    // A queued action without a loaded definition is looked up only if it could start right away,
    // with no current action and no delay. Otherwise d stays empty and the character is not held.
    SharedPtr<SequenceDefinition> d;
    if (next.player && next.player->definition)
        d = next.player->definition;
    else if (current.id == -1 && next.startDelay == 0)
        d = m_animationSource->Definition(next.id);
    return d && Holds(*d, pendingSteps);
}

} // namespace hvn

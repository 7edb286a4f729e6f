/*
 * Plays a base animation and an action over it, each layer holding a current and a next slot.
 * Requests only fill next; Update loads it, and PromoteNext swaps it into current once its player
 * is prepared and the layer's conditions hold. Update then advances the current players, and
 * ComposeFrame hands them to the composer and picks the shown model. Promotion can fail at several
 * points and is simply tried again on the next Update, with next left filled. Both layers share
 * the player cache, the ticket registry and the composer.
 */
#include "scene/SceneObjectState.h"

#include "definitions/SequenceDefinition.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/AnimatorFrameComposer.h"

#include <algorithm>
#include <utility>

namespace hvn {

bool AnimationLayerState::TryStart(CompletionTicketRegistry* tickets, int32_t frame, int32_t tick)
{
    if (!player || !player->definition || !player->cursor)
        return false;
    // A slot that waits for a ticket marks its own part done, then stays unstarted until the
    // registry calls the ticket complete. This test comes before the started test, so it is asked
    // again on later calls.
    if (useTicket && tickets != nullptr) {
        tickets->MarkDone(ticket);
        if (!tickets->IsComplete(ticket, frame))
            return false;
        if (started)
            return true;
        tickets->ReleaseAndClear(ticket);
    } else if (started) {
        return true;
    }
    // Set once per slot life, so the cursor is not restarted by the repeated calls from Update and
    // ComposeFrame.
    started = true;
    AnimationCursor& cursor = *player->cursor;
    const auto delay = uint32_t(std::max(startDelay, 0));
    if (timedRestart)
        TimedTrack::Restart(cursor, tick, uint32_t(std::max(restartElapsed, 0)), uint32_t(std::max(restartLoops, 0)),
                            delay);
    else
        cursor.Start(tick, delay);
    player->done = false;
    startDelay = 0;
    return true;
}

void AnimationLayerState::Reset(CompletionTicketRegistry* tickets)
{
    // The ticket goes back to the registry before the assignment below overwrites the slot's
    // record of it.
    if (tickets != nullptr)
        tickets->ReleaseAndClear(ticket);
    *this = AnimationLayerState();
}

// m_ownComposer is declared before m_composer and so is built first; m_composer reads it here.
// Swapping the two declarations would make it read an unbuilt pointer.
SceneObjectState::SceneObjectState(AnimationSource& source, CompletionTicketRegistry* tickets, FrameComposer* composer,
                                   int32_t playerBudget)
    : playerCache(playerBudget)
    , m_source(source)
    , m_tickets(tickets)
    , m_ownComposer(composer == nullptr ? std::make_unique<AnimatorFrameComposer>() : nullptr)
    , m_composer(composer != nullptr ? composer : m_ownComposer.get())
{
}

SceneObjectState::~SceneObjectState()
{
    // Reset calls none of the owner's virtual hooks, which would no longer reach the derived class
    // from here.
    Reset();
}

void SceneObjectState::OnAnimationEnded(int32_t)
{
}

bool SceneObjectState::ContinueAction(int32_t)
{
    return false;
}

void SceneObjectState::WaitForFrame()
{
    if (m_composer != nullptr)
        m_composer->Wait();
}

void SceneObjectState::ResetLayers()
{
    action.current.Reset(m_tickets);
    action.next.Reset(m_tickets);
    base.current.Reset(m_tickets);
    base.next.Reset(m_tickets);
}

void SceneObjectState::Reset()
{
    // The composition may be working on the players and the model, so it is joined before any of
    // them is let go.
    WaitForFrame();
    // The model may outlive the state: its parts let go of the composer's animator.
    if (shownModel && m_composer != nullptr)
        m_composer->Unbind(*shownModel);
    ResetLayers();
    attachments.clear();
    particleBatches.clear();
    shownModel = nullptr;
    loadedModel = nullptr;
    playerCache.Clear();
}

void SceneObjectState::RequestPrimary(int32_t animationId, uint8_t option, bool force)
{
    if (animationId == -1)
        return;
    AnimationLayerState& current = base.current;
    AnimationLayerState& next = base.next;
    // For example, while 7 plays, an unforced request for 7 changes only the option. A forced one
    // queues 7 again, and PromoteNext then carries the playing position over.
    if (!force) {
        if (animationId == current.id && current.model) {
            current.playerByte = option;
            if (current.player)
                current.player->playerByte = option;
            return;
        }
        // Besides the id, the models' serials must match; otherwise the request falls through and
        // the slot is filled afresh.
        if (animationId == next.id && current.model && next.model && current.model->serial == next.model->serial) {
            next.playerByte = option;
            return;
        }
    }
    // Without a player, PromoteNext has to look one up or make one for the new id.
    next.player = nullptr;
    next.id = animationId;
    next.playerByte = option;
    next.newPlayerByte = 1;
    next.requestTick = m_lastTick;
}

bool SceneObjectState::RequestSecondary(bool waitForTicket, int32_t animationId, int32_t startDelay, uint8_t option)
{
    if (animationId == -1)
        return false;
    AnimationLayerState& next = action.next;
    if (animationId == next.id)
        return true;
    if (action.current.id != -1 && animationId == action.current.id)
        return false;

    // The slot is cleared field by field instead of by Reset, because startDelay, ticketGroup and
    // the timed restart fields set beforehand must survive into this request.
    next.id = -1;
    next.playerByte = 0;
    next.started = false;
    next.useTicket = false;
    if (m_tickets != nullptr)
        m_tickets->ReleaseAndClear(next.ticket);
    else
        next.ticket = CompletionTicket();
    next.player = nullptr;

    next.id = animationId;
    next.requestTick = m_lastTick;
    if (startDelay != 0)
        next.startDelay = startDelay;
    // The option goes to newPlayerByte, while playerByte stays 0, the value the player is given on
    // promotion.
    next.newPlayerByte = option;
    if (waitForTicket && next.ticketGroup != 0 && m_tickets != nullptr) {
        next.useTicket = true;
        (void)m_tickets->Acquire(next.ticket, next.ticketGroup);
    }
    return true;
}

void SceneObjectState::StopSecondary()
{
    // The id is kept because Reset turns it into -1. The owner is told last, so an action it
    // requests from the callback is not wiped by the resets above.
    const int32_t stopped = action.current.id;
    action.current.Reset(m_tickets);
    action.next.Reset(m_tickets);
    WaitForFrame();
    if (stopped != -1)
        OnAnimationEnded(stopped);
}

void SceneObjectState::SetTransform(const Matrix44& matrix, int32_t frame, ParticleBatchFinder& batchFinder)
{
    // Through a copy: the matrix may be this object's own.
    const Matrix44 copy = matrix;
    worldMatrix = copy;

    Model* posed = nullptr;
    AnimationLayerState& playing = action.current;
    // An action whose ticket is not complete for this frame does not pose anything yet, and the
    // choice falls through to the base layer.
    if (playing.id != -1 && (m_tickets == nullptr || m_tickets->IsComplete(playing.ticket, frame)))
        posed = playing.model.Get();
    else if (base.current.player)
        posed = base.current.model.Get();
    else if (base.next.id == -1 && action.next.id == -1)
        posed = loadedModel.Get();
    if (posed == nullptr)
        return;
    Animator* animator = m_composer != nullptr ? m_composer->ComposingAnimator() : nullptr;
    posed->UpdateAttachedEffects(batchFinder, particleBatches, worldMatrix, animator, {});
}

int32_t SceneObjectState::Submit(SceneDrawTarget& target)
{
    if (!shownModel)
        return 0;
    RenderInstance::SetWorldMatrix(*shownModel, worldMatrix);
    int32_t answer = 0;
    for (const SharedPtr<ParticleBatch>& batch : particleBatches) {
        if (batch)
            answer = target.DrawAttached(*batch);
    }
    if (shownModel->state == ModelState::Finalised) {
        target.DrawModel(*shownModel);
        return 0;
    }
    return answer;
}

bool SceneObjectState::HeldBack(const CompletionTicket& ticket) const
{
    // Without a registry nothing is held back.
    return m_tickets != nullptr && m_tickets->HasLaterEntry(ticket);
}

bool SceneObjectState::Running(const AnimatedModel& player, int32_t hold)
{
    if (!player.definition)
        return true;
    // An action with mode9 equal to 1 does not run while hold is positive. One whose cursor still
    // has, say, 3 ticks of delay does not run either, so the base shows alone until the delay is
    // used up.
    if (player.definition->mode9 == 1 && hold > 0)
        return false;
    return !player.cursor || player.cursor->delay == 0;
}

bool SceneObjectState::Update(int32_t frame, int32_t tick, bool keepBase, int32_t hold)
{
    m_lastTick = tick;
    bool loadBase = true;
    if (action.next.id == -1) {
        // Only a wholly empty state asks for the model without animation. If that load is not
        // available yet, the state stays empty and the next Update asks again.
        const bool nothingLoaded = base.next.id == -1 && !shownModel && playerCache.Size() == 0
                                   && base.current.id == -1 && action.current.id == -1;
        if (nothingLoaded) {
            AnimationLoadResult load;
            if (LoadBaseAnimation(load, -1)) {
                loadedModel = load.model;
                shownModel = load.model;
            }
            loadBase = false;
        }
    } else if (!HeldBack(action.next.ticket)) {
        AnimationLoadResult load;
        // The action is promoted before the base, because PromoteNext decides on a base change by
        // looking at both action slots. A load that is not ready leaves the request waiting.
        if (LoadActionAnimation(load, action.next.id))
            PromoteNext(action, true, frame, tick, load, hold);
    }

    if (loadBase && base.next.id != -1 && !keepBase && !HeldBack(base.next.ticket)) {
        AnimationLoadResult load;
        if (LoadBaseAnimation(load, base.next.id)) {
            loadedModel = load.model;
            // A base load that succeeds without a model empties the display: both layers are
            // reset, the action's included, and the shown model is unbound before it is dropped.
            if (!load.model) {
                WaitForFrame();
                ResetLayers();
                if (shownModel && m_composer != nullptr)
                    m_composer->Unbind(*shownModel);
                shownModel = nullptr;
            } else {
                PromoteNext(base, false, frame, tick, load, hold);
            }
        }
    }

    if (action.current.TryStart(m_tickets, frame, tick)) {
        AnimatedModel& player = *action.current.player;
        player.Advance(uint32_t(tick), hold);
        // The slot is emptied before the owner is told. RequestSecondary refuses the id that is
        // still current, so this order lets the callback ask for the same action again.
        if ((player.done || player.cursor->finished) && !ContinueAction(action.current.id)) {
            WaitForFrame();
            const int32_t ended = action.current.id;
            action.current.Reset(m_tickets);
            OnAnimationEnded(ended);
        }
    }

    if (base.current.TryStart(m_tickets, frame, tick)) {
        AnimatedModel& player = *base.current.player;
        player.Advance(uint32_t(tick), hold);
        // A finished base starts over at this tick without delay, so it does not run out while it
        // stays current.
        if (player.done || player.cursor->finished) {
            player.cursor->Start(tick, 0);
            player.done = false;
            ++base.current.loopCount;
        }
    }

    ComposeFrame(frame, tick, hold);
    PruneAttachments();
    playerCache.ExpireIdle(kAnimationCacheMaxAge);
    return bool(shownModel);
}

void SceneObjectState::ComposeFrame(int32_t frame, int32_t tick, int32_t hold)
{
    // A model that stops being shown lets go of the composition before it goes.
    const SharedPtr<Model> before = shownModel;
    // Runs on every way out of the function, after the new model has been bound. The copy in
    // before keeps the old model alive until its parts are untied.
    struct UnbindReplaced {
        SceneObjectState& state;
        const SharedPtr<Model>& before;
        ~UnbindReplaced()
        {
            if (before && before.Get() != state.shownModel.Get() && state.m_composer != nullptr)
                state.m_composer->Unbind(*before);
        }
    } unbindReplaced { *this, before };
    // TryStart comes first because it proves that the player exists before Running dereferences
    // it.
    const bool actionPlays = action.current.TryStart(m_tickets, frame, tick) && Running(*action.current.player, hold);
    const bool basePlays = base.current.TryStart(m_tickets, frame, tick);
    if (actionPlays) {
        // The base goes in under the action only when its playerByte is 0. With 1, layer 0 is
        // skipped and the action is composed with its flag set, telling the composer that nothing
        // lies below.
        if (basePlays && base.current.playerByte == 0 && m_composer != nullptr)
            m_composer->Compose(*base.current.player, base.index, false);
        const bool flag = basePlays && base.current.playerByte == 0;
        if (m_composer != nullptr)
            m_composer->Compose(*action.current.player, action.index, !flag);
        shownModel = action.current.model;
    } else if (basePlays) {
        if (m_composer != nullptr)
            m_composer->Compose(*base.current.player, base.index, false);
        shownModel = base.current.model;
    } else {
        // With nothing to play, the model is untied from the composition but stays shown, as the
        // static model does.
        WaitForFrame();
        if (shownModel && m_composer != nullptr)
            m_composer->Unbind(*shownModel);
        return;
    }
    if (shownModel && m_composer != nullptr)
        m_composer->Bind(*shownModel);
}

void SceneObjectState::PruneAttachments()
{
    if (!shownModel || shownModel->triangleAttachments.Size() == 0) {
        attachments.clear();
        return;
    }
    const Vector<SharedPtr<ModelPointRecord>>& points = shownModel->triangleAttachments;
    const SharedPtr<ModelPointRecord>* first = points.Data();
    const SharedPtr<ModelPointRecord>* last = first + points.Size();
    // Points are matched by identity, so an attachment goes once its very record is no longer
    // listed by the shown model.
    std::erase_if(attachments, [&](const SceneAttachment& a) {
        return std::none_of(first, last, [&](const SharedPtr<ModelPointRecord>& p) { return p.Get() == a.target.Get(); });
    });
}

void SceneObjectState::PromoteNext(AnimationLayer& layer, bool actionLayer, int32_t frame, int32_t tick,
                                   const AnimationLoadResult& load, int32_t hold)
{
    AnimationLayerState& next = layer.next;
    next.model = load.model;
    next.frameModel = load.frameModel;
    next.frameKey = load.frameKey;

    // A player left from an earlier, unfinished promotion is used again, so the cache is not
    // searched twice for one request.
    if (!next.player) {
        // The frame key is part of the cache key, so one animation on two frame models gets two
        // players. Id 3 with frame key 2 gives 0x0000000300000002.
        const uint64_t key = PlayerKey(next.id, next.frameKey);
        if (const SharedPtr<AnimatedModel>* cached = playerCache.FindReference(key)) {
            next.player = *cached;
            // A cached player's cursor still stands where its last use left it, so an action is
            // rewound here. Timed restarts are left to TryStart, which sets their position.
            if (actionLayer && !next.timedRestart && next.player->cursor) {
                next.player->cursor->Start(tick, uint32_t(std::max(next.startDelay, 0)));
                next.player->done = false;
            }
        } else {
            SharedPtr<AnimatedModel> made = MakeAnimatedModel();
            if (!made)
                return;
            made->animationId = next.id;
            made->loopMode = playerValue;
            made->wrapToZero = !actionLayer && playerFlag;
            made->lastEventFrame = -1;
            made->definition = m_source.Definition(next.id);
            made->soundCallback = soundCallback;
            playerCache.Put(made, key);
            next.player = std::move(made);
        }
        next.player->playerByte = actionLayer ? 0 : next.playerByte;
    }

    // Until the player is prepared the function leaves with next filled, and a later Update comes
    // back to this point.
    if (!next.player->Prepare(m_source, next.frameKey, next.frameModel, tick))
        return;
    if (m_tickets != nullptr)
        m_tickets->MarkDone(next.ticket);

    if (!actionLayer) {
        if (action.next.id == -1) {
            const AnimatedModel* playing = action.current.player.Get();
            // An action held by its mode is exempt: it does not run, so its cursor might never
            // leave zero and the base would wait on it.
            if (playing != nullptr && playing->cursor && (hold <= 0 || !playing->definition || playing->definition->mode9 != 1)) {
                // Let the action show at least one tick (or a whole loop) before the base
                // animation under it changes.
                if (playing->cursor->ElapsedFrameTicks() == 0 && playing->cursor->loopsDone == 0)
                    return;
            }
        } else {
            const AnimatedModel* waiting = action.next.player.Get();
            const bool pausedAction = hold > 0 && waiting != nullptr && waiting->definition && waiting->definition->mode9 == 1;
            // A waiting action goes first, and the base change waits for it unless hold keeps that
            // action from running.
            if (!pausedAction)
                return;
        }
    } else if (action.current.id != -1) {
        // The new action must be able to start before the old one is replaced, so the old one
        // plays on while a ticket is pending.
        if (!next.TryStart(m_tickets, frame, tick))
            return;
        if (!action.current.timedRestart)
            WaitForFrame();
        // Told while the old action is still current, unlike the ending in Update, where the slot
        // is already empty.
        OnAnimationEnded(action.current.id);
    }

    AnimationLayerState& current = layer.current;
    const bool sameBase = !actionLayer && current.id == next.id && current.player && current.player->cursor;
    // Where the playing animation stands at this tick: its cursor last moved on an earlier one.
    uint32_t oldElapsed = 0;
    if (sameBase) {
        const AnimationCursor& playing = *current.player->cursor;
        oldElapsed = playing.ElapsedFrameTicks();
        // If the cursor stood at 40 on tick 200 and this is tick 203, the position is 43. The tick
        // test keeps the unsigned sum from wrapping when no time has passed.
        if (!playing.finished && playing.delay == 0 && tick > playing.lastTick)
            oldElapsed += uint32_t(tick - playing.lastTick);
    }
    // After the swap next holds the replaced animation, and Reset releases its ticket and
    // references.
    std::swap(current, next);
    next.Reset(m_tickets);
    // The same base animation queued again goes on from its old position instead of jumping to the
    // start; TryStart applies this when Update next calls it.
    if (sameBase) {
        current.timedRestart = true;
        current.restartElapsed = std::max(int32_t(oldElapsed), current.restartElapsed);
    } else if (actionLayer) {
        // An action requested at tick 100 and promoted at 103 starts 3 ticks in, making up for the
        // wait. One that TryStart already started above keeps its cursor, since started is set.
        current.timedRestart = true;
        current.restartElapsed = tick - current.requestTick;
    }
    current.promoteTick = tick;
    // Copied again because RequestPrimary may have changed the option after the player was made.
    current.player->playerByte = current.playerByte;
    // Counts the request tick itself: 1 when promoted on that tick, 4 when promoted three ticks
    // later.
    current.player->tickOffset = tick - current.requestTick + 1;
}

} // namespace hvn

/*
 * Connects the layered animation state of SceneObjectState to a placed object. AttachIfAnimated
 * creates the state and hands it to the object, the load calls then supply the object's own
 * models, and ContinueAction keeps its animation going until ReleaseIfIdle finds nothing left and
 * drops the state.
 */
#include "scene/PlacedObjectState.h"

#include "models/Model.h"
#include "scene/PlacedObject.h"

namespace hvn {

// The owner is kept by reference, so it must outlive the state.
PlacedObjectState::PlacedObjectState(PlacedObject& owner, AnimationSource& source, CompletionTicketRegistry* tickets,
                                     FrameComposer* composer)
    : SceneObjectState(source, tickets, composer)
    , m_owner(owner)
{
}

bool PlacedObjectState::AttachIfAnimated(PlacedObject& owner, AnimationSource& source,
                                         CompletionTicketRegistry* tickets, FrameComposer* composer)
{
    if (owner.AnimationState() != nullptr)
        return true;
    if (!owner.mainModel.GetModel() || owner.GetAnimationId() == -1)
        return false;
    owner.AdoptAnimationState(new PlacedObjectState(owner, source, tickets, composer));
    return true;
}

bool PlacedObjectState::ReleaseIfIdle(PlacedObject& owner)
{
    const SceneObjectState* state = owner.AnimationState();
    if (state == nullptr)
        return false;
    // Both layers must be empty in both places. An animation that is merely queued as next, with
    // nothing current, still keeps the state.
    const bool idle = state->base.current.id == -1 && state->base.next.id == -1 && state->action.current.id == -1
                      && state->action.next.id == -1;
    if (!idle)
        return false;
    // The state pointer read above must not be used after this call.
    owner.AdoptAnimationState(nullptr);
    return true;
}

bool PlacedObjectState::LoadOwnModels(AnimationLoadResult& result) const
{
    // The object's model is its own copy; its frames play on the model being animated when one is
    // loaded for that, else on the object's model itself.
    const SharedPtr<Model>& instance = m_owner.mainModel.GetModel();
    const SharedPtr<Model>& frames = m_owner.animationModel.GetModel();
    result.model = instance;
    result.frameModel = frames ? frames : instance;
    // The key comes from the model that supplies the frames, not from the one shown, and is 0 when
    // there is neither.
    result.frameKey = result.frameModel ? result.frameModel->serial : 0;
    return static_cast<bool>(instance);
}

bool PlacedObjectState::LoadBaseAnimation(AnimationLoadResult& result, int32_t)
{
    return LoadOwnModels(result);
}

bool PlacedObjectState::LoadActionAnimation(AnimationLoadResult& result, int32_t)
{
    return LoadOwnModels(result);
}

bool PlacedObjectState::ContinueAction(int32_t animationId)
{
    const int32_t wanted = m_owner.GetAnimationId();
    if (wanted == -1)
        return false;
    if (animationId == wanted) {
        AnimatedModel* player = action.current.player.Get();
        // With no player or cursor there is nothing to rewind, yet the action still counts as
        // continued.
        if (player != nullptr && player->cursor) {
            player->cursor->Start(LastUpdateTick(), 0);
            // Cleared along with the cursor's restart, as the player would otherwise still be
            // marked as ended.
            player->done = false;
        }
        return true;
    }
    // The object's own animation follows with option 1.
    if (action.next.id == -1)
        (void)RequestSecondary(false, wanted, 0, 1);
    return true;
}

} // namespace hvn

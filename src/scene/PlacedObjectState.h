#pragma once

#include "scene/SceneObjectState.h"

namespace hvn {

class PlacedObject;

// The animation state of a placed object whose definition animates: its animations show the
// object's own model, and an ended animation is started again at once (or the object's next
// animation is started) so the object never stands still. Main thread only.
class PlacedObjectState final : public SceneObjectState {
public:
    PlacedObjectState(PlacedObject& owner, AnimationSource& source, CompletionTicketRegistry* tickets,
                      FrameComposer* composer);

    // Gives the object a state when it has a loaded model and an animation to play and none yet;
    // true when the object has a state afterwards.
    static bool AttachIfAnimated(PlacedObject& owner, AnimationSource& source, CompletionTicketRegistry* tickets,
                                 FrameComposer* composer);
    // Deletes the object's state once no animation is playing or waiting in it; true when it went.
    static bool ReleaseIfIdle(PlacedObject& owner);

    // The object's own model and the model its frames play on, whatever the animation; true when
    // the object has a model.
    [[nodiscard]] bool LoadBaseAnimation(AnimationLoadResult& result, int32_t animationId) override;
    [[nodiscard]] bool LoadActionAnimation(AnimationLoadResult& result, int32_t animationId) override;
    // The object's animation plays on: the same one restarts its cursor, another one is started
    // when nothing waits. False only when the object has no animation.
    [[nodiscard]] bool ContinueAction(int32_t animationId) override;

private:
    [[nodiscard]] bool LoadOwnModels(AnimationLoadResult& result) const;

    PlacedObject& m_owner;
};

} // namespace hvn

#pragma once

#include "scene/SceneObjectState.h"

namespace hvn {

class Character;

// A character's two-layer animation state: its loads come from the character, and an ended
// action animation is reported back to it. Main thread only.
class CharacterAnimState final : public SceneObjectState {
public:
    CharacterAnimState(Character& owner, AnimationSource& source, CompletionTicketRegistry* tickets,
                       FrameComposer* composer)
        : SceneObjectState(source, tickets, composer)
        , m_owner(owner)
        , m_source(source)
    {
    }

    void OnAnimationEnded(int32_t animationId) override;
    [[nodiscard]] bool LoadBaseAnimation(AnimationLoadResult& result, int32_t animationId) override;
    [[nodiscard]] bool LoadActionAnimation(AnimationLoadResult& result, int32_t animationId) override;

    [[nodiscard]] AnimationSource& Source() const { return m_source; }

private:
    Character& m_owner;
    AnimationSource& m_source;
};

} // namespace hvn

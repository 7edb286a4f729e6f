#pragma once

#include "models/Animator.h"
#include "scene/SceneObjectState.h"

#include <cstdint>

namespace hvn {

// The frame composition of a scene object through an animator of its own: the base layer's
// player plays on the animator's base channel and the action layer's on its overlay channel,
// which fades in over the base and back out once the action stops, each from the time its
// player's frame 0 played. The models the object shows are bound to the animator; the object
// unbinds a model before it lets it go, and the composer must outlive every model still bound
// (its parts point at the animator). Main thread; the animator's update runs on the pool.
class AnimatorFrameComposer final : public FrameComposer {
public:
    AnimatorFrameComposer();
    // Waits for an update still running.
    ~AnimatorFrameComposer() override;
    AnimatorFrameComposer(const AnimatorFrameComposer&) = delete;
    AnimatorFrameComposer& operator=(const AnimatorFrameComposer&) = delete;

    void Wait() override;
    // Layer 0 on the base channel, any other on the overlay channel. Composing the base stops
    // the overlay unless an action is composed after it in the same frame; an action composed
    // with flag (the base was not composed first) plays alone. A player without built frames
    // stops its channel.
    void Compose(const AnimatedModel& player, int32_t layerIndex, bool flag) override;
    void Bind(Model& model) override;
    // Lets every part of the model go from the animator.
    void Unbind(Model& model) override;
    [[nodiscard]] Animator* ComposingAnimator() override { return m_animator.Get(); }

private:
    AnimatorHandle m_animator;
};

} // namespace hvn

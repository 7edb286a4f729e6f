#pragma once

#include <cstdint>

namespace hvn {

class AnimatedModel;
class Animator;
struct AnimationRequest;

// Hands an animation player's frames to an animator: the player steps its cursor by game ticks
// (and fires its sound events by them), the animator plays the built frames by the animation
// clock from the time the cursor's frame 0 played, so between two ticks the pose moves on
// smoothly. Main thread only.
class ModelBufferSlots {
public:
    // The request that plays the player's built frames as its cursor does: frame 0 (a keyframe
    // range's first key) at the cursor's clock, the cursor's loop-back as the loop length,
    // holding the last frame once the cursor never loops or has finished.
    // False, with the request untouched, while the player has no cursor or its frames are not
    // built frames that are ready.
    [[nodiscard]] static bool RequestOf(const AnimatedModel& player, AnimationRequest& out);
    // Waits for the animator's update still under way, then binds the player's frames into
    // channel `slot` (0 or 1) and clears the other channel. A player without playable frames
    // clears the slot too, so the animator stops playing what it played before. False for a
    // slot past 1 (nothing changes) and for a player without playable frames.
    static bool Set(const AnimatedModel& player, uint32_t slot, Animator& animator);
};

} // namespace hvn

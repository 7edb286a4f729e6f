#pragma once

#include "core/PoolCapacities.h"
#include "core/PooledObject.h"
#include "models/AnimationNodes.h"

#include <cstdint>

namespace hvn {

// Animation channels: the base clip and the overlay clip played over it.
inline constexpr uint32_t kAnimationChannels = 2;
// Keyframed assets that name bones above this index play on the matrix keyframe node, the
// others channel by channel.
inline constexpr int32_t kChannelNodeMaxBone = 20;

// Which node of a channel plays a keyframed asset.
enum class KeyframeNodeChoice : uint8_t { Channel, Matrix };

// The node for an asset without a skeletal animation: Matrix when its largest bone index is
// above kChannelNodeMaxBone, Channel otherwise (also for an asset without keyframes).
[[nodiscard]] KeyframeNodeChoice ChooseKeyframeNode(const AnimatedMesh& asset);

// The animation state of one animated object: its requests, the nodes that play them and the
// crossfade settings. The owner writes the requests on the main thread; the per-frame update
// runs on a pool worker, one at a time per animator.
class alignas(16) Animator {
public:
    // Crossfade durations in nanoseconds.
    static constexpr int64_t kBaseChangeFade = 300000000;
    static constexpr int64_t kOverlayChangeFade = 300000000;
    static constexpr int64_t kFadeIn = 200000000;
    static constexpr int64_t kFadeOut = 300000000;

    // Makes the channel's current keyframed request play: on the matrix node (lazy) or the
    // channel node by ChooseKeyframeNode, copying the request into it and resetting the
    // channel's other nodes. Answers false, changing nothing, for a channel past 1 or a request
    // without a keyframed asset (no asset, or one with a skeletal animation).
    bool SelectKeyframeNode(uint32_t channel);

    bool alwaysAnimate = false;
    uint8_t renderMode = 2;
    int32_t lastFrameId = 2147483647;
    bool dirty = false;

    AnimationRequest requested[kAnimationChannels];
    AnimationRequest current[kAnimationChannels];
    AnimationRequest previous[kAnimationChannels];
    uint8_t stateFlags = 0;
    int64_t baseAssetChangeTime = 0;
    int64_t overlayAssetChangeTime = 0;
    int64_t overlayStart = 0;
    int64_t overlayEnd = 0;

    const ChannelLayerMask* layerMask = nullptr;
    // The node whose Update runs next; null when none.
    void* currentNode = nullptr;

    LayeredKeyframeNode layered;
    ChannelKeyframeNode channelNodes[kAnimationChannels];
    MatrixKeyframeNode matrixNodes[kAnimationChannels];
    BakedClipNode bakedNodes[kAnimationChannels];
    CurveClipNode curveNodes[kAnimationChannels];

    int64_t baseChangeFade = kBaseChangeFade;
    int64_t overlayChangeFade = kOverlayChangeFade;
    int64_t fadeIn = kFadeIn;
    int64_t fadeOut = kFadeOut;
};

struct AnimatorPoolTag;
// Animators live in a pool of PoolCapacity::kAnimator slots, then on the heap.
using AnimatorHandle = PooledObject<Animator, PoolCapacity::kAnimator, AnimatorPoolTag>;

[[nodiscard]] inline AnimatorHandle MakeAnimator()
{
    return AnimatorHandle::Create();
}

} // namespace hvn

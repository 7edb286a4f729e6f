#pragma once

#include "core/PoolCapacities.h"
#include "core/PooledObject.h"
#include "models/AnimationNodes.h"
#include "models/AnimationUpdateContext.h"
#include "models/PoseSources.h"
#include "models/SkinningNode.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <span>
#include <vector>

namespace hvn {

// Animation channels: the base clip and the overlay clip played over it.
inline constexpr uint32_t kAnimationChannels = 2;
// Keyframed assets that name bones above this index play on the matrix keyframe node, the
// others channel by channel.
inline constexpr int32_t kChannelNodeMaxBone = 20;

// The node an animator plays this frame.
enum class AnimationNodeKind : uint8_t { None, Matrix, Channel, Layered, Skinning };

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

    // Bits of stateFlags, owned by the update.
    static constexpr uint8_t kBaseActive = 0x01;
    static constexpr uint8_t kOverlayActive = 0x02;
    static constexpr uint8_t kBaseWasActive = 0x04;
    static constexpr uint8_t kOverlayWasActive = 0x08;

    Animator() = default;
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;
    // Waits for an update still running (its outcome is dropped): the update reaches into this.
    ~Animator();

    // Owner side (main thread). What the next update latches: the request of a channel, whether
    // a channel is active and the layer mask that splits keyframed channels between the two.
    // Safe while an update runs.
    void Request(uint32_t channel, const AnimationRequest& request);
    void SetActive(uint32_t channel, bool active);
    void SetLayerMask(const ChannelLayerMask* mask);

    // The per-frame update, run on a pool worker (see AsyncTaskHandle): latches the requests,
    // moves the channel machine (base, fade-in, overlay, fade-out, idle) on, picks the node and
    // updates it. context and passThrough go unchanged to the node.
    void Update(const AnimationUpdateContext* context, const Matrix44* passThrough);

    // Makes the channel's current keyframed request play: on the matrix node (lazy) or the
    // channel node by ChooseKeyframeNode, copying the request into it and resetting the
    // channel's other nodes. Answers false, changing nothing, for a channel past 1 or a request
    // without a keyframed asset (no asset, or one with a skeletal animation).
    bool SelectKeyframeNode(uint32_t channel);
    // SelectKeyframeNode with the skinning node's source slot cleared first.
    bool SelectNode(uint32_t channel);
    // The pose source of the base channel: null when its current asset has no skeletal
    // animation; its asset-change crossfade while one runs between clips of one skeleton; else
    // the current clip.
    [[nodiscard]] PoseSource* BaseSource();
    // The same for the overlay channel, answering the held pose when its asset has no skeletal
    // animation.
    [[nodiscard]] PoseSource* OverlaySource();

    // What the parts read once the update has finished (main thread): the current node's bone
    // transforms and its transform of one attachment point.
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const;
    void TransformPoint(Vector3f& point, const BoneMap& map) const;

    [[nodiscard]] bool Evaluated() const { return evaluated.load(std::memory_order_acquire); }
    // Updates run so far; for diagnostics.
    [[nodiscard]] uint32_t UpdateCount() const { return m_updateCount.load(std::memory_order_relaxed); }

    // The handle of the last started update (see AsyncTaskHandle).
    std::future<void> task;
    bool alwaysAnimate = false;
    uint8_t renderMode = 2;
    int32_t lastFrameId = 2147483647;
    bool dirty = false;

    AnimationRequest requested[kAnimationChannels];
    AnimationRequest current[kAnimationChannels];
    AnimationRequest previous[kAnimationChannels];
    uint8_t stateFlags = 0;
    std::atomic<bool> evaluated { false };
    int64_t baseAssetChangeTime = 0;
    int64_t overlayAssetChangeTime = 0;
    int64_t overlayStart = 0;
    int64_t overlayEnd = 0;

    const ChannelLayerMask* layerMask = nullptr;
    // The node whose Update runs next; null when none.
    void* currentNode = nullptr;
    AnimationNodeKind currentKind = AnimationNodeKind::None;

    LayeredKeyframeNode layered;
    ChannelKeyframeNode channelNodes[kAnimationChannels];
    MatrixKeyframeNode matrixNodes[kAnimationChannels];
    BakedClipNode bakedNodes[kAnimationChannels];
    CurveClipNode curveNodes[kAnimationChannels];
    SkinningNode skinning;

    PoseCrossfade fadeInCrossfade;
    PoseCrossfade overlayChangeCrossfade;
    PoseCrossfade fadeOutCrossfade;
    PoseCrossfade baseChangeCrossfade;
    BakedAssetSource basePrevious;
    BakedAssetSource baseCurrent;
    BakedAssetSource overlayPrevious;
    BakedAssetSource overlayCurrent;
    HeldPoseSource heldSource;

    // The last pose that went through the skinning node, and the pose held when an overlay ends.
    std::vector<BonePose> snapshotPose;
    PoseSourceInfo snapshotInfo;
    bool snapshotValid = false;
    std::vector<BonePose> heldPose;
    PoseSourceInfo heldInfo;

    int64_t baseChangeFade = kBaseChangeFade;
    int64_t overlayChangeFade = kOverlayChangeFade;
    int64_t fadeIn = kFadeIn;
    int64_t fadeOut = kFadeOut;

private:
    void Latch(uint64_t now);
    [[nodiscard]] PoseSource* ChannelSource(uint32_t channel);
    void MakeCurrent(void* node, AnimationNodeKind kind);
    void UpdateCurrentNode(const AnimationUpdateContext* context, const Matrix44* passThrough);
    // Calls visit with the current node as its own class; nothing without one.
    template <typename Visit>
    void VisitCurrentNode(const Visit& visit) const;

    // Guards what the owner hands over: the requested requests, the active flags and the mask.
    std::mutex m_requestMutex;
    bool m_requestedActive[kAnimationChannels] {};
    const ChannelLayerMask* m_requestedMask = nullptr;
    std::atomic<uint32_t> m_updateCount { 0 };
};

struct AnimatorPoolTag;
// Animators live in a pool of PoolCapacity::kAnimator slots, then on the heap.
using AnimatorHandle = PooledObject<Animator, PoolCapacity::kAnimator, AnimatorPoolTag>;

[[nodiscard]] inline AnimatorHandle MakeAnimator()
{
    return AnimatorHandle::Create();
}

} // namespace hvn

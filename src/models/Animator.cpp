/*
 * Decides on each update which node evaluates an animator's two channels, 0 the base and 1 the
 * overlay, then runs that node. Setters store their values under a mutex and Update copies them in
 * first, so a call made during an update waits for the next one. Outside layered play, assets
 * without a clip go to keyframe nodes, while those with one become pose sources of the skinning
 * node, which can be crossfaded. Readers visit whichever node was made current last.
 */
#include "models/Animator.h"

#include <atomic>
#include <type_traits>

namespace hvn {

namespace {

bool HasClip(const AnimationRequest& request)
{
    return request.asset && request.asset->Clip();
}

} // namespace

KeyframeNodeChoice ChooseKeyframeNode(const AnimatedMesh& asset)
{
    return asset.LargestBoneIndex() > kChannelNodeMaxBone ? KeyframeNodeChoice::Matrix : KeyframeNodeChoice::Channel;
}

Animator::~Animator()
{
    // Waiting here keeps the members alive until the task has finished with them; an exception
    // leaving a destructor would end the program.
    if (!task.valid())
        return;
    try {
        task.get();
    } catch (...) {
        // Nobody is left to hear of it.
    }
}

void Animator::Request(uint32_t channel, const AnimationRequest& request)
{
    if (channel >= kAnimationChannels)
        return;
    std::lock_guard lock(m_requestMutex);
    requested[channel] = request;
}

void Animator::SetActive(uint32_t channel, bool active)
{
    if (channel >= kAnimationChannels)
        return;
    std::lock_guard lock(m_requestMutex);
    m_requestedActive[channel] = active;
}

// Only the pointer is kept, so the mask has to stay alive until an update has latched another one.
void Animator::SetLayerMask(const ChannelLayerMask* mask)
{
    std::lock_guard lock(m_requestMutex);
    m_requestedMask = mask;
}

// Node and kind must change together: the kind is the only record of what the untyped pointer may
// be cast to.
void Animator::MakeCurrent(void* node, AnimationNodeKind kind)
{
    currentNode = node;
    currentKind = kind;
}

// False, for a missing asset, one with a clip or a channel out of range, leaves the current node
// as it was. On success the channel's other nodes are reset, while the chosen one keeps its state.
bool Animator::SelectKeyframeNode(uint32_t channel)
{
    if (channel >= kAnimationChannels)
        return false;
    const AnimationRequest& request = current[channel];
    if (!request.asset || request.asset->Clip())
        return false;
    bakedNodes[channel].Reset();
    curveNodes[channel].Reset();
    if (ChooseKeyframeNode(*request.asset) == KeyframeNodeChoice::Matrix) {
        channelNodes[channel].Reset();
        matrixNodes[channel].eager = false;
        matrixNodes[channel].play = request;
        MakeCurrent(&matrixNodes[channel], AnimationNodeKind::Matrix);
    } else {
        matrixNodes[channel].Reset();
        channelNodes[channel].play = request;
        MakeCurrent(&channelNodes[channel], AnimationNodeKind::Channel);
    }
    return true;
}

bool Animator::SelectNode(uint32_t channel)
{
    skinning.Reset();
    return SelectKeyframeNode(channel);
}

void Animator::Latch(uint64_t now)
{
    std::lock_guard lock(m_requestMutex);
    int64_t* changeTimes[kAnimationChannels] = { &baseAssetChangeTime, &overlayAssetChangeTime };
    for (uint32_t c = 0; c < kAnimationChannels; ++c) {
        // Assets are compared by identity: a new request for the same asset starts no change fade,
        // while another asset moves the old request to previous and stamps the time.
        if (requested[c].asset.Get() == current[c].asset.Get()) {
            current[c] = requested[c];
        } else {
            previous[c] = current[c];
            current[c] = requested[c];
            *changeTimes[c] = int64_t(now);
        }
    }
    // Only the active bits are rewritten; the was-active bits still describe the last update, and
    // Update reads them next.
    stateFlags = uint8_t(stateFlags & ~(kBaseActive | kOverlayActive));
    if (m_requestedActive[0])
        stateFlags |= kBaseActive;
    if (m_requestedActive[1])
        stateFlags |= kOverlayActive;
    layerMask = m_requestedMask;
}

// Null for a base without a clip, but never for the overlay, which falls back to the held pose.
// The result points into this animator and may be set up anew by the next call for the channel.
PoseSource* Animator::ChannelSource(uint32_t channel)
{
    const bool base = channel == 0;
    if (!HasClip(current[channel])) {
        if (base)
            return nullptr;
        heldSource.info = heldInfo;
        heldSource.held = heldPose;
        return &heldSource;
    }
    BakedAssetSource& now = base ? baseCurrent : overlayCurrent;
    BakedAssetSource& before = base ? basePrevious : overlayPrevious;
    PoseCrossfade& change = base ? baseChangeCrossfade : overlayChangeCrossfade;
    const int64_t changeTime = base ? baseAssetChangeTime : overlayAssetChangeTime;
    const int64_t duration = base ? baseChangeFade : overlayChangeFade;
    const AnimationRequest& prior = previous[channel];
    const bool sameSkeleton = HasClip(prior)
        && PoseSourceInfo::Of(prior.asset.Get()).SameSkeleton(PoseSourceInfo::Of(current[channel].asset.Get()));
    // With a change at 1,000 and a duration of 200, times up to 1,199 blend both assets and 1,200
    // plays the new one alone. Different skeletons switch at once.
    if (sameSkeleton && AnimationClock::Now() < uint64_t(changeTime) + uint64_t(duration)) {
        before.Configure(prior);
        now.Configure(current[channel]);
        change.Set(&before, &now, CrossfadeCurve::Smoothstep, changeTime, duration);
        return &change;
    }
    now.Configure(current[channel]);
    return &now;
}

PoseSource* Animator::BaseSource()
{
    return ChannelSource(0);
}

PoseSource* Animator::OverlaySource()
{
    return ChannelSource(1);
}

void Animator::UpdateCurrentNode(const AnimationUpdateContext* context, const Matrix44* passThrough)
{
    static const AnimationUpdateContext kNoContext;
    const AnimationUpdateContext& use = context != nullptr ? *context : kNoContext;
    const uint64_t now = AnimationClock::Now();
    switch (currentKind) {
    case AnimationNodeKind::Matrix:
        static_cast<MatrixKeyframeNode*>(currentNode)->Update(now, use.boneCount);
        break;
    case AnimationNodeKind::Channel:
        static_cast<ChannelKeyframeNode*>(currentNode)->Update(now, use.centres);
        break;
    case AnimationNodeKind::Layered:
        static_cast<LayeredKeyframeNode*>(currentNode)->Update(now, use.centres);
        break;
    case AnimationNodeKind::Skinning:
        static_cast<SkinningNode*>(currentNode)->Update(context, passThrough);
        break;
    case AnimationNodeKind::None:
        break;
    }
}

void Animator::Update(const AnimationUpdateContext* context, const Matrix44* passThrough)
{
    m_updateCount.fetch_add(1, std::memory_order_relaxed);
    Latch(AnimationClock::Now());
    const bool base = (stateFlags & kBaseActive) != 0;
    const bool overlay = (stateFlags & kOverlayActive) != 0;
    const bool overlayWas = (stateFlags & kOverlayWasActive) != 0;
    auto setWas = [this](bool baseWas, bool overlayWasNow) {
        stateFlags = uint8_t(stateFlags & ~(kBaseWasActive | kOverlayWasActive));
        if (baseWas)
            stateFlags |= kBaseWasActive;
        if (overlayWasNow)
            stateFlags |= kOverlayWasActive;
    };

    enum class Step : uint8_t { Idle, Base, Overlay };
    Step step = Step::Idle;
    // The snapshot is valid after an overlay update only if that update skinned. An overlay that
    // stops without one leaves no pose to hold, so overlayEnd stays unchanged and no new fade
    // begins.
    if (!overlay && (!overlayWas || !snapshotValid)) {
        snapshotValid = false;
        setWas(base, false);
        step = base ? Step::Base : Step::Idle;
    } else if (!overlay) {
        // The overlay has just stopped: hold the last pose it gave for the fade back.
        overlayEnd = int64_t(AnimationClock::Now());
        heldPose = snapshotPose;
        heldInfo = snapshotInfo;
        snapshotValid = false;
        setWas(base, false);
        step = base ? Step::Base : Step::Idle;
    } else {
        if (!overlayWas)
            overlayStart = int64_t(AnimationClock::Now());
        step = Step::Overlay;
    }
    // When the overlay has just stopped, its end time is already recorded, so a base switched on
    // later but within the fade-out still blends away from the overlay.
    if (step == Step::Idle)
        return;

    PoseSource* chosen = nullptr;
    bool fadeInStep = false;
    if (step == Step::Overlay) {
        setWas(base, true);
        snapshotValid = false;
        if (!base) {
            if (!HasClip(current[1]))
                SelectNode(1);
            else
                fadeInStep = true;
        } else if (layerMask != nullptr) {
            layered.play1 = current[0];
            layered.play2 = current[1];
            layered.mask = layerMask;
            MakeCurrent(&layered, AnimationNodeKind::Layered);
        } else if (!HasClip(current[1])) {
            // Without a mask, blending needs a clip on both channels. Otherwise one channel is
            // selected alone: the overlay if it lacks a clip, else the base.
            SelectNode(1);
        } else if (!HasClip(current[0])) {
            SelectNode(0);
        } else {
            fadeInStep = true;
        }
        if (fadeInStep) {
            MakeCurrent(&skinning, AnimationNodeKind::Skinning);
            if (AnimationClock::Now() < uint64_t(overlayStart) + uint64_t(fadeIn)) {
                // The base's active flag is not consulted: its clip is blended from even while the
                // base is off. Without a base clip the overlay shows fully at once.
                PoseSource* from = BaseSource();
                PoseSource* to = OverlaySource();
                if (from != nullptr && from->GetInfo().SameSkeleton(to->GetInfo())) {
                    fadeInCrossfade.Set(from, to, CrossfadeCurve::Smoothstep, overlayStart, fadeIn);
                    chosen = &fadeInCrossfade;
                } else {
                    chosen = to;
                }
            } else {
                chosen = OverlaySource();
            }
        }
    } else if (!HasClip(current[0])) {
        SelectNode(0);
    } else {
        MakeCurrent(&skinning, AnimationNodeKind::Skinning);
        if (AnimationClock::Now() < uint64_t(overlayEnd) + uint64_t(fadeOut)) {
            // The outgoing side is the overlay's own clip while its request still has one, else
            // the pose held when it stopped.
            PoseSource* from = OverlaySource();
            PoseSource* to = BaseSource();
            if (from->GetInfo().SameSkeleton(to->GetInfo())) {
                fadeOutCrossfade.Set(from, to, CrossfadeCurve::Smoothstep, overlayEnd, fadeOut);
                chosen = &fadeOutCrossfade;
            } else {
                chosen = to;
            }
        } else {
            chosen = BaseSource();
        }
    }

    const bool skinned = currentKind == AnimationNodeKind::Skinning;
    if (skinned)
        skinning.source = chosen;
    UpdateCurrentNode(context, passThrough);
    // A sequentially consistent read-modify-write: a full fence after the node's update.
    (void)evaluated.exchange(true, std::memory_order_seq_cst);
    // The skinning node can still be current with nothing chosen, when SelectNode found no asset
    // to play. During a fade the blended pose is kept, so an overlay stopped halfway through is
    // held as it last looked.
    if (skinned && chosen != nullptr) {
        std::span<const BonePose> pose = skinning.Pose();
        snapshotPose.assign(pose.begin(), pose.end());
        snapshotInfo = chosen->GetInfo();
        snapshotValid = true;
    }
}

// The visitor must accept all four node types, since a call is compiled for each. With no current
// node it is not called.
template <typename Visit>
void Animator::VisitCurrentNode(const Visit& visit) const
{
    switch (currentKind) {
    case AnimationNodeKind::Matrix:
        visit(*static_cast<const MatrixKeyframeNode*>(currentNode));
        break;
    case AnimationNodeKind::Channel:
        visit(*static_cast<const ChannelKeyframeNode*>(currentNode));
        break;
    case AnimationNodeKind::Layered:
        visit(*static_cast<const LayeredKeyframeNode*>(currentNode));
        break;
    case AnimationNodeKind::Skinning:
        visit(*static_cast<const SkinningNode*>(currentNode));
        break;
    case AnimationNodeKind::None:
        break;
    }
}

void Animator::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const
{
    VisitCurrentNode([&](const auto& node) {
        // The matrix node gets the time of this call, not that of the last update. The
        // compile-time test keeps the three-argument call from being compiled for the other nodes.
        if constexpr (std::is_same_v<std::decay_t<decltype(node)>, MatrixKeyframeNode>)
            node.WriteBoneTransforms(out, map, AnimationClock::Now());
        else
            node.WriteBoneTransforms(out, map);
    });
}

void Animator::TransformPoint(Vector3f& point, const BoneMap& map) const
{
    VisitCurrentNode([&](const auto& node) {
        // The clock is read again here, so a point and the bone transforms asked for separately
        // can reach the matrix node with different times.
        if constexpr (std::is_same_v<std::decay_t<decltype(node)>, MatrixKeyframeNode>)
            node.TransformPoint(point, map, AnimationClock::Now());
        else
            node.TransformPoint(point, map);
    });
}

} // namespace hvn

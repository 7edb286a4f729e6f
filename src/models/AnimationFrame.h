#pragma once

#include "core/SharedPtr.h"
#include "models/AnimationChannel.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class PacketBuffer;
class Skeleton;

// The transforms of a curve-driven animation: one entry per transform of its skeleton (in
// transform order; an entry without curves leaves its transform alone) and the skeleton pose
// set whose bones the origins bind.
struct CurveAnimationChannels {
    std::span<const AnimationChannelCurves> channels;
    uint32_t poseSet = 0;
};

// One frame of an animation: a sample per transform the frame moves, in transform order, for
// the transforms of its skeleton, which the frame keeps alive. Built once by Decode or
// FromCurves on an asset worker, then shared read-only; readers test IsReady() first.
class AnimationFrame {
public:
    AnimationFrame() = default;
    AnimationFrame(const AnimationFrame&) = delete;
    AnimationFrame& operator=(const AnimationFrame&) = delete;

    // Decodes a frame file for a decoded skeleton: u8 version, 2 bytes (the skeleton's id, read
    // by whoever fetched the skeleton), u16 N (at most the skeleton's transform count), N flag
    // bytes, then signed smart values as the flags ask (bits 0-2: x, y, z follow; bits 3-4: the
    // sample's mode). Rotations read a sine and a cosine per axis, kind 7 of version 2 and
    // later reads two values per axis and keeps the first. Values are scaled by kind
    // (rotations by 1/16383, scales by 1/128, kind 9 to radians with x mirrored, kinds 0 and 1
    // with y mirrored), and a translation, rotation or scale is linked to the origin before it
    // when no earlier transform of the frame already used that origin. Refused (false, never
    // ready): a skeleton that is not ready, a short file, N above the skeleton's count. Any
    // thread; the frame is not shared yet.
    [[nodiscard]] bool Decode(SharedPtr<const Skeleton> skeleton, PacketBuffer& buffer);

    // Samples a curve animation at time t (in the curves' time units): one sample per channel
    // with curves, each with its transform's kind, the bone its last origin binds in the
    // animation's pose set and that bone's world position as pivot. cursors holds one cursor
    // set per channel. Refused (false, never ready): a skeleton that is not ready, more
    // channels than transforms or cursor sets, a pose set the skeleton lacks while an origin
    // needs it. Any thread; the frame is not shared yet.
    // boneFrames, when given, is a work buffer of one entry per bound bone of the skeleton
    // (BoundBones order), kept by the caller across the frames of one skeleton and pose set: an
    // entry is prepared the first time its bone is sampled and reused after. A shorter buffer
    // covers the first bones only; the samples are the same with or without it.
    [[nodiscard]] bool FromCurves(SharedPtr<const Skeleton> skeleton, const CurveAnimationChannels& channels,
                                  std::span<AnimationChannelCursors> cursors, float t,
                                  std::span<BoneChannelFrame> boneFrames = {});

    [[nodiscard]] bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
    [[nodiscard]] const SharedPtr<const Skeleton>& GetSkeleton() const { return m_skeleton; }
    [[nodiscard]] std::span<const AnimationSample> Samples() const { return m_samples; }

private:
    std::atomic<bool> m_ready { false };
    SharedPtr<const Skeleton> m_skeleton;
    std::vector<AnimationSample> m_samples;
};

// The decoded frames of one frame set with the skeleton they share.
struct AnimationFrameSet {
    SharedPtr<const Skeleton> skeleton;
    // Passed on to the frame references of players; the skeletal players give it its meaning.
    uint8_t skeletonFlag = 0;
    std::vector<SharedPtr<const AnimationFrame>> frames;
};

// What an animation player keeps of the frame it shows.
struct AnimationFrameRef {
    SharedPtr<const AnimationFrameSet> frameSet;
    int32_t frame = 0;
    int32_t nextFrame = 0;
    uint8_t flag = 0;
    SharedPtr<const Skeleton> skeleton;
    uint8_t skeletonFlag = 0;

    // Copies the frame set, frame, next frame and flag; the skeleton and its flag come from
    // the frame set (empty and 0 without one). Safe when dest is source.
    static void Assign(AnimationFrameRef& dest, const AnimationFrameRef& source);
};

} // namespace hvn

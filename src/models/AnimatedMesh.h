#pragma once

#include "core/SharedPtr.h"
#include "core/SharedRefArray.h"
#include "models/Bone.h"
#include "models/KeyframeChannels.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <span>
#include <vector>

namespace hvn {

class AnimationFrame;
class SkeletalAnimation;
class ThreadPool;

// The process-wide animation time in nanoseconds. It starts at 0 when the renderer makes it and
// each drawn frame advances it by the frame's elapsed time; every animation start time is a
// value of it. Any thread reads it; the frame's thread writes it.
class AnimationClock {
public:
    [[nodiscard]] static uint64_t Now();
    static void Advance(uint64_t nanoseconds);
    static void Set(uint64_t nanoseconds);
};

// Clips run at 50 frames per second: one frame per 20,000,000 ns.
inline constexpr float kFramesPerNanosecond = 5e-8f;

// A request to play an animation, and the copy of it a node plays (its play state).
struct AnimationRequest {
    // Clock time at which frame 0 plays; -1 stops the request.
    int64_t start = -1;
    // Frames (keyframes for keyframed animations) at the end that repeat; -1 plays once.
    int32_t loopLength = -1;
    // 2 holds the last frame even with a loop length.
    int32_t mode = 0;
    // Playing once, the last frame blends towards the first instead of holding.
    bool wrapsToStart = false;
    SharedPtr<const class AnimatedMesh> asset;

    [[nodiscard]] bool Stopped() const { return start == -1; }
    // Nanoseconds since the start; 0 while the clock is before it.
    [[nodiscard]] uint64_t Elapsed(uint64_t now) const { return now > uint64_t(start) ? now - uint64_t(start) : 0; }
};

// Key a, the key that follows (b, -1 when none) and the fraction from a towards b.
struct KeyframePair {
    int32_t a = -1;
    int32_t b = -1;
    float t = 0.0f;
};

// The playable form of one animation: either one MatrixKeyframe per keyframe, or, for a
// skeletal animation, its curves baked into one pose per whole frame. Built once on an asset
// worker, then read-only and shared; readers use it only once IsReady().
class AnimatedMesh {
public:
    AnimatedMesh() = default;
    AnimatedMesh(const AnimatedMesh&) = delete;
    AnimatedMesh& operator=(const AnimatedMesh&) = delete;
    ~AnimatedMesh();

    // Builds from the keyframes with their frame lengths (ticks; a negative length counts as 0)
    // and the model's bone centres, or, when a skeletal animation is given, bakes it on the pool
    // (null: the process-wide background pool). Answers false, leaving the asset not ready, when
    // the bake could not run to its end (a pool that is stopping refuses its jobs).
    bool Build(std::span<const SharedPtr<const AnimationFrame>> keyframes, std::span<const int32_t> frameLengths,
               std::span<const BoneCentre> centres, const SharedPtr<const SkeletalAnimation>& clip,
               ThreadPool* pool = nullptr);

    // The key pair of a play state at the clock time now; a = -1 when there are no keys.
    [[nodiscard]] KeyframePair FindKeyframePair(const AnimationRequest& play, uint64_t now) const;
    // The matrix keyframe at index; null outside the array.
    [[nodiscard]] const MatrixKeyframe* Key(int32_t index) const;
    [[nodiscard]] const AnimationFrame* Frame(int32_t index) const;

    [[nodiscard]] bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
    [[nodiscard]] std::span<const SharedPtr<const MatrixKeyframe>> Keys() const { return m_keys; }
    [[nodiscard]] std::span<const SharedPtr<const AnimationFrame>> Frames() const { return m_frames.Items(); }
    [[nodiscard]] std::span<const int32_t> FrameLengths() const { return m_frameLengths; }
    [[nodiscard]] std::span<const uint32_t> FrameStarts() const { return m_frameStarts; }
    [[nodiscard]] int32_t TotalLength() const { return m_totalLength; }
    [[nodiscard]] bool AnyAlpha() const { return m_anyAlpha; }
    [[nodiscard]] bool ColourFree() const { return m_colourFree; }
    [[nodiscard]] const SharedPtr<const SkeletalAnimation>& Clip() const { return m_clip; }
    [[nodiscard]] int32_t LargestBoneIndex() const { return m_largestBoneIndex; }
    [[nodiscard]] std::span<const std::vector<BonePose>> BakedFrames() const { return m_bakedFrames; }

private:
    bool BakeCurveClip(const SharedPtr<const SkeletalAnimation>& clip, ThreadPool& pool);

    std::atomic<bool> m_ready { false };
    std::vector<SharedPtr<const MatrixKeyframe>> m_keys;
    SharedRefArray<const AnimationFrame> m_frames;
    std::vector<int32_t> m_frameLengths;
    std::vector<uint32_t> m_frameStarts;
    int32_t m_totalLength = 0;
    bool m_anyAlpha = false;
    bool m_colourFree = true;
    SharedPtr<const SkeletalAnimation> m_clip;
    int32_t m_largestBoneIndex = -1;
    std::vector<std::future<void>> m_jobs;
    std::vector<std::vector<BonePose>> m_bakedFrames;
    std::atomic<uint32_t> m_pendingJobs { 0 };
};

// Matrix keyframes come from a process-wide pool of this many blocks, then from the heap.
inline constexpr uint32_t kMatrixKeyframePoolCapacity = 32768;
// A fresh matrix keyframe from the pool (or the heap once the pool is used up).
[[nodiscard]] SharedPtr<MatrixKeyframe> MakeMatrixKeyframe();

} // namespace hvn

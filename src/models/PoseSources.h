#pragma once

#include "core/SharedPtr.h"
#include "models/AnimatedMesh.h"
#include "models/Bone.h"

#include <cstdint>
#include <span>

namespace hvn {

class SkeletalAnimation;
class Skeleton;
struct AnimationUpdateContext;
struct Matrix44;

// The skeleton with no bones that stands for "no pose". Recognised by identity, never by id.
[[nodiscard]] const Skeleton& EmptySkeleton();

// Whose bones a pose holds: the clip it came from, the clip's skeleton and the skeleton variant
// (pose set) the clip moves. The default names the empty skeleton: no pose.
struct PoseSourceInfo {
    SharedPtr<const SkeletalAnimation> clip;
    const Skeleton* skeleton = &EmptySkeleton();
    uint8_t variant = 0;

    // The info of an asset's clip; the default for no asset or an asset without a clip.
    [[nodiscard]] static PoseSourceInfo Of(const AnimatedMesh* asset);
    [[nodiscard]] bool IsEmpty() const { return skeleton == &EmptySkeleton(); }
    // Poses are compatible (may be blended) when their skeletons share an id.
    [[nodiscard]] bool SameSkeleton(const PoseSourceInfo& other) const;
    // Bones of the variant; empty when the skeleton has no such variant.
    [[nodiscard]] std::span<const Bone> Bones() const;
    // Bone count of the skeleton (0 for the empty one).
    [[nodiscard]] uint32_t BoneCount() const;
};

// Anything that can write a skeleton pose for the skinning node. Evaluate runs on the pool
// worker of the animator's update; sources are owned by their animator.
class PoseSource {
public:
    virtual ~PoseSource() = default;
    // Writes `count` poses into pose. The context and the pass-through transform are the
    // update's, handed on unchanged.
    virtual void Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext* context,
                          const Matrix44* passThrough) = 0;
    [[nodiscard]] virtual PoseSourceInfo GetInfo() const = 0;
};

// One request's clip, sampled from its baked frames at the animation clock.
class BakedAssetSource final : public PoseSource {
public:
    // Copies the request's play state and takes the info of its asset's clip.
    void Configure(const AnimationRequest& request);
    // Poses past the sampled frame's bones are left as they are.
    void Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext* context,
                  const Matrix44* passThrough) override;
    [[nodiscard]] PoseSourceInfo GetInfo() const override;

    AnimationRequest play;
    PoseSourceInfo info;
};

// The crossfade curves.
enum class CrossfadeCurve : int32_t { Switch = 0, Linear = 1, Smoothstep = 2, Smootherstep = 3 };

// The weight of `to` at t in [0, 1] for a blending curve (Linear .. Smootherstep).
[[nodiscard]] float CrossfadeWeight(CrossfadeCurve curve, float t);

// Blends from one source to another over [start, start + duration) of the animation clock.
// Outside the window, and whenever a side reports the empty skeleton, one side is evaluated
// alone.
class PoseCrossfade final : public PoseSource {
public:
    void Set(PoseSource* fromSource, PoseSource* toSource, CrossfadeCurve fadeCurve, int64_t fadeStart,
             int64_t fadeDuration);
    void Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext* context,
                  const Matrix44* passThrough) override;
    [[nodiscard]] PoseSourceInfo GetInfo() const override;

    PoseSource* from = nullptr;
    PoseSource* to = nullptr;
    int64_t start = 0;
    int64_t duration = 0;
    CrossfadeCurve curve = CrossfadeCurve::Linear;
};

// The last pose that went through the skinning node before an overlay ended. Evaluate writes
// that pose (as far as both hold entries), so a crossfade away from it starts where the node
// stood rather than from neutral poses; entries past it are left as they are.
class HeldPoseSource final : public PoseSource {
public:
    void Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext*, const Matrix44*) override;
    [[nodiscard]] PoseSourceInfo GetInfo() const override { return info; }

    PoseSourceInfo info;
    std::span<const BonePose> held;
};

} // namespace hvn

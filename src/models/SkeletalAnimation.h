#pragma once

#include "core/AnimCurve.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "models/Bone.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class Skeleton;

// A skeletal animation given as curves: per transform of its skeleton up to three curves (x, y,
// z; fewer are allowed), the frames it spans and the skeleton pose set whose bones it moves.
// Shared read-only once made.
class SkeletalAnimation {
public:
    std::vector<std::vector<AnimCurve>> curves;
    uint16_t firstFrame = 0;
    uint16_t endFrame = 0;
    uint8_t variant = 0;
    SharedPtr<const Skeleton> skeleton;

    // The bones of the pose set it moves; empty when the skeleton lacks it.
    [[nodiscard]] std::span<const Bone> Bones() const;
};

// The cursor of each curve of each transform of an animation for one evaluation.
class CurveCursors {
public:
    explicit CurveCursors(const SkeletalAnimation& clip);
    [[nodiscard]] AnimCurveCache* Of(uint32_t transform) { return m_caches.data() + m_start[transform]; }

private:
    std::vector<uint32_t> m_start;
    std::vector<AnimCurveCache> m_caches;
};

// Writes the pose of each of the first poses.size() bones at frame position `position`: from
// each bone's bind local matrix (translation, scale) and reference matrix (rest angles), with the translation, rotation (pitch, yaw, roll) and scale
// curves of the transforms after its origin replacing the components they have keys for, and z
// mirrored into the model's convention. Bones past the pose set keep the neutral pose.
void SampleCurveClip(const SkeletalAnimation& clip, std::span<BonePose> poses, CurveCursors& cursors, float position);

// world(0) = local(0); world(i) = local(i) x world(parent(i)), local(i) being pose i's rotation
// with its rows scaled by the pose's scale and its translation in the fourth row. Parents are
// followed by their links, not by their place: the skeleton's bone order can put a parent after
// its child. A missing parent (negative, out of range, or one that closes a cycle) counts as no
// parent.
void BuildWorldMatrices(std::span<Matrix44> out, std::span<const BonePose> poses, std::span<const Bone> bones);

// The flip of z between the animation data and the model: diag(1, 1, -1, 1).
[[nodiscard]] const Matrix44& AxisFlip();

// skin = inverseBind x AxisFlip x world, inverseBind being the bone's inverse bind world matrix
// (Bone::inverseWorldMatrix); the bind pose gives the identity.
[[nodiscard]] Matrix44 SkinningMatrix(const Bone& bone, const Matrix44& world);

} // namespace hvn

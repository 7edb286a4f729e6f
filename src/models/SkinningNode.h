#pragma once

#include "core/Matrix44.h"
#include "models/AnimationNodes.h"
#include "models/Bone.h"
#include "models/PoseSources.h"

#include <span>
#include <vector>

namespace hvn {

struct BoneMap;
struct Vector3f;

// The node that plays skeletal animations for an animator: it pulls a pose from the pose source
// in its slot (one clip, or a crossfade between two), turns it into one skinning matrix per bone
// and answers the writes of the model parts. Update runs on the animator's pool worker; the
// writes run after the update has finished.
class SkinningNode {
public:
    // Evaluates the slot's source into the pose (entries kept from the last update where the
    // source writes none) and computes skin[i] = inverseBind[i] x AxisFlip x world[i] over the
    // bones of the source's skeleton variant. Bones the variant lacks (a variant the skeleton
    // does not have gives none) get the identity. Nothing without a source.
    void Update(const AnimationUpdateContext* context, const Matrix44* passThrough);
    // out[slot] = the skinning transform of each pair's bone through the skeleton's bone index
    // map; the identity for a bone outside it. Slots at or past out's size are skipped.
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const;
    // The point through the skinning matrix of the first pair's bone; unchanged when that bone
    // is outside the bone index map.
    void TransformPoint(Vector3f& point, const BoneMap& map) const;
    void WriteMaterialParams(std::span<float> out, MaterialParamKind kind) const { WriteDefaultMaterialParams(out, kind); }
    void Reset() { source = nullptr; }

    [[nodiscard]] std::span<const BonePose> Pose() const { return m_pose; }
    [[nodiscard]] std::span<const Matrix44> Skinning() const { return m_skinning; }

    bool evaluated = false;
    PoseSource* source = nullptr;

private:
    // The skinning matrix of a bone by its file index; null outside the bone index map.
    [[nodiscard]] const Matrix44* SkinOf(uint16_t fileBone) const;

    std::vector<BonePose> m_pose;
    std::vector<Matrix44> m_skinning;
    std::vector<Matrix44> m_world;
    // The skeleton of the last update, whose bone index map the writes read.
    const Skeleton* m_skeleton = nullptr;
};

} // namespace hvn

#include "models/SkinningNode.h"

#include "core/Vector3f.h"
#include "models/BoneMap.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

namespace hvn {

void SkinningNode::Update(const AnimationUpdateContext* context, const Matrix44* passThrough)
{
    if (source == nullptr)
        return;
    PoseSourceInfo info = source->GetInfo();
    // Resizing keeps the entries already there: a source that writes nothing (a held pose)
    // leaves the last pose in place.
    pose.resize(info.BoneCount());
    source->Evaluate(uint32_t(pose.size()), pose.data(), context, passThrough);
    skeleton = info.skeleton;

    std::span<const Bone> bones = info.Bones();
    skinning.assign(pose.size(), Matrix44 {});
    world.assign(pose.size(), Matrix44 {});
    size_t skinned = std::min(pose.size(), bones.size());
    BuildWorldMatrices(std::span<Matrix44>(world).first(skinned), std::span<const BonePose>(pose).first(skinned),
                       bones.first(skinned));
    for (size_t i = 0; i < skinned; ++i)
        skinning[i] = SkinningMatrix(bones[i], world[i]);
    evaluated = true;
}

const Matrix44* SkinningNode::SkinOf(uint16_t fileBone) const
{
    if (skeleton == nullptr)
        return nullptr;
    int32_t position = skeleton->BonePosition(fileBone);
    return position >= 0 && size_t(position) < skinning.size() ? &skinning[size_t(position)] : nullptr;
}

void SkinningNode::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const
{
    for (const BoneMapEntry& pair : map.entries) {
        if (pair.slot >= out.size())
            continue;
        const Matrix44* skin = SkinOf(pair.key);
        out[pair.slot] = skin != nullptr ? ToBoneTransform(*skin) : BoneTransform::Identity();
    }
}

void SkinningNode::TransformPoint(Vector3f& point, const BoneMap& map) const
{
    if (map.entries.IsEmpty())
        return;
    if (const Matrix44* skin = SkinOf(map.entries[0].key))
        point = Matrix44::TransformPoint(point, *skin);
}

} // namespace hvn

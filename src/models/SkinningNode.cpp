/*
 * Turns the pose a source delivers into one skinning matrix per bone and hands those matrices to
 * the model parts by file bone index. Update fills the pose, world and skinning arrays in that
 * order and remembers the skeleton; the two readers go through SkinOf, which needs that skeleton's
 * index map. Before a first update lookups give null, so writes produce the identity and points
 * stay put.
 */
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
    // Resizing keeps the entries already there: bones a source does not write keep the last
    // pose.
    m_pose.resize(info.BoneCount());
    source->Evaluate(uint32_t(m_pose.size()), m_pose.data(), context, passThrough);
    m_skeleton = info.skeleton;

    std::span<const Bone> bones = info.Bones();
    m_skinning.assign(m_pose.size(), Matrix44 {});
    m_world.assign(m_pose.size(), Matrix44 {});
    // With 40 poses and 30 bones, 30 matrices are computed and the last 10 keep the identity
    // assigned above.
    size_t skinned = std::min(m_pose.size(), bones.size());
    BuildWorldMatrices(std::span<Matrix44>(m_world).first(skinned), std::span<const BonePose>(m_pose).first(skinned),
                       bones.first(skinned));
    for (size_t i = 0; i < skinned; ++i)
        m_skinning[i] = SkinningMatrix(bones[i], m_world[i]);
    evaluated = true;
}

const Matrix44* SkinningNode::SkinOf(uint16_t fileBone) const
{
    if (m_skeleton == nullptr)
        return nullptr;
    // The matrices lie in the skeleton's reordered positions, so a file index must be translated
    // before it is used here.
    int32_t position = m_skeleton->BonePosition(fileBone);
    return position >= 0 && size_t(position) < m_skinning.size() ? &m_skinning[size_t(position)] : nullptr;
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

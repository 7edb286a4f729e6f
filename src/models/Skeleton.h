#pragma once

#include "models/Bone.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class PacketBuffer;

// The transforms and bones of a skinned model: a list of transforms, each with a kind (see
// TransformKindOf) and the vertex labels it moves, and one or more pose sets of bones to which
// the origin transforms (kind 0) are bound. Built once by Decode on an asset worker, then
// shared read-only; readers test IsReady() before anything else.
class Skeleton {
public:
    Skeleton() = default;
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    // Decodes a skeleton file (big-endian):
    //   u16 N; N kind bytes (6 stands for 2); 3N bytes not read; N smart label counts; each
    //   transform's labels as smarts; u16 K (bones, below 0x8000); u8 M (pose sets); K times:
    //   s16 parent, then M times 16 floats and three u32; u16 C; C u16 bound bones.
    // Bones are put in the order the animation tools expect (the root first, then by parent,
    // the same permutation in every set), parents and bound bones are renumbered to match,
    // world matrices are computed and every label is mapped to the bone whose origin's next
    // transform moves it. Refused (false, never ready): a short file, an unknown kind, K of
    // 0x8000 or more, a bound bone at or beyond K, fewer bound bones than origin transforms, a
    // bone whose moving transform lies beyond the last transform, a parent at or beyond K and
    // a parent cycle. Any thread; the skeleton is not shared yet.
    [[nodiscard]] bool Decode(int32_t id, PacketBuffer& buffer);

    // The model-space matrix of bone `boneIndex` for one pose per bone: its local matrix (the
    // pose's rotation with each row's components scaled by the pose's scale, then its
    // translation) followed by its parents' up to bone 0, whose own parent is not consulted. A
    // negative index or one outside both arrays gives the identity, so a second root gives
    // its local matrix. The walk stops after kMaxBoneDepth links.
    static void ComputePoseMatrix(Matrix44& out, int32_t boneIndex, std::span<const BonePose> poses,
                                  std::span<const Bone> bones);

    // The order in which the animation tools keep the bones of a file whose bones have these
    // parents: entry j is the file index of the bone at position j. Start from file order; for
    // every position a and, inside, every position b from 1 on, bones a and b trade places when
    // b's parent is below a's. Ties keep exactly the order that exchange sequence leaves, which
    // the files' bone numbering relies on; computed in O(K log K).
    [[nodiscard]] static std::vector<int32_t> BoneOrder(std::span<const int32_t> fileParents);

    [[nodiscard]] bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
    [[nodiscard]] int32_t Id() const { return m_id; }
    [[nodiscard]] uint32_t TransformCount() const { return uint32_t(m_kinds.size()); }
    // The transform kind value (0, 1, 2, 3, 5 .. 10 or 99) of transform t < TransformCount().
    [[nodiscard]] int32_t Kind(uint32_t t) const { return m_kinds[t]; }
    [[nodiscard]] std::span<const uint16_t> Labels(uint32_t t) const
    {
        return { m_labels.data() + m_labelStart[t], m_labels.data() + m_labelStart[t + 1] };
    }
    [[nodiscard]] int32_t BoneCount() const { return m_boneCount; }
    [[nodiscard]] uint32_t PoseSetCount() const { return uint32_t(m_poseSets.size()); }
    [[nodiscard]] std::span<const Bone> PoseSet(uint32_t set) const { return m_poseSets[set]; }
    // The bone of each origin transform, in transform order.
    [[nodiscard]] std::span<const int32_t> BoundBones() const { return m_boundBones; }
    // The origin transform bound to each bone; 0 for a bone no origin names.
    [[nodiscard]] std::span<const int32_t> BoneTransforms() const { return m_boneTransform; }
    // The position of file bone `fileIndex` after reordering; -1 outside 0 .. K - 1.
    [[nodiscard]] int32_t BonePosition(int32_t fileIndex) const
    {
        return fileIndex >= 0 && fileIndex < m_boneCount ? m_bonePosition[size_t(fileIndex)] : -1;
    }
    [[nodiscard]] uint32_t MaxLabel() const { return m_maxLabel; }
    // The bone that moves each label 0 .. MaxLabel(); 0 for a label no bone moves.
    [[nodiscard]] std::span<const int32_t> LabelBones() const { return m_labelBone; }

private:
    bool DecodeTransforms(PacketBuffer& buffer);
    bool DecodeBones(PacketBuffer& buffer, std::vector<int32_t>& fileParents);
    bool Link(std::vector<int32_t>& fileParents);

    std::atomic<bool> m_ready { false };
    int32_t m_id = 0;
    std::vector<int32_t> m_kinds;
    // Labels of transform t are m_labels[m_labelStart[t] .. m_labelStart[t + 1]).
    std::vector<uint32_t> m_labelStart;
    std::vector<uint16_t> m_labels;
    std::vector<std::vector<Bone>> m_poseSets;
    std::vector<int32_t> m_boundBones;
    std::vector<int32_t> m_boneTransform;
    std::vector<int32_t> m_bonePosition;
    uint32_t m_maxLabel = 0;
    std::vector<int32_t> m_labelBone;
    int32_t m_boneCount = 0;
};

} // namespace hvn

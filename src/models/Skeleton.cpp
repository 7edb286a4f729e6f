#include "models/Skeleton.h"

#include "core/PacketBuffer.h"
#include "models/AnimationTables.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kMatrixBytes = 16 * 4;
constexpr uint32_t kBoneValueBytes = 3 * 4;
constexpr int32_t kSkeletonOriginKind = 0;
constexpr int32_t kSkeletonRotationKind = 2;
// Files store rotation as kind byte 6 too.
constexpr uint8_t kRotationAliasByte = 6;

Matrix44 SkeletonPoseLocalMatrix(const BonePose& pose)
{
    const Matrix33 r = QuaternionToMatrix3(pose.rotation);
    const float scale[3] = { pose.scale.x, pose.scale.y, pose.scale.z };
    Matrix44 local;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            local.m[4 * row + column] = r.m[3 * row + column] * scale[column];
        local.m[4 * row + 3] = 0.0f;
    }
    local.m[12] = pose.translation.x;
    local.m[13] = pose.translation.y;
    local.m[14] = pose.translation.z;
    local.m[15] = 1.0f;
    return local;
}

// True when following parents from every bone reaches a root (a negative parent) without
// meeting a bone twice. Iterative, linear in the bone count.
bool ParentsFormForest(const std::vector<int32_t>& parents)
{
    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(parents.size(), kUnseen);
    std::vector<int32_t> path;
    for (size_t start = 0; start < parents.size(); ++start) {
        path.clear();
        int32_t bone = int32_t(start);
        while (bone >= 0 && state[size_t(bone)] == kUnseen) {
            state[size_t(bone)] = kOnPath;
            path.push_back(bone);
            bone = parents[size_t(bone)];
        }
        if (bone >= 0 && state[size_t(bone)] == kOnPath)
            return false;
        for (int32_t seen : path)
            state[size_t(seen)] = kDone;
    }
    return true;
}

} // namespace

std::vector<int32_t> Skeleton::BoneOrder(std::span<const int32_t> fileParents)
{
    const size_t count = fileParents.size();
    std::vector<int32_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = int32_t(i);
    if (count < 2)
        return order;
    std::vector<int32_t> parents(fileParents.begin(), fileParents.end());

    // The exchange rule, followed literally, is quadratic. Its first two rounds leave the
    // smallest parent at position 0 and the smallest of the rest at position 1 (record-low
    // chains, done here as they are). Every later round a then only inserts entry a into the
    // prefix 1 .. a - 1, which is sorted by descending parent in runs of equal parents: the
    // entry joins the end of its parent's run, and every run with a smaller parent turns by one
    // (its first entry moves to its end). Runs turn lazily: a run's pending turns are the
    // insertions of larger parents since it was last brought up to date, counted by a Fenwick
    // tree over the distinct parents.
    for (size_t holder = 0; holder < 2; ++holder) {
        for (size_t b = holder + 1; b < count; ++b) {
            if (parents[b] < parents[holder]) {
                std::swap(parents[b], parents[holder]);
                std::swap(order[b], order[holder]);
            }
        }
    }
    std::vector<int32_t> distinct(parents.begin() + 1, parents.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const size_t runCount = distinct.size();
    const auto rankOf = [&](int32_t parent) {
        return size_t(std::lower_bound(distinct.begin(), distinct.end(), parent) - distinct.begin());
    };

    std::vector<uint32_t> tree(runCount + 1, 0);
    uint32_t inserted = 0;
    const auto insertedAbove = [&](size_t rank) {
        uint32_t atOrBelow = 0;
        for (size_t i = rank + 1; i > 0; i -= i & (~i + 1))
            atOrBelow += tree[i];
        return inserted - atOrBelow;
    };
    // Sized by resize rather than the constructor: GCC's object-size check at -O3 cannot see
    // that the count of distinct parents is small and rejects the constructor call.
    std::vector<std::vector<int32_t>> runs;
    runs.resize(runCount);
    std::vector<uint32_t> turnsSeen(runCount, 0);
    const auto bringUpToDate = [&](size_t rank) {
        const uint32_t above = insertedAbove(rank);
        std::vector<int32_t>& run = runs[rank];
        if (!run.empty()) {
            const size_t turns = (above - turnsSeen[rank]) % run.size();
            std::rotate(run.begin(), run.begin() + std::ptrdiff_t(turns), run.end());
        }
        turnsSeen[rank] = above;
    };

    runs[rankOf(parents[1])].push_back(order[1]);
    for (size_t a = 2; a < count; ++a) {
        const size_t rank = rankOf(parents[a]);
        bringUpToDate(rank);
        runs[rank].push_back(order[a]);
        ++inserted;
        for (size_t i = rank + 1; i <= runCount; i += i & (~i + 1))
            ++tree[i];
    }
    size_t next = 1;
    for (size_t rank = runCount; rank-- > 0;) {
        bringUpToDate(rank);
        for (int32_t bone : runs[rank])
            order[next++] = bone;
    }
    return order;
}

bool Skeleton::DecodeTransforms(PacketBuffer& buffer)
{
    const uint32_t count = buffer.ReadU16();
    // Kind bytes and the 3N bytes after them must be there before anything is sized by N.
    if (buffer.Remaining() < size_t(count) * 4)
        return false;
    m_kinds.resize(count);
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t byte = buffer.ReadU8();
        const int32_t kind = byte == kRotationAliasByte ? kSkeletonRotationKind : TransformKindOf(byte);
        if (kind < 0)
            return false;
        m_kinds[t] = kind;
    }
    buffer.Skip(size_t(count) * 3);

    m_labelStart.resize(size_t(count) + 1);
    uint32_t total = 0;
    for (uint32_t t = 0; t < count; ++t) {
        m_labelStart[t] = total;
        total += buffer.ReadSmart();
    }
    m_labelStart[count] = total;
    // Every label takes at least one byte.
    if (buffer.HasError() || buffer.Remaining() < total)
        return false;
    m_labels.resize(total);
    m_maxLabel = 0;
    for (uint16_t& label : m_labels) {
        label = buffer.ReadSmart();
        m_maxLabel = std::max<uint32_t>(m_maxLabel, label);
    }
    return !buffer.HasError();
}

bool Skeleton::DecodeBones(PacketBuffer& buffer, std::vector<int32_t>& fileParents)
{
    const uint16_t boneCount = buffer.ReadU16();
    const uint32_t setCount = buffer.ReadU8();
    // The count is a signed 16-bit value in the file's own tools.
    if (buffer.HasError() || boneCount >= 0x8000)
        return false;
    const size_t boneBytes = 2 + size_t(setCount) * (kMatrixBytes + kBoneValueBytes);
    if (buffer.Remaining() < boneBytes * boneCount)
        return false;
    m_boneCount = boneCount;
    fileParents.resize(boneCount);
    m_poseSets.assign(setCount, std::vector<Bone>(boneCount));
    for (uint32_t k = 0; k < boneCount; ++k) {
        fileParents[k] = buffer.ReadS16();
        for (uint32_t set = 0; set < setCount; ++set) {
            Bone& bone = m_poseSets[set][k];
            for (float& value : bone.localMatrix.m)
                value = buffer.ReadF32();
            bone.referenceMatrix = bone.localMatrix;
            (void)Matrix44::Inverse(bone.referenceMatrix);
            bone.worldMatrix = Matrix44 { {} };
            bone.inverseWorldMatrix = Matrix44 { {} };
            for (int v = 2; v >= 0; --v)
                bone.fileValues[v] = buffer.ReadU32();
            bone.parentIndex = fileParents[k];
        }
    }

    const uint32_t boundCount = buffer.ReadU16();
    if (buffer.HasError() || buffer.Remaining() < size_t(boundCount) * 2)
        return false;
    m_boundBones.resize(boundCount);
    for (int32_t& bone : m_boundBones) {
        bone = buffer.ReadU16();
        if (bone >= m_boneCount)
            return false;
    }
    return !buffer.HasError();
}

bool Skeleton::Link(std::vector<int32_t>& fileParents)
{
    const size_t boneCount = size_t(m_boneCount);
    std::vector<int32_t> permutation(boneCount);
    if (m_poseSets.empty()) {
        for (size_t i = 0; i < boneCount; ++i)
            permutation[i] = int32_t(i);
    } else {
        permutation = BoneOrder(fileParents);
    }
    m_bonePosition.assign(boneCount, 0);
    for (size_t j = 0; j < boneCount; ++j)
        m_bonePosition[size_t(permutation[j])] = int32_t(j);
    for (int32_t& bone : m_boundBones)
        bone = m_bonePosition[size_t(bone)];

    // Parents by position. The first bone keeps its stored parent as it is; every other parent
    // is renumbered, and one that names no bone (a second root's -1) becomes bone 0.
    std::vector<int32_t> parents(boneCount);
    for (size_t j = 0; j < boneCount; ++j) {
        const int32_t stored = fileParents[size_t(permutation[j])];
        if (j == 0)
            parents[j] = stored;
        else
            parents[j] = stored >= 0 && size_t(stored) < boneCount ? m_bonePosition[size_t(stored)] : 0;
    }
    if (boneCount > 0 && parents[0] >= m_boneCount)
        return false;
    if (!ParentsFormForest(parents))
        return false;

    // Every set takes the same order, so each one is a tree under the renumbered parents.
    for (std::vector<Bone>& set : m_poseSets) {
        std::vector<Bone> ordered(boneCount);
        for (size_t j = 0; j < boneCount; ++j) {
            ordered[j] = set[size_t(permutation[j])];
            ordered[j].parentIndex = parents[j];
        }
        set.swap(ordered);
        for (Bone& bone : set)
            bone.parent = bone.parentIndex >= 0 ? &set[size_t(bone.parentIndex)] : nullptr;
        for (Bone& bone : set)
            Bone::UpdateWorldMatrix(bone);
    }

    m_boneTransform.assign(boneCount, 0);
    size_t origin = 0;
    for (size_t t = 0; t < m_kinds.size(); ++t) {
        if (m_kinds[t] != kSkeletonOriginKind)
            continue;
        if (origin >= m_boundBones.size())
            return false;
        m_boneTransform[size_t(m_boundBones[origin++])] = int32_t(t);
    }

    m_labelBone.assign(size_t(m_maxLabel) + 1, 0);
    for (size_t i = 0; i < boneCount; ++i) {
        // The transform after a bone's origin is the one whose labels the bone moves.
        const uint32_t moving = uint32_t(m_boneTransform[i]) + 1;
        if (moving >= m_kinds.size())
            return false;
        for (uint16_t label : Labels(moving))
            m_labelBone[label] = int32_t(i);
    }
    return true;
}

bool Skeleton::Decode(int32_t id, PacketBuffer& buffer)
{
    m_ready.store(false, std::memory_order_relaxed);
    m_id = id;
    std::vector<int32_t> fileParents;
    if (!DecodeTransforms(buffer) || !DecodeBones(buffer, fileParents) || buffer.HasError())
        return false;
    if (!Link(fileParents))
        return false;
    m_ready.store(true, std::memory_order_release);
    return true;
}

void Skeleton::ComputePoseMatrix(Matrix44& out, int32_t boneIndex, std::span<const BonePose> poses,
                                 std::span<const Bone> bones)
{
    const auto usable = [&](int32_t i) {
        return i == 0 ? !poses.empty() : i > 0 && size_t(i) < poses.size() && size_t(i) < bones.size();
    };
    out = Matrix44 {};
    int32_t i = boneIndex;
    for (uint32_t step = 0; step < kMaxBoneDepth && usable(i); ++step) {
        Matrix44 product;
        Matrix44::Multiply(product, out, SkeletonPoseLocalMatrix(poses[size_t(i)]));
        out = product;
        if (i == 0)
            break;
        i = bones[size_t(i)].parentIndex;
    }
}

} // namespace hvn

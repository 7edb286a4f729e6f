#include "models/SkeletalAnimation.h"

#include "core/Quaternion.h"
#include "models/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hvn {

namespace {

constexpr int32_t kOriginKind = 0;
constexpr int32_t kTranslationKind = 1;
constexpr int32_t kRotationKind = 2;
constexpr int32_t kScaleKind = 3;
// Below this cosine of the pitch the yaw and roll pair degenerates and yaw is read alone.
constexpr double kVerticalCosine = 0.005;

// Replaces the components that have a keyed curve: curve i counts only when the list holds it.
void ApplyCurves(const std::vector<AnimCurve>& curves, AnimCurveCache* caches, float position, float* components)
{
    for (size_t i = 0; i < curves.size() && i < 3; ++i) {
        if (!curves[i].keys.IsEmpty())
            components[i] = AnimCurve::Evaluate(&curves[i], caches[i], position);
    }
}

} // namespace

std::span<const Bone> SkeletalAnimation::Bones() const
{
    if (!skeleton || variant >= skeleton->PoseSetCount())
        return {};
    return skeleton->PoseSet(variant);
}

CurveCursors::CurveCursors(const SkeletalAnimation& clip)
{
    m_start.reserve(clip.curves.size() + 1);
    uint32_t total = 0;
    for (const auto& list : clip.curves) {
        m_start.push_back(total);
        total += uint32_t(list.size());
    }
    m_start.push_back(total);
    m_caches.resize(total);
}

void SampleCurveClip(const SkeletalAnimation& clip, std::span<BonePose> poses, CurveCursors& cursors, float position)
{
    std::span<const Bone> bones = clip.Bones();
    const Skeleton* skeleton = clip.skeleton.Get();
    for (size_t i = 0; i < poses.size(); ++i) {
        BonePose& pose = poses[i];
        pose = BonePose {};
        if (skeleton == nullptr || i >= bones.size())
            continue;
        const float* m = bones[i].localMatrix.m;
        std::span<const int32_t> boneEntries = skeleton->BoneTransforms();
        uint32_t first = i < boneEntries.size() ? uint32_t(boneEntries[i]) : 0;
        uint32_t count = std::min<uint32_t>(skeleton->TransformCount(), uint32_t(clip.curves.size()));
        for (uint32_t p = first + 1; p < count && skeleton->Kind(p) != kOriginKind; ++p) {
            const std::vector<AnimCurve>& curves = clip.curves[p];
            AnimCurveCache* caches = cursors.Of(p);
            switch (skeleton->Kind(p)) {
            case kTranslationKind: {
                float t[3] = { m[12], m[13], m[14] };
                ApplyCurves(curves, caches, position, t);
                pose.translation = { t[0], t[1], -t[2] };
                break;
            }
            case kRotationKind: {
                // The rest angles come from the reference matrix, the inverse of the bind
                // matrix: its rotation is the transpose of the bind rotation, which is the
                // rotation in the column form that this pitch, yaw and roll split expects.
                const float* r = bones[i].referenceMatrix.m;
                float angles[3];
                double pitch = std::asin(double(r[6]));
                angles[0] = float(-pitch);
                if (std::fabs(std::cos(pitch)) > kVerticalCosine) {
                    angles[1] = float(std::atan2(double(r[2]), double(r[10])));
                    angles[2] = float(std::atan2(double(r[4]), double(r[5])));
                } else {
                    angles[1] = std::atan2(r[1], r[0]);
                    angles[2] = 0.0f;
                }
                ApplyCurves(curves, caches, position, angles);
                Quaternion q = EulerToQuaternion(angles[1], angles[0], angles[2]);
                pose.rotation = { q.x, q.y, -q.z, -q.w };
                break;
            }
            case kScaleKind: {
                float s[3] = { std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]),
                               std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]),
                               std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]) };
                ApplyCurves(curves, caches, position, s);
                pose.scale = { s[0], s[1], s[2] };
                break;
            }
            default:
                break;
            }
        }
    }
}

namespace {

Matrix44 PoseLocalMatrix(const BonePose& pose)
{
    Matrix33 r = QuaternionToMatrix3(pose.rotation);
    Matrix44 local;
    const float scale[3] = { pose.scale.x, pose.scale.y, pose.scale.z };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            local.m[4 * row + column] = r.At(row, column) * scale[column];
        local.m[4 * row + 3] = 0.0f;
    }
    local.m[12] = pose.translation.x;
    local.m[13] = pose.translation.y;
    local.m[14] = pose.translation.z;
    local.m[15] = 1.0f;
    return local;
}

// Skeletons of up to this many bones keep the walk's bookkeeping on the stack.
constexpr size_t kInlineWorldBones = 64;

enum class WorldState : uint8_t { Pending, OnWalk, Done };

} // namespace

void BuildWorldMatrices(std::span<Matrix44> out, std::span<const BonePose> poses, std::span<const Bone> bones)
{
    const size_t count = std::min(out.size(), poses.size());
    WorldState inlineStates[kInlineWorldBones];
    uint32_t inlineChain[kInlineWorldBones];
    std::vector<WorldState> heapStates;
    std::vector<uint32_t> heapChain;
    WorldState* state = inlineStates;
    uint32_t* chain = inlineChain;
    if (count > kInlineWorldBones) {
        heapStates.resize(count);
        heapChain.resize(count);
        state = heapStates.data();
        chain = heapChain.data();
    }
    std::fill(state, state + count, WorldState::Pending);
    auto parentOf = [&](size_t i) -> int64_t {
        int32_t parent = i < bones.size() ? bones[i].parentIndex : -1;
        return i == 0 || parent < 0 || size_t(parent) >= count ? -1 : int64_t(parent);
    };
    for (size_t i = 0; i < count; ++i) {
        if (state[i] == WorldState::Done)
            continue;
        // Walk up to the first computed ancestor or a root, then compute back down.
        size_t length = 0;
        size_t bone = i;
        bool fromRoot = true;
        for (;;) {
            state[bone] = WorldState::OnWalk;
            chain[length++] = uint32_t(bone);
            int64_t parent = parentOf(bone);
            if (parent < 0 || state[size_t(parent)] == WorldState::OnWalk)
                break;
            if (state[size_t(parent)] == WorldState::Done) {
                fromRoot = false;
                break;
            }
            bone = size_t(parent);
        }
        for (size_t k = length; k-- > 0;) {
            size_t b = chain[k];
            Matrix44 local = PoseLocalMatrix(poses[b]);
            if (k == length - 1 && fromRoot)
                out[b] = local;
            else
                Matrix44::Multiply(out[b], local, out[size_t(parentOf(b))]);
            state[b] = WorldState::Done;
        }
    }
}

const Matrix44& AxisFlip()
{
    static const Matrix44 flip { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1 } };
    return flip;
}

Matrix44 SkinningMatrix(const Bone& bone, const Matrix44& world)
{
    Matrix44 flipped;
    // The inverse of the bone's bind world matrix (which carries the file-to-model mirror at the
    // root): a pose equal to the bind pose skins every vertex to where it already is.
    Matrix44::Multiply(flipped, bone.inverseWorldMatrix, AxisFlip());
    Matrix44 skin;
    Matrix44::Multiply(skin, flipped, world);
    return skin;
}

} // namespace hvn

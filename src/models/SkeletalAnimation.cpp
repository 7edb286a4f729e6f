#include "models/SkeletalAnimation.h"

#include "core/Quaternion.h"
#include "models/Skeleton.h"

#include <cmath>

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
                float angles[3];
                double pitch = std::asin(double(m[6]));
                angles[0] = float(-pitch);
                if (std::fabs(std::cos(pitch)) > kVerticalCosine) {
                    angles[1] = float(std::atan2(double(m[2]), double(m[10])));
                    angles[2] = float(std::atan2(double(m[4]), double(m[5])));
                } else {
                    angles[1] = std::atan2(m[1], m[0]);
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

void BuildWorldMatrices(std::span<Matrix44> out, std::span<const BonePose> poses, std::span<const Bone> bones)
{
    for (size_t i = 0; i < poses.size() && i < out.size(); ++i) {
        const BonePose& pose = poses[i];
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
        int32_t parent = i < bones.size() ? bones[i].parentIndex : -1;
        if (i == 0 || parent < 0 || size_t(parent) >= i)
            out[i] = local;
        else
            Matrix44::Multiply(out[i], local, out[size_t(parent)]);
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
    Matrix44::Multiply(flipped, bone.referenceMatrix, AxisFlip());
    Matrix44 skin;
    Matrix44::Multiply(skin, flipped, world);
    return skin;
}

} // namespace hvn

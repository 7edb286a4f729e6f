/*
 * Writes bone poses from three kinds of source: a clip sampled at the animation clock, a held span
 * of poses, and a crossfade that drives two other sources through the same interface. The
 * crossfade asks each side for its info first, because a side on the empty skeleton has nothing to
 * blend, and runs both sides only when a real mix is needed. Its source pointers start out null
 * and are used unchecked, so Set must come before Evaluate or GetInfo.
 */
#include "models/PoseSources.h"

#include "models/AnimationNodes.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

#include <algorithm>

namespace hvn {

namespace {

// Crossfades blend two whole poses; larger skeletons spill to the heap.
constexpr uint32_t kInlinePoses = 64;

// A working pose of `count` neutral entries, inline up to kInlinePoses.
class WorkingPose {
public:
    explicit WorkingPose(uint32_t count)
    {
        if (count > kInlinePoses) {
            m_heap.resize(count);
            m_data = m_heap.data();
        } else {
            std::fill_n(m_inline, count, BonePose {});
            m_data = m_inline;
        }
    }
    // m_data may point into the object itself, so a copy would still refer to the original's
    // inline array.
    WorkingPose(const WorkingPose&) = delete;
    WorkingPose& operator=(const WorkingPose&) = delete;

    [[nodiscard]] BonePose* Data() { return m_data; }

private:
    BonePose m_inline[kInlinePoses];
    std::vector<BonePose> m_heap;
    BonePose* m_data = nullptr;
};

} // namespace

const Skeleton& EmptySkeleton()
{
    // One static object gives the single address that IsEmpty compares against.
    static const Skeleton empty;
    return empty;
}

PoseSourceInfo PoseSourceInfo::Of(const AnimatedMesh* asset)
{
    if (asset == nullptr || !asset->Clip())
        return {};
    PoseSourceInfo info;
    info.clip = asset->Clip();
    // The raw pointer relies on info.clip, which keeps the clip and its skeleton reference alive.
    info.skeleton = info.clip->skeleton ? info.clip->skeleton.Get() : &EmptySkeleton();
    info.variant = info.clip->variant;
    return info;
}

bool PoseSourceInfo::SameSkeleton(const PoseSourceInfo& other) const
{
    return skeleton->Id() == other.skeleton->Id();
}

std::span<const Bone> PoseSourceInfo::Bones() const
{
    if (variant >= skeleton->PoseSetCount())
        return {};
    return skeleton->PoseSet(variant);
}

uint32_t PoseSourceInfo::BoneCount() const
{
    // Clamped before the cast, since -1 would otherwise become 4294967295 bones.
    return uint32_t(std::max(skeleton->BoneCount(), 0));
}

void BakedAssetSource::Configure(const AnimationRequest& request)
{
    play = request;
    info = PoseSourceInfo::Of(request.asset.Get());
}

void BakedAssetSource::Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext*, const Matrix44*)
{
    (void)SampleBakedPoses(play, AnimationClock::Now(), { pose, count });
}

PoseSourceInfo BakedAssetSource::GetInfo() const
{
    return play.asset ? info : PoseSourceInfo {};
}

void HeldPoseSource::Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext*, const Matrix44*)
{
    std::copy_n(held.begin(), std::min<size_t>(count, held.size()), pose);
}

float CrossfadeWeight(CrossfadeCurve curve, float t)
{
    switch (curve) {
    case CrossfadeCurve::Smoothstep:
        // At t = 0.25 this gives 0.0625 * 2.5 = 0.15625, and the smootherstep below about 0.104.
        return t * t * (3.0f - 2.0f * t);
    case CrossfadeCurve::Smootherstep:
        return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
    case CrossfadeCurve::Switch:
    case CrossfadeCurve::Linear:
        break;
    }
    return t;
}

void PoseCrossfade::Set(PoseSource* fromSource, PoseSource* toSource, CrossfadeCurve fadeCurve, int64_t fadeStart,
                        int64_t fadeDuration)
{
    from = fromSource;
    to = toSource;
    curve = fadeCurve;
    start = fadeStart;
    duration = fadeDuration;
}

void PoseCrossfade::Evaluate(uint32_t count, BonePose* pose, const AnimationUpdateContext* context,
                             const Matrix44* passThrough)
{
    const uint64_t now = AnimationClock::Now();
    // With start 1000 and duration 200, a clock of 1050 gives t = 0.25, and 1200 is already
    // outside, giving 1. A zero duration is divided by only while the clock is behind the start,
    // and the clamp turns that result into 0.
    const uint64_t end = uint64_t(start) + uint64_t(duration);
    const bool inside = now < end;
    // A clock behind the start (set back by its owner) counts as the start.
    const float t = inside ? std::max(float(int64_t(now - uint64_t(start))) / float(duration), 0.0f) : 1.0f;
    const bool toEmpty = to->GetInfo().IsEmpty();
    // A switch ignores the time: the target takes over at once unless it has no pose.
    if (curve == CrossfadeCurve::Switch) {
        (toEmpty ? from : to)->Evaluate(count, pose, context, passThrough);
        return;
    }
    if (inside && t == 0.0f) {
        from->Evaluate(count, pose, context, passThrough);
        return;
    }
    if (toEmpty) {
        from->Evaluate(count, pose, context, passThrough);
        return;
    }
    if (t == 1.0f || from->GetInfo().IsEmpty()) {
        to->Evaluate(count, pose, context, passThrough);
        return;
    }
    // Sources may leave entries past their own bones unwritten, so each side gets its own neutral
    // pose and those entries blend as neutral rather than as stale data.
    WorkingPose a(count);
    WorkingPose b(count);
    from->Evaluate(count, a.Data(), context, passThrough);
    to->Evaluate(count, b.Data(), context, passThrough);
    BlendBonePoses(count, pose, a.Data(), b.Data(), CrossfadeWeight(curve, t));
}

PoseSourceInfo PoseCrossfade::GetInfo() const
{
    // The `from` side's info wins whenever it has a skeleton, even after the fade has ended.
    PoseSourceInfo info = from->GetInfo();
    return info.IsEmpty() ? to->GetInfo() : info;
}

} // namespace hvn

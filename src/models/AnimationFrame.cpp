/*
 * Builds the samples of one animation frame, either from a packed frame file or by sampling curves
 * at a time. Both paths clear the ready flag, take a reference to the skeleton, walk its
 * transforms in order and emit one sample for each transform the frame moves, so the samples end
 * up sorted by transform id. The ready flag is set last with release order, which lets a reader
 * that sees it through IsReady() also see the finished samples. A refused build leaves the sample
 * list empty and the flag false.
 */
#include "models/AnimationFrame.h"

#include "core/Matrix33.h"
#include "core/PacketBuffer.h"
#include "models/Skeleton.h"

#include <numbers>

namespace hvn {

namespace {

constexpr int32_t kFrameOrigin = 0;
constexpr int32_t kFrameTranslation = 1;
constexpr int32_t kFrameRotation = 2;
constexpr int32_t kScale = 3;
constexpr int32_t kColour = 7;
constexpr int32_t kFrameTextureRotation = 9;
constexpr int32_t kTextureScale = 10;

// Sines and cosines are stored as multiples of 1/16383, scales as multiples of 1/128 (so the
// default 128 is 1), texture turns as multiples of pi/16383.
constexpr float kUnitScale = 1.0f / 16383.0f;
// 0.0078125 is 1/128, so a stored scale of 192 becomes 1.5.
constexpr float kScaleUnit = 0.0078125f;
constexpr float kTurnUnit = float(std::numbers::pi / 16383.0);
// The value of an axis the file leaves out: 16383 times 1/16383 is a cosine of 1, which together
// with a sine of 0 means no turn.
constexpr int32_t kUnitCosine = 16383;
constexpr int32_t kUnitScaleValue = 128;
// Kind 7 carries a second value per axis from this version on.
constexpr uint8_t kPairedColourVersion = 2;

// The matrices of no bone: channels sampled before the first origin, and kinds that need none.
const BoneChannelFrame kNoBoneFrame {};

bool IsScaleKind(int32_t kind)
{
    return kind == kScale || kind == kTextureScale;
}

} // namespace

bool AnimationFrame::Decode(SharedPtr<const Skeleton> skeleton, PacketBuffer& buffer)
{
    m_ready.store(false, std::memory_order_relaxed);
    m_skeleton = std::move(skeleton);
    m_samples.clear();
    if (!m_skeleton || !m_skeleton->IsReady())
        return false;
    const Skeleton& base = *m_skeleton;

    const uint8_t version = buffer.ReadU8();
    buffer.Skip(2);
    const uint32_t count = buffer.ReadU16();
    // This test must come before the flag pointer is used: it keeps the flag bytes inside the
    // buffer and gives each index t a transform in the skeleton.
    if (buffer.HasError() || count > base.TransformCount() || buffer.Remaining() < count)
        return false;
    const size_t flagsAt = size_t(buffer.Position());
    const uint8_t* flags = buffer.Data() + flagsAt;
    // Values follow the flag bytes and are read by a second cursor while the flags are walked.
    PacketBuffer values = PacketBuffer::View(flags + count, buffer.Length() - flagsAt - count);

    // Counting the non-zero flags first gives the exact number of samples, so the vector is
    // allocated once.
    size_t sampleCount = 0;
    for (uint32_t t = 0; t < count; ++t)
        sampleCount += flags[t] != 0;
    m_samples.reserve(sampleCount);

    // lastOrigin is the latest origin transform passed, and usedOrigin is the latest one that the
    // frame moves itself or that a sample was linked to.
    int32_t lastOrigin = -1;
    int32_t usedOrigin = -1;
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t flag = flags[t];
        const int32_t kind = base.Kind(t);
        // This comes before the skip below because an origin the frame does not move still becomes
        // the current one for later transforms.
        if (kind == kFrameOrigin)
            lastOrigin = int32_t(t);
        if (flag == 0)
            continue;

        // A flag may carry mode bits and no axis bits. The sample then holds these neutral values:
        // 1 after scaling for scales, 0 for the rest.
        const int32_t fallback = IsScaleKind(kind) ? kUnitScaleValue : 0;
        int32_t value[3] = { fallback, fallback, fallback };
        int32_t cosine[3] = { kUnitCosine, kUnitCosine, kUnitCosine };
        for (int axis = 0; axis < 3; ++axis) {
            if (!(flag & (1 << axis)))
                continue;
            value[axis] = values.ReadSmartSigned();
            // The second value of an axis follows its first directly, so it has to be read even
            // when it is dropped, or every later value would be misread.
            if (kind == kFrameRotation)
                cosine[axis] = values.ReadSmartSigned();
            else if (kind == kColour && version >= kPairedColourVersion)
                (void)values.ReadSmartSigned();
        }
        if (kind == kFrameOrigin)
            usedOrigin = int32_t(t);

        AnimationSample& sample = m_samples.emplace_back();
        sample.id = int32_t(t);
        sample.value = { float(value[0]), float(value[1]), float(value[2]) };
        // Flag 11 (binary 01011) announces x and y and gives mode 1.
        sample.mode = (flag >> 3) & 3;
        sample.link = -1;
        // Say origin 4 has flag 0 and transforms 5 and 6 are a moved translation and rotation.
        // Transform 5 sees usedOrigin -1 below lastOrigin 4 and gets link 4; transform 6 then sees
        // 4 and 4 and stays unlinked. Had the frame moved origin 4 itself, neither would be
        // linked.
        if ((kind == kFrameTranslation || kind == kFrameRotation || kind == kScale) && usedOrigin < lastOrigin) {
            sample.link = lastOrigin;
            usedOrigin = lastOrigin;
        }
        switch (kind) {
        case kFrameRotation:
            sample.value = sample.value * kUnitScale;
            sample.cosines = Vector3f { float(cosine[0]), float(cosine[1]), float(cosine[2]) } * kUnitScale;
            Matrix33ToQuaternion(sample.rotation, Matrix33::FromEulerSinCos(sample.value, sample.cosines));
            break;
        case kScale:
        case kTextureScale:
            sample.value = sample.value * kScaleUnit;
            break;
        case kFrameTextureRotation:
            sample.value = { -sample.value.x * kTurnUnit, sample.value.y * kTurnUnit, sample.value.z * kTurnUnit };
            break;
        case kFrameOrigin:
        case kFrameTranslation:
            sample.value.y = -sample.value.y;
            break;
        default:
            break;
        }
    }
    // One check after the walk covers every read above; a frame cut short must not keep the
    // samples made from failed reads.
    if (values.HasError()) {
        m_samples.clear();
        return false;
    }
    // The values were read through a separate view, so the caller's buffer is moved past the flags
    // and the values consumed, ready for whatever follows.
    buffer.SetPosition(flagsAt + count + values.Position());
    m_ready.store(true, std::memory_order_release);
    return true;
}

bool AnimationFrame::FromCurves(SharedPtr<const Skeleton> skeleton, const CurveAnimationChannels& animation,
                                std::span<AnimationChannelCursors> cursors, float t,
                                std::span<BoneChannelFrame> boneFrames)
{
    m_ready.store(false, std::memory_order_relaxed);
    m_skeleton = std::move(skeleton);
    m_samples.clear();
    if (!m_skeleton || !m_skeleton->IsReady())
        return false;
    const Skeleton& base = *m_skeleton;
    const std::span<const AnimationChannelCurves> channels = animation.channels;
    if (channels.size() > base.TransformCount() || cursors.size() < channels.size())
        return false;

    // The vector gets its final size here, and the loop below fills one slot through next for each
    // channel that passes the same curveCount test.
    size_t sampleCount = 0;
    for (const AnimationChannelCurves& channel : channels)
        sampleCount += channel.curveCount > 0;
    m_samples.assign(sampleCount, AnimationSample {});

    const Bone* bone = nullptr;
    // The matrices of the current bone: its entry of boneFrames, or this frame's own; prepared
    // when the bone's first translation or rotation is sampled.
    BoneChannelFrame local;
    BoneChannelFrame* prepared = &local;
    Vector3f pivot;
    size_t origin = 0;
    size_t next = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        const int32_t kind = base.Kind(uint32_t(i));
        if (kind == kFrameOrigin) {
            // The pose set is checked only when an origin needs it, so channels without any origin
            // are accepted with any poseSet.
            if (animation.poseSet >= base.PoseSetCount()) {
                m_samples.clear();
                return false;
            }
            // Decode made sure every origin has a bound bone inside the set.
            const size_t bound = origin++;
            // BoundBones lists one bone per origin in transform order, which is why origin counts
            // every origin met, with or without curves.
            bone = &base.PoseSet(animation.poseSet)[size_t(base.BoundBones()[bound])];
            pivot = { bone->worldMatrix.m[12], bone->worldMatrix.m[13], bone->worldMatrix.m[14] };
            prepared = bound < boneFrames.size() ? &boneFrames[bound] : &local;
        }
        if (channels[i].curveCount == 0)
            continue;
        if (bone && (kind == kFrameTranslation || kind == kFrameRotation)) {
            // Entries of the caller's buffer survive from frame to frame, so a bone is prepared
            // once per bake. The local entry serves one bone after another and is prepared again
            // whenever the bone changes. A buffer used for another pose set or skeleton would hold
            // the wrong bones.
            if (prepared->bone != bone)
                prepared->Prepare(*bone);
            AnimationChannel::Sample(m_samples[next++], kind, int32_t(i), channels[i], cursors[i], pivot, t, *prepared);
        } else {
            AnimationChannel::Sample(m_samples[next++], kind, int32_t(i), channels[i], cursors[i], pivot, t, kNoBoneFrame);
        }
    }
    m_ready.store(true, std::memory_order_release);
    return true;
}

void AnimationFrameRef::Assign(AnimationFrameRef& dest, const AnimationFrameRef& source)
{
    dest.frameSet = source.frameSet;
    dest.frame = source.frame;
    dest.nextFrame = source.nextFrame;
    dest.flag = source.flag;
    // The skeleton is read from the frame set just copied, so the reference cannot pair a frame
    // set with another set's skeleton.
    if (dest.frameSet) {
        dest.skeleton = dest.frameSet->skeleton;
        dest.skeletonFlag = dest.frameSet->skeletonFlag;
    } else {
        dest.skeleton = nullptr;
        dest.skeletonFlag = 0;
    }
}

} // namespace hvn

/*
 * Evaluates playing animations into bone transforms and material parameters. A node's Update turns
 * its play request and the clock into a pair of keys or a clip position and stores a pose; its
 * write methods then copy that pose into the output slots a BoneMap names, so Update comes first.
 * The exception is a matrix node that is not eager, which evaluates inside the write. Layered
 * nodes run two channel nodes over one shared pose buffer. Slots that do not fit the output are
 * not written, and bones a pose lacks read as identity.
 */
#include "models/AnimationNodes.h"

#include "models/AnimationChannel.h"
#include "models/AnimationFrame.h"
#include "models/BoneMap.h"
#include "models/KeyframeTrack.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// Below this sine of the angle between two rotations slerp divides by almost nothing.
constexpr float kSlerpMinSine = 1e-5f;

// Floats per entry. Indices and slots elsewhere count entries, so they are multiplied by this to
// reach a float.
uint32_t Width(MaterialParamKind kind)
{
    return kind == MaterialParamKind::Colour ? 4 : 8;
}

const float* DefaultEntry(MaterialParamKind kind)
{
    return kind == MaterialParamKind::Colour ? PoseBuffer::kDefaultColour : PoseBuffer::kDefaultTexture;
}

const float* Entries(const PoseBuffer& pose, MaterialParamKind kind)
{
    return kind == MaterialParamKind::Colour ? pose.Colours() : pose.Textures();
}

uint64_t FloatCount(const PoseBuffer& pose, MaterialParamKind kind)
{
    return kind == MaterialParamKind::Colour ? pose.ColourFloatCount() : pose.TextureFloatCount();
}

// Entry `entry` of out, or null when it does not fit.
float* OutEntry(std::span<float> out, uint64_t entry, uint32_t width)
{
    // The test is on the end of the entry: with 16 floats and width 8, entry 1 ends at 16 and
    // fits, while entry 2 would need 24.
    return (entry + 1) * width <= out.size() ? out.data() + entry * width : nullptr;
}

// The entry of a pose at source, or the default entry when the pose does not hold it.
const float* PoseEntry(const PoseBuffer& pose, uint64_t source, MaterialParamKind kind)
{
    uint32_t width = Width(kind);
    return (source + 1) * width <= FloatCount(pose, kind) ? Entries(pose, kind) + source * width : DefaultEntry(kind);
}

BoneTransform TransformOf(const PoseBuffer& pose, uint64_t bone)
{
    return bone < pose.TransformCount() ? pose.Transforms()[bone] : BoneTransform::Identity();
}

BoneTransform Lerp(const BoneTransform& a, const BoneTransform& b, float t)
{
    BoneTransform result;
    for (int i = 0; i < 9; ++i)
        result.linear[i] = a.linear[i] + (b.linear[i] - a.linear[i]) * t;
    for (int i = 0; i < 3; ++i)
        result.translation[i] = a.translation[i] + (b.translation[i] - a.translation[i]) * t;
    return result;
}

// An index beyond the flags counts as not set, so a key with fewer flags than entries blends
// normally.
bool FlagSet(std::span<const uint8_t> flags, uint64_t index, uint8_t bit)
{
    return index < flags.size() && (flags[index] & bit) != 0;
}

// Whether a blend of two matrix keyframes keeps a's value for bone j.
bool HoldsBone(const MatrixKeyframe& a, const MatrixKeyframe& b, uint64_t j)
{
    return (j < a.Pose().TransformCount() && FlagSet(a.BoneFlags(), j, uint8_t(kHoldIntoNext)))
        || (j < b.Pose().TransformCount() && FlagSet(b.BoneFlags(), j, uint8_t(kHoldFromPrevious)));
}

// Restores each float by its place within its entry, so every colour and texture entry starts from
// the default, whatever the last update left there.
void ResetPose(PoseBuffer& pose)
{
    for (uint64_t i = 0; i < pose.TransformCount(); ++i)
        pose.Transforms()[i] = BoneTransform::Identity();
    for (uint64_t i = 0; i < pose.ColourFloatCount(); ++i)
        pose.Colours()[i] = PoseBuffer::kDefaultColour[i % 4];
    for (uint64_t i = 0; i < pose.TextureFloatCount(); ++i)
        pose.Textures()[i] = PoseBuffer::kDefaultTexture[i % 8];
}

// Readiness is tested before the skeleton is touched, because the frame's contents may be read
// only once the flag is seen set.
const AnimationFrame* ReadyFrame(const AnimatedMesh& asset, int32_t index)
{
    const AnimationFrame* frame = asset.Frame(index);
    return frame != nullptr && frame->IsReady() && frame->GetSkeleton() ? frame : nullptr;
}

void Raise(TargetIndexMaxima& into, const TargetIndexMaxima& from)
{
    into.bones = std::max(into.bones, from.bones);
    into.colours = std::max(into.colours, from.colours);
    into.textures = std::max(into.textures, from.textures);
}

// The largest targets that another play request reaches at this time, used to make room for it in
// a shared pose buffer. An empty or stopped request adds nothing beyond the default maxima.
TargetIndexMaxima PlayMaxima(const AnimationRequest& play, uint64_t now)
{
    if (!play.asset || play.Stopped())
        return {};
    KeyframePair pair = play.asset->FindKeyframePair(play, now);
    return AnimationPair::MaxTargetIndices(ReadyFrame(*play.asset, pair.a), ReadyFrame(*play.asset, pair.b));
}

AnimationSample DefaultChannel(uint32_t index, int32_t kind)
{
    AnimationSample channel;
    channel.id = int32_t(index);
    // A missing scale has to stand for 1, since 0 would blend the target towards nothing.
    bool scale = kind == int32_t(TransformKind::Scale) || kind == int32_t(TransformKind::TextureScale);
    channel.value = scale ? Vector3f { 1, 1, 1 } : Vector3f {};
    return channel;
}

// The sample of channel i at the cursor, advancing past it; null when the frame lacks it.
const AnimationSample* TakeChannel(std::span<const AnimationSample> samples, size_t& cursor, uint32_t i)
{
    // Samples are sorted by channel; one that repeats a channel already passed is skipped.
    while (cursor < samples.size() && uint32_t(samples[cursor].id) < i)
        ++cursor;
    // When the next sample belongs to a later channel the cursor stays put, so that sample is
    // still there when the walk reaches its channel.
    if (cursor < samples.size() && uint32_t(samples[cursor].id) == i)
        return &samples[cursor++];
    return nullptr;
}

// The world matrices of one skeleton for one update or write: room for 64 on the stack, the
// heap beyond, so that the common skeleton allocates nothing per frame.
class WorldMatrixWork {
public:
    explicit WorldMatrixWork(size_t count) : m_count(count)
    {
        // 64 matrices still fit inline; the 65th moves the whole set to the heap, so the span is
        // contiguous in both cases.
        if (count > kInline)
            m_heap.resize(count);
    }
    // The span points into this object and is valid only while the object lives.
    [[nodiscard]] std::span<Matrix44> Matrices() { return { m_count > kInline ? m_heap.data() : m_inline, m_count }; }

private:
    static constexpr size_t kInline = 64;
    Matrix44 m_inline[kInline];
    std::vector<Matrix44> m_heap;
    size_t m_count;
};

// The map's key is looked up in the clip's skeleton to get a bone position. Without a skeleton
// skin receives -1, so the callable must accept a negative bone; the ones passed in this code
// answer identity for it.
template <typename World>
void WriteSkinned(std::span<BoneTransform> out, const BoneMap& map, const SkeletalAnimation& clip, const World& skin)
{
    for (const BoneMapEntry& pair : map.entries) {
        if (pair.slot >= out.size())
            continue;
        int32_t bone = clip.skeleton ? clip.skeleton->BonePosition(pair.key) : -1;
        out[pair.slot] = skin(bone);
    }
}

// The map's first bone alone, written to slot 0.
BoneMap FirstBoneOnly(const BoneMap& map)
{
    BoneMap one;
    // The bone moves to slot 0 because the caller offers an output of exactly one transform.
    if (!map.entries.IsEmpty())
        one.Insert(map.entries[0].key, 0);
    return one;
}

// point x the transform a node's write gives the map's first bone (identity when it writes none).
template <typename Write>
void TransformByFirstBone(Vector3f& point, const BoneMap& map, const Write& write)
{
    BoneTransform m = BoneTransform::Identity();
    write(std::span<BoneTransform>(&m, 1), FirstBoneOnly(map));
    point = ApplyBoneTransform(m, point);
}

} // namespace

Vector3f ApplyBoneTransform(const BoneTransform& m, const Vector3f& p)
{
    const float* l = m.linear;
    // linear holds the images of the x, y and z axes one after the other: the point (1, 0, 0)
    // becomes l[0], l[1], l[2] plus the translation.
    return { l[0] * p.x + l[3] * p.y + l[6] * p.z + m.translation[0],
             l[1] * p.x + l[4] * p.y + l[7] * p.z + m.translation[1],
             l[2] * p.x + l[5] * p.y + l[8] * p.z + m.translation[2] };
}

// The time is passed on because a node that is not eager evaluates its keys during the write.
void MatrixKeyframeNode::TransformPoint(Vector3f& point, const BoneMap& map, uint64_t now) const
{
    TransformByFirstBone(point, map, [&](std::span<BoneTransform> out, const BoneMap& one) {
        WriteBoneTransforms(out, one, now);
    });
}

void ChannelKeyframeNode::TransformPoint(Vector3f& point, const BoneMap& map) const
{
    TransformByFirstBone(point, map, [&](std::span<BoneTransform> out, const BoneMap& one) {
        WriteBoneTransforms(out, one);
    });
}

void LayeredKeyframeNode::TransformPoint(Vector3f& point, const BoneMap& map) const
{
    TransformByFirstBone(point, map, [&](std::span<BoneTransform> out, const BoneMap& one) {
        WriteBoneTransforms(out, one);
    });
}

void BakedClipNode::TransformPoint(Vector3f& point, const BoneMap& map) const
{
    TransformByFirstBone(point, map, [&](std::span<BoneTransform> out, const BoneMap& one) {
        WriteBoneTransforms(out, one);
    });
}

// An output that is not a whole number of entries is still filled to its end, with the first
// floats of one more default entry.
void WriteDefaultMaterialParams(std::span<float> out, MaterialParamKind kind)
{
    uint32_t width = Width(kind);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = DefaultEntry(kind)[i % width];
}

// Keeps the three axis rows and the translation row; the fourth column (elements 3, 7, 11 and 15)
// has no place in a BoneTransform.
BoneTransform ToBoneTransform(const Matrix44& m)
{
    return { { m.m[0], m.m[1], m.m[2], m.m[4], m.m[5], m.m[6], m.m[8], m.m[9], m.m[10] }, { m.m[12], m.m[13], m.m[14] } };
}

// Turns elapsed time into a frame index plus fraction. With 10 frames and 250,000,000 ns the raw
// position is 12.5. A loop length of 4 repeats frames 6 to 9, so 12 becomes (12 - 6) % 4 + 6 = 8
// and the answer is 8.5. Playing once clamps to frame 9 with fraction 1, which gives 10.0. A loop
// length above the frame count leaves the position unwrapped, so callers that index frames must
// clamp.
float ClipFramePosition(uint64_t elapsed, uint32_t frameCount, int32_t loopLength, int32_t mode)
{
    float position = float(elapsed) * kFramesPerNanosecond;
    float whole = std::floor(position);
    float fraction = position - whole;
    auto k = uint32_t(whole);
    // A loop length of 0 would divide below; it, and any other length that is not positive,
    // plays once.
    if (mode == kPlayOnceMode || loopLength <= 0) {
        if (frameCount == 0)
            return 0.0f;
        // Index plus fraction then equals frameCount, the very end of the clip, and stays there
        // however long the request keeps playing.
        if (k >= frameCount) {
            k = frameCount - 1;
            fraction = 1.0f;
        }
    } else if (uint32_t(loopLength) <= frameCount) {
        uint32_t loopStart = frameCount - uint32_t(loopLength);
        if (k >= loopStart)
            k = (k - loopStart) % uint32_t(loopLength) + loopStart;
    }
    return float(k) + fraction;
}

namespace {

// The slerp on plain floats: a quaternion passed or returned by value travels in two register
// pairs that the compiler packs through the stack, and reading the packed value back stalls on
// the store. Inlined into the channel loop, nothing of it leaves registers.
inline void SlerpShorterInto(const Quaternion& a, const Quaternion& b, float t, Quaternion& out)
{
    float bx = b.x, by = b.y, bz = b.z, bw = b.w;
    float d = a.x * bx + a.y * by + a.z * bz + a.w * bw;
    // A quaternion and its negation are the same rotation. A negative dot product means the long
    // way round, so b is negated to blend along the shorter arc.
    if (d < 0.0f) {
        d = -d;
        bx = -bx, by = -by, bz = -bz, bw = -bw;
    }
    // Rounding can push the dot product of two nearly equal unit quaternions just above 1, where
    // acos and the square root would give NaN.
    float angle = d > 1.0f ? 0.0f : std::acos(d);
    // The sine of the angle whose cosine is d, without a second trigonometric call.
    float sine = d > 1.0f ? 0.0f : std::sqrt(1.0f - d * d);
    // Nearly equal rotations are blended linearly, which at such small angles matches the slerp
    // closely and avoids the division by sine.
    if (d > 1.0f || sine < kSlerpMinSine) {
        out = { a.x + (bx - a.x) * t, a.y + (by - a.y) * t, a.z + (bz - a.z) * t, a.w + (bw - a.w) * t };
        return;
    }
    // sin((1 - t) angle) = sin(angle) cos(t angle) - cos(angle) sin(t angle), with cos(angle) = d:
    // both weights from one sine and cosine of the same argument.
    const float turned = t * angle;
    const float sinTurned = std::sin(turned);
    const float cosTurned = std::cos(turned);
    // The weights for a 60 degree angle and t = 0.5: wb = 0.5 / 0.866 = 0.577 and wa = 0.866 - 0.5
    // * 0.577 = 0.577, an even mix. At t = 0 they are 0 and 1, at t = 1 they are 1 and 0.
    float wb = sinTurned / sine;
    float wa = cosTurned - d * wb;
    out = { a.x * wa + bx * wb, a.y * wa + by * wb, a.z * wa + bz * wb, a.w * wa + bw * wb };
}

} // namespace

Quaternion SlerpShorter(const Quaternion& a, const Quaternion& b, float t)
{
    Quaternion out;
    SlerpShorterInto(a, b, t, out);
    return out;
}

// An eager node evaluates all bones here and stores them in its pose. Any other node only marks
// itself evaluated and leaves the work to the write, which then computes just the bones its map
// asks for.
void MatrixKeyframeNode::Update(uint64_t now, uint32_t modelBoneCount)
{
    if (!eager) {
        evaluated = true;
        return;
    }
    pose.Grow(modelBoneCount);
    KeyframePair pair = play.asset ? play.asset->FindKeyframePair(play, now) : KeyframePair {};
    const MatrixKeyframe* a = play.asset ? play.asset->Key(pair.a) : nullptr;
    const MatrixKeyframe* b = play.asset ? play.asset->Key(pair.b) : nullptr;
    // Both lookups may answer null, for instance without an asset or with a pair index of -1. No
    // key, like a stopped request, puts every bone at identity.
    if (play.Stopped() || (a == nullptr && b == nullptr)) {
        for (uint64_t i = 0; i < pose.TransformCount(); ++i)
            pose.Transforms()[i] = BoneTransform::Identity();
    } else if (a == nullptr || b == nullptr) {
        // With a single key there is nothing to blend towards, so it is copied as it is.
        const MatrixKeyframe* only = a != nullptr ? a : b;
        pose.Grow(only->Pose().TransformCount());
        only->CopyTransforms(pose);
    } else {
        // The earlier key decides how many bones are blended; one that the later key lacks blends
        // towards identity.
        uint64_t count = a->Pose().TransformCount();
        pose.Grow(count);
        for (uint64_t j = 0; j < count; ++j) {
            BoneTransform from = TransformOf(a->Pose(), j);
            pose.Transforms()[j] = HoldsBone(*a, *b, j) ? from : Lerp(from, TransformOf(b->Pose(), j), pair.t);
        }
    }
    evaluated = true;
}

// An eager node reads the pose its last Update stored and ignores now. Otherwise the key pair is
// found again for now and each mapped bone is blended straight into the output, with the same hold
// and blend rules as Update.
void MatrixKeyframeNode::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map, uint64_t now) const
{
    if (eager) {
        for (const BoneMapEntry& entry : map.entries) {
            if (entry.slot < out.size())
                out[entry.slot] = TransformOf(pose, entry.key);
        }
        return;
    }
    KeyframePair pair = play.asset ? play.asset->FindKeyframePair(play, now) : KeyframePair {};
    const MatrixKeyframe* a = play.asset ? play.asset->Key(pair.a) : nullptr;
    const MatrixKeyframe* b = play.asset ? play.asset->Key(pair.b) : nullptr;
    if (play.Stopped() || (a == nullptr && b == nullptr)) {
        for (const BoneMapEntry& entry : map.entries) {
            if (entry.slot < out.size())
                out[entry.slot] = BoneTransform::Identity();
        }
        return;
    }
    if (a == nullptr || b == nullptr) {
        (a != nullptr ? a : b)->CopyTransformsMapped(out, map);
        return;
    }
    for (const BoneMapEntry& entry : map.entries) {
        if (entry.slot >= out.size())
            continue;
        BoneTransform from = TransformOf(a->Pose(), entry.key);
        out[entry.slot] = HoldsBone(*a, *b, entry.key) ? from : Lerp(from, TransformOf(b->Pose(), entry.key), pair.t);
    }
}

// Material parameters are not part of what Update stores, so eager and other nodes alike take them
// from the key pair at now.
void MatrixKeyframeNode::WriteMaterialParams(std::span<float> out, const BoneMap& map, MaterialParamKind kind,
                                             uint64_t now) const
{
    KeyframePair pair = play.asset ? play.asset->FindKeyframePair(play, now) : KeyframePair {};
    const MatrixKeyframe* a = play.asset ? play.asset->Key(pair.a) : nullptr;
    const MatrixKeyframe* b = play.asset ? play.asset->Key(pair.b) : nullptr;
    if (a == nullptr && b == nullptr) {
        WriteDefaultMaterialParams(out, kind);
        return;
    }
    uint32_t width = Width(kind);
    const float* fallback = DefaultEntry(kind);
    // Slot 0 is first given the default entry; a map entry that names slot 0 overwrites it in the
    // loop below.
    if (float* first = OutEntry(out, 0, width))
        std::copy_n(fallback, width, first);
    auto flagsOf = [kind](const MatrixKeyframe& key) {
        return kind == MaterialParamKind::Colour ? key.ColourFlags() : key.TextureFlags();
    };
    for (const BoneMapEntry& entry : map.entries) {
        float* target = OutEntry(out, entry.slot, width);
        if (target == nullptr)
            continue;
        if (a == nullptr || b == nullptr) {
            std::copy_n(PoseEntry((a != nullptr ? a : b)->Pose(), entry.key, kind), width, target);
            continue;
        }
        const float* from = PoseEntry(a->Pose(), entry.key, kind);
        const float* to = PoseEntry(b->Pose(), entry.key, kind);
        bool hold = FlagSet(flagsOf(*a), entry.key, uint8_t(kHoldIntoNext))
                    || FlagSet(flagsOf(*b), entry.key, uint8_t(kHoldFromPrevious));
        // PoseEntry hands back the default table's own address when a key lacks the entry, so
        // comparing pointers tells a missing entry from one that merely has the default values. If
        // both keys lack it there is nothing to blend.
        if ((from == fallback && to == fallback) || hold) {
            std::copy_n(from, width, target);
            continue;
        }
        for (uint32_t i = 0; i < width; ++i)
            target[i] = from[i] + (to[i] - from[i]) * pair.t;
    }
}

// Plays the pair of channel frames around now into a pose. The samples of both frames are merged
// in one walk over the skeleton's transforms, blended, and applied to the bones, colours and
// textures that each transform's labels name. Later transforms build on the pivot found by earlier
// ones, so the walk must keep transform order.
void ChannelKeyframeNode::Update(uint64_t now, std::span<const BoneCentre> centres)
{
    const AnimatedMesh* asset = play.asset.Get();
    KeyframePair pair = asset != nullptr ? asset->FindKeyframePair(play, now) : KeyframePair {};
    const AnimationFrame* a = asset != nullptr ? ReadyFrame(*asset, pair.a) : nullptr;
    const AnimationFrame* b = asset != nullptr ? ReadyFrame(*asset, pair.b) : nullptr;
    // The walk follows the earlier key's channels; without it there is nothing to play.
    if (play.Stopped() || a == nullptr) {
        evaluated = true;
        return;
    }
    // Blending a frame with itself holds it, so a missing second key needs no separate path below.
    if (b == nullptr)
        b = a;

    // When another node's buffer is given, it is neither resized nor reset here: its owner must
    // have updated first, and what it wrote has to survive.
    PoseBuffer& target = output != nullptr ? *output : pose;
    if (output == nullptr) {
        // The maxima depend only on the asset and the two frames, so they are worked out again
        // only when the pair changes and not for each step of the blend between the same keys.
        if (m_maximaAsset.Get() != asset || m_maximaA != a || m_maximaB != b) {
            m_maxima = AnimationPair::MaxTargetIndices(a, b);
            m_maximaAsset = play.asset;
            m_maximaA = a;
            m_maximaB = b;
        }
        // The secondary request is raised into a copy, because the cached maxima must keep
        // describing this node's own pair.
        TargetIndexMaxima maxima = m_maxima;
        if (secondary != nullptr)
            Raise(maxima, PlayMaxima(*secondary, now));
        // Maxima are largest indices, hence the + 1, and colours and textures are reserved in
        // floats. Largest indices 19, 1 and 0 ask for 20 transforms, 8 colour floats and 8 texture
        // floats.
        pose.Reserve(uint64_t(maxima.bones + 1), 4 * uint64_t(maxima.colours + 1), 8 * uint64_t(maxima.textures + 1));
        ResetPose(pose);
    }

    ChannelSetView channels(*a->GetSkeleton());
    std::span<const AnimationSample> samplesA = a->Samples();
    std::span<const AnimationSample> samplesB = b->Samples();
    size_t cursorA = 0;
    size_t cursorB = 0;
    bool hasClip = static_cast<bool>(asset->Clip());
    // Declared outside the loop because the pivot carries over from an origin transform to the
    // transforms after it.
    Vector3f origin;
    // The skeleton's own inline accessors in the loop; the view serves the origin search.
    const Skeleton& skeleton = *a->GetSkeleton();
    const uint32_t channelCount = skeleton.TransformCount();
    AnimationSample fallback;
    for (uint32_t i = 0; i < channelCount; ++i) {
        // Both frames are advanced before anything is skipped, which keeps the two cursors in step
        // with i even for channels this layer does not play.
        const AnimationSample* fromA = TakeChannel(samplesA, cursorA, i);
        const AnimationSample* fromB = TakeChannel(samplesB, cursorB, i);
        if (fromA == nullptr && fromB == nullptr)
            continue;
        int32_t kind = skeleton.Kind(i);
        bool isOrigin = kind == int32_t(TransformKind::Origin);
        // Origins pass whatever their layer, since the transforms this layer does play still need
        // their pivot. A transform beyond the end of the mask is played by every layer.
        if (mask != nullptr && i < mask->layers.size() && mask->layers[i] != layerId && !isOrigin)
            continue;
        // The default sample stands in only for a key that lacks the channel.
        if (fromA == nullptr || fromB == nullptr)
            fallback = DefaultChannel(i, kind);
        const AnimationSample& j = fromA != nullptr ? *fromA : fallback;
        const AnimationSample& k = fromB != nullptr ? *fromB : fallback;
        // The link of the earlier key wins; the later key's is used only when the earlier one has
        // none.
        int32_t originChannel = j.link != -1 ? j.link : k.link;

        Vector3f value = j.value;
        Quaternion rotation = j.rotation;
        // A hold flag on either side keeps the earlier key's value until the next key takes over.
        bool hold = (uint32_t(j.mode) & kHoldIntoNext) != 0 || (uint32_t(k.mode) & kHoldFromPrevious) != 0;
        // Rotations blend only the quaternion; the sines in value and the cosines stay those of
        // the earlier key.
        if (!hold) {
            if (kind == int32_t(TransformKind::Rotation))
                SlerpShorterInto(j.rotation, k.rotation, pair.t, rotation);
            else
                value = j.value + (k.value - j.value) * pair.t;
        }
        // Frames made from curves stored each sample's pivot when they were built. Other frames
        // need it computed from the bone centres and the pose built so far.
        if (hasClip)
            origin = k.extra;
        else
            ComputeChannelOrigin(kind, channels, centres, target, i, originChannel, value, origin);
        // An origin has done its part once the pivot is updated, and it moves no target itself.
        if (isOrigin)
            continue;
        std::span<const uint16_t> group = skeleton.Labels(i);
        // The kinds are offered to the bone, colour and texture steps in turn, and the first step
        // that answers true ends the chain for this transform.
        if (ApplyBoneChannel(kind, group, value, j.cosines, rotation, true, origin, target))
            continue;
        if (ApplyColourChannel(kind, group, value, hasClip, target))
            continue;
        ApplyTextureChannel(kind, group, value, target);
    }
    evaluated = true;
}

void ChannelKeyframeNode::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const
{
    const PoseBuffer& source = Pose();
    // With no pose yet the output is left untouched and not overwritten with identity.
    if (source.TransformCount() == 0)
        return;
    for (const BoneMapEntry& entry : map.entries) {
        if (entry.slot >= out.size())
            break;
        out[entry.slot] = TransformOf(source, entry.key);
    }
}

void ChannelKeyframeNode::WriteMaterialParams(std::span<float> out, const BoneMap& map, MaterialParamKind kind) const
{
    uint32_t width = Width(kind);
    if (float* first = OutEntry(out, 0, width))
        std::copy_n(DefaultEntry(kind), width, first);
    for (const BoneMapEntry& entry : map.entries) {
        if (float* target = OutEntry(out, entry.slot, width))
            std::copy_n(PoseEntry(pose, entry.key, kind), width, target);
    }
}

// Drops the layer wiring but keeps the play request and the pose. A null mask lets the node play
// every transform, and a null output makes it write to its own pose again.
void ChannelKeyframeNode::Reset()
{
    mask = nullptr;
    layerId = 1;
    output = nullptr;
    secondary = nullptr;
    evaluated = false;
}

// Splits the transforms between two requests by the mask. With mask layers 1, 0, 1 the first
// request plays transforms 0 and 2 and the second plays transform 1, while origins go through
// both.
void LayeredKeyframeNode::Update(uint64_t now, std::span<const BoneCentre> centres)
{
    layer1.layerId = 1;
    layer1.mask = mask;
    // Layer 1 owns the shared buffer, so it has to know the second request in order to reserve
    // room for the targets that request reaches.
    layer1.secondary = &play2;
    layer1.output = nullptr;
    layer1.play = play1;
    layer2.layerId = 0;
    layer2.mask = mask;
    layer2.secondary = nullptr;
    layer2.output = &layer1.pose;
    layer2.play = play2;
    // The order is fixed: layer 1 sizes and resets the shared buffer, and layer 2 then adds its
    // channels to it. Reversed, the reset would wipe out layer 2's work.
    layer1.Update(now, centres);
    layer2.Update(now, centres);
    evaluated = true;
}

void LayeredKeyframeNode::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const
{
    layer1.WriteBoneTransforms(out, map);
    layer2.WriteBoneTransforms(out, map);
}

void LayeredKeyframeNode::WriteMaterialParams(std::span<float> out, const BoneMap& map, MaterialParamKind kind) const
{
    // Layer 2 writes into layer 1's buffer, so the shared buffer holds both layers' entries.
    layer1.WriteMaterialParams(out, map, kind);
}

// Blends the two baked frames around the play position into out and answers how many poses were
// written, 0 when there is no clip or nothing baked. A stopped request has an elapsed time of 0
// and so yields the first frame.
uint32_t SampleBakedPoses(const AnimationRequest& play, uint64_t now, std::span<BonePose> out)
{
    const AnimatedMesh* asset = play.asset.Get();
    if (asset == nullptr || !asset->Clip() || asset->BakedFrames().empty())
        return 0;
    std::span<const std::vector<BonePose>> frames = asset->BakedFrames();
    auto count = uint32_t(frames.size());
    float position = ClipFramePosition(play.Elapsed(now), count, play.loopLength, play.mode);
    // The position can reach or pass the frame count: a 10 frame clip played once ends at 10.0,
    // which is clamped here to frame 9 with a fraction of 0.
    auto k = std::min(uint32_t(position), count - 1);
    float fraction = position - float(uint32_t(position));
    bool looping = play.mode != kPlayOnceMode && play.loopLength > 0 && uint32_t(play.loopLength) <= count;
    // The last frame of a loop blends into the loop's first one: with 10 frames and loop length 4,
    // frame 9 is followed by frame 6. Without a loop the last frame is its own successor and so
    // holds.
    uint32_t next = k + 1 < count ? k + 1 : (looping ? count - uint32_t(play.loopLength) : k);
    const std::vector<BonePose>& from = frames[k];
    const std::vector<BonePose>& to = frames[next];
    auto written = uint32_t(std::min(out.size(), from.size()));
    auto blended = std::min<uint32_t>(written, uint32_t(to.size()));
    BlendBonePoses(blended, out.data(), from.data(), to.data(), fraction);
    // Poses that the next frame lacks have no partner to blend with and are copied unchanged.
    std::copy(from.begin() + blended, from.begin() + written, out.begin() + blended);
    return written;
}

// Samples the baked poses, chains them into world matrices and keeps one skinning matrix per bone,
// so the writes that follow only copy. Without a clip or baked frames the node keeps its earlier
// results and its evaluated mark.
void BakedClipNode::Update(uint64_t now)
{
    const AnimatedMesh* asset = play.asset.Get();
    if (asset == nullptr || !asset->Clip() || asset->BakedFrames().empty())
        return;
    // The first baked frame sets the number of poses.
    poses.resize(asset->BakedFrames()[0].size());
    SampleBakedPoses(play, now, poses);

    std::span<const Bone> bones = asset->Clip()->Bones();
    WorldMatrixWork work(poses.size());
    std::span<Matrix44> world = work.Matrices();
    BuildWorldMatrices(world, poses, bones);
    // Poses without a matching bone keep the default matrix, because the loop below stops at the
    // shorter of the two lists.
    skinning.assign(poses.size(), Matrix44 {});
    for (size_t i = 0; i < poses.size() && i < bones.size(); ++i)
        skinning[i] = SkinningMatrix(bones[i], world[i]);
    evaluated = true;
}

void BakedClipNode::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const
{
    if (!play.asset || !play.asset->Clip())
        return;
    WriteSkinned(out, map, *play.asset->Clip(), [this](int32_t bone) {
        return bone >= 0 && size_t(bone) < skinning.size() ? ToBoneTransform(skinning[size_t(bone)])
                                                           : BoneTransform::Identity();
    });
}

// Samples the clip's curves directly at the fractional position instead of blending baked frames.
// The baked frames are still required, as the first one gives the number of poses.
void CurveClipNode::Update(uint64_t now)
{
    const AnimatedMesh* asset = play.asset.Get();
    if (asset == nullptr || !asset->Clip() || asset->BakedFrames().empty())
        return;
    const SkeletalAnimation& clip = *asset->Clip();
    if (clip.Bones().empty())
        return;
    // The length is the difference of the frame bounds taken as 16 bits: first frame 10 and end
    // frame 60 give 50 frames.
    auto frameCount = uint32_t(uint16_t(clip.endFrame - clip.firstFrame));
    float position = ClipFramePosition(play.Elapsed(now), frameCount, play.loopLength, play.mode);
    // The cursors live for this call only, so nothing carries over when the request jumps to
    // another time or clip.
    CurveCursors cursors(clip);
    poses.assign(asset->BakedFrames()[0].size(), BonePose {});
    SampleCurveClip(clip, poses, cursors, position);
    evaluated = true;
}

// Update stores only local poses, so each write chains them into world matrices again before
// skinning the bones the map names.
void CurveClipNode::WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const
{
    if (!play.asset || !play.asset->Clip())
        return;
    const SkeletalAnimation& clip = *play.asset->Clip();
    std::span<const Bone> bones = clip.Bones();
    WorldMatrixWork work(poses.size());
    std::span<Matrix44> world = work.Matrices();
    BuildWorldMatrices(world, poses, bones);
    WriteSkinned(out, map, clip, [&](int32_t bone) {
        return bone >= 0 && size_t(bone) < world.size() && size_t(bone) < bones.size()
                   ? ToBoneTransform(SkinningMatrix(bones[size_t(bone)], world[size_t(bone)]))
                   : BoneTransform::Identity();
    });
}

// Computes the matrix of the map's first bone alone instead of building the whole skeleton for one
// point. The point stays unchanged when that bone cannot be resolved or has no pose yet, just as
// an identity transform would leave it.
void CurveClipNode::TransformPoint(Vector3f& point, const BoneMap& map) const
{
    if (!play.asset || !play.asset->Clip() || map.entries.IsEmpty())
        return;
    const SkeletalAnimation& clip = *play.asset->Clip();
    std::span<const Bone> bones = clip.Bones();
    int32_t bone = clip.skeleton ? clip.skeleton->BonePosition(map.entries[0].key) : -1;
    if (bone < 0 || size_t(bone) >= bones.size() || size_t(bone) >= poses.size())
        return;
    Matrix44 world;
    Skeleton::ComputePoseMatrix(world, bone, poses, bones);
    point = Matrix44::TransformPoint(point, SkinningMatrix(bones[size_t(bone)], world));
}

} // namespace hvn

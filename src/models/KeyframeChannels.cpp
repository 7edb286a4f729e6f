/*
 * Turns the samples of one animation frame into a finished pose of bone transforms, colour entries
 * and texture entries, with a hold flag byte per index. MatrixKeyframe::Build walks the samples
 * twice: first to find the largest index of each category and size the buffers, then to apply each
 * sample in place. The second walk carries a running origin, set by origin samples or links, into
 * the rotations and scales that follow, so sample order changes the result. ChannelSetView lets
 * the same code read channels from a Skeleton or from plain tables.
 */
#include "models/KeyframeChannels.h"

#include "core/Allocator.h"
#include "core/Matrix33.h"
#include "models/AnimationChannel.h"
#include "models/AnimationFrame.h"
#include "models/BoneMap.h"
#include "models/Skeleton.h"

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

// Legacy keyframes count alpha in steps of 8/255 and colour in 1/64, 1/64, 1/256; normalised
// ones store 0..1 values (colour as 0..255 scaled by 1/255).
constexpr float kLegacyAlphaStep = 0.0313725508749485f;
constexpr float kNormalisedColourStep = 0.003921568859368563f;
constexpr float kLegacyColourStep = 0.015625f;
constexpr float kLegacyBlueStep = 0.00390625f;

// The three separate index spaces a group can refer to. The category decides which maximum, which
// flag array and which part of the pose an index belongs to.
enum class Category : uint8_t { None, Bones, Colours, Textures };

// The enum has a fixed underlying type, so casting an unlisted number is well defined; it matches
// no case and ends as None.
Category CategoryOf(int32_t kind)
{
    switch (static_cast<TransformKind>(kind)) {
    case TransformKind::Origin:
    case TransformKind::Translation:
    case TransformKind::Rotation:
    case TransformKind::Scale:
        return Category::Bones;
    case TransformKind::Alpha:
    case TransformKind::Colour:
        return Category::Colours;
    case TransformKind::TextureOffset:
    case TransformKind::TextureRotation:
    case TransformKind::TextureScale:
        return Category::Textures;
    }
    return Category::None;
}

// The linear part is nine floats stored row by row, so row 1 is elements 3 to 5.
Vector3f Rows(const BoneTransform& t, uint32_t row)
{
    return { t.linear[3 * row], t.linear[3 * row + 1], t.linear[3 * row + 2] };
}

void SetRow(BoneTransform& t, uint32_t row, const Vector3f& v)
{
    t.linear[3 * row] = v.x;
    t.linear[3 * row + 1] = v.y;
    t.linear[3 * row + 2] = v.z;
}

// v x r, as Vector3f::MulMatrix3, here where the compiler can keep it inside the bone loop.
Vector3f RowTimes(const Vector3f& v, const Matrix33& r)
{
    return Vector3f {v.x * r.At(0, 0) + v.y * r.At(1, 0) + v.z * r.At(2, 0),
                     v.x * r.At(0, 1) + v.y * r.At(1, 1) + v.z * r.At(2, 1),
                     v.x * r.At(0, 2) + v.y * r.At(1, 2) + v.z * r.At(2, 2)};
}

Vector3f Translation(const BoneTransform& t)
{
    return { t.translation[0], t.translation[1], t.translation[2] };
}

void SetTranslation(BoneTransform& t, const Vector3f& v)
{
    t.translation[0] = v.x;
    t.translation[1] = v.y;
    t.translation[2] = v.z;
}

// Points are row vectors: row 0 is where the x axis goes, row 1 the y axis and row 2 the z axis.
// This is why later transforms multiply from the right.
Vector3f Apply(const BoneTransform& t, const Vector3f& p)
{
    return Rows(t, 0) * p.x + Rows(t, 1) * p.y + Rows(t, 2) * p.z + Translation(t);
}

// Turns a largest index into a byte count padded to 16: -1 gives 0, 0 to 15 give 16, and 16 gives
// 32.
constexpr uint64_t RoundUp16(int32_t maxIndex)
{
    return maxIndex < 0 ? 0 : 16 * (uint64_t(maxIndex) / 16 + 1);
}

} // namespace

uint32_t ChannelSetView::Count() const
{
    // With plain tables the shorter one sets the count, so a valid channel can index both m_kinds
    // and m_groups.
    return m_skeleton != nullptr ? m_skeleton->TransformCount() : uint32_t(std::min(m_kinds.size(), m_groups.size()));
}

int32_t ChannelSetView::Kind(uint32_t channel) const
{
    // Callers cast signed ids to unsigned, so a negative id becomes a huge channel number and is
    // caught here too.
    if (channel >= Count())
        return -1;
    return m_skeleton != nullptr ? m_skeleton->Kind(channel) : m_kinds[channel];
}

std::span<const uint16_t> ChannelSetView::Group(uint32_t channel) const
{
    if (channel >= Count())
        return {};
    return m_skeleton != nullptr ? m_skeleton->Labels(channel) : m_groups[channel];
}

bool ApplyBoneChannel(int32_t kind, std::span<const uint16_t> group, const Vector3f& value, const Vector3f& cosines,
                      const Quaternion& rotation, bool useQuaternion, const Vector3f& origin, PoseBuffer& pose)
{
    BoneTransform* transforms = pose.Transforms();
    uint64_t count = pose.TransformCount();
    switch (static_cast<TransformKind>(kind)) {
    case TransformKind::Translation:
        for (uint16_t index : group) {
            if (index < count)
                SetTranslation(transforms[index], Translation(transforms[index]) + value);
        }
        return true;
    case TransformKind::Rotation: {
        // The matrix depends only on the sample, so it is built once and shared by the whole
        // group.
        Matrix33 r = useQuaternion ? QuaternionToMatrix3(rotation) : Matrix33::FromEulerSinCos(value, cosines);
        for (uint16_t index : group) {
            if (index >= count)
                continue;
            BoneTransform& t = transforms[index];
            // Multiplying each row by r on the right applies the new rotation after the transform
            // the bone already has.
            for (uint32_t row = 0; row < 3; ++row)
                SetRow(t, row, RowTimes(Rows(t, row), r));
            // The position turns about origin, not about zero. With origin (10,0,0) and
            // translation (12,0,0), only the offset (2,0,0) is rotated before the origin is added
            // back.
            SetTranslation(t, RowTimes(Translation(t) - origin, r) + origin);
        }
        return true;
    }
    case TransformKind::Scale: {
        // Scales x, y and z of every row alike, which stretches along the model axes after the
        // bone's existing rotation, not along the bone's own axes.
        auto scale = [&value](const Vector3f& v) { return Vector3f { value.x * v.x, value.y * v.y, value.z * v.z }; };
        for (uint16_t index : group) {
            if (index >= count)
                continue;
            BoneTransform& t = transforms[index];
            for (uint32_t row = 0; row < 3; ++row)
                SetRow(t, row, scale(Rows(t, row)));
            // With origin x 10, translation x 12 and scale 3, the result is (12 - 10) * 3 + 10 =
            // 16.
            SetTranslation(t, scale(Translation(t) - origin) + origin);
        }
        return true;
    }
    default:
        return false;
    }
}

bool ApplyColourChannel(int32_t kind, std::span<const uint16_t> group, const Vector3f& value, bool normalised,
                        PoseBuffer& pose)
{
    float* colours = pose.Colours();
    // Whole entries of four floats; a trailing partial entry would not be counted, so the writes
    // below stay inside the buffer.
    uint64_t entries = pose.ColourFloatCount() / 4;
    if (kind == int32_t(TransformKind::Alpha)) {
        // Both forms yield an amount to subtract: normalised 0.75 removes 0.25, legacy 4 removes
        // about 0.125. Nothing clamps the result, so several samples can push alpha below 0.
        float delta = normalised ? 1.0f - value.x : value.x * kLegacyAlphaStep;
        for (uint16_t index : group) {
            if (index < entries)
                colours[4 * index + 3] -= delta;
        }
        return true;
    }
    if (kind == int32_t(TransformKind::Colour)) {
        // Offsets add to the entry's current colour. A legacy red of 32 adds 0.5, while a legacy
        // blue of 32 adds only 0.125 because blue has the finer step.
        Vector3f offset = normalised ? value * kNormalisedColourStep
                                     : Vector3f { value.x * kLegacyColourStep, value.y * kLegacyColourStep,
                                                  value.z * kLegacyBlueStep };
        for (uint16_t index : group) {
            if (index >= entries)
                continue;
            colours[4 * index] += offset.x;
            colours[4 * index + 1] += offset.y;
            colours[4 * index + 2] += offset.z;
        }
        return true;
    }
    return false;
}

bool ApplyTextureChannel(int32_t kind, std::span<const uint16_t> group, const Vector3f& value, PoseBuffer& pose)
{
    float* textures = pose.Textures();
    // A texture entry is eight floats: offset in 0 and 1, scale in 2 and 3, rotation in 4. Floats
    // 5 to 7 are left alone here.
    uint64_t entries = pose.TextureFloatCount() / 8;
    auto forEach = [&](auto&& edit) {
        for (uint16_t index : group) {
            if (index < entries)
                edit(textures + 8 * index);
        }
    };
    switch (static_cast<TransformKind>(kind)) {
    case TransformKind::TextureOffset:
        forEach([&value](float* entry) {
            entry[0] += value.x;
            entry[1] += value.y;
        });
        return true;
    case TransformKind::TextureRotation:
        forEach([&value](float* entry) { entry[4] += value.x; });
        return true;
    case TransformKind::TextureScale:
        forEach([&value](float* entry) {
            entry[2] *= value.x;
            entry[3] *= value.y;
        });
        return true;
    default:
        return false;
    }
}

void ComputeChannelOrigin(int32_t kind, const ChannelSetView& channels, std::span<const BoneCentre> centres,
                          const PoseBuffer& pose, uint32_t channel, int32_t originChannel, const Vector3f& value,
                          Vector3f& origin)
{
    bool isOrigin = kind == int32_t(TransformKind::Origin);
    std::span<const uint16_t> group;
    // A linked origin channel wins over the sample's own group, even when the sample is itself an
    // Origin.
    if (originChannel != -1)
        group = channels.Group(uint32_t(originChannel));
    else if (isOrigin)
        group = channels.Group(channel);
    else
        return;

    // A bone indexes both the centres and the transforms, so it must lie below the smaller of the
    // two counts.
    uint64_t limit = std::min<uint64_t>(centres.size(), pose.TransformCount());
    Vector3f sum;
    uint32_t total = 0;
    for (uint16_t bone : group) {
        if (bone >= limit)
            continue;
        auto weight = uint32_t(centres[bone].vertexCount);
        // The centre is taken through the pose as built so far, so the origin follows bones that
        // earlier samples have already moved. Centres at x 0 with weight 1 and x 4 with weight 3
        // give (0 + 12) / 4 = 3.
        sum = sum + Apply(pose.Transforms()[bone], centres[bone].centre) * float(weight);
        total += weight;
    }
    // Without any weight the origin falls back to zero, which also avoids a division by zero; the
    // previous origin is not kept.
    origin = total != 0 ? sum * (1.0f / float(total)) : Vector3f {};
    // An Origin sample adds its value whether its bones came from a link or from its own group.
    if (isOrigin)
        origin = origin + value;
}

void NoteMaxChannelIndex(int32_t& maxBone, int32_t& maxColour, int32_t& maxTexture, const ChannelSetView& channels,
                         uint32_t channel, int32_t kind)
{
    // The early return below matters because max_element on an empty range returns the end, which
    // must not be dereferenced.
    std::span<const uint16_t> group = channels.Group(channel);
    if (group.empty())
        return;
    int32_t largest = *std::max_element(group.begin(), group.end());
    switch (CategoryOf(kind)) {
    case Category::Bones:
        maxBone = std::max(maxBone, largest);
        break;
    case Category::Colours:
        maxColour = std::max(maxColour, largest);
        break;
    case Category::Textures:
        maxTexture = std::max(maxTexture, largest);
        break;
    case Category::None:
        break;
    }
}

// The colour and texture pointers point into the block that m_flags owns, so there is a single
// free. Clearing the pointers and counts keeps the flag spans empty and stops a second release
// from freeing the block again.
void MatrixKeyframe::ReleaseFlags()
{
    MemFree(m_flags);
    m_flags = nullptr;
    m_colourFlags = nullptr;
    m_textureFlags = nullptr;
    m_boneFlagCount = 0;
    m_colourFlagCount = 0;
    m_textureFlagCount = 0;
    m_flagBlockBytes = 0;
}

void MatrixKeyframe::Reset(int32_t frameEndTime)
{
    m_pose.Release();
    ReleaseFlags();
    m_frameEndTime = frameEndTime;
    m_hasAlpha = false;
    m_hasColour = false;
    m_largestBoneIndex = -1;
    m_frame = nullptr;
}

void MatrixKeyframe::Build(const SharedPtr<const AnimationFrame>& frame, int32_t frameEndTime,
                           std::span<const BoneCentre> centres)
{
    // Resetting before the readiness check means an unusable frame leaves an empty keyframe with
    // the new end time instead of the previous pose.
    Reset(frameEndTime);
    if (!frame || !frame->IsReady() || !frame->GetSkeleton())
        return;
    Build(ChannelSetView(*frame->GetSkeleton()), frame->Samples(), frameEndTime, centres);
    // Stored last because the other Build calls Reset, which clears m_frame.
    m_frame = frame;
}

void MatrixKeyframe::Build(const ChannelSetView& channels, std::span<const AnimationSample> samples,
                           int32_t frameEndTime, std::span<const BoneCentre> centres)
{
    Reset(frameEndTime);
    // First pass: sizes only. Each maximum starts at -1 so that an unused category ends up with 0
    // entries.
    int32_t maxBone = -1;
    int32_t maxColour = -1;
    int32_t maxTexture = -1;
    for (const AnimationSample& sample : samples) {
        auto channel = uint32_t(sample.id);
        NoteMaxChannelIndex(maxBone, maxColour, maxTexture, channels, channel, channels.Kind(channel));
        // A link names a channel whose group holds bones, so it is noted as an Origin whatever its
        // own kind is. This makes the pose large enough for ComputeChannelOrigin to find those
        // bones.
        if (sample.link != -1)
            NoteMaxChannelIndex(maxBone, maxColour, maxTexture, channels, uint32_t(sample.link),
                                int32_t(TransformKind::Origin));
    }

    auto bones = uint64_t(maxBone + 1);
    auto colourEntries = uint64_t(maxColour + 1);
    auto textureEntries = uint64_t(maxTexture + 1);
    // Reserve keeps a block that is already large enough, so the defaults are written here.
    m_pose.Reserve(bones, 4 * colourEntries, 8 * textureEntries);
    for (uint64_t i = 0; i < m_pose.TransformCount(); ++i)
        m_pose.Transforms()[i] = BoneTransform::Identity();
    // The default colour is four floats repeated for every entry, so i % 4 picks the component;
    // the texture loop does the same with eight.
    for (uint64_t i = 0; i < m_pose.ColourFloatCount(); ++i)
        m_pose.Colours()[i] = PoseBuffer::kDefaultColour[i % 4];
    for (uint64_t i = 0; i < m_pose.TextureFloatCount(); ++i)
        m_pose.Textures()[i] = PoseBuffer::kDefaultTexture[i % 8];

    if (bones + colourEntries + textureEntries != 0) {
        // One block holds bone, colour and texture flags in that order. Maxima of 20, 3 and -1
        // give 32 + 16 + 0 = 48 bytes, with colour flags at byte 32 and an empty texture range at
        // byte 48.
        uint64_t boneBytes = RoundUp16(maxBone);
        uint64_t colourBytes = RoundUp16(maxColour);
        m_flagBlockBytes = boneBytes + colourBytes + RoundUp16(maxTexture);
        m_flags = static_cast<uint8_t*>(MemAllocAligned(m_flagBlockBytes, 16));
        if (m_flags == nullptr)
            AllocationFailure("MatrixKeyframe: out of memory", m_flagBlockBytes);
        // Zero means no hold; the second pass only adds bits, so it relies on this start value.
        std::memset(m_flags, 0, m_flagBlockBytes);
        m_colourFlags = m_flags + boneBytes;
        m_textureFlags = m_flags + boneBytes + colourBytes;
        // The counts are the real entries without padding, so the flag spans end at the largest
        // index used.
        m_boneFlagCount = bones;
        m_colourFlagCount = colourEntries;
        m_textureFlagCount = textureEntries;
    }

    // Second pass. The origin lives outside the loop because a sample without a link uses the one
    // left by an earlier sample.
    Vector3f origin;
    for (const AnimationSample& sample : samples) {
        auto channel = uint32_t(sample.id);
        int32_t kind = channels.Kind(channel);
        ComputeChannelOrigin(kind, channels, centres, m_pose, channel, sample.link, sample.value, origin);
        // An Origin sample only sets the running origin; it changes no pose entry and sets no
        // flags.
        if (kind == int32_t(TransformKind::Origin))
            continue;
        std::span<const uint16_t> group = channels.Group(channel);
        // Keeps only the two hold bits, kHoldFromPrevious and kHoldIntoNext. They are combined
        // with OR below, so an index reached by several samples collects the holds of all of them.
        auto hold = uint8_t(sample.mode & 3);
        if (hold != 0) {
            uint8_t* flags = nullptr;
            uint64_t flagCount = 0;
            switch (CategoryOf(kind)) {
            case Category::Bones:
                flags = m_flags;
                flagCount = m_boneFlagCount;
                break;
            case Category::Colours:
                flags = m_colourFlags;
                flagCount = m_colourFlagCount;
                break;
            case Category::Textures:
                flags = m_textureFlags;
                flagCount = m_textureFlagCount;
                break;
            case Category::None:
                break;
            }
            for (uint16_t index : group) {
                if (index < flagCount)
                    flags[index] |= hold;
            }
        }
        // Each Apply function returns false for kinds it does not handle, so the calls can be
        // tried in turn. With useQuaternion false, the rotation comes from the sines and cosines
        // and sample.rotation has no effect.
        if (ApplyBoneChannel(kind, group, sample.value, sample.cosines, sample.rotation, false, origin, m_pose))
            continue;
        if (ApplyColourChannel(kind, group, sample.value, false, m_pose)) {
            // The flags follow the sample's kind, so they are set even if its group is empty.
            if (kind == int32_t(TransformKind::Colour))
                m_hasColour = true;
            else
                m_hasAlpha = true;
            continue;
        }
        // The result is ignored because an unknown kind ends here and leaves the pose as it is.
        ApplyTextureChannel(kind, group, sample.value, m_pose);
    }
    m_largestBoneIndex = maxBone;
}

void MatrixKeyframe::CopyTransforms(PoseBuffer& out) const
{
    // Copies only what both buffers hold; transforms in out beyond this keyframe's count keep
    // their values.
    uint64_t count = std::min(m_pose.TransformCount(), out.TransformCount());
    std::copy_n(m_pose.Transforms(), count, out.Transforms());
}

void MatrixKeyframe::CopyTransformsMapped(std::span<BoneTransform> out, const BoneMap& map) const
{
    if (out.empty())
        return;
    // Slot 0 starts as identity but a pair that names slot 0 still replaces it. Other slots
    // without a pair keep what they held.
    out[0] = BoneTransform::Identity();
    for (const BoneMapEntry& pair : map.entries) {
        if (pair.slot >= out.size())
            continue;
        // The pose reaches only to the largest bone the samples address, so a higher key belongs
        // to a bone this keyframe does not move.
        out[pair.slot] = pair.key < m_pose.TransformCount() ? m_pose.Transforms()[pair.key] : BoneTransform::Identity();
    }
}

} // namespace hvn

#pragma once

#include "core/Quaternion.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "models/PoseBuffer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class AnimationFrame;
class Skeleton;
struct AnimationSample;
struct BoneMap;

// What a keyframe channel moves. The value is the skeleton's transform kind; kinds outside this
// list (4/99, 6 and anything unknown) have no effect on a pose.
enum class TransformKind : int32_t {
    Origin = 0,
    Translation = 1,
    Rotation = 2,
    Scale = 3,
    Alpha = 5,
    Colour = 7,
    TextureOffset = 8,
    TextureRotation = 9,
    TextureScale = 10,
};

// Bit 1 of a channel's hold flags: the earlier keyframe's value is held through the blend; bit 0:
// the later keyframe asks for the earlier one's value.
inline constexpr uint32_t kHoldIntoNext = 2;
inline constexpr uint32_t kHoldFromPrevious = 1;

// The channels of a keyframe animation: per channel its kind and its index group (bones, colour
// entries or texture entries by kind). Read from a skeleton (its transforms and their labels) or
// from plain tables; a channel index past the end reads as an unknown kind with an empty group.
class ChannelSetView {
public:
    explicit ChannelSetView(const Skeleton& skeleton) : m_skeleton(&skeleton) {}
    ChannelSetView(std::span<const int32_t> kinds, std::span<const std::span<const uint16_t>> groups)
        : m_kinds(kinds), m_groups(groups)
    {
    }

    [[nodiscard]] uint32_t Count() const;
    [[nodiscard]] int32_t Kind(uint32_t channel) const;
    [[nodiscard]] std::span<const uint16_t> Group(uint32_t channel) const;

private:
    const Skeleton* m_skeleton = nullptr;
    std::span<const int32_t> m_kinds;
    std::span<const std::span<const uint16_t>> m_groups;
};

// Per bone index its rest centre and how many vertices it moves; origins are the vertex-weighted
// mean of the moved centres.
struct BoneCentre {
    Vector3f centre;
    int32_t vertexCount = 0;
};

// Applies a Translation, Rotation or Scale channel to the transforms of the group's bones (those
// below the pose's count); the rotation comes from the quaternion when useQuaternion is set, else
// from the sines in value and the cosines. Rotation and scale work about origin in model space,
// after the bone's existing transform. False, with the pose untouched, for every other kind.
bool ApplyBoneChannel(int32_t kind, std::span<const uint16_t> group, const Vector3f& value, const Vector3f& cosines,
                      const Quaternion& rotation, bool useQuaternion, const Vector3f& origin, PoseBuffer& pose);

// Applies an Alpha or Colour channel to the colour entries of the group that lie inside the
// pose's colour floats. Normalised values are 0..1 (alpha subtracts 1 - x); legacy ones are
// 8/255 per alpha step and 1/64, 1/64, 1/256 per colour step. False for every other kind.
bool ApplyColourChannel(int32_t kind, std::span<const uint16_t> group, const Vector3f& value, bool normalised,
                        PoseBuffer& pose);

// Applies a TextureOffset (adds), TextureRotation (adds) or TextureScale (multiplies) channel to
// the texture entries of the group inside the pose's texture floats. False for every other kind.
bool ApplyTextureChannel(int32_t kind, std::span<const uint16_t> group, const Vector3f& value, PoseBuffer& pose);

// The origin a channel turns and scales about: the vertex-weighted mean of the centres of the
// origin channel's bones, each moved by its current transform in pose (0 when no weight). An
// Origin channel without an origin channel uses its own group and adds its value; any other kind
// without one leaves origin as it was.
void ComputeChannelOrigin(int32_t kind, const ChannelSetView& channels, std::span<const BoneCentre> centres,
                          const PoseBuffer& pose, uint32_t channel, int32_t originChannel, const Vector3f& value,
                          Vector3f& origin);

// Raises the maximum of the channel's category (bones, colours or textures; each starts at -1)
// to the largest index of its group.
void NoteMaxChannelIndex(int32_t& maxBone, int32_t& maxColour, int32_t& maxTexture, const ChannelSetView& channels,
                         uint32_t channel, int32_t kind);

// One keyframe of a keyframed animation turned into finished transforms, colour and texture
// entries with the hold flags of every index. Built once, then shared read-only.
class MatrixKeyframe {
public:
    MatrixKeyframe() = default;
    MatrixKeyframe(const MatrixKeyframe&) = delete;
    MatrixKeyframe& operator=(const MatrixKeyframe&) = delete;
    ~MatrixKeyframe() { ReleaseFlags(); }

    // Builds from a decoded frame: its skeleton gives the channels. A frame that is not ready
    // gives an empty keyframe (largest bone index -1, no frame kept).
    void Build(const SharedPtr<const AnimationFrame>& frame, int32_t frameEndTime, std::span<const BoneCentre> centres);
    // The same from channel tables; samples must be sorted by channel index.
    void Build(const ChannelSetView& channels, std::span<const AnimationSample> samples, int32_t frameEndTime,
               std::span<const BoneCentre> centres);

    // Copies transforms 0 .. count - 1 into out, which holds at least that many.
    void CopyTransforms(PoseBuffer& out) const;
    // out[0] = identity, then out[slot] = transform key (identity past the count) for every pair
    // of the map; slots at or past out's size are skipped.
    void CopyTransformsMapped(std::span<BoneTransform> out, const BoneMap& map) const;

    [[nodiscard]] const PoseBuffer& Pose() const { return m_pose; }
    [[nodiscard]] std::span<const uint8_t> BoneFlags() const { return { m_flags, m_boneFlagCount }; }
    [[nodiscard]] std::span<const uint8_t> ColourFlags() const { return { m_colourFlags, m_colourFlagCount }; }
    [[nodiscard]] std::span<const uint8_t> TextureFlags() const { return { m_textureFlags, m_textureFlagCount }; }
    // Bytes of the one flag block (each category rounded up to 16).
    [[nodiscard]] uint64_t FlagBlockBytes() const { return m_flagBlockBytes; }
    [[nodiscard]] int32_t FrameEndTime() const { return m_frameEndTime; }
    [[nodiscard]] bool HasAlpha() const { return m_hasAlpha; }
    [[nodiscard]] bool HasColour() const { return m_hasColour; }
    [[nodiscard]] int32_t LargestBoneIndex() const { return m_largestBoneIndex; }
    [[nodiscard]] const SharedPtr<const AnimationFrame>& Frame() const { return m_frame; }

private:
    void Reset(int32_t frameEndTime);
    void ReleaseFlags();

    PoseBuffer m_pose;
    uint8_t* m_flags = nullptr; // the block; bone flags first
    uint8_t* m_colourFlags = nullptr;
    uint8_t* m_textureFlags = nullptr;
    uint64_t m_boneFlagCount = 0;
    uint64_t m_colourFlagCount = 0;
    uint64_t m_textureFlagCount = 0;
    uint64_t m_flagBlockBytes = 0;
    int32_t m_frameEndTime = 0;
    bool m_hasAlpha = false;
    bool m_hasColour = false;
    int32_t m_largestBoneIndex = -1;
    SharedPtr<const AnimationFrame> m_frame;
};

} // namespace hvn

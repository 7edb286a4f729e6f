#pragma once

#include "core/Matrix44.h"
#include "models/AnimatedMesh.h"
#include "models/KeyframeTrack.h"
#include "models/PoseBuffer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

struct BoneMap;
struct Vector3f;

// Material parameter kinds: colour entries of four floats, texture entries of eight.
enum class MaterialParamKind : uint8_t { Colour = 0, Texture = 1 };

// One byte per channel of a keyframed animation: the layer (1 or 0) whose clip drives it when
// two clips play at once.
struct ChannelLayerMask {
    std::vector<uint8_t> layers;
};

// Writes the default entry of the kind into every entry of out.
void WriteDefaultMaterialParams(std::span<float> out, MaterialParamKind kind);

// Plays a keyframed animation from its matrix keyframes. Eager: Update blends the whole pose
// into the node's buffer. Lazy: Update does nothing and every write samples the keyframes again
// for the bones asked for.
class MatrixKeyframeNode {
public:
    void Update(uint64_t now, uint32_t modelBoneCount);
    // out[slot] = the transform of each pair's bone. Slots at or past out's size are skipped.
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map, uint64_t now) const;
    void WriteMaterialParams(std::span<float> out, const BoneMap& map, MaterialParamKind kind, uint64_t now) const;
    // point x the transform that WriteBoneTransforms gives the map's first bone.
    void TransformPoint(Vector3f& point, const BoneMap& map, uint64_t now) const;
    void Reset() { evaluated = false; }

    bool evaluated = false;
    PoseBuffer pose;
    AnimationRequest play;
    bool eager = false;
};

// Plays a keyframed animation channel by channel: the two keyframes' channel values are
// interpolated (rotations by slerp) and applied to a pose like a keyframe build does.
class ChannelKeyframeNode {
public:
    // centres: the model's bone centres, for channel origins.
    void Update(uint64_t now, std::span<const BoneCentre> centres);
    // out[slot] = the pose's transform of each pair's bone (identity past the pose); stops at
    // the first slot at or past out's size. Nothing when the pose holds no transforms.
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const;
    void WriteMaterialParams(std::span<float> out, const BoneMap& map, MaterialParamKind kind) const;
    // point x the transform that WriteBoneTransforms gives the map's first bone.
    void TransformPoint(Vector3f& point, const BoneMap& map) const;
    void Reset();

    [[nodiscard]] const PoseBuffer& Pose() const { return output != nullptr ? *output : pose; }

    bool evaluated = false;
    PoseBuffer pose;
    // When set, channels are written into this buffer (another layer's), which is not reset.
    PoseBuffer* output = nullptr;
    const ChannelLayerMask* mask = nullptr;
    uint8_t layerId = 1;
    AnimationRequest play;
    // Another clip whose channels the own buffer must also hold.
    const AnimationRequest* secondary = nullptr;

private:
    // The target maxima of the last key pair, which a clip's every update would otherwise walk
    // both keys' samples again for. The asset reference keeps the keys, so their addresses
    // cannot be reused while remembered.
    SharedPtr<const AnimatedMesh> m_maximaAsset;
    const AnimationFrame* m_maximaA = nullptr;
    const AnimationFrame* m_maximaB = nullptr;
    TargetIndexMaxima m_maxima;
};

// Two keyframed clips at once: layer 1 plays the channels whose mask byte is 1, layer 2 (play
// state 2) the others, into layer 1's buffer.
class LayeredKeyframeNode {
public:
    void Update(uint64_t now, std::span<const BoneCentre> centres);
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const;
    void WriteMaterialParams(std::span<float> out, const BoneMap& map, MaterialParamKind kind) const;
    // point x the transform that WriteBoneTransforms gives the map's first bone.
    void TransformPoint(Vector3f& point, const BoneMap& map) const;
    void Reset() { mask = nullptr; }

    bool evaluated = false;
    const ChannelLayerMask* mask = nullptr;
    ChannelKeyframeNode layer1;
    ChannelKeyframeNode layer2;
    AnimationRequest play1;
    AnimationRequest play2;
};

// Samples the baked frames of a request's skeletal animation at the clock into out: the two
// frames around the clock blended by the fraction, with the clamp, loop and wrap rules of
// ClipFramePosition. Writes at most out.size() poses and answers how many; 0 without an asset,
// a clip or baked frames.
uint32_t SampleBakedPoses(const AnimationRequest& play, uint64_t now, std::span<BonePose> out);

// Plays a skeletal animation from its baked frames, blending the two around the clock.
class BakedClipNode {
public:
    void Update(uint64_t now);
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const;
    // point x the transform that WriteBoneTransforms gives the map's first bone.
    void TransformPoint(Vector3f& point, const BoneMap& map) const;
    void WriteMaterialParams(std::span<float> out, MaterialParamKind kind) const { WriteDefaultMaterialParams(out, kind); }
    void Reset() { evaluated = false; }

    bool evaluated = false;
    AnimationRequest play;
    std::vector<BonePose> poses;
    std::vector<Matrix44> skinning;
};

// Plays a skeletal animation by evaluating its curves at the clock.
class CurveClipNode {
public:
    void Update(uint64_t now);
    void WriteBoneTransforms(std::span<BoneTransform> out, const BoneMap& map) const;
    // point x skin of the first pair's bone.
    void TransformPoint(Vector3f& point, const BoneMap& map) const;
    void WriteMaterialParams(std::span<float> out, MaterialParamKind kind) const { WriteDefaultMaterialParams(out, kind); }
    void Reset() { evaluated = false; }

    bool evaluated = false;
    AnimationRequest play;
    std::vector<BonePose> poses;
};

// The frame position of a clip of n frames after `elapsed` ns. Played once (mode 2, or a loop
// length of 0 or below) it stops at n - 1 with fraction 1; with a loop length L up to n, frames
// from n - L on wrap within the last L frames; a longer loop length never wraps.
[[nodiscard]] float ClipFramePosition(uint64_t elapsed, uint32_t frameCount, int32_t loopLength, int32_t mode);

// Slerp from a to b by t along the shorter arc; the linear blend when the two are within 1e-5
// of parallel.
[[nodiscard]] Quaternion SlerpShorter(const Quaternion& a, const Quaternion& b, float t);

// p x M of a bone transform: x' = M0 x + M3 y + M6 z + M9, and so on.
[[nodiscard]] Vector3f ApplyBoneTransform(const BoneTransform& m, const Vector3f& p);

// The row-vector transform of a 4x4 matrix: its first three floats of each row.
[[nodiscard]] BoneTransform ToBoneTransform(const Matrix44& m);

} // namespace hvn

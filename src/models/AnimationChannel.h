#pragma once

#include "core/AnimCurve.h"
#include "core/Matrix44.h"
#include "core/Quaternion.h"
#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

struct Bone;

// The animated value of one transform of a frame, already in the engine's axis convention.
struct AnimationSample {
    // The transform it belongs to.
    int32_t id = 0;
    Vector3f value;
    // Rotations only: the cosines of the angles whose sines `value` holds.
    Vector3f cosines;
    // The pivot: the world position of the origin the transform turns about.
    Vector3f extra;
    // Rotations only: the same rotation as a quaternion.
    Quaternion rotation;
    // Two bits a frame file gives each transform (0 for sampled channels); the players read
    // them as hold flags.
    int32_t mode = 0;
    // The origin transform a frame links this translation, rotation or scale to; -1 for none.
    int32_t link = -1;
};
static_assert(sizeof(AnimationSample) == 64);

// The up to three curves of one transform of a curve-driven animation, one per component, with
// the cursor kept for each. A curve that is present but has no keys stands for the bone's rest
// value of that component.
struct AnimationChannelCurves {
    const AnimCurve* curves[3] = {};
    uint32_t curveCount = 0;

    [[nodiscard]] bool HasCurve(uint32_t i) const { return i < 3 && i < curveCount && curves[i]; }
};

struct AnimationChannelCursors {
    AnimCurveCache caches[3];
};

// The matrices a bone's sampled channels read besides the curves: its world matrix and its
// parent's, each with the axis mirror applied after it. They are the same for every frame of the
// bone, so a bake works them out once per bone instead of once per channel and frame.
struct BoneChannelFrame {
    // The bone these matrices belong to; null while the entry is not filled.
    const Bone* bone = nullptr;
    Matrix44 mirroredWorld;
    // Set only when the bone has a parent.
    Matrix44 mirroredParentWorld;

    // Fills the entry for bone.
    void Prepare(const Bone& source);
};

class AnimationChannel {
public:
    // Fills `out` with the channel of transform kind `kind` sampled at time t (in the curves'
    // time units) and converted to the engine's axis convention, with bone the bone the
    // channel's origin binds (null when none):
    //   translation: with a bone, the curve point (rest translation for a keyless curve) taken
    //     through the reference and world matrices; without one, y mirrored;
    //   rotation: with a bone, the curve angles (rest angles for keyless curves) turned into the
    //     bone's rotation relative to its parent, stored as sines, cosines and quaternion;
    //     without one, the angles as sampled;
    //   kinds 0 and 8: y mirrored; 9: x takes z's value; others: as sampled.
    // extra is copied, mode becomes 0 and link -1. The cosines and rotation are written by
    // rotations with a bone only: the caller initialises them. Any thread; the cursors are the
    // caller's.
    static void Sample(AnimationSample& out, int32_t kind, int32_t id, const AnimationChannelCurves& curves,
                       AnimationChannelCursors& cursors, const Vector3f& extra, float t, const Bone* bone);
    // The same, with the bone's matrices prepared beforehand (frame.bone null: no bone). Gives
    // the values of the call above bit for bit.
    static void Sample(AnimationSample& out, int32_t kind, int32_t id, const AnimationChannelCurves& curves,
                       AnimationChannelCursors& cursors, const Vector3f& extra, float t, const BoneChannelFrame& frame);
};

} // namespace hvn

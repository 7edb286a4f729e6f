#pragma once

#include "core/Matrix44.h"
#include "core/Quaternion.h"
#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

// One bone of a skeleton pose set. All bones of a set lie in one array that never moves once
// the parent pointers are set. Matrices transform row vectors (translation in elements 12..14);
// the animation data is authored with z mirrored against the engine (see AxisMirror).
struct Bone {
    // Relative to the parent bone; its translation is also the bone's rest translation.
    Matrix44 localMatrix;
    // The inverse of the bind matrix: the frame in which the bone's animation channels are
    // expressed.
    Matrix44 referenceMatrix;
    // The parent chain's product, cached; all 16 elements 0 means not computed yet.
    Matrix44 worldMatrix;
    Matrix44 inverseWorldMatrix;
    Bone* parent = nullptr;
    // Index of the parent in the set's array; negative for a root.
    int32_t parentIndex = -1;
    // Three values the skeleton file stores after each bone matrix, kept in reverse file order
    // for the clip code that gives them their meaning; nothing here reads them.
    uint32_t fileValues[3] = {};

    // Makes worldMatrix and inverseWorldMatrix current unless the cache already holds a value
    // (any element that is not 0; NaN counts as 0). A root (no parent) gets localMatrix with the
    // mirror applied after it; any other bone its parent's world matrix after localMatrix,
    // computing uncached ancestors first. The walk up is iterative and stops after
    // kMaxBoneDepth links, so a parent cycle cannot recurse without end. A singular world matrix
    // is its own inverse. The caller zeroes worldMatrix to force a refresh. One thread per set.
    static void UpdateWorldMatrix(Bone& bone);

    [[nodiscard]] bool HasWorldMatrix() const;
};
static_assert(sizeof(Bone) == 288);

// More links than a skeleton can have bones: a longer chain is a cycle.
inline constexpr uint32_t kMaxBoneDepth = 0x8000;

// One bone's pose: rotation, translation and per-axis scale.
struct BonePose {
    Quaternion rotation;
    Vector3f translation;
    Vector3f scale { 1.0f, 1.0f, 1.0f };
};

// out[i] = the blend from from[i] (w = 0) to to[i] (w = 1) for i < count: translation and
// scale linearly, rotation by Quaternion::BlendShorter. out may alias either input.
void BlendBonePoses(uint32_t count, BonePose* out, const BonePose* from, const BonePose* to, float w);

} // namespace hvn

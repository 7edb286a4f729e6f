#include "models/Bone.h"

#include "models/AnimationTables.h"

#include <vector>

namespace hvn {

namespace {

void ComputeWorld(Bone& bone)
{
    if (bone.parent)
        Matrix44::Multiply(bone.worldMatrix, bone.localMatrix, bone.parent->worldMatrix);
    else
        Matrix44::Multiply(bone.worldMatrix, bone.localMatrix, AxisMirror());
    bone.inverseWorldMatrix = bone.worldMatrix;
    // A singular matrix is left as it is, which is the documented inverse of one.
    (void)Matrix44::Inverse(bone.inverseWorldMatrix);
}

} // namespace

bool Bone::HasWorldMatrix() const
{
    for (float value : worldMatrix.m) {
        // NaN compares unordered and counts as "not computed", like 0.
        if (value < 0.0f || value > 0.0f)
            return true;
    }
    return false;
}

void Bone::UpdateWorldMatrix(Bone& bone)
{
    if (bone.HasWorldMatrix())
        return;
    if (!bone.parent || bone.parent->HasWorldMatrix()) {
        ComputeWorld(bone);
        return;
    }
    // Collect the uncached ancestors, nearest first, then compute them from the top down.
    std::vector<Bone*> chain;
    chain.push_back(&bone);
    for (Bone* up = bone.parent; up && !up->HasWorldMatrix(); up = up->parent) {
        if (chain.size() >= kMaxBoneDepth)
            return;
        chain.push_back(up);
    }
    for (size_t i = chain.size(); i-- > 0;)
        ComputeWorld(*chain[i]);
}

void BlendBonePoses(uint32_t count, BonePose* out, const BonePose* from, const BonePose* to, float w)
{
    for (uint32_t i = 0; i < count; ++i) {
        const BonePose a = from[i];
        const BonePose b = to[i];
        out[i].translation = a.translation + (b.translation - a.translation) * w;
        out[i].scale = a.scale + (b.scale - a.scale) * w;
        out[i].rotation = Quaternion::BlendShorter(a.rotation, b.rotation, w);
    }
}

} // namespace hvn

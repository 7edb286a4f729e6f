/*
 * Samples the curves of one transform at a given time and converts the result to the engine's axis
 * convention. The call that takes a Bone prepares that bone's mirrored matrices and forwards to
 * the call that takes a BoneChannelFrame, which evaluates the curves through the caller's cursors
 * and then converts by kind. Bone translations and rotations pass through the reference and world
 * matrices, while the other kinds flip, move or keep components. Between calls the only changing
 * state is in the caller's cursors, so samplers running at once need separate cursor sets.
 */
#include "models/AnimationChannel.h"

#include "core/Matrix33.h"
#include "core/Matrix44.h"
#include "core/Vector4f.h"
#include "models/AnimationTables.h"
#include "models/Bone.h"

#include <cmath>

namespace hvn {

namespace {

constexpr int32_t kOrigin = 0;
constexpr int32_t kTranslation = 1;
constexpr int32_t kRotation = 2;
constexpr int32_t kTextureOffset = 8;
constexpr int32_t kTextureRotation = 9;

float& Component(Vector3f& v, uint32_t i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

float ComponentOf(const Vector3f& v, uint32_t i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

// An absent curve does not count: it leaves its component at 0, whereas a curve that is present
// without keys asks for the rest value.
bool AnyKeyless(const AnimationChannelCurves& curves)
{
    for (uint32_t i = 0; i < 3; ++i) {
        if (curves.HasCurve(i) && curves.curves[i]->keys.Size() == 0)
            return true;
    }
    return false;
}

// Components whose curve exists but has no keys take the rest value instead.
void UseRestForKeyless(Vector3f& value, const AnimationChannelCurves& curves, const Vector3f& rest)
{
    for (uint32_t i = 0; i < 3; ++i) {
        if (curves.HasCurve(i) && curves.curves[i]->keys.Size() == 0)
            Component(value, i) = ComponentOf(rest, i);
    }
}

// The order of the factors matters: swapped, the mirror would act before m instead of after it.
Matrix44 Mirrored(const Matrix44& m)
{
    Matrix44 out;
    Matrix44::Multiply(out, m, AxisMirror());
    return out;
}

Matrix44 RotationMatrix(const Quaternion& q)
{
    const Matrix33 r = QuaternionToMatrix3(q);
    Matrix44 out;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            out.m[4 * row + column] = r.m[3 * row + column];
    }
    return out;
}

void SampleBoneTranslation(AnimationSample& out, const AnimationChannelCurves& curves, const BoneChannelFrame& frame)
{
    const Bone& bone = *frame.bone;
    // Elements 12 to 14 hold the translation of a matrix, so this is the bone's rest position in
    // its local matrix.
    const Vector3f rest { bone.localMatrix.m[12], bone.localMatrix.m[13], bone.localMatrix.m[14] };
    UseRestForKeyless(out.value, curves, rest);
    const Vector3f p = Matrix44::TransformPoint(out.value, bone.referenceMatrix);
    // With w = 0 the world matrix only turns and scales the point; its translation is left out.
    const Vector4f q = Matrix44::Transform({ p.x, p.y, p.z, 0.0f }, frame.mirroredWorld);
    out.value = { q.x, q.y, -q.z };
}

void SampleBoneRotation(AnimationSample& out, const AnimationChannelCurves& curves, const BoneChannelFrame& frame)
{
    const Bone& bone = *frame.bone;
    // The rest angles cost two arc functions: only a keyless curve needs them.
    if (AnyKeyless(curves))
        UseRestForKeyless(out.value, curves, Matrix44::ToEuler(bone.referenceMatrix));
    Matrix44 e = RotationMatrix(EulerToQuaternion(out.value.y, out.value.x, out.value.z));
    // A root bone skips this step because its frame's mirroredParentWorld was never filled.
    if (bone.parent) {
        Matrix44 inParent;
        Matrix44::Multiply(inParent, e, frame.mirroredParentWorld);
        e = inParent;
    }
    (void)Matrix44::Inverse(e);
    // At this point e is inverted, so the product expresses the bone's mirrored world matrix
    // relative to the sampled rotation under its parent.
    Matrix44 r;
    Matrix44::Multiply(r, e, frame.mirroredWorld);
    const Vector3f angles = Matrix44::ToEuler(r);
    // The x and y angles are negated for the sines only: cosine is even, so cos(-x) equals cos(x)
    // and the cosines below already fit the negated angles.
    out.value = { std::sin(-angles.x), std::sin(-angles.y), std::sin(angles.z) };
    out.cosines = { std::cos(angles.x), std::cos(angles.y), std::cos(angles.z) };
    Matrix33ToQuaternion(out.rotation, Matrix33::FromEulerSinCos(out.value, out.cosines));
}

} // namespace

void BoneChannelFrame::Prepare(const Bone& source)
{
    bone = &source;
    mirroredWorld = Mirrored(source.worldMatrix);
    if (source.parent)
        mirroredParentWorld = Mirrored(source.parent->worldMatrix);
}

void AnimationChannel::Sample(AnimationSample& out, int32_t kind, int32_t id, const AnimationChannelCurves& curves,
                              AnimationChannelCursors& cursors, const Vector3f& extra, float t, const Bone* bone)
{
    BoneChannelFrame frame;
    // The matrices matter to these two kinds only. For the others frame.bone stays null, which
    // saves the matrix products and does not change their result.
    if (bone && (kind == kTranslation || kind == kRotation))
        frame.Prepare(*bone);
    Sample(out, kind, id, curves, cursors, extra, t, frame);
}

void AnimationChannel::Sample(AnimationSample& out, int32_t kind, int32_t id, const AnimationChannelCurves& curves,
                              AnimationChannelCursors& cursors, const Vector3f& extra, float t,
                              const BoneChannelFrame& frame)
{
    out.id = id;
    out.value = {};
    // A component without a curve keeps the 0 set above. The result of a keyless curve is
    // provisional here, since the bone paths replace it with the rest value.
    for (uint32_t i = 0; i < 3; ++i) {
        if (curves.HasCurve(i))
            Component(out.value, i) = AnimCurve::Evaluate(curves.curves[i], cursors.caches[i], t);
    }
    switch (kind) {
    case kTranslation:
        if (frame.bone)
            SampleBoneTranslation(out, curves, frame);
        else
            out.value.y = -out.value.y;
        break;
    case kRotation:
        if (frame.bone)
            SampleBoneRotation(out, curves, frame);
        break;
    case kOrigin:
    case kTextureOffset:
        out.value.y = -out.value.y;
        break;
    case kTextureRotation:
        out.value.x = out.value.z;
        break;
    default:
        break;
    }
    out.extra = extra;
    out.mode = 0;
    out.link = -1;
}

} // namespace hvn

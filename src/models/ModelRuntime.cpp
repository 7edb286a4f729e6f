#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/QuadBatchPart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace hvn {

namespace {

// The animated variants of the passes: bit 0x20 for render mode 0, 0x40 for mode 1.
constexpr uint32_t kAnimatedPassBits = 0x20 | 0x40;

uint32_t AnimatedPassBit(uint8_t renderMode)
{
    switch (renderMode) {
    case 0:
        return 0x20;
    case 1:
        return 0x40;
    default:
        return 0;
    }
}

Matrix44 WorldOf(const Model& model)
{
    Matrix44 world;
    std::memcpy(world.m, model.drawParams.modelMatrix, sizeof world.m);
    return world;
}

// Starts the part's animator for the frame unless the part, or the animator through another
// part, already started it.
template <typename Part>
void StartForFrame(Part& part, Model& model, uint32_t frameId)
{
    if (part.animator == nullptr || uint32_t(part.animationFrameStamp) == frameId)
        return;
    part.animationFrameStamp = int32_t(frameId);
    Animator& animator = *part.animator;
    if (uint32_t(animator.lastFrameId) == frameId)
        return;
    AsyncTaskHandle::Start(animator, int32_t(frameId), &model.animationContext, &model.animationWorld);
}

// Joins the part's animator (once: a joined animator holds no task) and copies its bones.
template <typename Part>
void WritePose(Part& part)
{
    if (part.animator == nullptr || !part.geometry)
        return;
    Animator& animator = *part.animator;
    if (animator.task.valid() && !AsyncTaskHandle::Join(animator))
        return;
    if (!animator.Evaluated() || part.pose.TransformCount() == 0)
        return;
    animator.WriteBoneTransforms({ part.pose.Transforms(), size_t(part.pose.TransformCount()) },
                                 part.geometry->boneMap);
}

template <typename Part>
void Attach(Part& part, Animator* animator)
{
    if (part.animator == nullptr)
        animator->dirty = true;
    part.animator = animator;
    part.renderFlags |= RenderFlag::kAnimated;
}

} // namespace

void Model::WriteAnimatedPoses()
{
    for (MeshPartRef& ref : meshParts)
        WritePose(*ref);
    for (QuadBatchPartRef& ref : quadParts)
        WritePose(*ref);
}

void Model::UpdateAnimationFrame(uint32_t frameId, uint64_t now)
{
    drawParams.fade = fade.ValueAt(now);
    animationWorld = WorldOf(*this);
    for (MeshPartRef& ref : meshParts) {
        MeshPart& part = *ref;
        const MeshGeometry& geometry = *part.geometry;
        part.pose.Reserve(geometry.boneSlotCount, 4 * uint64_t(geometry.labelSlotCount), 0);
        StartForFrame(part, *this, frameId);
    }
    for (QuadBatchPartRef& ref : quadParts) {
        QuadBatchPart& part = *ref;
        const QuadGeometry& geometry = *part.geometry;
        part.pose.Reserve(geometry.boneSlotCount, 4 * uint64_t(geometry.labelSlotCount),
                          8 * uint64_t(geometry.billboardLabelSlotCount));
        StartForFrame(part, *this, frameId);
    }
}

void Model::SetSmoothedValue(float value)
{
    fade.target = value;
    fade.endTime = 0;
    drawParams.fade = value;
}

void Model::BindAsyncTask(Animator* animator)
{
    if (animator == nullptr) {
        auto detach = [](auto& part, uint8_t boneSlots) {
            if (boneSlots <= 1 || part.animator == nullptr)
                return;
            part.animator = nullptr;
            part.renderFlags &= ~RenderFlag::kAnimated;
            part.renderData.passMask &= ~kAnimatedPassBits;
        };
        for (MeshPartRef& ref : meshParts)
            detach(*ref, ref->geometry->boneSlotCount);
        for (QuadBatchPartRef& ref : quadParts)
            detach(*ref, ref->geometry->boneSlotCount);
        return;
    }
    const uint32_t bit = AnimatedPassBit(animator->renderMode);
    for (MeshPartRef& ref : meshParts) {
        MeshPart& part = *ref;
        uint32_t mask = part.renderData.passMask & ~kAnimatedPassBits;
        if (part.geometry->boneSlotCount > 1 || animator->alwaysAnimate || animator->renderMode != 2) {
            Attach(part, animator);
            mask |= bit;
        }
        part.renderData.passMask = mask;
    }
    for (QuadBatchPartRef& ref : quadParts) {
        QuadBatchPart& part = *ref;
        if (part.geometry->boneSlotCount > 1)
            Attach(part, animator);
        part.renderData.passMask = (part.renderData.passMask & ~kAnimatedPassBits) | bit;
    }
}

void Model::DetachAnimator()
{
    for (MeshPartRef& ref : meshParts)
        ref->animator = nullptr;
    for (QuadBatchPartRef& ref : quadParts)
        ref->animator = nullptr;
}

void Model::SetMarked(bool on)
{
    for (MeshPartRef& ref : meshParts)
        ref->renderFlags = on ? ref->renderFlags | RenderFlag::kMarked : ref->renderFlags & ~RenderFlag::kMarked;
    for (QuadBatchPartRef& ref : quadParts)
        ref->renderFlags = on ? ref->renderFlags | RenderFlag::kMarked : ref->renderFlags & ~RenderFlag::kMarked;
}

void Model::SetDrawn(bool on)
{
    for (MeshPartRef& ref : meshParts)
        ref->renderFlags = on ? ref->renderFlags | RenderFlag::kDrawn : ref->renderFlags & ~RenderFlag::kDrawn;
    for (QuadBatchPartRef& ref : quadParts)
        ref->renderFlags = on ? ref->renderFlags | RenderFlag::kDrawn : ref->renderFlags & ~RenderFlag::kDrawn;
}

namespace {

// The view depth of corner n of the box: +half on axis k where bit k of n is set, -half elsewhere.
float DepthOfCorner(const OrientedBox& box, const Matrix44& view, unsigned corner)
{
    const float sx = (corner & 1) != 0 ? box.halfExtents.x : -box.halfExtents.x;
    const float sy = (corner & 2) != 0 ? box.halfExtents.y : -box.halfExtents.y;
    const float sz = (corner & 4) != 0 ? box.halfExtents.z : -box.halfExtents.z;
    const float x = box.centre.x + box.axisX.x * sx + box.axisY.x * sy + box.axisZ.x * sz;
    const float y = box.centre.y + box.axisX.y * sx + box.axisY.y * sy + box.axisZ.y * sz;
    const float z = box.centre.z + box.axisX.z * sx + box.axisY.z * sy + box.axisZ.z * sz;
    return x * view.m[2] + y * view.m[6] + z * view.m[10] + view.m[14];
}

// The smallest view depth of the box's eight corners, as a walk from corner 0 keeping the least
// finds it: 3.4028235e38 when no depth is below it, NaN depths passed over.
float NearestCornerDepth(const OrientedBox& box, const Matrix44& view)
{
    // Four corners at once, one a lane, each lane doing DepthOfCorner's operations in its order, so every
    // depth is the same float. Every part of every view comes through here.
    const __m128 hx = _mm_set1_ps(box.halfExtents.x);
    const __m128 hy = _mm_set1_ps(box.halfExtents.y);
    const __m128 hz = _mm_set1_ps(box.halfExtents.z);
    const __m128 sign = _mm_set1_ps(-0.0f);
    // Lanes 0 .. 3 are corners 0 .. 3 (and 4 .. 7 with +z): x alternates, y goes in pairs.
    const __m128 sx = _mm_xor_ps(hx, _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f));
    const __m128 sy = _mm_xor_ps(hy, _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f));
    const __m128 lowZ = _mm_xor_ps(hz, sign);
    // The x and y terms of a corner's point are the same for the corners on either side of z.
    const auto partial = [&](float c, float ax, float ay) {
        return _mm_add_ps(_mm_add_ps(_mm_set1_ps(c), _mm_mul_ps(_mm_set1_ps(ax), sx)), _mm_mul_ps(_mm_set1_ps(ay), sy));
    };
    const __m128 px = partial(box.centre.x, box.axisX.x, box.axisY.x);
    const __m128 py = partial(box.centre.y, box.axisX.y, box.axisY.y);
    const __m128 pz = partial(box.centre.z, box.axisX.z, box.axisY.z);
    const __m128 azx = _mm_set1_ps(box.axisZ.x);
    const __m128 azy = _mm_set1_ps(box.axisZ.y);
    const __m128 azz = _mm_set1_ps(box.axisZ.z);
    const __m128 v2 = _mm_set1_ps(view.m[2]);
    const __m128 v6 = _mm_set1_ps(view.m[6]);
    const __m128 v10 = _mm_set1_ps(view.m[10]);
    const __m128 v14 = _mm_set1_ps(view.m[14]);
    const auto depths = [&](__m128 sz) {
        const __m128 x = _mm_add_ps(px, _mm_mul_ps(azx, sz));
        const __m128 y = _mm_add_ps(py, _mm_mul_ps(azy, sz));
        const __m128 z = _mm_add_ps(pz, _mm_mul_ps(azz, sz));
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, v2), _mm_mul_ps(y, v6)), _mm_mul_ps(z, v10));
        return _mm_add_ps(d, v14);
    };
    // min(d, m) takes d only when d < m: a NaN depth never replaces the running minimum.
    const __m128 start = _mm_set1_ps(3.4028235e38f);
    __m128 m = _mm_min_ps(depths(lowZ), start);
    m = _mm_min_ps(depths(hz), m);
    m = _mm_min_ps(_mm_movehl_ps(m, m), m);
    m = _mm_min_ps(_mm_shuffle_ps(m, m, 1), m);
    const float nearest = _mm_cvtss_f32(m);
    // Equal depths are the same float but for zero's sign: the first corner reaching the
    // minimum decides it, as in a walk from corner 0.
    if (nearest == 0.0f) {
        for (unsigned corner = 0; corner < 8; ++corner) {
            const float depth = DepthOfCorner(box, view, corner);
            if (depth == 0.0f)
                return depth;
        }
    }
    return nearest;
}

} // namespace

PartViewDistances MeshPart::ComputeViewDistances(OrientedBox& box, bool useModelBox, const Matrix44& view,
                                                 const Vector3f& camera) const
{
    // The box starts axis-aligned, so its frame times the world matrix is the matrix's first
    // three rows and the centre carried through it: the product's own sums, without the
    // multiplications by 0 and 1. Each sum below is done four lanes at a time, lane k doing axis
    // k's operations in the order the scalar sums would, so every result is the same float.
    const BoundingBox& local = useModelBox ? owner->bounds : geometry->bounds;
    const float* m = owner->drawParams.modelMatrix;
    const __m128 low = _mm_setr_ps(local.min.x, local.min.y, local.min.z, 0.0f);
    const __m128 high = _mm_setr_ps(local.max.x, local.max.y, local.max.z, 0.0f);
    const __m128 halfOf = _mm_set1_ps(0.5f);
    const __m128 localCentre = _mm_mul_ps(_mm_add_ps(low, high), halfOf);
    const __m128 half = _mm_mul_ps(_mm_sub_ps(high, low), halfOf);
    const __m128 row0 = _mm_loadu_ps(m);
    const __m128 row1 = _mm_loadu_ps(m + 4);
    const __m128 row2 = _mm_loadu_ps(m + 8);
    const __m128 row3 = _mm_loadu_ps(m + 12);
    alignas(16) float h[4];
    _mm_store_ps(h, half);
    alignas(16) float lc[4];
    _mm_store_ps(lc, localCentre);
    // centre = (cx row0 + cy row1) + (cz row2 + row3): the world transform of the local centre.
    const __m128 centre =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(lc[0]), row0), _mm_mul_ps(_mm_set1_ps(lc[1]), row1)),
                   _mm_add_ps(_mm_mul_ps(_mm_set1_ps(lc[2]), row2), row3));
    alignas(16) float c4[4];
    _mm_store_ps(c4, centre);
    box.halfExtents = { h[0], h[1], h[2], 0.0f };
    box.axisX = { m[0], m[1], m[2] };
    box.axisY = { m[4], m[5], m[6] };
    box.axisZ = { m[8], m[9], m[10] };
    box.centre = { c4[0], c4[1], c4[2], 0.0f };
    // The axis-aligned box around it, BoundingBox::FromOrientedBox's sums:
    // reach = (|axisX hx| + |axisY hy|) + |axisZ hz|.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const auto magnitude = [&](__m128 v) { return _mm_andnot_ps(sign, v); };
    const __m128 reach = _mm_add_ps(_mm_add_ps(magnitude(_mm_mul_ps(row0, _mm_set1_ps(h[0]))),
                                               magnitude(_mm_mul_ps(row1, _mm_set1_ps(h[1])))),
                                    magnitude(_mm_mul_ps(row2, _mm_set1_ps(h[2]))));
    const __m128 lo = _mm_sub_ps(centre, reach);
    const __m128 hi = _mm_add_ps(centre, reach);
    // The farther face on each axis: the high one unless the low one is strictly farther (or a
    // distance is NaN).
    const __m128 eye = _mm_setr_ps(camera.x, camera.y, camera.z, 0.0f);
    const __m128 pickHigh = _mm_cmpge_ps(magnitude(_mm_sub_ps(eye, hi)), magnitude(_mm_sub_ps(eye, lo)));
    const __m128 face = _mm_or_ps(_mm_and_ps(pickHigh, hi), _mm_andnot_ps(pickHigh, lo));
    const __m128 toFace = _mm_sub_ps(eye, face);
    alignas(16) float squares[4];
    _mm_store_ps(squares, _mm_mul_ps(toFace, toFace));

    PartViewDistances out;
    for (int axis = 0; axis < 3; ++axis)
        out.farDistanceSquared += squares[axis];

    out.nearDepth = NearestCornerDepth(box, view);
    out.clampedNearDepth = std::max(out.nearDepth, 0.0f);
    return out;
}

} // namespace hvn

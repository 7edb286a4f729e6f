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
    // multiplications by 0 and 1.
    const BoundingBox& local = useModelBox ? owner->bounds : geometry->bounds;
    const float* m = owner->drawParams.modelMatrix;
    const float cx = (local.min.x + local.max.x) * 0.5f;
    const float cy = (local.min.y + local.max.y) * 0.5f;
    const float cz = (local.min.z + local.max.z) * 0.5f;
    box.halfExtents = { (local.max.x - local.min.x) * 0.5f, (local.max.y - local.min.y) * 0.5f,
                        (local.max.z - local.min.z) * 0.5f, 0.0f };
    box.axisX = { m[0], m[1], m[2] };
    box.axisY = { m[4], m[5], m[6] };
    box.axisZ = { m[8], m[9], m[10] };
    box.centre = { (cx * m[0] + cy * m[4]) + (cz * m[8] + m[12]), (cx * m[1] + cy * m[5]) + (cz * m[9] + m[13]),
                   (cx * m[2] + cy * m[6]) + (cz * m[10] + m[14]), 0.0f };
    // The axis-aligned box around it (BoundingBox::FromOrientedBox's sums, written out here: every
    // part of every view comes through).
    const float reach[3] = {
        std::fabs(box.axisX.x * box.halfExtents.x) + std::fabs(box.axisY.x * box.halfExtents.y)
            + std::fabs(box.axisZ.x * box.halfExtents.z),
        std::fabs(box.axisX.y * box.halfExtents.x) + std::fabs(box.axisY.y * box.halfExtents.y)
            + std::fabs(box.axisZ.y * box.halfExtents.z),
        std::fabs(box.axisX.z * box.halfExtents.x) + std::fabs(box.axisY.z * box.halfExtents.y)
            + std::fabs(box.axisZ.z * box.halfExtents.z),
    };

    PartViewDistances out;
    const float c[3] = { camera.x, camera.y, camera.z };
    const float lo[3] = { box.centre.x - reach[0], box.centre.y - reach[1], box.centre.z - reach[2] };
    const float hi[3] = { box.centre.x + reach[0], box.centre.y + reach[1], box.centre.z + reach[2] };
    for (int axis = 0; axis < 3; ++axis) {
        const float face = std::fabs(c[axis] - hi[axis]) >= std::fabs(c[axis] - lo[axis]) ? hi[axis] : lo[axis];
        out.farDistanceSquared += (c[axis] - face) * (c[axis] - face);
    }

    out.nearDepth = NearestCornerDepth(box, view);
    out.clampedNearDepth = std::max(out.nearDepth, 0.0f);
    return out;
}

} // namespace hvn

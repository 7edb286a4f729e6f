// The runtime methods of a shown model: the fade, the per-frame start of animator updates on the
// pool, binding animators to parts, the marked and drawn bits and a part's view distances.
#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/OrientedBox.h"
#include "core/Quaternion.h"
#include "core/ThreadPool.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/QuadBatchPart.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <stdexcept>
#include <vector>

namespace hvn {
namespace {

// Builds small models in memory, binds animators to their parts, steps frames and reads back what
// the parts and draw parameters hold. UpdateAnimationFrame works out the fade, sizes the pose
// buffers and starts the bound animator's update for that frame number; the update runs on a pool,
// so its future has to be waited on before its results are read. View distances are compared with
// a plain walk over the box corners, first within a tolerance and then bit for bit. The last tests
// call AsyncTaskHandle directly, with failed futures and stopped pools, to settle which call
// raises, which one reports and what state the animator is left in.
MeshPart& AddMeshPart(Model& model, uint8_t boneSlots)
{
    model.meshParts.PushBack(MeshPartRef::Create(&model, uint16_t(1)));
    // The reference is to the part behind the list's entry, so tests can hold it while they add
    // further parts.
    MeshPart& part = *model.meshParts[model.meshParts.Size() - 1];
    // Binding goes by this number: one slot is a rigid part, more than one a skinned part.
    part.geometry->boneSlotCount = boneSlots;
    return part;
}

// The quad counterpart. With one slot it takes no animator, although its pass bits still follow
// the animator's render mode.
QuadBatchPart& AddQuadPart(Model& model, uint8_t boneSlots)
{
    model.quadParts.PushBack(QuadBatchPartRef::Create(&model, uint16_t(1)));
    QuadBatchPart& part = *model.quadParts[model.quadParts.Size() - 1];
    part.geometry->boneSlotCount = boneSlots;
    return part;
}

TEST(ModelFadeTest, FadeValueAtTheEdgesAndBetween)
{
    struct Row {
        uint64_t now;
        float value;
    };
    // From 0.2 at t = 1000 to 0.8 at t = 3000.
    const Row rows[] = {
        { 0,    0.2f },
        { 999,  0.2f },
        { 1000, 0.2f },
        { 1500, 0.35f },
        { 2999, 0.2f + 0.6f * float(1999.0 / 2000.0) },
        { 3000, 0.8f },
        { 9000, 0.8f },
    };
    Model model;
    // Start time, start value, end time, end value. At 1500 a quarter of the 2000 has passed: 0.2
    // + 0.6 x 0.25 = 0.35. Outside the span the nearer end value holds.
    model.fade = { 1000, 0.2f, 3000, 0.8f };
    for (const Row& row : rows) {
        // The frame number stays 1 for each row: the fade is worked out on every call, unlike the
        // animator's update, which starts once a frame.
        model.UpdateAnimationFrame(1, row.now);
        EXPECT_FLOAT_EQ(model.drawParams.fade, row.value) << row.now;
    }
    // Times compare as unsigned values: above 2^63 they are not negative.
    const uint64_t high = 0x8000000000000000ull;
    model.fade = { high, 0.0f, high + 1000, 1.0f };
    model.UpdateAnimationFrame(2, high + 250);
    EXPECT_FLOAT_EQ(model.drawParams.fade, 0.25f);
    // Time 5 lies before the start, so the start value holds. Compared as signed values the two
    // large times would be negative, 5 would lie after both, and the fade would be 1.
    model.UpdateAnimationFrame(3, 5);
    EXPECT_FLOAT_EQ(model.drawParams.fade, 0.0f);
}

TEST(ModelAnimationFrameTest, AModelNobodyFadesIsFullyShownFromItsFirstFrame)
{
    // -1 (hidden) until the first frame evaluates the fade; then 0, which is not fading. A model
    // that kept -1 would draw see-through and be hidden by the fade for ever.
    Model model;
    // Compared exactly, since -1 and 0 are stored values here and not results of a calculation.
    EXPECT_EQ(model.drawParams.fade, -1.0f);
    model.UpdateAnimationFrame(1, 0);
    EXPECT_EQ(model.drawParams.fade, 0.0f);
    model.UpdateAnimationFrame(2, 123456);
    EXPECT_EQ(model.drawParams.fade, 0.0f);

    // A fade-in runs from -1 to 0 and ends fully shown.
    model.fade.SetTarget(-1.0f, 0, 1000);
    // The arguments are target, duration and time now. The call above set -1 at once with a
    // duration of 0, so this one runs from -1 at 1000 to 0 at 1300.
    model.fade.SetTarget(0.0f, 300, 1000);
    model.UpdateAnimationFrame(3, 1000);
    EXPECT_EQ(model.drawParams.fade, -1.0f);
    model.UpdateAnimationFrame(4, 1300);
    EXPECT_EQ(model.drawParams.fade, 0.0f);

    // Emptying the model also forgets its fade.
    model.fade.SetTarget(-1.0f, 0, 2000);
    model.InitEmpty();
    EXPECT_EQ(model.drawParams.fade, -1.0f);
    // The old target of -1 is gone, so the next frame gives 0 as for a new model.
    model.UpdateAnimationFrame(5, 3000);
    EXPECT_EQ(model.drawParams.fade, 0.0f);
}

TEST(ModelAnimationFrameTest, PoseBuffersHoldTheGeometrySlots)
{
    Model model;
    MeshPart& mesh = AddMeshPart(model, 4);
    mesh.geometry->labelSlotCount = 3;
    QuadBatchPart& quad = AddQuadPart(model, 2);
    quad.geometry->labelSlotCount = 2;
    quad.geometry->billboardLabelSlotCount = 5;
    // No animator is bound: the frame step sizes the buffers from the geometry alone.
    model.UpdateAnimationFrame(7, 0);
    EXPECT_EQ(mesh.pose.TransformCount(), 4u);
    // Four floats a label slot: 3 x 4 = 12 for the mesh and 2 x 4 = 8 for the quads.
    EXPECT_EQ(mesh.pose.ColourFloatCount(), 12u);
    EXPECT_EQ(mesh.pose.TextureFloatCount(), 0u);
    EXPECT_EQ(quad.pose.TransformCount(), 2u);
    EXPECT_EQ(quad.pose.ColourFloatCount(), 8u);
    // Eight floats a billboard label slot: 5 x 8 = 40. The mesh set none of these slots, so it has
    // 0.
    EXPECT_EQ(quad.pose.TextureFloatCount(), 40u);
}

TEST(ModelAnimationFrameTest, OneStartPerAnimatorPerFrameOnThePool)
{
    Model model;
    AddMeshPart(model, 3);
    AddMeshPart(model, 3);
    AddQuadPart(model, 2);
    Model other;
    AddMeshPart(other, 3);
    Animator animator;
    // One animator is shared by four parts in two models. Whichever asks first in a frame starts
    // the update, and the others must not start another.
    model.BindAsyncTask(&animator);
    other.BindAsyncTask(&animator);
    for (const MeshPartRef& meshPart : model.meshParts)
        ASSERT_EQ(meshPart->animator, &animator);

    struct Row {
        uint32_t frame;
        uint32_t updatesAfter;
    };
    // A repeated frame number adds nothing, and the jump from 2 to 5 adds one update, not three:
    // skipped frames are not made up for.
    const Row rows[] = { { 1, 1 }, { 1, 1 }, { 2, 2 }, { 2, 2 }, { 5, 3 } };
    for (const Row& row : rows) {
        model.UpdateAnimationFrame(row.frame, 0);
        other.UpdateAnimationFrame(row.frame, 0);
        // The pool's thread writes the count and the dirty mark, so they are read after the wait.
        // Waiting leaves the future valid, so the repeated rows can wait on it again.
        animator.task.wait();
        EXPECT_EQ(animator.UpdateCount(), row.updatesAfter) << "frame " << row.frame;
        EXPECT_EQ(animator.lastFrameId, int32_t(row.frame));
        EXPECT_FALSE(animator.dirty);
        // The stamp shows that a part was visited in this frame, including parts whose animator
        // had already been started.
        for (const MeshPartRef& meshPart : model.meshParts)
            EXPECT_EQ(meshPart->animationFrameStamp, int32_t(row.frame));
    }
    // Joins the last update before the animator goes out of scope.
    AsyncTaskHandle::Wait(animator);
}

TEST(ModelBindTest, AnimatedPassBitsByRenderModeAndBoneSlots)
{
    struct Row {
        uint8_t boneSlots;
        bool alwaysAnimate;
        uint8_t renderMode;
        bool meshAttached;
        uint32_t meshBits;
        bool quadAttached;
        uint32_t quadBits;
    };
    // Render mode 0 gives bit 0x20, mode 1 gives 0x40 and mode 2 gives neither. A mesh with one
    // slot attaches if the mode is not 2 or alwaysAnimate is set; with three slots it attaches in
    // any of these rows. A quad part attaches just with three slots.
    const Row rows[] = {
        { 1, false, 2, false, 0x00, false, 0x00 },
        { 1, true,  2, true,  0x00, false, 0x00 },
        { 1, false, 0, true,  0x20, false, 0x20 },
        { 1, false, 1, true,  0x40, false, 0x40 },
        { 3, false, 2, true,  0x00, true,  0x00 },
        { 3, false, 0, true,  0x20, true,  0x20 },
        { 3, true,  1, true,  0x40, true,  0x40 },
    };
    for (const Row& row : rows) {
        Model model;
        MeshPart& mesh = AddMeshPart(model, row.boneSlots);
        QuadBatchPart& quad = AddQuadPart(model, row.boneSlots);
        // Both animation bits are set beforehand, so the rows show that a bind also clears the bit
        // that does not apply. Mode 0 leaves 0x19F | 0x20 = 0x1BF, mode 2 leaves 0x19F.
        mesh.renderData.passMask = 0x1FF;
        quad.renderData.passMask = 0x1FF;
        Animator animator;
        animator.alwaysAnimate = row.alwaysAnimate;
        animator.renderMode = row.renderMode;
        model.BindAsyncTask(&animator);
        const std::string what = "slots " + std::to_string(row.boneSlots) + " mode " + std::to_string(row.renderMode);
        EXPECT_EQ(mesh.animator == &animator, row.meshAttached) << what;
        EXPECT_EQ((mesh.renderFlags & RenderFlag::kAnimated) != 0, row.meshAttached) << what;
        EXPECT_EQ(mesh.renderData.passMask, (0x1FFu & ~0x60u) | row.meshBits) << what;
        EXPECT_EQ(quad.animator == &animator, row.quadAttached) << what;
        EXPECT_EQ(quad.renderData.passMask, (0x1FFu & ~0x60u) | row.quadBits) << what;
        // The animator is marked for a new update when at least one part took it. In the first row
        // none does and the mark stays off.
        EXPECT_EQ(animator.dirty, row.meshAttached || row.quadAttached) << what;
    }
}

TEST(ModelBindTest, NullDetachesSkinnedPartsAndDetachAnimatorKeepsFlags)
{
    Model model;
    MeshPart& skinned = AddMeshPart(model, 3);
    MeshPart& rigid = AddMeshPart(model, 1);
    Animator animator;
    animator.renderMode = 0;
    model.BindAsyncTask(&animator);
    ASSERT_EQ(rigid.animator, &animator);
    // Binding null goes by the same slot count: the skinned part loses its animator, its flag and
    // both pass bits.
    model.BindAsyncTask(nullptr);
    EXPECT_EQ(skinned.animator, nullptr);
    EXPECT_EQ(skinned.renderFlags & RenderFlag::kAnimated, 0u);
    EXPECT_EQ(skinned.renderData.passMask & 0x60u, 0u);
    // A single bone slot is not the null bind's business.
    EXPECT_EQ(rigid.animator, &animator);
    EXPECT_EQ(rigid.renderData.passMask & 0x20u, 0x20u);

    model.BindAsyncTask(&animator);
    // This drops the animator from rigid and skinned parts alike but leaves the animated flag set,
    // so the flag by itself does not prove that a part has an animator.
    model.DetachAnimator();
    EXPECT_EQ(skinned.animator, nullptr);
    EXPECT_EQ(rigid.animator, nullptr);
    EXPECT_NE(skinned.renderFlags & RenderFlag::kAnimated, 0u);
    EXPECT_NE(rigid.renderFlags & RenderFlag::kAnimated, 0u);
}

TEST(ModelBindTest, MarkedAndDrawnBitsOnEveryPart)
{
    Model model;
    MeshPart& mesh = AddMeshPart(model, 1);
    QuadBatchPart& quad = AddQuadPart(model, 1);
    // Parts are created with flags of their own, so the checks compare with these values to show
    // that nothing else changes.
    const uint32_t meshBefore = mesh.renderFlags;
    const uint32_t quadBefore = quad.renderFlags;
    model.SetMarked(true);
    model.SetDrawn(true);
    EXPECT_EQ(mesh.renderFlags, meshBefore | RenderFlag::kMarked | RenderFlag::kDrawn);
    EXPECT_EQ(quad.renderFlags, quadBefore | RenderFlag::kMarked | RenderFlag::kDrawn);
    model.SetMarked(false);
    EXPECT_EQ(mesh.renderFlags & RenderFlag::kMarked, 0u);
    // The two bits are independent: clearing the mark leaves the drawn bit.
    EXPECT_NE(mesh.renderFlags & RenderFlag::kDrawn, 0u);
    model.SetDrawn(false);
    EXPECT_EQ(quad.renderFlags & (RenderFlag::kMarked | RenderFlag::kDrawn), 0u);
}

TEST(ModelViewDistancesTest, MatchBruteForceOverTheEightCorners)
{
    Model model;
    MeshPart& part = AddMeshPart(model, 1);
    // The part's box lies within the model's box below, so the two settings of useModelBox give
    // different distances.
    part.geometry->bounds = { { -1, 0, -2, 0 }, { 3, 4, 1, -1 } };
    model.bounds = { { -5, -1, -5, 0 }, { 5, 6, 5, -1 } };
    // Turned about y by 0.7 and moved.
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    // Column by column: the three turned axes, then the position (10, 2, -3) in elements 12 to 14.
    const float world[16] = { c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 10, 2, -3, 1 };
    std::copy(world, world + 16, model.drawParams.modelMatrix);
    Matrix44 worldMatrix;
    std::copy(world, world + 16, worldMatrix.m);

    struct Row {
        const char* what;
        Vector3f eye;
        bool useModelBox;
    };
    const Row rows[] = {
        { "outside, part box", { 40, 10, 30 }, false },
        { "outside, model box", { -30, 5, -20 }, true },
        { "inside the part box", { 10.443f, 4, -4.03f }, false },
    };
    for (const Row& row : rows) {
        Matrix44 view;
        Matrix44::LookAt(view, row.eye, { 10, 2, -3 }, { 0, 1, 0 }, 1.0f);
        // This eye is the centre of the part box in the world: the local centre (1, 2, -0.5) turns
        // and moves to about (10.443, 4, -4.03). Looking towards x = 30 puts part of the box
        // behind the eye, which makes the near depth negative.
        if (std::string(row.what).find("inside") != std::string::npos)
            Matrix44::LookAt(view, row.eye, { 30, 2, -3 }, { 0, 1, 0 }, 1.0f);
        OrientedBox box;
        PartViewDistances d = part.ComputeViewDistances(box, row.useModelBox, view, row.eye);

        const BoundingBox& local = row.useModelBox ? model.bounds : part.geometry->bounds;
        float near = 3.4028235e38f;
        Vector3f lo { 3.4e38f, 3.4e38f, 3.4e38f };
        Vector3f hi { -3.4e38f, -3.4e38f, -3.4e38f };
        for (unsigned i = 0; i < 8; ++i) {
            Vector3f p = Matrix44::TransformPoint(BoundingBox::Corner(local, i), worldMatrix);
            // Depth is the z of the point in view space; it grows ahead of the eye and is negative
            // behind it.
            near = std::min(near, Matrix44::TransformPoint(p, view).z);
            lo = { std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z) };
            hi = { std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z) };
        }
        // The far value takes, on each axis, the farther face of the world-aligned enclosure and
        // adds the squares. For a turned box that can lie beyond its real corners, so it is an
        // upper bound and not the distance of a corner.
        float far = 0.0f;
        for (float a : { std::max(std::fabs(row.eye.x - lo.x), std::fabs(row.eye.x - hi.x)),
                         std::max(std::fabs(row.eye.y - lo.y), std::fabs(row.eye.y - hi.y)),
                         std::max(std::fabs(row.eye.z - lo.z), std::fabs(row.eye.z - hi.z)) })
            far += a * a;
        EXPECT_NEAR(d.nearDepth, near, 1e-3f) << row.what;
        EXPECT_NEAR(d.clampedNearDepth, std::max(near, 0.0f), 1e-3f) << row.what;
        // A wider tolerance than for the depths, because squared distances are larger and so are
        // their rounding errors.
        EXPECT_NEAR(d.farDistanceSquared, far, 1e-2f) << row.what;
        if (std::string(row.what).find("inside") != std::string::npos) {
            EXPECT_LT(d.nearDepth, 0.0f);
            EXPECT_EQ(d.clampedNearDepth, 0.0f);
        } else {
            EXPECT_GT(d.clampedNearDepth, 0.0f);
        }
    }
}

// The distances as a plain walk over the corners works them out: each corner's point and depth
// summed in order, the least depth kept as found (a later equal one, or a NaN, never replaces it),
// the far corner from the box's axis-aligned enclosure.
PartViewDistances WalkTheCorners(const OrientedBox& box, const Matrix44& view, const Vector3f& eye)
{
    // The sum below adds to the value farDistanceSquared has in a fresh object, so that has to be
    // zero.
    PartViewDistances out;
    BoundingBox enclosing = BoundingBox::Empty();
    BoundingBox::FromOrientedBox(enclosing, box);
    const float c[3] = { eye.x, eye.y, eye.z };
    const float lo[3] = { enclosing.min.x, enclosing.min.y, enclosing.min.z };
    const float hi[3] = { enclosing.max.x, enclosing.max.y, enclosing.max.z };
    for (int axis = 0; axis < 3; ++axis) {
        // Takes the farther face on this axis; an eye midway takes the high one. A comparison with
        // NaN is false and takes the low one.
        const float face = std::fabs(c[axis] - hi[axis]) >= std::fabs(c[axis] - lo[axis]) ? hi[axis] : lo[axis];
        out.farDistanceSquared += (c[axis] - face) * (c[axis] - face);
    }
    // The largest finite float. If every corner's depth is NaN, nothing compares below it and this
    // value is the result.
    out.nearDepth = 3.4028235e38f;
    const float half[3] = { box.halfExtents.x, box.halfExtents.y, box.halfExtents.z };
    // Bits 1, 2 and 4 of the number choose the sign along the box's X, Y and Z axes: corner 5 is
    // +X, -Y, +Z. The order decides which of two equal depths is kept.
    for (unsigned corner = 0; corner < 8; ++corner) {
        const float sx = (corner & 1) != 0 ? half[0] : -half[0];
        const float sy = (corner & 2) != 0 ? half[1] : -half[1];
        const float sz = (corner & 4) != 0 ? half[2] : -half[2];
        // The order of the additions matters: float sums depend on it, and the results are
        // compared bit for bit.
        const float x = box.centre.x + box.axisX.x * sx + box.axisY.x * sy + box.axisZ.x * sz;
        const float y = box.centre.y + box.axisX.y * sx + box.axisY.y * sy + box.axisZ.y * sz;
        const float z = box.centre.z + box.axisX.z * sx + box.axisY.z * sy + box.axisZ.z * sz;
        // Elements 2, 6, 10 and 14 are the row of the column-ordered view matrix that yields z.
        const float depth = x * view.m[2] + y * view.m[6] + z * view.m[10] + view.m[14];
        if (depth < out.nearDepth)
            out.nearDepth = depth;
    }
    // A near depth of -0 is not below zero, so it passes through with its sign.
    out.clampedNearDepth = out.nearDepth < 0.0f ? 0.0f : out.nearDepth;
    return out;
}

uint32_t Bits(float value)
{
    // Comparing bits tells +0 from -0, which == does not, and lets a NaN match the same NaN.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(ModelViewDistancesTest, EqualTheCornerWalkToTheBitForTurnedScaledBoxesAndOddViews)
{
    struct Row {
        const char* what;
        BoundingBox bounds;
        float world[16];
        float view[16];
        Vector3f eye;
    };
    // With -inf in the view's depth row, corners at x = 0 give 0 x inf = NaN and those at x = 2
    // give -inf. The nearest depth must be -inf and the clamped one 0, although the first corner
    // visited is a NaN.
    const float inf = std::numeric_limits<float>::infinity();
    // Puts a NaN into each corner, so no depth ever replaces the starting value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Views whose depth column is zero and whose offset is -0: a corner with every coordinate
    // below zero has depth -0, any other +0.
    const Row rows[] = {
        { "corner 0 alone at -0", { { -3, -3, -3, 0 }, { 1, 1, 1, 0 } },
          { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
          { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -0.0f, 1 }, { 0, 0, 0 } },
        { "inverted box: +0 first, -0 last", { { 3, 3, 3, 0 }, { -1, -1, -1, 0 } },
          { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
          { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -0.0f, 1 }, { 0, 0, 0 } },
        { "half the corners NaN, the rest -inf", { { 0, -1, -1, 0 }, { 2, 1, 1, 0 } },
          { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
          { 1, 0, -inf, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, { 0, 0, 0 } },
        { "every corner NaN", { { -1, -1, -1, 0 }, { 1, 1, 1, 0 } },
          { nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
          { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }, { 0, 0, 0 } },
        { "past the float range", { { -3e38f, -1, -1, 0 }, { 3e38f, 1, 1, 0 } },
          { 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
          { 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1 }, { 1, 2, 3 } },
    };
    for (const Row& row : rows) {
        Model model;
        MeshPart& part = AddMeshPart(model, 1);
        part.geometry->bounds = row.bounds;
        std::copy(row.world, row.world + 16, model.drawParams.modelMatrix);
        Matrix44 view;
        std::copy(row.view, row.view + 16, view.m);
        OrientedBox box;
        const PartViewDistances d = part.ComputeViewDistances(box, false, view, row.eye);
        // The box was filled in by the call above, so both calculations start from the same
        // oriented box and just the distances are under test.
        const PartViewDistances walk = WalkTheCorners(box, view, row.eye);
        // The zero rows depend on this. The first meets -0 at corner 0 and keeps it over later +0
        // depths; the inverted box meets +0 first and keeps that over the last corner's -0.
        EXPECT_EQ(Bits(d.nearDepth), Bits(walk.nearDepth)) << row.what << ": " << d.nearDepth;
        EXPECT_EQ(Bits(d.clampedNearDepth), Bits(walk.clampedNearDepth)) << row.what;
        EXPECT_EQ(Bits(d.farDistanceSquared), Bits(walk.farDistanceSquared)) << row.what;
    }

    // Turned, scaled and sheared boxes seen from anywhere.
    std::mt19937 random(143);
    std::uniform_real_distribution<float> spread(-500.0f, 500.0f);
    std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
    for (int n = 0; n < 500; ++n) {
        Model model;
        MeshPart& part = AddMeshPart(model, 1);
        const Vector4f a { spread(random), spread(random), spread(random), 0 };
        const Vector4f b { spread(random), spread(random), spread(random), 0 };
        // Two random points sorted axis by axis, which makes the minimum no greater than the
        // maximum.
        part.geometry->bounds = { { std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), 0 },
                                  { std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), 0 } };
        model.bounds = { { -600, -600, -600, 0 }, { 600, 600, 600, 0 } };
        // Elements 0 to 11 are three axes with a zero fourth component. They are independent
        // random values, so the axes may have any length and need not be at right angles.
        for (int i = 0; i < 12; ++i)
            model.drawParams.modelMatrix[i] = (i % 4 == 3) ? 0.0f : unit(random);
        for (int i = 12; i < 15; ++i)
            model.drawParams.modelMatrix[i] = spread(random);
        model.drawParams.modelMatrix[15] = 1.0f;
        const Vector3f eye { spread(random) * 4, spread(random) * 4, spread(random) * 4 };
        Matrix44 view;
        Matrix44::LookAt(view, eye, { spread(random), spread(random), spread(random) }, { 0, 1, 0 }, 1.0f);
        OrientedBox box;
        // Odd cases use the model's box and even ones the part's.
        const bool modelBox = (n & 1) != 0;
        const PartViewDistances d = part.ComputeViewDistances(box, modelBox, view, eye);
        const PartViewDistances walk = WalkTheCorners(box, view, eye);
        // ASSERT stops at the first case that differs, so one error does not print up to 500
        // times.
        ASSERT_EQ(Bits(d.nearDepth), Bits(walk.nearDepth)) << "case " << n;
        ASSERT_EQ(Bits(d.clampedNearDepth), Bits(walk.clampedNearDepth)) << "case " << n;
        ASSERT_EQ(Bits(d.farDistanceSquared), Bits(walk.farDistanceSquared)) << "case " << n;
    }
}

TEST(AsyncTaskHandleTest, AnUpdateExceptionIsRaisedOnceAndNothingIsSubmitted)
{
    Animator animator;
    std::promise<void> failed;
    // The future already carries the exception, as if an earlier update had failed on the pool.
    failed.set_exception(std::make_exception_ptr(std::runtime_error("update failed")));
    animator.task = failed.get_future();
    ThreadPool pool;
    pool.Init(2, "AnimatorTest");
    // Start settles the previous task before it submits a new one, so this is where the old
    // failure comes out. The throw happens before anything reaches the pool.
    EXPECT_THROW(AsyncTaskHandle::Start(animator, 4, nullptr, nullptr, &pool), std::runtime_error);
    // The frame counts as started even so: a second model asking in frame 4 would not start the
    // update, and the next try comes with frame 5.
    EXPECT_EQ(animator.lastFrameId, 4);
    EXPECT_FALSE(animator.task.valid());
    EXPECT_EQ(animator.UpdateCount(), 0u);
    // The failure was used up by the first call, so the next frame works normally.
    EXPECT_NO_THROW(AsyncTaskHandle::Start(animator, 5, nullptr, nullptr, &pool));
    EXPECT_NO_THROW(AsyncTaskHandle::Wait(animator));
    EXPECT_EQ(animator.UpdateCount(), 1u);
    pool.Shutdown();
}

TEST(AsyncTaskHandleTest, ARefusedTaskCountsAsFinished)
{
    ThreadPool pool;
    pool.Init(2, "AnimatorStopped");
    // A pool that has been shut down takes no more tasks.
    pool.Shutdown();
    Animator animator;
    // Set to values that differ from the resting ones, so the checks below can see them being
    // reset.
    animator.renderMode = 0;
    animator.alwaysAnimate = true;
    animator.SetActive(0, true);
    EXPECT_NO_THROW(AsyncTaskHandle::Start(animator, 1, nullptr, nullptr, &pool));
    EXPECT_NO_THROW(AsyncTaskHandle::Start(animator, 2, nullptr, nullptr, &pool));
    EXPECT_NO_THROW(AsyncTaskHandle::Wait(animator));
    EXPECT_EQ(animator.UpdateCount(), 0u);
    // With no update run, the animator goes to rest: dirty, render mode 2, not evaluated and no
    // longer set to animate. Parts then do not wait for a pose that will not come.
    EXPECT_TRUE(animator.dirty);
    EXPECT_EQ(animator.renderMode, 2);
    EXPECT_FALSE(animator.alwaysAnimate);
    EXPECT_FALSE(animator.Evaluated());
}

// The owner writes requests while updates run, then the pool stops with updates in flight.
TEST(AsyncTaskHandleTest, RequestsWhileUpdatesRunAndShutdownInFlight)
{
    auto pool = std::make_unique<ThreadPool>();
    pool->Init(4, "AnimatorRace");
    std::vector<std::unique_ptr<Animator>> animators;
    for (int i = 0; i < 16; ++i)
        animators.push_back(std::make_unique<Animator>());
    // The updates are given pointers to these two, so they have to last until the pool has
    // stopped.
    AnimationUpdateContext context;
    Matrix44 world;
    for (int32_t frame = 1; frame <= 50; ++frame) {
        for (auto& animator : animators) {
            AsyncTaskHandle::Start(*animator, frame, &context, &world, pool.get());
            // Written straight after the start, when the update may still be running. The owner's
            // calls have to get along with that without waiting for the task.
            AnimationRequest request;
            request.start = frame;
            animator->Request(uint32_t(frame) % 2, request);
            // The slot alternates between 0 and 1, and each third frame switches its slot off, so
            // both directions of the change meet running updates.
            animator->SetActive(uint32_t(frame) % 2, frame % 3 != 0);
            animator->SetLayerMask(nullptr);
        }
    }
    // A hang guard, not a speed check: a stop that waits for ever fails here instead.
    auto stopped = std::async(std::launch::async, [&] { pool->Shutdown(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    for (auto& animator : animators) {
        // The pool is stopped, so this start joins what is left of frame 50 and its own task is
        // refused.
        AsyncTaskHandle::Start(*animator, 51, &context, &world, pool.get());
        AsyncTaskHandle::Wait(*animator);
        // All 50 submitted updates ran: stopping the pool finishes the tasks it has accepted and
        // does not drop them.
        EXPECT_GE(animator->UpdateCount(), 50u);
    }
}

TEST(AsyncTaskHandleTest, WaitReportsAFailedUpdateOnceRaisesNothingAndPutsTheAnimatorAtRest)
{
    kiln_test::CountingReportHook hook;
    Animator animator;
    animator.renderMode = 0;
    animator.alwaysAnimate = true;
    animator.dirty = false;
    animator.SetActive(0, true);
    // Two active bits and one history bit. Going to rest clears the active ones and keeps
    // kBaseWasActive.
    animator.stateFlags = Animator::kBaseActive | Animator::kOverlayActive | Animator::kBaseWasActive;
    animator.evaluated.store(true);
    std::promise<void> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error("update failed")));
    animator.task = failed.get_future();

    // Unlike Start, Wait does not pass the exception on: it sends one report and puts the animator
    // at rest, so it can be used where a throw is not allowed.
    EXPECT_NO_THROW(AsyncTaskHandle::Wait(animator));
    EXPECT_EQ(hook.reports, 1);
    EXPECT_FALSE(animator.task.valid());
    EXPECT_TRUE(animator.dirty);
    EXPECT_EQ(animator.renderMode, 2);
    EXPECT_FALSE(animator.alwaysAnimate);
    EXPECT_FALSE(animator.Evaluated());
    EXPECT_EQ(animator.stateFlags, Animator::kBaseWasActive);
    EXPECT_EQ(animator.layerMask, nullptr);
    // Reported once: the next wait has nothing left to report.
    EXPECT_NO_THROW(AsyncTaskHandle::Wait(animator));
    EXPECT_EQ(hook.reports, 1);

    // Join leaves the state alone and answers the failure.
    std::promise<void> again;
    again.set_exception(std::make_exception_ptr(std::runtime_error("again")));
    animator.task = again.get_future();
    // A value other than the resting 2, to show that Join does not reset the animator.
    animator.renderMode = 1;
    EXPECT_FALSE(AsyncTaskHandle::Join(animator));
    EXPECT_EQ(animator.renderMode, 1);
    EXPECT_EQ(hook.reports, 2);
    // With no task left, Join has nothing to wait for and answers true.
    EXPECT_TRUE(AsyncTaskHandle::Join(animator));
}

} // namespace
} // namespace hvn

/*
 * Checks the maths that fits a shadow cascade to a camera, using glm or hand-worked numbers as the
 * independent answer. The tests follow the stages of a fit: a frustum slice becomes a light-space
 * box and projection, the projection is snapped to texels, the box is narrowed to the items filed
 * for drawing, and a depth image is reduced to a coarse receiver grid that is then dilated. The
 * frustum tests give one camera both to the fitting code and to a separate corner calculation,
 * then compare the two. Each test builds its own inputs, so they can run in any order.
 */
#include "renderer/shadows/ShadowFitting.h"

#include "core/MathTestSupport.h"
#include "renderer/passes/RenderItemLists.h"
#include "../passes/PassTestSupport.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace hvn {
namespace {

using test::FromGlm;

// Left-handed camera with clip depth -1 to 1, near plane 0.5 and far plane 2000; fov is in
// radians. The up vector is fixed at +Y, so the line from eye to target must not be vertical.
CameraMatrices Camera(const glm::vec3& eye, const glm::vec3& target, float fov, float aspect)
{
    const Matrix44 view = FromGlm(glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f)));
    const Matrix44 projection = FromGlm(glm::perspectiveLH_NO(fov, aspect, 0.5f, 2000.0f));
    CameraMatrices camera;
    CameraMatrices::Set(camera, view, projection);
    return camera;
}

// Light view from a fixed eye point; the direction need not be unit length but must not be zero.
Matrix44 SunView(const glm::vec3& direction)
{
    const glm::vec3 forward = glm::normalize(direction);
    // An up vector parallel to the view direction makes the look-at's cross product zero and its
    // normalisation NaN. Direction (0, -1, 0) therefore takes X as up, while (0.3, -1, 0.4)
    // normalises to y = -0.89 and keeps Y.
    const glm::vec3 up = std::fabs(forward.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    return FromGlm(glm::lookAtLH(glm::vec3(10.0f, 20.0f, -5.0f), glm::vec3(10.0f, 20.0f, -5.0f) + forward, up));
}

// The eight world-space corners of the slice near..far of the camera's frustum, taken from the
// clip-space corners of the full frustum independently of the fitting code.
std::array<glm::vec3, 8> SliceCorners(const CameraMatrices& camera, float nearSplit, float farSplit)
{
    const glm::mat4 inverseProjection = glm::inverse(test::ToGlm(camera.projection));
    const glm::mat4 inverseView = glm::inverse(test::ToGlm(camera.view));
    std::array<glm::vec3, 8> corners;
    int k = 0;
    for (float d : {nearSplit, farSplit}) {
        for (glm::vec2 c : {glm::vec2(1, 1), glm::vec2(-1, 1), glm::vec2(-1, -1), glm::vec2(1, -1)}) {
            // Clip z = 1 is the far plane, so after the divide by w this is a far corner in view
            // space.
            glm::vec4 far = inverseProjection * glm::vec4(c, 1.0f, 1.0f);
            far /= far.w;
            // Scales the ray from the eye until its view depth is d: for d = 10 and a far depth of
            // 2000 the factor is 0.005. At d = 0 all four near corners fall on the eye itself.
            const glm::vec3 onRay = glm::vec3(far) * (d / far.z);
            corners[size_t(k++)] = glm::vec3(inverseView * glm::vec4(onRay, 1.0f));
        }
    }
    return corners;
}

// One row of the fit table. By the names of the rows, mode 0 fits a box in light space and mode 2
// a sphere around the slice.
struct FitCase {
    const char* name;
    int32_t mode;
    bool minusOneToOne;
    glm::vec3 sun;
    float nearSplit;
    float farSplit;
};

TEST(ShadowFittingTest, EverySliceCornerLiesInTheFittedClipVolume)
{
    const FitCase cases[] = {
        {"light box, depth 0..1", 0, false, {0.3f, -1.0f, 0.4f}, 0.0f, 40.0f},
        {"light box, depth -1..1", 0, true, {-0.5f, -0.7f, 0.2f}, 40.0f, 150.0f},
        {"sphere, depth 0..1", 2, false, {0.3f, -1.0f, 0.4f}, 5.0f, 60.0f},
        {"sphere, sun straight down", 2, false, {0.0f, -1.0f, 0.0f}, 60.0f, 300.0f},
        {"sphere, sun straight up", 2, true, {0.0f, 1.0f, 0.0f}, 1.0f, 20.0f},
    };
    const CameraMatrices camera = Camera({3.0f, 12.0f, -40.0f}, {20.0f, 4.0f, 10.0f}, 1.1f, 16.0f / 9.0f);
    for (const FitCase& c : cases) {
        CascadeFitSettings settings;
        settings.mode = c.mode;
        settings.depthMinusOneToOne = c.minusOneToOne;
        // A negative extension pushes the near bound towards the light, which leaves room for
        // casters in front of the slice.
        settings.casterDepthExtension = -150.0f;
        CascadeFit fit;
        FitCascadeSlice(fit, camera, SunView(c.sun), c.nearSplit, c.farSplit, settings);
        const glm::mat4 viewProjection = test::ToGlm(fit.viewTransforms.viewProjection);
        // The lower clip depth depends on the convention under test; the upper one is 1 in both.
        const float zLow = c.minusOneToOne ? -1.0f : 0.0f;
        for (const glm::vec3& corner : SliceCorners(camera, c.nearSplit, c.farSplit)) {
            const glm::vec4 clip = viewProjection * glm::vec4(corner, 1.0f);
            // The cascade projection is orthographic, so w stays 1 and the bounds below need no
            // divide.
            EXPECT_NEAR(clip.w, 1.0f, 1e-5f) << c.name;
            EXPECT_LE(std::fabs(clip.x), 1.0f + 1e-4f) << c.name;
            EXPECT_LE(std::fabs(clip.y), 1.0f + 1e-4f) << c.name;
            EXPECT_GE(clip.z, zLow - 1e-4f) << c.name;
            EXPECT_LE(clip.z, 1.0f + 1e-4f) << c.name;
            // The extension keeps the slice well away from the near depth.
            EXPECT_GT(clip.z, zLow + 1e-3f) << c.name;
        }
        // The straight-down and straight-up suns are the rows where a parallel up vector could
        // bring NaN into the light view.
        for (float value : fit.lightView.m)
            EXPECT_TRUE(std::isfinite(value)) << c.name;
        EXPECT_FLOAT_EQ(fit.nearSplit, c.nearSplit);
        EXPECT_FLOAT_EQ(fit.farSplit, c.farSplit);
    }
}

// Works out the slice's light-space depths separately, then checks that the near bound moves by
// the full extension while the far bound stays on the farthest corner.
TEST(ShadowFittingTest, DepthRangeStartsAtTheExtendedNearBound)
{
    const CameraMatrices camera = Camera({0.0f, 5.0f, 0.0f}, {0.0f, 5.0f, 10.0f}, 1.0f, 1.5f);
    const Matrix44 sun = SunView({0.2f, -1.0f, 0.3f});
    for (bool minusOneToOne : {false, true}) {
        CascadeFitSettings settings;
        settings.casterDepthExtension = -7250.0f;
        settings.depthMinusOneToOne = minusOneToOne;
        CascadeFit fit;
        FitCascadeSlice(fit, camera, sun, 10.0f, 50.0f, settings);
        // The light-space depth of the slice's nearest corner, found independently.
        float nearest = FLT_MAX;
        float farthest = -FLT_MAX;
        for (const glm::vec3& corner : SliceCorners(camera, 10.0f, 50.0f)) {
            // The sun view is used here as passed in, so corner depths through it compare directly
            // with the fitted box.
            const float z = (test::ToGlm(sun) * glm::vec4(corner, 1.0f)).z;
            nearest = std::min(nearest, z);
            farthest = std::max(farthest, z);
        }
        // This tolerance is wider than the one for the far bound because the extension takes the
        // value into the thousands, where neighbouring floats are about 0.0005 apart.
        EXPECT_NEAR(fit.lightBoxMin.z, nearest - 7250.0f, 1e-2f);
        EXPECT_NEAR(fit.lightBoxMax.z, farthest, 1e-3f);
        const glm::mat4 projection = test::ToGlm(fit.projection);
        // The extended near depth must map to the bottom of the clip range, -1 or 0, and the
        // farthest corner to 1 under both conventions.
        EXPECT_NEAR((projection * glm::vec4(0, 0, nearest - 7250.0f, 1)).z, minusOneToOne ? -1.0f : 0.0f, 1e-5f);
        EXPECT_NEAR((projection * glm::vec4(0, 0, farthest, 1)).z, 1.0f, 1e-5f);
    }
}

TEST(ShadowFittingTest, CasterBoxIsTheLightBoxInWorldSpaceWithoutExtension)
{
    const CameraMatrices camera = Camera({0.0f, 5.0f, 0.0f}, {0.0f, 5.0f, 10.0f}, 1.0f, 1.5f);
    const Matrix44 sun = SunView({0.2f, -1.0f, 0.3f});
    CascadeFitSettings settings;
    settings.mode = 2;
    // Large enough to be noticed: if the caster box took in the extension, the nearest corner
    // would lie about 500 from its near face.
    settings.casterDepthExtension = -500.0f;
    CascadeFit fit;
    FitCascadeSlice(fit, camera, sun, 10.0f, 50.0f, settings);
    // Every corner lies on or inside the box (measured along its own axes), and one touches
    // the box's near face in light z.
    const glm::vec3 centre(fit.casterBox.centre.x, fit.casterBox.centre.y, fit.casterBox.centre.z);
    // The dot products below give distances along the box's axes, which takes axes of unit length.
    const glm::vec3 axes[3] = {test::ToGlm(fit.casterBox.axisX), test::ToGlm(fit.casterBox.axisY),
                               test::ToGlm(fit.casterBox.axisZ)};
    const float half[3] = {fit.casterBox.halfExtents.x, fit.casterBox.halfExtents.y, fit.casterBox.halfExtents.z};
    float closestToNearFace = FLT_MAX;
    for (const glm::vec3& corner : SliceCorners(camera, 10.0f, 50.0f)) {
        for (int a = 0; a < 3; ++a) {
            const float along = glm::dot(corner - centre, axes[a]);
            EXPECT_LE(std::fabs(along), half[a] + 1e-3f);
            // The near face is at -half[2] along the third axis, so along + half[2] is a corner's
            // distance from it.
            if (a == 2)
                closestToNearFace = std::min(closestToNearFace, along + half[2]);
        }
    }
    EXPECT_NEAR(closestToNearFace, 0.0f, 1e-3f);
}

// Inputs are double and the result is float, so glm's double matrix is rounded to float before
// comparing. The rows include positions in the thousands and a view almost straight down that
// needs X as its up vector.
TEST(ShadowFittingTest, LookAtPreciseEqualsGlmLookAtLhInDouble)
{
    const struct {
        glm::dvec3 eye, target, up;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{12.5, -3.0, 800.0}, {13.0, -4.0, 801.0}, {0, 1, 0}},
        {{-4000.25, 90.0, 12345.5}, {-4000.0, 89.0, 12345.0}, {1, 0, 0}},
        {{1, 2, 3}, {1.0001, 1.0, 3.0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        Matrix44 ours;
        const double eye[3] = {c.eye.x, c.eye.y, c.eye.z};
        const double target[3] = {c.target.x, c.target.y, c.target.z};
        const double up[3] = {c.up.x, c.up.y, c.up.z};
        Matrix44::LookAtPrecise(ours, eye, target, up);
        const glm::dmat4 expected = glm::lookAtLH(c.eye, c.target, c.up);
        for (int column = 0; column < 4; ++column) {
            // Elements are stored by column, so column 3, row 0 is m[12], the x translation.
            for (int row = 0; row < 4; ++row)
                EXPECT_FLOAT_EQ(ours.m[4 * column + row], float(expected[column][row])) << column << "," << row;
        }
    }
    // Eye on the target: zero rotation rows instead of NaN.
    Matrix44 degenerate;
    const double same[3] = {1.0, 2.0, 3.0};
    const double up[3] = {0.0, 1.0, 0.0};
    Matrix44::LookAtPrecise(degenerate, same, same, up);
    // Elements 0 to 11 are the three rotation columns; the last element must still be 1 so that
    // the matrix stays affine.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(degenerate.m[i], 0.0f) << i;
    EXPECT_EQ(degenerate.m[15], 1.0f);
}

// Moves the light view about at random and checks that snapping shifts the combined matrix to the
// nearest texel in x and y and leaves its first three columns alone.
TEST(ShadowFittingTest, SnappedTranslationIsWholeTexelsWithinHalfATexel)
{
    // The fixed seed gives the same hundred moves on each run, so a failing index can be
    // reproduced.
    test::Random random(138);
    const float width = 1022.0f;
    Vector4f min {-120.0f, -80.0f, -300.0f, 1.0f};
    Vector4f max {140.0f, 95.0f, 60.0f, 1.0f};
    for (int i = 0; i < 100; ++i) {
        const Vector3f move = random.Vector(-1000.0f, 1000.0f);
        const Matrix44 view = FromGlm(glm::lookAtLH(glm::vec3(move.x, move.y, move.z),
                                                    glm::vec3(move.x, move.y, move.z) + glm::vec3(0.3f, -1.0f, 0.2f),
                                                    glm::vec3(0, 1, 0)));
        Matrix44 projection;
        ASSERT_TRUE(BuildCascadeProjection(projection, min, max, false));
        Matrix44 before;
        // The unsnapped product is kept as the baseline for how far snapping moved the result.
        Matrix44::Multiply(before, view, projection);
        const Matrix44 after = SnapProjectionToTexels(projection, view, width);
        for (int axis = 0; axis < 2; ++axis) {
            // Clip space is 2 wide and covers width texels, so an offset times width / 2 counts
            // texels: 0.25 is 127.75 texels and snaps to 128, about 0.2505. The small tolerance
            // allows for float rounding, as offsets can run to thousands of texels.
            const double texels = double(after.m[12 + axis]) * width / 2.0;
            EXPECT_NEAR(texels, std::round(texels), 2e-3) << i;
            // Rounding to the nearest texel moves the offset by half a texel at most; a larger
            // shift would mean it went to the wrong neighbour.
            EXPECT_LE(std::fabs(after.m[12 + axis] - before.m[12 + axis]) * width / 2.0f, 0.5f + 1e-3f) << i;
        }
        // Only the translation moved.
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(after.m[k], before.m[k]) << k;
    }
}

// A box with no extent on some axis would need a division by zero, so the builder has to return
// false for it, as well as for a negative extent and for NaN.
TEST(ShadowFittingTest, ProjectionOfAFlatOrNanRangeIsRefused)
{
    const Vector4f min {-1.0f, -1.0f, 0.0f, 1.0f};
    const struct {
        const char* name;
        Vector4f max;
    } cases[] = {
        {"zero width", {-1.0f, 1.0f, 1.0f, 1.0f}},
        {"negative height", {1.0f, -2.0f, 1.0f, 1.0f}},
        {"zero depth", {1.0f, 1.0f, 0.0f, 1.0f}},
        {"NaN", {1.0f, std::nanf(""), 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        Matrix44 projection;
        // A marker value: a refused call must leave the caller's matrix as it was.
        projection.m[0] = 7.0f;
        EXPECT_FALSE(BuildCascadeProjection(projection, min, c.max, false)) << c.name;
        EXPECT_EQ(projection.m[0], 7.0f) << c.name;
    }
}

// Bounds and flags for one filed item. In the table below flag 1 marks a caster, 2 a receiver, and
// 0x10 a caster whose bounds are enlarged.
struct BoxItem {
    Vector3f centre;
    Vector3f half;
    uint32_t flags;
};

// Files the items under pass 0. The id goes up before the bucket is picked, so the first item
// lands in bucket 1 and the second in bucket 2; gathering has to look across buckets to find both.
void FileItems(RenderItemLists& lists, test::ItemLog& log, std::initializer_list<BoxItem> items)
{
    int id = 0;
    for (const BoxItem& b : items) {
        RenderItemPtr item = test::MakeItem(log, id++, 0.0f, nullptr, b.flags);
        item->occlusionBounds.centre = {b.centre.x, b.centre.y, b.centre.z, 1.0f};
        item->occlusionBounds.halfExtents = {b.half.x, b.half.y, b.half.z, 0.0f};
        lists.Add(0, std::move(item), nullptr, uint32_t(id % 3), 0);
    }
}

// Narrowing takes the overlap of casters and receivers in x and y, held within the stored box. The
// near z stays at the stored -500 in each row, while the far z comes from the items when there are
// any.
TEST(ShadowFittingTest, ItemsNarrowTheStoredBounds)
{
    test::ItemLog log;
    const Vector4f storedMin {-100.0f, -100.0f, -500.0f, 1.0f};
    const Vector4f storedMax {100.0f, 100.0f, 100.0f, 1.0f};
    struct Case {
        const char* name;
        std::initializer_list<BoxItem> items;
        Vector4f min;
        Vector4f max;
    };
    // In the overlap row the caster spans x -10 to 30 and the receiver -40 to 40, leaving -10 to
    // 30; in y, -30 to 30 meets -5 to 15 and leaves the latter. The enlarged caster's half size 8
    // becomes 8 * 1.25 = 10. In the disjoint row x has no overlap and falls back to the stored
    // range, while y still narrows to -5 to 5.
    const Case cases[] = {
        {"nothing submitted keeps the stored bounds", {}, storedMin, storedMax},
        {"casters and receivers overlap",
         {{{10, 0, 0}, {20, 30, 5}, 1}, {{0, 5, 40}, {40, 10, 10}, 2}},
         {-10.0f, -5.0f, -500.0f, 1.0f},
         {30.0f, 15.0f, 50.0f, 1.0f}},
        {"enlarged caster grows by a quarter",
         {{{0, 0, 0}, {8, 8, 8}, 1 | 0x10}, {{0, 0, 0}, {50, 50, 50}, 2}},
         {-10.0f, -10.0f, -500.0f, 1.0f},
         {10.0f, 10.0f, 50.0f, 1.0f}},
        {"only receivers: casters count as the stored box",
         {{{-90, 0, 0}, {20, 20, 20}, 2}},
         {-100.0f, -20.0f, -500.0f, 1.0f},
         {-70.0f, 20.0f, 20.0f, 1.0f}},
        {"disjoint ranges keep the stored x",
         {{{-60, 0, 0}, {5, 5, 5}, 1}, {{60, 0, 0}, {5, 5, 5}, 2}},
         {-100.0f, -5.0f, -500.0f, 1.0f},
         {100.0f, 5.0f, 5.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        RenderItemLists lists;
        FileItems(lists, log, c.items);
        LightSpaceBounds bounds;
        // With an identity light view, item bounds are already in light space and the table's
        // numbers can be compared directly.
        GatherLightSpaceBounds(bounds, lists, 0, Matrix44 {});
        // Narrowing edits its arguments in place, so each row starts from fresh copies of the
        // stored bounds.
        Vector4f min = storedMin;
        Vector4f max = storedMax;
        NarrowBoundsToItems(min, max, bounds);
        EXPECT_FLOAT_EQ(min.x, c.min.x) << c.name;
        EXPECT_FLOAT_EQ(min.y, c.min.y) << c.name;
        EXPECT_FLOAT_EQ(min.z, c.min.z) << c.name;
        EXPECT_FLOAT_EQ(max.x, c.max.x) << c.name;
        EXPECT_FLOAT_EQ(max.y, c.max.y) << c.name;
        EXPECT_FLOAT_EQ(max.z, c.max.z) << c.name;
    }
}

// A depth image every texel of which lands at one clip point of an identity camera.
TEST(ShadowFittingTest, ReceiverGridTakesTheNearestReceiverPerCell)
{
    const int32_t width = 8;
    const int32_t height = 4;
    std::vector<float> depth(size_t(width * height), 1.0f);
    // With identity matrices a texel (j, i) of depth d lands at x = j / w, y = 1 - i / h and
    // z = 1 - d in grid space, so its value 1 - z is d.
    depth[size_t(1 * width + 2)] = 0.75f;
    // Image row 3 becomes grid y = 0.25, so the grid row is int(0.75 * 18) = 13.
    depth[size_t(3 * width + 7)] = 0.4f;
    // A depth below 0 lies beyond the cascade's far plane: value 0.
    depth[size_t(2 * width + 0)] = -0.5f;
    ReceiverGrid raw;
    ReceiverGrid filtered;
    // Radius 1 gives a window of a single cell, so the filtered grid must equal the raw one.
    const float smallest = BuildReceiverGrid(depth, width, height, Matrix44 {}, Matrix44 {}, 1, raw, filtered);
    // The grid has 32 columns and 18 rows, stored row by row.
    auto cell = [](const ReceiverGrid& grid, int column, int row) { return grid.cells[size_t(row * 32 + column)]; };
    // Texel (2, 1): x = 0.25 -> column 8; y = 0.75 -> row int(0.25 * 18) = 4.
    EXPECT_FLOAT_EQ(cell(raw, 8, 4), 0.75f);
    // Texel (7, 3): x = 0.875 -> column 28; y = 0.25 -> row 13; value 0.4.
    EXPECT_FLOAT_EQ(cell(raw, 28, 13), 0.4f);
    // Texel (0, 2): y = 0.5 -> row 9; beyond the far plane.
    EXPECT_FLOAT_EQ(cell(raw, 0, 9), 0.0f);
    // Image row 0 has y = 1, outside the grid; nothing reaches grid row 0 or column 31.
    EXPECT_FLOAT_EQ(cell(raw, 31, 0), 1.0f);
    EXPECT_FLOAT_EQ(cell(raw, 4, 0), 1.0f);
    // Untouched depth 1 texels give 1.
    EXPECT_FLOAT_EQ(cell(raw, 4, 4), 1.0f);
    // The least value comes from the texel beyond the far plane, which was held at 0.
    EXPECT_FLOAT_EQ(smallest, 0.0f);
    EXPECT_EQ(raw.cells, filtered.cells);
}

TEST(ShadowFittingTest, ReceiverGridRowOfATinyYIsTheLast)
{
    // One texel at clip (-1, 1) that the cascade moves to y = -1, grid y 0: 1 - y is 1, one row
    // past the last.
    std::vector<float> depth {0.5f};
    Matrix44 cascade;
    // Element 13 is the y translation, so the texel's clip y goes from 1 to -1.
    cascade.m[13] = -2.0f;
    ReceiverGrid raw;
    ReceiverGrid filtered;
    (void)BuildReceiverGrid(depth, 1, 1, Matrix44 {}, cascade, 1, raw, filtered);
    int written = 0;
    // Untouched cells hold 1, so a lower value marks a cell the texel reached; there must be
    // exactly one.
    for (float value : raw.cells)
        written += value < 1.0f ? 1 : 0;
    EXPECT_EQ(written, 1);
    // The row works out as int(1 * 18) = 18 and has to be held at 17, the last row, instead of
    // being dropped or written past the end.
    EXPECT_FLOAT_EQ(raw.cells[size_t(17 * 32 + 0)], 0.5f);
}

TEST(ShadowFittingTest, DilationWindowFollowsTheRadius)
{
    ReceiverGrid raw;
    raw.cells.fill(1.0f);
    // A single low cell at column 10, row 9, makes the columns it spreads to show the window's
    // exact reach.
    raw.cells[size_t(9 * 32 + 10)] = 0.25f;
    struct Case {
        int32_t radius;
        int lowColumn, highColumn;
    };
    // A cell (cx, cy) sees columns cx - r/2 .. cx - r/2 + r - 1; so the low value at column 10
    // reaches the cells whose window holds 10.
    const Case cases[] = {{3, 9, 11}, {4, 9, 12}, {1, 10, 10}, {7, 7, 13}};
    // An even radius gives a lopsided window. With radius 4, cell 9 sees columns 7 to 10 and cell
    // 12 sees 10 to 13, so the low value reaches 9 to 12, one column to the left and two to the
    // right.
    for (const Case& c : cases) {
        ReceiverGrid filtered;
        const float smallest = DilateReceiverGrid(raw, c.radius, filtered);
        EXPECT_FLOAT_EQ(smallest, 0.25f) << c.radius;
        for (int column = 0; column < 32; ++column) {
            const bool reached = column >= c.lowColumn && column <= c.highColumn;
            EXPECT_FLOAT_EQ(filtered.cells[size_t(9 * 32 + column)], reached ? 0.25f : 1.0f)
                << "radius " << c.radius << " column " << column;
        }
    }
    ReceiverGrid empty;
    // A window of radius 0 holds no cells, so the minimum stays at 1 although the raw grid
    // contains 0.25.
    EXPECT_FLOAT_EQ(DilateReceiverGrid(raw, 0, empty), 1.0f);
}

}
}

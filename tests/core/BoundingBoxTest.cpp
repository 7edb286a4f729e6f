/*
 * Checks axis-aligned and oriented boxes against answers worked out a second way, mostly from the
 * eight corners of random or hand-picked boxes. The helpers build a box, list the corners of an
 * oriented box and enclose a set of points, so that a transform can be compared with the box
 * around its moved corners. Random sequences start from fixed seeds, so the inputs follow from the
 * order of the draws. The w of a box's maximum runs through the tests as a cached radius: changing
 * the box must reset it, while projecting the box to the screen fills or uses it.
 */
#include "core/BoundingBox.h"
#include "core/OrientedBox.h"

#include "MathTestSupport.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

namespace hvn {
namespace {

using test::FromGlm;
using test::Random;

// Takes the bounds as given, without sorting them, so low must not exceed high in a component
// unless a test wants that. The radius starts out as not computed.
BoundingBox Box(Vector3f low, Vector3f high)
{
    return { { low.x, low.y, low.z, 0.0f }, { high.x, high.y, high.z, BoundingBox::NoRadius } };
}

// Two random points are sorted component by component, which gives a valid box whichever way they
// fall. The draws are separate statements because their order decides the sequence that follows.
BoundingBox RandomBox(Random& random)
{
    const Vector3f a = random.Vector(-100, 100);
    const Vector3f b = random.Vector(-100, 100);
    return Box({ std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z) },
               { std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z) });
}

// The eight corners of an oriented box, from its own description.
void OrientedCorners(const OrientedBox& box, Vector3f out[8])
{
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 choose the sign along the box's own x, y and z axes. Here a set bit 1
        // means the positive side, the opposite of BoundingBox::Corner, so corner numbers of the
        // two must not be matched with each other.
        const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f, sz = (i & 4) ? 1.0f : -1.0f;
        out[i] = box.centre.Xyz() + box.axisX * (sx * box.halfExtents.x) + box.axisY * (sy * box.halfExtents.y)
            + box.axisZ * (sz * box.halfExtents.z);
    }
}

// The smallest box holding the points, built independently of AddPoint.
BoundingBox Enclose(const Vector3f* points, int count)
{
    // Starting from the first point avoids any sentinel bounds, but it means that count must be at
    // least 1.
    Vector3f low = points[0], high = points[0];
    for (int i = 1; i < count; ++i) {
        low = { std::min(low.x, points[i].x), std::min(low.y, points[i].y), std::min(low.z, points[i].z) };
        high = { std::max(high.x, points[i].x), std::max(high.y, points[i].y), std::max(high.z, points[i].z) };
    }
    return Box(low, high);
}

void ExpectBoxNear(const BoundingBox& actual, const BoundingBox& expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.min.x, expected.min.x, tolerance) << what;
    EXPECT_NEAR(actual.min.y, expected.min.y, tolerance) << what;
    EXPECT_NEAR(actual.min.z, expected.min.z, tolerance) << what;
    EXPECT_NEAR(actual.max.x, expected.max.x, tolerance) << what;
    EXPECT_NEAR(actual.max.y, expected.max.y, tolerance) << what;
    EXPECT_NEAR(actual.max.z, expected.max.z, tolerance) << what;
    // Compared exactly and against the marker, not against the expected box: a radius left over
    // from before a change would describe the old size.
    EXPECT_EQ(actual.max.w, BoundingBox::NoRadius) << what << ": the cached radius is reset";
}

// Bit 0 set picks the high x and bit 2 set the high z, but bit 1 set picks the low y. Index 5
// (binary 101) therefore gives 4, 5, 6, and index 2 gives 1, 2, 3. An index of 8 or more answers
// with the zero vector.
TEST(BoundingBoxTest, CornersFollowTheIndexBits)
{
    const BoundingBox box = Box({ 1, 2, 3 }, { 4, 5, 6 });
    struct Case {
        unsigned index;
        Vector3f expected;
    };
    const Case cases[] = {
        { 0, { 1, 5, 3 } }, { 1, { 4, 5, 3 } }, { 2, { 1, 2, 3 } }, { 3, { 4, 2, 3 } },
        { 4, { 1, 5, 6 } }, { 5, { 4, 5, 6 } }, { 6, { 1, 2, 6 } }, { 7, { 4, 2, 6 } },
        { 8, { 0, 0, 0 } }, { 1000, { 0, 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoundingBox::Corner(box, c.index), c.expected) << "corner " << c.index;
}

TEST(BoundingBoxTest, TransformEnclosesTheTransformedCorners)
{
    Random random(31);
    for (int i = 0; i < 500; ++i) {
        const BoundingBox original = RandomBox(random);
        Matrix44 m = random.Matrix(-2, 2);
        // Makes the random matrix affine: w stays 1 for every transformed point, and the
        // translation stays in elements 12 to 14.
        m.m[3] = m.m[7] = m.m[11] = 0.0f, m.m[15] = 1.0f;
        Vector3f corners[8];
        for (unsigned k = 0; k < 8; ++k)
            corners[k] = Matrix44::TransformPoint(BoundingBox::Corner(original, k), m);
        BoundingBox box = original;
        box.max.w = 12.0f; // A cached radius that must be dropped.
        BoundingBox::Transform(box, m);
        ExpectBoxNear(box, Enclose(corners, 8), 1e-3f, "transformed box");
    }
}

TEST(BoundingBoxTest, TransformKeepsAnEmptyBoxEmpty)
{
    Matrix44 m;
    // A stretch, a mirrored y axis and a shift together: a negative scale swaps low and high,
    // which must not turn the empty box into one with contents.
    m.m[0] = 2.0f, m.m[5] = -3.0f, m.m[12] = 10.0f;
    BoundingBox box = BoundingBox::Empty();
    BoundingBox::Transform(box, m);
    EXPECT_TRUE(box.IsEmpty());
    // It still grows from nothing afterwards.
    BoundingBox::AddPoint(box, { 1, 2, 3 });
    EXPECT_EQ(box.min.Xyz(), (Vector3f { 1, 2, 3 }));
    EXPECT_EQ(box.max.Xyz(), (Vector3f { 1, 2, 3 }));
}

TEST(BoundingBoxTest, OrientedBoxConversionsAndTransformAgreeWithCorners)
{
    Random random(32);
    for (int i = 0; i < 300; ++i) {
        const BoundingBox original = RandomBox(random);
        OrientedBox obb;
        BoundingBox::ToOrientedBox(original, obb);
        Vector3f corners[8];
        OrientedCorners(obb, corners);
        ExpectBoxNear(Enclose(corners, 8), original, 1e-4f, "oriented box of a box");
        EXPECT_EQ(obb.halfExtents.w, 0.0f);

        // Move it by a rotation with scale and translation: its corners follow the matrix.
        const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), random.Uniform(-3, 3),
                                               glm::normalize(test::ToGlm(random.Vector(0.1f, 1))));
        // The scale is applied first, along the coordinate axes, and the rotation after it. The
        // translation is written in afterwards.
        Matrix44 m = FromGlm(glm::scale(rotation, test::ToGlm(random.Vector(0.5f, 2))));
        m.m[12] = random.Uniform(-50, 50), m.m[13] = random.Uniform(-50, 50), m.m[14] = random.Uniform(-50, 50);
        OrientedBox moved = obb;
        OrientedBox::Transform(moved, m);
        Vector3f movedCorners[8];
        OrientedCorners(moved, movedCorners);
        // Matching by k works because both corner lists come from OrientedCorners; it also
        // requires the transform to keep the order and the sign of the axes.
        for (int k = 0; k < 8; ++k) {
            const Vector3f expected = Matrix44::TransformPoint(corners[k], m);
            EXPECT_NEAR(movedCorners[k].x, expected.x, 1e-3f);
            EXPECT_NEAR(movedCorners[k].y, expected.y, 1e-3f);
            EXPECT_NEAR(movedCorners[k].z, expected.z, 1e-3f);
        }
        // The half extents stay as they were although the matrix scales, so the scale has to end
        // up in the lengths of the axes. Code that reads a moved box cannot take its axes for unit
        // vectors.
        EXPECT_EQ(moved.halfExtents, obb.halfExtents);

        // The enclosing axis-aligned box is the tight one around those corners.
        BoundingBox enclosing;
        BoundingBox::FromOrientedBox(enclosing, moved);
        ExpectBoxNear(enclosing, Enclose(movedCorners, 8), 1e-3f, "box around an oriented box");
    }
}

TEST(BoundingBoxTest, AddPointAndMergeGrowFromEmpty)
{
    BoundingBox box = BoundingBox::Empty();
    EXPECT_TRUE(box.IsEmpty());
    BoundingBox::AddPoint(box, { 1, -2, 3 });
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_EQ(box.min.Xyz(), (Vector3f { 1, -2, 3 }));
    EXPECT_EQ(box.max.Xyz(), (Vector3f { 1, -2, 3 }));
    BoundingBox::AddPoint(box, { -1, 5, 3 });
    EXPECT_EQ(box.min.Xyz(), (Vector3f { -1, -2, 3 }));
    EXPECT_EQ(box.max.Xyz(), (Vector3f { 1, 5, 3 }));

    BoundingBox other = Box({ 0, -10, 0 }, { 0, 0, 20 });
    // A made-up radius, so that the merge has something to reset.
    box.max.w = 4.0f;
    BoundingBox::AddBox(box, other);
    EXPECT_EQ(box.min.Xyz(), (Vector3f { -1, -10, 0 }));
    EXPECT_EQ(box.max.Xyz(), (Vector3f { 1, 5, 20 }));
    EXPECT_EQ(box.max.w, BoundingBox::NoRadius);

    // Merging an empty box changes nothing.
    const BoundingBox before = box;
    BoundingBox::AddBox(box, BoundingBox::Empty());
    EXPECT_EQ(box.min, before.min);
    EXPECT_EQ(box.max, before.max);

    // A NaN minimum is replaced by the next point.
    BoundingBox broken = Box({ std::numeric_limits<float>::quiet_NaN(), 0, 0 }, { 1, 1, 1 });
    // Ordered comparisons with NaN are false, so the result depends on which way round the minimum
    // is tested: a plain std::min(min, point) would keep the NaN for good.
    BoundingBox::AddPoint(broken, { 0.5f, 0.5f, 0.5f });
    EXPECT_EQ(broken.min.x, 0.5f);
}

TEST(BoundingBoxTest, ProjectToScreenPlacesTheSphere)
{
    constexpr int32_t Width = 800, Height = 600;
    Matrix44 view;
    Matrix44::LookAt(view, { 0, 0, 0 }, { 0, 0, 1 }, WorldUp, 1.0f);
    const Matrix44 projection = FromGlm(glm::perspectiveLH_NO(1.2f, float(Width) / Height, 1.0f, 1000.0f));
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view, projection);

    struct Case {
        const char* name;
        BoundingBox box;
        bool visible;
    };
    // The last two boxes with contents differ in whether the eye lies in the bounding sphere. The
    // first has its centre 10 behind the eye and a radius of about 1.73, so it is hidden; the
    // second has its centre 2.5 behind and a radius of about 7.89, so it counts as visible.
    const Case cases[] = {
        { "ahead", Box({ -1, -1, 9 }, { 1, 1, 11 }), true },
        { "ahead to the right and up", Box({ 3, 2, 19 }, { 5, 4, 21 }), true },
        { "behind, eye outside", Box({ -1, -1, -11 }, { 1, 1, -9 }), false },
        { "behind, eye inside", Box({ -5, -5, -6 }, { 5, 5, 1 }), true },
        { "empty", BoundingBox::Empty(), false },
    };
    for (const Case& c : cases) {
        BoundingBox box = c.box;
        // Filled with 7 so that the check of the visible field below fails if the call returns
        // false without writing it.
        ScreenSphere sphere { 7, 7, 7, 7 };
        const bool visible = BoundingBox::ProjectToScreen(sphere, view, projection, viewProjection, Width, Height, box);
        EXPECT_EQ(visible, c.visible) << c.name;
        EXPECT_EQ(sphere.visible, c.visible ? 1 : 0) << c.name;
        if (!visible || c.box.min.z + c.box.max.z <= 0.0f)
            continue; // Behind the eye: checked below.
        // Independent projection of the centre and of a point one radius to its side.
        const glm::dmat4 vp = test::ToGlmDouble(viewProjection);
        const glm::dvec3 centre = (glm::dvec3(c.box.min.x, c.box.min.y, c.box.min.z)
                                   + glm::dvec3(c.box.max.x, c.box.max.y, c.box.max.z)) * 0.5;
        const glm::dvec4 clip = vp * glm::dvec4(centre, 1.0);
        // The result is in whole pixels, so half a pixel of rounding is allowed plus a little
        // float error.
        EXPECT_NEAR(sphere.x, Width * 0.5 * (clip.x / clip.w + 1.0), 0.51) << c.name;
        // Screen y grows with clip y: -1 maps to 0 and +1 to the full height, with no flip.
        EXPECT_NEAR(sphere.y, Height * 0.5 * (clip.y / clip.w + 1.0), 0.51) << c.name;
        const double radius = glm::length(glm::dvec3(c.box.max.x - c.box.min.x, c.box.max.y - c.box.min.y,
                                                     c.box.max.z - c.box.min.z)) * 0.5;
        EXPECT_NEAR(box.max.w, radius, 1e-5) << c.name << ": the radius is cached";
        // For the first box the centre is 10 away and the radius about 1.73, which comes to
        // roughly 76 pixels at this field of view.
        const glm::dvec4 side = vp * glm::dvec4(centre + glm::dvec3(0, radius, 0), 1.0);
        EXPECT_NEAR(sphere.radius, Height * 0.5 * (side.y / side.w - clip.y / clip.w), 2.0) << c.name;
    }

    // With the eye inside the sphere behind it, the sphere covers the screen.
    BoundingBox around = Box({ -5, -5, -6 }, { 5, 5, 1 });
    ScreenSphere sphere;
    ASSERT_TRUE(BoundingBox::ProjectToScreen(sphere, view, projection, viewProjection, Width, Height, around));
    // Centred on the screen, a radius of 800 + 600 = 1400 reaches past each corner, which lies 500
    // pixels away.
    EXPECT_EQ(sphere.radius, Width + Height);
    EXPECT_EQ(sphere.x, Width / 2);
    EXPECT_EQ(sphere.y, Height / 2);

    // A cached radius is used as it is.
    BoundingBox cached = Box({ -1, -1, 9 }, { 1, 1, 11 });
    // Zero is a valid cached radius and not the marker for a missing one, so the box's real radius
    // of about 1.73 must not be computed.
    cached.max.w = 0.0f;
    ASSERT_TRUE(BoundingBox::ProjectToScreen(sphere, view, projection, viewProjection, Width, Height, cached));
    EXPECT_EQ(sphere.radius, 0);
}

TEST(BoundingBoxTest, ProjectToScreenOfACentreInTheEyePlaneIsDefined)
{
    // The centre sits exactly in the eye plane (clip w = 0): no division by zero and no
    // out-of-range integer conversion; outside the sphere it is not visible.
    Matrix44 view;
    const Matrix44 projection = FromGlm(glm::perspectiveLH_NO(1.2f, 1.0f, 1.0f, 1000.0f));
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view, projection);
    // The centre is 10 to the side of the eye and the radius about 1.73, so the eye is well
    // outside the sphere.
    BoundingBox box = Box({ 9, -1, -1 }, { 11, 1, 1 });
    ScreenSphere sphere;
    EXPECT_FALSE(BoundingBox::ProjectToScreen(sphere, view, projection, viewProjection, 100, 100, box));
    EXPECT_EQ(sphere.visible, 0);

    // Just in front of the eye plane the radius is huge but stays in range.
    BoundingBox near = Box({ 9, -1, 1e-30f }, { 11, 1, 1e-30f });
    // Dividing by a w of 1e-30 gives a radius of around 1e32 pixels, far beyond int32_t, so the
    // value has to be clamped before it is converted.
    EXPECT_TRUE(BoundingBox::ProjectToScreen(sphere, view, projection, viewProjection, 100, 100, near));
    EXPECT_EQ(sphere.radius, std::numeric_limits<int32_t>::max());
}

} // namespace
} // namespace hvn

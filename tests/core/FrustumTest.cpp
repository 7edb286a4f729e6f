#include "core/Frustum.h"

#include "MathTestSupport.h"

#include <glm/ext/matrix_clip_space.hpp>

#include <array>
#include <cmath>

namespace hvn {
namespace {

using test::FromGlm;
using test::Random;

// A camera and its frustum, with the clip-space view of it kept in double precision as the
// independent reference: a point is inside when -w <= x, y, z <= w.
struct Camera {
    Matrix44 view;
    Matrix44 projection;
    Frustum frustum;
    glm::dmat4 clip;
    glm::dmat4 unclip;

    Camera(const Vector3f& eye, const Vector3f& target, float fov, float aspect, float nearDistance, float farDistance)
    {
        Matrix44::LookAt(view, eye, target, WorldUp, 1.0f);
        projection = FromGlm(glm::perspectiveLH_NO(fov, aspect, nearDistance, farDistance));
        Frustum::FromMatrices(frustum, view, projection);
        clip = test::ToGlmDouble(projection) * test::ToGlmDouble(view);
        unclip = glm::inverse(clip);
    }

    // The six clip-plane values (right, left, bottom, top, far, near order) of a point, each
    // divided by its normal's length so that they are distances.
    std::array<double, 6> Distances(const Vector3f& p) const
    {
        const glm::dvec4 c = clip * glm::dvec4(p.x, p.y, p.z, 1.0);
        const glm::dmat4 t = glm::transpose(clip); // t[k] is clip-space row k as a vector.
        const glm::dvec4 planes[6] = { t[3] - t[0], t[3] + t[0], t[3] + t[1], t[3] - t[1], t[3] - t[2], t[3] + t[2] };
        const double values[6] = { c.w - c.x, c.w + c.x, c.w + c.y, c.w - c.y, c.w - c.z, c.w + c.z };
        std::array<double, 6> out;
        for (int i = 0; i < 6; ++i)
            out[i] = values[i] / glm::length(glm::dvec3(planes[i]));
        return out;
    }

    bool Contains(const Vector3f& p, double margin = 0.0) const
    {
        for (double d : Distances(p))
            if (d < margin)
                return false;
        return true;
    }

    // A point inside the frustum from normalised device coordinates in [-1, 1].
    Vector3f FromDevice(double x, double y, double z) const
    {
        const glm::dvec4 p = unclip * glm::dvec4(x, y, z, 1.0);
        return { float(p.x / p.w), float(p.y / p.w), float(p.z / p.w) };
    }
};

Camera RandomCamera(Random& random)
{
    const Vector3f eye = random.Vector(-100, 100);
    return Camera(eye, eye + random.Vector(-1, 1) + Vector3f { 0.01f, 0, 0 }, random.Uniform(0.4f, 1.6f),
                  random.Uniform(0.7f, 2.0f), random.Uniform(0.5f, 5.0f), random.Uniform(60.0f, 300.0f));
}

TEST(FrustumTest, IdentityMatricesGiveTheUnitCube)
{
    Frustum frustum;
    Frustum::FromMatrices(frustum, Matrix44 {}, Matrix44 {});
    const Plane expected[6] = {
        { -1, 0, 0, 1 }, // right: x <= 1
        { 1, 0, 0, 1 },  // left: x >= -1
        { 0, 1, 0, 1 },  // bottom: y >= -1
        { 0, -1, 0, 1 }, // top: y <= 1
        { 0, 0, -1, 1 }, // far: z <= 1
        { 0, 0, 1, 1 },  // near: z >= -1
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(frustum.planes[i].a, expected[i].a, 1e-6f) << "plane " << i;
        EXPECT_NEAR(frustum.planes[i].b, expected[i].b, 1e-6f) << "plane " << i;
        EXPECT_NEAR(frustum.planes[i].c, expected[i].c, 1e-6f) << "plane " << i;
        EXPECT_NEAR(frustum.planes[i].d, expected[i].d, 1e-6f) << "plane " << i;
    }
    EXPECT_EQ(frustum.viewProjection, Matrix44 {});
}

TEST(FrustumTest, PlanesAndCornersMatchTheClipSpaceVolume)
{
    Random random(41);
    for (int n = 0; n < 50; ++n) {
        const Camera camera = RandomCamera(random);
        Matrix44 product;
        Matrix44::Multiply(product, camera.view, camera.projection);
        EXPECT_EQ(camera.frustum.viewProjection, product);

        // Every plane distance is a true distance (unit normals) and agrees with clip space.
        for (int i = 0; i < 200; ++i) {
            const Vector3f p = camera.FromDevice(random.Uniform(-1.3f, 1.3f), random.Uniform(-1.3f, 1.3f),
                                                 random.Uniform(-1.3f, 1.3f));
            const std::array<double, 6> expected = camera.Distances(p);
            for (int k = 0; k < 6; ++k) {
                const Plane& plane = camera.frustum.planes[k];
                EXPECT_NEAR(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c, 1.0f, 1e-5f);
                EXPECT_NEAR(plane.Distance(p), expected[k], 1e-2 + 1e-4 * std::fabs(expected[k])) << "plane " << k;
            }
        }

        // Corner i: near for i < 4, top for i in 0, 1, 4, 5, left for even i.
        Vector3f corners[8];
        Frustum::Corners(corners, camera.frustum);
        for (int i = 0; i < 8; ++i) {
            const Vector3f expected = camera.FromDevice((i & 1) ? 1.0 : -1.0, (i & 2) ? -1.0 : 1.0, i < 4 ? -1.0 : 1.0);
            // Far corners lie hundreds of units away: the tolerance follows their distance.
            const float tolerance = 1e-2f + 1e-4f * std::sqrt(Vector3f::Dot(expected, expected));
            EXPECT_NEAR(corners[i].x, expected.x, tolerance) << "corner " << i;
            EXPECT_NEAR(corners[i].y, expected.y, tolerance) << "corner " << i;
            EXPECT_NEAR(corners[i].z, expected.z, tolerance) << "corner " << i;
        }
    }
}

TEST(FrustumTest, EdgesJoinCornersInTheFixedOrder)
{
    Vector3f corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = { float(i), 0, 0 };
    LineSegment edges[12];
    Frustum::EdgesFromCorners(edges, corners);
    const int expected[12][2] = { { 0, 1 }, { 1, 3 }, { 3, 2 }, { 2, 0 }, { 1, 5 }, { 0, 4 },
                                  { 3, 7 }, { 2, 6 }, { 4, 5 }, { 5, 7 }, { 7, 6 }, { 6, 4 } };
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(edges[i].start.x, float(expected[i][0])) << "edge " << i;
        EXPECT_EQ(edges[i].end.x, float(expected[i][1])) << "edge " << i;
    }
}

// The furthest corner along each plane decides; the brute force checks all eight corners in
// double precision and also samples points of the box.
TEST(FrustumTest, TestBoxAgreesWithCornerAndPointSampling)
{
    Random random(42);
    int inside = 0, outside = 0;
    for (int n = 0; n < 20; ++n) {
        const Camera camera = RandomCamera(random);
        for (int i = 0; i < 300; ++i) {
            const Vector3f centre = camera.FromDevice(random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-1.2f, 1.2f));
            const Vector3f half = random.Vector(0.1f, 20.0f);
            const BoundingBox box { { centre.x - half.x, centre.y - half.y, centre.z - half.z, 0 },
                                    { centre.x + half.x, centre.y + half.y, centre.z + half.z, -1 } };
            // Expected: outside when all corners are behind one plane. Near-ties are skipped.
            bool expectedOutside = false;
            bool tie = false;
            for (int k = 0; k < 6; ++k) {
                double furthest = -1e300;
                for (unsigned c = 0; c < 8; ++c)
                    furthest = std::max(furthest, camera.Distances(BoundingBox::Corner(box, c))[k]);
                if (std::fabs(furthest) < 1e-2)
                    tie = true;
                if (furthest < 0.0)
                    expectedOutside = true;
            }
            if (tie)
                continue;
            const bool result = Frustum::TestBox(camera.frustum, box);
            EXPECT_EQ(result, !expectedOutside) << "camera " << n << " box " << i;
            (result ? inside : outside)++;
            if (!result) {
                for (int s = 0; s < 20; ++s) {
                    const Vector3f p { random.Uniform(box.min.x, box.max.x), random.Uniform(box.min.y, box.max.y),
                                       random.Uniform(box.min.z, box.max.z) };
                    EXPECT_FALSE(camera.Contains(p, 1e-2)) << "a point of a rejected box is inside";
                }
            }
        }
    }
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 500);
}

TEST(FrustumTest, TestSphereCountsTouchingAsIntersecting)
{
    Frustum cube;
    Frustum::FromMatrices(cube, Matrix44 {}, Matrix44 {});
    struct Case {
        Vector4f sphere;
        Containment expected;
    };
    const Case cases[] = {
        { { 0, 0, 0, 0.5f }, Containment::Inside },
        { { 0, 0, 0, 1.0f }, Containment::Intersecting }, // Touches all six planes from inside.
        { { 0.5f, 0, 0, 0.5f }, Containment::Intersecting },
        { { 1.5f, 0, 0, 1.0f }, Containment::Intersecting },
        { { 2.0f, 0, 0, 1.0f }, Containment::Intersecting }, // Touches the right plane from outside.
        { { 2.5f, 0, 0, 1.0f }, Containment::Outside },
        { { 0, -3.0f, 0, 1.0f }, Containment::Outside },
        { { 0, 0, 0, 0.0f }, Containment::Inside },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Frustum::TestSphere(cube, c.sphere), c.expected)
            << c.sphere.x << ", " << c.sphere.y << ", " << c.sphere.z << " r " << c.sphere.w;

    // Random spheres against sampled distances of a perspective frustum.
    Random random(43);
    for (int n = 0; n < 20; ++n) {
        const Camera camera = RandomCamera(random);
        for (int i = 0; i < 300; ++i) {
            const Vector3f centre = camera.FromDevice(random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-1.2f, 1.2f));
            const float r = random.Uniform(0.0f, 30.0f);
            const std::array<double, 6> d = camera.Distances(centre);
            bool tie = false, out = false, touching = false;
            for (double distance : d) {
                tie |= std::fabs(std::fabs(distance) - r) < 1e-2;
                out |= distance < -r;
                touching |= distance <= r;
            }
            if (tie)
                continue;
            const Containment expected = out ? Containment::Outside : touching ? Containment::Intersecting : Containment::Inside;
            EXPECT_EQ(Frustum::TestSphere(camera.frustum, { centre.x, centre.y, centre.z, r }), expected);
        }
    }
}

TEST(FrustumTest, TestOrientedBoxAgreesWithItsCorners)
{
    Random random(44);
    int counts[3] = {};
    for (int n = 0; n < 20; ++n) {
        const Camera camera = RandomCamera(random);
        for (int i = 0; i < 300; ++i) {
            const Vector3f centre = camera.FromDevice(random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-1.2f, 1.2f));
            const BoundingBox aligned { { -1, -1, -1, 0 }, { 1, 1, 1, -1 } };
            OrientedBox box;
            BoundingBox::ToOrientedBox(aligned, box);
            box.halfExtents = { random.Uniform(0.1f, 5), random.Uniform(0.1f, 5), random.Uniform(0.1f, 5), 0.0f };
            Matrix44 rotation;
            Matrix44::LookAt(rotation, { 0, 0, 0 }, random.Vector(-1, 1) + Vector3f { 0, 0, 0.01f }, WorldUp, 1.0f);
            rotation.m[12] = centre.x, rotation.m[13] = centre.y, rotation.m[14] = centre.z;
            OrientedBox::Transform(box, rotation);

            // Brute force over the eight corners: outside when all are behind one plane, inside
            // when all are in front of every plane.
            bool out = false, allInside = true, tie = false;
            for (int k = 0; k < 6; ++k) {
                double lowest = 1e300, highest = -1e300;
                for (int c = 0; c < 8; ++c) {
                    const Vector3f corner = box.centre.Xyz() + box.axisX * ((c & 1) ? box.halfExtents.x : -box.halfExtents.x)
                        + box.axisY * ((c & 2) ? box.halfExtents.y : -box.halfExtents.y)
                        + box.axisZ * ((c & 4) ? box.halfExtents.z : -box.halfExtents.z);
                    const double d = camera.Distances(corner)[k];
                    lowest = std::min(lowest, d);
                    highest = std::max(highest, d);
                }
                tie |= std::fabs(lowest) < 1e-2 || std::fabs(highest) < 1e-2;
                out |= highest < 0.0;
                allInside &= lowest > 0.0;
            }
            if (tie)
                continue;
            const Containment expected = out ? Containment::Outside : allInside ? Containment::Inside : Containment::Intersecting;
            const Containment result = Frustum::TestOrientedBox(camera.frustum.planes, box);
            EXPECT_EQ(result, expected);
            counts[static_cast<int>(result)]++;
        }
    }
    for (int count : counts)
        EXPECT_GT(count, 100);
}

// The plane-by-plane form of the oriented-box test; the vector form must give its answers even
// where a box only touches a plane, since those answers are the view's visibility bytes.
Containment FrustumOrientedBoxByPlanes(const Plane planes[Frustum::PlaneCount], const OrientedBox& box)
{
    int inside = 0;
    for (int i = 0; i < Frustum::PlaneCount; ++i) {
        const Vector3f n = planes[i].Normal();
        const float r = std::fabs(Vector3f::Dot(n, box.axisX)) * box.halfExtents.x
            + std::fabs(Vector3f::Dot(n, box.axisY)) * box.halfExtents.y
            + std::fabs(Vector3f::Dot(n, box.axisZ)) * box.halfExtents.z;
        const float s = Vector3f::Dot(n, box.centre.Xyz()) + planes[i].d;
        if (r + s < 0.0f)
            return Containment::Outside;
        if (s - r > 0.0f)
            ++inside;
    }
    return inside == Frustum::PlaneCount ? Containment::Inside : Containment::Intersecting;
}

TEST(FrustumTest, TestOrientedBoxGivesThePlaneByPlaneAnswersAlsoWhereBoxesTouchAPlane)
{
    // The unit cube of identity matrices: a box of half size 0.5 centred 1.5 along an axis only
    // touches that face from outside (r + s = 0), one centred 0.5 touches it from inside.
    Frustum cube;
    Frustum::FromMatrices(cube, Matrix44 {}, Matrix44 {});
    struct Case {
        Vector3f centre;
        Containment expected;
    };
    const Case cases[] = {
        {{1.5f, 0, 0}, Containment::Intersecting}, {{-1.5f, 0, 0}, Containment::Intersecting},
        {{0, 1.5f, 0}, Containment::Intersecting}, {{0, 0, -1.5f}, Containment::Intersecting},
        {{0.5f, 0, 0}, Containment::Intersecting}, {{0, 0, 0.5f}, Containment::Intersecting},
        {{1.75f, 0, 0}, Containment::Outside},     {{0, 0, 1.75f}, Containment::Outside},
        {{0.25f, 0.25f, 0.25f}, Containment::Inside},
    };
    for (const Case& c : cases) {
        OrientedBox box;
        box.centre = {c.centre.x, c.centre.y, c.centre.z, 1.0f};
        box.halfExtents = {0.5f, 0.5f, 0.5f, 0.0f};
        if (c.expected == Containment::Inside)
            box.halfExtents = {0.25f, 0.25f, 0.25f, 0.0f};
        EXPECT_EQ(Frustum::TestOrientedBox(cube.planes, box), c.expected) << c.centre.x << " " << c.centre.z;
        EXPECT_EQ(FrustumOrientedBoxByPlanes(cube.planes, box), c.expected);
    }

    Random random(45);
    int counts[3] = {};
    for (int n = 0; n < 20; ++n) {
        const Camera camera = RandomCamera(random);
        for (int i = 0; i < 500; ++i) {
            const Vector3f centre = camera.FromDevice(random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-1.2f, 1.2f));
            const BoundingBox aligned { { -1, -1, -1, 0 }, { 1, 1, 1, -1 } };
            OrientedBox box;
            BoundingBox::ToOrientedBox(aligned, box);
            box.halfExtents = { random.Uniform(0.1f, 5), random.Uniform(0.1f, 5), random.Uniform(0.1f, 5), 0.0f };
            Matrix44 rotation;
            Matrix44::LookAt(rotation, { 0, 0, 0 }, random.Vector(-1, 1) + Vector3f { 0, 0, 0.01f }, WorldUp, 1.0f);
            rotation.m[12] = centre.x, rotation.m[13] = centre.y, rotation.m[14] = centre.z;
            OrientedBox::Transform(box, rotation);
            const Containment result = Frustum::TestOrientedBox(camera.frustum.planes, box);
            ASSERT_EQ(result, FrustumOrientedBoxByPlanes(camera.frustum.planes, box));
            counts[static_cast<int>(result)]++;
        }
    }
    for (int count : counts)
        EXPECT_GT(count, 100);
}

// Segments against the unit cube of identity matrices, where the answer can be read off: both
// ends inside (or in a face), wholly behind one plane, and entering through a face, whose
// meeting point then lies on that face. A segment that no single plane rejects but that passes a corner by more
// than the test's one-unit tolerance is outside too. Where the segment's line crosses the cube
// but the segment stops short of it, the answer is outside; where the line also crosses a face
// behind the segment's start, the meeting point is still the one on the segment.
TEST(FrustumTest, TestSegmentCasesAgainstTheUnitCube)
{
    Frustum cube;
    Frustum::FromMatrices(cube, Matrix44 {}, Matrix44 {});
    const Vector3f none { 1e9f, 1e9f, 1e9f };
    struct Case {
        Vector3f start;
        Vector3f end;
        Containment expected;
        Vector3f point; // where the segment meets the cube (crossing cases only)
    };
    const Case cases[] = {
        { { 0.0f, 0.0f, 0.5f }, { 0.5f, -0.5f, -0.5f }, Containment::Inside, none },
        { { -0.9f, 0.9f, 0.9f }, { 0.9f, -0.9f, -0.9f }, Containment::Inside, none },
        { { 2.0f, 0.0f, 0.5f }, { 3.0f, 0.5f, -0.5f }, Containment::Outside, none },
        { { 0.0f, 0.0f, -4.0f }, { 0.3f, 0.2f, -1.5f }, Containment::Outside, none },
        { { 4.0f, 0.5f, 0.0f }, { 0.5f, 4.0f, 0.0f }, Containment::Outside, none },
        { { 0.0f, 0.0f, 0.5f }, { 2.0f, 0.0f, 0.5f }, Containment::Intersecting, { 1.0f, 0.0f, 0.5f } },
        { { 0.25f, -3.0f, 0.0f }, { 0.25f, 0.0f, 0.0f }, Containment::Intersecting, { 0.25f, -1.0f, 0.0f } },
        { { 0.0f, 0.5f, 5.0f }, { 0.0f, 0.5f, -5.0f }, Containment::Intersecting, { 0.0f, 0.5f, 1.0f } },
        // Lying in a face is not outside it; leaving or reaching it from outside meets it there.
        { { 1.0f, -0.5f, 0.0f }, { 1.0f, 0.5f, 0.3f }, Containment::Inside, none },
        { { 1.0f, 0.0f, 0.0f }, { 2.0f, 0.0f, 0.0f }, Containment::Intersecting, { 1.0f, 0.0f, 0.0f } },
        { { 2.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, Containment::Intersecting, { 1.0f, 0.0f, 0.0f } },
        { { -1.5f, 0.0f, 0.5f }, { -3.0f, 0.0f, 0.5f }, Containment::Outside, none },
        { { 2.5f, 0.2f, 0.0f }, { 1.2f, 0.2f, 0.0f }, Containment::Outside, none },
        { { -0.5f, 0.0f, 0.5f }, { -3.0f, 0.0f, 0.5f }, Containment::Intersecting, { -1.0f, 0.0f, 0.5f } },
        { { 0.0f, 0.2f, 0.2f }, { 0.0f, 3.0f, 0.2f }, Containment::Intersecting, { 0.0f, 1.0f, 0.2f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.start.x << ", " << c.start.y << ", " << c.start.z << ") to ("
                                          << c.end.x << ", " << c.end.y << ", " << c.end.z << ")");
        Vector3f point = none;
        EXPECT_EQ(Frustum::TestSegment(cube, c.start, c.end, &point), c.expected);
        EXPECT_NEAR(point.x, c.point.x, 1e-5f);
        EXPECT_NEAR(point.y, c.point.y, 1e-5f);
        EXPECT_NEAR(point.z, c.point.z, 1e-5f);
    }
}

TEST(FrustumTest, TestSegmentAgreesWithPointsSampledAlongIt)
{
    Random random(45);
    int counts[3] = {};
    for (int n = 0; n < 20; ++n) {
        const Camera camera = RandomCamera(random);
        for (int i = 0; i < 200; ++i) {
            auto somewhere = [&] {
                return camera.FromDevice(random.Uniform(-2.5f, 2.5f), random.Uniform(-2.5f, 2.5f), random.Uniform(-1.1f, 1.1f));
            };
            const Vector3f start = somewhere();
            const Vector3f end = somewhere();
            Vector3f point { 1e9f, 1e9f, 1e9f };
            const Containment result = Frustum::TestSegment(camera.frustum, start, end, &point);
            counts[static_cast<int>(result)]++;

            bool sampleInside = false;
            for (int s = 0; s <= 400; ++s) {
                const float t = s / 400.0f;
                sampleInside |= camera.Contains(start + (end - start) * t, 0.5);
            }
            if (sampleInside) {
                EXPECT_NE(result, Containment::Outside) << "a segment through the frustum was rejected";
            }
            if (result == Containment::Inside) {
                EXPECT_TRUE(camera.Contains(start, -1e-2));
                EXPECT_TRUE(camera.Contains(end, -1e-2));
            }
            if (result == Containment::Intersecting) {
                EXPECT_TRUE(camera.Contains(point, -1.05)) << "the meeting point is within one unit";
                // And it lies on the segment, give or take the same unit.
                const Vector3f along = end - start;
                const float t = Vector3f::Dot(point - start, along) / Vector3f::Dot(along, along);
                const Vector3f nearest = start + along * std::clamp(t, 0.0f, 1.0f);
                EXPECT_LT(std::sqrt(Vector3f::Dot(point - nearest, point - nearest)), 1.5f);
            }
        }
    }
    for (int count : counts)
        EXPECT_GT(count, 50);
}

TEST(FrustumTest, TestFrustumFindsOverlapsByCornersAndByEdges)
{
    const Camera a({ 0, 0, -50 }, { 0, 0, 0 }, 0.3f, 1.0f, 1.0f, 100.0f);
    struct Case {
        const char* name;
        Camera b;
        Containment expected;
    };
    const Case cases[] = {
        { "the same frustum", a, Containment::Intersecting },
        { "a small one inside", Camera({ 0, 0, -10 }, { 0, 0, 0 }, 0.05f, 1.0f, 1.0f, 5.0f), Containment::Intersecting },
        // Two thin frusta crossing like an X: no corner of either is inside the other, only
        // edges cross.
        { "crossing", Camera({ -50, 0, 0 }, { 0, 0, 0 }, 0.3f, 1.0f, 1.0f, 100.0f), Containment::Intersecting },
        { "side by side", Camera({ 500, 0, -50 }, { 500, 0, 0 }, 0.3f, 1.0f, 1.0f, 100.0f), Containment::Outside },
        { "looking away", Camera({ 0, 0, -60 }, { 0, 0, -100 }, 0.3f, 1.0f, 1.0f, 100.0f), Containment::Outside },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Frustum::TestFrustum(a.frustum, c.b.frustum), c.expected) << c.name;
        EXPECT_EQ(Frustum::TestFrustum(c.b.frustum, a.frustum), c.expected) << c.name << ", swapped";
    }
    // The crossing case really has no corner inside the other frustum.
    Vector3f corners[8];
    Frustum::Corners(corners, cases[2].b.frustum);
    for (const Vector3f& corner : corners)
        EXPECT_FALSE(a.Contains(corner));

    // Random pairs against points sampled inside one of them.
    Random random(46);
    int counts[3] = {};
    for (int n = 0; n < 300; ++n) {
        const Vector3f eye = random.Vector(-60, 60);
        const Camera b(eye, eye + random.Vector(-1, 1) + Vector3f { 0.01f, 0, 0 }, random.Uniform(0.2f, 1.2f), 1.0f,
                       1.0f, random.Uniform(20, 120));
        const Containment result = Frustum::TestFrustum(a.frustum, b.frustum);
        counts[static_cast<int>(result)]++;
        bool sampleInside = false;
        for (int s = 0; s < 3000 && !sampleInside; ++s) {
            const Vector3f p = b.FromDevice(random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1));
            sampleInside = a.Contains(p, 0.5) && b.Contains(p, 0.5);
        }
        if (sampleInside) {
            EXPECT_EQ(result, Containment::Intersecting) << "pair " << n;
        }
    }
    EXPECT_GT(counts[0], 30);
    EXPECT_GT(counts[2], 30);
}

} // namespace
} // namespace hvn

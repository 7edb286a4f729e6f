/*
 * Checks building a plane from a triangle, rescaling a plane to a unit normal, and finding the
 * point that three planes share. A point lies on a plane when a*x + b*y + c*z + d is zero. The
 * triangle cases have answers worked by hand, while the intersection test builds its planes around
 * a known point and expects that point back.
 */
#include "core/Plane.h"

#include "MathTestSupport.h"

#include <cmath>

namespace hvn {
namespace {

using test::Random;

// The expected normal is the cross product of p1 - p0 and p2 - p0 at unit length, and d is minus
// its dot product with p0. For the wall, the edges (0, 10, 0) and (0, 0, 10) give (100, 0, 0),
// hence a = 1 and d = -3. Swapping two corners flips all the signs; a zero cross product must give
// four zeros, not NaN.
TEST(PlaneTest, FromTriangleGivesTheUnitNormalOfTheWinding)
{
    struct Case {
        const char* name;
        Vector3f p0, p1, p2;
        Plane expected;
    };
    const Case cases[] = {
        { "floor at y 2, counter-clockwise from above", { 0, 2, 0 }, { 0, 2, 1 }, { 1, 2, 0 }, { 0, 1, 0, -2 } },
        { "the same, other winding", { 0, 2, 0 }, { 1, 2, 0 }, { 0, 2, 1 }, { 0, -1, 0, 2 } },
        { "wall x 3 with scale", { 3, 0, 0 }, { 3, 10, 0 }, { 3, 0, 10 }, { 1, 0, 0, -3 } },
        { "degenerate: all on one line", { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, { 0, 0, 0, 0 } },
        { "degenerate: one point", { 4, 5, 6 }, { 4, 5, 6 }, { 4, 5, 6 }, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        Plane plane;
        Plane::FromTriangle(plane, c.p0, c.p1, c.p2);
        EXPECT_NEAR(plane.a, c.expected.a, 1e-6f) << c.name;
        EXPECT_NEAR(plane.b, c.expected.b, 1e-6f) << c.name;
        EXPECT_NEAR(plane.c, c.expected.c, 1e-6f) << c.name;
        EXPECT_NEAR(plane.d, c.expected.d, 1e-5f) << c.name;
    }
}

TEST(PlaneTest, NormalizeAndIntersectThreeRecoverAPoint)
{
    Random random(51);
    for (int i = 0; i < 200; ++i) {
        const Vector3f point = random.Vector(-100, 100);
        Plane planes[3];
        for (Plane& plane : planes) {
            // A random plane through the point, scaled arbitrarily.
            const Vector3f n = random.Vector(-3, 3);
            // This d makes the plane equation zero at the point whatever the length of n.
            plane = { n.x, n.y, n.z, -Vector3f::Dot(n, point) };
            const Plane before = plane;
            Plane::Normalize(plane);
            EXPECT_NEAR(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c, 1.0f, 1e-5f);
            // The same plane: the point is still on it and the sign of every coefficient stays.
            EXPECT_NEAR(plane.Distance(point), 0.0f, 1e-3f);
            EXPECT_EQ(std::signbit(plane.a), std::signbit(before.a));
        }
        const Vector3f n0 = planes[0].Normal(), n1 = planes[1].Normal(), n2 = planes[2].Normal();
        // For unit normals this triple product is 1 when they are perpendicular and 0 when they
        // lie in one plane.
        if (std::fabs(Vector3f::Dot(n0, Vector3f::Cross(n1, n2))) < 0.1f)
            continue; // Nearly parallel planes lose precision in any method.
        const Vector3f found = Plane::IntersectThree(planes[0], planes[1], planes[2]);
        EXPECT_NEAR(found.x, point.x, 1e-2f);
        EXPECT_NEAR(found.y, point.y, 1e-2f);
        EXPECT_NEAR(found.z, point.z, 1e-2f);
    }
}

} // namespace
} // namespace hvn

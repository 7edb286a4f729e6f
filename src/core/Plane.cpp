/*
 * Builds, rescales and intersects planes; the order of a triangle's points decides which side is
 * inner.
 */
#include "core/Plane.h"

#include "core/ReciprocalSqrt.h"

namespace hvn {

void Plane::FromTriangle(Plane& out, const Vector3f& p0, const Vector3f& p1, const Vector3f& p2)
{
    const Vector3f n = Vector3f::Normalized(Vector3f::Cross(p0 - p1, p0 - p2));
    // This d puts p0 at distance 0.
    out = { n.x, n.y, n.z, -Vector3f::Dot(n, p0) };
}

void Plane::Normalize(Plane& plane)
{
    const float r = ReciprocalSqrtNewton(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
    plane.a *= r;
    plane.b *= r;
    plane.c *= r;
    // d shrinks with the normal, or the plane would move.
    plane.d *= r;
}

Vector3f Plane::IntersectThree(const Plane& p1, const Plane& p2, const Plane& p3)
{
    const Vector3f n1 = p1.Normal(), n2 = p2.Normal(), n3 = p3.Normal();
    const Vector3f c23 = Vector3f::Cross(n2, n3);
    const Vector3f c31 = Vector3f::Cross(n3, n1);
    const Vector3f c12 = Vector3f::Cross(n1, n2);
    // The normals need not be unit length, because k divides their scale out again.
    const float k = 1.0f / Vector3f::Dot(n1, c23);
    return (c23 * -p1.d + c31 * -p2.d + c12 * -p3.d) * k;
}

} // namespace hvn

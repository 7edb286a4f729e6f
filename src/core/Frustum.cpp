#include "core/Frustum.h"

#include <cmath>
#include <xmmintrin.h>

namespace hvn {

namespace {

int Sign(float value)
{
    return (value > 0.0f) - (value < 0.0f);
}

// The frustum tests accept points up to one unit outside: frustums that share planes (equal
// frustums, cascades cut from one view) put corners exactly on each other's planes, where
// rounding alone would otherwise call them apart.
constexpr float Tolerance = 1.0f;

bool InsideAllPlanes(const Frustum& frustum, const Vector3f& point)
{
    for (const Plane& plane : frustum.planes)
        if (!(plane.Distance(point) >= -Tolerance))
            return false;
    return true;
}

bool IsDegenerate(const LineSegment& edge)
{
    return std::fabs(edge.end.x - edge.start.x) < 1e-6f && std::fabs(edge.end.y - edge.start.y) < 1e-6f
        && std::fabs(edge.end.z - edge.start.z) < 1e-6f;
}

} // namespace

void Frustum::FromMatrices(Frustum& out, const Matrix44& view, const Matrix44& projection)
{
    Matrix44 m;
    Matrix44::Multiply(m, view, projection);
    // Column j of the row-vector matrix gives clip coordinate j of a point.
    auto column = [&m](int j) { return Plane { m.m[j], m.m[4 + j], m.m[8 + j], m.m[12 + j] }; };
    const Plane x = column(0), y = column(1), z = column(2), w = column(3);
    auto difference = [](const Plane& p, const Plane& q) { return Plane { p.a - q.a, p.b - q.b, p.c - q.c, p.d - q.d }; };
    auto sum = [](const Plane& p, const Plane& q) { return Plane { p.a + q.a, p.b + q.b, p.c + q.c, p.d + q.d }; };
    out.planes[Right] = difference(w, x);
    out.planes[Left] = sum(w, x);
    out.planes[Bottom] = sum(w, y);
    out.planes[Top] = difference(w, y);
    out.planes[Far] = difference(w, z);
    out.planes[Near] = sum(w, z);
    for (Plane& plane : out.planes)
        Plane::Normalize(plane);
    out.viewProjection = m;
}

void Frustum::Reset(Frustum& out)
{
    for (int i = 0; i < PlaneCount; ++i)
        out.planes[i] = Plane {0.0f, 1.0f, 0.0f, 0.0f};
    for (float& value : out.viewProjection.m)
        value = 0.0f;
}

void Frustum::Copy(Frustum& out, const Frustum& source)
{
    for (int i = 0; i < PlaneCount; ++i)
        out.planes[i] = source.planes[i];
    out.viewProjection = source.viewProjection;
}

void Frustum::Corners(Vector3f out[8], const Frustum& frustum)
{
    for (int i = 0; i < 8; ++i) {
        const Plane& depth = frustum.planes[i < 4 ? Near : Far];
        const Plane& vertical = frustum.planes[(i & 2) ? Bottom : Top];
        const Plane& horizontal = frustum.planes[(i & 1) ? Right : Left];
        out[i] = Plane::IntersectThree(depth, vertical, horizontal);
    }
}

void Frustum::EdgesFromCorners(LineSegment out[12], const Vector3f corners[8])
{
    static constexpr int pairs[12][2] = { { 0, 1 }, { 1, 3 }, { 3, 2 }, { 2, 0 }, { 1, 5 }, { 0, 4 },
                                          { 3, 7 }, { 2, 6 }, { 4, 5 }, { 5, 7 }, { 7, 6 }, { 6, 4 } };
    for (int i = 0; i < 12; ++i)
        out[i] = { corners[pairs[i][0]], corners[pairs[i][1]] };
}

bool Frustum::TestBox(const Frustum& frustum, const BoundingBox& box)
{
    // For each plane the corner of the box furthest along its normal decides: when even that
    // corner is behind the plane (the sign bit of its distance is set), the whole box is
    // outside. The planes are transposed so that each SIMD lane tests one plane:
    // s = d + max(a·min.x, a·max.x) + max(b·min.y, b·max.y) + max(c·min.z, c·max.z).
    const __m128 low = _mm_load_ps(&box.min.x);
    const __m128 high = _mm_load_ps(&box.max.x);
    const __m128 lowX = _mm_shuffle_ps(low, low, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 lowY = _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 lowZ = _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 highX = _mm_shuffle_ps(high, high, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 highY = _mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 highZ = _mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 2, 2, 2));
    auto outsideMask = [&](__m128 a, __m128 b, __m128 c, __m128 d) {
        _MM_TRANSPOSE4_PS(a, b, c, d);
        __m128 s = _mm_add_ps(d, _mm_max_ps(_mm_mul_ps(a, lowX), _mm_mul_ps(a, highX)));
        s = _mm_add_ps(s, _mm_max_ps(_mm_mul_ps(b, lowY), _mm_mul_ps(b, highY)));
        s = _mm_add_ps(s, _mm_max_ps(_mm_mul_ps(c, lowZ), _mm_mul_ps(c, highZ)));
        return _mm_movemask_ps(s);
    };
    const float* planes = &frustum.planes[0].a;
    if (outsideMask(_mm_loadu_ps(planes), _mm_loadu_ps(planes + 4), _mm_loadu_ps(planes + 8),
                    _mm_loadu_ps(planes + 12))
        != 0)
        return false;
    // The last two planes fill half of a group; the unused lanes are masked out.
    const __m128 unused = _mm_setzero_ps();
    return (outsideMask(_mm_loadu_ps(planes + 16), _mm_loadu_ps(planes + 20), unused, unused) & 0x3) == 0;
}

Containment Frustum::TestSphere(const Frustum& frustum, const Vector4f& sphere)
{
    const Vector3f centre = sphere.Xyz();
    const float r = sphere.w;
    bool touching = false;
    for (const Plane& plane : frustum.planes) {
        const float distance = plane.Distance(centre);
        if (distance < -r)
            return Containment::Outside;
        if (distance <= r)
            touching = true;
    }
    return touching ? Containment::Intersecting : Containment::Inside;
}

Containment Frustum::TestOrientedBox(const Plane planes[PlaneCount], const OrientedBox& box)
{
    // Per plane: r = |n·X| hx + |n·Y| hy + |n·Z| hz, the box's reach along the normal, and s,
    // the centre's distance. The planes are transposed so that each SIMD lane tests one plane
    // (the last two planes fill both halves of the second group); every lane adds in the same
    // order as one plane's test alone would, so the answers are those of a plane-by-plane loop.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 axisXx = _mm_set1_ps(box.axisX.x), axisXy = _mm_set1_ps(box.axisX.y), axisXz = _mm_set1_ps(box.axisX.z);
    const __m128 axisYx = _mm_set1_ps(box.axisY.x), axisYy = _mm_set1_ps(box.axisY.y), axisYz = _mm_set1_ps(box.axisY.z);
    const __m128 axisZx = _mm_set1_ps(box.axisZ.x), axisZy = _mm_set1_ps(box.axisZ.y), axisZz = _mm_set1_ps(box.axisZ.z);
    const __m128 centreX = _mm_set1_ps(box.centre.x), centreY = _mm_set1_ps(box.centre.y),
                 centreZ = _mm_set1_ps(box.centre.z);
    const __m128 extentX = _mm_set1_ps(box.halfExtents.x), extentY = _mm_set1_ps(box.halfExtents.y),
                 extentZ = _mm_set1_ps(box.halfExtents.z);
    auto dot = [](__m128 a, __m128 b, __m128 c, __m128 x, __m128 y, __m128 z) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(c, z));
    };
    // Bits 0-3: planes outside; bits 4-7: planes with the box wholly inside.
    auto masks = [&](__m128 a, __m128 b, __m128 c, __m128 d) {
        _MM_TRANSPOSE4_PS(a, b, c, d);
        const __m128 reachX = _mm_andnot_ps(signBit, dot(a, b, c, axisXx, axisXy, axisXz));
        const __m128 reachY = _mm_andnot_ps(signBit, dot(a, b, c, axisYx, axisYy, axisYz));
        const __m128 reachZ = _mm_andnot_ps(signBit, dot(a, b, c, axisZx, axisZy, axisZz));
        const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(reachX, extentX), _mm_mul_ps(reachY, extentY)),
                                    _mm_mul_ps(reachZ, extentZ));
        const __m128 s = _mm_add_ps(dot(a, b, c, centreX, centreY, centreZ), d);
        const __m128 zero = _mm_setzero_ps();
        return _mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(r, s), zero))
            | (_mm_movemask_ps(_mm_cmpgt_ps(_mm_sub_ps(s, r), zero)) << 4);
    };
    const float* p = &planes[0].a;
    const int first = masks(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12));
    const __m128 plane4 = _mm_loadu_ps(p + 16);
    const __m128 plane5 = _mm_loadu_ps(p + 20);
    const int second = masks(plane4, plane5, plane4, plane5);
    if ((first & 0xf) != 0 || (second & 0x3) != 0)
        return Containment::Outside;
    return (first & 0xf0) == 0xf0 && (second & 0x30) == 0x30 ? Containment::Inside : Containment::Intersecting;
}

Containment Frustum::TestFrustum(const Frustum& a, const Frustum& b)
{
    Vector3f cornersA[8];
    Vector3f cornersB[8];
    Corners(cornersA, a);
    Corners(cornersB, b);
    for (const Vector3f& corner : cornersB)
        if (InsideAllPlanes(a, corner))
            return Containment::Intersecting;
    for (const Vector3f& corner : cornersA)
        if (InsideAllPlanes(b, corner))
            return Containment::Intersecting;

    LineSegment edgesA[12];
    LineSegment edgesB[12];
    EdgesFromCorners(edgesA, cornersA);
    EdgesFromCorners(edgesB, cornersB);
    for (const LineSegment& edge : edgesB)
        if (!IsDegenerate(edge) && TestSegment(a, edge.start, edge.end) != Containment::Outside)
            return Containment::Intersecting;
    for (const LineSegment& edge : edgesA)
        if (TestSegment(b, edge.start, edge.end) != Containment::Outside)
            return Containment::Intersecting;
    return Containment::Outside;
}

Containment Frustum::TestSegment(const Frustum& frustum, const Vector3f& start, const Vector3f& end, Vector3f* point)
{
    bool signsAgree = true;
    for (const Plane& plane : frustum.planes) {
        const float s0 = plane.Distance(start);
        const float s1 = plane.Distance(end);
        if (s0 < 0.0f && s1 < 0.0f)
            return Containment::Outside;
        if (Sign(s0) != Sign(s1))
            signsAgree = false;
    }
    if (signsAgree)
        return Containment::Inside;

    // Try where the segment crosses each plane; the first crossing that lies inside every
    // plane (within one unit) is where the segment meets the frustum. Crossings of the line
    // beyond the segment's ends are skipped so that the point found lies on the segment.
    const Vector3f delta = end - start;
    const float inverseLength = Vector3f::InverseLength(delta);
    const Vector3f direction = delta * inverseLength;
    const float length = inverseLength > 0.0f ? 1.0f / inverseLength : 0.0f;
    for (const Plane& plane : frustum.planes) {
        const float t = Vector3f::Dot(plane.Normal(), direction);
        if (t == 0.0f)
            continue; // Parallel to this plane: no crossing to try.
        const float along = -plane.Distance(start) / t;
        if (!(along >= -Tolerance && along <= length + Tolerance))
            continue;
        const Vector3f crossing = start + direction * along;
        bool inside = true;
        for (const Plane& other : frustum.planes)
            if (!(other.Distance(crossing) >= -Tolerance))
                inside = false;
        if (inside) {
            if (point != nullptr)
                *point = crossing;
            return Containment::Intersecting;
        }
    }
    return Containment::Outside;
}

} // namespace hvn

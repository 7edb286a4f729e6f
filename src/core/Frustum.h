#pragma once

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/OrientedBox.h"
#include "core/Plane.h"
#include "core/Vector3f.h"
#include "core/Vector4f.h"

#include <cstdint>

namespace hvn {

// How a shape lies against a frustum.
enum class Containment : int32_t {
    Outside = 0,
    Inside = 1,
    Intersecting = 2,
};

struct LineSegment {
    Vector3f start;
    Vector3f end;
};

// A view frustum: six planes facing inwards, in the order right, left, bottom, top, far, near,
// followed by the view-projection matrix they came from. Any thread may test against a frustum
// that nobody is changing.
struct alignas(16) Frustum {
    enum PlaneIndex { Right, Left, Bottom, Top, Far, Near, PlaneCount };

    Plane planes[PlaneCount];
    Matrix44 viewProjection;

    // Extracts the planes of view x projection (clip space -w <= x, y, z <= w) and normalises
    // them.
    static void FromMatrices(Frustum& out, const Matrix44& view, const Matrix44& projection);

    // The state of a frustum no view has set yet: every plane (0, 1, 0, 0), the matrix all 0.
    static void Reset(Frustum& out);

    // The six planes and the matrix of `source`.
    static void Copy(Frustum& out, const Frustum& source);

    // Corner i is where (near for i < 4, else far) meets (top for i in 0, 1, 4, 5, else bottom)
    // and (left for even i, else right).
    static void Corners(Vector3f out[8], const Frustum& frustum);

    // The 12 edges between corners laid out as Corners lays them out, in the order 0-1, 1-3,
    // 3-2, 2-0, 1-5, 0-4, 3-7, 2-6, 4-5, 5-7, 7-6, 6-4.
    static void EdgesFromCorners(LineSegment out[12], const Vector3f corners[8]);

    // True when the box is at least partly inside, false when it lies wholly outside one plane.
    // Conservative: a box outside near a frustum corner may still answer true.
    static bool TestBox(const Frustum& frustum, const BoundingBox& box);

    // sphere = {x, y, z, radius}. A sphere touching a plane (distance exactly r) intersects.
    static Containment TestSphere(const Frustum& frustum, const Vector4f& sphere);

    static Containment TestOrientedBox(const Plane planes[PlaneCount], const OrientedBox& box);

    // Intersecting when a corner of one lies inside the other (within one unit) or an edge of
    // one crosses the other, else Outside.
    static Containment TestFrustum(const Frustum& a, const Frustum& b);

    // Outside when the segment lies wholly outside one plane, Inside when every plane has both
    // ends on the same side, else Intersecting when the segment meets the frustum, with a
    // point of the segment where it does (within one unit) in `point` when it is given;
    // otherwise Outside.
    static Containment TestSegment(const Frustum& frustum, const Vector3f& start, const Vector3f& end,
                                   Vector3f* point = nullptr);
};

} // namespace hvn

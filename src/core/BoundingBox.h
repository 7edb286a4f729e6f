#pragma once

#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "core/Vector4f.h"

#include <cstdint>

namespace hvn {

struct OrientedBox;

// A box's bounding sphere projected to the screen: centre and radius in pixels, origin at the
// bottom left.
struct ScreenSphere {
    int32_t x { 0 };
    int32_t y { 0 };
    int32_t radius { 0 };
    int32_t visible { 0 };
};

// An axis-aligned box. The fourth component of min carries nothing; the fourth component of max
// caches the bounding-sphere radius (-1 = not computed) and every change of the box resets it.
// A box with some max below its min is empty. Any thread may use its own boxes.
struct alignas(16) BoundingBox {
    Vector4f min;
    Vector4f max { 0.0f, 0.0f, 0.0f, -1.0f };

    static constexpr float NoRadius = -1.0f;

    // The empty box that AddPoint and AddBox grow from: min at the largest float, max at the
    // lowest.
    static BoundingBox Empty();

    bool IsEmpty() const { return max.x < min.x || max.y < min.y || max.z < min.z; }

    // Corner `index`: bit 0 picks min x (0) or max x (1), bit 1 max y (0) or min y (1), bit 2
    // min z (0) or max z (1). Indices above 7 give (0, 0, 0).
    static Vector3f Corner(const BoundingBox& box, unsigned index);

    static void ToOrientedBox(const BoundingBox& box, OrientedBox& out);

    // The axis-aligned box enclosing the oriented box.
    static void FromOrientedBox(BoundingBox& box, const OrientedBox& obb);

    // Replaces the box by the smallest axis-aligned box that holds its image under m. An empty
    // box stays empty.
    static void Transform(BoundingBox& box, const Matrix44& m);

    // Grows the box to hold the point: on each axis min takes the coordinate when it is not
    // greater than or equal to min (so a NaN min is replaced), max when it is greater than max.
    static void AddPoint(BoundingBox& box, const Vector3f& point);

    // Grows the box by another box's min and max corners as AddPoint does. An empty other box
    // changes nothing.
    static void AddBox(BoundingBox& box, const BoundingBox& other);

    // Projects the box's bounding sphere to a width x height screen. Answers whether it is
    // visible: its centre in front of the eye, or the eye inside the sphere (then the sphere
    // covers the screen). The radius is computed and cached in the box when needed.
    static bool ProjectToScreen(ScreenSphere& out, const Matrix44& view, const Matrix44& projection,
                                const Matrix44& viewProjection, int32_t width, int32_t height, BoundingBox& box);
};
static_assert(sizeof(BoundingBox) == 32);

} // namespace hvn

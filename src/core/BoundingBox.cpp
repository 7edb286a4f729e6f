#include "core/BoundingBox.h"

#include "core/OrientedBox.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace hvn {

namespace {

// Rounds half away from zero and keeps the result inside the 32-bit range, so that a sphere
// projected from very close to the eye plane gives a huge but defined value.
int32_t RoundToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

} // namespace

BoundingBox BoundingBox::Empty()
{
    return { { FLT_MAX, FLT_MAX, FLT_MAX, 0.0f }, { -FLT_MAX, -FLT_MAX, -FLT_MAX, NoRadius } };
}

Vector3f BoundingBox::Corner(const BoundingBox& box, unsigned index)
{
    if (index > 7)
        return {};
    return { (index & 1) ? box.max.x : box.min.x, (index & 2) ? box.min.y : box.max.y,
             (index & 4) ? box.max.z : box.min.z };
}

void BoundingBox::ToOrientedBox(const BoundingBox& box, OrientedBox& out)
{
    out.centre = { (box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f,
                   0.0f };
    out.halfExtents = { (box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f,
                        (box.max.z - box.min.z) * 0.5f, 0.0f };
    out.axisX = { 1.0f, 0.0f, 0.0f };
    out.axisY = { 0.0f, 1.0f, 0.0f };
    out.axisZ = { 0.0f, 0.0f, 1.0f };
}

void BoundingBox::FromOrientedBox(BoundingBox& box, const OrientedBox& obb)
{
    const Vector3f& ax = obb.axisX;
    const Vector3f& ay = obb.axisY;
    const Vector3f& az = obb.axisZ;
    const float hx = obb.halfExtents.x, hy = obb.halfExtents.y, hz = obb.halfExtents.z;
    const Vector3f reach { std::fabs(ax.x * hx) + std::fabs(ay.x * hy) + std::fabs(az.x * hz),
                           std::fabs(ax.y * hx) + std::fabs(ay.y * hy) + std::fabs(az.y * hz),
                           std::fabs(ax.z * hx) + std::fabs(ay.z * hy) + std::fabs(az.z * hz) };
    box.min = { obb.centre.x - reach.x, obb.centre.y - reach.y, obb.centre.z - reach.z, box.min.w };
    box.max = { obb.centre.x + reach.x, obb.centre.y + reach.y, obb.centre.z + reach.z, NoRadius };
}

void BoundingBox::Transform(BoundingBox& box, const Matrix44& m)
{
    // The image of nothing is nothing. Transforming the empty box's +-FLT_MAX bounds would
    // overflow into infinities and NaN, and a NaN box no longer counts as empty.
    if (box.IsEmpty()) {
        box.max.w = NoRadius;
        return;
    }
    // Each output axis starts from the translation and adds, per input axis, the smaller and
    // the larger of the matrix entry times min and times max: four lanes at once.
    __m128 low = _mm_load_ps(m.m + 12);
    __m128 high = low;
    const float* minimum = &box.min.x;
    const float* maximum = &box.max.x;
    for (int i = 0; i < 3; ++i) {
        const __m128 row = _mm_load_ps(m.m + 4 * i);
        const __m128 a = _mm_mul_ps(row, _mm_set1_ps(minimum[i]));
        const __m128 b = _mm_mul_ps(row, _mm_set1_ps(maximum[i]));
        low = _mm_add_ps(low, _mm_min_ps(a, b));
        high = _mm_add_ps(high, _mm_max_ps(a, b));
    }
    const float minW = box.min.w;
    _mm_store_ps(&box.min.x, low);
    _mm_store_ps(&box.max.x, high);
    box.min.w = minW;
    box.max.w = NoRadius;
}

void BoundingBox::AddPoint(BoundingBox& box, const Vector3f& point)
{
    const float p[3] = { point.x, point.y, point.z };
    float* minimum = &box.min.x;
    float* maximum = &box.max.x;
    for (int i = 0; i < 3; ++i) {
        if (!(p[i] >= minimum[i]))
            minimum[i] = p[i];
        if (p[i] > maximum[i])
            maximum[i] = p[i];
    }
    box.max.w = NoRadius;
}

void BoundingBox::AddBox(BoundingBox& box, const BoundingBox& other)
{
    // Adding an empty box's corners as points would stretch the box over all of space.
    if (other.IsEmpty())
        return;
    AddPoint(box, other.min.Xyz());
    AddPoint(box, other.max.Xyz());
}

bool BoundingBox::ProjectToScreen(ScreenSphere& out, const Matrix44& view, const Matrix44& projection,
                                  const Matrix44& viewProjection, int32_t width, int32_t height, BoundingBox& box)
{
    out.visible = 0;
    if (box.IsEmpty())
        return false;
    float radius = box.max.w;
    if (radius == NoRadius) {
        const Vector3f diagonal = box.max.Xyz() - box.min.Xyz();
        radius = std::sqrt(Vector3f::Dot(diagonal, diagonal)) * 0.5f;
        box.max.w = radius;
    }
    const Vector4f centre { (box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                            (box.min.z + box.max.z) * 0.5f, 1.0f };
    const Vector4f clip = Matrix44::Transform(centre, viewProjection);
    // A centre exactly in the eye plane (w = 0) has no projection; it is treated as behind the
    // eye, where only the eye-inside-the-sphere case is visible.
    if (clip.w > 0.0f) {
        const float k = 1.0f / clip.w;
        const float pixelsX = radius * projection.m[0] * k * static_cast<float>(width) * 0.5f;
        const float pixelsY = radius * projection.m[5] * k * static_cast<float>(height) * 0.5f;
        out.radius = RoundToInt32(std::fmax(pixelsX, pixelsY));
        out.x = RoundToInt32(width * 0.5 * (static_cast<double>(clip.x) * k + 1.0));
        out.y = RoundToInt32(height * 0.5 * (static_cast<double>(clip.y) * k + 1.0));
        out.visible = 1;
        return true;
    }
    const Vector4f inView = Matrix44::Transform(centre, view);
    const float distanceSquared = inView.x * inView.x + inView.y * inView.y + inView.z * inView.z;
    if (radius * radius > distanceSquared) {
        out.visible = 1;
        out.radius = width + height;
        out.x = width / 2;
        out.y = height / 2;
        return true;
    }
    return false;
}

} // namespace hvn

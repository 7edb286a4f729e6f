/*
 * Maps world positions to pixels by multiplying with a view-projection matrix, dividing by clip w
 * and scaling -1..1 to the screen size. One path handles a single point, the other a box reduced
 * to its centre line plus a half width. Both work on arguments and locals alone, so no state
 * outlives a call.
 */
#include "core/ScreenProjection.h"

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/Vector4f.h"

#include <algorithm>

namespace hvn {

bool ProjectToScreen(const Matrix44& viewProjection, float x, float y, float z, int32_t screenWidth,
                          int32_t screenHeight, int32_t& screenX, int32_t& screenY)
{
    const Vector4f clip = Matrix44::Transform(Vector4f {x, y, z, 1.0f}, viewProjection);
    // Negated so that a NaN w is refused too; the outputs stay untouched on failure.
    if (!(clip.w > 0.0f))
        return false;
    // An x of 0.5 after the divide gives 1.5 * 0.5 * 1920 = 1440 on a 1920 wide screen. Nothing is
    // clamped to the screen edges.
    screenX = int32_t((clip.x / clip.w + 1.0f) * 0.5f * float(screenWidth));
    screenY = int32_t((clip.y / clip.w + 1.0f) * 0.5f * float(screenHeight));
    return true;
}

bool ScreenBounds::Project(ScreenBounds& out, const Matrix44& projection, const Matrix44& viewProjection,
                           int32_t screenWidth, int32_t screenHeight, const BoundingBox& box)
{
    return ProjectBoxCentreLine(out, projection, viewProjection, screenWidth, screenHeight, box);
}

bool ProjectBoxCentreLine(ScreenBounds& out, const Matrix44& projection, const Matrix44& viewProjection,
                          int32_t screenWidth, int32_t screenHeight, const BoundingBox& box)
{
    // Cleared first so that each early return leaves the result marked invalid.
    out.valid = 0;
    const float cx = (box.min.x + box.max.x) * 0.5f;
    const float cz = (box.min.z + box.max.z) * 0.5f;
    const Vector4f c1 = Matrix44::Transform(Vector4f {cx, box.min.y, cz, 1.0f}, viewProjection);
    const Vector4f c2 = Matrix44::Transform(Vector4f {cx, box.max.y, cz, 1.0f}, viewProjection);
    if (c1.w < 0.0f || c2.w < 0.0f)
        return false;
    const float depth1 = c1.z / c1.w;
    const float depth2 = c2.z / c2.w;
    // Written so that a NaN depth (w of 0 with z of 0) also fails.
    if (!(depth1 >= -1.0f) || !(depth2 >= -1.0f))
        return false;

    const float radius = std::max((box.max.z - box.min.z) * 0.5f, (box.max.x - box.min.x) * 0.5f);
    const Vector4f& farther = depth1 > depth2 ? c1 : c2;
    // Adds (radius, 0, 0, 1) times the projection to the farther end. With radius 1, m[0] 1, the
    // other matrix terms 0, farther.x 0 and farther.w 8, the shift is 1/8, or 120 pixels at width
    // 1920.
    const float offsetX = radius * projection.m[0] + projection.m[12] + farther.x;
    const float offsetW = radius * projection.m[3] + projection.m[15] + farther.w;

    const float width = float(screenWidth);
    const float height = float(screenHeight);
    auto screenX = [width](float ndc) { return (ndc + 1.0f) * width * 0.5f; };
    auto screenY = [height](float ndc) { return (ndc + 1.0f) * height * 0.5f; };
    out.x1 = int32_t(screenX(c1.x / c1.w));
    out.y1 = int32_t(screenY(c1.y / c1.w));
    out.x2 = int32_t(screenX(c2.x / c2.w));
    out.y2 = int32_t(screenY(c2.y / c2.w));
    out.halfWidth = int32_t(screenX(offsetX / offsetW) - screenX(farther.x / farther.w));
    out.valid = 1;
    return true;
}

} // namespace hvn

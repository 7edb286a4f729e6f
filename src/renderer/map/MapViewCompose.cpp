/*
 * Builds one frame of the map in a square target: the map buffer goes down first as a zoomed and
 * turned quad, followed by element records, entity icons and the overlay's markers. Compose drives
 * this and must set up the icon camera before the first icon, since icons and polygon points reach
 * the target through ProjectToMapF, which reads the view matrix and projection stored by that
 * step. Drawing is handed to one canvas, which Compose brackets with BeginTarget and EndTarget. A
 * buffer pixel stands for 64 world units, and the zoom turns buffer pixels into target pixels.
 */
#include "renderer/map/MapView.h"

#include "camera/CameraDescription.h"
#include "definitions/MapElementDefinition.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/items/ViewTransforms.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// Null when there is no device; Compose then skips its clear.
RenderContext* ComposeContext()
{
    return RenderDevice::Get() != nullptr ? RenderDevice::DrawContext() : nullptr;
}

// A float that may be anything (NaN, infinite, huge) as an int32 the drawing can take.
int32_t SaturateToInt(double value)
{
    // Only NaN differs from itself. std::clamp would let it through, and converting it to an
    // integer is undefined.
    if (!(value == value))
        return 0;
    // Stopping at a billion rather than at the int32 limit leaves headroom: the sum or difference
    // of two saturated values still fits in an int32.
    return int32_t(std::clamp(value, -1.0e9, 1.0e9));
}

// Half away from zero, as the icon positions are rounded.
int32_t RoundHalfAway(float value)
{
    // Gives 3 for 2.5 and -3 for -2.5. The sum is done in double because the float just below 0.5,
    // plus 0.5, would round up to 1.
    return SaturateToInt(value < 0.0f ? std::ceil(double(value) - 0.5) : std::floor(double(value) + 0.5));
}

constexpr uint32_t kWhite = 0xffffffffu;

}

// dx and dz say how far the view lies from the buffer's centre, in buffer pixels, and the quad
// shifts the opposite way. With sizes 512 and 1024, scale 1 and dx 10, left is 256 - 522 = -266
// and right is 256 + 502 = 758: still 1024 wide, moved 10 to the left.
MapView::ComposeQuad MapView::BufferQuad(int32_t composeSize, int32_t bufferSize, float dx, float dz, float scale)
{
    const float h = float(composeSize / 2);
    const float b = float(bufferSize / 2);
    ComposeQuad quad;
    quad.left = SaturateToInt(h - (dx + b) * scale);
    quad.top = SaturateToInt(h - (dz + b) * scale);
    quad.right = SaturateToInt(h + (b - dx) * scale);
    quad.bottom = SaturateToInt(h + (b - dz) * scale);
    return quad;
}

// Orthographic matrix for row vectors, with the translation in elements 12 to 14. Depth runs from
// 0 at the near plane to 1 at the far plane. The box is symmetric, so the x and y translations
// come out as zero; half must not be zero.
std::array<float, 16> MapView::IconProjection(float half)
{
    const float l = -half;
    const float r = half;
    const float t = half;
    const float b = -half;
    const float n = kIconNear;
    const float f = kIconFar;
    std::array<float, 16> e {};
    e[0] = 2.0f / (r - l);
    e[5] = 2.0f / (t - b);
    e[10] = 1.0f / (f - n);
    e[12] = (r + l) / (l - r);
    e[13] = -(b + t) / (b - t);
    e[14] = n / (n - f);
    e[15] = 1.0f;
    return e;
}

void MapView::SetUpIconCamera(const MapViewState& at, float mapAngle)
{
    // zoomCurrent is at least 0.5 in use; a zero or negative zoom would give no extent at all.
    const float scale = zoomCurrent > 0.0f ? zoomCurrent : 1.0f;
    // For size 512 and zoom 2 this is 16384 units, twice the 8192 that half the target spans at 32
    // units a pixel. ProjectToMapF divides by the depth term, which also changes the scale, so
    // this extent, the camera height and the planes have to be changed together.
    const float half = std::trunc(float(m_composeSize) * 64.0f / scale);
    CameraDescription camera;
    camera.orthographic = 1;
    camera.left = -half;
    camera.right = half;
    camera.top = half;
    camera.bottom = -half;
    camera.nearPlane = kIconNear;
    camera.farPlane = kIconFar;
    camera.position = Vector3f {at.x, kIconCameraHeight, at.z};
    // Straight down, turned with the map: the turn about the camera's own axis comes first.
    const Quaternion down {-0.70710677f, 0.0f, 0.0f, 0.70710677f};
    const Quaternion turn {0.0f, 0.0f, std::sin(mapAngle / 2.0f), std::cos(mapAngle / 2.0f)};
    Quaternion::Multiply(camera.orientation, down, turn);
    ViewTransforms::FromCamera(m_view.camera, camera);
    iconProjection = IconProjection(half);
}

// Needs SetUpIconCamera to have run for the current frame. The point is taken at height 0, and the
// result is in target pixels, unrounded and possibly outside the target.
void MapView::ProjectToMapF(float worldX, float worldZ, float& px, float& py) const
{
    const float point[4] {worldX, 0.0f, worldZ, 1.0f};
    float eye[4];
    const Matrix44& view = m_view.camera.view;
    for (int i = 0; i < 4; ++i)
        eye[i] = point[0] * view.m[i] + point[1] * view.m[4 + i] + point[2] * view.m[8 + i] + point[3] * view.m[12 + i];
    float clip[4];
    const std::array<float, 16>& e = iconProjection;
    for (int i = 0; i < 4; ++i)
        clip[i] = eye[0] * e[size_t(i)] + eye[1] * e[size_t(4 + i)] + eye[2] * e[size_t(8 + i)] + eye[3] * e[size_t(12 + i)];
    // An orthographic w is 1; the icons are placed by the depth term instead, which is the
    // same for every ground point.
    const float third = clip[2] != 0.0f ? clip[2] : 1.0f;
    const float half = float(m_composeSize) / 2.0f;
    // Zero maps to the centre. With size 512, a clip value of 0.25 and a depth term of 0.5 give
    // (0.5 + 1) * 256 = 384.
    px = (clip[0] / third + 1.0f) * half;
    py = (clip[1] / third + 1.0f) * half;
}

MapView::ComposePixel MapView::ProjectToMap(int32_t worldX, int32_t worldZ) const
{
    float px = 0.0f;
    float py = 0.0f;
    // Whole world units stay exact in a float only up to 16777216.
    ProjectToMapF(float(worldX), float(worldZ), px, py);
    return ComposePixel {RoundHalfAway(px), RoundHalfAway(py)};
}

void MapView::Compose(const MapViewState& at, float yaw)
{
    // Between a device release and the targets' return there is nothing to draw into; a null
    // frame buffer would be the window's.
    if (m_targets != nullptr && (!m_composeTarget || !m_mapBuffer))
        return;
    RenderContext* context = ComposeContext();
    m_canvas.BeginTarget(m_composeTarget.Get(), m_composeSize);
    // Parts of the target that the quad does not cover keep this opaque black.
    if (context != nullptr && m_composeTarget)
        context->ClearColour(m_composeTarget.Get(), 0.0f, 0.0f, 0.0f, 1.0f);

    // The buffer, moved so that `at` lies at the centre of "mc". Buffer pixels run east along x
    // and north along z; the canvas writes "mb" top row first, so its north edge is the texture's
    // v = 0 and is drawn at the top.
    const float dx = (at.x - m_centre.x) / 64.0f;
    const float dz = (m_centre.z - at.z) / 64.0f;
    const ComposeQuad quad = BufferQuad(m_composeSize, m_bufferSize, dx, dz, zoomCurrent);
    // Stays null when there is no buffer or it has no colour texture; the quad is still passed to
    // the canvas.
    GpuTexture* texture = nullptr;
    if (m_mapBuffer) {
        const FrameBuffer::TextureList& colours = m_mapBuffer->GetColourTextures();
        if (!colours.IsEmpty())
            texture = colours[0];
    }
    const float pivot = float(m_composeSize) / 2.0f;
    m_canvas.DrawRotatedQuad(texture, quad.left, quad.top, quad.right, quad.bottom, 0.0f, 0.0f, 1.0f, 1.0f, kWhite,
                             yaw, pivot, pivot);
    m_canvas.Flush();

    // Until this runs, the projection still holds the previous centre, angle and zoom. The sign is
    // flipped because here the camera turns, whereas above the picture did.
    SetUpIconCamera(at, -yaw);
    // A coarse filter, not the visible area: at zoom 0.5 half the target spans 64 units per pixel
    // of its size, and this reaches 64 times as far. The 64-bit type keeps the additions below
    // from overflowing.
    const int64_t reach = int64_t(m_composeSize) * 4096;
    const int64_t x = int64_t(std::trunc(at.x));
    const int64_t z = int64_t(std::trunc(at.z));
    const auto near = [&](const MapIconRecord& record) {
        return record.worldX >= x - reach && record.worldX < x + reach && record.worldZ >= z - reach
            && record.worldZ < z + reach;
    };
    for (MapIconRecord& record : m_elements) {
        if (near(record))
            DrawElementRecord(record);
    }
    for (MapIconRecord& record : m_entityIcons) {
        if (near(record))
            DrawElementRecord(record);
    }
    // Called while the target is still open and the icon camera is set, so the overlay can project
    // with this frame's values.
    if (overlay != nullptr)
        overlay->DrawMarkers(*this, at);
    m_canvas.Flush();
    m_canvas.EndTarget();
}

void MapView::DrawElementRecord(MapIconRecord& record)
{
    // Looked up on first use and kept in the record. A failed lookup leaves it null, so it is
    // tried again on the next draw.
    if (!record.definition)
        record.definition = m_definitions.FindElement(record.id);
    if (!record.definition)
        return;
    // A separate reference, because DrawElement also receives the record and writes to it.
    const SharedRef<MapElementDefinition> element = record.definition;
    DrawElement(element, record.worldX, record.worldZ, &record);
}

// Offset is how far before the anchor point the sprite starts, and size is its drawn length. 0
// starts at the point, 1 centres on it, and 2 ends at it.
MapView::SpriteSpan MapView::AlignSprite(int32_t alignment, int32_t size, float scale)
{
    switch (alignment) {
    case 0:
        return SpriteSpan {0, SaturateToInt(std::trunc(double(size) * scale))};
    case 1: {
        // The halves are scaled and truncated separately. Size 15 at scale 1.5 gives an offset of
        // 10 (from 7 * 1.5) and a size of 10 + 12 = 22.
        const int32_t offset = SaturateToInt(std::trunc(double(size / 2) * scale));
        return SpriteSpan {offset, offset + SaturateToInt(std::trunc(double((size + 1) / 2) * scale))};
    }
    case 2: {
        const int32_t whole = SaturateToInt(std::trunc(double(size) * scale));
        return SpriteSpan {whole, whole};
    }
    default:
        return SpriteSpan {};
    }
}

// Draws either a sprite or a polygon. The record may be null; it is only used to store the
// resolved transform.
void MapView::DrawElement(const SharedRef<MapElementDefinition>& element, int32_t worldX, int32_t worldZ,
                          MapIconRecord* record)
{
    if (!element)
        return;
    VariableReader* variables = m_definitions.Variables();
    bool visible = false;
    // Any status other than Ready counts as hidden for this call.
    if (element->IsVisible(variables, visible) != ArchiveStatus::Ready || !visible)
        return;
    SharedRef<MapElementDefinition> shown = element;
    if (!element->transformTable.IsEmpty()) {
        shown = m_definitions.ResolveTransform(*element);
        // Stored even when null, so the record does not keep an earlier transform.
        if (record != nullptr)
            record->transform = shown;
        if (!shown)
            return;
        if (shown->IsVisible(variables, visible) != ArchiveStatus::Ready || !visible)
            return;
    }
    if (shown->onMinimap == 0)
        return;

    if (!shown->polygon) {
        MapSceneSprite sprite;
        if (!m_definitions.GetElementSprite(*shown, sprite))
            return;
        // Without a positive percentage of its own, the element takes the view's default. At zoom
        // 2 and 100 percent the scale is 2.5, so a 15 pixel sprite with anchor 0 is drawn 37 wide.
        const int32_t percent = shown->scalePercent > 0 ? shown->scalePercent : defaultIconScale;
        // In double precision: 2.5 x 0.01 x 200 must be 5, not the 4.9999995 of floats.
        const float scale = float((0.5 + double(zoomCurrent)) * 0.01 * double(percent));
        const SpriteSpan across = AlignSprite(shown->horizontalAnchor, sprite.width, scale);
        const SpriteSpan down = AlignSprite(shown->verticalAnchor, sprite.height, scale);
        if (across.size <= 0 || down.size <= 0)
            return;
        const ComposePixel at = ProjectToMap(worldX, worldZ);
        m_canvas.DrawSprite(sprite, at.x - across.offset, at.y - down.offset, across.size, down.size, kWhite);
        return;
    }

    // Polygons come from definitions: an index that names no point or no colour skips the
    // element instead of reading past its lists.
    const MapElementPolygon& polygon = *shown->polygon;
    const size_t count = polygon.points.Size();
    if (count == 0)
        return;
    for (size_t i = 0; i < polygon.triangles.Size(); ++i) {
        if (polygon.triangles[i] < 0 || size_t(polygon.triangles[i]) >= count)
            return;
    }
    // Cannot wrap, as a count of zero has already returned. Each edge between neighbouring points
    // needs its own colour index; the closing edge has none. All checks come before the first
    // draw, so a rejected polygon leaves nothing half drawn.
    const size_t edges = count - 1;
    if (count > 1) {
        if (polygon.edgeColourIndexes.Size() < edges)
            return;
        for (size_t i = 0; i < edges; ++i) {
            const int32_t index = polygon.edgeColourIndexes[i];
            if (index < 0 || size_t(index) >= polygon.edgeColours.Size())
                return;
        }
    }
    // Clearing keeps the vector's capacity, so later polygons can reuse the storage.
    m_polygonPoints.clear();
    for (size_t i = 0; i < count; ++i) {
        const MapElementPolygon::Point& point = polygon.points[i];
        // Polygon points are offsets from the element's position, with their y running along world
        // z.
        const ComposePixel at = ProjectToMap(worldX + point.x, worldZ + point.y);
        m_polygonPoints.push_back(MapCanvas::Point {at.x, at.y});
    }
    if (!polygon.triangles.IsEmpty())
        m_canvas.FillPolygon(m_polygonPoints,
                             std::span<const int32_t>(polygon.triangles.Data(), polygon.triangles.Size()),
                             polygon.fillColour);
    if (count < 2)
        return;
    for (size_t i = 0; i < edges; ++i) {
        const uint32_t colour = polygon.edgeColours[size_t(polygon.edgeColourIndexes[i])];
        const MapCanvas::Point& a = m_polygonPoints[i];
        const MapCanvas::Point& b = m_polygonPoints[i + 1];
        m_canvas.DrawLine(colour, float(a.x), float(a.y), float(b.x), float(b.y), 1.0f);
    }
    // The closing edge borrows the colour of the last listed edge: with four points, indexes 0 to
    // 2 colour the three edges and index 2 is used again here.
    const uint32_t closing = polygon.edgeColours[size_t(polygon.edgeColourIndexes[edges - 1])];
    const MapCanvas::Point& last = m_polygonPoints[count - 1];
    const MapCanvas::Point& first = m_polygonPoints[0];
    m_canvas.DrawLine(closing, float(last.x), float(last.y), float(first.x), float(first.y), 1.0f);
}

// Centres the sprite on the point. Its size follows zoomTarget while its position follows
// zoomCurrent, and it grows by a third per zoom step: 1 at zoom 1, 2 at zoom 4.
void MapView::DrawIcon(const MapSceneSprite& sprite, float worldX, float worldZ)
{
    const float scale = (zoomTarget - 1.0f) * 0.33333334f + 1.0f;
    const int32_t width = SaturateToInt(std::trunc(double(sprite.width) * scale));
    const int32_t height = SaturateToInt(std::trunc(double(sprite.height) * scale));
    float px = 0.0f;
    float py = 0.0f;
    ProjectToMapF(worldX, worldZ, px, py);
    // Half the size is taken off before rounding, so odd sizes keep their half pixel until the
    // end.
    m_canvas.DrawSprite(sprite, RoundHalfAway(px - float(width) / 2.0f), RoundHalfAway(py - float(height) / 2.0f),
                        width, height, kWhite);
}

// Sized like DrawIcon, but the anchor is subtracted in target pixels after rounding and is not
// scaled with the sprite.
void MapView::DrawAnchoredIcon(const MapSceneSprite& sprite, int32_t worldX, int32_t worldZ, int32_t anchorX,
                               int32_t anchorY)
{
    const float scale = (zoomTarget - 1.0f) * 0.33333334f + 1.0f;
    const int32_t width = SaturateToInt(std::trunc(double(sprite.width) * scale));
    const int32_t height = SaturateToInt(std::trunc(double(sprite.height) * scale));
    float px = 0.0f;
    float py = 0.0f;
    ProjectToMapF(float(worldX), float(worldZ), px, py);
    m_canvas.DrawSprite(sprite, RoundHalfAway(px) - anchorX, RoundHalfAway(py) - anchorY, width, height, kWhite);
}

// Places the arrow upright above the target's centre, at the distance where the heading meets the
// component's border. Turning the quad by its angle about that centre then swings it into place.
MapView::EdgeArrowQuad MapView::PlaceEdgeArrow(int32_t composeSize, int32_t componentWidth, int32_t componentHeight,
                                               float mapAngle, float offsetX, float offsetZ, float heading,
                                               int32_t spriteWidth, int32_t spriteHeight)
{
    const double s = std::sin(double(mapAngle));
    const double c = std::cos(double(mapAngle));
    // Steepness of the offset once turned with the map, from 0 for sideways to a quarter turn for
    // straight up or down. A zero offset gives NaN, which fails the comparison below and takes the
    // second branch.
    const double phi = std::atan(std::fabs(s * offsetX + c * offsetZ) / std::fabs(c * offsetX - s * offsetZ));
    // Steepness of the component's diagonal, with both sides first rounded down to multiples of 8.
    const double delta = std::atan(double((componentHeight / 8) * 256) / double((componentWidth / 8) * 256));
    double edge = 0.0;
    double theta = 0.0;
    // Flatter than the diagonal means a left or right border is met first, so half the width
    // counts; otherwise half the height does. The quarter turn in the second case turns the sine
    // into a cosine.
    if (delta > phi) {
        edge = double(componentWidth / 2);
        theta = double(mapAngle) - heading;
    } else {
        edge = double(componentHeight / 2);
        theta = double(heading) + 1.5707964 - mapAngle;
    }
    const int32_t t = composeSize / 2;
    // Straight along an edge the sine is 0 and the distance infinite; the arrow stops at the
    // border of "mc" rather than at an int the conversion cannot hold.
    double distance = std::fabs(edge / std::sin(theta));
    // Written as a negated test so that NaN, from zero divided by zero, is caught along with
    // infinity.
    if (!(distance <= double(composeSize)))
        distance = double(composeSize);
    const int32_t half = spriteHeight / 2;
    EdgeArrowQuad quad;
    quad.x1 = t - spriteWidth / 2;
    quad.x2 = t + spriteWidth / 2;
    // The top edge lies exactly at the distance. With size 512, distance 100 and sprite height 20,
    // the quad runs from 156 to 176.
    quad.y1 = SaturateToInt(std::trunc(double(t - half + half) - distance));
    quad.y2 = SaturateToInt(std::trunc(double(t + half + half) - distance));
    quad.angle = heading - mapAngle;
    return quad;
}

void MapView::DrawEdgeArrow(const MapSceneSprite& sprite, int32_t spriteWidth, int32_t spriteHeight, float targetX,
                            float targetZ, float heading)
{
    const EdgeArrowQuad quad = PlaceEdgeArrow(m_composeSize, m_componentWidth, m_componentHeight, angle,
                                              targetX - position.x, targetZ - position.z, heading, spriteWidth,
                                              spriteHeight);
    // Integer half, matching the centre PlaceEdgeArrow measures from; another pivot would swing
    // the arrow off the border.
    const float pivot = float(m_composeSize / 2);
    m_canvas.DrawRotatedQuad(sprite.texture, quad.x1, quad.y1, quad.x2, quad.y2, sprite.s1, sprite.t1, sprite.s2,
                             sprite.t2, kWhite, quad.angle, pivot, pivot);
}

void MapView::FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    if (width <= 0 || height <= 0)
        return;
    // Two triangles over the corners, clockwise from the top-left.
    const std::array<MapCanvas::Point, 4> corners {MapCanvas::Point {x, y}, MapCanvas::Point {x + width, y},
                                                   MapCanvas::Point {x + width, y + height},
                                                   MapCanvas::Point {x, y + height}};
    static constexpr std::array<int32_t, 6> kIndices {0, 1, 2, 0, 2, 3};
    m_canvas.FillPolygon(corners, kIndices, colour);
}

}

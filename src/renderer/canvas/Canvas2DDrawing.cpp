/*
 * Turns drawing calls into vertices queued in the canvas's batches. Upright rectangles, fills,
 * sprites and tiled images pass a clip test and end in AppendQuad, while turned pieces go through
 * DrawQuad, which opens a quad batch and calls WriteQuad. Hairlines fill the line array; wide
 * lines and polygons append to the shared triangle vectors, where a batch must be opened before
 * the vertex base is read. The clip tests here only drop whole primitives; they cut nothing. The
 * current m_opaque is an input too: the fill helpers, DrawImage, DrawPolygon and wide lines pass
 * it on, so the blend choice can depend on what was drawn before.
 */
#include "renderer/canvas/Canvas2D.h"

#include "renderer/canvas/NineSliceSkin.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"

#include "gl/GpuTexture.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// Alpha is the low byte: 0x336699FF is opaque, 0x33669980 is not.
bool IsOpaqueColour(uint32_t colour)
{
    return (colour & 0xFFu) == 0xFFu;
}

// 1 / sqrt(value): a first estimate refined by one Newton step, as the thick-line band was
// always built with.
float InverseSquareRoot(float value)
{
    // The value must be above zero: zero gives an infinite estimate and then NaN, which is why
    // DrawLine tests the length first.
    float estimate = 1.0f / std::sqrt(value);
    return estimate * (1.5f - 0.5f * value * estimate * estimate);
}

} // namespace

uint32_t Canvas2D::ModulateColour(uint32_t first, uint32_t second)
{
    // These two returns are shortcuts; the loop would give the same result, since b * 255 / 255 is
    // b.
    if (first == 0xFFFFFFFFu)
        return second;
    if (second == 0xFFFFFFFFu)
        return first;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t a = (first >> shift) & 0xFFu;
        const uint32_t b = (second >> shift) & 0xFFu;
        // The division truncates: 0x80 times 0x80 is 16384 / 255 = 64, so 0x40. A quotient never
        // exceeds 255, so no channel spills into its neighbour.
        result |= (a * b / 255u) << shift;
    }
    return result;
}

bool Canvas2D::TouchesClip(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    // The bounds are inclusive, so a rectangle that merely shares an edge with the clip still
    // counts: with a clip right of 100, x1 = 100 passes and 101 does not. The corners are expected
    // in order, x1 <= x2 and y1 <= y2.
    return m_clip.IsOff() ||
           (m_clip.right >= x1 && x2 >= m_clip.left && m_clip.bottom >= y1 && y2 >= m_clip.top);
}

// ---------------------------------------------------------------------------------------------
// Rectangles and images

void Canvas2D::DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1,
                                float s2, float t2, GpuTexture* texture, bool opaque)
{
    // The two repeat counts of 1 lay the texture range over the rectangle once; DrawTiledImage
    // passes larger ones.
    if (TouchesClip(x1, y1, x2, y2))
        AppendQuad(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque, 1, 1);
}

void Canvas2D::FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    // The far corner is added in 64 bits because x + width could overflow int32_t, which is
    // undefined behaviour. An opaque colour follows the current m_opaque, while a translucent one
    // always passes false.
    DrawTexturedRect(x, y, int32_t(int64_t(x) + width), int32_t(int64_t(y) + height), colour, 0.0f, 0.0f, 1.0f, 1.0f,
                     nullptr, m_opaque && IsOpaqueColour(colour));
}

void Canvas2D::FillRectReplace(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    // The reverse of FillRect for translucent colours: 0x00000080 passes opaque = true whatever
    // m_opaque says, while a fully opaque colour still follows m_opaque.
    DrawTexturedRect(x, y, int32_t(int64_t(x) + width), int32_t(int64_t(y) + height), colour, 0.0f, 0.0f, 1.0f, 1.0f,
                     nullptr, m_opaque || !IsOpaqueColour(colour));
}

void Canvas2D::FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool opaque)
{
    // The caller's flag counts only for translucent colours; an opaque colour ignores it and
    // follows m_opaque.
    DrawTexturedRect(x, y, int32_t(int64_t(x) + width), int32_t(int64_t(y) + height), colour, 0.0f, 0.0f, 1.0f, 1.0f,
                     nullptr, IsOpaqueColour(colour) ? m_opaque : opaque);
}

void Canvas2D::DrawRectOutline(int32_t x, int32_t y, int32_t width, int32_t height, int32_t thickness, uint32_t colour,
                               bool opaque)
{
    // The four bars must not overlap, or a translucent colour would be blended twice at the
    // corners. The top and bottom bars take the full width and the side bars only the height
    // between them: for 100 by 50 with thickness 2, the sides start at y + 2 and are 46 high. This
    // needs 2 * thickness to stay within the height.
    FillRectWithBlend(x, y, width, thickness, colour, opaque);
    FillRectWithBlend(x, y + height - thickness, width, thickness, colour, opaque);
    FillRectWithBlend(x, y + thickness, thickness, height - 2 * thickness, colour, opaque);
    FillRectWithBlend(x + width - thickness, y + thickness, thickness, height - 2 * thickness, colour, opaque);
}

void Canvas2D::DrawImage(int32_t x, int32_t y, int32_t width, int32_t height, GpuTexture* texture, float s1, float t1,
                         float s2, float t2)
{
    DrawTexturedRect(x, y, int32_t(int64_t(x) + width), int32_t(int64_t(y) + height), 0xFFFFFFFFu, s1, t1, s2, t2,
                     texture, m_opaque);
}

void Canvas2D::DrawSprite(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, const SpriteRef& sprite,
                          bool opaque)
{
    // An entry still waiting for its image, or whose slot record is gone, draws nothing.
    if (!sprite.IsPlaced() || sprite.slot < 0 || size_t(sprite.slot) >= sprite.page->slots.size())
        return;
    // The slot stores its texture range as an origin and a size, so the far corner has to be added
    // up for DrawTexturedRect.
    const SpriteAtlasSlot& slot = sprite.page->slots[size_t(sprite.slot)];
    DrawTexturedRect(x, y, int32_t(int64_t(x) + width), int32_t(int64_t(y) + height), colour, slot.uvLeft, slot.uvTop,
                     slot.uvLeft + slot.uvWidth, slot.uvTop + slot.uvHeight, sprite.page->texture.Get(), opaque);
}

void Canvas2D::DrawTiledImage(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1,
                              float s2, float t2, GpuTexture* texture, int32_t marginLeft, int32_t marginRight,
                              int32_t marginBottom, int32_t marginTop, bool fitX, bool fitY)
{
    if (!texture)
        return;
    // One texel covers one canvas unit. The absolute value keeps a mirrored range usable: s from
    // 0.5 to 0.25 on a 256 texel texture is still a tile 64 wide.
    double tileWidth = std::fabs(double(s2) - s1) * texture->Desc().width;
    double tileHeight = std::fabs(double(t2) - t1) * texture->Desc().height;
    const double areaWidth = double(x2) - x1;
    const double areaHeight = double(y2) - y1;
    double columns = 1.0;
    double rows = 1.0;
    // A fitted axis has one tile stretched over the whole area, so its count stays 1 and an area
    // without extent fails the size test below.
    if (fitX)
        tileWidth = areaWidth;
    if (fitY)
        tileHeight = areaHeight;
    // A tile without size (or an image of no texels) would need endless columns or rows.
    if (!(tileWidth > 0.0) || !(tileHeight > 0.0) || !std::isfinite(tileWidth) || !std::isfinite(tileHeight))
        return;
    // The count is rounded up, so the tiles can reach past the rectangle: an area of 100 with
    // tiles of 32 takes 4 columns, 128 units. A caller that needs an exact edge sets the clip
    // first, as DrawNineSlice does for its middle.
    if (!fitX)
        columns = std::ceil(areaWidth / tileWidth);
    if (!fitY)
        rows = std::ceil(areaHeight / tileHeight);
    // An empty or reversed area gives a count of zero or less.
    if (columns < 1.0 || rows < 1.0)
        return;

    // Without margins the tiles touch, so a single quad with repeat counts stands for all of them.
    if (marginLeft == 0 && marginRight == 0 && marginBottom == 0 && marginTop == 0) {
        // The total is truncated, not each tile: three tiles of 10.5 end at x1 + 31, where
        // truncating each would give x1 + 30.
        const int32_t right = ToCanvasInteger(double(x1) + std::trunc(tileWidth * columns));
        const int32_t bottom = ToCanvasInteger(double(y1) + std::trunc(tileHeight * rows));
        if (TouchesClip(x1, y1, right, bottom))
            AppendQuad(x1, y1, right, bottom, colour, s1, t1, s2, t2, texture, false,
                       uint32_t(std::min(columns, 65535.0)), uint32_t(std::min(rows, 65535.0)));
        return;
    }
    const int32_t tileX = ToCanvasInteger(tileWidth);
    const int32_t tileY = ToCanvasInteger(tileHeight);
    // With margins each tile becomes its own quad. Margins of 2 and 3 around a tile of 16 give a
    // step of 21, so the left edges are x1 + 2, x1 + 23, x1 + 44. The step is summed in 64 bits
    // and multiplied as double, so large counts do not overflow an integer.
    const int64_t stepX = int64_t(marginLeft) + marginRight + tileX;
    const int64_t stepY = int64_t(marginTop) + marginBottom + tileY;
    const auto columnCount = int64_t(columns);
    const auto rowCount = int64_t(rows);
    for (int64_t row = 0; row < rowCount; ++row) {
        const int32_t top = ToCanvasInteger(double(y1) + marginTop + double(row) * double(stepY));
        const int32_t bottom = ToCanvasInteger(double(top) + tileY);
        for (int64_t column = 0; column < columnCount; ++column) {
            const int32_t left = ToCanvasInteger(double(x1) + marginLeft + double(column) * double(stepX));
            const int32_t right = ToCanvasInteger(double(left) + tileX);
            // Each tile is tested alone, so those outside the clip never reach the batch.
            if (TouchesClip(left, top, right, bottom))
                AppendQuad(left, top, right, bottom, colour, s1, t1, s2, t2, texture, false, 1, 1);
        }
    }
}

void Canvas2D::DrawAtWorldPosition(float x, float y, float z, int32_t width, int32_t height, const float* viewProjection,
                                   const float* world, float s1, float t1, float s2, float t2, uint32_t colour,
                                   GpuTexture* texture, bool opaque, bool divideByW, int32_t offsetX, int32_t offsetY)
{
    const float point[4] = {x, y, z, 1.0f};
    float placed[4] {};
    float clip[4] {};
    // Element (row, column) of a column-major matrix is at column * 4 + row. The world matrix is
    // applied first and the view projection to its result; swapping the loops' order would change
    // the position.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            placed[row] += world[column * 4 + row] * point[column];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            clip[row] += viewProjection[column * 4 + row] * placed[column];
    const double divisor = divideByW ? clip[3] : clip[2];
    double u = double(clip[0]) / divisor;
    double v = double(clip[1]) / divisor;
    // Values next to zero snap to the exact centre of the target. On a target 1920 wide, 0.0005 is
    // 0.48 of a pixel, so the snap moves the rectangle by less than half a pixel there.
    if (std::fabs(u) < 0.0005)
        u = 0.0;
    if (std::fabs(v) < 0.0005)
        v = 0.0;
    // Maps -1..1 to 0..target size: on a target 800 wide, u = 0 gives 400. There is no flip of v,
    // so -1 is the top and 1 the bottom. The projected point becomes the rectangle's top-left
    // corner, not its centre, and the offsets are subtracted.
    const double screenX = m_targetWidth * 0.5 * (u + 1.0) - offsetX;
    const double screenY = m_targetHeight * 0.5 * (v + 1.0) - offsetY;
    DrawTexturedRect(ToCanvasInteger(screenX), ToCanvasInteger(screenY), ToCanvasInteger(screenX + width),
                     ToCanvasInteger(screenY + height), colour, s1, t1, s2, t2, texture, opaque);
}

// ---------------------------------------------------------------------------------------------
// Lines, quads and polygons

void Canvas2D::AppendHairline(float x1, float y1, float x2, float y2, uint32_t colour)
{
    // Writes straight into the array at the current count without a bounds check, so OpenLineBatch
    // has to run first, as it does in DrawLine.
    LineVertex* vertex = m_lineVertices.get() + m_lineVertexCount;
    const float height = float(m_targetHeight);
    vertex[0].x = ToVertexCoordinate(x1);
    // Vertices have y upward, canvas coordinates y downward: on a target 600 high, y = 10 is
    // stored from 590.
    vertex[0].y = ToVertexCoordinate(height - y1);
    vertex[1].x = ToVertexCoordinate(x2);
    vertex[1].y = ToVertexCoordinate(height - y2);
    StoreLineColour(vertex[0].colour, colour);
    StoreLineColour(vertex[1].colour, colour);
    m_lineVertexCount += 2;
    // In a line batch m_pending counts lines, one for two vertices; in a triangle batch it counts
    // indices.
    ++m_pending;
}

void Canvas2D::DrawLine(uint32_t colour, bool opaque, bool hairline, float x1, float y1, float x2, float y2,
                        float thickness)
{
    // A line without length has no direction to build a band from, so it draws nothing in any of
    // the three forms below.
    if (x1 == x2 && y1 == y2)
        return;
    // NaN ends have no place on the canvas.
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2))
        return;
    if (m_clip.right != -1) {
        const auto left = float(m_clip.left);
        const auto right = float(m_clip.right);
        const auto top = float(m_clip.top);
        const auto bottom = float(m_clip.bottom);
        // Drops a line only when both ends lie beyond the same side. A diagonal that passes
        // outside a corner of the clip is still queued.
        if ((x1 > right && x2 > right) || (x1 < left && x2 < left) || (y1 > bottom && y2 > bottom) ||
            (y1 < top && y2 < top))
            return;
    }
    // The form of a thin line depends on the open batch: with lines open it joins them as a
    // hairline, with quads open an upright or level one becomes a fill, which spares a change of
    // batch kind. Everything else becomes two triangles.
    if (hairline || (m_kind == BatchKind::Lines && thickness == 1.0f)) {
        // Hairlines are one pixel wide whatever thickness they were given.
        OpenLineBatch(1.0f, opaque);
        AppendHairline(x1, y1, x2, y2, colour);
        return;
    }
    if (m_kind == BatchKind::Quads && thickness == 1.0f && (x1 == x2 || y1 == y2)) {
        // Both ends are part of the line, hence the added 1: from (10, 5) to (20, 5) the fill is
        // 11 wide and 1 high.
        FillRectWithBlend(ToCanvasInteger(x1), ToCanvasInteger(y1), ToCanvasInteger(double(x2) + 1.0 - x1),
                          ToCanvasInteger(double(y2) + 1.0 - y1), colour, opaque);
        return;
    }

    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float lengthSquared = dx * dx + dy * dy;
    float a = 0.0f;
    float b = 0.0f;
    // A squared length that underflows to zero or overflows to infinity leaves both offsets at
    // zero, so the band collapses to no area instead of filling the vertices with NaN.
    if (lengthSquared > 0.0f && std::isfinite(lengthSquared)) {
        const float inverse = InverseSquareRoot(lengthSquared);
        // (a, -b) is the direction turned by a right angle and scaled to the thickness. It is
        // applied to both sides, so the thickness acts as a half width: from (0, 0) to (10, 0)
        // with thickness 2, b is 2 and the band runs from y = -2 to y = 2.
        a = thickness * dy * inverse;
        b = thickness * dx * inverse;
    }
    const FloatPoint work[4] = {{x1 + a, y1 - b}, {x2 + a, y2 - b}, {x2 - a, y2 + b}, {x1 - a, y1 + b}};
    OpenTriangleBatch(4, 6, IsOpaqueColour(colour) ? m_opaque : opaque);
    // Read only after the batch is open, because opening it may flush and change the number of
    // queued vertices.
    const auto base = uint16_t(m_triangleVertices.size());
    const float height = float(m_targetHeight);
    for (const FloatPoint& corner : work) {
        CanvasVertex vertex;
        vertex.x = ToVertexCoordinate(corner.x);
        vertex.y = ToVertexCoordinate(height - corner.y);
        StoreCanvasColour(vertex.colour, colour);
        vertex.u = kUntextured;
        vertex.v = kUntextured;
        m_triangleVertices.push_back(vertex);
    }
    // Two triangles share the diagonal from corner 0 to corner 2.
    for (uint16_t index : {0, 1, 2, 0, 2, 3})
        m_triangleIndices.push_back(uint16_t(base + index));
    m_pending += 6;
}

void Canvas2D::DrawQuad(uint32_t colour, GpuTexture* texture, bool opaque, const std::array<FloatPoint, 4>& corners,
                        float s1, float t1, float s2, float t2)
{
    // The quad is dropped only when all four corners lie beyond the same side; otherwise it is
    // queued whole, uncut. Callers that need it cut use PushClipScissor.
    if (m_clip.right != -1) {
        bool allRight = true;
        bool allLeft = true;
        bool allBelow = true;
        bool allAbove = true;
        for (const FloatPoint& corner : corners) {
            allRight = allRight && corner.x > float(m_clip.right);
            allLeft = allLeft && corner.x < float(m_clip.left);
            allBelow = allBelow && corner.y > float(m_clip.bottom);
            allAbove = allAbove && corner.y < float(m_clip.top);
        }
        if (allRight || allLeft || allBelow || allAbove)
            return;
    }
    OpenQuadBatch(texture, opaque);
    // The texture range is sorted, so corner 0 always receives the smallest s and t. Swapping s1
    // and s2 therefore does not mirror the image; a caller mirrors by reordering the corners, as
    // DrawRotatedQuad does.
    const float sMin = std::min(s1, s2);
    const float sMax = std::max(s1, s2);
    const float tMin = std::min(t1, t2);
    const float tMax = std::max(t1, t2);
    std::array<FloatPoint, 4> uv {{{sMin, tMin}, {sMax, tMin}, {sMax, tMax}, {sMin, tMax}}};
    if (!texture)
        uv.fill({kUntextured, kUntextured});
    // The extent is handed over negated: s from 0.25 to 0.75 gives an origin of 0.25 and an extent
    // of -0.5.
    WriteQuad(corners, uv, colour, {sMin, tMin}, {-(sMax - sMin), -(tMax - tMin)});
}

void Canvas2D::DrawRotatedQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1,
                               float s2, float t2, float angle, GpuTexture* texture, bool opaque, float pivotX,
                               float pivotY)
{
    // An exact zero takes the upright path through AppendQuad. The pivot can be ignored there,
    // since a turn by zero moves nothing.
    if (angle == 0.0f) {
        DrawTexturedRect(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque);
        return;
    }
    // Mirroring survives the normalisation of DrawQuad: the corner that gets the smallest s is
    // the one on the side s1 belongs to.
    const float left = float(s1 <= s2 ? x1 : x2);
    // With x1 = 10, x2 = 20, s1 = 1 and s2 = 0, left is 20 and right is 10: the corner at 20 gets
    // s = 0 and the one at 10 gets s = 1, which is the mirrored image asked for.
    const float right = float(s1 <= s2 ? x2 : x1);
    const float top = float(t1 <= t2 ? y1 : y2);
    const float bottom = float(t1 <= t2 ? y2 : y1);
    double px = pivotX;
    double py = pivotY;
    // Only pivotX is compared, so with kCentrePivot there the value of pivotY is ignored. The
    // 64-bit sum cannot overflow, and the factor 0.5 keeps half units: 10 and 15 give 12.5.
    if (pivotX == kCentrePivot) {
        px = double(int64_t(x1) + x2) * 0.5;
        py = double(int64_t(y1) + y2) * 0.5;
    }
    const double c = std::cos(double(angle));
    const double s = std::sin(double(angle));
    std::array<FloatPoint, 4> corners {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
    for (FloatPoint& corner : corners) {
        const double dx = corner.x - px;
        const double dy = corner.y - py;
        // With y downward, a positive angle turns clockwise on screen: a quarter turn takes the
        // offset (1, 0) to (0, 1), which is below the pivot.
        corner = {float(px + dx * c - dy * s), float(py + dx * s + dy * c)};
    }
    DrawQuad(colour, texture, opaque, corners, s1, t1, s2, t2);
}

void Canvas2D::DrawTiledRotatedSprite(int32_t x1, int32_t y1, int32_t x2, int32_t y2, GpuTexture* sprite, float ua,
                                      float va, float ub, float vb, float angle)
{
    if (!sprite)
        return;
    const double w = double(sprite->Desc().width) * std::fabs(double(ub) - ua);
    const double h = double(sprite->Desc().height) * std::fabs(double(vb) - va);
    const double s = std::sin(double(angle));
    const double c = std::cos(double(angle));
    // Width and height of the box around the turned tile: a tile of 64 by 32 turned a quarter
    // gives a cell 32 wide and 64 high.
    const double cellWidth = std::fabs(h * s) + std::fabs(w * c);
    const double cellHeight = std::fabs(s * w) + std::fabs(c * h);
    // A tile without area fits endlessly often into any rectangle.
    if (!(cellWidth > 0.0) || !(cellHeight > 0.0) || !std::isfinite(cellWidth) || !std::isfinite(cellHeight))
        return;
    // Truncation keeps whole cells only: a width of 100 with cells of 32 gives 3 columns. A
    // reversed rectangle gives a negative count and draws nothing.
    const double columns = std::trunc((double(x2) - x1) / cellWidth);
    const double rows = std::trunc((double(y2) - y1) / cellHeight);
    if (columns < 1.0 || rows < 1.0)
        return;

    // The first cell's corners: the tile turned about its centre, which sits at the middle of
    // the cell at the rectangle's corner. The corner that takes the smaller u (v) is on the side
    // ua (va) belongs to, so a mirrored range stays mirrored.
    const double centreX = x1 + cellWidth * 0.5;
    const double centreY = y1 + cellHeight * 0.5;
    // For a mirrored range left is positive, so the corner with the smaller u starts on the right
    // side of the tile before it is turned.
    const double left = ua <= ub ? -w * 0.5 : w * 0.5;
    const double top = va <= vb ? -h * 0.5 : h * 0.5;
    std::array<FloatPoint, 4> first {};
    const double localX[4] = {left, -left, -left, left};
    const double localY[4] = {top, top, -top, -top};
    for (size_t k = 0; k < first.size(); ++k)
        first[k] = {float(centreX + localX[k] * c - localY[k] * s), float(centreY + localX[k] * s + localY[k] * c)};

    for (double i = 0.0; i < columns; i += 1.0) {
        for (double j = 0.0; j < rows; j += 1.0) {
            // Every cell is shifted from the first one by a product, not from its neighbour, so
            // rounding errors do not add up across the rectangle and the sine and cosine are
            // needed once.
            std::array<FloatPoint, 4> corners = first;
            for (FloatPoint& corner : corners)
                corner = {float(corner.x + i * cellWidth), float(corner.y + j * cellHeight)};
            DrawQuad(0xFFFFFFFFu, sprite, false, corners, ua, va, ub, vb);
        }
    }
}

void Canvas2D::DrawNineSlice(const NineSliceSkin& skin, int32_t x, int32_t y, int32_t width, int32_t height,
                             float angle, uint32_t tint, const std::array<float, 4>& imageRect, GpuTexture* texture)
{
    // The edge sizes are texels; a texture without size cannot turn them into texture units.
    if (!texture || texture->Desc().width == 0 || texture->Desc().height == 0)
        return;
    // The skin's colour and alpha are joined into one 0xRRGGBBAA value: rgb 0x336699 with alpha
    // 0x80 gives 0x33669980.
    const uint32_t colour = ModulateColour(tint, (skin.rgb << 8) | skin.alpha);
    const float textureWidth = float(texture->Desc().width);
    const float textureHeight = float(texture->Desc().height);
    const int32_t horizontal = int32_t(skin.left) + skin.right;
    const int32_t vertical = int32_t(skin.top) + skin.bottom;
    // An axis is sliced only if its edges leave room for a middle: edges of 10 and 10 in a width
    // of 20 are not sliced, in 21 they are.
    const bool sliceX = horizontal != 0 && horizontal < width;
    const bool sliceY = vertical != 0 && vertical < height;
    const float s = imageRect[0];
    const float t = imageRect[1];
    const float imageWidth = imageRect[2];
    const float imageHeight = imageRect[3];
    // All pieces turn about the centre of the whole rectangle. If each used its own centre, the
    // skin would come apart at any angle but zero.
    const float pivotX = float(x) + float(width) * 0.5f;
    const float pivotY = float(y) + float(height) * 0.5f;

    // With neither axis sliced the image is one piece. The tiled form ignores the angle, and it
    // sets no clip of its own, so its last tiles may pass the rectangle's edge.
    if (!sliceX && !sliceY) {
        if (skin.tiling)
            DrawTiledImage(x, y, x + width, y + height, colour, s, t, s + imageWidth, t + imageHeight, texture, 0, 0, 0,
                           0, false, false);
        else
            DrawRotatedQuad(x, y, x + width, y + height, colour, s, t, s + imageWidth, t + imageHeight, angle, texture,
                            false, pivotX, pivotY);
        return;
    }

    // Column and row edges in canvas units and in texture units; an axis that is not sliced is
    // one span over the whole rectangle.
    struct Span {
        int32_t from, to;
        float textureFrom, textureTo;
    };
    std::vector<Span> columns;
    std::vector<Span> rows;
    if (sliceX) {
        // Edges keep their texel size on the canvas whatever the rectangle's size: an edge of 8 in
        // a texture 256 wide is 8 canvas units and 0.03125 texture units.
        const float leftU = float(skin.left) / textureWidth;
        const float rightU = float(skin.right) / textureWidth;
        // Neighbouring spans share their borders, so no gap opens: x = 0, width 100, left 10 and
        // right 20 give 0 to 10, 10 to 80 and 80 to 100.
        columns = {{x, x + skin.left, s, s + leftU},
                   {x + skin.left, x + width - skin.right, s + leftU, s + imageWidth - rightU},
                   {x + width - skin.right, x + width, s + imageWidth - rightU, s + imageWidth}};
    } else {
        columns = {{x, x + width, s, s + imageWidth}};
    }
    if (sliceY) {
        const float topV = float(skin.top) / textureHeight;
        const float bottomV = float(skin.bottom) / textureHeight;
        rows = {{y, y + skin.top, t, t + topV},
                {y + skin.top, y + height - skin.bottom, t + topV, t + imageHeight - bottomV},
                {y + height - skin.bottom, y + height, t + imageHeight - bottomV, t + imageHeight}};
    } else {
        rows = {{y, y + height, t, t + imageHeight}};
    }
    // On an axis that is not sliced the only span counts as the middle, so a skin sliced in one
    // direction still has a tiled part.
    const size_t middleColumn = columns.size() == 3 ? 1 : 0;
    const size_t middleRow = rows.size() == 3 ? 1 : 0;
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t column = 0; column < columns.size(); ++column) {
            const Span& cx = columns[column];
            const Span& cy = rows[row];
            const bool middle = column == middleColumn && row == middleRow;
            if (middle && skin.tiling) {
                // The tiled middle is clipped to itself (inside any clip already set) and drawn
                // unrotated.
                const ClipRect saved = m_clip;
                // This changes m_clip itself, so the saved value has to be a copy taken
                // beforehand.
                MergeClipRect(cx.from, cy.from, cx.to - cx.from, cy.to - cy.from, false);
                // An axis that is not sliced is fitted with one stretched tile; a sliced one
                // repeats the middle at its texel size.
                DrawTiledImage(cx.from, cy.from, cx.to, cy.to, colour, cx.textureFrom, cy.textureFrom, cx.textureTo,
                               cy.textureTo, texture, 0, 0, 0, 0, !sliceX, !sliceY);
                // The clip must be restored before the next piece, or the remaining edges would be
                // tested against the middle's rectangle.
                saved.Apply(*this);
                continue;
            }
            DrawRotatedQuad(cx.from, cy.from, cx.to, cy.to, colour, cx.textureFrom, cy.textureFrom, cx.textureTo,
                            cy.textureTo, angle, texture, false, pivotX, pivotY);
        }
    }
}

void Canvas2D::DrawPolygon(const std::vector<Point>& points, const std::vector<int32_t>& indices, uint32_t colour,
                           bool skipClipTest)
{
    if (points.empty() || indices.empty() || points.size() > 65536)
        return;
    // An index outside the polygon's own points would draw vertices of other primitives.
    for (int32_t index : indices)
        if (index < 0 || size_t(index) >= points.size())
            return;
    // Asks for at least one corner inside the clip. A polygon that surrounds the clip with all its
    // corners outside is dropped, so a caller that may draw one passes skipClipTest.
    if (!skipClipTest && !m_clip.IsOff()) {
        const bool inside = std::any_of(points.begin(), points.end(), [this](const Point& p) {
            return p.x >= m_clip.left && p.x <= m_clip.right && p.y >= m_clip.top && p.y <= m_clip.bottom;
        });
        if (!inside)
            return;
    }
    OpenTriangleBatch(points.size(), indices.size(), m_opaque && IsOpaqueColour(colour));
    // 16-bit indices reach 65535 at most: a polygon that would pass it starts a batch of its own.
    if (m_triangleVertices.size() + points.size() > 65536) {
        // With 65000 vertices queued, a polygon of 600 would reach index 65599, which a uint16_t
        // cannot hold.
        FlushIfPending();
        // Set after the flush so that the vertices below belong to a triangle batch whatever the
        // flush left here.
        m_kind = BatchKind::Triangles;
    }
    // Taken after the possible flush, since an older size would point the indices past the
    // vertices they belong to.
    const size_t base = m_triangleVertices.size();
    const float height = float(m_targetHeight);
    for (const Point& p : points) {
        CanvasVertex vertex;
        vertex.x = ToVertexCoordinate(float(p.x));
        vertex.y = ToVertexCoordinate(height - float(p.y));
        StoreCanvasColour(vertex.colour, colour);
        vertex.u = kUntextured;
        vertex.v = kUntextured;
        vertex.extentU = ToAtlasUnit(1.0f);
        vertex.extentV = ToAtlasUnit(1.0f);
        m_triangleVertices.push_back(vertex);
    }
    // The caller's indices count from the polygon's first point: with a base of 100, index 2 is
    // stored as 102.
    for (int32_t index : indices)
        m_triangleIndices.push_back(uint16_t(base + size_t(index)));
    m_pending += uint32_t(indices.size());
}

} // namespace hvn

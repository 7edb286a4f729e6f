/*
 * Redirects a shared canvas into a square frame buffer and passes the map's drawing calls on to
 * it. BeginTarget saves the canvas's mode and size and pushes a draw state; EndTarget undoes both.
 * The drawing calls in between only adapt arguments to the canvas's own forms.
 */
#include "renderer/map/MapCanvas2D.h"

#include "gl/DrawState.h"
#include "renderer/canvas/Canvas2D.h"

namespace hvn {

MapCanvas2D::MapCanvas2D(Canvas2D& canvas, RenderContext& context)
    : m_canvas(canvas)
    , m_context(context)
{
}

void MapCanvas2D::BeginTarget(FrameBuffer* target, int32_t size)
{
    // Only one level is saved: a second BeginTarget before EndTarget would overwrite these values.
    m_savedMode = m_canvas.TargetMode();
    m_savedWidth = m_canvas.TargetWidth();
    m_savedHeight = m_canvas.TargetHeight();
    m_canvas.SetTargetSize(size, size);
    DrawState state;
    TargetState& targetState = state.MutableTargetState();
    const ViewportRect viewport {0, 0, size, size, 0.0f, 1.0f};
    targetState.SetViewports(&viewport, 1);
    targetState.SetFrameBuffer(m_context, target);
    m_canvas.PushState(state);
    state.Release();
    m_pushed = true;
}

void MapCanvas2D::EndTarget()
{
    // Without a matching BeginTarget there is no state to pop and nothing saved to restore.
    if (!m_pushed)
        return;
    // Pending drawing belongs to the map's target, so it is flushed while the pushed state is
    // still in place.
    m_canvas.FlushIfPending();
    m_canvas.PopState();
    m_pushed = false;
    if (m_savedMode == Canvas2D::kRenderTarget)
        m_canvas.SetTargetSize(m_savedWidth, m_savedHeight);
    else
        m_canvas.SetTargetMode(m_savedMode, m_savedWidth, m_savedHeight);
}

void MapCanvas2D::DrawLine(uint32_t colour, float x1, float y1, float x2, float y2, float thickness)
{
    m_canvas.DrawLine(colour, true, false, x1, y1, x2, y2, thickness);
}

void MapCanvas2D::DrawSprite(const MapSceneSprite& sprite, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t colour)
{
    // The canvas takes corners, not a size: x = 10 with width = 32 gives a right edge of 42.
    m_canvas.DrawTexturedRect(x, y, x + width, y + height, colour, sprite.s1, sprite.t1, sprite.s2, sprite.t2,
                              sprite.texture, false);
}

void MapCanvas2D::DrawRotatedQuad(GpuTexture* texture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float s1,
                                  float t1, float s2, float t2, uint32_t colour, float angle, float pivotX,
                                  float pivotY)
{
    m_canvas.DrawRotatedQuad(x1, y1, x2, y2, colour, s1, t1, s2, t2, angle, texture, false, pivotX, pivotY);
}

void MapCanvas2D::FillPolygon(std::span<const Point> points, std::span<const int32_t> indices, uint32_t colour)
{
    // Clearing keeps the vector's capacity, so later polygons can reuse its memory.
    m_points.clear();
    for (const Point& point : points)
        m_points.push_back(Canvas2D::Point {point.x, point.y});
    m_indices.assign(indices.begin(), indices.end());
    // The compose target is not the interface: its clip rectangle does not apply.
    m_canvas.DrawPolygon(m_points, m_indices, colour, true);
}

void MapCanvas2D::Flush()
{
    m_canvas.FlushIfPending();
}

}

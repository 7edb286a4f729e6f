/*
 * Passes world icon drawing on to the 2D canvas: clip rectangles and sprites go straight to it,
 * and the window size is the output's size converted by the display scale.
 */
#include "renderer/canvas/CanvasIconTarget.h"

#include "core/DisplayScale.h"
#include "gl/RenderContext.h"
#include "renderer/canvas/Canvas2D.h"

namespace hvn {

WorldIconCanvas::Clip CanvasIconTarget::GetClip() const
{
    const ClipRect& clip = m_canvas.Clip();
    return {clip.left, clip.top, clip.width, clip.height};
}

void CanvasIconTarget::SetClip(const Clip& clip)
{
    m_canvas.SetClipRect(clip.x, clip.y, clip.width, clip.height);
}

void CanvasIconTarget::WindowSize(int32_t& width, int32_t& height) const
{
    width = m_scale.Unscale(m_output.Width());
    height = m_scale.Unscale(m_output.Height());
}

void CanvasIconTarget::DrawIcon(const WorldIcon& icon, float x1, float y1, float x2, float y2, uint32_t colour)
{
    if (!icon.sprite)
        return;
    // Corners are truncated before subtracting, so icons sharing an edge coordinate meet exactly:
    // x from 10.6 to 20.4 gives left 10 and width 10, not 9.
    const int32_t left = int32_t(x1);
    const int32_t top = int32_t(y1);
    m_canvas.DrawSprite(left, top, int32_t(x2) - left, int32_t(y2) - top, colour, *icon.sprite, false);
}

} // namespace hvn

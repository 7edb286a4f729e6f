/*
 * Forwards the console's viewport, clip and fill calls to the interface's Canvas2D.
 */
#include "console/ConsoleCanvas.h"

#include "renderer/canvas/Canvas2D.h"

namespace hvn {

void Canvas2DConsoleCanvas::UpdateViewportSize()
{
    m_canvas.UpdateViewportSize(true);
}

ClipRect Canvas2DConsoleCanvas::SavedClip() const
{
    return m_canvas.Clip();
}

void Canvas2DConsoleCanvas::SetClip(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_canvas.SetClipRect(x, y, width, height);
}

void Canvas2DConsoleCanvas::RestoreClip(const ClipRect& clip)
{
    clip.Apply(m_canvas);
}

void Canvas2DConsoleCanvas::Fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    // A null texture makes this a plain colour fill; alpha is the colour's low byte, so 0x336699ff
    // is drawn opaque and 0x33669980 is blended.
    m_canvas.DrawTexturedRect(x1, y1, x2, y2, colour, 0.0f, 0.0f, 1.0f, 1.0f, nullptr, (colour & 0xffu) == 0xffu);
}

} // namespace hvn

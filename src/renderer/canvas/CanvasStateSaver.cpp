/*
 * Records the canvas's target settings on construction and restores them on destruction.
 */
#include "renderer/canvas/CanvasStateSaver.h"

namespace hvn {

CanvasStateSaver::CanvasStateSaver(Canvas2D& canvas)
    : m_canvas(canvas)
    , m_mode(canvas.TargetMode())
    , m_width(canvas.TargetWidth())
    , m_height(canvas.TargetHeight())
    , m_fixed(canvas.FixedCanvas())
{
}

CanvasStateSaver::~CanvasStateSaver()
{
    m_canvas.SetTargetMode(m_mode, m_width, m_height);
    m_canvas.SetFixedCanvas(m_fixed);
    // Runs last, when mode, size and fixed rectangle are all back.
    m_canvas.UpdateViewportSize(true);
}

} // namespace hvn

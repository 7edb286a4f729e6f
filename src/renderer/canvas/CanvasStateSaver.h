#pragma once

#include "renderer/canvas/Canvas2D.h"

#include <cstdint>

namespace hvn {

// Borrows the canvas's target for a while: records its target mode, size and fixed canvas
// rectangle, and puts them back when it goes (a window-mode target takes the window's size as it
// is then). Main thread.
class CanvasStateSaver {
public:
    explicit CanvasStateSaver(Canvas2D& canvas);
    virtual ~CanvasStateSaver();
    CanvasStateSaver(const CanvasStateSaver&) = delete;
    CanvasStateSaver& operator=(const CanvasStateSaver&) = delete;

private:
    Canvas2D& m_canvas;
    int32_t m_mode;
    int32_t m_width;
    int32_t m_height;
    Canvas2D::Region m_fixed;
};

} // namespace hvn

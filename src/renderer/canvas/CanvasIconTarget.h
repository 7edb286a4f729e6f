#pragma once

#include "scene/WorldEntityServices.h"

namespace hvn {

class Canvas2D;
class DisplayScale;
class RenderContext;

// Icons over the world drawn on the 2D canvas: the canvas's clip rectangle, the main context's
// output size in canvas units, and sprites of the interface atlas. Main thread.
class CanvasIconTarget final : public WorldIconCanvas {
public:
    CanvasIconTarget(Canvas2D& canvas, const RenderContext& output, const DisplayScale& scale)
        : m_canvas(canvas)
        , m_output(output)
        , m_scale(scale)
    {
    }

    [[nodiscard]] Clip GetClip() const override;
    void SetClip(const Clip& clip) override;
    void WindowSize(int32_t& width, int32_t& height) const override;
    // An atlas entry that is not placed yet draws nothing.
    void DrawIcon(const WorldIcon& icon, float x1, float y1, float x2, float y2, uint32_t colour) override;

private:
    Canvas2D& m_canvas;
    const RenderContext& m_output;
    const DisplayScale& m_scale;
};

} // namespace hvn

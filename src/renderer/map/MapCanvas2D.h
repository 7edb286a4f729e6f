#pragma once

#include "renderer/map/MapViewSources.h"

#include <cstdint>

namespace hvn {

class Canvas2D;
class RenderContext;

// The map view's 2D drawing through the renderer's canvas: between BeginTarget and EndTarget the
// canvas draws into the map buffer in its pixels, and afterwards goes back to the target mode and
// size it had. Main thread only.
class MapCanvas2D final : public MapCanvas {
public:
    // `context` records the state changes of the pushed draw state; both outlive the adapter.
    MapCanvas2D(Canvas2D& canvas, RenderContext& context);

    void BeginTarget(FrameBuffer* target, int32_t size) override;
    void EndTarget() override;
    void DrawLine(uint32_t colour, float x1, float y1, float x2, float y2, float thickness) override;
    void DrawSprite(const MapSceneSprite& sprite, int32_t x, int32_t y, int32_t width, int32_t height,
                    uint32_t colour) override;
    void Flush() override;

private:
    Canvas2D& m_canvas;
    RenderContext& m_context;
    int32_t m_savedMode = 0;
    int32_t m_savedWidth = 0;
    int32_t m_savedHeight = 0;
    bool m_pushed = false;
};

}

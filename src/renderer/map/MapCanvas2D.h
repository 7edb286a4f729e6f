#pragma once

#include "renderer/canvas/Canvas2D.h"
#include "renderer/map/MapViewSources.h"

#include <cstdint>
#include <vector>

namespace hvn {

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
    void DrawRotatedQuad(GpuTexture* texture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float s1, float t1,
                         float s2, float t2, uint32_t colour, float angle, float pivotX, float pivotY) override;
    void FillPolygon(std::span<const Point> points, std::span<const int32_t> indices, uint32_t colour) override;
    void Flush() override;

private:
    Canvas2D& m_canvas;
    RenderContext& m_context;
    int32_t m_savedMode = 0;
    int32_t m_savedWidth = 0;
    int32_t m_savedHeight = 0;
    bool m_pushed = false;
    // Reused by FillPolygon: the canvas takes its own point type.
    std::vector<Canvas2D::Point> m_points;
    std::vector<int32_t> m_indices;
};

}

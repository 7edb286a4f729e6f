#pragma once

#include "renderer/canvas/ClipRect.h"
#include "text/TextPainter.h"

#include <cstdint>

namespace hvn {

class Canvas2D;

// Where the console draws: the text canvas its fonts paint glyphs into, plus the clip rectangle,
// the viewport refresh and solid fills of the panel. The interface's Canvas2D in the client, a
// recorder in tests.
//
// Main thread only.
class ConsoleCanvas : public TextCanvas {
public:
    // Refreshes the canvas size from the window (forced).
    virtual void UpdateViewportSize() = 0;
    [[nodiscard]] virtual ClipRect SavedClip() const = 0;
    virtual void SetClip(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void RestoreClip(const ClipRect& clip) = 0;
    // A solid rectangle between two corners; drawn without blending when the colour's alpha is 255.
    virtual void Fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) = 0;
};

// The client's console canvas: the interface's Canvas2D (not owned).
class Canvas2DConsoleCanvas final : public ConsoleCanvas {
public:
    explicit Canvas2DConsoleCanvas(Canvas2D& canvas)
        : m_canvas(canvas)
        , m_text(canvas)
    {
    }

    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                          float t2, GpuTexture* texture, bool opaque) override
    {
        m_text.DrawTexturedRect(x1, y1, x2, y2, colour, s1, t1, s2, t2, texture, opaque);
    }
    void FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool opaque) override
    {
        m_text.FillRectWithBlend(x, y, width, height, colour, opaque);
    }
    void DrawImage(int32_t x, int32_t y, int32_t width, int32_t height, GpuTexture* texture, float s1, float t1,
                   float s2, float t2) override
    {
        m_text.DrawImage(x, y, width, height, texture, s1, t1, s2, t2);
    }
    [[nodiscard]] bool Opaque() const override { return m_text.Opaque(); }

    void UpdateViewportSize() override;
    [[nodiscard]] ClipRect SavedClip() const override;
    void SetClip(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void RestoreClip(const ClipRect& clip) override;
    void Fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override;

private:
    Canvas2D& m_canvas;
    CanvasTextTarget m_text;
};

} // namespace hvn

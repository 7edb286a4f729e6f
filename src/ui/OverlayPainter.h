#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

class Canvas2D;
class GpuTexture;
struct SpriteRef;

// A sprite of the interface atlas as the world overlays draw it: its drawn size, the trim
// offsets of its frame and where its pixels sit on the atlas page. Not loaded while the atlas
// has not placed it; such a sprite draws nothing.
struct OverlaySprite {
    bool loaded = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t trimX = 0;
    int32_t trimY = 0;
    // The atlas entry and its page texture; null where a test stands in for the atlas.
    const SpriteRef* ref = nullptr;
    GpuTexture* texture = nullptr;
    float s1 = 0.0f;
    float t1 = 0.0f;
    float s2 = 0.0f;
    float t2 = 0.0f;
};

// A font as the overlays measure and place text with it.
struct OverlayFont {
    int32_t id = -1;
    // Extents above and below the baseline, and the line height text is drawn down from.
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t lineHeight = 0;
};

// The 2D calls the world overlays and the world-facing components make. The application draws
// them on its canvas (Canvas2DOverlayPainter); tests record them.
//
// Main thread only.
class OverlayPainter {
public:
    virtual ~OverlayPainter() = default;
    // Colours are 0xRRGGBBAA. The fill blends when the colour's alpha is below 255.
    virtual void FillRectAlpha(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) = 0;
    virtual void DrawSprite(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                            const OverlaySprite& sprite) = 0;
    virtual void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                                  const OverlaySprite& sprite) = 0;
    // Turned by `angle` (the camera's yaw unit) about the rectangle's centre.
    virtual void DrawRotatedQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                                 const OverlaySprite& sprite, float angle) = 0;
    // Draws the 2D work queued so far.
    virtual void FlushIfPending() = 0;
    // Drops the 2D work queued so far without drawing it.
    virtual void DiscardPending() = 0;
};

// The painter over the renderer's canvas. Main thread only.
class Canvas2DOverlayPainter final : public OverlayPainter {
public:
    explicit Canvas2DOverlayPainter(Canvas2D& canvas) : m_canvas(canvas) {}

    void FillRectAlpha(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) override;
    void DrawSprite(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    const OverlaySprite& sprite) override;
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                          const OverlaySprite& sprite) override;
    void DrawRotatedQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, const OverlaySprite& sprite,
                         float angle) override;
    void FlushIfPending() override;
    void DiscardPending() override;

private:
    Canvas2D& m_canvas;
};

} // namespace hvn

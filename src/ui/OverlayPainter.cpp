/*
 * Forwards the overlays' drawing calls to the 2D canvas, dropping sprites that have no pixels to
 * draw. The canvas is held by reference and must outlive the painter. Sprite calls check the atlas
 * data they need first, so callers may pass a sprite that is not loaded.
 */
#include "ui/OverlayPainter.h"

#include "renderer/canvas/Canvas2D.h"
#include "textures/sprites/SpriteRef.h"

namespace hvn {

void Canvas2DOverlayPainter::FillRectAlpha(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    // The last argument is true only when the low byte, the alpha, is 255: 0xff0000ff gives true,
    // 0xff000080 false.
    m_canvas.FillRectWithBlend(x, y, width, height, colour, (colour & 0xffu) == 0xffu);
}

void Canvas2DOverlayPainter::DrawSprite(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                                        const OverlaySprite& sprite)
{
    // This path dereferences the atlas entry, whereas the textured calls below need the page
    // texture instead.
    if (sprite.loaded && sprite.ref != nullptr)
        m_canvas.DrawSprite(x, y, width, height, colour, *sprite.ref, false);
}

void Canvas2DOverlayPainter::DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                                              const OverlaySprite& sprite)
{
    if (sprite.loaded && sprite.texture != nullptr)
        m_canvas.DrawTexturedRect(x1, y1, x2, y2, colour, sprite.s1, sprite.t1, sprite.s2, sprite.t2, sprite.texture,
                                  false);
}

void Canvas2DOverlayPainter::DrawRotatedQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                                             const OverlaySprite& sprite, float angle)
{
    if (sprite.loaded && sprite.texture != nullptr)
        m_canvas.DrawRotatedQuad(x1, y1, x2, y2, colour, sprite.s1, sprite.t1, sprite.s2, sprite.t2, angle,
                                 sprite.texture, false, Canvas2D::kCentrePivot, Canvas2D::kCentrePivot);
}

void Canvas2DOverlayPainter::FlushIfPending()
{
    m_canvas.FlushIfPending();
}

void Canvas2DOverlayPainter::DiscardPending()
{
    m_canvas.DiscardPending();
}

} // namespace hvn

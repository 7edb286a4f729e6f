/*
 * Passes one prepared scrollbar image to the canvas as a nine-slice, with its colours, edges and
 * tiling copied into a skin and its texture and rectangle handed over beside it.
 */
#include "ui/ScrollbarImage.h"

#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/NineSliceSkin.h"

namespace hvn {

void DrawScrollbarImage(Canvas2D& canvas, const ScrollbarImage& image, int32_t x, int32_t y, int32_t width,
                        int32_t height, float angle, uint8_t opacity)
{
    if (width == 0 || height == 0 || opacity == 0 || !image.texture)
        return;
    NineSliceSkin skin;
    skin.rgb = image.rgb;
    skin.alpha = image.alpha;
    skin.left = image.left;
    skin.top = image.top;
    skin.right = image.right;
    skin.bottom = image.bottom;
    skin.tiling = image.tiling;
    // The opacity fills the low byte, so 128 gives 0xFFFFFF80.
    canvas.DrawNineSlice(skin, x, y, width, height, angle, 0xFFFFFF00u | opacity, image.rect, image.texture);
}

} // namespace hvn

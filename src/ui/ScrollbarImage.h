#pragma once

#include <array>
#include <cstdint>

namespace hvn {

class Canvas2D;
class GpuTexture;

// One image of a scrollbar (track, arrow or thumb) ready for the canvas: the page texture, the
// image rectangle in texture units (s, t, width, height) and the nine-slice settings of its
// graphic block.
struct ScrollbarImage {
    GpuTexture* texture = nullptr;
    std::array<float, 4> rect {};
    uint32_t rgb = 0xFFFFFF;
    uint8_t alpha = 0xFF;
    uint8_t left = 0;
    uint8_t top = 0;
    uint8_t right = 0;
    uint8_t bottom = 0;
    bool tiling = false;
};

// Draws the image as a nine-slice with the tint 0xFFFFFF00 | opacity, turned by angle about its
// centre; a rectangle with a zero side or an opacity of 0 draws nothing. Main thread only.
void DrawScrollbarImage(Canvas2D& canvas, const ScrollbarImage& image, int32_t x, int32_t y, int32_t width,
                        int32_t height, float angle, uint8_t opacity);

} // namespace hvn

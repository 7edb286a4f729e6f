#pragma once

#include <cstdint>

namespace hvn {

// What a nine-slice skin sprite brings besides its image: its colour (24-bit rgb and 8-bit
// alpha), the four edge sizes in texels and whether the middle pieces are tiled.
struct NineSliceSkin {
    uint32_t rgb = 0xFFFFFF;
    uint8_t alpha = 0xFF;
    uint8_t left = 0;
    uint8_t top = 0;
    uint8_t right = 0;
    uint8_t bottom = 0;
    bool tiling = false;
};

} // namespace hvn

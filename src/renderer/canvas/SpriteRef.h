#pragma once

#include <cstdint>

namespace hvn {

class GpuTexture;

// An image placed on a sprite atlas page: the page's texture, the slot and key that resolve it,
// and the slot record's texture coordinates (s, t) and extent in texture units. Plain value;
// main thread.
struct SpriteRef {
    GpuTexture* page = nullptr;
    int32_t slot = -1;
    int32_t key = -1;
    float s = 0.0f;
    float t = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    // Callers draw a sprite only when its reference is resolved.
    [[nodiscard]] bool IsValid() const { return page != nullptr && slot != -1 && key != -1; }
};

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

#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

// A picture of 8-bit RGBA pixels, rows top to bottom without padding.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Neither side of a texture mip is ever this large; the cap is checked before any pixel memory is
// reserved, so a forged header cannot ask for gigabytes.
inline constexpr uint32_t MaxPngSide = 16384;

// Decodes a PNG file held in memory to RGBA through libpng: palettes and grey are expanded to RGB,
// 16-bit samples keep their high byte, a transparency chunk becomes the alpha channel and images
// without alpha get 255. False, with an empty image, for anything that is not a whole decodable
// PNG or is larger than MaxPngSide. Any thread; calls share nothing.
[[nodiscard]] bool DecodePngRgba(std::span<const uint8_t> png, RgbaImage& image);

} // namespace hvn

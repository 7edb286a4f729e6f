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

// Neither side of a decoded picture is ever this large; the cap is checked before any pixel memory
// is reserved, so a forged header cannot ask for gigabytes.
inline constexpr uint32_t MaxPngSide = 16384;

// Where the one PNG decoder of the program puts its pixels. Allocate is called once, with the
// picture's size (both sides 1 to MaxPngSide), and answers a buffer of width x height x 4 bytes
// that the rows are written into, or null to fail the decode. Discard undoes it when the decode
// fails afterwards.
class PngPixelSink {
public:
    virtual uint8_t* Allocate(uint32_t width, uint32_t height) = 0;
    virtual void Discard() = 0;

protected:
    ~PngPixelSink() = default;
};

// Decodes a PNG file held in memory to RGBA through libpng: palettes and grey are expanded to RGB,
// 16-bit samples keep their high byte, a transparency chunk becomes the alpha channel and images
// without alpha get 255; interlaced files are read whole. libpng's errors are printed by libpng
// ("libpng error: ..." on standard error) and fail the decode. The reader never goes past the
// bytes given. False for anything that is not a whole decodable PNG or is larger than MaxPngSide.
// Any thread; calls share nothing.
[[nodiscard]] bool DecodePngInto(std::span<const uint8_t> png, PngPixelSink& sink);

// DecodePngInto a vector; false with an empty image on failure.
[[nodiscard]] bool DecodePngRgba(std::span<const uint8_t> png, RgbaImage& image);

} // namespace hvn

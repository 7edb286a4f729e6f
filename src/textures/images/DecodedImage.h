#pragma once

#include "core/ByteArray.h"
#include "core/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

// The one in-memory picture of the client: a width, a height, the four margins of the picture
// inside its full sprite canvas (left, top, right, bottom) and 8-bit RGBA pixels, rows top to
// bottom, each pixel the bytes red, green, blue, alpha. A fully transparent pixel is 0, 0, 0, 0.
//
// A fresh image is 0 x 0 with no margins; Allocate gives it four zero margins. A copy duplicates
// the pixels; a move takes them and leaves the source 0 x 0. Not synchronised.
class DecodedImage {
public:
    // No side may exceed this: the pixels of a picture from outside (a sprite frame's 16-bit
    // sizes, a PNG header's 31-bit ones) would otherwise run to gigabytes.
    static constexpr int32_t kMaxSide = 16384;

    enum class Border : uint8_t { Transparent, RepeatEdge };

    DecodedImage() = default;
    DecodedImage(const DecodedImage& other);
    DecodedImage(DecodedImage&& other) noexcept;
    DecodedImage& operator=(const DecodedImage& other);
    DecodedImage& operator=(DecodedImage&& other) noexcept;
    ~DecodedImage() = default;

    // Frees the old pixels and makes width x height zeroed pixels with four zero margins. False
    // (and a 0 x 0 image with zero margins) for a negative side, a side above kMaxSide or no
    // memory. A side of 0 succeeds without pixels.
    [[nodiscard]] bool Allocate(int32_t width, int32_t height);
    // Back to the fresh state: 0 x 0, no margins, no pixels.
    void Release();

    // `out` becomes source with a one-pixel border around it, transparent or repeating the
    // nearest edge pixel (corners repeat the corners), keeping source's margins. `out` is empty
    // (0 x 0) when the bigger image cannot be made. `out` must not be `source`.
    static DecodedImage& PadBorder(DecodedImage& out, const DecodedImage& source, Border border);
    // `out` becomes source with a transparent one-pixel border, and every transparent pixel next
    // (left, above, right or below) to a pixel that was not transparent before takes the colour,
    // read as 0xRRGGBBAA. The outline is exactly one pixel wide.
    static DecodedImage& CopyWithOutline(DecodedImage& out, const DecodedImage& source, uint32_t colour);

    [[nodiscard]] int32_t Width() const { return m_width; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    // Empty in a fresh image, else left, top, right, bottom.
    [[nodiscard]] std::span<const int32_t> Margins() const { return {m_margins.data(), m_marginCount}; }
    void SetMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);

    [[nodiscard]] uint8_t* Pixels() { return m_pixels.Data(); }
    [[nodiscard]] const uint8_t* Pixels() const { return m_pixels.Data(); }
    [[nodiscard]] size_t PixelBytes() const { return m_pixels.Length(); }
    [[nodiscard]] uint8_t* Row(int32_t y) { return m_pixels.Data() + size_t(y) * size_t(m_width) * 4; }
    [[nodiscard]] const uint8_t* Row(int32_t y) const { return m_pixels.Data() + size_t(y) * size_t(m_width) * 4; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::array<int32_t, 4> m_margins {};
    size_t m_marginCount = 0;
    ByteArray m_pixels;
};

// An ordered list of images; growing appends fresh images, shrinking releases the ones cut off.
class DecodedImageList {
public:
    [[nodiscard]] size_t Size() const { return m_images.Size(); }
    [[nodiscard]] bool IsEmpty() const { return m_images.Size() == 0; }
    DecodedImage& operator[](size_t index) { return m_images[index]; }
    const DecodedImage& operator[](size_t index) const { return m_images[index]; }

    void Resize(size_t count) { m_images.Resize(count); }
    // Releases every image and the list's storage.
    void Free() { m_images.ClearAndFree(); }

private:
    Vector<DecodedImage> m_images;
};

} // namespace hvn

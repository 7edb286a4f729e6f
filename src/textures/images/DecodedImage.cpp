/*
 * Keeps a picture's pixels, size and margins consistent while it is copied, moved, reallocated or
 * given a border. Allocate is the gate for new pixels: it drops the old state first and sets the
 * new size only once the memory is there, so a failure leaves a 0 x 0 image. PadBorder builds on
 * it and on its zeroed pixels, and CopyWithOutline builds on PadBorder. After a failed allocation
 * the outline loops simply have nothing to visit.
 */
#include "textures/images/DecodedImage.h"

#include <cstring>
#include <utility>

namespace hvn {

DecodedImage::DecodedImage(const DecodedImage& other)
    : m_width(other.m_width), m_height(other.m_height), m_margins(other.m_margins), m_marginCount(other.m_marginCount)
{
    m_pixels.CopyFrom(other.m_pixels);
}

DecodedImage::DecodedImage(DecodedImage&& other) noexcept
    : m_width(other.m_width), m_height(other.m_height), m_margins(other.m_margins), m_marginCount(other.m_marginCount),
      m_pixels(std::move(other.m_pixels))
{
    // The size must go with the pixels, since Row and the pixel loops trust it; the source's
    // margins stay as they were.
    other.m_width = 0;
    other.m_height = 0;
}

DecodedImage& DecodedImage::operator=(const DecodedImage& other)
{
    if (this != &other) {
        m_width = other.m_width;
        m_height = other.m_height;
        m_margins = other.m_margins;
        m_marginCount = other.m_marginCount;
        m_pixels.CopyFrom(other.m_pixels);
    }
    return *this;
}

DecodedImage& DecodedImage::operator=(DecodedImage&& other) noexcept
{
    // Without this test a self-move would reach the last two assignments and zero its own size.
    if (this != &other) {
        m_width = other.m_width;
        m_height = other.m_height;
        m_margins = other.m_margins;
        m_marginCount = other.m_marginCount;
        m_pixels = std::move(other.m_pixels);
        other.m_width = 0;
        other.m_height = 0;
    }
    return *this;
}

bool DecodedImage::Allocate(int32_t width, int32_t height)
{
    m_pixels.Free();
    m_width = 0;
    m_height = 0;
    SetMargins(0, 0, 0, 0);
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // At most 16384 x 16384 x 4 = 2^30 bytes, computed in 64 bits.
    uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    m_pixels.ResetZeroed(size_t(bytes));
    // A null pointer counts as failure only when bytes were wanted: 0 x 5 needs none and succeeds
    // with height 5.
    if (bytes != 0 && m_pixels.Data() == nullptr)
        return false;
    m_width = width;
    m_height = height;
    return true;
}

void DecodedImage::Release()
{
    m_pixels.Free();
    m_width = 0;
    m_height = 0;
    m_margins = {};
    // A count of zero makes Margins() an empty span, which differs from the four zeros Allocate
    // leaves.
    m_marginCount = 0;
}

void DecodedImage::SetMargins(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_margins = {left, top, right, bottom};
    m_marginCount = 4;
}

DecodedImage& DecodedImage::PadBorder(DecodedImage& out, const DecodedImage& source, Border border)
{
    // The border counts towards the side limit, so the largest source side that fits is 16382;
    // 16383 would need 16385 and is refused.
    if (!out.Allocate(source.m_width + 2, source.m_height + 2))
        return out;
    // This has to follow Allocate, which resets the margins to zero.
    out.m_margins = source.m_margins;
    out.m_marginCount = source.m_marginCount;
    const int32_t width = source.m_width;
    const int32_t height = source.m_height;
    const size_t rowBytes = size_t(width) * 4;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out.Row(y + 1) + 4, source.Row(y), rowBytes);
    // Allocate's zeroed pixels already are the transparent border, and a source without pixels has
    // no edge to repeat.
    if (border == Border::Transparent || width == 0 || height == 0)
        return out;

    // The edge columns repeat the first and last source pixel of each row; then the top and
    // bottom rows repeat the finished second and second-to-last rows, corners included.
    const int32_t outWidth = width + 2;
    // For a source 3 wide, outWidth is 5: column 0 copies column 1, and column 4 copies column 3,
    // the source's last.
    for (int32_t y = 1; y <= height; ++y) {
        uint8_t* row = out.Row(y);
        std::memcpy(row, row + 4, 4);
        std::memcpy(row + size_t(outWidth - 1) * 4, row + size_t(outWidth - 2) * 4, 4);
    }
    std::memcpy(out.Row(0), out.Row(1), size_t(outWidth) * 4);
    std::memcpy(out.Row(height + 1), out.Row(height), size_t(outWidth) * 4);
    return out;
}

DecodedImage& DecodedImage::CopyWithOutline(DecodedImage& out, const DecodedImage& source, uint32_t colour)
{
    PadBorder(out, source, Border::Transparent);
    // The test reads a snapshot, so pixels coloured in this pass do not grow the outline further.
    const DecodedImage snapshot = out;
    // Shifts give the byte order on any host: 0x11223344 becomes red 11, green 22, blue 33, alpha
    // 44.
    const uint8_t paint[4] = {uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    const int32_t width = snapshot.m_width;
    const int32_t height = snapshot.m_height;
    auto alpha = [&](int32_t x, int32_t y) { return snapshot.Row(y)[size_t(x) * 4 + 3]; };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (alpha(x, y) != 0)
                continue;
            // Each bounds test comes before its read, so the snapshot is never read outside its
            // sides. Diagonal neighbours do not count, so a lone opaque pixel gets a plus shape of
            // four painted pixels.
            bool besideShape = (x > 0 && alpha(x - 1, y) != 0) || (y > 0 && alpha(x, y - 1) != 0)
                || (x + 1 < width && alpha(x + 1, y) != 0) || (y + 1 < height && alpha(x, y + 1) != 0);
            if (besideShape)
                std::memcpy(out.Row(y) + size_t(x) * 4, paint, 4);
        }
    }
    return out;
}

} // namespace hvn

/*
 * Decodes a PNG from memory into unpadded 8-bit RGBA rows. libpng pulls its input through a small
 * cursor over the caller's bytes, and the pixels go straight into a buffer that a sink hands out.
 * libpng reports an error by a long jump, so DecodePngInto has a single landing point that frees
 * what was built up and makes the sink drop its buffer. DecodePngRgba is the same decode with a
 * vector behind the sink.
 */
#include "archive/PngDecode.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace hvn {

namespace {

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// A request past the end raises libpng's error, which fails the decode.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    // Compared by subtraction because position never exceeds size, whereas position + count could
    // wrap. With size 100 and position 90, a request for 20 bytes fails since only 10 are left.
    if (count > source->size - source->position)
        png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

void IgnoreWarning(png_structp, png_const_charp) {}

class VectorSink final : public PngPixelSink {
public:
    explicit VectorSink(RgbaImage& image) : m_image(image) {}

    uint8_t* Allocate(uint32_t width, uint32_t height) override
    {
        m_image.width = width;
        m_image.height = height;
        m_image.pixels.assign(size_t(width) * height * 4, 0);
        return m_image.pixels.data();
    }
    // Width and height go back to 0 with the pixels, so a failed decode leaves no dimensions
    // without data.
    void Discard() override { m_image = RgbaImage {}; }

private:
    RgbaImage& m_image;
};

} // namespace

bool DecodePngInto(std::span<const uint8_t> bytes, PngPixelSink& sink)
{
    MemorySource source {bytes.data(), bytes.size(), 0};
    // Declared before the jump target and only assigned after it: the error path reads them.
    png_bytep* volatile rows = nullptr;
    // Volatile because a plain local changed between setjmp and the jump has an indeterminate
    // value afterwards. The flag makes Discard run only when Allocate has handed out a buffer.
    volatile bool allocated = false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &IgnoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Nothing with a destructor lives in this function, so the error jump skips none.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(rows);
        if (allocated)
            sink.Discard();
        return false;
    }
    png_set_read_fn(png, &source, &ReadFromMemory);
    // libpng refuses larger headers itself, before it sets anything up for them.
    png_set_user_limits(png, MaxPngSide, MaxPngSide);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > MaxPngSide || height > MaxPngSide)
        png_error(png, "picture size out of range");

    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    // Grey needs two steps: samples under 8 bits are scaled to the full range first, then copied
    // into three channels.
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    } else if (bitDepth < 8) {
        png_set_expand(png);
    }
    png_set_strip_16(png);
    if (bitDepth < 8)
        png_set_packing(png);
    // libpng adds the filler byte only to rows without alpha, so pictures that carry their own
    // alpha channel pass through this unchanged.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    else
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below assume 4 bytes per pixel, so a width of 3 must give 12. A longer row
    // would make libpng write past its place in the buffer.
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");

    // Rows are decoded straight into the caller's buffer: it has no row padding.
    uint8_t* pixels = sink.Allocate(width, height);
    if (pixels == nullptr)
        png_error(png, "no memory for the pixels");
    allocated = true;
    // An interlaced picture is filled in several passes over all its rows, so libpng needs a
    // pointer to each row at once.
    rows = static_cast<png_bytep*>(std::calloc(height, sizeof(png_bytep)));
    if (rows == nullptr)
        png_error(png, "no memory for the row table");
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels + size_t(y) * width * 4;
    png_read_image(png, rows);
    // Reads on to the end chunk, so a file cut off after its pixel data still fails and its pixels
    // are discarded.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    return true;
}

bool DecodePngRgba(std::span<const uint8_t> png, RgbaImage& image)
{
    // Emptied first because a failure before Allocate never reaches Discard.
    image = RgbaImage {};
    VectorSink sink(image);
    return DecodePngInto(png, sink);
}

} // namespace hvn

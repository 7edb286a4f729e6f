/*
 * Decodes a PNG held in memory into 8-bit RGBA rows without gaps, using libpng. The transforms are
 * chosen from the header so that the supported colour types and depths end in one layout, which is
 * checked before pixels are allocated. Errors, including those raised here with png_error, jump
 * back to the setjmp branch, which frees libpng's state, empties the image and returns false.
 */
#include "archive/QuillPng.h"

#include <csetjmp>
#include <cstring>
#include <png.h>

namespace hvn {

namespace {

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    // The position never passes the size, so the subtraction cannot wrap, whereas position + count
    // could.
    if (count > source->size - source->position)
        png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

void IgnoreWarning(png_structp, png_const_charp) {}

} // namespace

bool DecodePngRgba(std::span<const uint8_t> bytes, RgbaImage& image)
{
    image = RgbaImage {};
    MemorySource source { bytes.data(), bytes.size(), 0 };
    std::vector<png_bytep> rows;
    // With no error handler given, libpng uses its own, which ends in the jump caught below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, &IgnoreWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Everything with a destructor lives outside this block, so the error jump skips none.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        image = RgbaImage {};
        return false;
    }
    png_set_read_fn(png, &source, &ReadFromMemory);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    // Tested before the allocation, so a header cannot demand an arbitrarily large buffer.
    if (width == 0 || height == 0 || width > MaxPngSide || height > MaxPngSide)
        png_error(png, "picture size out of range");

    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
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
    // Transparency stored as a tRNS chunk becomes alpha; a picture without alpha gets opaque 0xFF
    // as fourth byte.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    else
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    // Must follow all transforms, as the row size asked for next reflects them: a width of 10 has
    // to give 40 bytes.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");

    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 4);
    rows.resize(height);
    // The row pointers lead straight into the pixels, which must not be resized until reading
    // ends.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.pixels.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so an error after the last row still fails the decode.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace hvn

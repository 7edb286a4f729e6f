#pragma once

// The builder's reference pictures as the world picture tests read them.

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hvn {

// A PNG as rows from the top in `format`'s channels (PNG_FORMAT_RGB, PNG_FORMAT_GRAY, ...);
// empty when it cannot be read.
inline std::vector<uint8_t> TestWorldReadPng(const std::string& path, uint32_t format, uint32_t& width,
                                             uint32_t& height)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    width = image.width;
    height = image.height;
    return pixels;
}

} // namespace hvn

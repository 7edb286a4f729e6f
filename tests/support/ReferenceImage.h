#pragma once
// Reference images for rendering tests: a test draws a tiny scene (64 x 64) on the software
// renderer, reads it back and compares it with a PNG kept beside the test, channel by channel
// within a tolerance that absorbs rasterisation rounding.
//
// To regenerate the references after an intended change of the output, run the tests once with
//     KILN_UPDATE_REFERENCE_IMAGES=1
// and review the changed PNG files before committing them.

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TreePaths.h"

namespace hvn::test {

constexpr int32_t kReferenceImageSize = 64;

// Tightly packed 8-bit RGBA, rows top to bottom.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Where the references live in the source tree; `name` has no extension.
inline std::filesystem::path ReferenceImagePath(const std::string& name)
{
    return std::filesystem::path(hvn::test::SourceDir()) / "tests" / "reference-images" / (name + ".png");
}

inline bool UpdatingReferenceImages()
{
    const char* value = std::getenv("KILN_UPDATE_REFERENCE_IMAGES");
    return value && std::string(value) == "1";
}

// Reads the bound read framebuffer's lower-left width x height pixels; GL's bottom row becomes
// the image's last row, so the PNG shows the scene upright.
inline RgbaImage ReadFramebufferImage(int32_t width = kReferenceImageSize, int32_t height = kReferenceImageSize)
{
    RgbaImage image {width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    std::vector<uint8_t> bottomUp(image.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    size_t row = size_t(width) * 4;
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(bottomUp.data() + size_t(height - 1 - y) * row, row, image.pixels.data() + size_t(y) * row);
    return image;
}

inline bool WritePng(const std::filesystem::path& path, const RgbaImage& image)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    bool written = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return written;
}

inline bool ReadPng(const std::filesystem::path& path, RgbaImage& image)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int32_t>(png.width);
    image.height = static_cast<int32_t>(png.height);
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return read;
}

// Compares two images channel by channel; every channel may differ by at most `tolerance`.
inline ::testing::AssertionResult ImagesMatch(const RgbaImage& expected, const RgbaImage& actual, int tolerance)
{
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                             << expected.width << "x" << expected.height;
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        if (std::abs(int(actual.pixels[i]) - int(expected.pixels[i])) > tolerance) {
            if (differing++ == 0)
                first = i;
        }
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    size_t pixel = first / 4;
    return ::testing::AssertionFailure()
           << differing << " channels differ by more than " << tolerance << "; first at (" << pixel % size_t(actual.width)
           << ", " << pixel / size_t(actual.width) << ") channel " << first % 4 << ": "
           << int(actual.pixels[first]) << ", expected " << int(expected.pixels[first]);
}

// Compares the framebuffer with the named reference. With KILN_UPDATE_REFERENCE_IMAGES=1 the
// reference is written instead. A mismatch leaves the actual image in the build tree, beside
// the reference's name, for a look.
inline ::testing::AssertionResult MatchesReferenceImage(const std::string& name, int tolerance = 2)
{
    RgbaImage actual = ReadFramebufferImage();
    std::filesystem::path reference = ReferenceImagePath(name);
    if (UpdatingReferenceImages()) {
        if (!WritePng(reference, actual))
            return ::testing::AssertionFailure() << "cannot write " << reference;
        return ::testing::AssertionSuccess();
    }
    RgbaImage expected;
    if (!ReadPng(reference, expected))
        return ::testing::AssertionFailure() << "no reference image " << reference
                                             << " (run once with KILN_UPDATE_REFERENCE_IMAGES=1 to create it)";
    ::testing::AssertionResult result = ImagesMatch(expected, actual, tolerance);
    if (!result) {
        std::filesystem::path failed = std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures" / (name + ".png");
        if (WritePng(failed, actual))
            result << " (actual image: " << failed.string() << ")";
    }
    return result;
}

}

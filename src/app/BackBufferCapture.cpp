// The test-only captures of a drawn frame read the back buffer before the swap.
#include "app/BackBufferCapture.h"

#include "core/CameraMatrices.h"
#include "core/ReportHook.h"
#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"

#include <GL/glew.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace hvn {

void WriteBackBufferPng(RenderContext& context, const std::string& path)
{
    const int32_t width = context.Width();
    const int32_t height = context.Height();
    if (width <= 0 || height <= 0)
        return;
    const GlFunctions& gl = context.Gl();
    context.BindDefaultFrameBuffer();
    std::vector<uint8_t> bottomUp(size_t(width) * size_t(height) * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    // A negative row stride walks GL's bottom-up rows from the top.
    const auto stride = -png_int_32(width * 4);
    if (!png_image_write_to_file(&image, path.c_str(), 0, bottomUp.data(), stride, nullptr))
        Report(nullptr, __FILE__, __LINE__, "kiln: the test capture could not be written to %s", path.c_str());
    png_image_free(&image);
}

void WriteCaptureCamera(const std::string& path, const CameraMatrices& camera, int32_t width, int32_t height)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        Report(nullptr, __FILE__, __LINE__, "kiln: the capture camera could not be written to %s", path.c_str());
        return;
    }
    const auto matrix = [file](const char* name, const Matrix44& m, const char* after) {
        std::fprintf(file, "\"%s\": [", name);
        for (int i = 0; i < 16; ++i)
            std::fprintf(file, "%s%.9g", i == 0 ? "" : ", ", double(m.m[i]));
        std::fprintf(file, "]%s\n", after);
    };
    std::fprintf(file, "{\"width\": %d, \"height\": %d,\n", int(width), int(height));
    matrix("view", camera.view, ",");
    matrix("projection", camera.projection, ",");
    matrix("viewProjection", camera.viewProjection, "}");
    if (std::fclose(file) != 0)
        Report(nullptr, __FILE__, __LINE__, "kiln: the capture camera could not be written to %s", path.c_str());
}

} // namespace hvn

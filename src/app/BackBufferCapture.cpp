// The test-only captures of a drawn frame read the back buffer before the swap.
#include "app/BackBufferCapture.h"

#include "core/CameraMatrices.h"
#include "core/ReportHook.h"
#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"

#include <GL/glew.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace hvn {

namespace {

// One linear channel as the 8-bit sRGB value a display shows for it: clamped to 0..1, then the
// sRGB curve (12.92 c below 0.0031308, else 1.055 c^(1/2.4) - 0.055), rounded.
uint8_t LinearToSrgbByte(float linear)
{
    const float c = linear > 0.0f ? (linear < 1.0f ? linear : 1.0f) : 0.0f;
    const float encoded = c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return uint8_t(std::lround(encoded * 255.0f));
}

void WritePng(const std::vector<uint8_t>& bottomUp, int32_t width, int32_t height, const std::string& path)
{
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

} // namespace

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
    WritePng(bottomUp, width, height, path);
}

void WriteSceneTargetPng(RenderContext& context, uint32_t frameBufferName, int32_t width, int32_t height,
                         const std::string& path)
{
    if (frameBufferName == 0 || width <= 0 || height <= 0)
        return;
    const GlFunctions& gl = context.Gl();
    // The context's own binding is the window's; the target is bound past it and the window's
    // bound again by hand, since the context still takes the window's to be bound.
    context.BindDefaultFrameBuffer();
    gl.BindFramebuffer(GL_FRAMEBUFFER, frameBufferName);
    std::vector<float> linear(size_t(width) * size_t(height) * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, linear.data());
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint8_t> bottomUp(linear.size());
    for (size_t i = 0; i < linear.size(); i += 4) {
        for (size_t k = 0; k < 3; ++k)
            bottomUp[i + k] = LinearToSrgbByte(linear[i + k]);
        bottomUp[i + 3] = 255;
    }
    WritePng(bottomUp, width, height, path);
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

void BackBufferCaptureRequest::Record(RenderContext& context, const std::string& path)
{
    auto written = std::make_shared<std::atomic<bool>>(false);
    m_written = written;
    context.Submit([path, written](RenderContext& owner) {
        WriteBackBufferPng(owner, path);
        written->store(true, std::memory_order_release);
    });
}

} // namespace hvn

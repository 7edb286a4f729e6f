// The test-only captures of a drawn frame read the back buffer before the swap.
#include "app/BackBufferCapture.h"

#include "core/ReportHook.h"
#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"

#include <GL/glew.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace hvn {

void WriteBackBufferPng(RenderContext& context, const std::string& path)
{
    WriteFrameBufferPng(context, 0, context.Width(), context.Height(), path);
}

void WriteFrameBufferPng(RenderContext& context, uint32_t frameBufferName, int32_t width, int32_t height,
                         const std::string& path)
{
    if (width <= 0 || height <= 0)
        return;
    const GlFunctions& gl = context.Gl();
    context.BindDefaultFrameBuffer();
    if (frameBufferName != 0)
        gl.BindFramebuffer(GL_FRAMEBUFFER, frameBufferName);
    std::vector<uint8_t> bottomUp(size_t(width) * size_t(height) * 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (frameBufferName != 0)
        context.BindDefaultFrameBuffer();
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

} // namespace hvn

/*
 * Answers capability questions by trying them on the current GL context and turning refusal into
 * an ordinary result: nullopt, false or a fallback number. GL's error flags are sticky, so the
 * number queries drain them afterwards and the trial methods drain them before they start;
 * otherwise one question's error would be blamed on the next. A trial that runs makes throwaway
 * objects, deletes them, and leaves GL_TEXTURE_2D of the active unit bound to 0, whatever was
 * bound before. The system memory figure comes from the operating system and needs no context.
 */
#include "gl/GlProbeDriver.h"

#include "gl/GlFunctions.h"

#include <GL/glew.h>

#include <sys/sysinfo.h>

#include <vector>

namespace hvn {

namespace {

void DrainErrors(const GlFunctions& gl)
{
    // A lost context answers GL_CONTEXT_LOST forever; the bound keeps this from spinning.
    for (int i = 0; i < 64 && gl.GetError() != GL_NO_ERROR; ++i) {
    }
}

struct RenderableFormat {
    // Looked up by TryRenderableFormat; an id without a row is answered with false.
    int32_t id;
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

// The rows of the texture format table whose renderability the probe asks about.
constexpr RenderableFormat kRenderableFormats[] = {
    {1, GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {3, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {6, GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV},
    {24, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
};

}

GlProbeDriver::GlProbeDriver()
    : m_gl(UncheckedGlFunctions())
{
}

std::optional<std::string> GlProbeDriver::GetString(uint32_t name)
{
    const GLubyte* text = m_gl.GetString(name);
    if (!text)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text));
}

// `values` is input as well as output: a query that GL refuses leaves the caller's numbers as they
// were. values[0] is read whatever `count` is, and entries past the fourth are not touched.
void GlProbeDriver::GetIntegers(uint32_t name, int32_t* values, int32_t count)
{
    // Some queries write more values than the caller wants (GL_MAX_VIEWPORT_DIMS writes two, the
    // free-memory queries four); GL writes into room for four.
    GLint room[4] = {values[0], count > 1 ? values[1] : 0, count > 2 ? values[2] : 0, count > 3 ? values[3] : 0};
    m_gl.GetIntegerv(name, room);
    DrainErrors(m_gl);
    for (int32_t i = 0; i < count && i < 4; ++i)
        values[i] = room[i];
}

float GlProbeDriver::GetFloat(uint32_t name)
{
    // 1.0 is the answer when GL refuses the query.
    GLfloat value[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    m_gl.GetFloatv(name, value);
    DrainErrors(m_gl);
    return value[0];
}

std::optional<std::string> GlProbeDriver::GetExtension(uint32_t index)
{
    // GLEW leaves an entry point null when the driver does not have it, so the pointer is tested
    // before the call.
    if (!glGetStringi)
        return std::nullopt;
    const GLubyte* text = m_gl.GetStringi(GL_EXTENSIONS, index);
    if (!text)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text));
}

bool GlProbeDriver::TryCompressedUpload(uint32_t format, int32_t width, int32_t height, int32_t imageSize,
                                        int32_t subImageSize)
{
    if (!glCompressedTexImage2D)
        return false;
    DrainErrors(m_gl);
    // Both uploads read from this buffer, hence the larger size: 32 and 8 give 32 bytes.
    std::vector<uint8_t> zeros(static_cast<size_t>(imageSize > subImageSize ? imageSize : subImageSize), 0);
    GLuint texture = 0;
    m_gl.BindTexture(GL_TEXTURE_2D, 0);
    m_gl.GenTextures(1, &texture);
    m_gl.BindTexture(GL_TEXTURE_2D, texture);
    m_gl.CompressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, imageSize, zeros.data());
    bool ok = m_gl.GetError() == GL_NO_ERROR;
    // The second upload replaces the 4 by 4 block at (4, 4), so the image must be at least 8 by 8
    // when `subImageSize` is above 0.
    if (ok && subImageSize > 0) {
        m_gl.CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 4, 4, 4, 4, format, subImageSize, zeros.data());
        ok = m_gl.GetError() == GL_NO_ERROR;
    }
    m_gl.DeleteTextures(1, &texture);
    m_gl.BindTexture(GL_TEXTURE_2D, 0);
    return ok;
}

bool GlProbeDriver::TryRenderableFormat(int32_t textureFormatId)
{
    const RenderableFormat* row = nullptr;
    for (const RenderableFormat& candidate : kRenderableFormats) {
        if (candidate.id == textureFormatId)
            row = &candidate;
    }
    if (!row || !glGenFramebuffersEXT)
        return false;
    DrainErrors(m_gl);
    GLint previousFramebuffer = 0;
    m_gl.GetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previousFramebuffer);
    GLuint texture = 0;
    GLuint framebuffer = 0;
    m_gl.GenTextures(1, &texture);
    m_gl.BindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter expects mipmaps, and this texture has level 0 only.
    m_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_gl.TexImage2D(GL_TEXTURE_2D, 0, row->internalFormat, 1, 1, 0, row->format, row->type, nullptr);
    m_gl.GenFramebuffers(1, &framebuffer);
    m_gl.BindFramebuffer(GL_FRAMEBUFFER_EXT, framebuffer);
    m_gl.FramebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    bool complete = m_gl.CheckFramebufferStatus(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    // Rebinding comes before the delete, because deleting a bound framebuffer resets the binding
    // to 0.
    m_gl.BindFramebuffer(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(previousFramebuffer));
    m_gl.DeleteFramebuffers(1, &framebuffer);
    m_gl.BindTexture(GL_TEXTURE_2D, 0);
    m_gl.DeleteTextures(1, &texture);
    DrainErrors(m_gl);
    return complete;
}

SystemMemoryFigures ReadSystemMemoryFigures()
{
    SystemMemoryFigures figures;
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        // The sum is widened before multiplying: 4194304 units of 4096 bytes are 17179869184
        // bytes, and the shift by 20 makes that 16384 MiB. If sysinfo fails, the default figures
        // are returned.
        unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
        figures.totalMiB = static_cast<int32_t>(bytes >> 20);
    }
    return figures;
}

}

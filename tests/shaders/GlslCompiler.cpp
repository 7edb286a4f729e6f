#include "GlslCompiler.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace hvn::test {

std::string CompileWithGlslang(const std::string& source, GlslStage stage)
{
#ifndef KILN_GLSLANG_VALIDATOR
    (void)source;
    (void)stage;
    return "skip";
#else
    char directory[] = "/tmp/kiln-glslang-XXXXXX";
    if (!mkdtemp(directory))
        return "cannot make a temporary folder";
    std::string path = std::string(directory) + (stage == GlslStage::Vertex ? "/shader.vert" : "/shader.frag");
    {
        std::ofstream out(path, std::ios::binary);
        out << source;
    }
    std::string command = std::string(KILN_GLSLANG_VALIDATOR) + " " + path + " 2>&1";
    std::string log;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot start glslangValidator";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        log.append(buffer, n);
    int status = pclose(pipe);
    std::remove(path.c_str());
    rmdir(directory);
    return status == 0 ? std::string() : log.empty() ? std::string("failed without a log") : log;
#endif
}

struct SurfacelessGl::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    const GLubyte* (*getString)(GLenum) = nullptr;
};

std::unique_ptr<SurfacelessGl> SurfacelessGl::Create(Profile profile, int major, int minor)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return nullptr;
    auto state = std::make_unique<State>();
    state->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (state->display == EGL_NO_DISPLAY || !eglInitialize(state->display, nullptr, nullptr))
        return nullptr;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(state->display, configAttributes, &config, 1, &count) || count < 1) {
        eglTerminate(state->display);
        return nullptr;
    }
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        profile == Profile::Core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE};
    state->context = eglCreateContext(state->display, config, EGL_NO_CONTEXT, contextAttributes);
    if (state->context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(state->display, EGL_NO_SURFACE, EGL_NO_SURFACE, state->context)) {
        if (state->context != EGL_NO_CONTEXT)
            eglDestroyContext(state->display, state->context);
        eglTerminate(state->display);
        return nullptr;
    }
    state->createShader = reinterpret_cast<PFNGLCREATESHADERPROC>(eglGetProcAddress("glCreateShader"));
    state->shaderSource = reinterpret_cast<PFNGLSHADERSOURCEPROC>(eglGetProcAddress("glShaderSource"));
    state->compileShader = reinterpret_cast<PFNGLCOMPILESHADERPROC>(eglGetProcAddress("glCompileShader"));
    state->getShaderiv = reinterpret_cast<PFNGLGETSHADERIVPROC>(eglGetProcAddress("glGetShaderiv"));
    state->getShaderInfoLog = reinterpret_cast<PFNGLGETSHADERINFOLOGPROC>(eglGetProcAddress("glGetShaderInfoLog"));
    state->deleteShader = reinterpret_cast<PFNGLDELETESHADERPROC>(eglGetProcAddress("glDeleteShader"));
    state->getString = reinterpret_cast<const GLubyte* (*)(GLenum)>(eglGetProcAddress("glGetString"));
    return std::unique_ptr<SurfacelessGl>(new SurfacelessGl(std::move(state)));
}

SurfacelessGl::SurfacelessGl(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

SurfacelessGl::~SurfacelessGl()
{
    eglMakeCurrent(m_state->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_state->display, m_state->context);
    eglTerminate(m_state->display);
    eglReleaseThread();
}

std::string SurfacelessGl::Renderer() const
{
    const GLubyte* text = m_state->getString ? m_state->getString(GL_RENDERER) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::string SurfacelessGl::Compile(const std::string& source, GlslStage stage)
{
    GLuint shader = m_state->createShader(stage == GlslStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const GLchar* text = source.c_str();
    GLint length = GLint(source.size());
    m_state->shaderSource(shader, 1, &text, &length);
    m_state->compileShader(shader);
    GLint compiled = GL_FALSE;
    m_state->getShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    std::string log;
    if (compiled != GL_TRUE) {
        GLint logLength = 0;
        m_state->getShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        log.resize(size_t(logLength > 1 ? logLength : 1));
        m_state->getShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        if (log.empty() || log[0] == '\0')
            log = "failed without a log";
    }
    m_state->deleteShader(shader);
    return log;
}

}

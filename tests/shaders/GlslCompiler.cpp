#include "GlslCompiler.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace hvn::test {

namespace {

std::string RunGlslang(const std::string& source, GlslStage stage, const char* options)
{
#ifndef KILN_GLSLANG_VALIDATOR
    (void)source;
    (void)stage;
    (void)options;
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
    std::string command = std::string(KILN_GLSLANG_VALIDATOR) + options + path + " 2>&1";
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

}

std::string CompileWithGlslang(const std::string& source, GlslStage stage)
{
    return RunGlslang(source, stage, " ");
}

std::string PreprocessWithGlslang(const std::string& source, GlslStage stage)
{
    // -E prints the preprocessed text; only the status and the errors matter here.
    std::string log = RunGlslang(source, stage, " -E ");
    return log;
}

std::string RunGlslangOnEach(const std::vector<GlslSource>& sources, GlslangMode mode)
{
#ifndef KILN_GLSLANG_VALIDATOR
    (void)sources;
    (void)mode;
    return "skip";
#else
    char directory[] = "/tmp/kiln-glslang-XXXXXX";
    if (!mkdtemp(directory))
        return "cannot make a temporary folder";
    std::vector<std::string> paths;
    std::string log;
    // Batches keep the command line well inside the system's limit.
    constexpr size_t kBatch = 200;
    for (size_t first = 0; first < sources.size(); first += kBatch) {
        std::string command = std::string(KILN_GLSLANG_VALIDATOR) + (mode == GlslangMode::Preprocess ? " -E" : "");
        size_t last = std::min(sources.size(), first + kBatch);
        for (size_t i = first; i < last; ++i) {
            char file[64];
            std::snprintf(file, sizeof(file), "/%05zu.%s", i, sources[i].stage == GlslStage::Vertex ? "vert" : "frag");
            std::string path = std::string(directory) + file;
            std::ofstream(path, std::ios::binary) << sources[i].text;
            paths.push_back(path);
            command += " " + path;
        }
        command += " 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return "cannot start glslangValidator";
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        if (pclose(pipe) == 0)
            continue;
        // Compiling, the tool names each file on a line before its messages; preprocessing, it
        // names the file inside each message. Keep the messages of failing files only.
        for (size_t i = first; i < last; ++i) {
            std::string messages;
            size_t at = output.find(paths[i] + "\n");
            if (at != std::string::npos) {
                size_t begin = at + paths[i].size() + 1;
                size_t end = output.find("\n" + std::string(directory), begin);
                std::string block = output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
                if (block.find("ERROR") != std::string::npos)
                    messages = block;
            }
            const std::string inlineError = "ERROR: " + paths[i] + ":";
            for (size_t line = output.find(inlineError); line != std::string::npos; line = output.find(inlineError, line + 1))
                messages += output.substr(line, output.find('\n', line) - line) + "\n";
            if (!messages.empty())
                log += sources[i].name + ":\n" + messages + "\n";
        }
        if (log.empty())
            log = "failed: " + output.substr(0, 2000);
    }
    for (const std::string& path : paths)
        std::remove(path.c_str());
    rmdir(directory);
    return log;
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
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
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
    state->createProgram = reinterpret_cast<PFNGLCREATEPROGRAMPROC>(eglGetProcAddress("glCreateProgram"));
    state->attachShader = reinterpret_cast<PFNGLATTACHSHADERPROC>(eglGetProcAddress("glAttachShader"));
    state->linkProgram = reinterpret_cast<PFNGLLINKPROGRAMPROC>(eglGetProcAddress("glLinkProgram"));
    state->getProgramiv = reinterpret_cast<PFNGLGETPROGRAMIVPROC>(eglGetProcAddress("glGetProgramiv"));
    state->getProgramInfoLog = reinterpret_cast<PFNGLGETPROGRAMINFOLOGPROC>(eglGetProcAddress("glGetProgramInfoLog"));
    state->deleteProgram = reinterpret_cast<PFNGLDELETEPROGRAMPROC>(eglGetProcAddress("glDeleteProgram"));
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

std::string SurfacelessGl::Link(const std::string& vertex, const std::string& fragment)
{
    const std::string* sources[2] = {&vertex, &fragment};
    const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    GLuint shaders[2] = {0, 0};
    std::string log;
    for (int i = 0; i < 2 && log.empty(); ++i) {
        shaders[i] = m_state->createShader(stages[i]);
        const GLchar* text = sources[i]->c_str();
        GLint length = GLint(sources[i]->size());
        m_state->shaderSource(shaders[i], 1, &text, &length);
        m_state->compileShader(shaders[i]);
        GLint compiled = GL_FALSE;
        m_state->getShaderiv(shaders[i], GL_COMPILE_STATUS, &compiled);
        if (compiled != GL_TRUE) {
            log.resize(4096);
            m_state->getShaderInfoLog(shaders[i], GLsizei(log.size()), nullptr, log.data());
            log = std::string(i == 0 ? "vertex: " : "fragment: ") + log.c_str();
        }
    }
    if (log.empty()) {
        GLuint program = m_state->createProgram();
        m_state->attachShader(program, shaders[0]);
        m_state->attachShader(program, shaders[1]);
        m_state->linkProgram(program);
        GLint linked = GL_FALSE;
        m_state->getProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            log.resize(4096);
            m_state->getProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
            log = std::string("link: ") + log.c_str();
            if (log == "link: ")
                log = "link failed without a log";
        }
        m_state->deleteProgram(program);
    }
    for (GLuint shader : shaders) {
        if (shader != 0)
            m_state->deleteShader(shader);
    }
    return log;
}

}

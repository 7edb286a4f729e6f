/*
 * Compiles GLSL text for tests by two routes and reports problems as strings, where an empty
 * string means success. The first route writes sources to a temporary folder, runs
 * glslangValidator through a shell pipe and reads back its output, or returns "skip" if no
 * validator path was configured at build time. The second opens an EGL context without a window,
 * loads the GL entry points into a shared state object and compiles, links or runs shaders on the
 * driver. That context must be current on the calling thread for each GL call, and Create makes it
 * so. The destructor releases it.
 */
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

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn::test {

namespace {

// Runs the validator on one source, with its own temporary folder per call so that parallel test
// processes do not collide. The options string is pasted straight between the tool's path and the
// file path, so it must bring its own leading and trailing space.
std::string RunGlslang(const std::string& source, GlslStage stage, const char* options)
{
#ifndef KILN_GLSLANG_VALIDATOR
    (void)source;
    (void)stage;
    (void)options;
    // Callers compare against this exact word to skip a test instead of failing it.
    return "skip";
#else
    // A writable array, because mkdtemp replaces the six X characters in place with a unique
    // suffix.
    char directory[] = "/tmp/kiln-glslang-XXXXXX";
    if (!mkdtemp(directory))
        return "cannot make a temporary folder";
    // The validator picks the shader stage from the file extension, so the suffix is what carries
    // the stage.
    std::string path = std::string(directory) + (stage == GlslStage::Vertex ? "/shader.vert" : "/shader.frag");
    {
        // The inner scope closes the stream and flushes the text to disk before the validator
        // starts. Binary mode keeps the source byte for byte.
        std::ofstream out(path, std::ios::binary);
        out << source;
    }
    // popen captures standard output only, so standard error is merged into it to keep messages
    // from both.
    std::string command = std::string(KILN_GLSLANG_VALIDATOR) + options + path + " 2>&1";
    std::string log;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot start glslangValidator";
    char buffer[4096];
    size_t n;
    // Reads until the tool closes its end of the pipe. Draining it before pclose matters, as a
    // tool blocked on a full pipe would never exit.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        log.append(buffer, n);
    // pclose waits for the tool to finish and returns its status, zero for a clean exit.
    int status = pclose(pipe);
    // The file has to go first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(directory);
    // Output is dropped on success, so banners or preprocessed text do not look like a failure. A
    // failure with no output gets a fixed message, because an empty string would read as a pass.
    return status == 0 ? std::string() : log.empty() ? std::string("failed without a log") : log;
#endif
}

}

std::string CompileWithGlslang(const std::string& source, GlslStage stage)
{
    return RunGlslang(source, stage, " ");
}

// Returns errors and not the expanded text: RunGlslang discards the output when the tool exits
// with zero.
std::string PreprocessWithGlslang(const std::string& source, GlslStage stage)
{
    // -E prints the preprocessed text; only the status and the errors matter here.
    std::string log = RunGlslang(source, stage, " -E ");
    return log;
}

// Checks many sources with few process launches by passing a whole batch of files to each run,
// then splits the shared output back into messages per source. The result joins the failures of
// all batches, each headed by the source's name, and is empty if nothing failed.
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
    // Holds one path per source in the same order, so paths[i] belongs to sources[i] across all
    // batches. The parsing below and the final cleanup both rely on this.
    std::vector<std::string> paths;
    std::string log;
    // Batches keep the command line well inside the system's limit.
    constexpr size_t kBatch = 200;
    for (size_t first = 0; first < sources.size(); first += kBatch) {
        std::string command = std::string(KILN_GLSLANG_VALIDATOR) + (mode == GlslangMode::Preprocess ? " -E" : "");
        // The last batch may be short: 450 sources run as 0 to 199, 200 to 399 and 400 to 449.
        size_t last = std::min(sources.size(), first + kBatch);
        for (size_t i = first; i < last; ++i) {
            char file[64];
            // The index makes each file name unique, and the extension gives the stage. A vertex
            // source at index 7 becomes "/00007.vert".
            std::snprintf(file, sizeof(file), "/%05zu.%s", i, sources[i].stage == GlslStage::Vertex ? "vert" : "frag");
            std::string path = std::string(directory) + file;
            // The temporary stream is destroyed at the end of this statement, which closes the
            // file before the command runs.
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
        // A zero status covers the whole batch, so its output needs no parsing.
        if (pclose(pipe) == 0)
            continue;
        // Compiling, the tool names each file on a line before its messages; preprocessing, it
        // names the file inside each message. Keep the messages of failing files only.
        for (size_t i = first; i < last; ++i) {
            std::string messages;
            // Matching the path together with its newline finds the line that holds only the file
            // name, not a path quoted inside a message.
            size_t at = output.find(paths[i] + "\n");
            if (at != std::string::npos) {
                size_t begin = at + paths[i].size() + 1;
                // The block ends where another line starts with the temporary folder, which is the
                // next file's name line. For the last file there is no such line, and the block
                // runs to the end of the output.
                size_t end = output.find("\n" + std::string(directory), begin);
                std::string block = output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
                // A file that compiled may still have a name line or warnings, so only a block
                // with an error is kept.
                if (block.find("ERROR") != std::string::npos)
                    messages = block;
            }
            // The preprocessing form puts the path inside each error line. The trailing colon ends
            // the path, so only messages for this file match.
            const std::string inlineError = "ERROR: " + paths[i] + ":";
            // Collects each matching line in turn, restarting the search one character further on
            // so the same match is not found again.
            for (size_t line = output.find(inlineError); line != std::string::npos; line = output.find(inlineError, line + 1))
                messages += output.substr(line, output.find('\n', line) - line) + "\n";
            if (!messages.empty())
                log += sources[i].name + ":\n" + messages + "\n";
        }
        // If the tool failed but no message could be tied to a file, and no earlier batch reported
        // anything, the start of the raw output is returned so the failure is not lost.
        if (log.empty())
            log = "failed: " + output.substr(0, 2000);
    }
    for (const std::string& path : paths)
        std::remove(path.c_str());
    rmdir(directory);
    return log;
#endif
}

// The EGL handles plus the GL functions used by the methods below. GL is reached only through
// these pointers, which Create fills in, so the methods make no direct gl calls.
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
    PFNGLTRANSFORMFEEDBACKVARYINGSPROC transformFeedbackVaryings = nullptr;
    PFNGLBINDATTRIBLOCATIONPROC bindAttribLocation = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC uniform1i = nullptr;
    PFNGLGENVERTEXARRAYSPROC genVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC bindVertexArray = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC deleteVertexArrays = nullptr;
    PFNGLGENBUFFERSPROC genBuffers = nullptr;
    PFNGLBINDBUFFERPROC bindBuffer = nullptr;
    PFNGLBUFFERDATAPROC bufferData = nullptr;
    PFNGLDELETEBUFFERSPROC deleteBuffers = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC vertexAttribPointer = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC enableVertexAttribArray = nullptr;
    PFNGLBINDBUFFERBASEPROC bindBufferBase = nullptr;
    PFNGLBEGINTRANSFORMFEEDBACKPROC beginTransformFeedback = nullptr;
    PFNGLENDTRANSFORMFEEDBACKPROC endTransformFeedback = nullptr;
    PFNGLGETBUFFERSUBDATAPROC getBufferSubData = nullptr;
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    // These basic GL functions have their pointer types written out by hand, unlike the ones above
    // that use the typedefs from glext.h.
    void (*enable)(GLenum) = nullptr;
    void (*disable)(GLenum) = nullptr;
    void (*drawArrays)(GLenum, GLint, GLsizei) = nullptr;
    void (*finish)() = nullptr;
    const GLubyte* (*getString)(GLenum) = nullptr;
};

// Builds a current GL context with no window or surface. A null result means that some EGL step
// failed, and tests can treat it as "not available here". Once the display is initialised, the
// later failure paths terminate it before returning.
std::unique_ptr<SurfacelessGl> SurfacelessGl::Create(Profile profile, int major, int minor)
{
    // This is an extension function, so it has to be looked up at run time, and a null result
    // means the EGL library does not offer it.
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
    // EGL starts out bound to OpenGL ES, so desktop OpenGL must be bound before the context is
    // created. eglChooseConfig can succeed with zero matches, hence the separate check of the
    // count.
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(state->display, configAttributes, &config, 1, &count) || count < 1) {
        eglTerminate(state->display);
        return nullptr;
    }
    // Attributes are name and value pairs, and EGL_NONE ends the list.
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        profile == Profile::Core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE};
    state->context = eglCreateContext(state->display, config, EGL_NO_CONTEXT, contextAttributes);
    // Making the context current with no draw or read surface depends on the driver supporting
    // surfaceless contexts, so it can fail even after creation worked. In that case the context is
    // destroyed before the display is terminated.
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
// Shortens the remaining lookups. The type must match the member's declared type, because the cast
// itself would accept a wrong signature without complaint if both types were changed alike.
#define KILN_LOAD(member, type, name) state->member = reinterpret_cast<type>(eglGetProcAddress(name))
    KILN_LOAD(transformFeedbackVaryings, PFNGLTRANSFORMFEEDBACKVARYINGSPROC, "glTransformFeedbackVaryings");
    KILN_LOAD(bindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC, "glBindAttribLocation");
    KILN_LOAD(useProgram, PFNGLUSEPROGRAMPROC, "glUseProgram");
    KILN_LOAD(getUniformLocation, PFNGLGETUNIFORMLOCATIONPROC, "glGetUniformLocation");
    KILN_LOAD(uniform1i, PFNGLUNIFORM1IPROC, "glUniform1i");
    KILN_LOAD(genVertexArrays, PFNGLGENVERTEXARRAYSPROC, "glGenVertexArrays");
    KILN_LOAD(bindVertexArray, PFNGLBINDVERTEXARRAYPROC, "glBindVertexArray");
    KILN_LOAD(deleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC, "glDeleteVertexArrays");
    KILN_LOAD(genBuffers, PFNGLGENBUFFERSPROC, "glGenBuffers");
    KILN_LOAD(bindBuffer, PFNGLBINDBUFFERPROC, "glBindBuffer");
    KILN_LOAD(bufferData, PFNGLBUFFERDATAPROC, "glBufferData");
    KILN_LOAD(deleteBuffers, PFNGLDELETEBUFFERSPROC, "glDeleteBuffers");
    KILN_LOAD(vertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC, "glVertexAttribPointer");
    KILN_LOAD(enableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC, "glEnableVertexAttribArray");
    KILN_LOAD(bindBufferBase, PFNGLBINDBUFFERBASEPROC, "glBindBufferBase");
    KILN_LOAD(beginTransformFeedback, PFNGLBEGINTRANSFORMFEEDBACKPROC, "glBeginTransformFeedback");
    KILN_LOAD(endTransformFeedback, PFNGLENDTRANSFORMFEEDBACKPROC, "glEndTransformFeedback");
    KILN_LOAD(getBufferSubData, PFNGLGETBUFFERSUBDATAPROC, "glGetBufferSubData");
    KILN_LOAD(genFramebuffers, PFNGLGENFRAMEBUFFERSPROC, "glGenFramebuffers");
    KILN_LOAD(bindFramebuffer, PFNGLBINDFRAMEBUFFERPROC, "glBindFramebuffer");
    KILN_LOAD(deleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC, "glDeleteFramebuffers");
    KILN_LOAD(genRenderbuffers, PFNGLGENRENDERBUFFERSPROC, "glGenRenderbuffers");
    KILN_LOAD(bindRenderbuffer, PFNGLBINDRENDERBUFFERPROC, "glBindRenderbuffer");
    KILN_LOAD(renderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC, "glRenderbufferStorage");
    KILN_LOAD(framebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC, "glFramebufferRenderbuffer");
    KILN_LOAD(deleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC, "glDeleteRenderbuffers");
    KILN_LOAD(enable, void (*)(GLenum), "glEnable");
    KILN_LOAD(disable, void (*)(GLenum), "glDisable");
    KILN_LOAD(drawArrays, void (*)(GLenum, GLint, GLsizei), "glDrawArrays");
    KILN_LOAD(finish, void (*)(), "glFinish");
#undef KILN_LOAD
    state->getString = reinterpret_cast<const GLubyte* (*)(GLenum)>(eglGetProcAddress("glGetString"));
    // From here the object owns the display and the context, and its destructor releases them.
    return std::unique_ptr<SurfacelessGl>(new SurfacelessGl(std::move(state)));
}

SurfacelessGl::SurfacelessGl(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Teardown runs in reverse order of setup. The context is unbound first, because EGL only marks a
// current context for deletion and keeps it alive until it is released.
SurfacelessGl::~SurfacelessGl()
{
    eglMakeCurrent(m_state->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_state->display, m_state->context);
    eglTerminate(m_state->display);
    // Drops EGL's state for this thread, including the bound API, so a later Create starts fresh
    // and binds it again.
    eglReleaseThread();
}

// Gives an empty string when the function or the driver's answer is missing, so callers can search
// the result without a null check.
std::string SurfacelessGl::Renderer() const
{
    const GLubyte* text = m_state->getString ? m_state->getString(GL_RENDERER) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Compiles one shader on the driver and returns its log only on failure, so warnings from a
// successful compile are not reported.
std::string SurfacelessGl::Compile(const std::string& source, GlslStage stage)
{
    GLuint shader = m_state->createShader(stage == GlslStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const GLchar* text = source.c_str();
    // The length is passed explicitly, so GL does not look for a terminator to find the end of the
    // source.
    GLint length = GLint(source.size());
    m_state->shaderSource(shader, 1, &text, &length);
    m_state->compileShader(shader);
    GLint compiled = GL_FALSE;
    m_state->getShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    std::string log;
    if (compiled != GL_TRUE) {
        GLint logLength = 0;
        m_state->getShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
        // GL counts the terminator in the log length and reports 0 when there is no log. Taking at
        // least 1 keeps the buffer valid to write into and to inspect below.
        log.resize(size_t(logLength > 1 ? logLength : 1));
        m_state->getShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        // With a reported length of 0 the buffer is one zero character, which lands here and
        // becomes a message. A failed compile therefore never returns an empty string.
        if (log.empty() || log[0] == '\0')
            log = "failed without a log";
    }
    m_state->deleteShader(shader);
    return log;
}

// Compiles both stages and links them, returning the first failure with a prefix that says which
// step it came from. The program is only a check and is deleted before returning.
std::string SurfacelessGl::Link(const std::string& vertex, const std::string& fragment)
{
    const std::string* sources[2] = {&vertex, &fragment};
    const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    GLuint shaders[2] = {0, 0};
    std::string log;
    // The loop stops once a log exists, so after a vertex failure the fragment shader is never
    // created and its handle stays 0.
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
            // Going through c_str cuts the 4096-byte buffer at the first terminator. The prefix
            // keeps the log non-empty even when the driver gave no text, which is what stops the
            // loop and prevents the link.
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
            // Only the prefix is left when the driver wrote no log, so a clearer message takes its
            // place.
            if (log == "link: ")
                log = "link failed without a log";
        }
        m_state->deleteProgram(program);
    }
    // Runs on success and failure alike, and passes over a stage that was never created.
    for (GLuint shader : shaders) {
        if (shader != 0)
            m_state->deleteShader(shader);
    }
    return log;
}

// Runs a vertex shader over the given attributes and returns what it wrote to one varying, using
// transform feedback and no fragment shader. Values come back in vertex order, with the given
// number of floats per vertex. On a compile or link failure the result is empty and error holds
// the log; on success error is left as the caller passed it.
std::vector<float> SurfacelessGl::CaptureVarying(const std::string& vertex, const char* varying, int components,
                                                 const std::vector<Attribute>& attributes, int vertexCount,
                                                 const char* intUniform, int intValue, std::string& error)
{
    State& gl = *m_state;
    std::vector<float> captured;
    GLuint shader = gl.createShader(GL_VERTEX_SHADER);
    const GLchar* text = vertex.c_str();
    GLint length = GLint(vertex.size());
    gl.shaderSource(shader, 1, &text, &length);
    gl.compileShader(shader);
    GLint ok = GL_FALSE;
    gl.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        error.resize(4096);
        gl.getShaderInfoLog(shader, GLsizei(error.size()), nullptr, error.data());
        error = "vertex: " + std::string(error.c_str());
        gl.deleteShader(shader);
        return captured;
    }
    GLuint program = gl.createProgram();
    gl.attachShader(program, shader);
    // The position in the attributes list becomes the attribute location, which the buffer setup
    // below uses again. Locations take effect only at link time, so they are bound before
    // linkProgram.
    for (size_t i = 0; i < attributes.size(); ++i)
        gl.bindAttribLocation(program, GLuint(i), attributes[i].name);
    // The captured varying must also be named before linking, since the linker decides what is
    // recorded.
    gl.transformFeedbackVaryings(program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
    gl.linkProgram(program);
    gl.getProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        error.resize(4096);
        gl.getProgramInfoLog(program, GLsizei(error.size()), nullptr, error.data());
        error = "link: " + std::string(error.c_str());
    } else {
        // A surfaceless context has no complete default framebuffer, and draws need one even with
        // rasterisation off.
        GLuint framebuffer = 0;
        GLuint renderbuffer = 0;
        gl.genFramebuffers(1, &framebuffer);
        gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.genRenderbuffers(1, &renderbuffer);
        gl.bindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        // A single pixel is enough to make the framebuffer complete, as nothing is rasterised into
        // it.
        gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
        gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        // A core profile context refuses to draw without a bound vertex array object.
        GLuint vao = 0;
        gl.genVertexArrays(1, &vao);
        gl.bindVertexArray(vao);
        // One buffer per attribute and one extra at the end, which receives the captured output.
        std::vector<GLuint> buffers(attributes.size() + 1);
        gl.genBuffers(GLsizei(buffers.size()), buffers.data());
        for (size_t i = 0; i < attributes.size(); ++i) {
            gl.bindBuffer(GL_ARRAY_BUFFER, buffers[i]);
            gl.bufferData(GL_ARRAY_BUFFER, GLsizeiptr(attributes[i].values.size() * sizeof(float)), attributes[i].values.data(),
                          GL_STATIC_DRAW);
            // Stride 0 means tightly packed values, and the null pointer is an offset of zero into
            // the buffer bound just above. The call records that buffer, so the next pass may bind
            // another one.
            gl.vertexAttribPointer(GLuint(i), attributes[i].components, GL_FLOAT, GL_FALSE, 0, nullptr);
            gl.enableVertexAttribArray(GLuint(i));
        }
        // Drawing points gives one output per input vertex, so 3 vertices of a vec4 need 3 * 4 =
        // 12 floats, or 48 bytes.
        const size_t size = size_t(vertexCount) * size_t(components);
        gl.bindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers.back());
        gl.bufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(size * sizeof(float)), nullptr, GL_STATIC_READ);
        // Interleaved capture writes to binding point 0, so the buffer is attached to that index
        // as well as to the general target used to size and read it.
        gl.bindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers.back());
        gl.useProgram(program);
        // Uniforms are set on the program in use, so this has to follow useProgram. If the
        // compiler removed the uniform its location is -1, and GL ignores the call.
        if (intUniform)
            gl.uniform1i(gl.getUniformLocation(program, intUniform), intValue);
        // Stops the pipeline after the vertex work, which is why no fragment shader is needed.
        gl.enable(GL_RASTERIZER_DISCARD);
        // The primitive type has to agree with the one in the draw call, or GL rejects the draw.
        gl.beginTransformFeedback(GL_POINTS);
        {
            // Mesa's draw path allocates small records that LeakSanitizer reports as lost at exit;
            // they belong to the driver, not to this code.
#if defined(__SANITIZE_ADDRESS__)
            __lsan_disable();
#endif
            gl.drawArrays(GL_POINTS, 0, vertexCount);
#if defined(__SANITIZE_ADDRESS__)
            __lsan_enable();
#endif
        }
        // Capture must end before the buffer is read back, as it is in use by transform feedback
        // until then.
        gl.endTransformFeedback();
        gl.disable(GL_RASTERIZER_DISCARD);
        gl.finish();
        captured.resize(size);
        gl.getBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(size * sizeof(float)), captured.data());
        // Objects are unbound before or while they are deleted, so the context is left clean for
        // the next call.
        gl.useProgram(0);
        gl.deleteBuffers(GLsizei(buffers.size()), buffers.data());
        gl.bindVertexArray(0);
        gl.deleteVertexArrays(1, &vao);
        gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.deleteFramebuffers(1, &framebuffer);
        gl.deleteRenderbuffers(1, &renderbuffer);
    }
    // Reached after a link failure too, so both paths past compilation free the program and the
    // shader.
    gl.deleteProgram(program);
    gl.deleteShader(shader);
    return captured;
}

}

/*
 * Fills two tables of GL and EGL function pointers, one that goes straight to the driver and one
 * that checks for errors after its calls. Macro lists name the entry points once, and both tables
 * are generated largely from them. A checked call runs the same member of the unchecked table,
 * reads the driver's error state, reports a failure under the function's name and remembers it for
 * the calling thread. The checked table's own error getters then answer from that memory, since
 * the check has already emptied the driver's state. The build setting decides which table the
 * loader hands out.
 */
#include "gl/GlFunctions.h"

#include "core/ReportHook.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <type_traits>
#include <utility>

namespace hvn {

namespace {

// The GL entries whose GL function takes and answers exactly the table's types; they are called
// through a lambda that reads the loader's pointer at each call.
#define KILN_GL_PLAIN_ENTRIES(X)                                                                   \
    X(Enable, glEnable)                                                                            \
    X(Disable, glDisable)                                                                          \
    X(IsEnabled, glIsEnabled)                                                                      \
    X(BlendFuncSeparate, glBlendFuncSeparate)                                                      \
    X(BlendEquationSeparate, glBlendEquationSeparate)                                              \
    X(ColorMask, glColorMask)                                                                      \
    X(CullFace, glCullFace)                                                                        \
    X(PolygonOffset, glPolygonOffset)                                                              \
    X(LineWidth, glLineWidth)                                                                      \
    X(PolygonMode, glPolygonMode)                                                                  \
    X(DepthMask, glDepthMask)                                                                      \
    X(DepthFunc, glDepthFunc)                                                                      \
    X(StencilMask, glStencilMask)                                                                  \
    X(StencilFuncSeparate, glStencilFuncSeparate)                                                  \
    X(StencilOpSeparate, glStencilOpSeparate)                                                      \
    X(Scissor, glScissor)                                                                          \
    X(Viewport, glViewport)                                                                        \
    X(PixelStorei, glPixelStorei)                                                                  \
    X(Hint, glHint)                                                                                \
    X(ActiveTexture, glActiveTexture)                                                              \
    X(BindTexture, glBindTexture)                                                                  \
    X(BindVertexArray, glBindVertexArray)                                                          \
    X(BindBufferBase, glBindBufferBase)                                                            \
    X(BindBuffer, glBindBuffer)                                                                    \
    X(UseProgram, glUseProgram)                                                                    \
    X(GenBuffers, glGenBuffers)                                                                    \
    X(DeleteBuffers, glDeleteBuffers)                                                              \
    X(IsBuffer, glIsBuffer)                                                                        \
    X(BufferData, glBufferData)                                                                    \
    X(BufferStorage, glBufferStorage)                                                              \
    X(BufferSubData, glBufferSubData)                                                              \
    X(GetBufferSubData, glGetBufferSubData)                                                        \
    X(GetBufferParameteriv, glGetBufferParameteriv)                                                \
    X(MapBufferRange, glMapBufferRange)                                                            \
    X(MapBuffer, glMapBuffer)                                                                      \
    X(UnmapBuffer, glUnmapBuffer)                                                                  \
    X(GenVertexArrays, glGenVertexArrays)                                                          \
    X(DeleteVertexArrays, glDeleteVertexArrays)                                                    \
    X(IsVertexArray, glIsVertexArray)                                                              \
    X(EnableVertexAttribArray, glEnableVertexAttribArray)                                          \
    X(DisableVertexAttribArray, glDisableVertexAttribArray)                                        \
    X(VertexAttribPointer, glVertexAttribPointer)                                                  \
    X(GetVertexAttribiv, glGetVertexAttribiv)                                                      \
    X(DrawElements, glDrawElements)                                                                \
    X(DrawRangeElements, glDrawRangeElements)                                                      \
    X(CreateShader, glCreateShader)                                                                \
    X(ShaderSource, glShaderSource)                                                                \
    X(CompileShader, glCompileShader)                                                              \
    X(GetShaderiv, glGetShaderiv)                                                                  \
    X(GetShaderInfoLog, glGetShaderInfoLog)                                                        \
    X(DeleteShader, glDeleteShader)                                                                \
    X(IsShader, glIsShader)                                                                        \
    X(CreateProgram, glCreateProgram)                                                              \
    X(AttachShader, glAttachShader)                                                                \
    X(BindAttribLocation, glBindAttribLocation)                                                    \
    X(LinkProgram, glLinkProgram)                                                                  \
    X(GetProgramiv, glGetProgramiv)                                                                \
    X(GetProgramInfoLog, glGetProgramInfoLog)                                                      \
    X(DeleteProgram, glDeleteProgram)                                                              \
    X(IsProgram, glIsProgram)                                                                      \
    X(ProgramParameteri, glProgramParameteri)                                                      \
    X(GetProgramBinary, glGetProgramBinary)                                                        \
    X(ProgramBinary, glProgramBinary)                                                              \
    X(GetUniformLocation, glGetUniformLocation)                                                    \
    X(Uniform1f, glUniform1f)                                                                      \
    X(Uniform1i, glUniform1i)                                                                      \
    X(Uniform2f, glUniform2f)                                                                      \
    X(Uniform4f, glUniform4f)                                                                      \
    X(Uniform1fv, glUniform1fv)                                                                    \
    X(Uniform3fv, glUniform3fv)                                                                    \
    X(Uniform4fv, glUniform4fv)                                                                    \
    X(UniformMatrix3fv, glUniformMatrix3fv)                                                        \
    X(UniformMatrix4fv, glUniformMatrix4fv)                                                        \
    X(ClearColor, glClearColor)                                                                    \
    X(Clear, glClear)                                                                              \
    X(ReadPixels, glReadPixels)                                                                    \
    X(Flush, glFlush)                                                                              \
    X(Finish, glFinish)                                                                            \
    X(GetError, glGetError)                                                                        \
    X(GetString, glGetString)                                                                      \
    X(GetStringi, glGetStringi)                                                                    \
    X(GetIntegerv, glGetIntegerv)                                                                  \
    X(GetFloatv, glGetFloatv)                                                                      \
    X(GenTextures, glGenTextures)                                                                  \
    X(DeleteTextures, glDeleteTextures)                                                            \
    X(TexParameteri, glTexParameteri)                                                              \
    X(TexImage2D, glTexImage2D)                                                                    \
    X(CompressedTexImage2D, glCompressedTexImage2D)                                                \
    X(CompressedTexSubImage2D, glCompressedTexSubImage2D)                                          \
    X(TexParameterf, glTexParameterf)                                                              \
    X(TexImage3D, glTexImage3D)                                                                    \
    X(CompressedTexImage3D, glCompressedTexImage3D)                                                \
    X(TexSubImage2D, glTexSubImage2D)                                                              \
    X(TexStorage2D, glTexStorage2D)                                                                \
    X(TexStorage3D, glTexStorage3D)                                                                \
    X(TexStorage2DMultisample, glTexStorage2DMultisample)                                          \
    X(TexStorage3DMultisample, glTexStorage3DMultisample)                                          \
    X(TexImage2DMultisample, glTexImage2DMultisample)                                              \
    X(TexImage3DMultisample, glTexImage3DMultisample)                                              \
    X(GenerateMipmap, glGenerateMipmap)                                                            \
    X(IsTexture, glIsTexture)                                                                      \
    X(GetTexImage, glGetTexImage)                                                                  \
    X(InvalidateTexImage, glInvalidateTexImage)                                                    \
    X(BindImageTexture, glBindImageTexture)                                                        \
    X(IsFramebuffer, glIsFramebuffer)                                                              \
    X(FramebufferTexture3D, glFramebufferTexture3D)                                                \
    X(FramebufferTextureLayer, glFramebufferTextureLayer)                                          \
    X(FramebufferRenderbuffer, glFramebufferRenderbuffer)                                          \
    X(GenRenderbuffers, glGenRenderbuffers)                                                        \
    X(DeleteRenderbuffers, glDeleteRenderbuffers)                                                  \
    X(BindRenderbuffer, glBindRenderbuffer)                                                        \
    X(RenderbufferStorage, glRenderbufferStorage)                                                  \
    X(IsRenderbuffer, glIsRenderbuffer)                                                            \
    X(DrawBuffer, glDrawBuffer)                                                                    \
    X(ReadBuffer, glReadBuffer)                                                                    \
    X(InvalidateFramebuffer, glInvalidateFramebuffer)                                              \
    X(DrawArrays, glDrawArrays)                                                                    \
    X(MultiDrawArrays, glMultiDrawArrays)                                                          \
    X(MultiDrawElements, glMultiDrawElements)                                                      \
    X(BlitFramebuffer, glBlitFramebuffer)                                                          \
    X(CopyImageSubData, glCopyImageSubData)                                                        \
    X(CopyTexSubImage2D, glCopyTexSubImage2D)                                                      \
    X(ClearDepthf, glClearDepthf)                                                                  \
    X(ClearDepth, glClearDepth)                                                                    \
    X(ClearStencil, glClearStencil)                                                                \
    X(GenQueries, glGenQueries)                                                                    \
    X(DeleteQueries, glDeleteQueries)                                                              \
    X(BeginQuery, glBeginQuery)                                                                    \
    X(EndQuery, glEndQuery)                                                                        \
    X(QueryCounter, glQueryCounter)                                                                \
    X(GetQueryObjectuiv, glGetQueryObjectuiv)                                                      \
    X(GetQueryObjectui64v, glGetQueryObjectui64v)                                                  \
    X(GetUniformBlockIndex, glGetUniformBlockIndex)                                                \
    X(UniformBlockBinding, glUniformBlockBinding)

// The GL entries with an adapter below (a fallback or a type the table spells differently).
#define KILN_GL_ADAPTED_ENTRIES(X)                                                                 \
    X(DepthRangef, glDepthRangef)                                                                  \
    X(MaxShaderCompilerThreads, glMaxShaderCompilerThreadsKHR)                                     \
    X(ObjectLabel, glObjectLabel)                                                                  \
    X(BindFramebuffer, glBindFramebuffer)                                                          \
    X(GenFramebuffers, glGenFramebuffers)                                                          \
    X(DeleteFramebuffers, glDeleteFramebuffers)                                                    \
    X(FramebufferTexture2D, glFramebufferTexture2D)                                                \
    X(CheckFramebufferStatus, glCheckFramebufferStatus)                                            \
    X(FenceSync, glFenceSync)                                                                      \
    X(WaitSync, glWaitSync)                                                                        \
    X(IsSync, glIsSync)                                                                            \
    X(DeleteSync, glDeleteSync)                                                                    \
    X(GetSynciv, glGetSynciv)                                                                      \
    X(ClientWaitSync, glClientWaitSync)

// The unchecked table uses just the first column and appends Entry to it to find the adapter. The
// second column serves as the name in the checked table's reports. EglGetError is not listed,
// because both tables set it by hand.
#define KILN_EGL_ENTRIES(X)                                                                        \
    X(EglGetDisplay, eglGetDisplay)                                                                \
    X(EglGetPlatformDisplay, eglGetPlatformDisplayEXT)                                             \
    X(EglInitialize, eglInitialize)                                                                \
    X(EglTerminate, eglTerminate)                                                                  \
    X(EglBindApi, eglBindAPI)                                                                      \
    X(EglGetConfigs, eglGetConfigs)                                                                \
    X(EglChooseConfig, eglChooseConfig)                                                            \
    X(EglCreateWindowSurface, eglCreateWindowSurface)                                              \
    X(EglCreatePbufferSurface, eglCreatePbufferSurface)                                            \
    X(EglCreateContext, eglCreateContext)                                                          \
    X(EglMakeCurrent, eglMakeCurrent)                                                              \
    X(EglGetCurrentContext, eglGetCurrentContext)                                                  \
    X(EglDestroySurface, eglDestroySurface)                                                        \
    X(EglDestroyContext, eglDestroyContext)                                                        \
    X(EglSwapInterval, eglSwapInterval)                                                            \
    X(EglSwapBuffers, eglSwapBuffers)

// glDepthRangef is GL 4.1; older implementations only have the double-precision form.
void DepthRangeEntry(float nearValue, float farValue)
{
    // The pointer is tested at each call and not while the table is built, so the table may be
    // built before the loader has filled its pointers. In the fallback the floats widen to double
    // without loss.
    if (glDepthRangef)
        glDepthRangef(nearValue, farValue);
    else
        glDepthRange(nearValue, farValue);
}

// The extension carries just a hint about how many threads the driver may compile with. Where it
// is missing, the call can be dropped without changing what the shaders compile to.
void MaxShaderCompilerThreadsEntry(uint32_t count)
{
    if (glMaxShaderCompilerThreadsKHR)
        glMaxShaderCompilerThreadsKHR(count);
}

// Debug labels are GL 4.3 (or KHR_debug); without them a label is simply not kept.
void ObjectLabelEntry(uint32_t identifier, uint32_t name, int32_t length, const char* label)
{
    // Without this test, an implementation that lacks the function would be called through a null
    // pointer.
    if (glObjectLabel)
        glObjectLabel(identifier, name, length, label);
}

// The framebuffer entry points of GL_EXT_framebuffer_object are the ones the device layer uses;
// core-only implementations lack them and get the GL 3 form.
void BindFramebufferEntry(uint32_t target, uint32_t name)
{
    // The five framebuffer adapters each test their own pointer. The extension brings its
    // functions as a set, so a name generated through one form is also bound, filled and deleted
    // through that form. The layer, 3D, renderbuffer and blit entries are in the plain list and go
    // to the core functions directly.
    if (glBindFramebufferEXT)
        glBindFramebufferEXT(target, name);
    else
        glBindFramebuffer(target, name);
}

void GenFramebuffersEntry(int32_t count, uint32_t* names)
{
    // This test has to choose the same form as BindFramebufferEntry, because a core profile
    // refuses to bind a framebuffer name that its own glGenFramebuffers did not hand out.
    if (glGenFramebuffersEXT)
        glGenFramebuffersEXT(count, names);
    else
        glGenFramebuffers(count, names);
}

// Deleting the framebuffer that is bound puts the binding back to 0, so a caller that caches the
// bound name has to drop it too. Names that are 0 or unused are ignored by GL.
void DeleteFramebuffersEntry(int32_t count, const uint32_t* names)
{
    if (glDeleteFramebuffersEXT)
        glDeleteFramebuffersEXT(count, names);
    else
        glDeleteFramebuffers(count, names);
}

// Acts on the framebuffer bound to the target at the time of the call, so BindFramebuffer has to
// come first. A texture of 0 detaches what is attached at that point.
void FramebufferTexture2DEntry(uint32_t target, uint32_t attachment, uint32_t textureTarget, uint32_t texture,
                               int32_t level)
{
    if (glFramebufferTexture2DEXT)
        glFramebufferTexture2DEXT(target, attachment, textureTarget, texture, level);
    else
        glFramebufferTexture2D(target, attachment, textureTarget, texture, level);
}

// Both forms use the same status values, so a caller can compare the answer with
// GL_FRAMEBUFFER_COMPLETE whichever function ran. An answer of 0 means that the call itself
// failed.
uint32_t CheckFramebufferStatusEntry(uint32_t target)
{
    return glCheckFramebufferStatusEXT ? glCheckFramebufferStatusEXT(target) : glCheckFramebufferStatus(target);
}

// GLsync is a pointer to an opaque struct, which the table spells as void*. It converts to void*
// implicitly here, while the adapters below have to cast the other way. That difference in types
// is why the sync functions cannot be in the plain list.
void* FenceSyncEntry(uint32_t condition, uint32_t flags)
{
    return glFenceSync(condition, flags);
}

// Makes the GL server wait and not the calling thread, so it returns at once. The fence has to be
// flushed by the context that created it, or the wait may have nothing to end it.
void WaitSyncEntry(void* sync, uint32_t flags, uint64_t timeout)
{
    glWaitSync(static_cast<GLsync>(sync), flags, timeout);
}

uint8_t IsSyncEntry(void* sync)
{
    return glIsSync(static_cast<GLsync>(sync));
}

void DeleteSyncEntry(void* sync)
{
    glDeleteSync(static_cast<GLsync>(sync));
}

void GetSyncivEntry(void* sync, uint32_t name, int32_t size, int32_t* length, int32_t* values)
{
    glGetSynciv(static_cast<GLsync>(sync), name, size, length, values);
}

// Blocks the calling thread until the fence is signaled or the timeout, in nanoseconds, runs out.
// With a timeout of 0 it just polls. The answer has to be looked at, as a timeout and a failed
// wait also return normally.
uint32_t ClientWaitSyncEntry(void* sync, uint32_t flags, uint64_t timeout)
{
    return glClientWaitSync(static_cast<GLsync>(sync), flags, timeout);
}

// Reading the status sets it back to EGL_SUCCESS in the driver. For that reason CheckEglError
// reads it once per call and stores the value for CheckedEglGetError.
int32_t EglGetErrorEntry()
{
    return eglGetError();
}

// The native display type differs between platforms, hence the reinterpret_cast. A null argument
// becomes EGL_DEFAULT_DISPLAY.
void* EglGetDisplayEntry(void* nativeDisplay)
{
    return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(nativeDisplay));
}

void* EglGetPlatformDisplayEntry(uint32_t platform, void* nativeDisplay, const int32_t* attributes)
{
    // This is an extension function that the EGL library need not export, so it is looked up by
    // name and not linked. The lookup needs no initialized display, which matters because this
    // call is what obtains one.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // A missing extension gives the same answer as a display that was not found. No EGL error is
    // raised for it here, so the caller has to test the result and cannot rely on a report from
    // the checked table.
    if (!getPlatformDisplay)
        return EGL_NO_DISPLAY;
    return getPlatformDisplay(platform, nativeDisplay, attributes);
}

// EGLBoolean is an unsigned int, so it passes through as uint32_t: 0 is EGL_FALSE and 1 is
// EGL_TRUE. The same holds for the other EGL adapters that answer uint32_t.
uint32_t EglInitializeEntry(void* display, int32_t* major, int32_t* minor)
{
    return eglInitialize(display, major, minor);
}

uint32_t EglTerminateEntry(void* display)
{
    return eglTerminate(display);
}

// The bound API is kept per thread and decides which kind of context eglCreateContext makes there.
// It has to be bound on the thread that creates the context, before it does so.
uint32_t EglBindApiEntry(uint32_t api)
{
    return eglBindAPI(api);
}

// With null configs only the number of available configs is written to count, so a caller can size
// its array first and call again.
uint32_t EglGetConfigsEntry(void* display, void** configs, int32_t size, int32_t* count)
{
    return eglGetConfigs(display, configs, size, count);
}

// Finding no match is not a failure: the call still answers EGL_TRUE and writes 0 to count. A
// caller has to test count as well before it uses the first config. The attribute list ends with
// EGL_NONE.
uint32_t EglChooseConfigEntry(void* display, const int32_t* attributes, void** configs, int32_t size, int32_t* count)
{
    return eglChooseConfig(display, attributes, configs, size, count);
}

void* EglCreateWindowSurfaceEntry(void* display, void* config, uintptr_t nativeWindow, const int32_t* attributes)
{
    // The native window type is an integer id on X11 and a pointer elsewhere.
    EGLNativeWindowType window {};
    if constexpr (std::is_pointer_v<EGLNativeWindowType>)
        window = reinterpret_cast<EGLNativeWindowType>(nativeWindow);
    else
        window = static_cast<EGLNativeWindowType>(nativeWindow);
    return eglCreateWindowSurface(display, config, window, attributes);
}

void* EglCreatePbufferSurfaceEntry(void* display, void* config, const int32_t* attributes)
{
    return eglCreatePbufferSurface(display, config, attributes);
}

// A null share context makes a context that shares nothing. Otherwise buffers, textures and
// programs are common to both, while container objects such as vertex arrays and framebuffers stay
// private to the context that made them.
void* EglCreateContextEntry(void* display, void* config, void* share, const int32_t* attributes)
{
    return eglCreateContext(display, config, share, attributes);
}

// Null for both surfaces and the context releases whatever is current on this thread. A context
// can be current on one thread at a time, so it has to be released here before another thread
// takes it.
uint32_t EglMakeCurrentEntry(void* display, void* draw, void* read, void* context)
{
    return eglMakeCurrent(display, draw, read, context);
}

// Answers null, which is EGL_NO_CONTEXT, when the calling thread has no current context.
void* EglGetCurrentContextEntry()
{
    return eglGetCurrentContext();
}

// A surface that is still current on some thread is destroyed only once it is no longer current,
// so the handle must not be used after this call even though the surface may live on. Contexts
// behave the same way.
uint32_t EglDestroySurfaceEntry(void* display, void* surface)
{
    return eglDestroySurface(display, surface);
}

uint32_t EglDestroyContextEntry(void* display, void* context)
{
    return eglDestroyContext(display, context);
}

// Applies to the draw surface of the context current on the calling thread, so it has to follow
// EglMakeCurrent. An interval of 0 swaps without waiting for the display.
uint32_t EglSwapIntervalEntry(void* display, int32_t interval)
{
    return eglSwapInterval(display, interval);
}

// Flushes the context's pending commands before the swap. The contents of the back buffer are
// undefined afterwards unless the surface was set to preserve them, so the next frame should not
// build on them.
uint32_t EglSwapBuffersEntry(void* display, void* surface)
{
    return eglSwapBuffers(display, surface);
}

// Only stores addresses and calls nothing in the driver, so it needs no current context. A new
// plain or EGL entry is picked up from its list, but an adapted GL entry must also be assigned
// here by hand, because its list is expanded only for the checked table. The adapter names do not
// all follow the member names: DepthRangef is served by DepthRangeEntry.
GlFunctions BuildUncheckedTable()
{
    GlFunctions table;
// A generic lambda without captures converts to a function pointer, and the member it is assigned
// to fixes the argument types. The deduced result must match the member's exactly, so a function
// that answers another type needs an adapter.
#define KILN_SET_PLAIN(member, function) table.member = [](auto... arguments) { return function(arguments...); };
    KILN_GL_PLAIN_ENTRIES(KILN_SET_PLAIN)
#undef KILN_SET_PLAIN
    table.DepthRangef = &DepthRangeEntry;
    table.MaxShaderCompilerThreads = &MaxShaderCompilerThreadsEntry;
    table.ObjectLabel = &ObjectLabelEntry;
    table.BindFramebuffer = &BindFramebufferEntry;
    table.GenFramebuffers = &GenFramebuffersEntry;
    table.DeleteFramebuffers = &DeleteFramebuffersEntry;
    table.FramebufferTexture2D = &FramebufferTexture2DEntry;
    table.CheckFramebufferStatus = &CheckFramebufferStatusEntry;
    table.FenceSync = &FenceSyncEntry;
    table.WaitSync = &WaitSyncEntry;
    table.IsSync = &IsSyncEntry;
    table.DeleteSync = &DeleteSyncEntry;
    table.GetSynciv = &GetSyncivEntry;
    table.ClientWaitSync = &ClientWaitSyncEntry;
    // Set by hand because EglGetError is in none of the lists. The checked table replaces it with
    // its own getter.
    table.EglGetError = &EglGetErrorEntry;
// Pastes the member name and Entry together, so EglSwapBuffers gets the address of
// EglSwapBuffersEntry. An EGL entry added to the list without such an adapter does not compile.
#define KILN_SET_EGL(member, function) table.member = &member##Entry;
    KILN_EGL_ENTRIES(KILN_SET_EGL)
#undef KILN_SET_EGL
    return table;
}

// Built on the first call and constant from then on. The language makes threads that arrive during
// the construction wait for it, so the table can be read from any thread without a lock.
const GlFunctions& UncheckedTable()
{
    static const GlFunctions table = BuildUncheckedTable();
    return table;
}

// GL keeps its error flags until they are read; EGL keeps the status of the last call. The
// checked table reads them after each call, so it keeps what it read per thread and answers it
// from its own GetError and EglGetError, as the driver would have.
thread_local uint32_t t_pendingGlError = GL_NO_ERROR;
// Overwritten after each checked EGL call, by success as well, whereas the GL value above holds
// the first error until it is read. If a swap fails and the next checked call succeeds, this is
// EGL_SUCCESS again.
thread_local int32_t t_lastEglError = EGL_SUCCESS;

// A lost context may answer GL_CONTEXT_LOST on every read; the bound keeps the check finite.
constexpr int kMaxErrorsPerCall = 8;

// Reads until the driver has no error left, because GL can hold several flags at once. An error
// left over from a call made through the unchecked table is also found here, and is then reported
// under the name of this call.
void CheckGlErrors(const char* call)
{
    for (int i = 0; i < kMaxErrorsPerCall; ++i) {
        // Has to go through the unchecked table. The checked GetError would hand back the error
        // stored by the previous pass and clear it, so a single error would be stored, read and
        // reported again until the bound of 8 ends the loop.
        uint32_t error = UncheckedTable().GetError();
        if (error == GL_NO_ERROR)
            return;
        // Keeps only the first error since the caller last asked. If one call leaves
        // GL_INVALID_ENUM and then GL_OUT_OF_MEMORY to be read, both are reported, but
        // CheckedGetError answers just GL_INVALID_ENUM.
        if (t_pendingGlError == GL_NO_ERROR)
            t_pendingGlError = error;
        const char* name = GlErrorName(error);
        // The file and line passed on are those of this check and not of the code that made the GL
        // call, so the function name is what identifies the failure. A code without a name is
        // printed in hex, as 4660 would be as 0x1234.
        if (name)
            Report("GL error", __FILE__, __LINE__, "%s failed with %s", call, name);
        else
            Report("GL error", __FILE__, __LINE__, "%s failed with 0x%04X", call, error);
    }
}

// One read is enough, since EGL keeps a single status and not a set of flags. It must directly
// follow the call it checks, because another EGL call in between would replace the status.
void CheckEglError(const char* call)
{
    int32_t error = UncheckedTable().EglGetError();
    // Stored before the test for success, so that a successful call also wipes out an older
    // failure, as it would in the driver.
    t_lastEglError = error;
    if (error == EGL_SUCCESS)
        return;
    const char* name = EglErrorName(error);
    if (name)
        Report("EGL error", __FILE__, __LINE__, "%s failed with %s", call, name);
    else
        Report("EGL error", __FILE__, __LINE__, "%s failed with 0x%04X", call, static_cast<unsigned>(error));
}

// Selects at compile time which check follows a call. The table's member types do not tell GL
// functions from EGL ones, so the macros that build the checked table pass it.
enum class ErrorSource { Gl, Egl };

// Only declared, so a table member that is not a function pointer fails to compile. Pointer is
// worked out from the member itself. Applying a member pointer to an lvalue yields a reference
// type, which has to be stripped before the specialization below can match it.
template <auto Member, ErrorSource Source,
          typename Pointer = std::remove_reference_t<decltype(std::declval<GlFunctions&>().*Member)>>
struct CheckedEntry;

// Splits the member's pointer type into result and arguments, so that Call gets exactly the
// signature the table expects. A plain function pointer has no room for the function's name or for
// the member to forward to. Each member therefore gets its own instantiation, which carries both.
template <auto Member, ErrorSource Source, typename Result, typename... Arguments>
struct CheckedEntry<Member, Source, Result (*)(Arguments...)> {
    // Points to a string literal, so nothing owns or frees it. BuildCheckedTable sets it before
    // the finished table is handed out, and after that it is only read.
    static inline const char* s_name = nullptr;

    static void Check()
    {
        if constexpr (Source == ErrorSource::Gl)
            CheckGlErrors(s_name);
        else
            CheckEglError(s_name);
    }

    // Forwards to the same member of the unchecked table, so the fallbacks in the adapters work
    // the same in both tables. The check comes after the driver call and on the same thread, where
    // the error state belongs.
    static Result Call(Arguments... arguments)
    {
        // A void result cannot be stored in a variable, so the two cases need separate branches.
        // The one not chosen is discarded when the template is instantiated.
        if constexpr (std::is_void_v<Result>) {
            (UncheckedTable().*Member)(arguments...);
            Check();
        } else {
            // Held in a local because the check has to run between the driver call and the return.
            Result result = (UncheckedTable().*Member)(arguments...);
            Check();
            return result;
        }
    }
};

// Hands out the error that CheckGlErrors took from the driver, then forgets it. After a glEnable
// that fails with GL_INVALID_ENUM, the first call answers that error and the second GL_NO_ERROR,
// so a caller that loops until there is no error comes to an end.
uint32_t CheckedGetError()
{
    uint32_t pending = t_pendingGlError;
    if (pending != GL_NO_ERROR) {
        t_pendingGlError = GL_NO_ERROR;
        return pending;
    }
    // With nothing stored, the driver is still asked. It may hold an error from a call that did
    // not go through the checked table.
    return UncheckedTable().GetError();
}

// Answers the status of the last checked EGL call on this thread and resets it to EGL_SUCCESS, as
// a read of the driver's status would. The driver is not asked, because the check after that call
// has already read and reset its status.
int32_t CheckedEglGetError()
{
    int32_t last = t_lastEglError;
    t_lastEglError = EGL_SUCCESS;
    return last;
}

// Wraps the entries of all three lists, the adapted ones included, since the wrapper goes through
// the member of the unchecked table and not through the GL function itself. Only the wrappers'
// names and addresses are stored, so no context is needed here either.
GlFunctions BuildCheckedTable()
{
    GlFunctions table;
// The name is turned into text as it is spelled in the list, before any macro GLEW defines for it
// is expanded. An invalid target passed to BindBuffer is thus reported as glBindBuffer failed with
// GL_INVALID_ENUM.
#define KILN_WRAP_GL(member, function)                                                             \
    CheckedEntry<&GlFunctions::member, ErrorSource::Gl>::s_name = #function;                       \
    table.member = &CheckedEntry<&GlFunctions::member, ErrorSource::Gl>::Call;
// Differs from the GL form only in the error source. With the wrong source the check would read
// the other interface's error state, and the failure would go unnoticed at this call.
#define KILN_WRAP_EGL(member, function)                                                            \
    CheckedEntry<&GlFunctions::member, ErrorSource::Egl>::s_name = #function;                      \
    table.member = &CheckedEntry<&GlFunctions::member, ErrorSource::Egl>::Call;
    // GetError is in the plain list, so this first gives it an ordinary wrapper. The assignment
    // after the lists must stay behind them: the ordinary wrapper would ask a driver whose flags
    // have already been read, and the caller would miss the stored error.
    KILN_GL_PLAIN_ENTRIES(KILN_WRAP_GL)
    KILN_GL_ADAPTED_ENTRIES(KILN_WRAP_GL)
    KILN_EGL_ENTRIES(KILN_WRAP_EGL)
#undef KILN_WRAP_GL
#undef KILN_WRAP_EGL
    // Reading the error is not checked: it is the check.
    table.GetError = &CheckedGetError;
    // Not a replacement, unlike GetError above, because EglGetError is in no list and would
    // otherwise be left unset by this function.
    table.EglGetError = &CheckedEglGetError;
    return table;
}

}

// Gives code outside this file the table without checks in any build, for instance where errors
// are expected and should not be reported.
const GlFunctions& UncheckedGlFunctions()
{
    return UncheckedTable();
}

const GlFunctions& CheckedGlFunctions()
{
    // The names in the CheckedEntry instantiations are written during this one construction.
    // Threads that call at the same time wait for it to end, so none of them gets a wrapper whose
    // name is still null.
    static const GlFunctions table = BuildCheckedTable();
    return table;
}

// The choice is made when the program is compiled. The checked table costs at least one extra
// glGetError or eglGetError per call, which can make a threaded driver wait for its queue.
const GlFunctions& LoadGlFunctions()
{
#if defined(KILN_DEBUG)
    return CheckedGlFunctions();
#else
    return UncheckedGlFunctions();
#endif
}

// Answers a string literal, which the caller must not free, or null for a code it does not know.
// CheckGlErrors relies on that null to print the number instead, so a caller that formats the
// result directly has to test it first.
const char* GlErrorName(uint32_t error)
{
    switch (error) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    default: return nullptr;
    }
}

// Follows the same contract as GlErrorName, with null for an unknown code. The argument is signed
// because EGL's integer type is, which is why CheckEglError casts the code to unsigned before
// printing it in hex.
const char* EglErrorName(int32_t error)
{
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return nullptr;
    }
}

}

#pragma once

#include <cstdint>

namespace hvn {

// Every GL and EGL entry point the device layer calls, as a table of plain function pointers, so
// that one place decides how a call is made: the live table calls the loaded libraries, the
// checked table (debug builds) reads the error state after each call and reports the call and the
// error's name, and tests fill a table with recorders to see exactly which calls were issued.
// The parameter types are the fundamental types behind the GL and EGL typedefs (GLenum, GLuint and
// EGLBoolean are unsigned int, GLboolean is unsigned char, EGLint is int32_t); EGL's handles
// (display, config, surface, context) and GL sync objects are passed as void*, so that neither
// API's headers reach the includers of this file.
struct GlFunctions {
    // State.
    void (*Enable)(uint32_t cap) = nullptr;
    void (*Disable)(uint32_t cap) = nullptr;
    uint8_t (*IsEnabled)(uint32_t cap) = nullptr;
    void (*BlendFuncSeparate)(uint32_t srcRgb, uint32_t dstRgb, uint32_t srcAlpha, uint32_t dstAlpha) = nullptr;
    void (*BlendEquationSeparate)(uint32_t rgb, uint32_t alpha) = nullptr;
    void (*ColorMask)(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) = nullptr;
    void (*CullFace)(uint32_t face) = nullptr;
    void (*PolygonOffset)(float factor, float units) = nullptr;
    void (*LineWidth)(float width) = nullptr;
    void (*PolygonMode)(uint32_t face, uint32_t mode) = nullptr;
    void (*DepthMask)(uint8_t write) = nullptr;
    void (*DepthFunc)(uint32_t function) = nullptr;
    void (*StencilMask)(uint32_t mask) = nullptr;
    void (*StencilFuncSeparate)(uint32_t face, uint32_t function, int32_t reference, uint32_t mask) = nullptr;
    void (*StencilOpSeparate)(uint32_t face, uint32_t stencilFail, uint32_t depthFail, uint32_t pass) = nullptr;
    void (*Scissor)(int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    void (*Viewport)(int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    void (*DepthRangef)(float nearValue, float farValue) = nullptr;
    void (*PixelStorei)(uint32_t name, int32_t value) = nullptr;
    void (*Hint)(uint32_t target, uint32_t mode) = nullptr;
    void (*MaxShaderCompilerThreads)(uint32_t count) = nullptr;
    // glObjectLabel; does nothing where the implementation lacks debug labels.
    void (*ObjectLabel)(uint32_t identifier, uint32_t name, int32_t length, const char* label) = nullptr;

    // Bindings.
    void (*BindFramebuffer)(uint32_t target, uint32_t name) = nullptr;
    void (*ActiveTexture)(uint32_t unit) = nullptr;
    void (*BindTexture)(uint32_t target, uint32_t name) = nullptr;
    void (*BindVertexArray)(uint32_t name) = nullptr;
    void (*BindBufferBase)(uint32_t target, uint32_t index, uint32_t name) = nullptr;
    void (*BindBuffer)(uint32_t target, uint32_t name) = nullptr;
    void (*UseProgram)(uint32_t name) = nullptr;

    // Buffer objects. Sizes and offsets are pointer-sized, as GL's own.
    void (*GenBuffers)(int32_t count, uint32_t* names) = nullptr;
    void (*DeleteBuffers)(int32_t count, const uint32_t* names) = nullptr;
    uint8_t (*IsBuffer)(uint32_t name) = nullptr;
    void (*BufferData)(uint32_t target, intptr_t size, const void* data, uint32_t usage) = nullptr;
    void (*BufferStorage)(uint32_t target, intptr_t size, const void* data, uint32_t flags) = nullptr;
    void (*BufferSubData)(uint32_t target, intptr_t offset, intptr_t size, const void* data) = nullptr;
    void (*GetBufferSubData)(uint32_t target, intptr_t offset, intptr_t size, void* data) = nullptr;
    void (*GetBufferParameteriv)(uint32_t target, uint32_t name, int32_t* values) = nullptr;
    void* (*MapBufferRange)(uint32_t target, intptr_t offset, intptr_t length, uint32_t access) = nullptr;
    void* (*MapBuffer)(uint32_t target, uint32_t access) = nullptr;
    uint8_t (*UnmapBuffer)(uint32_t target) = nullptr;

    // Vertex arrays and vertex input.
    void (*GenVertexArrays)(int32_t count, uint32_t* names) = nullptr;
    void (*DeleteVertexArrays)(int32_t count, const uint32_t* names) = nullptr;
    uint8_t (*IsVertexArray)(uint32_t name) = nullptr;
    void (*EnableVertexAttribArray)(uint32_t index) = nullptr;
    void (*DisableVertexAttribArray)(uint32_t index) = nullptr;
    void (*VertexAttribPointer)(uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride,
                                const void* offset) = nullptr;
    void (*GetVertexAttribiv)(uint32_t index, uint32_t name, int32_t* values) = nullptr;
    void (*DrawElements)(uint32_t mode, int32_t count, uint32_t type, const void* offset) = nullptr;
    void (*DrawRangeElements)(uint32_t mode, uint32_t start, uint32_t end, int32_t count, uint32_t type,
                              const void* offset) = nullptr;

    // Shaders, programs and uniforms.
    uint32_t (*CreateShader)(uint32_t type) = nullptr;
    void (*ShaderSource)(uint32_t shader, int32_t count, const char* const* texts, const int32_t* lengths) = nullptr;
    void (*CompileShader)(uint32_t shader) = nullptr;
    void (*GetShaderiv)(uint32_t shader, uint32_t name, int32_t* values) = nullptr;
    void (*GetShaderInfoLog)(uint32_t shader, int32_t size, int32_t* length, char* log) = nullptr;
    void (*DeleteShader)(uint32_t shader) = nullptr;
    uint8_t (*IsShader)(uint32_t shader) = nullptr;
    uint32_t (*CreateProgram)() = nullptr;
    void (*AttachShader)(uint32_t program, uint32_t shader) = nullptr;
    void (*BindAttribLocation)(uint32_t program, uint32_t index, const char* name) = nullptr;
    void (*LinkProgram)(uint32_t program) = nullptr;
    void (*GetProgramiv)(uint32_t program, uint32_t name, int32_t* values) = nullptr;
    void (*GetProgramInfoLog)(uint32_t program, int32_t size, int32_t* length, char* log) = nullptr;
    void (*DeleteProgram)(uint32_t program) = nullptr;
    uint8_t (*IsProgram)(uint32_t program) = nullptr;
    void (*ProgramParameteri)(uint32_t program, uint32_t name, int32_t value) = nullptr;
    void (*GetProgramBinary)(uint32_t program, int32_t size, int32_t* length, uint32_t* format, void* binary) = nullptr;
    void (*ProgramBinary)(uint32_t program, uint32_t format, const void* binary, int32_t length) = nullptr;
    int32_t (*GetUniformLocation)(uint32_t program, const char* name) = nullptr;
    void (*Uniform1f)(int32_t location, float x) = nullptr;
    void (*Uniform1i)(int32_t location, int32_t x) = nullptr;
    void (*Uniform2f)(int32_t location, float x, float y) = nullptr;
    void (*Uniform4f)(int32_t location, float x, float y, float z, float w) = nullptr;
    void (*Uniform1fv)(int32_t location, int32_t count, const float* values) = nullptr;
    void (*Uniform3fv)(int32_t location, int32_t count, const float* values) = nullptr;
    void (*Uniform4fv)(int32_t location, int32_t count, const float* values) = nullptr;
    void (*UniformMatrix3fv)(int32_t location, int32_t count, uint8_t transpose, const float* values) = nullptr;
    void (*UniformMatrix4fv)(int32_t location, int32_t count, uint8_t transpose, const float* values) = nullptr;

    // Drawing and reading back.
    void (*ClearColor)(float red, float green, float blue, float alpha) = nullptr;
    void (*Clear)(uint32_t mask) = nullptr;
    void (*ReadPixels)(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                       void* pixels) = nullptr;
    void (*Flush)() = nullptr;
    void (*Finish)() = nullptr;

    // Queries.
    uint32_t (*GetError)() = nullptr;
    const uint8_t* (*GetString)(uint32_t name) = nullptr;
    const uint8_t* (*GetStringi)(uint32_t name, uint32_t index) = nullptr;
    void (*GetIntegerv)(uint32_t name, int32_t* values) = nullptr;
    void (*GetFloatv)(uint32_t name, float* values) = nullptr;

    // Textures and framebuffers (the probe's format trials).
    void (*GenTextures)(int32_t count, uint32_t* names) = nullptr;
    void (*DeleteTextures)(int32_t count, const uint32_t* names) = nullptr;
    void (*TexParameteri)(uint32_t target, uint32_t name, int32_t value) = nullptr;
    void (*TexImage2D)(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                       int32_t border, uint32_t format, uint32_t type, const void* pixels) = nullptr;
    void (*CompressedTexImage2D)(uint32_t target, int32_t level, uint32_t format, int32_t width, int32_t height,
                                 int32_t border, int32_t imageSize, const void* data) = nullptr;
    void (*CompressedTexSubImage2D)(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width,
                                    int32_t height, uint32_t format, int32_t imageSize, const void* data) = nullptr;
    void (*GenFramebuffers)(int32_t count, uint32_t* names) = nullptr;
    void (*DeleteFramebuffers)(int32_t count, const uint32_t* names) = nullptr;
    void (*FramebufferTexture2D)(uint32_t target, uint32_t attachment, uint32_t textureTarget, uint32_t texture,
                                 int32_t level) = nullptr;
    uint32_t (*CheckFramebufferStatus)(uint32_t target) = nullptr;

    // Texture storage, uploads and parameters.
    void (*TexParameterf)(uint32_t target, uint32_t name, float value) = nullptr;
    void (*TexImage3D)(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                       int32_t depth, int32_t border, uint32_t format, uint32_t type, const void* pixels) = nullptr;
    void (*CompressedTexImage3D)(uint32_t target, int32_t level, uint32_t format, int32_t width, int32_t height,
                                 int32_t depth, int32_t border, int32_t imageSize, const void* data) = nullptr;
    void (*TexSubImage2D)(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t format, uint32_t type, const void* pixels) = nullptr;
    void (*TexStorage2D)(uint32_t target, int32_t levels, uint32_t format, int32_t width, int32_t height) = nullptr;
    void (*TexStorage3D)(uint32_t target, int32_t levels, uint32_t format, int32_t width, int32_t height,
                         int32_t depth) = nullptr;
    void (*TexStorage2DMultisample)(uint32_t target, int32_t samples, uint32_t format, int32_t width, int32_t height,
                                    uint8_t fixedLocations) = nullptr;
    void (*TexStorage3DMultisample)(uint32_t target, int32_t samples, uint32_t format, int32_t width, int32_t height,
                                    int32_t depth, uint8_t fixedLocations) = nullptr;
    void (*TexImage2DMultisample)(uint32_t target, int32_t samples, uint32_t format, int32_t width, int32_t height,
                                  uint8_t fixedLocations) = nullptr;
    void (*TexImage3DMultisample)(uint32_t target, int32_t samples, uint32_t format, int32_t width, int32_t height,
                                  int32_t depth, uint8_t fixedLocations) = nullptr;
    void (*GenerateMipmap)(uint32_t target) = nullptr;
    uint8_t (*IsTexture)(uint32_t name) = nullptr;
    void (*GetTexImage)(uint32_t target, int32_t level, uint32_t format, uint32_t type, void* pixels) = nullptr;
    void (*InvalidateTexImage)(uint32_t name, int32_t level) = nullptr;
    void (*BindImageTexture)(uint32_t unit, uint32_t name, int32_t level, uint8_t layered, int32_t layer,
                             uint32_t access, uint32_t format) = nullptr;

    // Framebuffer attachments and renderbuffers.
    uint8_t (*IsFramebuffer)(uint32_t name) = nullptr;
    void (*FramebufferTexture3D)(uint32_t target, uint32_t attachment, uint32_t textureTarget, uint32_t texture,
                                 int32_t level, int32_t layer) = nullptr;
    void (*FramebufferTextureLayer)(uint32_t target, uint32_t attachment, uint32_t texture, int32_t level,
                                    int32_t layer) = nullptr;
    void (*FramebufferRenderbuffer)(uint32_t target, uint32_t attachment, uint32_t renderbufferTarget,
                                    uint32_t renderbuffer) = nullptr;
    void (*GenRenderbuffers)(int32_t count, uint32_t* names) = nullptr;
    void (*DeleteRenderbuffers)(int32_t count, const uint32_t* names) = nullptr;
    void (*BindRenderbuffer)(uint32_t target, uint32_t name) = nullptr;
    void (*RenderbufferStorage)(uint32_t target, uint32_t format, int32_t width, int32_t height) = nullptr;
    uint8_t (*IsRenderbuffer)(uint32_t name) = nullptr;
    void (*DrawBuffer)(uint32_t buffer) = nullptr;
    void (*ReadBuffer)(uint32_t buffer) = nullptr;
    void (*InvalidateFramebuffer)(uint32_t target, int32_t count, const uint32_t* attachments) = nullptr;

    // Draws, copies, depth and stencil clears, queries.
    void (*DrawArrays)(uint32_t mode, int32_t first, int32_t count) = nullptr;
    void (*MultiDrawArrays)(uint32_t mode, const int32_t* firsts, const int32_t* counts, int32_t drawCount) = nullptr;
    void (*MultiDrawElements)(uint32_t mode, const int32_t* counts, uint32_t type, const void* const* offsets,
                              int32_t drawCount) = nullptr;
    void (*BlitFramebuffer)(int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0, int32_t dstY0,
                            int32_t dstX1, int32_t dstY1, uint32_t mask, uint32_t filter) = nullptr;
    void (*CopyImageSubData)(uint32_t sourceName, uint32_t sourceTarget, int32_t sourceLevel, int32_t sourceX,
                             int32_t sourceY, int32_t sourceZ, uint32_t destinationName, uint32_t destinationTarget,
                             int32_t destinationLevel, int32_t destinationX, int32_t destinationY, int32_t destinationZ,
                             int32_t width, int32_t height, int32_t depth) = nullptr;
    void (*CopyTexSubImage2D)(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                              int32_t width, int32_t height) = nullptr;
    void (*ClearDepthf)(float depth) = nullptr;
    void (*ClearDepth)(double depth) = nullptr;
    void (*ClearStencil)(int32_t value) = nullptr;
    void (*GenQueries)(int32_t count, uint32_t* names) = nullptr;
    void (*DeleteQueries)(int32_t count, const uint32_t* names) = nullptr;
    void (*BeginQuery)(uint32_t target, uint32_t name) = nullptr;
    void (*EndQuery)(uint32_t target) = nullptr;
    void (*QueryCounter)(uint32_t name, uint32_t target) = nullptr;
    void (*GetQueryObjectuiv)(uint32_t name, uint32_t parameter, uint32_t* value) = nullptr;
    void (*GetQueryObjectui64v)(uint32_t name, uint32_t parameter, uint64_t* value) = nullptr;
    uint32_t (*GetUniformBlockIndex)(uint32_t program, const char* name) = nullptr;
    void (*UniformBlockBinding)(uint32_t program, uint32_t blockIndex, uint32_t binding) = nullptr;

    // Sync objects.
    void* (*FenceSync)(uint32_t condition, uint32_t flags) = nullptr;
    void (*WaitSync)(void* sync, uint32_t flags, uint64_t timeout) = nullptr;
    uint8_t (*IsSync)(void* sync) = nullptr;
    void (*DeleteSync)(void* sync) = nullptr;
    void (*GetSynciv)(void* sync, uint32_t name, int32_t size, int32_t* length, int32_t* values) = nullptr;
    uint32_t (*ClientWaitSync)(void* sync, uint32_t flags, uint64_t timeout) = nullptr;

    // EGL.
    int32_t (*EglGetError)() = nullptr;
    void* (*EglGetDisplay)(void* nativeDisplay) = nullptr;
    // eglGetPlatformDisplayEXT; answers no display where the extension is missing.
    void* (*EglGetPlatformDisplay)(uint32_t platform, void* nativeDisplay, const int32_t* attributes) = nullptr;
    uint32_t (*EglInitialize)(void* display, int32_t* major, int32_t* minor) = nullptr;
    uint32_t (*EglTerminate)(void* display) = nullptr;
    uint32_t (*EglBindApi)(uint32_t api) = nullptr;
    uint32_t (*EglGetConfigs)(void* display, void** configs, int32_t size, int32_t* count) = nullptr;
    uint32_t (*EglChooseConfig)(void* display, const int32_t* attributes, void** configs, int32_t size,
                                int32_t* count) = nullptr;
    void* (*EglCreateWindowSurface)(void* display, void* config, uintptr_t nativeWindow,
                                    const int32_t* attributes) = nullptr;
    void* (*EglCreatePbufferSurface)(void* display, void* config, const int32_t* attributes) = nullptr;
    void* (*EglCreateContext)(void* display, void* config, void* share, const int32_t* attributes) = nullptr;
    uint32_t (*EglMakeCurrent)(void* display, void* draw, void* read, void* context) = nullptr;
    void* (*EglGetCurrentContext)() = nullptr;
    uint32_t (*EglDestroySurface)(void* display, void* surface) = nullptr;
    uint32_t (*EglDestroyContext)(void* display, void* context) = nullptr;
    uint32_t (*EglSwapInterval)(void* display, int32_t interval) = nullptr;
    uint32_t (*EglSwapBuffers)(void* display, void* surface) = nullptr;
};

// The table that calls GL and EGL directly. The GL entries look their function up at each call,
// so the table is valid before the loader has run and stays valid after it runs again; calling a
// GL entry needs a current context as GL itself does. Entry points the implementation lacks fall
// back to their older equivalents. Any thread.
[[nodiscard]] const GlFunctions& UncheckedGlFunctions();

// The same calls, each followed by a read of GL's (or EGL's) error state; a failed call is
// reported through the report hook as "<call> failed with <error name>". The error stays readable
// through the table's own GetError and EglGetError, as if it had not been read. Any thread.
[[nodiscard]] const GlFunctions& CheckedGlFunctions();

// The table the device layer uses: the checked table in debug builds, else the unchecked one.
[[nodiscard]] const GlFunctions& LoadGlFunctions();

// "GL_INVALID_ENUM" and the like; "GL_NO_ERROR" for 0; null for a value that is no GL error.
[[nodiscard]] const char* GlErrorName(uint32_t error);
// "EGL_BAD_DISPLAY" and the like; "EGL_SUCCESS" for 0x3000; null for a value that is no EGL error.
[[nodiscard]] const char* EglErrorName(int32_t error);

}

#pragma once

#include <cstdint>

namespace hvn {

// The GL entry points that the state shadow and the context's default-state code call, as a
// table of plain function pointers. The live table is filled from the loaded GL library; tests
// fill one with recorders to see exactly which calls were issued. The parameter types are the
// fundamental types behind the GL typedefs (GLenum and GLuint are unsigned int, GLboolean is
// unsigned char), so GL's own functions fit without casts.
struct GlFunctions {
    void (*Enable)(uint32_t cap) = nullptr;
    void (*Disable)(uint32_t cap) = nullptr;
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
    void (*BindFramebuffer)(uint32_t target, uint32_t name) = nullptr;
    void (*ActiveTexture)(uint32_t unit) = nullptr;
    void (*BindTexture)(uint32_t target, uint32_t name) = nullptr;
    void (*BindVertexArray)(uint32_t name) = nullptr;
    void (*BindBufferBase)(uint32_t target, uint32_t index, uint32_t name) = nullptr;
    void (*BindBuffer)(uint32_t target, uint32_t name) = nullptr;
    void (*UseProgram)(uint32_t name) = nullptr;
    void (*PixelStorei)(uint32_t name, int32_t value) = nullptr;
    void (*ClearColor)(float red, float green, float blue, float alpha) = nullptr;
    void (*Clear)(uint32_t mask) = nullptr;
    void (*Hint)(uint32_t target, uint32_t mode) = nullptr;
};

// Fills the table from the GL library; valid once the loader has run with a context current.
// Entry points the implementation lacks fall back to their older equivalents.
[[nodiscard]] GlFunctions LoadGlFunctions();

}

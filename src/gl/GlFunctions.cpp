#include "gl/GlFunctions.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// glDepthRangef is GL 4.1; older implementations only have the double-precision form.
void DepthRangeFallback(float nearValue, float farValue)
{
    glDepthRange(nearValue, farValue);
}

// The framebuffer entry points of GL_EXT_framebuffer_object are the ones the device layer uses;
// core-only implementations lack them and get the GL 3 form.
void BindFramebufferCore(uint32_t target, uint32_t name)
{
    glBindFramebuffer(target, name);
}

}

GlFunctions LoadGlFunctions()
{
    GlFunctions gl;
    gl.Enable = &glEnable;
    gl.Disable = &glDisable;
    gl.BlendFuncSeparate = glBlendFuncSeparate;
    gl.BlendEquationSeparate = glBlendEquationSeparate;
    gl.ColorMask = &glColorMask;
    gl.CullFace = &glCullFace;
    gl.PolygonOffset = &glPolygonOffset;
    gl.LineWidth = &glLineWidth;
    gl.PolygonMode = &glPolygonMode;
    gl.DepthMask = &glDepthMask;
    gl.DepthFunc = &glDepthFunc;
    gl.StencilMask = &glStencilMask;
    gl.StencilFuncSeparate = glStencilFuncSeparate;
    gl.StencilOpSeparate = glStencilOpSeparate;
    gl.Scissor = &glScissor;
    gl.Viewport = &glViewport;
    gl.DepthRangef = glDepthRangef ? glDepthRangef : &DepthRangeFallback;
    gl.BindFramebuffer = glBindFramebufferEXT ? glBindFramebufferEXT : &BindFramebufferCore;
    gl.ActiveTexture = glActiveTexture;
    gl.BindTexture = &glBindTexture;
    gl.BindVertexArray = glBindVertexArray;
    gl.BindBufferBase = glBindBufferBase;
    gl.BindBuffer = glBindBuffer;
    gl.UseProgram = glUseProgram;
    gl.PixelStorei = &glPixelStorei;
    gl.ClearColor = &glClearColor;
    gl.Clear = &glClear;
    gl.Hint = &glHint;
    return gl;
}

}

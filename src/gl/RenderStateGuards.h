#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/GlStateShadow.h"
#include "gl/RasterState.h"
#include "gl/RequestedState.h"

namespace hvn {

class RenderContext;

// Scoped restores of a context's requested state: each copies the requested value when made and
// sets it again when it goes away, through the context's setters (so that off the owner thread
// the restore is recorded like any other change). Recording thread.
class RenderStateGuard {
public:
    explicit RenderStateGuard(RenderContext& context);
    virtual ~RenderStateGuard();
    RenderStateGuard(const RenderStateGuard&) = delete;
    RenderStateGuard& operator=(const RenderStateGuard&) = delete;

private:
    RenderContext& m_context;
    DepthStencilState m_depthStencil;
    RasterState m_raster;
    BlendState m_blend;
};

class ScissorGuard {
public:
    explicit ScissorGuard(RenderContext& context);
    virtual ~ScissorGuard();
    ScissorGuard(const ScissorGuard&) = delete;
    ScissorGuard& operator=(const ScissorGuard&) = delete;

private:
    RenderContext& m_context;
    ScissorValue m_scissor;
};

class ViewportGuard {
public:
    explicit ViewportGuard(RenderContext& context);
    virtual ~ViewportGuard();
    ViewportGuard(const ViewportGuard&) = delete;
    ViewportGuard& operator=(const ViewportGuard&) = delete;

private:
    RenderContext& m_context;
    Viewport m_viewport;
};

// Restores the requested framebuffer (null: the default one) through SetFrameBuffer.
class FrameBufferGuard {
public:
    explicit FrameBufferGuard(RenderContext& context);
    virtual ~FrameBufferGuard();
    FrameBufferGuard(const FrameBufferGuard&) = delete;
    FrameBufferGuard& operator=(const FrameBufferGuard&) = delete;

private:
    RenderContext& m_context;
    FrameBuffer* m_frameBuffer;
};

// Restores the viewport, then the framebuffer.
class RenderTargetGuard {
public:
    explicit RenderTargetGuard(RenderContext& context)
        : m_frameBuffer(context)
        , m_viewport(context)
    {
    }
    virtual ~RenderTargetGuard() = default;
    RenderTargetGuard(const RenderTargetGuard&) = delete;
    RenderTargetGuard& operator=(const RenderTargetGuard&) = delete;

private:
    // Members go in reverse order: the viewport's restore runs first.
    FrameBufferGuard m_frameBuffer;
    ViewportGuard m_viewport;
};

}

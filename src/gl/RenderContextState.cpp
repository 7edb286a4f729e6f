// The render-state setters of a context and the scoped guards that restore them.
#include "gl/RenderContext.h"

#include "gl/RenderStateGuards.h"

namespace hvn {

// Keeps two views of the render state: each setter updates the requested value at once on the
// calling side, then submits a command that applies it to the shadow when executed. The guards
// copy requested values on construction and pass them back through the same setters on
// destruction, so a restore takes its place in command order after the work recorded in the scope.
void RenderContext::SetBlendState(const BlendState& state)
{
    m_requested.blend = state;
    Submit([state](RenderContext& context) { context.Shadow().ApplyBlend(state); });
}

void RenderContext::SetRasterState(const RasterState& state)
{
    m_requested.raster = state;
    Submit([state](RenderContext& context) { context.Shadow().ApplyRaster(state); });
}

void RenderContext::SetDepthStencilState(const DepthStencilState& state)
{
    m_requested.depthStencil = state;
    Submit([state](RenderContext& context) { context.Shadow().ApplyDepthStencil(state); });
}

void RenderContext::SetScissor(bool enable, int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_requested.scissor = ScissorValue {enable, x, y, width, height};
    Submit([enable, x, y, width, height](RenderContext& context) {
        context.Shadow().ApplyScissor(enable, x, y, width, height);
    });
}

void RenderContext::SetViewport(const Viewport& viewport)
{
    m_requested.viewport = viewport;
    // Captured by value: a frame block would not outlive a change recorded outside a frame,
    // which waits in the holding list for the next frame.
    Submit([viewport](RenderContext& context) { context.Shadow().ApplyViewports(&viewport, 1); });
}

// Copies from the requested state, because on a deferred context the shadow may still lag behind
// commands not yet executed.
RenderStateGuard::RenderStateGuard(RenderContext& context)
    : m_context(context)
    , m_depthStencil(context.Requested().depthStencil)
    , m_raster(context.Requested().raster)
    , m_blend(context.Requested().blend)
{
}

RenderStateGuard::~RenderStateGuard()
{
    m_context.SetDepthStencilState(m_depthStencil);
    m_context.SetRasterState(m_raster);
    m_context.SetBlendState(m_blend);
}

ScissorGuard::ScissorGuard(RenderContext& context)
    : m_context(context)
    , m_scissor(context.Requested().scissor)
{
}

// With {true, 0, 0, 64, 64} requested at construction, a SetScissor(false, ...) inside the scope
// is followed here by SetScissor(true, 0, 0, 64, 64). The context must outlive the guard.
ScissorGuard::~ScissorGuard()
{
    m_context.SetScissor(m_scissor.enable, m_scissor.x, m_scissor.y, m_scissor.width, m_scissor.height);
}

ViewportGuard::ViewportGuard(RenderContext& context)
    : m_context(context)
    , m_viewport(context.Requested().viewport)
{
}

ViewportGuard::~ViewportGuard()
{
    m_context.SetViewport(m_viewport);
}

}

#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/RasterState.h"
#include "gl/RenderContext.h"
#include "gl/RequestedState.h"

namespace hvn {

// Remembers the blend, raster and depth-stencil states requested on a context and requests them
// again when it ends, so that a pass whose draws change them leaves the context as it found it.
// Recording thread of the context.
class RenderStateScope {
public:
    explicit RenderStateScope(RenderContext& context)
        : m_context(context)
        , m_blend(context.Requested().blend)
        , m_raster(context.Requested().raster)
        , m_depthStencil(context.Requested().depthStencil)
    {
    }
    ~RenderStateScope()
    {
        m_context.SetBlendState(m_blend);
        m_context.SetRasterState(m_raster);
        m_context.SetDepthStencilState(m_depthStencil);
    }
    RenderStateScope(const RenderStateScope&) = delete;
    RenderStateScope& operator=(const RenderStateScope&) = delete;

private:
    RenderContext& m_context;
    BlendState m_blend;
    RasterState m_raster;
    DepthStencilState m_depthStencil;
};

}

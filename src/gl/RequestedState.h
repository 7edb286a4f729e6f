#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/GlStateShadow.h"
#include "gl/RasterState.h"

#include <cstdint>

namespace hvn {

struct ScissorValue {
    bool enable = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const ScissorValue&) const = default;
};

// The state a context's recording side last set. It runs ahead of the state GL has (which the
// context's `GlStateShadow` holds) while recorded changes wait for the render thread, so that
// recording code can read back what it set. Recording thread only.
struct RequestedState {
    // The framebuffer last set for drawing; null is the context's default framebuffer.
    FrameBuffer* frameBuffer = nullptr;
    BlendState blend;
    RasterState raster;
    DepthStencilState depthStencil;
    ScissorValue scissor;
    Viewport viewport;
};

}

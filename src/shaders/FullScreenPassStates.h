#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/PredefinedStates.h"
#include "gl/RasterState.h"

namespace hvn {

struct DrawState;

// The three fixed states the renderer keeps for its full-screen passes: no blending with every
// channel written, filled polygons without culling (a quad draws whichever way it winds), and
// neither depth test nor depth write (the quad covers the target whatever depth it holds).
// Recorded draws may still point at them after the renderer is gone, so they report their
// destruction as the predefined states do. Main thread.
struct FullScreenPassStates {
    FullScreenPassStates();
    ~FullScreenPassStates();
    FullScreenPassStates(const FullScreenPassStates&) = delete;
    FullScreenPassStates& operator=(const FullScreenPassStates&) = delete;

    StateObject<BlendState> blend;
    StateObject<RasterState> raster;
    StateObject<DepthStencilState> depthStencil;
};

// Points the draw state's blend, raster and depth-stencil slots at `states`, taking a pipeline
// block first when the draw state has none; its program and bindings stay. Recording thread.
void UseRendererPassStates(DrawState& state, const FullScreenPassStates& states);

} // namespace hvn

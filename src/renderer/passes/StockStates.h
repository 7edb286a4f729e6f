#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/RasterState.h"

namespace hvn {

// The ready-made fixed states the passes point their draw states at, by meaning, from the
// process-wide state library. Each answers null (the default state) while no library exists.
// Any thread.
namespace StockStates {

// Blending off, all four channels written.
[[nodiscard]] const BlendState* OpaqueBlend();
// Blending off, alpha not written.
[[nodiscard]] const BlendState* OpaqueRgbBlend();
// Colour SRC_ALPHA / ONE_MINUS_SRC_ALPHA, alpha ONE / ONE_MINUS_SRC_ALPHA.
[[nodiscard]] const BlendState* AlphaBlend();
// Depth test LESS with writes.
[[nodiscard]] const DepthStencilState* DepthLess();
// Depth test LESS with writes, depth clamped instead of clipped where the device can: for
// casters whose program writes its own depth and whose clip depth may leave the volume.
[[nodiscard]] const DepthStencilState* DepthLessUnclipped();
// Depth test and writes off.
[[nodiscard]] const DepthStencilState* DepthOff();
// Depth test LESS without writes.
[[nodiscard]] const DepthStencilState* DepthTestNoWrite();
// Filled polygons with back or front faces culled, multisampling on. A back face is one whose
// corners run counter-clockwise on screen (GL's front), so CullBack sets glCullFace(GL_FRONT).
[[nodiscard]] const RasterState* CullBack();
[[nodiscard]] const RasterState* CullFront();
// Filled polygons, nothing culled, multisampling off.
[[nodiscard]] const RasterState* FillNoCullNoMultisample();
// Multiplies the target by the source (colour DST_COLOR / ZERO, alpha DST_ALPHA / ZERO), writing
// red only: how see-through casters darken the translucent shadow map.
[[nodiscard]] const BlendState* MultiplyRedBlend();
// Depth test LEQUAL without writes.
[[nodiscard]] const DepthStencilState* DepthLequalNoWrite();
// Every fragment passes and writes its depth.
[[nodiscard]] const DepthStencilState* DepthAlways();

}

}

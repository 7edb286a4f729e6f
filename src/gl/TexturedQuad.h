#pragma once

#include "gl/UniformKey.h"

#include <cstdint>

namespace hvn {

class FrameBuffer;
class GpuBufferPair;
class GpuTexture;
class RenderContext;
class ShaderProgram;
struct DrawState;

// Two textured-quad draws over the quad buffers of a GpuBufferPair (a four-vertex triangle strip
// over clip space), told apart by what they are given: a pixel rectangle draws one picture into
// that part of the default framebuffer; a target (or none) and a program draw a texture over the
// whole target. Both copy the base draw state and release their copies; the base is unchanged.
// Recording thread of the context.

// A picture in the rectangle x, y, width, height (pixels from the bottom-left corner) of the
// default framebuffer, alpha blended, with the built-in "PRIM_SHADER_UV" program and identity
// matrices. Draws nothing when the texture has no GL name.
void DrawTexturedQuad(GpuTexture& texture, int32_t x, int32_t y, int32_t width, int32_t height,
                      RenderContext& context, const DrawState& base, GpuBufferPair& quad);

// `texture` bound to the sampler `sampler` of `program` over the whole of `target` (null: the
// context's size on the default framebuffer), with the base state's blend, depth and raster
// states and the program's current uniforms.
void DrawTexturedQuad(GpuBufferPair& quad, RenderContext& context, const DrawState& base, FrameBuffer* target,
                      GpuTexture& texture, const UniformKey& sampler, ShaderProgram& program);

// Applies the draw state, then draws `indexCount` indices from `firstIndex` of its layout's
// element buffer as a triangle list.
void DrawTriangleList(RenderContext& context, DrawState& state, int32_t indexCount, uint32_t firstIndex);

} // namespace hvn

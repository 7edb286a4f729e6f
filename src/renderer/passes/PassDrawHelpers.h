#pragma once
// Helpers the pass implementation files share. Main thread only.

#include <array>
#include <cstdint>

namespace hvn {

class FrameBuffer;

// The size of a framebuffer's first colour texture, else its depth texture's, else its own.
void TargetSize(FrameBuffer& frameBuffer, int32_t& width, int32_t& height);

struct BlendState;
struct DepthStencilState;
struct DrawState;
struct RasterState;
class OcclusionPass;
class RenderItemLists;
class RenderView;
class Renderer;
struct ShaderEffectSet;

// Position (x, y, z) then texture coordinate of a full-screen strip: top left, top right, bottom
// left, bottom right; clockwise on screen like the world's triangles, so back-face culling keeps it.
inline constexpr std::array<float, 20> kFullScreenQuad {-1, 1,  0, 0, 1, 1, 1,  0, 1, 1,
                                                        -1, -1, 0, 0, 0, 1, -1, 0, 1, 0};

// Points the draw state's pipeline at the three states.
void SetPassStates(DrawState& drawState, const BlendState* blend, const DepthStencilState* depth,
                   const RasterState* raster);

// Sorts a bucket of the pass's row, then draws it; with `occlusion`, only the entries the pass's
// visibility test keeps.
void SortAndDrawBucket(OcclusionPass& pass, Renderer* renderer, const DrawState& drawState,
                       const ShaderEffectSet& effects, const RenderView& view, RenderItemLists& lists, uint32_t bucket,
                       bool occlusion);

}

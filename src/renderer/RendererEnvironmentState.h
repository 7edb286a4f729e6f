#pragma once

#include "gl/GpuBuffer.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/CubeMapCrossFade.h"
#include "renderer/Renderer.h"

#include <array>

namespace hvn {

// The renderer's environment cube state: the cross-fade of the two environment cubes, the colour
// the blend cube is cleared to, and the quad the blend program draws. Main thread.
struct Renderer::EnvironmentState {
    CubeMapCrossFade fade;
    std::array<float, 4> clearColour {};
    VertexAttributeSet quadFormat;
    GpuBuffer quad;
    VertexLayout layout;
    bool resources = false;
};

} // namespace hvn

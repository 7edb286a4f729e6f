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
    // The cube the environment wants, with its id (-1 none), and the default cube, held so that
    // it stays loaded.
    SharedPtr<GpuTexture> currentCube;
    int32_t currentCubeId = -1;
    SharedPtr<GpuTexture> defaultCube;
    // The blend cube whose six faces hold nothing but `clearedColour`, as the last clear left
    // them (null once a blend is drawn into them or the device's objects go): clearing it to
    // the same colour again would change no texel.
    const GpuTexture* clearedCube = nullptr;
    uint32_t clearedCubeName = 0;
    std::array<float, 4> clearedColour {};
};

} // namespace hvn

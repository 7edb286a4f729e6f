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

    // Whether a blend step would leave the fade and the blend cube as they are, apart from the
    // times a restart stamps: a restart towards a cube still loading (or none) with no cube
    // fading in and no blend drawn, which clears nothing (a cube is fading out, or there is no
    // blend cube, or its faces hold the colour of the last step already); or no restart, with
    // the faces defined and the fade ended or transitions off, so that nothing settles or draws.
    // Most steps of a settled environment are such steps.
    [[nodiscard]] bool QuietStep(bool restart, const SharedPtr<GpuTexture>& incoming, const GpuTexture* blendCube,
                                 bool transitions) const;
};

} // namespace hvn

#pragma once

#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "gl/RenderTargetSet.h"
#include "shaders/ShaderEffect.h"

#include <array>
#include <cstdint>

namespace hvn {

class GpuTexture;
class ShaderProgram;

// The scattering values the environment code drives, with the targets it blends towards.
struct VolumetricScatteringParameters {
    std::array<float, 5> b {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float g = 0.8f;
    std::array<float, 2> extra {0.8f, 40.0f};
    std::array<float, 3> group1 {1.0f, 0.7f, 0.5f};
    std::array<float, 4> group2 {0.025f, 0.025f, 0.025f, 1.0f};
    float scale = 1.0f;
    std::array<float, 3> litFogColour {};
    std::array<float, 3> unlitFogColour {};
    std::array<float, 9> targets {0.8f, 0.8f, 40.0f, 1.0f, 0.7f, 0.5f, 0.025f, 0.025f, 0.025f};
    std::array<float, 4> transitionWeights {1.0f, 1.0f, 1.0f, 1.0f};
};

// A value moving from `start` to `end` between two frame-clock times: `start` before the start
// time, `end` from the end time on, the straight blend between.
struct VolumetricTransition {
    uint64_t startMs = 0;
    uint64_t endMs = 0;
    float start = 0.0f;
    float end = 0.0f;

    [[nodiscard]] float At(uint64_t nowMs) const;
};

// The same for a colour.
struct VolumetricColourTransition {
    uint64_t startMs = 0;
    uint64_t endMs = 0;
    std::array<float, 3> start {};
    std::array<float, 3> end {};

    [[nodiscard]] std::array<float, 3> At(uint64_t nowMs) const;
};

// VOLUMETRIC_SCATTERING: light shafts ray-marched through the shadow map with four auxiliary
// programs and a 4 x 4 ordered-dither texture.
class VolumetricScatteringEffect final : public ShaderEffect {
public:
    static constexpr int32_t kDitherSize = 4;
    // The 4 x 4 ordered-dither matrix times 16, in row order.
    static constexpr std::array<uint8_t, 16> kDitherTexels {0,  128, 32, 160, 192, 64,  224, 96,
                                                            48, 176, 16, 144, 240, 112, 208, 80};

    // The transitions start and end at the default values and white fog colours, so the shafts
    // keep their defaults until the environment drives them.
    explicit VolumetricScatteringEffect(ShaderEffectHost* host);
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] bool Init() override { return Restore(); }
    [[nodiscard]] bool Restore() override;
    void Release() override;
    [[nodiscard]] bool Configure(int32_t level) override;
    bool Apply(EffectDraw& draw) override;

    // (1 - g², 1 + g², 2g, pi/4) of the phase function.
    [[nodiscard]] std::array<float, 4> MieG() const;
    [[nodiscard]] std::array<float, 4> ScatteringParameters() const;

    VolumetricScatteringParameters parameters;
    int32_t stepCount = 32;

    // The current values p0 to p7 (density, the two scattering factors, the height falloff, the
    // strength, the haze's g, the sky's g, the blur's depth falloff) as `parameters` keeps them.
    [[nodiscard]] std::array<float, 8> Values() const;
    // Writes the transitions' values at `nowMs` (their end values when transitions are off) into
    // `parameters`, and the lit and unlit fog colours from the two colour transitions and their
    // intensities. Main thread, once a frame before the shafts are drawn.
    void UpdateValues(uint64_t nowMs, bool transitionsOn);

    // What drives the values: one transition per value p0 to p7 (each starting and ending at the
    // defaults) and the two fog colours with their intensities.
    std::array<VolumetricTransition, 8> transitions;
    std::array<VolumetricColourTransition, 2> colourTransitions;
    float litIntensity = 1.0f;
    float unlitIntensity = 1.0f;
    // The shafts are marched at half size and blurred across before they are laid over the scene;
    // at full size they are marched straight into it.
    bool halfResolution = true;
    bool blur = true;
    // What the forward pass copied of the view for the last draw: its view matrix, the inverse of
    // its view-projection, the eye and the Z-buffer parameters (N x F, N - F, F, 1 / F).
    Matrix44 viewMatrix;
    Matrix44 inverseViewProjection;
    Vector3f cameraPosition;
    std::array<float, 4> zBufferParams {};
    // The scene resolved to single-sampled colour and depth, and the half-size depth and two
    // half-size images of the shafts; kept between frames and remade on a new size.
    RenderTargetPtr resolvedTarget;
    RenderTargetPtr halfDepthTarget;
    RenderTargetPtr halfTarget1;
    RenderTargetPtr halfTarget2;
    [[nodiscard]] int32_t DitherSize() const { return m_ditherSize; }

    // Builds (or finds in the source-program cache) the ray-march program for the effect's
    // shadow quality, replacing the one held; `multisampled` is honoured only without
    // `scatteringOnly`. True when the effect now holds a ray-march program. Main thread.
    [[nodiscard]] bool BuildRayMarchProgram(bool multisampled, int32_t ditherSize, bool scatteringOnly);
    // Hands the four programs back to the source-program cache.
    void ReleasePrograms();
    // All four programs and the dither texture exist.
    [[nodiscard]] bool IsComplete() const
    {
        return rayMarchProgram && depthDownsampleProgram && blurProgram && compositeProgram && ditherTexture;
    }

    // The programs of the scattering draws and the dither texture, made through the renderer.
    SharedPtr<ShaderProgram> rayMarchProgram;
    SharedPtr<ShaderProgram> depthDownsampleProgram;
    SharedPtr<ShaderProgram> blurProgram;
    SharedPtr<ShaderProgram> compositeProgram;
    SharedPtr<GpuTexture> ditherTexture;
    // What the programs were built for: a multisampled source and the shadow-quality index (0 low
    // to 3 ultra, -1 none).
    bool multisampledSource = false;
    int32_t shadowQuality = -1;
    // Whether the ray-march program writes the shafts alone (for the half-size path) rather than
    // the scene seen through them.
    bool rayMarchScatteringOnly = false;

private:
    int32_t m_ditherSize = 0;
};

}

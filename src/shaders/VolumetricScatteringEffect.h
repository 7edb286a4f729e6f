#pragma once

#include "core/SharedPtr.h"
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

// VOLUMETRIC_SCATTERING: light shafts ray-marched through the shadow map with four auxiliary
// programs and a 4 x 4 ordered-dither texture.
class VolumetricScatteringEffect final : public ShaderEffect {
public:
    static constexpr int32_t kDitherSize = 4;
    // The 4 x 4 ordered-dither matrix times 16, in row order.
    static constexpr std::array<uint8_t, 16> kDitherTexels {0,  128, 32, 160, 192, 64,  224, 96,
                                                            48, 176, 16, 144, 240, 112, 208, 80};

    using ShaderEffect::ShaderEffect;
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

private:
    int32_t m_ditherSize = 0;
};

}

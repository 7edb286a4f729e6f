#pragma once

#include "shaders/ShaderEffect.h"

#include <array>
#include <cstdint>

namespace hvn {

class GpuTexture;

// What the renderer's caustics technique exposes to the draws: its map, the sizes of its
// size-reference texture and compute target, the water plane and the projection it renders with.
struct CausticsTechniqueState {
    GpuTexture* causticsMap = nullptr;
    std::array<int32_t, 2> mapSize {0, 0};
    std::array<int32_t, 2> computeResolution {0, 0};
    float planeHeight = 0.0f;
    std::array<float, 16> viewProjMatrix {};
    std::array<int32_t, 2> sizePair {0, 0};
};

// CAUSTICS: light patterns under water, drawn from the renderer's caustics technique. Every level
// but -1 builds the technique at the same size.
class CausticsEffect final : public ShaderEffect {
public:
    static constexpr std::array<int32_t, 2> kSizePair {1024, 2048};

    using ShaderEffect::ShaderEffect;
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] bool Init() override;
    [[nodiscard]] bool Configure(int32_t level) override;
    bool Apply(EffectDraw& draw) override;

    // Filled by the renderer's caustics technique.
    CausticsTechniqueState technique;

private:
    int32_t m_unit = -1;
};

}

#pragma once

#include "core/SharedPtr.h"
#include "shaders/ShaderEffect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class GpuTexture;

// The point lights of one draw: the light-index texture with its level and clamp limits, and the
// packed light data. The renderer's point-light code owns these objects and applies them itself;
// they are not in the registry. Main thread.
class PointLightDataEffect final : public ShaderEffect {
public:
    PointLightDataEffect() : ShaderEffect(nullptr) {}

    [[nodiscard]] bool Init() override { return true; }
    [[nodiscard]] bool Restore() override { return true; }
    // Drops the light-index texture.
    void Release() override { indexTexture = nullptr; }
    bool Apply(EffectDraw& draw) override;

    int32_t unit = -1;
    SharedPtr<GpuTexture> indexTexture;
    float indexLevel = 0.0f;
    std::array<float, 4> clampLimits {};
    std::vector<float> lightData;
};

}

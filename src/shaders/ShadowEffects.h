#pragma once

#include "shaders/ShaderEffect.h"
#include "shaders/UniformBlock.h"

#include <array>
#include <cstdint>

namespace hvn {

class GpuTexture;

// The sunlight shadow configuration handed to the shadow atlas and its cascades: thirty 32-bit
// words copied by value. This effect reads the depth bits, cascade size and count and the shadow
// distance; the renderer's shadow code owns the meaning of the others.
struct SunlightShadowSettings {
    int32_t depthBits = 16;
    int32_t cascadeSize = 1024;
    int32_t cascadeCount = 4;
    // Frames between refits of cascades 0 to 3.
    std::array<int32_t, 4> cascadeUpdateIntervals {1, 1, 1, 1};
    float word7 = 0.65f;
    // Blend of the logarithmic and the linear cascade split.
    float splitLambda = 0.65f;
    // Near distance of the cascade split.
    float splitNear = 0.1f;
    float maxDistance = 150.0f;
    std::array<float, 2> word11To12 {0.7f, 0.8f};
    // Added to the near bound of a cascade's light-space depth range, so that casters between
    // the slice and the sun are drawn.
    float casterDepthExtension = -150.0f;
    std::array<float, 4> cascadeDepthOffsets {-0.0035f, -0.0035f, -0.0035f, -0.0035f};
    std::array<float, 2> word18To19 {1.1f, 4.0f};
    // Fitting mode per cascade: 2 fits a sphere around the slice, anything else its light box.
    std::array<int32_t, 4> cascadeSettings {0, 0, 0, 0};
    int32_t word24 = 64;
    // Any non-zero bit: cascade projections map depth to -1..1; zero: to 0..1.
    uint32_t depthMinusOneToOne = 0;
    float shadowStrength = 1.0f;
    uint8_t word27 = 0;
    uint8_t pad27[3] {};
    int32_t word28 = 1;
    uint8_t word29 = 0;
    uint8_t pad29[3] {};

    // The record a quality level gives: the common changes and the level's own.
    [[nodiscard]] static SunlightShadowSettings ForLevel(int32_t level, bool deepDepth);
};
static_assert(sizeof(SunlightShadowSettings) == 30 * 4);

// A cascade's viewport inside the atlas, with a one-texel border.
struct CascadeViewport {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    float nearDepth = 0.0f;
    float farDepth = 1.0f;
};

// SUNLIGHT_SHADOWS: the "SunlightShadows" (binding 2) and "SunlightViewTransform" (binding 6)
// blocks, two shadow texture units, the atlas's size and the four cascade passes.
class SunlightShadowsEffect final : public ShaderEffect {
public:
    static constexpr uint32_t kShadowsBinding = 2;
    static constexpr uint32_t kViewTransformBinding = 6;
    static constexpr uint32_t kShadowsSize = 656;
    static constexpr uint32_t kViewTransformSize = 64;
    static constexpr int32_t kCascadeCount = 4;

    explicit SunlightShadowsEffect(ShaderEffectHost* host);
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] bool Init() override;
    [[nodiscard]] bool Restore() override;
    void Release() override;
    bool Apply(EffectDraw& draw) override;
    void BindUniformBlocks(ShaderProgram& program) override;
    [[nodiscard]] bool Configure(int32_t level) override;
    void DebugPanel() override;

    // The cascade size s (clamped to 256..8192) with the atlas of 2s texels it needs.
    struct AtlasSize {
        int32_t cascadeSize = 0;
        int32_t atlasSize = 0;
    };
    [[nodiscard]] static AtlasSize SizeAtlas(int32_t cascadeSize);
    // The viewport of cascade 0 to 3 in an atlas of 2 x 2 tiles of `cascadeSize` texels: the
    // tile less a one-texel border, depth range 0 to 1.
    [[nodiscard]] static CascadeViewport CascadeViewportFor(int32_t cascade, int32_t cascadeSize);

    // Programs pick their cascade from the cascade-selection texture the scene view's depth
    // pre-pass lets the shadow work render, rather than from the depth. Off until that work
    // switches it on.
    bool cascadeTextureSelection = false;

    [[nodiscard]] SunlightShadowSettings& Settings() { return m_settings; }
    [[nodiscard]] int32_t AtlasTexels() const { return m_atlasSize; }
    [[nodiscard]] float TexelSize() const { return m_texelSize; }
    [[nodiscard]] int32_t CascadeSize() const { return m_cascadeSize; }
    [[nodiscard]] const std::array<CascadeViewport, kCascadeCount>& Cascades() const { return m_cascades; }
    [[nodiscard]] const std::array<int32_t, kCascadeCount>& PassNumbers() const { return m_passNumbers; }
    [[nodiscard]] const std::array<bool, kCascadeCount>& PassesOn() const { return m_passOn; }
    [[nodiscard]] UniformBlock& ShadowsBlock() { return m_shadows; }
    [[nodiscard]] UniformBlock& ViewTransformBlock() { return m_viewTransform; }
    [[nodiscard]] const char* PanelTitle() const { return m_panelTitle; }

private:
    UniformBlock m_shadows;
    UniformBlock m_viewTransform;
    std::array<int32_t, 2> m_units {-1, -1};
    SunlightShadowSettings m_settings;
    int32_t m_atlasSize = 2048;
    float m_texelSize = 1.0f / 2048.0f;
    int32_t m_cascadeSize = 1024;
    std::array<CascadeViewport, kCascadeCount> m_cascades {};
    std::array<int32_t, kCascadeCount> m_passNumbers {0, 1, 2, 3};
    std::array<bool, kCascadeCount> m_passOn {};
    const char* m_panelTitle = nullptr;
};

// POINT_LIGHT_SHADOWS: reserved and never switched on (it is never supported and refuses every
// level), but programs compiled with it still get their "PointLightShadows" block (binding 11)
// bound.
class PointLightShadowsEffect final : public ShaderEffect {
public:
    static constexpr uint32_t kBinding = 11;
    static constexpr uint32_t kSize = 576;

    explicit PointLightShadowsEffect(ShaderEffectHost* host);
    [[nodiscard]] bool IsSupported() const override { return false; }
    [[nodiscard]] bool Init() override;
    [[nodiscard]] bool Restore() override;
    void Release() override;
    bool Apply(EffectDraw& draw) override;
    void BindUniformBlocks(ShaderProgram& program) override;
    [[nodiscard]] bool Configure(int32_t) override { return false; }

    // The point-light shadow atlas's texture, set by the renderer.
    GpuTexture* atlasTexture = nullptr;
    [[nodiscard]] UniformBlock& Block() { return m_block; }

private:
    UniformBlock m_block;
    int32_t m_unit = -1;
};

}

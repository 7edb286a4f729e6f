#pragma once

#include "shaders/BlockEffect.h"

#include <array>

namespace hvn {

// The std140 images of the effects' blocks; a vec3 takes a vec4's room.
struct SunlightBlockData {
    std::array<float, 3> invSunDirection {};
    float pad0 = 0.0f;
    std::array<float, 3> ambientColour {};
    float pad1 = 0.0f;
    std::array<float, 3> sunColour {};
    float dummy = 0.0f;
};

struct PointLightShadowPassBlockData {
    std::array<float, 16> lightViewProjTrans {};
    std::array<float, 4> lightPos {};
    std::array<float, 4> lightNearFarClip {};
};

struct SimpleScatteringBlockData {
    std::array<float, 3> outscatteringAmount {};
    float pad0 = 0.0f;
    std::array<float, 3> inscatteringAmount {};
    float pad1 = 0.0f;
    std::array<float, 3> scatteringTintColour {};
    float pad2 = 0.0f;
    std::array<float, 4> scatteringParameters {};
};

struct DistanceFogBlockData {
    std::array<float, 4> fogColour {};
    std::array<float, 4> fogParams {};
};

struct ViewTransformsBlockData {
    std::array<float, 3> cameraPosition {};
    float pad0 = 0.0f;
    std::array<float, 16> viewMatrix {};
    std::array<float, 16> projectionMatrix {};
    std::array<float, 16> viewProjMatrix {};
    std::array<float, 4> zBufferParams {};

    // Camera at the origin, the three matrices identity, no depth parameters.
    void SetIdentity();
};

struct ClipPlaneBlockData {
    std::array<float, 4> clipPlane {};
};

struct ViewportLookupScaleBlockData {
    std::array<float, 4> viewportLookupScale {};
};

// SUNLIGHT_DIRECT_LIGHTING: the "Sunlight" block at binding 4.
class SunlightEffect final : public BlockEffect<SunlightBlockData> {
public:
    static constexpr uint32_t kBinding = 4;
    explicit SunlightEffect(ShaderEffectHost* host);
    bool Apply(EffectDraw& draw) override;
};

// POINT_LIGHT_SHADOWS_PASS: the "PointLightShadowPass" block at binding 12; no fallback.
class PointLightShadowPassEffect final : public BlockEffect<PointLightShadowPassBlockData> {
public:
    static constexpr uint32_t kBinding = 12;
    explicit PointLightShadowPassEffect(ShaderEffectHost* host);
    bool Apply(EffectDraw& draw) override;
};

// LIGHT_SCATTERING: the "SimpleScattering" block at binding 3, with the values the environment
// code blends towards.
class LightScatteringEffect final : public BlockEffect<SimpleScatteringBlockData> {
public:
    static constexpr uint32_t kBinding = 3;
    explicit LightScatteringEffect(ShaderEffectHost* host);
    [[nodiscard]] bool Init() override;
    bool Apply(EffectDraw& draw) override;

    [[nodiscard]] const SimpleScatteringBlockData& EnvironmentCopy() const { return m_environmentCopy; }
    [[nodiscard]] float TransitionWeight() const { return m_transitionWeight; }

private:
    SimpleScatteringBlockData m_environmentCopy;
    float m_transitionWeight = 0.0f;
};

// FOG_DISTANCE: the "DistanceFog" block at binding 8.
class DistanceFogEffect final : public BlockEffect<DistanceFogBlockData> {
public:
    static constexpr uint32_t kBinding = 8;
    explicit DistanceFogEffect(ShaderEffectHost* host);
    bool Apply(EffectDraw& draw) override;

    // State the environment code drives.
    std::array<float, 2> fogRange {100000.0f, 100000.0f};
    float fogDensity = 32.0f;
    float fogFalloff = 8.0f;
    float fogBlend = 0.5f;
    bool fogSet = true;
};

// VIEW_TRANSFORMS: the "ViewTransforms" block at binding 0, bound for both stages.
class ViewTransformsEffect final : public BlockEffect<ViewTransformsBlockData> {
public:
    static constexpr uint32_t kBinding = 0;
    explicit ViewTransformsEffect(ShaderEffectHost* host);
    bool Apply(EffectDraw& draw) override;
};

// CLIP_PLANE: the "ClipPlane" block at binding 9.
class ClipPlaneEffect final : public BlockEffect<ClipPlaneBlockData> {
public:
    static constexpr uint32_t kBinding = 9;
    explicit ClipPlaneEffect(ShaderEffectHost* host);
    bool Apply(EffectDraw& draw) override;
};

// VIEWPORTLOOKUPSCALE: the "ViewportLookupScale" block at binding 5, holding
// (1/width, 1/height, width, height) of the current viewport.
class ViewportLookupScaleEffect final : public BlockEffect<ViewportLookupScaleBlockData> {
public:
    static constexpr uint32_t kBinding = 5;
    explicit ViewportLookupScaleEffect(ShaderEffectHost* host);
    // Uploads 16 zero bytes rather than the block data.
    [[nodiscard]] bool Init() override;
    bool Apply(EffectDraw& draw) override;
    // Stores the viewport size and uploads its lookup scale.
    void SetViewport(float width, float height);

    [[nodiscard]] float Width() const { return m_width; }
    [[nodiscard]] float Height() const { return m_height; }

private:
    float m_width = 1.0f;
    float m_height = 1.0f;
};

}

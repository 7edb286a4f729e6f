#pragma once

#include "shaders/BlockEffect.h"
#include "shaders/ValueRamp.h"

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
static_assert(sizeof(SimpleScatteringBlockData) == 64);

// The timed values of the light scattering the environment moves: three colours, four
// parameters and the scale of each colour (1 until someone changes it).
struct SimpleScatteringState {
    std::array<Vec3Ramp, 3> colours {};
    std::array<ScalarRamp, 4> params {};
    std::array<ScalarRamp, 3> scales {};

    SimpleScatteringState();
    // The block at `t`: colour i times scale i in rows 0 to 2; the first parameter times 1000,
    // then the other three, in row 3.
    [[nodiscard]] SimpleScatteringBlockData BlockAt(uint64_t t) const;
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

// A complete sunlight as four transitions: the direction the light travels, the sun's colour, a
// third colour the sunlight block does not carry, and the ambient colour.
struct SunlightState {
    Vec3Ramp sunDirection;
    Vec3Ramp sunColour;
    Vec3Ramp thirdColour;
    Vec3Ramp ambientColour;

    // A light from above and slightly behind, white sun 1.5, ambient 0.5, settled at once.
    void SetDefaults();
};

// The sun direction shown at `t`: `from` before the start, `to` from the end on, and between them
// the spherical interpolation of the two (a zero orthogonal part, as for opposite directions,
// leaves `from` scaled). Not normalised.
[[nodiscard]] std::array<float, 3> SampleDirection(const Vec3Ramp& ramp, uint64_t t);

// SUNLIGHT_DIRECT_LIGHTING: the "Sunlight" block at binding 4, sampled from its transitions.
class SunlightEffect final : public BlockEffect<SunlightBlockData> {
public:
    static constexpr uint32_t kBinding = 4;
    explicit SunlightEffect(ShaderEffectHost* host);
    bool Apply(EffectDraw& draw) override;
    // Creates the block's buffer, settles running transitions at their start and uploads.
    [[nodiscard]] bool Init() override;

    // The frame clock and whether transitions are timed (while they are not, every transition
    // shows its target); applies from the next Update.
    void SetFrameTime(uint64_t nowMs, bool timed) { m_time = timed ? nowMs : Vec3Ramp::kSettled; }
    // Copies the four transitions, then Update.
    void SetState(const SunlightState& state);
    [[nodiscard]] SunlightState& State() { return m_state; }
    // The block from the transitions at the frame time: minus the normalised direction, the
    // ambient and sun colours with alpha 1. Uploaded when it changed. Whoever changes the
    // transitions calls it: the environment's per-frame step leaves a sun whose transitions
    // have all ended as it is.
    void Update() override;

private:
    SunlightState m_state;
    uint64_t m_time = Vec3Ramp::kSettled;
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

    // What the environment update moves; its block is written by WriteBlock(state.BlockAt(t)),
    // by the environment's per-frame step until every transition has ended.
    SimpleScatteringState state;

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

    // Timed transitions of the fog: colour, (start, end) distance, factor, exponent, density,
    // and the scale of the colour.
    Vec4Ramp colourRamp;
    Vec2Ramp rangeRamp;
    ScalarRamp factorRamp;
    ScalarRamp exponentRamp;
    ScalarRamp densityRamp;
    // The factor the colour is drawn with; the environment sets it.
    float fogScale = 1.0f;

    void SetFrameTime(uint64_t nowMs, bool timed) { m_time = timed ? nowMs : Vec2Ramp::kSettled; }
    // The colour at the frame time times the factor, all four channels: what the block holds and
    // what the scene is cleared to.
    [[nodiscard]] std::array<float, 4> PresentColour() const;
    // Writes the block from the transitions at the frame time: colour × scale; 1 / (end − start),
    // end, (start / end) ^ exponent × factor, density. Uploaded when it changed. Whoever changes
    // the transitions or the scale calls it: the environment's per-frame step leaves a fog whose
    // transitions have all ended as it is.
    void Update() override;
    // The range the graphics settings set: end = the fog distance when it is positive and not
    // beyond the draw distance (else the draw distance), start = end × (1 − (4 × level + 1024) ×
    // 0.000067367284), not below 0; shown at once, then Update.
    void SetRangeFromSettings(float fogDistance, float drawDistance, int32_t level);

private:
    uint64_t m_time = Vec2Ramp::kSettled;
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

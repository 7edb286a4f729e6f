#pragma once

#include "shaders/ShaderEffect.h"

#include <array>

namespace hvn {

// Effects that only set plain uniforms on each draw. Main thread.

// DEBUG_EMISSIVE_SCALE: no emissive scale, an unmasked emissive map.
class DebugEmissiveScaleEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    bool Apply(EffectDraw& draw) override;
};

// DEBUG_TEXEL_DENSITY: the density bands the debug view colours.
class DebugTexelDensityEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    bool Apply(EffectDraw& draw) override;
};

// VERTEX_TRANSFORMS2D: the 2D projection matrix, identity until the interface code sets it.
class VertexTransforms2DEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    bool Apply(EffectDraw& draw) override;

    std::array<float, 16> projection {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// STIPPLE_TRANSPARENCY_CUTOUT: the cut-out's position, depth and visibility, and its start,
// range and minimum alpha, written by the scene code before use. The range is sent as its
// reciprocal so that the shader multiplies.
class StippleCutoutEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    bool Apply(EffectDraw& draw) override;

    std::array<float, 4> posDepthVisibility {};
    std::array<float, 4> startRangeMinAlpha {};
};

// DEBUG_TERRAIN_SPECULAR_MAX: no terrain specular limit.
class DebugTerrainSpecularEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    bool Apply(EffectDraw& draw) override;
};

}

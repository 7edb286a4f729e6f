/*
 * Hands one draw's point-light inputs to its program: the light-index texture is appended to the
 * draw, while level, clamp limits and packed light data are set directly as uniforms.
 */
#include "shaders/PointLightDataEffect.h"

#include "gl/ShaderProgram.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/TextureEffects.h"

namespace hvn {

namespace {

constexpr UniformKey kIndicesMap = MakeUniformKey("uPointLightIndicesMap");
constexpr UniformKey kIndicesLevel = MakeUniformKey("uPointLightIndicesLevel");
constexpr UniformKey kIndicesClampLimits = MakeUniformKey("uPointLightIndicesClampLimits");
constexpr UniformKey kLightData = MakeUniformKey("uPointLightData");

}

bool PointLightDataEffect::Apply(EffectDraw& draw)
{
    AppendEffectTexture(draw, unit, indexTexture.Get(), kIndicesMap);
    // Programs with the vertex-data effect receive neither the level nor the limits.
    if (!draw.programEffects.Has(kEffectPointLightingVertexData)) {
        draw.program.SetUniformFloat(kIndicesLevel, indexLevel);
        draw.program.SetUniformVec4(kIndicesClampLimits, clampLimits.data());
    }
    // An empty vector sets nothing, so the uniform keeps its earlier value.
    if (lightData.size() == 1)
        draw.program.SetUniformFloat(kLightData, lightData[0]);
    else if (!lightData.empty())
        draw.program.SetUniformFloatArray(kLightData, int32_t(lightData.size()), lightData.data());
    return true;
}

}

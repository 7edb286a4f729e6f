/*
 * Each effect here writes its uniforms into the program of the draw at hand and reports success.
 * Three send constants, while the projection and stipple effects send public arrays that the scene
 * or interface code must fill beforehand. No value is remembered between draws, so a changed array
 * takes effect at the next Apply.
 */
#include "shaders/UniformEffects.h"

#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"

namespace hvn {

namespace {

constexpr UniformKey kDebugEmissiveScale = MakeUniformKey("uDebugEmissiveScale");
constexpr UniformKey kDebugEmissiveMaskMultiplier = MakeUniformKey("uDebugEmissiveMaskMultiplier");
constexpr UniformKey kDebugTexelDensity = MakeUniformKey("uDebugTexelDensity");
constexpr UniformKey kProjectionMatrix = MakeUniformKey("uProjectionMatrix");
constexpr UniformKey kStippleCutoutPosDepthVisibility = MakeUniformKey("uStippleCutoutPosDepthVisibility");
constexpr UniformKey kStippleCutoutStartRangeAndMinAlpha = MakeUniformKey("uStippleCutoutStartRangeAndMinAlpha");
constexpr UniformKey kDebugTerrainSpecular = MakeUniformKey("uDebugTerrainSpecular");

}

bool DebugEmissiveScaleEffect::Apply(EffectDraw& draw)
{
    draw.program.SetUniformFloat(kDebugEmissiveScale, 0.0f);
    draw.program.SetUniformFloat(kDebugEmissiveMaskMultiplier, 1.0f);
    return true;
}

bool DebugTexelDensityEffect::Apply(EffectDraw& draw)
{
    draw.program.SetUniformFloat4(kDebugTexelDensity, 2.0f, 0.5f, 0.125f, 0.25f);
    return true;
}

bool VertexTransforms2DEffect::Apply(EffectDraw& draw)
{
    draw.program.SetUniformMat4ByName(kProjectionMatrix, projection.data(), true);
    return true;
}

// The second vector is rearranged on the way: start, reciprocal of range, then the last two
// entries unchanged. A range of 4 is sent as 0.25. The range must be non-zero by the time of the
// draw, and its initial value is zero.
bool StippleCutoutEffect::Apply(EffectDraw& draw)
{
    draw.program.SetUniformVec4(kStippleCutoutPosDepthVisibility, posDepthVisibility.data());
    draw.program.SetUniformFloat4(kStippleCutoutStartRangeAndMinAlpha, startRangeMinAlpha[0],
                                  1.0f / startRangeMinAlpha[1], startRangeMinAlpha[2], startRangeMinAlpha[3]);
    return true;
}

bool DebugTerrainSpecularEffect::Apply(EffectDraw& draw)
{
    draw.program.SetUniformFloat4(kDebugTerrainSpecular, -1.0f, -1.0f, 0.0f, 0.0f);
    return true;
}

}

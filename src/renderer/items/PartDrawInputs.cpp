/*
 * Works out the inputs a part draw hands to its shader program. Most functions are plain choices
 * or arithmetic on their arguments and keep no state. The point-light ones work in sequence: a
 * world position gives a registry key, the list found under it is tested for lights and cut to the
 * model's rectangle, and ApplyPointLightList then binds it.
 */
#include "renderer/items/PartDrawInputs.h"

#include "models/PartSurfaceInputs.h"
#include "models/render/SphericalHarmonicsLighting.h"
#include "scene/PointLightGrid.h"
#include "shaders/ShaderEffectId.h"
#include "textures/MaterialRecord.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr double kTextureTimeWrap = 65535.0;
constexpr float kSquareSize = 32768.0f;

} // namespace

PartMaterialUse MaterialUseOf(const MaterialTable& table, std::span<const DrawRange> ranges)
{
    const MaterialRecord& record = ranges.empty() ? table.DefaultRecord() : table.Lookup(ranges.front().materialId);
    // The comparison is by address, so a separate record with the same contents as the default
    // still answers Own.
    return &record == &table.DefaultRecord() ? PartMaterialUse::Default : PartMaterialUse::Own;
}

float WrapTextureAnimationTime(double seconds)
{
    // fmod of an infinity is NaN, which would then reach the uniform.
    if (!std::isfinite(seconds))
        return 0.0f;
    double wrapped = std::fmod(seconds, kTextureTimeWrap);
    // fmod keeps the sign of its first argument: -1 stays -1 here and becomes 65534.
    if (wrapped < 0.0)
        wrapped += kTextureTimeWrap;
    // A tiny negative remainder rounds up to the wrap itself.
    return wrapped >= kTextureTimeWrap ? 0.0f : float(wrapped);
}

bool UsesOwnEnvironmentMap(const ShaderEffectSet& viewEffects, const ShaderEffectSet& active,
                           const PartSurfaceInputs& surface)
{
    return viewEffects.Has(kEffectGlobalEnvironmentmapping) && active.Has(kEffectGlobalEnvironmentmapping)
        && surface.environmentMap;
}

const SphericalHarmonicsLighting& ChooseIrradiance(const ShaderEffectSet& viewEffects,
                                                   const SphericalHarmonicsLighting& own)
{
    return viewEffects.Has(kEffectSoftDisableIrradiance) ? SphericalHarmonicsLighting::Neutral() : own;
}

int32_t PointLightListKeyAt(float x, float z)
{
    // Positions far outside the map would overflow the conversion: they name no square.
    const float limit = 2147483520.0f;
    // The limit is the largest float below 2^31, so the clamped value fits int32_t.
    const float cx = std::clamp(x / kSquareSize, -limit, limit);
    const float cz = std::clamp(z / kSquareSize, -limit, limit);
    return PointLightGridRegistry::Key(int32_t(cx), int32_t(cz));
}

std::array<float, 4> PointLightWorkingRect(const std::array<float, 4>& own, const float modelMin[2],
                                           const float modelMax[2])
{
    // Rectangles that do not overlap come out with a minimum above the maximum.
    return {std::max(own[0], modelMin[0]), std::max(own[1], modelMin[1]), std::min(own[2], modelMax[0]),
            std::min(own[3], modelMax[1])};
}

bool HoldsLights(const PointLightGridRecord& list)
{
    return !list.lightSpheres.empty() || list.lightData.size() > 1;
}

void ApplyPointLightList(PointLightDataEffect& scratch, const PointLightGridRecord& list, int32_t unit,
                         PipelineState& pipeline, ShaderProgram& program, const ShaderEffectSet& programEffects)
{
    scratch.unit = unit;
    scratch.indexTexture = list.texture;
    scratch.indexLevel = float(list.drawLevel);
    scratch.clampLimits = list.drawClampLimits;
    // The values are copied, so the scratch effect does not point into the list.
    scratch.lightData.assign(list.lightData.begin(), list.lightData.end());
    EffectDraw draw {pipeline, program, programEffects};
    (void)scratch.Apply(draw);
    // The list keeps its texture; the scratch effect holds no reference between draws.
    scratch.indexTexture = nullptr;
}

} // namespace hvn

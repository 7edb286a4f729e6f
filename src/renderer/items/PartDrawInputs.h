#pragma once

#include "models/ModelGeometry.h"
#include "renderer/items/RenderSortKeys.h"
#include "shaders/PointLightDataEffect.h"

#include <array>
#include <cstdint>
#include <span>

namespace hvn {

class MaterialTable;
struct ModelDrawParams;
struct PartSurfaceInputs;
class PointLightGridRecord;
struct ShaderEffectSet;
struct SphericalHarmonicsLighting;

// The sampler slot the point-light grid of a draw is bound under (no effect uses it).
inline constexpr int32_t kPointLightGridSamplerSlot = 11;

// Whether a part's material is the renderer's default record: the record its first draw range
// names (no range at all, an id of -1, an id past the table and an invalid record all resolve to
// the default). The special material is not told apart yet: such parts answer Own.
[[nodiscard]] PartMaterialUse MaterialUseOf(const MaterialTable& table, std::span<const DrawRange> ranges);

// The seconds the texture animations run at: the clock wrapped into [0, 65535), so -1 gives
// 65534 and 70000 gives 4465.
[[nodiscard]] float WrapTextureAnimationTime(double seconds);

// The environment cube of the part is reflected exactly when the view has
// GLOBAL_ENVIRONMENTMAPPING, the pass program was made with it and the part has a cube.
[[nodiscard]] bool UsesOwnEnvironmentMap(const ShaderEffectSet& viewEffects, const ShaderEffectSet& active,
                                         const PartSurfaceInputs& surface);

// The irradiance a draw sets: the neutral block when the view softly disables irradiance, else
// the drawable's own.
[[nodiscard]] const SphericalHarmonicsLighting& ChooseIrradiance(const ShaderEffectSet& viewEffects,
                                                                 const SphericalHarmonicsLighting& own);

// The registry key of the map square that holds world position (x, z): the square coordinates
// x / 32768 and z / 32768, truncated, packed as x | z << 8.
[[nodiscard]] int32_t PointLightListKeyAt(float x, float z);
// The rectangle a model's point lights are looked up in: the list's own rectangle (x min, z min,
// x max, z max) cut to the model's, per corner the larger minimum and the smaller maximum.
[[nodiscard]] std::array<float, 4> PointLightWorkingRect(const std::array<float, 4>& own, const float modelMin[2],
                                                         const float modelMax[2]);
// Whether a square's list has lights to draw with: light spheres, or light values past the
// unused entry 0.
[[nodiscard]] bool HoldsLights(const PointLightGridRecord& list);

// Binds a square's point-light list to one draw through a reused light-data effect: the grid
// texture at `unit`, the working level and rectangle and the light values, as the list holds them.
void ApplyPointLightList(PointLightDataEffect& scratch, const PointLightGridRecord& list, int32_t unit,
                         PipelineState& pipeline, ShaderProgram& program, const ShaderEffectSet& programEffects);

} // namespace hvn

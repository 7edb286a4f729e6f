/*
 * Builds a ready, drawable surface from a terrain's water mesh and passes the flow tick and fade
 * on to the surface the holder owns.
 */
#include "renderer/water/WaterSurfaceHolder.h"

#include "models/terrain/TerrainWater.h"

namespace hvn {

std::unique_ptr<WaterSurface> WaterSurfaceHolder::SurfaceOfTerrainWater(const TerrainWaterMeshData& mesh,
                                                                        const float* modelMatrix)
{
    const std::array<float, 3> boundsMin {mesh.boundsMin[0], mesh.boundsMin[1], mesh.boundsMin[2]};
    const std::array<float, 3> boundsMax {mesh.boundsMax[0], mesh.boundsMax[1], mesh.boundsMax[2]};
    // The definition names no records, so the flow factors fall back to this one; its size of 0
    // yields a factor of 0, which means no flow.
    const WaterTextureRecord none;
    return std::make_unique<WaterSurface>(boundsMin, boundsMax, true, WaterDefinition {},
                                          std::span<const WaterTextureRecord>(), none, mesh.indices,
                                          mesh.vertices, modelMatrix);
}

void WaterSurfaceHolder::SetFlowTick(int32_t tick, float fade)
{
    // A holder made with a null surface ignores the tick.
    if (!m_surface)
        return;
    m_surface->SetFlowTick(tick);
    m_surface->fade = fade;
}

} // namespace hvn

#pragma once

#include "renderer/water/WaterSurface.h"
#include "scene/SquareWaterSurfaces.h"

#include <memory>

namespace hvn {

struct TerrainWaterMeshData;

// A water surface as the scene holds it: built by the scene object job for a square's water
// list, or from a terrain's water mesh for drawing. Main thread, except that the job may make
// it on an asset worker before handing it over.
class WaterSurfaceHolder final : public SquareWaterDrawable {
public:
    explicit WaterSurfaceHolder(std::unique_ptr<WaterSurface> surface)
        : m_surface(std::move(surface))
    {
    }

    // A ready surface over a copy of the terrain's water mesh, without water textures, drawn with
    // `modelMatrix` (borrowed; it must outlive the holder).
    [[nodiscard]] static std::unique_ptr<WaterSurface> SurfaceOfTerrainWater(const TerrainWaterMeshData& mesh,
                                                                           const float* modelMatrix);

    [[nodiscard]] WaterSurface* Surface() const { return m_surface.get(); }
    void SetFlowTick(int32_t tick, float fade) override;

private:
    std::unique_ptr<WaterSurface> m_surface;
};

} // namespace hvn

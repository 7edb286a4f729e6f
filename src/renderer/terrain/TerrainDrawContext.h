#pragma once

#include "renderer/items/PartDrawers.h"
#include "shaders/PointLightDataEffect.h"

#include <cstdint>

namespace hvn {

// What every terrain item draws through: the texture units of the atlas and its settings, the
// unit of the point-light grid (reserved by the first draw that lights the ground) and the effect
// that carries a square's lights into one draw. One per renderer; main thread only.
class TerrainDrawContext final : public RenderItemDrawer {
public:
    int32_t pointLightUnit = kNoTextureUnit;
    PointLightDataEffect pointLights;
};

} // namespace hvn

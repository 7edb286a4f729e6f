#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class GpuTexture;

// What a mesh part's draw samples beside its material: the viewport map, its own environment
// cube and the refraction parameters. Set by whoever places the part (a water-side object, a
// mirror, a portal); a new part has none of them. Main thread, like the part's draw.
struct PartSurfaceInputs {
    static constexpr int32_t kNoViewportMap = -1;

    // The map VIEWPORTMAP samples: 0 and up a keyed map of the effect's own, -2 the secondary
    // sky, -3 and below sky box -id - 3; -1 none.
    int32_t viewportMapId = kNoViewportMap;
    // The cube GLOBAL_ENVIRONMENTMAPPING reflects for this part (null: the part has none, and
    // the effect is not applied for it) and the share of the effect's strength it gets.
    SharedPtr<GpuTexture> environmentMap;
    float environmentWeight = 1.0f;
    // "uRefractionParams" while REFRACTION is active.
    float refraction[4] {0.0f, 0.0f, 0.0f, 0.0f};
    // A texture of its own beside the material's (-1 none), fetched through the renderer's
    // texture manager the first time a lit pass files the part, and kept here from then on.
    int32_t extraTextureId = -1;
    SharedPtr<GpuTexture> extraTexture;
};

} // namespace hvn

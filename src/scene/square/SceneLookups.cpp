#include "scene/square/SceneLookups.h"

#include "scene/Scene.h"

namespace hvn {

static_assert(TileFlagLookup::kRaisedBit == TileFlagGrid::kRaised && TileFlagLookup::kCoveredBit == TileFlagGrid::kCovered,
              "the lookup's bits are the grid's");

int32_t SceneGroundHeights::Height(int32_t level, int32_t x, int32_t z) const
{
    int32_t height = 0;
    (void)m_scene.GetGroundHeight(height, level, x, z, 1, 0);
    return height;
}

} // namespace hvn

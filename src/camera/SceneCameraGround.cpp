#include "camera/SceneCameraGround.h"

#include "scene/Scene.h"
#include "scene/TileFlagGrid.h"

#include <cmath>
#include <limits>

namespace hvn {

namespace {

// World units truncated toward zero as the scene's queries take them; false for a coordinate no
// 32-bit position holds (NaN included).
bool ToWorldUnits(double value, int32_t& out)
{
    if (!(std::fabs(value) < double(std::numeric_limits<int32_t>::max())))
        return false;
    out = int32_t(value);
    return true;
}

} // namespace

bool SceneCameraGround::GetGroundHeight(int32_t level, double x, double z, double& height)
{
    int32_t worldX = 0;
    int32_t worldZ = 0;
    if (!ToWorldUnits(x, worldX) || !ToWorldUnits(z, worldZ))
        return false;
    int32_t sample = 0;
    if (m_scene.GetGroundHeight(sample, level, worldX, worldZ, 0, 0) != ArchiveStatus::Ready)
        return false;
    height = double(sample);
    return true;
}

bool SceneCameraGround::IsRaisedTile(int32_t tileX, int32_t tileZ)
{
    return TileFlagGrid(m_scene).IsRaisedTile(tileX, tileZ);
}

} // namespace hvn

/*
 * Answers two questions about the ground under a scenery footprint: how high it is at the centre,
 * and whether it is level all around. Both turn tile corners into world units and read them
 * through a GroundSampler, which the scene-backed sampler forwards to the scene. The height comes
 * first, since the flatness test compares its samples with a reference height passed in by the
 * caller.
 */
#include "scene/zone/FootprintGround.h"

#include "definitions/SceneryDefinition.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

constexpr int64_t kFootprintTileUnits = 512;

// Footprint extents in tiles, swapped for odd rotations. Sizes come from definition bytes.
std::pair<int32_t, int32_t> Extents(const SceneryDefinition& definition, uint8_t rotation)
{
    if ((rotation & 1) != 0)
        return {definition.sizeY, definition.sizeX};
    return {definition.sizeX, definition.sizeY};
}

// World units of a tile corner; corners outside 32 bits are clamped (no ground there anyway).
int32_t CornerUnits(int64_t tile)
{
    // The product is formed in 64 bits because tile 4194304 times 512 is already 2147483648, one
    // past the int32_t range.
    return int32_t(std::clamp<int64_t>(tile * kFootprintTileUnits, INT32_MIN, INT32_MAX));
}

} // namespace

ArchiveStatus SceneGroundSampler::Sample(int32_t& height, int32_t level, int32_t x, int32_t z,
                                         uint8_t groundFlag) const
{
    return m_scene.GetGroundHeight(height, level, x, z, groundFlag, 0);
}

int32_t GetFootprintGroundHeight(const SceneryDefinition& definition, const GroundSampler& heights, int32_t level,
                                 int32_t tileX, int32_t tileZ, uint8_t rotation, uint8_t groundFlag)
{
    const auto [width, depth] = Extents(definition, rotation);
    // A width of 1 at tile 10 has its centre at 10.5 and samples corners 10 and 11. A width of 2
    // has it at 11.0, where floor and ceil agree, so both samples along that axis fall on corner
    // 11.
    const double centreX = double(tileX) + double(width) / 2.0;
    const double centreZ = double(tileZ) + double(depth) / 2.0;
    const auto x0 = int64_t(std::floor(centreX));
    const auto x1 = int64_t(std::ceil(centreX));
    const auto z0 = int64_t(std::floor(centreZ));
    const auto z1 = int64_t(std::ceil(centreZ));
    const int64_t corners[4][2] {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
    int64_t sum = 0;
    int64_t ready = 0;
    for (const auto& corner : corners) {
        int32_t height = 0;
        const ArchiveStatus status =
            heights.Sample(height, level, CornerUnits(corner[0]), CornerUnits(corner[1]), groundFlag);
        if (status == ArchiveStatus::Pending)
            return -1;
        if (status == ArchiveStatus::Ready) {
            sum += height;
            ++ready;
        }
    }
    // Corners without ground are left out of the divisor too: heights 100 and 103 with two corners
    // NotFound give 203 / 2 = 101.
    return ready == 0 ? 0 : int32_t(sum / ready);
}

bool IsGroundFlat(int32_t reference, const SceneryDefinition& definition, const GroundSampler& heights,
                  int32_t level, int32_t tileX, int32_t tileZ, uint8_t rotation, uint8_t groundFlag)
{
    const auto [width, depth] = Extents(definition, rotation);
    const int64_t firstX = std::max<int64_t>(int64_t(tileX) - 1, 0);
    const int64_t firstZ = std::max<int64_t>(int64_t(tileZ) - 1, 0);
    // The end is inclusive: a width of 2 at tile 10 covers corners 10 to 12, so the grown range
    // runs from 9 to 13.
    const int64_t endX = int64_t(tileX) + width + 1;
    const int64_t endZ = int64_t(tileZ) + depth + 1;
    for (int64_t x = firstX; x <= endX; ++x) {
        for (int64_t z = firstZ; z <= endZ; ++z) {
            int32_t height = 0;
            if (heights.Sample(height, level, CornerUnits(x), CornerUnits(z), groundFlag) == ArchiveStatus::Ready &&
                height > 0 && height != reference)
                return false;
        }
    }
    return true;
}

} // namespace hvn

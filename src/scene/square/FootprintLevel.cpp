/*
 * Searches the levels below a given one, highest first, for a covered tile under a footprint or in
 * the one-tile border around it.
 */
#include "scene/MapSquare.h"
#include "scene/square/SquareFiles.h"

#include <utility>

namespace hvn {

uint8_t MapSquare::FindLevelForFootprint(int32_t sizeX, int32_t sizeZ, const TileFlagLookup& tiles, int32_t level,
                                         int32_t tileX, int32_t tileZ, int32_t rotation)
{
    if (level <= 0)
        return 255;
    if ((rotation & 1) != 0)
        std::swap(sizeX, sizeZ);
    // A range that starts left of tile 0 is empty: the coordinates are unsigned.
    if (tileX - 1 < 0 || tileZ - 1 < 0)
        return 255;
    for (int32_t count = 0; count < level; ++count) {
        const int32_t tested = level - 1 - count;
        for (int32_t i = tileX - 1; i <= tileX + sizeX; ++i)
            for (int32_t j = tileZ - 1; j <= tileZ + sizeZ; ++j) {
                const bool raised = tiles.IsRaised(i, j);
                // With level 2, a covered raised tile is read at level 0 and reported as 1.
                const int32_t f = tested > 0 && raised ? tested - 1 : tested;
                const int32_t flags = tiles.Flags(f, i, j);
                // -1 has every bit set, so it must be ruled out before the bit test.
                if (flags != -1 && (flags & TileFlagLookup::kCoveredBit) != 0)
                    return uint8_t(f + (raised ? 1 : 0));
            }
    }
    return 255;
}

} // namespace hvn

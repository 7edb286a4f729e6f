#pragma once

#include "core/SharedPtr.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

class CoordMapDefinition;
struct SquareZoneTable;

// A 32-bit reference to one zone of the world: level in bits 24-25, zone x in bits 14-23, zone z
// in bits 3-13, rotation in bits 1-2; -1 is no zone.
struct PackedZoneRef {
    static constexpr int32_t kNone = -1;

    [[nodiscard]] static int32_t Level(int32_t ref) { return int32_t((uint32_t(ref) >> 24) & 3); }
    [[nodiscard]] static int32_t ZoneX(int32_t ref) { return int32_t((uint32_t(ref) >> 14) & 0x3ff); }
    [[nodiscard]] static int32_t ZoneZ(int32_t ref) { return int32_t((uint32_t(ref) >> 3) & 0x7ff); }
    [[nodiscard]] static uint8_t Rotation(int32_t ref) { return uint8_t((uint32_t(ref) >> 1) & 3); }
    [[nodiscard]] static int32_t Make(int32_t level, int32_t zoneX, int32_t zoneZ, int32_t rotation)
    {
        return int32_t((uint32_t(level & 3) << 24) | (uint32_t(zoneX & 0x3ff) << 14) | (uint32_t(zoneZ & 0x7ff) << 3) |
                       (uint32_t(rotation & 3) << 1));
    }
};

// The zone table of a region the server sent: per level 0..3, columns by zone x less the origin,
// each a column of packed zone references by zone z less the origin.
class RegionZoneGrid {
public:
    std::array<std::vector<std::vector<int32_t>>, 4> levels;
};

// Which zone of which place of the world fills each zone of one map square: per level 0..3, 10
// rows by zone x and 10 cells by zone z (index k covers zone square * 8 - 1 + k, so 1..8 are the
// square's own zones and 0 and 9 a border from its neighbours), and the distinct source squares
// in the order they were first met. Every cell is inline; only the source list allocates.
// Built once on the main thread and then only read.
class ZoneSourceMap {
public:
    static constexpr int32_t kLevels = 4;
    static constexpr int32_t kSide = 10;

    struct ZoneSource {
        // -1: no source, the zone stays empty.
        int32_t level { -1 };
        int32_t zoneX { 0 };
        int32_t zoneZ { 0 };
        uint8_t rotation { 0 };
        int32_t sourceIndex { 0 };
    };
    struct SourceSquare {
        int32_t x { 0 };
        int32_t z { 0 };
        constexpr bool operator==(const SourceSquare&) const = default;
    };

    // A new empty map in a block of the calling thread's bucket pools.
    [[nodiscard]] static SharedPtr<ZoneSourceMap> Create();

    // The square's own zones from the scene's coordinate map: zones whose id in `table` equals
    // the map's key are their own source, then whole-square redirects, then single-zone
    // redirects. True when at least one own zone got a source.
    static bool BuildFromMapSource(ZoneSourceMap& map, const CoordMapDefinition& source, const SquareZoneTable* table,
                                   int32_t squareX, int32_t squareZ);
    // Every cell, border included, from the region grid whose first column and entry are zone
    // (originZoneX, originZoneZ).
    static void BuildFromRegion(ZoneSourceMap& map, const RegionZoneGrid& grid, int32_t originZoneX,
                                int32_t originZoneZ, int32_t squareX, int32_t squareZ);

    [[nodiscard]] const ZoneSource& At(int32_t level, int32_t row, int32_t cell) const
    {
        return levels[size_t(level)][size_t(row)][size_t(cell)];
    }

    // Calls fn(level, row, cell, source) for each of the square's own 8 x 8 zones (row and cell
    // 0..7) on levels 0..3 whose source is one of the first `sourceCount` source squares.
    template <typename Fn>
    void ForEachOwnZone(size_t sourceCount, Fn&& fn) const
    {
        for (int32_t level = 0; level < kLevels; ++level)
            for (int32_t row = 0; row < 8; ++row)
                for (int32_t cell = 0; cell < 8; ++cell) {
                    const ZoneSource& source = At(level, row + 1, cell + 1);
                    if (source.level != -1 && source.sourceIndex >= 0 && size_t(source.sourceIndex) < sourceCount)
                        fn(level, row, cell, source);
                }
    }

    std::array<std::array<std::array<ZoneSource, kSide>, kSide>, kLevels> levels {};
    std::vector<SourceSquare> sourceSquares;
    uint8_t fromRegion { 0 };
};

} // namespace hvn

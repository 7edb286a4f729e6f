/*
 * Fills a ZoneSourceMap, which tells for each zone of a square where its content comes from. Both
 * builds first reset every cell to no source, then write the cells they can resolve through
 * Assign, directly or by way of AssignPacked. Assign also registers the source square with a
 * SourceIndex that lives for one build, so cells with the same source square share one index into
 * sourceSquares. fromRegion records which of the two builds ran last.
 */
#include "scene/ZoneSourceMap.h"

#include "core/PooledShared.h"
#include "definitions/CoordMapDefinition.h"
#include "scene/SquareZoneTable.h"

namespace hvn {

namespace {

// The distinct source squares of one build, keyed (z << 16) | x, with their index in the list.
class SourceIndex {
public:
    // Clearing the list makes the indices of each build start at 0, in step with the empty table.
    explicit SourceIndex(std::vector<ZoneSourceMap::SourceSquare>& list) : m_list(list) { m_list.clear(); }

    int32_t IndexOf(int32_t squareX, int32_t squareZ)
    {
        // Square x 3, z 2 gives (2 << 16) | 3 = 131075.
        const uint32_t key = (uint32_t(squareZ) << 16) | uint32_t(squareX);
        // The product wraps at 32 bits, and a taken slot moves the search on to the next one, from
        // 1023 back to 0. The search for a new key ends only at a free slot.
        size_t slot = (key * 2654435761u) % kSlots;
        while (m_used[slot]) {
            if (m_keys[slot] == key)
                return m_indices[slot];
            slot = (slot + 1) % kSlots;
        }
        const int32_t index = int32_t(m_list.size());
        m_used[slot] = true;
        m_keys[slot] = key;
        m_indices[slot] = index;
        m_list.push_back({squareX, squareZ});
        return index;
    }

private:
    // Twice the most cells a build can meet (400), so the table never fills.
    static constexpr size_t kSlots = 1024;
    std::vector<ZoneSourceMap::SourceSquare>& m_list;
    // Needed beside the keys, because key 0 is a real one: square (0, 0).
    bool m_used[kSlots] {};
    uint32_t m_keys[kSlots] {};
    int32_t m_indices[kSlots] {};
};

void Assign(ZoneSourceMap::ZoneSource& cell, SourceIndex& sources, int32_t level, int32_t zoneX, int32_t zoneZ,
            uint8_t rotation)
{
    cell.level = level;
    cell.zoneX = zoneX;
    cell.zoneZ = zoneZ;
    cell.rotation = rotation;
    // Eight zones make a square side, so zone 43 lies in square 5.
    cell.sourceIndex = sources.IndexOf(int32_t(uint32_t(zoneX) >> 3), int32_t(uint32_t(zoneZ) >> 3));
}

void AssignPacked(ZoneSourceMap::ZoneSource& cell, SourceIndex& sources, int32_t ref)
{
    Assign(cell, sources, PackedZoneRef::Level(ref), PackedZoneRef::ZoneX(ref), PackedZoneRef::ZoneZ(ref),
           PackedZoneRef::Rotation(ref));
}

} // namespace

SharedPtr<ZoneSourceMap> ZoneSourceMap::Create()
{
    return MakeBucketShared<ZoneSourceMap>();
}

bool ZoneSourceMap::BuildFromMapSource(ZoneSourceMap& map, const CoordMapDefinition& source,
                                       const SquareZoneTable* table, int32_t squareX, int32_t squareZ)
{
    map.levels = {};
    SourceIndex sources(map.sourceSquares);
    bool any = false;
    for (int32_t level = 0; level < kLevels; ++level) {
        // The border rows and cells 0 and 9 are left out, so they keep level -1 in this build.
        for (int32_t xi = 1; xi < kSide - 1; ++xi) {
            for (int32_t zi = 1; zi < kSide - 1; ++zi) {
                ZoneSource& cell = map.levels[size_t(level)][size_t(xi)][size_t(zi)];
                // For square 5, xi 1 to 8 gives zones 40 to 47.
                const int32_t zoneX = squareX * 8 - 1 + xi;
                const int32_t zoneZ = squareZ * 8 - 1 + zi;
                if (table != nullptr && table->values[size_t((xi - 1) * 8 + (zi - 1))] == source.key) {
                    Assign(cell, sources, level, zoneX, zoneZ, 0);
                    any = true;
                    continue;
                }
                // Redirects of whole squares are looked up by the square's corner tile at level 0,
                // whatever the level of the cell, which keeps its own level. With zone x 43 the
                // key x is 320; a target x of 640 is square 10, so the source zone is 43 % 8 + 10
                // * 8 = 83.
                const auto link = source.links.find(WorldPosition {0, (zoneX / 8) * 64, (zoneZ / 8) * 64});
                if (link != source.links.end()) {
                    Assign(cell, sources, level, zoneX % 8 + (int32_t(uint32_t(link->second.x) >> 6)) * 8,
                           zoneZ % 8 + (int32_t(uint32_t(link->second.z) >> 6)) * 8, 0);
                    any = true;
                    continue;
                }
                // Here the key has the cell's own level and the corner tile of the single zone, so
                // zone x 43 looks up 344.
                const auto value = source.values.find(WorldPosition {level, zoneX * 8, zoneZ * 8});
                if (value != source.values.end() && value->second != PackedZoneRef::kNone) {
                    AssignPacked(cell, sources, value->second);
                    any = true;
                }
            }
        }
    }
    map.fromRegion = 0;
    return any;
}

void ZoneSourceMap::BuildFromRegion(ZoneSourceMap& map, const RegionZoneGrid& grid, int32_t originZoneX,
                                    int32_t originZoneZ, int32_t squareX, int32_t squareZ)
{
    map.levels = {};
    SourceIndex sources(map.sourceSquares);
    for (int32_t level = 0; level < kLevels; ++level) {
        const std::vector<std::vector<int32_t>>& columns = grid.levels[size_t(level)];
        for (int32_t xi = 0; xi < kSide; ++xi) {
            // Computed in 64 bits so that large squares or origins cannot overflow. With origin 40
            // and square 6, xi 0 gives column 7, which is zone 47, the border zone from square 5.
            const int64_t j = int64_t(squareX) * 8 - originZoneX - 1 + xi;
            if (j < 0 || j >= int64_t(columns.size()))
                continue;
            const std::vector<int32_t>& column = columns[size_t(j)];
            for (int32_t zi = 0; zi < kSide; ++zi) {
                const int64_t k = int64_t(squareZ) * 8 - originZoneZ - 1 + zi;
                // Each column is checked against its own length, since columns may differ; a
                // skipped cell stays without a source.
                if (k < 0 || k >= int64_t(column.size()) || column[size_t(k)] == PackedZoneRef::kNone)
                    continue;
                AssignPacked(map.levels[size_t(level)][size_t(xi)][size_t(zi)], sources, column[size_t(k)]);
            }
        }
    }
    map.fromRegion = 1;
}

} // namespace hvn

#pragma once

#include "archive/ArchiveStatus.h"
#include "core/HeapShared.h"
#include "core/String.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

struct ArchiveHandle;
class RecordSource;

// A box {x, y, width, height}. Boxes start "inside out" (a large origin, a negative size) so that
// the first rectangle added becomes the box itself.
struct WorldMapBox {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    // Grows the box to hold the rectangle: the left and top edges move out first, then the
    // right and bottom edges.
    void Add(const WorldMapBox& r);
};

// A position on a level: world coordinates, or map coordinates of a world map area.
struct WorldMapPosition {
    int32_t level = 0;
    int32_t x = 0;
    int32_t z = 0;

    friend bool operator==(const WorldMapPosition&, const WorldMapPosition&) = default;
};

// One world map area, decoded from file i of group 0 (names, origin, colour, flags and chunk
// mappings) and file i of group 1 (point and range entries) of the world map archive. The bytes
// whose meaning the client does not use are kept as read.
struct WorldMapArea {
    // The world rectangle (first) of a level that the map rectangle (second) shows.
    struct ChunkMapping {
        int32_t level = 0;
        WorldMapBox first;
        WorldMapBox second;
    };
    struct PointEntry {
        int32_t a = 0, b = 0, p = 0, q = 0, c = 0, x = 0, z = 0;
    };
    struct RangeEntry {
        int32_t a = 0, b = 0, p = 0, q = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, k = 0;
    };

    int32_t index = 0;
    String name;
    String secondName;
    std::vector<ChunkMapping> mappings;
    int32_t originLevel = 0;
    int32_t originX = 0;
    int32_t originZ = 0;
    uint32_t colour = 0x000000ff;
    bool shown = true;
    int32_t byteValue = -1;
    std::vector<PointEntry> points;
    std::vector<RangeEntry> ranges;
    int32_t closing1 = 1;
    int32_t closing2 = 1;
    WorldMapBox entryBounds { 1600, 1600, -1600, -1600 };
    WorldMapBox scaledEntryBounds { 12800, 12800, -12800, -12800 };
    WorldMapBox firstMappingBounds { 12800, 12800, -12800, -12800 };
    WorldMapBox secondMappingBounds { 12800, 12800, -12800, -12800 };
    int32_t centreX = 0;
    int32_t centreY = 0;

    // Decodes the two files; false (the area unusable) when either is cut short or malformed.
    [[nodiscard]] bool Decode(std::span<const uint8_t> group0File, std::span<const uint8_t> group1File);

    // The world position that a map position (its level is not looked at) shows: through the
    // first mapping whose map rectangle holds it, edges included, on that mapping's level. False,
    // with `world` untouched, when no mapping holds it.
    [[nodiscard]] bool MapToWorld(const WorldMapPosition& map, WorldMapPosition& world) const;
    // The map position (level 0) of a world position: through the first mapping of a level at or
    // below the position's whose world rectangle holds it, edges included. False, with `map`
    // untouched, when none does.
    [[nodiscard]] bool WorldToMap(const WorldMapPosition& world, WorldMapPosition& map) const;
};

// One element an area places by itself rather than through an object of its tile data: its
// world tile and level, its map element and whether it shows only to players let past the
// restricted-element gate.
struct WorldMapAreaElement {
    WorldMapPosition world;
    int32_t elementId = -1;
    bool restricted = false;
};

// An area's own element list lives beside its tile data: file 1 of the tile-data archive's group
// named after the area (file 0 is the tile data).
inline constexpr uint32_t kWorldMapAreaElementsFile = 1;

// Decodes an area's element list: a u16 count, then per element its packed world position (u32,
// level bits 28-29, x bits 14-27, z bits 0-13, as the area's origin), its element id (u16) and a
// flag byte (bit 0: restricted). False, with `out` empty, for a file cut short, one claiming more
// elements than it holds, or one with bytes past its last element: a damaged list shows nothing
// rather than elements read out of step.
[[nodiscard]] bool DecodeWorldMapAreaElements(std::span<const uint8_t> file, std::vector<WorldMapAreaElement>& out);

// The list of world map areas, loaded once before the application leaves its first start-up
// mode. Records are shared: a holder keeps its area alive after the list is loaded again.
//
// Main thread only.
class WorldMapAreaList {
public:
    static constexpr uint32_t kArchive = 23;

    WorldMapAreaList(RecordSource& source, ArchiveHandle& archive)
        : m_source(source)
        , m_archive(archive)
    {
    }

    // Pending while the archive's index or any file of groups 0 and 1 is on its way (every file
    // is asked for before answering); Ready once the slots are made; NotFound when the archive
    // cannot be had, so that the caller can say so instead of waiting for ever. A file pair that
    // does not decode leaves its slot empty.
    [[nodiscard]] ArchiveStatus Load();

    [[nodiscard]] size_t SlotCount() const { return m_slots.size(); }
    // Null for an empty slot or an index past the list.
    [[nodiscard]] const SharedPtr<WorldMapArea>& Slot(size_t index) const;

private:
    // The file ids of a group in ascending order, or false while a file is pending (status set).
    [[nodiscard]] bool FetchGroup(uint32_t group, std::vector<std::vector<uint8_t>>& files, ArchiveStatus& status);

    RecordSource& m_source;
    ArchiveHandle& m_archive;
    std::vector<SharedPtr<WorldMapArea>> m_slots;
};

} // namespace hvn

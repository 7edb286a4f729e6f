#pragma once

#include "core/SharedPtr.h"
#include "definitions/MapElementDefinition.h"

#include <array>
#include <cstdint>
#include <list>
#include <vector>

namespace hvn {

// One icon of the map: a map element id at a world position (tile << 9). The two references
// cache what the composition resolves for it (the element definition and the element its
// transform stands for now); they are released with the record.
struct MapIconRecord {
    int32_t worldX = 0;
    int32_t worldZ = 0;
    int32_t id = -1;
    SharedRef<MapElementDefinition> definition;
    SharedRef<MapElementDefinition> transform;
};

// The drawing progress of one map square of the map view's window. Every state counts from 5
// (nothing drawn) down to 0 (drawn at the best detail); a square is redrawn where the scene now
// has something better than what its state says. Main thread only.
struct MapSquareRecord {
    // Detail states: 5 is "nothing drawn yet".
    static constexpr uint8_t kNotDrawn = 5;
    static constexpr size_t kBuckets = 64;
    static constexpr size_t kTiles = 64 * 64;

    MapSquareRecord() { Reset(-1, -1, 0); }
    MapSquareRecord(int32_t x, int32_t z, int32_t drawLevel) { Reset(x, z, drawLevel); }

    // Back to a fresh record of the square: every state 5, no icons.
    void Reset(int32_t x, int32_t z, int32_t drawLevel);
    // Exchanges the whole contents of two records (coordinates, level, states and icons).
    void Swap(MapSquareRecord& other) noexcept;

    // The bucket of 8 x 8 tiles holding a tile, from the tile's low six bits on each axis.
    [[nodiscard]] static size_t BucketIndex(int32_t tileX, int32_t tileZ)
    {
        return size_t((tileX & 0x38) | ((tileZ >> 3) & 7));
    }
    [[nodiscard]] static size_t TileIndex(int32_t tileX, int32_t tileZ)
    {
        return size_t((tileX & 63) * 64 + (tileZ & 63));
    }

    int32_t squareX = -1;
    int32_t squareZ = -1;
    int32_t level = 0;
    uint8_t terrainState = kNotDrawn;
    // The wall overlay: 5 must be drawn again, 0 drawn.
    uint8_t wallState = kNotDrawn;
    std::array<uint8_t, kBuckets> bucketState {};
    std::array<uint8_t, kTiles> tileState {};
    std::vector<MapIconRecord> icons;
};

// The map view's ordered list of square records. Main thread only.
class MapSquareList {
public:
    using Records = std::list<MapSquareRecord>;

    [[nodiscard]] Records& Items() { return m_records; }
    [[nodiscard]] const Records& Items() const { return m_records; }
    [[nodiscard]] bool IsEmpty() const { return m_records.empty(); }
    [[nodiscard]] size_t Size() const { return m_records.size(); }
    void Clear() { m_records.clear(); }
    MapSquareRecord& Append(MapSquareRecord&& record);
    // Takes the head record out; the list must not be empty.
    [[nodiscard]] MapSquareRecord TakeHead();
    // The record of a square, or null.
    [[nodiscard]] MapSquareRecord* Find(int32_t squareX, int32_t squareZ);
    [[nodiscard]] const MapSquareRecord* Find(int32_t squareX, int32_t squareZ) const;

    // Stable sort, ascending by |x - cx| + |z - cz| - 7 N terrainState: squares with less drawn
    // come first (7 N exceeds every distance of an N x N window), then nearer ones; equal keys
    // keep their order.
    void SortByPriority(int32_t centreX, int32_t centreZ, int32_t windowSquares);
    [[nodiscard]] static int32_t PriorityKey(const MapSquareRecord& record, int32_t centreX, int32_t centreZ,
                                             int32_t windowSquares);

private:
    Records m_records;
};

}

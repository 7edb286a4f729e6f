/*
 * Resets and swaps the drawing records of single map squares and keeps them in a list that can be
 * searched by coordinates, sorted by urgency and consumed from the head.
 */
#include "renderer/map/MapSquareRecord.h"

#include <cstdlib>
#include <utility>

namespace hvn {

void MapSquareRecord::Reset(int32_t x, int32_t z, int32_t drawLevel)
{
    squareX = x;
    squareZ = z;
    level = drawLevel;
    terrainState = kNotDrawn;
    wallState = kNotDrawn;
    // The array members' own initialisers give zeros, which would read as drawn at the best
    // detail. The constructors rely on these fills to start with nothing drawn.
    bucketState.fill(kNotDrawn);
    tileState.fill(kNotDrawn);
    icons.clear();
}

void MapSquareRecord::Swap(MapSquareRecord& other) noexcept
{
    std::swap(squareX, other.squareX);
    std::swap(squareZ, other.squareZ);
    std::swap(level, other.level);
    std::swap(terrainState, other.terrainState);
    std::swap(wallState, other.wallState);
    std::swap(bucketState, other.bucketState);
    std::swap(tileState, other.tileState);
    icons.swap(other.icons);
}

MapSquareRecord& MapSquareList::Append(MapSquareRecord&& record)
{
    m_records.push_back(std::move(record));
    return m_records.back();
}

MapSquareRecord MapSquareList::TakeHead()
{
    // The record is moved out first because pop_front destroys the node; pointers to the old head
    // are invalid afterwards.
    MapSquareRecord head = std::move(m_records.front());
    m_records.pop_front();
    return head;
}

MapSquareRecord* MapSquareList::Find(int32_t squareX, int32_t squareZ)
{
    for (MapSquareRecord& record : m_records) {
        if (record.squareX == squareX && record.squareZ == squareZ)
            return &record;
    }
    return nullptr;
}

const MapSquareRecord* MapSquareList::Find(int32_t squareX, int32_t squareZ) const
{
    return const_cast<MapSquareList*>(this)->Find(squareX, squareZ);
}

int32_t MapSquareList::PriorityKey(const MapSquareRecord& record, int32_t centreX, int32_t centreZ,
                                   int32_t windowSquares)
{
    // With a window of 4 and a distance of 3, state 5 gives 3 - 140 = -137. A square at the centre
    // with state 4 gives -112 and so comes later, although it is nearer.
    return std::abs(record.squareX - centreX) + std::abs(record.squareZ - centreZ)
        - 7 * windowSquares * int32_t(record.terrainState);
}

// Sorting relinks the list's nodes without moving the records, so pointers from Find and Append
// stay valid.
void MapSquareList::SortByPriority(int32_t centreX, int32_t centreZ, int32_t windowSquares)
{
    // std::list::sort is a stable merge sort.
    m_records.sort([&](const MapSquareRecord& a, const MapSquareRecord& b) {
        return PriorityKey(a, centreX, centreZ, windowSquares) < PriorityKey(b, centreX, centreZ, windowSquares);
    });
}

}

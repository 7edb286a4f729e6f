#pragma once

#include "core/PooledObject.h"
#include "core/Vector.h"

#include <array>
#include <climits>
#include <cstdint>

namespace hvn {

class PacketBuffer;

// A filled outline a map element draws instead of its sprite: vertices in world units (512 per
// tile) relative to the element's point, a fill colour, a palette of edge colours with one index
// per vertex, and the triangles the fill is drawn with.
//
// Made while a map element is decoded (main thread); released on whichever thread drops the
// element's last reference. Polygons come from one shared pool of kPoolSlots (heap beyond it).
class MapElementPolygon {
public:
    static constexpr int32_t kPoolSlots = 256;
    using Handle = PooledObject<MapElementPolygon, kPoolSlots>;

    struct Point {
        int32_t x = 0;
        int32_t y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };

    [[nodiscard]] static Handle Create() { return Handle::Create(); }

    // The outline block: vertices, fill colour, edge colours and per-vertex edge indexes. A last
    // vertex equal to the first closes the outline and is dropped; the triangles are rebuilt.
    void DecodeOutline(PacketBuffer& in);
    // Rebuilds the triangle list from the points by ear clipping.
    void Triangulate();
    // The bounding box in tiles.
    void ComputeBounds();

    Vector<Point> points;
    int32_t minX = INT32_MAX;
    int32_t minY = INT32_MAX;
    int32_t maxX = INT32_MIN;
    int32_t maxY = INT32_MIN;
    // RGBA.
    uint32_t fillColour = 0;
    std::array<int32_t, 3> byteValues { -1, -1, -1 };
    Vector<uint32_t> edgeColours;
    // One per vertex read (the dropped closing vertex included).
    Vector<int32_t> edgeColourIndexes;
    // Vertex indexes, three per triangle.
    Vector<int32_t> triangles;
};

} // namespace hvn

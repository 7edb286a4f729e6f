#include "definitions/MapElementPolygon.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

namespace hvn {

namespace {

constexpr int32_t kWorldUnitsPerTile = 512;

// ARGB on the wire, RGBA in memory.
uint32_t RotateArgb(uint32_t v)
{
    return (v << 8) | (v >> 24);
}

struct WorkingVertex {
    int64_t x;
    int64_t y;
    int32_t index;
};

// Twice the signed area of (p, c, n), seen from n; its sign tells on which side c turns.
int64_t Turn(const WorkingVertex& p, const WorkingVertex& c, const WorkingVertex& n)
{
    return (p.x - n.x) * (c.y - n.y) - (c.x - n.x) * (p.y - n.y);
}

bool Below(int64_t v)
{
    return v < 0;
}

// q lies inside triangle (p, c, n) when it is on the same side of all three edges.
bool Inside(const WorkingVertex& q, const WorkingVertex& p, const WorkingVertex& c, const WorkingVertex& n)
{
    bool s1 = Below((q.x - c.x) * (p.y - c.y) - (q.y - c.y) * (p.x - c.x));
    bool s2 = Below((q.x - p.x) * (n.y - p.y) - (q.y - p.y) * (n.x - p.x));
    bool s3 = Below((q.x - n.x) * (c.y - n.y) - (q.y - n.y) * (c.x - n.x));
    return s1 == s2 && s2 == s3;
}

} // namespace

void MapElementPolygon::DecodeOutline(PacketBuffer& in)
{
    uint8_t count = in.ReadU8();
    if (!record::CountFits(in, count, 4))
        return;
    points.Clear();
    points.Resize(count);
    for (Point& point : points) {
        point.x = in.ReadS16() * kWorldUnitsPerTile;
        point.y = in.ReadS16() * kWorldUnitsPerTile;
    }
    fillColour = RotateArgb(in.ReadU32());
    uint8_t colours = in.ReadU8();
    if (!record::CountFits(in, colours, 4))
        return;
    edgeColours.Clear();
    edgeColours.Resize(colours);
    for (uint32_t& colour : edgeColours)
        colour = RotateArgb(in.ReadU32());
    if (!record::CountFits(in, count, 1))
        return;
    edgeColourIndexes.Clear();
    edgeColourIndexes.Resize(count);
    for (int32_t& index : edgeColourIndexes)
        index = in.ReadS8();
    if (!points.IsEmpty() && points.Back() == points[0])
        points.PopBack();
    Triangulate();
}

void MapElementPolygon::Triangulate()
{
    const size_t k = points.Size();
    Vector<WorkingVertex> work;
    work.Reserve(k);
    for (size_t i = 0; i < k; ++i)
        work.PushBack(WorkingVertex { points[i].x, points[i].y, int32_t(i) });
    triangles.Clear();
    if (k >= 3)
        triangles.Reserve((k - 2) * 3);

    // The winding is decided once from the whole outline: negative when more corners turn one
    // way than the other (straight corners count with the positive side).
    int32_t negative = 0;
    int32_t nonNegative = 0;
    for (size_t i = 0; i < k; ++i) {
        const WorkingVertex& p = work[(i + k - 1) % k];
        const WorkingVertex& n = work[(i + 1) % k];
        if (Turn(p, work[i], n) < 0)
            ++negative;
        else
            ++nonNegative;
    }
    const bool negativeWinding = negative > nonNegative;

    // Every pass either removes one vertex or ends the run, so there are at most k passes of
    // O(k²) each.
    while (work.Size() >= 3) {
        const size_t size = work.Size();
        bool clipped = false;
        for (size_t i = 0; i < size && !clipped; ++i) {
            const size_t pi = (i + size - 1) % size;
            const size_t ni = (i + 1) % size;
            const WorkingVertex& p = work[pi];
            const WorkingVertex& c = work[i];
            const WorkingVertex& n = work[ni];
            const int64_t turn = Turn(p, c, n);
            if (negativeWinding ? turn >= 0 : turn <= 0)
                continue;
            bool ear = true;
            for (size_t q = 0; q < size && ear; ++q) {
                if (q == pi || q == i || q == ni)
                    continue;
                if (Inside(work[q], p, c, n))
                    ear = false;
            }
            if (!ear)
                continue;
            if (negativeWinding) {
                triangles.PushBack(n.index);
                triangles.PushBack(c.index);
                triangles.PushBack(p.index);
            } else {
                triangles.PushBack(p.index);
                triangles.PushBack(c.index);
                triangles.PushBack(n.index);
            }
            for (size_t j = i; j + 1 < size; ++j)
                work[j] = work[j + 1];
            work.PopBack();
            clipped = true;
        }
        if (!clipped)
            break;
    }
}

void MapElementPolygon::ComputeBounds()
{
    for (const Point& point : points) {
        const int32_t x = point.x / kWorldUnitsPerTile;
        const int32_t y = point.y / kWorldUnitsPerTile;
        minX = x < minX ? x : minX;
        minY = y < minY ? y : minY;
        maxX = x > maxX ? x : maxX;
        maxY = y > maxY ? y : maxY;
    }
}

} // namespace hvn

// Map element polygons: the outline block, ear clipping checked against the shoelace area and
// point coverage, the bounding box and the pool.

#include "VectorInts.h"
#include "GoldenRecords.h"

#include "definitions/MapElementDefinition.h"
#include "definitions/MapElementPolygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using Point = MapElementPolygon::Point;

// The cross product of b - a and c - a, positive when the three points turn counter-clockwise. For
// (0,0), (2048,0), (2048,2048) it is 2048 * 2048 - 2048 * 0 = 4194304, twice the triangle's area.
double TwiceArea(const Point& a, const Point& b, const Point& c)
{
    return double(b.x - a.x) * double(c.y - a.y) - double(c.x - a.x) * double(b.y - a.y);
}

// Sums the cross product of each edge's end points. The sign of the sum depends on the winding,
// and fabs removes it, so both directions give the same area.
double ShoelaceArea(const Vector<Point>& points)
{
    double sum = 0;
    for (size_t i = 0; i < points.Size(); ++i) {
        const Point& a = points[i];
        // The modulo joins the last point to the first. With no points the loop does not run, so
        // there is no division by zero.
        const Point& b = points[(i + 1) % points.Size()];
        sum += double(a.x) * double(b.y) - double(b.x) * double(a.y);
    }
    return std::fabs(sum) / 2;
}

// True when the point lies strictly on the same side of all three edges, for either winding. A
// point exactly on an edge belongs to no triangle, which is why the sample points have to stay off
// the edges.
bool InTriangle(double x, double y, const Point& a, const Point& b, const Point& c)
{
    auto side = [&](const Point& p, const Point& q) { return (q.x - p.x) * (y - p.y) - (x - p.x) * (q.y - p.y); };
    double d1 = side(a, b);
    double d2 = side(b, c);
    double d3 = side(c, a);
    return (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
}

// Even-odd rule: each edge crossed by a ray towards larger x flips the answer, so concave outlines
// work too.
bool InPolygon(double x, double y, const Vector<Point>& points)
{
    bool inside = false;
    // j trails i by one and starts at the last point, which brings in the closing edge.
    for (size_t i = 0, j = points.Size() - 1; i < points.Size(); j = i++) {
        const Point& a = points[i];
        const Point& b = points[j];
        // The two ends are compared with the same strict test, so an edge counts only when its
        // ends lie on different sides of the ray. Horizontal edges drop out, which also keeps the
        // divisor from being zero.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / double(b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// The triangles' areas add up to the outline's, and every sample point (off every edge) inside
// the outline lies in exactly one triangle, every point outside in none.
void ExpectExactCover(const MapElementPolygon& polygon, size_t triangles)
{
    // A failed ASSERT leaves only this helper, and the calling test runs on. It comes first
    // because the loops below index three entries per triangle.
    ASSERT_EQ(polygon.triangles.Size(), triangles * 3);
    const Vector<Point>& p = polygon.points;
    double area = 0;
    for (size_t t = 0; t < triangles; ++t)
        area += std::fabs(TwiceArea(p[size_t(polygon.triangles[t * 3])], p[size_t(polygon.triangles[t * 3 + 1])],
                                    p[size_t(polygon.triangles[t * 3 + 2])])) / 2;
    // The area alone is not enough, since an overlap could make up for a gap of the same size. The
    // sampling below tells the two apart.
    EXPECT_DOUBLE_EQ(area, ShoelaceArea(p));
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (const Point& q : p) {
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
    // The step is 1/37 of the width in both directions. Starting x at a third and y at a fifth of
    // a step keeps the samples off the square's sides and diagonals: x = y would need 1/3 and 1/5
    // to differ by whole steps.
    const double step = double(maxX - minX) / 37.0;
    for (double x = minX + step / 3; x < maxX; x += step) {
        for (double y = minY + step / 5; y < maxY; y += step) {
            int covered = 0;
            for (size_t t = 0; t < triangles; ++t)
                covered += InTriangle(x, y, p[size_t(polygon.triangles[t * 3])], p[size_t(polygon.triangles[t * 3 + 1])],
                                      p[size_t(polygon.triangles[t * 3 + 2])]);
            // An inside point with a count of 0 is a gap, and 2 or more is an overlap.
            EXPECT_EQ(covered, InPolygon(x, y, p) ? 1 : 0) << x << "," << y;
        }
    }
}

// The returned reference points into e, so e has to outlive it. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
const MapElementPolygon& PolygonOf(MapElementDefinition& e, const char* record)
{
    EXPECT_EQ(DecodeBytes(e, GoldenRecord(record)), ArchiveStatus::Ready) << record;
    EXPECT_TRUE(e.polygon) << record;
    return *e.polygon;
}

TEST(MapElementPolygon, ClosedSquareDropsItsRepeatedVertex)
{
    MapElementDefinition e(nullptr, 1);
    const MapElementPolygon& polygon = PolygonOf(e, "mapelement-square-closed");
    ASSERT_EQ(polygon.points.Size(), 4u);
    EXPECT_EQ(polygon.points[2], (Point { 4 * 512, 4 * 512 }));
    // Five indexes for four points: dropping the repeated vertex does not shorten this list. 0 and
    // 1 are positions in the two edge colours below, and -1 is not.
    EXPECT_EQ(Ints(polygon.edgeColourIndexes), (std::vector<int32_t> { 0, 1, -1, 0, 1 }));
    EXPECT_EQ(polygon.fillColour, 0x102030FFu);
    // The colours are compared as signed integers, so 0xFF000080 appears as a negative number and
    // needs the cast.
    EXPECT_EQ(Ints(polygon.edgeColours), (std::vector<int32_t> { int32_t(0xFF000080u), int32_t(0x00FF007Fu) }));
    ExpectExactCover(polygon, 2);
    // Bounding box in tiles.
    EXPECT_EQ(polygon.minX, 0);
    // The points are in units of 512 per tile, so 4 * 512 gives 4.
    EXPECT_EQ(polygon.maxX, 4);
    EXPECT_EQ(polygon.minY, 0);
    EXPECT_EQ(polygon.maxY, 4);
}

TEST(MapElementPolygon, LShapeGivesFourTrianglesThatCoverItOnce)
{
    MapElementDefinition e(nullptr, 1);
    const MapElementPolygon& polygon = PolygonOf(e, "mapelement-l-shape");
    ASSERT_EQ(polygon.points.Size(), 6u);
    // A simple outline of n points splits into n - 2 triangles, here 6 - 2 = 4. A triangle laid
    // across the notch would cover samples outside the outline.
    ExpectExactCover(polygon, 4);
    EXPECT_EQ(polygon.byteValues, (std::array<int32_t, 3> { 7, 8, 9 }));
}

TEST(MapElementPolygon, TrianglesTurnOneWayWhateverTheWinding)
{
    // Both squares give two triangles; the vertex order of each follows the outline's winding so
    // that every triangle turns counter-clockwise.
    for (const char* record : { "mapelement-square-closed", "mapelement-square-clockwise" }) {
        MapElementDefinition e(nullptr, 1);
        const MapElementPolygon& polygon = PolygonOf(e, record);
        ExpectExactCover(polygon, 2);
        const Vector<Point>& p = polygon.points;
        for (size_t t = 0; t < 2; ++t) {
            double triangle = TwiceArea(p[size_t(polygon.triangles[t * 3])], p[size_t(polygon.triangles[t * 3 + 1])],
                                        p[size_t(polygon.triangles[t * 3 + 2])]);
            // ExpectExactCover accepts either winding, so the direction needs this check of its
            // own.
            EXPECT_GT(triangle, 0) << record << " triangle " << t;
        }
    }
}

// The polygon itself must still be there; only its triangle list is empty.
TEST(MapElementPolygon, DegenerateOutlinesGiveNoTriangle)
{
    for (const char* record : { "mapelement-collinear", "mapelement-no-vertices" }) {
        MapElementDefinition e(nullptr, 1);
        const MapElementPolygon& polygon = PolygonOf(e, record);
        EXPECT_TRUE(polygon.triangles.IsEmpty()) << record;
    }
}

TEST(MapElementPolygon, StarOf255VerticesIsFullyTriangulated)
{
    // The largest outline a record holds, with every other vertex reflex: every pass must scan
    // far for an ear, and the run still ends with all 253 triangles.
    MapElementPolygon::Handle polygon = MapElementPolygon::Create();
    for (int32_t i = 0; i < 255; ++i) {
        const double angle = 2.0 * 3.14159265358979 * i / 255.0;
        // Even vertices lie on the outer radius and odd ones on the inner. As 255 is odd, vertices
        // 254 and 0 are both outer neighbours.
        const double radius = i % 2 == 0 ? 20000.0 : 12000.0;
        polygon->points.PushBack(Point { int32_t(std::lround(radius * std::cos(angle))),
                                         int32_t(std::lround(radius * std::sin(angle))) });
    }
    // A polygon built by hand has to be triangulated explicitly, while the decoded ones above
    // already come with their triangles.
    polygon->Triangulate();
    ExpectExactCover(*polygon, 253);
}

TEST(MapElementPolygon, PoolFallsBackToTheHeap)
{
    std::vector<MapElementPolygon::Handle> held;
    // Slots may already be in use when the test starts, so it fills only the remaining ones and
    // later expects this count again, not 0.
    const int32_t alreadyTaken = MapElementPolygon::Handle::Pool::Count();
    for (int32_t i = alreadyTaken; i < MapElementPolygon::kPoolSlots; ++i) {
        held.push_back(MapElementPolygon::Create());
        EXPECT_FALSE(held.back().IsFromHeap());
    }
    MapElementPolygon::Handle extra = MapElementPolygon::Create();
    EXPECT_TRUE(extra.IsFromHeap());
    // The heap object must start with the same defaults as a pooled one. INT32_MAX lets any first
    // point lower the minimum.
    EXPECT_EQ(extra->minX, INT32_MAX);
    EXPECT_EQ(extra->byteValues[0], -1);
    held.clear();
    // The extra handle is still alive here but takes no slot, so it does not count.
    EXPECT_EQ(MapElementPolygon::Handle::Pool::Count(), alreadyTaken);
}

} // namespace

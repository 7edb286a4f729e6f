// The screen-space pick: segment and rectangle tests, the projection of a part's vertices and
// the pick of a model's triangles by a point or a segment.
#include "core/Matrix44.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ModelPick.h"
#include "models/PoseBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace hvn {
namespace {

TEST(ModelPickTest, SegmentsIntersect)
{
    struct Row {
        PickPoint a, b, c, d;
        bool expected;
        const char* what;
    };
    const Row rows[] = {
        { {0, 0}, {4, 4}, {0, 4}, {4, 0}, true, "crossing" },
        { {0, 0}, {4, 0}, {2, 0}, {2, 3}, true, "one end on the other segment" },
        { {0, 0}, {4, 0}, {4, 0}, {6, 2}, true, "shared end point" },
        { {0, 0}, {4, 0}, {2, 0}, {6, 0}, true, "collinear overlap" },
        { {0, 0}, {4, 0}, {5, 0}, {6, 0}, false, "collinear, disjoint" },
        { {0, 0}, {4, 0}, {0, 1}, {4, 1}, false, "parallel" },
        { {0, 0}, {4, 4}, {3, 0}, {5, 1}, false, "apart" },
        { {0, 0}, {4, 0}, {2, 1}, {2, 3}, false, "would meet only if extended" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SegmentsIntersect2D(row.a, row.b, row.c, row.d), row.expected) << row.what;
        EXPECT_EQ(SegmentsIntersect2D(row.c, row.d, row.a, row.b), row.expected) << row.what << " (swapped)";
    }
}

TEST(ModelPickTest, RectangleAgainstSegment)
{
    const PickRect rect {10, 10, 20, 10}; // x 10 .. 30, y 10 .. 20
    struct Row {
        PickPoint p, q;
        bool expected;
        const char* what;
    };
    const Row rows[] = {
        { {0, 0}, {5, 30}, false, "both left" },
        { {31, 0}, {40, 30}, false, "both right" },
        { {0, 5}, {40, 9}, false, "both below" },
        { {0, 21}, {40, 25}, false, "both above" },
        { {15, 15}, {16, 16}, true, "inside" },
        { {30, 20}, {40, 40}, true, "end on the corner (bounds included)" },
        { {0, 15}, {40, 15}, true, "through, ends outside" },
        { {20, 0}, {20, 40}, true, "through bottom and top" },
        { {0, 14}, {14, 0}, false, "cuts the corner's box but not the rectangle" },
        { {5, 20}, {20, 5}, true, "cuts the corner" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(PickRect::IntersectsSegment(rect, row.p, row.q), row.expected) << row.what;
}

// A model of one mesh part with float positions; a 100 x 100 viewport in which the identity
// view-projection puts (x, y) at (50 (x + 1), 50 (y + 1)).
struct PickFixture {
    PickFixture()
    {
        model.meshParts.PushBack(MeshPartRef::Create(&model, uint16_t(1)));
        query.viewportWidth = 100;
        query.viewportHeight = 100;
    }
    MeshGeometry& Geometry() { return *model.meshParts[0]->geometry; }
    void Vertex(float x, float y, float z = 0.0f, uint8_t bone = 0)
    {
        Geometry().positions.PushBack(VertexPosition {x, y, z, bone, 0, {0, 0}});
    }
    void Triangle(uint16_t a, uint16_t b, uint16_t c)
    {
        Geometry().indexLists[0].PushBack(a);
        Geometry().indexLists[0].PushBack(b);
        Geometry().indexLists[0].PushBack(c);
    }
    bool PickPointAt(float x, float y, bool firstHit = false)
    {
        query.pointMode = true;
        query.point = {x, y};
        return model.PickTest(query, Matrix44 {}, firstHit);
    }
    bool PickSegment(PickPoint a, PickPoint b)
    {
        query.pointMode = false;
        query.segmentStart = a;
        query.segmentEnd = b;
        return model.PickTest(query, Matrix44 {}, false);
    }
    Model model;
    PickQuery query;
};

TEST(ModelPickTest, PointsInsideHitInEitherWindingAndEdgesDoNot)
{
    // Screen corners (25, 25), (75, 25), (50, 75).
    PickFixture counter;
    counter.Vertex(-0.5f, -0.5f);
    counter.Vertex(0.5f, -0.5f);
    counter.Vertex(0.0f, 0.5f);
    counter.Triangle(0, 1, 2);
    PickFixture clockwise;
    clockwise.Vertex(-0.5f, -0.5f);
    clockwise.Vertex(0.5f, -0.5f);
    clockwise.Vertex(0.0f, 0.5f);
    clockwise.Triangle(0, 2, 1);

    struct Row {
        float x, y;
        bool expected;
        const char* what;
    };
    const Row rows[] = {
        { 50, 40, true, "inside" },
        { 50, 25, false, "on the bottom edge" },
        { 25, 25, false, "on a corner" },
        { 10, 40, false, "outside the rectangle" },
        { 30, 70, false, "inside the rectangle, outside the triangle" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(counter.PickPointAt(row.x, row.y), row.expected) << row.what;
        EXPECT_EQ(clockwise.PickPointAt(row.x, row.y), row.expected) << row.what << " (clockwise)";
    }
    // The rectangle alone answers with first hit, bounds included.
    EXPECT_TRUE(counter.PickPointAt(30, 70, true));
    EXPECT_TRUE(counter.PickPointAt(75, 75, true));
    EXPECT_FALSE(counter.PickPointAt(76, 75, true));
    // The query's model matrices are the ones given.
    EXPECT_EQ(counter.query.modelViewProjection, Matrix44 {});

    counter.Geometry().notPickable = 1;
    EXPECT_FALSE(counter.PickPointAt(50, 40));
}

TEST(ModelPickTest, SegmentsHitByCrossingAnEdgeOnly)
{
    PickFixture f;
    f.Vertex(-0.5f, -0.5f);
    f.Vertex(0.5f, -0.5f);
    f.Vertex(0.0f, 0.5f);
    f.Triangle(0, 1, 2);
    EXPECT_FALSE(f.PickSegment({45, 35}, {55, 45})) << "wholly inside";
    EXPECT_TRUE(f.PickSegment({50, 40}, {50, 10})) << "crosses the bottom edge";
    EXPECT_TRUE(f.PickSegment({0, 50}, {100, 50})) << "through";
    EXPECT_FALSE(f.PickSegment({0, 90}, {100, 90})) << "above";
}

TEST(ModelPickTest, VerticesBehindTheCameraAndBadIndicesSkipTheirTriangles)
{
    // w = z: vertices at z 1 are in front, at z -1 behind.
    PickFixture f;
    f.query.viewProjection.m[11] = 1.0f;
    f.query.viewProjection.m[15] = 0.0f;
    f.Vertex(-0.5f, -0.5f, 1.0f);
    f.Vertex(0.5f, -0.5f, 1.0f);
    f.Vertex(0.0f, 0.5f, 1.0f);
    f.Vertex(0.0f, 0.9f, -1.0f);
    f.Triangle(0, 1, 3); // one corner behind: never hit
    EXPECT_FALSE(f.PickPointAt(50, 30));
    EXPECT_EQ(f.query.projected[3].x, PickQuery::kUnprojected);
    f.Triangle(0xFFFF, 1, 2); // an index past the vertices: skipped
    EXPECT_FALSE(f.PickPointAt(50, 40));
    f.Triangle(0, 1, 2);
    EXPECT_TRUE(f.PickPointAt(50, 40));

    // Every vertex behind: the empty rectangle, and the part is skipped even with first hit.
    PickFixture behind;
    behind.query.viewProjection = f.query.viewProjection;
    behind.query.modelViewProjection = f.query.viewProjection;
    behind.Vertex(-0.5f, -0.5f, -1.0f);
    behind.Vertex(0.5f, -0.5f, -1.0f);
    behind.Vertex(0.0f, 0.5f, -1.0f);
    behind.Triangle(0, 1, 2);
    behind.query.indexRanges.assign(1, PickIndexRange {0, 3});
    const MeshGeometry& g = behind.Geometry();
    const PickRect rect = ProjectMeshToScreen(behind.query, {g.positions.Data(), g.positions.Size()},
                                              {g.indexLists[0].Data(), g.indexLists[0].Size()}, 0, 1.0f, 3, false, false);
    EXPECT_EQ(rect.x, 3.4028235e38f);
    EXPECT_EQ(rect.y, 3.4028235e38f);
    EXPECT_EQ(rect.width, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(rect.height, -std::numeric_limits<float>::infinity());
    EXPECT_FALSE(behind.PickPointAt(50, 40, true));
}

TEST(ModelPickTest, SkinnedVerticesUseTheirBoneAndABoneWithoutMatrixIsSkipped)
{
    PickFixture f;
    f.Vertex(-0.5f, -0.5f, 0.0f, 0);
    f.Vertex(0.5f, -0.5f, 0.0f, 1);
    f.Vertex(0.0f, 0.5f, 0.0f, 7);
    f.Triangle(0, 1, 2);
    BoneTransform bones[2] = {BoneTransform::Identity(), BoneTransform::Identity()};
    bones[1].translation[0] = 0.2f; // bone 1 moves its vertices 10 pixels right
    f.query.model = Matrix44 {};
    f.query.ComputeBoneMatrices(bones);
    f.query.indexRanges.assign(1, PickIndexRange {0, 3});
    const MeshGeometry& g = f.Geometry();
    const PickRect rect = ProjectMeshToScreen(f.query, {g.positions.Data(), g.positions.Size()},
                                              {g.indexLists[0].Data(), g.indexLists[0].Size()}, 0, 1.0f, 3, true, false);
    EXPECT_FLOAT_EQ(f.query.projected[0].x, 25.0f);
    EXPECT_FLOAT_EQ(f.query.projected[1].x, 85.0f);
    EXPECT_EQ(f.query.projected[2].x, PickQuery::kUnprojected); // bone 7 has no matrix
    EXPECT_FLOAT_EQ(rect.x, 25.0f);
    EXPECT_FLOAT_EQ(rect.width, 60.0f);
    EXPECT_FALSE(PickTriangles(f.query, {g.indexLists[0].Data(), g.indexLists[0].Size()}, 0));
}

// Sub-meshes of a group model: id 7 owns triangles 0-1 and 4 (two records), id 9 triangle 2 and
// id 8 triangles 2 and 3, the second record's indices reaching past its vertex span (vertex 11).
struct SubMeshFixture : PickFixture {
    SubMeshFixture()
    {
        for (int t = 0; t < 5; ++t) {
            const float x = -0.9f + 0.35f * float(t);
            Vertex(x, -0.5f);
            Vertex(x + 0.3f, -0.5f);
            Vertex(x + 0.15f, 0.5f);
            Triangle(uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2));
        }
        Record(7, 0, 6, 0, 6);
        Record(9, 6, 9, 6, 9);
        Record(8, 6, 9, 6, 9);
        Record(8, 9, 12, 9, 11); // vertex 11 lies outside the records' span [6, 11)
        Record(7, 12, 15, 12, 15);
    }
    void Record(int32_t id, uint32_t firstIndex, uint32_t endIndex, uint32_t firstVertex, uint32_t endVertex)
    {
        DrawRange range;
        range.modelId = id;
        range.indexRanges[0] = {firstIndex, endIndex};
        range.vertexRange = {firstVertex, endVertex};
        model.meshParts[0]->drawRanges.PushBack(range);
    }
    bool PickSubMesh(float x, float y, int32_t id)
    {
        query.pointMode = true;
        query.point = {x, y};
        return model.PickTestSubMesh(query, Matrix44 {}, id);
    }
};

TEST(ModelPickTest, PointsPastASubMeshVertexSpanNeverHitWithPointsOfAnEarlierTest)
{
    // (65, 40) lies in triangle 3 (screen corners (57.5, 25), (72.5, 25), (65, 75)) and in the
    // rectangle of sub-mesh 8's vertices 6..10, outside triangle 2.
    SubMeshFixture f;
    EXPECT_TRUE(f.PickSubMesh(65.0f, 40.0f, -1)) << "the whole model holds the triangle";
    // An earlier test (of this or another entity) left a point in the query's array where this
    // sub-mesh's span would put vertex 11 (slot 5 past its first vertex 6): the vertex lies
    // outside the span, is not projected, and the triangle is untestable.
    f.query.projected[5] = f.query.projected[11];
    EXPECT_FALSE(f.PickSubMesh(65.0f, 40.0f, 8));
    EXPECT_TRUE(f.PickSubMesh(47.0f, 40.0f, 8)) << "triangle 2 of the same sub-mesh";
    PickProjectionCache cache;
    f.query.projectionCache = &cache;
    EXPECT_TRUE(f.PickSubMesh(65.0f, 40.0f, -1));
    EXPECT_FALSE(f.PickSubMesh(65.0f, 40.0f, 8));
    EXPECT_TRUE(f.PickSubMesh(47.0f, 40.0f, 8));
}

// The projection cache of a pick step run gives every answer that projecting each test afresh
// gives: random perspective cameras (vertices behind the camera and past the near limit
// included), points and segments, sub-mesh ids (with ones that match no record), one cache over
// the whole run while the matrix changes between rounds and comes back.
TEST(ModelPickTest, TheStepsProjectionCacheAnswersAsProjectingEachTestAfresh)
{
    SubMeshFixture f;
    // A fifth of the vertices are pulled toward or behind the camera.
    std::mt19937 random(154);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (VertexPosition& v : f.Geometry().positions)
        v.z = unit(random) < -0.6f ? -2.0f * std::fabs(unit(random)) : unit(random);
    PickQuery fresh;
    fresh.viewportWidth = 100;
    fresh.viewportHeight = 100;
    PickQuery cached = fresh;
    PickProjectionCache cache;
    cached.projectionCache = &cache;
    const int32_t ids[] = {-1, 7, 8, 9, 3};
    int hits = 0;
    int misses = 0;
    for (int round = 0; round < 60; ++round) {
        Matrix44 viewProjection;
        viewProjection.m[0] = 1.0f + 0.3f * float(round % 3);
        viewProjection.m[5] = 1.0f + 0.2f * float(round % 2);
        viewProjection.m[11] = 0.5f; // w = 0.5 z + 1: behind below z = -2
        viewProjection.m[14] = float(round % 4) * 0.1f;
        viewProjection.m[15] = 1.0f;
        viewProjection.m[10] = -1.0f + float(round % 5) * 0.5f;
        fresh.viewProjection = viewProjection;
        cached.viewProjection = viewProjection;
        for (int pick = 0; pick < 40; ++pick) {
            const bool pointMode = pick % 3 != 0;
            const PickPoint a {50.0f + 50.0f * unit(random), 50.0f + 50.0f * unit(random)};
            const PickPoint b {50.0f + 50.0f * unit(random), 50.0f + 50.0f * unit(random)};
            for (PickQuery* query : {&fresh, &cached}) {
                query->pointMode = pointMode;
                query->point = a;
                query->segmentStart = a;
                query->segmentEnd = b;
            }
            for (int32_t id : ids) {
                const Matrix44 matrix;
                const bool expected = f.model.PickTestSubMesh(fresh, matrix, id);
                EXPECT_EQ(f.model.PickTestSubMesh(cached, matrix, id), expected)
                    << "round " << round << " pick " << pick << " id " << id;
                (expected ? hits : misses) += 1;
            }
        }
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);
}

// With the identity as view-projection a point's screen position is ((x + 1) / 2 * w, (y + 1) / 2 * h),
// y upwards as the pick's points are.
TEST(ModelPickTest, ThePickBoxCoversItsCornersOnScreenAndNothingBehindTheEye)
{
    PickQuery query;
    query.viewportWidth = 200.0f;
    query.viewportHeight = 100.0f;
    // x -0.25..0.25 and y -0.5..0.3: screen x 75..125, y 25..65.
    const Vector3f min { -0.25f, -0.5f, 0.0f };
    const Vector3f max { 0.25f, 0.3f, 0.0f };
    struct Case {
        float x0, y0, x1, y1;
        bool hit;
    } cases[] = {
        // Points, the rectangle's bounds included.
        { 100, 50, 100, 50, true },  { 75, 65, 75, 65, true },    { 125, 25, 125, 25, true },
        { 74, 50, 74, 50, false },   { 100, 66, 100, 66, false }, { 100, 24, 100, 24, false },
        // Segments: across the left edge, beside a corner, above the box, across the bottom.
        { 70, 50, 80, 50, true },    { 70, 20, 74, 24, false },   { 90, 80, 110, 70, false },
        { 90, 20, 110, 30, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
        query.pointMode = c.x0 == c.x1 && c.y0 == c.y1;
        query.point = { c.x0, c.y0 };
        query.segmentStart = { c.x0, c.y0 };
        query.segmentEnd = { c.x1, c.y1 };
        EXPECT_EQ(PickBoxTest(query, min, max), c.hit);
    }
    // An empty box answers nothing.
    query.pointMode = true;
    query.point = { 100, 50 };
    EXPECT_FALSE(PickBoxTest(query, max, min));
    // Every corner behind the eye (w = -1): no rectangle, no pick.
    query.viewProjection.m[15] = -1.0f;
    EXPECT_FALSE(PickBoxTest(query, min, max));
}

} // namespace
} // namespace hvn

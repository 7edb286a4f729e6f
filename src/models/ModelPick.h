#pragma once

#include "core/Matrix44.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class Model;
struct BoneTransform;
struct PackedPosition;
struct VertexPosition;

// A point on the screen in pixels.
struct PickPoint {
    float x = 0.0f;
    float y = 0.0f;
};

// The screen rectangle of a projected mesh part (the app's window geometry is ScreenRect).
struct PickRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    // True when the segment pq touches the rectangle, bounds included.
    [[nodiscard]] static bool IntersectsSegment(const PickRect& rect, PickPoint p, PickPoint q);
};

// True when the segments ab and cd share a point (a collinear overlap or a touching end counts).
[[nodiscard]] bool SegmentsIntersect2D(PickPoint a, PickPoint b, PickPoint c, PickPoint d);

// [first, end) of a triangle index list.
struct PickIndexRange {
    uint32_t first = 0;
    uint32_t end = 0;
};

// One pick of the mouse point (point mode) or of a screen segment against the entities' models.
// One query per pick worker, reused from entity to entity: its arrays only grow.
struct PickQuery {
    // The projected point of a vertex that is behind the camera or was not projected.
    static constexpr float kUnprojected = -999999.0f;

    // Written by the tests: the model matrix, and it combined with the view-projection.
    Matrix44 modelViewProjection;
    Matrix44 viewProjection;
    Matrix44 model;
    float originX = 0.0f;
    float originY = 0.0f;
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    PickPoint point;
    PickPoint segmentStart;
    PickPoint segmentEnd;
    bool pointMode = true;
    // Per bone slot: the bone's transform combined with the model-view-projection.
    std::vector<Matrix44> boneMatrices;
    // Screen position per vertex of the current vertex span (index − first vertex).
    std::vector<PickPoint> projected;
    std::vector<PickIndexRange> indexRanges;

    // boneMatrices[i] = bone i x model x view-projection (row vectors), for every bone given.
    void ComputeBoneMatrices(std::span<const BoneTransform> bones);
};

// Projects every vertex that the query's index ranges name, (x, y, z) x vertexScale through the
// model-view-projection (or, skinned, through the bone matrix of the vertex's bone slot), and
// answers the rectangle around the visible ones: (3.4028235e38, 3.4028235e38, -inf, -inf) when
// none is. Visible means clip w >= 0 and z / w >= -1; the others, vertices outside
// [firstVertex, endVertex) or past the vertex array, and skinned vertices whose bone has no matrix
// are stored as kUnprojected. Unless keepCache, the projected array first holds at least
// endVertex − firstVertex entries (a smaller one is replaced by zeros). Indices past the index
// list end their range. Any thread with its own query.
PickRect ProjectMeshToScreen(PickQuery& query, std::span<const PackedPosition> vertices, std::span<const uint16_t> indices,
                             uint32_t firstVertex, float vertexScale, uint32_t endVertex, bool skinned, bool keepCache);
PickRect ProjectMeshToScreen(PickQuery& query, std::span<const VertexPosition> vertices, std::span<const uint16_t> indices,
                             uint32_t firstVertex, float vertexScale, uint32_t endVertex, bool skinned, bool keepCache);

// The triangles of the query's index ranges against its point or segment: a point hits when it
// lies strictly inside a triangle (either winding); a segment hits when it crosses a triangle's
// edge. Triangles with a vertex not projected are skipped.
[[nodiscard]] bool PickTriangles(const PickQuery& query, std::span<const uint16_t> indices, uint32_t firstVertex);

} // namespace hvn

#pragma once

#include "core/Matrix44.h"
#include "core/Vector3f.h"

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace hvn {

class Model;
class PickProjectionCache;
struct BoneTransform;
class MeshPart;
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
    // Borrowed from the pick step running the tests, or null: Model::PickTestSubMesh then
    // projects each unposed vertex once for all the items of a group that the step tests.
    PickProjectionCache* projectionCache = nullptr;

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
// edge. Triangles with a vertex outside [firstVertex, endVertex) or not projected are skipped
// (the projected array may still hold another mesh's points past the span).
[[nodiscard]] bool PickTriangles(const PickQuery& query, std::span<const uint16_t> indices, uint32_t firstVertex,
                                 uint32_t endVertex = UINT32_MAX);

// Whether the model has triangles to pick yet: a mesh with vertices and indices. A model
// still loading has none, and a pick then falls back on the box that stands for its entity.
[[nodiscard]] bool HasPickTriangles(const Model& model);

// The scratch query of the calling thread, with the screen set-up and the point or segment of
// `query`: tests that get the step's query read-only fill their arrays here, reused from entity
// to entity on the same worker.
[[nodiscard]] PickQuery& PickScratchFor(const PickQuery& query);

// The box (world min and max corners) against the query's point or segment, in the query's
// screen (y upwards): the rectangle around its eight projected corners holds the point (bounds
// included), or the segment touches it. False when a corner lies at or behind the eye, or for an
// empty box. Any thread.
[[nodiscard]] bool PickBoxTest(const PickQuery& query, const Vector3f& min, const Vector3f& max);

// Screen points of unposed mesh parts' vertices for one run of a pick step: a vertex is projected
// the first time a test names it and read back by every later test of the same mesh part under
// the same model-view-projection and viewport (the items of a group share their model). It also
// keeps each part's draw ranges indexed by sub-mesh id and the rectangle of the last index ranges
// asked. Valid only while the parts it has seen stay unchanged, as during the pick pass; one per
// worker, never shared.
class PickProjectionCache {
public:
    struct Entry {
        Matrix44 modelViewProjection;
        float viewportWidth = 0.0f;
        float viewportHeight = 0.0f;
        // Per vertex of the part's geometry; a point is valid once its done byte is 1.
        std::vector<PickPoint> points;
        std::vector<uint8_t> done;
        // (sub-mesh id, draw range index), ordered by id and then by index.
        std::vector<std::pair<int32_t, uint32_t>> rangesById;
        bool rangesIndexed = false;
        // The rectangle of the last ranges and vertex span asked.
        std::vector<PickIndexRange> rectRanges;
        uint32_t rectFirstVertex = 0;
        uint32_t rectEndVertex = 0;
        PickRect rect;
        bool hasRect = false;
        // Every index of those ranges names a visible vertex inside the span: the triangle test
        // needs no checks.
        bool allUsable = false;
    };

    // The entry of the mesh part, emptied first when the matrix or the viewport differ from the
    // ones it was filled under; its arrays hold vertexCount points.
    [[nodiscard]] Entry& Find(const MeshPart* meshPart, const Matrix44& modelViewProjection, float viewportWidth,
                              float viewportHeight, uint32_t vertexCount);

private:
    std::unordered_map<const MeshPart*, Entry> m_entries;
    const MeshPart* m_lastPart = nullptr;
    Entry* m_last = nullptr;
};

} // namespace hvn

/*
 * Answers whether a screen point or screen segment hits a model, by projecting mesh vertices to
 * pixels and testing in 2D. The model tests set the matrices on the query, choose index ranges,
 * project the vertices those name, reject the part by its screen rectangle and only then walk
 * triangles. Projected points live either in the query's own array, offset by the first vertex, or
 * in a cache entry per mesh part, indexed by absolute vertex number. Projection must run before
 * the triangle walk with the same ranges and vertex span, because the walk only reads the stored
 * points.
 */
#include "models/ModelPick.h"

#include "core/Vector4f.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/PoseBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace hvn {

namespace {

// 0 collinear, 1 clockwise, 2 counter-clockwise: where r lies against pq.
int Orientation(PickPoint p, PickPoint q, PickPoint r)
{
    const float value = (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y);
    // The comparison is exact, so only a product difference of precisely zero counts as collinear.
    // With p (0,0), q (1,0) and r (1,1) the value is 0 - 1 = -1, which gives 2, counter-clockwise
    // with y upwards.
    if (value == 0.0f)
        return 0;
    return value > 0.0f ? 1 : 2;
}

// r inside the axis-aligned box of pq, bounds included.
bool WithinBox(PickPoint p, PickPoint q, PickPoint r)
{
    // This says that r lies on the segment only if r is already known to be collinear with pq;
    // callers check for orientation 0 first.
    return r.x >= std::min(p.x, q.x) && r.x <= std::max(p.x, q.x) && r.y >= std::min(p.y, q.y)
           && r.y <= std::max(p.y, q.y);
}

// Lays the bone out for row vectors: the linear part fills the first three rows and the
// translation the fourth. Elements 3, 7, 11 and 15 are not written, so they keep whatever a
// default-constructed Matrix44 holds.
Matrix44 ToMatrix(const BoneTransform& bone)
{
    Matrix44 m;
    m.m[0] = bone.linear[0], m.m[1] = bone.linear[1], m.m[2] = bone.linear[2];
    m.m[4] = bone.linear[3], m.m[5] = bone.linear[4], m.m[6] = bone.linear[5];
    m.m[8] = bone.linear[6], m.m[9] = bone.linear[7], m.m[10] = bone.linear[8];
    m.m[12] = bone.translation[0], m.m[13] = bone.translation[1], m.m[14] = bone.translation[2];
    return m;
}

// Makes one pass over the index ranges, storing each vertex's screen point and growing the
// rectangle together. A vertex named by several triangles is projected again each time, with the
// same result.
template <typename Vertex>
PickRect Project(PickQuery& query, std::span<const Vertex> vertices, std::span<const uint16_t> indices,
                 uint32_t firstVertex, float scale, uint32_t endVertex, bool skinned, bool keepCache)
{
    // An end at or below the first vertex gives 0 here instead of wrapping to a huge unsigned
    // size.
    const uint32_t span = endVertex > firstVertex ? endVertex - firstVertex : 0;
    // The array is replaced only when too small, so a larger one keeps points from earlier meshes.
    // Those are harmless to a triangle walk over the same ranges, since each vertex named inside
    // the span is overwritten below.
    if (!keepCache && query.projected.size() < span)
        query.projected.assign(span, PickPoint {});

    constexpr float kHuge = std::numeric_limits<float>::max();
    float minX = kHuge;
    float minY = kHuge;
    float maxX = -kHuge;
    float maxY = -kHuge;
    bool any = false;
    const float halfWidth = query.viewportWidth * 0.5f;
    const float halfHeight = query.viewportHeight * 0.5f;
    for (const PickIndexRange& range : query.indexRanges) {
        const uint32_t end = std::min<uint64_t>(range.end, indices.size());
        for (uint32_t i = range.first; i < end; ++i) {
            const uint32_t index = indices[i];
            if (index < firstVertex || index >= endVertex)
                continue;
            const size_t slot = index - firstVertex;
            // With keepCache the array may be shorter than the span; a vertex past its end still
            // widens the rectangle but is not stored.
            PickPoint* stored = slot < query.projected.size() ? &query.projected[slot] : nullptr;
            const Matrix44* matrix = &query.modelViewProjection;
            // A null matrix marks a vertex that cannot be projected: its index is past the vertex
            // array or its bone slot has no matrix.
            if (index >= vertices.size()) {
                matrix = nullptr;
            } else if (skinned) {
                const uint32_t bone = vertices[index].boneSlot;
                matrix = bone < query.boneMatrices.size() ? &query.boneMatrices[bone] : nullptr;
            }
            // The starting w of -1 makes a vertex without a matrix fail the visibility test below,
            // so it takes the same path as one behind the camera.
            Vector4f clip {0.0f, 0.0f, 0.0f, -1.0f};
            if (matrix != nullptr) {
                const Vertex& v = vertices[index];
                clip = Matrix44::Transform(Vector4f {float(v.x) * scale, float(v.y) * scale, float(v.z) * scale, 1.0f},
                                           *matrix);
            }
            // Both comparisons are negated so that a NaN also counts as not visible. For example z
            // = -3 with w = 2 gives -1.5, below -1, and the vertex is rejected.
            if (!(clip.w >= 0.0f) || !(clip.z / clip.w >= -1.0f)) {
                if (stored != nullptr)
                    *stored = {PickQuery::kUnprojected, PickQuery::kUnprojected};
                continue;
            }
            // Maps -1..1 to 0..viewport size with y upwards. In a viewport 800 wide, clip x = 1
            // and w = 2 give 400 * (0.5 + 1) = 600.
            const PickPoint screen {halfWidth * (clip.x / clip.w + 1.0f), halfHeight * (clip.y / clip.w + 1.0f)};
            if (stored != nullptr)
                *stored = screen;
            any = true;
            minX = std::min(minX, screen.x);
            minY = std::min(minY, screen.y);
            maxX = std::max(maxX, screen.x);
            maxY = std::max(maxY, screen.y);
        }
    }
    // The infinite negative size puts the right and top edges at -inf, so the later rectangle
    // tests reject every ordinary point and segment without a special case.
    if (!any)
        return {kHuge, kHuge, -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    return {minX, minY, maxX - minX, maxY - minY};
}

bool Visible(PickPoint p)
{
    // The marker is compared exactly, and one coordinate equal to it is enough to make the point
    // unusable.
    return p.x != PickQuery::kUnprojected && p.y != PickQuery::kUnprojected;
}

bool PointInside(PickPoint m, PickPoint a, PickPoint b, PickPoint c)
{
    // Each value is the cross product of one edge with the vector from an end of that edge to m,
    // so its sign tells the side. For a (0,0), b (4,0), c (0,4) and m (1,1) they are 4, 8 and 4:
    // inside. Swapping b and c makes all three negative, which also counts as inside.
    const float e1 = (m.y - b.y) * (b.x - a.x) - (m.x - b.x) * (b.y - a.y);
    const float e2 = (m.y - c.y) * (c.x - b.x) - (m.x - c.x) * (c.y - b.y);
    const float e3 = (m.y - a.y) * (a.x - c.x) - (a.y - c.y) * (m.x - a.x);
    // The strict signs make a point exactly on an edge a miss, and a triangle collapsed to a line
    // can never be hit.
    return (e1 > 0.0f && e2 > 0.0f && e3 > 0.0f) || (e1 < 0.0f && e2 < 0.0f && e3 < 0.0f);
}

bool SegmentCrosses(PickPoint p, PickPoint q, PickPoint a, PickPoint b, PickPoint c)
{
    // The triangle's bounding box gives a cheap rejection when both segment ends lie beyond the
    // same side, which spares the three edge tests.
    const float left = std::min({a.x, b.x, c.x});
    const float right = std::max({a.x, b.x, c.x});
    const float bottom = std::min({a.y, b.y, c.y});
    const float top = std::max({a.y, b.y, c.y});
    if ((p.x < left && q.x < left) || (p.x > right && q.x > right) || (p.y < bottom && q.y < bottom)
        || (p.y > top && q.y > top))
        return false;
    // Only the edges are tested, so a segment lying wholly inside the triangle does not count as a
    // hit.
    return SegmentsIntersect2D(p, q, a, b) || SegmentsIntersect2D(p, q, b, c) || SegmentsIntersect2D(p, q, a, c);
}


constexpr float kHugeFloat = std::numeric_limits<float>::max();

bool RectContains(const PickRect& rect, PickPoint p)
{
    return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

// One vertex through the cache entry: projected on first use exactly as Project does (positions
// times scale through the model-view-projection; behind the camera or past the near limit gives
// kUnprojected).
template <typename Vertex>
PickPoint CachedPoint(PickProjectionCache::Entry& entry, std::span<const Vertex> vertices, float scale, uint32_t index)
{
    // The index must already be below both the vertex count and the size of the entry's arrays;
    // nothing is checked here. CachedRect filters indices before calling.
    if (entry.done[index] != 0)
        return entry.points[index];
    const Vertex& v = vertices[index];
    const Vector4f clip = Matrix44::Transform(
        Vector4f {float(v.x) * scale, float(v.y) * scale, float(v.z) * scale, 1.0f}, entry.modelViewProjection);
    PickPoint screen {PickQuery::kUnprojected, PickQuery::kUnprojected};
    if (clip.w >= 0.0f && clip.z / clip.w >= -1.0f)
        screen = {entry.viewportWidth * 0.5f * (clip.x / clip.w + 1.0f),
                  entry.viewportHeight * 0.5f * (clip.y / clip.w + 1.0f)};
    // A kUnprojected result is stored and marked done as well, so a vertex behind the camera is
    // not transformed again on later tests.
    entry.points[index] = screen;
    entry.done[index] = 1;
    return screen;
}

// The rectangle of the visible vertices the ranges name within [firstVertex, endVertex), as
// Project answers it, projecting through the entry.
// Also sets the entry's allUsable for these ranges.
template <typename Vertex>
PickRect CachedRect(PickProjectionCache::Entry& entry, std::span<const PickIndexRange> ranges,
                    std::span<const Vertex> vertices, std::span<const uint16_t> indices, float scale,
                    uint32_t firstVertex, uint32_t endVertex)
{
    float minX = kHugeFloat;
    float minY = kHugeFloat;
    float maxX = -kHugeFloat;
    float maxY = -kHugeFloat;
    bool any = false;
    bool allUsable = true;
    for (const PickIndexRange& range : ranges) {
        const uint32_t end = uint32_t(std::min<uint64_t>(range.end, indices.size()));
        for (uint32_t i = range.first; i < end; ++i) {
            const uint32_t index = indices[i];
            // Any index that has to be left out clears allUsable, because the unchecked triangle
            // walk would read its point without looking.
            if (index < firstVertex || index >= endVertex || index >= vertices.size()) {
                allUsable = false;
                continue;
            }
            const PickPoint p = CachedPoint(entry, vertices, scale, index);
            if (!Visible(p)) {
                allUsable = false;
                continue;
            }
            any = true;
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
    }
    // The flag belongs to the same ranges and span as the rectangle the caller stores, so both
    // stay valid together when that rectangle is reused.
    entry.allUsable = allUsable;
    if (!any)
        return {kHugeFloat, kHugeFloat, -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    return {minX, minY, maxX - minX, maxY - minY};
}

// The point against every triangle of the ranges whose vertices are all known usable.
bool PointInAnyTriangle(PickPoint m, std::span<const PickIndexRange> ranges, const PickPoint* points,
                        const uint16_t* list, size_t indexCount)
{
    for (const PickIndexRange& range : ranges) {
        const uint64_t end = std::min<uint64_t>(range.end, indexCount);
        // Counting in 64 bits keeps i + 3 from wrapping. An incomplete last triangle is ignored: a
        // range of 0 to 8 tests indices 0-2 and 3-5 and leaves 6 and 7.
        for (uint64_t i = range.first; i + 3 <= end; i += 3) {
            if (PointInside(m, points[list[i]], points[list[i + 1]], points[list[i + 2]]))
                return true;
        }
    }
    return false;
}

// The triangles of the ranges through the entry's points, as PickTriangles tests them. Every
// vertex the ranges name inside the span was projected by CachedRect for the same ranges.
bool CachedTriangles(const PickQuery& query, const PickProjectionCache::Entry& entry, std::span<const uint16_t> indices,
                     uint32_t firstVertex, uint32_t endVertex)
{
    // Points are indexed by absolute vertex number here, so the limit is the end vertex itself,
    // capped by the array, with no offset by the first vertex.
    const uint32_t usableEnd = std::min<uint32_t>(endVertex, uint32_t(entry.points.size()));
    const PickPoint* points = entry.points.data();
    const uint16_t* list = indices.data();
    // When every index is known to be usable, the point test can skip the span and visibility
    // checks. Segment picks take the checked loop below in either case.
    if (entry.allUsable && query.pointMode)
        return PointInAnyTriangle(query.point, query.indexRanges, points, list, indices.size());
    for (const PickIndexRange& range : query.indexRanges) {
        const uint64_t end = std::min<uint64_t>(range.end, indices.size());
        for (uint64_t i = range.first; i + 3 <= end; i += 3) {
            const uint32_t ia = list[i];
            const uint32_t ib = list[i + 1];
            const uint32_t ic = list[i + 2];
            if (ia < firstVertex || ib < firstVertex || ic < firstVertex || ia >= usableEnd || ib >= usableEnd
                || ic >= usableEnd)
                continue;
            const PickPoint a = points[ia];
            const PickPoint b = points[ib];
            const PickPoint c = points[ic];
            // A triangle with even one invisible corner is dropped whole; it is not clipped
            // against the near limit.
            if (!Visible(a) || !Visible(b) || !Visible(c))
                continue;
            if (query.pointMode ? PointInside(query.point, a, b, c)
                                : SegmentCrosses(query.segmentStart, query.segmentEnd, a, b, c))
                return true;
        }
    }
    return false;
}

} // namespace

PickProjectionCache::Entry& PickProjectionCache::Find(const MeshPart* meshPart, const Matrix44& modelViewProjection,
                                                      float viewportWidth, float viewportHeight, uint32_t vertexCount)
{
    // Repeated tests of one part skip the hash lookup. The remembered pointer survives later
    // insertions because unordered_map does not move its elements when it rehashes.
    Entry* entry = m_last;
    if (entry == nullptr || m_lastPart != meshPart) {
        entry = &m_entries[meshPart];
        m_last = entry;
        m_lastPart = meshPart;
    }
    // Matrix and viewport are compared bit for bit, so the tiniest change discards the points.
    // Values that are equal but differ in bits, such as 0 and -0, merely cause another projection.
    const bool same = entry->points.size() == vertexCount
                      && std::memcmp(entry->modelViewProjection.m, modelViewProjection.m, sizeof(modelViewProjection.m)) == 0
                      && std::memcmp(&entry->viewportWidth, &viewportWidth, sizeof(float)) == 0
                      && std::memcmp(&entry->viewportHeight, &viewportHeight, sizeof(float)) == 0;
    // Points, done bytes and the rectangle depend on the view and are dropped together. The
    // sub-mesh index is kept, since it depends only on the part's draw ranges.
    if (!same) {
        entry->modelViewProjection = modelViewProjection;
        entry->viewportWidth = viewportWidth;
        entry->viewportHeight = viewportHeight;
        entry->points.assign(vertexCount, PickPoint {});
        entry->done.assign(vertexCount, 0);
        entry->hasRect = false;
    }
    return *entry;
}

bool SegmentsIntersect2D(PickPoint a, PickPoint b, PickPoint c, PickPoint d)
{
    // The first pair tells on which sides of line cd the points a and b lie, the second pair on
    // which sides of line ab the points c and d lie.
    const int o1 = Orientation(c, d, a);
    const int o2 = Orientation(c, d, b);
    const int o3 = Orientation(a, b, c);
    const int o4 = Orientation(a, b, d);
    // Each segment's ends fall differently about the other's line, so the segments meet. An end
    // lying exactly on the other line gives 0, which also differs from 1 or 2.
    if (o1 != o2 && o3 != o4)
        return true;
    // Handles collinear and zero-length segments. For (0,0)-(4,0) and (2,0)-(6,0) all four
    // orientations are 0, and the end (4,0) lies within the second box, so they overlap; with
    // (5,0)-(6,0) no end does.
    return (o1 == 0 && WithinBox(c, d, a)) || (o2 == 0 && WithinBox(c, d, b)) || (o3 == 0 && WithinBox(a, b, c))
           || (o4 == 0 && WithinBox(a, b, d));
}

bool PickRect::IntersectsSegment(const PickRect& rect, PickPoint p, PickPoint q)
{
    const float x0 = rect.x;
    const float x1 = rect.x + rect.width;
    const float y0 = rect.y;
    const float y1 = rect.y + rect.height;
    // Rejects a segment lying entirely beyond one side. This also turns away the rectangle of a
    // part with no visible vertex, whose left edge is the largest float.
    if ((p.x < x0 && q.x < x0) || (p.x > x1 && q.x > x1) || (p.y < y0 && q.y < y0) || (p.y > y1 && q.y > y1))
        return false;
    auto inside = [&](PickPoint r) { return r.x >= x0 && r.x <= x1 && r.y >= y0 && r.y <= y1; };
    // Needed for a segment wholly inside the rectangle, which touches none of the four sides
    // tested below.
    if (inside(p) || inside(q))
        return true;
    return SegmentsIntersect2D(p, q, {x0, y0}, {x0, y1}) || SegmentsIntersect2D(p, q, {x1, y0}, {x1, y1})
           || SegmentsIntersect2D(p, q, {x0, y0}, {x1, y0}) || SegmentsIntersect2D(p, q, {x0, y1}, {x1, y1});
}

void PickQuery::ComputeBoneMatrices(std::span<const BoneTransform> bones)
{
    // The combined matrix is rebuilt from the query's model and viewProjection, so both must be
    // set before this call.
    Matrix44::Multiply(modelViewProjection, model, viewProjection);
    if (boneMatrices.size() < bones.size())
        boneMatrices.resize(bones.size());
    // The bone transform is applied first, then model, view and projection, so the vertices of a
    // skinned mesh need just one multiplication each in Project.
    for (size_t i = 0; i < bones.size(); ++i)
        Matrix44::Multiply(boneMatrices[i], ToMatrix(bones[i]), modelViewProjection);
}

// This overload and the next differ only in vertex type; both run the same projection template.
PickRect ProjectMeshToScreen(PickQuery& query, std::span<const PackedPosition> vertices, std::span<const uint16_t> indices,
                             uint32_t firstVertex, float vertexScale, uint32_t endVertex, bool skinned, bool keepCache)
{
    return Project(query, vertices, indices, firstVertex, vertexScale, endVertex, skinned, keepCache);
}

PickRect ProjectMeshToScreen(PickQuery& query, std::span<const VertexPosition> vertices, std::span<const uint16_t> indices,
                             uint32_t firstVertex, float vertexScale, uint32_t endVertex, bool skinned, bool keepCache)
{
    return Project(query, vertices, indices, firstVertex, vertexScale, endVertex, skinned, keepCache);
}

namespace {

// The triangle walk of PickTriangles for one kind of test: the test is a template argument, so
// the point and segment walks each run without a per-triangle branch on the mode.
template <typename Test>
bool PickRangeTriangles(const PickQuery& query, std::span<const uint16_t> indices, uint32_t firstVertex,
                        uint32_t endVertex, Test test)
{
    // One unsigned compare per index: below the first vertex wraps to a value past the limit.
    const uint64_t span = endVertex > firstVertex ? uint64_t(endVertex - firstVertex) : 0;
    // The limit respects both the vertex span and what the array really holds. With the default
    // end of UINT32_MAX, the array size decides.
    const auto limit = uint32_t(std::min<uint64_t>(span, query.projected.size()));
    const PickPoint* points = query.projected.data();
    auto at = [&](uint16_t index, PickPoint& out) {
        // With first vertex 10, index 3 wraps to 4294967289, which fails the comparison below just
        // like an index past the end.
        const uint32_t local = uint32_t(index) - firstVertex;
        if (local >= limit)
            return false;
        out = points[local];
        return Visible(out);
    };
    for (const PickIndexRange& range : query.indexRanges) {
        const uint64_t end = std::min<uint64_t>(range.end, indices.size());
        for (uint64_t i = range.first; i + 3 <= end; i += 3) {
            PickPoint a;
            PickPoint b;
            PickPoint c;
            if (!at(indices[i], a) || !at(indices[i + 1], b) || !at(indices[i + 2], c))
                continue;
            if (test(a, b, c))
                return true;
        }
    }
    return false;
}

} // namespace

bool PickTriangles(const PickQuery& query, std::span<const uint16_t> indices, uint32_t firstVertex, uint32_t endVertex)
{
    // The mode is examined once here, and the chosen test is passed down with its coordinates
    // captured by value.
    if (query.pointMode) {
        const PickPoint point = query.point;
        return PickRangeTriangles(query, indices, firstVertex, endVertex,
                                  [point](PickPoint a, PickPoint b, PickPoint c) { return PointInside(point, a, b, c); });
    }
    const PickPoint start = query.segmentStart;
    const PickPoint finish = query.segmentEnd;
    return PickRangeTriangles(query, indices, firstVertex, endVertex, [start, finish](PickPoint a, PickPoint b, PickPoint c) {
        return SegmentCrosses(start, finish, a, b, c);
    });
}

// Tests the parts in order and stops at the first hit, so the answer says that something was hit,
// not which part or which is nearest. With firstHit, touching a part's screen rectangle is enough
// and no triangle is tested.
bool Model::PickTest(PickQuery& query, const Matrix44& matrix, bool firstHit) const
{
    query.model = matrix;
    Matrix44::Multiply(query.modelViewProjection, query.model, query.viewProjection);
    for (const MeshPartRef& ref : meshParts) {
        const MeshPart& part = *ref;
        if (!part.geometry || part.geometry->notPickable != 0)
            continue;
        const MeshGeometry& geometry = *part.geometry;
        const Vector<uint16_t>& indices = geometry.indexLists[0];
        // Bones are used only when the part has an animator and its pose holds transforms;
        // otherwise vertices go through the model matrix alone.
        const bool posed = part.animator != nullptr && part.pose.TransformCount() > 0;
        if (posed)
            query.ComputeBoneMatrices(std::span<const BoneTransform>(part.pose.Transforms(), part.pose.TransformCount()));
        // The whole first index list is one range, replacing whatever ranges the previous part or
        // test left in the query.
        query.indexRanges.assign(1, PickIndexRange {0, uint32_t(indices.Size())});
        const std::span<const uint16_t> indexSpan(indices.Data(), indices.Size());
        PickRect rect;
        // Packed positions win when a geometry has both kinds. They are multiplied by the
        // geometry's positionScale, while the plain positions are used with a scale of 1.
        if (!geometry.packedPositions.IsEmpty()) {
            const auto count = uint32_t(geometry.packedPositions.Size());
            rect = ProjectMeshToScreen(query, {geometry.packedPositions.Data(), count}, indexSpan, 0,
                                       geometry.positionScale, count, posed, false);
        } else {
            const auto count = uint32_t(geometry.positions.Size());
            rect = ProjectMeshToScreen(query, {geometry.positions.Data(), count}, indexSpan, 0, 1.0f, count, posed,
                                       false);
        }
        // The rectangle covers all visible vertices, so a point outside it cannot be inside a
        // triangle that the walk below would accept.
        if (query.pointMode) {
            if (!(query.point.x >= rect.x && query.point.x <= rect.x + rect.width && query.point.y >= rect.y
                  && query.point.y <= rect.y + rect.height))
                continue;
        } else if (!PickRect::IntersectsSegment(rect, query.segmentStart, query.segmentEnd)) {
            continue;
        }
        if (firstHit)
            return true;
        if (PickTriangles(query, indexSpan, 0))
            return true;
    }
    return false;
}

// Tests the draw ranges whose modelId equals subMeshId, or the entire index list for -1. Unlike
// PickTest it has no shortcut at the rectangle: a hit needs a triangle.
bool Model::PickTestSubMesh(PickQuery& query, const Matrix44& matrix, int32_t subMeshId) const
{
    query.model = matrix;
    Matrix44::Multiply(query.modelViewProjection, query.model, query.viewProjection);
    for (const MeshPartRef& ref : meshParts) {
        const MeshPart& meshPart = *ref;
        if (!meshPart.geometry || meshPart.geometry->notPickable != 0)
            continue;
        const MeshGeometry& geometry = *meshPart.geometry;
        const Vector<uint16_t>& indices = geometry.indexLists[0];
        const bool packed = !geometry.packedPositions.IsEmpty();
        const auto vertexCount = uint32_t(packed ? geometry.packedPositions.Size() : geometry.positions.Size());
        const bool posed = meshPart.animator != nullptr && meshPart.pose.TransformCount() > 0;
        // Posed parts project through their bones, which differ from model to model: never cached.
        PickProjectionCache::Entry* cached =
            query.projectionCache != nullptr && !posed
                ? &query.projectionCache->Find(&meshPart, query.modelViewProjection, query.viewportWidth,
                                               query.viewportHeight, vertexCount)
                : nullptr;
        uint32_t firstVertex = 0;
        uint32_t endVertex = vertexCount;
        query.indexRanges.clear();
        if (subMeshId == -1) {
            query.indexRanges.push_back(PickIndexRange {0, uint32_t(indices.Size())});
        } else {
            // The span starts inverted so that the first range taken sets both ends. Ranges
            // covering vertices 100-150 and 300-340 give a span of 100-340, but vertices between
            // them are projected only if an index names them.
            firstVertex = 0xFFFF;
            endVertex = 0;
            auto take = [&](const DrawRange& range) {
                query.indexRanges.push_back(PickIndexRange {range.indexRanges[0].first, range.indexRanges[0].end});
                firstVertex = std::min(firstVertex, range.vertexRange.first);
                endVertex = std::max(endVertex, range.vertexRange.end);
            };
            if (cached != nullptr) {
                // The index is built on the first sub-mesh lookup for a part and then kept, so
                // later ids need a binary search rather than a scan of all draw ranges.
                if (!cached->rangesIndexed) {
                    cached->rangesById.clear();
                    for (size_t r = 0; r < meshPart.drawRanges.Size(); ++r)
                        cached->rangesById.emplace_back(meshPart.drawRanges[r].modelId, uint32_t(r));
                    std::sort(cached->rangesById.begin(), cached->rangesById.end());
                    cached->rangesIndexed = true;
                }
                // Pairing the id with 0 lands on its first entry. Draw ranges with ids 5, 2, 5
                // sort to (2,1), (5,0), (5,2), so a search for 5 visits ranges 0 and 2, in the
                // same order as the plain scan below.
                auto it = std::lower_bound(cached->rangesById.begin(), cached->rangesById.end(),
                                           std::pair<int32_t, uint32_t> {subMeshId, 0});
                for (; it != cached->rangesById.end() && it->first == subMeshId; ++it)
                    take(meshPart.drawRanges[it->second]);
            } else {
                for (const DrawRange& range : meshPart.drawRanges) {
                    if (range.modelId == subMeshId)
                        take(range);
                }
            }
            // No draw range of this part carries the id, so the inverted span set above is never
            // used for projection.
            if (query.indexRanges.empty())
                continue;
        }
        const std::span<const uint16_t> indexSpan(indices.Data(), indices.Size());
        PickRect rect;
        if (cached != nullptr) {
            // Only the last rectangle is remembered. Span and ranges must match, including their
            // number, while a changed matrix or viewport has already cleared hasRect in Find.
            if (cached->hasRect && cached->rectFirstVertex == firstVertex && cached->rectEndVertex == endVertex
                && std::equal(cached->rectRanges.begin(), cached->rectRanges.end(), query.indexRanges.begin(),
                              query.indexRanges.end(), [](const PickIndexRange& a, const PickIndexRange& b) {
                                  return a.first == b.first && a.end == b.end;
                              })) {
                rect = cached->rect;
            } else {
                // Besides the rectangle, this fills in the points that CachedTriangles reads.
                // Vertices projected earlier for another sub-mesh of the part are read back rather
                // than transformed again.
                rect = packed ? CachedRect(*cached, query.indexRanges,
                                           std::span<const PackedPosition>(geometry.packedPositions.Data(), vertexCount),
                                           indexSpan, geometry.positionScale, firstVertex, endVertex)
                              : CachedRect(*cached, query.indexRanges,
                                           std::span<const VertexPosition>(geometry.positions.Data(), vertexCount),
                                           indexSpan, 1.0f, firstVertex, endVertex);
                cached->rectRanges.assign(query.indexRanges.begin(), query.indexRanges.end());
                cached->rectFirstVertex = firstVertex;
                cached->rectEndVertex = endVertex;
                cached->rect = rect;
                cached->hasRect = true;
            }
        } else {
            // The bone matrices must be ready before the projection below, which reads them for
            // each skinned vertex.
            if (posed)
                query.ComputeBoneMatrices(
                    std::span<const BoneTransform>(meshPart.pose.Transforms(), meshPart.pose.TransformCount()));
            rect = packed ? ProjectMeshToScreen(query, {geometry.packedPositions.Data(), vertexCount}, indexSpan,
                                                firstVertex, geometry.positionScale, endVertex, posed, false)
                          : ProjectMeshToScreen(query, {geometry.positions.Data(), vertexCount}, indexSpan, firstVertex,
                                                1.0f, endVertex, posed, false);
        }
        if (query.pointMode) {
            if (!RectContains(rect, query.point))
                continue;
        } else if (!PickRect::IntersectsSegment(rect, query.segmentStart, query.segmentEnd)) {
            continue;
        }
        // The walk must match the place where the points were stored: the cache entry by absolute
        // vertex number, or the query's array by offset from firstVertex.
        if (cached != nullptr ? CachedTriangles(query, *cached, indexSpan, firstVertex, endVertex)
                              : PickTriangles(query, indexSpan, firstVertex, endVertex))
            return true;
    }
    return false;
}

bool HasPickTriangles(const Model& model)
{
    for (const MeshPartRef& ref : model.meshParts) {
        if (!ref || !ref->geometry)
            continue;
        const MeshGeometry& geometry = *ref->geometry;
        // Either kind of positions will do, but indices and positions must belong to the same
        // geometry; one part with only indices and another with only vertices do not count.
        if (!geometry.indexLists[0].IsEmpty() && (!geometry.positions.IsEmpty() || !geometry.packedPositions.IsEmpty()))
            return true;
    }
    return false;
}

PickQuery& PickScratchFor(const PickQuery& query)
{
    // One query lives for each thread, so the returned reference stays usable until the thread
    // ends, but another call on that thread overwrites its settings.
    thread_local PickQuery scratch;
    // Only the inputs are copied. Matrices, points and index ranges are left over from the
    // previous use and rewritten by the tests, which keeps the arrays' memory. An input field
    // added to PickQuery has to be copied here too.
    scratch.viewProjection = query.viewProjection;
    scratch.originX = query.originX;
    scratch.originY = query.originY;
    scratch.viewportWidth = query.viewportWidth;
    scratch.viewportHeight = query.viewportHeight;
    scratch.point = query.point;
    scratch.segmentStart = query.segmentStart;
    scratch.segmentEnd = query.segmentEnd;
    scratch.pointMode = query.pointMode;
    scratch.projectionCache = query.projectionCache;
    return scratch;
}

bool PickBoxTest(const PickQuery& query, const Vector3f& min, const Vector3f& max)
{
    // Only an inverted axis makes the box empty; a flat box with equal min and max on an axis is
    // still tested.
    if (max.x < min.x || max.y < min.y || max.z < min.z)
        return false;
    float left = std::numeric_limits<float>::max();
    float bottom = std::numeric_limits<float>::max();
    float right = -std::numeric_limits<float>::max();
    float top = -std::numeric_limits<float>::max();
    // The three low bits of the counter choose max or min for x, y and z: corner 5, binary 101, is
    // max x, min y, max z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vector4f point { (corner & 1) != 0 ? max.x : min.x, (corner & 2) != 0 ? max.y : min.y,
                               (corner & 4) != 0 ? max.z : min.z, 1.0f };
        // The corners are already in world space, so the view-projection is applied without the
        // query's model matrix.
        const Vector4f clip = Matrix44::Transform(point, query.viewProjection);
        // One corner at or behind the eye rejects the whole box, since dividing by its w would
        // give no meaningful rectangle. The negated form rejects NaN as well.
        if (!(clip.w > 0.0f))
            return false;
        const float x = query.viewportWidth * 0.5f * (clip.x / clip.w + 1.0f);
        const float y = query.viewportHeight * 0.5f * (clip.y / clip.w + 1.0f);
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    const PickRect rect { left, bottom, right - left, top - bottom };
    if (query.pointMode)
        return query.point.x >= left && query.point.x <= right && query.point.y >= bottom && query.point.y <= top;
    return PickRect::IntersectsSegment(rect, query.segmentStart, query.segmentEnd);
}

} // namespace hvn

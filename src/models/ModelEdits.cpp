#include "models/Model.h"
#include "models/PositionLanes.h"
#include "models/SaturatingCast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hvn {

namespace {

template <typename Point>
void ScalePoint(Point& p, float sx, float sy, float sz)
{
    p.x *= sx;
    p.y *= sy;
    p.z *= sz;
}

// The ground fitting of one model: its footprint, the model's top and height span, and the two
// grids, for the vertex rule and the attachment-point rule (which differ in how they round).
struct GroundFit {
    int32_t mode;
    int32_t threshold;
    int32_t sizeX;
    int32_t sizeZ;
    uint8_t turns;
    HeightGrid ground;
    HeightGrid upper;
    int32_t baseHeight;
    int32_t top;  // the box's maximum y, truncated
    int32_t span; // maximum minus minimum y, truncated

    [[nodiscard]] int32_t Sample(HeightGrid grid, float x, float z) const
    {
        return GroundHeightUnderFootprint(SaturatingInt32(x), SaturatingInt32(z), sizeX, sizeZ, turns, grid,
                                          baseHeight);
    }

    // A vertex's new height: whole, and its own (truncated) wherever the mode has nothing to go by.
    [[nodiscard]] float VertexHeight(float x, float y, float z) const
    {
        float result = y;
        switch (mode) {
        case 1: {
            const int32_t g = Sample(ground, x, z);
            if (g != kNoGroundHeight)
                result = y + float(g);
            break;
        }
        case 2: {
            if (threshold <= 0 || top == 0)
                break;
            const int32_t s = SaturatingInt32((65535.0f / float(top)) * y);
            if (s >= threshold)
                break;
            const int32_t g = Sample(ground, x, z);
            if (g == kNoGroundHeight)
                break;
            // Exact in 64 bits: a ground height times a difference of scaled heights can pass 2^31.
            result = y + float(int64_t(g) * (int64_t(threshold) - s) / threshold);
            break;
        }
        case 4: {
            const int32_t h = Sample(upper, x, z);
            if (h != kNoGroundHeight)
                result = (y - float(span)) + float(h);
            break;
        }
        case 5: {
            if (span == 0)
                break;
            const int32_t high = Sample(upper, x, z);
            const int32_t low = Sample(ground, x, z);
            if (high == kNoGroundHeight || low == kNoGroundHeight)
                break;
            result = y * (1.0f / float(span)) * float(int64_t(high) - low - threshold) + float(low);
            break;
        }
        default:
            break;
        }
        return float(SaturatingInt32(result));
    }

    [[nodiscard]] float PointHeight(const ModelPoint& p) const
    {
        if (mode == 1) {
            const int32_t g = Sample(ground, p.x, p.z);
            return float(SaturatingInt32(g != kNoGroundHeight ? float(g) + p.y : p.y));
        }
        if (mode == 2 && threshold <= 0)
            return float(SaturatingInt32(p.y));
        const ContourFootprint footprint {uint32_t(sizeX), sizeZ, turns, baseHeight, top, span};
        return float(ContourHeight(mode, threshold, footprint, ground, upper, Vector3f {p.x, p.y, p.z}));
    }
};

// BoundingBox::AddPoint over every position, with the corners kept in locals: a NaN minimum is
// replaced and a NaN coordinate taken as a minimum, exactly as AddPoint does.
template <typename Position>
void AddPoints(BoundingBox& box, const Vector<Position>& positions)
{
    float low[3] = {box.min.x, box.min.y, box.min.z};
    float high[3] = {box.max.x, box.max.y, box.max.z};
    for (const Position& p : positions) {
        const float c[3] = {float(p.x), float(p.y), float(p.z)};
        for (int k = 0; k < 3; ++k) {
            low[k] = c[k] >= low[k] ? low[k] : c[k];
            high[k] = c[k] > high[k] ? c[k] : high[k];
        }
    }
    if (positions.IsEmpty())
        return;
    box.min.x = low[0], box.min.y = low[1], box.min.z = low[2];
    box.max.x = high[0], box.max.y = high[1], box.max.z = high[2];
    box.max.w = BoundingBox::NoRadius;
}

#if defined(__SSE2__)
// AddPoints over float positions, four records at a time. Without NaN, the scalar rule keeps the
// earlier of two equal values (which matters only for -0 and +0); the positions are taken as
// four consecutive runs folded side by side, each from its end, and joined in run order, so the
// earlier value still wins every tie. A NaN anywhere (a coordinate or the box) takes the scalar
// road, whose rule differs for it.
//
// With Scaled, each record is first multiplied by `scale` (its x, y and z lanes) and stored back
// with its slot bytes as they were, in the same pass: the box is then the scalar rule's box of
// the scaled positions, and the positions equal those of Model::Scale.
template <bool Scaled>
void AddPositionsImpl(BoundingBox& box, Vector<VertexPosition>& positions, __m128 scale)
{
    const size_t count = positions.Size();
    constexpr size_t kStride = sizeof(VertexPosition) / sizeof(float);
    static_assert(kStride == 4 && offsetof(VertexPosition, x) == 0 && offsetof(VertexPosition, z) == 8);
    const __m128 boxLow = _mm_setr_ps(box.min.x, box.min.y, box.min.z, 0.0f);
    const __m128 boxHigh = _mm_setr_ps(box.max.x, box.max.y, box.max.z, 0.0f);
    // A short list (an empty one has no storage at all) takes the scalar road.
    if (count < 16 || (_mm_movemask_ps(_mm_cmpunord_ps(boxLow, boxHigh)) & 7) != 0) {
        if constexpr (Scaled) {
            alignas(16) float s[4];
            _mm_store_ps(s, scale);
            position_lanes::Scale(positions.Data(), count, s[0], s[1], s[2]);
        }
        return AddPoints(box, positions);
    }
    float* first = &positions.Data()->x;
    const size_t run = count / 4;
    // The scale's fourth lane is 0, so the scaled records' fourth lanes hold no bits of the slot
    // bytes (which are never stored from them) and no NaN of their own.
    const __m128 xyzScale = _mm_castsi128_ps(
        _mm_and_si128(_mm_castps_si128(scale), _mm_setr_epi32(-1, -1, -1, 0)));
    auto next = [&](float* record) {
        const __m128 c = _mm_loadu_ps(record);
        if constexpr (!Scaled)
            return c;
        const __m128 scaled = _mm_mul_ps(c, xyzScale);
        // x and y, then z: the slot bytes are not written at all. z is brought down by an integer
        // shuffle, which leaves `scaled` in place where the float one would need a copy first.
        _mm_storel_pi(reinterpret_cast<__m64*>(record), scaled);
        _mm_store_ss(record + 2, _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(scaled), 2)));
        return scaled;
    };
    // A NaN among the values read: scaled records are summed, since a NaN anywhere makes the sum
    // NaN (infinities of both signs or an overflow can make one too, which only sends the list
    // down the scalar road); plain records carry slot bytes in their fourth lane, which must not
    // be summed, and are tested one by one.
    auto flag = [](__m128 seen, __m128 c) {
        if constexpr (Scaled)
            return _mm_add_ps(seen, c);
        return _mm_or_ps(seen, _mm_cmpunord_ps(c, c));
    };
    // Each run is folded from its end back to its start, with the new value second: the
    // processor's minimum and maximum answer the second value on a tie, which is then the one
    // earlier in the list, and the folds keep their results in place. The runs start from the
    // values every position replaces; the box joins them at the end, ahead of all of them.
    const __m128 up = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 down = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    __m128 low[4] = {up, up, up, up};
    __m128 high[4] = {down, down, down, down};
    __m128 seen = _mm_setzero_ps();
    // The records past the four runs follow the last run, so they are folded into it first.
    for (size_t i = count; i > 4 * run; --i) {
        const __m128 c = next(first + (i - 1) * kStride);
        seen = flag(seen, c);
        low[3] = _mm_min_ps(low[3], c);
        high[3] = _mm_max_ps(high[3], c);
    }
    // The four runs' starts and one offset into them all, which the loads and stores take as
    // their index: the loop steps a single register. There are at least four records a run.
    float* const starts[4] = {first, first + run * kStride, first + 2 * run * kStride, first + 3 * run * kStride};
    for (size_t offset = run * kStride; offset != 0;) {
        offset -= kStride;
        for (size_t k = 0; k < 4; ++k) {
            const __m128 c = next(starts[k] + offset);
            seen = flag(seen, c);
            low[k] = _mm_min_ps(low[k], c);
            high[k] = _mm_max_ps(high[k], c);
        }
    }
    const __m128 unordered = _mm_cmpunord_ps(seen, seen);
    // The fourth lane holds the slot bytes, never read. Every record is scaled by now, so the
    // scalar road reads the scaled positions.
    if ((_mm_movemask_ps(unordered) & 7) != 0)
        return AddPoints(box, positions);
    // The box and then the runs in list order, the earlier value kept on a tie.
    __m128 lowAll = boxLow;
    __m128 highAll = boxHigh;
    for (size_t k = 0; k < 4; ++k) {
        lowAll = _mm_min_ps(low[k], lowAll);
        highAll = _mm_max_ps(high[k], highAll);
    }
    alignas(16) float lowOut[4];
    alignas(16) float highOut[4];
    _mm_store_ps(lowOut, lowAll);
    _mm_store_ps(highOut, highAll);
    box.min.x = lowOut[0], box.min.y = lowOut[1], box.min.z = lowOut[2];
    box.max.x = highOut[0], box.max.y = highOut[1], box.max.z = highOut[2];
    box.max.w = BoundingBox::NoRadius;
}

void AddPositions(BoundingBox& box, Vector<VertexPosition>& positions)
{
    AddPositionsImpl<false>(box, positions, _mm_setzero_ps());
}

void ScaleAndAddPositions(BoundingBox& box, Vector<VertexPosition>& positions, float sx, float sy, float sz)
{
    AddPositionsImpl<true>(box, positions, _mm_setr_ps(sx, sy, sz, 1.0f));
}
#else
void AddPositions(BoundingBox& box, Vector<VertexPosition>& positions)
{
    AddPoints(box, positions);
}

void ScaleAndAddPositions(BoundingBox& box, Vector<VertexPosition>& positions, float sx, float sy, float sz)
{
    position_lanes::Scale(positions.Data(), positions.Size(), sx, sy, sz);
    AddPoints(box, positions);
}
#endif

// The tile a coordinate lies in, counted from the base tile, as a byte held within first ..
// first + count - 1 (byte arithmetic) and at most 63.
uint8_t TileOf(float coordinate, uint8_t base, uint8_t first, uint8_t count)
{
    const float tile = std::floor((coordinate + float(base) * 512.0f) * 0.001953125f);
    auto value = uint8_t(uint32_t(SaturatingInt32(tile)) & 0xFF);
    const auto last = uint8_t(first + count - 1);
    if (value < first)
        value = first;
    if (value > last)
        value = last;
    return std::min<uint8_t>(value, 63);
}

} // namespace

void Model::Scale(float sx, float sy, float sz)
{
    for (MeshPartRef& modelPart : meshParts) {
        Vector<VertexPosition>& positions = modelPart->geometry->positions;
        position_lanes::Scale(positions.Data(), positions.Size(), sx, sy, sz);
        modelPart->geometry->changed = 1;
    }
    ScaleQuadsAndAttachments(sx, sy, sz);
}

void Model::ScaleQuadsAndAttachments(float sx, float sy, float sz)
{
    for (QuadBatchPartRef& modelPart : quadParts) {
        for (QuadVertex& v : modelPart->geometry->vertices) {
            v.centreX *= sx;
            v.centreY *= sy;
            v.centreZ *= sz;
        }
        modelPart->geometry->changed = 1;
    }
    for (auto* list : {&triangleAttachments, &pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list) {
            for (ModelPoint& p : record->points)
                ScalePoint(p, sx, sy, sz);
        }
    }
}

void Model::Translate(float x, float y, float z)
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->Translate(x, y, z);
    TranslateAllButMeshPositions(x, y, z);
}

void Model::TranslateAllButMeshPositions(float x, float y, float z)
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->geometry->changed = 1;
    for (QuadBatchPartRef& modelPart : quadParts)
        modelPart->Translate(x, y, z);
    for (auto* list : {&triangleAttachments, &pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list)
            record->Translate(x, y, z);
    }
    if (!bounds.IsEmpty()) {
        bounds.min.x += x;
        bounds.min.y += y;
        bounds.min.z += z;
        bounds.max.x += x;
        bounds.max.y += y;
        bounds.max.z += z;
        bounds.max.w = BoundingBox::NoRadius;
    }
}

void Model::Rotate(const Quaternion& q)
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->Rotate(q, RotateNormals::Yes);
    for (QuadBatchPartRef& modelPart : quadParts)
        modelPart->Rotate(q, RotateNormals::No);
    for (auto* list : {&triangleAttachments, &pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list)
            record->Rotate(q, RotateNormals::No);
    }
}

void Model::TransformByMatrix(const Matrix44& m)
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->TransformPoints(m.m);
    for (QuadBatchPartRef& modelPart : quadParts)
        modelPart->TransformPoints(m.m);
    for (auto* list : {&triangleAttachments, &pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list)
            record->TransformByMatrix(m);
    }
}

void Model::RotateQuarterTurns(uint8_t turns)
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->RotateQuarterTurns(turns, RotateNormals::Yes);
    for (QuadBatchPartRef& modelPart : quadParts)
        modelPart->RotateQuarterTurns(turns, RotateNormals::No);
    for (auto* list : {&triangleAttachments, &pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list)
            record->RotateQuarterTurns(turns);
    }
}

void Model::SetPartsRenderFlag(uint8_t value)
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->geometry->changed = value;
    for (QuadBatchPartRef& modelPart : quadParts)
        modelPart->geometry->changed = value;
}

void Model::ComputeBounds()
{
    ComputeBounds(nullptr);
}

void Model::ScaleAndComputeBounds(float sx, float sy, float sz)
{
    const float scale[3] = {sx, sy, sz};
    ScaleQuadsAndAttachments(sx, sy, sz);
    ComputeBounds(scale);
}

void Model::ComputeBounds(const float* meshScale)
{
    bounds = BoundingBox::Empty();
    for (MeshPartRef& modelPart : meshParts) {
        MeshGeometry& geometry = *modelPart->geometry;
        BoundingBox& box = geometry.bounds;
        box = BoundingBox::Empty();
        if (meshScale != nullptr) {
            geometry.changed = 1;
            if (geometry.packedPositions.IsEmpty()) {
                ScaleAndAddPositions(box, geometry.positions, meshScale[0], meshScale[1], meshScale[2]);
                if (!box.IsEmpty())
                    BoundingBox::AddBox(bounds, box);
                continue;
            }
            position_lanes::Scale(geometry.positions.Data(), geometry.positions.Size(), meshScale[0], meshScale[1],
                                  meshScale[2]);
        }
        if (!geometry.packedPositions.IsEmpty()) {
            AddPoints(box, geometry.packedPositions);
            if (geometry.positionScale != 1.0f) {
                const float s = geometry.positionScale;
                box.min.x *= s;
                box.min.y *= s;
                box.min.z *= s;
                box.max.x *= s;
                box.max.y *= s;
                box.max.z *= s;
                box.max.w = BoundingBox::NoRadius;
            }
        } else {
            AddPositions(box, geometry.positions);
        }
        if (!box.IsEmpty())
            BoundingBox::AddBox(bounds, box);
    }
    AddQuadAndAttachmentBounds();
}

void Model::AddQuadAndAttachmentBounds()
{
    for (QuadBatchPartRef& modelPart : quadParts) {
        QuadGeometry& geometry = *modelPart->geometry;
        BoundingBox& box = geometry.bounds;
        box = BoundingBox::Empty();
        for (const QuadVertex& v : geometry.vertices) {
            const float r = 0.5f * std::max(v.cornerX, v.cornerY);
            BoundingBox::AddPoint(box, Vector3f {v.centreX - r, v.centreY - r, v.centreZ - r});
            BoundingBox::AddPoint(box, Vector3f {v.centreX + r, v.centreY + r, v.centreZ + r});
        }
        if (!box.IsEmpty())
            BoundingBox::AddBox(bounds, box);
    }
    for (const SharedPtr<ModelPointRecord>& record : triangleAttachments) {
        for (const ModelPoint& p : record->points)
            BoundingBox::AddPoint(bounds, Vector3f {p.x, p.y, p.z});
    }
    for (const SharedPtr<ModelPointRecord>& record : pointAttachments) {
        const ModelPoint& p = record->points[0];
        BoundingBox::AddPoint(bounds, Vector3f {p.x, p.y, p.z});
    }
}

void Model::QuantisePartPositions()
{
    for (MeshPartRef& modelPart : meshParts)
        modelPart->geometry->PackPositions();
}

void Model::ConformToGround(int32_t mode, int32_t threshold, int32_t sizeX, int32_t sizeZ, uint8_t turns,
                            HeightGrid ground, HeightGrid upper, int32_t baseHeight)
{
    const GroundFit fit {mode,  threshold, sizeX,     sizeZ,
                         turns, ground,    upper,     baseHeight,
                         SaturatingInt32(bounds.max.y), SaturatingInt32(bounds.max.y - bounds.min.y)};
    for (MeshPartRef& modelPart : meshParts) {
        for (VertexPosition& p : modelPart->geometry->positions)
            p.y = fit.VertexHeight(p.x, p.y, p.z);
        modelPart->geometry->changed = 1;
    }
    for (QuadBatchPartRef& modelPart : quadParts) {
        for (QuadVertex& v : modelPart->geometry->vertices)
            v.centreY = fit.VertexHeight(v.centreX, v.centreY, v.centreZ);
        modelPart->geometry->changed = 1;
    }
    for (auto* list : {&triangleAttachments, &pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list) {
            const int moved = record->hasThreePoints != 0 ? 3 : 1;
            for (int i = 0; i < moved; ++i)
                record->points[i].y = fit.PointHeight(record->points[i]);
        }
    }
}

void Model::StampVertexTiles(uint8_t tag, uint8_t baseX, uint8_t baseZ, uint8_t firstX, uint8_t firstZ,
                             uint8_t countX, uint8_t countZ)
{
    for (MeshPartRef& modelPart : meshParts) {
        MeshGeometry& geometry = *modelPart->geometry;
        const Vector<uint16_t>& indices = geometry.indexLists[0];
        const size_t vertexCount = std::min(geometry.positions.Size(), geometry.attributes.Size());
        for (const DrawRange& range : modelPart->drawRanges) {
            const size_t end = std::min<size_t>(range.indexRanges[0].end, indices.Size());
            for (size_t i = range.indexRanges[0].first; i < end; ++i) {
                const uint16_t v = indices[i];
                if (v >= vertexCount)
                    continue;
                const VertexPosition& p = geometry.positions[v];
                VertexAttributes& a = geometry.attributes[v];
                a.tileTag = tag;
                a.tileX = TileOf(p.x, baseX, firstX, countX);
                a.tileZ = TileOf(p.z, baseZ, firstZ, countZ);
            }
        }
    }
}

} // namespace hvn

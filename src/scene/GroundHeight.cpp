// The ground height of a terrain and of a scene, the entity height queries built on it, and the
// fitting of a box to the ground.
#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/ReciprocalSqrt.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace hvn {

namespace {

constexpr int32_t kGroundTileSize = 512;
constexpr int32_t kSquareShift = 15;
constexpr int32_t kSquareSize = 1 << kSquareShift;
constexpr int32_t kNotInWindow = 0x7fffffff;

// The window entry of a square, or null.
const Scene::WindowEntry* FindWindowEntry(const Scene& scene, int32_t squareX, int32_t squareZ)
{
    for (const Scene::WindowEntry& entry : scene.window)
        if (entry.squareX == squareX && entry.squareZ == squareZ)
            return &entry;
    return nullptr;
}

bool InWindow(const Scene& scene, int32_t squareX, int32_t squareZ)
{
    const Scene::WindowEntry* entry = FindWindowEntry(scene, squareX, squareZ);
    return entry != nullptr && entry->priority != kNotInWindow;
}

bool InGrid(const Scene& scene, int32_t squareX, int32_t squareZ)
{
    return squareX >= scene.MinSquareX() && squareX <= scene.MaxSquareX() && squareZ >= scene.MinSquareZ() &&
           squareZ <= scene.MaxSquareZ();
}

// The neighbour a point on the square's edge is handed to: one square back at offset 0, one on
// at the last unit, with the offset moved onto that square's border.
void EdgeNeighbour(int32_t square, int32_t offset, int32_t& outSquare, int32_t& outOffset)
{
    outSquare = square;
    outOffset = offset;
    if (offset == 0) {
        outSquare = square - 1;
        outOffset = kSquareSize;
    } else if (offset == kSquareSize - 1) {
        outSquare = square + 1;
        outOffset = -1;
    }
}

// The map square a cell holds, as MapSquare::FromCell answers it for the cell's place: the
// height query looks each cell up once and reads both its status and its square.
const MapSquare* SquareOf(const MapSquareCell& cell)
{
    SceneEntity* entity = cell.square.Get();
    if (entity == nullptr || entity->Kind() != int32_t(EntityKind::MapSquare))
        return nullptr;
    return static_cast<const MapSquare*>(entity);
}

// Lane `i` of `v` in all four lanes.
template <int i>
__m128 Lane(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(i, i, i, i));
}

// (v[a], v[b], v[c], v[3]): the lane orders of a cross product.
template <int a, int b, int c>
__m128 Swizzle(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, c, b, a));
}

// The point's x and z with height lane `i` of `heights` between them: (x, height, z, height).
template <int i>
__m128 Grounded(__m128 point, __m128 heights)
{
    const __m128 xzhh = _mm_shuffle_ps(point, heights, _MM_SHUFFLE(i, i, 2, 0));
    return _mm_shuffle_ps(xzhh, xzhh, _MM_SHUFFLE(3, 1, 2, 0));
}

// 1 / |axis| of the three axes in lanes 0 to 2, each ReciprocalSqrtChecked of z * z + (x * x + y
// * y): the estimate and its Newton step for the three at once where all three are usable (a
// length neither zero, infinite nor NaN, and above the smallest normal float), else the checked
// form lane by lane.
__m128 InverseLengths(const __m128 (&axes)[3])
{
    const __m128 v = _mm_mul_ps(axes[0], axes[0]);
    const __m128 n = _mm_mul_ps(axes[1], axes[1]);
    const __m128 u = _mm_mul_ps(axes[2], axes[2]);
    // Transposed: the x, y and z squares of v, n and u side by side.
    const __m128 xy = _mm_unpacklo_ps(v, n);
    const __m128 zw = _mm_unpackhi_ps(v, n);
    const __m128 xs = _mm_movelh_ps(xy, u);
    const __m128 ys = _mm_shuffle_ps(xy, u, _MM_SHUFFLE(1, 1, 3, 2));
    const __m128 zs = _mm_shuffle_ps(zw, u, _MM_SHUFFLE(2, 2, 1, 0));
    const __m128 s = _mm_add_ps(zs, _mm_add_ps(xs, ys));
    const __m128 r = _mm_rsqrt_ps(s);
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 usable =
        _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(s, _mm_setzero_ps()), _mm_cmplt_ps(s, infinity)), _mm_cmplt_ps(r, infinity));
    if ((_mm_movemask_ps(usable) & 0b0111) != 0b0111) {
        alignas(16) float lengths[4];
        _mm_store_ps(lengths, s);
        return _mm_setr_ps(ReciprocalSqrtChecked(lengths[0]), ReciprocalSqrtChecked(lengths[1]),
                           ReciprocalSqrtChecked(lengths[2]), 0.0f);
    }
    // 0.5 * r * (3 - s * r * r), as ReciprocalSqrtNewton.
    const __m128 srr = _mm_mul_ps(_mm_mul_ps(s, r), r);
    return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r), _mm_sub_ps(_mm_set1_ps(3.0f), srr));
}

int32_t Interpolate(int64_t a, int64_t b, int32_t f)
{
    return int32_t((a * (kGroundTileSize - f) + b * f) / kGroundTileSize);
}

// Where the heights of a square's points come from once the square answering them is known: its
// settled terrain, or the previous terrain it keeps while the new one loads; without either the
// answer is final for every point of the square.
struct GroundSource {
    const TerrainEntity* terrain = nullptr;
    bool previous = false;
    ArchiveStatus status = ArchiveStatus::Pending;
    int32_t height = -1;
};

// Inline: the box fit and the height query each resolve their square once per call.
inline GroundSource ResolveGround(const Scene& scene, const MapSquareCell& cell, int32_t squareX, int32_t squareZ)
{
    if (cell.status == ArchiveStatus::NotFound || !InWindow(scene, squareX, squareZ))
        return {nullptr, false, ArchiveStatus::NotFound, -1};
    const MapSquare* square = SquareOf(cell);
    if (square == nullptr)
        return {nullptr, false, ArchiveStatus::Pending, -1};
    for (const TerrainEntity* terrain : {square->terrain.Get(), square->previousTerrain.Get()}) {
        if (terrain == nullptr || !terrain->IsSettled())
            continue;
        if (terrain->empty != 0)
            return {nullptr, false, ArchiveStatus::NotFound, 0};
        return {terrain, terrain != square->terrain.Get(), ArchiveStatus::Ready, 0};
    }
    return {nullptr, false, ArchiveStatus::Pending, -1};
}

// The height at offset (ox, oz) of the square the source was resolved for.
ArchiveStatus SampleGround(const GroundSource& source, int32_t& height, int32_t level, int32_t ox, int32_t oz,
                           uint8_t useAlternateSurface, int32_t offsetMode)
{
    if (source.terrain == nullptr) {
        height = source.height;
        return source.status;
    }
    int32_t sampled = source.previous ? -1 : 0;
    const ArchiveStatus status = source.terrain->SampleHeight(sampled, level, ox, oz, useAlternateSurface, offsetMode);
    if (!source.previous) {
        height = status == ArchiveStatus::Ready ? sampled : -1;
        return status;
    }
    // The previous terrain stands in only where it has a height: elsewhere the new one is awaited.
    if (status == ArchiveStatus::Ready && sampled != -1) {
        height = sampled;
        return ArchiveStatus::Ready;
    }
    height = -1;
    return ArchiveStatus::Pending;
}

} // namespace

ArchiveStatus TerrainEntity::SampleHeight(int32_t& height, int32_t level, int32_t ox, int32_t oz,
                                          uint8_t useAlternateSurface, int32_t offsetMode) const
{
    if (level < 0 || size_t(level) >= heightGrids.size())
        return ArchiveStatus::NotFound;
    const SharedPtr<TerrainHeightGrid>& chosen =
        level == 0 && useAlternateSurface != 0 ? alternateGroundGrid : heightGrids[size_t(level)];
    if (!chosen)
        return ArchiveStatus::NotFound;
    const TerrainHeightGrid& grid = *chosen;
    const int32_t tx = ox >> 9;
    const int32_t tz = oz >> 9;
    const int32_t fx = ox & 511;
    const int32_t fz = oz & 511;
    if (tx + 1 < 0 || tz + 1 < 0)
        return ArchiveStatus::NotFound;
    // The corners the interpolation reads must lie in the grid.
    const size_t lastRow = size_t(tx + 1 + (fx > 0 ? 1 : 0));
    const size_t lastColumn = size_t(tz + 1 + (fz > 0 ? 1 : 0));
    if (lastRow >= grid.size() || lastColumn >= grid[size_t(tx + 1)].size() || lastColumn >= grid[lastRow].size())
        return ArchiveStatus::NotFound;
    const std::vector<int32_t>& row0 = grid[size_t(tx + 1)];
    const int64_t h00 = row0[size_t(tz + 1)];
    int32_t value;
    if (fx > 0 && fz > 0) {
        const std::vector<int32_t>& row1 = grid[size_t(tx + 2)];
        const int32_t a = Interpolate(h00, row1[size_t(tz + 1)], fx);
        const int32_t b = Interpolate(row0[size_t(tz + 2)], row1[size_t(tz + 2)], fx);
        value = Interpolate(a, b, fz);
    } else if (fx > 0) {
        value = Interpolate(h00, grid[size_t(tx + 2)][size_t(tz + 1)], fx);
    } else if (fz > 0) {
        value = Interpolate(h00, row0[size_t(tz + 2)], fz);
    } else {
        value = int32_t(h00);
    }
    if (offsetMode != 0)
        value += GetTileOffset(level, tx, tz, offsetMode);
    height = value;
    return ArchiveStatus::Ready;
}

ArchiveStatus Scene::GetGroundHeight(int32_t& height, int32_t level, int32_t x, int32_t z, uint8_t useAlternateSurface,
                                     int32_t offsetMode) const
{
    int32_t sx = x / kSquareSize;
    int32_t sz = z / kSquareSize;
    int32_t ox = x % kSquareSize;
    int32_t oz = z % kSquareSize;
    if (!InGrid(*this, sx, sz)) {
        height = 0;
        return ArchiveStatus::NotFound;
    }

    const MapSquareCell* cell = &GetMapSquareCell(sx, sz);
    const MapSquare* own = SquareOf(*cell);
    const bool noTerrain = own == nullptr || !own->terrain || own->terrain->empty != 0;
    const bool onEdge = ox == 0 || ox == kSquareSize - 1 || oz == 0 || oz == kSquareSize - 1;
    if (noTerrain && onEdge) {
        int32_t cx = 0;
        int32_t cox = 0;
        int32_t cz = 0;
        int32_t coz = 0;
        EdgeNeighbour(sx, ox, cx, cox);
        EdgeNeighbour(sz, oz, cz, coz);
        if (InGrid(*this, cx, cz)) {
            const MapSquareCell& neighbour = GetMapSquareCell(cx, cz);
            if (neighbour.status != ArchiveStatus::NotFound && InWindow(*this, cx, cz)) {
                if (SquareOf(neighbour) == nullptr) {
                    height = -1;
                    return ArchiveStatus::Pending;
                }
                cell = &neighbour;
                sx = cx;
                sz = cz;
                ox = cox;
                oz = coz;
            }
        }
    }

    return SampleGround(ResolveGround(*this, *cell, sx, sz), height, level, ox, oz, useAlternateSurface, offsetMode);
}

bool Scene::FitBoxToGround(int32_t level, const BoundingBox& box, Matrix44& transform, int32_t offsetMode) const
{
    // A box not known yet (empty: its corners at the largest float) stands on no ground.
    if (box.IsEmpty())
        return false;
    // The box's corners (min x, min y, min z), (min x, min y, max z) and (max x, min y, min z)
    // through the transform, each the sums of Matrix44::TransformPoint in its order, x * row 0 +
    // y * row 1 + (z * row 2 + row 3), four lanes at a time (the fourth is not used). The
    // corners share their terms: two x terms, one y term and two z terms make all three.
    const __m128 rows[4] = {_mm_load_ps(transform.m), _mm_load_ps(transform.m + 4), _mm_load_ps(transform.m + 8),
                            _mm_load_ps(transform.m + 12)};
    const __m128 low = _mm_load_ps(&box.min.x);
    const __m128 high = _mm_load_ps(&box.max.x);
    const __m128 yTerm = _mm_mul_ps(Lane<1>(low), rows[1]);
    const __m128 lowX = _mm_add_ps(_mm_mul_ps(Lane<0>(low), rows[0]), yTerm);
    const __m128 highX = _mm_add_ps(_mm_mul_ps(Lane<0>(high), rows[0]), yTerm);
    const __m128 lowZ = _mm_add_ps(_mm_mul_ps(Lane<2>(low), rows[2]), rows[3]);
    const __m128 highZ = _mm_add_ps(_mm_mul_ps(Lane<2>(high), rows[2]), rows[3]);
    const __m128 points[3] = {_mm_add_ps(lowX, lowZ), _mm_add_ps(lowX, highZ), _mm_add_ps(highX, lowZ)};
    // A corner beyond any tile index stands on no ground either: converting such a coordinate
    // to an integer is undefined. Only x and z (lanes 0 and 2) are asked.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(2.0e9f);
    __m128 inRange = _mm_cmplt_ps(_mm_and_ps(points[0], magnitude), largest);
    inRange = _mm_and_ps(inRange, _mm_cmplt_ps(_mm_and_ps(points[1], magnitude), largest));
    inRange = _mm_and_ps(inRange, _mm_cmplt_ps(_mm_and_ps(points[2], magnitude), largest));
    if ((_mm_movemask_ps(inRange) & 0b0101) != 0b0101)
        return false;
    // The corners' coordinates truncated, x in lane 0 and z in lane 2 of each.
    const __m128i cells[3] = {_mm_cvttps_epi32(points[0]), _mm_cvttps_epi32(points[1]), _mm_cvttps_epi32(points[2])};
    alignas(16) int32_t coordinates[3][4];
    for (size_t i = 0; i < 3; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(coordinates[i]), cells[i]);
    const int32_t x0 = coordinates[0][0];
    const int32_t z0 = coordinates[0][2];
    int32_t heights[3] {};
    // A box within one square and off its edges (any box much smaller than a square, nearly
    // always): the square, its window entry and its terrain are looked up once for the three
    // corners, which then only sample the terrain. Elsewhere each corner asks on its own, handed
    // to a neighbour at an edge. With the first corner at 0 or more, its square's start is its
    // coordinates with the low bits cleared, and a corner lies in that square off its edges when
    // its offset from the start is 1 to the square's size less 2: one unsigned comparison per
    // coordinate (lane-wise, the lanes wrapping, so a corner below 0 fails it). A box whose first
    // corner lies below 0, where the square of a coordinate is rounded towards 0, asks corner by
    // corner.
    const int32_t sx = x0 >> kSquareShift;
    const int32_t sz = z0 >> kSquareShift;
    bool shared = (x0 | z0) >= 0 && InGrid(*this, sx, sz);
    if (shared) {
        const __m128i afterStart = _mm_add_epi32(_mm_and_si128(cells[0], _mm_set1_epi32(~(kSquareSize - 1))),
                                                 _mm_set1_epi32(1));
        // Unsigned a < b as signed (a ^ sign) < (b ^ sign).
        const __m128i sign = _mm_set1_epi32(INT32_MIN);
        const __m128i bound = _mm_set1_epi32(INT32_MIN + (kSquareSize - 2));
        __m128i inside = _mm_cmpgt_epi32(bound, _mm_xor_si128(_mm_sub_epi32(cells[0], afterStart), sign));
        inside = _mm_and_si128(inside, _mm_cmpgt_epi32(bound, _mm_xor_si128(_mm_sub_epi32(cells[1], afterStart), sign)));
        inside = _mm_and_si128(inside, _mm_cmpgt_epi32(bound, _mm_xor_si128(_mm_sub_epi32(cells[2], afterStart), sign)));
        shared = (_mm_movemask_ps(_mm_castsi128_ps(inside)) & 0b0101) == 0b0101;
    }
    if (shared) {
        const int32_t startX = sx << kSquareShift;
        const int32_t startZ = sz << kSquareShift;
        const GroundSource source = ResolveGround(*this, GetMapSquareCell(sx, sz), sx, sz);
        for (size_t i = 0; i < 3; ++i) {
            if (SampleGround(source, heights[i], level, coordinates[i][0] - startX, coordinates[i][2] - startZ, 0,
                             offsetMode) == ArchiveStatus::Pending)
                return false;
        }
    } else {
        for (size_t i = 0; i < 3; ++i) {
            if (GetGroundHeight(heights[i], level, coordinates[i][0], coordinates[i][2], 0, offsetMode) ==
                ArchiveStatus::Pending)
                return false;
        }
    }
    // The corners on the ground, (x, height, z), and the box's edges along z (u) and x (v) and
    // the normal u x v between them, each with the scalar sums' operations lane by lane.
    // Each height converted on its own: they were stored one or two at a time just before, and a
    // load of all four at once would wait for those stores to land.
    const __m128 ground = _mm_cvtepi32_ps(_mm_setr_epi32(heights[0], heights[1], heights[2], 0));
    const __m128 grounded[3] = {Grounded<0>(points[0], ground), Grounded<1>(points[1], ground),
                                Grounded<2>(points[2], ground)};
    const __m128 u = _mm_sub_ps(grounded[1], grounded[0]);
    const __m128 v = _mm_sub_ps(grounded[2], grounded[0]);
    const __m128 n = _mm_sub_ps(_mm_mul_ps(Swizzle<1, 2, 0>(u), Swizzle<2, 0, 1>(v)),
                                _mm_mul_ps(Swizzle<2, 0, 1>(u), Swizzle<1, 2, 0>(v)));
    // The new axes are v, n and u at unit length: the three squared lengths side by side (lane 0
    // v's, 1 n's, 2 u's), each z * z + (x * x + y * y).
    const __m128 axes[3] = {v, n, u};
    const __m128 inverse = InverseLengths(axes);
    const __m128 keepXyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    _mm_store_ps(transform.m, _mm_and_ps(_mm_mul_ps(v, Lane<0>(inverse)), keepXyz));
    _mm_store_ps(transform.m + 4, _mm_and_ps(_mm_mul_ps(n, Lane<1>(inverse)), keepXyz));
    _mm_store_ps(transform.m + 8, _mm_and_ps(_mm_mul_ps(u, Lane<2>(inverse)), keepXyz));
    return true;
}

float SceneEntity::GetCurrentHeight(const Vector3f& position, int32_t offsetMode) const
{
    if (!m_scene)
        return -1.0f;
    const int32_t x = int32_t(position.x);
    const int32_t z = int32_t(position.z);
    const int32_t level = m_level + (TileFlagGrid(*m_scene).IsRaisedTile(x / kGroundTileSize, z / kGroundTileSize) ? 1 : 0);
    int32_t height = 0;
    (void)m_scene->GetGroundHeight(height, level, x, z, 1, offsetMode);
    return float(height);
}

float SceneEntity::GetHeightAtOffset(float dx, float dz, int32_t offsetMode) const
{
    if (!m_scene || m_node == nullptr)
        return -1.0f;
    Vector3f position = m_node->GetWorldPosition();
    position.x += dx;
    position.z += dz;
    return GetCurrentHeight(position, offsetMode);
}

} // namespace hvn

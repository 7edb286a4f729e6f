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

// Matrix44::TransformPoint and Vector3f::InverseLength with the same sums in the same order, here
// where the box fit keeps its three corners and three axes in registers.
Vector3f TransformCorner(const Vector3f& p, const Matrix44& m)
{
    const float* a = m.m;
    return { p.x * a[0] + p.y * a[4] + (p.z * a[8] + a[12]), p.x * a[1] + p.y * a[5] + (p.z * a[9] + a[13]),
             p.x * a[2] + p.y * a[6] + (p.z * a[10] + a[14]) };
}

float InverseLengthOf(const Vector3f& v)
{
    return ReciprocalSqrtChecked(v.z * v.z + (v.x * v.x + v.y * v.y));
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

GroundSource ResolveGround(const Scene& scene, const MapSquareCell& cell, int32_t squareX, int32_t squareZ)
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
    const Vector3f corners[3] = {{box.min.x, box.min.y, box.min.z},
                                 {box.min.x, box.min.y, box.max.z},
                                 {box.max.x, box.min.y, box.min.z}};
    Vector3f points[3];
    // A box not known yet (empty: its corners at the largest float) or a corner beyond any tile
    // index stands on no ground; converting such a coordinate to an integer is undefined.
    if (box.IsEmpty())
        return false;
    int32_t xs[3];
    int32_t zs[3];
    for (size_t i = 0; i < 3; ++i) {
        points[i] = TransformCorner(corners[i], transform);
        constexpr float kLargestCoordinate = 2.0e9f;
        if (!(std::fabs(points[i].x) < kLargestCoordinate && std::fabs(points[i].z) < kLargestCoordinate))
            return false;
        xs[i] = int32_t(points[i].x);
        zs[i] = int32_t(points[i].z);
    }
    int32_t heights[3] {};
    // A box within one square and off its edges (any box much smaller than a square, nearly
    // always): the square, its window entry and its terrain are looked up once for the three
    // corners, which then only sample the terrain. Elsewhere each corner asks on its own, handed
    // to a neighbour at an edge. With every coordinate 0 or more, a corner's square and offset are
    // the high and low bits of its coordinates, and the corner lies in the first corner's square
    // off its edges when its offset from that square's start is 1 to the square's size less 2: one
    // unsigned comparison per coordinate. A box reaching below 0, where the square of a coordinate
    // is rounded towards 0, asks corner by corner.
    const bool noneNegative = (xs[0] | xs[1] | xs[2] | zs[0] | zs[1] | zs[2]) >= 0;
    const int32_t sx = xs[0] >> kSquareShift;
    const int32_t sz = zs[0] >> kSquareShift;
    bool shared = noneNegative && InGrid(*this, sx, sz);
    const int32_t startX = sx << kSquareShift;
    const int32_t startZ = sz << kSquareShift;
    for (size_t i = 0; i < 3; ++i)
        shared = shared && uint32_t(xs[i] - startX - 1) < uint32_t(kSquareSize - 2) &&
                 uint32_t(zs[i] - startZ - 1) < uint32_t(kSquareSize - 2);
    if (shared) {
        const GroundSource source = ResolveGround(*this, GetMapSquareCell(sx, sz), sx, sz);
        for (size_t i = 0; i < 3; ++i) {
            if (SampleGround(source, heights[i], level, xs[i] - startX, zs[i] - startZ, 0, offsetMode) ==
                ArchiveStatus::Pending)
                return false;
        }
    } else {
        for (size_t i = 0; i < 3; ++i) {
            if (GetGroundHeight(heights[i], level, xs[i], zs[i], 0, offsetMode) == ArchiveStatus::Pending)
                return false;
        }
    }
    // Built whole rather than by writing the height over the transformed point: the partial
    // store would stall the read of the whole point that follows.
    Vector3f grounded[3];
    for (size_t i = 0; i < 3; ++i)
        grounded[i] = Vector3f {points[i].x, float(heights[i]), points[i].z};
    const Vector3f u = grounded[1] - grounded[0];
    const Vector3f v = grounded[2] - grounded[0];
    const Vector3f n = Vector3f::Cross(u, v);
    const Vector3f columns[3] = {v * InverseLengthOf(v), n * InverseLengthOf(n), u * InverseLengthOf(u)};
    for (size_t c = 0; c < 3; ++c) {
        transform.m[c * 4 + 0] = columns[c].x;
        transform.m[c * 4 + 1] = columns[c].y;
        transform.m[c * 4 + 2] = columns[c].z;
        transform.m[c * 4 + 3] = 0.0f;
    }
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

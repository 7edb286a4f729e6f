#include "models/terrain/TerrainWater.h"

#include "models/terrain/TerrainLevelMesh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

namespace hvn {

namespace {

constexpr int32_t kWaterPositionOffset = 16383;
// 2 pi less about 1 %: the angle sum of a point inside a convex outline is 2 pi.
constexpr double kInsideAngleSum = 6.2203536;
constexpr double kFlowScale = 2047.0;
// Water depth at which a channel of linear value 1 starts to darken.
constexpr double kDarkeningDepth = 4096.0;
constexpr int32_t kMaxFog = 127;

int16_t Saturate16(int64_t value)
{
    return int16_t(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

int16_t SaturateTruncated16(double value)
{
    if (std::isnan(value))
        return 0;
    // The conversion truncates toward zero; no library call for the rounding.
    return int16_t(int32_t(std::clamp(value, -32768.0, 32767.0)));
}

// A gamma-2.2 channel made linear; the 256 values are worked out once.
double Linear(uint32_t channel)
{
    static const std::array<double, 256> values = [] {
        std::array<double, 256> made {};
        for (uint32_t k = 0; k < 256; ++k)
            made[k] = std::pow(double(k) * 0.003921569, 2.2);
        return made;
    }();
    return values[channel & 0xFFu];
}

struct Vec3 {
    double x;
    double y;
    double z;
};

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Rotates v by the conjugate of the quaternion (q, w).
Vec3 RotateByConjugate(const Vec3& v, const Vec3& q, double w)
{
    Vec3 vq = Cross(v, q);
    Vec3 vqq = Cross(vq, q);
    return {v.x + 2.0 * (w * vq.x + vqq.x), v.y + 2.0 * (w * vq.y + vqq.y), v.z + 2.0 * (w * vq.z + vqq.z)};
}

double AngleBetween(double ax, double az, double bx, double bz)
{
    double lengths = std::sqrt(ax * ax + az * az) * std::sqrt(bx * bx + bz * bz);
    return std::acos((ax * bx + az * bz) / lengths);
}

}

namespace {

// Bilinear heights of one corner grid at one grid size, with what every query shares (the tile
// size, whether its divisions are shifts) worked out once.
class SurfaceSampler {
public:
    SurfaceSampler(const TerrainHeightGrid& grid, int32_t gridSize) : m_grid(grid)
    {
        m_valid = gridSize > 0 && gridSize <= 64 && !grid.empty();
        if (!m_valid)
            return;
        m_tile = int64_t((64 / gridSize) << 9);
        // The tile size is a power of two for every grid size that divides 64: its divisions
        // are shifts then, truncating toward zero like the division.
        // Not std::has_single_bit: on the baseline instruction set it calls a library routine
        // for the population count.
        m_shifts = (m_tile & (m_tile - 1)) == 0;
        m_shift = std::countr_zero(uint64_t(m_tile));
        // Rows of one length, the shape every square's grid has, are read through their data: the
        // picks below then stay inside every row and no row is empty.
        m_columns = grid.front().size();
        m_flat = m_shifts && m_columns != 0 && grid.size() <= kFlatRows;
        for (size_t r = 0; m_flat && r < grid.size(); ++r) {
            m_flat = grid[r].size() == m_columns;
            m_rows[r] = grid[r].data();
        }
    }

    [[nodiscard]] int32_t At(int32_t x, int32_t z) const
    {
        if (m_flat)
            return FlatAt(x, z);
        if (!m_valid)
            return 0;
        const int64_t c = m_tile;
        size_t r0 = 0;
        size_t r1 = 0;
        Pick(Divide(int64_t(x)) + 1, m_grid.size(), r0, r1);
        const std::vector<int32_t>& row0 = m_grid[r0];
        const std::vector<int32_t>& row1 = m_grid[r1];
        if (row0.empty() || row1.empty())
            return 0;
        size_t j0 = 0;
        size_t j1 = 0;
        Pick(Divide(int64_t(z)) + 1, row0.size(), j0, j1);
        auto at = [](const std::vector<int32_t>& row, size_t j) { return int64_t(row[std::min(j, row.size() - 1)]); };
        const int64_t fx = int64_t(x) & (c - 1);
        const int64_t fz = int64_t(z) & (c - 1);
        // On a grid point both steps below divide a multiple of the tile by it, exactly: the
        // height is the point's own.
        if ((fx | fz) == 0)
            return int32_t(at(row0, j0));
        const int64_t a = Divide(at(row0, j0) * (c - fx) + fx * at(row1, j0));
        const int64_t b = Divide(fx * at(row1, j1) + (c - fx) * at(row0, j1));
        return int32_t(Divide((c - fz) * a + fz * b));
    }

private:
    static constexpr size_t kFlatRows = 66;

    // At on a grid of rows of one length with a tile of a power of two, the same steps.
    [[nodiscard]] int32_t FlatAt(int32_t x, int32_t z) const
    {
        const int64_t c = m_tile;
        size_t r0 = 0;
        size_t r1 = 0;
        Pick(Shift(int64_t(x)) + 1, m_grid.size(), r0, r1);
        size_t j0 = 0;
        size_t j1 = 0;
        Pick(Shift(int64_t(z)) + 1, m_columns, j0, j1);
        const int32_t* row0 = m_rows[r0];
        const int64_t fx = int64_t(x) & (c - 1);
        const int64_t fz = int64_t(z) & (c - 1);
        if ((fx | fz) == 0)
            return row0[j0];
        const int32_t* row1 = m_rows[r1];
        const int64_t a = Shift(int64_t(row0[j0]) * (c - fx) + fx * int64_t(row1[j0]));
        const int64_t b = Shift(fx * int64_t(row1[j1]) + (c - fx) * int64_t(row0[j1]));
        return int32_t(Shift((c - fz) * a + fz * b));
    }

    // Divide for a tile of a power of two.
    [[nodiscard]] int64_t Shift(int64_t value) const { return (value + ((value >> 63) & (m_tile - 1))) >> m_shift; }

    [[nodiscard]] int64_t Divide(int64_t value) const
    {
        if (!m_shifts)
            return value / m_tile;
        return (value + ((value >> 63) & (m_tile - 1))) >> m_shift;
    }

    static void Pick(int64_t index, size_t count, size_t& first, size_t& second)
    {
        first = size_t(std::max<int64_t>(0, index));
        second = first + 1;
        if (second >= count) {
            first = count - 1;
            second = count - 1;
        }
    }

    const TerrainHeightGrid& m_grid;
    bool m_valid = false;
    bool m_flat = false;
    size_t m_columns = 0;
    std::array<const int32_t*, kFlatRows> m_rows {};
    bool m_shifts = false;
    int32_t m_shift = 0;
    int64_t m_tile = 1;
};

}

int32_t SurfaceHeightAt(const TerrainHeightGrid& grid, int32_t gridSize, int32_t x, int32_t z)
{
    return SurfaceSampler(grid, gridSize).At(x, z);
}

namespace {

// A flow area's turned corners (x and z) and the squared distance beyond which no point is
// inside, computed once per area.
struct PreparedFlowArea {
    std::array<std::array<double, 2>, 4> corners;
    // Lengths of the sides from corner k to corner k + 1.
    std::array<double, 4> sideLengths;
    // 1 when the corners run counter-clockwise (x right, z up), -1 clockwise, 0 when the outline
    // has no area.
    double orientation;
    double centreX;
    double centreZ;
    double radius;
    double reachSquared;
};

// A point this far inside every side is inside: its angle sum is 2 pi, far above the threshold.
constexpr double kInsideMargin = 1.0e-3;
// A point beyond a side by more than this share of its distance to the centre plus the radius
// sees the outline within pi - 4 atan(0.02) / 2: its angle sum is at most 6.204, below the
// threshold.
constexpr double kOutsideShare = 0.02;

PreparedFlowArea Prepare(const FlowArea& area)
{
    const double halfX = double(area.sizeX) * 0.5;
    const double halfZ = double(area.sizeZ) * 0.5;
    const Vec3 q {double(area.rotation[0]), double(area.rotation[1]), double(area.rotation[2])};
    const double w = double(area.rotation[3]);
    const Vec3 corners[4] = {
        RotateByConjugate({-halfX, 0.0, -halfZ}, q, w),
        RotateByConjugate({-halfX, 0.0, halfZ}, q, w),
        RotateByConjugate({halfX, 0.0, halfZ}, q, w),
        RotateByConjugate({halfX, 0.0, -halfZ}, q, w),
    };
    PreparedFlowArea prepared {};
    // The turned rectangle is a parallelogram inside the circle through its farthest corner.
    // Seen from beyond 1.001 times that radius it spans less than pi - 0.08, so the angle sum
    // (twice the span) cannot reach the threshold: such points are outside without the arc
    // cosines.
    double radius = 0.0;
    for (size_t k = 0; k < 4; ++k) {
        prepared.corners[k] = {corners[k].x, corners[k].z};
        radius = std::max(radius, std::sqrt(corners[k].x * corners[k].x + corners[k].z * corners[k].z));
    }
    const double reach = radius * 1.001 + 1.0;
    prepared.reachSquared = reach * reach;
    prepared.radius = radius;
    double signedArea = 0.0;
    for (size_t k = 0; k < 4; ++k) {
        const auto& a = prepared.corners[k];
        const auto& b = prepared.corners[(k + 1) & 3];
        prepared.sideLengths[k] = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]));
        signedArea += a[0] * b[1] - a[1] * b[0];
    }
    prepared.orientation = signedArea > 0.0 ? 1.0 : signedArea < 0.0 ? -1.0 : 0.0;
    prepared.centreX = double(area.centreX);
    prepared.centreZ = double(area.centreZ);
    return prepared;
}

bool Contains(const PreparedFlowArea& area, int32_t x, int32_t z)
{
    const double px = double(x) - area.centreX;
    const double pz = double(z) - area.centreZ;
    const double distanceSquared = px * px + pz * pz;
    if (distanceSquared > area.reachSquared)
        return false;
    // The outline is a parallelogram, so the angle sum is 2 pi inside and twice the angle the
    // outline spans outside. Points well inside every side, or well beyond one, are answered
    // without the arc cosines; the rest (near a side or a corner) take the sum.
    if (area.orientation != 0.0) {
        bool inside = true;
        double beyond = 0.0;
        for (size_t k = 0; k < 4; ++k) {
            const auto& a = area.corners[k];
            const auto& b = area.corners[(k + 1) & 3];
            const double side = area.sideLengths[k];
            const double cross = area.orientation * ((b[0] - a[0]) * (pz - a[1]) - (b[1] - a[1]) * (px - a[0]));
            inside = inside && cross > kInsideMargin * side;
            if (side > 0.0)
                beyond = std::max(beyond, -cross / side);
        }
        if (inside)
            return true;
        if (beyond > kOutsideShare * (std::sqrt(distanceSquared) + area.radius))
            return false;
    }
    double sum = 0.0;
    for (size_t k = 0; k < 4; ++k) {
        const auto& a = area.corners[k];
        const auto& b = area.corners[(k + 1) & 3];
        sum += AngleBetween(a[0] - px, a[1] - pz, b[0] - px, b[1] - pz);
    }
    // A corner on the point makes the sum NaN, which counts as outside.
    return sum >= kInsideAngleSum;
}

// Flow areas prepared once per build, without allocating; a square with more areas prepares
// the rest at every test.
constexpr size_t kPreparedFlowAreas = 16;
static_assert(kPreparedFlowAreas <= 16, "a cell's areas are the bits of 16");

// Quotients 0 .. 64 of a vertex's x and z by the tile size, each way.
constexpr size_t kFlowCells = 65;
using FlowCellAreas = std::array<uint16_t, kFlowCells * kFlowCells>;

// Sets `bit` in every cell some point of which lies within the prepared area's reach: a point
// beyond the reach is outside, so a vertex need test only the areas of its cell. The cells are
// taken as closed squares of one tile, a little larger than the points they hold, and the reach
// is widened by two units for the rounding of the squared distances.
// The distance across each side of a prepared area's outline (the cross product Contains forms)
// as an affine function a x + b z + c of the point less the centre, with the least value
// Contains accepts as well inside. A square is well inside when, at its lowest corner for every
// side, the function clears twice that margin and one unit more: far more than the rounding of
// either way of forming the sums.
struct SideLine {
    double a;
    double b;
    double c;
    double least;
};

std::array<SideLine, 4> SideLines(const PreparedFlowArea& area)
{
    std::array<SideLine, 4> lines {};
    for (size_t k = 0; k < 4; ++k) {
        const auto& p = area.corners[k];
        const auto& q = area.corners[(k + 1) & 3];
        const double o = area.orientation;
        lines[k] = {-o * (q[1] - p[1]), o * (q[0] - p[0]), o * ((q[1] - p[1]) * p[0] - (q[0] - p[0]) * p[1]),
                    2.0 * kInsideMargin * area.sideLengths[k] + 1.0};
    }
    return lines;
}

// Whether every point of the square [x0, x0 + side] x [z0, z0 + side] lies well inside every
// side, so that Contains answers true there at its first test.
bool SquareWellInside(const PreparedFlowArea& area, const std::array<SideLine, 4>& lines, double x0, double z0,
                      double side)
{
    if (area.orientation == 0.0)
        return false;
    const double px = x0 - area.centreX;
    const double pz = z0 - area.centreZ;
    for (const SideLine& line : lines) {
        const double lowest =
            line.a * px + line.b * pz + line.c + std::min(0.0, line.a) * side + std::min(0.0, line.b) * side;
        if (!(lowest > line.least))
            return false;
    }
    return true;
}

// Whether every point of the square [x0, x0 + side] x [z0, z0 + side] lies so far beyond one side
// that Contains answers false there without the angle sum: beyond it by more than kOutsideShare
// of the farthest corner's distance plus the radius, with one unit more for the rounding.
bool SquareWellOutside(const PreparedFlowArea& area, const std::array<SideLine, 4>& lines, double x0, double z0,
                       double side)
{
    if (area.orientation == 0.0)
        return false;
    const double px = x0 - area.centreX;
    const double pz = z0 - area.centreZ;
    const double farX = std::max(std::abs(px), std::abs(px + side));
    const double farZ = std::max(std::abs(pz), std::abs(pz + side));
    const double limit = kOutsideShare * (std::sqrt(farX * farX + farZ * farZ) + area.radius);
    for (size_t k = 0; k < 4; ++k) {
        const SideLine& line = lines[k];
        const double length = area.sideLengths[k];
        if (!(length > 0.0))
            continue;
        // The largest cross product over the square, at its corner farthest inside the side.
        const double highest =
            line.a * px + line.b * pz + line.c + std::max(0.0, line.a) * side + std::max(0.0, line.b) * side;
        if (-highest > length * limit + length + 1.0)
            return true;
    }
    return false;
}

void MarkFlowCells(const PreparedFlowArea& area, uint16_t bit, int32_t tile, FlowCellAreas& cells,
                   FlowCellAreas& insideCells)
{
    const double reach = std::sqrt(area.reachSquared) + 2.0;
    const double side = double(tile);
    if (!std::isfinite(area.centreX) || !std::isfinite(area.centreZ) || !std::isfinite(reach)) {
        for (uint16_t& cell : cells)
            cell |= bit;
        return;
    }
    constexpr double kLast = double(kFlowCells - 1);
    auto span = [&](double centre, size_t& low, size_t& high) {
        const double first = std::floor((centre - reach) / side);
        const double last = std::floor((centre + reach) / side);
        low = size_t(std::clamp(first, 0.0, kLast));
        high = size_t(std::clamp(last, 0.0, kLast));
        return last >= 0.0 && first <= kLast;
    };
    size_t lowX = 0;
    size_t highX = 0;
    size_t lowZ = 0;
    size_t highZ = 0;
    if (!span(area.centreX, lowX, highX) || !span(area.centreZ, lowZ, highZ))
        return;
    const double reachSquared = reach * reach;
    const std::array<SideLine, 4> lines = SideLines(area);
    for (size_t qx = lowX; qx <= highX; ++qx) {
        const double x0 = double(qx) * side;
        const double dx = std::max(0.0, std::max(x0 - area.centreX, area.centreX - (x0 + side)));
        for (size_t qz = lowZ; qz <= highZ; ++qz) {
            const double z0 = double(qz) * side;
            const double dz = std::max(0.0, std::max(z0 - area.centreZ, area.centreZ - (z0 + side)));
            if (dx * dx + dz * dz > reachSquared || SquareWellOutside(area, lines, x0, z0, side))
                continue;
            cells[qx * kFlowCells + qz] |= bit;
            if (SquareWellInside(area, lines, x0, z0, side))
                insideCells[qx * kFlowCells + qz] |= bit;
        }
    }
}

}

bool FlowAreaContains(const FlowArea& area, int32_t x, int32_t z)
{
    return Contains(Prepare(area), x, z);
}

void BuildWaterMesh(TerrainLevelMeshData& level0, const TerrainLevelGrids& grids, int32_t gridSize,
                    const std::vector<FlowArea>& flowAreas, TerrainWaterMeshData& water)
{
    water.boundsMin = TerrainWaterMeshData().boundsMin;
    water.boundsMax = TerrainWaterMeshData().boundsMax;
    std::vector<PackedTerrainVertex>& ground = level0.packedVertices;
    const size_t n = ground.size();
    if (gridSize <= 0 || gridSize > 64 || !grids.surfaceHeights || !grids.cells) {
        water.vertices.clear();
        water.indices.clear();
        return;
    }
    // Room for every ground vertex, given back once the surface is written. A record built
    // again keeps its arrays' storage, and the slots it held need no clearing: every slot used
    // is written whole.
    water.vertices.resize(n);
    water.indices.resize(n);
    size_t written = 0;
    const int32_t tile = (64 / gridSize) << 9;
    const SurfaceSampler surface(*grids.surfaceHeights, gridSize);
    const TerrainCellGrid& cells = *grids.cells;
    const std::vector<TerrainCell>* rows = cells.data();
    const size_t rowCount = cells.size();
    std::array<PreparedFlowArea, kPreparedFlowAreas> prepared;
    const size_t areaCount = flowAreas.size();
    const size_t preparedCount = std::min(areaCount, kPreparedFlowAreas);
    // The prepared areas with a flow, by the cells they reach, and those that hold the whole cell.
    FlowCellAreas flowCells {};
    FlowCellAreas insideCells {};
    for (size_t i = 0; i < preparedCount; ++i) {
        prepared[i] = Prepare(flowAreas[i]);
        if (flowAreas[i].flowX != 0.0f || flowAreas[i].flowZ != 0.0f)
            MarkFlowCells(prepared[i], uint16_t(1u << i), tile, flowCells, insideCells);
    }
    // Cell coordinates as unsigned quotients: a shift instead of a division at every vertex when
    // the tile size is a power of two (grid sizes 64, 32, 16, ...).
    const bool tileShifts = (tile & (tile - 1)) == 0;
    const int32_t tileShift = std::countr_zero(uint32_t(tile));
    auto quotient = [&](int32_t value) {
        return tileShifts ? uint32_t(value) >> tileShift : uint32_t(value) / uint32_t(tile);
    };
    // Which cells hold water, as bytes: most vertices are asked about cells without any.
    constexpr size_t kWetSide = 66;
    std::array<uint8_t, kWetSide * kWetSide> wet {};
    for (size_t row = 0; row < std::min(rowCount, kWetSide); ++row) {
        for (size_t column = 0; column < std::min(rows[row].size(), kWetSide); ++column)
            wet[row * kWetSide + column] = uint8_t(rows[row][column].HasAltLayer());
    }
    // The water cell under (x, z), null when the cell is missing or holds no water.
    auto waterCellAt = [&](int32_t x, int32_t z) -> const TerrainCell* {
        if (x < 0 || z < 0)
            return nullptr;
        const size_t row = size_t(quotient(x)) + 1;
        const size_t column = size_t(quotient(z)) + 1;
        if (row < kWetSide && column < kWetSide)
            return wet[row * kWetSide + column] != 0 ? &rows[row][column] : nullptr;
        if (row >= rowCount || column >= rows[row].size())
            return nullptr;
        const TerrainCell* cell = &rows[row][column];
        return cell->HasAltLayer() ? cell : nullptr;
    };
    // The bounds are kept here while the vertices are written: the colour bytes stored into the
    // ground vertices could alias them.
    __m128 lowest = _mm_setr_ps(water.boundsMin[0], water.boundsMin[1], water.boundsMin[2], 0.0f);
    __m128 highest = _mm_setr_ps(water.boundsMax[0], water.boundsMax[1], water.boundsMax[2], 0.0f);

    for (size_t t = 0; t + 2 < n; t += 3) {
        const TerrainCell* admitting = nullptr;
        // Surface heights of the vertices, each worked out once.
        constexpr int64_t kNotAsked = std::numeric_limits<int64_t>::min();
        std::array<int64_t, 3> heights {kNotAsked, kNotAsked, kNotAsked};
        auto heightAt = [&](size_t k, int32_t x, int32_t z) {
            if (heights[k] == kNotAsked)
                heights[k] = surface.At(x, z);
            return int32_t(heights[k]);
        };
        for (size_t k = 0; k < 3 && admitting == nullptr; ++k) {
            const PackedTerrainVertex& p = ground[t + k];
            int32_t x = int32_t(p.position[0]) + kWaterPositionOffset;
            int32_t z = int32_t(p.position[2]) + kWaterPositionOffset;
            const TerrainCell* cell = waterCellAt(x, z);
            if (cell != nullptr && heightAt(k, x, z) > p.position[1])
                admitting = cell;
        }
        if (admitting == nullptr)
            continue;

        const uint32_t colour = admitting->altLayer.header.colour;
        const double linear[3] = {Linear(colour >> 24), Linear(colour >> 16), Linear(colour >> 8)};
        const uint8_t linearBytes[3] = {uint8_t(255.0 * linear[0]), uint8_t(255.0 * linear[1]),
                                        uint8_t(255.0 * linear[2])};
        const double reach[3] = {linear[0] * kDarkeningDepth, linear[1] * kDarkeningDepth, linear[2] * kDarkeningDepth};
        const size_t first = written;
        written += 3;
        WaterVertex* out = water.vertices.data() + first;
        uint16_t* indices = water.indices.data() + first;
        const auto firstIndex = uint16_t(first);
        for (size_t k = 0; k < 3; ++k) {
            PackedTerrainVertex& p = ground[t + k];
            int32_t x = int32_t(p.position[0]) + kWaterPositionOffset;
            int32_t z = int32_t(p.position[2]) + kWaterPositionOffset;
            int32_t h = heightAt(k, x, z);
            int32_t depth = h - int32_t(p.position[1]);

            WaterVertex vertex {};
            vertex.position[0] = p.position[0];
            vertex.position[1] = Saturate16(h);
            vertex.position[2] = p.position[2];
            vertex.depth = Saturate16(depth);
            vertex.colour[0] = linearBytes[0];
            vertex.colour[1] = linearBytes[1];
            vertex.colour[2] = linearBytes[2];
            vertex.colour[3] = uint8_t(colour);
            // As std::min and std::max lane by lane: the kept value stays unless the new one is beyond it.
            const __m128 bound = _mm_cvtepi32_ps(_mm_setr_epi32(x, h, z, 0));
            lowest = _mm_min_ps(bound, lowest);
            highest = _mm_max_ps(bound, highest);

            // The ground under water fogs and darkens with depth; a vertex at or above the
            // surface (the dry corners of an admitted triangle) keeps its colour and gets no fog.
            p.normalFog[3] = int8_t(std::clamp(depth / 2, 0, kMaxFog));
            // A channel whose darkening reach is at least the depth keeps its value: the factor
            // is then 1.
            if (depth > 0) {
                const double below = double(depth);
                for (size_t channel = 0; channel < 3; ++channel) {
                    if (reach[channel] >= below)
                        continue;
                    double factor = std::min(reach[channel] / below, 1.0);
                    p.colour[channel] = uint8_t(double(p.colour[channel]) * factor);
                }
            }

            uint32_t cellX = quotient(x);
            uint32_t cellZ = quotient(z);
            // The square's outer edge (quotient 0 or 64) has no flow.
            if ((cellX & ~64u) != 0 && (cellZ & ~64u) != 0 && areaCount != 0) {
                double sumX = 0.0;
                double sumZ = 0.0;
                int32_t count = 0;
                auto add = [&](const FlowArea& area) {
                    sumX += double(area.flowX);
                    sumZ += double(area.flowZ);
                    count += 1;
                };
                // The areas in increasing order, as the sums are formed: the prepared ones that
                // reach the vertex's cell, then the rest.
                if (cellX < kFlowCells && cellZ < kFlowCells) {
                    const size_t at = cellX * kFlowCells + cellZ;
                    const uint32_t inside = insideCells[at];
                    for (uint32_t areas = flowCells[at]; areas != 0; areas &= areas - 1) {
                        const auto i = size_t(std::countr_zero(areas));
                        if ((inside & (1u << i)) != 0 || Contains(prepared[i], x, z))
                            add(flowAreas[i]);
                    }
                } else {
                    for (size_t i = 0; i < preparedCount; ++i) {
                        const FlowArea& area = flowAreas[i];
                        if ((area.flowX != 0.0f || area.flowZ != 0.0f) && Contains(prepared[i], x, z))
                            add(area);
                    }
                }
                for (size_t i = preparedCount; i < areaCount; ++i) {
                    const FlowArea& area = flowAreas[i];
                    if ((area.flowX != 0.0f || area.flowZ != 0.0f) && FlowAreaContains(area, x, z))
                        add(area);
                }
                if (count >= 2) {
                    vertex.flow[0] = SaturateTruncated16(sumX * kFlowScale / double(count));
                    vertex.flow[1] = SaturateTruncated16(sumZ * kFlowScale / double(count));
                } else {
                    vertex.flow[0] = SaturateTruncated16(sumX * kFlowScale);
                    vertex.flow[1] = SaturateTruncated16(sumZ * kFlowScale);
                }
            }
            std::memcpy(out + k, &vertex, sizeof(vertex));
            indices[k] = uint16_t(firstIndex + k);
        }
    }
    water.vertices.resize(written);
    water.indices.resize(written);
    std::array<float, 4> low;
    std::array<float, 4> high;
    _mm_storeu_ps(low.data(), lowest);
    _mm_storeu_ps(high.data(), highest);
    for (size_t axis = 0; axis < 3; ++axis) {
        water.boundsMin[axis] = low[axis];
        water.boundsMax[axis] = high[axis];
    }
}

}

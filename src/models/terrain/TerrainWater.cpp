#include "models/terrain/TerrainWater.h"

#include "models/terrain/TerrainLevelMesh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace hvn {

namespace {

constexpr int32_t kPositionOffset = 16383;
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
    return int16_t(std::trunc(std::clamp(value, -32768.0, 32767.0)));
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

int32_t SurfaceHeightAt(const TerrainHeightGrid& grid, int32_t gridSize, int32_t x, int32_t z)
{
    if (gridSize <= 0 || gridSize > 64 || grid.empty())
        return 0;
    const int64_t c = int64_t((64 / gridSize) << 9);
    // The tile size is a power of two for every grid size that divides 64: its divisions are
    // shifts then, truncating toward zero like the division.
    // Not std::has_single_bit: on the baseline instruction set it calls a library routine for the
    // population count, at every height asked.
    const bool shifts = (c & (c - 1)) == 0;
    const int32_t shift = std::countr_zero(uint64_t(c));
    auto divide = [&](int64_t value) {
        if (!shifts)
            return value / c;
        return (value + ((value >> 63) & (c - 1))) >> shift;
    };
    auto pick = [](int64_t index, size_t count, size_t& first, size_t& second) {
        first = size_t(std::max<int64_t>(0, index));
        second = first + 1;
        if (second >= count) {
            first = count - 1;
            second = count - 1;
        }
    };
    size_t r0 = 0;
    size_t r1 = 0;
    pick(divide(int64_t(x)) + 1, grid.size(), r0, r1);
    const std::vector<int32_t>& row0 = grid[r0];
    const std::vector<int32_t>& row1 = grid[r1];
    if (row0.empty() || row1.empty())
        return 0;
    size_t j0 = 0;
    size_t j1 = 0;
    pick(divide(int64_t(z)) + 1, row0.size(), j0, j1);
    auto at = [](const std::vector<int32_t>& row, size_t j) { return int64_t(row[std::min(j, row.size() - 1)]); };
    const int64_t fx = int64_t(x) & (c - 1);
    const int64_t fz = int64_t(z) & (c - 1);
    int64_t a = divide(at(row0, j0) * (c - fx) + fx * at(row1, j0));
    int64_t b = divide(fx * at(row1, j1) + (c - fx) * at(row0, j1));
    return int32_t(divide((c - fz) * a + fz * b));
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

}

bool FlowAreaContains(const FlowArea& area, int32_t x, int32_t z)
{
    return Contains(Prepare(area), x, z);
}

void BuildWaterMesh(TerrainLevelMeshData& level0, const TerrainLevelGrids& grids, int32_t gridSize,
                    const std::vector<FlowArea>& flowAreas, TerrainWaterMeshData& water)
{
    // A record built again keeps its arrays' storage.
    water.vertices.clear();
    water.indices.clear();
    water.boundsMin = TerrainWaterMeshData().boundsMin;
    water.boundsMax = TerrainWaterMeshData().boundsMax;
    std::vector<PackedTerrainVertex>& ground = level0.packedVertices;
    const size_t n = ground.size();
    if (gridSize <= 0 || gridSize > 64 || !grids.surfaceHeights || !grids.cells)
        return;
    water.vertices.reserve(n);
    water.indices.reserve(n);
    const int32_t tile = (64 / gridSize) << 9;
    const TerrainHeightGrid& surface = *grids.surfaceHeights;
    const TerrainCellGrid& cells = *grids.cells;
    std::array<PreparedFlowArea, kPreparedFlowAreas> prepared;
    const size_t preparedCount = std::min(flowAreas.size(), kPreparedFlowAreas);
    for (size_t i = 0; i < preparedCount; ++i)
        prepared[i] = Prepare(flowAreas[i]);
    // Cell coordinates as unsigned quotients: a shift instead of a division at every vertex when
    // the tile size is a power of two (grid sizes 64, 32, 16, ...).
    const bool tileShifts = (tile & (tile - 1)) == 0;
    const int32_t tileShift = std::countr_zero(uint32_t(tile));
    auto quotient = [&](int32_t value) {
        return tileShifts ? uint32_t(value) >> tileShift : uint32_t(value) / uint32_t(tile);
    };
    auto cellAt = [&](int32_t x, int32_t z) -> const TerrainCell* {
        if (x < 0 || z < 0)
            return nullptr;
        size_t row = size_t(quotient(x)) + 1;
        size_t column = size_t(quotient(z)) + 1;
        if (row >= cells.size() || column >= cells[row].size())
            return nullptr;
        return &cells[row][column];
    };

    for (size_t t = 0; t + 2 < n; t += 3) {
        const TerrainCell* admitting = nullptr;
        // Surface heights of the vertices, each worked out once.
        constexpr int64_t kNotAsked = std::numeric_limits<int64_t>::min();
        std::array<int64_t, 3> heights {kNotAsked, kNotAsked, kNotAsked};
        auto heightAt = [&](size_t k, int32_t x, int32_t z) {
            if (heights[k] == kNotAsked)
                heights[k] = SurfaceHeightAt(surface, gridSize, x, z);
            return int32_t(heights[k]);
        };
        for (size_t k = 0; k < 3 && admitting == nullptr; ++k) {
            const PackedTerrainVertex& p = ground[t + k];
            int32_t x = int32_t(p.position[0]) + kPositionOffset;
            int32_t z = int32_t(p.position[2]) + kPositionOffset;
            const TerrainCell* cell = cellAt(x, z);
            if (cell != nullptr && cell->HasAltLayer() && heightAt(k, x, z) > p.position[1])
                admitting = cell;
        }
        if (admitting == nullptr)
            continue;

        const uint32_t colour = admitting->altLayer.header.colour;
        const double linear[3] = {Linear(colour >> 24), Linear(colour >> 16), Linear(colour >> 8)};
        const uint8_t linearBytes[3] = {uint8_t(255.0 * linear[0]), uint8_t(255.0 * linear[1]),
                                        uint8_t(255.0 * linear[2])};
        const uint16_t firstIndex = uint16_t(water.vertices.size());
        for (size_t k = 0; k < 3; ++k) {
            PackedTerrainVertex& p = ground[t + k];
            int32_t x = int32_t(p.position[0]) + kPositionOffset;
            int32_t z = int32_t(p.position[2]) + kPositionOffset;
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
            const float bound[3] = {float(x), float(h), float(z)};
            for (size_t axis = 0; axis < 3; ++axis) {
                water.boundsMin[axis] = std::min(water.boundsMin[axis], bound[axis]);
                water.boundsMax[axis] = std::max(water.boundsMax[axis], bound[axis]);
            }

            // The ground under water fogs and darkens with depth; a vertex at or above the
            // surface (the dry corners of an admitted triangle) keeps its colour and gets no fog.
            p.normalFog[3] = int8_t(std::clamp(depth / 2, 0, kMaxFog));
            if (depth > 0) {
                for (size_t channel = 0; channel < 3; ++channel) {
                    double factor = std::min(linear[channel] * kDarkeningDepth / double(depth), 1.0);
                    p.colour[channel] = uint8_t(double(p.colour[channel]) * factor);
                }
            }

            uint32_t cellX = quotient(x);
            uint32_t cellZ = quotient(z);
            // The square's outer edge (quotient 0 or 64) has no flow.
            if ((cellX & ~64u) != 0 && (cellZ & ~64u) != 0 && !flowAreas.empty()) {
                double sumX = 0.0;
                double sumZ = 0.0;
                int32_t count = 0;
                for (size_t i = 0; i < flowAreas.size(); ++i) {
                    const FlowArea& area = flowAreas[i];
                    if (area.flowX == 0.0f && area.flowZ == 0.0f)
                        continue;
                    if (!(i < preparedCount ? Contains(prepared[i], x, z) : FlowAreaContains(area, x, z)))
                        continue;
                    sumX += double(area.flowX);
                    sumZ += double(area.flowZ);
                    count += 1;
                }
                if (count >= 2) {
                    vertex.flow[0] = SaturateTruncated16(sumX * kFlowScale / double(count));
                    vertex.flow[1] = SaturateTruncated16(sumZ * kFlowScale / double(count));
                } else {
                    vertex.flow[0] = SaturateTruncated16(sumX * kFlowScale);
                    vertex.flow[1] = SaturateTruncated16(sumZ * kFlowScale);
                }
            }
            water.vertices.push_back(vertex);
            water.indices.push_back(uint16_t(firstIndex + k));
        }
    }
}

}

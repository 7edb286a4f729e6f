/*
 * Blends ground heights from a grid and uses them to tilt a whole footprint or move single model
 * points. GroundHeightUnderFootprint takes each sample in integers; BuildPlacementMatrix calls it
 * for four corners, ContourHeight for one point. Both must test for kNoGroundHeight before
 * calculating with a sample. Nothing is kept between calls.
 */
#include "core/GroundFit.h"

#include "core/Matrix33.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace hvn {

namespace {

// A power of two: the shifts by 9 and the masks below rely on it.
constexpr int64_t kTile = 512;

bool IsUsable(HeightGrid grid)
{
    // Blending also reads the next column and row, so one of either is not enough.
    if (grid.size() < 2 || grid[0].size() < 2)
        return false;
    const size_t rows = grid[0].size();
    // Columns come from terrain built from archive data: a short one would be read past its end.
    return std::all_of(grid.begin(), grid.end(), [rows](const std::vector<int32_t>& column) {
        return column.size() >= rows;
    });
}

// Saturating float-to-integer truncation: a result beyond int32 (or NaN) must not be undefined.
int32_t TruncateToInt32(double value)
{
    // NaN fails both comparisons below and would reach the cast, so it goes first.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// An angle reduced modulo 2 pi (keeping its sign) and held within a limit: the angle of a tilt
// towards either side stays within limit radians of level. A limit of 0 means none.
float LimitTilt(float angle, float limit)
{
    float reduced = std::fmod(angle, 2.0f * std::numbers::pi_v<float>);
    if (limit == 0.0f)
        return reduced;
    const float bound = std::fabs(limit);
    // Past pi the tilt is to the other side: 6.0 with a limit of 0.1 rises to about 6.18, the same
    // tilt as -0.1.
    if (reduced > std::numbers::pi_v<float>)
        return std::max(reduced, 2.0f * std::numbers::pi_v<float> - bound);
    return std::clamp(reduced, -bound, bound);
}

void MultiplyBy(Matrix44& m, const Matrix33& r)
{
    Matrix44 rotation;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            rotation.m[4 * row + column] = r.At(row, column);
    }
    Matrix44::Multiply(m, m, rotation);
}

} // namespace

int32_t GroundHeightUnderFootprint(int32_t x, int32_t z, int32_t width, int32_t depth, int32_t rotation,
                                   HeightGrid grid, int32_t base)
{
    if (!IsUsable(grid))
        return kNoGroundHeight;
    int64_t px = x;
    int64_t pz = z;
    // The mask also folds negative turns: -1 acts as 3. One turn takes (100, 0) to (0, -100); the
    // pair holds the old values during the swap.
    switch (rotation & 3) {
    case 1:
        std::tie(px, pz) = std::pair(pz, -px);
        break;
    case 2:
        std::tie(px, pz) = std::pair(-px, -pz);
        break;
    case 3:
        std::tie(px, pz) = std::pair(-pz, px);
        break;
    default:
        break;
    }
    const int64_t columns = int64_t(grid.size());
    const int64_t rows = int64_t(grid[0].size());
    // Shifts the origin from the centre to the footprint's corner, past the border tile. The upper
    // bound keeps cx + 1 in the grid: four columns allow gx up to 1535, so cx is at most 2.
    const int64_t gx = std::clamp<int64_t>(px + width / 2 + kTile, 0, columns * kTile - kTile - 1);
    const int64_t gz = std::clamp<int64_t>(pz + depth / 2 + kTile, 0, rows * kTile - kTile - 1);
    const size_t cx = size_t(gx >> 9);
    const size_t cz = size_t(gz >> 9);
    const int64_t fx = gx & (kTile - 1);
    const int64_t fz = gz & (kTile - 1);
    // Heights blend along x, then z: with fx 128, heights 0 and 100 give 25. Each division
    // truncates separately, so merging them could change results.
    const int64_t h00 = grid[cx][cz];
    const int64_t h10 = grid[cx + 1][cz];
    const int64_t h01 = grid[cx][cz + 1];
    const int64_t h11 = grid[cx + 1][cz + 1];
    // Integer division in C++ truncates toward zero, as the ground sample must.
    const int64_t nearRow = (h00 * (kTile - fx) + h10 * fx) / kTile;
    const int64_t farRow = (h11 * fx + h01 * (kTile - fx)) / kTile;
    const int64_t height = ((kTile - fz) * nearRow + fz * farRow) / kTile - base;
    // Starting above INT32_MIN keeps a real height distinct from kNoGroundHeight.
    return int32_t(std::clamp<int64_t>(height, INT32_MIN + 1, INT32_MAX));
}

bool BuildPlacementMatrix(Matrix44& out, int32_t width, int32_t depth, float pitchLimit, float rollLimit,
                          int32_t rotation, HeightGrid grid, int32_t base)
{
    out = Matrix44 {};
    const int32_t halfWidth = width / 2;
    const int32_t halfDepth = depth / 2;
    const int32_t a = GroundHeightUnderFootprint(halfWidth, -halfDepth, width, depth, rotation, grid, base);
    const int32_t b = GroundHeightUnderFootprint(-halfWidth, -halfDepth, width, depth, rotation, grid, base);
    const int32_t c = GroundHeightUnderFootprint(halfWidth, halfDepth, width, depth, rotation, grid, base);
    const int32_t d = GroundHeightUnderFootprint(-halfWidth, halfDepth, width, depth, rotation, grid, base);
    // A corner without ground would turn into a tilt towards the most negative height there is.
    if (a == kNoGroundHeight || b == kNoGroundHeight || c == kNoGroundHeight || d == kNoGroundHeight)
        return false;
    if (depth != 0) {
        // The higher corner of each side counts: 300 and 100 against 44 and 0 rise by 256, which
        // over a depth of 256 is pi / 4.
        const float rise = float(int64_t(std::max(a, b)) - std::max(c, d));
        const float pitch = LimitTilt(std::atan2(rise, float(depth)), pitchLimit);
        if (pitch != 0.0f)
            MultiplyBy(out, Matrix33::RotationX(pitch));
    }
    if (width != 0) {
        const float rise = float(int64_t(std::max(a, c)) - std::max(b, d));
        const float roll = LimitTilt(std::atan2(rise, float(width)), rollLimit);
        if (roll != 0.0f)
            MultiplyBy(out, Matrix33::RotationZ(roll));
    }
    // Half the sum of two opposite corners is the height midway between them: a 100, d 40, b and c
    // 0 lift by 70. The up axis in elements 4 to 6 must already hold both tilts.
    const int64_t lift = std::max(int64_t(b) + c, int64_t(a) + d);
    if (lift != 0) {
        const float half = float(lift) * 0.5f;
        for (int column = 0; column < 3; ++column)
            out.m[12 + column] += out.m[4 + column] * half;
    }
    return true;
}

int32_t ContourHeight(int32_t type, int32_t a, const ContourFootprint& footprint, HeightGrid lower, HeightGrid upper,
                      const Vector3f& point)
{
    const int32_t own = TruncateToInt32(point.y);
    const int32_t x = TruncateToInt32(point.x);
    const int32_t z = TruncateToInt32(point.z);
    // Sampling takes a signed width, so larger sizes are capped.
    const int32_t width = int32_t(std::min<uint32_t>(footprint.sizeX, INT32_MAX));
    auto sample = [&](HeightGrid grid) {
        return GroundHeightUnderFootprint(x, z, width, footprint.sizeZ, footprint.rotation, grid, footprint.base);
    };
    switch (type) {
    case 2: {
        if (a == 0 || footprint.top == 0)
            return own;
        // With a 65535, top 100 and y 20, f is 13107; a lower ground of 50 then adds 40, giving
        // 60.
        const int32_t f = TruncateToInt32(double(65535.0f * point.y / float(footprint.top)));
        if (f >= a)
            return own;
        const int32_t h = sample(lower);
        if (h == kNoGroundHeight)
            return own;
        // The product of a height and a fraction of 65,535 needs more than 32 bits.
        const int64_t blended = int64_t(h) * (int64_t(a) - f) / a;
        return TruncateToInt32(double(point.y + float(blended)));
    }
    case 4: {
        const int32_t h = sample(upper);
        if (h == kNoGroundHeight)
            return own;
        // A point whose y equals span lands on the upper ground.
        return TruncateToInt32(double(point.y - float(footprint.span) + float(h)));
    }
    case 5: {
        const int32_t hi = sample(upper);
        if (hi == kNoGroundHeight || footprint.span == 0)
            return own;
        const int32_t lo = sample(lower);
        if (lo == kNoGroundHeight)
            return own;
        // Maps y 0 to lo and y equal to span to hi - a: with hi 400, lo 100, a 50 and span 200, y
        // 100 becomes 225.
        const float stretch = float(int64_t(hi) - lo - a);
        return TruncateToInt32(double(point.y * stretch / float(footprint.span) + float(lo)));
    }
    default:
        return own;
    }
}

} // namespace hvn

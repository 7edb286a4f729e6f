/*
 * Turns a placement's type and rotation into a yaw and a whole-unit offset. The yaw starts as a
 * number of quarter turns; wall decorations then add a step read from direction tables and, for
 * some types, a diagonal step computed from the yaw so far. The order matters, because the last
 * eighth turn must not affect that diagonal. Floats become integers through helpers that saturate
 * instead of overflowing.
 */
#include "scene/zone/PlacementOrientation.h"

#include <array>
#include <cmath>
#include <limits>

namespace hvn {

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kHalfTurn = 3.1415927f;
constexpr float kEighthTurn = 0.7853982f;
// The diagonal step is 256 units scaled, split over both axes by 1/sqrt(2) rounded to 0.707.
constexpr float kDiagonal = 0.707f;
constexpr float kDiagonalLength = 256.0f;
constexpr int64_t kWallDefault = 65;
constexpr int64_t kCornerDefault = 33;

// Indexed by the quarter turn: the half-distance direction (A along x, B along z) and the
// wall-normal direction (D along x, C along z).
constexpr std::array<int32_t, 4> kCornerX { 1, -1, -1, 1 };
constexpr std::array<int32_t, 4> kCornerZ { -1, -1, 1, 1 };
constexpr std::array<int32_t, 4> kNormalZ { 0, -1, 0, 1 };
constexpr std::array<int32_t, 4> kNormalX { 1, 0, -1, 0 };

int32_t TruncateToInt(float value)
{
    // Casting a NaN or an out-of-range float to an integer is undefined in C++, so these cases are
    // settled before the cast.
    if (std::isnan(value))
        return 0;
    // The largest int32_t has no exact float, so the test uses 2147483648, the next value up that
    // has one.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

int32_t SaturatingAdd(int32_t a, int32_t b)
{
    const int64_t sum = int64_t(a) + int64_t(b);
    if (sum > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(sum);
}

int32_t Scaled(int32_t direction, int64_t distance, float scale)
{
    return TruncateToInt(float(int64_t(direction) * distance) * scale);
}

bool IsWallDecoration(uint8_t type)
{
    return (type >= 4 && type <= 8) || type == 24;
}

} // namespace

PlacementOrientation ComputePlacementOrientation(uint8_t type, uint8_t rotation, int32_t offsetDistance,
                                                 bool offsetFlag, const Vector3f& scale)
{
    const size_t turn = rotation & 3u;
    PlacementOrientation result;
    result.yaw = float(turn) * kQuarterTurn;
    if (IsWallDecoration(type)) {
        const int64_t distance = offsetDistance;
        if (type == 5) {
            // At scale 1, turn 1 and distance 16, k is 17 and the normal is (0, -1), giving
            // offsets 0 and -17.
            const int64_t k = distance != 0 ? distance + 1 : kWallDefault;
            result.offsetX = Scaled(kNormalX[turn], k, scale.x);
            result.offsetZ = Scaled(kNormalZ[turn], k, scale.z);
            return result;
        }
        if (type == 6 || offsetFlag) {
            // A distance of 64 gives 64 / 2 + 1 = 33, the same as the default.
            const int64_t k = distance != 0 ? distance / 2 + 1 : kCornerDefault;
            result.offsetX = Scaled(kCornerX[turn], k, scale.x);
            result.offsetZ = Scaled(kCornerZ[turn], k, scale.z);
        }
        if (type != 4) {
            // The half turn goes in before the sine and cosine are taken, so type 7 steps the
            // opposite way from type 8.
            if (type == 7)
                result.yaw += kHalfTurn;
            const float step = kDiagonalLength * scale.x;
            const auto cosine = float(std::cos(double(result.yaw)));
            const auto sine = float(std::sin(double(-result.yaw)));
            const float alongCos = kDiagonal * step * cosine;
            const float alongSin = kDiagonal * step * sine;
            // At yaw 0 and scale 1 the step is 0.707 * 256 = 180.992, which truncates to 180 along
            // x and -180 along z. Type 6 with distance 0 already holds (33, -33) and ends at (213,
            // -213).
            result.offsetX = SaturatingAdd(result.offsetX, TruncateToInt(alongCos + alongSin));
            result.offsetZ = SaturatingAdd(result.offsetZ, TruncateToInt(-kDiagonal * step * cosine + alongSin));
            result.yaw += kEighthTurn;
        }
    }
    if (type == 11)
        result.yaw += kEighthTurn;
    return result;
}

} // namespace hvn

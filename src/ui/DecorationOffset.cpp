#include "ui/DecorationOffset.h"

#include <cmath>

namespace hvn {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kPi = 3.1415927f;
// The diagonal shift uses this factor, not the exact square root of one half: placements must
// land on the same texels as the content was authored against.
constexpr float kDiagonalFactor = 0.707f;

constexpr int32_t kStraightX[4] = {1, 0, -1, 0};
constexpr int32_t kStraightZ[4] = {0, -1, 0, 1};
constexpr int32_t kDiagonalX[4] = {1, -1, -1, 1};
constexpr int32_t kDiagonalZ[4] = {-1, -1, 1, 1};

} // namespace

DecorationOffset ComputeDecorationOffset(uint8_t locationType, uint8_t rotation, int32_t offset, uint8_t flag,
                                         float scaleX, float /*scaleY*/, float scaleZ)
{
    DecorationOffset result;
    size_t r = size_t(rotation & 3);
    result.angle = float(rotation) * kHalfPi;
    bool placed = (locationType >= 4 && locationType <= 8) || locationType == 24;
    if (!placed) {
        if (locationType == 11)
            result.angle += kQuarterPi;
        return result;
    }
    if (locationType == 5) {
        float d = float(offset != 0 ? offset + 1 : 65);
        result.dx = int32_t(float(kStraightX[r]) * d * scaleX);
        result.dz = int32_t(float(kStraightZ[r]) * d * scaleZ);
        return result;
    }
    if (locationType == 6 || flag != 0) {
        float d = float(offset != 0 ? offset / 2 + 1 : 33);
        result.dx = int32_t(float(kDiagonalX[r]) * d * scaleX);
        result.dz = int32_t(float(kDiagonalZ[r]) * d * scaleZ);
    }
    if (locationType == 4)
        return result;
    if (locationType == 7)
        result.angle += kPi;
    float s = 256.0f * scaleX;
    float c = std::cos(result.angle);
    float n = std::sin(-result.angle);
    result.dx += int32_t(kDiagonalFactor * s * c + kDiagonalFactor * s * n);
    result.dz += int32_t(-kDiagonalFactor * s * c + kDiagonalFactor * s * n);
    result.angle += kQuarterPi;
    return result;
}

} // namespace hvn

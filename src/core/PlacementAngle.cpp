/*
 * Turns a placed object's shape and rotation into an angle and a ground offset. The rotation sets
 * a base angle in quarter turns, then the shape selects a straight, corner or diagonal push, or
 * none. Corner and diagonal pushes add up, and the diagonal one is aimed before the closing eighth
 * turn is applied.
 */
#include "core/PlacementAngle.h"

#include <cmath>

namespace hvn {

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kEighthTurn = 0.7853982f;
constexpr float kHalfTurn = 3.1415927f;
constexpr float kDiagonal = 0.707f;

bool IsWallDecoration(uint8_t shape)
{
    return (shape >= 4 && shape <= 8) || shape == 24;
}

bool IsDiagonalDecoration(uint8_t shape)
{
    return shape == 6 || shape == 7 || shape == 8 || shape == 24;
}

} // namespace

PlacementAngle ComputePlacementAngle(uint8_t shape, uint8_t rotation, int32_t decorOffset, bool decorOffsetFlag,
                                     float scaleX, float scaleZ)
{
    // The turn indexes four-entry tables: a map byte above 3 must not read past them.
    const uint32_t rot = rotation & 3u;
    PlacementAngle out;
    out.angle = float(rot) * kQuarterTurn;

    if (IsWallDecoration(shape)) {
        if (shape == 5) {
            static constexpr int32_t kStraightX[4] = {1, 0, -1, 0};
            static constexpr int32_t kStraightZ[4] = {0, -1, 0, 1};
            // Zero acts like an offset of 64, so it gives 65, while 16 gives 17.
            const int32_t distance = decorOffset != 0 ? decorOffset + 1 : 65;
            out.offsetX = int32_t(float(kStraightX[rot] * distance) * scaleX);
            out.offsetZ = int32_t(float(kStraightZ[rot] * distance) * scaleZ);
            return out;
        }
        if (shape == 6 || decorOffsetFlag) {
            static constexpr int32_t kCornerX[4] = {1, -1, -1, 1};
            static constexpr int32_t kCornerZ[4] = {-1, -1, 1, 1};
            // The move runs along both axes, so each gets half: 64 / 2 + 1 is the default 33.
            const int32_t distance = decorOffset != 0 ? decorOffset / 2 + 1 : 33;
            out.offsetX = int32_t(float(kCornerX[rot] * distance) * scaleX);
            out.offsetZ = int32_t(float(kCornerZ[rot] * distance) * scaleZ);
        }
        if (IsDiagonalDecoration(shape)) {
            // This must precede the sine and cosine, so that shape 7 is pushed the opposite way.
            if (shape == 7)
                out.angle += kHalfTurn;
            const float a = kDiagonal * 256.0f * scaleX;
            const float b = -kDiagonal * 256.0f * scaleX;
            const float c = std::cos(out.angle);
            const float s = std::sin(-out.angle);
            // With shape 6, rotation 0, offset 0 and scales of 1, the corner offset (33, -33)
            // gains 180.992 cut to 180 per axis, giving (213, -213).
            out.offsetZ += int32_t(b * c + a * s);
            out.offsetX += int32_t(a * c - b * s);
            out.angle += kEighthTurn;
        }
        return out;
    }
    if (shape == 11)
        out.angle += kEighthTurn;
    return out;
}

} // namespace hvn

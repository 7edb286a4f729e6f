#pragma once

#include "core/Matrix44.h"
#include "core/Vector3f.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

// The heights of the ground around a footprint: one column per tile along x, each holding one
// height per tile along z, in world units. The grid has a border of one tile on every side of
// the area it covers, so grid index = tile + 1. A usable grid has at least two columns of at
// least two heights, every column as long as the first; anything else has no ground.
using HeightGrid = std::span<const std::vector<int32_t>>;

// The answer of a ground sample where there is no ground to sample.
constexpr int32_t kNoGroundHeight = INT32_MIN;

// The ground height under a point of a footprint, minus base. The point (x, z) is relative to
// the footprint's centre before it turns by `rotation` quarter turns; width and depth are the
// footprint's extents in world units. Points beyond the grid clamp to its border cells.
// Divisions truncate toward zero. kNoGroundHeight for a grid that is not usable. Any thread.
[[nodiscard]] int32_t GroundHeightUnderFootprint(int32_t x, int32_t z, int32_t width, int32_t depth, int32_t rotation,
                                                 HeightGrid grid, int32_t base);

// Tilts a footprint to follow the ground under its four corners: a pitch about x (limited to
// pitchLimit radians when that is not 0), then a roll about z (rollLimit), and a lift along the
// tilted up axis by half the larger sum of two opposite corners. Zero depth skips the pitch,
// zero width the roll. Without ground under every corner it writes the identity and answers
// false. Any thread.
bool BuildPlacementMatrix(Matrix44& out, int32_t width, int32_t depth, float pitchLimit, float rollLimit,
                          int32_t rotation, HeightGrid grid, int32_t base);

// What the height contouring of a model needs of its footprint: its size in world units, its
// quarter turns, the height taken off every ground sample, and the model's top and height span
// (integer parts of its box's maximum y and of maximum minus minimum y).
struct ContourFootprint {
    uint32_t sizeX { 0 };
    int32_t sizeZ { 0 };
    uint8_t rotation { 0 };
    int32_t base { 0 };
    int32_t top { 0 };
    int32_t span { 0 };
};

// The contoured height of one model point (x, y, z) against the ground below (lower) and above
// (upper) it. Type 2 blends the lower ground into the points below the fraction a / 65,535 of
// the model's top; type 4 shifts the point by the upper ground less the span; type 5 stretches
// the point between the two grounds. Any other type, a missing ground and a zero divisor (a,
// top, span) answer the point's own height, truncated. Any thread.
[[nodiscard]] int32_t ContourHeight(int32_t type, int32_t a, const ContourFootprint& footprint, HeightGrid lower,
                                    HeightGrid upper, const Vector3f& point);

} // namespace hvn

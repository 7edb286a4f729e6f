#pragma once

namespace hvn {

// A 3x3 single-precision matrix, nine floats row by row (m[3 * row + column]), used for
// rotations in the row-vector convention.
struct Matrix33 {
    float m[9] { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };

    constexpr float At(int row, int column) const { return m[3 * row + column]; }
};

} // namespace hvn

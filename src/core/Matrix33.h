#pragma once

namespace hvn {

struct Vector3f;

// A 3x3 single-precision matrix, nine floats row by row (m[3 * row + column]), used for
// rotations in the row-vector convention (v' = v x M). The default value is the identity.
struct Matrix33 {
    float m[9] { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };

    constexpr float At(int row, int column) const { return m[3 * row + column]; }

    // Rotations by `angle` radians about the x, y and z axes. With s = sin, c = cos the rows are
    // X: (1, 0, 0), (0, c, s), (0, -s, c); Y: (c, 0, -s), (0, 1, 0), (s, 0, c);
    // Z: (c, s, 0), (-s, c, 0), (0, 0, 1).
    static Matrix33 RotationX(float angle);
    static Matrix33 RotationY(float angle);
    static Matrix33 RotationZ(float angle);

    // The rotation of three Euler angles given by their sines s and cosines c (angle i has
    // sine s_i and cosine c_i), the form animation frames store. Elements in storage order:
    // s1 s0 s2 + c1 c2, c0 s2, s0 s2 c1 - s1 c2, s1 s0 c2 - c1 s2, c2 c0, s0 c2 c1 + s2 s1,
    // s1 c0, -s0, c0 c1.
    static Matrix33 FromEulerSinCos(const Vector3f& s, const Vector3f& c);
};

} // namespace hvn

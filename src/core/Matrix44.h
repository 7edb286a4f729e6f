#pragma once

#include "core/Vector3f.h"
#include "core/Vector4f.h"

namespace hvn {

// A 4x4 single-precision matrix in the row-vector convention: p' = p x M, so rows 0 to 2 are
// the transformed x, y and z axes and row 3 (elements 12, 13, 14) the translation. A x B
// applies A first. The 16 floats are stored row by row and 16-byte aligned so the SIMD code can
// load whole rows. The default value is the identity. Like every maths type it has no shared
// state: any thread may use its own values.
struct alignas(16) Matrix44 {
    float m[16] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                  0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };

    constexpr float At(int row, int column) const { return m[4 * row + column]; }
    constexpr bool operator==(const Matrix44&) const = default;

    // out = a x b (out row i = sum over j of a[i][j] x row j of b). out may be a or b.
    static void Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b);

    // Inverts m in place by cofactors (2x2 sub-determinants of rows 0-1 and rows 2-3) and
    // stores the determinant through `determinant` when it is given. A singular matrix, or one
    // whose determinant is NaN, is left unchanged; the answer says whether m was inverted.
    static bool Inverse(Matrix44& m, float* determinant = nullptr);

    // A view matrix looking from eye at target, with x to the right, y up and z from the eye
    // towards the target (right = up x forward). When target has unit length (|t|^2 within
    // 1e-6 of 1) it is a direction and the target becomes eye + target x distance. Zero vectors
    // along the way stay zero instead of becoming NaN.
    static void LookAt(Matrix44& out, const Vector3f& eye, const Vector3f& target, const Vector3f& up,
                       float distance);

    // The matrix whose rows are the three axes (w 0) and the translation (w 1).
    static void FromRotationTranslation(Matrix44& out, const Vector3f& axisX, const Vector3f& axisY,
                                        const Vector3f& axisZ, const Vector3f& translation);

    // A view matrix computed in double precision and stored as floats: forward = target - eye,
    // side = up x forward and up' = forward x side, each normalised (a zero vector stays zero);
    // the columns of the rotation are side, up' and forward and the translation row holds
    // (-side . eye, -up' . eye, -forward . eye).
    static void LookAtPrecise(Matrix44& out, const double eye[3], const double target[3], const double up[3]);

    // The identity rotation with `translation` in row 3 (w 1).
    static void MakeTranslationMatrix(Matrix44& out, const Vector3f& translation);

    // (x, y, z, 1) x m, first three components, without division by w.
    static Vector3f TransformPoint(const Vector3f& point, const Matrix44& m);

    // (x, y, z, w) x m.
    static Vector4f Transform(const Vector4f& v, const Matrix44& m);

    // The three angles (ex, ey, ez) of the rotation part of m as animation data stores them:
    // ex = -asin(m[6]); while the pitch keeps |cos| above 0.005, ey = atan2(m[2], m[10]) and
    // ez = atan2(m[4], m[5]); closer to vertical the heading is ambiguous and goes whole into
    // ey = atan2(m[1], m[0]) with ez = 0. m[6] is clamped to [-1, 1] first, so rounding in a
    // product of rotations cannot turn the pitch into NaN.
    static Vector3f ToEuler(const Matrix44& m);
};
static_assert(sizeof(Matrix44) == 64 && alignof(Matrix44) == 16);

} // namespace hvn

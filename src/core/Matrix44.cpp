/*
 * Composes, inverts, builds and applies 4x4 row-vector transforms, and reads Euler angles back out
 * of them. No state is kept between calls. Multiply and Inverse finish their arithmetic in
 * temporaries before storing, so an input may also be the output. Multiply uses SIMD and relies on
 * the type's 16-byte alignment; the rest is scalar.
 */
#include "core/Matrix44.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace hvn {

void Matrix44::Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b)
{
    const __m128 b0 = _mm_load_ps(b.m);
    const __m128 b1 = _mm_load_ps(b.m + 4);
    const __m128 b2 = _mm_load_ps(b.m + 8);
    const __m128 b3 = _mm_load_ps(b.m + 12);
    __m128 rows[4];
    for (int i = 0; i < 4; ++i) {
        const float* row = a.m + 4 * i;
        // Row i of the product is the sum of b's rows weighted by the four elements of a's row i,
        // so no column of b has to be gathered.
        rows[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[0]), b0), _mm_mul_ps(_mm_set1_ps(row[1]), b1)),
                             _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[2]), b2), _mm_mul_ps(_mm_set1_ps(row[3]), b3)));
    }
    // Stored only after every row is computed, so out may alias a or b.
    for (int i = 0; i < 4; ++i)
        _mm_store_ps(out.m + 4 * i, rows[i]);
}

bool Matrix44::Inverse(Matrix44& matrix, float* determinant)
{
    const float* a = matrix.m;
    // 2x2 sub-determinants of rows 0 and 1 ...
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    // ... and their complements in rows 2 and 3.
    const float c5 = a[10] * a[15] - a[14] * a[11];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c0 = a[8] * a[13] - a[12] * a[9];

    // For a diagonal of 2, 2, 2, 1 only s0 = 4 and c5 = 2 are nonzero, giving det = 8; b[0] then
    // becomes 2 * 2 / 8 = 0.5. The value is handed out before the test below, so the caller gets
    // it even when the answer is false.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (determinant != nullptr)
        *determinant = det;
    // Only an exact zero or NaN is refused; a tiny determinant still inverts, with correspondingly
    // large elements.
    if (det == 0.0f || std::isnan(det))
        return false;
    const float k = 1.0f / det;

    // The result needs its own storage because a points into matrix, and every element below still
    // reads the original values.
    Matrix44 inverse;
    float* b = inverse.m;
    b[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * k;
    b[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * k;
    b[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * k;
    b[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * k;
    b[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * k;
    b[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * k;
    b[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * k;
    b[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * k;
    b[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * k;
    b[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * k;
    b[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * k;
    b[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * k;
    b[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * k;
    b[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * k;
    b[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * k;
    b[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * k;
    matrix = inverse;
    return true;
}

void Matrix44::LookAt(Matrix44& out, const Vector3f& eye, const Vector3f& target, const Vector3f& up,
                      float distance)
{
    Vector3f point = target;
    // With eye (5, 0, 0), target (0, 0, 1) and distance 10, the target counts as a direction and
    // point becomes (5, 0, 10).
    if (std::fabs(Vector3f::Dot(target, target) - 1.0f) < 1e-6f)
        point = eye + target * distance;
    const Vector3f f = Vector3f::Normalized(point - eye);
    const Vector3f s = Vector3f::Normalized(Vector3f::Cross(up, f));
    // Recomputed from f and s, so the axes are perpendicular even when the given up is tilted
    // towards the view direction. An up parallel to f leaves both s and u zero.
    const Vector3f u = Vector3f::Normalized(Vector3f::Cross(f, s));
    out.m[0] = s.x, out.m[1] = u.x, out.m[2] = f.x, out.m[3] = 0.0f;
    out.m[4] = s.y, out.m[5] = u.y, out.m[6] = f.y, out.m[7] = 0.0f;
    out.m[8] = s.z, out.m[9] = u.z, out.m[10] = f.z, out.m[11] = 0.0f;
    // These dot products move the eye itself to the origin of view space.
    out.m[12] = -Vector3f::Dot(s, eye);
    out.m[13] = -Vector3f::Dot(u, eye);
    out.m[14] = -Vector3f::Dot(f, eye);
    out.m[15] = 1.0f;
}

void Matrix44::MakeTranslationMatrix(Matrix44& out, const Vector3f& translation)
{
    out = Matrix44 {};
    out.m[12] = translation.x;
    out.m[13] = translation.y;
    out.m[14] = translation.z;
}

void Matrix44::FromRotationTranslation(Matrix44& out, const Vector3f& axisX, const Vector3f& axisY,
                                       const Vector3f& axisZ, const Vector3f& translation)
{
    out = Matrix44 { { axisX.x, axisX.y, axisX.z, 0.0f, axisY.x, axisY.y, axisY.z, 0.0f,
                       axisZ.x, axisZ.y, axisZ.z, 0.0f, translation.x, translation.y, translation.z, 1.0f } };
}

Vector3f Matrix44::TransformPoint(const Vector3f& p, const Matrix44& m)
{
    const float* a = m.m;
    // The z product and the translation are added first; regrouping the sum can change the last
    // bits of the result.
    return { p.x * a[0] + p.y * a[4] + (p.z * a[8] + a[12]), p.x * a[1] + p.y * a[5] + (p.z * a[9] + a[13]),
             p.x * a[2] + p.y * a[6] + (p.z * a[10] + a[14]) };
}

Vector4f Matrix44::Transform(const Vector4f& v, const Matrix44& m)
{
    const float* a = m.m;
    // The translation row is scaled by v.w, so a direction passed with w = 0 is not moved.
    return { v.x * a[0] + v.y * a[4] + v.z * a[8] + v.w * a[12], v.x * a[1] + v.y * a[5] + v.z * a[9] + v.w * a[13],
             v.x * a[2] + v.y * a[6] + v.z * a[10] + v.w * a[14], v.x * a[3] + v.y * a[7] + v.z * a[11] + v.w * a[15] };
}

Vector3f Matrix44::ToEuler(const Matrix44& matrix)
{
    const float* m = matrix.m;
    // A pure rotation about x by 0.5 has m[6] = sin 0.5, so a is 0.5 and the first angle returned
    // is -0.5.
    const float a = std::asin(std::clamp(m[6], -1.0f, 1.0f));
    // Within 0.005 of vertical the two atan2 pairs below degenerate to (0, 0).
    constexpr float kVerticalCosine = 0.005f;
    // A small threshold is used instead of zero because the cosine of a rounded quarter turn is
    // rarely exactly zero.
    if (std::fabs(std::cos(a)) > kVerticalCosine)
        return { -a, std::atan2(m[2], m[10]), std::atan2(m[4], m[5]) };
    return { -a, std::atan2(m[1], m[0]), 0.0f };
}

} // namespace hvn

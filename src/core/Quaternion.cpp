/*
 * Implements quaternion products, blending and conversions to and from Euler angles and row-vector
 * matrices. BlendShorter relies on Normalize to restore unit length, while the other operations
 * use their input as it is, so callers must pass unit quaternions where they want pure rotations.
 */
#include "core/Quaternion.h"

#include "core/ReciprocalSqrt.h"

#include <cmath>

namespace hvn {

void Quaternion::Normalize(Quaternion& q)
{
    // Squaring can overflow or underflow: components near 1e20 make n infinite and ones near 1e-23
    // make it 0, so both end as the identity.
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A zero (or NaN) quaternion names no rotation; the identity keeps whatever it drives
    // finite instead of spreading NaN into matrices and positions.
    if (!(n > 0.0f) || std::isinf(n)) {
        q = Quaternion {};
        return;
    }
    const float r = ReciprocalSqrtNewton(n);
    q.x *= r;
    q.y *= r;
    q.z *= r;
    q.w *= r;
}

void Quaternion::Multiply(Quaternion& out, const Quaternion& p, const Quaternion& o)
{
    const Quaternion result {
        p.w * o.x + o.w * p.x + p.y * o.z - o.y * p.z,
        p.w * o.y + o.w * p.y + o.x * p.z - p.x * o.z,
        p.w * o.z + p.x * o.y + o.w * p.z - o.x * p.y,
        p.w * o.w - p.x * o.x - p.y * o.y - p.z * o.z,
    };
    // Written only now, since out may be one of the operands.
    out = result;
}

Vector3f Quaternion::InverseRotate(const Quaternion& q, const Vector3f& v)
{
    const Vector3f u { q.x, q.y, q.z };
    const Vector3f t = Vector3f::Cross(u, v);
    // Subtracting the 2w term is what makes this the inverse. A quarter turn about z takes (1, 0,
    // 0) to (0, -1, 0) here.
    return v - t * (2.0f * q.w) + Vector3f::Cross(u, t) * 2.0f;
}

Quaternion Quaternion::BlendShorter(const Quaternion& from, const Quaternion& to, float w)
{
    // With unit inputs and w from 0 to 1, a non-negative dot product keeps the blend at least
    // about 0.707 long, so it cannot collapse to zero.
    const float sign = Dot(from, to) < 0.0f ? -1.0f : 1.0f;
    Quaternion q {
        from.x + (sign * to.x - from.x) * w,
        from.y + (sign * to.y - from.y) * w,
        from.z + (sign * to.z - from.z) * w,
        from.w + (sign * to.w - from.w) * w,
    };
    Normalize(q);
    return q;
}

Quaternion EulerToQuaternion(float a, float b, float c)
{
    const float sa = std::sin(a * 0.5f), ca = std::cos(a * 0.5f);
    const float sb = std::sin(b * 0.5f), cb = std::cos(b * 0.5f);
    const float sc = std::sin(c * 0.5f), cc = std::cos(c * 0.5f);
    // Equals the product of a about y, b about x and c about z, so c turns first and a last.
    return {
        sa * cb * sc + ca * sb * cc,
        sa * cb * cc - ca * sb * sc,
        ca * cb * sc - sa * sb * cc,
        ca * cb * cc + sa * sb * sc,
    };
}

Matrix33 QuaternionToMatrix3(const Quaternion& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return Matrix33 { {
        1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y),
        2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x),
        2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y),
    } };
}

void Matrix33ToQuaternion(Quaternion& out, const Matrix33& m)
{
    const float trace = m.At(0, 0) + m.At(1, 1) + m.At(2, 2);
    if (trace > 0.0f) {
        // For a unit quaternion the trace is 4w² - 1, so s is 2w; the identity has trace 3, s = 2
        // and w = 1.
        const float s = std::sqrt(trace + 1.0f);
        const float f = 0.5f / s;
        out.w = s * 0.5f;
        out.x = (m.At(1, 2) - m.At(2, 1)) * f;
        out.y = (m.At(2, 0) - m.At(0, 2)) * f;
        out.z = (m.At(0, 1) - m.At(1, 0)) * f;
        return;
    }
    // Build the largest of x, y and z first so that the division is by a large number.
    int i = m.At(0, 0) < m.At(1, 1) ? 1 : 0;
    if (m.At(2, 2) > m.At(i, i))
        i = 2;
    // Cyclic order keeps the signs below valid for each choice of i.
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    // This is 4 times the square of component i, less 1. A half turn about x has diagonal (1, -1,
    // -1), so u = 3, s = 2 and x = 1.
    const float u = m.At(i, i) - m.At(j, j) - m.At(k, k);
    const float s = std::sqrt(u + 1.0f);
    // A zero square root (u exactly -1, a degenerate matrix) keeps f at 0 instead of dividing.
    const float f = u == -1.0f ? s : 0.5f / s;
    float* const component[3] = { &out.x, &out.y, &out.z };
    *component[i] = s * 0.5f;
    // Component i is never negative here, so w may be.
    out.w = (m.At(j, k) - m.At(k, j)) * f;
    *component[j] = (m.At(i, j) + m.At(j, i)) * f;
    *component[k] = (m.At(k, i) + m.At(i, k)) * f;
}

} // namespace hvn

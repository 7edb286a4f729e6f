#pragma once

#include "core/Matrix33.h"
#include "core/Vector3f.h"

namespace hvn {

// A single-precision rotation quaternion {x, y, z, w} with w the scalar part; the default is the
// identity rotation.
struct Quaternion {
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    float w { 1.0f };

    constexpr bool operator==(const Quaternion&) const = default;

    static constexpr float Dot(const Quaternion& a, const Quaternion& b)
    {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }

    // Scales q to unit length with the reciprocal-square-root estimate and one Newton step. A
    // quaternion of zero, infinite or NaN length becomes the identity.
    static void Normalize(Quaternion& q);

    // out = p ⊗ o (Hamilton product): rotating by out rotates by o first, then by p.
    // out may be p or o.
    static void Multiply(Quaternion& out, const Quaternion& p, const Quaternion& o);

    // v rotated by the conjugate of q (the inverse rotation for a unit q).
    static Vector3f InverseRotate(const Quaternion& q, const Vector3f& v);

    // The normalised linear blend from `from` (w = 0) to `to` (w = 1) along the shorter arc: when
    // the two point into opposite half-spaces (negative dot product) `to` is negated first, as
    // q and -q are the same rotation. Normalised like Normalize.
    static Quaternion BlendShorter(const Quaternion& from, const Quaternion& to, float w);
};

// The rotation of three angles from their half-angle sines and cosines (sa, ca of a; sb, cb of
// b; sc, cc of c): x = sa cb sc + ca sb cc, y = sa cb cc - ca sb sc, z = ca cb sc - sa sb cc,
// w = ca cb cc + sa sb sc. Animation data passes a = heading, b = pitch, c = roll.
Quaternion EulerToQuaternion(float a, float b, float c);

// The 3x3 rotation of q, rows as for row vectors (v' = v x R). q is not normalised first.
Matrix33 QuaternionToMatrix3(const Quaternion& q);

// The quaternion of a 3x3 rotation given by rows m[r][c].
void Matrix33ToQuaternion(Quaternion& out, const Matrix33& m);

} // namespace hvn

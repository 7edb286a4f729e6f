/*
 * Builds the view matrix in double precision and narrows to float only when storing. The
 * subtraction of eye from target and the dot products with eye can cancel large coordinates; near
 * 100000 neighbouring floats are already about 0.008 apart.
 */
#include "core/Matrix44.h"

#include <cmath>

namespace hvn {

namespace {

struct Double3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

Double3 Normalised(const Double3& v)
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero, infinite or NaN length yields the zero vector, so no NaN spreads from the division.
    // An up parallel to forward therefore gives a zero side, and then a zero upward.
    if (length == 0.0 || !std::isfinite(length))
        return Double3 {};
    return Double3 {v.x / length, v.y / length, v.z / length};
}

Double3 Cross(const Double3& a, const Double3& b)
{
    return Double3 {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Double3& a, const Double3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}

void Matrix44::LookAtPrecise(Matrix44& out, const double eye[3], const double target[3], const double up[3])
{
    const Double3 from {eye[0], eye[1], eye[2]};
    const Double3 forward = Normalised(Double3 {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    const Double3 side = Normalised(Cross(Double3 {up[0], up[1], up[2]}, forward));
    const Double3 upward = Normalised(Cross(forward, side));
    const double rows[3][4] = {
        {side.x, side.y, side.z, -Dot(side, from)},
        {upward.x, upward.y, upward.z, -Dot(upward, from)},
        {forward.x, forward.y, forward.z, -Dot(forward, from)},
    };
    // Row k of the view transform becomes column k of the row-vector matrix.
    for (int k = 0; k < 3; ++k) {
        // Column 3 of rows lands in out.m[12 + k], the translation row.
        for (int c = 0; c < 4; ++c)
            out.m[4 * c + k] = float(rows[k][c]);
    }
    out.m[3] = 0.0f;
    out.m[7] = 0.0f;
    out.m[11] = 0.0f;
    out.m[15] = 1.0f;
}

}

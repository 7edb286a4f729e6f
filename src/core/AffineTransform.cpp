/*
 * Applies a 3x3 matrix to a 4x4 transform in place.
 */
#include "core/AffineTransform.h"

namespace hvn {

void AffineTransform::Multiply(Matrix44& transform, const Matrix33& m)
{
    for (int row = 0; row < 4; ++row) {
        float* r = transform.m + 4 * row;
        // Copied first, because the loop overwrites r while still needing the old values.
        const float x = r[0], y = r[1], z = r[2];
        for (int column = 0; column < 3; ++column)
            r[column] = x * m.At(0, column) + y * m.At(1, column) + z * m.At(2, column);
    }
}

} // namespace hvn

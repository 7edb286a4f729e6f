/*
 * Multiplies a row vector by a 3x3 matrix, each result component being v's dot product with one
 * column.
 */
#include "core/Matrix33.h"
#include "core/Vector3f.h"

namespace hvn {

Vector3f Vector3f::MulMatrix3(const Vector3f& v, const Matrix33& m)
{
    return {
        v.x * m.At(0, 0) + v.y * m.At(1, 0) + v.z * m.At(2, 0),
        v.x * m.At(0, 1) + v.y * m.At(1, 1) + v.z * m.At(2, 1),
        v.x * m.At(0, 2) + v.y * m.At(1, 2) + v.z * m.At(2, 2),
    };
}

} // namespace hvn

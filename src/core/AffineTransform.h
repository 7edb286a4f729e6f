#pragma once

#include "core/Matrix33.h"
#include "core/Matrix44.h"

namespace hvn {

// Operations on an affine transform kept in a Matrix44: rows 0 to 2 are the axes and row 3 the
// translation, each row's fourth float belonging to the owner.
struct AffineTransform {
    AffineTransform() = delete;

    // Replaces every row, the translation included, by row x m; the fourth float of each row is
    // left unchanged. The translation is therefore rotated and scaled with the axes, and nothing
    // is added to it.
    static void Multiply(Matrix44& transform, const Matrix33& m);
};

} // namespace hvn

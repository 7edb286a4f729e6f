#include "core/CameraMatrices.h"

#include <cmath>

namespace hvn {

void CameraMatrices::Set(CameraMatrices& out, const Matrix44& view, const Matrix44& projection)
{
    float r[3][3];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            r[row][column] = view.At(row, column);
    const float c00 = r[1][1] * r[2][2] - r[1][2] * r[2][1];
    const float c01 = r[1][2] * r[2][0] - r[1][0] * r[2][2];
    const float c02 = r[1][0] * r[2][1] - r[1][1] * r[2][0];
    const float det = r[0][0] * c00 + r[0][1] * c01 + r[0][2] * c02;
    if (det != 0.0f && !std::isnan(det)) {
        const float k = 1.0f / det;
        const float inverse[3][3] = {
            { c00 * k, (r[0][2] * r[2][1] - r[0][1] * r[2][2]) * k, (r[0][1] * r[1][2] - r[0][2] * r[1][1]) * k },
            { c01 * k, (r[0][0] * r[2][2] - r[0][2] * r[2][0]) * k, (r[0][2] * r[1][0] - r[0][0] * r[1][2]) * k },
            { c02 * k, (r[0][1] * r[2][0] - r[0][0] * r[2][1]) * k, (r[0][0] * r[1][1] - r[0][1] * r[1][0]) * k },
        };
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                r[row][column] = inverse[row][column];
    }
    const float tx = view.m[12], ty = view.m[13], tz = view.m[14];
    out.eye.x = -(tx * r[0][0] + ty * r[1][0] + tz * r[2][0]);
    out.eye.y = -(tx * r[0][1] + ty * r[1][1] + tz * r[2][1]);
    out.eye.z = -(tx * r[0][2] + ty * r[1][2] + tz * r[2][2]);
    out.view = view;
    out.projection = projection;
    Matrix44::Multiply(out.viewProjection, view, projection);
}

void CameraMatrices::NearFar(const CameraMatrices& block, float& nearDepth, float& farDepth)
{
    Matrix44 inverse = block.projection;
    // A singular projection stays as it is; the depths then come from it unchanged.
    (void)Matrix44::Inverse(inverse);
    // Columns 2 and 3 of the column-vector form: the inverse images of clip (0, 0, 1, 0) and
    // (0, 0, 0, 1), so c3 - c2 and c3 + c2 are the view-space points at clip depth -1 and +1.
    const float* c2 = &inverse.m[8];
    const float* c3 = &inverse.m[12];
    nearDepth = (c3[2] - c2[2]) / (c3[3] - c2[3]);
    farDepth = (c3[2] + c2[2]) / (c3[3] + c2[3]);
}

} // namespace hvn

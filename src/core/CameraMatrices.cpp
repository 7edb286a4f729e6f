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

} // namespace hvn

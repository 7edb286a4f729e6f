/*
 * Fills a caller's block of camera matrices and keeps no state between calls. The view comes
 * first, from the orientation and the eye, then an orthographic or perspective projection, and the
 * combined matrix last, since it is multiplied from the two already stored. Other functions copy a
 * block, reset it or read its depth range.
 */
#include "renderer/items/ViewTransforms.h"

#include "core/CameraMatrices.h"
#include "core/Matrix33.h"
#include "core/Matrix44.h"

#include <cmath>

namespace hvn {

namespace {

// Matrix44 keeps the 16 floats in the order a column-vector matrix stores its columns, so
// element (row r, column c) of the column-vector form is m[4 c + r].
void SetElement(Matrix44& matrix, int row, int column, float value)
{
    // Row 0, column 3, the x translation, goes to m[12].
    matrix.m[4 * column + row] = value;
}

Matrix44 Zero()
{
    Matrix44 matrix;
    for (float& value : matrix.m)
        value = 0.0f;
    return matrix;
}

} // namespace

void ViewTransforms::FromCamera(CameraMatrices& block, const CameraDescription& camera)
{
    const Vector3f& p = camera.position;
    block.eye.x = p.x;
    block.eye.y = p.y;
    block.eye.z = p.z;

    // QuaternionToMatrix3 answers rows for row vectors; the rows of the rotation that turns
    // column vectors are its columns.
    const Matrix33 r = QuaternionToMatrix3(camera.orientation);
    const Vector3f up = Vector3f::Normalized({ r.At(0, 1), r.At(1, 1), r.At(2, 1) });
    const Vector3f towards { r.At(0, 2), r.At(1, 2), r.At(2, 2) };
    // Up keeps its direction; side and forward are rebuilt from cross products so that the axes
    // are perpendicular. Forward needs no normalising, as side and up are perpendicular unit
    // vectors by then.
    const Vector3f side = Vector3f::Normalized(Vector3f::Cross(up, towards));
    const Vector3f forward = Vector3f::Cross(side, up);

    Matrix44& view = block.view;
    const Vector3f columns[3] = { side, up, forward };
    for (int c = 0; c < 3; ++c) {
        SetElement(view, 0, c, columns[c].x);
        SetElement(view, 1, c, columns[c].y);
        SetElement(view, 2, c, columns[c].z);
        SetElement(view, 3, c, 0.0f);
    }
    // The translation is minus the rotated eye, so the eye itself lands on the view-space origin.
    SetElement(view, 0, 3, -(side.x * p.x + up.x * p.y + forward.x * p.z));
    SetElement(view, 1, 3, -(side.y * p.x + up.y * p.y + forward.y * p.z));
    SetElement(view, 2, 3, -(side.z * p.x + up.z * p.y + forward.z * p.z));
    SetElement(view, 3, 3, 1.0f);

    // Starts from zeros because a default Matrix44 is the identity SetIdentity relies on: a 1 left
    // at (3, 3) would spoil the perspective w.
    Matrix44 projection = Zero();
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    if (camera.orthographic != 0) {
        const float l = camera.left, rt = camera.right, b = camera.bottom, t = camera.top;
        // Opposite planes must differ, as their differences are divisors. With l = 0 and rt = 800,
        // x = 0 maps to -1 and x = 800 to 1.
        SetElement(projection, 0, 0, 2.0f / (rt - l));
        SetElement(projection, 0, 3, (l + rt) / (l - rt));
        SetElement(projection, 1, 1, 2.0f / (t - b));
        SetElement(projection, 1, 3, (b + t) / (b - t));
        SetElement(projection, 2, 2, 2.0f / (f - n));
        SetElement(projection, 2, 3, (n + f) / (n - f));
        SetElement(projection, 3, 3, 1.0f);
    } else {
        const float c = 1.0f / std::tan(camera.fieldOfView * 0.5f);
        SetElement(projection, 0, 0, c / camera.aspect);
        SetElement(projection, 1, 1, c);
        // With n = 1 and f = 3, clip z is 2z - 3 and w is z: depth 1 gives -1 / 1 = -1 and depth 3
        // gives 3 / 3 = 1.
        SetElement(projection, 2, 2, (n + f) / (f - n));
        SetElement(projection, 2, 3, -2.0f * f * n / (f - n));
        SetElement(projection, 3, 2, 1.0f);
    }
    block.projection = projection;
    Matrix44::Multiply(block.viewProjection, block.view, block.projection);
}

void ViewTransforms::Copy(CameraMatrices& block, const CameraMatrices& source)
{
    block.eye.x = source.eye.x;
    block.eye.y = source.eye.y;
    block.eye.z = source.eye.z;
    block.view = source.view;
    block.projection = source.projection;
    block.viewProjection = source.viewProjection;
}

void ViewTransforms::SetIdentity(CameraMatrices& block)
{
    block.eye.x = 0.0f;
    block.eye.y = 0.0f;
    block.eye.z = 0.0f;
    block.view = Matrix44 {};
    block.projection = Matrix44 {};
    block.viewProjection = Matrix44 {};
}

void ViewTransforms::GetNearFar(const CameraMatrices& block, float& nearDepth, float& farDepth)
{
    CameraMatrices::NearFar(block, nearDepth, farDepth);
}

} // namespace hvn

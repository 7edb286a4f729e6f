/*
 * Moves a free camera pose along its own axes and turns it into a view matrix. The quaternion
 * drives both; the angles count only once RebuildOrientation has been called, which overwrites the
 * quaternion.
 */
#include "camera/CameraTransform.h"

#include "core/Matrix33.h"
#include "core/Matrix44.h"
#include "core/ReciprocalSqrt.h"

#include <cmath>

namespace hvn {

namespace {

// Scales the axis to unit length; a zero axis is left as it is (and so adds nothing).
Vector3f UnitOrZero(const Vector3f& axis)
{
    const float lengthSquared = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
    if (lengthSquared == 0.0f)
        return axis;
    return axis * ReciprocalSqrtNewton(lengthSquared);
}

} // namespace

void CameraTransform::MoveLocal(CameraTransform& transform, const Vector3f& offset)
{
    const float x = transform.orientation.x;
    const float y = transform.orientation.y;
    const float z = transform.orientation.z;
    const float w = transform.orientation.w;
    // These are the rotated x, y and z axes written out from the quaternion. Scaling each to unit
    // length keeps the move as long as the offset asks even if the quaternion is not normalised: w
    // = 2 alone gives a right axis of (4, 0, 0), which becomes (1, 0, 0).
    const Vector3f right = UnitOrZero({ w * w + x * x - y * y - z * z, 2.0f * (x * y + w * z), 2.0f * (x * z - w * y) });
    const Vector3f up = UnitOrZero({ 2.0f * (x * y - w * z), w * w - x * x + y * y - z * z, 2.0f * (y * z + w * x) });
    const Vector3f forward = UnitOrZero({ 2.0f * (x * z + w * y), 2.0f * (y * z - w * x), w * w - x * x - y * y + z * z });
    transform.position = transform.position + right * offset.x + up * offset.y + forward * offset.z;
}

void CameraTransform::RebuildOrientation(CameraTransform& transform)
{
    transform.orientation = EulerToQuaternion(transform.angles[0], transform.angles[1], transform.angles[2]);
}

void CameraTransform::Reset(CameraTransform& transform)
{
    transform = CameraTransform {};
}

bool CameraTransform::ToViewMatrix(const CameraTransform& transform, Matrix44& out)
{
    const Matrix33 r = QuaternionToMatrix3(transform.orientation);
    Matrix44 world;
    Matrix44::FromRotationTranslation(world, { r.At(0, 0), r.At(0, 1), r.At(0, 2) }, { r.At(1, 0), r.At(1, 1), r.At(1, 2) },
                                      { r.At(2, 0), r.At(2, 1), r.At(2, 2) }, transform.position);
    // Inverse works in place, so world holds the view matrix afterwards and is copied out only on
    // success.
    if (!Matrix44::Inverse(world)) {
        out = Matrix44 {};
        return false;
    }
    out = world;
    return true;
}

} // namespace hvn

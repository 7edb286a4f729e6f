/*
 * Writes every field of a description, so that a reused one keeps nothing of its former view and
 * starts as a perspective camera.
 */
#include "camera/CameraDescription.h"

namespace hvn {

void CameraDescription::InitDefaults(CameraDescription& camera)
{
    camera.orthographic = 0;
    camera.fieldOfView = 1.0471976f;
    camera.aspect = 1.3333334f;
    camera.left = 0.0f;
    camera.right = 0.0f;
    camera.bottom = 0.0f;
    camera.top = 0.0f;
    camera.nearPlane = 0.1f;
    camera.farPlane = 10000.0f;
    camera.orientation = Quaternion {};
    camera.position = Vector3f {};
}

} // namespace hvn

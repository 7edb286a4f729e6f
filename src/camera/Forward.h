#pragma once

// Forward declarations of the camera types, for headers that only pass them around.
namespace hvn {

struct CameraTransform;

} // namespace hvn

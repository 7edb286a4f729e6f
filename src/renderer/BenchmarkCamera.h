#pragma once

#include "core/Matrix44.h"

namespace hvn {

// The fixed camera of the GPU benchmark scenes that draw meshes: a left-handed view from
// (0, 0, -15) towards the origin with y up, and a perspective with x scale 0.75 and y scale 1
// (90 degrees vertically at 4:3), near plane 0.001 and far plane 1000, depth 0 at the near plane
// and 1 at the far one, clip w = view z. Any thread.
[[nodiscard]] Matrix44 BenchmarkCameraView();
[[nodiscard]] Matrix44 BenchmarkCameraProjection();
// The view followed by the projection: the "uViewProjMat" of those scenes. Its 16 floats are
// laid out as glUniformMatrix4fv takes them untransposed.
[[nodiscard]] Matrix44 BenchmarkCameraViewProjection();

}

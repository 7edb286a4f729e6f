#include "renderer/BenchmarkCamera.h"

namespace hvn {

namespace {

constexpr float kNear = 0.001f;
constexpr float kFar = 1000.0f;
// LookAt's distance applies only to a unit direction as target; the origin is a point.
constexpr float kLookDistance = 0.1f;

}

Matrix44 BenchmarkCameraView()
{
    Matrix44 view;
    Matrix44::LookAt(view, Vector3f {0.0f, 0.0f, -15.0f}, Vector3f {0.0f, 0.0f, 0.0f}, Vector3f {0.0f, 1.0f, 0.0f},
                     kLookDistance);
    return view;
}

Matrix44 BenchmarkCameraProjection()
{
    // Row-vector layout: row i is column i of the column-vector matrix.
    Matrix44 projection;
    projection.m[0] = 0.75f;
    projection.m[5] = 1.0f;
    projection.m[10] = kFar / (kFar - kNear);
    projection.m[11] = 1.0f;
    projection.m[14] = -kNear * kFar / (kFar - kNear);
    projection.m[15] = 0.0f;
    return projection;
}

Matrix44 BenchmarkCameraViewProjection()
{
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, BenchmarkCameraView(), BenchmarkCameraProjection());
    return viewProjection;
}

}

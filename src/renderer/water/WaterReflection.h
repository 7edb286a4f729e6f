#pragma once

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/Vector3f.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace hvn {

// The reflection plane a scene view keeps across frames: the height of the plane in use and the
// fade that hides a change of plane. Main thread only.
struct WaterPlaneState {
    // A change of plane up to this many units is taken at once; a larger one fades out first.
    static constexpr int32_t kDirectSwitch = 127;

    int32_t waterHeight = 0;
    float targetFade = 1.0f;
    float currentFade = 1.0f;
    float fadeDuration = 1.0f;
    bool hasHeight = false;

    // One frame with water found at `newHeight`, `frameSeconds` after the last: switches the
    // plane at once for a small change, else fades out, switches and fades back in. Answers
    // the reflection strength (the current fade).
    float Step(int32_t newHeight, float frameSeconds);
};

// The nearest candidate plane over the squares in view: each square offers its nearest surface
// (squared horizontal distance and height) and the first square with a smaller truncated
// distance than the best so far wins.
struct WaterPlaneChoice {
    int32_t bestDistance = std::numeric_limits<int32_t>::max();
    int32_t height = 0;

    void Offer(float squaredDistance, float surfaceHeight);
};

// Whether a surface whose up direction has this y lies flat enough to reflect in.
[[nodiscard]] inline bool IsReflectingSurface(float upY)
{
    return upY > 0.95f || upY < -0.95f;
}

// The squared x/z distance from `eye` to a box: 0 when the eye is inside on all three axes.
[[nodiscard]] float WaterBoxDistanceSquared(const Vector3f& eye, const Vector3f& boxMin, const Vector3f& boxMax);

// The mirrored camera of one plane height.
struct WaterReflectionCamera {
    // The mirror lies this far above the plane, so that the water's own edge is not reflected.
    static constexpr float kMirrorLift = 25.0f;

    Matrix44 reflection;
    Vector3f reflectedEye;
    Vector3f reflectedTarget;
    Vector3f reflectedUp;
    Matrix44 mirrorView;
    // (a, b, c, d) of the plane the reflected scene is clipped at: the water height itself.
    std::array<float, 4> clipPlane {};
};

// The mirror at `waterHeight` + kMirrorLift of the camera `view` (its inverse is the camera's
// frame in the world).
[[nodiscard]] WaterReflectionCamera BuildWaterReflection(int32_t waterHeight, const Matrix44& view);

// The camera that renders caustics: 10,000 above the plane and 7,500 ahead of the eye, looking
// straight down.
struct WaterCausticsCamera {
    static constexpr float kHeightAbovePlane = 10000.0f;
    static constexpr float kLead = 7500.0f;

    Vector3f eye;
    Matrix44 view;
};
[[nodiscard]] WaterCausticsCamera BuildCausticsCamera(int32_t waterHeight, const Matrix44& view);

// One water surface of a square as the reflection set-up sees it: its world box, the y of its up
// direction, its height and whether its box meets the main view.
struct WaterSurfaceCandidate {
    Vector3f boxMin;
    Vector3f boxMax;
    float upY = 1.0f;
    float height = 0.0f;
    bool inView = true;
};

// The water surfaces of one square in view; a disabled list counts as none.
struct WaterSquareSurfaces {
    std::span<const WaterSurfaceCandidate> surfaces;
    bool enabled = true;
};

// The reflection set-up of one frame over the squares in view: the nearest flat surface in view
// (every surface counts when `alwaysVisible`) chooses the plane, the plane state steps by
// `frameSeconds`, and `camera` receives the mirror of `view` at the plane. False, with the state
// and the camera untouched, when no square has water. Main thread.
[[nodiscard]] bool SetUpWaterReflection(std::span<const WaterSquareSurfaces> squares, const Matrix44& view,
                                        bool alwaysVisible, float frameSeconds, WaterPlaneState& state,
                                        WaterReflectionCamera& camera);

// Where a water surface lies on the screen of a camera, as a box in [0, 1] on x and y (from the
// bottom-left) and z: the eight corners of `worldBox` times `viewProjection`, each coordinate times
// 0.5 / w plus 0.5. A corner on or behind the camera plane has no place on the screen, so such a
// surface may cover all of it and gets the whole screen. An empty world box gives an empty box.
[[nodiscard]] BoundingBox WaterSurfaceScreenBox(const BoundingBox& worldBox, const Matrix44& viewProjection);

// Grows the running screen box of the water in view by one surface's screen box, when that box is
// valid (its maximum at least its minimum on all three axes). The running box starts as
// BoundingBox::Empty(), so that the first surface alone decides it.
void AddWaterScreenBox(BoundingBox& screenBox, const BoundingBox& surfaceBox);

} // namespace hvn

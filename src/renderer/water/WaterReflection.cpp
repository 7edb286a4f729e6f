/*
 * Chooses the water plane a view reflects in and builds the cameras that go with it.
 * SetUpWaterReflection lets each square offer its nearest flat surface to a WaterPlaneChoice,
 * passes the winning height through WaterPlaneState::Step and mirrors the view at the height the
 * state then holds. The state belongs to the caller and must be handed in again each frame, or a
 * fade cannot progress. The caustics camera and the screen box functions work from their arguments
 * alone.
 */
#include "renderer/water/WaterReflection.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// The camera position is the translation row of the inverted view, elements 12 to 14; `inverse`
// also hands the whole camera frame back.
Vector3f EyeOf(const Matrix44& view, Matrix44& inverse)
{
    inverse = view;
    (void)Matrix44::Inverse(inverse);
    return {inverse.m[12], inverse.m[13], inverse.m[14]};
}

} // namespace

float WaterPlaneState::Step(int32_t newHeight, float frameSeconds)
{
    if (!hasHeight) {
        hasHeight = true;
        waterHeight = newHeight;
    } else if (newHeight != waterHeight) {
        // Widened to 64 bits because the difference of two int32_t heights can overflow 32 bits.
        const int64_t change = std::llabs(int64_t(newHeight) - int64_t(waterHeight));
        if (change <= kDirectSwitch)
            waterHeight = newHeight;
        else
            targetFade = 0.0f;
    }
    // A fade of 1 second at 0.25 s a frame runs 0.75, 0.5, 0.25, 0; a duration of zero or less
    // completes it in one step.
    const float step = fadeDuration > 0.0f ? frameSeconds / fadeDuration : 1.0f;
    if (targetFade > currentFade) {
        currentFade += step;
        if (currentFade >= 1.0f)
            currentFade = 1.0f;
    } else if (targetFade < currentFade) {
        currentFade -= step;
    }
    // A large change lands here, while the strength is 0; the height taken is this frame's, not
    // the one that started the fade.
    if (currentFade <= 0.0f) {
        targetFade = 1.0f;
        currentFade = 0.0f;
        waterHeight = newHeight;
    }
    return currentFade;
}

void WaterPlaneChoice::Offer(float squaredDistance, float surfaceHeight)
{
    // Distances beyond the integer range cannot beat any best; NaN never does.
    if (!(squaredDistance < float(std::numeric_limits<int32_t>::max())))
        return;
    // Truncation makes 10.2 and 10.9 tie at 10, and on a tie the earlier square keeps the plane.
    const auto truncated = int32_t(squaredDistance);
    if (truncated < bestDistance) {
        bestDistance = truncated;
        height = int32_t(surfaceHeight);
    }
}

float WaterBoxDistanceSquared(const Vector3f& eye, const Vector3f& boxMin, const Vector3f& boxMax)
{
    const bool inside = eye.x >= boxMin.x && eye.x <= boxMax.x && eye.y >= boxMin.y && eye.y <= boxMax.y
                        && eye.z >= boxMin.z && eye.z <= boxMax.z;
    if (inside)
        return 0.0f;
    // Height is ignored here, so an eye straight above the box also gets 0; one 3 units past it in
    // x and 4 in z gets 25. std::clamp needs boxMin not above boxMax.
    const float dx = eye.x - std::clamp(eye.x, boxMin.x, boxMax.x);
    const float dz = eye.z - std::clamp(eye.z, boxMin.z, boxMax.z);
    return dx * dx + dz * dz;
}

WaterReflectionCamera BuildWaterReflection(int32_t waterHeight, const Matrix44& view)
{
    WaterReflectionCamera out;
    const float n[3] {0.0f, 1.0f, 0.0f};
    // With water at 100 the mirror lies at 125 and the y translation is 250, so an eye at y = 200
    // lands at -200 + 250 = 50.
    const float d = -(float(waterHeight) + WaterReflectionCamera::kMirrorLift);
    float* r = out.reflection.m;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            r[4 * row + column] = (row == column ? 1.0f : 0.0f) - 2.0f * n[row] * n[column];
        r[4 * row + 3] = 0.0f;
        r[12 + row] = -2.0f * d * n[row];
    }
    r[15] = 1.0f;

    Matrix44 inverse;
    const Vector3f eye = EyeOf(view, inverse);
    const Vector3f forward {view.m[2], view.m[6], view.m[10]};
    out.reflectedEye = Matrix44::TransformPoint(eye, out.reflection);
    out.reflectedTarget = Matrix44::TransformPoint(eye + forward * 1000.0f, out.reflection);
    // The camera's up axis in the world, mirrored.
    out.reflectedUp = {inverse.m[4], -inverse.m[5], inverse.m[6]};
    Matrix44::LookAt(out.mirrorView, out.reflectedEye, out.reflectedTarget, out.reflectedUp, 0.1f);
    out.clipPlane = {0.0f, 1.0f, 0.0f, -float(waterHeight)};
    return out;
}

WaterCausticsCamera BuildCausticsCamera(int32_t waterHeight, const Matrix44& view)
{
    Matrix44 inverse;
    const Vector3f eye = EyeOf(view, inverse);
    WaterCausticsCamera out;
    out.eye = {eye.x + WaterCausticsCamera::kLead * view.m[2],
               float(waterHeight) + WaterCausticsCamera::kHeightAbovePlane,
               eye.z + WaterCausticsCamera::kLead * view.m[10]};
    // The camera looks along y, so its up vector has to be another axis.
    Matrix44::LookAt(out.view, out.eye, {out.eye.x, float(waterHeight), out.eye.z}, {1.0f, 0.0f, 0.0f}, 0.1f);
    return out;
}

bool SetUpWaterReflection(std::span<const WaterSquareSurfaces> squares, const Matrix44& view, bool alwaysVisible,
                          float frameSeconds, WaterPlaneState& state, WaterReflectionCamera& camera)
{
    Matrix44 inverse;
    const Vector3f eye = EyeOf(view, inverse);
    bool found = false;
    WaterPlaneChoice choice;
    for (const WaterSquareSurfaces& square : squares) {
        if (!square.enabled || square.surfaces.empty())
            continue;
        found = true;
        bool candidate = false;
        float nearest = 0.0f;
        float height = 0.0f;
        for (const WaterSurfaceCandidate& surface : square.surfaces) {
            if ((!surface.inView && !alwaysVisible) || !IsReflectingSurface(surface.upY))
                continue;
            const float distance = WaterBoxDistanceSquared(eye, surface.boxMin, surface.boxMax);
            if (!candidate || distance < nearest) {
                candidate = true;
                nearest = distance;
                height = surface.height;
            }
        }
        if (candidate)
            choice.Offer(nearest, height);
    }
    if (!found)
        return false;
    (void)state.Step(choice.height, frameSeconds);
    // During a fade out this is still the old height, so the mirror stays on the old plane until
    // the strength reaches 0.
    camera = BuildWaterReflection(state.waterHeight, view);
    return true;
}

BoundingBox WaterSurfaceScreenBox(const BoundingBox& worldBox, const Matrix44& viewProjection)
{
    BoundingBox screen = BoundingBox::Empty();
    if (worldBox.IsEmpty())
        return screen;
    // Below this w a corner is taken to be on the camera plane: 0.5 / w would be infinite there.
    constexpr float kNearestW = 1e-6f;
    const float* m = viewProjection.m;
    for (unsigned index = 0; index < 8; ++index) {
        const Vector3f p = BoundingBox::Corner(worldBox, index);
        float clip[4];
        for (int column = 0; column < 4; ++column)
            clip[column] = p.x * m[column] + p.y * m[4 + column] + p.z * m[8 + column] + m[12 + column];
        // The negated test also catches a NaN w. The two points span the whole screen, and later
        // corners can still grow the box.
        if (!(clip[3] > kNearestW)) {
            BoundingBox::AddPoint(screen, {0.0f, 0.0f, 0.0f});
            BoundingBox::AddPoint(screen, {1.0f, 1.0f, 1.0f});
            continue;
        }
        // Clip x of -2 at w = 4 gives 0.25; a corner outside the view lands outside [0, 1] and is
        // not clamped.
        const float scale = 0.5f / clip[3];
        BoundingBox::AddPoint(screen, {clip[0] * scale + 0.5f, clip[1] * scale + 0.5f, clip[2] * scale + 0.5f});
    }
    return screen;
}

void AddWaterScreenBox(BoundingBox& screenBox, const BoundingBox& surfaceBox)
{
    if (surfaceBox.IsEmpty())
        return;
    // Two opposite corners are enough to grow the running box by the whole surface box.
    BoundingBox::AddPoint(screenBox, {surfaceBox.min.x, surfaceBox.min.y, surfaceBox.min.z});
    BoundingBox::AddPoint(screenBox, {surfaceBox.max.x, surfaceBox.max.y, surfaceBox.max.z});
}

} // namespace hvn

/*
 * Stateless arithmetic for one frame of the world view and for its load acknowledgement. Each
 * function works from its arguments and constants alone, so there is no required order of calls.
 */
#include "world/WorldFrame.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr float kFadeStartSquared = 3459600.0f;
constexpr float kFadeEnd = 7600.0f;
// 1 / 5,740, the fade's length in units.
constexpr float kFadeSlope = 0.00017421602f;

} // namespace

Vector3f ChooseFocus(const Vector3f& focusOverride, const double eyeAnchor[3])
{
    if (focusOverride.x != 0.0f || focusOverride.y != 0.0f || focusOverride.z != 0.0f)
        return focusOverride;
    return { float(eyeAnchor[0]), float(eyeAnchor[1]), float(eyeAnchor[2]) };
}

bool IsFocusJump(int32_t buildMode, const Vector3f& previous, const Vector3f& next)
{
    if (buildMode != kJumpHoldBuildMode)
        return false;
    // Widened before subtracting and squaring to avoid float rounding near the limit. The
    // comparison is strict: a move of exactly 32768 units, 2^30 squared, is no jump.
    const double dx = double(next.x) - double(previous.x);
    const double dy = double(next.y) - double(previous.y);
    const double dz = double(next.z) - double(previous.z);
    return dx * dx + dy * dy + dz * dz > kFocusJumpSquared;
}

float ChooseNearPlane(bool close, float current)
{
    if (close && current == kNormalNearPlane)
        return kCloseNearPlane;
    if (!close && current == kCloseNearPlane)
        return kNormalNearPlane;
    return current;
}

Matrix44 PerspectiveProjection(float fieldOfView, float aspect, float nearPlane, float farPlane)
{
    Matrix44 p;
    std::fill(std::begin(p.m), std::end(p.m), 0.0f);
    const float c = 1.0f / std::tan(0.5f * fieldOfView);
    // An empty world view has no aspect (0, infinite or 0/0); it is drawn square, as the world
    // camera fits its field of view to an empty viewport, rather than with a non-finite matrix.
    if (!(aspect > 0.0f) || !std::isfinite(aspect))
        aspect = 1.0f;
    p.m[0] = c / aspect;
    p.m[5] = c;
    // With m[14], a point at z = near gets depth -near, and dividing by w = near gives -1; z = far
    // gives +1 likewise. Near and far must differ.
    p.m[10] = (nearPlane + farPlane) / (farPlane - nearPlane);
    p.m[11] = 1.0f;
    p.m[14] = -2.0f * nearPlane * farPlane / (farPlane - nearPlane);
    return p;
}

float PlayerDistanceFade(float distanceSquared)
{
    // Written as a negation so that a NaN distance also gives full opacity.
    if (!(distanceSquared > kFadeStartSquared))
        return 1.0f;
    const float d = std::round(std::min(std::sqrt(distanceSquared), kFadeEnd));
    // Halfway, at 4730 units, this gives 2870 / 5740 = 0.5.
    return std::clamp((kFadeEnd - d) * kFadeSlope, 0.0f, 1.0f);
}

std::array<uint8_t, 4> LoadAcknowledgementBody(uint64_t nowMs, uint64_t startMs)
{
    // The difference is kept modulo 2^32. For 70000 ms the bytes are 0, 1, 17, 112.
    const uint32_t elapsed = uint32_t(nowMs - startMs);
    return { uint8_t(elapsed >> 24), uint8_t(elapsed >> 16), uint8_t(elapsed >> 8), uint8_t(elapsed) };
}

} // namespace hvn

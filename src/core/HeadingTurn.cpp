#include "core/HeadingTurn.h"

#include <cmath>
#include <numbers>

namespace hvn {

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
constexpr float TwoPi = 2.0f * std::numbers::pi_v<float>;

// Wraps an angle into (-pi, pi]. Angles far outside are first reduced exactly, so that the
// stepwise wrap below stays a step or two.
float WrapAngle(float angle)
{
    if (std::fabs(angle) > 8.0f * TwoPi)
        angle = std::remainder(angle, TwoPi);
    while (angle > Pi)
        angle -= TwoPi;
    while (angle <= -Pi)
        angle += TwoPi;
    return angle;
}

} // namespace

float HeadingTurn::HeadingOf(const Quaternion& orientation)
{
    Vector3f forward = WorldForward;
    Vector3f::RotateByQuaternion(forward, orientation);
    if (forward.x == 0.0f && forward.z == 0.0f)
        return 0.0f;
    const float a = std::atan2(forward.x, forward.z);
    const float heading = a > 0.0f ? a - Pi : a + Pi;
    // A tiny positive a rounds a - pi to exactly -pi, which is the heading +pi.
    return heading <= -Pi ? Pi : heading;
}

void HeadingTurn::Start(float heading)
{
    float delta = heading - HeadingOf(start);
    if (!std::isfinite(delta))
        delta = 0.0f;
    delta = WrapAngle(delta);
    const float half = delta * 0.5f;
    const Quaternion aboutUp { 0.0f, std::sin(half), 0.0f, std::cos(half) };
    Quaternion::Multiply(target, aboutUp, start);
    stepsTaken = 0;
    active = 1;
    negative = delta < 0.0f ? 1 : 0;
    totalSteps = std::fabs(delta / stepAngle);
    if (!std::isfinite(totalSteps))
        totalSteps = 0.0f;
}

Quaternion HeadingTurn::Step()
{
    if (static_cast<float>(stepsTaken) >= totalSteps) {
        active = 0;
        return target;
    }
    ++stepsTaken;
    const float t = static_cast<float>(stepsTaken) / totalSteps;
    const float dot = Quaternion::Dot(start, target);
    if (t > 1.0f || std::fabs(1.0f - dot) < 1e-6f) {
        current = target;
        return current;
    }
    // Blend from the start taken the shorter way round (q and -q are the same rotation).
    const float sign = dot < 0.0f ? -1.0f : 1.0f;
    const float u = (1.0f - t) * sign;
    current = { u * start.x + t * target.x, u * start.y + t * target.y, u * start.z + t * target.z,
                u * start.w + t * target.w };
    Quaternion::Normalize(current);
    return current;
}

} // namespace hvn

#include "core/SmoothedFloat.h"

namespace hvn {

float SmoothedFloat::FractionAt(uint64_t time) const
{
    // Only called with startTime <= time < endTime, so the span is not zero.
    return static_cast<float>(static_cast<double>(time - startTime) / static_cast<double>(endTime - startTime));
}

float SmoothedFloat::ValueAt(uint64_t time) const
{
    if (time >= endTime)
        return target;
    if (time < startTime)
        return startValue;
    return startValue + FractionAt(time) * (target - startValue);
}

void SmoothedFloat::SetTarget(float value, uint64_t duration, uint64_t now)
{
    startValue = ValueAt(now);
    startTime = now;
    target = value;
    endTime = now + duration;
}

float SmoothstepFloat::ValueAt(uint64_t time) const
{
    if (time >= endTime)
        return target;
    if (time < startTime)
        return startValue;
    const float f = FractionAt(time);
    return startValue + f * f * (3.0f - 2.0f * f) * (target - startValue);
}

void SmoothstepFloat::SetTarget(float value, uint64_t duration, uint64_t now)
{
    startValue = ValueAt(now);
    startTime = now;
    target = value;
    endTime = now + duration;
}

} // namespace hvn

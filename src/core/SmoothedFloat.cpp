#include "core/SmoothedFloat.h"

namespace hvn {

float SmoothedFloat::ValueAt(uint64_t time) const
{
    if (time >= endTime)
        return target;
    if (time < startTime)
        return startValue;
    // Here startTime <= time < endTime, so the span is not zero.
    const float fraction = static_cast<float>(static_cast<double>(time - startTime)
                                              / static_cast<double>(endTime - startTime));
    return startValue + fraction * (target - startValue);
}

void SmoothedFloat::SetTarget(float value, uint64_t duration, uint64_t now)
{
    startValue = ValueAt(now);
    startTime = now;
    target = value;
    endTime = now + duration;
}

} // namespace hvn

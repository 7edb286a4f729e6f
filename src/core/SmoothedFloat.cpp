/*
 * Eases the base's linear fraction; SetTarget is repeated here because the base version would call
 * its own linear ValueAt.
 */
#include "core/SmoothedFloat.h"

namespace hvn {

float SmoothstepFloat::ValueAt(uint64_t time) const
{
    if (time >= endTime)
        return target;
    if (time < startTime)
        return startValue;
    const float f = FractionAt(time);
    // At f = 0.25 the move has covered 0.0625 * 2.5 = 0.15625 of the way.
    return startValue + f * f * (3.0f - 2.0f * f) * (target - startValue);
}

void SmoothstepFloat::SetTarget(float value, uint64_t duration, uint64_t now)
{
    // Must come first: ValueAt still reads the old move.
    startValue = ValueAt(now);
    startTime = now;
    target = value;
    endTime = now + duration;
}

} // namespace hvn

#pragma once

#include <cstdint>

namespace hvn {

// A float that moves linearly from a start value to a target over a time span. Times are in the
// caller's clock unit (milliseconds for every caller so far). Owned and used by one thread.
struct SmoothedFloat {
    uint64_t startTime { 0 };
    float startValue { 0.0f };
    uint64_t endTime { 0 };
    float target { 0.0f };

    // The target at or after the end time, the start value before the start time, else the
    // linear blend; the fraction is computed in double precision and used as a float. Inline:
    // most reads find the move over, and the callers read values every frame.
    float ValueAt(uint64_t time) const
    {
        if (time >= endTime)
            return target;
        if (time < startTime)
            return startValue;
        return startValue + FractionAt(time) * (target - startValue);
    }

    // Starts a new move to `value` lasting `duration` from `now`, beginning at the value reached
    // so far, so a move interrupted halfway continues without a jump. A duration of 0 gives the
    // new value from now on.
    void SetTarget(float value, uint64_t duration, uint64_t now)
    {
        startValue = ValueAt(now);
        startTime = now;
        target = value;
        endTime = now + duration;
    }

protected:
    // The linear fraction of the span reached at `time`, for a time inside the span, so the span
    // is not zero.
    [[nodiscard]] float FractionAt(uint64_t time) const
    {
        return static_cast<float>(static_cast<double>(time - startTime) / static_cast<double>(endTime - startTime));
    }
};

// The same move eased at both ends: the fraction f becomes f * f * (3 - 2f), so the value leaves
// the start and reaches the target with zero slope. Same layout as SmoothedFloat.
struct SmoothstepFloat : SmoothedFloat {
    float ValueAt(uint64_t time) const;
    // As SmoothedFloat::SetTarget, restarting from the eased value reached so far.
    void SetTarget(float value, uint64_t duration, uint64_t now);
};

} // namespace hvn
